// The tuning procedures of the drive without a system manager on the simulated drive's motor model,
// over a real pseudo-terminal, on the manual clock: auto tune finds the inertia in the procedure mode
// and gives the mode back; interactive tuning stops the PLC program and runs its sequence; every
// failure, stop and close ends through the one safe end (the command 0, controlword 0, the mode
// back), read from the simulator's motion log; and the Tuning configuration writes with their
// rollback.
#include "device/tuning/TuningMotionRun.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "device/tuning/InteractiveTuningSteps.h"
#include "device/motion/MotionScope.h"
#include "device/tuning/TuningScope.h"
#include "testsupport/TeskFixture.h"
#include "testsupport/TuningScopeDouble.h"
#include "platform/Clock.h"
#include "tools/devsim/DriveMachine.h"
#include "tools/devsim/Motion.h"

namespace {

using namespace std::chrono_literals;

// Runs the tuning procedures against a simulated drive and judges them by the simulator's motion
// log. RunUntil drives a test: it lets the message loop work, asks the condition, then moves the
// manual clock on, so long waits take little real time. Writes() filters the log, and
// ExpectSafeEnd compares its tail and the drive's final state, including the mode 1 found before
// the run. Derived fixtures add another device description, a PLC status or a table of
// interruptions. The usual order is to connect, clear the log, start a run, wait for its end and
// read the log.
constexpr int kModeFound = 1;
// The profile's total inertia: 3.5 times the motor's, in tenths (relative), or 350 in 10 g·cm².
constexpr double kRelativeInertia = 35;

class TuningMotionRunTest : public TeskTest {
protected:
    // A derived fixture that needs more scenario lines fills `extra` and then calls this, which
    // applies them on top of the profile.
    void LoadSimulator() override {
        std::string error;
        ASSERT_TRUE(sim.LoadScenario(testsupport::Profile("ServoDrive_1301_tuning.scenario").string(), &error))
            << error;
        vm = sim.Vm();
        // Simulator and runs share this clock, so the motor's movement and a run's time limits
        // advance together.
        sim.SetClock(&clock);
        if (!extra.empty()) {
            ASSERT_TRUE(sim.ApplyScenario(extra, ".", &error)) << error;
        }
        motion = sim.Motion();
        ASSERT_NE(motion, nullptr);
    }
    void SetUp() override {
        TeskTest::SetUp();
        ASSERT_EQ(Connect(), 0);
        ASSERT_FALSE(device->m_hasSystemManager);
        ASSERT_TRUE(Pump([&] { return device->ReadSet().DeviceProfile.statusword.IsValid(); }));
        // What connecting put into the log does not count; from here on it holds only what the
        // test causes.
        motion->ClearLog();
    }
    void TearDown() override {
        // The run was given a reference to the device, so it goes before the base class takes its
        // own things down.
        run.reset();
        TeskTest::TearDown();
        // The clock is a member of this fixture, so the simulator must let go of it before the
        // fixture is destroyed.
        sim.SetClock(nullptr);
    }
    // Simulated time goes on in steps of 10 ms until `done` (false when `limit` of it passed first).
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
        // The default limit of 60 s is 6000 turns, each with about 1 ms of real time for the
        // message loop.
        for (auto t = 0ms; t < limit; t += 10ms) {
            // The condition is never true, so the loop pumps for the whole millisecond instead of
            // returning at once.
            loop.pumpUntil([] { return false; }, 1ms);
            if (done()) return true;
            clock.Advance(10ms);
        }
        // Asked once more, because the clock has moved on since the last look.
        return done();
    }
    bool Ended() {
        return RunUntil([&] { return run->GetState() == CTuningProcedure::State::Ended; });
    }
    // The writes that move or enable, and the drive's own procedure events, in order.
    std::vector<std::string> Writes() const {
        static const char* const cells[] = {"controlword", "ModeOfOperation", "TuningRegulatorCommand",
                                            "vm_CommandRunStop"};
        std::vector<std::string> out;
        for (const devsim::MotionLogEntry& e : motion->Log()) {
            // A search from position 0 is a prefix test that takes both "procedure start" and
            // "procedure done". Their value is the command code, as in "procedure start=2".
            const bool procedure = e.cell.rfind("procedure", 0) == 0;
            if (!procedure && std::find(std::begin(cells), std::end(cells), e.cell) == std::end(cells)) continue;
            out.push_back(strprintf("%s=%lld", e.cell.c_str(), static_cast<long long>(e.value)));
        }
        return out;
    }
    // Judged by the drive having started a procedure, not by its position, so a move too small to
    // notice counts as well.
    bool Moved() const {
        for (const devsim::MotionLogEntry& e : motion->Log())
            if (e.cell == "procedure start") return true;
        return false;
    }
    // The safe end's writes close the log: the command 0, controlword 0, the mode back (when it moved).
    void ExpectSafeEnd(bool commandWritten, bool modeChanged) {
        // Only what a run owes is expected: without a command sent there is none to take back, and
        // without a mode change there is none to undo.
        std::vector<std::string> tail;
        if (commandWritten) tail.push_back("TuningRegulatorCommand=0");
        tail.push_back("controlword=0");
        if (modeChanged) tail.push_back(strprintf("ModeOfOperation=%d", kModeFound));
        std::vector<std::string> all = Writes();
        // The drive's own end of a stopped procedure may fall between them.
        all.erase(
            std::remove_if(all.begin(), all.end(), [](const std::string& w) { return w.rfind("procedure", 0) == 0; }),
            all.end());
        // Fatal, because the iterator arithmetic below would step in front of a vector shorter
        // than the tail.
        ASSERT_GE(all.size(), tail.size()) << ::testing::PrintToString(Writes());
        EXPECT_EQ(std::vector<std::string>(all.end() - static_cast<long>(tail.size()), all.end()), tail)
            << ::testing::PrintToString(Writes());
        // The log shows what was asked for; these lines show that the drive followed. It is no
        // longer in the enabled state 4, runs no procedure and displays the old mode, and the
        // device object counts no procedure as running.
        EXPECT_NE(sim.Drive()->State(), 4) << "disabled";
        EXPECT_EQ(motion->ProcedureRunning(), 0);
        EXPECT_EQ(sim.Drive()->DisplayedMode(), kModeFound);
        EXPECT_FALSE(device->ProcedureRunning());
    }
    // Lets the motor model run another 300 ms and allows a drift of 3 position units.
    void AtRest() {
        const int64_t at = motion->ActualPosition();
        motion->RunFor(300ms);
        EXPECT_NEAR(static_cast<double>(motion->ActualPosition()), static_cast<double>(at), 3) << "at rest";
    }
    std::string extra;
    platform::ManualClock clock;
    devsim::MotionEngine* motion = nullptr;
    testsupport::TuningScopeDouble scope;
    std::vector<int> progress;
    // Takes the progress messages in place of a page; the position of the step arrives in the
    // wParam.
    platform::FunctionTarget page{[this](platform::UINT message, platform::WPARAM position, platform::LPARAM) {
        if (message == CInteractiveTuningRun::kProgressMessage) progress.push_back(static_cast<int>(position));
        return platform::LRESULT{0};
    }};
    // Declared last and so destroyed first, before the scope, the clock and the page target it was
    // given.
    std::unique_ptr<CTuningProcedure> run;
};

