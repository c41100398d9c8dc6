// libTavrix.so reaching gateway servers through the client library's stand-in, opened by name.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "bridgelib/tests/TavrixLibrary.h"

namespace {

// Opens the client library for its simulation hooks. The loader gives back the same object for a
// library already loaded under this name, so what is set here acts on the instance libTavrix talks
// to.
struct StandIn {
    void* handle = dlopen("libNubrik.so", RTLD_NOW | RTLD_LOCAL);
    void (*setNetActive)(const char*, int) = nullptr;
    int (*loginCount)(const char*) = nullptr;
    void (*notify)(const char*, uint32_t, int) = nullptr;
    void (*setObject)(const char*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) = nullptr;
    uint32_t (*getObject)(const char*, uint32_t, uint32_t, uint32_t, uint32_t*) = nullptr;
    StandIn() {
        if (!handle) return;
        setNetActive = reinterpret_cast<decltype(setNetActive)>(dlsym(handle, "NubSimSetNetActive"));
        loginCount = reinterpret_cast<decltype(loginCount)>(dlsym(handle, "NubSimLoginCount"));
        notify = reinterpret_cast<decltype(notify)>(dlsym(handle, "NubSimNotify"));
        setObject = reinterpret_cast<decltype(setObject)>(dlsym(handle, "NubSimSetObject"));
        getObject = reinterpret_cast<decltype(getObject)>(dlsym(handle, "NubSimGetObject"));
    }
    ~StandIn() {
        if (handle) dlclose(handle);
    }
};

class ClientSession : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        lib = new TavrixLibrary;
        sim = new StandIn;
    }
    static void TearDownTestSuite() {
        delete lib;
        // Deleted last: its open handle keeps the client library loaded while lib goes.
        delete sim;
    }
    void SetUp() override {
        ASSERT_NE(lib->handle, nullptr) << dlerror();
        ASSERT_NE(sim->handle, nullptr) << dlerror();
        ASSERT_NE(sim->notify, nullptr);
        // The loaded library outlives each test, so channels left by the one before are ended
        // here.
        lib->ChannelDestroyAll();
    }
    // A CANopen channel to node 5 of the server; each test its own server name.
    static std::string Configuration(const char* server, int node = 5) {
        return std::string("TCP/IP localhost:TCP/IP 0:TCP/IP ") + server + ":CANopen 0:NodeID " + std::to_string(node);
    }
    static std::string LastError(int32_t handle) {
        char* text = nullptr;
        lib->GetLastErrorStr(&text, handle);
        return TakeText(text);
    }
    static TavrixLibrary* lib;
    static StandIn* sim;
};
TavrixLibrary* ClientSession::lib = nullptr;
StandIn* ClientSession::sim = nullptr;

TEST_F(ClientSession, ConnectLogsInOnceAndReconnectLogsInAgain) {
    int32_t handle = lib->ChannelCreate(Configuration("127.0.0.11").c_str());
    ASSERT_GT(handle, 0);
    EXPECT_EQ(lib->ChannelConnect(handle), 0) << LastError(handle);
    EXPECT_EQ(lib->ChannelStatus(handle, nullptr), 0);
    EXPECT_EQ(lib->ChannelConnect(handle), 0);
    EXPECT_EQ(sim->loginCount("127.0.0.11"), 1);
    EXPECT_EQ(lib->ChannelDisconnect(handle), 0);
    EXPECT_EQ(lib->ChannelStatus(handle, nullptr), -23);
    EXPECT_EQ(sim->loginCount("127.0.0.11"), 0);
    EXPECT_EQ(lib->ChannelConnect(handle), 0);
    EXPECT_EQ(sim->loginCount("127.0.0.11"), 1);
    lib->ChannelDestroy(handle);  // logs out
    EXPECT_EQ(sim->loginCount("127.0.0.11"), 0);
}

