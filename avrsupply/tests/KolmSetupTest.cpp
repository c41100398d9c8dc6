// The supply setup sheet and its pages on the simulated supply: the sheet's buttons and edit mode,
// the parameter grids inside the TestEnablingKey guard, the brake test, the brake circuit and the
// diagnostic lamps.
#include <QComboBox>
#include <QTest>
#include <gtest/gtest.h>

#include "avrsupply/KolmSetup.h"
#include "testsupport/gui/BusFixture.h"
#include "testsupport/gui/RecordingPanel.h"
#include "widgets/TabCtrlWithDisable.h"

namespace {

using avrsupply::CPS_KolmSetup;
using testsupport::RecordingPanel;

// Each test gets its own device session and recording panel. The sheet exists only once a test
// calls Open(), so Open() must come before Select(), which dereferences the pointer that Open()
// stores.
class KolmTest : public testsupport::BusDeviceBase {
protected:
    void SetUp() override {
        BusDeviceBase::SetUp();
        // Start can fail with a fatal assertion, which by itself would leave only Start. The
        // wrapper makes SetUp return too, so no panel is built on a session that did not start;
        // TearDown still runs then, with an empty panel.
        ASSERT_NO_FATAL_FAILURE(
            Start("PanelSupply_4001.xml", "run_panel_supply.txt", testsupport::ShippedText("PanelSupply_4001.xml")));
        panel = std::make_unique<RecordingPanel>();
    }
    void TearDown() override {
        // The sheet was given the raw panel pointer and a reference to the device, so it is closed
        // first, then the panel goes, then the base takes down the session.
        avrsupply::CloseKolmSetup();
        panel.reset();
        BusDeviceBase::TearDown();
    }
    CPS_KolmSetup& Open() {
        avrsupply::KolmSetupHooks hooks;
        // Help topics are collected in the fixture instead of opening a viewer. The lambda holds
        // this, so the sheet must not outlive the fixture.
        hooks.openHelp = [this](const std::string& topic) { helpTopics.push_back(topic); };
        sheet = avrsupply::OpenKolmSetup(*device, panel.get(), hooks, clock);
        // Lets events queued by the opening run before the test looks at the sheet.
        QCoreApplication::processEvents();
        return *sheet;
    }
    void Select(int tab) {
        sheet->Tabs().SetActiveTab(static_cast<unsigned>(tab));
        QCoreApplication::processEvents();
    }
    // Sends the command code straight to the dialog instead of a mouse event to a widget, so a
    // test can issue a command whatever state its button is in.
    void Click(ui::Dialog& dialog, int id) { dialog.SendCommand(id, ui::BN_CLICKED); }
    // Returns the text of column 1, the value column. An unknown name gives the marker "<no row>",
    // so callers can compare the result without a null check.
    static std::string RowText(const avrsupply::CPP_KolmParams& page, const std::string& name) {
        const _ParamDiag* row = page.FindRow(name);
        return row ? page.Grid()->GetItemText(row->gridRow, 1) : "<no row>";
    }
    // Enters a value by calling the grid's end-of-edit handler on column 1, without opening a cell
    // editor. A missing row ends only this helper; the test goes on after the recorded failure.
    static void Type(avrsupply::CPP_KolmParams& page, const std::string& name, const std::string& text) {
        const _ParamDiag* row = page.FindRow(name);
        ASSERT_NE(row, nullptr) << name;
        page.Grid()->OnEndEditCell(row->gridRow, 1, text);
    }
    // Makes requests at the address of one cell fail with exception 4, at most count times. The
    // cell must exist in the simulator, since its address is dereferenced unchecked.
    void FailWrites(const char* cell, int count = 5) {
        devsim::Fault fault;
        fault.kind = devsim::FaultKind::Exception;
        fault.exceptionCode = 4;
        fault.count = count;
        fault.address = static_cast<int>(*sim.ItemAddress(cell));
        sim.InjectFault(fault);
    }