class TuningMotionAutoTune : public TuningMotionRunTest {};

TEST_F(TuningMotionAutoTune, FindsTheInertiaInTheProcedureModeAndGivesTheModeBack) {
    for (const bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "extended" : "short");
        motion->ClearLog();
        // Starts far from 35, so the value read at the end must come from the run and not from the
        // profile.
        sim.SetItem("Estimated_Inertia", 10);
        run = std::make_unique<CAutoTuneRun>(*device, &scope, extended, clock);
        std::string error;
        ASSERT_TRUE(run->Start(&error)) << error;
        ASSERT_TRUE(Ended());
        EXPECT_EQ(run->ErrorText(), "");
        // The command value selects the variant, 1 for extended and 2 for short, and comes back in
        // the drive's start and done events.
        const std::string code = extended ? "1" : "2";
        // The drive is disabled before its mode changes, and the command goes out only after the
        // mode has been requested. The end goes the other way round: command off, drive disabled,
        // mode back.
        const std::vector<std::string> want = {
            "controlword=0",           "ModeOfOperation=-127",   "TuningRegulatorCommand=" + code,
            "procedure start=" + code, "procedure done=" + code, "TuningRegulatorCommand=0",
            "controlword=0",           "ModeOfOperation=1"};
        EXPECT_EQ(Writes(), want);
        uint32_t inertia = 0;
        ASSERT_EQ(device->ReadValue("Estimated_Inertia", &inertia), 0);
        // Two percent of 35 is 0.7, so among whole tenths only 35 itself passes.
        EXPECT_NEAR(inertia, kRelativeInertia, kRelativeInertia * 0.02);
        ExpectSafeEnd(true, true);
        AtRest();
        // Removed before the next pass, since the assignment from make_unique would otherwise
        // build the second run while the first still exists.
        run.reset();
    }
}