TEST_F(ClientSession, TwoChannelsShareTheServersSession) {
    int32_t first = lib->ChannelCreate(Configuration("127.0.0.12", 5).c_str());
    int32_t second = lib->ChannelCreate(Configuration("127.0.0.12", 6).c_str());
    ASSERT_EQ(lib->ChannelConnect(first), 0);
    ASSERT_EQ(lib->ChannelConnect(second), 0);
    // Sharing a session does not mean sharing a login: each channel has its own, so the count is 2
    // and falls to 1 when the first leaves.
    EXPECT_EQ(sim->loginCount("127.0.0.12"), 2);
    EXPECT_EQ(lib->ChannelDisconnect(first), 0);
    EXPECT_EQ(sim->loginCount("127.0.0.12"), 1);
    EXPECT_EQ(lib->ChannelStatus(second, nullptr), 0);
    EXPECT_EQ(lib->ChannelDisconnect(second), 0);
}

TEST_F(ClientSession, InactiveNetRefusesTheConnect) {
    sim->setNetActive("127.0.0.13", 0);
    int32_t handle = lib->ChannelCreate(Configuration("127.0.0.13").c_str());
    // The client library's code comes through as the result, and its text as the last error. No
    // login is left behind, so the same channel can connect once the net is active again.
    EXPECT_EQ(lib->ChannelConnect(handle), 1);
    EXPECT_NE(LastError(handle).find("not active"), std::string::npos);
    EXPECT_EQ(lib->ChannelStatus(handle, nullptr), -23);
    EXPECT_EQ(sim->loginCount("127.0.0.13"), 0);
    sim->setNetActive("127.0.0.13", 1);
    EXPECT_EQ(lib->ChannelConnect(handle), 0);
}

TEST_F(ClientSession, NoticesSetTheStatus) {
    int32_t handle = lib->ChannelCreate(Configuration("127.0.0.14").c_str());
    ASSERT_EQ(lib->ChannelConnect(handle), 0);
    struct Case {
        uint32_t event;
        int32_t status;
    } cases[] = {{4, -26}, {0x7F000018, -24}, {25, -27}, {0x01000004, -26}, {7, -26}};
    for (const auto& c : cases) {
        sim->notify("127.0.0.14", c.event, 0);
        EXPECT_EQ(lib->ChannelStatus(handle, nullptr), c.status) << std::hex << c.event;
    }
    // A notice for a login the session does not hold changes nothing.
    sim->notify("127.0.0.14", 24, 1);
    EXPECT_EQ(lib->ChannelStatus(handle, nullptr), -26);
    uint32_t value = 0;
    lib->ChannelDefault(handle);
    EXPECT_EQ(lib->Read("1000.0", &value, 4, 0, 1, nullptr), -26);
    // Disconnect and connect again clear it.
    EXPECT_EQ(lib->ChannelDisconnect(handle), 0);
    EXPECT_EQ(lib->ChannelConnect(handle), 0);
    EXPECT_EQ(lib->ChannelStatus(handle, nullptr), 0);
}

TEST_F(ClientSession, BadNodeIsRefusedBeforeTheLogin) {
    // CANopen node numbers run from 1 to 127; these are the nearest values outside. A login count
    // of 0 shows that the check comes first.
    for (int node : {0, 128}) {
        int32_t handle = lib->ChannelCreate(Configuration("127.0.0.15", node).c_str());
        EXPECT_EQ(lib->ChannelConnect(handle), 273) << node;
        EXPECT_EQ(sim->loginCount("127.0.0.15"), 0);
    }
}

// A connected default channel to node 5 of its own server.
class Sdo : public ClientSession {
protected:
    void Connect(const char* server) {
        server_ = server;
        handle_ = lib->ChannelCreate(Configuration(server).c_str());
        lib->ChannelDefault(handle_);
        ASSERT_EQ(lib->ChannelConnect(handle_), 0) << LastError(handle_);
    }
    std::string Words(uint32_t code, uint32_t* detail) {
        char* text = nullptr;
        lib->GetErrorDetails(code, &text, detail, handle_);
        return TakeText(text);
    }
    const char* server_ = "";
    int32_t handle_ = 0;
};

