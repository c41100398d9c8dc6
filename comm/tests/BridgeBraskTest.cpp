// The connection against the bridge simulator: handshake, exchanges, time-outs, lost links, log.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "comm/BridgeBrask.h"
#include "comm/tests/BridgeSim.h"
#include "platform/Folders.h"

namespace {

using namespace std::chrono_literals;

// One 4-byte CANopen read of node 5 in a list of its own.
struct OneRead {
    // The command keeps the addresses of value and result, so a OneRead must not be copied and
    // must live until its exchange has ended. The result starts at 0xFFFF, so a 0 found later was
    // written by the exchange.
    CCmdList list;
    uint32_t value = 0, result = 0xFFFF;
    explicit OneRead(CBridgeBrask* b, uint32_t timeoutMs = 1000) {
        list.timeout = timeoutMs;
        list.Add(new CCmdReadCan4(b, 1, 5, 0x2000, 1, &value, nullptr, false, nullptr, &result));
    }
};

// Looks through the requests recorded by the simulator, so it must be asked before these are
// cleared or the simulator goes.
bool HasPing(const std::vector<devsim::BridgeSimRequest>& requests) {
    for (const auto& r : requests)
        if (r.ping) return true;
    return false;
}

}  // namespace

// Runs the three protocols in both byte orders. The bridge is configured before Start and the
// connection has to find out version and order from the handshake alone, as nothing tells it which
// to expect.
TEST(BridgeConnect, HandshakeMatrixOfVersionsAndByteOrders) {
    struct Case {
        int protocol;
        bool big;
    } cases[] = {{1, false}, {1, true}, {2, false}, {2, true}, {3, false}, {3, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(strprintf("protocol %d %s", c.protocol, c.big ? "big-endian" : "little-endian"));
        BridgeSimOn bridge(10);
        bridge.sim.Config().protocol = static_cast<uint16_t>(c.protocol);
        bridge.sim.Config().bigEndian = c.big;
        bridge.sim.Config().legacyHandshake = c.protocol == 1;
        bridge.Start();
        bridge.sim.AddNode(1, 5, false);
        bridge.sim.SetObjectValue(1, 5, 0x2000, 1, 0x12345678, 4);
        CBridgeBrask b;
        b.SetBaseWait(500);
        ASSERT_TRUE(b.Connect(bridge.host)) << b.ResultText();
        EXPECT_EQ(b.ProtocolVersion(), c.protocol);
        EXPECT_EQ(b.Swapped(), c.big);
        ASSERT_EQ(b.BusList().size(), 2u);
        EXPECT_EQ(b.BusList()[0].busType, 1);
        EXPECT_EQ(b.BusList()[1].busType, 2);
        // A protocol 1 bridge that never answered the handshake has no name; the version comes from
        // its command list.
        EXPECT_EQ(b.GetVersionText(), c.protocol == 1 ? " 2.4.1.17" : "SimBridge 2.4.1.17");
        EXPECT_TRUE(b.VersionKnown());
        EXPECT_EQ(b.CycleTime(), 1000u);
        EXPECT_DOUBLE_EQ(b.CanRate(), 6.3);
        EXPECT_DOUBLE_EQ(b.EtherCatRate(), 5.5);
        // Proves that commands follow the detected byte order too, not just the handshake: without
        // the swap 0x12345678 would arrive as 0x78563412.
        OneRead read(&b);
        EXPECT_EQ(b.ExecuteList(&read.list), 0u);
        EXPECT_EQ(read.result, 0u);
        EXPECT_EQ(read.value, 0x12345678u);
    }
}

TEST(BridgeConnect, RefusedBridges) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; each changes the
        // configuration before the simulator starts.
        void (*configure)(devsim::BridgeSimConfig&);
        uint32_t result;
        const char* text;
    } cases[] = {
        {"other application", [](devsim::BridgeSimConfig& c) { c.applicationId = 0x1234; }, 65535,
         "Not a recognized bridge application running on target: SimBridge 2.4.1.17 (loopback)"},
        {"protocol 4", [](devsim::BridgeSimConfig& c) { c.protocol = 4; }, 65535,
         "Bridge protocol version 4 not supported: SimBridge 2.4.1.17"},
        {"silent", [](devsim::BridgeSimConfig& c) { c.silentHandshake = true; }, 65535,
         "Bridge do not respond: timeout error"},
        {"5 bytes",
         [](devsim::BridgeSimConfig& c) {
             c.handshakeReply = {'B', 'C', 3, 0, 0};
         },
         65535, "Unknown Bridge protocol"},
        {"bad tag", [](devsim::BridgeSimConfig& c) { c.handshakeReply = {'X', 'Y', 1, 0, 0x66, 0, 0, 0}; }, 65535,
         "Unknown Bridge protocol"},
        // 20 bytes: fails without a text.
        {"20 bytes",
         [](devsim::BridgeSimConfig& c) {
             c.handshakeReply.assign(20, 0);
             c.handshakeReply[0] = 'B';
             c.handshakeReply[1] = 'C';
         },
         0, ""},
        // 35 bytes: long enough to be a reply, too short for its own fixed part.
        {"35 bytes",
         [](devsim::BridgeSimConfig& c) {
             c.handshakeReply.assign(35, 0);
             c.handshakeReply[0] = 'B';
             c.handshakeReply[1] = 'C';
         },
         65535, "Unknown Bridge protocol"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BridgeSimOn bridge(11);
        c.configure(bridge.sim.Config());
        bridge.Start();
        CBridgeBrask b;
        // The return value decides, not the result code: the 20-byte reply fails with LastResult 0
        // and an empty text, which looks like success to a caller that checks the code alone.
        EXPECT_FALSE(b.Connect(bridge.host));
        EXPECT_EQ(b.LastResult(), c.result);
        EXPECT_EQ(b.LastErrorText(), c.text);
    }
}