TEST_F(TuningMotionAutoTune, TheDriveAlreadyInTheProcedureModeGetsTheCommand0First) {
    // The mode is a signed byte: -127 is sent as 0x81.
    ASSERT_EQ(device->WriteValue("ModeOfOperation", static_cast<uint8_t>(-127)), 0);
    ASSERT_TRUE(RunUntil([&] { return sim.Drive()->DisplayedMode() == -127; }));
    // The mode an earlier procedure saved goes back at the end.
    device->ReadSet().Movement.ModeOfOperation.SetValue(kModeFound);
    device->ReadSet().Movement.ModeOfOperation.SetStatus(kStatusValid);
    // The cached mode was set to 1 just above, because the drive itself now shows -127, and saving
    // that would leave no earlier mode to go back to.
    ASSERT_EQ(device->SaveModeOfOperation({}), 1);
    motion->ClearLog();
    run = std::make_unique<CAutoTuneRun>(*device, &scope, false, clock);
    ASSERT_TRUE(run->Start(nullptr));
    ASSERT_TRUE(Ended());
    // No controlword or mode write comes first, since the drive is already in the procedure mode.
    // The command cell is cleared before 2 is written, whatever was left in it.
    const std::vector<std::string> head = {"TuningRegulatorCommand=0", "TuningRegulatorCommand=2"};
    const auto all = Writes();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 2), head) << ::testing::PrintToString(all);
    ExpectSafeEnd(true, true);
    // Giving the mode back also clears the saved one, so it is not still there for a later run.
    EXPECT_FALSE(device->ModeSaved());
}

TEST_F(TuningMotionAutoTune, NothingMovesWhenTheAcquisitionIsRefusedOrNotArmed) {
    for (const bool refused : {true, false}) {
        SCOPED_TRACE(refused ? "refused" : "not armed");
        motion->ClearLog();
        scope.accepts = !refused;
        scope.arms = false;
        run = std::make_unique<CAutoTuneRun>(*device, &scope, false, clock);
        ASSERT_TRUE(run->Start(nullptr));
        ASSERT_TRUE(Ended());
        // A refused acquisition and one that never arms give the same text, with the bound of 2000
        // ms in it.
        EXPECT_EQ(run->ErrorText(), strprintf(tuning_texts::kNotArmed, 2000ul));
        EXPECT_FALSE(Moved());
        // Neither a mode nor a command is written, so the acquisition has to be armed before the
        // drive is prepared. The end writes controlword 0 all the same.
        EXPECT_EQ(Writes(), std::vector<std::string>{"controlword=0"}) << "the end's disable only";
        run.reset();
    }
}

