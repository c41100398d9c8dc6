// The bridge node dialog and the communication status window against the bridge simulator on a
// loopback address of this process's own: the scan of each bus, states and colours, names and
// details, another maker's node, a search during a scan, the choice written into the channel, the
// resets, and the status window's trace, buffer and log level.
#include <gtest/gtest.h>

#include <QTableWidget>

#include "app/CommStatusDlg.h"
#include "app/DlgConnectBridge.h"
#include "comm/BridgeCodesys.h"
#include "comm/LastError.h"
#include "platform/Folders.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "tools/devsim/BridgeSimulator.h"
#include "testsupport/gui/GuiTest.h"

namespace {

using namespace app;
using Dlg = CDlgConnectBridge;
using platform::strprintf;

// Each test starts with a simulator already serving both buses and a channel that has opened the
// one bridge on it. The tests share no state, because SetUp rebuilds everything.
class BridgeDialogsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testsupport::App(); }
    // The order matters: the simulator is filled and started first, since the channel's Open needs
    // something that answers at the address. The ASSERT calls stop the set-up early, so that no
    // test runs with a null bridge.
    void SetUp() override {
        address = devsim::OwnLoopbackAddress(7);
        sim.AddStandardBuses();
        struct Node {
            uint16_t id, state;
            uint16_t brand;
            const char* first;
            const char* name;
        };
        // The states cover the listed and the unlisted: 1, 2 and 3 come out as operational,
        // stopped and pre-operational, while nodes 6 (state 0) and 7 (state 7) are expected to be
        // missing from the list. Node 9 differs from the rest by its brand.
        const Node nodes[] = {
            {3, 1, devsim::kSimVendorIdentity, "Axis", "Servo 1201"},
            {4, 2, devsim::kSimVendorIdentity, "", "Servo 1201"},
            {5, 3, devsim::kSimVendorIdentity, "Lift", "Supply 40"},
            {6, 0, devsim::kSimVendorIdentity, "", "Not listed"},
            {7, 7, devsim::kSimVendorIdentity, "", "Not listed"},
            {9, 3, 0x0777, "", "Foreign drive"},
        };
        for (const Node& n : nodes) {
            sim.AddNode(1, n.id, false).state = n.state;
            sim.AddIdentity(1, n.id, false);
            // The brand decides the text colour in the list: node 9 with 0x0777 is drawn grey, the
            // others of this table are not.
            sim.SetObjectValue(1, n.id, 0x5FFD, 14, n.brand, 2);
            // 0x1A5 is 421, the number that the detail line shows in brackets after the vendor's
            // name.
            sim.SetObjectValue(1, n.id, 0x1018, 1, 0x1A5, 4);
            // The object is left out when there is no first name, so node 4 is listed as plain
            // "Servo 1201" while node 3 becomes "Axis - Servo 1201".
            if (*n.first) sim.SetObject(1, n.id, 0x6510, 4, Bytes(n.first));
            sim.SetObject(1, n.id, 0x1008, 0, Bytes(n.name));
            // Node 3 gives its version in the new format, the others in the old one.
            sim.SetObjectValue(1, n.id, 0x5FFD, 11, n.id == 3 ? 2 : 1, 2);
            // Both version objects are set on each of these nodes with different values, so the
            // detail line reveals which one was read: node 3 must show ver. 3 from sub-index 7,
            // node 4 must show ver. 7 from sub-index 4.
            sim.SetObjectValue(1, n.id, 0x5FFD, 4, 7, 4);
            sim.SetObjectValue(1, n.id, 0x5FFD, 7, 3, 4);
        }
        // A node whose identity objects are all missing.
        sim.AddNode(1, 10, false).state = 4;
        // EtherCAT slaves: vendor, product, station, state.
        sim.SetScan(2, {{0x1A5, 1, 1001, 8, 0}, {0x1A5, 1, 1002, 5, 0}, {0x42, 2, 1003, 2, 0}});
        // Station 1002 was put into the scan with state 5 but gets no objects here, and the tests
        // expect only 1001 and 1003 in the list. State 8 reads as operational and state 2 as
        // pre-operational.
        for (uint16_t station : {1001, 1003}) {
            sim.AddNode(2, station, true);
            sim.AddIdentity(2, station, false);
            sim.SetObject(2, station, 0x1008, 0, Bytes(station == 1001 ? "Servo EC" : "Other EC"));
        }
        ASSERT_EQ(sim.Start(address), "");
        channel = std::make_unique<CBridgeCodesys>(&core);
        CBridgeSettings settings;
        settings.address = address;
        channel->Configure(settings);
        bridge = channel->Open();
        ASSERT_NE(bridge, nullptr) << channel->LastErrorText();
    }
    // The channel goes while the simulator is still running, and the bridge pointer must not be
    // used after that. The last check catches a message box for which the test had queued no
    // answer.
    void TearDown() override {
        channel.reset();
        sim.Stop();
        EXPECT_EQ(prompts->unexpectedUnanswered(), "");
    }
    // String objects carry a closing zero byte, so an empty text still gives one byte.
    static std::vector<uint8_t> Bytes(const std::string& text) {
        std::vector<uint8_t> bytes(text.begin(), text.end());
        bytes.push_back(0);
        return bytes;
    }
    // The dialog is shown without a modal loop, so a test can send commands and look at the
    // controls in between. It works on the fixture's flags, so a change made through one dialog
    // also applies to the next one opened here.
    std::unique_ptr<Dlg> Open() {
        auto d = std::make_unique<Dlg>(*channel, *bridge, flags);
        d->Create();
        d->show();
        return d;
    }
    // Runs a complete search: bus row, time-out text, button, then the wait. Events are processed
    // at the end so that whatever the scan has queued reaches the table before a test reads it. A
    // refused time-out takes the same path and simply starts no scan.
    void Scan(Dlg& d, int busRow, const char* timeout = "2000") {
        d.Buses()->setCurrentCell(busRow, 0);
        d.SetItemText(Dlg::IDC_TIMEOUT, timeout);
        d.SendCommand(Dlg::IDC_SEARCH, ui::BN_CLICKED);
        d.WaitForScan();
        QCoreApplication::processEvents();
    }
    // The texts come in row order, so comparing a column also checks the sorting. Every row needs
    // an item in the column, because item() returns null for an empty cell.
    static std::vector<std::string> Column(const Dlg& d, int column) {
        std::vector<std::string> out;
        for (int r = 0; r < d.Nodes()->rowCount(); ++r) out.push_back(d.Nodes()->item(r, column)->text().toStdString());
        return out;
    }

    platform::TemporaryRoot root;  // the bridge log file's folder
    uint32_t address = 0;
    devsim::BridgeSimulator sim;
    CLastError core;
    std::unique_ptr<CBridgeCodesys> channel;
    // Obtained from the channel's Open and never deleted here.
    CBridgeBrask* bridge = nullptr;
    BridgeWizardFlags flags;
    std::shared_ptr<platform::ScriptedPrompt> prompts = std::make_shared<platform::ScriptedPrompt>();
    // Declared after the prompts it is built from, so it is also destroyed before them.
    platform::ScopedPromptHandler scope{prompts};
};

