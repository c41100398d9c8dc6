/*
 * Drives the phasing page against a simulated drive with a moving motor and checks the layout per
 * sensor kind, the values shown, the settings written and the phasing run itself. SetUp seeds the
 * cells and connects but does not open the sheet, so a test can still change the sensor code or
 * the scenario before Open shows the page. Runs are judged by the simulator's motion log, reduced
 * to the system manager commands and control words in the order in which they came.
 */
#include <QLabel>

#include "drivesetup/PP_Phasing.h"
#include "testsupport/gui/SheetFixture.h"
#include "tools/devsim/DriveMachine.h"
#include "tools/devsim/Motion.h"

namespace {

using device::SetupPage;
using drivesetup::CPP_Phasing;
using drivesetup::CPS_DriveSetup;

// The shipped drive with a moving motor, a system manager and the sensor values of the fixture.
class Phasing : public SheetTest {
protected:
    void SetUp() override {
        SheetTest::SetUp();
        std::string error;
        // Builds the simulated drive, motor and system manager with no delays between drive
        // states. The cells are seeded afterwards, and the connection comes last.
        ASSERT_TRUE(sim.ApplyScenario("drive step=0 mode-delay=0\nmotor\nsysman\n", ".", &error)) << error;
        for (const auto& [cell, value] :
             std::vector<std::pair<const char*, int64_t>>{{"SensorCode", 3},
                                                          {"SensorPhasingStatus", 2},
                                                          {"HallActualStatus", 5},
                                                          {"HallAlignmentStatus", 1},
                                                          {"SensorPhasingAngleError", 0x80000000},
                                                          {"SensorResolutionExtern", 2000},
                                                          {"SensorPhasingOffsetExtern", 125},
                                                          {"PulseAlignWindowExtern", 10},
                                                          {"EncoderIncrements", 4096},
                                                          {"PulseAlignWindow", 8},
                                                          {"SensorElectricAngle", 900},
                                                          {"SensorPhasingAngleTest", 300}})
            sim.SetItem(cell, value);
        ASSERT_EQ(Connect(), 0);
    }
    CPP_Phasing& Open() {
        OpenSheet();
        page = static_cast<CPP_Phasing*>(sheet->Page(SetupPage::Phasing));
        // EXPECT and not ASSERT, since an ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_NE(page, nullptr);
        ShowPage(SetupPage::Phasing);
        return *page;
    }
    // Qt ignores click() on a disabled button without any sign, so the state is checked first;
    // otherwise a test would only fail later, at a missing effect.
    void Press(int id) {
        auto* button = page->Item<QPushButton>(id);
        ASSERT_NE(button, nullptr) << id;
        ASSERT_TRUE(button->isVisible() && button->isEnabled()) << id;
        button->click();
    }
    // Entries of other cells are dropped and the log's order is kept, so a whole run can be
    // compared as one list of texts such as controlword=0.
    std::vector<std::string> MotionWrites() const {
        std::vector<std::string> out;
        for (const devsim::MotionLogEntry& e : sim.Motion()->Log())
            if (e.cell == "SystemManagerCommand" || e.cell == "controlword")
                out.push_back(strprintf("%s=%lld", e.cell.c_str(), static_cast<long long>(e.value)));
        return out;
    }
    CPP_Phasing* page = nullptr;
};

}  // namespace

using P = CPP_Phasing;
// One sensor kind and what the page has to show for it. The two lists name only the controls worth
// checking and need not cover the page. offsetEnabled is looked at only when the offset is
// visible.
struct LayoutCase {
    int code;
    const char* title;
    std::vector<int> shown, hidden;
    bool offsetEnabled;
};
// For codes 1 and 9 the offset is hidden, so their last value is not checked. Code 9 stands for
// any code without a layout of its own: the title gives the number and the listed controls are
// hidden.
const LayoutCase kLayouts[] = {
    {1, "Incremental encoder", {P::kResolution, P::kDriveResolution}, {P::kOffset, P::kWindow, P::kLampU}, true},
    {3,
     "Incremental encoder and Hall sensors",
     {P::kResolution, P::kOffset, P::kWindow, P::kLampU, P::kHallStatus, P::kDriveResolution, P::kDriveWindow},
     {},
     true},
    {2, "Resolver", {P::kOffset}, {P::kResolution, P::kWindow, P::kLampU, P::kDriveResolution}, false},
    {4, "SinCos encoder", {P::kOffset}, {P::kResolution, P::kLampU}, true},
    {9, "unknown sensor code: 9", {}, {P::kResolution, P::kOffset, P::kLampU, P::kDriveResolution}, true},
};

// One sheet per case: each first show lays the page out once.
class PhasingLayout : public Phasing, public ::testing::WithParamInterface<LayoutCase> {
protected:
    void SetUp() override {
        Phasing::SetUp();
        // Replaces the code 3 of the base fixture. It has to happen before Open, because the
        // layout is made at the first show.
        sim.SetItem("SensorCode", GetParam().code);
    }
};

