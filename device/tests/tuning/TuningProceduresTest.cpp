// The system-manager tuning procedures against the simulated drive's own routines on its motor
// model, over a real pseudo-terminal, on the manual clock: the commands in their order, the results,
// and the one safe end on every path, read from the simulator's write log.
#include "device/tuning/TuningProcedures.h"

#include <algorithm>

#include "device/motion/MotionScope.h"
#include "device/tuning/TuningScope.h"
#include "testsupport/TeskFixture.h"
#include "testsupport/TuningScopeDouble.h"
#include "platform/Clock.h"
#include "tools/devsim/DriveMachine.h"
#include "tools/devsim/Motion.h"
#include "tools/devsim/SystemManagerMachine.h"

namespace {

using namespace std::chrono_literals;

// The shipped 1201 description's commands.
constexpr uint32_t kDefaults = 1020, kLoop = 1022, kResistance = 1004, kResonance = 1003, kInertia = 1001,
                   kExtended = 1002, kManual = 1010, kMoveEnd = 1099;

// The fixture holds the one procedure under test in a member, so the helpers and the mid-run
// lambdas of a test all reach the same object. A test starts it, RunUntil drives it to its end,
// and the simulator's logs then tell what was sent.
class TuningProcedureTest : public TeskTest {
protected:
    void LoadSimulator() override {
        TeskTest::LoadSimulator();
        // With the manual clock the simulator's routines take no time of their own; they progress
        // as RunUntil advances the clock.
        sim.SetClock(&clock);
        std::string error;
        // The expected estimates follow from these motor values. Rotor plus load is 1e-4 + 2.5e-4
        // = 3.5e-4, and the two masses on the spring resonate at sqrt(91.37 * 3.5e-4 / (1e-4 *
        // 2.5e-4)) / 2π, about 1131 / 6.283 = 180 Hz. Changing inertia, load, stiffness or r means
        // changing the checks on inertia, resistance and EstimateHz too.
        ASSERT_TRUE(sim.ApplyScenario(
            "drive step=0 mode-delay=0\n"
            "motor inertia=1e-4 load=2.5e-4 stiffness=91.37 damping=0.008 kt=0.5 limit=10 r=1.25 ld=4.0 lq=5.0 "
            "step=100\n"
            "item Estimator_Torque 50\nitem MaxMotorSpeed 3000\n"
            "sysman\n"
            "tuning\n",
            ".", &error))
            << error;
        motion = sim.Motion();
        manager = sim.SystemManager();
    }
    void SetUp() override {
        TeskTest::SetUp();
        ASSERT_EQ(Connect(), 0);
        ASSERT_TRUE(device->m_hasSystemManager);
        // Waits until the polled statusword is valid, so that no test starts a procedure before
        // the drive's state has been read once.
        ASSERT_TRUE(Pump([&] { return device->ReadSet().DeviceProfile.statusword.IsValid(); }));
        // A command waiting for its status gives up soon (real time).
        device->SystemManager().SetStatusWaitLimit(1500);
        // Drops what connecting has written, so that Writes and Commands hold the traffic of the
        // test alone.
        motion->ClearLog();
        manager->ClearWrites();
    }
    void TearDown() override {
        // The procedure was built on the device, the scope and the clock, so it has to go before
        // the base class takes the connection down.
        procedure.reset();
        TeskTest::TearDown();
        // The clock is a member of this class and is destroyed before the base class's members, so
        // the simulator must let go of it here.
        sim.SetClock(nullptr);
    }
    // Advances simulated time in steps of 20 ms, at most 10,000 steps for the default 200 s. Each
    // step gives the event loop a turn of 1 ms before testing the condition, so that pending
    // traffic is handled first, and a condition already true costs no simulated time.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 200s) {
        for (auto t = 0ms; t < limit; t += 20ms) {
            loop.pumpUntil([] { return false; }, 1ms);
            if (done()) return true;
            clock.Advance(20ms);
        }
        return done();
    }
    bool Ended() {
        return RunUntil([&] { return procedure->GetState() == CTuningProcedure::State::Ended; });
    }
    // Reduces the motion log to the cells that matter for order and safety, as "name=value" in the
    // order written. Values print as signed numbers, so a negative reference reads
    // "RefSpeedAmplitude=-4096". A cell not listed here can't be checked through this helper.
    std::vector<std::string> Writes() const {
        static const char* const cells[] = {"SystemManagerCommand", "RefSelector", "controlword", "TuningDirection",
                                            "RefSpeedAmplitude"};
        std::vector<std::string> out;
        for (const devsim::MotionLogEntry& e : motion->Log())
            if (std::find(std::begin(cells), std::end(cells), e.cell) != std::end(cells))
                out.push_back(strprintf("%s=%lld", e.cell.c_str(), static_cast<long long>(e.value)));
        return out;
    }
    std::vector<uint32_t> Commands() const {
        std::vector<uint32_t> out;
        // Zeros in the command log are skipped, so that the tests compare the real commands alone.
        for (uint32_t c : manager->Commands())
            if (c != 0) out.push_back(c);
        return out;
    }
    // The log ends with the end of movement and controlword 0, the drive disabled.
    void ExpectSafeEnd() const {
        // An ASSERT that fails here leaves this helper, not the calling test, which then carries
        // on with its remaining checks.
        const auto all = Writes();
        ASSERT_GE(all.size(), 2u) << ::testing::PrintToString(all);
        // Searching from the back finds the last end of movement, so an earlier one in the log
        // doesn't count.
        const auto moveEnd = std::find(all.rbegin(), all.rend(), strprintf("SystemManagerCommand=%u", kMoveEnd));
        ASSERT_NE(moveEnd, all.rend()) << ::testing::PrintToString(all);
        EXPECT_EQ(all.back(), "controlword=0") << ::testing::PrintToString(all);
        // Walks from the newest write back to that end of movement. A log ending in
        // SystemManagerCommand=1099, RefSelector=0, controlword=0 passes; a speed reference or
        // another command after the 1099 fails.
        for (auto it = all.rbegin(); it != moveEnd; ++it)
            EXPECT_TRUE(*it == "controlword=0" || *it == "RefSelector=0") << "after the end: " << *it;
        EXPECT_EQ(sim.Drive()->State(), 1);
        EXPECT_EQ(motion->RunningRoutine(), 0u);
    }
    FastTuningOptions Fast(bool longMovement, bool negative = false) const {
        FastTuningOptions o;
        o.longMovement = longMovement;
        o.negative = negative;
        // The values pair by position with kRecordCells, so their order must follow that table.
        // The first is the direction, 192 for negative, which the wire test looks for as
        // TuningDirection=192.
        const uint32_t values[9] = {negative ? 192u : 0u, 2, 1, 0, 0, 0, 0, 1000, 50};
        for (int i = 0; i < 9; ++i) o.records.push_back({CFastTuningProcedure::kRecordCells[i], values[i]});
        // TO_SpeedResponse is 1 here against the 2 in the records, so that a read of the cell
        // tells whether the last good choices were written back.
        o.lastGood = {{"TO_SpeedResponse", 1}, {"TO_Stiffness", 1}, {"TO_Filtro1", 0}, {"TO_Filtro2", 0}};
        o.movementCommand = "SYS_CV_TN_MANUAL_VELOCITY";
        o.referenceCode = 2;
        // The negative amplitude travels as its 32-bit two's complement: -4096 becomes 4294963200,
        // and the log shows it as -4096 again.
        o.movementParameters = {{"RefSpeedAmplitude", static_cast<uint32_t>(negative ? -4096 : 4096)},
                                {"StimulusStepTime", 500}};
        return o;
    }
    void StartFast(const FastTuningOptions& o) {
        // The options are set through the concrete type before the pointer moves into the
        // base-class member. That assignment also destroys any procedure still held.
        auto fast = std::make_unique<CFastTuningProcedure>(*device, &scope, clock);
        fast->SetOptions(o);
        procedure = std::move(fast);
        std::string error;
        ASSERT_TRUE(procedure->Start(&error)) << error;
    }