// Follows one dialog from the refused time-out through two scans to the choice. Rows 0 to 4 stand
// for nodes 3, 4, 5, 9 and 10 throughout, and the row numbers below depend on that.
TEST_F(BridgeDialogsTest, CanOpenScanStatesNamesAndChoice) {
    auto d = Open();
    ASSERT_EQ(d->Buses()->rowCount(), 2);
    EXPECT_EQ(d->Buses()->item(0, 0)->text().toStdString(), "CANOpen");
    EXPECT_EQ(d->Buses()->item(1, 0)->text().toStdString(), "EtherCAT");
    EXPECT_EQ(d->windowTitle().toStdString().rfind(strprintf("%u.%u.%u.%u - ", address >> 24, (address >> 16) & 0xFF,
                                                             (address >> 8) & 0xFF, address & 0xFF),
                                                   0),
              0u);
    // A time-out beyond the bound is refused with a message: no scan, the time-out as it was.
    prompts->answer(platform::IDOK);
    Scan(*d, 0, "99999999999");
    EXPECT_EQ(prompts->texts(), std::vector<std::string>{"The time-out is limited to 60000 ms."});
    EXPECT_EQ(d->ScanTimeoutMs(), 2000);
    EXPECT_EQ(d->Nodes()->rowCount(), 0);
    prompts->clear();
    // A time-out that is too short is raised without a message: 50 becomes 100, and the scan runs
    // with it.
    Scan(*d, 0, "50");
    EXPECT_EQ(d->ScanTimeoutMs(), 100);
    // Nodes 6 and 7 are absent because of their states, while node 10 is listed although its
    // identity could not be read.
    EXPECT_EQ(Column(*d, 0), (std::vector<std::string>{"3", "4", "5", "9", "10"}));
    EXPECT_EQ(Column(*d, 1),
              (std::vector<std::string>{"Axis - Servo 1201", "Servo 1201", "Lift - Supply 40", "Foreign drive", ""}));
    EXPECT_EQ(Column(*d, 2),
              (std::vector<std::string>{"operational", "stopped", "pre-operational", "pre-operational", "init"}));
    // Grey is checked as a text colour, the other three as the background of the state cell.
    const QColor green(0, 255, 0), orange(255, 128, 0), cyan(0, 255, 255), grey(128, 128, 128);
    EXPECT_EQ(d->Nodes()->item(0, 2)->background().color(), green);
    EXPECT_EQ(d->Nodes()->item(1, 2)->background().color(), orange);
    EXPECT_EQ(d->Nodes()->item(4, 2)->background().color(), cyan);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(d->Nodes()->item(3, c)->foreground().color(), grey) << c;  // another maker's brand
        EXPECT_EQ(d->Nodes()->item(4, c)->foreground().color(), grey) << c;  // no brand read
        EXPECT_NE(d->Nodes()->item(0, c)->foreground().color(), grey) << c;
    }
    d->Nodes()->setCurrentCell(0, 0);
    EXPECT_EQ(d->GetItemText(Dlg::IDC_DETAIL), "vendor: Veltrane(421)    fw: 1201 ver. 3    hw: 120");
    d->Nodes()->setCurrentCell(1, 0);
    EXPECT_EQ(d->GetItemText(Dlg::IDC_DETAIL), "vendor: Veltrane(421)    fw: 1201 ver. 7    hw: 120");
    d->Nodes()->setCurrentCell(0, 0);
    testsupport::SaveShot(*d, "CDlgConnectBridge");

    // A second search while one runs: the old scan is stopped, the list holds the new one only.
    d->SendCommand(Dlg::IDC_SEARCH, ui::BN_CLICKED);
    d->SendCommand(Dlg::IDC_SEARCH, ui::BN_CLICKED);
    d->WaitForScan();
    QCoreApplication::processEvents();
    EXPECT_EQ(Column(*d, 0), (std::vector<std::string>{"3", "4", "5", "9", "10"}));
    // The array behind the table is checked as well: entries left over from the stopped scan would
    // make it longer than 5.
    EXPECT_EQ(d->NodeArray().size(), 5u);

    // The foreign node can be chosen; the channel gets the pending node.
    d->Nodes()->setCurrentCell(3, 0);
    // Row 3 is node 9, and OK writes it into the channel's settings together with bus 0 and the
    // raised time-out of 100 ms.
    d->SendCommand(ui::IDOK, ui::BN_CLICKED);
    EXPECT_EQ(d->Result(), ui::IDOK);
    EXPECT_EQ(channel->Settings().busType, CBridgeCodesys::kBusCanOpen);
    EXPECT_EQ(channel->Settings().busNumber, 0);
    EXPECT_EQ(channel->Settings().nodeId, 9);
    EXPECT_EQ(channel->Settings().timeout, 100u);
    // The prompts were cleared after the time-out message, so this shows that choosing another
    // maker's node asks nothing.
    EXPECT_EQ(prompts->count(), 0u);
}