TEST_F(Sdo, ShortValuesBothWays) {
    Connect("127.0.0.21");
    for (int size = 1; size <= 4; ++size) {
        uint32_t value = 0x44332211u, size_read = 0;
        int length = -1;
        // The address is index and sub-index in hex. Each size has a sub-index of its own, so
        // bytes of an earlier round cannot satisfy the checks.
        std::string address = "2000." + std::to_string(size);
        EXPECT_EQ(lib->Write(address.c_str(), &value, size, 0, 1, &length), 0) << size;
        // Size 4 is apart because shifting a 32-bit value by 32 is undefined. Size 2 gives 0xFFFF,
        // so the object must hold 0x2211.
        uint32_t mask = size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
        EXPECT_EQ(sim->getObject(server_, 5, 0x2000, static_cast<uint32_t>(size), &size_read), value & mask) << size;
        EXPECT_EQ(size_read, static_cast<uint32_t>(size));
        // The filler shows up any byte written past the size: a read of 1 byte must leave
        // 0xAAAAAA11.
        uint32_t back = 0xAAAAAAAAu;
        EXPECT_EQ(lib->Read(address.c_str(), &back, size, 0, 1, &length), 0);
        EXPECT_EQ(back & mask, value & mask) << size;
        EXPECT_EQ(back & ~mask, 0xAAAAAAAAu & ~mask) << "bytes past the size stay";
        // For these short reads length receives the value itself and not a count of bytes, 0x2211
        // for size 2.
        EXPECT_EQ(static_cast<uint32_t>(length), value & mask);
    }
}

TEST_F(Sdo, AbortOfTheNodeIsTheResultAndIsWorded) {
    Connect("127.0.0.22");
    uint32_t value = 0;
    // The node's abort code is positive and comes back unchanged, while the malformed address
    // further down gives the library's own -2. Neither changes the channel's status, which is 0 at
    // the end.
    EXPECT_EQ(lib->Read("2100.0", &value, 4, 0, 1, nullptr), 0x06020000);
    uint32_t detail = 0;
    EXPECT_EQ(Words(0x06020000, &detail), "Node returned error:Object does not exist in the object dictionary");
    EXPECT_EQ(detail, 0x06020000u);
    EXPECT_EQ(lib->Read("nonsense", &value, 4, 0, 1, nullptr), -2);
    uint32_t state = 0;
    EXPECT_EQ(lib->ChannelStatus(handle_, &state), 0);
}

TEST_F(Sdo, NonBlockingTransfersReportTheirOutcome) {
    Connect("127.0.0.23");
    uint32_t value = 7, result = 1;
    int32_t write = lib->Write("2200.0", &value, 2, 0, 0, nullptr);
    int32_t read = lib->Read("2201.0", &value, 2, 0, 0, nullptr);
    EXPECT_GT(write, 0);
    EXPECT_GT(read, write);
    EXPECT_EQ(lib->CheckReadWrite(write, &result), 0);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(lib->CheckReadWrite(read, &result), 0);
    EXPECT_EQ(result, 0x06020000u);  // the node's abort is reported, not read as done
    EXPECT_EQ(lib->CheckReadWrite(read, &result), 0);
    EXPECT_EQ(result, 0x120000u);
}

TEST_F(Sdo, ReadValueConverts) {
    Connect("127.0.0.24");
    // As a signed 2-byte integer 0xFFFE is -2. Widened to 4 bytes it keeps its sign, giving
    // 0xFFFFFFFE, and as a double it is -2.0.
    sim->setObject(server_, 5, 0x2300, 0, 0xFFFE, 2);
    const uint32_t int16 = 0xC0000002u;  // signed integer of 2 bytes
    uint32_t asUnsigned = 0;
    EXPECT_EQ(lib->ReadValue("2300.0", &asUnsigned, int16, 4, 0, 1, nullptr), 0);
    EXPECT_EQ(asUnsigned, 0xFFFFFFFEu);
    double asDouble = 0;
    EXPECT_EQ(lib->ReadValue("2300.0", &asDouble, int16, 0x81000008u, 0, 1, nullptr), 0);
    EXPECT_EQ(asDouble, -2.0);
    EXPECT_EQ(lib->ReadValue("2300.0", &asDouble, int16, 0x81000008u, 0, 0, nullptr), -3);
}