    platform::ManualClock clock;
    devsim::MotionEngine* motion = nullptr;
    devsim::SystemManagerMachine* manager = nullptr;
    // Stands in for the scope: accepts and arms let a test refuse the acquisition or keep it from
    // arming, and starts counts the acquisitions.
    testsupport::TuningScopeDouble scope{50};
    // Declared last, so that it is destroyed before the scope and the clock it uses.
    std::unique_ptr<CTuningProcedure> procedure;
};

}  // namespace

TEST_F(TuningProcedureTest, FastTuningOnTheWireThenTheMovementAndTheSafeEnd) {
    FastTuningOptions o = Fast(true, true);
    // These two options add the resistance and resonance commands to the sequence. The long
    // movement brings the extended estimation in place of the plain inertia command, then the
    // manual movement.
    o.tuneCurrentLoop = o.resonanceEstimation = true;
    StartFast(o);
    ASSERT_TRUE(Ended());
    EXPECT_EQ(procedure->ErrorText(), "");
    EXPECT_EQ(Commands(),
              (std::vector<uint32_t>{kDefaults, kLoop, kResistance, kResonance, kExtended, kManual, kMoveEnd}));
    const auto all = Writes();
    for (const char* write : {"TuningDirection=192", "RefSpeedAmplitude=-4096", "RefSelector=2"})
        EXPECT_NE(std::find(all.begin(), all.end(), write), all.end()) << write << ::testing::PrintToString(all);
    EXPECT_EQ(scope.starts, 1);
    ExpectSafeEnd();
    // The estimates of the model: 3.5 times the rotor, R and L.
    uint32_t inertia = 0, resistance = 0;
    // The inertia cell counts in units of 1e-5, so 3.5e-4 reads 35, and the resistance in
    // thousandths, so 1.25 reads 1250. Both tolerances are 2 percent.
    ASSERT_EQ(device->ReadValue("Estimated_Inertia", &inertia), 0);
    ASSERT_EQ(device->ReadValue("EstimatedResistance", &resistance), 0);
    EXPECT_NEAR(inertia, 35, 0.7);
    EXPECT_NEAR(resistance, 1250, 25);
    EXPECT_EQ(static_cast<CFastTuningProcedure&>(*procedure).PassedChoices().size(), 4u);
}

