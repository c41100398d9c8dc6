// The core with a TCP bridge channel: nodes behind the bridge simulator connected, identified and
// read and written by name.
#include "MainFixture.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "comm/BridgeCodesys.h"
#include "comm/MainApi.h"
#include "comm/tests/BridgeSim.h"

namespace {

// Each test gets a running bridge simulator with two nodes and a fresh core that knows their
// dictionary. Connect then links one of the nodes through a channel of its own. Values are planted
// and inspected on the simulator's side, so a test sees both ends of an exchange.
class BridgeCoreTest : public ::testing::Test {
protected:
    // The drive's dictionary in the core's brand folder and on both nodes of the bridge.
    void SetUp() override {
        // Each test its own loopback address: ctest runs them side by side.
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The position in this list gives the test its address number: the third name, index 2,
        // gets 132. A name missing here falls back to 149, and two such tests running side by side
        // would share that number. A new test needs an entry and a larger loop bound below.
        static const char* const kTests[] = {"ChannelListOffersOneTcpBridge",
                                             "CellsByNameOnCanOpenAndEtherCatNodes",
                                             "GroupsOnceAndCyclicOnBothBuses",
                                             "FacadeConfiguresAndClosesTheChannel",
                                             "NodeGuardDeclaresANodeLostWhenItsBridgeGoes",
                                             "DomainsWrittenAndReadInOneExchange",
                                             "NodeWithGuardPeriodZeroIsNeverLost",
                                             "DebugDumpOfTheBridgesGroups",
                                             "GuardDropsALostBridgeWhileAnotherThreadUsesIt",
                                             "NodeLostWithItsBridgeIsToldAliveWhenConnectedAgain"};
        int n = 149;
        for (int i = 0; i < 10; ++i)
            if (test == kTests[i]) n = 130 + i;
        bridgeOn = std::make_unique<BridgeSimOn>(n);
        const auto file = brand.folder() / "Drive_1201.xml";
        coretest::Dictionary dictionary;
        dictionary.cells.push_back({"Program", 300, 0, 0});  // a domain: object 0x2014
        coretest::WriteText(file, coretest::DictionaryXml(dictionary));
        // Bus 1 has node 5 on CAN and bus 2 has node 3 on EtherCAT. The tests rely on these pairs
        // when they connect and when they look at objects in the simulator.
        for (auto [bus, node, ecat] : {std::tuple<uint8_t, uint16_t, bool>{1, 5, false}, {2, 3, true}}) {
            bridgeOn->sim.AddNode(bus, node, ecat);
            std::string error;
            ASSERT_TRUE(bridgeOn->sim.LoadDictionary(bus, node, file.string(), &error)) << error;
            bridgeOn->sim.AddIdentity(bus, node, true);
        }
        bridgeOn->Start();
        core = std::make_unique<CMain>(platform::WindowHandle{}, &brand.packages);
    }

    // Adds the bridge channel for one node and connects it.
    int Connect(uint16_t busType, uint16_t nodeId, uint8_t coreNode) {
        // Only EXPECT is possible in this function, since the ASSERT macros of GoogleTest return
        // without a value. A failure here is recorded but the test goes on with the returned
        // channel.
        const int channel = core->AddChannel(strprintf("TCP Bridge %u", nodeId), kChannelTcpBridge);
        EXPECT_GE(channel, 0);
        CBridgeSettings settings;
        settings.address = bridgeOn->address;
        settings.busType = busType;
        settings.nodeId = nodeId;
        // The address, bus type and node have to be set before NodeConnect, which is given just
        // the channel and the core's own node number.
        core->GetBridgeChannel(channel)->Configure(settings);
        std::string text;
        uint32_t key = 0;
        EXPECT_EQ(core->NodeConnect(&identity, &text, &key, coreNode, channel), 0) << core->GetLastErrorText();
        return channel;
    }