// Goes through the EtherCAT list, the bridge info, the bus reset and the options in one dialog,
// then opens a second dialog with the changed flags.
TEST_F(BridgeDialogsTest, EtherCatScanConnectWithoutRowAndResets) {
    auto d = Open();
    Scan(*d, 1);
    EXPECT_EQ(Column(*d, 0), (std::vector<std::string>{"1001", "1003"}));
    EXPECT_EQ(Column(*d, 2), (std::vector<std::string>{"operational", "pre-operational"}));
    EXPECT_EQ(Column(*d, 1), (std::vector<std::string>{"Servo EC", "Other EC"}));
    d->Nodes()->setCurrentCell(1, 0);
    // Vendor 0x42 is 66 and appears as a bare number, without the name that 421 gets. Only the
    // start of the line is compared.
    EXPECT_EQ(d->GetItemText(Dlg::IDC_DETAIL).rfind("vendor: 66    fw: 1201", 0), 0u)
        << d->GetItemText(Dlg::IDC_DETAIL);

    prompts->answer(platform::IDOK);
    d->SendCommand(Dlg::IDC_DETAILS, ui::BN_CLICKED);
    EXPECT_EQ(prompts->texts()[0],
              "Protocol version: 3\r\nSend buffer: 8192 bytes\r\nReceive buffer: 8192 bytes\r\nCycle time: 1000 us");
    EXPECT_EQ(prompts->records()[0].request.caption, "Bridge info");
    prompts->clear();
    // One answer for each of the two reset commands below: the first is cancelled, the second
    // confirmed.
    prompts->answer(platform::IDCANCEL).answer(platform::IDOK);
    d->SendCommand(Dlg::IDC_RESET_BUS, ui::BN_CLICKED);
    EXPECT_EQ(d->GetItemText(Dlg::IDC_DETAIL).rfind("vendor", 0), 0u);  // cancelled: nothing done
    d->SendCommand(Dlg::IDC_RESET_BUS, ui::BN_CLICKED);
    EXPECT_EQ(prompts->records()[1].request.caption, "Bus reset");
    EXPECT_FALSE(d->GetItemText(Dlg::IDC_DETAIL).empty());
    // After the confirmed reset the detail line holds some other text instead of the node's
    // details.
    EXPECT_EQ(d->GetItemText(Dlg::IDC_DETAIL).rfind("vendor", 0), std::string::npos);

    // "Options..." copies the two flags back on OK; a search ignores the bus selection without buses shown.
    ui::Dialog::SetModalHook([](ui::Dialog& dialog) {
        // The hook stands in for the modal loop: it sets both boxes to the opposite of what the
        // later checks would see by default handling of a cancel, then presses OK and hands back
        // the result.
        dialog.CheckItem(CDlgConnectBridgeOpt::IDC_SHOW_BUS, ui::BST_UNCHECKED);
        dialog.CheckItem(CDlgConnectBridgeOpt::IDC_AUTO_SCAN, ui::BST_CHECKED);
        testsupport::SaveShot(dialog, "CDlgConnectBridgeOpt");
        dialog.SendCommand(ui::IDOK, ui::BN_CLICKED);
        return dialog.Result();
    });
    d->SendCommand(Dlg::IDC_OPTIONS, ui::BN_CLICKED);
    ui::Dialog::SetModalHook(nullptr);
    EXPECT_FALSE(flags.showBus);
    EXPECT_TRUE(flags.autoScan);
    {
        // Without the bus list the last bus of the bridge is scanned, and the window opens with a search.
        auto narrow = Open();
        EXPECT_FALSE(narrow->IsItemVisible(Dlg::IDC_BUSES));
        // The automatic search may be over before the first look, so either a running scan or a
        // filled list counts as started.
        ASSERT_TRUE(testsupport::WaitFor([&] { return narrow->Scanning() || !narrow->NodeArray().empty(); }));
        narrow->WaitForScan();
        QCoreApplication::processEvents();
        EXPECT_EQ(Column(*narrow, 0), (std::vector<std::string>{"1001", "1003"}));
        testsupport::SaveShot(*narrow, "CDlgConnectBridge_nobus");
        narrow->SendCommand(ui::IDCANCEL, ui::BN_CLICKED);
        EXPECT_EQ(narrow->Result(), ui::IDCANCEL);
    }

    // Connect without a selected node ends as Cancel.
    d->Nodes()->setCurrentCell(-1, -1);
    d->SendCommand(ui::IDOK, ui::BN_CLICKED);
    EXPECT_EQ(d->Result(), ui::IDCANCEL);
}

