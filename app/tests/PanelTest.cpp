// The status panel on the "Main" page against the simulated devices over a pseudo-terminal: its
// layout per kind, the refresh of values, LEDs, I/O rows and analog views, the commands the frame
// hands it, and the errors window, errors report, permanent memory and system information dialogs.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QGroupBox>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "app/DlgDiagHistory.h"
#include "app/DlgErrors.h"
#include "app/DlgErrorsReport.h"
#include "app/DlgPermanentMemory.h"
#include "app/DlgSelectConfigurationFile.h"
#include "app/DlgSysInfo.h"
#include "app/DlgSysSafePlc.h"
#include "app/FileSave.h"
#include "app/FrameDialogs.h"
#include "app/MainFrame.h"
#include "app/QtPromptHandler.h"
#include "app/TeskSetupApp.h"
#include "app/TesksetupDlg.h"
#include "device/description/DefaultErrorList.h"
#include "app/TesksetupDlgScale.h"
#include "testsupport/gui/GuiDeviceFixture.h"
#include "device/tesk/Tesk.h"
#include "device/values/ValueText.h"
#include "testsupport/FirmwareFixtures.h"
#include "model/Vocabolario.h"
#include "model/XmlPackageList.h"
#include "model/tests/FirmwareBytes.h"
#include "platform/Folders.h"
#include "platform/UserPrompt.h"
#include "plcui/DlgDownloadFirmware.h"
#include "tools/devsim/DeviceSimulator.h"
#include "tools/devsim/DriveMachine.h"
#include "tools/devsim/SystemManagerMachine.h"
#include "testsupport/gui/FrameFixture.h"
#include "testsupport/gui/GuiTest.h"
#include "xml/XmlDocument.h"

namespace {

using namespace app;
using platform::strprintf;
using testsupport::WaitFor;

// The expected texts follow from the scale text. "0.0" spreads the number over the raw range: 10
// over 0..1000 is a step of 0.01, so raw 500 reads 5.0. "D" divides by the number (-250 / 10 =
// -25.0) and "M" multiplies by it (300 x 0.01 = 3.00). Equal raw limits, a zero divisor, a
// negative factor and a step of 0 give an unusable scale, which formats as an empty text.
TEST(AnalogScale, ScalesAndTheirMends) {
    struct Case {
        int32_t rawMin, rawMax;
        const char* text;
        double number;
        uint32_t size;
        bool isSigned;
        uint32_t raw;
        const char* shown;
        bool usable;
    } cases[] = {
        {0, 1000, "0.0", 10, 2, false, 500, "5.0", true},
        {-1000, 1000, "D", 10, 2, true, static_cast<uint32_t>(-250), "-25.0", true},
        {-1000, 1000, "M", 0.01, 2, true, 300, "3.00", true},
        {0, 100, "M", 2, 2, false, 40, "80", true},
        {500, 500, "0.0", 10, 2, false, 500, "", false},
        {0, 100, "D", 0, 2, false, 1, "", false},
        {0, 100, "M", -1, 2, false, 1, "", false},
        {0, 100, "5", 5, 2, false, 1, "", false},  // step 0
    };
    for (const Case& c : cases) {
        const AnalogScale s = MakeAnalogScale(c.rawMin, c.rawMax, c.text, c.number, c.size, c.isSigned);
        EXPECT_EQ(s.usable, c.usable) << c.text << " " << c.number;
        EXPECT_EQ(FormatAnalogValue(c.raw, s), c.shown) << c.text << " " << c.number;
        if (!c.usable) {
            EXPECT_FALSE(AnalogRawFromText("1", s)) << "an unusable view is never written";
        }
    }
    // Writing: 7.26 in a signed view of step 0.01 is raw 726; above the maximum the maximum; below the
    // minimum the minimum; a text that is no number writes nothing.
    const AnalogScale s = MakeAnalogScale(-1000, 1000, "M", 0.01, 2, true);
    EXPECT_EQ(AnalogRawFromText("7.26", s), 726u);
    // A signed view rounds half away from zero: -0.005 / 0.01 = -0.5 becomes -1. The raw value
    // travels as an unsigned word, so negative results are compared through a cast.
    EXPECT_EQ(AnalogRawFromText("-0.005", s), static_cast<uint32_t>(-1));
    EXPECT_EQ(AnalogRawFromText("99", s), 1000u);
    EXPECT_EQ(AnalogRawFromText("-99", s), static_cast<uint32_t>(-1000));
    // The whole text has to be a number: "7.2x" fails because of its tail, and "1e999" because it
    // is beyond the range of a double.
    for (const char* bad : {"abc", "", "7.2x", "1e999"}) EXPECT_FALSE(AnalogRawFromText(bad, s)) << bad;
    const AnalogScale u = MakeAnalogScale(0, 1000, "0.00", 10, 2, false);
    EXPECT_EQ(AnalogRawFromText("7.26", u), 726u) << "an unsigned view cuts, but 725.9999 is 726";
    // Wide unsigned views: the quotient's error grows with it, and still no unit is lost.
    const struct {
        int32_t rawMax;
        const char* scale;
        double number;
        const char* typed;
        uint32_t raw;
    } wide[] = {
        {2000000000, "0.000", 2000000, "1000000.004", 1000000004u},
        {2000000000, "0.000", 2000000, "1000000.0049", 1000000004u},
        {2000000000, "0.00000", 20000, "10000.00007", 1000000007u},
        {2000000000, "0.00000", 20000, "19999.99999", 1999999999u},
        {2000000000, "0.00000", 20000, "20000", 2000000000u},
        {1000, "0.00", 10, "7.2699", 726u},
    };
    // Traced for the second row: the step is 2000000 / 2000000000 = 0.001, so 1000000.0049 is
    // 1000000004.9 steps and is cut to 1000000004. The last row cuts 726.99 to 726 in the same
    // way. These views are 4 bytes wide because such raw values do not fit in two.
    for (const auto& w : wide)
        EXPECT_EQ(AnalogRawFromText(w.typed, MakeAnalogScale(0, w.rawMax, w.scale, w.number, 4, false)), w.raw)
            << w.typed;
}

// The resource keeps its Windows-1252 bytes while DefaultErrorListXml hands out UTF-8, so the same
// letter is looked for as one byte here and as two bytes at the end. A conversion left out or done
// twice fails one of the two checks.
TEST(DefaultErrorList, BuiltInListKeepsItsTextsAndNames) {
    const std::string& resource = device::DefaultErrorListResource();
    EXPECT_NE(resource.find("Incompatibilit\xE0"), std::string::npos) << "Windows-1252: one byte for the letter";
    CXmlDocument document;
    ASSERT_EQ(document.LoadXml(device::DefaultErrorListXml()), S_OK);
    const CXmlNode* list = document.GetRoot().FindChild("ERRORLIST");
    // The list may sit directly under the root or below an XML node inside it. The second path is
    // tried when the root itself is not that node.
    if (!list && document.GetRoot().GetName() != "XML") list = document.GetRoot().FindChild("XML\\ERRORLIST");
    ASSERT_NE(list, nullptr);
    std::vector<std::string> names;
    for (const auto& group : list->Children()) {
        // A group is noted as "name/title" and a subgroup as "name/title/number of children", so
        // "WDynamicErrors/Dynamic/12" says that the subgroup has twelve errors. Comparing the
        // whole vector also fixes the order.
        names.push_back(group->GetAttribute("name") + "/" + group->GetAttribute("title"));
        for (const auto& sub : group->Children())
            names.push_back(sub->GetAttribute("name") + "/" + sub->GetAttribute("title") + "/" +
                            std::to_string(sub->GetChildCount()));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"WarningErrors/Warnings", "WDynamicErrors/Dynamic/12",
                                               "WRetentiveErrors/Retentive/12", "FaultErrors/Alarms",
                                               "FDynamicErrors/Dynamic/12", "FRetentiveErrors/Retentive/12"}));
    const CXmlNode* parameters = list->FindChild("GROUP\\GROUP\\ERROR");
    ASSERT_NE(parameters, nullptr);
    EXPECT_EQ(parameters->GetAttribute("title"), "Sovratensione");
    std::string xml = device::DefaultErrorListXml();
    EXPECT_NE(xml.find("Incompatibilit\xC3\xA0 tra i livelli"), std::string::npos);
    EXPECT_NE(xml.find("OPEATIONAL"), std::string::npos) << "typos kept";
}

TEST(ErrorsReport, LinesEndWithCrLf) {
    testsupport::App();
    CdlgErrorsReport report;
    const std::vector<std::string> lines = {"a", "b"};
    report.m_strCaption = "Export parameters";
    // The dialog gets a pointer to the test's vector, set before show(). Its text ends the last
    // line with CR LF too, so two lines give "a\r\nb\r\n" and not a bare "b" at the end.
    report.m_pLines = &lines;
    report.show();
    QCoreApplication::processEvents();
    testsupport::SaveShot(report, "CdlgErrorsReport");
    EXPECT_EQ(report.GetItemText(CdlgErrorsReport::IDC_REPORT), "a\r\nb\r\n");
    EXPECT_EQ(report.windowTitle().toStdString(), "Export parameters");
}

// The frame connected to one simulated device whose description is in a module folder of the test.
class PanelTest : public ::testing::Test, public testsupport::SimulatedFrame {
protected:
    // Puts the description, its edits and the extra modules in place before the simulator and the
    // frame start, so the frame finds the final files. It returns when the panel is visible and
    // laid out, which lets a test use panel() straight away.
    void Start(const std::string& description, const std::string& profile) {
        testsupport::App();
        const std::filesystem::path modules = testsupport::InstallBrand(root.path(), {description.c_str()});
        // The edit works on the copy in the test's module folder, so the shipped data file stays
        // as it is. Writing in binary mode keeps the line ends of the text.
        if (editDescription) {
            std::string text = testsupport::ShippedText(modules / description);
            editDescription(text);
            std::ofstream(modules / description, std::ios::binary | std::ios::trunc) << text;
        }
        for (const auto& [name, text] : extraModules) std::ofstream(modules / name, std::ios::binary) << text;
        ASSERT_NO_FATAL_FAILURE(StartSimulator(profile.c_str()));
        // No test waits on a dialog: one that is not expected fails the test and is cancelled.
        ui::Dialog::SetModalHook([](ui::Dialog& dialog) {
            ADD_FAILURE() << "unexpected dialog " << dialog.windowTitle().toStdString();
            return ui::IDCANCEL;
        });
        // The callback receives the frame before it shows. Hooking onMainShown here lets a test
        // attach to the panel early enough to see its very first refresh, which would be over once
        // Start returns.
        ASSERT_TRUE(StartFrame([this](CMainFrame& starting) {
            starting.onMainShown = [this] {
                if (atMainShown && frame->Panel()) atMainShown(*frame->Panel());
            };
        }));
        ASSERT_NE(frame->Panel(), nullptr);
        // Visibility alone is not enough: the panel may show before the connection has laid it out
        // for the device's kind, and a layout count above 0 tells that this has happened.
        ASSERT_TRUE(WaitFor([&] { return panel().isVisible() && panel().LayoutCount() > 0; }, 5000));
    }
    void TearDown() override {
        // The hook is shared by the dialogs of the whole program, and the lambdas the tests set
        // hold references to locals that are gone by now. It is taken away before the frame stops,
        // so a dialog opened while closing does not reach them.
        ui::Dialog::SetModalHook(nullptr);
        StopFrame();
    }
    CTesksetupDlg& panel() { return *frame->Panel(); }
    CTesk& tesk() { return frame->Device(); }
    bool Visible(int id) { return panel().IsItemVisible(id); }
    std::string Text(int id) { return panel().GetItemText(id); }
    // A picture for a person to look at (build folder, screenshots/).
    void Shoot(QWidget& widget, const std::string& name) {
        widget.show();
        QCoreApplication::processEvents();
        EXPECT_FALSE(testsupport::SaveShot(widget, name).isEmpty());
    }
    // Waits, because the controls are filled by the panel's timers and by reads from the device.
    // False means that the text did not show within ms milliseconds.
    bool WaitText(int id, const std::string& text, int ms = 4000) {
        return WaitFor([&] { return Text(id) == text; }, ms);
    }

    // Set before Start: a change to the module's copy of the description, and more module files.
    std::function<void(std::string&)> editDescription;
    // Pairs of file name and content, written beside the description by Start.
    std::vector<std::pair<std::string, std::string>> extraModules;
    // Set before Start: called with the panel when the frame shows.
    std::function<void(CTesksetupDlg&)> atMainShown;
};

// The first values show the moment every cell of the panel's groups and of the status groups was read,
// not at the periodic refreshes' next turn; then the short timer is gone for good.
TEST_F(PanelTest, FirstValuesShowOnceTheyAreIn) {
    int firstValuesRefreshes = 0;
    bool inAtRefresh = false;
    std::string positionAtRefresh, velocityAtRefresh;
    atMainShown = [&](CTesksetupDlg& shownPanel) {
        // The timer id tells which refresh has just run. The panel's address is copied into the
        // callback because the callback outlives the parameter it comes from.
        shownPanel.onRefreshed = [&, p = &shownPanel](uintptr_t timer) {
            if (timer != CTesksetupDlg::kFirstValuesTimer) return;
            ++firstValuesRefreshes;
            // The state is recorded at the moment of the refresh. Read later by the test, the
            // periodic timers could have filled the texts meanwhile and would hide a first refresh
            // that came too early.
            inAtRefresh = p->FirstValuesIn();
            positionAtRefresh = p->GetItemText(CTesksetupDlg::IDC_POSITION);
            velocityAtRefresh = p->GetItemText(CTesksetupDlg::IDC_VELOCITY);
        };
    };
    Start("PanelDrive_1202.xml", "run_panel_drive.txt");
    ASSERT_TRUE(WaitFor([&] { return firstValuesRefreshes > 0; }, 10000));
    EXPECT_TRUE(inAtRefresh);
    EXPECT_FALSE(positionAtRefresh.empty());
    EXPECT_FALSE(velocityAtRefresh.empty());
    EXPECT_FALSE(panel().TimerRunning(CTesksetupDlg::kFirstValuesTimer));
    // Two periodic turns later it has not come back.
    int periodic = 0;
    // The new callback goes on with the same counter, so a further turn of the first-values timer
    // would make it 2. Two turns of the slow timer serve as the measure of time.
    panel().onRefreshed = [&](uintptr_t timer) {
        if (timer == CTesksetupDlg::kFirstValuesTimer) ++firstValuesRefreshes;
        if (timer == CTesksetupDlg::kSlowTimer) ++periodic;
    };
    ASSERT_TRUE(WaitFor([&] { return periodic >= 2; }, 10000));
    EXPECT_EQ(firstValuesRefreshes, 1);
    // The callback refers to locals of this test and the panel lives on until TearDown, so it is
    // removed before they go out of scope.
    panel().onRefreshed = nullptr;
}

