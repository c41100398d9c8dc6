// The motor polarity test's drive side against the simulated drive over a real pseudo-terminal: the
// manual positioning command, the parameters, the ready status, the reference and its end, and the one
// safe end on every path, read from the simulator's motion log.
#include "device/motion/PolarityTestRun.h"

#include <algorithm>

#include "device/motion/MotionScope.h"
#include "device/scope/Stimulus.h"
#include "device/values/UnitConversion.h"
#include "testsupport/TeskFixture.h"
#include "platform/Clock.h"
#include "tools/devsim/DriveMachine.h"
#include "tools/devsim/Motion.h"
#include "tools/devsim/SystemManagerMachine.h"

namespace {

using namespace std::chrono_literals;

// The shipped description's manual positioning command, end of movement and test reference.
constexpr uint32_t kManualPositioning = 1011, kMoveEnd = 1099;
// Drives CPolarityTestRun against a simulated drive whose time is a manual clock. A test starts a
// run from OneTurn, lets RunUntil pump messages and move the clock by turns, and takes the outcome
// once Ended holds. Writes filters the simulator's motion log, and its tail shows whether the run
// closed the movement and disabled the drive. When the run got as far as the reference, the tail
// also has the reference put back to 0. The last test needs no drive: it checks how a parameter
// text becomes a drive value.
constexpr int32_t kReference = 7, kOneTurn = 4096;

class PolarityTest : public TeskTest {
protected:
    void LoadSimulator() override {
        TeskTest::LoadSimulator();
        // Given before the scenario, so the motor and the system manager it sets up run on the
        // test's clock from the start.
        sim.SetClock(&clock);
        std::string error;
        ASSERT_TRUE(sim.ApplyScenario("drive step=0 mode-delay=0\nmotor\nsysman\n" + scenario, ".", &error)) << error;
        motion = sim.Motion();
        ASSERT_NE(motion, nullptr);
    }
    void SetUp() override {
        TeskTest::SetUp();
        ASSERT_EQ(Connect(), 0);
        ASSERT_TRUE(device->m_hasSystemManager);
        run = std::make_unique<CPolarityTestRun>(*device, page.handle(), clock);
        motion->ClearLog();
    }
    void TearDown() override {
        run.reset();
        TeskTest::TearDown();
        // The simulator outlives clock, a member of this derived fixture, so it must let go of the
        // pointer here.
        sim.SetClock(nullptr);
    }
    // The limit counts simulated time: 90 s in steps of 10 ms is 9000 turns of about 1 ms real
    // time. A condition that already holds costs no simulated time, because it is checked before
    // the clock moves.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds step = 10ms,
                  std::chrono::milliseconds limit = 90s) {
        for (auto t = 0ms; t < limit; t += step) {
            // The predicate never holds, so the loop gets its full millisecond to deliver messages
            // and timers before the condition is looked at.
            loop.pumpUntil([] { return false; }, 1ms);
            if (done()) return true;
            clock.Advance(step);
        }
        return done();
    }
    // The ended message alone is not enough; the run must also be idle before its outcome is taken
    // or it is started again.
    bool Ended() {
        return RunUntil([&] { return ended > 0 && !run->Busy(); });
    }
    std::vector<std::string> Writes() const {
        // Writes to other cells are dropped, which lets the tests compare exact sequences.
        static const char* const cells[] = {"SystemManagerCommand", "RefSelector",         "TargetPosition",
                                            "ProfileVelocity",      "ProfileAcceleration", "controlword"};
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
    PolarityTestStart OneTurn() const {
        PolarityTestStart s;
        // The parameters are written in this order, and the reference code after all of them; the
        // full sequence in the first test depends on it.
        s.parameters = {{"TargetPosition", kOneTurn}, {"ProfileVelocity", 4096}, {"ProfileAcceleration", 40960}};
        s.referenceCode = kReference;
        return s;
    }
    void StartRun(const PolarityTestStart& start) {
        std::string error;
        ASSERT_TRUE(run->Start(start, &error)) << error;
    }
    void StartRun() { StartRun(OneTurn()); }
    // The writes end with the safe end, the drive disabled.
    void ExpectEndsWith(const std::vector<std::string>& tail) const {
        // A list shorter than the tail must stop here, since the iterator arithmetic below would
        // step before its beginning.
        const auto all = Writes();
        ASSERT_GE(all.size(), tail.size()) << ::testing::PrintToString(all);
        EXPECT_EQ(std::vector<std::string>(all.end() - static_cast<long>(tail.size()), all.end()), tail)
            << ::testing::PrintToString(all);
        EXPECT_EQ(sim.Drive()->State(), 1);
    }
    // The reference goes back to 0 before the movement is ended, and the drive is disabled last.
    const std::vector<std::string> kEnd = {"RefSelector=0", strprintf("SystemManagerCommand=%u", kMoveEnd),
                                           "controlword=0"};

    // The ready status comes 200 ms after the command in simulated time. LoadSimulator appends
    // this line to the base scenario, and the failure cases apply it again to undo the case
    // before.
    std::string scenario = "syscmd name=SYS_CV_TN_MANUAL_PRF_POS_OL ready-delay=200\n";
    platform::ManualClock clock;
    devsim::MotionEngine* motion = nullptr;
    int ended = 0;
    std::unique_ptr<CPolarityTestRun> run;
    platform::FunctionTarget page{[this](platform::UINT message, platform::WPARAM, platform::LPARAM) {
        if (message == CPolarityTestRun::kEndedMessage) ++ended;
        return platform::LRESULT{0};
    }};
};

}  // namespace

