// The function generator's drive side against the simulated drive without a system manager, over a
// real pseudo-terminal: what each start writes, in which order, and that every end leaves the
// reference 0, the drive disabled and the mode as it was. The simulator and the run share a manual
// clock that the test moves.
#include "device/scope/StimulusMovement.h"

#include <algorithm>

#include "device/motion/MotionScope.h"
#include "testsupport/TeskFixture.h"
#include "platform/Clock.h"
#include "tools/devsim/DriveMachine.h"
#include "tools/devsim/Motion.h"

namespace {

using namespace std::chrono_literals;

// This is also the mode positioning runs need, so they write no mode and end with
// ExpectSafeEnd(false). Reference and velocity runs change the mode to -127 or 3 and must put this
// one back.
constexpr int kModeFound = 1;
// The shipped 1301 description's reference codes.
constexpr int32_t kReferenceConstant = 2, kReferenceStep = 5;

// Tests start a run through `movement`, let it proceed with RunUntil, and judge it by the
// simulator's motion log and by the messages that reach `page`. The log collects until ClearLog,
// so a test clears it before the phase whose writes it wants to see alone.
class StimulusMovementTest : public TeskTest {
protected:
    void LoadSimulator() override {
        std::string error;
        ASSERT_TRUE(sim.LoadScenario(testsupport::Profile("ServoDrive_1301.scenario").string(), &error)) << error;
        vm = sim.Vm();
        // From here on simulated time stands still unless the clock is advanced, which in these
        // tests RunUntil does. Ramps, delays and time-outs therefore take simulated time, not real
        // time.
        sim.SetClock(&clock);
        ASSERT_TRUE(sim.ApplyScenario("drive step=0 mode-delay=0\nmotor\n", ".", &error)) << error;
        motion = sim.Motion();
        ASSERT_NE(motion, nullptr);
        sim.SetItem("ProfileVelocity", 40960);
        sim.SetItem("ProfileAcceleration", 409600);
        sim.SetItem("ProfileDeceleration", 409600);
        sim.SetItem("WindowPosition", 20);
        sim.SetItem("WindowVelocity", 200);
    }
    // The base SetUp has to come first: `motion` is set in LoadSimulator and is used at the end
    // here.
    void SetUp() override {
        TeskTest::SetUp();
        ASSERT_EQ(Connect(), 0);
        ASSERT_FALSE(device->m_hasSystemManager);
        // Wait for a first valid statusword, so that the run does not begin on a device that has
        // not been read yet.
        ASSERT_TRUE(Pump([&] { return device->ReadSet().DeviceProfile.statusword.IsValid(); }));
        movement = std::make_unique<CStimulusMovement>(*device, page.handle(), clock);
        // Drop what connecting and polling logged; the tests compare whole lists of writes from
        // the start of a run.
        motion->ClearLog();
    }
    // The movement goes first because it was built on the device, the page and the clock. The
    // simulator is a base member and outlives this class's `clock`, so it must let go of the
    // pointer before the clock is destroyed.
    void TearDown() override {
        movement.reset();
        TeskTest::TearDown();
        sim.SetClock(nullptr);
    }

    // Simulated time goes on in steps of 10 ms until `done` (false when 60 s of it passed first).
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
        // `done` is tested before the clock moves, so a condition met in a step is seen at that
        // step's time, and once more after the last advance. With a condition that stays false the
        // clock moves by exactly the limit: 300 ms is 30 steps.
        for (auto t = 0ms; t < limit; t += 10ms) {
            // The condition is always false, so this pumps for the full millisecond of real time:
            // messages to the page are delivered and the run gets time to react before the clock
            // moves again.
            loop.pumpUntil([] { return false; }, 1ms);
            if (done()) return true;
            clock.Advance(10ms);
        }
        return done();
    }
    bool Ended() {
        // Both conditions are needed: Busy is also false before a run has started, and `finished`
        // keeps its count from an earlier run. A test with several runs must set `finished` back
        // to 0 before it relies on this again.
        return RunUntil([&] { return !movement->Busy() && finished > 0; });
    }

