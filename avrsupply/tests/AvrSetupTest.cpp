// The AVR setup window and its parameter grids on the simulated regulator.
#include <QPushButton>
#include <QTest>

#include "testsupport/gui/AvrWindowFixture.h"

namespace {

using avrsupply::CAvrParamPage;
using avrsupply::CDlgAvrSetup;
using avrsupply::TeskTabCtrl;
using testsupport::AvrWindowTest;

// Adds nothing to the base fixture and only names the suite. The helpers Open(), Tabs(), Select(),
// Type() and Click() and the members sim, device, panel, prompts and window come from
// AvrWindowTest.
class AvrSetup : public AvrWindowTest {};

// One window is carried through the whole test, so the order of the blocks matters: edit mode has
// to be left before another tab can be selected, and Close is disabled until then.
TEST_F(AvrSetup, OneWindowItsTabsAndEditMode) {
    CDlgAvrSetup& first = Open();
    EXPECT_EQ(&Open(), &first) << "a second command shows the same window";
    EXPECT_EQ(first.windowTitle().toStdString(), "Solvane DE Rodar");
    // Entry i must be the caption of tab i, because the loops below use the same index for
    // GetItemText, Select and Page.
    const char* tabs[] = {"AVR", "Alternator", "Control", "V/F", "Regulator", "Tuning", "Errors", "Diagnostic"};
    ASSERT_EQ(Tabs().GetItemCount(), 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Tabs().GetItemText(i), tabs[i]);
    EXPECT_TRUE(Tabs().Page(TeskTabCtrl::kAvr)->isVisible());
    Shoot(first, "CDlgAvrSetup_AVR");
    // Starts at 1 because tab 0 was just seen as the page shown on opening. After each selection
    // all eight pages are checked, so a page that stays visible beneath the new one is caught.
    for (int tab = 1; tab < 8; ++tab) {
        ASSERT_TRUE(Select(tab));
        for (int other = 0; other < 8; ++other)
            EXPECT_EQ(Tabs().Page(other)->isVisible(), other == tab) << tab << " " << other;
        EXPECT_EQ(Tabs().Page(tab)->geometry(), Tabs().PageRect()) << tab;
        // The caption "V/F" contains a slash, a path separator wherever the name becomes a file
        // name, so tab 3 gets a name of its own.
        Shoot(first, std::string("CDlgAvrSetup_") + (tab == 3 ? "VF" : tabs[tab]));
    }

    // An edit on the Regulator page locks the other tabs and the window's buttons.
    ASSERT_TRUE(Select(TeskTabCtrl::kRegulator));
    auto& regulator = static_cast<CAvrParamPage&>(*Tabs().Page(TeskTabCtrl::kRegulator));
    // Steps are run by hand in this fixture. This one fills the grid with device values before a
    // value is typed over them.
    regulator.Cycle().Step();
    Type(regulator, "RegKp", "130");
    EXPECT_TRUE(regulator.InEditMode());
    // Comparing with the condition checks both directions at once: the Regulator tab stays enabled
    // and the other seven are locked.
    for (int tab = 0; tab < 8; ++tab) EXPECT_EQ(Tabs().IsTabEnabled(tab), tab == TeskTabCtrl::kRegulator);
    // A real mouse event on the tab's rectangle takes the user's path through the tab control,
    // where the lock has to hold.
    QTest::mouseClick(&Tabs(), Qt::LeftButton, {}, Tabs().tabRect(TeskTabCtrl::kAvr).center());
    EXPECT_EQ(Tabs().GetCurSel(), TeskTabCtrl::kRegulator) << "a click on a locked tab is refused";
    for (int id : {CDlgAvrSetup::IDC_CLOSE, CDlgAvrSetup::IDC_SAVE_ALL, CDlgAvrSetup::IDC_HELP})
        EXPECT_FALSE(first.IsItemEnabled(id)) << id;
    // Write and Cancel appear with edit mode and disappear with it; the check after the Cancel
    // click below is the counterpart.
    EXPECT_TRUE(first.IsItemVisible(CDlgAvrSetup::IDC_WRITE));
    EXPECT_TRUE(first.IsItemVisible(CDlgAvrSetup::IDC_CANCEL_EDIT));
    Shoot(first, "CDlgAvrSetup_edit_mode");
    Click(first, CDlgAvrSetup::IDC_CANCEL_EDIT);
    EXPECT_FALSE(regulator.InEditMode());
    EXPECT_FALSE(first.IsItemVisible(CDlgAvrSetup::IDC_WRITE));
    for (int tab = 0; tab < 8; ++tab) EXPECT_TRUE(Tabs().IsTabEnabled(tab));

    // Write on the Diagnostic tab only leaves edit mode; on the Tuning tab it does nothing.
    ASSERT_TRUE(Select(TeskTabCtrl::kDiagnostic));
    // Edit mode is entered directly, with no typed value behind it. Close being enabled again
    // after the Write click is the sign that the mode has ended.
    first.EnterEditMode(true);
    sim.ClearRequests();
    Click(first, CDlgAvrSetup::IDC_WRITE);
    EXPECT_TRUE(first.IsItemEnabled(CDlgAvrSetup::IDC_CLOSE));
    ASSERT_TRUE(Select(TeskTabCtrl::kTuning));
    // Here Write leaves the mode on, so Close stays disabled and Cancel is needed afterwards to
    // release the window before it is closed.
    first.EnterEditMode(false);
    Click(first, CDlgAvrSetup::IDC_WRITE);
    EXPECT_FALSE(first.IsItemEnabled(CDlgAvrSetup::IDC_CLOSE)) << "nothing on the Tuning tab";
    Click(first, CDlgAvrSetup::IDC_CANCEL_EDIT);

    // Closing with Escape; the next command makes a new window.
    first.SendCommand(ui::IDCANCEL, ui::BN_CLICKED);
    // The reference is still used right after the close command. Once the events are processed
    // below, CurrentAvrSetup() is null and the test no longer touches the first window.
    EXPECT_TRUE(first.Destroyed());
    // The message reaches the panel through the event loop, hence the wait. It has to be an
    // ASSERT, because back() on an empty list is undefined.
    ASSERT_TRUE(testsupport::WaitFor([&] { return !panel->messages.empty(); }));
    EXPECT_EQ(panel->messages.back(), (std::pair<ui::UINT, ui::WPARAM>{CDlgAvrSetup::WM_SETUP_CLOSED, 0}));
    QCoreApplication::processEvents();
    EXPECT_EQ(avrsupply::CurrentAvrSetup(), nullptr);
    CDlgAvrSetup& second = Open();
    EXPECT_NE(avrsupply::CurrentAvrSetup(), nullptr);
    // The new window is asked for its own state. Comparing its address with the first one would
    // prove nothing, as freed memory can be handed out again.
    EXPECT_FALSE(second.Destroyed());
    // A larger window: the tab control and the shown page follow.
    second.resize(second.width() + 100, second.height() + 80);
    QCoreApplication::processEvents();
    // The control keeps 6 pixels free on the left and 12 in total across, so 6 on the right as
    // well. It starts at 7, and 39 - 7 = 32 pixels remain below it for the button row.
    EXPECT_EQ(Tabs().geometry(), QRect(6, 7, second.width() - 12, second.height() - 39));
    EXPECT_EQ(Tabs().CurrentPage()->geometry(), Tabs().PageRect());
    // QRect::right() is the last pixel inside the rectangle, hence the - 1. The margin is 343 -
    // 339 = 4 horizontal dialog units, and four of these make one base unit width: with a base
    // width of 6 the gap is 4 * 6 / 4 = 6 pixels.
    EXPECT_EQ(second.GetItem(CDlgAvrSetup::IDC_CLOSE)->geometry().right(),
              second.width() - 1 - (343 - 339) * second.DialogBaseUnits().width() / 4);
    Shoot(second, "CDlgAvrSetup_larger");
}

// Two windows are opened and closed in turn. The WPARAM of the closing message is 0 after a write
// on the AVR page and 1 after a write on the Regulator page.
TEST_F(AvrSetup, ClosingTellsThePanelWhetherParametersWereWritten) {
    // Level 2 is needed because the rows of the AVR page are still read-only at level 1.
    device->SetAccessLevel(2);
    Open();
    auto& factory = static_cast<CAvrParamPage&>(*Tabs().Page(TeskTabCtrl::kAvr));
    factory.Cycle().Step();
    Type(factory, "AvrVoltageTrim", "-3.1");
    // The factory level opens the read-only serial number too, which the device refuses.
    prompts->allowUnanswered();
    Click(*window, CDlgAvrSetup::IDC_WRITE);
    // The simulator holds raw numbers: the typed -3.1 has one decimal and is stored as -3.1 * 10 =
    // -31.
    EXPECT_EQ(sim.Item("AvrVoltageTrim"), -31);
    // This window is closed with IDOK and the second one with IDC_CLOSE, so both ways have to
    // deliver the closing message.
    window->SendCommand(ui::IDOK, ui::BN_CLICKED);
    ASSERT_TRUE(testsupport::WaitFor([&] { return !panel->messages.empty(); }));
    EXPECT_EQ(panel->messages.back().second, 0u) << "an AVR page write is no parameter change";

    Open();
    ASSERT_TRUE(Select(TeskTabCtrl::kRegulator));
    // The page is fetched again after Open(), because the earlier reference belongs to the window
    // that was closed.
    auto& regulator = static_cast<CAvrParamPage&>(*Tabs().Page(TeskTabCtrl::kRegulator));
    regulator.Cycle().Step();
    Type(regulator, "RegKp", "131");
    Click(*window, CDlgAvrSetup::IDC_WRITE);
    Click(*window, CDlgAvrSetup::IDC_CLOSE);
    // The first window's message is still in the list, so waiting for a non-empty list would
    // succeed at once. Only a second entry shows that this window has reported.
    ASSERT_TRUE(testsupport::WaitFor([&] { return panel->messages.size() == 2; }));
    EXPECT_EQ(panel->messages.back(), (std::pair<ui::UINT, ui::WPARAM>{CDlgAvrSetup::WM_SETUP_CLOSED, 1}));
}

class AvrParamPages : public AvrWindowTest {
protected:
    // Selects the tab before returning its page, so that the page is the shown one when the test
    // steps it. The cast is unchecked: pass only tabs whose page derives from CAvrParamPage. A
    // failed selection is reported with EXPECT, since ASSERT cannot be used in a function that
    // returns a value.
    CAvrParamPage& Page(int tab) {
        EXPECT_TRUE(Select(tab));
        return static_cast<CAvrParamPage&>(*Tabs().Page(tab));
    }
};

// Checks how raw device values become text: each row has its own scale and number of decimals, and
// column 1 holds the value while column 0 holds the name.
TEST_F(AvrParamPages, RowsFromTheDescriptionScaled) {
    Open();
    CAvrParamPage& avr = Page(TeskTabCtrl::kAvr);
    // The unknown name and the empty name leave no row and no gap.
    ASSERT_EQ(avr.Rows().size(), 3u);
    // Three parameter rows plus the header make four. Grid row 0 is the header, so the first
    // parameter sits in grid row 1 and the last one, checked below, in row 3.
    EXPECT_EQ(avr.Grid()->GetRowCount(), 4);
    EXPECT_EQ(avr.Grid()->GetItemText(0, 1), "Value");
    EXPECT_EQ(avr.Grid()->GetItemText(3, 0), "Serial number");
    // The same scale as on writing, in reverse: one decimal, so raw -25 is shown as -2.5.
    EXPECT_EQ(RowText(avr, "AvrVoltageTrim"), "-2.5");
    EXPECT_EQ(RowText(avr, "AvrCurrentOffset"), "1.50");
    CAvrParamPage& alternator = Page(TeskTabCtrl::kAlternator);
    EXPECT_EQ(RowText(alternator, "AltnRatedFrequency"), "50.0");
    EXPECT_EQ(RowText(alternator, "AltnExcitation"), "1.50");
    CAvrParamPage& regulator = Page(TeskTabCtrl::kRegulator);
    // Three decimals: the raw value is 2500, the number that the write message in the
    // RegulatorWrite test names for this row.
    EXPECT_EQ(RowText(regulator, "RegKi"), "2.500");
    EXPECT_EQ(RowText(regulator, "RegLimit"), "95.0");
    EXPECT_EQ(RowText(regulator, "RegZeroScale"), "0") << "K 0: 0 x raw, and read-only";
    // The state is a set of flags, so the read-only bit is masked out and not compared with the
    // whole value.
    EXPECT_TRUE(regulator.Grid()->GetItemState(regulator.FindRow("RegZeroScale")->gridRow, 1) & ui::GVIS_READONLY);
    EXPECT_TRUE(regulator.Grid()->GetItemState(regulator.FindRow("RegLoopState")->gridRow, 1) & ui::GVIS_READONLY);
    // The colour is checked on the name cell in column 0, while the read-only flag above is
    // checked on the value cell.
    EXPECT_EQ(regulator.Grid()->GetItemBkColour(regulator.FindRow("RegLoopState")->gridRow, 0),
              regulator.ReadOnlyColour());
    CAvrParamPage& diagnostic = Page(TeskTabCtrl::kDiagnostic);
    EXPECT_EQ(RowText(diagnostic, "VoutRmsFilt"), "400.3");
    EXPECT_EQ(RowText(diagnostic, "IeccAltnRms"), "1.234");
    for (const auto& row : diagnostic.Rows())
        EXPECT_TRUE(diagnostic.Grid()->GetItemState(row->gridRow, 1) & ui::GVIS_READONLY);
}

// Follows one page through the life of an edit: refused text, accepted text, a refresh during the
// edit, a Write with one refused row, the refresh after it, and Cancel. The later blocks use the
// values left by the earlier ones.
TEST_F(AvrParamPages, RegulatorWrite) {
    device->SetAccessLevel(1);
    Open();
    CAvrParamPage& regulator = Page(TeskTabCtrl::kRegulator);
    regulator.Cycle().Step();
    // A text that is no number: its message, the old text back, no edit mode.
    prompts->answer(platform::IDOK);
    Type(regulator, "RegKp", "abc");
    ASSERT_EQ(prompts->count(), 1u);
    EXPECT_EQ(prompts->texts().back(), "Invalid number 'abc'");
    EXPECT_EQ(prompts->records().back().request.caption, "ShowMessage");
    EXPECT_EQ(RowText(regulator, "RegKp"), "120");
    EXPECT_FALSE(regulator.InEditMode());

    // An accepted text is shown again at the row's own precision: no decimals here, so 150.4
    // becomes 150, and one decimal for RegLimit, so -12.34 becomes -12.3.
    Type(regulator, "RegKp", "150.4");
    EXPECT_EQ(RowText(regulator, "RegKp"), "150");
    Type(regulator, "RegLimit", "-12.34");
    EXPECT_EQ(RowText(regulator, "RegLimit"), "-12.3");
    EXPECT_TRUE(regulator.InEditMode());
    sim.SetItem("RegKp", 121);
    const CParamDw& kp = regulator.FindRow("RegKp")->cell;
    // The new value must have arrived in the cell before the step runs. Otherwise the grid would
    // keep 150 simply because there was nothing new to show.
    ASSERT_TRUE(WaitCell(kp, 121));
    regulator.Cycle().Step();
    EXPECT_EQ(RowText(regulator, "RegKp"), "150") << "edit mode keeps the typed value";

    // "RegKi" refused by the device: its message alone, the others written.
    sim.InjectFault({devsim::FaultKind::Exception, -1, 0, 16, *sim.ItemAddress("RegKi"), 4});
    // With the key cleared first, the value found after the Write can only come from that Write.
    sim.SetItem("enabling_key", 0);
    sim.ClearRequests();
    prompts->clear();
    prompts->allowUnanswered();
    Click(*window, CDlgAvrSetup::IDC_WRITE);
    EXPECT_EQ(sim.Item("enabling_key"), CTesk::kIntegratorUnlockKey);
    // The unlock key has to reach the device before the first parameter does. The values checked
    // around this line show that both were written.
    EXPECT_LT(FirstWrite("enabling_key"), FirstWrite("RegKp"));
    EXPECT_EQ(sim.Item("RegKp"), 150);
    EXPECT_EQ(sim.Item("RegLimit"), -123);
    // Read-only rows are left out of a Write. Editable ones are sent even when nobody typed in
    // them: RegKi was not touched, yet the message below is about writing its 2500.
    EXPECT_FALSE(Written("RegLoopState"));
    EXPECT_FALSE(Written("RegZeroScale"));
    ASSERT_EQ(prompts->count(), 1u) << ::testing::PrintToString(prompts->texts());
    const std::string message = prompts->texts()[0];
    // rfind with position 0 is a "starts with" test. The error number between the two checked
    // parts is left open.
    EXPECT_EQ(message.rfind("Error ", 0), 0u) << message;
    EXPECT_NE(message.find(" writing 2500 on 'RegKi'"), std::string::npos) << message;
    // One refused row does not keep the page in edit mode, and the window counts as modified
    // because the other rows were written.
    EXPECT_FALSE(regulator.InEditMode());
    EXPECT_TRUE(window->Modified());
    // Two steps skipped: the typed values stay while the group reads the new ones.
    sim.SetItem("RegKp", 99);
    // The cell already holds 99 here, so it is the two skipped steps, and not a late read, that
    // keep 150 on the screen.
    ASSERT_TRUE(WaitCell(kp, 99));
    regulator.Cycle().Step();
    regulator.Cycle().Step();
    EXPECT_EQ(RowText(regulator, "RegKp"), "150");
    regulator.Cycle().Step();
    EXPECT_EQ(RowText(regulator, "RegKp"), "99");

    // Cancel: the device values at the next step.
    Type(regulator, "RegKp", "160");
    Click(*window, CDlgAvrSetup::IDC_CANCEL_EDIT);
    // One step is enough after Cancel, whereas Write holds the refresh back for two.
    regulator.Cycle().Step();
    EXPECT_EQ(RowText(regulator, "RegKp"), "99");
}

// The level is raised from 0 to 1 to 2 while the same window stays open. A change takes effect on
// the pages through WM_ACCESS_LEVEL_CHANGED, which the test posts itself.
TEST_F(AvrParamPages, AccessLevelsOnTheAlternatorAndAvrPages) {
    Open();
    CAvrParamPage& alternator = Page(TeskTabCtrl::kAlternator);
    // Flag and colour have to agree: an editable row has a white name cell, a read-only one the
    // page's own grey. The row name is printed because the loop would otherwise hide which row
    // failed.
    auto rowsEditable = [](CAvrParamPage& page, bool editable) {
        for (const auto& row : page.Rows()) {
            EXPECT_EQ(!(page.Grid()->GetItemState(row->gridRow, 1) & ui::GVIS_READONLY), editable) << row->name;
            EXPECT_EQ(page.Grid()->GetItemBkColour(row->gridRow, 0), editable ? 0xFFFFFFu : page.ReadOnlyColour())
                << row->name;
        }
    };
    // Level 0: every row grey and read-only, both buttons off.
    rowsEditable(alternator, false);
    EXPECT_FALSE(alternator.IsItemEnabled(avrsupply::CPP_AvrAlternator::IDC_RECALCULATE));
    EXPECT_FALSE(alternator.IsItemEnabled(avrsupply::CPP_AvrAlternator::IDC_DELETE_DATA));
    Shoot(*window, "CDlgAvrSetup_Alternator_level0");

    // SetAccessLevel returns an error text, and an empty one means success.
    ASSERT_EQ(device->SetAccessLevel(1), "");
    // The message is posted and handled later, so the test waits for the delete button to become
    // enabled before it looks at the rows.
    window->PostMessage(CDlgAvrSetup::WM_ACCESS_LEVEL_CHANGED);
    ASSERT_TRUE(
        testsupport::WaitFor([&] { return alternator.IsItemEnabled(avrsupply::CPP_AvrAlternator::IDC_DELETE_DATA); }));
    rowsEditable(alternator, true);
    // The levels differ by page: level 1 opens the Alternator rows but leaves those of the AVR
    // page read-only.
    rowsEditable(static_cast<CAvrParamPage&>(*Tabs().Page(TeskTabCtrl::kAvr)), false);
    Shoot(*window, "CDlgAvrSetup_Alternator_level1");

    // "Delete alternator data": only Yes sends the command, after the unlock.
    for (int answer : {platform::IDNO, -1}) {
        // The recorded commands are cleared for each answer, so that an empty list speaks for this
        // click alone. In this loop -1 stands for a prompt that gets no answer.
        sim.SystemManager()->ClearWrites();
        if (answer == -1)
            prompts->expectUnanswered();
        else
            prompts->answer(answer);
        Click(alternator, avrsupply::CPP_AvrAlternator::IDC_DELETE_DATA);
        EXPECT_EQ(prompts->texts().back(), "The alternator data stored in the device will be deleted. Continue?");
        EXPECT_TRUE(prompts->records().back().request.motion) << "No unless an explicit Yes";
        EXPECT_TRUE(Commands().empty()) << answer;
    }
    sim.SetItem("enabling_key", 0);
    sim.ClearRequests();
    prompts->answer(platform::IDYES);
    prompts->allowUnanswered();
    Click(alternator, avrsupply::CPP_AvrAlternator::IDC_DELETE_DATA);
    // Comparing the whole list shows that the command was sent once and that nothing else went
    // with it.
    EXPECT_EQ(Commands(), std::vector<uint32_t>{CommandValue("SYS_CV_EE_RESTORE_NO_MOTOR")});
    // A negative position would mean that the key was not written, and it would satisfy the
    // comparison below. This check rules that out.
    EXPECT_GE(FirstWrite("enabling_key"), 0);
    EXPECT_LT(FirstWrite("enabling_key"), FirstWrite("SystemManagerCommand"));

    // Factory: the AVR page's read-only row becomes editable; the device refuses its write.
    ASSERT_EQ(device->SetAccessLevel(2), "");
    window->PostMessage(CDlgAvrSetup::WM_ACCESS_LEVEL_CHANGED);
    CAvrParamPage& avr = Page(TeskTabCtrl::kAvr);
    // The save button is the sign that the page has handled the new level. The hardware
    // information button stays disabled even at this level.
    ASSERT_TRUE(testsupport::WaitFor([&] { return avr.IsItemEnabled(avrsupply::CPP_AvrFactory::IDC_SAVE_FACTORY); }));
    EXPECT_FALSE(avr.IsItemEnabled(avrsupply::CPP_AvrFactory::IDC_SAVE_HW_INFO));
    rowsEditable(avr, true);
    avr.Cycle().Step();
    Type(avr, "AvrSerialNumber", "100300");
    prompts->clear();
    prompts->allowUnanswered();
    Click(*window, CDlgAvrSetup::IDC_WRITE);
    ASSERT_EQ(prompts->count(), 1u) << ::testing::PrintToString(prompts->texts());
    // The number is a negative code printed as an unsigned 32-bit value: 4294967296 - 309 =
    // 4294966987, so it stands for -309.
    EXPECT_EQ(prompts->texts()[0], "Error 4294966987 writing 100300 on 'AvrSerialNumber'");
    EXPECT_EQ(sim.Item("AvrSerialNumber"), 100234);
}

// The list is sorted by title, so a position in it is not the mode's value: "Reactive power" comes
// second but has the value 2, and "Voltage" comes last with the value 0. Selections are therefore
// looked up by title.
TEST_F(AvrParamPages, ControlMode) {
    Open();
    auto& control = static_cast<avrsupply::CPP_AvrControl&>(Page(TeskTabCtrl::kControl));
    using C = avrsupply::CPP_AvrControl;
    ASSERT_EQ(control.GetCount(C::IDC_MODE), 3);
    EXPECT_EQ(control.GetLBText(C::IDC_MODE, 0), "Power factor") << "sorted";
    EXPECT_EQ(control.GetLBText(C::IDC_MODE, control.GetCurSel(C::IDC_MODE)), "Power factor");
    sim.SetItem("ControlMode", 2);
    // Two stages are needed: the group has to bring the value into the cell, and then a step has
    // to carry it from the cell to the list.
    ASSERT_TRUE(WaitCell(control.ModeCell(), 2));
    control.Cycle().Step();
    EXPECT_EQ(control.GetLBText(C::IDC_MODE, control.GetCurSel(C::IDC_MODE)), "Reactive power");
    // A value the table does not name: the empty entry, and Write sends no mode.
    sim.SetItem("ControlMode", 9);
    ASSERT_TRUE(WaitCell(control.ModeCell(), 9));
    control.Cycle().Step();
    EXPECT_EQ(control.GetLBText(C::IDC_MODE, control.GetCurSel(C::IDC_MODE)), "");
    Type(control, "CtrlDroop", "5");
    sim.ClearRequests();
    Click(*window, CDlgAvrSetup::IDC_WRITE);
    // The device gets the scaled raw number, not the typed one: 5 on this page is 20 in the
    // device.
    EXPECT_EQ(sim.Item("CtrlDroop"), 20);
    EXPECT_FALSE(Written("ControlMode"));
    // A chosen mode: the rows first, then the mode.
    control.SetCurSel(C::IDC_MODE, control.FindStringExact(C::IDC_MODE, -1, "Voltage"));
    // As in Win32, selecting an entry from code does not announce a change, so the notification is
    // sent by hand. It is what puts the page into edit mode.
    control.SendCommand(C::IDC_MODE, ui::CBN_SELCHANGE);
    EXPECT_TRUE(control.InEditMode());
    sim.ClearRequests();
    Click(*window, CDlgAvrSetup::IDC_WRITE);
    EXPECT_EQ(sim.Item("ControlMode"), 0);
    EXPECT_GE(FirstWrite("CtrlVoltageRef"), 0);
    // The voltage reference has to be in the device before the mode that uses it becomes active.
    // The check before this one excludes a reference that was not written at all.
    EXPECT_LT(FirstWrite("CtrlVoltageRef"), FirstWrite("ControlMode"));
}

}  // namespace

