// The device object on a serial line paced at 115200 baud: the connection from ConnectAndInitialize to
// the first status-group value, and the steady load of the status groups (the shipped register block
// size and single registers), beside the line's capacity of 115200 / 11 = 10,473 bytes a second.
// The connection is set against the line's floor: the bytes' time, the silence that an RTU master keeps
// before each request (3.5 characters; 1.75 ms above 19200 baud), and the connecting thread's CPU time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "comm/ModbusChannel.h"
#include "testsupport/PacedDevice.h"
#include "testsupport/ThreadCpu.h"

namespace {

constexpr uint32_t kBaud = 115200;
static_assert(kBaud > CModbusChannel::kFastLineBaud, "the silence below is that of a fast line");
constexpr double kSilenceSeconds = CModbusChannel::kFastLineSilenceUs * 1e-6;

// The shipped drive on a paced line, its description in a brand folder of the run's own; `compact`
// replaces the description's register block size.
struct Rig : testsupport::PacedDevice {
    explicit Rig(int compact) : PacedDevice(kBaud) {
        std::string text = testsupport::ShippedText("ServoDrive_1201.xml");
        const std::string shipped = "<Modbus compact=\"40\"/>";
        if (const size_t at = text.find(shipped); at != std::string::npos)
            text.replace(at, shipped.size(), "<Modbus compact=\"" + std::to_string(compact) + "\"/>");
        std::ofstream(Brand() / "ServoDrive_1201.xml", std::ios::binary) << text;
        // The simulator serves registers whatever block size the description asks for.
        Play("ServoDrive_1201.scenario");
        Start();
    }
};

// From ConnectAndInitialize to the first value of the status word's group.
void BM_ConnectToFirstStatusRead(benchmark::State& state) {
    double requests = 0, wireSeconds = 0, seconds = 0, cpuSeconds = 0;
    for (auto _ : state) {
        Rig rig(40);
        rig.line->ResetCounters();
        const double cpuStart = testsupport::ThreadCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        if (rig.Connect() != 0) {
            state.SkipWithError("connection failed");
            return;
        }
        CParamDw& statusword = rig.device->ReadSet().DeviceProfile.statusword;
        rig.loop->pumpUntil([&] { return statusword.GetStatus() == kStatusValid; }, std::chrono::seconds(10));
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        cpuSeconds += testsupport::ThreadCpuSeconds() - cpuStart;
        seconds += elapsed.count();
        requests += static_cast<double>(rig.line->Requests());
        wireSeconds += rig.line->WireSeconds();
        state.SetIterationTime(elapsed.count());
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["connect_ms"] = 1000 * seconds / n;
    state.counters["requests"] = requests / n;
    state.counters["wire_ms"] = 1000 * wireSeconds / n;
    state.counters["ratio_to_wire"] = wireSeconds > 0 ? seconds / wireSeconds : 0;
    const double silenceSeconds = requests * kSilenceSeconds;
    state.counters["silence_ms"] = 1000 * silenceSeconds / n;
    // The connecting thread's CPU time holds the last stretch of each silence, which it spends yielding.
    state.counters["cpu_ms"] = 1000 * cpuSeconds / n;
    state.counters["ratio_to_line"] = seconds / (wireSeconds + silenceSeconds);
    state.counters["ratio_to_line_and_cpu"] = seconds / (wireSeconds + silenceSeconds + cpuSeconds);
}
BENCHMARK(BM_ConnectToFirstStatusRead)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The status groups alone (node guard stopped), then the guard alone, over a span that holds two
// cycles of the slowest group.
void BM_StatusGroupLoad(benchmark::State& state) {
    const int compact = static_cast<int>(state.range(0));
    const auto span = std::chrono::milliseconds(10600);
    for (auto _ : state) {
        Rig rig(compact);
        if (rig.Connect() != 0) {
            state.SkipWithError("connection failed");
            return;
        }
        rig.device->StopPollingThread();
        rig.device->Api()->Core()->StopNodeGuard();
        rig.loop->pumpFor(std::chrono::milliseconds(1200));
        rig.line->ResetCounters();
        rig.loop->pumpFor(span);
        const double s = std::chrono::duration<double>(span).count();
        state.counters["groups_requests_per_s"] = static_cast<double>(rig.line->Requests()) / s;
        state.counters["groups_bytes_per_s"] = static_cast<double>(rig.line->Bytes()) / s;
        state.counters["line_bytes_per_s"] = kBaud / devsim::PacedLine::kBitsPerByte;
        state.counters["groups_share_of_line"] =
            static_cast<double>(rig.line->Bytes()) / s / (kBaud / devsim::PacedLine::kBitsPerByte);

        rig.device->DeleteStatusGroups();
        rig.device->CommWindow()->StartNodeGuard();
        rig.loop->pumpFor(std::chrono::milliseconds(500));
        rig.line->ResetCounters();
        rig.loop->pumpFor(std::chrono::milliseconds(5000));
        state.counters["guard_requests_per_s"] = static_cast<double>(rig.line->Requests()) / 5.0;
        state.counters["guard_bytes_per_s"] = static_cast<double>(rig.line->Bytes()) / 5.0;
        state.SetIterationTime(s);
    }
}
BENCHMARK(BM_StatusGroupLoad)->Arg(40)->Arg(0)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
