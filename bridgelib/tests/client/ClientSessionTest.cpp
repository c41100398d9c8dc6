// libTavrix.so reaching the bridge simulator's CANopen server library through the client library's
// stand-in, both opened by name as the configurator does.
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridgelib/tests/TavrixLibrary.h"
#include "platform/TcpClient.h"
#include "tools/devsim/BridgeSimulator.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint8_t kCanBus = 1;
constexpr uint16_t kNode = 5;
// The result of a read for which the server sends more than was asked.
constexpr uint32_t kUploadOverrun = 0x120009;

// Polls the condition every 5 ms until it holds or the time is up. The condition is tried before
// the clock, so one that already holds returns at once, and it is tried at least once. Logins,
// statuses and callbacks change on other threads, which is why the tests wait for them and don't
// check right after the call.
template <class F>
bool WaitFor(F done, int ms = 2000) {
    auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The library and its folder serve the whole suite, while a test has its own simulator. Channels
// are destroyed in TearDown as well as in SetUp, because the simulator is a member and goes right
// after TearDown: the logout and the end of the executor threads must happen while the server is
// still there to answer.
class ClientSession : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char folder[] = "/tmp/tavrix-client-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        root = folder;
        // Set before the library is opened, so that it and the client library find the folder from
        // the start. The timing file of a connect is later looked for below it.
        setenv("SOLVANE_ROOT", folder, 1);
        lib = new TavrixLibrary;
    }
    static void TearDownTestSuite() {
        // The library goes before the folder it writes into.
        delete lib;
        std::filesystem::remove_all(root);
    }
    void SetUp() override {
        ASSERT_NE(lib->handle, nullptr) << dlerror();
        ASSERT_EQ(lib->missing, "");
        lib->ChannelDestroyAll();
    }
    void TearDown() override { lib->ChannelDestroyAll(); }
    // A simulated bridge with node 5 on CANopen net 0, on its own loopback address.
    void StartServer(uint8_t host) {
        // The buses have to exist before a node is put on one. Tests pass different host numbers,
        // so a connection left over from one test can't reach the simulator of the next.
        sim_.AddStandardBuses();
        sim_.AddNode(kCanBus, kNode, false);
        // Object 1000.0 is the one that tests read when they just need some value that exists.
        sim_.SetObjectValue(kCanBus, kNode, 0x1000, 0, 0x00020192, 4);
        ASSERT_EQ(sim_.Start(devsim::OwnLoopbackAddress(host)), "");
        ASSERT_EQ(sim_.StartNodeServer(), "");
        server_ = platform::TcpClient::formatAddress(sim_.Address());
    }
    std::string Configuration(int node = kNode) const {
        // The third field carries the server's address and the last the node, so channels that
        // differ in the node alone still point at the same server.
        return "TCP/IP localhost:TCP/IP 0:TCP/IP " + server_ + ":CANopen 0:NodeID " + std::to_string(node);
    }
    static std::string LastError(int32_t handle) {
        char* text = nullptr;
        lib->GetLastErrorStr(&text, handle);
        return TakeText(text);
    }
    // A connected default channel.
    void Connect(uint8_t host) {
        StartServer(host);
        handle_ = lib->ChannelCreate(Configuration().c_str());
        // Made the default before connecting, so that Read and Write, which take no handle, reach
        // this channel.
        lib->ChannelDefault(handle_);
        ASSERT_EQ(lib->ChannelConnect(handle_), 0) << LastError(handle_);
    }
    std::string Words(uint32_t code, uint32_t* detail = nullptr) {
        char* text = nullptr;
        lib->GetErrorDetails(code, &text, detail, handle_);
        return TakeText(text);
    }
    // A config is passed whole: fields not named in the braces take their defaults, and an empty
    // pair of braces brings back normal behaviour.
    void SetNodeServer(const devsim::NodeServerConfig& config) { sim_.SetNodeServer(config); }

    static TavrixLibrary* lib;
    static std::string root;
    devsim::BridgeSimulator sim_;
    std::string server_;
    int32_t handle_ = 0;
};
TavrixLibrary* ClientSession::lib = nullptr;
std::string ClientSession::root;

