// The core's holder: channel selection and parameter blocks, closing, last-error text, cell info.
#include <gtest/gtest.h>

#include <set>

#include "MainFixture.h"
#include "comm/MainApi.h"

namespace {

// Every test starts with a live node 1 on a serial channel and that channel selected, so calls on
// api need no channel argument.
class MainApiTest : public ::testing::Test {
protected:
    // The dictionary is written and loaded before the simulator starts, and the simulator starts
    // before AddChannel because the channel needs the path that Start returns. The offline channel
    // is added first and so takes index 0, which SelectAndConfigure relies on.
    void SetUp() override {
        const auto file = brand.folder() / "Drive_1201.xml";
        coretest::WriteText(file, coretest::DictionaryXml({}));
        std::string error;
        ASSERT_TRUE(sim.LoadDictionary(file.string(), &error)) << error;
        coretest::DriveComponents(sim);
        path = sim.Start();
        api = std::make_unique<CMainApi>(platform::WindowHandle{}, &brand.packages);
        core = api->Core();
        core->AddChannel("OFFLINE", kChannelOffline);
        channel = core->AddChannel(path, kChannelSerial, path);
        ASSERT_EQ(api->SelectChannel(channel), 0);
        SerialChannelBlock block;
        block.timeoutMs = 200;
        ASSERT_EQ(api->ChannelConfigure(block.Pack().data()), 0);
        std::string text;
        uint32_t key = 0;
        ASSERT_EQ(core->NodeConnect(&identity, &text, &key, 1, channel), 0) << core->GetLastErrorText();
    }

    void TearDown() override {
        // The holder goes before the simulator stops, so the core is not left talking to a path
        // that is gone. The plain pointer core came from api and must not be used after this.
        api.reset();
        sim.Stop();
    }

    // Member order matters: brand is built from root.path(), and api keeps working with
    // brand.packages. Destruction runs in reverse, so api goes first and the folder last.
    platform::TemporaryRoot root;
    platform::MessageLoop loop;
    std::shared_ptr<platform::ScriptedPrompt> prompts = std::make_shared<platform::ScriptedPrompt>();
    platform::ScopedPromptHandler promptScope{prompts};
    coretest::TestBrand brand{root.path()};
    devsim::DeviceSimulator sim;
    CDeviceIdentity identity;
    std::unique_ptr<CMainApi> api;
    CMain* core = nullptr;
    std::string path;
    int channel = -1;
};

TEST(ChannelBlocks, LayoutsReadTheSameBytesBothWays) {
    SerialChannelBlock serial;
    serial.baudRate = 115200;
    serial.parity = 1;
    serial.byteSize = 7;
    serial.stopBits = 2;
    serial.rtsControl = 3;
    serial.timeoutMs = 1500;
    const auto bytes = serial.Pack();
    // Numbers lie lowest byte first: 115200 is 0x0001C200 and gives 00 C2 01 00, then come four
    // single bytes, and 1500 is 0x05DC and gives DC 05 00 00 at offset 8.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 12),
              (std::vector<uint8_t>{0x00, 0xC2, 0x01, 0x00, 1, 7, 2, 3, 0xDC, 0x05, 0, 0}));
    // The block is 24 bytes long, and the second half stays zero when only these fields are set.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 12, bytes.end()), std::vector<uint8_t>(12, 0));
    EXPECT_EQ(SerialChannelBlock::Unpack(bytes.data()).Pack(), bytes);