    // The writes of the cells a run touches, from the simulator's motion log, in order.
    std::vector<std::string> Writes(bool withTimes = false) const {
        static const char* const cells[] = {
            "controlword",     "ModeOfOperation",     "RefSelector",         "TuningRegulatorCommand",
            "RefAmpiezza",     "RefFrequenza",        "TargetVelocity",      "TargetPosition",
            "ProfileVelocity", "ProfileAcceleration", "ProfileDeceleration", "ProfileMotionType"};
        std::vector<std::string> out;
        for (const devsim::MotionLogEntry& e : motion->Log()) {
            // Writes to other cells are skipped, so that the expected lists can be compared whole.
            if (std::find(std::begin(cells), std::end(cells), e.cell) == std::end(cells)) continue;
            // Log times are in microseconds and are shown in milliseconds: value 15 at 1250000 us
            // gives "controlword=15@1250".
            out.push_back(withTimes ? strprintf("%s=%lld@%llu", e.cell.c_str(), static_cast<long long>(e.value),
                                                static_cast<unsigned long long>(e.timeUs / 1000))
                                    : strprintf("%s=%lld", e.cell.c_str(), static_cast<long long>(e.value)));
        }
        return out;
    }
    // The writes from the first one of `cell`=`value` on.
    std::vector<std::string> WritesFrom(const std::string& first) const {
        const auto all = Writes();
        const auto at = std::find(all.begin(), all.end(), first);
        // A write that is missing gives an empty list, in which a count of 0 would pass unnoticed.
        // Callers that look for something absent after it first make sure that the list is not
        // empty.
        return at == all.end() ? std::vector<std::string>{} : std::vector<std::string>(at, all.end());
    }
    bool Wrote(const std::string& write) const {
        const auto all = Writes();
        // The whole text must match, so "RefSelector=1" does not find "RefSelector=10". What was
        // logged before the last ClearLog is not seen.
        return std::find(all.begin(), all.end(), write) != all.end();
    }
    // The safe end as the wire shows it: nothing after controlword 0 but the mode found.
    void ExpectSafeEnd(bool modeChanged) const {
        const auto all = Writes();
        // Search from the back, because a run that changes the mode also writes controlword 0 at
        // its start.
        const auto zero = std::find(all.rbegin(), all.rend(), "controlword=0");
        ASSERT_NE(zero, all.rend()) << ::testing::PrintToString(all);
        // The distance from rbegin is the number of writes after the last controlword 0. For
        // {controlword=271, controlword=0, ModeOfOperation=1} it is 1, so `after` holds just the
        // mode write.
        std::vector<std::string> after(all.end() - (zero - all.rbegin()), all.end());
        if (modeChanged)
            EXPECT_EQ(after, std::vector<std::string>{strprintf("ModeOfOperation=%d", kModeFound)});
        else
            EXPECT_TRUE(after.empty()) << ::testing::PrintToString(after);
        // The log shows what was sent; this checks that the drive itself arrived in the disabled
        // state.
        EXPECT_EQ(drive()->State(), 1);
    }
    devsim::DriveMachine* drive() const { return sim.Drive(); }
    void RefuseWrites(const char* cell) {
        // In Modbus, 6 writes a single register and 16 writes several. Both are refused, so the
        // fault holds whichever of them the run uses for this cell.
        for (int function : {6, 16}) {
            devsim::Fault fault;
            fault.kind = devsim::FaultKind::Exception;
            fault.function = function;
            // The address is dereferenced without a check, so the cell must exist in the loaded
            // profile.
            fault.address = *sim.ItemAddress(cell);
            fault.count = -1;
            sim.InjectFault(fault);
        }
    }
    void RefuseReads(const char* cell) {
        devsim::Fault fault;
        fault.kind = devsim::FaultKind::Exception;
        // Function 3 is the Modbus register read; writes to the same cell still go through.
        fault.function = 3;
        fault.address = *sim.ItemAddress(cell);
        fault.count = -1;
        sim.InjectFault(fault);
    }