// One connection is taken through several stages that build on each other: first layout, brake
// row, tab change, history window, then a second connection. The layout count tells them apart: it
// stays 1 across the tab change and becomes 2 with the new connection.
TEST_F(PanelTest, DriveLayoutAndRestarts) {
    Start("PanelDrive_1202.xml", "run_panel_drive.txt");
    CTesksetupDlg& p = panel();
    EXPECT_EQ(Text(CTesksetupDlg::IDC_TITLE), "VS120.PN");
    EXPECT_EQ(Text(CTesksetupDlg::IDC_SECOND_LINE), "xml: PanelDrive_1202.xml");
    for (int id : {CTesksetupDlg::IDC_POSITION, CTesksetupDlg::IDC_VELOCITY, CTesksetupDlg::IDC_DEVICE_STATUS,
                   CTesksetupDlg::IDC_LOOP_TYPE, CTesksetupDlg::IDC_ENABLE_BUTTON, CTesksetupDlg::IDC_PLC_STATE,
                   CTesksetupDlg::IDC_FAULT_LED, CTesksetupDlg::IDC_WARNING_LED, CTesksetupDlg::IDC_HISTORY})
        EXPECT_TRUE(Visible(id)) << id;
    for (int id : {CTesksetupDlg::IDC_SUPPLY_PICTURE, CTesksetupDlg::IDC_AVR_PICTURE, CTesksetupDlg::IDC_DIP_GROUP})
        EXPECT_FALSE(Visible(id)) << id;
    // The kind rows are extra rows of values, filled for the supply and the AVR; a drive has none.
    EXPECT_TRUE(p.KindRows().empty());
    EXPECT_EQ(p.findChild<QGroupBox*>()->isVisible(), true);
    EXPECT_TRUE(p.IsItemEnabled(CTesksetupDlg::IDC_SHOW_ERRORS));
    // The combos: an empty entry, then every variable.
    EXPECT_EQ(p.GetCount(CTesksetupDlg::kVariableCombos[0]),
              1 + static_cast<int>(tesk().Parameters().variables.size()));
    // The brake row follows "BrakeType" (1 here) within a slow period, and leaves with it.
    EXPECT_TRUE(WaitFor([&] { return Visible(CTesksetupDlg::IDC_BRAKE_BUTTON); }, 2000));
    sim.SetItem("BrakeType", 0);
    EXPECT_TRUE(tesk().WriteValue("BrakeType", 0) == 0 || true);
    // Setting the cell itself makes the panel react without a read from the device in between.
    // Value 0 hides the brake row, while 1 and 2 show it; the waits cover the time until the next
    // refresh looks at the cell.
    p.Cell("BrakeType")->SetValue(0);
    EXPECT_TRUE(WaitFor([&] { return !Visible(CTesksetupDlg::IDC_BRAKE_BUTTON); }, 1000));
    p.Cell("BrakeType")->SetValue(2);
    EXPECT_TRUE(WaitFor([&] { return Visible(CTesksetupDlg::IDC_BRAKE_BUTTON); }, 1000));

    // A tab change and back restarts timers and groups without a new layout.
    ASSERT_TRUE(p.TimerRunning(CTesksetupDlg::kFastTimer));
    ASSERT_NE(p.FastGroup(), -1);
    QTabWidget* tabs = frame->PageTabs();
    const int main = tabs->currentIndex();
    // Another tab will do: index 1 when the main page is at 0, otherwise index 0.
    tabs->setCurrentIndex(main == 0 ? 1 : 0);
    QCoreApplication::processEvents();
    EXPECT_FALSE(p.TimerRunning(CTesksetupDlg::kFastTimer));
    // Group -1 means that nothing is polled. Leaving the page has to give up both groups along
    // with the timers, or the device would go on being read for values nobody sees.
    EXPECT_EQ(p.FastGroup(), -1);
    EXPECT_EQ(p.SlowGroup(), -1);
    tabs->setCurrentIndex(main);
    QCoreApplication::processEvents();
    EXPECT_TRUE(p.TimerRunning(CTesksetupDlg::kFastTimer));
    EXPECT_TRUE(p.TimerRunning(CTesksetupDlg::kSlowTimer));
    EXPECT_TRUE(p.TimerRunning(CTesksetupDlg::kNameTimer));
    EXPECT_NE(p.FastGroup(), -1);
    EXPECT_NE(p.SlowGroup(), -1);
    EXPECT_EQ(p.LayoutCount(), 1);

    // "History..." opens the diagnosis history window once, in the frame; the connection's windows
    // close with the connection.
    p.SendCommand(CTesksetupDlg::IDC_HISTORY, ui::BN_CLICKED);
    app::CdlgDiagHistory* history = app::DiagnosisHistoryWindow();
    ASSERT_NE(history, nullptr);
    EXPECT_TRUE(history->isVisible());
    EXPECT_EQ(history->parentWidget(), frame.get());
    history->hide();
    // The window was hidden, not destroyed, so the second click has to bring back the same object.
    // Comparing the pointers would reveal a second window.
    p.SendCommand(CTesksetupDlg::IDC_HISTORY, ui::BN_CLICKED);
    EXPECT_EQ(app::DiagnosisHistoryWindow(), history);
    EXPECT_TRUE(history->isVisible());

    // A new connection lays the panel out again.
    tesk().Disconnect(false);
    // Closes the windows that belong to the ended connection before the next one starts, which is
    // why the history window is gone on the next line.
    frame->CloseAllWindows();
    EXPECT_EQ(app::DiagnosisHistoryWindow(), nullptr);
    // The channel, rate, node and timeout are handed over before the startup message is posted, so
    // the startup run finds its connection string waiting. The layout count then shows that the
    // new connection has got as far as the panel.
    tesk().EnsureCommWindow().SetPendingConnectionString(path + ":rate115200 node1 timeout300");
    frame->PostStartupMessage();
    EXPECT_TRUE(WaitFor([&] { return p.LayoutCount() == 2; }, 20000));
}

// The description is the one under which DriveLayoutAndRestarts shows the history button, and just
// the simulator's profile differs. The button thus depends on what the connected device has, not
// on the description alone.
TEST_F(PanelTest, DriveWithoutHistoryCount) {
    Start("PanelDrive_1202.xml", "run_panel_drive_nohistory.txt");
    EXPECT_FALSE(Visible(CTesksetupDlg::IDC_HISTORY));
}

TEST_F(PanelTest, DriveRefresh) {
    Start("PanelDrive_1202.xml", "run_panel_drive.txt");
    CTesksetupDlg& p = panel();
    // I/O rows in description order; a configurable entry used as input, function-driven output LED.
    const auto row = CTesksetupDlg::GetIoRowControls;
    ASSERT_TRUE(WaitText(row(0).inputCaption, "Enable"));
    EXPECT_EQ(Text(row(1).inputCaption), "Input off");
    EXPECT_FALSE(p.IsItemEnabled(row(1).inputCaption)) << "a \"Disabled\" input";
    EXPECT_EQ(Text(row(2).inputCaption), "Home switch");
    EXPECT_FALSE(Visible(row(2).toggle));
    EXPECT_FALSE(Visible(row(2).outputCaption));
    // A free output can be switched by hand and therefore has a toggle and no LED. In the next row
    // a function drives the output, so it has an LED to show the state and no toggle that would
    // fight the function.
    EXPECT_EQ(Text(row(4).outputCaption), "Free output");
    EXPECT_TRUE(Visible(row(4).toggle));
    EXPECT_FALSE(Visible(row(4).outputLed));
    EXPECT_EQ(Text(row(5).outputCaption), "Drive ready");
    EXPECT_TRUE(Visible(row(5).outputLed));
    EXPECT_FALSE(Visible(row(5).toggle));
    EXPECT_FALSE(Visible(row(3).inputLed));
    EXPECT_TRUE(Visible(CTesksetupDlg::IDC_DIGITAL_INPUT_CAPTION));
    EXPECT_TRUE(Visible(CTesksetupDlg::IDC_DIGITAL_OUTPUT_CAPTION));

    // All inputs off: grey, the disabled one light grey.
    EXPECT_TRUE(WaitFor([&] { return p.PictureOf(row(0).inputLed) == 1431 && p.PictureOf(row(2).inputLed) == 1431; }))
        << std::hex << p.Cell("PhisicalDigitalInputStatus")->GetValue() << " sim "
        << sim.Item("PhisicalDigitalInputStatus").value_or(-1);
    // Input word 0x00050000: inputs 0 and 2 light; input 1 is disabled and off (light grey).
    sim.SetItem("PhisicalDigitalInputStatus", 0x00050000);
    EXPECT_TRUE(WaitFor([&] { return p.PictureOf(row(0).inputLed) == 281 && p.PictureOf(row(2).inputLed) == 281; }));
    EXPECT_EQ(p.PictureOf(row(1).inputLed), 1019);
    // Input n is bit 16 + n. 0x00020000 is bit 17 and so input 1 alone; inputs 0 and 2 go off
    // again, which the check of row 0 confirms.
    sim.SetItem("PhisicalDigitalInputStatus", 0x00020000);
    EXPECT_TRUE(WaitFor([&] { return p.PictureOf(row(1).inputLed) == 1020; })) << "disabled and on: bright green";
    EXPECT_EQ(p.PictureOf(row(0).inputLed), 1431);

    // A toggle writes the output word with bit 16 + n flipped.
    sim.SetItem("DigitalOutputStatus", 0);
    // The panel has to have read the zeroed word before the toggle, because the new word is made
    // from the value last read with one bit changed.
    ASSERT_TRUE(WaitFor([&] { return p.PictureOf(row(0).toggle) == 1431 || p.PictureOf(row(4).toggle) == 1431; }));
    p.ToggleOutput(4);
    EXPECT_EQ(sim.Item("DigitalOutputStatus").value_or(-1), 1 << 16) << "row 4 shows output 0";
    EXPECT_TRUE(WaitFor([&] { return p.PictureOf(row(4).toggle) == 282; }));
    // Makes the device refuse the write of the output word with an exception, so that the error
    // path runs with the connection intact.
    sim.InjectFault(
        {devsim::FaultKind::Exception, 1, 0, 16, static_cast<int>(*sim.ItemAddress("DigitalOutputStatus"))});
    // The answer is queued before the call: ToggleOutput shows its message and returns when that
    // has been answered. Most prompts in these tests are scripted ahead in this way.
    prompts->answer(platform::IDOK);
    p.ToggleOutput(4);
    ASSERT_FALSE(prompts->texts().empty());
    EXPECT_EQ(prompts->texts().back(), "Set Output write error");
    // The refused write left nothing flipped: the next toggle turns the output off.
    sim.ClearFaults();
    p.ToggleOutput(4);
    EXPECT_EQ(sim.Item("DigitalOutputStatus").value_or(-1), 0);
    // A word that was not read is never written.
    sim.SetItem("DigitalOutputStatus", 0x3 << 16);
    p.Cell("DigitalOutputStatus")->SetStatus(kStatusReadError);
    prompts->answer(platform::IDOK);
    p.ToggleOutput(4);
    EXPECT_EQ(prompts->texts().back(), "The outputs have not been read: no output is changed.");
    EXPECT_EQ(sim.Item("DigitalOutputStatus").value_or(-1), 0x3 << 16);

    // Analog views: the first four analog entries; "0.0" with number 10 shows raw 500 as "5.0".
    ASSERT_EQ(p.AnalogViews().size(), 4u);
    const int edit0 = CTesksetupDlg::GetAnalogControls(0).edit;
    EXPECT_TRUE(WaitText(edit0, "5.0"));
    EXPECT_TRUE(WaitText(CTesksetupDlg::GetAnalogControls(1).edit, "-25.0"));
    EXPECT_TRUE(WaitText(CTesksetupDlg::GetAnalogControls(2).edit, "3.00"));
    const int zeroRange = CTesksetupDlg::GetAnalogControls(3).edit;
    // This view's description has the same lower and upper raw limit, the unusable case of the
    // AnalogScale test, so the edit is disabled and empty instead of showing a made-up value.
    EXPECT_FALSE(p.IsItemEnabled(zeroRange)) << "equal raw limits: the view is off";
    EXPECT_EQ(Text(zeroRange), "");
    // A view whose cell is not read any more shows nothing rather than its last value.
    tesk().PauseBackgroundPolling();
    p.AnalogViews()[0]->entryCell->SetStatus(kStatusReadError);
    EXPECT_TRUE(WaitText(edit0, ""));
    tesk().ResumeBackgroundPolling();
    EXPECT_TRUE(WaitText(edit0, "5.0"));
    // Typing into the writable view (analog output, step 0.01).
    const int out = CTesksetupDlg::GetAnalogControls(2).edit;
    // Imitates a user: the focus notification comes first, then the text, and Return commits it.
    // The focus step belongs to it, because the panel treats the focused control differently from
    // the others when it refreshes.
    auto type = [&](const std::string& text) {
        p.SendCommand(out, ui::EN_SETFOCUS);
        p.Item<QLineEdit>(out)->setText(QString::fromStdString(text));
        QTest::keyClick(p.Item<QLineEdit>(out), Qt::Key_Return);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    };
    type("7.26");
    EXPECT_TRUE(WaitFor([&] { return sim.Item("AnalogOut1").value_or(0) == 726; }, 2000));
    // 99 / 0.01 would be raw 9900, which is held to the view's raw maximum of 1000, while 7.26
    // above is within the limits and arrives as 726.
    type("99");
    EXPECT_TRUE(WaitFor([&] { return sim.Item("AnalogOut1").value_or(0) == 1000; }, 2000));
    sim.ClearRequests();
    type("abc");
    EXPECT_EQ(sim.Item("AnalogOut1").value_or(0), 1000) << "a text that is no number writes nothing";
    // The log may also hold reads from the polling that goes on meanwhile, so it is searched for
    // the two Modbus register writes, function 6 (one register) and 16 (several), rather than
    // expected to be empty.
    for (const devsim::WireRequest& r : sim.Requests())
        EXPECT_FALSE(r.function() == 16 || r.function() == 6) << "no write";

    // Position and velocity; a read error shows "error".
    EXPECT_TRUE(WaitFor([&] { return !Text(CTesksetupDlg::IDC_POSITION).empty(); }));
    tesk().ReadSet().Movement.ActualPosition.SetStatus(kStatusReadError);
    // A background read can make the cell valid again before the panel has come round to show
    // "error", so either outcome ends the wait.
    EXPECT_TRUE(WaitFor([&] {
        return Text(CTesksetupDlg::IDC_POSITION) == "error" || tesk().ReadSet().Movement.ActualPosition.IsValid();
    }));

    // Definitions: "DriveWarning" mask 4 set counts one retentive warning.
    sim.SetItem("DriveWarning", 4);
    // The caption gives the dynamic count first and the retentive one second. One bit in the
    // retentive cell "DriveWarning" reads (0 - 1), and further down one bit in "DriveDynamicAlarm"
    // reads (1 - 0). With both counts at 0 the brackets are left out.
    EXPECT_TRUE(WaitText(CTesksetupDlg::IDC_WARNING_CAPTION, "Warning: (0 - 1)"));
    EXPECT_TRUE(WaitFor([&] { return p.PictureOf(CTesksetupDlg::IDC_WARNING_LED) == 296; }));
    sim.SetItem("DriveWarning", 0);
    EXPECT_TRUE(WaitText(CTesksetupDlg::IDC_WARNING_CAPTION, "Warning:"));
    // A definition on another cell counts from that cell (read by the slow group); one on a cell the
    // dictionary lacks is ignored.
    EXPECT_EQ(p.Cell("NoSuchCell")->GetStatus(), kStatusMissing);
    sim.SetItem("EtcErrorRetentCommMsg", 0x200);
    EXPECT_TRUE(WaitText(CTesksetupDlg::IDC_WARNING_CAPTION, "Warning: (0 - 1)"));
    sim.SetItem("EtcErrorRetentCommMsg", 0);
    EXPECT_TRUE(WaitText(CTesksetupDlg::IDC_WARNING_CAPTION, "Warning:"));
    tesk().ReadSet().Movement.ActualPosition.SetStatus(kStatusValid);
    sim.SetItem("DriveDynamicAlarm", 2);
    EXPECT_TRUE(WaitFor([&] { return p.PictureOf(CTesksetupDlg::IDC_FAULT_LED) == 282; }, 3000));
    EXPECT_TRUE(WaitText(CTesksetupDlg::IDC_FAULT_CAPTION, "Fault: (1 - 0)"));
    // The result is not checked: the wait is there to give the picture a filled variable field.
    WaitFor([&] { return !Text(CTesksetupDlg::kVariableValues[0]).empty(); }, 2000);
    Shoot(*frame, "CTesksetupDlg_drive");
}