// The same drive described with absolute inertias (10 g·cm²): the estimate is 350 then.
class TuningMotionAutoTuneAbsolute : public TuningMotionRunTest {
protected:
    // Rewrites two files before loading: the device description with its inertia flag turned
    // round, and the scenario with its dictionary line naming that description.
    void LoadSimulator() override {
        std::string xml;
        {
            std::ifstream in(testsupport::DevicesFolder() / "ServoDrive_1301.xml", std::ios::binary);
            xml.assign(std::istreambuf_iterator<char>(in), {});
        }
        const std::string relative = "<Inertia Relative=\"True\"/>";
        const auto at = xml.find(relative);
        // Stops the test if the description does not spell the element exactly this way; otherwise
        // it would go on with relative inertias.
        ASSERT_NE(at, std::string::npos);
        xml.replace(at, relative.size(), "<Inertia Relative=\"False\"/>");
        // The device object's description and the simulator's dictionary alike.
        std::ofstream(root.path() / "modules" / "Module 1" / "Xml" / "ServoDrive_1301.xml", std::ios::binary) << xml;
        // This copy lies beside the scenario, where the bare file name in its dictionary line
        // points.
        std::ofstream(root.path() / "ServoDrive_1301.xml", std::ios::binary) << xml;
        std::string scenario;
        {
            std::ifstream in(testsupport::Profile("ServoDrive_1301_tuning.scenario"));
            scenario.assign(std::istreambuf_iterator<char>(in), {});
        }
        const auto line = scenario.find("dictionary ");
        // Replaces everything from the keyword up to the line break, whichever file the line named
        // before.
        scenario.replace(line, scenario.find('\n', line) - line, "dictionary ServoDrive_1301.xml");
        const std::filesystem::path profile = root.path() / "absolute.scenario";
        std::ofstream(profile) << scenario;
        std::string error;
        ASSERT_TRUE(sim.LoadScenario(profile.string(), &error)) << error;
        vm = sim.Vm();
        sim.SetClock(&clock);
        motion = sim.Motion();
        ASSERT_NE(motion, nullptr);
    }
};

TEST_F(TuningMotionAutoTuneAbsolute, FindsTheInertiaInGramSquareCentimetres) {
    ASSERT_FALSE(device->m_relativeInertia);
    run = std::make_unique<CAutoTuneRun>(*device, &scope, false, clock);
    ASSERT_TRUE(run->Start(nullptr));
    ASSERT_TRUE(Ended());
    EXPECT_EQ(run->ErrorText(), "");
    uint32_t inertia = 0;
    ASSERT_EQ(device->ReadValue("Estimated_Inertia", &inertia), 0);
    // The tolerance is 7 either way in this unit, where the relative test has 35 for the same
    // drive.
    EXPECT_NEAR(inertia, 350.0, 350.0 * 0.02);
    ExpectSafeEnd(true, true);
}

class InteractiveTuningRunTest : public TuningMotionRunTest {
protected:
    void StartInteractive() {
        run = std::make_unique<CInteractiveTuningRun>(*device, &scope, page.handle(), clock);
        std::string error;
        ASSERT_TRUE(run->Start(&error)) << error;
    }
    // The cast holds only after StartInteractive(), which puts a run of this type into `run`.
    CInteractiveTuningRun& Interactive() { return static_cast<CInteractiveTuningRun&>(*run); }
    uint32_t Read(const char* cell) {
        uint32_t value = 0;
        EXPECT_EQ(device->ReadValue(cell, &value), 0) << cell;
        return value;
    }
};

TEST_F(InteractiveTuningRunTest, RunsTheSequenceThenEndsSafely) {
    // The step at position 60 raises this 2 to 5. A row of the next test starts from 8, and there
    // the cell is left alone.
    sim.SetItem("LowSpeedGain", 2);
    StartInteractive();
    ASSERT_TRUE(Ended());
    EXPECT_EQ(run->ErrorText(), "");
    EXPECT_TRUE(Interactive().Passed());
    EXPECT_EQ(Interactive().Warning(), "");
    std::vector<int> positions;
    for (const auto& step : device::InteractiveTuningSteps()) positions.push_back(step.position);
    // Each step is reported once and in list order, so the repeated reads during the wait at 50
    // send no further messages.
    EXPECT_EQ(progress, positions);
    EXPECT_EQ(Read("TO_SpeedResponse"), 150u);
    EXPECT_EQ(Read("TO_Filtro2"), 3u);
    EXPECT_EQ(Read("LowSpeedGain"), 5u);
    // The step's value is 0xFFFFFFFF, but the cell reads back just the low 16 bits.
    EXPECT_EQ(Read("SpeedTypeFilter2"), 0xFFFFu);
    EXPECT_EQ(Read("KP_High_Position"), 10u);
    const auto all = Writes();
    ASSERT_GE(all.size(), 4u);
    // Interactive tuning opens with the same writes as the short auto tune, command 2 included.
    EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 4),
              (std::vector<std::string>{"controlword=0", "ModeOfOperation=-127", "TuningRegulatorCommand=2",
                                        "procedure start=2"}))
        << ::testing::PrintToString(all);
    ExpectSafeEnd(true, true);
}

