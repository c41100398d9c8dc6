// libTavrix through the client library's stand-in against the bridge simulator's CANopen server
// library, beside the configurator's TCP bridge client on the same simulated node: blocking short
// reads, group reads of 25 once and cyclically, and the bridge's groups of 25 and 100.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bridgelib/tests/TavrixLibrary.h"
#include "comm/BridgeBrask.h"
#include "platform/TcpClient.h"
#include "tools/devsim/BridgeSimulator.h"

namespace {

// Measures two client paths to one simulated node that holds 100 four-byte objects at 0x2000,
// sub-indexes 0 to 99. Shared builds the simulator, the library channel and the bridge connection
// once, and each benchmark checks only the flag of the path it uses, so one path can fail while
// the other is still measured. Groups are built before the timed loop and removed after it, which
// leaves the shared channel and bridge without leftover groups for the next benchmark.
constexpr uint8_t kHost = 0xB1;
constexpr int kObjects = 100;

struct Setup {
    devsim::BridgeSimulator sim;
    // Loaded first by its path, the stand-in is the library that libTavrix then opens by name.
    void* standIn = nullptr;
    TavrixLibrary* lib = nullptr;
    int32_t handle = 0;
    CBridgeBrask bridge;
    bool tavrixOk = false, bridgeOk = false;
    // The order matters: the simulator is filled and both its servers run before a client
    // connects, and the environment is set before the library object is created. An early return
    // leaves both flags false.
    Setup() {
        char folder[] = "/tmp/tavrix-bench-XXXXXX";
        if (mkdtemp(folder)) setenv("SOLVANE_ROOT", folder, 1);
        sim.AddStandardBuses();
        sim.AddNode(1, 5, false);
        for (int i = 0; i < kObjects; ++i) sim.SetObjectValue(1, 5, 0x2000, static_cast<uint8_t>(i), i, 4);
        sim.SetObjectValue(1, 5, 0x1000, 0, 0x192, 4);
        uint32_t address = devsim::OwnLoopbackAddress(kHost);
        if (!sim.Start(address).empty() || !sim.StartNodeServer().empty()) return;
        std::string server = platform::TcpClient::formatAddress(address);
        standIn = dlopen(NUBRIK_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
        lib = new TavrixLibrary;
        handle = lib->ChannelCreate(("TCP/IP localhost:TCP/IP 0:TCP/IP " + server + ":CANopen 0:NodeID 5").c_str());
        // Read takes no handle, so the blocking benchmark depends on this channel being the
        // default.
        lib->ChannelDefault(handle);
        tavrixOk = lib->ChannelConnect(handle) == 0;
        bridge.SetCurrent(1, 5);
        bridgeOk = bridge.Connect(server);
    }
};

Setup& Shared() {
    static Setup setup;
    return setup;
}

void TavrixBlockingRead(benchmark::State& state) {
    Setup& s = Shared();
    if (!s.tavrixOk) return state.SkipWithError("no libTavrix channel");
    uint32_t value = 0;
    for (auto _ : state) {
        if (s.lib->Read("2000.1", &value, 4, 0, 1, nullptr) != 0) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(TavrixBlockingRead)->UseRealTime();

// values must have room for 25 entries and outlive the group, because the reads write into it
// after this function has returned.
int32_t GroupOf25(Setup& s, uint32_t* values, void (*callback)(uint32_t, uint32_t, void*), void* context) {
    int32_t group = s.lib->GroupCreate(s.handle, callback, context);
    for (int i = 0; i < 25; ++i) {
        char address[16];
        // The sub-index is written in hexadecimal: i = 24 gives 2000.18, which is sub-index 24 of
        // the simulator's object.
        std::snprintf(address, sizeof address, "2000.%x", i);
        s.lib->VariableAdd(s.handle, group, address, 0, &values[i], 4, nullptr, nullptr, nullptr);
    }
    return group;
}

void TavrixGroupOf25Once(benchmark::State& state) {
    Setup& s = Shared();
    if (!s.tavrixOk) return state.SkipWithError("no libTavrix channel");
    uint32_t values[25] = {};
    int32_t group = GroupOf25(s, values, nullptr, nullptr);
    for (auto _ : state) {
        if (s.lib->GroupExecute(s.handle, group, 0, 0) != 0) state.SkipWithError("group read failed");
        benchmark::DoNotOptimize(values);
    }
    state.SetItemsProcessed(state.iterations() * 25);
    s.lib->GroupRemove(s.handle, group);
}
BENCHMARK(TavrixGroupOf25Once)->UseRealTime();

// Called once per delivery of a group; the counter is atomic because the calls come from a thread
// other than the benchmark's.
void Count(uint32_t, uint32_t, void* context) { ++*static_cast<std::atomic<int64_t>*>(context); }

// Groups of 25 at the shortest period on the channel's executor: objects delivered per second.
void TavrixCyclicGroupsOf25(benchmark::State& state) {
    Setup& s = Shared();
    if (!s.tavrixOk) return state.SkipWithError("no libTavrix channel");
    const int groups = static_cast<int>(state.range(0));
    // Sized once for all groups, since each gets a pointer to its own 25 entries: group 3 owns
    // entries 75 to 99.
    std::vector<uint32_t> values(static_cast<size_t>(25 * groups));
    std::atomic<int64_t> reads{0};
    std::vector<int32_t> numbers;
    for (int g = 0; g < groups; ++g)
        numbers.push_back(GroupOf25(s, &values[static_cast<size_t>(25 * g)], Count, &reads));
    for (int32_t group : numbers) s.lib->GroupExecute(s.handle, group, 0, 1);
    // The loop only lets time pass, 20 times 100 ms; the reads happen behind it.
    for (auto _ : state) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The groups must go before values and reads leave scope, as they hold pointers to both.
    s.lib->GroupRemoveAll(s.handle);
    state.SetItemsProcessed(reads.load() * 25);
}
BENCHMARK(TavrixCyclicGroupsOf25)->Arg(1)->Arg(4)->Iterations(20)->UseRealTime();

void BridgeGroup(benchmark::State& state) {
    Setup& s = Shared();
    if (!s.bridgeOk) return state.SkipWithError("no bridge");
    const int objects = static_cast<int>(state.range(0));
    const int group = s.bridge.CreateGroup();
    std::vector<uint32_t> values(static_cast<size_t>(objects)), results(static_cast<size_t>(objects));
    for (int i = 0; i < objects; ++i)
        s.bridge.AddRead4Can(group, 0x2000, static_cast<uint8_t>(i), &values[static_cast<size_t>(i)],
                             &results[static_cast<size_t>(i)], nullptr, false, nullptr);
    for (auto _ : state) {
        if (s.bridge.ExecuteGroup(group, 1000, 0) != 0) state.SkipWithError("exchange failed");
        benchmark::DoNotOptimize(values.data());
    }
    state.SetItemsProcessed(state.iterations() * objects);
    s.bridge.DestroyGroup(group);
}
// 1 and 25 objects pair with the library's single and group reads; 100 uses every object the
// simulator holds at 0x2000.
BENCHMARK(BridgeGroup)->Arg(1)->Arg(25)->Arg(100)->UseRealTime();

}  // namespace