    BridgeChannelBlock bridge;
    // The address is stored as a 32-bit number, lowest byte first, so 0xC0A8000A becomes 0A 00 A8
    // C0 and not the written order.
    bridge.ipAddress = 0xC0A8000A;
    bridge.bus = 2;
    bridge.net = 1;
    bridge.node = 5;
    bridge.timeoutMs = 2000;
    const auto b = bridge.Pack();
    EXPECT_EQ(b.size(), 28u);
    // The bus byte and its reserved byte read as the u16 bus number 2.
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 12),
              (std::vector<uint8_t>{0x0A, 0x00, 0xA8, 0xC0, 2, 0, 1, 0, 5, 0, 0, 0}));
    // The time-out sits at offset 20: 2000 is 0x07D0, so D0 07 00 00. Bytes 12 to 19 are covered
    // only by the round trip below.
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 20, b.end()), (std::vector<uint8_t>{0xD0, 0x07, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(BridgeChannelBlock::Unpack(b.data()).Pack(), b);
}

TEST_F(MainApiTest, SelectAndConfigure) {
    // The count is one past the last index. A refused selection also drops the earlier one, which
    // is why the next ChannelConfigure has no channel to work on and returns -31.
    EXPECT_EQ(api->SelectChannel(core->GetChannelCount()), -1);
    EXPECT_EQ(core->GetCurrentChannel(), -1);
    SerialChannelBlock block;
    EXPECT_EQ(api->ChannelConfigure(block.Pack().data()), -31);
    EXPECT_EQ(core->GetLastErrorText(), "wrong channel");

    ASSERT_EQ(api->SelectChannel(channel), 0);
    CModbusChannel* modbus = core->GetModbusChannel(channel);
    block.baudRate = 38400;
    block.timeoutMs = 250;
    ASSERT_EQ(api->ChannelConfigure(block.Pack().data()), 0);
    EXPECT_EQ(modbus->RequestedSettings().baudRate, 38400u);
    EXPECT_EQ(modbus->RequestedSettings().replyTimeoutMs, 250u);
    uint32_t value = 0;
    // The node connected before the change still answers after the channel took new settings.
    EXPECT_EQ(api->ReadCellByName("U16", &value), 0) << core->GetLastErrorText();

    // New nodes take the block's time-out as guard period, with life factor 1.
    core->RemoveAllNodes();
    std::string text;
    uint32_t key = 0;
    ASSERT_EQ(core->NodeConnect(&identity, &text, &key, 1, channel), 0);
    EXPECT_EQ(CMainTestProbe::Node(*core, core->FindNode(1, channel))->guardPeriodMs, 250);
    EXPECT_EQ(CMainTestProbe::Node(*core, core->FindNode(1, channel))->lifeFactor, 1);

    // The offline channel takes any block.
    ASSERT_EQ(api->SelectChannel(0), 0);
    EXPECT_EQ(api->ChannelConfigure(block.Pack().data()), 0);
}

TEST_F(MainApiTest, LastErrorTextAndCellInfo) {
    uint32_t value = 0;
    EXPECT_EQ(api->ReadCellByName("NoSuchCell", &value), -303);
    // With no buffer the call returns the full text length without a terminator, so a caller can
    // size its buffer first.
    EXPECT_EQ(api->GetLastErrorText(nullptr, 0), 19);  // "cell item not found"
    char small[8];
    // Eight bytes hold seven characters and the terminator. The result is the number of characters
    // copied, not the full length of 19.
    EXPECT_EQ(api->GetLastErrorText(small, sizeof small), 7);
    EXPECT_STREQ(small, "cell it");
    // Every call starts with a clear last error.
    EXPECT_EQ(api->WriteCellByName("U16", 3), 0);
    EXPECT_EQ(api->GetLastErrorText(nullptr, 0), 0);

    _CELLITEM item;
    ASSERT_EQ(api->GetCellInfo("S16", &item), 0);
    EXPECT_STREQ(item.name, "S16");
    EXPECT_EQ(item.modbusAddress, 103);
    // Names match by exact case, so "s16" is a different, unknown cell.
    EXPECT_EQ(api->GetCellInfo("s16", &item), -303);
    EXPECT_EQ(core->GetLastErrorText(), "cell item not found");

    std::set<std::string> names;
    // Passing false starts at the first item and true moves on; the walk ends at the first
    // non-zero code. The set catches an item returned twice, and its size then catches one left
    // out.
    for (int code = api->GetNextCellInfo(false, &item); code == 0; code = api->GetNextCellInfo(true, &item))
        EXPECT_TRUE(names.insert(item.name).second) << item.name;
    EXPECT_EQ(names.size(), coretest::StandardCells().size());
    EXPECT_EQ(core->GetLastErrorText(), "cell item not found");
    // Restarting after the end begins with the first item again.
    ASSERT_EQ(api->GetNextCellInfo(false, &item), 0);
    EXPECT_TRUE(names.count(item.name));
}

TEST_F(MainApiTest, CloseChannel) {
    EXPECT_EQ(api->CloseChannel(core->GetChannelCount()), -31);
    // Closing with -1 removes the nodes and closes the port but keeps the channel table; -2
    // further down empties the table as well.
    EXPECT_EQ(api->CloseChannel(-1), 0);
    EXPECT_EQ(core->GetNodeCount(), 0);
    EXPECT_FALSE(core->GetModbusChannel(channel)->IsOpen());
    EXPECT_NE(CMainTestProbe::Channel(*core, channel), nullptr);  // the entry stays
    _CELLITEM item;
    // The code is -303, the same as for an unknown name, so only the text tells that the node is
    // missing.
    EXPECT_EQ(api->GetCellInfo("U16", &item), -303);
    EXPECT_EQ(core->GetLastErrorText(), "node not found");
    EXPECT_EQ(api->CloseChannel(-2), 0);
    EXPECT_EQ(core->GetChannelCount(), 0);
}

}  // namespace