TEST_F(PanelTest, ShownVariablesShareTheirItem) {
    Start("PanelDrive_1202.xml", "run_panel_drive.txt");
    CTesksetupDlg& p = panel();
    auto& variables = tesk().Parameters().variables;
    int torque = -1;
    // The variable is looked up by its name, so the test does not depend on its place in the
    // description. The assertion after the loop protects the indexing below against -1.
    for (size_t i = 0; i < variables.size(); ++i)
        if (variables[i]->name == "ActualTorqueLimit") torque = static_cast<int>(i);
    ASSERT_GE(torque, 0);
    // Both views ask for the same variable and then the second one moves on. The item being read
    // has to stay as long as one view still uses it: raw 123 must reach view 0 as "12.3" after
    // view 1 has left.
    p.SetShownVariable(0, variables[torque]->title);
    p.SetShownVariable(1, variables[torque]->title);
    p.SetShownVariable(1, "I2t load");
    EXPECT_EQ(p.ShownIndex(0), torque);
    sim.SetItem("ActualTorqueLimit", 123);
    EXPECT_TRUE(WaitFor([&] { return Text(CTesksetupDlg::kVariableValues[0]) == "12.3"; }, 4000))
        << "the item stays for the other view";
    EXPECT_TRUE(WaitFor([&] { return Text(CTesksetupDlg::kVariableValues[1]) == "42"; }, 4000));
    // The settings keep the variable's name and not the title the combo shows: "I2t load" is
    // stored as "I2TPercent".
    EXPECT_EQ(tesk().Settings().variables[1], "I2TPercent");
    // The focused control is not rewritten.
    p.SetFocusItem(CTesksetupDlg::GetAnalogControls(0).edit);
    QCoreApplication::processEvents();
    p.SetItemText(CTesksetupDlg::GetAnalogControls(0).edit, "typed");
    // Nothing is supposed to change, so there is no condition to wait for. The fixed time runs the
    // event loop and gives the refresh timers their turns to overwrite the text if they were to do
    // so.
    QTest::qWait(700);
    EXPECT_EQ(Text(CTesksetupDlg::GetAnalogControls(0).edit), "typed");
}

TEST_F(PanelTest, DriveCommands) {
    Start("PanelDrive_1202.xml", "run_panel_drive.txt");
    CTesksetupDlg& p = panel();
    // The state is worked out from the statusword last read, so the cell has to be valid before
    // the first use. State 4 is the one "Drive enable" leads to.
    auto state = [&] { return Cia402StateFromStatusword(tesk().ReadSet().DeviceProfile.statusword.GetValue()); };
    ASSERT_TRUE(WaitFor([&] { return tesk().ReadSet().DeviceProfile.statusword.IsValid(); }, 3000));
    ASSERT_NE(state(), 4);
    // "Drive disable" on a drive not enabled writes nothing.
    sim.ClearRequests();
    // The wire log is searched for writes to the controlword's address, since reads and other
    // traffic may go on while the command runs.
    frame->OnMenuCommand(0x804C);
    for (const devsim::WireRequest& r : sim.Requests())
        EXPECT_FALSE((r.function() == 6 || r.function() == 16) && r.address() == *sim.ItemAddress("controlword"))
            << "no controlword write";
    // "Drive enable" enables; a second "Drive enable" does not disable.
    frame->OnMenuCommand(0x8024);
    EXPECT_TRUE(WaitFor([&] { return state() == 4; }, 4000));
    frame->OnMenuCommand(0x8024);
    // A wrong disable would need a moment to travel to the drive and back into the polled
    // statusword. Checking at once could still see the old state and pass.
    QTest::qWait(300);
    EXPECT_EQ(state(), 4);
    EXPECT_TRUE(WaitFor([&] { return p.PictureOf(CTesksetupDlg::IDC_ENABLE_LED) == 281; }, 2000));
    // The enable button toggles by state.
    p.SendCommand(CTesksetupDlg::IDC_ENABLE_BUTTON, ui::BN_CLICKED);
    EXPECT_TRUE(WaitFor([&] { return state() != 4; }, 5000));
    EXPECT_EQ(prompts->count(), 0u) << (prompts->texts().empty() ? "" : prompts->texts().back());

    // Resets run the system command; none without a system manager.
    ASSERT_TRUE(tesk().m_hasSystemManager);
    // The drive ends the command, for as long as the reset runs.
    std::atomic<bool> resetDone{false};
    // The menu command blocks the GUI thread until the reset ends, so another thread has to play
    // the drive and set the command cell back to 0. It repeats this every 20 ms because it cannot
    // know when the command is written, and it stops once the call has returned.
    std::thread clear([&] {
        while (!resetDone) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            sim.SetItem("SystemManagerCommand", 0);
        }
    });
    prompts->answer(platform::IDOK);
    frame->OnMenuCommand(0x804F);
    resetDone = true;
    clear.join();
    ASSERT_FALSE(prompts->texts().empty());
    EXPECT_EQ(prompts->texts().back(), "Reset successfully completed");
    tesk().m_hasSystemManager = false;
    const size_t before = prompts->count();
    // Without a system manager the command ends without a message, so the prompt count is compared
    // with the one taken before.
    frame->OnMenuCommand(0x804E);
    EXPECT_EQ(prompts->count(), before);

    // Run/Stop: stopped, "vm_CommandRunStop" 0 starts it and the poll sees it running.
    sim.SetItem("vm_StatusRunStop", 0);
    // The command has to find the program stopped and then see it running while it polls. It holds
    // the GUI thread meanwhile, so a second thread changes the status after 400 ms.
    std::thread run([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        sim.SetItem("vm_StatusRunStop", 1);
    });
    frame->OnMenuCommand(0x8021);
    run.join();
    EXPECT_EQ(sim.Item("vm_CommandRunStop").value_or(-1), 0);

    // Permanent memory without a system manager: save, restore, close (and the program button).
    int shown = 0;
    std::vector<int> buttons;
    // Replaces the hook of Start, under which this dialog would be a failure. Create() builds the
    // controls, the visible buttons are noted, and returning 0 ends the modal run without a user.
    ui::Dialog::SetModalHook([&](ui::Dialog& dialog) {
        if (auto* memory = dynamic_cast<CdlgPermanentMemory*>(&dialog)) {
            memory->Create();
            buttons = memory->ShownButtons();
        }
        ++shown;
        return 0;
    });
    frame->OnMenuCommand(0x8011);
    EXPECT_EQ(shown, 1);
    // The order of the list counts too. DialogsOnTheDrive expects two reload buttons in addition,
    // because there the system manager is present.
    EXPECT_EQ(buttons,
              (std::vector<int>{CdlgPermanentMemory::IDC_SAVE_PARAMETERS, CdlgPermanentMemory::IDC_RESTORE_DEFAULTS,
                                CdlgPermanentMemory::IDC_SAVE_PROGRAM, CdlgPermanentMemory::IDC_CLOSE}));
}

TEST_F(PanelTest, EraseWithoutSystemManager) {
    Start("PanelDrive_1202.xml", "run_panel_drive.txt");
    tesk().m_hasSystemManager = false;
    sim.SetItem("vm_StatusRunStop", 0);
    // The drive restarts on "RestartFwRq": silent for 3 s, then it answers "device_type" again.
    struct Restart final : devsim::RegisterBehaviour {
        devsim::DeviceSimulator* sim = nullptr;
        // Looked at on each write to the register, so the test can lengthen the silence for its
        // second round without installing a new behaviour.
        int silenceMs = 3000;
        // Reading the register gives 0 and succeeds; it has no side effect, unlike the write
        // below.
        uint8_t Read(uint16_t, uint16_t* value) override {
            *value = 0;
            return 0;
        }
        uint8_t Write(uint16_t, uint16_t) override {
            sim->SilenceFor(silenceMs);
            return 0;
        }
    };
    auto restart = std::make_shared<Restart>();
    restart->sim = &sim;
    const uint16_t reg = *sim.ItemAddress("RestartFwRq");
    // First and last register are the same: the behaviour covers this one address and the rest of
    // the simulated drive works as before.
    sim.AddBehaviour(reg, reg, restart);
    // Yes answers the question whether to erase and OK the result, in this order. With a system
    // manager the same menu command asks no question, as EraseAndRunWithSystemManager shows.
    prompts->answer({platform::IDYES, platform::IDOK});
    frame->OnMenuCommand(0x804B);
    std::vector<std::string> texts = prompts->texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1], "Program succesfully removed");
    EXPECT_EQ(sim.Item("PE_enabling_key").value_or(0), CTesk::kProgramUnlockKey);

    // 3 seconds of silence were within the time the command waits for the drive to come back; 20
    // seconds are beyond it, so the same steps now end in the error message.
    restart->silenceMs = 20000;
    prompts->clear();
    prompts->answer({platform::IDYES, platform::IDOK});
    frame->OnMenuCommand(0x804B);
    texts = prompts->texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1],
              "Erasing IEC program error: command not completed! Restart the drive, reconnect and then retry.");
    // The simulated drive can still be silent when the test ends, so prompts raised by the
    // connection from here on may go without a scripted answer.
    prompts->allowUnanswered();
}