namespace {

using avrsupply::CAvrParamPage;
using avrsupply::CDlgAvrSetup;
using avrsupply::TeskTabCtrl;

// The pages on the real clock: their own timers run the steps.
class AvrRealTime : public testsupport::AvrWindowTest {
protected:
    // Also sets the fixture's window member, because the tests go on to click through *window.
    // Events are processed once so that the window is shown before it is used.
    avrsupply::CDlgAvrSetup& OpenReal() {
        window = avrsupply::OpenAvrSetup(*device, panel.get());
        QCoreApplication::processEvents();
        return *window;
    }
};

// A group period (639 ms) and a step (319 ms) show a change within a second; the bounds leave room for
// a loaded machine.
TEST_F(AvrRealTime, DeviceChangesShowWithinASecond) {
    ASSERT_EQ(device->SetAccessLevel(1), "");
    OpenReal();
    // The page exists before its tab is selected, so the reference can be taken first.
    auto& regulator = static_cast<CAvrParamPage&>(*Tabs().Page(TeskTabCtrl::kRegulator));
    ASSERT_TRUE(Select(TeskTabCtrl::kRegulator));
    sim.SetItem("RegKp", 333);
    EXPECT_TRUE(testsupport::WaitFor([&] { return RowText(regulator, "RegKp") == "333"; }, 3000));
    // Hidden, a page reads nothing.
    ASSERT_TRUE(Select(TeskTabCtrl::kAlternator));
    // Taken after the tab change, so that only reads made by a hidden page are counted.
    const size_t reads = sim.ReadCount("RegKp");
    // Longer than the group's period: a read in flight may still land, no more.
    testsupport::WaitFor([] { return false; }, 1300);
    // The wait of 1300 ms covers two periods, 2 * 639 = 1278. A group still running would add two
    // reads and exceed the one allowed.
    EXPECT_LE(sim.ReadCount("RegKp"), reads + 1) << "the hidden page's group is gone";

    // "Delete alternator data": the rows the device zeroes show within a second.
    auto& alternator = static_cast<CAvrParamPage&>(*Tabs().Page(TeskTabCtrl::kAlternator));
    // The old value must be on the screen first; only then is the later 0 a change made by the
    // command and not an unfilled start.
    ASSERT_TRUE(testsupport::WaitFor([&] { return RowText(alternator, "AltnRatedVoltage") == "400"; }, 1000));
    prompts->answer(platform::IDYES);
    prompts->allowUnanswered();
    Click(alternator, avrsupply::CPP_AvrAlternator::IDC_DELETE_DATA);
    // The rows may land in different refreshes: both are waited for.
    EXPECT_TRUE(testsupport::WaitFor(
        [&] { return RowText(alternator, "AltnRatedVoltage") == "0" && RowText(alternator, "AltnPoles") == "0"; },
        3000));
    // Repeats the waited condition row by row, so that a timeout reports which row is wrong and
    // what it shows.
    EXPECT_EQ(RowText(alternator, "AltnRatedVoltage"), "0");
    EXPECT_EQ(RowText(alternator, "AltnPoles"), "0");
}

TEST_F(AvrRealTime, TheDeviceRefusesARisingCurve) {
    OpenReal();
    ASSERT_TRUE(Select(TeskTabCtrl::kVF));
    auto& vf = Tabs().VF();
    // The first values have to arrive before typing, as this page is refreshed by its own timers
    // and not by a step of the test.
    ASSERT_TRUE(testsupport::WaitFor([&] { return RowText(vf, "UnderFreqV3") == "50.0"; }, 1000));
    Type(vf, "UnderFreqV3", "95");  // above V2: the voltages would rise
    prompts->answer(platform::IDOK);
    Click(*window, CDlgAvrSetup::IDC_WRITE);
    // The device accepts the single value, 95 * 10 = 950, and judges the curve as a whole
    // afterwards. The refused curve therefore stays in the device, and the message is only a
    // report.
    EXPECT_EQ(sim.Item("UnderFreqV3"), 950) << "the row is written";
    ASSERT_EQ(prompts->count(), 1u);
    EXPECT_EQ(prompts->texts()[0], "Invalid data");
    // The state the device took shows as a number.
    EXPECT_TRUE(testsupport::WaitFor([&] { return vf.GetItemText(avrsupply::CPP_AvrVF::IDC_STATE) == "-3"; }, 1000));
}

}  // namespace

