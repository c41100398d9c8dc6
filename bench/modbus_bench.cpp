// Cyclic reads of 100 registers in blocks against the device simulator on a pseudo-terminal: our
// serial channel and a libmodbus master side by side. Requests per second come from the wall
// clock; the CPU column is the master thread's own time (the simulator runs on its own thread).
#include <benchmark/benchmark.h>
#include <modbus.h>

#include <sys/resource.h>

#include <memory>
#include <string>

#include "comm/LastError.h"
#include "comm/ModbusChannel.h"
#include "platform/Folders.h"
#include "tools/devsim/DeviceSimulator.h"

namespace {

// Compares CModbusChannel with libmodbus by reading the same 100 registers from one simulated
// device. Both benchmarks take the same path: open the device's line, select slave 1, walk the
// registers block by block, then pass the request count and the thread's CPU time to report(). The
// first call of device() starts the simulator, which both then share. A completed run closes its
// port before the next one opens the same path.
constexpr uint16_t kFirstRegister = 0x1000;
constexpr int kRegisters = 100;

struct Device {
    platform::TemporaryRoot root;
    devsim::DeviceSimulator sim;
    std::string path;
    Device() {
        // Register 0x1000 + i holds 3 * i, so the last one, 0x1063, holds 297. The values are set
        // before Start opens the line to a master.
        for (int i = 0; i < kRegisters; ++i)
            sim.SetRegister(static_cast<uint16_t>(kFirstRegister + i), static_cast<uint16_t>(i * 3));
        path = sim.Start();
    }
};

// CPU time of the calling thread in microseconds.
double threadCpuUs() {
    // RUSAGE_THREAD leaves the simulator's thread out; both readings of a difference must
    // therefore be taken on the same thread.
    struct rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    // User and system time are added, since much of a serial master's work is in kernel calls. 2 s
    // and 500 µs give 2000500.
    return usage.ru_utime.tv_sec * 1e6 + usage.ru_utime.tv_usec + usage.ru_stime.tv_sec * 1e6 + usage.ru_stime.tv_usec;
}

void report(benchmark::State& state, int64_t requests, double cpuUs) {
    state.SetItemsProcessed(requests);
    state.counters["requests"] = benchmark::Counter(static_cast<double>(requests), benchmark::Counter::kIsRate);
    // A run without requests reports 0 instead of dividing by zero.
    state.counters["cpu_us_per_request"] = requests ? cpuUs / static_cast<double>(requests) : 0.0;
}

Device& device() {
    static Device instance;
    return instance;
}

void BM_ChannelReads(benchmark::State& state) {
    const int block = static_cast<int>(state.range(0));
    CLastError core;
    CModbusChannel channel(device().path, &core);
    CModbusChannel::Settings settings;
    settings.portName = device().path;
    channel.SetRequestedSettings(settings);
    if (channel.EnsureOpen() != 0) {
        state.SkipWithError("cannot open the simulator's line");
        return;
    }
    channel.SetDefaultSlave(1);
    uint16_t words[kRegisters];
    int64_t requests = 0;
    // Read after the port is open, so the cost of opening stays out of the figure.
    const double cpuStart = threadCpuUs();
    for (auto _ : state) {
        for (int first = 0; first < kRegisters; first += block) {
            // The last block is cut to what is left, so words is never overrun: a block of 30
            // would read 30, 30, 30 and 10. The sizes used, 10, 25 and 100, make 10, 4 and 1
            // requests a pass.
            const uint16_t count = static_cast<uint16_t>(std::min(block, kRegisters - first));
            if (channel.ReadRegisters(static_cast<uint16_t>(kFirstRegister + first), count, words + first, 0) != 0) {
                state.SkipWithError("read failed");
                return;
            }
            ++requests;
        }
        benchmark::DoNotOptimize(words);
    }
    report(state, requests, threadCpuUs() - cpuStart);
    channel.Close();
}

void BM_LibmodbusReads(benchmark::State& state) {
    const int block = static_cast<int>(state.range(0));
    modbus_t* ctx = modbus_new_rtu(device().path.c_str(), 57600, 'E', 8, 1);
    if (!ctx || modbus_connect(ctx) != 0) {
        state.SkipWithError("libmodbus cannot open the simulator's line");
        if (ctx) modbus_free(ctx);
        return;
    }
    modbus_set_slave(ctx, 1);
    uint16_t words[kRegisters];
    int64_t requests = 0;
    const double cpuStart = threadCpuUs();
    for (auto _ : state) {
        for (int first = 0; first < kRegisters; first += block) {
            const int count = std::min(block, kRegisters - first);
            // libmodbus returns the number of registers read, or -1 on failure, where the channel
            // returns 0 for success.
            if (modbus_read_registers(ctx, kFirstRegister + first, count, words + first) != count) {
                state.SkipWithError("read failed");
                break;
            }
            ++requests;
        }
        benchmark::DoNotOptimize(words);
    }
    report(state, requests, threadCpuUs() - cpuStart);
    modbus_close(ctx);
    modbus_free(ctx);
}

}  // namespace

// Wall time, because the master spends much of each request waiting for the simulator's answer.
BENCHMARK(BM_ChannelReads)->Arg(10)->Arg(25)->Arg(100)->UseRealTime();
BENCHMARK(BM_LibmodbusReads)->Arg(10)->Arg(25)->Arg(100)->UseRealTime();
