// The direction test of the Phase / Direction page on a serial line paced at 115200 baud: from STOP
// during the drive's own move to "TuningRegulatorCommand" 0 and then "controlword" 0 on the wire,
// beside the time of one write's round trip.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "bench/QuietOwner.h"
#include "device/PhaseDirectionRun.h"
#include "device/Tesk.h"
#include "model/XmlPackageList.h"
#include "platform/Folders.h"
#include "platform/Messages.h"
#include "platform/UserPrompt.h"
#include "tools/devsim/DeviceSimulator.h"
#include "tools/devsim/Motion.h"
#include "tools/devsim/PacedLine.h"

namespace {

constexpr uint32_t kBaud = 115200;
using Clock = std::chrono::steady_clock;

// The drive without a system manager, its motor and its own procedures on a paced line.
struct Rig {
    Rig() {
        const std::filesystem::path source = std::filesystem::path(SOLVANE_SOURCE_DIR);
        auto brand = std::make_unique<CBrand>();
        brand->m_strName = "Veltrane";
        brand->m_strSelected = (root.path() / "Xml").string();
        brand->m_strDataFolder = (root.path() / "common").string();
        std::filesystem::create_directories(brand->m_strSelected);
        std::filesystem::create_directories(brand->m_strDataFolder);
        std::filesystem::copy_file(source / "data/devices/ServoDrive_1301.xml",
                                   std::filesystem::path(brand->m_strSelected) / "ServoDrive_1301.xml");
        packages.m_arrBrands.push_back(std::move(brand));
        std::string error;
        sim.LoadScenario((source / "tools/devsim/profiles/ServoDrive_1301_tuning.scenario").string(), &error);
        sim.ApplyScenario("drive step=0 mode-delay=0\n", ".", &error);
        line = std::make_unique<devsim::PacedLine>(sim, kBaud);
        device = std::make_unique<CTesk>(&owner, &packages);
        device->EnsureCommWindow().Core()->AddChannel(line->path(), kChannelSerial, line->path());
    }
    ~Rig() {
        run.reset();
        device.reset();
        line.reset();
    }
    bool Connect() {
        device->CommWindow()->SetPendingConnectionString(line->path() + ":rate115200 node1 timeout1000");
        if (device->ConnectAndInitialize() != 0) return false;
        run = std::make_unique<CPhaseDirectionRun>(*device, page.handle());
        return true;
    }
    // The last entry's place in the motion log, or -1.
    long Logged(const std::string& cell, int64_t value) const {
        const auto log = sim.Motion()->Log();
        for (long i = static_cast<long>(log.size()) - 1; i >= 0; --i)
            if (log[i].cell == cell && log[i].value == value) return i;
        return -1;
    }

    // Looks at the log every 100 µs (the loop's own wait wakes only for its messages), the loop pumped.
    bool WaitFor(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(10)) {
        const auto deadline = Clock::now() + bound;
        while (!done()) {
            if (Clock::now() > deadline) return false;
            loop.pumpPending();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return true;
    }

    platform::TemporaryRoot root;
    platform::MessageLoop loop;
    std::shared_ptr<platform::ScriptedPrompt> prompts = std::make_shared<platform::ScriptedPrompt>();
    platform::ScopedPromptHandler promptScope{prompts};
    CXmlPackageList packages;
    devsim::DeviceSimulator sim;
    std::unique_ptr<devsim::PacedLine> line;
    QuietOwner owner;
    std::unique_ptr<CTesk> device;
    platform::FunctionTarget page{[](platform::UINT, platform::WPARAM, platform::LPARAM) { return 0; }};
    std::unique_ptr<CPhaseDirectionRun> run;
};

// STOP once the motor turns: the time until the procedure's stop and then the disable are on the wire.
void BM_StopInADirectionMove(benchmark::State& state) {
    Rig rig;
    if (!rig.Connect()) {
        state.SkipWithError("connection failed");
        return;
    }
    // Ten turns at half a turn a second: the move outlasts every STOP.
    const PhaseDirectionLimits limits{40960, 2048, 1000};
    double commandMs = 0, disableMs = 0;
    for (auto _ : state) {
        rig.sim.Motion()->ClearLog();
        std::string error;
        if (!rig.run->Start(true, CPhaseDirectionRun::kForwardCommand, limits, 60000, &error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        if (!rig.loop.pumpUntil([&] { return rig.sim.Motion()->ProcedureRunning() != 0; }, std::chrono::seconds(10))) {
            state.SkipWithError("the movement did not start");
            break;
        }
        const auto pressed = Clock::now();
        rig.run->Stop();
        if (!rig.WaitFor([&] { return rig.Logged("TuningRegulatorCommand", 0) >= 0; })) {
            state.SkipWithError("no procedure stop on the wire");
            break;
        }
        commandMs += std::chrono::duration<double, std::milli>(Clock::now() - pressed).count();
        if (!rig.WaitFor([&] { return rig.Logged("controlword", 0) > rig.Logged("TuningRegulatorCommand", 0); })) {
            state.SkipWithError("no disable on the wire");
            break;
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - pressed).count();
        disableMs += elapsed * 1000;
        state.SetIterationTime(elapsed);
        rig.loop.pumpUntil([&] { return !rig.run->Busy(); }, std::chrono::seconds(10));
        rig.run->TakeOutcome();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["command_0_ms"] = n > 0 ? commandMs / n : 0;
    state.counters["controlword_0_ms"] = n > 0 ? disableMs / n : 0;
}
BENCHMARK(BM_StopInADirectionMove)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// One single-register write: the yardstick of the stop above.
void BM_OneWrite(benchmark::State& state) {
    Rig rig;
    if (!rig.Connect()) {
        state.SkipWithError("connection failed");
        return;
    }
    for (auto _ : state) rig.device->WriteValue("TuningRegulatorCommand", 0);
}
BENCHMARK(BM_OneWrite)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
