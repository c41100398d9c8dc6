// The device object over the bridge-library channel: a connection string names the channel and the
// node behind the client library, and a lost link offers no Retry.
#include <cstring>
#include <fstream>
#include <iterator>

#include "comm/Tavrix.h"
#include "comm/TesksWnd.h"
#include "testsupport/TeskFixture.h"
#include "platform/AppFolders.h"
#include "tools/devsim/BridgeSimulator.h"

namespace {

constexpr uint8_t kCanBus = 1;  // CANopen net 0 of the simulator
constexpr uint16_t kNode = 5;

class TeskTavrixTest : public ::testing::Test {
protected:
    // The same shipped description goes into the brand folder for the device object and into the
    // simulated node, so both sides agree on the cells. The bridge is fully set up and started
    // before the device object exists.
    void SetUp() override {
        platform::SetProgramFolder(TAVRIX_FOLDER);
        address = devsim::OwnLoopbackAddress(60);
        std::filesystem::copy_file(testsupport::ShippedDescription(),
                                   testsupport::AddBrand(packages, root.path()) / "ServoDrive_1201.xml");
        bridge.AddStandardBuses();
        bridge.AddNode(kCanBus, kNode, false);
        std::string error;
        ASSERT_TRUE(bridge.LoadDictionary(kCanBus, kNode, testsupport::ShippedDescription().string(), &error)) << error;
        bridge.AddIdentity(kCanBus, kNode, true);
        ASSERT_EQ(bridge.Start(address), "");
        ASSERT_EQ(bridge.StartNodeServer(), "");
        device = std::make_unique<CTesk>(&owner, &packages);
        CTesksWnd& wnd = device->EnsureCommWindow();
        wnd.Core()->AddChannel("OFFLINE", kChannelOffline);
        // The name has to match the start of the connection string in Connect. The returned index
        // is kept because the loss message and the channel lookup both need it.
        channel = wnd.Core()->AddChannel("Tavrix", kChannelBridgeLibrary);
        ASSERT_GE(channel, 0);
    }
    // The device goes first, while the bridge can still answer its closing requests; the program
    // folder is released last.
    void TearDown() override {
        device.reset();
        bridge.Stop();
        platform::ReleaseProgramFolders();
    }

    // The address is printed from its highest byte down. The shifts bind tighter than the mask, so
    // "address >> 16 & 0xFF" is the second byte. CAN0 in the text is the net the simulator knows
    // as bus 1.
    int Connect() {
        device->CommWindow()->SetPendingConnectionString(strprintf("Tavrix:TCPIP %u.%u.%u.%u CAN0 Node%u timeout1000",
                                                                   address >> 24, address >> 16 & 0xFF,
                                                                   address >> 8 & 0xFF, address & 0xFF, kNode));
        return device->ConnectAndInitialize();
    }
    // Null when the channel's object is of another type, so a test that uses the result relies on
    // the channel made in SetUp.
    CTavrix* Tavrix() { return dynamic_cast<CTavrix*>(device->Api()->Core()->GetChannelObject(channel)); }

    platform::TemporaryRoot root;
    platform::MessageLoop loop;
    std::shared_ptr<platform::ScriptedPrompt> prompts = std::make_shared<platform::ScriptedPrompt>();
    // Initialised from prompts, so it must stay declared after it.
    platform::ScopedPromptHandler promptScope{prompts};
    CXmlPackageList packages;
    devsim::BridgeSimulator bridge;
    testsupport::RecordingOwner owner;
    // Held by pointer because it may be created only after the program folder and the packages are
    // prepared, and has to go before the bridge stops.
    std::unique_ptr<CTesk> device;
    uint32_t address = 0;
    int channel = -1;
};

}  // namespace

