// The fault settings, V/F and tuning pages of the AVR setup window, and the DIP-switch display, on
// the simulated regulator.
#include <QImage>
#include <QTest>

#include "avrsupply/DlgAvrDipswitch.h"
#include "widgets/Bitmaps.h"
#include "testsupport/gui/AvrWindowFixture.h"
#include "xml/XmlDocument.h"

namespace {

using avrsupply::CDlgAvrSetup;
using avrsupply::CPP_AvrErrors;
using avrsupply::CPP_AvrTuning;
using avrsupply::CPP_AvrVF;
using avrsupply::TeskTabCtrl;
using testsupport::AvrWindowTest;

class AvrErrors : public AvrWindowTest {
protected:
    // Selects the tab first and then returns its page. The check is an EXPECT because googletest's
    // fatal assertions need a function returning void; a failed selection is recorded and the test
    // runs on.
    CPP_AvrErrors& Errors() {
        EXPECT_TRUE(Select(TeskTabCtrl::kErrors));
        return Tabs().Errors();
    }
    // Finds the grid row by the name of the setup cell, so the tests do not depend on the row
    // order. An unknown name gives -1.
    static int RowOf(CPP_AvrErrors& page, const std::string& setup) {
        for (const auto& row : page.Rows())
            if (row->name == setup) return row->gridRow;
        return -1;
    }
};

TEST_F(AvrErrors, RowsOptionsAndTheWrittenWord) {
    Open();
    CPP_AvrErrors& errors = Errors();
    ui::CGridCtrl& grid = *errors.Grid();
    // One row per setup cell: the repeated one once, the nested warning a "Fault", dynamic groups out.
    ASSERT_EQ(errors.Rows().size(), 4u);
    const char* rows[][3] = {{"WarnSetupTemperature", "Temperature high", "Warning"},
                             {"FaultSetupExcitation", "Excitation limit", "Fault"},
                             {"FaultSetupOverVoltage", "Over voltage", "Fault"},
                             {"FaultSetupUnderVoltage", "Under voltage", "Fault"}};
    // Row 0 is the header, so entry r stands in grid row r + 1. Columns 0 to 2 hold the fixed
    // texts; the option columns 3 to 5 are checked below.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(grid.GetItemText(r + 1, c), rows[r][c]) << r << " " << c;
    EXPECT_EQ(grid.GetItemText(0, 3), "Enable");
    EXPECT_EQ(grid.GetItemText(0, 4), "Restore");
    EXPECT_EQ(grid.GetItemText(0, 5), "Reaction");
    EXPECT_EQ(errors.Options().dropped, 1) << "Value 9 left out";
    const int over = RowOf(errors, "FaultSetupOverVoltage");
    EXPECT_EQ(grid.GetCellOptions(over, 4),
              (std::vector<std::string>{"Never", "At power on", "After 10 s", "Automatic"}));
    // A single option is fixed text.
    EXPECT_EQ(grid.GetCellType(over, 3), ui::GridCellType::Text);
    EXPECT_EQ(grid.GetItemText(over, 3), "Always");
    EXPECT_TRUE(grid.GetItemState(over, 3) & ui::GVIS_READONLY);
    // 0x00A5005D: restore 5, reaction 3.
    EXPECT_EQ(grid.GetItemText(over, 4), "Automatic");
    EXPECT_EQ(grid.GetItemText(over, 5), "Warning only");
    Shoot(*window, "CDlgAvrSetup_Errors");

    // Reaction 1 chosen: only its field changes, bits 9-31 as read.
    grid.OnEndEditCell(over, 5, "De-excite");
    EXPECT_TRUE(errors.InEditMode());
    // A shared text writes the first option that has it.
    grid.OnEndEditCell(RowOf(errors, "FaultSetupUnderVoltage"), 5, "Stop");
    sim.ClearRequests();
    Click(*window, CDlgAvrSetup::IDC_WRITE);
    // The low byte 0x5D is 01 011 101 in binary: restore 5 in bits 0-2, reaction 3 in bits 3-5.
    // Reaction 1 makes it 01 001 101, which is 0x4D, and the bits from 6 up stay as they were.
    EXPECT_EQ(sim.Item("FaultSetupOverVoltage"), 0x00A5004D);
    // 0x38 covers bits 3-5. The 0x8 has only reaction 1 there, so the mask leaves 0 and 2 << 3
    // gives 0x10: "Stop" has to resolve to option value 2.
    EXPECT_EQ(sim.Item("FaultSetupUnderVoltage"), (0x8 & ~0x38) | (2 << 3));
    EXPECT_EQ(sim.Item("FaultSetupExcitation"), 0x41) << "written back as read";
    EXPECT_FALSE(errors.InEditMode());
}

class AvrErrorsUnread : public AvrErrors {
protected:
    // A setup cell the device's dictionary lacks: its word is never read.
    std::string Description() override {
        // Renames the cell in the first place it occurs. Should the description no longer contain
        // it, `find` gives npos and `replace` throws `std::out_of_range`, so the test cannot pass
        // on an unchanged text.
        std::string text = AvrDescription();
        const std::string from = "setup=\"WarnSetupTemperature\"";
        text.replace(text.find(from), from.size(), "setup=\"NoSuchSetupCell\"");
        return text;
    }
};

TEST_F(AvrErrorsUnread, AWordNeverReadIsNotWritten) {
    Open();
    CPP_AvrErrors& errors = Errors();
    const int row = RowOf(errors, "NoSuchSetupCell");
    // Fatal, because the lines below index the grid with this row: -1 would mean no such row and 0
    // is the header.
    ASSERT_GT(row, 0);
    EXPECT_EQ(errors.Grid()->GetItemText(row, 4), "") << "never read";
    // An option replaces only its own bits of the word last read. With no word read the other bits
    // are unknown, so there is nothing valid to write.
    errors.Grid()->OnEndEditCell(row, 4, "Never");
    sim.ClearRequests();
    Click(*window, CDlgAvrSetup::IDC_WRITE);
    // The unread row is passed over without stopping the write of the others.
    EXPECT_TRUE(Written("FaultSetupOverVoltage"));
    EXPECT_TRUE(prompts->texts().empty()) << "nothing sent for the word never read";
}

class AvrVF : public AvrWindowTest {
protected:
    CPP_AvrVF& VF() {
        EXPECT_TRUE(Select(TeskTabCtrl::kVF));
        return Tabs().VF();
    }
};

TEST_F(AvrVF, CurveStateAndTheWriteOfANewSet) {
    // Set before the window opens, so the page's first reading already has 550.
    sim.SetItem("UnderFreqF3", 550);
    Open();
    CPP_AvrVF& vf = VF();
    widgets::CVFGraph& curve = *vf.Curve();
    EXPECT_EQ(curve.F3, 550);
    EXPECT_EQ(curve.V0, 1000);
    EXPECT_EQ(vf.GetItemText(CPP_AvrVF::IDC_STATE), "Curve in use");
    Shoot(*window, "CDlgAvrSetup_VF_curve");
    // Copies of the points, taken before the change, to show below which of them moved.
    const QPoint before[4] = {curve.PointAt(0), curve.PointAt(1), curve.PointAt(2), curve.PointAt(3)};
    // Only the point whose voltage changed moves.
    sim.SetItem("UnderFreqV3", 300);
    // Waits until the cell itself holds 300. A step taken earlier could still draw the old
    // voltage.
    ASSERT_TRUE(WaitCell(vf.FindRow("UnderFreqV3")->cell, 300));
    vf.Cycle().Step();
    EXPECT_EQ(curve.V3, 300);
    for (int p = 0; p < 3; ++p) EXPECT_EQ(curve.PointAt(p), before[p]) << p;
    EXPECT_EQ(curve.PointAt(3).x(), before[3].x());
    // Widget y grows downwards, so a larger y means that the point went down; its x, the
    // frequency, stays.
    EXPECT_GT(curve.PointAt(3).y(), before[3].y());
    // A state the description does not name, as a signed number.
    sim.SetItem("UnderFreqParUpDate", -3);
    // Validity comes first in the condition, since the value says nothing until a reading has
    // succeeded.
    ASSERT_TRUE(
        testsupport::WaitFor([&] { return vf.StateCell().IsValid() && vf.StateCell().GetSignedValue() == -3; }));
    vf.Cycle().Step();
    EXPECT_EQ(vf.GetItemText(CPP_AvrVF::IDC_STATE), "-3");

    // A falling curve: the rows, then 0 into the state, and two steps skipped.
    Type(vf, "UnderFreqV2", "75");
    EXPECT_TRUE(vf.InEditMode());
    sim.ClearRequests();
    Click(*window, CDlgAvrSetup::IDC_WRITE);
    // The row has one decimal: 75 typed is stored as 750, just as the 1000 in `V0` is 100.
    EXPECT_EQ(sim.Item("UnderFreqV2"), 750);
    EXPECT_EQ(sim.Item("UnderFreqParUpDate"), 0);
    // The state write submits the set, so the rows must already be in the device; the other way
    // round it would judge the old values.
    EXPECT_LT(FirstWrite("UnderFreqV2"), FirstWrite("UnderFreqParUpDate"));
    EXPECT_EQ(vf.Cycle().SkipCount(), 2);
    EXPECT_TRUE(prompts->texts().empty()) << ::testing::PrintToString(prompts->texts());

    // The device refusing the new set: "Invalid data", no steps skipped.
    sim.InjectFault({devsim::FaultKind::Exception, 1, 0, 6, *sim.ItemAddress("UnderFreqParUpDate"), 3});
    // Differs from the 75 now stored, so there is a real change to submit.
    Type(vf, "UnderFreqV2", "76");
    // Has to precede the click, because the message comes up while the click is being handled.
    prompts->allowUnanswered();
    Click(*window, CDlgAvrSetup::IDC_WRITE);
    // Fatal, since `back()` on an empty list is undefined behaviour.
    ASSERT_FALSE(prompts->texts().empty());
    EXPECT_EQ(prompts->texts().back(), "Invalid data");
    EXPECT_EQ(vf.Cycle().SkipCount(), 0);

    // A refused row: its message, no state write.
    sim.InjectFault({devsim::FaultKind::Exception, 1, 0, 6, *sim.ItemAddress("UnderFreqF1"), 4});
    Type(vf, "UnderFreqF1", "81");
    sim.ClearRequests();
    // Drops the "Invalid data" message, so the count of 1 below refers to this write alone.
    prompts->clear();
    prompts->allowUnanswered();
    Click(*window, CDlgAvrSetup::IDC_WRITE);
    ASSERT_EQ(prompts->count(), 1u) << ::testing::PrintToString(prompts->texts());
    EXPECT_NE(prompts->texts()[0].find("on 'UnderFreqF1'"), std::string::npos) << prompts->texts()[0];
    // A refused row ends the write before the state, so the device is not asked to accept a
    // half-written set.
    EXPECT_FALSE(Written("UnderFreqParUpDate"));
}

class AvrTuning : public AvrWindowTest {
protected:
    CPP_AvrTuning& Tuning() {
        EXPECT_TRUE(Select(TeskTabCtrl::kTuning));
        return Tabs().Tuning();
    }
};

TEST_F(AvrTuning, ResponseTimesAndCommands) {
    Open();
    CPP_AvrTuning& tuning = Tuning();
    EXPECT_EQ(tuning.GetItemText(CPP_AvrTuning::IDC_RATED_LABEL), "TuningResponseTimeRated:");
    EXPECT_EQ(tuning.GetItemText(CPP_AvrTuning::IDC_RATED), "120");
    EXPECT_EQ(tuning.GetItemText(CPP_AvrTuning::IDC_MIN), "40");
    Shoot(*window, "CDlgAvrSetup_Tuning_values");
    // Enter and Escape in a page close nothing; the window's own Escape closes it (at the test's end).
    auto* rated = tuning.GetItem(CPP_AvrTuning::IDC_RATED);
    QTest::keyClick(rated, Qt::Key_Return);
    QTest::keyClick(rated, Qt::Key_Escape);
    // Runs queued events, so a close posted by either key would show in the next check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->Destroyed());
    // Focus on an edit: edit mode with Cancel only.
    tuning.SendCommand(CPP_AvrTuning::IDC_RATED, ui::EN_SETFOCUS);
    EXPECT_TRUE(tuning.InEditMode());
    // This page sends its values with its own buttons, so the window's Write button stays hidden.
    EXPECT_FALSE(window->IsItemVisible(CDlgAvrSetup::IDC_WRITE));
    EXPECT_TRUE(window->IsItemVisible(CDlgAvrSetup::IDC_CANCEL_EDIT));

    // Texts refused before anything is sent.
    const struct {
        const char *rated, *message;
    } refused[] = {{"abc", "Invalid number 'abc'"},
                   {"-5", "Invalid value '-5' for TuningResponseTimeRated"},
                   {"70000", "Invalid value '70000' for TuningResponseTimeRated"}};
    // The three texts fail in different ways: not a number, below zero, and above 65535, the
    // largest 16-bit value. In each case the other time stays unwritten too, so checking comes
    // before the first write.
    for (const auto& r : refused) {
        tuning.SetItemText(CPP_AvrTuning::IDC_RATED, r.rated);
        sim.ClearRequests();
        // Commands are recorded apart from the requests, so both records are cleared before the
        // click.
        sim.SystemManager()->ClearWrites();
        Click(tuning, CPP_AvrTuning::IDC_RECALC_LOOP);
        EXPECT_EQ(prompts->texts().back(), r.message);
        EXPECT_FALSE(Written("TuningResponseTimeRated"));
        EXPECT_FALSE(Written("TuningResponseTimeMin"));
        EXPECT_TRUE(Commands().empty());
    }

    // Both written, then the loop recalculation.
    tuning.SetItemText(CPP_AvrTuning::IDC_RATED, "12.7");
    sim.ClearRequests();
    prompts->allowUnanswered();
    Click(tuning, CPP_AvrTuning::IDC_RECALC_LOOP);
    // The fraction is cut off, not rounded: 12.7 is stored as 12.
    EXPECT_EQ(sim.Item("TuningResponseTimeRated"), 12);
    EXPECT_TRUE(Written("TuningResponseTimeMin"));
    EXPECT_EQ(Commands(), std::vector<uint32_t>{CommandValue("SYS_CV_TN_FACTORY_LOOP")});
    // The recalculation works from the response times, so they must be in the device before the
    // command starts it.
    EXPECT_LT(FirstWrite("TuningResponseTimeMin"), FirstWrite("SystemManagerCommand"));
    EXPECT_FALSE(tuning.InEditMode());

    // A refused write: its message, no command.
    ASSERT_TRUE(testsupport::WaitFor([&] { return sim.SystemManager()->Running() == 0; }));
    // Failing one of the two writes must be enough to hold the command back.
    sim.InjectFault({devsim::FaultKind::Exception, 1, 0, 6, *sim.ItemAddress("TuningResponseTimeMin"), 4});
    // Removes the command of the previous click, which would otherwise still be in the list
    // expected to be empty.
    sim.SystemManager()->ClearWrites();
    prompts->clear();
    prompts->allowUnanswered();
    Click(tuning, CPP_AvrTuning::IDC_RECALC_REGULATOR);
    EXPECT_TRUE(Commands().empty());
    ASSERT_EQ(prompts->count(), 1u);
    EXPECT_NE(prompts->texts()[0].find("on 'TuningResponseTimeMin'"), std::string::npos);

    // The defaults: its command alone.
    sim.ClearRequests();
    Click(tuning, CPP_AvrTuning::IDC_DEFAULTS);
    // The command record needs no clearing here: the refused click above added nothing, so the
    // list holds this click's command only.
    EXPECT_EQ(Commands(), std::vector<uint32_t>{CommandValue("SYS_CV_TN_FACTORY_LOOP_TUNING")});
    EXPECT_FALSE(Written("TuningResponseTimeRated"));
}

class AvrDipswitch : public ::testing::Test {
protected:
    // Qt needs its application object before a widget is built. Suite set-up runs before the
    // fixture, and so before its `host` member, is constructed.
    static void SetUpTestSuite() { testsupport::App(); }
    // Returns void so that it can use ASSERT. A fatal failure leaves only this helper, which is
    // why the tests wrap the call in `ASSERT_NO_FATAL_FAILURE`.
    void Load(avrsupply::CDlgAvrDipswitch& dip, const std::string& xml) {
        ASSERT_EQ(document.LoadXml(xml), S_OK);
        dip.LoadFunctions("Actual dip-switch", &document.GetRoot());
        dip.CreateChild(&host);
        // Follows `CreateChild`, so that `host` takes the size the display has once it is created.
        host.resize(dip.size());
    }
    // The pixels of a switch's place in the block.
    static QImage SwitchImage(avrsupply::CDlgAvrDipswitch& dip, int i) {
        const widgets::CDipSwitch& p = dip.Picture();
        return p.m_dcBlock.copy(widgets::CDipSwitch::kFirstSwitchX + widgets::CDipSwitch::kSwitchPitch * i,
                                widgets::CDipSwitch::kSwitchY, p.m_nSwitchWidth, p.m_nSwitchHeight);
    }
    // Outlives the displays, which are locals of the test bodies. A child widget destroyed first
    // removes itself from its parent; in the other order the parent would delete an object on the
    // stack.
    QWidget host;
    CXmlDocument document;
};

TEST_F(AvrDipswitch, SwitchesAndFunctionTexts) {
    avrsupply::CDlgAvrDipswitch dip;
    ASSERT_NO_FATAL_FAILURE(Load(dip, R"(<DipSwitch>
        <Func title="Output voltage:" mask="0x3"><El Value="0" Text="230 V"/><El Value="1" Text="400 V"/>
            <El Value="2" Text="480 V"/><El Value="3" Text="690 V"/></Func>
        <Func title="Frequency" mask="4"><El Value="0" Text="50 Hz"/><El Value="4" Text="60 Hz"/></Func>
        <Func title="External reference" mask="8"><El Value="8" Text="On"/></Func>
        <Func title="Service" mask="0x80"><El Value="0x80" Text="Service mode"/></Func></DipSwitch>)"));
    ASSERT_EQ(dip.Functions().size(), 4u);
    EXPECT_EQ(dip.ShownFunctions(), 3u) << "a fourth function is loaded, not shown";
    // Both pictures are converted to one pixel format because comparing QImages also compares
    // their formats; equal pixels in different formats would count as different.
    const QImage set =
        widgets::LoadResourcePng(widgets::IDB_DIP_SET).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage clear =
        widgets::LoadResourcePng(widgets::IDB_DIP_CLEAR).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    ASSERT_FALSE(set.isNull());
    ASSERT_NE(set, clear);
    // 5 is binary 101, so switches 0 and 2 are set. Each function masks the value and looks the
    // result up unshifted: 5 & 3 = 1 gives "400 V", 5 & 4 = 4 gives "60 Hz", and 5 & 8 = 0 has no
    // entry.
    dip.SetValue(5);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(SwitchImage(dip, i), i == 0 || i == 2 ? set : clear) << i;
    EXPECT_EQ(dip.ValueLabel(0)->text().toStdString(), "400 V");
    EXPECT_EQ(dip.ValueLabel(1)->text().toStdString(), "60 Hz");
    EXPECT_EQ(dip.ValueLabel(2)->text().toStdString(), "") << "no text for the key: the label stays";
    EXPECT_EQ(dip.TitleLabel(0)->geometry().top(), dip.ValueLabel(0)->geometry().top());
    EXPECT_GT(dip.TitleLabel(1)->geometry().top(), dip.ValueLabel(0)->geometry().bottom());
    // 0x0B is binary 1011: & 3 gives 3, "690 V"; & 4 gives 0, "50 Hz"; & 8 gives 8, "On".
    dip.SetValue(0x0B);
    EXPECT_EQ(dip.ValueLabel(0)->text().toStdString(), "690 V");
    EXPECT_EQ(dip.ValueLabel(2)->text().toStdString(), "On");
    EXPECT_EQ(dip.ValueLabel(1)->text().toStdString(), "50 Hz");
    host.show();
    EXPECT_FALSE(testsupport::SaveShot(host, "CDlgAvrDipswitch").isEmpty());
}

TEST_F(AvrDipswitch, EmptyTextsAndNoFunctions) {
    avrsupply::CDlgAvrDipswitch dip;
    ASSERT_NO_FATAL_FAILURE(
        Load(dip, R"(<DipSwitch><Func title="" mask="1"><El Value="1" Text=""/></Func></DipSwitch>)"));
    // A function with an empty title and an empty text still takes its place among those shown.
    ASSERT_EQ(dip.ShownFunctions(), 1u);
    dip.SetValue(1);
    EXPECT_EQ(dip.ValueLabel(0)->text().toStdString(), "");
    avrsupply::CDlgAvrDipswitch bare;
    // A null root is accepted and gives a display without functions.
    bare.LoadFunctions("Startup dip-switch", nullptr);
    bare.CreateChild(&host);
    EXPECT_EQ(bare.ShownFunctions(), 0u);
    bare.SetValue(0xFF);
    // The switches are drawn from the value alone, so they need no functions: 0xFF sets bits 0 and
    // 7 alike, and both places must look the same.
    EXPECT_EQ(SwitchImage(bare, 7), SwitchImage(bare, 0));
}

}  // namespace
