// The simulated drive's motor: simulated seconds per wall second of the model at 250 µs with the data
// logger sampling four channels (goal: at least 50 times real time on one core), and the simulator's
// answer time over its pseudo-terminal while a move runs beside the time when the motor stands.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/Clock.h"
#include "platform/Crc16.h"
#include "tools/devsim/DeviceSimulator.h"
#include "tools/devsim/DriveMachine.h"
#include "tools/devsim/Motion.h"

namespace {

const std::string kDescription =
    (std::filesystem::path(SOLVANE_SOURCE_DIR) / "data" / "devices" / "ServoDrive_1201.xml").string();

// The shipped drive enabled in profile velocity, the logger acquiring four channels in Auto mode.
void Prepare(devsim::DeviceSimulator& sim, bool moving) {
    std::string error;
    sim.LoadDictionary(kDescription, &error);
    sim.ApplyScenario(
        "item ModeOfOperationDisplay 3\ndrive state=4 step=0 mode-delay=0\n"
        "motor load=2e-4 stiffness=50 damping=0.002\nlogger max=4096\n",
        ".", &error);
    sim.SetItem("TargetVelocity", moving ? 40960 : 0);
    sim.SetItem("Numero_Canali", 4);
    for (int k = 1; k <= 4; ++k) sim.SetItem("Indir_canale_" + std::to_string(k), k);
    sim.SetItem("Prescaler_buffer", 1);
}

std::vector<uint8_t> Frame(std::vector<uint8_t> bytes) {
    const uint16_t crc = Crc16Modbus(bytes.data(), bytes.size());
    bytes.push_back(static_cast<uint8_t>(crc & 0xFF));
    bytes.push_back(static_cast<uint8_t>(crc >> 8));
    return bytes;
}

// A Modbus request in, its answer out (function 6 or 3 of one register).
bool Exchange(devsim::DeviceSimulator& sim, const std::vector<uint8_t>& frame, size_t answer) {
    int delay = 0;
    return sim.HandleFrame(frame, &delay).size() == answer;
}

void BM_ModelSimulatedSecondsPerWallSecond(benchmark::State& state) {
    platform::ManualClock clock;
    devsim::DeviceSimulator sim;
    sim.SetClock(&clock);
    Prepare(sim, true);
    devsim::MotionEngine* motion = sim.Motion();
    const auto status = *sim.ItemAddress("Trigger_Status");
    const auto rearm = Frame({1, 6, static_cast<uint8_t>(status >> 8), static_cast<uint8_t>(status), 0, 2});
    // One acquisition window a pass (1024 points a channel at 250 µs), re-armed each time so that
    // the logger samples all through.
    constexpr double kWindowSeconds = 1024 * 250e-6;
    for (auto _ : state) {
        Exchange(sim, rearm, 8);
        motion->RunFor(std::chrono::microseconds(static_cast<int64_t>(kWindowSeconds * 1e6)));
    }
    state.counters["simulated_s_per_wall_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kWindowSeconds, benchmark::Counter::kIsRate);
    state.counters["steps_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 1024, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ModelSimulatedSecondsPerWallSecond)->Unit(benchmark::kMillisecond)->UseRealTime();

// Over the pseudo-terminal on the process's clock: each request first catches the motor up to now.
void BM_AnswerTime(benchmark::State& state) {
    const bool moving = state.range(0) != 0;
    devsim::DeviceSimulator sim;
    Prepare(sim, moving);
    const std::string path = sim.Start();
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    struct termios tio {};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
    const auto position = *sim.ItemAddress("ActualPosition");
    const auto request = Frame({1, 3, static_cast<uint8_t>(position >> 8), static_cast<uint8_t>(position), 0, 2});
    uint8_t answer[64];
    for (auto _ : state) {
        if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
            state.SkipWithError("write failed");
            break;
        }
        size_t got = 0;
        while (got < 9) {
            struct pollfd p = {fd, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0) break;
            const ssize_t n = ::read(fd, answer + got, sizeof answer - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        if (got < 9) {
            state.SkipWithError("no answer");
            break;
        }
    }
    state.SetLabel(moving ? "moving, logger on 4 channels" : "standing");
    ::close(fd);
    sim.Stop();
}
BENCHMARK(BM_AnswerTime)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