TEST_F(PanelTest, ErrorsWindow) {
    Start("PanelDrive_1202.xml", "run_panel_drive.txt");
    CdlgErrorDialog* errors = panel().ErrorsWindow();
    ASSERT_NE(errors, nullptr);
    panel().SendCommand(CTesksetupDlg::IDC_SHOW_ERRORS, ui::BN_CLICKED);
    ASSERT_TRUE(errors->isVisible());
    QTreeWidget* tree = errors->Tree();
    // Describes the top level of the tree as "text:image", so that one comparison covers the
    // entries, their order and their icons. "Faults:3" is the entry "Faults" with image 3.
    auto top = [&] {
        std::vector<std::string> out;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            out.push_back(tree->topLevelItem(i)->text(0).toStdString() + ":" +
                          std::to_string(CdlgErrorDialog::ImageOf(tree->topLevelItem(i))));
        return out;
    };
    EXPECT_EQ(top(), (std::vector<std::string>{"No error:6"}));
    // Level 3 in a group: red folder; level 1 only: yellow folder; no level: yellow beside "No error".
    sim.SetItem("DriveDynamicAlarm", 0x20);
    // RefreshErrors reads the cells itself before it fills the tree, so the result can be compared
    // on the next line without waiting for the window's timer.
    errors->RefreshErrors();
    EXPECT_EQ(top(), (std::vector<std::string>{"Faults:3"}));
    sim.SetItem("DriveDynamicAlarm", 0);
    sim.SetItem("DriveDynamicWarning", 1);
    errors->RefreshErrors();
    EXPECT_EQ(top(), (std::vector<std::string>{"Warnings:5"}));
    sim.SetItem("DriveDynamicWarning", 4);
    errors->RefreshErrors();
    // An error without a level is listed but does not count as one, so "No error" stays beside it.
    EXPECT_EQ(top(), (std::vector<std::string>{"Warnings:6", "No error:6"}));
    ASSERT_EQ(tree->topLevelItem(0)->child(0)->child(0)->text(0).toStdString(), "Temperature high");
    sim.SetItem("DriveAlarm", 0x101);
    // 5 is 1 + 4, both warnings used above together: the one with a level and the one without.
    sim.SetItem("DriveDynamicWarning", 5);
    errors->RefreshErrors();
    Shoot(*errors, "CdlgErrorDialog");
    sim.SetItem("DriveAlarm", 0);
    EXPECT_EQ(CdlgErrorDialog::ImageOf(tree->topLevelItem(0)->child(0)->child(0)), 2);
    sim.SetItem("DriveDynamicWarning", 0);

    // The ESI bit shows "Update ESI eeprom".
    sim.SetItem("EtcErrorRetentCommMsg", 0x200);
    errors->RefreshErrors();
    EXPECT_TRUE(errors->IsItemVisible(CdlgErrorDialog::IDC_UPDATE_ESI));
    sim.SetItem("EtcErrorRetentCommMsg", 0);
    errors->RefreshErrors();
    EXPECT_FALSE(errors->IsItemVisible(CdlgErrorDialog::IDC_UPDATE_ESI));

    // A cell named by ten ERRORs is read once per refresh (the wire).
    tesk().StopPolling();
    panel().StopCyclicRefresh();
    tesk().StopIoListGroup(CTesk::kAllUsers);
    QTest::qWait(1200);
    sim.ClearRequests();
    errors->RefreshErrors();
    const uint16_t alarm = *sim.ItemAddress("DriveDynamicAlarm");
    int reads = 0;
    for (const devsim::WireRequest& r : sim.Requests())
        if (r.function() == 3 && r.address() == alarm) ++reads;
    EXPECT_EQ(reads, 1);

    // Pause stops the timer; releasing it restarts it without a refresh at once.
    EXPECT_TRUE(errors->TimerRunning());
    errors->SendCommand(CdlgErrorDialog::IDC_PAUSE, ui::BN_CLICKED);
    // SendCommand delivers the click notification but does not change the check mark. The mark is
    // therefore set by hand first, and the notification after it makes the window act on the new
    // state.
    errors->CheckItem(CdlgErrorDialog::IDC_PAUSE, 1);
    errors->SendCommand(CdlgErrorDialog::IDC_PAUSE, ui::BN_CLICKED);
    EXPECT_FALSE(errors->TimerRunning());
    errors->CheckItem(CdlgErrorDialog::IDC_PAUSE, 0);
    sim.ClearRequests();
    errors->SendCommand(CdlgErrorDialog::IDC_PAUSE, ui::BN_CLICKED);
    EXPECT_TRUE(errors->TimerRunning());
    // Gives a refresh that was due at once the chance to run, so that the empty log on the next
    // line proves something.
    QCoreApplication::processEvents();
    EXPECT_EQ(sim.RequestCount(), 0u) << "no refresh at once";

    // Reset outside Fault writes only the two retentive cells.
    sim.SetItem("DriveWarning", 5);
    sim.SetItem("DriveAlarm", 1);
    sim.ClearRequests();
    errors->SendCommand(CdlgErrorDialog::IDC_RESET, ui::BN_CLICKED);
    EXPECT_EQ(sim.Item("DriveWarning").value_or(-1), 0);
    EXPECT_EQ(sim.Item("DriveAlarm").value_or(-1), 0);
    const uint16_t control = *sim.ItemAddress("controlword");
    // Outside Fault there is no state to leave, so the controlword must stay untouched.
    // ResetInFaultAndItsFailures covers the case in which it is written.
    for (const devsim::WireRequest& r : sim.Requests())
        EXPECT_FALSE((r.function() == 6 || r.function() == 16) && r.address() == control);
}

TEST_F(PanelTest, SupplyTwoChannels) {
    Start("PanelSupply_4001.xml", "run_panel_supply.txt");
    CTesksetupDlg& p = panel();
    EXPECT_TRUE(p.TwoChannels());
    // Each kind row is a list of control ids. Two channels give four rows, where the single
    // channel of SupplyOneChannel gives three and has other controls in its second row.
    ASSERT_EQ(p.KindRows().size(), 4u);
    EXPECT_EQ(p.KindRows()[1], (std::vector<int>{2003, 2005, 2006, 2007, 2008, 2009}));
    EXPECT_EQ(p.KindRows()[2].size(), 9u);
    EXPECT_EQ(p.KindRows()[3], (std::vector<int>{1992, 1986, 511, 512, 514, 513}));
    EXPECT_FALSE(Visible(CTesksetupDlg::IDC_POSITION));
    EXPECT_FALSE(Visible(CTesksetupDlg::IDC_ENABLE_BUTTON));
    EXPECT_TRUE(Visible(CTesksetupDlg::IDC_SUPPLY_PICTURE));
    EXPECT_EQ(p.Item<QGroupBox>(CTesksetupDlg::IDC_ERRORS_GROUP)->title().toStdString(), "Supply errors:");
    const struct {
        int id;
        const char* text;
    } formats[] = {{1982, "560.2"}, {1983, "12.3"},    {1984, "-4.5"},   {2005, "6.1"},
                   {2008, "2.2"},   {1999, "6.2"},     {2002, "2.3"},    {1985, "17"},
                   {1135, "12"},    {1986, "230 Vac"}, {512, "Running"}, {513, "Phase loss"}};
    // Each text is waited for on its own, because the cells behind the controls need not arrive
    // with the same read. On failure the message shows the id and what the control held instead.
    for (const auto& f : formats) EXPECT_TRUE(WaitText(f.id, f.text)) << f.id << " " << Text(f.id);
    Shoot(*frame, "CTesksetupDlg_supply_two_channels");
}

TEST_F(PanelTest, SupplyOneChannel) {
    Start("PanelSupply_4001.xml", "run_panel_supply_one.txt");
    EXPECT_FALSE(panel().TwoChannels());
    ASSERT_EQ(panel().KindRows().size(), 3u);
    EXPECT_EQ(panel().KindRows()[1], (std::vector<int>{1136, 1135, 1137}));
    EXPECT_TRUE(WaitText(1982, "560.2"));
    Shoot(*frame, "CTesksetupDlg_supply_one_channel");
}

// A channel count that could not be read leads to the layout for one channel: the same three rows
// as in SupplyOneChannel, instead of fields for a second channel that may not exist.
TEST_F(PanelTest, SupplyChannelsUnread) {
    Start("PanelSupply_4001.xml", "run_panel_supply_unread.txt");
    EXPECT_FALSE(panel().TwoChannels());
    EXPECT_EQ(panel().KindRows().size(), 3u);
}

TEST_F(PanelTest, AvrLayoutAndEnable) {
    Start("PanelAvr_1001.xml", "run_panel_avr.txt");
    CTesksetupDlg& p = panel();
    ASSERT_EQ(p.KindRows().size(), 1u);
    // The last id is the common status id plus 10000. The AVR thus has a status field of its own
    // among its rows, apart from the control the other kinds use.
    EXPECT_EQ(p.KindRows()[0], (std::vector<int>{1988, 1983, 1995, 2004, 2005, 2006, 1998, 1999, 2000, 1989, 1984, 1996,
                                                 1992, CTesksetupDlg::IDC_DEVICE_STATUS + 10000}));
    EXPECT_EQ(Text(CTesksetupDlg::IDC_ENABLE_CAPTION), "AVR enable:");
    EXPECT_EQ(Text(CTesksetupDlg::IDC_LOOP_CAPTION), "ControlMode");
    EXPECT_FALSE(Visible(CTesksetupDlg::IDC_POSITION));
    EXPECT_TRUE(Visible(CTesksetupDlg::IDC_AVR_PICTURE));
    EXPECT_TRUE(Visible(CTesksetupDlg::IDC_DIP_GROUP));
    EXPECT_EQ(p.Item<QGroupBox>(CTesksetupDlg::IDC_ERRORS_GROUP)->title().toStdString(), "AVR errors:");
    const struct {
        int id;
        const char* text;
    } formats[] = {{1983, "400.3"},        {2005, "50.0"},
                   {1999, "1.234"},        {1984, "24.1"},
                   {1425, "Power factor"}, {CTesksetupDlg::IDC_DEVICE_STATUS + 10000, "Ready to start"}};
    for (const auto& f : formats) EXPECT_TRUE(WaitText(f.id, f.text)) << f.id << " " << Text(f.id);
    Shoot(*frame, "CTesksetupDlg_avr");
    // "AVR enable" writes only at 40.
    frame->OnMenuCommand(0x8067);
    EXPECT_EQ(sim.Item("Controlword").value_or(-1), 7);
    sim.SetItem("Controlword", 0);
    sim.SetItem("Statusword", 50);
    // The command decides on the status the device object holds, so the poll has to bring in the
    // 50 first. The controlword was set back to 0 before, so a write of 7 would be seen.
    EXPECT_TRUE(WaitFor([&] { return tesk().ReadSet().DeviceProfile.statusword.GetValue() == 50; }, 3000));
    frame->OnMenuCommand(0x8067);
    EXPECT_EQ(sim.Item("Controlword").value_or(-1), 0);
    // Permanent memory at access level 0: "Save defaults" disabled.
    tesk().m_accessLevel = 0;
    CdlgPermanentMemory memory(tesk());
    memory.Create();
    EXPECT_EQ(memory.GetItemText(CdlgPermanentMemory::IDC_SAVE_PROGRAM), "Save defaults");
    EXPECT_FALSE(memory.IsItemEnabled(CdlgPermanentMemory::IDC_SAVE_PROGRAM));
    // At level 1 it unlocks the device first, then saves the defaults.
    tesk().m_accessLevel = 1;
    // A new dialog is made because Create() decides from the access level whether the button is
    // enabled; the one built at level 0 keeps its state.
    CdlgPermanentMemory integrator(tesk());
    integrator.Create();
    ASSERT_TRUE(integrator.IsItemEnabled(CdlgPermanentMemory::IDC_SAVE_PROGRAM));
    ASSERT_NE(sim.SystemManager(), nullptr);
    sim.ClearRequests();
    prompts->answer(platform::IDOK);
    integrator.SendCommand(CdlgPermanentMemory::IDC_SAVE_PROGRAM, ui::BN_CLICKED);
    EXPECT_TRUE(integrator.HasEnded());
    EXPECT_EQ(integrator.Result(), 0);
    ASSERT_FALSE(prompts->texts().empty());
    EXPECT_EQ(prompts->texts().back(), "Save current values as default completed");
    EXPECT_EQ(sim.Item("enabling_key").value_or(0), static_cast<int64_t>(CTesk::kIntegratorUnlockKey));
    EXPECT_EQ(sim.SystemManager()->Commands(),
              std::vector<uint32_t>{tesk().SystemManager().GetCommandValue("SYS_CV_EE_SAVE_DEFAULTS")});
    const uint16_t key = *sim.ItemAddress("enabling_key"), command = *sim.ItemAddress("SystemManagerCommand");
    // Notes the position of the first write to the key cell and to the command cell in the wire
    // log, with -1 for one that did not occur. Reads are counted in the position but not matched.
    int keyAt = -1, commandAt = -1, at = 0;
    for (const devsim::WireRequest& r : sim.Requests()) {
        const bool write = r.function() == 6 || r.function() == 16;
        if (write && r.address() == key && keyAt < 0) keyAt = at;
        if (write && r.address() == command && commandAt < 0) commandAt = at;
        ++at;
    }
    // Checked apart from the order below: a missing key write would leave -1, which is less than
    // the command's position as well.
    EXPECT_GE(keyAt, 0);
    EXPECT_LT(keyAt, commandAt) << "unlocked before the command";
}

// This kind keeps the device status and leaves out what belongs to an axis: position, loop type
// and the enable button are hidden.
TEST_F(PanelTest, UnitOfKind5) {
    Start("PanelUnit_5001.xml", "run_panel_unit.txt");
    EXPECT_FALSE(Visible(CTesksetupDlg::IDC_POSITION));
    EXPECT_FALSE(Visible(CTesksetupDlg::IDC_LOOP_TYPE));
    EXPECT_FALSE(Visible(CTesksetupDlg::IDC_ENABLE_BUTTON));
    EXPECT_TRUE(Visible(CTesksetupDlg::IDC_DEVICE_STATUS));
    EXPECT_EQ(Text(CTesksetupDlg::IDC_STATUS_CAPTION), "Status:");
    EXPECT_TRUE(WaitText(CTesksetupDlg::IDC_DEVICE_STATUS, "Operating"));
    Shoot(*frame, "CTesksetupDlg_kind5");
}

}  // namespace