TEST_F(InteractiveTuningRunTest, TheSequenceAndItsReadsAndWaits) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* error;
        bool passed;
        const char* warning = "";
    } cases[] = {
        {"LowSpeedGain already 8: nothing written at 60", [&] { sim.SetItem("LowSpeedGain", 8); }, "", true},
        {"a refused write ends the sequence",
         [&] {
             // Functions 6 and 16 both get a fault, so the write is refused whichever of the two
             // carries it.
             devsim::Fault f;
             f.kind = devsim::FaultKind::Exception;
             f.address = *sim.ItemAddress("KFF_Velocity");
             f.function = 6;
             f.count = -1;
             sim.InjectFault(f);
             devsim::Fault g = f;
             g.function = 16;
             sim.InjectFault(g);
         },
         "KFF_Velocity write error (thread interactive tuning)", false},
        {"the drive never clears the command", [&] { motion->SetFaults({.procedureNeverEnds = true}); },
         device::kInteractiveTuningTimeOut, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one simulator, so faults, log, progress and LowSpeedGain are put back
        // before each of them.
        sim.ClearFaults();
        motion->SetFaults({});
        motion->ClearLog();
        progress.clear();
        sim.SetItem("LowSpeedGain", 2);
        c.arrange();
        StartInteractive();
        ASSERT_TRUE(Ended());
        // Cleared before the checks, so that their own reads and the at-rest check meet a drive
        // without communication faults.
        sim.ClearFaults();
        EXPECT_EQ(run->ErrorText(), c.error);
        EXPECT_EQ(Interactive().Passed(), c.passed);
        EXPECT_EQ(Interactive().Warning(), c.warning);
        // Picks the row by the 8 in its name; there the cell must still hold the value it started
        // with.
        if (std::string(c.name).find("8") != std::string::npos) {
            EXPECT_EQ(Read("LowSpeedGain"), 8u);
        }
        // A failed sequence must end with the same writes as one that passed, even in the time-out
        // row, where the drive would not finish its procedure by itself.
        ExpectSafeEnd(true, true);
        AtRest();
        run.reset();
    }
}

TEST_F(InteractiveTuningRunTest, TheDriveEndsItsProcedureAtTheLastRead) {
    // The drive holds its procedure until the test clears it 9.9 s after the wait began.
    motion->SetFaults({.procedureNeverEnds = true});
    StartInteractive();
    // Position 50 is the waiting step, so its message marks the start of the wait.
    ASSERT_TRUE(RunUntil([&] { return std::count(progress.begin(), progress.end(), 50) > 0; }));
    const uint64_t waitBegan = clock.NowMs();
    // 9850 ms is just short of 33 * 300 = 9900 ms, the distance between the first and the last of
    // the 34 reads.
    ASSERT_TRUE(RunUntil([&] { return clock.NowMs() >= waitBegan + 9850; }));
    sim.SetItem("TuningRegulatorCommand", 0);
    ASSERT_TRUE(Ended());
    EXPECT_EQ(run->ErrorText(), "");
    EXPECT_TRUE(Interactive().Passed());
}