    // The order of the members matters: brand is built from root.path(), so root comes first.
    // Destruction runs backwards, so the core goes before the simulator it talks to and before the
    // brand packages it was given.
    platform::TemporaryRoot root;
    coretest::TestBrand brand{root.path()};
    std::unique_ptr<BridgeSimOn> bridgeOn;
    CDeviceIdentity identity;
    std::unique_ptr<CMain> core;
};

}  // namespace

TEST_F(BridgeCoreTest, ChannelListOffersOneTcpBridge) {
    _CHANNELINFO first;
    ASSERT_EQ(core->EnumChannels(&first), 0);
    int bridges = 0;
    for (int i = 0; i < core->GetChannelCount(); ++i) {
        const auto* entry = CMainTestProbe::Channel(*core, i);
        if (entry && entry->type == kChannelTcpBridge) {
            ++bridges;
            EXPECT_TRUE(entry->available);
            EXPECT_TRUE(core->GetBridgeChannel(i));
        }
    }
    EXPECT_EQ(bridges, 1);
    // A second enumeration, this time without a place for the first entry, must not add another
    // bridge channel. The count is taken again from the table itself.
    core->EnumChannels(nullptr);
    int again = 0;
    for (int i = 0; i < core->GetChannelCount(); ++i)
        if (CMainTestProbe::Channel(*core, i) && CMainTestProbe::Channel(*core, i)->type == kChannelTcpBridge) ++again;
    EXPECT_EQ(again, 1);
}

// Both nodes are connected to the same core, as nodes 1 and 2 on separate channels, so the second
// pass runs while the first connection is still there.
TEST_F(BridgeCoreTest, CellsByNameOnCanOpenAndEtherCatNodes) {
    struct Case {
        uint16_t busType, nodeId;
        uint8_t bus, coreNode;
    } cases[] = {{CBridgeCodesys::kBusCanOpen, 5, 1, 1}, {CBridgeCodesys::kBusEtherCat, 3, 2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.busType);
        const int channel = Connect(c.busType, c.nodeId, c.coreNode);
        // U16 is item 3 of the dictionary, S16 item 4, U32 item 8: objects 0x2003, 0x2004, 0x2008.
        bridgeOn->sim.SetObjectValue(c.bus, c.nodeId, 0x2004, 0, 0xFFFE, 2);
        uint32_t value = 0;
        ASSERT_EQ(core->ReadCellByName("S16", &value, c.coreNode, channel), 0) << core->GetLastErrorText();
        // The object holds the two bytes of -2, and the signed cell is widened to 32 bits with its
        // sign: 0xFFFE becomes 0xFFFFFFFE.
        EXPECT_EQ(value, 0xFFFFFFFEu);
        const uint32_t written = 0xCAFEF00D;
        ASSERT_EQ(core->WriteCellByName("U32", &written, c.coreNode, channel), 0) << core->GetLastErrorText();
        // 0xCAFEF00D lies in the object with its lowest byte first. Checking the simulator's bytes
        // before reading back keeps two matching errors in write and read from cancelling out.
        EXPECT_EQ(bridgeOn->sim.Object(c.bus, c.nodeId, 0x2008, 0), (std::vector<uint8_t>{0x0D, 0xF0, 0xFE, 0xCA}));
        ASSERT_EQ(core->ReadCellByName("U32", &value, c.coreNode, channel), 0);
        EXPECT_EQ(value, 0xCAFEF00Du);
        // An object the device refuses gives the bridge's text.
        bridgeOn->sim.SetObjectResult(c.bus, c.nodeId, 0x2003, 0, 0x06010001);
        // The device's abort code comes back unchanged as the return value, and the error text
        // adds the object address in front of the bridge's wording.
        EXPECT_EQ(core->ReadCellByName("U16", &value, c.coreNode, channel), 0x06010001);
        EXPECT_EQ(core->GetLastErrorText(),
                  "Reading address 0x2003.0: SDO: attempt to read a write only object (0x06010001)");
    }
}

