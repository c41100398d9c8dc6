// The TCP bridge channel against the bridge simulator: opening bridges and nodes, node locks,
// identification, reads and writes by address, data blocks, firmware download and slave states.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "comm/BridgeCodesys.h"
#include "comm/LastError.h"
#include "comm/tests/BridgeSim.h"
#include "model/DeviceIdentity.h"
#include "model/Vocabolario.h"

namespace {

using namespace std::chrono_literals;

// Bus types as the simulator and the bridge's bus list number them. The channel's settings use
// other numbers, 2 for CANopen and 4 for EtherCAT, so the two kinds must not be mixed up in a
// test.
constexpr uint8_t kCanBus = 1, kEcatBus = 2, kSerialBus = 3;

// Joins a channel with the error store it reports to. The store is declared first because the
// channel receives its address, which also means that a Channel must not be copied.
struct Channel {
    CLastError core;
    CBridgeCodesys channel{&core};
    Channel(uint32_t address, uint16_t busType, uint16_t node, uint8_t busNumber = 0) {
        CBridgeSettings s;
        s.address = address;
        s.busType = busType;
        s.busNumber = busNumber;
        s.nodeId = node;
        s.timeout = 1000;
        channel.Configure(s);
        channel.SetSettleTimeMs(10);
    }
};

// Builds the description of one object by its index and sub-index. Index 0 stands for a cell
// without a CAN address, which ReadsAndWritesByAddress uses for a refusal.
_CELLITEM Item(const char* name, uint16_t index, uint8_t sub, uint32_t size = 2, uint8_t sign = 0) {
    _CELLITEM item;
    item.name = name;
    item.canIndex = index;
    item.canSubIndex = sub;
    item.size = size;
    item.signHidden = sign;
    return item;
}

// Counts commands, not requests, as one request can carry several. The bus of the command is
// ignored.
size_t CountCode(const std::vector<devsim::BridgeSimRequest>& requests, uint8_t code) {
    size_t n = 0;
    for (const auto& r : requests)
        for (const auto& [bus, c] : r.commands)
            if (c == code) ++n;
    return n;
}

}  // namespace

TEST(BridgeChannel, OpenReusesAConnectionPerAddressAndRefusesBridges) {
    BridgeSimOn first(90), second(91);
    first.Start();
    second.Start();
    Channel c(first.address, CBridgeCodesys::kBusCanOpen, 5);
    CBridgeBrask* a = c.channel.Open();
    ASSERT_NE(a, nullptr) << c.channel.LastErrorText();
    // A second Open for the same address hands back the same connection object and makes no new
    // one.
    EXPECT_EQ(c.channel.Open(), a);
    CBridgeSettings s = c.channel.Settings();
    s.address = second.address;
    // Changing the address does not drop the first bridge: both stay in the channel's list, and
    // the next Open picks or makes the one for the new address.
    c.channel.Configure(s);
    CBridgeBrask* b = c.channel.Open();
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(c.channel.Bridges().size(), 2u);
    EXPECT_EQ(second.sim.Connections(), 1);

    // These bridges complete the handshake and are refused afterwards by the channel, for their
    // vendor or for having no bus. The refusal must also take the connection out of the list, or a
    // later Open would find it again.
    struct Case {
        const char* what;
        int n;
        void (*configure)(devsim::BridgeSimConfig&);
        const char* text;
    } cases[] = {
        {"vendor", 92, [](devsim::BridgeSimConfig& cfg) { cfg.vendorId = 0x4321; },
         "Bridge not compatible: SimBridge 2.4.1.17 (loopback)"},
        {"no buses", 93, [](devsim::BridgeSimConfig& cfg) { cfg.buses.clear(); },
         "Bridge connected but no fieldbus is configured in the master"},
    };
    for (const Case& k : cases) {
        BridgeSimOn bad(k.n);
        k.configure(bad.sim.Config());
        bad.Start();
        Channel other(bad.address, CBridgeCodesys::kBusCanOpen, 5);
        EXPECT_EQ(other.channel.Open(), nullptr) << k.what;
        EXPECT_EQ(other.core.Code(), -304) << k.what;
        EXPECT_EQ(other.core.Text(), k.text) << k.what;
        EXPECT_TRUE(other.channel.Bridges().empty());
    }
    Channel absent(OwnLoopback(94), CBridgeCodesys::kBusCanOpen, 5);
    EXPECT_EQ(absent.channel.Open(), nullptr);
    EXPECT_EQ(absent.core.Code(), -304);
    EXPECT_EQ(absent.core.Text().rfind("Error connecting to the bridge: socket error", 0), 0u) << absent.core.Text();
}