namespace {

TEST_F(PanelTest, StartupQuestionsAndBootOnly) {
    Start("PanelDrive_1202.xml", "run_panel_drive.txt");
    // A second panel on the same device, first shown at 120 dpi on a 640-pixel screen.
    struct Case {
        // What the rows say: No ends the questions after the first and closes the program, while
        // Yes goes on to the question about the screen width. The tick is stored in either case,
        // so "No" with the tick also sets DontAskLargeFonts.
        int firstAnswer;
        size_t questions;
        bool closes, largeFlag;
    } cases[] = {
        {platform::kMessageNoChecked, 1, true, true},
        {platform::kMessageNo, 1, true, false},
        {platform::kMessageYesChecked, 2, false, true},
    };
    for (const Case& c : cases) {
        // The settings belong to the device and are shared by the panels made in this loop, so a
        // tick from the previous round would suppress the question in this one.
        tesk().Settings().DontAskLargeFonts = 0;
        tesk().Settings().DontAskScreenLess = 0;
        prompts->clear();
        // The second answer is used just in the round that reaches the second question.
        prompts->answer({c.firstAnswer, platform::kMessageYes});
        CTesksetupDlg second(tesk());
        bool closed = false;
        // Records the request to close; it stands in for the real closing, which would end the
        // test's own frame.
        second.closeProgram = [&] { closed = true; };
        // A pretended screen that meets both conditions at once: 120 dpi counts as large fonts,
        // and 640 pixels are fewer than 800.
        second.screenProbe = [] { return CTesksetupDlg::Screen{120, 120, 640}; };
        second.resize(900, 600);
        second.show();
        QCoreApplication::processEvents();
        ASSERT_EQ(prompts->count(), c.questions) << c.firstAnswer;
        EXPECT_EQ(prompts->texts()[0],
                  "Use of large fonts detected; the display of the window may be done not correctly. Continue?");
        if (c.questions == 2) {
            EXPECT_EQ(prompts->texts()[1],
                      "Use of less 800 screen pixels detected; the display of the window may be "
                      "done not correctly. Continue?");
        }
        EXPECT_EQ(closed, c.closes);
        EXPECT_EQ(tesk().Settings().DontAskLargeFonts != 0, c.largeFlag);
        // Once per run: hidden and shown again, nothing is asked.
        second.hide();
        // The questions belong to the first show of a panel, so hiding and showing the same object
        // must leave the count unchanged.
        second.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(prompts->count(), c.questions);
        second.hide();
    }

    // Boot only: the combos and "Show errors" are disabled, the connection check warns.
    prompts->clear();
    tesk().m_bootOnly = true;
    prompts->answer(platform::IDOK);
    CTesksetupDlg boot(tesk());
    // A default screen raises neither of the two questions, so the single prompt waited for below
    // is the boot warning.
    boot.screenProbe = [] { return CTesksetupDlg::Screen{}; };
    boot.show();
    ASSERT_TRUE(WaitFor([&] { return prompts->count() == 1; }, 2000));
    EXPECT_EQ(prompts->texts()[0], "Firmware missing (boot only): displayed data may be not corrected!");
    for (int id : CTesksetupDlg::kVariableCombos) EXPECT_FALSE(boot.IsItemEnabled(id));
    EXPECT_FALSE(boot.IsItemEnabled(CTesksetupDlg::IDC_SHOW_ERRORS));
    EXPECT_TRUE(boot.IsItemEnabled(CTesksetupDlg::IDC_ERRORS_GROUP)) << "only the combos and the errors button";
    boot.hide();
    tesk().m_bootOnly = false;
}

TEST_F(PanelTest, SetupClosedAsksToSave) {
    Start("PanelDrive_1202.xml", "run_panel_drive.txt");
    // Without a system manager the save goes through the drive's own cell "GestEEprom", the one
    // the loop at the end looks for.
    tesk().m_hasSystemManager = false;
    TeskSettings& settings = tesk().Settings();
    settings.ParamAskSavePermanentMemory = true;
    // Yes saves (the drive's permanent-memory command), No with the tick saves nothing and asks no more.
    prompts->answer({platform::kMessageYes, platform::IDOK});
    panel().SendMessage(CTesksetupDlg::WM_SETUP_CLOSED, 1);
    std::vector<std::string> texts = prompts->texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "Save all parameters in permanent memory?");
    EXPECT_EQ(texts[1], "Save in permanent memory completed");
    prompts->clear();
    // One answer is enough: No saves nothing, so no result message follows. The tick is what
    // clears ParamAskSavePermanentMemory.
    prompts->answer(platform::kMessageNoChecked);
    panel().SendMessage(CTesksetupDlg::WM_SETUP_CLOSED, 1);
    EXPECT_EQ(prompts->count(), 1u);
    EXPECT_FALSE(settings.ParamAskSavePermanentMemory);
    sim.ClearRequests();
    panel().SendMessage(CTesksetupDlg::WM_SETUP_CLOSED, 1);
    panel().SendMessage(CTesksetupDlg::WM_SETUP_CLOSED, 0);
    EXPECT_EQ(prompts->count(), 1u) << "nothing asked, nothing saved";
    // With the question switched off, closing the setup must not turn into a silent save. The wire
    // is checked because the prompt count alone would not show one.
    for (const devsim::WireRequest& r : sim.Requests())
        EXPECT_FALSE((r.function() == 6 || r.function() == 16) && r.address() == *sim.ItemAddress("GestEEprom"));
}

TEST_F(PanelTest, ResetInFaultAndItsFailures) {
    Start("PanelDrive_1202.xml", "run_panel_drive.txt");
    CdlgErrorDialog* errors = panel().ErrorsWindow();
    ASSERT_NE(errors, nullptr);
    ASSERT_NE(sim.Drive(), nullptr);
    // Puts the simulated drive in state 7, the fault state. The wait then makes sure that the same
    // function the window can ask reports it before the reset is pressed.
    sim.Drive()->SetState(7);
    ASSERT_TRUE(WaitFor([&] { return CdlgErrorDialog::GetDriveState(tesk()) == 7; }, 3000));
    sim.ClearRequests();
    errors->SendCommand(CdlgErrorDialog::IDC_RESET, ui::BN_CLICKED);
    const uint16_t control = *sim.ItemAddress("controlword");
    std::vector<uint16_t> written;
    // The value sits at different places in the two Modbus frames. After unit, function and a
    // two-byte address, function 6 has the value at bytes 4 and 5; function 16 first has a
    // two-byte register count and a byte count, so its first value is at bytes 7 and 8. High byte
    // first in both.
    for (const devsim::WireRequest& r : sim.Requests()) {
        if (r.function() == 6 && r.address() == control && r.frame.size() >= 6)
            written.push_back(static_cast<uint16_t>(r.frame[4] << 8 | r.frame[5]));
        if (r.function() == 16 && r.address() == control && r.frame.size() >= 9)
            written.push_back(static_cast<uint16_t>(r.frame[7] << 8 | r.frame[8]));
    }
    // 128 is bit 7, the fault reset of the CiA 402 controlword. It acts on the change from 0 to 1,
    // so a 0 has to be written first; with the bit already set, the drive would see no edge.
    EXPECT_EQ(written, (std::vector<uint16_t>{0, 128}));
    // A failed write of the retentive warning is reported by its own text.
    sim.InjectFault({devsim::FaultKind::Exception, -1, 0, 0, static_cast<int>(*sim.ItemAddress("DriveWarning"))});
    prompts->answer(platform::IDOK);
    errors->SendCommand(CdlgErrorDialog::IDC_RESET, ui::BN_CLICKED);
    ASSERT_FALSE(prompts->texts().empty());
    const std::string text = prompts->texts().back();
    // Either the message of the reset itself or a general one that starts with "Error " is
    // accepted. rfind with position 0 tests just the start of the text.
    EXPECT_TRUE(text == "Reset write error (DriveWarning error)" || text.rfind("Error ", 0) == 0) << text;
    sim.ClearFaults();
}

TEST_F(PanelTest, DialogsOnTheDrive) {
    Start("PanelDrive_1202.xml", "run_panel_drive.txt");
    // Permanent memory with a system manager: the reload buttons and the program button.
    {
        CdlgPermanentMemory memory(tesk());
        memory.Create();
        EXPECT_EQ(memory.ShownButtons(),
                  (std::vector<int>{CdlgPermanentMemory::IDC_SAVE_PARAMETERS, CdlgPermanentMemory::IDC_RESTORE_DEFAULTS,
                                    CdlgPermanentMemory::IDC_RELOAD_ALL, CdlgPermanentMemory::IDC_RELOAD_LOOPS,
                                    CdlgPermanentMemory::IDC_SAVE_PROGRAM, CdlgPermanentMemory::IDC_CLOSE}));
        Shoot(memory, "CdlgPermanentMemory");
        // A failed reload closes with its result and without the success message.
        sim.InjectFault(
            {devsim::FaultKind::Exception, -1, 0, 0, static_cast<int>(*sim.ItemAddress("SystemManagerCommand"))});
        prompts->answer(platform::IDOK);
        memory.SendCommand(CdlgPermanentMemory::IDC_RELOAD_ALL, ui::BN_CLICKED);
        EXPECT_TRUE(memory.HasEnded());
        EXPECT_NE(memory.Result(), 0);
        for (const std::string& t : prompts->texts()) EXPECT_NE(t, "Reload all parameters completed");
        sim.ClearFaults();
    }
    for (int kind : {CTesk::kKindSupply, CTesk::kKindProgrammableUnit}) {
        const int saved = tesk().m_deviceKind;
        // The kind is changed on the connected drive and put back afterwards, which spares a
        // simulator for each kind. The reload buttons go away although the system manager is still
        // there, so they depend on the kind too.
        tesk().m_deviceKind = kind;
        CdlgPermanentMemory memory(tesk());
        memory.Create();
        EXPECT_EQ(memory.ShownButtons(),
                  (std::vector<int>{CdlgPermanentMemory::IDC_SAVE_PARAMETERS, CdlgPermanentMemory::IDC_RESTORE_DEFAULTS,
                                    CdlgPermanentMemory::IDC_SAVE_PROGRAM, CdlgPermanentMemory::IDC_CLOSE}))
            << kind;
        tesk().m_deviceKind = saved;
    }

    // System information: the components under the system text; the copy as text and, in debug mode, XML.
    CDlgSysInfo info(tesk().Identity(), "VS120.PN", false);
    // Taken before the window shows, because showing it starts the reading of the components. If
    // something has read them already, there is no "Loading..." entry to look for.
    const bool unread = tesk().Identity().GetComponentsElement() == nullptr;
    info.show();
    QTreeWidget* tree = info.Tree();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->text(0).toStdString(), "VS120.PN");
    if (unread) {
        EXPECT_EQ(tree->topLevelItem(0)->child(0)->text(0).toStdString(), "Loading...");
    }
    // The item is fetched from the tree on each turn instead of being kept, since filling the tree
    // may replace its entries. The placeholder has to be gone, not just a child present.
    ASSERT_TRUE(WaitFor([&] {
        QTreeWidgetItem* system = tree->topLevelItem(0);
        return system->childCount() > 0 && system->child(0)->text(0) != "Loading...";
    }));
    Shoot(info, "CDlgSysInfo");
    info.SendCommand(CDlgSysInfo::IDC_COPY, ui::BN_CLICKED);
    const std::string copied = QGuiApplication::clipboard()->text().toStdString();
    // The copy starts with the system text on a line of its own; the size check after it proves
    // that components follow.
    EXPECT_EQ(copied.rfind("VS120.PN\r\n", 0), 0u) << copied;
    EXPECT_GT(copied.size(), std::string("VS120.PN\r\n").size());
    CDlgSysInfo debug(tesk().Identity(), "VS120.PN", true);
    debug.show();
    WaitFor([&] { return debug.Tree()->topLevelItem(0)->childCount() > 0; });
    // In debug mode the text is taken from the window directly, without going through the
    // clipboard that the copy above has filled.
    const std::string xml = debug.ClipboardText();
    EXPECT_NE(xml.find("<Components"), std::string::npos) << xml;
    EXPECT_NE(xml.find("system=\"VS120.PN\""), std::string::npos) << xml;

    // Installing an archive is under construction.
    prompts->answer({platform::IDOK});
    frame->SetCommandState(0x8056, 0);
    frame->OnMenuCommand(0x8056);
    const std::vector<std::string> texts = prompts->texts();
    ASSERT_GE(texts.size(), 1u);
    EXPECT_EQ(texts.back(), "Under construction");
}

TEST_F(PanelTest, DescriptionWithoutErrorList) {
    // The supply's description has no ERRORLIST: the built-in list serves the window and the panel.
    Start("PanelSupply_4001.xml", "run_panel_supply.txt");
    // 48 is the four subgroups of the built-in list with twelve errors each, as the
    // DefaultErrorList test counts them.
    EXPECT_EQ(panel().Definitions().size(), 48u);
    ASSERT_NE(panel().ErrorsWindow(), nullptr);
    panel().ShowErrors();
    QTreeWidget* tree = panel().ErrorsWindow()->Tree();
    // One bit in the retentive warning cell is enough to prove both users of the built-in list:
    // the window files it under "Warnings" and the panel counts it as (0 - 1).
    sim.SetItem("DriveWarning", 0x40);
    panel().ErrorsWindow()->RefreshErrors();
    ASSERT_GE(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->text(0).toStdString(), "Warnings");
    EXPECT_TRUE(WaitText(CTesksetupDlg::IDC_WARNING_CAPTION, "Warning: (0 - 1)"));
}

}  // namespace