TEST_F(TuningProcedureTest, FastTuningWithoutTheLongMovementRunsNoAcquisition) {
    StartFast(Fast(false));
    ASSERT_TRUE(Ended());
    EXPECT_EQ(procedure->ErrorText(), "");
    // The short form sends the plain inertia command and no manual movement, so there is nothing
    // to acquire.
    EXPECT_EQ(Commands(), (std::vector<uint32_t>{kDefaults, kLoop, kInertia, kMoveEnd}));
    EXPECT_EQ(scope.starts, 0);
    ExpectSafeEnd();
}

TEST_F(TuningProcedureTest, FastTuningFailedLoopWritesTheLastGoodChoicesBack) {
    std::string error;
    ASSERT_TRUE(sim.ApplyScenario("syscmd name=SYS_CV_TN_FACTORY_LOOP error=1\n", ".", &error)) << error;
    StartFast(Fast(false));
    ASSERT_TRUE(Ended());
    EXPECT_EQ(procedure->ErrorText(), "Command not allowed while the drive is enabled");
    // The loop command goes out twice and the inertia command not at all: after the failed loop
    // the run doesn't go on to the estimation, yet still sends the end of movement.
    EXPECT_EQ(Commands(), (std::vector<uint32_t>{kDefaults, kLoop, kLoop, kMoveEnd}));
    uint32_t response = 0;
    ASSERT_EQ(device->ReadValue("TO_SpeedResponse", &response), 0);
    EXPECT_EQ(response, 1u) << "the last good choice, not the 2 just written";
    ExpectSafeEnd();
}