TEST(BridgeConnect, HandshakeCountsRunningPastTheReply) {
    BridgeSimOn bridge(12);
    bridge.Start();
    // Build a sound reply, then cut it inside the bus list or give a name longer than what follows.
    std::vector<uint8_t> sound;
    {
        // A second simulator supplies the sound reply, read through a plain socket. This keeps the
        // test free of a hand-written reply that would have to follow changes of the simulator's
        // format.
        devsim::BridgeSimulator probe;
        probe.AddStandardBuses();
        ASSERT_EQ(probe.Start(OwnLoopback(12), 4561), "");
        platform::TcpClient c;
        ASSERT_EQ(c.connect(OwnLoopback(12), 4561, 1000), 0);
        // The record starts with the tag, a 16-bit sequence of 1 and a 32-bit length of 20, low
        // byte first; the length has to match the size of the array.
        uint8_t request[20] = {'B', 'C', 1, 0, 20, 0, 0, 0, 50, 0, 0xFF, 200, 1, 0, 3, 0, 1, 0, 0, 0};
        ASSERT_EQ(c.sendAll(request, sizeof request), 0);
        sound.resize(1000);
        ASSERT_EQ(c.waitReadable(1000), 1);
        long n = c.receiveSome(sound.data(), sound.size());
        ASSERT_GT(n, 41);
        sound.resize(static_cast<size_t>(n));
    }
    // The cuts drop the last byte, the last four bytes, or everything after byte 45. The parser
    // has to check its counts against the bytes really received, because the counts themselves are
    // still those of the full reply.
    for (size_t cut : {sound.size() - 1, sound.size() - 4, size_t(45)}) {
        SCOPED_TRACE(cut);
        // The simulator is stopped while its reply is exchanged, and a new connection object is
        // used per cut so that no state of the former attempt is carried over.
        bridge.sim.Stop();
        bridge.sim.Config().handshakeReply.assign(sound.begin(), sound.begin() + static_cast<long>(cut));
        bridge.Start();
        CBridgeBrask b;
        EXPECT_FALSE(b.Connect(bridge.host));
        EXPECT_EQ(b.LastErrorText(), "Unknown Bridge protocol");
    }
    std::vector<uint8_t> longName = sound;
    // Byte 36 holds the length of the name. With 250 it claims more than the reply has left, while
    // the reply itself is complete.
    longName[36] = 250;
    bridge.sim.Stop();
    bridge.sim.Config().handshakeReply = longName;
    bridge.Start();
    CBridgeBrask b;
    EXPECT_FALSE(b.Connect(bridge.host));
    EXPECT_EQ(b.LastErrorText(), "Unknown Bridge protocol");
}