// Follows one channel through login, a repeated connect, logout, a second login and its
// destruction, comparing what the server was called with and how many logins it counts.
TEST_F(ClientSession, ConnectCallsTheServerFunctionsByTheirNumbersAndTimesTheNode) {
    StartServer(0x21);
    int32_t handle = lib->ChannelCreate(Configuration().c_str());
    ASSERT_GT(handle, 0);
    EXPECT_EQ(lib->ChannelConnect(handle), 0) << LastError(handle);
    std::vector<std::string> calls = sim_.NodeCalls();
    // Fatal, because the comparison below takes the first four elements.
    ASSERT_GE(calls.size(), 4u);
    // Numbers resolved through the stand-in's table: a function at the wrong place would be another name.
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 4),
              (std::vector<std::string>{"ChkActiveNet", "ConnectNodeID", "NodeLinkState", "RequestLibInfo"}));
    EXPECT_GE(std::count(calls.begin(), calls.end(), "NCS_Command"), 5) << "five timing passes";
    // Connecting leaves its measurements in this file. The first line contains the heading, and
    // the search from position 0 asks that the second begins with the given words.
    std::ifstream timing(std::filesystem::path(root) / "data" / "Tavrix.txt");
    std::string line;
    std::getline(timing, line);
    EXPECT_NE(line.find(" Node time results:"), std::string::npos) << line;
    std::getline(timing, line);
    EXPECT_EQ(line.rfind("Request: ", 0), 0u) << line;

    EXPECT_EQ(lib->ChannelStatus(handle, nullptr), 0);
    // Connecting a channel that is already connected answers 0 without a second login.
    EXPECT_EQ(lib->ChannelConnect(handle), 0);
    EXPECT_EQ(sim_.NodeLogins(), 1);
    // Emptied so that the comparison below sees the calls of the disconnect alone.
    sim_.ClearNodeCalls();
    EXPECT_EQ(lib->ChannelDisconnect(handle), 0);
    EXPECT_EQ(lib->ChannelStatus(handle, nullptr), -23);
    EXPECT_EQ(sim_.NodeCalls(), std::vector<std::string>{"DisconnectNodeID"});
    // The server notices the logout in its own time, so the count is waited for.
    EXPECT_TRUE(WaitFor([&] { return sim_.NodeLogins() == 0; }));
    EXPECT_EQ(lib->ChannelConnect(handle), 0) << "logs in again";
    EXPECT_TRUE(WaitFor([&] { return sim_.NodeLogins() == 1; }));
    lib->ChannelDestroy(handle);
    EXPECT_TRUE(WaitFor([&] { return sim_.NodeLogins() == 0; }));
}

// Both channels name the same address and differ in the node. Logging one out must not take down
// the session the other still uses, which the read at the end proves.
TEST_F(ClientSession, TwoChannelsShareTheServersSession) {
    StartServer(0x22);
    sim_.AddNode(kCanBus, 6, false);
    sim_.SetObjectValue(kCanBus, 6, 0x1000, 0, 0x00020192, 4);
    int32_t first = lib->ChannelCreate(Configuration(5).c_str());
    int32_t second = lib->ChannelCreate(Configuration(6).c_str());
    ASSERT_EQ(lib->ChannelConnect(first), 0);
    ASSERT_EQ(lib->ChannelConnect(second), 0);
    EXPECT_EQ(sim_.NodeLogins(), 2);
    EXPECT_EQ(lib->ChannelDisconnect(first), 0);
    EXPECT_TRUE(WaitFor([&] { return sim_.NodeLogins() == 1; }));
    // Read goes to the default channel, so the remaining one has to be made the default first.
    lib->ChannelDefault(second);
    uint32_t value = 0;
    EXPECT_EQ(lib->Read("1000.0", &value, 4, 0, 1, nullptr), 0) << "the other login still calls";
    EXPECT_EQ(value, 0x00020192u);
}

// Goes through the refusals in the order a connect can meet them: a net that isn't active, a node
// id out of range, a node that isn't there, and no server at all.
TEST_F(ClientSession, RefusedConnects) {
    StartServer(0x23);
    SetNodeServer({.libraryVersion = 24, .netActive = false});
    int32_t handle = lib->ChannelCreate(Configuration().c_str());
    EXPECT_EQ(lib->ChannelConnect(handle), 1);
    EXPECT_NE(LastError(handle).find("not active"), std::string::npos);
    EXPECT_EQ(lib->ChannelStatus(handle, nullptr), -23);
    // The login made on the way to the refusal is given back, so a failed connect leaves nothing
    // behind on the server.
    EXPECT_TRUE(WaitFor([&] { return sim_.NodeLogins() == 0; }));
    // The same channel connects once the net is active, so a refusal doesn't spoil the handle.
    SetNodeServer({});
    EXPECT_EQ(lib->ChannelConnect(handle), 0);
    // The two numbers next to the valid range of 1 to 127. They are refused by the library itself,
    // so the server sees no call.
    for (int node : {0, 128}) {
        sim_.ClearNodeCalls();
        int32_t bad = lib->ChannelCreate(Configuration(node).c_str());
        EXPECT_EQ(lib->ChannelConnect(bad), 273) << node;
        EXPECT_TRUE(sim_.NodeCalls().empty()) << "refused before the login";
    }
    // Node 9 is a valid number without a simulated node. The result is 273 again, but now it is
    // the server that refuses, and only the text tells the two apart.
    int32_t absent = lib->ChannelCreate(Configuration(9).c_str());
    EXPECT_EQ(lib->ChannelConnect(absent), 273);
    EXPECT_NE(LastError(absent).find("ConnectNodeID failed: no such node"), std::string::npos) << LastError(absent);
    EXPECT_FALSE(lib->ChannelStatus(absent, nullptr) == 0);
    // No server at the address at all.
    int32_t nowhere = lib->ChannelCreate("TCP/IP a:TCP/IP 0:TCP/IP 127.0.0.0:CANopen 0:NodeID 5");
    EXPECT_NE(lib->ChannelConnect(nowhere), 0);
    EXPECT_NE(LastError(nowhere), "");
}