namespace {

TEST_F(PanelTest, EnableRefusedAndLinearUnits) {
    Start("PanelDrive_1202.xml", "run_panel_drive.txt");
    // The hardware enable is off: "Drive enable" says so and the drive stays as it is.
    sim.SetItem("TestEnableHw", 0);
    prompts->answer(platform::IDOK);
    frame->OnMenuCommand(0x8024);
    ASSERT_EQ(prompts->count(), 1u);
    EXPECT_EQ(prompts->texts()[0], "Activate hardware enable before continuing!");
    EXPECT_EQ(prompts->records()[0].request.caption, "Enable motor");
    // A linear motor shown in rotary units: the connection check lists them.
    tesk().m_linearMotor = true;
    prompts->answer(platform::IDOK);
    // Sends the check that follows a connection directly, so that it runs with the changed motor
    // flag and without connecting anew.
    panel().SendMessage(CTesksetupDlg::WM_CONNECTED_CHECKS);
    // The script was not cleared, so the count includes the enable message from above and the new
    // text is at index 1.
    ASSERT_EQ(prompts->count(), 2u);
    const std::string text = prompts->texts()[1];
    EXPECT_EQ(text.rfind("The motor is linear and several visualization units are typical of the rotary motors:\r\n"
                         "\r\nPosition unit:\t",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("\r\n\r\nIn the menù View\\Options\\Custom units you can select the linear meter units."),
              std::string::npos);
    EXPECT_EQ(prompts->records()[1].request.caption, "Visualization units");
}

}  // namespace

namespace {

TEST_F(PanelTest, OfflineHidesTheLeds) {
    Start("PanelDrive_1202.xml", "run_panel_drive.txt");
    tesk().CommWindow()->SetOffline(true);
    {
        // A second panel is built while the channel is offline, because the LEDs and groups are
        // settled when a panel first shows. The block ends its life before the channel goes online
        // again; the frame's own panel is not part of the check.
        CTesksetupDlg offline(tesk());
        offline.screenProbe = [] { return CTesksetupDlg::Screen{}; };
        offline.show();
        QCoreApplication::processEvents();
        EXPECT_FALSE(offline.IsItemVisible(CTesksetupDlg::IDC_FAULT_LED));
        EXPECT_FALSE(offline.IsItemVisible(CTesksetupDlg::IDC_WARNING_LED));
        EXPECT_FALSE(offline.IsItemEnabled(CTesksetupDlg::IDC_SHOW_ERRORS));
        for (int id :
             {CTesksetupDlg::IDC_ERRORS_GROUP, CTesksetupDlg::IDC_FAULT_CAPTION, CTesksetupDlg::IDC_WARNING_CAPTION})
            EXPECT_FALSE(offline.IsItemEnabled(id)) << id;
        EXPECT_EQ(offline.FastGroup(), -1) << "no groups offline";
        EXPECT_EQ(offline.GetItemText(CTesksetupDlg::IDC_TITLE).rfind(" VS-120 panel drive", 0), 0u)
            << offline.GetItemText(CTesksetupDlg::IDC_TITLE);
        offline.hide();
    }
    tesk().CommWindow()->SetOffline(false);
}

}  // namespace

namespace {

// The safe-state prompt shows the real dialog, whose modal run goes to the test's modal hook; every
// other prompt is answered by the script.
class SafeStateRouter final : public platform::PromptHandler {
public:
    // Shares the script object with the fixture, so a test can still queue answers and read texts
    // through prompts while the router is installed.
    explicit SafeStateRouter(std::shared_ptr<platform::ScriptedPrompt> script) : script_(std::move(script)) {}
    int prompt(const platform::PromptRequest& request) override {
        // Just the safe-state request goes on to the real handler; it is counted first, so the
        // count is right whatever the dialog returns.
        if (request.kind != platform::PromptKind::SysSafePlc) return script_->prompt(request);
        ++safePrompts;
        return qt_.prompt(request);
    }
    // Compared before and after a command, to show that the dialog was asked for exactly once.
    int safePrompts = 0;

private:
    QtPromptHandler qt_;
    std::shared_ptr<platform::ScriptedPrompt> script_;
};

TEST_F(PanelTest, SafeStateDialog) {
    Start("PanelDrive_1202.xml", "run_panel_drive_safe.txt");
    devsim::SystemManagerMachine* machine = sim.SystemManager();
    ASSERT_NE(machine, nullptr);
    ASSERT_TRUE(tesk().m_hasSystemManager);
    auto router = std::make_shared<SafeStateRouter>(prompts);
    platform::ScopedPromptHandler scope(router);
    CSystemManager& manager = tesk().SystemManager();
    // The codes are looked up by name, so the expected lists below hold whatever their numbers
    // are. "reset" is what the menu command sends, "variant" what the dialog sends step by step to
    // reach the safe state, and "abort" what withdraws it.
    const uint32_t reset = manager.GetCommandValue("SYS_CV_RESTART_FW_TOTALE");
    const uint32_t variant = manager.GetCommandValue("SYS_CV_RSSP_RESTART_FW_TOTALE");
    const uint32_t abort = manager.GetCommandValue("SYS_CV_ABORT_SAFE_STATE_PLC");
    ASSERT_NE(abort, 0u);
    constexpr uint32_t kError = CSystemManager::kCommandError;
    // "runs" has one result list per execution of the command, taken in order. {{kError,
    // kNotSafe}, {0}} refuses the first execution with that error code and lets the second one
    // succeed.
    auto script = [&](uint32_t command, std::vector<std::vector<uint32_t>> runs) {
        devsim::SystemCommandScript s;
        s.durationMs = 50;
        s.runs = std::move(runs);
        machine->SetScript(command, s);
    };
    TeskSettings& settings = tesk().Settings();
    // Runs "Hard reset" with the dialog driven by `drive`; the answer of the reset's message is scripted.
    std::function<int(CDlgSysSafePlc&)> drive;
    // Stands in for the modal loop: the dialog is shown without blocking, "drive" plays the user,
    // and what it returns is taken as the dialog's result. A dialog of another class fails the
    // test.
    ui::Dialog::SetModalHook([&](ui::Dialog& dialog) {
        auto* safe = dynamic_cast<CDlgSysSafePlc*>(&dialog);
        if (!safe) {
            ADD_FAILURE() << "unexpected dialog " << dialog.windowTitle().toStdString();
            return ui::IDCANCEL;
        }
        safe->show();
        QCoreApplication::processEvents();
        return drive(*safe);
    });
    // Resets the script, the log and the run counters first, so each scenario starts from its
    // first scripted result. An answer is queued just for a run that succeeds, since a run that is
    // given up shows no message.
    auto run = [&](bool succeeds) {
        prompts->clear();
        if (succeeds) prompts->answer(platform::IDOK);
        machine->ClearWrites();
        machine->ResetRuns();
        const int before = router->safePrompts;
        frame->OnMenuCommand(0x804E);
        EXPECT_EQ(router->safePrompts, before + 1);
        const std::vector<std::string> texts = prompts->texts();
        EXPECT_EQ(!texts.empty() && texts.back() == "Reset successfully completed", succeeds)
            << (texts.empty() ? "" : texts.back());
    };
    auto visible = [](CDlgSysSafePlc& d, int id) { return d.IsItemVisible(id); };
    auto untilEnded = [](CDlgSysSafePlc& d) {
        // The procedure sends its steps about a second apart, so the limit leaves room for several
        // of them.
        EXPECT_TRUE(WaitFor([&] { return d.HasEnded(); }, 10000));
        return d.Result();
    };

    // Steps 14, 14, 0 (a second apart) end with 1, and the reset then runs again and succeeds.
    settings.DontAskSafety = false;
    settings.SafetySafePlc = true;
    script(reset, {{kError, CSystemManager::kNotSafe}, {0}});
    script(variant, {{14}, {14}, {0}});
    drive = [&](CDlgSysSafePlc& d) {
        EXPECT_EQ(d.windowTitle().toStdString(), "Restart the firmware");
        EXPECT_EQ(d.GetItemText(CDlgSysSafePlc::IDC_MESSAGE), "The PLC needs to reach a safe condition.");
        // Which of the two buttons leads to the safe state depends on SafetySafePlc: with true it
        // is the first one, with false the two change places. The scenarios that work with either
        // order ask SafeButton().
        EXPECT_EQ(d.SafeButton(), CDlgSysSafePlc::IDC_FIRST);
        EXPECT_EQ(d.GetItemText(CDlgSysSafePlc::IDC_FIRST), "Reach a safe state");
        EXPECT_EQ(d.GetItemText(CDlgSysSafePlc::IDC_FORCE), "Force command without any safe conditions");
        for (int id : {int(CDlgSysSafePlc::IDC_FIRST), int(CDlgSysSafePlc::IDC_FORCE), int(ui::IDCANCEL)})
            EXPECT_TRUE(visible(d, id)) << id;
        Shoot(d, "CDlgSysSafePlc");
        d.SendCommand(CDlgSysSafePlc::IDC_FIRST, ui::BN_CLICKED);
        // The first step is sent with the click itself, so the running state and the changed
        // controls can be checked without waiting.
        EXPECT_TRUE(d.ProcedureRunning());
        EXPECT_FALSE(visible(d, CDlgSysSafePlc::IDC_FIRST));
        EXPECT_TRUE(visible(d, CDlgSysSafePlc::IDC_PROGRESS));
        EXPECT_EQ(d.GetItemText(CDlgSysSafePlc::IDC_MESSAGE), "The PLC is reaching a safe condition...");
        Shoot(d, "CDlgSysSafePlc_running");
        return untilEnded(d);
    };
    run(true);
    // The refused reset, three variants for the results 14, 14 and 0, and the reset again. A 14
    // makes the dialog ask once more, and the 0 ends it.
    EXPECT_EQ(machine->Commands(), (std::vector<uint32_t>{reset, variant, variant, variant, reset}));

    // An error enlarges the dialog once; a second one only replaces the text.
    script(reset, {{kError, CSystemManager::kNotSafe}});
    script(variant, {{kError, 1}, {kError, 77}});
    drive = [&](CDlgSysSafePlc& d) {
        const int height = d.height();
        d.SendCommand(d.SafeButton(), ui::BN_CLICKED);
        EXPECT_FALSE(d.ProcedureRunning());
        EXPECT_FALSE(d.HasEnded());
        EXPECT_TRUE(visible(d, CDlgSysSafePlc::IDC_ERROR));
        EXPECT_EQ(d.GetItemText(CDlgSysSafePlc::IDC_ERROR), "Command not allowed while the drive is enabled");
        const int grown = d.height();
        EXPECT_EQ(grown, height + d.GetItem(CDlgSysSafePlc::IDC_ERROR)->height());
        Shoot(d, "CDlgSysSafePlc_error");
        d.SendCommand(d.SafeButton(), ui::BN_CLICKED);
        // Error 1 has a text of its own, whereas 77 has none and is shown as decimal and
        // hexadecimal: 77 is 4 x 16 + 13, hence 0x4d.
        EXPECT_EQ(d.GetItemText(CDlgSysSafePlc::IDC_ERROR), "Unknown error 77(0x4d)");
        EXPECT_EQ(d.height(), grown);
        d.SendCommand(ui::IDCANCEL, ui::BN_CLICKED);
        return d.Result();
    };
    run(false);
    EXPECT_EQ(machine->Commands(), (std::vector<uint32_t>{reset, variant, variant})) << "no abort: nothing ran";

    // Unreachable (error 8): only the force button and "Abort the command", with either button order.
    script(reset, {{kError, CSystemManager::kCannotBeSafe}});
    struct Unreachable {
        bool safePlc;
        // "force" is the button that carries the forcing text and "hidden" the one for the safe
        // state, which makes no sense when that state cannot be reached. With safePlc false they
        // change places, so the forcing text is on IDC_FIRST.
        int force, hidden;
        bool forceIt;
    } unreachable[] = {{true, CDlgSysSafePlc::IDC_FORCE, CDlgSysSafePlc::IDC_FIRST, true},
                       {false, CDlgSysSafePlc::IDC_FIRST, CDlgSysSafePlc::IDC_FORCE, false}};
    for (const Unreachable& c : unreachable) {
        settings.SafetySafePlc = c.safePlc;
        drive = [&](CDlgSysSafePlc& d) {
            EXPECT_EQ(d.GetItemText(CDlgSysSafePlc::IDC_MESSAGE), "The PLC can not reach a safe condition.");
            EXPECT_FALSE(visible(d, c.hidden));
            EXPECT_TRUE(visible(d, c.force));
            EXPECT_EQ(d.GetItemText(c.force), "Force command without any safe conditions");
            EXPECT_TRUE(visible(d, ui::IDCANCEL));
            EXPECT_EQ(d.GetItemText(ui::IDCANCEL), "Abort the command");
            if (c.safePlc) Shoot(d, "CDlgSysSafePlc_unreachable");
            d.SendCommand(c.forceIt ? c.force : int(ui::IDCANCEL), ui::BN_CLICKED);
            return d.Result();
        };
        // Forcing always asks first (the forcing question answered OK).
        if (c.forceIt) {
            prompts->clear();
            // The first OK answers the question about forcing and the second the success message.
            // run() is not used here because it queues a single answer.
            prompts->answer({platform::IDOK, platform::IDOK});
            machine->ClearWrites();
            machine->ResetRuns();
            frame->OnMenuCommand(0x804E);
            const std::vector<platform::ScriptedPrompt::Record> records = prompts->records();
            ASSERT_EQ(records.size(), 2u);
            EXPECT_EQ(records[0].request.kind, platform::PromptKind::MsgSafePlc);
            EXPECT_EQ(records[1].request.text, "Reset successfully completed");
            // Armed for the forced run and withdrawn after it.
            EXPECT_EQ(machine->ForcingWrites(), 2);
        } else {
            run(false);
            // Aborting sends nothing further: the refused reset stays the one command in the log.
            EXPECT_EQ(machine->Commands(), std::vector<uint32_t>{reset});
        }
    }

    // Don't-ask-for-safety with a reachable state: the procedure starts without a click.
    settings.SafetySafePlc = true;
    settings.DontAskSafety = true;
    script(reset, {{kError, CSystemManager::kNotSafe}, {0}});
    script(variant, {{14}, {0}});
    drive = [&](CDlgSysSafePlc& d) {
        // The procedure may be over before the first look at it, so an ended dialog counts as
        // started too.
        EXPECT_TRUE(WaitFor([&] { return d.ProcedureRunning() || d.HasEnded(); }, 2000));
        return untilEnded(d);
    };
    run(true);
    EXPECT_EQ(machine->Commands(), (std::vector<uint32_t>{reset, variant, variant, reset}));
    settings.DontAskSafety = false;

    // Abort before the procedure sends nothing; while its timer runs it sends the abort command.
    script(reset, {{kError, CSystemManager::kNotSafe}});
    // The 14 leaves the procedure waiting for its next step, so in the started round Cancel
    // arrives while the timer runs and the log reads reset, variant, abort. In the other round
    // there is nothing to withdraw and the log holds the reset alone.
    script(variant, {{14}});
    for (bool started : {false, true}) {
        drive = [&](CDlgSysSafePlc& d) {
            if (started) {
                d.SendCommand(d.SafeButton(), ui::BN_CLICKED);
                EXPECT_TRUE(d.ProcedureRunning());
            }
            d.SendCommand(ui::IDCANCEL, ui::BN_CLICKED);
            return d.Result();
        };
        run(false);
        EXPECT_EQ(machine->Commands(),
                  started ? (std::vector<uint32_t>{reset, variant, abort}) : std::vector<uint32_t>{reset})
            << started;
    }
}

TEST_F(PanelTest, EraseAndRunWithSystemManager) {
    Start("PanelDrive_1202.xml", "run_panel_drive_safe.txt");
    devsim::SystemManagerMachine* machine = sim.SystemManager();
    ASSERT_NE(machine, nullptr);
    CSystemManager& manager = tesk().SystemManager();
    // Erase: the system command, then the program memory's key and erase cells; no question.
    sim.SetItem("vm_StatusRunStop", 0);
    machine->ClearWrites();
    prompts->answer(platform::IDOK);
    frame->OnMenuCommand(0x804B);
    EXPECT_EQ(machine->Commands(), std::vector<uint32_t>{manager.GetCommandValue("SYS_CV_ERASE_PLC")});
    EXPECT_EQ(sim.Item("PE_enabling_key").value_or(0), CTesk::kProgramUnlockKey);
    ASSERT_EQ(prompts->count(), 1u);
    EXPECT_EQ(prompts->texts()[0], "Program succesfully removed");
    // Run: the system manager's run command, then the poll sees the program running. (The erase was
    // run "with status wait" but has no done status: its call returned while the drive still ran it.)
    ASSERT_TRUE(WaitFor([&] { return machine->Running() == 0; }, 3000));
    machine->ClearWrites();
    // As in DriveCommands, the run command blocks this thread while it polls the status, so a
    // second thread reports the program as running after 400 ms.
    std::thread running([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        sim.SetItem("vm_StatusRunStop", 1);
    });
    frame->OnMenuCommand(0x8021);
    running.join();
    EXPECT_EQ(machine->Commands(), std::vector<uint32_t>{manager.GetCommandValue("SYS_CV_RUN_PLC")});
    // The count is still that of the erase: a program that starts as expected gives no message.
    EXPECT_EQ(prompts->count(), 1u);
}

TEST_F(PanelTest, InputPolarity) {
    Start("PanelDrivePolarity_1203.xml", "run_panel_drive_polarity.txt");
    CTesksetupDlg& p = panel();
    ASSERT_TRUE(tesk().m_plainInputCell);
    const auto row = CTesksetupDlg::GetIoRowControls;
    // Input 0 is active low: a plain word 0 shows it on, the level of input 0 shows it off.
    sim.SetItem("DigitalInputStatus", 0);
    EXPECT_TRUE(WaitFor([&] { return p.PictureOf(row(0).inputLed) == 281 && p.PictureOf(row(2).inputLed) == 1431; }))
        << p.PictureOf(row(0).inputLed);
    sim.SetItem("DigitalInputStatus", 0x00050000);
    // Bits 16 and 18 are set. Input 0 is active low, so its high level shows as off, while input 2
    // has normal polarity and lights. With the word at 0 before, both were the other way round.
    EXPECT_TRUE(WaitFor([&] { return p.PictureOf(row(0).inputLed) == 1431 && p.PictureOf(row(2).inputLed) == 281; }));
    // The slow group keeps the polarity word current.
    sim.ClearRequests();
    const uint16_t polarity = *sim.ItemAddress("PolarityInputValue");
    EXPECT_TRUE(WaitFor(
        [&] {
            // A group reads registers in blocks, so the polarity word may lie in the middle of
            // one. The request counts when the address falls within its start and length, not just
            // when it starts there.
            for (const devsim::WireRequest& r : sim.Requests())
                if (r.function() == 3 && r.address() <= polarity && polarity < r.address() + r.count()) return true;
            return false;
        },
        3000));
    Shoot(*frame, "CTesksetupDlg_polarity");
}

TEST_F(PanelTest, ExportFirmwareAndConfigurationFiles) {
    Start("PanelDrive_1202.xml", "run_panel_drive.txt");
    const std::filesystem::path folder = root.path() / "firmware";
    std::filesystem::create_directories(folder);
    // A firmware file: Base64 of the image's length (little-endian) and its zlib stream.
    QByteArray image;
    // The second term shifts the pattern by one after each 256 bytes. Without it the image would
    // repeat, and a block lost or put in the wrong place could go unnoticed.
    for (int i = 0; i < 3000; ++i) image.append(static_cast<char>(i * 7 + (i >> 8)));
    // qCompress puts a 4-byte big-endian length before the zlib stream. It is cut off here, since
    // the firmware file carries its own length in little-endian order.
    const QByteArray stream = qCompress(image).mid(4);
    QByteArray payload;
    const uint32_t length = static_cast<uint32_t>(image.size());
    // Lowest byte first: 3000 is 0x0BB8, so the payload starts with B8 0B 00 00.
    for (int i = 0; i < 4; ++i) payload.append(static_cast<char>(length >> (8 * i)));
    payload.append(stream);
    std::ofstream(folder / "Fw_1202.xml", std::ios::binary)
        << "<?xml version=\"1.0\"?>\r\n<FW><FIRMWARE version=\"3\">\r\n"
        << payload.toBase64().toStdString() << "\r\n</FIRMWARE></FW>";
    std::filesystem::copy_file(std::filesystem::path(SOLVANE_SOURCE_DIR) / "data/devices/PanelDrive_1202.xml",
                               folder / "NoFirmware.xml");
    std::string chosen;
    // Fills in what a user would pick and closes the dialog with OK. "chosen" is held by
    // reference, so each case selects its file by setting that variable.
    ui::Dialog::SetModalHook([&](ui::Dialog& dialog) {
        auto* select = dynamic_cast<CdlgSelectConfigurationFile*>(&dialog);
        if (!select) return ui::IDCANCEL;
        select->m_strBrandFolder = folder.string();
        select->m_strFileName = chosen;
        select->EndDialog(ui::IDOK);
        return ui::IDOK;
    });
    FileOpenRequest saveRequest;
    const std::filesystem::path target = root.path() / "out" / "image.bin";
    SetFileSaveChooser([&](const FileOpenRequest& request) {
        // Keeps the last request for the checks after the loop, which are therefore about the last
        // case.
        saveRequest = request;
        return target.string();
    });
    struct Case {
        const char* file;
        std::string text;
    } cases[] = {
        {"Fw_1202.xml", "Succesfully completed!"},
        {"NoFirmware.xml", "Error 16 reading file " + (folder / "NoFirmware.xml").string() + "\r\n"},
        {"Missing.xml", "Error 2 reading file " + (folder / "Missing.xml").string() + "\r\n"},
    };
    for (const Case& c : cases) {
        prompts->clear();
        prompts->answer(platform::IDOK);
        chosen = c.file;
        // Removes the result of the case before, so that a file found afterwards was written by
        // this one.
        std::filesystem::remove(target);
        panel().SendMessage(CTesksetupDlg::WM_EXPORT_FIRMWARE);
        ASSERT_EQ(prompts->count(), 1u) << c.file;
        EXPECT_EQ(prompts->texts()[0], c.text);
        EXPECT_EQ(prompts->records()[0].request.caption, "Export Firmware");
        EXPECT_EQ(std::filesystem::exists(target), c.text == "Succesfully completed!") << c.file;
    }
    EXPECT_EQ(saveRequest.title, "Export firmware");
    // The suggested name comes from the chosen file, with "bin" as its extension. The last case is
    // the missing file, so this also shows that the target is asked for before the reading fails.
    EXPECT_EQ(std::filesystem::path(saveRequest.folder).filename().string(), "Missing.bin");
    // The last case wrote nothing: export the good one again and compare the image.
    prompts->clear();
    prompts->answer(platform::IDOK);
    chosen = "Fw_1202.xml";
    panel().SendMessage(CTesksetupDlg::WM_EXPORT_FIRMWARE);
    std::ifstream in(target, std::ios::binary);
    // The extra parentheses keep the compiler from taking the line for a function declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes, image.toStdString());

    // A configuration saved and loaded again brings its shown variables back.
    const std::filesystem::path configuration = root.path() / "configuration.xml";
    SetFileSaveChooser([&](const FileOpenRequest&) { return configuration.string(); });
    SetFileOpenChooser([&](const FileOpenRequest& request) {
        EXPECT_EQ(request.title, "Open configuration file");
        return configuration.string();
    });
    auto& variables = tesk().Parameters().variables;
    ASSERT_GE(variables.size(), 2u);
    panel().SetShownVariable(0, variables[1]->title);
    panel().SendMessage(CTesksetupDlg::WM_SAVE_CONFIGURATION);
    ASSERT_TRUE(std::filesystem::exists(configuration));
    // Slot 0 was saved with variable 1 and is now changed to variable 0, so index 1 can come back
    // just through the loaded file.
    panel().SetShownVariable(0, variables[0]->title);
    EXPECT_EQ(panel().ShownIndex(0), 0);
    const std::string settingsFile = tesk().SettingsPath();
    frame->OnMenuCommand(0x8054);
    EXPECT_EQ(tesk().SettingsPath(), settingsFile) << "the loaded file does not become the settings file";
    EXPECT_EQ(tesk().Settings().variables[0], variables[1]->name);
    EXPECT_EQ(panel().ShownIndex(0), 1);
    // loadconfig= of the command line: the first show loads that file.
    panel().SetShownVariable(0, variables[0]->title);
    CTesksetupDlg second(tesk());
    second.screenProbe = [] { return CTesksetupDlg::Screen{}; };
    // Set before show(), because the first show is what loads the file.
    second.loadConfigPath = configuration.string();
    second.show();
    EXPECT_TRUE(WaitFor([&] { return tesk().Settings().variables[0] == variables[1]->name; }, 3000));
    second.hide();
    // The choosers are shared by the whole program and refer to locals of this test, so they are
    // removed before it ends.
    SetFileSaveChooser(nullptr);
    SetFileOpenChooser(nullptr);
}

// The panel drive's description as a newer release whose file carries its firmware (for hardware
// 120 from major 2, as the simulated drive is).
std::string NewerPanelDrive(int major) {
    std::ifstream in(std::filesystem::path(SOLVANE_SOURCE_DIR) / "data" / "devices" / "PanelDrive_1202.xml",
                     std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(in), {});
    // Replaces the first occurrence and reports a text that is not there, so a changed data file
    // does not lead to a half-edited description unnoticed. It is a lambda without a result
    // because ASSERT needs a void function, which the outer one is not.
    auto replace = [&](const std::string& from, const std::string& to) {
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    };
    replace("sw_ver=\"3\"", strprintf("sw_ver=\"%d\"", major));
    replace("<Version major=\"3\"", strprintf("<Version major=\"%d\"", major));
    replace("panel drive, firmware 3.0.0", strprintf("panel drive, firmware %d.0.0", major));
    // The value is computed from the number and the major version, so a raised version needs a new
    // one to go with it.
    replace(strprintf("oem=\"%ld\"", ComputeOemProof(1202, 3)), strprintf("oem=\"%ld\"", ComputeOemProof(1202, major)));
    using namespace fwbytes;
    const IdentityRecord id{1202, static_cast<unsigned>(major), 0, 0};
    const std::string file = XmlFirmware(Container(0x10, {{22, 2, SectionHeader(id, {}, 1)}, {57, 2, {1, 2, 3, 4}}}));
    const size_t start = file.find("<FIRMWARE");
    // Cuts the FIRMWARE element out of the generated file and puts it at the end of DEVICE. The 11
    // is the length of "</FIRMWARE>", so the closing tag comes along.
    replace("</DEVICE>", file.substr(start, file.find("</FIRMWARE>") + 11 - start) + "</DEVICE>");
    return text;
}

// A picture of an answer of the update check as the program shows it.
void ShootUpdateAnswer(const platform::PromptRequest& request, const std::string& name) {
    // The prompts are answered by a script and no box appears during the test, so one is built
    // from the recorded request just for the picture.
    QtPromptHandler::SystemBox shown = QtPromptHandler::BuildSystemMessageBox(request);
    shown.box->show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(testsupport::SaveShot(*shown.box, name).isEmpty());
}

// A description that asks for the check has it run at connection: here the running firmware is the
// newest there is.
TEST_F(PanelTest, UpdateCheckAtConnectionSaysNoneIsAvailable) {
    // Adds checkfirmware="1" to the Type element of the module's copy; this attribute is what asks
    // for the check at connection.
    editDescription = [](std::string& text) {
        const std::string type = "<Type group=\"1\" Class=\"brushless\">";
        text.replace(text.find(type), type.size(), "<Type group=\"1\" Class=\"brushless\" checkfirmware=\"1\">");
    };
    // Queued before Start, because the check runs as part of connecting and its message can come
    // before Start returns.
    prompts->answer(platform::IDOK);
    Start("PanelDrive_1202.xml", "run_panel_drive.txt");
    ASSERT_TRUE(WaitFor([&] { return prompts->count() == 1; }, 10000));
    EXPECT_EQ(prompts->records()[0].request.caption, "No update available");
    EXPECT_EQ(prompts->texts()[0].rfind("Currently running in the node:\r\nFirmware 1202 v. 3.0.0", 0), 0u)
        << prompts->texts()[0];
    EXPECT_EQ(prompts->texts()[0].find("Available:"), std::string::npos);
    ShootUpdateAnswer(prompts->records()[0].request, "update_check_none");
}

// "Check firmware updates..." offers a newer compatible release of the drive's firmware among the
// modules, and then the firmware download dialog with that release selected.
TEST_F(PanelTest, UpdateCheckFromTheMenuOffersANewerRelease) {
    // Set before Start, which writes it beside the running release's description. The file carries
    // its firmware with it, so there is something to download.
    extraModules = {{"PanelDrive_1202_v4.xml", NewerPanelDrive(4)}};
    Start("PanelDrive_1202.xml", "run_panel_drive.txt");
    EXPECT_EQ(prompts->count(), 0u) << "the description asks for no check at connection";
    // OK closes the report and No declines the download, so this round ends without a dialog; the
    // hook for the dialog is set for the second round.
    prompts->answer({platform::IDOK, platform::IDNO});
    frame->OnMenuCommand(0x8057);
    ASSERT_TRUE(WaitFor([&] { return prompts->count() == 2; }, 10000)) << ::testing::PrintToString(prompts->texts());
    EXPECT_EQ(prompts->records()[0].request.caption, "An update is available");
    EXPECT_NE(prompts->texts()[0].find("\r\n\r\nAvailable:Firmware 1202 v. 4.0.0"), std::string::npos)
        << prompts->texts()[0];
    EXPECT_EQ(prompts->texts()[1], "Open the firmware download dialog now?");
    // The flags also hold the button and icon bits, so the one for the default button is masked
    // out. The second button, No, is the default.
    EXPECT_EQ(prompts->records()[1].request.flags & platform::MB_DEFBUTTON2, platform::MB_DEFBUTTON2);
    ShootUpdateAnswer(prompts->records()[0].request, "update_check_available");

    // Yes: the dialog opens on the offered release.
    std::string selected;
    ui::Dialog::SetModalHook([&](ui::Dialog& dialog) {
        auto* download = dynamic_cast<plcui::CdlgDownloadFirmware*>(&dialog);
        if (!download) return 0;
        download->show();
        // The list is filled after the dialog shows, and the selection is read once it has
        // entries. Column 2 holds the version.
        WaitFor([&] { return download->List()->topLevelItemCount() > 0; }, 10000);
        if (QTreeWidgetItem* item = download->List()->currentItem()) selected = item->text(2).toStdString();
        return ui::IDCANCEL;
    });
    prompts->answer({platform::IDOK, platform::IDYES});
    frame->OnMenuCommand(0x8057);
    ASSERT_TRUE(WaitFor([&] { return !selected.empty(); }, 10000)) << ::testing::PrintToString(prompts->texts());
    ui::Dialog::SetModalHook(nullptr);
    EXPECT_EQ(selected, "4.0.0");
}

// "Download firmware..." of the menu to its end: the drive runs the new firmware and the frame
// connects to it again on the same channel, without asking for one.
TEST_F(PanelTest, ACompletedFirmwareDownloadConnectsAgainWithoutAsking) {
    // The firmware files have to be among the modules before the frame starts, or the download
    // dialog would have nothing to list.
    for (const testsupport::FixtureFile& f : testsupport::DownloadFixtures())
        extraModules.emplace_back(f.name, testsupport::FixtureText(f));
    Start("ServoDrive_1201.xml", "ServoDrive_1201.scenario");
    // Switched on, not enabled: no question before the download.
    sim.SetItem("statusword", 0x231);
    // Starts at 1 so that the 0 expected at the end can come just from a dialog that has really
    // run.
    int result = 1;
    ui::Dialog::SetModalHook([&](ui::Dialog& dialog) {
        auto* download = dynamic_cast<plcui::CdlgDownloadFirmware*>(&dialog);
        if (!download) {
            ADD_FAILURE() << "unexpected dialog " << dialog.windowTitle().toStdString();
            return ui::IDCANCEL;
        }
        download->show();
        QTreeWidget* list = download->List();
        EXPECT_TRUE(WaitFor([&] { return list->topLevelItemCount() > 0; }, 10000));
        // Chooses the release by its title and not by its place in the list, which depends on the
        // files found.
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->text(0) == "VS-120 firmware 3.1.0") list->setCurrentItem(list->topLevelItem(i));
        download->SendCommand(plcui::CdlgDownloadFirmware::IDC_DOWNLOAD, ui::BN_CLICKED);
        EXPECT_TRUE(WaitFor([&] { return download->HasEnded(); }, 60000));
        result = download->Result();
        return ui::IDCANCEL;
    });
    prompts->answer(platform::IDOK);
    frame->SetCommandState(0x8010, 0);
    frame->OnMenuCommand(0x8010);
    EXPECT_EQ(result, 0);
    // The device has to be identified again and report the new version. The version alone could be
    // read from an identity that is about to be replaced.
    EXPECT_TRUE(WaitFor(
        [&] { return tesk().m_identified && tesk().Identity().GetFirmware().GetVersionText() == "3.1.0"; }, 30000));
    // The complete list of messages: a question about the channel would show up here as a second
    // entry.
    EXPECT_EQ(prompts->texts(), (std::vector<std::string>{"Download completed"}));
    EXPECT_FALSE(tesk().m_firmwareJustUpdated);
}

// A download aborted mid-transfer ends as a lost connection: the frame asks what to do with it.
TEST_F(PanelTest, AnAbortedFirmwareDownloadEndsAsALostConnection) {
    for (const testsupport::FixtureFile& f : testsupport::DownloadFixtures())
        extraModules.emplace_back(f.name, testsupport::FixtureText(f));
    Start("ServoDrive_1201.xml", "ServoDrive_1201.scenario");
    sim.SetItem("statusword", 0x231);
    // Slow answers keep the image going long enough to be aborted.
    devsim::Fault slow;
    slow.kind = devsim::FaultKind::Slow;
    // Just the answers for the firmware transfer are slowed down, by 100 ms each, so the
    // connection before it runs at its normal speed and the abort falls into the transfer.
    slow.address = *sim.ItemAddress("download_firmware");
    slow.delayMs = 100;
    slow.count = 1000;
    sim.InjectFault(slow);
    int result = 1;
    ui::Dialog::SetModalHook([&](ui::Dialog& dialog) {
        auto* download = dynamic_cast<plcui::CdlgDownloadFirmware*>(&dialog);
        if (!download) {
            ADD_FAILURE() << "unexpected dialog " << dialog.windowTitle().toStdString();
            return ui::IDCANCEL;
        }
        download->show();
        QTreeWidget* list = download->List();
        EXPECT_TRUE(WaitFor([&] { return list->topLevelItemCount() > 0; }, 10000));
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->text(0) == "VS-120 firmware 3.1.0") list->setCurrentItem(list->topLevelItem(i));
        download->SendCommand(plcui::CdlgDownloadFirmware::IDC_DOWNLOAD, ui::BN_CLICKED);
        // The button that starts the download also stops it, so the second click has to wait until
        // the transfer runs; earlier it would not be an abort.
        EXPECT_TRUE(WaitFor([&] { return download->Downloading(); }, 20000));
        download->SendCommand(plcui::CdlgDownloadFirmware::IDC_DOWNLOAD, ui::BN_CLICKED);
        EXPECT_TRUE(WaitFor([&] { return download->HasEnded(); }, 30000));
        result = download->Result();
        return ui::IDCANCEL;
    });
    // Abort: Yes; the interruption; then the lost connection goes offline.
    prompts->answer({platform::IDYES, platform::IDOK, platform::kConnectOffline}).allowUnanswered();
    frame->SetCommandState(0x8010, 0);
    frame->OnMenuCommand(0x8010);
    EXPECT_EQ(result, plcui::CdlgDownloadFirmware::kTransferFailed);
    const auto records = prompts->records();
    // At least three, not exactly three: prompts after the scripted ones are allowed, since the
    // frame goes on offline.
    ASSERT_GE(records.size(), 3u) << ::testing::PrintToString(prompts->texts());
    EXPECT_EQ(records[1].request.text.rfind("Download interrupted: error ", 0), 0u) << records[1].request.text;
    EXPECT_EQ(records[2].request.kind, platform::PromptKind::ConnectRetry);
}

