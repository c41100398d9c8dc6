// The library's login when memory runs out: the allocation of the tables it hands to the client
// library fails, and the connect reports it as a result with its text instead of throwing into
// the caller. This program replaces the allocation functions, which the library, loaded into it,
// uses too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "bridgelib/NubrikApi.h"
#include "bridgelib/tests/TavrixLibrary.h"
#include "platform/TcpClient.h"
#include "tools/devsim/BridgeSimulator.h"

namespace {

// The first allocation of exactly this many bytes after arming fails; 0 disarmed.
std::atomic<size_t> failingSize{0};

void* Allocate(size_t size) {
    size_t armed = size;
    if (size != 0 && failingSize.compare_exchange_strong(armed, 0)) return nullptr;
    return std::malloc(size ? size : 1);
}

}  // namespace

void* operator new(size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

constexpr uint8_t kCanBus = 1;
constexpr uint16_t kNode = 5;
// What the CANopen channel hands over: one library of ten functions, and the end entry.
constexpr size_t kLibraryTableBytes = 2 * sizeof(LibraryTableEx);
constexpr size_t kFunctionTableBytes = 10 * sizeof(LibraryFunctionEx);

TEST(LoginAllocation, FailedTablesAreResultsWithTheirTexts) {
    char folder[] = "/tmp/tavrix-alloc-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    setenv("SOLVANE_ROOT", folder, 1);
    TavrixLibrary lib;
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    devsim::BridgeSimulator sim;
    sim.AddStandardBuses();
    sim.AddNode(kCanBus, kNode, false);
    ASSERT_EQ(sim.Start(devsim::OwnLoopbackAddress(0x31)), "");
    ASSERT_EQ(sim.StartNodeServer(), "");
    const std::string configuration =
        "TCP/IP localhost:TCP/IP 0:TCP/IP " + platform::TcpClient::formatAddress(sim.Address()) + ":CANopen 0:NodeID 5";
    const int32_t handle = lib.ChannelCreate(configuration.c_str());
    ASSERT_GT(handle, 0);
    // Once through, so that the client library and the session are there before memory runs out.
    ASSERT_EQ(lib.ChannelConnect(handle), 0);
    ASSERT_EQ(lib.ChannelDisconnect(handle), 0);

    struct Case {
        size_t bytes;
        int32_t result;
        const char* text;
    };
    for (const Case& c : {Case{kLibraryTableBytes, -2, "Not enough memory for library table"},
                          Case{kFunctionTableBytes, -3, "Not enough memory for function table"}}) {
        failingSize = c.bytes;
        EXPECT_EQ(lib.ChannelConnect(handle), c.result) << c.text;
        EXPECT_EQ(failingSize.load(), 0u) << "the allocation was asked for";
        failingSize = 0;
        char* text = nullptr;
        ASSERT_EQ(lib.GetLastErrorStr(&text, handle), 0);
        EXPECT_EQ(TakeText(text), c.text);
        EXPECT_NE(lib.ChannelStatus(handle, nullptr), 0);
        // Memory back: the next connect logs in.
        EXPECT_EQ(lib.ChannelConnect(handle), 0);
        EXPECT_EQ(lib.ChannelStatus(handle, nullptr), 0);
        EXPECT_EQ(lib.ChannelDisconnect(handle), 0);
    }
    lib.ChannelDestroyAll();
    std::filesystem::remove_all(folder);
}

}  // namespace