// The status follows the low part of the event: 0x7F000018 ends in 0x18, which is 24 and gives
// -24, and 0x05000019 ends in 25 and gives -27. Neighbouring rows expect different statuses, so a
// wait can't succeed on what the row before left.
TEST_F(ClientSession, NoticesAndALostServerSetTheStatus) {
    Connect(0x24);
    struct Case {
        uint32_t event;
        int32_t status;
    } cases[] = {{4, -26}, {0x7F000018, -24}, {25, -27}, {0x01000004, -26}, {0x05000019, -27}};
    for (const auto& c : cases) {
        sim_.NotifyNodeLogins(c.event);
        EXPECT_TRUE(WaitFor([&] { return lib->ChannelStatus(handle_, nullptr) == c.status; })) << std::hex << c.event;
    }
    uint32_t value = 0;
    // With a status other than 0 a transfer answers that status. The last row left -27.
    EXPECT_EQ(lib->Read("1000.0", &value, 4, 0, 1, nullptr), -27);
    // The status stays until the channel is disconnected and connected again.
    EXPECT_EQ(lib->ChannelDisconnect(handle_), 0);
    EXPECT_EQ(lib->ChannelConnect(handle_), 0);
    EXPECT_EQ(lib->ChannelStatus(handle_, nullptr), 0);
    // A lost connection gives the same -26 as notice 4, though nothing was announced.
    sim_.DropNodeLogins();
    EXPECT_TRUE(WaitFor([&] { return lib->ChannelStatus(handle_, nullptr) == -26; }));
    EXPECT_EQ(lib->Read("1000.0", &value, 4, 0, 1, nullptr), -26);
    EXPECT_EQ(lib->ChannelDisconnect(handle_), 0);
    EXPECT_EQ(lib->ChannelConnect(handle_), 0) << LastError(handle_);
    EXPECT_EQ(lib->Read("1000.0", &value, 4, 0, 1, nullptr), 0);
}

// Sends and fetches values of one to four bytes. The object is created with exactly the size under
// test, since the node refuses a write of another size, as the end of the test shows.
TEST_F(ClientSession, ShortValuesBothWays) {
    Connect(0x25);
    for (int size = 1; size <= 4; ++size) {
        uint8_t index = static_cast<uint8_t>(size);
        sim_.SetObject(kCanBus, kNode, 0x2000, index, std::vector<uint8_t>(static_cast<size_t>(size), 0));
        // Lies in memory as 11 22 33 44, lowest byte first, so a size of 3 must send 11 22 33.
        uint32_t value = 0x44332211u;
        int length = -1;
        std::string address = "2000." + std::to_string(size);
        EXPECT_EQ(lib->Write(address.c_str(), &value, size, 0, 1, &length), 0) << size;
        std::vector<uint8_t> expected = {0x11, 0x22, 0x33, 0x44};
        expected.resize(static_cast<size_t>(size));
        EXPECT_EQ(sim_.Object(kCanBus, kNode, 0x2000, index), expected) << "every byte sent, three included";
        // Filled with a pattern, so that bytes written past the size show up.
        uint32_t back = 0xAAAAAAAAu;
        EXPECT_EQ(lib->Read(address.c_str(), &back, size, 0, 1, &length), 0);
        // For size 3 this is (1 << 24) - 1, or 0xFFFFFF. Size 4 is taken separately because
        // shifting a 32-bit value by 32 is undefined.
        uint32_t mask = size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
        EXPECT_EQ(back & mask, value & mask) << size;
        EXPECT_EQ(back & ~mask, 0xAAAAAAAAu & ~mask) << "bytes past the size stay";
    }
    // A write of the wrong size is the node's refusal.
    uint32_t value = 1;
    EXPECT_EQ(lib->Write("2000.4", &value, 2, 0, 1, nullptr), 0x06070010);
}