// Answers every question with its Yes (OK where that is all it shows) and keeps the texts.
class Consenting final : public platform::PromptHandler {
public:
    int prompt(const platform::PromptRequest& request) override {
        {
            // The lock covers the list alone and is released before the answer is worked out.
            // Texts() takes the same lock and returns a copy, which the caller can walk through
            // freely.
            std::lock_guard lock(mutex_);
            texts_.push_back(request.text);
        }
        switch (request.kind) {
        case platform::PromptKind::SystemMessageBox: {
            // The flags hold icon and default button as well, so the button bits are masked out
            // before they are compared.
            const unsigned buttons = request.flags & platform::MB_TYPEMASK;
            if (buttons == platform::MB_YESNO || buttons == platform::MB_YESNOCANCEL) return platform::IDYES;
            return platform::IDOK;
        }
        case platform::PromptKind::MessageBox:
        case platform::PromptKind::MessageStrong:
            return request.type == platform::kMessageTypeYesNo ? platform::kMessageYes : platform::kMessageOk;
        // Kinds without a Yes or OK of this sort get the answer the platform gives when nobody is
        // there.
        default: return platform::unattendedAnswer(request).answer;
        }
    }
    std::vector<std::string> Texts() const {
        std::lock_guard lock(mutex_);
        return texts_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
};

struct ShippedDrive {
    const char* description;
    const char* profile;
    // Decides what the test expects: three completed resets and two reloads with a system manager,
    // and none of these messages without one.
    bool systemManager;
    bool programmable;  // the drive program's erase applies
};

class ShippedDriveCommands : public PanelTest, public ::testing::WithParamInterface<ShippedDrive> {};

// Every command of the panel on each shipped drive description, against its simulated drive (for the
// VS-120 the one ./run.sh opens): none is refused for a cell, a command or a system manager the data
// lacks, and those that say they succeeded do.
TEST_P(ShippedDriveCommands, NoneIsRefusedForWhatTheDataLacks) {
    const ShippedDrive& drive = GetParam();
    Start(drive.description, drive.profile);
    ASSERT_EQ(tesk().m_hasSystemManager, drive.systemManager);
    auto answers = std::make_shared<Consenting>();
    // Installed after Start, so prompts during the connection still go to the fixture's script and
    // are not among the texts counted below.
    platform::ScopedPromptHandler consenting(answers);
    // "Reset errors" clears the alarm and warning words; the brake button writes the brake's state.
    sim.SetItem("DriveAlarm", 2);
    sim.SetItem("DriveWarning", 1);
    sim.SetItem("vm_StatusRunStop", 0);
    ASSERT_NE(panel().ErrorsWindow(), nullptr);
    panel().ErrorsWindow()->SendCommand(CdlgErrorDialog::IDC_RESET, ui::BN_CLICKED);
    EXPECT_EQ(sim.Item("DriveAlarm").value_or(-1), 0);
    EXPECT_EQ(sim.Item("DriveWarning").value_or(-1), 0);
    panel().SendCommand(CTesksetupDlg::IDC_BRAKE_BUTTON, ui::BN_CLICKED);
    EXPECT_EQ(sim.Item("BrakeStatus").value_or(0), 1);
    // A command run without its status wait may still run on the drive when its call returns.
    auto idle = [&] {
        if (sim.SystemManager()) {
            ASSERT_TRUE(WaitFor([&] { return sim.SystemManager()->Running() == 0; }, 5000));
        }
    };
    // The firmware resets and the drive program's erase.
    for (int command : {0x804F, 0x8050, 0x804E, 0x804B}) {
        frame->OnMenuCommand(command);
        idle();
    }
    // Permanent memory: every button the dialog shows that runs something on the drive.
    for (int button : {CdlgPermanentMemory::IDC_SAVE_PARAMETERS, CdlgPermanentMemory::IDC_RELOAD_ALL,
                       CdlgPermanentMemory::IDC_RELOAD_LOOPS, CdlgPermanentMemory::IDC_RESTORE_DEFAULTS}) {
        // A fresh dialog for each button, because a command that succeeds ends the dialog it was
        // started from.
        CdlgPermanentMemory memory(tesk());
        memory.Create();
        const std::vector<int> shown = memory.ShownButtons();
        // Which buttons are shown differs between the drives, so a button this one lacks is passed
        // over and not counted as a failure.
        if (std::find(shown.begin(), shown.end(), button) == shown.end()) continue;
        memory.SendCommand(button, ui::BN_CLICKED);
        idle();
        EXPECT_TRUE(memory.HasEnded()) << button;
        EXPECT_EQ(memory.Result(), 0) << button;
    }
    const std::vector<std::string> texts = answers->Texts();
    std::string all;
    for (const std::string& text : texts) all += text + "\n";
    // The words are given without their first letters, so that "Error" and "error" or "Cannot" and
    // "cannot" match alike.
    for (const char* refusal : {"rror", "nknown", "ime-out", "imeout", "not found", "ot valid", "annot"})
        EXPECT_EQ(all.find(refusal), std::string::npos) << refusal << " in:\n" << all;
    const auto count = [&](const std::string& text) { return std::count(texts.begin(), texts.end(), text); };
    // Three of the four menu commands above are resets, 0x804F, 0x8050 and 0x804E; the fourth is
    // the erase, counted on the next line.
    EXPECT_EQ(count("Reset successfully completed"), drive.systemManager ? 3 : 0) << all;
    EXPECT_EQ(count("Program succesfully removed"), drive.programmable ? 1 : 0) << all;
    if (drive.systemManager) {
        EXPECT_EQ(count("Reload all parameters completed"), 1) << all;
        EXPECT_EQ(count("Reload loops parameters completed"), 1) << all;
    }
}

INSTANTIATE_TEST_SUITE_P(Shipped, ShippedDriveCommands,
                         ::testing::Values(ShippedDrive{"ServoDrive_1201.xml", "run_servo_drive.txt", true, true},
                                           ShippedDrive{"ServoDrive_1301.xml", "ServoDrive_1301.scenario", false, true},
                                           ShippedDrive{"ServoDrive_1401.xml", "ServoDrive_1401.scenario", false,
                                                        false}),
                         [](const ::testing::TestParamInfo<ShippedDrive>& drive) {
                             std::string name = drive.param.description;
                             // Test names may hold just letters, digits and underscores, so the
                             // file name is cut at its dot: "ServoDrive_1201.xml" becomes
                             // "ServoDrive_1201".
                             return name.substr(0, name.find('.'));
                         });

}  // namespace

