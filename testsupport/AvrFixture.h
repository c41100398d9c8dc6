#pragma once
// The device object against the simulated voltage regulator over a real pseudo-terminal: the AVR
// panel profile and its description (or a test's variant of it) in a brand folder of the test's own.
#include <fstream>
#include <iterator>

#include "testsupport/TeskFixture.h"

class AvrDeviceBase : public ::testing::Test {
protected:
    // The shipped AVR description; a test may change it before the simulator starts.
    static std::string AvrDescription() {
        std::ifstream in(tesktest::DevicesFolder() / "PanelAvr_1001.xml", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Starts the simulator on the profile with the description text and makes the device object.
    void StartAvr(const std::string& description = AvrDescription()) {
        const std::filesystem::path folder = tesktest::AddBrand(packages, root.path());
        std::ofstream(folder / "PanelAvr_1001.xml", std::ios::binary) << description;
        std::string error;
        ASSERT_TRUE(sim.LoadScenario(tesktest::Profile("run_panel_avr.txt").string(), &error)) << error;
        path = sim.Start();
        ASSERT_FALSE(path.empty());
        device = std::make_unique<CTesk>(&owner, &packages);
        CTesksWnd& wnd = device->EnsureCommWindow();
        wnd.Core()->AddChannel("OFFLINE", kChannelOffline);
        wnd.Core()->AddChannel(path, kChannelSerial, path);
        device->SetSettingsPath((std::filesystem::path(root.path()) / "settings.xml").string());
    }
    int Connect() {
        device->CommWindow()->SetPendingConnectionString(path + ":node1 timeout300");
        return device->ConnectAndInitialize();
    }
    void TearDown() override {
        device.reset();
        sim.Stop();
        EXPECT_EQ(prompts->unexpectedUnanswered(), "");
    }
    // The index of the first write that reaches a cell in the simulator's request log, -1 when none.
    int FirstWrite(const std::string& cell) {
        const auto address = sim.ItemAddress(cell);
        if (!address) return -1;
        int at = 0;
        for (const devsim::WireRequest& r : sim.Requests()) {
            const bool single = r.function() == 6 && r.address() == *address;
            const bool block = r.function() == 16 && r.address() <= *address && *address < r.address() + r.count();
            if (single || block) return at;
            ++at;
        }
        return -1;
    }
    bool Written(const std::string& cell) { return FirstWrite(cell) >= 0; }

    platform::TemporaryRoot root;
    std::shared_ptr<platform::ScriptedPrompt> prompts = std::make_shared<platform::ScriptedPrompt>();
    platform::ScopedPromptHandler promptScope{prompts};
    CXmlPackageList packages;
    devsim::DeviceSimulator sim;
    tesktest::RecordingOwner owner;
    std::unique_ptr<CTesk> device;
    std::string path;
};