    std::unique_ptr<RecordingPanel> panel;
    // Not owned. Null until Open(), and stale after CloseKolmSetup() until the next Open().
    CPS_KolmSetup* sheet = nullptr;
    std::vector<std::string> helpTopics;
};

// ---- the sheet -----------------------------------------------------------------------------------

TEST_F(KolmTest, KolmSetupOpensOnceWithItsTabsAndButtons) {
    CPS_KolmSetup& s = Open();
    // A second open returns the same sheet. The empty hooks passed here do not replace the first
    // ones: the help topic further down still arrives in helpTopics.
    EXPECT_EQ(avrsupply::OpenKolmSetup(*device, panel.get(), {}, clock), &s);
    ASSERT_EQ(s.GetPageCount(), 4);
    const char* titles[] = {"Parameters", "Brake circuit", "Diagnostic", "Advanced"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(s.GetPage(i)->Title(), titles[i]);
    EXPECT_EQ(s.windowTitle().toStdString(), "Supply Setup - " + device->GetConnectionText());
    EXPECT_NE(s.GetItem(CPS_KolmSetup::IDC_SHOW_ERRORS), nullptr);
    EXPECT_FALSE(s.IsItemVisible(CPS_KolmSetup::IDC_WRITE));
    EXPECT_TRUE(s.IsItemVisible(CPS_KolmSetup::IDC_CLOSE));
    // Never below the first size.
    const QSize first = s.size();
    EXPECT_EQ(s.minimumSize(), first);
    s.resize(first.width() - 50, first.height() - 50);
    EXPECT_GE(s.width(), first.width());
    Shoot(s, "kolm_parameters");

    Select(CPS_KolmSetup::kAdvanced);
    Click(s, CPS_KolmSetup::IDC_HELP);
    EXPECT_EQ(helpTopics, std::vector<std::string>{"Grenn.chm::/ch03s07s04.html"});
    // Write without a page that writes.
    Select(CPS_KolmSetup::kDiagnostic);
    Click(s, CPS_KolmSetup::IDC_WRITE);
    EXPECT_EQ(Messages(), std::vector<std::string>{"write failed; please retry again"});

    // Closed without a write: the panel hears 0.
    Click(s, CPS_KolmSetup::IDC_CLOSE);
    // Closing finishes through queued events, so the loop is run before checking that no sheet is
    // current. From here on s must not be used.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(avrsupply::CurrentKolmSetup(), nullptr);
    ASSERT_FALSE(panel->messages.empty());
    EXPECT_EQ(panel->messages.back(), std::make_pair(CPS_KolmSetup::WM_SETUP_CLOSED, ui::WPARAM(0)));
    EXPECT_NE(&Open(), nullptr);
}

// ---- parameters ----------------------------------------------------------------------------------

TEST_F(KolmTest, KolmParamsShowRowsReadOncePerShow) {
    CPS_KolmSetup& s = Open();
    auto& p = s.Parameters();
    EXPECT_EQ(RowText(p, "SupVoltageMax"), "480.0");
    EXPECT_EQ(RowText(p, "SupCurrentLimit"), "-2.5");
    EXPECT_EQ(RowText(p, "SupTrim"), "-3");
    // 70000 is above 65535, so this row shows that values wider than 16 bits are read whole.
    EXPECT_EQ(RowText(p, "SupRampTime"), "70000");
    EXPECT_EQ(RowText(p, "NoSuchSupplyCell"), "<no row>");
    EXPECT_FALSE(p.RowEditable(*p.FindRow("SupRunHours")));
    // Baseline for the page change below: leaving the page and coming back must cost exactly one
    // more read.
    const size_t reads = sim.ReadCount("SupVoltageMax");
    Select(CPS_KolmSetup::kBrake);
    Select(CPS_KolmSetup::kParameters);
    EXPECT_EQ(sim.ReadCount("SupVoltageMax"), reads + 1);
    // A cell the device does not serve: its row shows the read's code.
    sim.RemoveRegister(*sim.ItemAddress("SupTrim"));
    Click(p, avrsupply::CPP_KolmParams::IDC_REFRESH);
    // rfind with position 0 is a "starts with" test; the code after the prefix is left open.
    EXPECT_EQ(RowText(p, "SupTrim").rfind("error ", 0), 0u) << RowText(p, "SupTrim");
}

TEST_F(KolmTest, KolmParamsWriteInsideTheGuard) {
    CPS_KolmSetup& s = Open();
    auto& p = s.Parameters();
    Type(p, "SupVoltageMax", "500");
    Type(p, "SupCurrentLimit", "-5");
    // Typing alone starts edit mode: Write takes the place of Close and the other tab is locked,
    // so the sheet cannot move on with unsent values.
    EXPECT_FALSE(p.Idle());
    EXPECT_TRUE(s.IsItemVisible(CPS_KolmSetup::IDC_WRITE));
    EXPECT_FALSE(s.IsItemVisible(CPS_KolmSetup::IDC_CLOSE));
    EXPECT_FALSE(s.Tabs().IsTabEnabled(CPS_KolmSetup::kBrake));
    Shoot(s, "kolm_edit_mode");
    Click(s, CPS_KolmSetup::IDC_WRITE);
    EXPECT_EQ(Messages(), std::vector<std::string>{});
    // The device holds scaled integers. "500" with one decimal is stored as 5000, and "-5" in
    // steps of 0.5 is stored as -10.
    EXPECT_EQ(sim.Item("SupVoltageMax").value_or(-1), 5000);
    EXPECT_EQ(sim.Item("SupCurrentLimit").value_or(0), -10);
    EXPECT_EQ(sim.Item("TestEnablingKey").value_or(-1), 0) << "locked again";
    // One write opens the guard and one sets it back to 0, however many values go between them;
    // here there are two.
    EXPECT_EQ(Writes("TestEnablingKey"), 2);
    EXPECT_EQ(RowText(p, "SupVoltageMax"), "500.0") << "read back";
    EXPECT_TRUE(p.Idle());
    EXPECT_TRUE(s.Modified());
    EXPECT_TRUE(s.Tabs().IsTabEnabled(CPS_KolmSetup::kBrake));

    // The guard refused: a message, nothing written, the edit stays.
    Type(p, "SupVoltageMax", "510");
    FailWrites("TestEnablingKey");
    // The first half already wrote SupVoltageMax, so the log is emptied to make the count of 0
    // below speak for this click alone.
    sim.ClearRequests();
    Click(s, CPS_KolmSetup::IDC_WRITE);
    const auto messages = Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("TestEnablingKey write error (", 0), 0u) << messages[0];
    EXPECT_EQ(Writes("SupVoltageMax"), 0);
    EXPECT_TRUE(s.IsItemVisible(CPS_KolmSetup::IDC_WRITE));
    EXPECT_FALSE(p.Idle());
}

TEST_F(KolmTest, KolmParamsAdvancedIsGreyWithoutALevel) {
    CPS_KolmSetup& s = Open();
    for (const auto& row : s.Advanced().Rows()) EXPECT_FALSE(s.Advanced().RowEditable(*row)) << row->name;
    avrsupply::CloseKolmSetup();
    // The access word is set while no sheet is open, so the second sheet is opened with it already
    // in place. The reference s is stale by now.
    device->m_accessWord = CTesk::kIntegratorUnlockKey;
    CPS_KolmSetup& again = Open();
    EXPECT_TRUE(again.Advanced().RowEditable(*again.Advanced().FindRow("ResTrim")));
    // Access alone is not enough: a row that is read-only by nature stays grey at this level too.
    EXPECT_FALSE(again.Advanced().RowEditable(*again.Advanced().FindRow("ResSerial")));
}

TEST_F(KolmTest, KolmParamsBrakeTest) {
    CPS_KolmSetup& s = Open();
    auto& p = s.Parameters();
    ASSERT_TRUE(p.TestAvailable());
    EXPECT_TRUE(p.IsItemVisible(avrsupply::CPP_KolmParamsUser::IDC_TEST));
    Click(p, avrsupply::CPP_KolmParamsUser::IDC_TEST);
    // The click only sends the command. The result comes later, so the test must wait for the
    // pending state to end before reading the text.
    EXPECT_TRUE(p.TestPending());
    ASSERT_TRUE(testsupport::WaitFor([&] { return !p.TestPending(); }));
    EXPECT_EQ(p.GetItemText(avrsupply::CPP_KolmParamsUser::IDC_TEST_RESULT), "Brake circuit OK");
    // A value the result list lacks shows as a number; 0x10003 by its low half.
    sim.SetItem("diagnostica_test_par", 7);
    Click(p, avrsupply::CPP_KolmParams::IDC_REFRESH);
    EXPECT_EQ(p.GetItemText(avrsupply::CPP_KolmParamsUser::IDC_TEST_RESULT), "7");
    // 0x10003 & 0xFFFF is 3, which the result list knows, unlike the 7 above.
    sim.SetItem("diagnostica_test_par", 0x10003);
    Click(p, avrsupply::CPP_KolmParams::IDC_REFRESH);
    EXPECT_EQ(p.GetItemText(avrsupply::CPP_KolmParamsUser::IDC_TEST_RESULT), "Brake transistor shorted");
    // A refused test command is told and nothing is read.
    FailWrites("comando_test_par");
    // Taken before the click, so an equal count afterwards proves that a refused command leads to
    // no result read.
    const size_t reads = sim.ReadCount("diagnostica_test_par");
    Click(p, avrsupply::CPP_KolmParamsUser::IDC_TEST);
    const auto messages = Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("writing 1 on 'comando_test_par'"), std::string::npos) << messages[0];
    EXPECT_FALSE(p.TestPending());
    EXPECT_EQ(sim.ReadCount("diagnostica_test_par"), reads);
}

