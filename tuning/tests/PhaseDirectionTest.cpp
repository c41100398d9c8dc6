// The Phase / Direction page with real widgets in a small sheet double, on the device object over the
// simulated drive without a system manager (a real pseudo-terminal), the prompts scripted and the
// movements' waits on a manual clock the simulator shares: the fields, the verdicts of the phasing
// test on the motor model, the Write and its codes, and every way a movement ends safely.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFileInfo>
#include <QLineEdit>
#include <algorithm>
#include <filesystem>
#include <optional>

#include "device/motion/MotionScope.h"
#include "device/tuning/TuningScope.h"
#include "device/values/UnitConversion.h"
#include "testsupport/TeskFixture.h"
#include "testsupport/gui/SheetHostDouble.h"
#include "platform/AppFolders.h"
#include "platform/Clock.h"
#include "tools/devsim/DriveMachine.h"
#include "tools/devsim/Motion.h"
#include "tuning/Autophase.h"
#include "testsupport/gui/GuiTest.h"

namespace {

using namespace std::chrono_literals;
using Page = CPP_Autophase;

// Operates the Phase / Direction page as a user would and judges it by three records: the
// simulator's motion log, the prompts shown and the state of the sheet double. The usual order is
// to prepare the drive, call Show, queue the prompt answers, click, and then let RunUntil carry
// the movement to its end. Simulated time stands still unless RunUntil advances it, while the
// device object's polling runs on real time, so cached cells are awaited before they are relied
// on. Show clears the motion log, so the writes compared later are those that followed the page's
// opening.
constexpr int kModeFound = 1;

// SimulatedDevice supplies the drive, the device object and the scripted prompts; this class adds
// the page, its sheet and the clock.
class PhaseDirectionTest : public ::testing::Test, public testsupport::SimulatedDevice {
protected:
    void SetUp() override {
        // The application object has to exist before the page's widgets do.
        testsupport::App();
        Brand({"ServoDrive_1301.xml"});
        // A fatal assertion inside a helper leaves only that helper. This wrapper makes SetUp stop
        // as well.
        ASSERT_NO_FATAL_FAILURE(Play("ServoDrive_1301_tuning.scenario"));
        // The page is given the same clock in Show, so the waits of a movement and the motor model
        // advance together.
        sim.SetClock(&clock);
        // Transitions at once: the device object's own waits run on the real clock.
        ASSERT_NO_FATAL_FAILURE(Apply("drive step=0 mode-delay=0\nitem Motorsensor 1\nitem VelocityUnit 0\n"));
        // Borrowed from the simulator, which keeps ownership; the tests must not delete it.
        motion = sim.Motion();
        ASSERT_NE(motion, nullptr);
        ASSERT_NO_FATAL_FAILURE(StartConnected());
        ASSERT_FALSE(device->m_hasSystemManager);
        // The page enables its phasing buttons only for a stand-alone drive, so MOVE could not be
        // clicked without this.
        device->m_standAlone = true;
        // These cells fill in from background reads after the connect. A page opened earlier would
        // meet values that are not valid yet.
        ASSERT_TRUE(Wait([&] {
            return device->ReadSet().DeviceProfile.statusword.IsValid() &&
                   device->ReadSet().DeviceProfile.Polarity.IsValid() &&
                   device->ReadSet().Movement.ModeOfOperation.IsValid() &&
                   device->ReadSet().StepperMotor.PositionResolution.IsValid() &&
                   device->ReadSet().StepperMotor.VelocityUnit.IsValid();
        }));
        // In revolutions the page proposes a speed of 0.25. In rpm it proposes 0, which the
        // movement buttons refuse, so tests that keep the proposed fields need this unit.
        SelectVelocityUnit(kUnitVelRev);
    }
    // The order matters: the page goes first because it works on the device, then the device
    // stops, and only then is the clock taken from the simulator. The clock is a member of this
    // class and is destroyed before the base that holds the simulator, which would otherwise keep
    // a dangling pointer.
    void TearDown() override {
        page.reset();
        StopDevice();
        sim.SetClock(nullptr);
        // Fails a test that raised a prompt it had neither answered nor declared as left open.
        EXPECT_EQ(prompts->unexpectedUnanswered(), "");
    }
    // Selecting the unit is followed by a rebuild, so that conversions made afterwards use the new
    // unit.
    void SelectVelocityUnit(uint32_t unit) {
        device->Units().SelectVelocityUnit(unit);
        device->RebuildUnitConversion();
    }
    static bool Wait(const std::function<bool()>& done, int ms = 5000) { return testsupport::WaitFor(done, ms); }
    Page& Show() {
        // A second call replaces the page of the first. Tests use this to get the proposed field
        // values back.
        page = std::make_unique<Page>(*device, host);
        page->SetClock(clock);
        page->resize(820, 600);
        page->show();
        EXPECT_TRUE(Wait([&] { return page->isVisible(); }));
        // One refresh by hand, so the fields are filled without waiting for the page's timer.
        page->Tick();
        // Drops whatever was logged before, so that Writes starts with the user's next action.
        motion->ClearLog();
        return *page;
    }
    // Simulated time goes on in steps of 10 ms, the loop pumped between, until `done`.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 90s) {
        // The limit is simulated time: 90 s are 9000 steps of 10 ms, and with at least a
        // millisecond of real waiting in each step a run into the limit takes about 9 s or more.
        for (auto t = 0ms; t < limit; t += 10ms) {
            // A millisecond of real time a step: the device object's own waits and polling run on it.
            testsupport::WaitFor([] { return false; }, 1);
            // Checked before the clock moves, so a condition that already holds costs no simulated
            // time.
            if (done()) return true;
            clock.Advance(10ms);
        }
        // The last advance may have met the condition after the loop's own check.
        return done();
    }
    // Waits for both the end of the procedure and the release of the sheet, because the next click
    // needs the page free again.
    bool Ended() {
        return RunUntil([&] { return !page->ProcedureRunning() && !host.locked; });
    }
    void Click(int id) {
        auto* button = qobject_cast<QAbstractButton*>(page->GetItem(id));
        ASSERT_NE(button, nullptr) << id;
        // Qt ignores click() on a disabled button, so without this check a test would go on as if
        // the click had happened.
        ASSERT_TRUE(button->isEnabled()) << id;
        button->click();
    }
    bool Enabled(int id) const { return page->IsItemEnabled(id); }
    // Lists the logged writes in the order they happened, as "cell=value", for example
    // "controlword=0". Cells outside the list are dropped, so a new cell that matters to the safe
    // end has to be added here to be checked.
    std::vector<std::string> Writes() const {
        static const char* const cells[] = {"controlword",  "ModeOfOperation", "TuningRegulatorCommand",
                                            "Max_Movement", "Direction_Speed", "Direction_Current",
                                            "Polarity"};
        std::vector<std::string> out;
        for (const devsim::MotionLogEntry& e : motion->Log())
            if (std::find(std::begin(cells), std::end(cells), e.cell) != std::end(cells))
                out.push_back(strprintf("%s=%lld", e.cell.c_str(), static_cast<long long>(e.value)));
        return out;
    }
    bool Wrote(const std::string& write) const {
        const auto all = Writes();
        return std::find(all.begin(), all.end(), write) != all.end();
    }
    // The safe end on the wire: the command 0, controlword 0, the mode found last; the drive at rest.
    void ExpectSafeEnd() {
        const auto all = Writes();
        // Fatal, because stepping back three entries from the end of a shorter list is undefined.
        ASSERT_GE(all.size(), 3u) << ::testing::PrintToString(all);
        // The order is part of the rule: the procedure is stopped first, then the drive is
        // disabled, and the mode is changed back last, when the drive no longer drives the motor.
        EXPECT_EQ(std::vector<std::string>(all.end() - 3, all.end()),
                  (std::vector<std::string>{"TuningRegulatorCommand=0", "controlword=0",
                                            strprintf("ModeOfOperation=%d", kModeFound)}))
            << ::testing::PrintToString(all);
        EXPECT_EQ(sim.Drive()->State(), 1);
        // Checks the drive's own display as well, so a logged write that had no effect would not
        // pass.
        EXPECT_EQ(sim.Drive()->DisplayedMode(), kModeFound);
        EXPECT_EQ(motion->ProcedureRunning(), 0);
        // Disabled, the motor coasts to rest.
        EXPECT_TRUE(RunUntil([&] { return std::llabs(motion->ActualVelocity()) < 50; }, 5s))
            << motion->ActualVelocity();
        EXPECT_FALSE(device->ProcedureRunning());
    }
    // The prompts shown, as "caption: text".
    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (const auto& r : prompts->records()) out.push_back(r.request.caption + ": " + r.request.text);
        return out;
    }
    // Makes the drive refuse one function on one cell until ClearFaults. The tests use 3 for
    // reads, and 6 together with 16 for writes, so that a write is refused whichever of the two
    // functions carries it.
    void Refuse(const char* cell, int function) {
        devsim::Fault fault;
        fault.kind = devsim::FaultKind::Exception;
        fault.function = function;
        fault.address = *sim.ItemAddress(cell);
        fault.exceptionCode = 4;
        fault.count = -1;
        sim.InjectFault(fault);
    }
    // The drive in Operation Enable as the cache shows it.
    void Enable() {
        // The call returning 0 is not enough: the page looks at the cached statusword, which
        // follows only with the next poll.
        ASSERT_EQ(device->EnableOperation(), 0);
        ASSERT_TRUE(Wait([&] {
            const CParamDw& w = device->ReadSet().DeviceProfile.statusword;
            return w.IsValid() && Cia402StateFromStatusword(w.GetValue()) == 4;
        }));
    }

    platform::ManualClock clock;
    devsim::MotionEngine* motion = nullptr;
    testsupport::SheetHostDouble host;
    // Declared after the sheet and the clock it uses, so that it is destroyed before them if
    // TearDown does not get to it.
    std::unique_ptr<Page> page;
};

}  // namespace