TEST(BridgeConnect, NoBridgeAtTheAddress) {
    CBridgeBrask b;
    EXPECT_FALSE(b.Connect(OwnLoopbackHost(13)));
    // ECONNREFUSED is 111 on Linux, the number repeated in the text. The rest of the message comes
    // from the system, so only its beginning is compared.
    EXPECT_EQ(b.LastResult(), static_cast<uint32_t>(ECONNREFUSED));
    EXPECT_EQ(b.LastErrorText().rfind("Error connecting to the bridge: socket error 111 :\r\n", 0), 0u)
        << b.LastErrorText();
    // Without a connection even a null list gets 4373, and the earlier connect error gives way to
    // the new text.
    EXPECT_EQ(b.ExecuteList(nullptr), 4373u);
    EXPECT_EQ(b.ResultText(), "Not connected");
}

TEST(BridgeExchange, SequencesShortRepliesAndEmptyLists) {
    BridgeSimOn bridge(14);
    bridge.Start();
    bridge.sim.AddNode(1, 5, false);
    bridge.sim.SetObjectValue(1, 5, 0x2000, 1, 7, 2);
    CBridgeBrask b;
    ASSERT_TRUE(b.Connect(bridge.host)) << b.ResultText();
    CCmdList empty;
    // An empty list counts as done and leaves the connection usable for the exchanges that follow.
    EXPECT_EQ(b.ExecuteList(&empty), 0u);

    // The number is raised before it is sent and wraps in 16 bits: after 65534 come 65535, 0 and
    // 1. The value 0 is thus an ordinary sequence and must be matched like the others.
    b.SetSequence(65534);
    for (uint16_t expected : {65535, 0, 1}) {
        OneRead read(&b);
        EXPECT_EQ(b.ExecuteList(&read.list), 0u);
        EXPECT_EQ(read.value, 7u);
        EXPECT_EQ(bridge.sim.Requests().back().sequence, expected);
    }

    // A short reply fails the whole exchange, so its code comes back from ExecuteList and raises
    // the error count. The good exchanges before it added nothing to the count.
    bridge.sim.ShortReplyNext(102);
    OneRead refused(&b);
    EXPECT_EQ(b.ExecuteList(&refused.list), 102u);
    EXPECT_EQ(b.ResultText(), "Wrong data received");
    EXPECT_EQ(b.ErrorCount(), 1u);

    // A command-level error does not fail the exchange.
    OneRead missing(&b);
    bridge.sim.RemoveObject(1, 5, 0x2000, 1);
    EXPECT_EQ(b.ExecuteList(&missing.list), 0u);
    // 0x06020000 is the CANopen abort code for an object that does not exist. Callers need to look
    // at both levels: the list's result for the exchange, the command's own result for the access.
    EXPECT_EQ(missing.result, 0x06020000u);
}