// Each moving procedure against the faults of its kind: the text at its end, nothing moving after a
// refused precondition, and the safe end on every path.
TEST_F(TuningProcedureTest, TuningSafetyEveryEndGoesThroughTheSafeEnd) {
    enum Kind { FastMove, FastShort, InertiaShort, InertiaLong, Resonance, Resistance };
    struct Case {
        const char* name;
        Kind kind;
        const char* scenario;  // applied before the start
        std::function<void()> during;
        std::string text;
        std::vector<uint32_t> notSent;  // commands that must not follow
    };
    auto end = [&] { procedure->RequestEnd(); };
    auto disable = [&] { EXPECT_EQ(procedure->Disable(), 0); };
    // The link lost mid-run: what still answers gets the safe end before the question, which is
    // answered Close; the loss tells of itself, the run adds no text of its own.
    auto lostLink = [&] {
        // The answer is set before the loss is reported, so that it is ready when the question
        // comes up.
        prompts->answer(platform::kConnectClose);
        device->OnConnectionLost(true);
        device->ResumeBackgroundPolling();
    };
    // The word "Acquisition" in an expected text also decides when a case's lambda runs; see the
    // immediate flag in the loop below.
    const std::string notArmedFast = "Acquisition not armed within 3000 ms; the motor was not moved";
    const std::string notArmedInertia = "Acquisition not armed within 4000 ms; the motor was not moved";
    const std::string aborted = "The tuning procedure was aborted";
    // An empty text means the run ends without an error of its own, as after End, Disable or a
    // lost link. The fast cases that list kManual stop before the movement; the two that fail at
    // or after it, on the ready status and on RefSelector, leave the list empty. For the destroyed
    // case the text isn't compared, as no object is left to ask.
    Case cases[] = {
        {"fast: loop never ends",
         FastMove,
         "syscmd name=SYS_CV_TN_FACTORY_LOOP duration=-1",
         nullptr,
         CTuningProcedure::TimeOutText("SYS_CV_TN_FACTORY_LOOP"),
         {kInertia, kExtended, kManual}},
        {"fast: drive error",
         FastMove,
         "syscmd name=SYS_CV_TN_STIMATORE_B error=1",
         nullptr,
         "Command not allowed while the drive is enabled",
         {kManual}},
        {"fast: no 1500",
         FastMove,
         "tuning ready-delay=-1",
         nullptr,
         "Drive not ready for the stimulus (SystemManagerStatus 1); movement aborted",
         {}},
        {"fast: RefSelector kept",
         FastMove,
         "tuning keep-ref=1",
         nullptr,
         CTuningProcedure::TimeOutText("RefSelector"),
         {}},
        {"fast: not armed", FastMove, "", [&] { scope.arms = false; }, notArmedFast, {kManual}},
        {"fast: acquisition refused", FastMove, "", [&] { scope.accepts = false; }, notArmedFast, {kManual}},
        {"fast: hardware enable drops", FastMove, "motor enable-drop=100", nullptr, aborted, {kManual}},
        {"fast: End", FastMove, "", end, "", {kManual}},
        {"fast: Disable", FastShort, "", disable, "", {}},
        {"inertia: never ends",
         InertiaShort,
         "syscmd name=SYS_CV_TN_STIMATORE_J duration=-1",
         nullptr,
         "Drive doesn't respond, [timeout]",
         {}},
        {"inertia: not armed", InertiaLong, "", [&] { scope.arms = false; }, notArmedInertia, {kExtended}},
        {"inertia: End", InertiaLong, "", end, "", {}},
        {"resonance: no 1307",
         Resonance,
         "tuning no-1307=1",
         nullptr,
         CTuningProcedure::TimeOutText("SYS_CV_TN_STIMATORE_F"),
         {}},
        {"resonance: drive error",
         Resonance,
         "syscmd name=SYS_CV_TN_STIMATORE_F error=1",
         nullptr,
         "Command not allowed while the drive is enabled",
         {}},
        {"resonance: Disable", Resonance, "", disable, "", {}},
        {"R/L: never ends",
         Resistance,
         "syscmd name=SYS_CV_TN_STIMATORE_RL duration=-1",
         nullptr,
         CTuningProcedure::TimeOutText("SYS_CV_TN_STIMATORE_RL"),
         {}},
        {"R/L: destroyed", Resistance, "", [&] { procedure.reset(); }, "", {}},
        {"fast: link lost", FastMove, "", lostLink, "", {kManual}},
        {"inertia: link lost", InertiaLong, "", lostLink, "", {}},
        {"resonance: link lost", Resonance, "", lostLink, "", {}},
        {"R/L: link lost", Resistance, "", lostLink, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        // One connection serves the whole table, so the hardware enable, the faults, the drive
        // state, the logs and the scope switches are set back before each case.
        motion->SetHardwareEnable(true);
        motion->SetFaults({});
        ASSERT_TRUE(sim.ApplyScenario(std::string("tuning\n") + c.scenario + "\n", ".", &error)) << error;
        sim.Drive()->SetState(1);
        motion->ClearLog();
        manager->ClearWrites();
        scope.accepts = scope.arms = true;
        scope.starts = 0;
        // Scope refusals must be in place before Start, so cases expecting an acquisition text run
        // their lambda first; the others run it mid-run. A new case whose text contains
        // "Acquisition" falls under the same rule.
        const bool immediate = c.during && c.text.find("Acquisition") != std::string::npos;
        if (immediate) c.during();
        switch (c.kind) {
        case FastMove: StartFast(Fast(true)); break;
        case FastShort: StartFast(Fast(false)); break;
        case InertiaShort:
        case InertiaLong: {
            auto p = std::make_unique<CInertiaEstimation>(*device, &scope, clock);
            InertiaOptions o;
            // The two inertia kinds differ in this flag alone: the long one runs the extended
            // command 1002 and needs the scope armed, the short one runs 1001.
            o.extended = c.kind == InertiaLong;
            o.torque = 50;
            p->SetOptions(o);
            procedure = std::move(p);
            ASSERT_TRUE(procedure->Start(&error)) << error;
            break;
        }
        case Resonance: {
            auto p = std::make_unique<CResonanceEstimation>(*device, clock);
            p->SetTorque(50);
            procedure = std::move(p);
            ASSERT_TRUE(procedure->Start(&error)) << error;
            break;
        }
        case Resistance:
            procedure = std::make_unique<CRlEstimation>(*device, clock);
            ASSERT_TRUE(procedure->Start(&error)) << error;
            break;
        }
        // The command to wait for must be one the kind really runs, or the wait uses up its 200 s
        // of simulated time and fails. InertiaShort would fall to kExtended, which it doesn't
        // send, but its only case has no lambda.
        if (c.during && !immediate) {
            // Mid-run: once the drive runs the moving command of the procedure.
            const uint32_t moving = c.kind == Resonance    ? kResonance
                                    : c.kind == Resistance ? kResistance
                                    : c.kind == FastShort  ? kInertia
                                    : c.kind == FastMove   ? kExtended
                                                           : kExtended;
            ASSERT_TRUE(RunUntil([&] { return motion->RunningRoutine() == moving; }));
            // One more step puts the routine past its very start before the lambda interferes.
            clock.Advance(20ms);
            c.during();
        }
        // When the lambda has destroyed the procedure, its state can't be asked. The device then
        // tells when the run is over, and the safe end is still expected in the log.
        if (procedure) {
            ASSERT_TRUE(Ended());
            EXPECT_EQ(procedure->ErrorText(), c.text);
        } else {
            ASSERT_TRUE(RunUntil([&] { return !device->ProcedureRunning(); }));
        }
        const std::vector<uint32_t> sent = Commands();
        for (uint32_t command : c.notSent)
            EXPECT_EQ(std::count(sent.begin(), sent.end(), command), 0) << command << ::testing::PrintToString(sent);
        ExpectSafeEnd();
        // A command given duration=-1 doesn't finish by itself, so it is ended here, after the
        // checks, to keep it out of the next case.
        manager->EndRunning();
        procedure.reset();
    }
}

TEST_F(TuningProcedureTest, ResonanceEstimationUploadsTheSpectrumOrSaysWhy) {
    struct Case {
        const char* name;
        const char* scenario;
        std::string text;
        // The expected number of spectrum values. Both failing uploads expect 0, so a partial
        // spectrum must not be left in the result.
        size_t points;
    } cases[] = {
        {"the model's spectrum", "tuning", "", 1000},
        {"short upload", "tuning report-points=3000", "", 0},
        {"beyond the cap", "tuning report-points=70000", "Estimator FFT samples 70000 above the maximum 65536", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        ASSERT_TRUE(sim.ApplyScenario(std::string(c.scenario) + "\n", ".", &error)) << error;
        auto p = std::make_unique<CResonanceEstimation>(*device, clock);
        p->SetTorque(50);
        // Keeps access to Result and EstimateHz, which are read through the concrete type after
        // ownership moves to the fixture. The pointer is valid until the reset at the end of the
        // loop.
        CResonanceEstimation* resonance = p.get();
        procedure = std::move(p);
        ASSERT_TRUE(procedure->Start(&error)) << error;
        ASSERT_TRUE(Ended());
        // The number of samples received isn't fixed, so only the start of the text is compared:
        // rfind with position 0 gives 0 exactly when the text begins with the prefix.
        if (std::string(c.name) == "short upload")
            EXPECT_EQ(procedure->ErrorText().rfind("Error read less Estimator FFT data then expected:\r\nSamples "
                                                   "expected: 3000, received: ",
                                                   0),
                      0u)
                << procedure->ErrorText();
        else
            EXPECT_EQ(procedure->ErrorText(), c.text);
        EXPECT_EQ(resonance->Result().y.size(), c.points);
        // The frequency is checked only where a spectrum arrived; 180 Hz is the resonance of the
        // motor set up in LoadSimulator.
        if (c.points) {
            EXPECT_NEAR(resonance->EstimateHz(), 180, 1);
        }
        // A failed upload must leave the drive as safely stopped as a good one. The logs aren't
        // cleared between these cases, so the check relies on finding the last end of movement.
        ExpectSafeEnd();
        procedure.reset();
    }
}