TEST_F(ClientSession, DomainsCrossSegmentsBothWays) {
    Connect(0x26);
    for (size_t size : {5u, 974u, 975u, 3000u}) {
        std::vector<uint8_t> data(size);
        // Neighbouring bytes differ, so a part that is lost or lands at the wrong offset changes
        // the comparison. For size 975 the first byte is 975 mod 256 = 207, the next 214, and the
        // ninth has wrapped round to 7.
        for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7 + size);
        // Zeros of the full length, so what is compared below can only come from the write.
        sim_.SetObject(kCanBus, kNode, 0x2100, 1, std::vector<uint8_t>(size, 0));
        EXPECT_EQ(lib->Write("2100.1", data.data(), static_cast<int>(size), 0, 1, nullptr), 0) << size;
        EXPECT_EQ(sim_.Object(kCanBus, kNode, 0x2100, 1), data) << size;
        std::vector<uint8_t> back(size, 0);
        int length = 0;
        EXPECT_EQ(lib->Read("2100.1", back.data(), static_cast<int>(size), 0, 1, &length), 0) << size;
        EXPECT_EQ(back, data) << size;
        EXPECT_EQ(length, static_cast<int>(size));
    }
    // Two downloads in one list land in their own objects (offsets 0 and the first one's size).
    std::vector<uint8_t> first(1500, 0x5A), second(700, 0xA5), none1(1500, 0), none2(700, 0);
    sim_.SetObject(kCanBus, kNode, 0x2101, 1, none1);
    sim_.SetObject(kCanBus, kNode, 0x2101, 2, none2);
    int32_t group = lib->GroupCreate(handle_, nullptr, nullptr);
    // Preset to a value that means failure here, so the zeros at the end must have been written by
    // the execute.
    uint32_t status[2] = {9, 9};
    EXPECT_EQ(lib->VariableAdd(handle_, group, "2101.1", 1, first.data(), 1500, nullptr, &status[0], nullptr), 0);
    EXPECT_EQ(lib->VariableAdd(handle_, group, "2101.2", 1, second.data(), 700, nullptr, &status[1], nullptr), 1);
    // Both variables go out in one execute; an offset wrong by the first one's 1500 bytes would
    // mix 0x5A and 0xA5.
    EXPECT_EQ(lib->GroupExecute(handle_, group, 0, 0), 0);
    EXPECT_EQ(sim_.Object(kCanBus, kNode, 0x2101, 1), first);
    EXPECT_EQ(sim_.Object(kCanBus, kNode, 0x2101, 2), second);
    EXPECT_EQ(status[0], 0u);
    EXPECT_EQ(status[1], 0u);
}

TEST_F(ClientSession, RefusalsAndFailuresOfTheNode) {
    Connect(0x27);
    uint32_t value = 0, detail = 0;
    // No object was set up at 2200.0. The node's abort code becomes the result of the call
    // unchanged.
    EXPECT_EQ(lib->Read("2200.0", &value, 4, 0, 1, nullptr), 0x06020000);
    EXPECT_EQ(Words(0x06020000, &detail), "Node returned error:Object does not exist in the object dictionary");
    EXPECT_EQ(detail, 0x06020000u);
    sim_.SetObjectValue(kCanBus, kNode, 0x2201, 0, 5, 2);
    // The object exists and the size fits, so the refusal comes from this preset answer alone.
    sim_.SetObjectResult(kCanBus, kNode, 0x2201, 0, 0x08000022);
    EXPECT_EQ(lib->Write("2201.0", &value, 2, 0, 1, nullptr), 0x08000022);
    EXPECT_EQ(lib->Read("nonsense", &value, 4, 0, 1, nullptr), -2);
    // A domain larger than the server may send: refused, not written past the buffer.
    sim_.SetObject(kCanBus, kNode, 0x2202, 0, std::vector<uint8_t>(2000, 0x11));
    SetNodeServer({.overlongChunk = true});
    // The 64 spare bytes keep an overrun inside the vector, where it can be seen as a changed
    // byte.
    std::vector<uint8_t> buffer(2000 + 64, 0);
    EXPECT_EQ(lib->Read("2202.0", buffer.data(), 2000, 0, 1, nullptr), static_cast<int32_t>(kUploadOverrun));
    EXPECT_EQ(buffer[2000], 0) << "nothing past the size asked for";
    SetNodeServer({});
    // The same read works once the server sends what was asked, so the refusal has left no trace
    // on the connection.
    EXPECT_EQ(lib->Read("2202.0", buffer.data(), 2000, 0, 1, nullptr), 0);
    // The node gone from the net.
    sim_.WithNode(kCanBus, kNode, [](devsim::BridgeSimNode& node) { node.nodeId = 77; });
    EXPECT_EQ(lib->Read("1000.0", &value, 4, 0, 1, nullptr), 0x120005);
    EXPECT_EQ(Words(0x120005), "Can bus error:the node is offline");
    uint32_t failed = 0;
    // A node that has gone offline fails the transfer but not the channel: the status remains 0,
    // and the failures are counted in the out parameter.
    EXPECT_EQ(lib->ChannelStatus(handle_, &failed), 0);
    EXPECT_GE(failed, 1u) << "failed lists are counted";
}