// The same state number has a different name on each bus: 2 is 'Stopped' on CANopen but 'Init' on
// EtherCAT, so the text has to be chosen by bus type and not by the number alone.
TEST(BridgeChannel, NodeStatesAndMissingBuses) {
    BridgeSimOn bridge(95);
    bridge.Start();
    bridge.sim.AddNode(kCanBus, 5, false).state = 2;
    bridge.sim.AddNode(kCanBus, 6, false).state = 4;
    bridge.sim.AddNode(kEcatBus, 3, true).state = 1;
    bridge.sim.AddNode(kEcatBus, 4, true).state = 2;
    struct Case {
        uint16_t busType, node;
        uint8_t busNumber;
        const char* text;
    } cases[] = {
        {2, 5, 0, "Bridge running; CANopen running; node 5 found but is in 'Stopped' state"},
        {2, 6, 0, "Bridge running; CANopen running; node 6 found but is in 'Init' state"},
        {2, 9, 0, "Bridge running; CANopen running; node 9 not found"},
        {4, 3, 0, "Bridge running; EtherCAT running; node 3 found but is in 'Bootstrap' state"},
        {4, 4, 0, "Bridge running; EtherCAT running; node 4 found but is in 'Init' state"},
        {4, 9, 0, "Bridge running; EtherCAT running; node 9 not found"},
        {2, 5, 1, "Bridge connected but fieldbus not found"},
        {3, 5, 0, "Bus type not supported"},
    };
    for (const Case& k : cases) {
        Channel c(bridge.address, k.busType, k.node, k.busNumber);
        // The failure is reported in two places, in the channel itself and in the shared error
        // store, and both have to carry -304.
        EXPECT_EQ(c.channel.CheckNode(0), nullptr) << k.text;
        EXPECT_EQ(c.core.Text(), k.text);
        EXPECT_EQ(c.core.Code(), -304) << k.text;
        EXPECT_EQ(c.channel.LastErrorCode(), -304) << k.text;
    }
}

TEST(BridgeChannel, NodeLockedByAnotherClient) {
    BridgeSimOn bridge(96);
    bridge.Start();
    bridge.sim.AddNode(kCanBus, 5, false);
    bridge.sim.AddNode(kCanBus, 6, false);
    bridge.sim.WithNode(kCanBus, 6, [](devsim::BridgeSimNode& n) {
        // The owner -1 is none of the simulator's own connections, so the lock cannot be taken for
        // the caller's. The address 0x0A000005 reads from its high byte as 10.0.0.5.
        n.lockOwner = -1;
        n.lockedBy = 0x0A000005;
    });
    Channel foreign(bridge.address, CBridgeCodesys::kBusCanOpen, 6);
    EXPECT_EQ(foreign.channel.CheckNode(0), nullptr);
    EXPECT_EQ(foreign.core.Text(), "Node is in use by client 10.0.0.5");
    // A locked node has a code of its own, -23, so that a caller can tell it from the -304 of a
    // missing node or bridge.
    EXPECT_EQ(foreign.core.Code(), -23);
    EXPECT_EQ(foreign.channel.LastErrorCode(), -23);

    // Two channels of this program: the second waits until the first closes the node.
    Channel first(bridge.address, CBridgeCodesys::kBusCanOpen, 5),
        second(bridge.address, CBridgeCodesys::kBusCanOpen, 5);
    auto node = first.channel.CheckNode(0);
    ASSERT_NE(node, nullptr) << first.core.Text();
    EXPECT_EQ(node->key, 1u);
    // Asking again gives the same node object instead of locking a second time, so one CloseNode
    // is enough to release it.
    EXPECT_EQ(first.channel.CheckNode(0), node);
    EXPECT_EQ(second.channel.CheckNode(0), nullptr);
    EXPECT_EQ(second.core.Text().rfind("Node is in use by client 127.", 0), 0u) << second.core.Text();
    // Closing the last node frees the lock at the bridge and also drops the connection, which
    // leaves the list empty. The second channel can then lock the node without a new setup.
    first.channel.CloseNode(node->key);
    EXPECT_TRUE(first.channel.Bridges().empty());
    EXPECT_NE(second.channel.CheckNode(0), nullptr) << second.core.Text();
}

