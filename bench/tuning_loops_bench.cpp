// The tuning pages on the simulated drive without a system manager, its line paced at 115200 baud.
// Loops settings: the share of the line's capacity (baud / 11 bytes per second) that the device
// object's two tuning groups take while the page is shown, and the GUI time of one refresh tick,
// which formats cached cells only. Phase / Direction: STOP in a direction move to the drive's stop
// and disable on the wire.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "device/motion/PhaseDirectionRun.h"
#include "testsupport/PacedDevice.h"
#include "testsupport/gui/GuiTest.h"
#include "testsupport/gui/SheetHostDouble.h"
#include "tools/devsim/Motion.h"
#include "tuning/LoopSettingsTuning.h"

namespace {

constexpr uint32_t kBaud = 115200;
constexpr int kSpanMs = 5000;

struct Rig : testsupport::PacedDevice {
    Rig() : PacedDevice(kBaud, false) {
        testsupport::BenchApp("tuning_loops_bench");
        Brand({"ServoDrive_1301.xml"});
        if (!Play("ServoDrive_1301.scenario")) return;
        Start();
        if (Connect() != 0) error = "connection failed";
    }
    // The page's host as a sheet without buttons.
    testsupport::SheetHostDouble host;
};

Rig& SharedRig() {
    static Rig* rig = new Rig;
    return *rig;
}

double WireShare(Rig& rig) {
    rig.line->ResetCounters();
    QElapsedTimer measured;
    measured.start();
    testsupport::RunFor(kSpanMs);
    return rig.line->WireSeconds() / (static_cast<double>(measured.elapsed()) / 1000.0);
}

// The tuning groups' load: the page shown beside the line with nothing of the page.
void BM_LoopsSettingsWire(benchmark::State& state) {
    Rig& rig = SharedRig();
    if (!rig.error.empty()) {
        state.SkipWithError(rig.error.c_str());
        return;
    }
    const double idle = WireShare(rig);
    CPP_LoopSettingsTuning page(*rig.device, rig.host);
    page.show();
    testsupport::RunFor(1500);  // the first read
    double shown = 0;
    for (auto _ : state) shown = WireShare(rig);
    state.counters["wire_share"] = shown;
    state.counters["groups_wire_share"] = shown - idle;
    state.counters["idle_wire_share"] = idle;
}
BENCHMARK(BM_LoopsSettingsWire)->Iterations(1)->Unit(benchmark::kSecond);

// One refresh tick on a shown page: cached cells formatted, nothing on the line.
void BM_LoopsSettingsRefreshTick(benchmark::State& state) {
    Rig& rig = SharedRig();
    if (!rig.error.empty()) {
        state.SkipWithError(rig.error.c_str());
        return;
    }
    CPP_LoopSettingsTuning page(*rig.device, rig.host);
    page.show();
    testsupport::RunFor(1500);
    // A value that changes on every other tick, so that a field is written as the drive's would be.
    CParamDw* gain = rig.device->ReadSetCell("KP_High_Speed");
    uint32_t value = 0;
    for (auto _ : state) {
        gain->SetValue(++value / 2);
        page.Tick();
    }
}
BENCHMARK(BM_LoopsSettingsRefreshTick)->Unit(benchmark::kMicrosecond);

// Phase / Direction: from STOP during the drive's own direction move to "TuningRegulatorCommand" 0
// and then "controlword" 0 on the wire, beside the time of one write's round trip.
using SteadyClock = std::chrono::steady_clock;

// The drive without a system manager, its motor and its own procedures on a paced line.
// The comm window's notifications and the page's messages arrive on the benchmark's Qt loop.
struct DirectionRig : testsupport::PacedDevice {
    DirectionRig() : PacedDevice(kBaud, false) {
        Brand({"ServoDrive_1301.xml"});
        Play("ServoDrive_1301_tuning.scenario");
        sim.ApplyScenario("drive step=0 mode-delay=0\n", ".", &error);
        Start();
    }
    ~DirectionRig() {
        run.reset();
        Stop();
    }
    bool Connect() {
        if (PacedDevice::Connect() != 0) return false;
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
        const auto deadline = SteadyClock::now() + bound;
        while (!done()) {
            if (SteadyClock::now() > deadline) return false;
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return true;
    }

    QApplication& application = testsupport::BenchApp("tuning_loops_bench");  // before the page's target
    platform::FunctionTarget page{[](platform::UINT, platform::WPARAM, platform::LPARAM) { return 0; }};
    std::unique_ptr<CPhaseDirectionRun> run;
};

// STOP once the motor turns: the time until the procedure's stop and then the disable are on the wire.
void BM_StopInADirectionMove(benchmark::State& state) {
    DirectionRig rig;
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
        if (!rig.WaitFor([&] { return rig.sim.Motion()->ProcedureRunning() != 0; })) {
            state.SkipWithError("the movement did not start");
            break;
        }
        const auto pressed = SteadyClock::now();
        rig.run->Stop();
        if (!rig.WaitFor([&] { return rig.Logged("TuningRegulatorCommand", 0) >= 0; })) {
            state.SkipWithError("no procedure stop on the wire");
            break;
        }
        commandMs += std::chrono::duration<double, std::milli>(SteadyClock::now() - pressed).count();
        if (!rig.WaitFor([&] { return rig.Logged("controlword", 0) > rig.Logged("TuningRegulatorCommand", 0); })) {
            state.SkipWithError("no disable on the wire");
            break;
        }
        const double elapsed = std::chrono::duration<double>(SteadyClock::now() - pressed).count();
        disableMs += elapsed * 1000;
        state.SetIterationTime(elapsed);
        rig.WaitFor([&] { return !rig.run->Busy(); });
        rig.run->TakeOutcome();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["command_0_ms"] = n > 0 ? commandMs / n : 0;
    state.counters["controlword_0_ms"] = n > 0 ? disableMs / n : 0;
}
BENCHMARK(BM_StopInADirectionMove)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// One single-register write: the yardstick of the stop above.
void BM_OneWrite(benchmark::State& state) {
    DirectionRig rig;
    if (!rig.Connect()) {
        state.SkipWithError("connection failed");
        return;
    }
    for (auto _ : state) rig.device->WriteValue("TuningRegulatorCommand", 0);
}
BENCHMARK(BM_OneWrite)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