TEST_F(BridgeCoreTest, GroupsOnceAndCyclicOnBothBuses) {
    struct Case {
        uint16_t busType, nodeId;
        uint8_t bus, coreNode;
    } cases[] = {{CBridgeCodesys::kBusCanOpen, 5, 1, 1}, {CBridgeCodesys::kBusEtherCat, 3, 2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.busType);
        Connect(c.busType, c.nodeId, c.coreNode);
        bridgeOn->sim.SetObjectValue(c.bus, c.nodeId, 0x2008, 0, 1000, 4);
        const int group = core->GroupCreate();
        ASSERT_GT(group, 0);
        uint32_t value = 0;
        // Starts at 1 so that the 0 expected after the read proves that the group wrote it. The
        // group holds the addresses of value and status, and it is destroyed before the two go out
        // of scope at the end of the pass.
        int status = 1;
        EXPECT_EQ(core->GroupAddItem(group, "U32", 0, &value, 4, &status), 1);
        EXPECT_EQ(core->GroupAddItem(group, "ReadOnly", 1, &value, 2, &status), -309);
        ASSERT_EQ(core->GroupReadNow(group), 0);
        EXPECT_EQ(value, 1000u);
        EXPECT_EQ(status, 0);

        // Counts the read commands the simulator has received on this pass's bus. Its request list
        // also holds the earlier reads, so the checks compare with a count taken beforehand and
        // not with zero.
        auto reads = [&] {
            size_t n = 0;
            for (const auto& r : bridgeOn->sim.Requests())
                for (const auto& [bus, code] : r.commands)
                    if (bus == c.bus && code == 10) ++n;
            return n;
        };
        // The new value is planted before the cycle starts. Finding 2000 at the end therefore
        // shows that the cyclic reads delivered it, as the single read before had left 1000.
        bridgeOn->sim.SetObjectValue(c.bus, c.nodeId, 0x2008, 0, 2000, 4);
        const size_t before = reads();
        ASSERT_EQ(core->GroupExecute(group, true, 20), 0);
        // The cycle thread's reads, however late a loaded machine runs it.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // More than three further reads show that the group repeats; a single execution would not
        // get that far.
        while (reads() <= before + 3 && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_GT(reads(), before + 3);
        ASSERT_EQ(core->GroupStop(group), 0);
        // A read already under way when the group was stopped may still arrive, so 60 ms pass
        // before the count is taken. The 200 ms after that are ten periods of 20 ms without a
        // read.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        const size_t stopped = reads();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(reads(), stopped);
        EXPECT_EQ(value, 2000u);
        EXPECT_EQ(core->GroupRemoveItem(group, 1), 0);
        EXPECT_NE(core->GroupRemoveItem(group, 1), 0);
        EXPECT_EQ(core->GroupDestroy(group), 0);
    }
}

TEST_F(BridgeCoreTest, FacadeConfiguresAndClosesTheChannel) {
    // The facade has a core of its own, separate from the fixture's, so channel and errors are
    // looked up through api.Core().
    CMainApi api(platform::WindowHandle{}, &brand.packages);
    const int channel = api.Core()->AddChannel("TCP Bridge", kChannelTcpBridge);
    // ChannelConfigure takes no channel number, so the channel has to be selected first.
    ASSERT_EQ(api.SelectChannel(channel), 0);
    // Address, bus type, bus number, node id and time-out at their places in the 28-byte block.
    uint8_t block[CBridgeCodesys::kParameterBlockSize] = {};
    const uint32_t address = bridgeOn->address, timeout = 700;
    const uint16_t busType = CBridgeCodesys::kBusEtherCat, node = 3;
    std::memcpy(block, &address, 4);
    std::memcpy(block + 4, &busType, 2);
    std::memcpy(block + 8, &node, 2);
    std::memcpy(block + 20, &timeout, 4);
    ASSERT_EQ(api.ChannelConfigure(block), 0);
    const CBridgeSettings& s = api.Core()->GetBridgeChannel(channel)->Settings();
    EXPECT_EQ(s.address, address);
    EXPECT_EQ(s.busType, busType);
    EXPECT_EQ(s.nodeId, node);
    EXPECT_EQ(s.timeout, timeout);

    std::string text;
    uint32_t key = 0;
    ASSERT_EQ(api.Core()->NodeConnect(&identity, &text, &key, 1, channel), 0) << api.Core()->GetLastErrorText();
    uint32_t value = 0;
    bridgeOn->sim.SetObjectValue(2, 3, 0x2003, 0, 4321, 2);
    ASSERT_EQ(api.ReadCellByName("U16", &value), 0);
    EXPECT_EQ(value, 4321u);
    int owner = 0;
    // The lock is read from the simulated node itself, under WithNode. It must be held while
    // connected, or the zero after CloseChannel would prove nothing.
    bridgeOn->sim.WithNode(2, 3, [&](devsim::BridgeSimNode& n) { owner = n.lockOwner; });
    EXPECT_NE(owner, 0);
    EXPECT_EQ(api.CloseChannel(channel), 0);
    bridgeOn->sim.WithNode(2, 3, [&](devsim::BridgeSimNode& n) { owner = n.lockOwner; });
    EXPECT_EQ(owner, 0);  // unlocked for other clients
    EXPECT_TRUE(api.Core()->GetBridgeChannel(channel)->Bridges().empty());
}

TEST_F(BridgeCoreTest, NodeGuardDeclaresANodeLostWhenItsBridgeGoes) {
    platform::MessageLoop loop;
    std::vector<std::pair<platform::WPARAM, platform::LPARAM>> posts;
    platform::FunctionTarget window([&](platform::UINT, platform::WPARAM w, platform::LPARAM l) {
        posts.push_back({w, l});
        return platform::LRESULT(0);
    });
    core->SetNotify(window.handle(), platform::WM_USER + 11);
    // Period 500 ms and life factor 3: the node counts as lost after 1500 ms without a good look.
    core->SetNodeDefaults(500, 3);
    const int channel = Connect(CBridgeCodesys::kBusCanOpen, 5, 1);
    ASSERT_TRUE(core->StartNodeGuard());
    auto lostPosts = [&] {
        size_t n = 0;
        for (const auto& [w, l] : posts)
            if (w == 1003) ++n;
        return n;
    };
    loop.pumpFor(std::chrono::milliseconds(600));
    EXPECT_EQ(lostPosts(), 0u);
    // The alive state was told once, with state 5 in the low byte.
    bool aliveTold = false;
    // The low seven bits are compared, so the top bit of the state byte does not affect the match.
    for (const auto& [w, l] : posts)
        if (w == 4 && (l & 0x7F) == 5) aliveTold = true;
    EXPECT_TRUE(aliveTold);
    bridgeOn->sim.Stop();
    const auto stopped = std::chrono::steady_clock::now();
    EXPECT_TRUE(loop.pumpUntil([&] { return lostPosts() > 0; }, std::chrono::seconds(5)));
    // Not at the first failed look (a guard pass comes every 200 ms): only after period x life factor.
    EXPECT_GE(std::chrono::steady_clock::now() - stopped, std::chrono::milliseconds(1000));
    // Further guard passes run in these 500 ms. The loss must be told once and not again with each
    // pass.
    loop.pumpFor(std::chrono::milliseconds(500));
    EXPECT_EQ(lostPosts(), 1u);
    core->StopNodeGuard();
    EXPECT_TRUE(core->GetBridgeChannel(channel)->Nodes().empty());
    window.destroyWindow();
}

// A node lost with its bridge and connected again once the bridge is back: the window hears it
// alive again (code 4 with state 5) once the guard has looked at its re-opened link.
TEST_F(BridgeCoreTest, NodeLostWithItsBridgeIsToldAliveWhenConnectedAgain) {
    platform::MessageLoop loop;
    std::vector<std::pair<platform::WPARAM, platform::LPARAM>> posts;
    platform::FunctionTarget window([&](platform::UINT message, platform::WPARAM w, platform::LPARAM l) {
        if (message == platform::WM_USER + 11) posts.push_back({w, l});
        return platform::LRESULT(0);
    });
    // Looks for a message with both the given code and state among those collected since the last
    // clear.
    auto told = [&](platform::WPARAM code, uint8_t state) {
        for (const auto& [w, l] : posts)
            if (w == code && (l & 0x7F) == state) return true;
        return false;
    };
    core->SetNotify(window.handle(), platform::WM_USER + 11);
    core->SetNodeDefaults(500, 3);
    const int channel = Connect(CBridgeCodesys::kBusCanOpen, 5, 1);
    ASSERT_TRUE(core->StartNodeGuard());
    ASSERT_TRUE(loop.pumpUntil([&] { return told(4, kNodeAlive); }, std::chrono::seconds(30)));
    bridgeOn->sim.Stop();
    ASSERT_TRUE(loop.pumpUntil([&] { return told(4, kNodeLost); }, std::chrono::seconds(30)));
    EXPECT_TRUE(told(1003, kNodeLost) || told(1002, kNodeLost));
    core->StopNodeGuard();

    bridgeOn->Start();
    // The alive message of the first connection is still in the list and would satisfy the wait
    // below at once, so the list is emptied before connecting again.
    posts.clear();
    std::string text;
    uint32_t key = 0;
    // The channel keeps its settings over the loss: it is not configured again, and the node
    // returns under the same number.
    ASSERT_EQ(core->NodeConnect(&identity, &text, &key, 1, channel), 0) << core->GetLastErrorText();
    ASSERT_TRUE(core->StartNodeGuard());
    ASSERT_TRUE(loop.pumpUntil([&] { return told(4, kNodeAlive); }, std::chrono::seconds(30)));
    EXPECT_FALSE(told(1001, kNodeLost) || told(1002, kNodeLost) || told(1003, kNodeLost));
    core->StopNodeGuard();
    window.destroyWindow();
}

// The status window and the link check of the GUI thread look at the node's bridge while the guard
// declares the node lost and drops the connection.
TEST_F(BridgeCoreTest, GuardDropsALostBridgeWhileAnotherThreadUsesIt) {
    platform::MessageLoop loop;
    std::atomic<int> lost{0};
    platform::FunctionTarget window([&](platform::UINT, platform::WPARAM w, platform::LPARAM) {
        if (w == 1003) ++lost;
        return platform::LRESULT(0);
    });
    core->SetNotify(window.handle(), platform::WM_USER + 11);
    // With period 100 ms and life factor 1 the loss comes soon after the bridge stops, while the
    // other thread is busy with it.
    core->SetNodeDefaults(100, 1);
    const int channel = Connect(CBridgeCodesys::kBusCanOpen, 5, 1);
    CBridgeCodesys* bridgeChannel = core->GetBridgeChannel(channel);
    ASSERT_TRUE(core->StartNodeGuard());
    std::atomic<bool> stop{false};
    std::atomic<long> looks{0};
    std::thread user([&] {
        while (!stop.load()) {
            (void)core->CurrentLinkUp();
            // The bridge is fetched anew in each round and may be absent once the guard has
            // dropped it, so the result is tested before use.
            if (auto bridge = core->GetChannelObject(channel)->CurrentNodeBridge()) {
                (void)bridge->ErrorCount();
                (void)bridge->StatusText();
            }
            for (const auto& bridge : bridgeChannel->Bridges()) (void)bridge->Address();
            (void)bridgeChannel->FindNode(bridgeChannel->CurrentKey());
            ++looks;
        }
    });
    const long before = looks.load();
    bridgeOn->sim.Stop();
    // The outcome is stored and checked after the join. An ASSERT that returned here would destroy
    // a joinable std::thread, which ends the whole program.
    const bool told = loop.pumpUntil([&] { return lost.load() > 0; }, std::chrono::seconds(10));
    // Lets the other thread look at least 100 times more than before the stop, so that it also
    // meets the state after the connection was dropped.
    loop.pumpUntil([&] { return looks.load() > before + 100; }, std::chrono::seconds(10));
    stop = true;
    user.join();
    core->StopNodeGuard();
    EXPECT_TRUE(told);
    EXPECT_TRUE(bridgeChannel->Nodes().empty());
    EXPECT_TRUE(bridgeChannel->Bridges().empty());
    window.destroyWindow();
}

TEST_F(BridgeCoreTest, NodeWithGuardPeriodZeroIsNeverLost) {
    platform::MessageLoop loop;
    std::vector<platform::WPARAM> posts;
    platform::FunctionTarget window([&](platform::UINT, platform::WPARAM w, platform::LPARAM) {
        posts.push_back(w);
        return platform::LRESULT(0);
    });
    core->SetNotify(window.handle(), platform::WM_USER + 11);
    // With period 0 the life factor 3 has nothing to multiply, and the guard must not take the
    // product for a limit that has already passed.
    core->SetNodeDefaults(0, 3);
    Connect(CBridgeCodesys::kBusCanOpen, 5, 1);
    ASSERT_TRUE(core->StartNodeGuard());
    loop.pumpFor(std::chrono::milliseconds(300));
    bridgeOn->sim.Stop();
    // 1500 ms would be enough to declare a node with the 500 ms period of the other tests lost, so
    // silence here is down to the period of 0.
    loop.pumpFor(std::chrono::milliseconds(1500));
    core->StopNodeGuard();
    for (platform::WPARAM w : posts) EXPECT_NE(w, 1003u);
    window.destroyWindow();
}

TEST_F(BridgeCoreTest, DomainsWrittenAndReadInOneExchange) {
    Connect(CBridgeCodesys::kBusEtherCat, 3, 1);
    std::vector<uint8_t> image(600);
    // The values start 1, 8, 15 and wrap at 256, so they repeat only after 256 bytes and a shifted
    // or swapped part of the image would show.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 1);
    // The object begins with 600 zeros, different from the image, so the comparison after
    // WriteDomain cannot succeed without a real write.
    bridgeOn->sim.SetObject(2, 3, 0x2014, 0, std::vector<uint8_t>(600, 0));
    ASSERT_EQ(core->WriteDomain("Program", image.data(), 600), 0) << core->GetLastErrorText();
    EXPECT_EQ(bridgeOn->sim.Object(2, 3, 0x2014, 0), image);
    std::vector<uint8_t> back(600);
    // Goes in as the room in the buffer and comes back as the number of bytes read.
    uint32_t size = 600;
    ASSERT_EQ(core->ReadDomain("Program", back.data(), &size), 0) << core->GetLastErrorText();
    EXPECT_EQ(size, 600u);
    EXPECT_EQ(back, image);
}

TEST_F(BridgeCoreTest, DebugDumpOfTheBridgesGroups) {
    Connect(CBridgeCodesys::kBusCanOpen, 5, 1);
    const int group = core->GroupCreate();
    ASSERT_GT(group, 0);
    uint32_t value = 0;
    ASSERT_EQ(core->GroupAddItem(group, "U32", 0, &value, 4), 1);
    // The group was not executed, so it is not in the cycle, yet the dump has to list it.
    ASSERT_EQ(core->DumpCyclicGroups(0), 0);
    std::ifstream in(platform::tempFolder() / "Solvane DE RodarCyclicC6.log");
    const std::string dump((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // rfind with position 0 matches at the very start or not at all, which makes this a test for
    // the beginning of the file. The dump is streamed into the message so that a failure shows its
    // content.
    EXPECT_EQ(dump.rfind("Brask Fieldbus Bridge\r\nNode ", 0), 0u) << dump;
    EXPECT_NE(dump.find(": bus(2,1), nodeId=5, timeout="), std::string::npos) << dump;
    EXPECT_NE(dump.find(", bridge=" + bridgeOn->host), std::string::npos) << dump;
    EXPECT_NE(dump.find("1 groups:\r\n"), std::string::npos) << dump;
    EXPECT_EQ(core->GroupDestroy(group), 0);
}
