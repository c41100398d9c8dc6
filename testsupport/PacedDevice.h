#pragma once
// For benchmarks: the device object on the simulator behind a serial line paced at a baud rate, in a
// brand folder of the run's own, with a quiet owner and prompts that take the safe answer. A rig sets
// the simulator up, then calls Start and Connect.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>

#include "device/tesk/Tesk.h"
#include "model/XmlPackageList.h"
#include "platform/Folders.h"
#include "platform/Messages.h"
#include "platform/UserPrompt.h"
#include "testsupport/QuietOwner.h"
#include "testsupport/TeskFixture.h"
#include "tools/devsim/DeviceSimulator.h"
#include "tools/devsim/PacedLine.h"

namespace testsupport {

class PacedDevice {
public:
    // `ownLoop`: the calling thread's message loop is a platform::MessageLoop of the rig's (`loop`),
    // else the Qt loop of the benchmark's application.
    // The loop is made before the prompt handler is installed, so that prompts of other threads come
    // to it.
    explicit PacedDevice(uint32_t lineBaud, bool ownLoop = true)
        : baud(lineBaud), loop(ownLoop ? std::make_unique<platform::MessageLoop>() : nullptr) {
        prompts->allowUnanswered();
    }
    ~PacedDevice() { Stop(); }
    PacedDevice(const PacedDevice&) = delete;
    PacedDevice& operator=(const PacedDevice&) = delete;

    // The brand folder (made on the first call) with copies of these shipped descriptions.
    std::filesystem::path Brand(std::initializer_list<const char*> shipped = {}) {
        if (brandFolder_.empty()) brandFolder_ = AddBrand(packages, root.path());
        for (const char* file : shipped) std::filesystem::copy_file(DevicesFolder() / file, brandFolder_ / file);
        return brandFolder_;
    }
    // A profile of tools/devsim/profiles; false with the error when it does not load.
    bool Play(const char* profile) { return sim.LoadScenario(Profile(profile).string(), &error); }
    // The paced line in front of the simulator and the device object with its serial channel on it.
    void Start() {
        line = std::make_unique<devsim::PacedLine>(sim, baud);
        device = std::make_unique<CTesk>(&owner, &packages);
        device->EnsureCommWindow().Core()->AddChannel(line->path(), kChannelSerial, line->path());
    }
    // Connects at the line's rate (an unpaced line at 115200).
    int Connect() {
        const std::string rate = std::to_string(baud ? baud : 115200);
        device->CommWindow()->SetPendingConnectionString(line->path() + ":rate" + rate + " node1 timeout1000");
        return device->ConnectAndInitialize();
    }
    // The description in the brand folder, the profile played, the device connected: "" or what failed.
    std::string Open(const char* description, const char* profile) {
        Brand({description});
        if (!Play(profile)) return error;
        Start();
        return Connect() == 0 ? "" : "connection failed";
    }
    // The share of the time the line spent on the wire over `span`, the rig's loop pumped, after 1.2 s
    // for what was just started to settle.
    double WireShare(std::chrono::milliseconds span) {
        loop->pumpFor(std::chrono::milliseconds(1200));
        line->ResetCounters();
        loop->pumpFor(span);
        return line->WireSeconds() / std::chrono::duration<double>(span).count();
    }
    // The device object, then the line; a rig whose members use the device calls it first.
    void Stop() {
        device.reset();
        line.reset();
    }

    const uint32_t baud;
    std::unique_ptr<platform::MessageLoop> loop;
    platform::TemporaryRoot root;
    std::shared_ptr<platform::ScriptedPrompt> prompts = std::make_shared<platform::ScriptedPrompt>();
    platform::ScopedPromptHandler promptScope{prompts};
    CXmlPackageList packages;
    devsim::DeviceSimulator sim;
    std::unique_ptr<devsim::PacedLine> line;
    QuietOwner owner;
    std::unique_ptr<CTesk> device;
    std::string error;

private:
    std::filesystem::path brandFolder_;
};

}  // namespace testsupport
