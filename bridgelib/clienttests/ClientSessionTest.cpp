// libTavrix.so reaching gateway servers through the client library's stand-in, opened by name.
#include <gtest/gtest.h>

#include <string>

#include "bridgelib/tests/TavrixLibrary.h"

namespace {

struct StandIn {
    void* handle = dlopen("libNubrik.so", RTLD_NOW | RTLD_LOCAL);
    void (*setNetActive)(const char*, int) = nullptr;
    int (*loginCount)(const char*) = nullptr;
    void (*notify)(const char*, uint32_t, int) = nullptr;
    StandIn() {
        if (!handle) return;
        setNetActive = reinterpret_cast<decltype(setNetActive)>(dlsym(handle, "NubSimSetNetActive"));
        loginCount = reinterpret_cast<decltype(loginCount)>(dlsym(handle, "NubSimLoginCount"));
        notify = reinterpret_cast<decltype(notify)>(dlsym(handle, "NubSimNotify"));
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
        delete sim;
    }
    void SetUp() override {
        ASSERT_NE(lib->handle, nullptr) << dlerror();
        ASSERT_NE(sim->handle, nullptr) << dlerror();
        ASSERT_NE(sim->notify, nullptr);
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
    EXPECT_EQ(sim->loginCount("127.0.0.12"), 2);
    EXPECT_EQ(lib->ChannelDisconnect(first), 0);
    EXPECT_EQ(sim->loginCount("127.0.0.12"), 1);
    EXPECT_EQ(lib->ChannelStatus(second, nullptr), 0);
    EXPECT_EQ(lib->ChannelDisconnect(second), 0);
}

TEST_F(ClientSession, InactiveNetRefusesTheConnect) {
    sim->setNetActive("127.0.0.13", 0);
    int32_t handle = lib->ChannelCreate(Configuration("127.0.0.13").c_str());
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
    for (int node : {0, 128}) {
        int32_t handle = lib->ChannelCreate(Configuration("127.0.0.15", node).c_str());
        EXPECT_EQ(lib->ChannelConnect(handle), 273) << node;
        EXPECT_EQ(sim->loginCount("127.0.0.15"), 0);
    }
}

}  // namespace