TEST_F(TeskTavrixTest, LostLinkOffersNoRetry) {
    ASSERT_EQ(Connect(), 0) << ::testing::PrintToString(prompts->texts()) << device->LastErrorText();
    EXPECT_TRUE(device->m_identified);
    uint32_t value = 0;
    // A write and a read back prove that the link carries values before it is declared lost.
    EXPECT_EQ(device->WriteValue("MaxTorque", 432), 0) << device->LastErrorText();
    EXPECT_EQ(device->ReadValue("MaxTorque", &value), 0) << device->LastErrorText();
    EXPECT_EQ(value, 432u);

    // A loss noticed while the library still reports its channel up: Retry is not offered all the
    // same; Offline closes the library channel.
    ASSERT_TRUE(device->Api()->IsLinkUp());
    // Both answers are queued in advance: the first is for the connection question, the second for
    // the notice that offline mode is active.
    prompts->answer({platform::kConnectOffline, platform::IDOK});
    // The parameter packs the channel index above bit 16, a 1 at bit 8 and the kind of loss in the
    // low byte: channel 1 gives 0x10100 plus the code.
    platform::postMessage(device->CommWindow()->handle(), kConnectionLostMessage, 0,
                          static_cast<platform::LPARAM>(channel << 16 | 1 << 8 | kNodeLost));
    // A posted message is handled only while the loop is pumped. Waiting for the second prompt
    // makes sure the change to offline has run its course.
    ASSERT_TRUE(loop.pumpUntil([&] { return prompts->count() >= 2; }, std::chrono::seconds(15)));
    auto records = prompts->records();
    EXPECT_EQ(records[0].request.kind, platform::PromptKind::ConnectRetry);
    EXPECT_FALSE(records[0].request.retryAllowed);
    EXPECT_EQ(records[1].request.text, "Offline mode activated");
    EXPECT_TRUE(device->IsOffline());
    EXPECT_EQ(Tavrix()->Handle(), 0);
}

TEST_F(TeskTavrixTest, NodeGoneFromTheNetIsLostWithoutRetry) {
    ASSERT_EQ(Connect(), 0) << ::testing::PrintToString(prompts->texts()) << device->LastErrorText();
    // No loss message is posted by hand in this test, so the guard has to be at work before the
    // server sends its notice.
    ASSERT_TRUE(device->Api()->Core()->NodeGuardRunning());
    prompts->answer({platform::kConnectOffline, platform::IDOK});
    // The server tells its client the node has left the net.
    bridge.NotifyNodeLogins(0x18);
    ASSERT_TRUE(loop.pumpUntil([&] { return prompts->count() >= 2; }, std::chrono::seconds(30)));
    auto records = prompts->records();
    EXPECT_EQ(records[0].request.kind, platform::PromptKind::ConnectRetry);
    EXPECT_FALSE(records[0].request.retryAllowed);
    EXPECT_TRUE(device->IsOffline());
}

// Over the bridge library the program features are limited where the description names no class;
// the shipped servo drive (class "brushless", kind 1) has them all.
TEST_F(TeskTavrixTest, ProgramSupportFollowsTheDescriptionsClassText) {
    for (const bool withClass : {true, false}) {
        SCOPED_TRACE(withClass ? "with class" : "without class");
        // Only the copy the device object reads is rewritten; the simulated node keeps the
        // dictionary loaded in SetUp. The path has to be the one SetUp copied to.
        const std::filesystem::path brandCopy = root.path() / "modules" / "Module 1" / "Xml" / "ServoDrive_1201.xml";
        std::ifstream in(testsupport::ShippedDescription(), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!withClass) {
            // The leading blank belongs to the match, so erasing it leaves the tag well formed.
            // Only the first occurrence is removed.
            const size_t at = text.find(" Class=\"brushless\"");
            ASSERT_NE(at, std::string::npos);
            text.erase(at, std::strlen(" Class=\"brushless\""));
        }
        // The stream is a temporary, closed at the end of the statement, so the file is complete
        // before Connect reads it.
        std::ofstream(brandCopy, std::ios::binary | std::ios::trunc) << text;
        // The second pass finds the device still connected from the first; it must connect anew to
        // take in the changed description.
        if (device->m_identified) device->Disconnect(true);
        ASSERT_EQ(Connect(), 0) << ::testing::PrintToString(prompts->texts()) << device->LastErrorText();
        EXPECT_TRUE(device->ThroughBridgeLibrary());
        EXPECT_EQ(device->m_descriptionClass, withClass ? "brushless" : "");
        EXPECT_EQ(device->BridgeProgramSupportLimited(), !withClass);
    }
}
