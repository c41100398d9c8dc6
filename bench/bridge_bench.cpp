// Reads through the bridge simulator on loopback: a group of 100 4-byte objects per exchange, and
// the latency of one single read.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "comm/BridgeBrask.h"
#include "tools/devsim/BridgeSimulator.h"

namespace {

// Both benchmarks share one simulator and one connected bridge, built on the first call of Shared
// and kept until the process ends. Each creates its own group, registers where the values and
// results go, runs the group repeatedly in the timed loop and destroys it afterwards. If the setup
// fails, ok stays false and both benchmarks are skipped.
constexpr int kObjects = 100;

struct Setup {
    devsim::BridgeSimulator sim;
    CBridgeBrask bridge;
    bool ok = false;
    Setup() {
        sim.AddStandardBuses();
        if (!sim.Start(devsim::OwnLoopbackAddress(200)).empty()) return;
        sim.AddNode(1, 5, false);
        for (int i = 0; i < kObjects; ++i) sim.SetObjectValue(1, 5, 0x2000, static_cast<uint8_t>(i), i, 4);
        bridge.SetCurrent(1, 5);
        ok = bridge.Connect(platform::TcpClient::formatAddress(devsim::OwnLoopbackAddress(200)));
    }
};

Setup& Shared() {
    static Setup setup;
    return setup;
}

void BM_GroupOf100Reads(benchmark::State& state) {
    Setup& s = Shared();
    if (!s.ok) {
        state.SkipWithError("no bridge");
        return;
    }
    const int group = s.bridge.CreateGroup();
    // The group keeps pointers into both vectors, so they get their full size here and must not
    // grow before DestroyGroup.
    std::vector<uint32_t> values(kObjects), results(kObjects);
    for (int i = 0; i < kObjects; ++i)
        s.bridge.AddRead4Can(group, 0x2000, static_cast<uint8_t>(i), &values[i], &results[i], nullptr, false, nullptr);
    for (auto _ : state) {
        if (s.bridge.ExecuteGroup(group, 1000, 0) != 0) state.SkipWithError("exchange failed");
        benchmark::DoNotOptimize(values.data());
    }
    // One exchange counts as 100 items, so the rate is in objects, not exchanges.
    state.SetItemsProcessed(state.iterations() * kObjects);
    s.bridge.DestroyGroup(group);
}
// Wall time, because this thread's CPU time would leave out the waiting for the simulator's reply.
BENCHMARK(BM_GroupOf100Reads)->UseRealTime();

void BM_OneRead(benchmark::State& state) {
    Setup& s = Shared();
    if (!s.ok) {
        state.SkipWithError("no bridge");
        return;
    }
    const int group = s.bridge.CreateGroup();
    uint32_t value = 0, result = 0;
    s.bridge.AddRead4Can(group, 0x2000, 1, &value, &result, nullptr, false, nullptr);
    for (auto _ : state) {
        if (s.bridge.ExecuteGroup(group, 1000, 0) != 0) state.SkipWithError("exchange failed");
        benchmark::DoNotOptimize(value);
    }
    s.bridge.DestroyGroup(group);
}
BENCHMARK(BM_OneRead)->UseRealTime();

}  // namespace