    // An applyTo of 10 goes out as TuningRegulatorCommand=10. The frequency is written for a
    // constant reference too, because writeFrequency is set here whatever the code.
    StimulusStart Reference(int32_t code, int32_t amplitude, int32_t frequency) const {
        StimulusStart s;
        s.applyTo = 10;
        s.referenceCode = code;
        s.amplitude = amplitude;
        s.writeFrequency = true;
        s.frequency = frequency;
        return s;
    }
    // The target is in the drive's own units, since MakeStart and its conversion are bypassed.
    // Direction 2 makes repeated moves alternate, the first one with the sign of the target.
    StimulusStart Positioning(int32_t target, bool repetitive, bool relative = true, int direction = 0) const {
        StimulusStart s;
        s.applyTo = 50;
        s.acceleration = s.deceleration = 409600;
        s.targetPosition = target;
        s.repetitive = repetitive;
        s.relative = relative;
        s.direction = direction;
        return s;
    }
    // Start prepares the run, which then holds before the motion until Go releases it. A failed
    // ASSERT leaves just this helper, not the calling test, which then goes on without Go.
    void StartAndGo(const StimulusStart& s) {
        std::string error;
        ASSERT_TRUE(movement->Start(s, &error)) << error;
        movement->Go();
    }

    platform::ManualClock clock;
    devsim::MotionEngine* motion = nullptr;
    // Counts the stop-finished messages the page has received, over all runs of a test.
    int finished = 0;
    std::vector<std::string> errors;
    // Stands in for the window that owns the movement. The error text is fetched when the message
    // is handled, so `errors` keeps the texts in order of delivery.
    platform::FunctionTarget page{[this](platform::UINT message, platform::WPARAM, platform::LPARAM) {
        if (message == CStimulusMovement::kStopFinishedMessage) ++finished;
        if (message == CStimulusMovement::kThreadErrorMessage) errors.push_back(movement->ErrorText());
        return platform::LRESULT{0};
    }};
    // Declared last so that it is destroyed before the page and the clock it was given, even if
    // TearDown did not reset it.
    std::unique_ptr<CStimulusMovement> movement;
};

}  // namespace