// GoogleTest takes only letters, digits and underscores in the names of parameterized tests, so
// "still running after 2 s" becomes "still_running_after_2_s".
std::string TestName(std::string name) {
    // isalnum is undefined for a negative char, hence the cast to unsigned char.
    std::replace_if(
        name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
    return name;
}

// `status` is the value vm_StatusRunStop starts with, 0 meaning stopped; `stuckRead` makes reading
// it fail; `stopWritten` tells whether the stop command is expected on the wire.
struct PlcCase {
    const char* name;
    const char* scenario;
    uint32_t status;
    bool stuckRead;
    const char* error;
    bool stopWritten, passed;
};

class InteractiveTuningPlc : public InteractiveTuningRunTest, public ::testing::WithParamInterface<PlcCase> {
protected:
    void LoadSimulator() override {
        // Filled in before the base call, which applies it. The status is set after that call, so
        // it replaces whatever the profile loaded.
        extra = GetParam().scenario;
        InteractiveTuningRunTest::LoadSimulator();
        sim.SetItem("vm_StatusRunStop", GetParam().status);
    }
};

TEST_P(InteractiveTuningPlc, ThePlcProgramStopsFirstOrNothingStarts) {
    const PlcCase& c = GetParam();
    if (c.stuckRead) {
        devsim::Fault f;
        f.kind = devsim::FaultKind::Exception;
        f.function = 3;
        f.address = *sim.ItemAddress("vm_StatusRunStop");
        f.count = -1;
        sim.InjectFault(f);
    }
    StartInteractive();
    ASSERT_TRUE(Ended());
    sim.ClearFaults();
    EXPECT_EQ(run->ErrorText(), c.error);
    EXPECT_EQ(Interactive().Passed(), c.passed);
    const auto all = Writes();
    // The stop command is written once while the program runs, even if it never stops, and not at
    // all when it has stopped already or its status cannot be read.
    EXPECT_EQ(std::count(all.begin(), all.end(), "vm_CommandRunStop=1"), c.stopWritten ? 1 : 0)
        << ::testing::PrintToString(all);
    EXPECT_EQ(Moved(), c.passed) << "nothing moves before the program has stopped";
    // The mode goes back in every row, so it was changed even where the PLC program kept the
    // tuning from starting. The command belongs only to the rows that passed.
    ExpectSafeEnd(c.passed, true);
}

std::string PlcName(const ::testing::TestParamInfo<PlcCase>& param) { return TestName(param.param.name); }

// In the second row the scenario turns the status to 0 a further 1500 ms after the stop command,
// inside the 2 s after which the third row gives up.
INSTANTIATE_TEST_SUITE_P(
    Cases, InteractiveTuningPlc,
    ::testing::Values(PlcCase{"stopped already", "", 0, false, "", false, true},
                      PlcCase{"stops within the bound",
                              "test command=vm_CommandRunStop result=vm_StatusRunStop value=0 delay=1500\n", 1, false,
                              "", true, true},
                      PlcCase{"still running after 2 s", "", 1, false, CInteractiveTuningRun::kPlcRunning, true, false},
                      PlcCase{"status unreadable", "", 1, true, CInteractiveTuningRun::kPlcReadError, false, false}),
    PlcName);

// The simulator of the running case, for the rows that act on it mid-move.
devsim::DeviceSimulator* g_sim = nullptr;
// Raises the fault in the simulated drive itself; the device object in the signature is not used
// and has to notice the fault from the drive.
void FaultOf(CTesk&) { g_sim->Drive()->RaiseFault(); }

// Each procedure against each way out of it: what moved, the message and the safe end.
struct SafetyCase {
    const char* name;
    const char* scenario;
    // Prepares the simulator before the run is started, for rows whose trouble is there from the
    // beginning.
    std::function<void(devsim::DeviceSimulator&)> arrange;
    // Once the drive runs the procedure (or, when `early`, at once): how the run is ended.
    std::function<void(CTesk&, CTuningProcedure&)> interrupt;
    bool early;
    const char* error;  // "*": any text that is not empty
    bool moves;
    // When false, the log is expected to close with controlword 0, and the request back to mode 1
    // lies somewhere before it.
    bool modeShown = true;  // the display showed -127 (the end compares it)
};

class ProcedureModeSafety : public TuningMotionRunTest,
                            public ::testing::WithParamInterface<std::tuple<int, SafetyCase>> {
protected:
    void LoadSimulator() override {
        extra = std::get<1>(GetParam()).scenario;
        TuningMotionRunTest::LoadSimulator();
    }
};

TEST_P(ProcedureModeSafety, EveryEndIsTheSafeEnd) {
    const int procedure = std::get<0>(GetParam());
    const SafetyCase& c = std::get<1>(GetParam());
    // The table of cases is built outside the fixture, so its functions reach this test's
    // simulator through the global.
    g_sim = &sim;
    if (c.arrange) c.arrange(sim);
    motion->ClearLog();
    // 0 is the short auto tune, 1 the extended one and 2 the interactive run. SafetyName indexes
    // its names with the same numbers, so both must change together.
    if (procedure == 2)
        run = std::make_unique<CInteractiveTuningRun>(*device, &scope, page.handle(), clock);
    else
        run = std::make_unique<CAutoTuneRun>(*device, &scope, procedure == 1, clock);
    std::string error;
    ASSERT_TRUE(run->Start(&error)) << error;
    if (c.interrupt) {
        if (!c.early) {
            // The interruption has to meet a running procedure; any earlier and the motor might
            // never start, against what these rows expect in `moves`.
            ASSERT_TRUE(RunUntil([&] { return motion->ProcedureRunning() != 0; }));
        }
        // On a thread of its own: a close waits for the end, and the end for the simulated drive's time.
        std::atomic<bool> done{false};
        std::thread interrupting([&] {
            c.interrupt(*device, *run);
            done = true;
        });
        const bool returned = RunUntil([&] { return done.load(); });
        // Joined before the assertion, because ASSERT_TRUE returns from the test, and destroying a
        // thread that is still joinable ends the whole process.
        interrupting.join();
        ASSERT_TRUE(returned);
    }
    ASSERT_TRUE(Ended());
    if (std::string(c.error) == "*")
        EXPECT_NE(run->ErrorText(), "");
    else
        EXPECT_EQ(run->ErrorText(), c.error);
    EXPECT_EQ(Moved(), c.moves) << ::testing::PrintToString(Writes());
    const auto all = Writes();
    // Read from the log and not from the table, because how far a run gets depends on the row.
    // Wherever a command went out, it must also be taken back.
    const bool commandWritten = std::any_of(
        all.begin(), all.end(), [](const std::string& w) { return w.rfind("TuningRegulatorCommand=", 0) == 0; });
    const bool modeWritten = std::count(all.begin(), all.end(), "ModeOfOperation=-127") > 0;
    ExpectSafeEnd(commandWritten, modeWritten && c.modeShown);
    if (modeWritten) {
        // Asked even where the display never followed: the drive was sent the other mode, so the
        // old one has to be requested again.
        EXPECT_GT(std::count(all.begin(), all.end(), "ModeOfOperation=1"), 0) << "the request back";
    }
    AtRest();
}

// The four interruptions from outside, a lost link included, leave the error text empty, while
// trouble in the drive leaves a message. Only the fault at the start and the display that does not
// follow keep the motor from moving.
const SafetyCase kSafetyCases[] = {
    {"Stop", "", {}, [](CTesk&, CTuningProcedure& r) { r.RequestEnd(); }, false, "", true},
    {"STOP (End actual tuning command)",
     "",
     {},
     [](CTesk& device, CTuningProcedure&) { EXPECT_TRUE(device.StopTuningProcedure({})); },
     false,
     "",
     true},
    {"closed", "", {}, [](CTesk&, CTuningProcedure& r) { r.Stop(); }, false, "", true},
    {"link lost",
     "",
     {},
     [](CTesk& device, CTuningProcedure&) { device.EndProcedure(MotionEnd::LinkLost); },
     false,
     "",
     true},
    {"never ends", "motor never-ends=1\n", {}, {}, false, "*", true},
    {"CiA 402 fault at the start",
     "",
     [](devsim::DeviceSimulator& s) { s.Drive()->RaiseFault(); },
     {},
     false,
     CProcedureModeRun::kInFault,
     false},
    {"CiA 402 fault while moving", "", {}, [](CTesk& device, CTuningProcedure&) { FaultOf(device); }, false, "*", true},
    {"display not following", "drive mode-delay=-1\n", {}, {}, false, CProcedureModeRun::kModeNotShown, false, false},
};

std::string SafetyName(const ::testing::TestParamInfo<std::tuple<int, SafetyCase>>& param) {
    static const char* const kProcedures[] = {"RunShort", "RunExtended", "Interactive"};
    return TestName(std::string(kProcedures[std::get<0>(param.param)]) + "_" + std::get<1>(param.param).name);
}

// Three procedures times eight rows make 24 tests, and a row added to the table is tried with all
// three.
INSTANTIATE_TEST_SUITE_P(Runs, ProcedureModeSafety,
                         ::testing::Combine(::testing::Values(0, 1, 2), ::testing::ValuesIn(kSafetyCases)), SafetyName);

// ---------------------------------------------------------------------------------------------
// The Tuning configuration page's Write

class TuningConfigurationWrite : public TuningMotionRunTest {
protected:
    // Keeps the TO_ cells and Used_Inertia in the order of the log; Writes() does not list them.
    std::vector<std::string> Wire() {
        std::vector<std::string> out;
        for (const devsim::MotionLogEntry& e : motion->Log())
            if (e.cell.rfind("TO_", 0) == 0 || e.cell == "Used_Inertia")
                out.push_back(strprintf("%s=%lld", e.cell.c_str(), static_cast<long long>(e.value)));
        return out;
    }
};

TEST_F(TuningConfigurationWrite, ChangedChoicesThenTheInertiaAgain) {
    // The second row expects this same value to be written again, after the changed choices.
    sim.SetItem("Used_Inertia", 35);
    struct Case {
        const char* name;
        // Each choice is the cell, its old value and the chosen one. Where the two are equal
        // nothing is written, and if that holds for the whole list the inertia is not written
        // either.
        std::vector<ConfigurationChoice> choices;
        int refusedCell;  // index into choices, -1 none
        std::string error;
        std::vector<std::string> wire;
        bool changed;
    } cases[] = {
        {"nothing changed", {{"TO_SpeedResponse", 100, 100}, {"TO_Stiffness", 50, 50}}, -1, "", {}, false},
        {"two changed",
         {{"TO_SpeedResponse", 100, 150}, {"TO_Stiffness", 50, 50}, {"TO_Filtro1", 0, 2}},
         -1,
         "",
         {"TO_SpeedResponse=150", "TO_Filtro1=2", "Used_Inertia=35"},
         true},
        {"the second refused: the first goes back",
         {{"TO_SpeedResponse", 100, 150}, {"TO_Filtro2", 0, 3}},
         1,
         "Error 0x81 writing TO_Filtro2",
         {"TO_SpeedResponse=150", "TO_SpeedResponse=100"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        motion->ClearLog();
        sim.ClearFaults();
        if (c.refusedCell >= 0) {
            // Both write functions are refused for this one cell, while the choice in front of it
            // still goes through and has to be undone.
            for (int function : {6, 16}) {
                devsim::Fault f;
                f.kind = devsim::FaultKind::Exception;
                f.function = function;
                f.address = *sim.ItemAddress(c.choices[static_cast<size_t>(c.refusedCell)].cell);
                f.count = -1;
                sim.InjectFault(f);
            }
        }
        bool changed = false;
        EXPECT_EQ(WriteTuningConfiguration(*device, c.choices, &changed), c.error);
        // Stays true after a rollback: the drive was written to, even though the old value is
        // back.
        EXPECT_EQ(changed, c.changed);
        sim.ClearFaults();
        // The refused write leaves no entry, so the third row shows 150 and then the old 100,
        // without TO_Filtro2 and without the inertia, which follows only a complete set of
        // choices.
        EXPECT_EQ(Wire(), c.wire);
    }
}

}  // namespace