// The fields as the page proposes them, by the velocity unit; the torque limiter; the phasing
// buttons of a drive that is not stand-alone.
TEST_F(PhaseDirectionTest, ProposedFieldsAndButtons) {
    // Each unit has a proposal of its own and not a conversion of the others: 0.25 revolutions are
    // about 1.57 radians, while the page offers 1.50.
    struct Case {
        uint32_t unit;
        const char* speed;
    } cases[] = {{kUnitVelInc, "1024"}, {kUnitVelRev, "0.25"}, {kUnitVelRad, "1.50"}, {kUnitVelRpm, "0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        // The unit is set before the page is built, since the page makes its proposals for the
        // unit it finds then.
        SelectVelocityUnit(c.unit);
        Show();
        EXPECT_EQ(page->GetItemText(Page::kRelativePosition), "1024");
        EXPECT_EQ(page->GetItemText(Page::kSpeed), c.speed);
        EXPECT_EQ(page->GetItemText(Page::kTorque), "100");
        EXPECT_FALSE(Enabled(Page::kTorque));
    }
    // Ticking the limiter proposes 50 and opens the field; unticking it puts 100 back and locks
    // the field again.
    Click(Page::kTorqueLimiter);
    EXPECT_EQ(page->GetItemText(Page::kTorque), "50");
    EXPECT_TRUE(Enabled(Page::kTorque));
    Click(Page::kTorqueLimiter);
    EXPECT_EQ(page->GetItemText(Page::kTorque), "100");
    EXPECT_FALSE(Enabled(Page::kTorque));
    EXPECT_TRUE(Enabled(Page::kMove));
    // Yes and No belong to the question after a phasing movement, and none has run yet.
    EXPECT_FALSE(Enabled(Page::kYes));
    EXPECT_EQ(page->GetItemText(Page::kAxisUnit), device->Units().GetQuantity(kQuantityPosition).display);
    EXPECT_EQ(page->GetItemText(Page::kPositionLabel), "Axis position:") << "the dictionary has the feedback cell";

    // A new page is opened after the change. All four phasing buttons must then be off, and the
    // result reads as passed without a test.
    device->m_standAlone = false;
    Show();
    for (int id : {Page::kMove, Page::kPhasingStop, Page::kYes, Page::kNo}) EXPECT_FALSE(Enabled(id)) << id;
    EXPECT_EQ(page->GetItemText(Page::kResult), "Phasing OK");
    // The picture follows the drive's "Polarity".
    EXPECT_EQ(page->PictureShown(), Page::kForwardPicture);
}

// A field that is no number, or not above 0, is refused before the question: nothing reaches the drive.
TEST_F(PhaseDirectionTest, FieldsRefusedSendNothing) {
    // Apart from the two plain sign and zero cases, 0.05 shows that a positive torque can still be
    // too small, 1e12 that a distance can be too large, and "1,5" that a comma is not taken as a
    // decimal point.
    struct Case {
        int field;
        const char* text;
        const char* message;
    } cases[] = {
        {Page::kRelativePosition, "abc", "Invalid number 'abc'"},
        {Page::kRelativePosition, "", "Invalid number ''"},
        {Page::kRelativePosition, "-0.5", "Value out of range for 'Relative position'"},
        {Page::kSpeed, "0", "Value out of range for 'Speed value'"},
        {Page::kSpeed, "1,5", "Invalid number '1,5'"},
        {Page::kTorque, "-10", "Value out of range for '% of rated current'"},
        {Page::kTorque, "0.05", "Value out of range for '% of rated current'"},
        {Page::kRelativePosition, "1e12", "Value out of range for 'Relative position'"},
    };
    Show();
    for (const Case& c : cases) {
        // Both ways to start a movement are tried, because each of them has to check the fields.
        for (int button : {Page::kPos, Page::kMove}) {
            SCOPED_TRACE(std::string(c.text) + (button == Page::kPos ? " POS" : " MOVE"));
            // A new page brings back the proposals, so only the field of this row is wrong.
            Show();
            // The torque field can be edited only while the limiter is ticked.
            if (c.field == Page::kTorque) Click(Page::kTorqueLimiter);
            page->SetItemText(c.field, c.text);
            prompts->clear();
            prompts->answer(platform::IDOK);
            Click(button);
            // The whole list is compared: a single message and no motion question before or after
            // it.
            EXPECT_EQ(Texts(), std::vector<std::string>{std::string(platform::kProductTitle) + ": " + c.message});
            EXPECT_TRUE(Writes().empty()) << ::testing::PrintToString(Writes());
            EXPECT_FALSE(page->ProcedureRunning());
        }
    }
}

// The phasing test on the motor model: the drive moves, the user answers, the verdict follows.
TEST_F(PhaseDirectionTest, VerdictsOnTheModel) {
    // The verdict combines the measured movement with the user's answer. Measured forward, Yes
    // means all is well and No puts both cables in doubt. With swapped phases, No points to the
    // motor cable and Yes to the encoder. Without a sensor only the answer counts. With a sensor
    // that saw no movement the question is not asked at all.
    struct Case {
        const char* name;
        bool swapped, jammed, noEncoder;
        uint32_t sensor;  // "Motorsensor"
        int answer;       // YES or NO; 0: the question does not come
        const char* result;
    } cases[] = {
        {"forward, YES", false, false, false, 1, Page::kYes, "Phasing OK"},
        {"forward, NO", false, false, false, 1, Page::kNo, "Check motor and encoder connection"},
        {"swapped phases, NO", true, false, false, 1, Page::kNo, "Check motor connection"},
        {"swapped phases, YES", true, false, false, 1, Page::kYes, "Check encoder connection"},
        {"swapped phases, no sensor, YES", true, false, false, 0, Page::kYes, "Phasing OK"},
        {"blocked motor", false, true, false, 1, 0, "Motor has not been moved. Encoder cable?"},
        {"no encoder signal", false, false, true, 1, 0, "Motor has not been moved. Encoder cable?"},
        {"blocked, no sensor, NO", false, true, false, 0, Page::kNo, "Check motor connection"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new struct for every row, so nothing set for an earlier row carries over.
        devsim::MotionFaults faults;
        faults.swappedPhases = c.swapped;
        faults.noEncoderSignal = c.noEncoder;
        motion->SetFaults(faults);
        // Reads the current parameters and changes only the jam, which leaves the rest of the
        // motor model as the scenario set it.
        devsim::MotorParameters p = motion->Parameters();
        p.jammed = c.jammed;
        motion->SetParameters(p);
        sim.SetItem("Motorsensor", c.sensor);
        Show();
        prompts->clear();
        prompts->answer(platform::IDYES);
        Click(Page::kMove);
        EXPECT_TRUE(host.locked) << "the sheet stays on the page while the drive moves";
        ASSERT_TRUE(Ended()) << ::testing::PrintToString(Writes()) << ::testing::PrintToString(Texts());
        // The drive is already at rest and disabled here, before the user has answered; the answer
        // only selects the verdict.
        ExpectSafeEnd();
        if (c.answer == 0) {
            EXPECT_FALSE(Enabled(Page::kYes));
            EXPECT_FALSE(Enabled(Page::kNo));
        } else {
            ASSERT_TRUE(Enabled(c.answer));
            Click(c.answer);
            // One answer per movement: the buttons go off once it is given.
            EXPECT_FALSE(Enabled(Page::kYes));
        }
        EXPECT_EQ(page->ResultText(), c.result);
        // The verdict is kept by the page and must still stand in the field after another refresh.
        page->Tick();
        EXPECT_EQ(page->GetItemText(Page::kResult), c.result);
        // Only the motion question was prompted. The verdict appears on the page and not in a
        // message box.
        EXPECT_EQ(Texts(), std::vector<std::string>{std::string(platform::kProductTitle) + ": " + Page::kQuestion});
    }
}

// The direction test moves the way its button says and keeps the radios until its end.
TEST_F(PhaseDirectionTest, DirectionTestMovesEitherWay) {
    for (int button : {Page::kPos, Page::kNeg}) {
        SCOPED_TRACE(button == Page::kPos ? "POS" : "NEG");
        Show();
        // The second direction starts where the first one ended, so the distance is measured from
        // here and not from zero.
        const int64_t before = motion->ActualPosition();
        prompts->answer(platform::IDYES);
        Click(button);
        // The direction radios are locked while the drive moves, so the polarity cannot be edited
        // during the test.
        EXPECT_FALSE(Enabled(Page::kForward));
        EXPECT_TRUE(host.locked);
        ASSERT_TRUE(Ended());
        EXPECT_TRUE(Enabled(Page::kForward));
        EXPECT_TRUE(Enabled(Page::kReverse));
        const int64_t moved = motion->ActualPosition() - before;
        // The factor turns the expected direction positive for both buttons. The proposed distance
        // is 1024, and more than 921 (nine tenths in whole numbers) must have been covered.
        EXPECT_GT(moved * (button == Page::kPos ? 1 : -1), 1024 * 9 / 10) << moved;
        EXPECT_TRUE(Wrote(strprintf("TuningRegulatorCommand=%d", button == Page::kPos ? 91 : 92)));
        ExpectSafeEnd();
    }
}

// Write: the codes, what the drive gets, and the sheet's part after a write that passed.
TEST_F(PhaseDirectionTest, WriteCodes) {
    // What is arranged around the Write. Disabled, PolarityRefused and ReadRefused keep the drive
    // disabled, so the question about disabling it does not come; the others start from an enabled
    // drive.
    enum class Setup { Disabled, Enabled, PolarityRefused, StatusRefused, Stuck, Alarm, EnableDrops, ReadRefused };
    struct Case {
        const char* name;
        Setup setup;
        std::vector<int> answers;  // to the prompts, in order
        int code;
        bool written;  // "Polarity" 192 reached the drive
        std::vector<std::string> texts;
    } cases[] = {
        {"disabled drive", Setup::Disabled, {}, 0, true, {}},
        {"enabled, Yes: disabled, written, enabled again",
         Setup::Enabled,
         {platform::IDYES},
         0,
         true,
         {"Write values: The drive will be momentarily disabled.Continue?"}},
        {"enabled, No",
         Setup::Enabled,
         {platform::IDNO},
         1,
         false,
         {"Write values: The drive will be momentarily disabled.Continue?"}},
        {"Polarity refused",
         Setup::PolarityRefused,
         {platform::IDOK},
         7,
         false,
         {"ShowMessage: Polarity write error; operation aborted"}},
        {"the status unreadable at the enable",
         Setup::StatusRefused,
         {platform::IDYES, platform::IDOK},
         8,
         true,
         {"Write values: The drive will be momentarily disabled.Continue?",
          "ShowMessage: Communication error on motor enable operation"}},
        {"the drive never enables",
         Setup::Stuck,
         {platform::IDYES, platform::IDOK},
         9,
         true,
         {"Write values: The drive will be momentarily disabled.Continue?",
          "ShowMessage: Time out error; operation aborted (Enable motor)"}},
        {"an alarm stands",
         Setup::Alarm,
         {platform::IDYES, platform::IDOK},
         10,
         true,
         {"Write values: The drive will be momentarily disabled.Continue?",
          "Set operation enable: Reset alarms before continuing!"}},
        {"the hardware enable dropped",
         Setup::EnableDrops,
         {platform::IDYES, platform::IDOK},
         11,
         true,
         {"Write values: The drive will be momentarily disabled.Continue?",
          "ShowMessage: Activate hardware enable before continuing! (Enable motor)"}},
        {"the read after the write refused", Setup::ReadRefused, {}, 0, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one drive, so the refusals, polarity, alarm, hardware enable and stuck
        // state of the row before are undone first.
        sim.ClearFaults();
        sim.SetItem("Polarity", 0);
        sim.SetItem("DriveDynamicAlarm", 0);
        // The alarm is cleared in the drive at once but in the cache only with a later poll. An
        // old alarm left there could decide this row.
        ASSERT_TRUE(Wait([&] {
            const CParamDw& alarm = device->ReadSet().StepperMotor.DriveDynamicAlarm;
            return !alarm.IsValid() || alarm.GetValue() == 0;
        }));
        motion->SetHardwareEnable(true);
        ASSERT_TRUE(sim.ApplyScenario("drive step=0 mode-delay=0 stuck=-1\n", ".", nullptr));
        // Matches the cache to the drive, because an earlier row may have left 192 in it.
        device->ReadSet().DeviceProfile.Polarity.SetValue(0);
        Show();
        if (c.setup != Setup::Disabled && c.setup != Setup::PolarityRefused && c.setup != Setup::ReadRefused) {
            ASSERT_NO_FATAL_FAILURE(Enable());
        }
        ASSERT_TRUE(Wait([&] { return true; }));
        page->Tick();
        // Choosing the other direction starts edit mode: Write and Cancel come on, the sheet is
        // locked, and monitoring stops so that a refresh cannot overwrite the choice.
        Click(Page::kReverse);
        EXPECT_TRUE(host.write && host.cancel && host.locked);
        EXPECT_FALSE(page->Monitoring());
        switch (c.setup) {
        case Setup::PolarityRefused: Refuse("Polarity", 6), Refuse("Polarity", 16); break;
        case Setup::StatusRefused:
            // The disable passes, the enable's first step is refused.
            for (int function : {6, 16}) {
                devsim::Fault fault;
                fault.kind = devsim::FaultKind::Exception;
                fault.function = function;
                fault.address = *sim.ItemAddress("controlword");
                // Lets one controlword write through, the disable, and refuses those after it.
                fault.skip = 1;
                fault.count = -1;
                sim.InjectFault(fault);
            }
            break;
        // Set only now, since Enable above could not have reached Operation Enable with the drive
        // already stuck.
        case Setup::Stuck: ASSERT_TRUE(sim.ApplyScenario("drive step=0 mode-delay=0 stuck=3\n", ".", nullptr)); break;
        case Setup::Alarm:
            sim.SetItem("DriveDynamicAlarm", 1);
            // Waits until the cache shows the alarm, so that the Write is sure to meet it.
            ASSERT_TRUE(Wait([&] {
                const CParamDw& alarm = device->ReadSet().StepperMotor.DriveDynamicAlarm;
                return alarm.IsValid() && alarm.GetValue() == 1;
            }));
            break;
        case Setup::ReadRefused: Refuse("Polarity", 3); break;
        default: break;
        }
        // Cleared after the drive was enabled, so those controlwords do not count as part of the
        // Write.
        motion->ClearLog();
        prompts->clear();
        for (int a : c.answers) prompts->answer(a);
        host.modified = false;
        // The enable drops while the user answers: the drive is disabled, the write goes on.
        auto acting = std::make_shared<testsupport::ActingPrompt>();
        // The action is tied to the question's text, so the enable drops between the click on
        // Reverse and the write, while the user is still deciding.
        acting->steps = {{"The drive will be momentarily disabled.Continue?", platform::IDYES,
                          [&] { motion->SetHardwareEnable(false); }}};
        // Optional, so that the handler takes over the prompts in this one row; it is removed
        // right after the Write.
        std::optional<platform::ScopedPromptHandler> dropping;
        if (c.setup == Setup::EnableDrops) dropping.emplace(acting);
        EXPECT_EQ(page->Write(), c.code);
        dropping.reset();
        EXPECT_EQ(Wrote("Polarity=192"), c.written) << ::testing::PrintToString(Writes());
        if (c.setup == Setup::EnableDrops) {
            std::vector<std::string> texts;
            {
                // The list of shown texts is shared with the prompt handler, so it is copied under
                // the handler's mutex and compared afterwards.
                std::lock_guard lock(acting->mutex);
                texts = acting->shown;
            }
            EXPECT_EQ(texts, c.texts);
        } else {
            EXPECT_EQ(Texts(), c.texts);
        }
        if (c.setup == Setup::Enabled && c.code == 0) {
            // The polarity is written only between the disable and the new enable. In CiA 402 the
            // controlwords 6, 7 and 15 are shutdown, switch on and enable operation, the steps
            // back to a running drive.
            EXPECT_EQ(Writes(), (std::vector<std::string>{"controlword=0", "Polarity=192", "controlword=6",
                                                          "controlword=7", "controlword=15"}));
        }
        sim.ClearFaults();
        // The sheet's part: only after 0, the page stays in edit mode otherwise.
        if (c.code == 0) {
            // The refusal was cleared above and is set again for the second write, the one that
            // goes through the sheet.
            if (c.setup == Setup::ReadRefused) Refuse("Polarity", 3);
            prompts->clear();
            // The first Write enabled the drive again where it had been enabled, so the same
            // question returns and needs its answers once more.
            for (int a : c.answers) prompts->answer(a);
            EXPECT_TRUE(page->OnSheetWrite());
            EXPECT_TRUE(host.modified);
            EXPECT_TRUE(page->Monitoring());
            EXPECT_FALSE(host.write || host.cancel || host.locked);
            const CParamDw& cached = device->ReadSet().DeviceProfile.Polarity;
            if (c.setup == Setup::ReadRefused) {
                // The write itself passed, but the cache is filled by reading back. With the read
                // refused it keeps the old 0 and carries an error status instead of claiming 192.
                EXPECT_EQ(cached.GetStatus(), 2);
                EXPECT_EQ(cached.GetValue(), 0u);
            } else {
                EXPECT_TRUE(cached.IsValid());
                EXPECT_EQ(cached.GetValue(), 192u);
            }
            sim.ClearFaults();
        } else {
            // After a code other than 0 the page is still in edit mode, so the user can try again
            // or cancel.
            EXPECT_FALSE(page->Monitoring());
            EXPECT_TRUE(host.write && host.cancel);
            page->OnSheetCancel();
            EXPECT_TRUE(page->Monitoring());
        }
        // Some rows leave the drive enabled; the next one has to begin with it disabled.
        device->DisableOperation();
    }
}

namespace {

// Adds no members. Its name forms a test suite of its own, so the safety tests can be picked out
// with a gtest filter.
class ProcedureModeSafetyPhaseDirection : public PhaseDirectionTest {};

}  // namespace

// MOVE, POS and NEG against each way a movement can go wrong: from the simulator's motion log,
// nothing after a No; otherwise the command 0, controlword 0 and the mode back at the end, the motor
// at rest, and the page's message.
TEST_F(ProcedureModeSafetyPhaseDirection, EveryPathEndsSafe) {
    // The first four acts must not lead to a movement; the other six strike while the motor is
    // turning.
    enum class Act { No, Escape, Unanswered, NoEnable, NeverEnds, Fault, Stop, Hidden, Closed, LinkLost };
    struct Case {
        const char* name;
        Act act;
        const char* message;  // the last text shown ("" none after the question)
    } cases[] = {
        {"No", Act::No, ""},
        {"Escape", Act::Escape, ""},
        {"unanswered", Act::Unanswered, ""},
        {"no hardware enable", Act::NoEnable, "ShowMessage: Activate hardware enable before continuing!"},
        {"never ends", Act::NeverEnds, "ShowMessage: Time out waiting for the end of %s; the drive has been disabled"},
        {"CiA 402 fault", Act::Fault, "ShowMessage: Drive fault during the test: drive disabled"},
        {"Stop", Act::Stop, ""},
        {"hidden", Act::Hidden, ""},
        {"closed", Act::Closed, ""},
        {"link lost", Act::LinkLost, "ShowMessage: The link to the drive was lost during the test"},
    };
    // MOVE and POS send the same procedure command, 91, but each has its own Stop button; NEG
    // sends 92.
    struct Button {
        const char* name;
        int id, stop, command;
    } buttons[] = {{"MOVE", Page::kMove, Page::kPhasingStop, 91},
                   {"POS", Page::kPos, Page::kDirectionStop, 91},
                   {"NEG", Page::kNeg, Page::kDirectionStop, 92}};
    for (const Case& c : cases) {
        for (const Button& b : buttons) {
            SCOPED_TRACE(std::string(c.name) + " " + b.name);
            // The link-lost rows can leave the device object offline. It is connected again, and
            // the stand-alone flag is set anew because MOVE depends on it.
            if (device->IsOffline() || !device->m_identified) {
                ASSERT_EQ(Connect(), 0);
                device->m_standAlone = true;
            }
            sim.ClearFaults();
            // The fault rows leave the drive in state 7, which has to be undone before the next
            // movement.
            sim.Drive()->SetState(1);
            devsim::MotionFaults faults;
            faults.procedureNeverEnds = c.act == Act::NeverEnds;
            motion->SetFaults(faults);
            motion->SetHardwareEnable(c.act != Act::NoEnable);
            ASSERT_TRUE(Wait([&] { return device->ReadSet().Movement.ModeOfOperation.IsValid(); }));
            Show();
            prompts->clear();
            switch (c.act) {
            case Act::No: prompts->answer(platform::IDNO); break;
            case Act::Escape: prompts->answer(platform::IDCANCEL); break;
            // Announces that this prompt stays open, since TearDown otherwise reports it.
            case Act::Unanswered: prompts->expectUnanswered(); break;
            // The second answer is for the prompt about the lost connection that may follow the
            // motion question.
            case Act::LinkLost: prompts->answer({platform::IDYES, platform::kConnectClose}).allowUnanswered(); break;
            default: prompts->answer(platform::IDYES).allowUnanswered(); break;
            }
            Click(b.id);
            const bool moves =
                c.act != Act::No && c.act != Act::Escape && c.act != Act::Unanswered && c.act != Act::NoEnable;
            if (!moves) {
                ASSERT_TRUE(RunUntil([&] { return !page->ProcedureRunning(); }));
                // The condition is never met on purpose: 200 ms more of simulated time pass, so
                // that a late write would still reach the log.
                RunUntil([] { return false; }, 200ms);
                const auto writes = Writes();
                // Nothing that moves, nor the procedure mode.
                EXPECT_FALSE(Wrote("ModeOfOperation=-127")) << ::testing::PrintToString(writes);
                EXPECT_FALSE(Wrote(strprintf("TuningRegulatorCommand=%d", b.command)));
                // With the hardware enable off, the start is tried after a Yes and may leave
                // harmless writes such as the clean-up, so only the moving ones are ruled out
                // there.
                if (c.act != Act::NoEnable) {
                    EXPECT_TRUE(writes.empty()) << ::testing::PrintToString(writes);
                }
                EXPECT_EQ(sim.Drive()->DisplayedMode(), kModeFound);
                EXPECT_FALSE(device->ProcedureRunning());
                EXPECT_FALSE(host.locked);
            } else {
                // The drive's own move under way (a motor still coasting from the row before is no sign).
                ASSERT_TRUE(RunUntil([&] {
                    return motion->ProcedureRunning() == b.command && std::llabs(motion->ActualVelocity()) > 100;
                })) << ::testing::PrintToString(Writes());
                EXPECT_TRUE(host.locked);
                switch (c.act) {
                // State 7 is the CiA 402 fault of this simulator, set from outside while the
                // procedure runs.
                case Act::Fault: sim.Drive()->SetState(7); break;
                case Act::Stop: Click(b.stop); break;
                case Act::Hidden: page->hide(); break;
                case Act::Closed:
                    page->OnSheetClose();
                    // No RunUntil stands between the two lines: OnSheetClose itself must not
                    // return before the movement has ended.
                    EXPECT_FALSE(page->ProcedureRunning()) << "the close waits for the safe end";
                    page.reset();
                    break;
                case Act::LinkLost:
                    device->OnConnectionLost(true);
                    device->ResumeBackgroundPolling();
                    break;
                default: break;
                }
                // The closed page is already gone, so this wait and the later look at the sheet
                // are skipped for it.
                if (page) {
                    ASSERT_TRUE(RunUntil([&] { return !page->ProcedureRunning(); }));
                }
                RunUntil([] { return false; }, 100ms);
                if (c.act == Act::LinkLost) {
                    // After a lost link only the stop and the disable are demanded, without a
                    // fixed order and without the mode being put back.
                    EXPECT_TRUE(Wrote("TuningRegulatorCommand=0"))
                        << ::testing::PrintToString(Writes()) << ::testing::PrintToString(Texts());
                    EXPECT_TRUE(Wrote("controlword=0"));
                    EXPECT_EQ(sim.Drive()->State(), 1);
                } else if (c.act == Act::Fault) {
                    // The same three closing writes as elsewhere, but the drive's state is not
                    // compared: in CiA 402 a controlword of 0 does not lead out of a fault.
                    const auto all = Writes();
                    ASSERT_GE(all.size(), 3u);
                    EXPECT_EQ(std::vector<std::string>(all.end() - 3, all.end()),
                              (std::vector<std::string>{"TuningRegulatorCommand=0", "controlword=0",
                                                        strprintf("ModeOfOperation=%d", kModeFound)}));
                    EXPECT_EQ(motion->ProcedureRunning(), 0);
                    EXPECT_FALSE(device->ProcedureRunning());
                } else {
                    ExpectSafeEnd();
                }
                if (page) {
                    EXPECT_FALSE(host.locked);
                }
            }
            const auto texts = Texts();
            if (c.act == Act::LinkLost) {
                // Searched for anywhere in the list, because the connection's own prompts can come
                // before or after it.
                EXPECT_NE(std::find(texts.begin(), texts.end(), c.message), texts.end())
                    << ::testing::PrintToString(texts);
                continue;
            }
            ASSERT_FALSE(texts.empty());
            EXPECT_EQ(texts.front(), std::string(platform::kProductTitle) + ": " + Page::kQuestion);
            if (*c.message) {
                // Only the time-out text has a placeholder, which becomes for example "the end of
                // MOVE"; the other texts ignore the extra argument.
                EXPECT_EQ(texts.back(), strprintf(c.message, b.name)) << ::testing::PrintToString(texts);
            } else {
                EXPECT_EQ(texts.size(), 1u) << ::testing::PrintToString(texts);
            }
        }
    }
}

// STOP with the mode display unreadable and no movement of the page: the message, and the drive's
// procedure stopped and the drive disabled all the same. A second movement while one runs is
// refused with the text every procedure gives.
TEST_F(ProcedureModeSafetyPhaseDirection, StopWithoutTheDisplayAndASecondStart) {
    Show();
    // Marks the cached mode display as unreadable. The next successful poll makes it valid again,
    // which the wait further down relies on.
    device->ReadSet().Movement.ModeOfOperation.SetStatus(2);
    prompts->answer(platform::IDOK);
    Click(Page::kDirectionStop);
    EXPECT_EQ(Texts(), std::vector<std::string>{"ShowMessage: Mode of operation display read error!"});
    // Exactly two writes: with no readable mode and no movement of its own, the page has no
    // earlier mode to put back.
    EXPECT_EQ(Writes(), (std::vector<std::string>{"TuningRegulatorCommand=0", "controlword=0"}));
    ASSERT_TRUE(Wait([&] { return device->ReadSet().Movement.ModeOfOperation.IsValid(); }));

    Show();
    prompts->clear();
    prompts->answer({platform::IDYES, platform::IDOK});
    Click(Page::kPos);
    ASSERT_TRUE(RunUntil([&] { return motion->ProcedureRunning() != 0; }));
    ASSERT_TRUE(page->ProcedureRunning());
    // The page keeps this button off during a movement. The test forces it on to reach the refusal
    // behind it.
    page->EnableItem(Page::kNeg, true);
    const size_t before = Writes().size();
    Click(Page::kNeg);
    EXPECT_EQ(Texts().back(), std::string("ShowMessage: ") + CMotionScope::kStillRunning);
    // The refused start must not write anything, not even a stop that would disturb the running
    // movement.
    EXPECT_EQ(Writes().size(), before);
    ASSERT_TRUE(Ended());
    EXPECT_FALSE(Wrote("TuningRegulatorCommand=92"));
    ExpectSafeEnd();
}

// Pictures of the page with both motor pictures, for a person to look at.
TEST_F(PhaseDirectionTest, Screenshots) {
    Show();
    page->Tick();
    // The condition is never met, so the event loop simply runs for 200 ms and the page can paint
    // before the picture is taken.
    testsupport::WaitFor([] { return false; }, 200);
    EXPECT_EQ(page->PictureShown(), Page::kForwardPicture);
    // Proves only that an image file was written; its content is left to the eye.
    EXPECT_GT(QFileInfo(testsupport::SaveShot(*page, "phase_direction_forward")).size(), 0);
    Click(Page::kReverse);
    EXPECT_EQ(page->PictureShown(), Page::kReversePicture);
    testsupport::WaitFor([] { return false; }, 200);
    EXPECT_GT(QFileInfo(testsupport::SaveShot(*page, "phase_direction_reverse")).size(), 0);
    // Leaves the edit mode that the click on Reverse started.
    page->OnSheetCancel();
    for (int number : {Page::kForwardPicture, Page::kReversePicture}) {
        const QImage picture = Page::MotorPicture(number);
        EXPECT_EQ(picture.size(), QSize(Page::kPictureWidth, Page::kPictureHeight));
        testsupport::SaveShot(picture, std::to_string(number));
    }
}
