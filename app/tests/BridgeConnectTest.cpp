// The connect procedure's TCP-bridge branch with the real bridge node dialog (driven through the
// modal hook) against the bridge simulator: the chosen node is connected; a dialog that is not
// confirmed drops the bridge and "Device connection" comes again.
#include <gtest/gtest.h>

#include <QTableWidget>

#include "app/CommStatusDlg.h"
#include "app/DlgConnectBridge.h"
#include "app/FrameDialogs.h"
#include "comm/BridgeCodesys.h"
#include "testsupport/TeskFixture.h"
#include "tools/devsim/BridgeSimulator.h"
#include "testsupport/gui/GuiTest.h"

namespace {

using app::CDlgConnectBridge;

// Runs the shell's bridge node dialog as the frame does.
class DialogOwner : public testsupport::RecordingOwner {
public:
    int RunBridgeNodeDialog(CTesksWnd& window) override {
        RecordingOwner::RunBridgeNodeDialog(window);
        return app::RunBridgeNodeDialog(window, nullptr, nullptr, false);
    }
};

class BridgeConnectTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testsupport::App(); }
    void SetUp() override {
        address = devsim::OwnLoopbackAddress(9);
        std::filesystem::copy_file(testsupport::ShippedDescription(),
                                   testsupport::AddBrand(packages, root.path()) / "ServoDrive_1201.xml");
        bridge.AddStandardBuses();
        bridge.AddNode(1, 5, false).state = 1;
        std::string error;
        ASSERT_TRUE(bridge.LoadDictionary(1, 5, testsupport::ShippedDescription().string(), &error)) << error;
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
        app::CloseFrameDialogs();
        device.reset();
        bridge.Stop();
    }

    // The bridge node dialog chooses the first node of the CANopen bus.
    void ChooseFirstNode() {
        ui::Dialog::SetModalHook([](ui::Dialog& dialog) {
            auto& d = dynamic_cast<CDlgConnectBridge&>(dialog);
            d.show();
            d.Buses()->setCurrentCell(0, 0);
            d.SendCommand(CDlgConnectBridge::IDC_SEARCH, ui::BN_CLICKED);
            d.WaitForScan();
            QCoreApplication::processEvents();
            d.Nodes()->setCurrentCell(0, 0);
            d.SendCommand(ui::IDOK, ui::BN_CLICKED);
            return d.Result();
        });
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

// "Comm. status...": the status window of the bridge that carries the connected node, kept per
// channel, wired to the real bridge; it closes itself once that connection has ended.
TEST_F(BridgeConnectTest, CommStatusCommandShowsTheConnectedNodesBridge) {
    using app::CCommStatusDlg;
    const app::FrameDialogContext context{device.get(), nullptr, false, false};
    // Before a connection the command opens nothing.
    EXPECT_TRUE(app::RunFrameDialog(0x8062, context));
    EXPECT_EQ(app::CommStatusWindow(channel), nullptr);

    owner.connectAnswers = {-1};
    ChooseFirstNode();
    ASSERT_EQ(device->ConnectAndInitialize(), 0) << ::testing::PrintToString(prompts->texts());
    ui::Dialog::SetModalHook(nullptr);
    CBridgeBrask* carrier = device->CommWindow()->CurrentNodeBridge().bridge.get();
    ASSERT_NE(carrier, nullptr);

    EXPECT_TRUE(app::RunFrameDialog(0x8062, context));
    CCommStatusDlg* w = app::CommStatusWindow(channel);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->Bridge(), carrier);
    EXPECT_EQ(w->GetItemText(CCommStatusDlg::IDC_BUS), "CANopen 0");
    EXPECT_EQ(w->GetItemText(CCommStatusDlg::IDC_NODE), "5");
    EXPECT_EQ(w->GetItemText(CCommStatusDlg::IDC_CELL_TIME), std::to_string(carrier->CellTime()));
    EXPECT_EQ(w->GetItemText(CCommStatusDlg::IDC_LEVEL), "1");
    // Closed and asked again: the same window.
    w->SendCommand(ui::IDOK, ui::BN_CLICKED);
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(app::RunFrameDialog(0x8062, context));
    EXPECT_EQ(app::CommStatusWindow(channel), w);
    EXPECT_TRUE(w->isVisible());

    // A huge size is refused before anything is reserved.
    w->SetItemText(CCommStatusDlg::IDC_BUFFER_SIZE, "99999999999999");
    prompts->answer(platform::IDOK);
    w->SendCommand(CCommStatusDlg::IDC_LOG_START, ui::BN_CLICKED);
    ASSERT_FALSE(prompts->texts().empty());
    EXPECT_EQ(prompts->texts().back(), "The buffer size is limited to 16777216 characters.");
    EXPECT_EQ(w->GetItemText(CCommStatusDlg::IDC_BUFFER_SIZE), "16777216");
    EXPECT_EQ(carrier->TraceReserve(), 0u) << "no capture started";
    // The capture: at least 100 characters reserved; a failed execution of the node's traffic lands in it.
    w->SetItemText(CCommStatusDlg::IDC_BUFFER_SIZE, "50");
    w->SendCommand(CCommStatusDlg::IDC_LOG_START, ui::BN_CLICKED);
    EXPECT_EQ(w->GetItemText(CCommStatusDlg::IDC_BUFFER_SIZE), "100");
    EXPECT_EQ(carrier->TraceReserve(), 100u);
    bridge.ShortReplyNext(102);
    uint32_t value = 0;
    device->ReadValue("statusword", &value);
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
            w->Tick();
            return w->TraceText().find(": 0x66 (102) Wrong data received") != std::string::npos;
        },
        10000))
        << w->TraceText();
    testsupport::SaveShot(*w, "CCommStatusDlg_connected");
    // The bridge's log stream at the level's low byte.
    w->SetItemText(CCommStatusDlg::IDC_LEVEL, "300");
    w->SendCommand(CCommStatusDlg::IDC_BRIDGE_LOG_START, ui::BN_CLICKED);
    EXPECT_EQ(carrier->LogLevel(), 44);
    EXPECT_TRUE(testsupport::WaitFor([&] { return bridge.LogLevels() == std::vector<uint8_t>{44}; }, 10000));
    w->SendCommand(CCommStatusDlg::IDC_BRIDGE_LOG_STOP, ui::BN_CLICKED);

    // The connection ends with its bridge: the window hides at its next tick instead of reading a
    // bridge that is gone, and the command opens nothing more.
    device->Disconnect(true);
    w->Tick();
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(w->Bridge(), nullptr);
    EXPECT_TRUE(app::RunFrameDialog(0x8062, context));
    EXPECT_FALSE(w->isVisible());
    app::CloseFrameDialogs();
    EXPECT_EQ(app::CommStatusWindow(channel), nullptr);
}

}  // namespace