TEST(BridgeChannel, IdentificationByVersionBrowseAndLegacyObjects) {
    BridgeSimOn bridge(97);
    bridge.Start();
    bridge.sim.AddNode(kCanBus, 5, false);
    bridge.sim.AddIdentity(kCanBus, 5, true);
    bridge.sim.AddNode(kCanBus, 6, false);
    bridge.sim.AddIdentity(kCanBus, 6, false);
    bridge.sim.AddNode(kEcatBus, 3, true);
    bridge.sim.AddIdentity(kEcatBus, 3, false);

    // Creates a channel and identifies the node through it. The channel is handed out before the
    // result is known, so the caller can print its error text on a failure, and then owns it and
    // has to delete it.
    auto identify = [&](uint16_t busType, uint16_t nodeId, CDeviceIdentity* identity, CNodeKey* key, int32_t* kind,
                        uint32_t* build, Channel** out) {
        // The channel of the previous case only dropped its connection; the bridge frees that
        // connection's node locks once it has seen it go.
        const auto giveUp = std::chrono::steady_clock::now() + 10s;
        // A node counts as free when its lock owner is 0. The three nodes of this test are asked
        // together, since the former case may have used any of them.
        auto locked = [&] {
            bool any = false;
            for (auto [bus, node] : {std::pair<uint8_t, uint16_t>{kCanBus, 5}, {kCanBus, 6}, {kEcatBus, 3}})
                bridge.sim.WithNode(bus, node, [&](devsim::BridgeSimNode& n) { any = any || n.lockOwner != 0; });
            return any;
        };
        while (locked() && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(5ms);
        EXPECT_FALSE(locked());
        auto* c = new Channel(bridge.address, busType, nodeId);
        *out = c;
        uint32_t nodeKey = 0;
        // Preset to 9, a value that identification should not leave, so that the 0 below proves it
        // was written.
        uint8_t swap = 9;
        int32_t r = c->channel.IdentifyNode(identity, &nodeKey, key, kind, &swap, build);
        if (r == 0) {
            EXPECT_EQ(swap, 0);
            // Identification also makes the node the current one, so calls without a key can
            // follow directly.
            EXPECT_EQ(c->channel.CurrentKey(), nodeKey);
        }
        return r;
    };
    {
        CDeviceIdentity identity;
        CNodeKey key;
        int32_t kind = 0;
        // Starts at 77 to show that the build number is set to 0 when the device gives none,
        // rather than left as it was.
        uint32_t build = 77;
        Channel* c = nullptr;
        ASSERT_EQ(identify(2, 5, &identity, &key, &kind, &build, &c), 0) << c->core.Text();
        std::unique_ptr<Channel> owner(c);
        EXPECT_EQ(kind, 2);
        EXPECT_EQ(key.hardwareCode, 120u);
        EXPECT_EQ(key.softwareCode, 1201u);
        EXPECT_EQ(key.softwareVersion, 3u);
        EXPECT_EQ(build, 0u);
        EXPECT_EQ(identity.GetFirmware().code, 1201);
        EXPECT_EQ(identity.GetBoot().code, 9001);
    }
    {
        CDeviceIdentity identity;
        CNodeKey key;
        int32_t kind = 0;
        uint32_t build = 0;
        Channel* c = nullptr;
        ASSERT_EQ(identify(2, 6, &identity, &key, &kind, &build, &c), 0) << c->core.Text();
        std::unique_ptr<Channel> owner(c);
        EXPECT_EQ(kind, 2);
        EXPECT_EQ(key.hardwareCode, 120u);
        EXPECT_EQ(key.softwareCode, 1201u);
        EXPECT_EQ(key.softwareVersion, 3u);
        EXPECT_EQ(build, 42u);
        EXPECT_EQ(identity.GetFirmware().code, 1201);
        // Identification takes several exchanges, and their measured times must have brought the
        // cell time below 30, the figure the status dump shows for a fresh connection.
        EXPECT_GE(c->channel.Bridges()[0]->CellTime(), 1u);
        EXPECT_LT(c->channel.Bridges()[0]->CellTime(), 30u);
    }
    {
        // CANopen without 0x5FFD:15: the product code stands in; the boot loader running.
        bridge.sim.RemoveObject(kCanBus, 6, 0x5FFD, 15);
        bridge.sim.SetObjectValue(kCanBus, 6, 0x5FFD, 7, 0x8000, 2);
        CDeviceIdentity identity;
        CNodeKey key;
        int32_t kind = 0;
        uint32_t build = 0;
        Channel* c = nullptr;
        ASSERT_EQ(identify(2, 6, &identity, &key, &kind, &build, &c), 0) << c->core.Text();
        std::unique_ptr<Channel> owner(c);
        // 0x4B1 is 1201, so the product code gives the same software code as the object removed
        // above.
        EXPECT_EQ(key.softwareCode, 0x4B1u);
        // Kind 1 means that the boot loader runs, and version and build are then its own, 7 and
        // 11, instead of the firmware's 3 and 42.
        EXPECT_EQ(kind, 1);
        EXPECT_EQ(key.softwareVersion, 7u);
        EXPECT_EQ(build, 11u);
    }
    {
        CDeviceIdentity identity;
        CNodeKey key;
        int32_t kind = 0;
        uint32_t build = 0;
        Channel* c = nullptr;
        ASSERT_EQ(identify(4, 3, &identity, &key, &kind, &build, &c), 0) << c->core.Text();
        std::unique_ptr<Channel> owner(c);
        EXPECT_EQ(kind, 2);
        EXPECT_EQ(key.softwareCode, 1201u);
    }
    {
        // Another maker's device: refused although every other object is there.
        bridge.sim.SetObjectValue(kEcatBus, 3, 0x5FFD, 14, 0x0777, 2);
        CDeviceIdentity identity;
        CNodeKey key;
        int32_t kind = 0;
        uint32_t build = 0;
        Channel* c = nullptr;
        EXPECT_EQ(identify(4, 3, &identity, &key, &kind, &build, &c), -304);
        std::unique_ptr<Channel> owner(c);
        EXPECT_EQ(c->core.Text(), "Node not exist or unknown");
        EXPECT_EQ(c->core.Code(), -304);
    }
}

TEST(BridgeChannel, ReadsAndWritesByAddress) {
    BridgeSimOn bridge(98);
    // Added before Start, as the bus list is part of what the bridge announces at the handshake.
    bridge.sim.Config().buses.push_back({kSerialBus, devsim::kSimSerialBus, 0, 0, {}});
    bridge.Start();
    bridge.sim.AddNode(kCanBus, 5, false);
    bridge.sim.SetObjectValue(kCanBus, 5, 0x2000, 1, 0x1234, 2);
    bridge.sim.AddNode(kEcatBus, 3, true);
    bridge.sim.SetObjectValue(kEcatBus, 3, 0x2000, 1, 0xBEEF, 2);
    bridge.sim.AddNode(kSerialBus, 7, false);
    const _CELLITEM word = Item("Word16", 0x2000, 1);
    for (auto [busType, node, initial] : {std::tuple<uint16_t, uint16_t, uint16_t>{2, 5, 0x1234}, {4, 3, 0xBEEF}}) {
        Channel c(bridge.address, busType, node);
        auto n = c.channel.CheckNode(0);
        ASSERT_NE(n, nullptr) << c.core.Text();
        // ReadByAddress is given the key, but WriteByAddress has no such argument and works on the
        // current node, so the key has to be set first.
        c.channel.SetCurrentKey(n->key);
        uint8_t buffer[2] = {};
        uint32_t length = 2;
        ASSERT_EQ(c.channel.ReadByAddress(n->key, &word, buffer, &length, 500), 0) << c.core.Text();
        // The buffer holds the object's bytes low byte first, so 0x1234 arrives as 34 12 and is
        // put together here.
        EXPECT_EQ(buffer[0] | buffer[1] << 8, initial);
        const uint8_t data[2] = {0x11, 0x22};
        length = 2;
        ASSERT_EQ(c.channel.WriteByAddress(&word, data, &length, 500), 0);
        EXPECT_EQ(length, 2u);
        EXPECT_EQ(bridge.sim.Object(busType == 2 ? kCanBus : kEcatBus, node, 0x2000, 1),
                  (std::vector<uint8_t>{0x11, 0x22}));
        const _CELLITEM missing = Item("Missing", 0x2001, 0);
        // The device's SDO abort code is the return value itself. Positive codes therefore come
        // from the device here, while negative ones such as -303 come from the channel.
        EXPECT_EQ(c.channel.ReadByAddress(n->key, &missing, buffer, &length, 500), 0x06020000);
        EXPECT_EQ(c.core.Text(), "Reading address 0x2001.0: SDO: object not exist (0x06020000)");
        const _CELLITEM noCan = Item("NoCan", 0, 0);
        // A cell without an index is refused by name, before any address could appear in the text.
        EXPECT_EQ(c.channel.ReadByAddress(n->key, &noCan, buffer, &length, 500), -303);
        EXPECT_EQ(c.core.Text(), "Can cell 'NoCan' not found");
    }
    // The serial bus queues nothing: the preset result stands.
    Channel serial(bridge.address, CBridgeCodesys::kBusSerial, 7);
    auto n = serial.channel.CheckNode(0);
    ASSERT_NE(n, nullptr) << serial.core.Text();
    serial.channel.SetCurrentKey(n->key);
    uint8_t buffer[2];
    uint32_t length = 2;
    EXPECT_EQ(serial.channel.ReadByAddress(n->key, &word, buffer, &length, 500), -1);
    EXPECT_EQ(serial.core.Text(), "Reading address 0x2000.1: SDO not executed");
    EXPECT_EQ(serial.channel.WriteByAddress(&word, buffer, &length, 500), -1);
    EXPECT_EQ(serial.core.Text(), "Writing address 0x2000.1: SDO not executed");
}

TEST(BridgeChannel, DataBlocksAndSlaveStates) {
    BridgeSimOn bridge(99);
    bridge.Start();
    bridge.sim.AddNode(kEcatBus, 3, true);
    bridge.sim.AddNode(kCanBus, 5, false);
    Channel c(bridge.address, CBridgeCodesys::kBusEtherCat, 3);
    uint16_t block = 0;
    const uint8_t data[] = {1, 2, 3, 4, 5};
    // A data block needs a current node to find its bridge; before CheckNode there is none and the
    // call gives -1.
    EXPECT_EQ(c.channel.CreateDataBlock(data, 5, &block), -1);  // no node yet
    auto n = c.channel.CheckNode(0);
    ASSERT_NE(n, nullptr) << c.core.Text();
    c.channel.SetCurrentKey(n->key);
    ASSERT_EQ(c.channel.CreateDataBlock(data, 5, &block), 0) << c.core.Text();
    EXPECT_EQ(bridge.sim.DataBlocks().at(block), std::vector<uint8_t>(data, data + 5));
    EXPECT_EQ(c.channel.DestroyDataBlock(block), 0);
    EXPECT_TRUE(bridge.sim.DataBlocks().empty());
    EXPECT_EQ(c.channel.DestroyDataBlock(block), -22);
    // The code -22 is printed without a sign: 4294967296 - 22 = 4294967274.
    EXPECT_EQ(c.core.Text(), "Err. 4294967274 writing destroying data block");

    CBridgeBrask* b = n->bridge.get();
    const int group = b->CreateGroup();
    // The states 0 and 6 are outside the range that can be asked for. They are refused before a
    // command goes out, which the empty history confirms.
    EXPECT_FALSE(c.channel.ChangeSlaveState(b, group, 0));
    EXPECT_FALSE(c.channel.ChangeSlaveState(b, group, 6));
    std::vector<uint16_t> history;
    bridge.sim.WithNode(kEcatBus, 3, [&](devsim::BridgeSimNode& node) { history = node.stateHistory; });
    EXPECT_TRUE(history.empty());
    EXPECT_TRUE(c.channel.ChangeSlaveState(b, group, 2));
    EXPECT_TRUE(c.channel.ChangeSlaveState(b, group, 5));
    bridge.sim.WithNode(kEcatBus, 3, [&](devsim::BridgeSimNode& node) { history = node.stateHistory; });
    // Going from 2 to 5 passes through 4 and 3, as a slave has to be led through the states
    // between. The first 2 is the call before.
    EXPECT_EQ(history, (std::vector<uint16_t>{2, 4, 3, 5}));
    b->DestroyGroup(group);

    // EEPROM access: only EtherCAT; nothing written when the bit already has the value.
    uint8_t state = 0;
    bridge.sim.ClearRequests();
    // The bit is 0 already, so it is read and compared but not written; command 22 is the register
    // write counted here.
    EXPECT_EQ(c.channel.SetEepromPdiAccess(n->key, &state), 0);
    EXPECT_EQ(CountCode(bridge.sim.Requests(), 22), 0u);
    state = 1;
    EXPECT_EQ(c.channel.SetEepromPdiAccess(n->key, &state), 0);
    // The wanted value goes in through state and the former one comes back: 1 was asked for, and
    // the bit held 0 before. A caller can pass the returned value again to restore the bit.
    EXPECT_EQ(state, 0);
    EXPECT_EQ(CountCode(bridge.sim.Requests(), 22), 1u);
    bridge.sim.WithNode(kEcatBus, 3, [&](devsim::BridgeSimNode& node) { EXPECT_EQ(node.registers[0x0500], 1); });

    Channel can(bridge.address, CBridgeCodesys::kBusCanOpen, 5);
    auto cn = can.channel.CheckNode(0);
    ASSERT_NE(cn, nullptr) << can.core.Text();
    bridge.sim.ClearRequests();
    // On CANopen the call fails before anything is sent, so the request list stays empty.
    EXPECT_EQ(can.channel.SetEepromPdiAccess(cn->key, &state), -1);
    EXPECT_TRUE(bridge.sim.Requests().empty());
}

TEST(BridgeChannel, FirmwareDownloadAsObjectOrFile) {
    BridgeSimOn bridge(100);
    bridge.Start();
    bridge.sim.AddNode(kEcatBus, 3, true).state = 4;
    bridge.sim.SetObject(kEcatBus, 3, 0x1F50, 1, {});
    bridge.sim.AddNode(kCanBus, 5, false);
    bridge.sim.SetObject(kCanBus, 5, 0x1F50, 1, {});
    const _CELLITEM program = Item("Program", 0x1F50, 1, 0);
    std::vector<uint8_t> image(1000);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 3);

    platform::MessageLoop loop;
    std::vector<uint32_t> progress;
    // Keeps the step code of each message and drops the rest. The vector is declared earlier and
    // so outlives the window that refers to it.
    platform::FunctionTarget window([&](platform::UINT, platform::WPARAM w, platform::LPARAM) {
        progress.push_back(static_cast<uint32_t>(w));
        return platform::LRESULT(0);
    });

    Channel c(bridge.address, CBridgeCodesys::kBusEtherCat, 3);
    auto n = c.channel.CheckNode(0);
    ASSERT_NE(n, nullptr) << c.core.Text();
    c.channel.SetCurrentKey(n->key);
    CBridgeTransfer transfer{window.handle(), platform::WM_USER + 9, 0, true};
    // The image is stored at the bridge once and its number kept in the transfer. The three
    // EtherCAT downloads below use the same block, so a download must not destroy it, even when it
    // fails.
    ASSERT_EQ(c.channel.CreateDataBlock(image.data(), 1000, &transfer.block), 0);
    uint32_t length = 1000;

    // 0x5FFD:4 at 17: the block is written as an object and the slave stays where it was.
    bridge.sim.SetObjectValue(kEcatBus, 3, 0x5FFD, 4, 17, 2);
    ASSERT_EQ(c.channel.DownloadFirmware(&program, transfer, &length, 5000), 0) << c.core.Text();
    EXPECT_EQ(bridge.sim.Object(kEcatBus, 3, 0x1F50, 1), image);
    // The steps are posted, so the vector stays empty until the loop is pumped, after the download
    // has returned.
    loop.pumpPending();
    EXPECT_EQ(progress, (std::vector<uint32_t>{14, 34, 42}));
    bridge.sim.WithNode(kEcatBus, 3, [](devsim::BridgeSimNode& node) {
        EXPECT_EQ(node.state, 4);
        EXPECT_TRUE(node.stateHistory.empty());
    });

    // 18: Bootstrap, the file "Firmware", and back to Pre-Operational.
    progress.clear();
    bridge.sim.SetObjectValue(kEcatBus, 3, 0x5FFD, 4, 18, 2);
    ASSERT_EQ(c.channel.DownloadFirmware(&program, transfer, &length, 5000), 0) << c.core.Text();
    loop.pumpPending();
    // The way through a file begins with 40 and 41 in place of 14; 34 and 42 close both ways.
    EXPECT_EQ(progress, (std::vector<uint32_t>{40, 41, 34, 42}));
    bridge.sim.WithNode(kEcatBus, 3, [&](devsim::BridgeSimNode& node) {
        EXPECT_EQ(node.lastFileName, "Firmware");
        EXPECT_EQ(node.lastFile, image);
        EXPECT_EQ(node.state, 4);
        // The slave goes to Bootstrap (1), then through Init (2) to Pre-Operational (4), because
        // it cannot leave Bootstrap for any state but Init.
        EXPECT_EQ(node.stateHistory, (std::vector<uint16_t>{1, 2, 4}));
        // Clears the record and sets up the refusal for the next download: the code and the
        // device's text to be returned for the file.
        node.stateHistory.clear();
        node.foeResult = 10;
        node.foeText = "password rejected";
    });

    // A refused file: the bridge's own text with the FoE error's.
    EXPECT_EQ(c.channel.DownloadFirmware(&program, transfer, &length, 5000), 10);
    EXPECT_EQ(c.core.Text(), "Download FoE \"Firmware\": error=10 'invalid password', errorText='password rejected'");
    EXPECT_EQ(c.core.Code(), 10);
    // A refused file must not leave the slave in Bootstrap; the way back is taken after a failure
    // as well.
    bridge.sim.WithNode(kEcatBus, 3, [](devsim::BridgeSimNode& node) { EXPECT_EQ(node.state, 4); });

    // CANopen: the block into the object.
    Channel can(bridge.address, CBridgeCodesys::kBusCanOpen, 5);
    auto cn = can.channel.CheckNode(0);
    ASSERT_NE(cn, nullptr) << can.core.Text();
    can.channel.SetCurrentKey(cn->key);
    // Without a window there is nobody to post progress to, and the download has to work all the
    // same.
    CBridgeTransfer canTransfer{{}, 0, 0, false};
    ASSERT_EQ(can.channel.CreateDataBlock(image.data(), 1000, &canTransfer.block), 0);
    ASSERT_EQ(can.channel.DownloadFirmware(&program, canTransfer, &length, 0), 0) << can.core.Text();
    EXPECT_EQ(bridge.sim.Object(kCanBus, 5, 0x1F50, 1), image);
    EXPECT_EQ(length, 1000u);
    window.destroyWindow();
}

