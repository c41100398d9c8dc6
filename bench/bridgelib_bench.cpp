// libTavrix against the client library's stand-in: blocking short reads, and group reads of 25 objects.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "bridgelib/tests/TavrixLibrary.h"

namespace {

struct Session {
    // Loaded first by its path, the stand-in is the library that libTavrix then opens by name.
    void* standIn = dlopen(NUBRIK_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
    TavrixLibrary lib;
    int32_t handle = 0;
    Session() {
        auto setObject = reinterpret_cast<void (*)(const char*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)>(
            dlsym(standIn, "NubSimSetObject"));
        for (uint32_t i = 0; i < 25; ++i) setObject("127.0.0.90", 5, 0x2000, i, i, 4);
        handle = lib.ChannelCreate("TCP/IP localhost:TCP/IP 0:TCP/IP 127.0.0.90:CANopen 0:NodeID 5");
        lib.ChannelDefault(handle);
        if (lib.ChannelConnect(handle) != 0) std::fprintf(stderr, "connect failed\n");
    }
};

Session& Shared() {
    static Session session;
    return session;
}

void BlockingRead(benchmark::State& state) {
    Session& s = Shared();
    uint32_t value = 0;
    for (auto _ : state) {
        if (s.lib.Read("2000.1", &value, 4, 0, 1, nullptr) != 0) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BlockingRead);

void GroupOf25(benchmark::State& state) {
    Session& s = Shared();
    uint32_t values[25] = {};
    int32_t group = s.lib.GroupCreate(s.handle, nullptr, nullptr);
    for (int i = 0; i < 25; ++i) {
        char address[16];
        std::snprintf(address, sizeof address, "2000.%x", i);
        s.lib.VariableAdd(s.handle, group, address, 0, &values[i], 4, nullptr, nullptr, nullptr);
    }
    for (auto _ : state) {
        if (s.lib.GroupExecute(s.handle, group, 0, 0) != 0) state.SkipWithError("group read failed");
        benchmark::DoNotOptimize(values);
    }
    state.SetItemsProcessed(state.iterations() * 25);
    s.lib.GroupRemove(s.handle, group);
}
BENCHMARK(GroupOf25);

}  // namespace