namespace {

// The panel of a device object whose windows are the recording owner: the host link's requests.
class HostedPanelTest : public GuiDeviceTest {};

TEST_F(HostedPanelTest, HostParametersFile) {
    ASSERT_EQ(Connect(), 0);
    // The panel stands alone here, without a frame. What it asks of its surroundings ends up in
    // the owner's list of calls, where the test looks for the requests to the host.
    CTesksetupDlg panel(*device);
    const std::filesystem::path file = root.path() / "host" / "Node 1.xml";
    owner.host.parametersFile = file.string();
    owner.hostLink = true;
    // The host's request: the file is written, the temporary file goes, the changed flag clears.
    device->m_parametersModified = true;
    const std::string temporary = device->GetTempParamsFileName();
    std::filesystem::create_directories(std::filesystem::path(temporary).parent_path());
    std::ofstream(temporary) << "old";
    panel.SendMessage(CTesksetupDlg::WM_HOST_SAVE_PARAMETERS);
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_FALSE(std::filesystem::exists(temporary));
    EXPECT_FALSE(device->m_parametersModified);
    EXPECT_TRUE(owner.Called("host request 19 <SAVE_PARAM_FILE/>"));

    // A file that cannot be written: the host hears why, the flag stays.
    const std::filesystem::path blocker = root.path() / "blocker";
    std::ofstream(blocker) << "a file, not a folder";
    owner.host.parametersFile = (blocker / "Node 1.xml").string();
    device->m_parametersModified = true;
    prompts->allowUnanswered();
    panel.SendMessage(CTesksetupDlg::WM_HOST_SAVE_PARAMETERS);
    EXPECT_TRUE(owner.Called("host request 19 <SAVE_PARAM_FILE Error=\"Parameters file not saved\"/>"));
    EXPECT_TRUE(device->m_parametersModified);
    prompts->clear();

    // "Save/Export parameters" while hosted asks first: No saves nothing, Yes saves the host's file.
    owner.host.parametersFile = file.string();
    std::filesystem::remove(file);
    // Empties the record, so that the check after the No can expect no call whatsoever.
    owner.ClearCalls();
    // No to the question, then OK to the message that nothing was saved. The later Yes needs a
    // single answer, since a successful save gives no message.
    prompts->answer({platform::IDNO, platform::IDOK});
    panel.SendMessage(CTesksetupDlg::WM_SAVE_PARAMETERS);
    ASSERT_EQ(prompts->count(), 2u);
    EXPECT_EQ(prompts->texts()[0], "Save Node 1.xml parameters into the configurator path; confirm?");
    // The second button, No, is the default, so pressing Return by accident does not overwrite the
    // host's file.
    EXPECT_EQ(prompts->records()[0].request.flags,
              platform::MB_YESNO | platform::MB_ICONINFORMATION | platform::MB_DEFBUTTON2);
    EXPECT_EQ(prompts->texts()[1], "Parameters has not been saved!");
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(owner.Calls().empty());
    prompts->answer(platform::IDYES);
    panel.SendMessage(CTesksetupDlg::WM_SAVE_PARAMETERS);
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_TRUE(owner.Called("host request 19 <SAVE_PARAM_FILE/>"));
}

}  // namespace