// With the blocking argument 0 a transfer returns a positive request number at once.
// CheckReadWrite answers 0 when the request is over and puts the outcome into result, so the two
// have to be looked at separately.
TEST_F(ClientSession, NonBlockingTransfersReportTheirOutcome) {
    Connect(0x28);
    sim_.SetObjectValue(kCanBus, kNode, 0x2300, 0, 0, 2);
    uint32_t value = 7, result = 1;
    int32_t write = lib->Write("2300.0", &value, 2, 0, 0, nullptr);
    // Object 2301.0 doesn't exist. The request is accepted all the same, and the abort appears in
    // its outcome.
    int32_t read = lib->Read("2301.0", &value, 2, 0, 0, nullptr);
    EXPECT_GT(write, 0);
    EXPECT_GT(read, write);
    EXPECT_TRUE(WaitFor([&] { return lib->CheckReadWrite(write, &result) == 0; }));
    EXPECT_EQ(result, 0u);
    EXPECT_TRUE(WaitFor([&] { return lib->CheckReadWrite(read, &result) == 0; }));
    EXPECT_EQ(result, 0x06020000u) << "the node's abort is reported, not read as done";
    // An outcome is handed out once. Asking again gives 0x120000, the same as for a number that
    // was never issued.
    EXPECT_EQ(lib->CheckReadWrite(read, &result), 0);
    EXPECT_EQ(result, 0x120000u);
    EXPECT_EQ(lib->CheckReadWrite(12345, &result), 0);
    EXPECT_EQ(result, 0x120000u);
    // A domain read delivers into the caller's buffer when it ends.
    std::vector<uint8_t> data(2500, 0x3C), back(2500, 0);
    sim_.SetObject(kCanBus, kNode, 0x2302, 0, data);
    // The buffer is filled after the call has returned, so it has to stay alive until the request
    // is reported as over.
    int32_t domain = lib->Read("2302.0", back.data(), 2500, 0, 0, nullptr);
    EXPECT_TRUE(WaitFor([&] { return lib->CheckReadWrite(domain, &result) == 0; }));
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(back, data);
}

TEST_F(ClientSession, QueueAndTimeOutsOfTheExecutor) {
    Connect(0x29);
    // Lists of about 3000 ms each (21,000 bytes at seven bytes per millisecond), held by a slow node.
    std::vector<uint8_t> big(21000, 1), first(21000), second(21000);
    sim_.SetObject(kCanBus, kNode, 0x2400, 0, big);
    SetNodeServer({.slowNodeMs = 600});
    // Two requests that don't block keep the executor busy for the read below.
    int32_t a = lib->Read("2400.0", first.data(), 21000, 0, 0, nullptr);
    int32_t b = lib->Read("2400.0", second.data(), 21000, 0, 0, nullptr);
    uint32_t value = 0, result = 0;
    auto start = Clock::now();
    // About 6000 ms of expected work is ahead, more than the 2500 ms this read allows, so it is
    // turned away.
    EXPECT_EQ(lib->Read("1000.0", &value, 4, 2500, 1, nullptr), 0x120008);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500)) << "refused at once, not queued";
    EXPECT_EQ(Words(0x120008), "too many requests waiting, the node is busy");
    // The refused read must not disturb the two requests before it.
    for (int32_t request : {a, b}) {
        EXPECT_TRUE(WaitFor([&] { return lib->CheckReadWrite(request, &result) == 0; }, 10000));
        EXPECT_EQ(result, 0u);
    }
    EXPECT_EQ(first, big);
    EXPECT_EQ(second, big);
    // A blocking list whose node does not finish in the list's time-out.
    SetNodeServer({.slowNodeMs = 5000});
    start = Clock::now();
    // A time-out of 0 leaves the limit to the library. The bound below lies under the node's 5000
    // ms, so the call must have returned by its time-out and not because the node answered.
    EXPECT_EQ(lib->Read("1000.0", &value, 4, 0, 1, nullptr), 0x120003);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(4500));
    EXPECT_EQ(Words(0x120003), "Internal error:timeout executing a blocked Ncs");
    SetNodeServer({});
    EXPECT_EQ(lib->Read("1000.0", &value, 4, 0, 1, nullptr), 0) << "the executor goes on";
}

