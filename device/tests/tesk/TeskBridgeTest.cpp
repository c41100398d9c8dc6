// The device object behind the TCP bridge simulator: the connect dialog's bridge entry opens the
// bridge, the bridge-node dialog picks the drive, and the connection runs as over the serial line.
#include <unistd.h>

#include "testsupport/TeskFixture.h"
#include "comm/BridgeCodesys.h"
#include "tools/devsim/BridgeSimulator.h"

namespace {

// The bridge-node dialog's choice: the CANopen drive of the simulator.
class BridgeOwner : public testsupport::RecordingOwner {
public:
    int RunBridgeNodeDialog(CTesksWnd& window) override {
        RecordingOwner::RunBridgeNodeDialog(window);
        if (!window.BridgeChannel() || !window.OpenedBridge()) return 0;
        CBridgeSettings settings = window.BridgeChannel()->Settings();
        settings.busType = busType;
        settings.busNumber = 0;
        settings.nodeId = nodeId;
        settings.timeout = 1000;
        window.BridgeChannel()->Configure(settings);
        return bridgeNodeAnswer;
    }
    uint16_t nodeId = 5;
    uint16_t busType = CBridgeCodesys::kBusCanOpen;
};

class TeskBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A loopback address of this process's own: test processes run side by side.
        const auto pid = static_cast<uint32_t>(::getpid());
        address = 0x7F000000u | ((pid % 250 + 1) << 16) | ((pid / 250 % 250 + 1) << 8) | 1u;
        std::filesystem::copy_file(testsupport::ShippedDescription(),
                                   testsupport::AddBrand(packages, root.path()) / "ServoDrive_1201.xml");
        bridge.AddStandardBuses();
        bridge.AddNode(1, 5, false);
        std::string error;
        ASSERT_TRUE(bridge.LoadDictionary(1, 5, testsupport::ShippedDescription().string(), &error)) << error;
        bridge.AddIdentity(1, 5, true);
        ASSERT_EQ(bridge.Start(address), "");
        device = std::make_unique<CTesk>(&owner, &packages);
        CTesksWnd& wnd = device->EnsureCommWindow();
        wnd.Core()->AddChannel("OFFLINE", kChannelOffline);
        channel = wnd.Core()->AddChannel("TCP Bridge", kChannelTcpBridge);
        ASSERT_GE(channel, 0);
    }
    void TearDown() override {
        device.reset();
        bridge.Stop();
    }

    // What the connect dialog leaves in the record when the user picks the bridge entry.
    void ChooseBridge() {
        _CONNECTIONINFO& c = device->CommWindow()->Connection();
        c.channelIndex = channel;
        c.uiKind = 5;
        c.bcIpAddress = address;
    }

    platform::TemporaryRoot root;
    platform::MessageLoop loop;
    std::shared_ptr<platform::ScriptedPrompt> prompts = std::make_shared<platform::ScriptedPrompt>();
    platform::ScopedPromptHandler promptScope{prompts};
    CXmlPackageList packages;
    devsim::BridgeSimulator bridge;
    BridgeOwner owner;
    std::unique_ptr<CTesk> device;
    uint32_t address = 0;
    int channel = -1;
};

TEST_F(TeskBridgeTest, ConnectsThroughTheBridgeEntry) {
    // The connect dialog answers -1: the bridge is opened, its node dialog confirms the drive.
    owner.connectAnswers = {-1};
    ChooseBridge();
    ASSERT_EQ(device->ConnectAndInitialize(), 0) << ::testing::PrintToString(prompts->texts());
    EXPECT_TRUE(owner.Called("bridge node dialog"));
    EXPECT_TRUE(device->m_identified);
    EXPECT_EQ(device->m_deviceKind, 1);
    EXPECT_EQ(device->GroupCapacity(), 100);
    EXPECT_EQ(device->GetConnectionText(), strprintf("%u.%u.%u.%u - CAN0 - Node 5", address >> 24, address >> 16 & 0xFF,
                                                     address >> 8 & 0xFF, address & 0xFF));
    // The bridge's groups exist; their commands cannot fill parameter cells, so the cells are not added.
    EXPECT_GE(device->StatusGroup(0), 0);
    uint32_t value = 0;
    EXPECT_EQ(device->WriteValue("MaxTorque", 432), 0) << device->LastErrorText();
    EXPECT_EQ(device->ReadValue("MaxTorque", &value), 0) << device->LastErrorText();
    EXPECT_EQ(value, 432u);
    // The brackets pause the bridge's cyclic timer.
    device->PauseBackgroundPolling();
    EXPECT_EQ(device->PauseDepth(), 1);
    device->ResumeBackgroundPolling();
    device->Disconnect(true);
    EXPECT_FALSE(device->m_identified);
}