struct Calls {
    // Atomic because the test polls the count while an executor's thread raises it; the thread id
    // is guarded by the mutex instead.
    std::atomic<int> count{0};
    std::atomic<uint32_t> result{99};
    std::thread::id thread;
    std::mutex mutex;
};

void Record(uint32_t, uint32_t result, void* context) {
    auto* calls = static_cast<Calls*>(context);
    {
        std::lock_guard lock(calls->mutex);
        calls->thread = std::this_thread::get_id();
    }
    calls->result = result;
    // Raised last, so whoever sees the new count also sees the thread and result stored before it.
    ++calls->count;
}

TEST_F(Sdo, GroupsReadOnceOnTheCallersThreadAndCyclicallyOnTheExecutors) {
    Connect("127.0.0.25");
    uint16_t values[25] = {};
    uint32_t statuses[25] = {};
    int lengths[25] = {};
    // Fills sub-indexes 0 to 23 with 100 to 123. Sub-index 24 is left out so that the 25th
    // variable fails.
    for (uint32_t i = 0; i < 24; ++i) sim->setObject(server_, 5, 0x2400, i, 100 + i, 2);
    Calls calls;
    int32_t group = lib->GroupCreate(handle_, Record, &calls);
    for (int i = 0; i < 25; ++i) {
        char address[16];
        std::snprintf(address, sizeof address, "%x.%x", 0x2400, i);
        ASSERT_EQ(lib->VariableAdd(handle_, group, address, 0, &values[i], 2, nullptr, &statuses[i], &lengths[i]), i);
    }
    // A rate of 0 reads the whole group once before returning, with one callback for all 25
    // variables. The missing object does not fail the call and shows only in its own status and
    // length.
    EXPECT_EQ(lib->GroupExecute(handle_, group, 0, 0), 0);
    EXPECT_EQ(calls.count.load(), 1);
    EXPECT_EQ(calls.thread, std::this_thread::get_id());
    for (int i = 0; i < 24; ++i) {
        EXPECT_EQ(values[i], 100 + i);
        EXPECT_EQ(statuses[i], 0u);
        EXPECT_EQ(lengths[i], 4);
    }
    EXPECT_EQ(statuses[24], 5u);  // missing object: aborted by the node
    EXPECT_EQ(lengths[24], 0);

    sim->setObject(server_, 5, 0x2400, 0, 555, 2);
    EXPECT_EQ(lib->GroupExecute(handle_, group, 0, 20), 0);
    // Waits at most 500 times 10 ms, about 5 seconds, for three cyclic runs on top of the single
    // one counted above.
    for (int wait = 0; wait < 500 && calls.count.load() < 4; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(calls.count.load(), 4);
    {
        std::lock_guard lock(calls.mutex);
        EXPECT_NE(calls.thread, std::this_thread::get_id());
    }
    // Adding a variable stops the cyclic reads.
    EXPECT_EQ(lib->VariableRemove(24, 0), 10);
    // It is this removal that stops the cyclic reads. The line before passes 24 as the group, not
    // the variable, and is refused with 10.
    EXPECT_EQ(lib->VariableRemove(group, 24), 0);
    // The count must not move after this point, so VariableRemove may return only when no run is
    // still under way.
    int stoppedAt = calls.count.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(calls.count.load(), stoppedAt);
    EXPECT_EQ(values[0], 555);
    // Unloading with a live cyclic group joins its executor.
    EXPECT_EQ(lib->GroupExecute(handle_, group, 0, 20), 0);
    // The executor writes to calls, values and the other arrays in this stack frame, so it has to
    // be finished before the test returns.
    lib->ChannelDestroy(handle_);
}

}  // namespace
