// The function generator's Stop and Disable on a serial line paced at 115200 baud, during a repeated
// positioning move on the simulated drive without a system manager: the time from the click (the
// page's call into its drive side) to the stop write and to controlword 0 as the drive takes them,
// beside one request's round trip on the same line.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "device/scope/StimulusMovement.h"
#include "testsupport/PacedDevice.h"
#include "tools/devsim/Motion.h"

namespace {

constexpr uint32_t kBaud = 115200;
using Clock = std::chrono::steady_clock;

struct Rig : testsupport::PacedDevice {
    Rig() : PacedDevice(kBaud) {
        Brand({"ServoDrive_1301.xml"});
        Play("ServoDrive_1301.scenario");
        sim.ApplyScenario("drive step=0 mode-delay=0\nmotor\n", ".", &error);
        motion = sim.Motion();
        sim.SetItem("ProfileVelocity", 40960);
        sim.SetItem("ProfileAcceleration", 409600);
        sim.SetItem("ProfileDeceleration", 409600);
        Start();
    }
    ~Rig() {
        movement.reset();
        Stop();
    }
    bool Connect() {
        if (PacedDevice::Connect() != 0 || !motion) return false;
        movement = std::make_unique<CStimulusMovement>(*device, page.handle());
        return true;
    }
    // When the drive took `cell` = `value` after the log was cleared (nullopt within `limit`).
    std::optional<Clock::time_point> WaitWrite(const char* cell, int64_t value, std::chrono::milliseconds limit) {
        // The loop checks a predicate only when a message comes: the log is looked at every millisecond.
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            for (const devsim::MotionLogEntry& e : motion->Log())
                if (e.cell == cell && e.value == value) return Clock::now();
            loop->pumpFor(std::chrono::milliseconds(1));
        }
        return std::nullopt;
    }
    // A repeated relative move of a hundred revolutions, under way.
    bool StartMove() {
        device->m_stimulusConsent = true;
        ended = false;
        StimulusStart s;
        s.applyTo = 50;
        s.acceleration = s.deceleration = 409600;
        s.targetPosition = 4096 * 100;
        s.repetitive = true;
        std::string refusal;
        motion->ClearLog();
        if (!movement->Start(s, &refusal)) return false;
        movement->Go();
        // The first set-point went out; the motor turns.
        if (!WaitWrite("controlword", 0x5F, std::chrono::seconds(10))) return false;
        loop->pumpFor(std::chrono::milliseconds(200));
        return true;
    }
    bool WaitEnded() {
        return loop->pumpUntil([&] { return ended && !movement->Busy(); }, std::chrono::seconds(20));
    }

    devsim::MotionEngine* motion = nullptr;
    bool ended = false;
    platform::FunctionTarget page{[this](platform::UINT message, platform::WPARAM, platform::LPARAM) {
        if (message == CStimulusMovement::kStopFinishedMessage) ended = true;
        return platform::LRESULT{0};
    }};
    std::unique_ptr<CStimulusMovement> movement;
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One statusword read's round trip on the paced line, the background reads running.
double RequestMs(Rig& rig) {
    constexpr int kReads = 20;
    uint32_t value = 0;
    const auto start = Clock::now();
    for (int i = 0; i < kReads; ++i) rig.device->ReadValue("statusword", &value);
    return Ms(Clock::now() - start) / kReads;
}

// `disable`: the Disable button (the safe end at once); else Stop (the halt, standstill, then the
// safe end).
void RunEnd(benchmark::State& state, bool disable) {
    Rig rig;
    if (!rig.Connect()) {
        state.SkipWithError("connection failed");
        return;
    }
    double toStopWrite = 0, toZero = 0, request = 0;
    for (auto _ : state) {
        if (!rig.StartMove()) {
            state.SkipWithError("the move did not start");
            break;
        }
        rig.motion->ClearLog();
        const auto click = Clock::now();
        if (disable)
            rig.movement->Disable();
        else
            rig.movement->Stop();
        if (!disable) {
            const auto halt = rig.WaitWrite("controlword", 0x10F, std::chrono::seconds(5));
            if (!halt) {
                state.SkipWithError("no halt on the wire");
                break;
            }
            toStopWrite += Ms(*halt - click);
        }
        const auto zero = rig.WaitWrite("controlword", 0, std::chrono::seconds(15));
        if (!zero || !rig.WaitEnded()) {
            state.SkipWithError("no controlword 0 on the wire");
            break;
        }
        toZero += Ms(*zero - click);
        state.SetIterationTime(std::chrono::duration<double>(*zero - click).count());
        request += RequestMs(rig);
    }
    const double n = static_cast<double>(state.iterations());
    if (!disable) state.counters["click_to_stop_write_ms"] = toStopWrite / n;
    state.counters["click_to_controlword0_ms"] = toZero / n;
    state.counters["one_request_ms"] = request / n;
}

void BM_StopDuringRepeatedMove(benchmark::State& state) { RunEnd(state, false); }
void BM_DisableDuringRepeatedMove(benchmark::State& state) { RunEnd(state, true); }
BENCHMARK(BM_StopDuringRepeatedMove)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisableDuringRepeatedMove)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