// With 25 entries the expected time is 125 ms from version 24 on, giving a limit of 2000 + 137.5 =
// 2137.5 ms, and 250 ms before it, giving 2275 ms. The node's 2220 ms lies between the two.
TEST_F(ClientSession, EntryTimeFollowsTheServerLibraryVersion) {
    // A group of 25 reads times out at 2000 ms + 1.1 x its expected time, which counts 5000 us per entry
    // from version 24 on and 10000 us before: a node needing 2220 ms is in time only for version 23.
    for (uint16_t version : {23, 24}) {
        devsim::BridgeSimulator& sim = sim_;
        // The simulator is started in the first round and kept for the second. The version is set
        // before the connect in both.
        if (version == 23) {
            StartServer(0x2A);
            SetNodeServer({.libraryVersion = 23});
        } else {
            SetNodeServer({.libraryVersion = 24});
        }
        // The channel of the round before has been destroyed, so this one logs in anew and meets
        // the version now set.
        int32_t handle = lib->ChannelCreate(Configuration().c_str());
        ASSERT_EQ(lib->ChannelConnect(handle), 0);
        int32_t group = lib->GroupCreate(handle, nullptr, nullptr);
        uint32_t values[25] = {};
        for (int i = 0; i < 25; ++i)
            lib->VariableAdd(handle, group, "1000.0", 0, &values[i], 4, nullptr, nullptr, nullptr);
        // Slowed down after the connect, so that the login isn't held up. The version has to be
        // named again because the config is replaced whole.
        sim.SetNodeServer({.libraryVersion = version, .slowNodeMs = 2220});
        EXPECT_EQ(lib->GroupExecute(handle, group, 0, 0), version == 23 ? 0 : 0x120003) << version;
        // Back to full speed before the channel is destroyed, so the logout doesn't wait for the
        // node.
        sim.SetNodeServer({.libraryVersion = version});
        lib->ChannelDestroy(handle);
    }
}

// The type held by the object comes first and the wanted one second. The bytes of 0xFFFE read as a
// signed 16-bit number are -2, so the sign must be carried into the wider types: 0xFFFFFFFE in
// four bytes and -2.0 as a double.
TEST_F(ClientSession, ReadValueConverts) {
    Connect(0x2B);
    sim_.SetObjectValue(kCanBus, kNode, 0x2500, 0, 0xFFFE, 2);
    const uint32_t int16 = 0xC0000002u;  // signed integer of 2 bytes
    uint32_t asUnsigned = 0;
    EXPECT_EQ(lib->ReadValue("2500.0", &asUnsigned, int16, 4, 0, 1, nullptr), 0);
    EXPECT_EQ(asUnsigned, 0xFFFFFFFEu);
    double asDouble = 0;
    EXPECT_EQ(lib->ReadValue("2500.0", &asDouble, int16, 0x81000008u, 0, 1, nullptr), 0);
    EXPECT_EQ(asDouble, -2.0);
    // Conversion is available to blocking reads; without blocking the call is refused with -3.
    EXPECT_EQ(lib->ReadValue("2500.0", &asDouble, int16, 0x81000008u, 0, 0, nullptr), -3);
}

// What the group callbacks leave for the test. The atomics can be polled while an executor is
// running, but thread and times need the mutex. The 99 in result shows that no callback has come
// yet.
struct Calls {
    std::atomic<int> count{0};
    std::atomic<uint32_t> result{99};
    std::mutex mutex;
    std::thread::id thread;
    std::vector<Clock::time_point> times;
};

void Record(uint32_t, uint32_t result, void* context) {
    auto* calls = static_cast<Calls*>(context);
    {
        std::lock_guard lock(calls->mutex);
        calls->thread = std::this_thread::get_id();
        calls->times.push_back(Clock::now());
    }
    calls->result = result;
    // Raised last, so a test that sees a count of n finds at least n entries in times and a result
    // already stored.
    ++calls->count;
}