// ---- brake circuit -------------------------------------------------------------------------------

TEST_F(KolmTest, KolmBrakeSelectsTheCircuitAndWritesItsValues) {
    using B = avrsupply::CPP_KolmBrake;
    CPS_KolmSetup& s = Open();
    Select(CPS_KolmSetup::kBrake);
    auto& b = s.Brake();
    EXPECT_EQ(b.Cycle().GetPeriods().groupMs, 997u);
    // Half of the group period in whole milliseconds: 997 / 2 = 498.
    EXPECT_EQ(b.Cycle().GetPeriods().stepMs, 498u);
    // supply_type 1: the list cannot be opened.
    EXPECT_FALSE(b.IsItemEnabled(B::IDC_SELECTOR));
    EXPECT_EQ(b.GetItemText(B::IDC_RESISTANCE), "33");
    EXPECT_EQ(b.Picture(), B::kPictureInternal);
    sim.SetItem("supply_type", 0);
    // Step() works from the value the device object last read, so the new supply_type must have
    // arrived there first; otherwise the page would still see 1.
    ASSERT_TRUE(WaitCell(device->ReadSet().Kolmar.supply_type, 0));
    b.Step();
    EXPECT_TRUE(b.IsItemEnabled(B::IDC_SELECTOR));

    b.SetCurSel(B::IDC_SELECTOR, 2);
    // The selection and its notification are sent separately; the page reacts to the notification,
    // with the message, picture and fields checked below.
    b.SendCommand(B::IDC_SELECTOR, ui::CBN_SELCHANGE);
    EXPECT_EQ(Messages(),
              std::vector<std::string>{"Be sure the hardware connector is in correct position before continue."});
    EXPECT_EQ(b.Picture(), B::kPictureJumper);
    EXPECT_FALSE(b.IsItemEnabled(B::IDC_ENERGY));
    EXPECT_EQ(b.GetItemText(B::IDC_ENERGY_LABEL), "Energy RBrake internal:");
    b.SetCurSel(B::IDC_SELECTOR, 1);
    b.SendCommand(B::IDC_SELECTOR, ui::CBN_SELCHANGE);
    // Messages() also empties the list. The reminder is dropped here so that the next check sees
    // only new messages.
    Messages();
    EXPECT_EQ(b.Picture(), B::kPictureExternal);
    EXPECT_TRUE(b.IsItemEnabled(B::IDC_ENERGY));
    EXPECT_EQ(b.GetItemText(B::IDC_RESISTANCE_LABEL), "Resistance RBrake external:");
    // The field follows the chosen circuit: 33 for the internal resistor, 22 for the external one.
    EXPECT_EQ(b.GetItemText(B::IDC_RESISTANCE), "22");
    EXPECT_TRUE(b.Editing());
    Shoot(s, "kolm_brake");
    // An open list ignores the device's value; the edit too.
    b.SetDropDownOpen(true);
    // Nothing has been written yet, so the device still reports the internal circuit; a step that
    // followed it would move the list back to 0.
    b.Step();
    EXPECT_EQ(b.GetCurSel(B::IDC_SELECTOR), 1);

    // "abc" is refused before anything is sent.
    b.SetItemText(B::IDC_POWER, "abc");
    sim.ClearRequests();
    Click(s, CPS_KolmSetup::IDC_WRITE);
    EXPECT_EQ(Messages(), std::vector<std::string>{"Invalid number 'abc'"});
    // Zero for both shows that the fields are checked before the guard is opened, so bad input
    // never leaves the device unlocked.
    EXPECT_EQ(Writes("TestEnablingKey") + Writes("rbrake_sel"), 0);
    // Write with the external resistor: guard, selector, three values, guard 0.
    b.SetItemText(B::IDC_POWER, "350");
    b.SetItemText(B::IDC_RESISTANCE, "27");
    Click(s, CPS_KolmSetup::IDC_WRITE);
    EXPECT_EQ(Messages(), std::vector<std::string>{});
    EXPECT_EQ(sim.Item("rbrake_sel").value_or(-1), 1);
    EXPECT_EQ(sim.Item("p_nom_brake_ext").value_or(-1), 350);
    EXPECT_EQ(sim.Item("rbrake_ext").value_or(-1), 27);
    // The energy was not typed in this test; 4000 is what the field held when the external circuit
    // was chosen.
    EXPECT_EQ(sim.Item("j_max_brake_ext").value_or(-1), 4000);
    EXPECT_EQ(sim.Item("TestEnablingKey").value_or(-1), 0);
    EXPECT_FALSE(b.Editing());

    // The internal resistor: the selector only; a refused value is told.
    b.SetCurSel(B::IDC_SELECTOR, 0);
    b.SendCommand(B::IDC_SELECTOR, ui::CBN_SELCHANGE);
    Messages();
    sim.ClearRequests();
    Click(s, CPS_KolmSetup::IDC_WRITE);
    EXPECT_EQ(sim.Item("rbrake_sel").value_or(-1), 0);
    // The log was emptied just before the click, so the sum covers this write only. The external
    // values stay as they were on the device.
    EXPECT_EQ(Writes("rbrake_ext") + Writes("p_nom_brake_ext") + Writes("j_max_brake_ext"), 0);
    b.SetCurSel(B::IDC_SELECTOR, 1);
    b.SendCommand(B::IDC_SELECTOR, ui::CBN_SELCHANGE);
    Messages();
    b.SetItemText(B::IDC_ENERGY, "4100");
    // The first block write after the guard's is refused: each refused value is told.
    devsim::Fault fault;
    fault.kind = devsim::FaultKind::Exception;
    fault.function = 16;
    // The fault has no address and matches by function. The guard's opening write is let through,
    // the next block write fails, and with a count of 1 the closing write of 0 passes again.
    fault.skip = 1;
    fault.count = 1;
    sim.InjectFault(fault);
    Click(s, CPS_KolmSetup::IDC_WRITE);
    const auto messages = Messages();
    // Checked first because the loop below would pass on an empty list.
    ASSERT_FALSE(messages.empty());
    for (const std::string& m : messages) EXPECT_EQ(m.rfind("Error ", 0), 0u) << m;
    EXPECT_EQ(sim.Item("TestEnablingKey").value_or(-1), 0);
}