namespace {

// A Regulator section of 120 rows: more cells than one group of the core holds.
class AvrLongPage : public testsupport::AvrWindowTest {
protected:
    // Replaces the text from the opening tag up to, but not including, the closing one, so only
    // the opening tag is put back in front of the rows. The rows give no scale, so shown and raw
    // values are the same.
    std::string Description() override {
        std::string text = AvrDescription();
        const size_t from = text.find("<Regulator>"), to = text.find("</Regulator>");
        std::string rows;
        // Four cells are repeated in turn, 30 rows each. Row i takes cell i % 4 and sits in grid
        // row i + 1: the last one, i = 119, is CtrlDroop in grid row 120, and i = 118 is RegLimit
        // in grid row 119.
        const char* cells[] = {"RegKp", "RegKi", "RegLimit", "CtrlDroop"};
        for (int i = 0; i < 120; ++i)
            rows += "<P Name=\"" + std::string(cells[i % 4]) + "\" Descr=\"Row " + std::to_string(i) + "\"/>";
        text.replace(from, to - from, "<Regulator>" + rows);
        return text;
    }
};

TEST_F(AvrLongPage, EveryRowIsReadPolledAndWritten) {
    Open();
    ASSERT_TRUE(Select(avrsupply::TeskTabCtrl::kRegulator));
    auto& page = static_cast<avrsupply::CAvrParamPage&>(*Tabs().Page(avrsupply::TeskTabCtrl::kRegulator));
    ASSERT_EQ(page.Rows().size(), 120u);
    // Checked for each row, because rows beyond the first group would stay without a value if only
    // one group were read.
    for (const auto& row : page.Rows()) EXPECT_TRUE(row->cell.IsValid()) << row->gridRow;
    EXPECT_EQ(page.Grid()->GetItemText(120, 1), "12");
    // The last row, in the third group, follows the device.
    sim.SetItem("CtrlDroop", 6);
    ASSERT_TRUE(WaitCell(page.Rows().back()->cell, 6));
    page.Cycle().Step();
    EXPECT_EQ(page.Grid()->GetItemText(120, 1), "6");
    // The grid cell is edited by its position, since 30 rows share the name RegLimit. Row 119 is
    // the last of them, so a Write in row order ends with its value and no other row's old text
    // replaces it.
    page.Grid()->OnEndEditCell(119, 1, "12.5");
    sim.ClearRequests();
    Click(*window, avrsupply::CDlgAvrSetup::IDC_WRITE);
    EXPECT_TRUE(prompts->texts().empty()) << ::testing::PrintToString(prompts->texts());
    EXPECT_EQ(sim.Item("RegLimit"), 13) << "K 1: 12.5 rounds half away from zero";
}

}  // namespace