TEST_P(PhasingLayout, FollowsTheSensorKind) {
    const LayoutCase& c = GetParam();
    Open();
    EXPECT_EQ(page->GetItemText(P::kSensorTitle), c.title);
    for (int id : c.shown) EXPECT_TRUE(page->IsItemVisible(id)) << id;
    for (int id : c.hidden) EXPECT_FALSE(page->IsItemVisible(id)) << id;
    if (page->IsItemVisible(P::kOffset)) {
        EXPECT_EQ(page->IsItemEnabled(P::kOffset), c.offsetEnabled);
    }
    // The cell is used only with Hall sensors: for code 3 this must be true, and for the other
    // codes it must be false.
    EXPECT_EQ(page->InUse("HallAlignmentStatus"), c.code == 3);
}

// The code becomes part of the test name, such as code3. Test names have to be unique, so a code
// may appear only once in kLayouts.
INSTANTIATE_TEST_SUITE_P(SensorKinds, PhasingLayout, ::testing::ValuesIn(kLayouts),
                         [](const auto& kind) { return "code" + std::to_string(kind.param.code); });

TEST_F(Phasing, ShowsTheDrivesValuesLampsAndNeedle) {
    Open();
    ASSERT_TRUE(Refreshed(*page, "HallActualStatus", 5));
    // The status 5 is 101 in binary, so the first and third lamps are lit and the second is dark.
    EXPECT_EQ(page->Lamps(), (std::array<bool, 3>{true, false, true}));
    EXPECT_EQ(page->GetItemText(CPP_Phasing::kPhasingStatus), "Phasing done");
    EXPECT_EQ(page->GetItemText(CPP_Phasing::kHallStatus), "Hall sensors aligned");
    // Angles are held in tenths of a degree: 125 is shown as 12.5 and the test angle 300 as 30.0.
    // Resolution and window are shown unscaled.
    EXPECT_EQ(page->GetItemText(CPP_Phasing::kOffset), "12.5");
    EXPECT_EQ(page->GetItemText(CPP_Phasing::kResolution), "2000");
    EXPECT_EQ(page->GetItemText(CPP_Phasing::kDriveWindow), "8");
    EXPECT_EQ(page->GetItemText(CPP_Phasing::kTestAngle), "30.0");
    EXPECT_EQ(page->GetItemText(CPP_Phasing::kAngleError), "") << "0x80000000 is no angle";
    EXPECT_EQ(page->SensorAngle(), 900u);
    sim.SetItem("SensorPhasingAngleError", 25);
    ASSERT_TRUE(Refreshed(*page, "SensorPhasingAngleError", 25));
    EXPECT_EQ(page->GetItemText(CPP_Phasing::kAngleError), "2.5");
    sim.SetItem("SensorPhasingAngleError", 0x80000000);
    // The page reads the cell as a signed 32-bit number, so 0x80000000 arrives as INT32_MIN. It
    // marks a missing angle: the field is empty if none was shown before, and otherwise keeps the
    // last one.
    ASSERT_TRUE(Refreshed(*page, "SensorPhasingAngleError", INT32_MIN));
    EXPECT_EQ(page->GetItemText(CPP_Phasing::kAngleError), "2.5") << "the text stays";
}

// Angles are tenths of a degree and the needle is 68 pixels long from the centre (115, 113), with
// y growing downwards. At 450 both offsets are 68 * 0.7071 = 48.08, which gives (163, 65). At 3599
// the sideways offset is only -0.12, so the end is the same as at 0 and must not slip to 114.
TEST(PhasingDial, TheNeedlePointsUpAndTurnsClockwise) {
    struct Case {
        uint32_t angle;
        QPoint end;
    } cases[] = {{0, {115, 45}},    {900, {183, 113}}, {1800, {115, 181}},
                 {2700, {47, 113}}, {3599, {115, 45}}, {450, {163, 65}}};
    for (const Case& c : cases) EXPECT_EQ(CPP_Phasing::NeedleEnd(c.angle), c.end) << c.angle;
}

// Alarm and warning carry the same bit 0x20, and the alarm's text with (F) wins. Clearing the
// alarm alone does not change the text, because the warning still shows the error; only when both
// words are 0 does the page say that there is none.
TEST_F(Phasing, TheFaultsSubErrorComesFirstAndStaysUntilNoWordShowsTheError) {
    Open();
    sim.SetItem("FeedbackSensorSubError", 0x102);
    sim.SetItem("DriveDynamicWarning", 0x20);
    sim.SetItem("DriveDynamicAlarm", 0x20);
    ASSERT_TRUE(Refreshed(*page, "DriveDynamicAlarm", 0x20));
    ASSERT_TRUE(Refreshed(*page, "DriveDynamicWarning", 0x20));
    EXPECT_EQ(page->GetItemText(CPP_Phasing::kSensorError), "(F) Sensor disconnected");
    EXPECT_EQ(page->ErrorLevel(), 0);
    sim.SetItem("DriveDynamicAlarm", 0);
    ASSERT_TRUE(Refreshed(*page, "DriveDynamicAlarm", 0));
    EXPECT_EQ(page->GetItemText(CPP_Phasing::kSensorError), "(F) Sensor disconnected");
    sim.SetItem("DriveDynamicWarning", 0);
    ASSERT_TRUE(Refreshed(*page, "DriveDynamicWarning", 0));
    EXPECT_EQ(page->GetItemText(CPP_Phasing::kSensorError), "No error");
}