// Takes one status window through its fields, the trace and the log level, with two more windows
// on the same bridge to show what belongs to the bridge and not to the window.
TEST_F(BridgeDialogsTest, CommunicationStatusWindow) {
    CBridgeSettings settings = channel->Settings();
    settings.busType = CBridgeCodesys::kBusCanOpen;
    settings.nodeId = 3;
    settings.timeout = 750;
    // The settings change after the bridge was opened; the window is made later and shows node 3
    // and 750 ms from them.
    channel->Configure(settings);
    CCommStatusDlg w(*channel, channel->Bridges().front());
    w.Create();
    w.show();
    EXPECT_EQ(
        w.GetItemText(CCommStatusDlg::IDC_ADDRESS),
        strprintf("%u.%u.%u.%u:4560", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF, address & 0xFF));
    EXPECT_EQ(w.GetItemText(CCommStatusDlg::IDC_BUS), "CANopen 0");
    EXPECT_EQ(w.GetItemText(CCommStatusDlg::IDC_NODE), "3");
    EXPECT_EQ(w.GetItemText(CCommStatusDlg::IDC_USER_TIMEOUT), "750");
    EXPECT_EQ(w.GetItemText(CCommStatusDlg::IDC_CELL_TIME), "1000");  // no node opened
    EXPECT_EQ(w.GetItemText(CCommStatusDlg::IDC_SEND_BUFFER), "8192");
    EXPECT_TRUE(w.TimerRunning());
    // The tick is called by hand, so the test need not wait for the timer.
    w.Tick();
    EXPECT_EQ(w.GetItemText(CCommStatusDlg::IDC_ERRORS), "0");

    w.SetItemText(CCommStatusDlg::IDC_BUFFER_SIZE, "50");
    w.SendCommand(CCommStatusDlg::IDC_LOG_START, ui::BN_CLICKED);
    // Sizes under 100 are raised, and the field shows the size really used.
    EXPECT_EQ(w.GetItemText(CCommStatusDlg::IDC_BUFFER_SIZE), "100");
    // The same button starts and stops the trace; its text tells which comes next.
    EXPECT_EQ(w.GetItemText(CCommStatusDlg::IDC_LOG_START), "Stop");
    EXPECT_TRUE(bridge->TraceOn());
    EXPECT_EQ(bridge->TraceReserve(), 100u);
    // A failed execution lands in the trace.
    sim.SetSilent(true);
    const int group = bridge->CreateGroup();
    bridge->SetCurrent(1, 3);
    uint16_t state = 0;
    uint32_t result = 0;
    bridge->AddCanGetSlaveState(group, &state, &result);
    EXPECT_NE(bridge->ExecuteGroup(group, 100, 0), 0u);
    sim.SetSilent(false);
    w.Tick();
    EXPECT_NE(w.TraceText().find(": 0x"), std::string::npos) << w.TraceText();
    const std::string captured = w.TraceText();
    // Another window's Start leaves the running trace alone.
    CCommStatusDlg other(*channel, channel->Bridges().front());
    other.Create();
    other.show();
    other.SetItemText(CCommStatusDlg::IDC_BUFFER_SIZE, "5000");
    other.SendCommand(CCommStatusDlg::IDC_LOG_START, ui::BN_CLICKED);
    // The text and the reserve of 100 are unchanged, so neither a restart nor the other window's
    // 5000 took effect.
    EXPECT_EQ(bridge->TraceText(), captured);
    EXPECT_EQ(bridge->TraceReserve(), 100u);
    testsupport::SaveShot(w, "CCommStatusDlg");
    // The second press stops the trace and also empties the bridge's text, which is why the
    // screenshot is taken before it.
    w.SendCommand(CCommStatusDlg::IDC_LOG_START, ui::BN_CLICKED);
    EXPECT_FALSE(bridge->TraceOn());
    EXPECT_EQ(bridge->TraceText(), "");

    struct Level {
        const char* text;
        int level;
    };
    std::vector<uint8_t> sent;
    // The level is cut to its low byte and a result of 0 becomes 1: 300 - 256 = 44, and 256 gives
    // 0 and so 1. Negative input also gives 1, not its low byte, which for -3 would be 253.
    for (const Level& l : {Level{"0", 1}, Level{"-3", 1}, Level{"256", 1}, Level{"300", 44}, Level{"5", 5}}) {
        SCOPED_TRACE(l.text);
        w.SetItemText(CCommStatusDlg::IDC_LEVEL, l.text);
        w.SendCommand(CCommStatusDlg::IDC_BRIDGE_LOG_START, ui::BN_CLICKED);
        EXPECT_EQ(w.LogLevel(), l.level);
        EXPECT_EQ(bridge->LogLevel(), l.level);
        // The bridge's log stream opens at that level.
        sent.push_back(static_cast<uint8_t>(l.level));
        // The simulator learns of the level over the connection, so the test waits for its list to
        // grow. Stopping afterwards lets the next level open a stream of its own.
        EXPECT_TRUE(testsupport::WaitFor([&] { return sim.LogLevels().size() == sent.size(); }, 10000));
        w.SendCommand(CCommStatusDlg::IDC_BRIDGE_LOG_STOP, ui::BN_CLICKED);
    }
    EXPECT_EQ(sim.LogLevels(), sent);
    // A window made later shows the bridge's level.
    CCommStatusDlg later(*channel, channel->Bridges().front());
    later.Create();
    EXPECT_EQ(later.GetItemText(CCommStatusDlg::IDC_LEVEL), "5");
    // OK hides the window and stops its timer with it.
    w.SendCommand(ui::IDOK, ui::BN_CLICKED);
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(w.TimerRunning());
}

}  // namespace
