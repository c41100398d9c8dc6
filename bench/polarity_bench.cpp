// The polarity test on a serial line paced at 115200 baud: from Stop or Disable during the test's
// movement to "controlword" 0 on the wire (the reference back to 0, the system manager's end of
// movement, then the disable), beside the time of two request round trips.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "device/motion/PolarityTestRun.h"
#include "testsupport/PacedDevice.h"
#include "tools/devsim/Motion.h"

namespace {

constexpr uint32_t kBaud = 115200;
using Clock = std::chrono::steady_clock;

// The shipped drive with its moving motor and system manager on a paced line.
struct Rig : testsupport::PacedDevice {
    Rig() : PacedDevice(kBaud) {
        Brand({"ServoDrive_1201.xml"});
        Play("ServoDrive_1201_motion.scenario");
        // The motor stands until the test moves it.
        sim.SetItem("TargetVelocity", 0);
        Start();
    }
    ~Rig() {
        run.reset();
        Stop();
    }
    bool Connect() {
        if (PacedDevice::Connect() != 0) return false;
        run = std::make_unique<CPolarityTestRun>(*device, page.handle());
        return true;
    }
    bool Logged(const std::string& cell, int64_t value) const {
        const auto log = sim.Motion()->Log();
        return std::any_of(log.begin(), log.end(),
                           [&](const devsim::MotionLogEntry& e) { return e.cell == cell && e.value == value; });
    }

    platform::FunctionTarget page{[](platform::UINT, platform::WPARAM, platform::LPARAM) { return 0; }};
    std::unique_ptr<CPolarityTestRun> run;
};

// Arg 0: Stop, 1: Disable, pressed once the movement runs.
void BM_EndDuringTheMove(benchmark::State& state) {
    Rig rig;
    if (!rig.Connect()) {
        state.SkipWithError("connection failed");
        return;
    }
    PolarityTestStart start;
    start.parameters = {{"TargetPosition", 40960}, {"ProfileVelocity", 4096}, {"ProfileAcceleration", 40960}};
    start.referenceCode = 7;
    for (auto _ : state) {
        rig.sim.Motion()->ClearLog();
        std::string error;
        if (!rig.run->Start(start, &error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        if (!rig.loop->pumpUntil([&] { return rig.Logged("RefSelector", 7); }, std::chrono::seconds(10))) {
            state.SkipWithError("the movement did not start");
            break;
        }
        const auto pressed = Clock::now();
        state.range(0) == 0 ? rig.run->Stop() : rig.run->Disable();
        if (!rig.loop->pumpUntil([&] { return rig.Logged("controlword", 0); }, std::chrono::seconds(10))) {
            state.SkipWithError("no disable on the wire");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - pressed).count());
        rig.loop->pumpUntil([&] { return !rig.run->Busy(); }, std::chrono::seconds(10));
        rig.run->TakeOutcome();
    }
    state.SetLabel(state.range(0) == 0 ? "Stop" : "Disable");
}
BENCHMARK(BM_EndDuringTheMove)->Arg(0)->Arg(1)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// Two single-register reads, one after the other: the yardstick of the ends above.
void BM_TwoRoundTrips(benchmark::State& state) {
    Rig rig;
    if (!rig.Connect()) {
        state.SkipWithError("connection failed");
        return;
    }
    for (auto _ : state) {
        uint32_t word = 0;
        rig.device->ReadValue("statusword", &word);
        rig.device->ReadValue("RefSelector", &word);
    }
}
BENCHMARK(BM_TwoRoundTrips)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