TEST(BridgeChannel, GroupItemsThroughTheChannel) {
    BridgeSimOn bridge(101);
    bridge.Start();
    bridge.sim.AddNode(kCanBus, 5, false);
    bridge.sim.SetObjectValue(kCanBus, 5, 0x2000, 1, 0xFFFE, 2);
    bridge.sim.SetObjectValue(kCanBus, 5, 0x2000, 2, 0, 4);
    bridge.sim.SetObject(kCanBus, 5, 0x2000, 3, {1, 2, 3, 4, 5, 6});
    Channel c(bridge.address, CBridgeCodesys::kBusCanOpen, 5);
    auto n = c.channel.CheckNode(0);
    ASSERT_NE(n, nullptr) << c.core.Text();
    c.channel.SetCurrentKey(n->key);
    CBridgeBrask* b = n->bridge.get();
    const int group = b->CreateGroup();
    const _CELLITEM signedWord = Item("Signed", 0x2000, 1, 4, 1), value = Item("Value", 0x2000, 2, 4),
                    blob = Item("Blob", 0x2000, 3, 6);
    // The items hold the addresses of these variables until ExecuteGroup, so they must live that
    // long. The results start at 9 to show that each one is written.
    uint32_t read = 0, written = 0x01020304, r1 = 9, r2 = 9, r3 = 9, length = 0;
    uint8_t bytes[6] = {};
    // The object has two bytes and the item four. With the sign flag, 0xFFFE is widened to -2;
    // without it, the same bytes would give 65534.
    EXPECT_EQ(c.channel.GroupAddItem(n->key, group, &signedWord, false, &read, 4, &r1, nullptr, nullptr), 1u);
    EXPECT_EQ(c.channel.GroupAddItem(n->key, group, &value, true, &written, 4, &r2, nullptr, nullptr), 0u);
    EXPECT_EQ(c.channel.GroupAddItem(n->key, group, &blob, false, bytes, 6, &r3, nullptr, &length), 0u);
    EXPECT_EQ(c.channel.ExecuteGroup(n->key, group, 0), 0u);
    EXPECT_EQ(r1, 0u);
    EXPECT_EQ(static_cast<int32_t>(read), -2);  // 0xFFFE of two bytes, signed
    EXPECT_EQ(r2, 0u);
    // The written value 0x01020304 is stored low byte first.
    EXPECT_EQ(bridge.sim.Object(kCanBus, 5, 0x2000, 2), (std::vector<uint8_t>{4, 3, 2, 1}));
    EXPECT_EQ(r3, 0u);
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(bytes[5], 6);
    // A key that no node has gives the same 4373 as a lost connection.
    EXPECT_EQ(c.channel.ExecuteGroup(999, group, 0), 4373u);
    // The answer is 0 here too, the same as for the two unsigned items added above, so 0 does not
    // tell a caller whether an item was added.
    EXPECT_EQ(c.channel.GroupAddItem(999, group, &value, false, &read, 4, &r1, nullptr, nullptr), 0u);
}