TEST_F(Phasing, TypedSettingsAreWrittenAndARefusedTextSendsNothing) {
    Open();
    ASSERT_TRUE(Refreshed(*page, "SensorPhasingOffsetExtern", 125));
    Type(*page, CPP_Phasing::kOffset, "abc");
    EXPECT_TRUE(page->IsEditing());
    // Emptied just before Write, so the empty register list below speaks about this click alone.
    sim.ClearRequests();
    prompts->answer(platform::IDOK);
    Click(CPS_DriveSetup::kWrite);
    EXPECT_EQ(prompts->texts(), std::vector<std::string>{"Invalid number 'abc'"});
    EXPECT_EQ(WrittenRegisters(), std::vector<uint16_t>{});
    EXPECT_TRUE(page->IsEditing());
    // Typed into the same edit that the refusal left open. 12.34 degrees are 123.4 tenths, and the
    // drive gets 123.
    Type(*page, CPP_Phasing::kOffset, "12.34");
    Click(CPS_DriveSetup::kWrite);
    EXPECT_EQ(sim.Item("SensorPhasingOffsetExtern"), 123);
    EXPECT_EQ(sim.Item("SensorResolutionExtern"), 2000);
    EXPECT_FALSE(page->IsEditing());
    EXPECT_TRUE(sheet->m_bParamsWritten);
}

TEST_F(Phasing, NoSendsNothingAndARunKeepsThePageLiveUntilItsSafeEnd) {
    Open();
    sim.Motion()->ClearLog();
    sim.ClearRequests();
    prompts->answer(platform::kMessageNo);
    Press(CPP_Phasing::kStart);
    EXPECT_EQ(prompts->texts().back(),
              "The motor will be moved for the feedback sensor phasing.\r\nAt the end of movement the drive will be "
              "disabled! Continue?");
    // The question comes before any write, so No leaves the drive as it was.
    EXPECT_EQ(WrittenRegisters(), std::vector<uint16_t>{});

    prompts->answer(platform::kMessageYes);
    Press(CPP_Phasing::kStart);
    // While the motor runs only the way out stays open: the start, save and test buttons and the
    // sheet's Close are locked, and Disable can be pressed.
    EXPECT_TRUE(page->Running());
    EXPECT_FALSE(page->IsItemEnabled(CPP_Phasing::kStart));
    EXPECT_FALSE(page->IsItemEnabled(CPP_Phasing::kSave));
    EXPECT_FALSE(page->IsItemEnabled(CPP_Phasing::kStartTest));
    EXPECT_TRUE(page->IsItemEnabled(CPP_Phasing::kDisable));
    EXPECT_FALSE(sheet->IsItemEnabled(CPS_DriveSetup::kClose));
    ASSERT_TRUE(testsupport::WaitFor([&] { return !page->Running(); }, 20000));
    // The full list in order: the control word 0 that disables the drive comes after both system
    // manager commands. The log was cleared before the refused start, so the list also shows that
    // No sent no command.
    EXPECT_EQ(MotionWrites(),
              (std::vector<std::string>{"SystemManagerCommand=1300", "SystemManagerCommand=1099", "controlword=0"}));
    // Close may be released a little after Running turns false, so it is waited for.
    EXPECT_TRUE(testsupport::WaitFor([&] { return sheet->IsItemEnabled(CPS_DriveSetup::kClose); }));
    EXPECT_TRUE(page->IsItemEnabled(CPP_Phasing::kStart));
    ASSERT_TRUE(Refreshed(*page, "SensorPhasingStatus", 2));
}

TEST_F(Phasing, DisableEndsAnEndlessPhasingAndItsTextIsShown) {
    std::string error;
    // With a duration of -1 the phasing does not end by itself, so the page can stop running only
    // through the button pressed below.
    ASSERT_TRUE(sim.ApplyScenario("syscmd name=SYS_CV_SENSOR_PHASING duration=-1\n", ".", &error)) << error;
    Open();
    sim.Motion()->ClearLog();
    prompts->answer(platform::kMessageYes);
    Press(CPP_Phasing::kStart);
    // Waits until the drive is really enabled, so that the button interrupts a run under way and
    // not one that is still starting.
    ASSERT_TRUE(testsupport::WaitFor([&] { return sim.Drive()->State() == 4; }, 10000));
    Press(CPP_Phasing::kDisableTest);
    ASSERT_TRUE(testsupport::WaitFor([&] { return !page->Running(); }, 20000));
    const auto writes = MotionWrites();
    ASSERT_FALSE(writes.empty());
    // Only the last entry is compared: whatever was sent before, the run has to end with the
    // control word 0, which leaves the drive in state 1.
    EXPECT_EQ(writes.back(), "controlword=0");
    EXPECT_EQ(sim.Drive()->State(), 1);
    EXPECT_TRUE(testsupport::WaitFor([&] { return sheet->IsItemEnabled(CPS_DriveSetup::kClose); }));
}