// Needs no drive: it checks how the texts of the input fields become the integers that a run
// writes, and which message a bad field gives.
TEST(StimulusStart, FieldsParsedWholeAndConverted) {
    platform::TemporaryRoot root;
    CUnitConversion units;
    units.SetDriveUnits(0, 4096, 0, "brushless");
    // A step's frequency is 1000 divided by the duration in ms, cut to an integer: 250 ms gives 4,
    // while 1500 ms gives 0.67 and so 0, where rounding would give 1. A duration of 0 is accepted
    // and gives 0. The 3e9 row is a valid number but lies above the 32-bit limit of 2147483647.
    struct Case {
        const char* name;
        int32_t applyTo;
        const char* reference;
        const char* amplitude;
        const char* frequency;
        const char* duration;
        const char* error;  // "" when accepted
        int32_t frequencyWritten;
        int32_t amplitudeWritten;
    } cases[] = {
        {"step 250 ms", 30, "Step", "1000", "", "250", "", 4, 1000},
        {"step 1500 ms", 30, "StepReverse", "1000", "", "1500", "", 0, 1000},
        {"step 0 ms", 30, "Step", "1000", "", "0", "", 0, 1000},
        {"halves away from zero", 30, "Constant", "-2.5", "", "", "", 0, -3},
        {"sine", 30, "SineWave", "1.5", "7", "", "", 7, 2},
        {"letters", 30, "Step", "abc", "", "250", "Invalid number 'abc'", 0, 0},
        {"empty amplitude", 30, "Step", "", "", "250", "Invalid number ''", 0, 0},
        {"negative duration", 30, "Step", "1", "", "-5", "Value out of range for 'Duration'", 0, 0},
        {"empty frequency", 30, "SquareWave", "1", " ", "", "Invalid number ' '", 0, 0},
        {"no apply to", 0, "Step", "1", "", "250", "Please select a valid 'Apply to' item!", 0, 0},
        {"beyond 32 bits", 30, "Constant", "3e9", "", "", "Value out of range for 'Amplitude'", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StimulusFields f;
        f.applyTo = c.applyTo;
        f.referenceName = c.reference;
        f.amplitude = c.amplitude;
        f.frequency = c.frequency;
        f.duration = c.duration;
        StimulusStart s;
        std::string error;
        const bool ok = CStimulusMovement::MakeStart(f, units, &s, &error);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(ok, std::string(c.error).empty());
        // A refused row has no start to compare; its last two columns are fillers.
        if (!ok) continue;
        EXPECT_EQ(s.frequency, c.frequencyWritten);
        // A constant reference has no frequency, which is why its empty frequency and duration
        // fields are accepted.
        EXPECT_EQ(s.writeFrequency, std::string(c.reference) != "Constant");
        EXPECT_EQ(s.amplitude, c.amplitudeWritten);
    }
    // An empty absolute target is no target.
    StimulusFields p;
    p.applyTo = 50;
    p.acceleration = p.deceleration = "10";
    p.targetPosition = "";
    p.relative = false;
    StimulusStart s;
    std::string error;
    EXPECT_FALSE(CStimulusMovement::MakeStart(p, units, &s, &error));
    EXPECT_EQ(error, "Invalid number ''");
    p.targetPosition = "1000";
    p.repetitive = true;
    p.direction = 2;
    // The delay field is in seconds, the start holds milliseconds.
    p.delay = "0.5";
    ASSERT_TRUE(CStimulusMovement::MakeStart(p, units, &s, &error)) << error;
    EXPECT_EQ(s.delayMs, 500u);
    EXPECT_TRUE(s.relative);  // repeated moves are relative
}

TEST_F(StimulusMovementTest, ReferenceAfterAModeChangeThenStop) {
    StartAndGo(Reference(kReferenceConstant, 100, 0));
    ASSERT_TRUE(RunUntil([&] { return Wrote("RefSelector=2"); }));
    // The drive is disabled before its mode changes. The selector comes last, since it sets the
    // reference going and must find amplitude and frequency already in place.
    EXPECT_EQ(Writes(), (std::vector<std::string>{"controlword=0", "ModeOfOperation=-127", "TuningRegulatorCommand=10",
                                                  "RefAmpiezza=100", "RefFrequenza=0", "RefSelector=2"}));
    motion->ClearLog();
    movement->Stop();
    ASSERT_TRUE(Ended());
    // The selector passes through 1 before 0, and the drive is disabled after that, so the motor
    // is still under control while the reference ends.
    EXPECT_EQ(Writes(), (std::vector<std::string>{"RefSelector=1", "RefSelector=0", "controlword=0",
                                                  strprintf("ModeOfOperation=%d", kModeFound)}));
    EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
}

TEST_F(StimulusMovementTest, VelocityProfileEnablesAndStopsAtZeroVelocity) {
    StimulusStart s;
    s.applyTo = 40;
    s.acceleration = s.deceleration = 409600;
    s.targetVelocity = 4096;
    StartAndGo(s);
    ASSERT_TRUE(RunUntil([&] { return drive()->State() == 4; }));
    // Ramps and target are in place before 6, 7 and 15 take the drive up to Operation Enable, so
    // it cannot start on values left from an earlier run.
    EXPECT_EQ(Writes(),
              (std::vector<std::string>{"controlword=0", "ModeOfOperation=3", "ProfileAcceleration=409600",
                                        "ProfileDeceleration=409600", "ProfileMotionType=0", "TargetVelocity=4096",
                                        "controlword=6", "controlword=7", "controlword=15"}));
    // Give the motor 300 ms to get moving, so that Stop has a real velocity to bring down. The
    // result is false by design and is ignored.
    RunUntil([] { return false; }, 300ms);
    motion->ClearLog();
    movement->Stop();
    ASSERT_TRUE(Ended());
    // Zero velocity is commanded while the drive is still enabled; disabling first would leave the
    // motor to coast.
    EXPECT_EQ(Writes().front(), "TargetVelocity=0");
    ExpectSafeEnd(true);
}

TEST_F(StimulusMovementTest, SingleMovesRelativeAndAbsolute) {
    // The second pass starts a new run on the same movement object, so it also shows that a
    // finished run leaves nothing behind that hinders the next.
    for (const bool relative : {true, false}) {
        SCOPED_TRACE(relative ? "relative" : "absolute");
        // Without this the first pass's count would satisfy Ended before the second run's own
        // message arrived.
        finished = 0;
        motion->ClearLog();
        StartAndGo(Positioning(4096, false, relative));
        // On top of 0x0F, enabled, the CiA 402 bits are 0x10 new set-point, 0x20 change at once
        // and 0x40 relative. Relative gives 127 and absolute 63; clearing 0x10 after the
        // acknowledgement leaves 111 and 47.
        const uint32_t cw = relative ? 0x7F : 0x3F;
        ASSERT_TRUE(RunUntil([&] { return Wrote(strprintf("controlword=%u", cw & ~0x10u)); }));
        // Already in profile position: no disable, no mode write.
        EXPECT_EQ(
            WritesFrom("TargetPosition=4096"),
            (std::vector<std::string>{"TargetPosition=4096", "controlword=6", "controlword=7", "controlword=15",
                                      strprintf("controlword=%u", cw), strprintf("controlword=%u", cw & ~0x10u)}));
        EXPECT_FALSE(Wrote("ModeOfOperation=1"));
        motion->ClearLog();
        movement->Stop();
        ASSERT_TRUE(Ended());
        // 271 is 0x100 + 0x0F. The drive has to stay enabled to brake, so controlword 0 may come
        // only after this.
        EXPECT_EQ(Writes().front(), "controlword=271");  // halt, operation enabled
        ExpectSafeEnd(false);
    }
}

TEST_F(StimulusMovementTest, RepeatedMovesAlternateAndWaitTheDelay) {
    StimulusStart s = Positioning(1000, true, true, 2);
    s.delayMs = 500;
    StartAndGo(s);
    auto targets = [&] {
        std::vector<std::string> out;
        for (const std::string& w : Writes())
            if (w.rfind("TargetPosition=", 0) == 0) out.push_back(w);
        return out;
    };
    ASSERT_TRUE(RunUntil([&] { return targets().size() >= 4; }));
    // Exactly four can be expected although the wait was for at least four: RunUntil looks every
    // 10 ms, and a fifth target is at least 500 ms away.
    EXPECT_EQ(targets(), (std::vector<std::string>{"TargetPosition=1000", "TargetPosition=-1000", "TargetPosition=1000",
                                                   "TargetPosition=-1000"}));
    // Each new set-point comes at least the delay after the one before reached its target.
    std::vector<uint64_t> starts;
    // 0x5F, or 95 in the lists, is a relative set-point without the change-at-once bit 0x20 that a
    // single move carries: 0x0F + 0x10 + 0x40.
    for (const devsim::MotionLogEntry& e : motion->Log())
        if (e.cell == "controlword" && e.value == 0x5F) starts.push_back(e.timeUs / 1000);
    // Three, not four: the fourth TargetPosition may be logged before the controlword that starts
    // it.
    ASSERT_GE(starts.size(), 3u);
    // The gap between two starts holds the move as well as the delay, so 500 ms is a lower bound.
    for (size_t i = 1; i < starts.size(); ++i) EXPECT_GE(starts[i] - starts[i - 1], 500u);
    movement->Stop();
    ASSERT_TRUE(Ended());
    // A set-point under way when Stop came may still go out; nothing moves after the halt.
    const auto afterHalt = WritesFrom("controlword=271");
    ASSERT_FALSE(afterHalt.empty());
    EXPECT_EQ(std::count(afterHalt.begin(), afterHalt.end(), "controlword=95"), 0);
    ExpectSafeEnd(false);
}

// Each fault ends in the safe end with its message.
struct FaultCase {
    const char* name;
    // Takes the base fixture because the parameterized one, declared below, needs this struct
    // first. AsFault bridges the two.
    std::function<void(StimulusMovementTest&)> arrange;
    // `repetitive` counts for positioning runs only; the others use a step reference.
    bool positioning, repetitive;
    const char* message;  // the beginning of the first text shown
};

// The using-declarations and Motion() make protected members of the base public, since the arrange
// functions in the table are not members and could not reach them otherwise.
class StimulusFaultTest : public StimulusMovementTest, public ::testing::WithParamInterface<FaultCase> {
public:
    using StimulusMovementTest::RefuseReads;
    using StimulusMovementTest::RefuseWrites;
    devsim::MotionEngine* Motion() { return motion; }
};

TEST_P(StimulusFaultTest, EndsSafeWithItsMessage) {
    const FaultCase& c = GetParam();
    // Set the fault before the start, so that it already applies to the run's first write.
    c.arrange(*this);
    StartAndGo(c.positioning ? Positioning(409600, c.repetitive) : Reference(kReferenceStep, 100, 4));
    // Stop is not called: the run has to notice the fault and end by itself.
    ASSERT_TRUE(Ended()) << ::testing::PrintToString(Writes());
    ASSERT_FALSE(errors.empty());
    // Only the first text is compared, and only its beginning: further errors may follow during
    // the end, and some messages go on with a value.
    EXPECT_EQ(errors.front().rfind(c.message, 0), 0u) << errors.front();
    sim.ClearFaults();
    EXPECT_FALSE(Wrote("RefSelector=5"));
    // A reference run changed the mode, so restoring it is the last write. A positioning run found
    // its mode already set and ends with controlword 0.
    EXPECT_EQ(Writes().back().rfind("ModeOfOperation=1", 0) == 0 || Writes().back() == "controlword=0", true)
        << ::testing::PrintToString(Writes());
}

// The cast is valid only for objects that really are a StimulusFaultTest, as in the TEST_P body
// that calls arrange(*this). From a plain TEST_F of the base fixture it would be undefined
// behaviour.
StimulusFaultTest& AsFault(StimulusMovementTest& test) { return static_cast<StimulusFaultTest&>(test); }

const FaultCase kFaultCases[] = {
    {"amplitude_refused", [](StimulusMovementTest& test) { AsFault(test).RefuseWrites("RefAmpiezza"); }, false, false,
     "Amplitude write error"},
    {"no_setpoint_acknowledge",
     [](StimulusMovementTest& test) {
         devsim::MotionFaults f;
         f.noSetpointAck = true;
         AsFault(test).Motion()->SetFaults(f);
     },
     true, false, "The drive did not acknowledge the set-point within 2 s"},
    {"enable_drops_mid_move",
     [](StimulusMovementTest& test) {
         devsim::MotionFaults f;
         // The move must last longer than these 200 ms, or the drop would not fall within it.
         f.enableDropAfterMs = 200;
         AsFault(test).Motion()->SetFaults(f);
     },
     true, true, "The drive left Operation Enable during the movement"},
    {"jammed_motor",
     [](StimulusMovementTest& test) {
         // Start from the current parameters, so that the motor differs from the usual one only in
         // being jammed.
         devsim::MotorParameters p = AsFault(test).Motion()->Parameters();
         p.jammed = true;
         AsFault(test).Motion()->SetParameters(p);
     },
     true, true, "The target was not reached within"},
};

// The name becomes part of the test's name, where GoogleTest allows letters, digits and
// underscores and wants each name once.
std::string FaultName(const ::testing::TestParamInfo<FaultCase>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(FunctionGeneratorFaults, StimulusFaultTest, ::testing::ValuesIn(kFaultCases), FaultName);

TEST_F(StimulusMovementTest, StopBeforeTheMotionWritesNothingThatMoves) {
    std::string error;
    // Start without Go, so the run prepares everything and then holds.
    ASSERT_TRUE(movement->Start(Reference(kReferenceStep, 100, 4), &error)) << error;
    // The frequency is the last write before the selector, so once it is logged only the motion
    // itself is outstanding.
    ASSERT_TRUE(RunUntil([&] { return Wrote("RefFrequenza=4"); }));
    movement->Stop();  // in the pre-trigger wait
    ASSERT_TRUE(Ended());
    EXPECT_FALSE(Wrote("RefSelector=5"));
    // The selector's stop step belongs to a reference that was set going. Here none was, so the
    // end goes straight to disabling and restoring the mode.
    EXPECT_FALSE(Wrote("RefSelector=1"));
    ExpectSafeEnd(true);
    EXPECT_FALSE(movement->MotionCommanded());
}

TEST_F(StimulusMovementTest, AStartDuringTheLastRunsEndIsRefused) {
    StartAndGo(Reference(kReferenceConstant, 100, 0));
    ASSERT_TRUE(RunUntil([&] { return Wrote("RefSelector=2"); }));
    movement->Stop();
    std::string error;
    // The clock has not moved since Stop, so the last run is still in its end. The refusal keeps
    // two runs from writing to the drive at once.
    EXPECT_FALSE(movement->Start(Reference(kReferenceConstant, 100, 0), &error));
    EXPECT_EQ(error, CMotionScope::kStillRunning);
    ASSERT_TRUE(Ended());
    EXPECT_TRUE(movement->Start(Reference(kReferenceConstant, 100, 0), &error)) << error;
    movement->Disable();
    // `finished` still counts the first run, so Busy is what tells that this one is over.
    ASSERT_TRUE(RunUntil([&] { return !movement->Busy(); }));
}

TEST_F(StimulusMovementTest, NoStandstillAfterStopDisablesAfterItsBound) {
    StartAndGo(Positioning(4096 * 1000, false));
    // 111 is 0x6F, the relative set-point with bit 0x10 cleared again: the handshake is done and
    // the move is under way.
    ASSERT_TRUE(RunUntil([&] { return Wrote("controlword=111"); }));
    // The halt never arrives: the long move goes on and no standstill comes.
    devsim::Fault halt;
    halt.kind = devsim::FaultKind::Exception;
    halt.function = 6;
    halt.address = *sim.ItemAddress("controlword");
    // The count stays at its default, unlike the -1 in RefuseWrites, because the controlword 0
    // that disables the drive must still get through.
    sim.InjectFault(halt);
    movement->Stop();
    ASSERT_TRUE(Ended());
    EXPECT_EQ(errors, std::vector<std::string>{"Stop time out: drive disabled"});
    ExpectSafeEnd(false);
}

TEST_F(StimulusMovementTest, DestroyedMidRunEndsSafe) {
    StartAndGo(Positioning(4096 * 100, true));
    ASSERT_TRUE(RunUntil([&] { return Wrote("controlword=95"); }));
    // The clock is not advanced after this, so the destructor has to complete the end itself,
    // without waiting for simulated time to pass.
    movement.reset();
    ExpectSafeEnd(false);
    // The device must not stay marked as busy with a procedure whose owner is gone.
    EXPECT_FALSE(device->ProcedureRunning());
}

TEST(FunctionGeneratorConsent, OnlyYesStartsAndItsTickLastsThisRun) {
    auto prompts = std::make_shared<platform::ScriptedPrompt>();
    platform::ScopedPromptHandler scope(prompts);
    // The tick counts only together with Yes. No with the tick set neither starts nor silences, as
    // a stored No would otherwise block or skip later questions.
    struct Case {
        int answer;
        bool starts, silenced;
    } cases[] = {
        {platform::kMessageYes, true, false}, {platform::kMessageYesChecked, true, true},
        {platform::kMessageNo, false, false}, {platform::kMessageNoChecked, false, false},
        {platform::IDCANCEL, false, false},   {0, false, false},  // the close box
    };
    for (const char* question : {CStimulusMovement::kStartQuestion, CStimulusMovement::kStartQuestionSM}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.answer);
            std::atomic<bool> silenced{false};  // a program started anew asks again
            prompts->answer(c.answer);
            EXPECT_EQ(CStimulusMovement::AskConsent(silenced, question), c.starts);
            EXPECT_EQ(silenced.load(), c.silenced);
            // Taken after the first question, so that the second call can be shown to return true
            // from the flag alone.
            const size_t asked = prompts->count();
            if (c.silenced) {
                EXPECT_TRUE(CStimulusMovement::AskConsent(silenced, question));
                EXPECT_EQ(prompts->count(), asked);  // not asked again
            }
            EXPECT_TRUE(prompts->records().back().request.motion);
            EXPECT_EQ(prompts->records().back().request.text, question);
        }
    }
    // Unanswered: no start, nothing stored.
    std::atomic<bool> silenced{false};
    prompts->expectUnanswered(1);
    EXPECT_FALSE(CStimulusMovement::AskConsent(silenced, CStimulusMovement::kStartQuestion));
    EXPECT_FALSE(silenced.load());
}