// ---- diagnostic ----------------------------------------------------------------------------------

TEST_F(KolmTest, KolmDiagnosticLampsRowsAndReset) {
    using D = avrsupply::CPP_KolmDiagnostic;
    CPS_KolmSetup& s = Open();
    auto& d = s.Diagnostic();
    EXPECT_FALSE(d.Polling());
    EXPECT_TRUE(d.GroupIds().empty());
    // Bits 16 and 18 of the outputs and bit 17 of the inputs are set before the page is shown, so
    // its first poll already finds them.
    sim.SetItem("DigitalOutputStatus", 0x00050000);
    sim.SetItem("DigitalInputStatus", 1 << 17);
    sim.SetItem("DiagHeatsink", 0xFFFE);
    Select(CPS_KolmSetup::kDiagnostic);
    EXPECT_TRUE(d.Polling());
    EXPECT_EQ(d.GroupIds().size(), 2u);
    const _ParamDiag* heatsink = nullptr;
    for (const auto& row : d.Rows())
        if (row->name == "DiagHeatsink") heatsink = row.get();
    ASSERT_NE(heatsink, nullptr);
    // The 16-bit 0xFFFE is sign-extended to 0xFFFFFFFE, which is -2. With a step of 0.5 the grid
    // then shows "-1.0".
    ASSERT_TRUE(WaitCell(heatsink->cell, 0xFFFFFFFE));
    // A lamp reads 0 until the page has given it a state. The lambda steps the page by hand on
    // each try and returns false until that happens.
    ASSERT_TRUE(testsupport::WaitFor([&] { return d.LampOf(D::IDC_BRAKE) == 0 ? (d.Step(), false) : true; }));
    d.Step();
    EXPECT_EQ(d.Grid()->GetItemText(heatsink->gridRow, 1), "-1.0");
    EXPECT_EQ(d.LampOf(D::IDC_BRAKE), D::kLampRed);
    EXPECT_EQ(d.LampOf(D::IDC_CHARGE_RELAY), D::kLampRed);
    EXPECT_EQ(d.LampOf(D::IDC_EXTERNAL_FAN), D::kLampGrey);
    EXPECT_EQ(d.LampOf(D::IDC_IO_MISSING), D::kLampGrey);
    EXPECT_EQ(d.LampOf(D::IDC_INTERNAL_FAN), D::kLampGreen);
    Shoot(s, "kolm_diagnostic");

    const _ParamDiag* brakes = nullptr;
    for (const auto& row : d.Rows())
        if (row->name == "DiagBrakeCount") brakes = row.get();
    ASSERT_NE(brakes, nullptr);
    // The count must first reach 4, so that a value below 3 after the click can only come from the
    // reset.
    ASSERT_TRUE(testsupport::WaitFor([&] { return brakes->cell.IsValid() && brakes->cell.GetValue() >= 4; }));
    Click(d, D::IDC_RESET);
    // Below 3 rather than exactly 0, since the count may rise again before it is next read.
    EXPECT_TRUE(testsupport::WaitFor([&] { return brakes->cell.IsValid() && brakes->cell.GetValue() < 3; }, 1000));

    Select(CPS_KolmSetup::kParameters);
    // Leaving the page stops the polling and gives up both groups, so a hidden page puts no load
    // on the device.
    EXPECT_FALSE(d.Polling());
    EXPECT_TRUE(d.GroupIds().empty());
}

}  // namespace