TEST_F(TeskBridgeTest, ProgramDownloadCountsTicks) {
    owner.connectAnswers = {-1};
    ChooseBridge();
    ASSERT_EQ(device->ConnectAndInitialize(), 0);
    const std::filesystem::path image = root.path() / "program.bin";
    std::vector<uint8_t> bytes(3000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::vector<std::pair<platform::WPARAM, platform::LPARAM>> messages;
    platform::FunctionTarget window([&](platform::UINT, platform::WPARAM code, platform::LPARAM value) {
        messages.emplace_back(code, value);
        return 0;
    });
    ASSERT_EQ(device->DownloadProgram(image.string(), window.handle()), 0) << device->Api()->Core()->GetLastErrorText();
    ASSERT_TRUE(
        loop.pumpUntil([&] { return !messages.empty() && messages.back().first == 12; }, std::chrono::seconds(10)))
        << ::testing::PrintToString(messages) << device->Api()->Core()->GetDownloadLastError().text;
    // Ticks expected at the first rate of 2000 bytes a second: 3000 x 5 / 2000 + 1.
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages[0], (std::pair<platform::WPARAM, platform::LPARAM>{10, 8}));
    EXPECT_EQ(messages[1], (std::pair<platform::WPARAM, platform::LPARAM>{14, 0}));
    EXPECT_EQ(messages.back(), (std::pair<platform::WPARAM, platform::LPARAM>{12, 3000}));
    EXPECT_EQ(bridge.Object(1, 5, 0x2104, 0), bytes);
}

// Saving the program takes the drive longer than the bridge's own time-out: the reply time-out is
// raised for that write and given back afterwards.
TEST_F(TeskBridgeTest, ProgramSaveWaitsLongerForItsAnswer) {
    owner.connectAnswers = {-1};
    ChooseBridge();
    ASSERT_EQ(device->ConnectAndInitialize(), 0);
    device->PauseBackgroundPolling();
    // The unlock answers in time, the save's answer comes after the bridge's 1000 ms.
    bridge.DelayResponses(2500, 1, 1);
    EXPECT_EQ(device->SaveProgramToEeprom(), 0) << device->LastErrorText();
    // Given back: a late answer to a plain write is a failure again.
    bridge.DelayResponses(2500, 1);
    EXPECT_NE(device->WriteValue("MaxTorque", 5), 0);
    device->ResumeBackgroundPolling();
}

TEST_F(TeskBridgeTest, RefusedNodeDialogClosesTheBridge) {
    owner.bridgeNodeAnswer = 2;
    owner.connectAnswers = {-1, platform::IDCANCEL};
    ChooseBridge();
    EXPECT_EQ(device->ConnectAndInitialize(), 2);
    EXPECT_TRUE(owner.Called("bridge node dialog"));
    const CBridgeCodesys* channelObject = device->CommWindow()->BridgeChannel();
    ASSERT_NE(channelObject, nullptr);
    EXPECT_TRUE(channelObject->Bridges().empty());

    // No bridge at the address: its error is shown and the dialog comes again.
    bridge.Stop();
    prompts->clear();
    prompts->answer(platform::IDOK);
    owner.connectAnswers = {-1, platform::IDCANCEL};
    ChooseBridge();
    EXPECT_EQ(device->ConnectAndInitialize(), 2);
    ASSERT_GE(prompts->count(), 1u);
    EXPECT_EQ(prompts->records()[0].request.caption, "Error connecting to bridge");
}

}  // namespace

TEST_F(TeskBridgeTest, EsiMemoryOfAnEtherCatSlave) {
    bridge.AddNode(2, 7, true);
    std::string error;
    ASSERT_TRUE(bridge.LoadDictionary(2, 7, testsupport::ShippedDescription().string(), &error)) << error;
    bridge.AddIdentity(2, 7, true);
    owner.nodeId = 7;
    owner.busType = CBridgeCodesys::kBusEtherCat;
    owner.connectAnswers = {-1};
    ChooseBridge();
    ASSERT_EQ(device->ConnectAndInitialize(), 0) << ::testing::PrintToString(prompts->texts());
    ASSERT_TRUE(device->m_tcpBridgeConnection);
    bridge.SetObjectValue(2, 7, 0x201D, 0, 0, 2);
    EXPECT_EQ(device->UpdateEsiEeprom({}), 0) << device->LastErrorText();
    EXPECT_EQ(bridge.Object(2, 7, 0x200D, 0), (std::vector<uint8_t>{0x18, 0x15})) << "5400 written";
    uint8_t pdi = 0xFF;
    bridge.WithNode(2, 7, [&](devsim::BridgeSimNode& node) { pdi = node.registers[0x0500]; });
    EXPECT_EQ(pdi, 0) << "the memory access is back with the slave's controller";
    EXPECT_TRUE(prompts->records().empty());
}