TEST_F(PolarityTest, TheMotorTurnsOneRevolutionInThePositiveDirectionOfItsPolarity) {
    for (const int polarity : {0, 192}) {
        SCOPED_TRACE(polarity);
        sim.SetItem("Polarity", polarity);
        // The model runs for a moment with the new polarity before the log is cleared and the
        // starting position and angle are read.
        motion->RunFor(1ms);
        motion->ClearLog();
        ended = 0;
        const int64_t before = motion->ActualPosition();
        const double shaft = motion->ShaftAngle();
        StartRun();
        ASSERT_TRUE(Ended());
        const PolarityTestOutcome outcome = run->TakeOutcome();
        EXPECT_FALSE(outcome.failed) << outcome.error;
        EXPECT_EQ(outcome.error, "");
        EXPECT_EQ(outcome.reason, MotionEnd::Done);
        // The whole list is compared: a reference written before the last parameter, or any extra
        // write to these cells, fails.
        EXPECT_EQ(Writes(),
                  (std::vector<std::string>{"SystemManagerCommand=1011", "TargetPosition=4096", "ProfileVelocity=4096",
                                            "ProfileAcceleration=40960", "RefSelector=7", "RefSelector=0",
                                            "SystemManagerCommand=1099", "controlword=0"}));
        // Position counts rise by one turn at both polarities, within 40 of 4096 or about 1 %;
        // only the shaft shows the direction.
        EXPECT_NEAR(static_cast<double>(motion->ActualPosition() - before), kOneTurn, 40);
        // The shaft turns forward at polarity 0 and back at 192.
        EXPECT_EQ(motion->ShaftAngle() > shaft, polarity == 0) << motion->ShaftAngle() - shaft;
        EXPECT_EQ(sim.Drive()->State(), 1);
    }
}

