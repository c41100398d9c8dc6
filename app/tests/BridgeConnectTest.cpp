// The connect procedure's TCP-bridge branch with the real bridge node dialog (driven through the
// modal hook) against the bridge simulator: the chosen node is connected; a dialog that is not
// confirmed drops the bridge and "Device connection" comes again.
#include <gtest/gtest.h>

#include <QTableWidget>

#include "app/DlgConnectBridge.h"
#include "app/FrameDialogs.h"
#include "comm/BridgeCodesys.h"
#include "device/tests/TeskFixture.h"
#include "tools/devsim/BridgeSimulator.h"
#include "ui/tests/TestSupport.h"

namespace {

using app::CDlgConnectBridge;

// Runs the shell's bridge node dialog as the frame does.
class DialogOwner : public tesktest::RecordingOwner {
public:
    int RunBridgeNodeDialog(CTesksWnd& window) override {
        RecordingOwner::RunBridgeNodeDialog(window);
        return app::RunBridgeNodeDialog(window, nullptr, false);
    }
};

class BridgeConnectTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ui::test::App(); }
    void SetUp() override {
        address = devsim::OwnLoopbackAddress(9);
        auto b = std::make_unique<CBrand>();
        b->m_strName = "Veltrane";
        b->m_strSelected = (root.path() / "modules" / "Module 1" / "Xml").string();
        b->m_strDataFolder = (root.path() / "common").string();
        std::filesystem::create_directories(b->m_strSelected);
        std::filesystem::create_directories(platform::userDataFolder());
        packages.m_arrBrands.push_back(std::move(b));
        std::filesystem::copy_file(
            tesktest::ShippedDescription(),
            std::filesystem::path(packages.m_arrBrands[0]->m_strSelected) / "ServoDrive_1201.xml");
        bridge.AddStandardBuses();
        bridge.AddNode(1, 5, false).state = 1;
        std::string error;
        ASSERT_TRUE(bridge.LoadDictionary(1, 5, tesktest::ShippedDescription().string(), &error)) << error;
        bridge.AddIdentity(1, 5, true);
        ASSERT_EQ(bridge.Start(address), "");
        device = std::make_unique<CTesk>(&owner, &packages);
        CTesksWnd& wnd = device->EnsureCommWindow();
        wnd.Core()->AddChannel("OFFLINE", kChannelOffline);
        channel = wnd.Core()->AddChannel("TCP Bridge", kChannelTcpBridge);
        _CONNECTIONINFO& c = wnd.Connection();
        c.channelIndex = channel;
        c.uiKind = 5;
        c.bcIpAddress = address;
    }
    void TearDown() override {
        ui::Dialog::SetModalHook(nullptr);
        device.reset();
        bridge.Stop();
    }

    platform::TemporaryRoot root;
    std::shared_ptr<platform::ScriptedPrompt> prompts = std::make_shared<platform::ScriptedPrompt>();
    platform::ScopedPromptHandler promptScope{prompts};
    CXmlPackageList packages;
    devsim::BridgeSimulator bridge;
    DialogOwner owner;
    std::unique_ptr<CTesk> device;
    uint32_t address = 0;
    int channel = -1;
};

TEST_F(BridgeConnectTest, ChosenNodeIsConnectedAndARefusalShowsTheConnectDialogAgain) {
    struct Case {
        const char* what;
        bool choose;
        int result;
    };
    const Case cases[] = {{"cancelled", false, 2}, {"node chosen", true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        owner.ClearCalls();
        owner.connectAnswers = c.choose ? std::vector<int>{-1} : std::vector<int>{-1, platform::IDCANCEL};
        ui::Dialog::SetModalHook([&](ui::Dialog& dialog) {
            auto& d = dynamic_cast<CDlgConnectBridge&>(dialog);
            d.show();
            d.Buses()->setCurrentCell(0, 0);
            d.SendCommand(CDlgConnectBridge::IDC_SEARCH, ui::BN_CLICKED);
            d.WaitForScan();
            QCoreApplication::processEvents();
            EXPECT_EQ(d.Nodes()->rowCount(), 1);
            if (c.choose) d.Nodes()->setCurrentCell(0, 0);
            d.SendCommand(c.choose ? ui::IDOK : ui::IDCANCEL, ui::BN_CLICKED);
            return d.Result();
        });
        EXPECT_EQ(device->ConnectAndInitialize(), c.result) << ::testing::PrintToString(prompts->texts());
        const auto calls = owner.Calls();
        const auto dialogs = std::count(calls.begin(), calls.end(), std::string("connect dialog"));
        EXPECT_EQ(dialogs, c.choose ? 1 : 2);  // refused: "Device connection" again
        if (!c.choose) {
            ASSERT_NE(device->CommWindow()->BridgeChannel(), nullptr);
            EXPECT_TRUE(device->CommWindow()->BridgeChannel()->Bridges().empty());  // the bridge was dropped
            continue;
        }
        EXPECT_TRUE(device->m_identified);
        const _CONNECTIONINFO& record = device->CommWindow()->Connection();
        EXPECT_EQ(record.bcBus, 2);
        EXPECT_EQ(record.bcNet, 0);
        EXPECT_EQ(record.bcNode, 5);
        EXPECT_EQ(record.bcTimeoutMs, 2000u);
        device->Disconnect(true);
    }
}

}  // namespace