// The answer is held back for 1200 ms while the list allows 500, so the client gives up first,
// sends an abort and later has to recognise the stale answer and discard it.
TEST(BridgeExchange, LateResponseIsAbortedAndDropped) {
    BridgeSimOn bridge(15);
    bridge.Start();
    bridge.sim.AddNode(1, 5, false);
    bridge.sim.SetObjectValue(1, 5, 0x2000, 1, 1, 2);
    CBridgeBrask b;
    b.SetBaseWait(200);
    ASSERT_TRUE(b.Connect(bridge.host)) << b.ResultText();
    bridge.sim.DelayResponses(1200, 1);
    OneRead late(&b, 500);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(b.ExecuteList(&late.list), 4370u);
    // Given up before the late answer was sent.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1200ms);
    EXPECT_EQ(b.ResultText(), "Timeout waiting message response");
    // The abort is on its way; the simulator records it on its own thread.
    auto aborted = [&] {
        bool seen = false;
        for (const auto& r : bridge.sim.Requests())
            if (r.abort) seen = r.sequence == 0;
        return seen;
    };
    const auto giveUp = std::chrono::steady_clock::now() + 5s;
    while (!aborted() && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(aborted());

    // The late answer arrives during the next exchanges and must not be taken for theirs.
    bridge.sim.SetObjectValue(1, 5, 0x2000, 1, 2, 2);
    // Giving up at about 500 ms leaves some 700 ms until the late answer is due. Eight rounds with
    // pauses of 100 ms span at least 800 ms, so it falls among them.
    for (int i = 0; i < 8; ++i) {
        OneRead next(&b);
        ASSERT_EQ(b.ExecuteList(&next.list), 0u);
        EXPECT_EQ(next.value, 2u);
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(b.IsConnected());
}

TEST(BridgeExchange, SilentBridgeIsPingedThenDeclaredLost) {
    BridgeSimOn bridge(16);
    bridge.Start();
    bridge.sim.AddNode(1, 5, false);
    bridge.sim.SetObjectValue(1, 5, 0x2000, 1, 1, 2);
    CBridgeBrask b;
    b.SetBaseWait(200);
    ASSERT_TRUE(b.Connect(bridge.host)) << b.ResultText();
    // The bridge keeps the socket open but stops answering, so the loss cannot be seen from the
    // socket itself.
    bridge.sim.SetSilent(true);
    // A wait limit far past the silence of the passes: the link is lost by the silence after the
    // ping, however slowly a loaded machine runs the passes.
    OneRead read(&b, 120000);
    EXPECT_EQ(b.ExecuteList(&read.list), 65535u);
    EXPECT_EQ(b.LastErrorText(), "bridge does not respond");
    EXPECT_TRUE(HasPing(bridge.sim.Requests()));
    EXPECT_FALSE(b.IsConnected());
    OneRead after(&b);
    // Once the link is declared lost, a further exchange ends with 4373 instead of waiting for its
    // own time-out.
    EXPECT_EQ(b.ExecuteList(&after.list), 4373u);
}

TEST(BridgeExchange, BridgeWithoutPingOnlyHasTheWaitLimit) {
    BridgeSimOn bridge(17);
    bridge.sim.Config().protocol = 2;
    // The ping record ends in command 4, as BareAbortAndPingRecords shows, and this list lacks it.
    // The client must then not send one, and silence alone does not prove a lost link.
    bridge.sim.Config().bridgeCommands = {0, 1, 2, 8};
    bridge.Start();
    bridge.sim.AddNode(1, 5, false);
    CBridgeBrask b;
    b.SetBaseWait(200);
    ASSERT_TRUE(b.Connect(bridge.host)) << b.ResultText();
    bridge.sim.SetSilent(true);
    OneRead read(&b, 6000);
    // Ended by a time-out, not by a lost link: the receive thread's (4370), or the caller's own
    // 100 ms later (4371) when a loaded machine runs the receive thread late.
    const uint32_t r = b.ExecuteList(&read.list);
    EXPECT_TRUE(r == 4370u || r == 4371u) << r << " " << b.ResultText();
    EXPECT_FALSE(HasPing(bridge.sim.Requests()));
    // Unlike the lost link in SilentBridgeIsPingedThenDeclaredLost, a time-out leaves the
    // connection open for another attempt.
    EXPECT_TRUE(b.IsConnected());
}

TEST(BridgeExchange, DroppedConnection) {
    BridgeSimOn bridge(18);
    bridge.Start();
    bridge.sim.AddNode(1, 5, false);
    CBridgeBrask b;
    ASSERT_TRUE(b.Connect(bridge.host)) << b.ResultText();
    bridge.sim.DropConnectionOnNextMessage();
    OneRead read(&b);
    EXPECT_EQ(b.ExecuteList(&read.list), 65535u);
    // A close by the other side gives 65535 like a silent bridge; the text tells the two apart.
    EXPECT_EQ(b.LastErrorText(), "socket gracefully closed");
    EXPECT_FALSE(b.IsConnected());
    OneRead after(&b);
    EXPECT_EQ(b.ExecuteList(&after.list), 4373u);
}

// With buffers of 64 bytes, 3000 bytes of data need at least 47 pieces each way. Sender and
// receiver must both join the pieces by the length in the record, not by what one receive call
// returns.
TEST(BridgeExchange, LargeMessagesTravelInPieces) {
    BridgeSimOn bridge(19);
    bridge.sim.Config().sendBufferSize = 64;
    bridge.sim.Config().receiveBufferSize = 64;
    bridge.Start();
    bridge.sim.AddNode(2, 3, true);
    bridge.sim.SetObject(2, 3, 0x3000, 1, std::vector<uint8_t>(3000, 0));
    CBridgeBrask b;
    ASSERT_TRUE(b.Connect(bridge.host)) << b.ResultText();
    // The client takes the piece size from the bridge's handshake, which is why the configuration
    // is changed before Start.
    EXPECT_EQ(b.SendBufferSize(), 64u);
    std::vector<uint8_t> data(3000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13);
    uint32_t length = 3000, result = 1;
    CCmdList write;
    write.Add(new CCmdWrite(&b, 2, 3, 0x3000, 1, data.data(), 3000, &length, &result));
    EXPECT_EQ(b.ExecuteList(&write), 0u);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(bridge.sim.Object(2, 3, 0x3000, 1), data);
    std::vector<uint8_t> back(3000);
    CCmdList read;
    read.Add(new CCmdRead(&b, 2, 3, 0x3000, 1, back.data(), 3000, &length, &result));
    EXPECT_EQ(b.ExecuteList(&read), 0u);
    EXPECT_EQ(back, data);
    EXPECT_EQ(length, 3000u);
}

TEST(BridgeExchange, TraceAndLogStream) {
    // Declared first and so destroyed last, after the connection that uses the log file.
    platform::TemporaryRoot root;
    BridgeSimOn bridge(20);
    bridge.Start();
    CBridgeBrask b;
    ASSERT_TRUE(b.Connect(bridge.host)) << b.ResultText();
    b.SetTraceOrigin();
    b.SetTrace(true);
    bridge.sim.ShortReplyNext(102);
    OneRead read(&b);
    b.ExecuteList(&read.list);
    EXPECT_TRUE(b.TakeTraceChanged());
    EXPECT_NE(b.TraceText().find(": 0x66 (102) Wrong data received\r\n"), std::string::npos) << b.TraceText();

    ASSERT_TRUE(b.ConnectLog());
    std::string text;
    // The text passes from the bridge over a second connection to a reader thread and then to the
    // file, so the file is read again until the line appears or 30 s are over.
    const auto logGiveUp = std::chrono::steady_clock::now() + 30s;
    while (text.find("bridge log: started") == std::string::npos && std::chrono::steady_clock::now() < logGiveUp) {
        std::this_thread::sleep_for(20ms);
        std::ifstream in(CBridgeBrask::LogFilePath());
        std::stringstream s;
        s << in.rdbuf();
        text = s.str();
    }
    EXPECT_NE(text.find("bridge log: started"), std::string::npos);
    b.DisconnectLog();
}

// The status windows' trace: one start while it runs, a header first, the reserve kept; the log
// stream opens at the stored level.
TEST(BridgeExchange, TraceStartsOnceAndTheLogStreamCarriesItsLevel) {
    platform::TemporaryRoot root;
    BridgeSimOn bridge(48);
    bridge.Start();
    CBridgeBrask b;
    ASSERT_TRUE(b.Connect(bridge.host)) << b.ResultText();
    EXPECT_TRUE(b.BeginTrace(500, ""));
    EXPECT_FALSE(b.TakeTraceChanged());  // no header, no new text
    // A start while the trace runs is refused as a whole: neither its header nor its reserve of
    // 100 is taken over, so the text stays empty and the reserve stays 500.
    EXPECT_FALSE(b.BeginTrace(100, "12/17/26 08:00:00\r\n"));
    EXPECT_EQ(b.TraceText(), "");
    EXPECT_EQ(b.TraceReserve(), 500u);
    b.EndTrace();
    EXPECT_FALSE(b.TraceOn());
    EXPECT_TRUE(b.BeginTrace(100, "12/17/26 08:00:00\r\n"));
    EXPECT_TRUE(b.TakeTraceChanged());
    bridge.sim.ShortReplyNext(102);
    OneRead read(&b);
    b.ExecuteList(&read.list);
    // The header has to stay at the very beginning, with the exchange's lines after it.
    EXPECT_EQ(b.TraceText().rfind("12/17/26 08:00:00\r\n", 0), 0u);
    EXPECT_NE(b.TraceText().find(": 0x66 (102) Wrong data received\r\n"), std::string::npos) << b.TraceText();
    b.EndTrace();
    EXPECT_EQ(b.TraceText(), "");

    EXPECT_EQ(b.LogLevel(), 1);
    for (uint8_t level : {1, 44, 255}) {
        b.SetLogLevel(level);
        // The count before connecting is the mark to wait against, since the levels of earlier
        // rounds stay in the list. Closing without the wait could lose the level before the bridge
        // has read it.
        const size_t before = bridge.sim.LogLevels().size();
        ASSERT_TRUE(b.ConnectLog());
        // This connection's level has arrived before it is closed again.
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (bridge.sim.LogLevels().size() <= before && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(2ms);
        b.DisconnectLog();
    }
    EXPECT_EQ(bridge.sim.LogLevels(), (std::vector<uint8_t>{1, 44, 255}));
}

TEST(BridgeExchange, LogStreamIsNotWrittenThroughAPlantedLink) {
    platform::TemporaryRoot root;
    const std::filesystem::path victim = root.path() / "victim.txt";
    std::ofstream(victim) << "keep me";
    // Nothing has created the log's folder yet, and the link can only be placed in an existing
    // one.
    std::filesystem::create_directories(std::filesystem::path(CBridgeBrask::LogFilePath()).parent_path());
    std::filesystem::create_symlink(victim, CBridgeBrask::LogFilePath());
    BridgeSimOn bridge(47);
    bridge.Start();
    CBridgeBrask b;
    ASSERT_TRUE(b.Connect(bridge.host)) << b.ResultText();
    ASSERT_TRUE(b.ConnectLog());
    b.DisconnectLog();  // the reader thread has opened (or refused) the file by then
    std::ifstream in(victim);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "keep me");
    // The link must be neither followed nor replaced: the target keeps its text and the link is
    // still a link.
    EXPECT_TRUE(std::filesystem::is_symlink(CBridgeBrask::LogFilePath()));
}

// Compares the records byte by byte in two layouts. Protocol 3 here uses 16 bytes, low byte first;
// protocol 2 uses 12 bytes, high byte first, with the tag turned round to 'C', 'B'. Sequence
// 0x1234 is thus 34 12 in one and 12 34 in the other.
TEST(BridgeExchange, BareAbortAndPingRecords) {
    struct Case {
        int n;
        uint16_t protocol;
        bool big;
        std::vector<uint8_t> abort, ping;
    } cases[] = {
        {21,
         3,
         false,
         {'B', 'C', 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0xFF, 3, 0, 0},
         {'B', 'C', 0x34, 0x12, 16, 0, 0, 0, 0, 0, 0, 0, 0xFF, 4, 0, 0}},
        {22, 2, true, {'C', 'B', 0, 0, 0, 0, 0, 12, 0, 0, 0xFF, 3}, {'C', 'B', 0x12, 0x34, 0, 0, 0, 12, 0, 0, 0xFF, 4}},
    };
    for (const Case& c : cases) {
        BridgeSimOn bridge(c.n);
        bridge.sim.Config().protocol = c.protocol;
        bridge.sim.Config().bigEndian = c.big;
        bridge.Start();
        CBridgeBrask b;
        ASSERT_TRUE(b.Connect(bridge.host)) << b.ResultText();
        ASSERT_TRUE(b.SendAbort());
        ASSERT_TRUE(b.SendPing(0x1234));
        std::vector<devsim::BridgeSimRequest> requests;
        const auto giveUp = std::chrono::steady_clock::now() + 30s;
        for (;;) {
            requests = bridge.sim.Requests();
            // The ping is sent after the abort on the same connection, so once it is the last
            // request the abort stands directly before it. Counting from the end avoids relying on
            // what connecting has recorded earlier.
            if ((requests.size() >= 2 && requests.back().ping) || std::chrono::steady_clock::now() >= giveUp) break;
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_GE(requests.size(), 2u);
        EXPECT_EQ(requests[requests.size() - 2].raw, c.abort);
        EXPECT_EQ(requests.back().raw, c.ping);
    }
}

TEST(BridgeExchange, StatusDump) {
    BridgeSimOn bridge(23);
    bridge.Start();
    CBridgeBrask b;
    ASSERT_TRUE(b.Connect(bridge.host)) << b.ResultText();
    // Sets bus 1 and node 5 for the commands added next; the 5 in Read4Can(5,2000.01) comes from
    // here.
    b.SetCurrent(1, 5);
    const int once = b.CreateGroup();
    uint32_t value = 0;
    b.AddRead4Can(once, 0x2000, 1, &value, nullptr, nullptr, false, nullptr);
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    b.DumpStatus(file);
    std::rewind(file);
    std::string text;
    char chunk[512];
    while (size_t n = std::fread(chunk, 1, sizeof chunk, file)) text.append(chunk, n);
    std::fclose(file);
    // Compares the beginning only, so the text after the group's command may vary. The node's
    // object 0x2000 sub-index 1 is written in hexadecimal with two digits for the sub-index.
    EXPECT_EQ(
        text.rfind("\r\nBridge " + bridge.host +
                       ": SimBridge 2.4.1.17 (loopback), cellTime=30\r\n   cycle=1000 us, "
                       "maxMsgSize=1048576, "
                       "sockSendBuffSize=8192, sozkRecvBuffSize=8192, version=3\r\n1 groups:\r\n1: timeout=1000 ms\r\n"
                       "   Read4Can(5,2000.01)\r\n",
                   0),
        0u)
        << text;
    EXPECT_NE(text.find("\r\n0 cyclic groups:\r\n"), std::string::npos) << text;
}

// Protocol 2 in big-endian and protocol 3 in little-endian order carry the scan entries in
// different layouts. The last field, 0x44, reaches the client before protocol 3 only and is 0
// afterwards.
TEST(BridgeExchange, BusScanInBothLayouts) {
    for (auto [n, protocol, big] : {std::tuple<int, uint16_t, bool>{24, 2, true}, {25, 3, false}}) {
        BridgeSimOn bridge(n);
        bridge.sim.Config().protocol = protocol;
        bridge.sim.Config().bigEndian = big;
        bridge.Start();
        bridge.sim.SetScan(2, {{0x11, 0x22, 0x33, 1, 0x44}, {0x55, 0x66, 0x77, 9, 0x88}});
        CBridgeBrask b;
        ASSERT_TRUE(b.Connect(bridge.host)) << b.ResultText();
        std::vector<CSlaveInfo> slaves;
        uint32_t result = 1;
        CCmdList list;
        list.Add(new CCmdBusScan(&b, 2, &slaves, &result));
        ASSERT_EQ(b.ExecuteList(&list), 0u);
        EXPECT_EQ(result, 0u);
        ASSERT_EQ(slaves.size(), 2u);
        EXPECT_EQ(slaves[0].vendorId, 0x11u);
        EXPECT_EQ(slaves[0].stationAddress, 0x33);
        EXPECT_EQ(slaves[0].extra, protocol < 3 ? 0x44 : 0);
        EXPECT_EQ(slaves[1].state, 9u);  // an unknown kind as reported
    }
}