TEST_F(PolarityTest, FailuresEndThroughTheSafeEndAndNeverStartTheReferenceEarly) {
    struct Case {
        const char* name;
        std::string scenario;
        // Left empty where the plain one-turn start will do. Calling an empty std::function
        // throws, hence the test before the call.
        std::function<void(PolarityTestStart&)> arrange;
        const char* error;  // "" any text
        // commandRefused expects a text in commandMessage; referenceWritten tells whether
        // RefSelector=7 was logged and so which tail must follow.
        bool commandRefused, referenceWritten;
    } cases[] = {
        {"no ready status",
         "syscmd name=SYS_CV_TN_MANUAL_PRF_POS_OL ready-delay=-1\n",
         {},
         CPolarityTestRun::kNotReady,
         false,
         false},
        {"command error", "syscmd name=SYS_CV_TN_MANUAL_PRF_POS_OL duration=50 error=0x8000005\n", {}, "", true, false},
        {"missing parameter cell", "", [](PolarityTestStart& s) { s.parameters.emplace_back("NoSuchCell", 1); },
         "error accessing parameter NoSuchCell", false, false},
        {"reference never back", "motor ref-stuck=1\n", {}, CPolarityTestRun::kTimeOut, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        // Later lines win: the normal ready delay and ref-stuck=0 clear the previous case, then
        // the case's own line sets its fault.
        ASSERT_TRUE(sim.ApplyScenario(scenario + "motor ref-stuck=0\n" + c.scenario, ".", &error)) << error;
        // The command's own wait for its status, shortened.
        device->SystemManager().SetStatusWaitLimit(1000);
        motion->ClearLog();
        ended = 0;
        PolarityTestStart start = OneTurn();
        if (c.arrange) c.arrange(start);
        StartRun(start);
        // Steps ten times as long with a limit ten times as long keep it at 9000 turns, while
        // giving the slow time-outs 900 s of simulated time.
        ASSERT_TRUE(RunUntil([&] { return ended > 0 && !run->Busy(); }, 100ms, 900s));
        const PolarityTestOutcome outcome = run->TakeOutcome();
        EXPECT_TRUE(outcome.failed);
        // An empty expected text means that the wording is not compared; the run must still have
        // failed.
        if (*c.error) {
            EXPECT_EQ(outcome.error, c.error);
        }
        EXPECT_EQ(!outcome.commandMessage.empty(), c.commandRefused) << outcome.commandMessage;
        EXPECT_EQ(Wrote("RefSelector=7"), c.referenceWritten);
        // Where the run stopped before the reference there is nothing to put back, so the tail is
        // only the end of movement and the disable.
        if (c.referenceWritten)
            ExpectEndsWith(kEnd);
        else
            ExpectEndsWith({strprintf("SystemManagerCommand=%u", kMoveEnd), "controlword=0"});
    }
}

TEST_F(PolarityTest, ARefusedReferenceAndADriveFaultMidMoveEndSafe) {
    // The reference refused once: its own end's write still goes through.
    devsim::Fault refuse;
    refuse.kind = devsim::FaultKind::Exception;
    refuse.address = *sim.ItemAddress("RefSelector");
    refuse.exceptionCode = 4;
    // Just the first write to the cell is refused, the 7 that starts the move. The 0 from the end
    // is the second and is accepted.
    refuse.count = 1;
    sim.InjectFault(refuse);
    StartRun();
    ASSERT_TRUE(Ended());
    PolarityTestOutcome outcome = run->TakeOutcome();
    EXPECT_TRUE(outcome.failed);
    EXPECT_FALSE(outcome.error.empty());
    // The tail has RefSelector=0 although the 7 was refused: a failed write is no proof that the
    // drive did not take it.
    ExpectEndsWith(kEnd);

    motion->ClearLog();
    ended = 0;
    // The same run object is used again, so a failed run must leave it ready for another start.
    StartRun();
    // The fault is raised only after the reference is written, so that it falls into the move and
    // not into the preparation.
    ASSERT_TRUE(RunUntil([&] { return Wrote("RefSelector=7"); }));
    sim.Drive()->RaiseFault();
    ASSERT_TRUE(Ended());
    outcome = run->TakeOutcome();
    EXPECT_EQ(outcome.error, CPolarityTestRun::kDriveFault);
    ExpectEndsWith(kEnd);
}

TEST_F(PolarityTest, StopAndDestructionMidMoveEndThroughTheScope) {
    StartRun();
    ASSERT_TRUE(RunUntil([&] { return Wrote("RefSelector=7"); }));
    // A second start while this one runs sends nothing.
    std::string error;
    // Counted before the refused start, so that any write it made would show as a difference.
    const size_t writes = Writes().size();
    EXPECT_FALSE(run->Start(OneTurn(), &error));
    EXPECT_EQ(error, CMotionScope::kStillRunning);
    EXPECT_EQ(Writes().size(), writes);
    run->Stop();
    ASSERT_TRUE(Ended());
    const PolarityTestOutcome outcome = run->TakeOutcome();
    // A stop asked for by the user is an ordinary end: no failure, and the reason tells it from
    // Done.
    EXPECT_FALSE(outcome.failed) << outcome.error;
    EXPECT_EQ(outcome.reason, MotionEnd::Stopped);
    ExpectEndsWith(kEnd);
    EXPECT_LT(motion->ActualPosition(), kOneTurn) << "stopped before the end of the move";

    motion->ClearLog();
    StartRun();
    ASSERT_TRUE(RunUntil([&] { return Wrote("RefSelector=7"); }));
    // Nothing is pumped between the destructor and the check, so the destructor itself must have
    // finished the end writes.
    run.reset();
    ExpectEndsWith(kEnd);
}

TEST_F(PolarityTest, DisableWhileTheCommandWaitsForItsStatusGivesWayAtOnce) {
    std::string error;
    // The ready status never comes, which holds the run inside the command's wait, before the
    // parameters and the reference.
    ASSERT_TRUE(sim.ApplyScenario("syscmd name=SYS_CV_TN_MANUAL_PRF_POS_OL ready-delay=-1\n", ".", &error)) << error;
    StartRun();
    ASSERT_TRUE(RunUntil([&] { return Wrote("SystemManagerCommand=1011"); }));
    run->Disable();
    ASSERT_TRUE(Ended());
    EXPECT_FALSE(Wrote("RefSelector=7"));
    ExpectEndsWith({strprintf("SystemManagerCommand=%u", kMoveEnd), "controlword=0"});
}

TEST_F(PolarityTest, ALostLinkEndsTheRun) {
    std::string error;
    ASSERT_TRUE(sim.ApplyScenario("motor vanish=200\n", ".", &error)) << error;
    // The device object notices the lost link too, before or after the run's end: its question is
    // answered here and waited for, so that it never lands after the test.
    prompts->answer(platform::kConnectClose);
    StartRun();
    // A longer limit than Ended uses, since every exchange on the lost link has to fail by itself
    // before the run can end.
    ASSERT_TRUE(RunUntil([&] { return ended > 0 && !run->Busy(); }, 10ms, 600s));
    const PolarityTestOutcome outcome = run->TakeOutcome();
    EXPECT_TRUE(outcome.failed);
    EXPECT_FALSE(outcome.error.empty());
    EXPECT_FALSE(device->ProcedureRunning());
    ASSERT_TRUE(RunUntil([&] { return !prompts->records().empty(); }, 10ms, 600s));
    EXPECT_EQ(prompts->records()[0].request.caption, "Target disconnected");
}

TEST(PolarityTestValues, ATextThatIsNoDriveValueRefusesTheStart) {
    CUnitConversion units;
    // Lives outside the loop because each StParam below points to it. Its second text, not the
    // cell name, appears in the error.
    ParamSt distance{"TargetPosition", "Distance", "Counts", 1.0, 0};
    // 4294967296 is 2^32 and does not fit a 32-bit value, 1e300 is far beyond it, and nan parses
    // as a number yet has no integer value.
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    } cases[] = {{"4096", true, 4096},     {"-12", true, -12},  {"abc", false, 0}, {"", false, 0},
                 {"4294967296", false, 0}, {"1e300", false, 0}, {"nan", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        StParam p{&distance, c.text, ""};
        int32_t value = 0;
        std::string error;
        EXPECT_EQ(CPolarityTestRun::ParamValue(p, units, &value, &error), c.ok);
        // The value is compared only for accepted texts; on a refusal the expression is 0 on both
        // sides, so what value then holds is left open.
        EXPECT_EQ(c.ok ? value : 0, c.value);
        EXPECT_EQ(error, c.ok ? "" : "Value out of range for 'Distance'");
    }
}