// One group is executed once and then cyclically. A single execute calls back on the thread that
// asked for it, a cyclic one on a thread of the library, so a callback has to cope with both.
TEST_F(ClientSession, GroupsReadOnceOnTheCallersThreadAndCyclicallyOnTheExecutors) {
    Connect(0x2C);
    uint16_t values[25] = {};
    uint32_t statuses[25] = {};
    int lengths[25] = {};
    // One object fewer than the group has variables, which leaves item 24 without an object.
    for (uint8_t i = 0; i < 24; ++i) sim_.SetObjectValue(kCanBus, kNode, 0x2600, i, 100u + i, 2);
    Calls calls;
    int32_t group = lib->GroupCreate(handle_, Record, &calls);
    for (int i = 0; i < 25; ++i) {
        char address[16];
        // Both parts of an address are hexadecimal: item 24 becomes 2600.18.
        std::snprintf(address, sizeof address, "%x.%x", 0x2600, i);
        ASSERT_EQ(lib->VariableAdd(handle_, group, address, 0, &values[i], 2, nullptr, &statuses[i], &lengths[i]), i);
    }
    EXPECT_EQ(lib->VariableAdd(handle_, group, "2600.0", 0, &values[0], 2, nullptr, nullptr, nullptr), -1);
    // The execute answers 0 even though one variable fails; the failure is found in that
    // variable's own status.
    EXPECT_EQ(lib->GroupExecute(handle_, group, 0, 0), 0);
    EXPECT_EQ(calls.count.load(), 1);
    EXPECT_EQ(calls.thread, std::this_thread::get_id());
    for (int i = 0; i < 24; ++i) {
        EXPECT_EQ(values[i], 100 + i);
        EXPECT_EQ(statuses[i], 0u);
        EXPECT_EQ(lengths[i], 4);
    }
    EXPECT_EQ(statuses[24], 5u) << "missing object: aborted by the node";
    EXPECT_EQ(lengths[24], 0);
    // The freed record is reused and keeps its number.
    EXPECT_EQ(lib->VariableRemove(group, 7), 0);
    EXPECT_EQ(lib->VariableAdd(handle_, group, "2600.7", 0, &values[7], 2, nullptr, &statuses[7], &lengths[7]), 7);

    // A value the single read can't have delivered, so finding it later proves that the cyclic
    // reads write into the buffers.
    sim_.SetObjectValue(kCanBus, kNode, 0x2600, 0, 555, 2);
    const int period = 300;
    auto start = Clock::now();
    EXPECT_EQ(lib->GroupExecute(handle_, group, 0, period), 0);
    // The single execute made the first entry, so the cyclic reads are entries 1 to 3.
    EXPECT_TRUE(WaitFor([&] { return calls.count.load() >= 4; }, 3000));
    {
        // The group is still running, and its callback may enlarge the vector at this moment.
        std::lock_guard lock(calls.mutex);
        EXPECT_NE(calls.thread, std::this_thread::get_id());
        EXPECT_LT(calls.times[1] - start, std::chrono::milliseconds(period + 150)) << "the first within one period";
        EXPECT_LT(calls.times[3] - calls.times[2], std::chrono::milliseconds(period + 200));
        EXPECT_GT(calls.times[3] - calls.times[2], std::chrono::milliseconds(period - 50));
    }
    EXPECT_EQ(values[0], 555);
    // Adding a variable stops the cyclic reads.
    EXPECT_EQ(lib->VariableRemove(24, 0), 10);
    // Removing a variable stops the cyclic reads just as adding one does.
    EXPECT_EQ(lib->VariableRemove(group, 24), 0);
    int stoppedAt = calls.count.load();
    // Longer than one period, so a group still running would have been read at least once more.
    std::this_thread::sleep_for(std::chrono::milliseconds(period + 100));
    EXPECT_EQ(calls.count.load(), stoppedAt);
    // Destroying the channel with a live cyclic group joins its executors.
    EXPECT_EQ(lib->GroupExecute(handle_, group, 0, 20), 0);
    // The callbacks point to calls, a local of this test, so the threads must have ended before
    // the function returns.
    lib->ChannelDestroy(handle_);
}