// The link or the status goes mid-move: the run ends, nothing moves after its end, and the drive
// is left disabled wherever it still answers.
TEST_F(StimulusMovementTest, LostStatusOrLinkMidMoveEndsTheRun) {
    enum class Loss { StatusRefused, LinkLost, Vanished };
    struct Case {
        const char* name;
        Loss loss;
        const char* message;  // the first text shown ("" none: the lost link is told by its own dialog)
    } cases[] = {
        {"statusword refused", Loss::StatusRefused, "statusword read error"},
        {"lost link", Loss::LinkLost, ""},
        {"simulator vanished", Loss::Vanished, "statusword read error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier case may have taken the device offline; each case needs an identified,
        // connected one.
        if (device->IsOffline() || !device->m_identified) {
            ASSERT_EQ(Connect(), 0);
        }
        sim.ClearFaults();
        // Put the simulated drive back to disabled, in case the case before left it enabled.
        drive()->SetState(1);
        finished = 0;
        errors.clear();
        motion->ClearLog();
        StartAndGo(Positioning(4096 * 100, true));
        ASSERT_TRUE(RunUntil([&] { return Wrote("controlword=95"); }));
        size_t atLoss = 0;
        switch (c.loss) {
        case Loss::StatusRefused: RefuseReads("statusword"); break;
        case Loss::LinkLost:
            // What still answers gets the safe end before the question; Close is answered.
            prompts->answer(platform::kConnectClose);
            device->OnConnectionLost(true);
            device->ResumeBackgroundPolling();
            break;
        case Loss::Vanished: {
            // The link's guard may ask about the loss meanwhile: Close.
            prompts->answer(platform::kConnectClose).allowUnanswered();
            devsim::Fault gone;
            gone.kind = devsim::FaultKind::Vanish;
            sim.InjectFault(gone);
            // Measured after the fault is in place; a write arriving between an earlier
            // measurement and the fault would make the later comparison fail.
            atLoss = motion->Log().size();
            break;
        }
        }
        // A silent drive answers nothing: each read and each end step waits its request's time-out.
        ASSERT_TRUE(RunUntil([&] { return !movement->Busy() && finished > 0; }, 600s))
            << ::testing::PrintToString(Writes());
        EXPECT_FALSE(device->ProcedureRunning());
        // An empty message means that no error text at all may reach the page, not that any text
        // is accepted.
        if (*c.message) {
            ASSERT_FALSE(errors.empty());
            EXPECT_EQ(errors.front().rfind(c.message, 0), 0u) << errors.front();
        } else {
            EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
        }
        if (c.loss == Loss::Vanished) {
            // The drive took nothing after it went.
            EXPECT_EQ(motion->Log().size(), atLoss);
            sim.ClearFaults();
            // ExpectSafeEnd cannot hold here, because controlword 0 did not reach the vanished
            // drive. A new start is not tried either, as the link is gone.
            continue;
        }
        sim.ClearFaults();
        ExpectSafeEnd(false);
        // No new set-point after the drive was disabled.
        const auto afterEnd = WritesFrom("controlword=0");
        // The first controlword 0 in the log is the one that ends the run: a positioning run that
        // finds its mode already set does not write it at the start.
        EXPECT_EQ(std::count(afterEnd.begin(), afterEnd.end(), "controlword=95"), 0);
        // The page's next start is a run of its own again.
        motion->ClearLog();
        std::string error;
        EXPECT_TRUE(movement->Start(Reference(kReferenceConstant, 100, 0), &error)) << error;
        movement->Disable();
        // Wait until the mode is restored, since the next case counts on finding profile position.
        ASSERT_TRUE(RunUntil([&] { return !movement->Busy(); }));
    }
}

// The window's close mid-move stops like Stop: the halt, standstill, then the safe end.
TEST_F(StimulusMovementTest, TheCloseMidMoveHaltsThenEndsSafe) {
    StartAndGo(Positioning(4096 * 100, true));
    ASSERT_TRUE(RunUntil([&] { return Wrote("controlword=95"); }));
    // Keep only what is written from the close on, apart from a set-point already under way.
    motion->ClearLog();
    movement->Close();
    ASSERT_TRUE(Ended());
    const auto writes = Writes();
    ASSERT_FALSE(writes.empty());
    // A set-point under way when the close came may still go out; the halt is the first of the end.
    const auto afterHalt = WritesFrom("controlword=271");
    // Without the halt in the log the count below would be 0 for the wrong reason.
    ASSERT_FALSE(afterHalt.empty()) << ::testing::PrintToString(writes);
    EXPECT_EQ(std::count(afterHalt.begin(), afterHalt.end(), "controlword=95"), 0);
    ExpectSafeEnd(false);
    // Closing is a regular end, so reaching standstill must not bring up a time-out text.
    EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
}