// The group keeps the pointer and fetches the value at each execute, so a change made between two
// executes is sent without calling VariableSet. Three bytes go out, lowest first: 0x00ABCDEF
// becomes EF CD AB.
TEST_F(ClientSession, CyclicWritesSendThePresentValue) {
    Connect(0x2D);
    sim_.SetObjectValue(kCanBus, kNode, 0x2700, 0, 0, 3);
    uint32_t value = 0x00ABCDEF;
    int32_t group = lib->GroupCreate(handle_, nullptr, nullptr);
    ASSERT_EQ(lib->VariableAdd(handle_, group, "2700.0", 1, &value, 3, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(lib->GroupExecute(handle_, group, 0, 0), 0);
    EXPECT_EQ(sim_.Object(kCanBus, kNode, 0x2700, 0), (std::vector<uint8_t>{0xEF, 0xCD, 0xAB}));
    value = 0x00123456;
    EXPECT_EQ(lib->GroupExecute(handle_, group, 0, 0), 0);
    EXPECT_EQ(sim_.Object(kCanBus, kNode, 0x2700, 0), (std::vector<uint8_t>{0x56, 0x34, 0x12}));
}

// Two groups with a period of 2 ms compete with short and long blocking reads from the test's
// thread, which must neither fail nor receive data meant for another request.
TEST_F(ClientSession, CallerTransfersWhileGroupsCycle) {
    Connect(0x2F);
    sim_.SetObjectValue(kCanBus, kNode, 0x2900, 0, 0x1234, 2);
    sim_.SetObject(kCanBus, kNode, 0x2901, 0, std::vector<uint8_t>(1200, 9));
    Calls calls;
    uint16_t cyclic[2] = {};
    for (int g = 0; g < 2; ++g) {
        int32_t group = lib->GroupCreate(handle_, Record, &calls);
        lib->VariableAdd(handle_, group, "2900.0", 0, &cyclic[g], 2, nullptr, nullptr, nullptr);
        EXPECT_EQ(lib->GroupExecute(handle_, group, 0, 2), 0);
    }
    std::vector<uint8_t> domain(1200);
    for (int i = 0; i < 40; ++i) {
        uint16_t value = 0;
        ASSERT_EQ(lib->Read("2900.0", &value, 2, 0, 1, nullptr), 0) << i;
        EXPECT_EQ(value, 0x1234);
        ASSERT_EQ(lib->Read("2901.0", domain.data(), 1200, 0, 1, nullptr), 0) << i;
    }
    EXPECT_EQ(domain, std::vector<uint8_t>(1200, 9));
    EXPECT_TRUE(WaitFor([&] { return calls.count.load() >= 4; }));
    EXPECT_EQ(calls.result.load(), 0u);
    // Ends the cyclic reads while calls and the buffers they write to still exist.
    EXPECT_EQ(lib->GroupRemoveAll(handle_), 0);
}

// A cyclic group started again just as the executor ends for want of running groups: the executor
// either sees it or a new one starts, and the group is read; never running with nobody to read it.
TEST_F(ClientSession, CyclicGroupStartedAsTheExecutorEndsIsRead) {
    Connect(0x30);
    sim_.SetObjectValue(kCanBus, kNode, 0x2A00, 0, 7, 2);
    Calls calls;
    uint16_t value = 0;
    int32_t group = lib->GroupCreate(handle_, Record, &calls);
    ASSERT_EQ(lib->VariableAdd(handle_, group, "2a00.0", 0, &value, 2, nullptr, nullptr, nullptr), 0);
    // Stops at the first failed round, since further ones could each wait 20 seconds.
    for (int round = 0; round < 300 && !HasFailure(); ++round) {
        // Taken before the start, so the awaited callback belongs to this round.
        const int seen = calls.count.load();
        ASSERT_EQ(lib->GroupExecute(handle_, group, 0, 1), 0);
        EXPECT_TRUE(WaitFor([&] { return calls.count.load() > seen; }, 20000)) << "round " << round;
        // With its only group stopped the executor has nothing left to do, and the next round
        // starts the group while that thread may be ending.
        ASSERT_EQ(lib->GroupStop(handle_, group), 0);
    }
    EXPECT_EQ(value, 7);
}

// A process that ends with a channel still logged in ends cleanly: the library logs out before
// the client library's own globals go, and those end their reader threads.
TEST_F(ClientSession, AProcessEndingLoggedInExitsCleanly) {
    StartServer(0x32);
    const std::string configuration = Configuration();
    // The program's path, then the library it is to open and the configuration; posix_spawn needs
    // the closing null.
    const char* const args[] = {EXIT_LOGGED_IN, TAVRIX_LIBRARY, configuration.c_str(), nullptr};
    pid_t child = 0;
    // The environment is handed on, so the child uses the same SOLVANE_ROOT. An error comes back
    // as the return value and not in errno.
    ASSERT_EQ(posix_spawn(&child, EXIT_LOGGED_IN, nullptr, nullptr, const_cast<char* const*>(args), environ), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    // The exit status means something only after a normal exit; otherwise -1 makes the check fail.
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    EXPECT_TRUE(WaitFor([&] { return sim_.NodeLogins() == 0; }, 10000)) << "logged out";
}

// Closes the library while three cyclic groups and a long transfer are under way. Unloading has to
// end the threads first, as they would otherwise run on in code that is no longer mapped.
TEST_F(ClientSession, UnloadingWithLiveGroupsEndsTheirThreadsAndLogsOut) {
    StartServer(0x2E);
    // A copy of its own, so that closing it unloads it.
    std::filesystem::path copy = std::filesystem::path(root) / "libTavrixCopy.so";
    std::filesystem::copy_file(TAVRIX_LIBRARY, copy, std::filesystem::copy_options::overwrite_existing);
    auto own = std::make_unique<TavrixLibrary>(copy.c_str());
    ASSERT_NE(own->handle, nullptr) << dlerror();
    // Opening the same file twice would give the same handle and merely count up, and closing it
    // would then unload nothing.
    ASSERT_NE(own->handle, lib->handle);
    int32_t handle = own->ChannelCreate(Configuration().c_str());
    ASSERT_EQ(own->ChannelConnect(handle), 0);
    own->ChannelDefault(handle);
    Calls calls;
    uint32_t values[3] = {};
    for (int g = 0; g < 3; ++g) {
        int32_t group = own->GroupCreate(handle, Record, &calls);
        own->VariableAdd(handle, group, "1000.0", 0, &values[g], 4, nullptr, nullptr, nullptr);
        EXPECT_EQ(own->GroupExecute(handle, group, 0, 5), 0);
    }
    // A transfer still queued at unload too.
    std::vector<uint8_t> domain(3000);
    sim_.SetObject(kCanBus, kNode, 0x2800, 0, std::vector<uint8_t>(3000, 7));
    EXPECT_GT(own->Read("2800.0", domain.data(), 3000, 0, 0, nullptr), 0);
    EXPECT_TRUE(WaitFor([&] { return calls.count.load() >= 6; }));
    // Closed here by hand, because own was declared before calls, values and domain and would
    // otherwise outlive them while its threads still use them.
    own.reset();
    int after = calls.count.load();
    // Ten periods of 5 ms, ample time for a surviving group to call back.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(calls.count.load(), after) << "no callback after the unload";
    EXPECT_TRUE(WaitFor([&] { return sim_.NodeLogins() == 0; }));
    EXPECT_EQ(values[0], 0x00020192u);
}

}  // namespace
