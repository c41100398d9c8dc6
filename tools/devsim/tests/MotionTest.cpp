// The simulated drive's modes under the CiA 402 machine, on the manual clock.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include <unistd.h>

#include "tools/devsim/tests/MotionFixture.h"

using motiontest::MotionDrive;

namespace {

// Operates a simulated servo drive by writing its cells by name and stepping a manual clock, then
// compares the status word, position, velocity and motion log with what the profile should give.
// All tests but the last build a MotionDrive, some with scenario lines that add faults, signals or
// system manager commands. Targets and parameters are written before the controlword, selector or
// command that puts them to use, and results that need motion are read only after Advance. Written
// values come back as 0 or an exception code, so 4 below means a refused write.
constexpr uint16_t kTargetReached = 0x400, kAcknowledge = 0x1000;

}  // namespace

// The numbers rest on 4096 counts per revolution: 40960 counts are the 10 revolutions worked out
// below.
TEST(Motion, RelativeProfileMoveReachesItsTargetInTheProfilesTime) {
    MotionDrive d;
    d.Enable(1);
    ASSERT_EQ(d.drive->State(), 4);
    EXPECT_TRUE(d.Status() & kTargetReached) << "standing at its target after the enable";
    // 10 revolutions at 10 rev/s with 100 rev/s² both ways: 0.1 + 0.9 + 0.1 s.
    ASSERT_EQ(d.Write("TargetPosition", 40960), 0);
    // 0x5F is 0x0F, which keeps the operation enabled, plus bit 4 to start the move and bit 6 to
    // make it relative.
    ASSERT_EQ(d.Write("controlword", 0x5F), 0);
    EXPECT_TRUE(d.Status() & kAcknowledge);
    EXPECT_FALSE(d.Status() & kTargetReached);
    d.Write("controlword", 0x4F);
    EXPECT_FALSE(d.Status() & kAcknowledge) << "bit 12 follows bit 4 down";
    // The profile lasts 1100 ms, so at 1090 ms the motor is still braking. The 60 ms that follow
    // end at 1150 ms and leave time to settle.
    d.Advance(1090);
    EXPECT_FALSE(d.Status() & kTargetReached);
    EXPECT_GT(*d.Read("ActualVelocity"), 0);
    d.Advance(60);
    EXPECT_TRUE(d.Status() & kTargetReached);
    EXPECT_NEAR(static_cast<double>(*d.Read("ActualPosition")), 40960, 20);
    // A second relative move adds to the first target.
    d.Write("TargetPosition", -4096);
    // The target is 40960 - 4096 = 36864. One revolution is just the two ramps of half a
    // revolution each, 0.2 s in all, well within the 500 ms.
    d.Write("controlword", 0x5F);
    d.Write("controlword", 0x4F);
    d.Advance(500);
    EXPECT_NEAR(static_cast<double>(*d.Read("ActualPosition")), 36864, 20);
    EXPECT_TRUE(d.Status() & kTargetReached);
    d.Write("controlword", 0);
    EXPECT_EQ(d.drive->State(), 1);
}

TEST(Motion, AbsoluteMoveAndHalt) {
    MotionDrive d;
    d.Enable(1);
    d.Write("TargetPosition", 8192);
    d.Write("controlword", 0x1F);
    // Bit 4 has to fall before the next 0x1F can raise it again, because a move starts on its
    // rising edge.
    d.Write("controlword", 0x0F);
    d.Advance(400);
    EXPECT_NEAR(static_cast<double>(*d.Read("ActualPosition")), 8192, 20);
    d.Write("TargetPosition", 81920);
    d.Write("controlword", 0x1F);
    // The second move covers 18 revolutions and needs about 1.9 s, so after 300 ms the halt
    // catches it at full speed.
    d.Advance(300);
    d.Write("controlword", 0x10F);  // halt
    d.Advance(300);
    const int64_t stopped = *d.Read("ActualPosition");
    d.Advance(300);
    EXPECT_EQ(*d.Read("ActualPosition"), stopped) << "halted";
    EXPECT_LT(stopped, 81920);
    // While halt is set, bit 10 reports standstill and not arrival, so it is up although the
    // position is short of 81920.
    EXPECT_TRUE(d.Status() & kTargetReached) << "at standstill after the halt";
}

// Checks two separate conditions for motion: first the state machine stops short of operation
// enable, then the controlword is complete but the hardware enable is missing.
TEST(Motion, MovesOnlyInOperationEnableWithTheHardwareEnable) {
    MotionDrive d;
    d.Write("ModeOfOperation", 1);
    for (int word : {6, 7}) d.Write("controlword", word);
    d.Write("TargetPosition", 40960);
    // 0x1F without bit 3 is 0x17: the start bit is raised, but the drive stays switched on without
    // its operation enabled.
    d.Write("controlword", 0x1F & ~0x08);  // bit 4 while switched on
    d.Advance(500);
    EXPECT_EQ(*d.Read("ActualPosition"), 0);

    d.motion->SetHardwareEnable(false);
    d.Write("controlword", 15);
    d.Advance(10);
    // The target of 40960 is still set, so only the missing hardware enable can keep the position
    // at 0 here.
    d.Write("controlword", 0x1F);
    d.Advance(500);
    EXPECT_EQ(*d.Read("ActualPosition"), 0);
    EXPECT_EQ(*d.Read("TestEnableHw"), 0);
}

// The scenario drops the hardware enable by itself before the 300 ms are over, while the 1.1 s
// move is still under way.
TEST(Motion, HardwareEnableDroppingMidMoveLeavesOperationEnable) {
    MotionDrive d("motor enable-drop=200\n");
    d.Enable(1);
    d.Write("TargetPosition", 40960);
    d.Write("controlword", 0x1F);
    d.Advance(300);
    EXPECT_EQ(d.drive->State(), 1);
    EXPECT_EQ(*d.Read("TestEnableHw"), 0);
    const auto log = d.motion->Log();
    ASSERT_FALSE(log.empty());
    bool dropped = false;
    // The drop is an event and no cell write, yet it is logged under a name of its own. The whole
    // log is searched, so the test doesn't depend on the entry's place.
    for (const auto& entry : log) dropped |= entry.cell == "hardware enable" && entry.value == 0;
    EXPECT_TRUE(dropped);
}

// 20480 counts per second are 5 rev/s. At 100 rev/s² the ramp takes 50 ms, so it is unfinished
// after 20 ms and over after 120 ms. Mode 3 needs no start bit: writing the target is enough.
TEST(Motion, ProfileVelocityReachesItsSpeed) {
    MotionDrive d;
    d.Enable(3);
    d.Write("TargetVelocity", 20480);
    d.Advance(20);
    EXPECT_FALSE(d.Status() & kTargetReached);
    d.Advance(100);
    EXPECT_TRUE(d.Status() & kTargetReached);
    EXPECT_NEAR(static_cast<double>(*d.Read("ActualVelocity")), 20480, 20);
    d.Write("TargetVelocity", 0);
    d.Advance(200);
    EXPECT_NEAR(static_cast<double>(*d.Read("ActualVelocity")), 0, 20);
}

// 192 is 0xC0, the two polarity bits for position and velocity. They turn the sign of the reported
// position, while the same positive torque still turns the shaft forwards and draws a positive
// current.
TEST(Motion, TorqueModeAndPolarityReverseTheEncoder) {
    for (int polarity : {0, 192}) {
        MotionDrive d;
        d.Write("Polarity", polarity);
        d.Enable(4);
        d.Write("TargetTorque", 100);
        d.Advance(50);
        const int64_t position = *d.Read("ActualPosition");
        // The shaft angle comes from the model and not through a cell, which separates what the
        // motor does from what the encoder reports.
        EXPECT_GT(d.motion->ShaftAngle(), 0);
        if (polarity == 0)
            EXPECT_GT(position, 0);
        else
            EXPECT_LT(position, 0);
        EXPECT_GT(*d.Read("CurrentActualValue"), 0);
    }
}

// Runs one finite reference and three endless ones on the speed, position and torque loops, and
// checks that each moves the motor and that clearing the selector brings it to rest.
TEST(Motion, ProcedureModeReferences) {
    struct Case {
        const char* loop;
        int reference;
        int amplitude;
        bool finite;
    } cases[] = {
        {"speed", 2, 2000, true}, {"speed", 5, 2000, false}, {"position", 4, 2000, false}, {"torque", 6, 20, false}};
    for (const Case& c : cases) {
        MotionDrive d;
        d.Enable(-127);
        // The command picks the loop that takes the reference: 10 for speed, 20 for torque, 30 for
        // position.
        d.Write("TuningRegulatorCommand", std::string(c.loop) == "speed"    ? 10
                                          : std::string(c.loop) == "torque" ? 20
                                                                            : 30);
        d.Write("RefAmpiezza", c.amplitude);
        d.Write("RefFrequenza", 5);
        // The selector starts the reference, so the loop, amplitude and frequency have to be in
        // place before it.
        d.Write("RefSelector", c.reference);
        d.Advance(40);
        EXPECT_NE(*d.Read("ActualPosition"), 0) << c.loop << " " << c.reference;
        d.Advance(400);
        if (c.finite)
            EXPECT_EQ(*d.Read("RefSelector"), 0) << "a step ends by itself";
        else
            EXPECT_EQ(*d.Read("RefSelector"), c.reference);
        // For the finite step this repeats the 0 the drive has already set; for the others it is
        // what ends the reference. The 500 ms let the motor settle before two positions 200 ms
        // apart are compared.
        d.Write("RefSelector", 0);
        d.Advance(500);
        const int64_t still = *d.Read("ActualPosition");
        d.Advance(200);
        EXPECT_NEAR(static_cast<double>(*d.Read("ActualPosition")), static_cast<double>(still), 2) << c.loop;
        EXPECT_EQ(d.drive->State(), 4) << "the drive stays enabled until controlword 0";
    }
}

// Two faults on two drives: a shaft that can't turn, and a drive that ignores the new setpoint.
TEST(Motion, FaultsJamAndNoAcknowledge) {
    MotionDrive jammed("motor jammed=1\n");
    jammed.Enable(1);
    jammed.Write("TargetPosition", 4096);
    jammed.Write("controlword", 0x1F);
    jammed.Advance(2000);
    EXPECT_FALSE(jammed.Status() & kTargetReached);
    EXPECT_EQ(*jammed.Read("ActualPosition"), 0);
    EXPECT_TRUE(jammed.Status() & 0x800) << "the current at its limit";
    // With the shaft stuck at 0 and the profile long finished, the following error is the whole
    // distance of 4096.
    EXPECT_NEAR(static_cast<double>(*jammed.Read("FollowingErrorActualValue")), 4096, 1);

    MotionDrive silent("motor no-ack=1\n");
    silent.Enable(1);
    silent.Write("TargetPosition", 4096);
    silent.Write("controlword", 0x1F);
    // Bit 12 stays low because the setpoint was never taken, and the position confirms that no
    // move began.
    EXPECT_FALSE(silent.Status() & kAcknowledge);
    silent.Advance(500);
    EXPECT_EQ(*silent.Read("ActualPosition"), 0);
}

// After the link is gone a read returns no value, so the motion can only be seen on the model's
// shaft angle.
TEST(Motion, LinkVanishesMidMove) {
    MotionDrive d("motor vanish=100\n");
    d.Enable(1);
    d.Write("TargetPosition", 40960);
    d.Write("controlword", 0x1F);
    d.Advance(200);
    EXPECT_FALSE(d.Read("statusword"));
    EXPECT_GT(d.motion->ShaftAngle(), 0) << "the motor goes on while the link is gone";
}

TEST(Motion, LogHasEveryWriteWithTimeModeStateAndPosition) {
    MotionDrive d;
    d.Enable(1);
    d.Write("TargetPosition", 4096);
    d.Write("controlword", 0x1F);
    d.Advance(500);
    d.Write("controlword", 0);
    std::vector<std::string> cells;
    for (const auto& e : d.motion->Log()) cells.push_back(e.cell);
    // Enable accounts for the mode and three controlwords. The "move start" event stands before
    // the controlword that caused it, since a write is logged after it has taken effect.
    const std::vector<std::string> expected = {"ModeOfOperation", "controlword", "controlword", "controlword",
                                               "TargetPosition",  "move start",  "controlword", "controlword"};
    EXPECT_EQ(cells, expected);
    const auto log = d.motion->Log();
    EXPECT_EQ(log.back().value, 0);
    // Controlword 0 is logged with state 1, the state it leads to, and not with state 4, in which
    // it arrived.
    EXPECT_EQ(log.back().state, 1);
    EXPECT_EQ(log.back().mode, 1);
    // 500000 µs come from the Advance above; the other 1000 pass elsewhere in the sequence.
    EXPECT_EQ(log.back().timeUs, 501000u);
    EXPECT_NEAR(static_cast<double>(log.back().position), 4096, 20);
    EXPECT_EQ(log.back().Text(),
              "0.501000 controlword=0 mode=1 state=1 position=" + std::to_string(log.back().position));
}

// The scenario names the commands while the cell takes their numbers, so the test also covers the
// lookup in the description. Here 1020 becomes ready after 200 ms, 1011 never does and 1010 is
// refused.
TEST(Motion, SystemManagerMotionStatusesComeFromTheDescription) {
    MotionDrive d(
        "sysman\n"
        "syscmd name=SYS_CV_TN_FACTORY_LOOP_TUNING ready-delay=200\n"
        "syscmd name=SYS_CV_TN_MANUAL_PRF_POS_OL ready-delay=-1\n"
        "syscmd name=SYS_CV_TN_MANUAL_VELOCITY exception=4\n");
    ASSERT_EQ(d.Write("SystemManagerCommand", 1020), 0);
    EXPECT_EQ(*d.Read("SystemManagerStatus"), 1);
    d.Advance(150);
    EXPECT_EQ(*d.Read("SystemManagerStatus"), 1);
    // 150 + 60 = 210 ms, just past the delay of 200 ms.
    d.Advance(60);
    EXPECT_EQ(*d.Read("SystemManagerStatus"), 1500) << "the command's waitstatus in the description";
    EXPECT_EQ(*d.Read("SystemManagerCommand"), 1020) << "runs until the end of movement";
    // The command would otherwise keep the system manager busy, and the next one could not be
    // tried.
    d.sim.SystemManager()->EndRunning();

    ASSERT_EQ(d.Write("SystemManagerCommand", 1011), 0);
    d.Advance(10000);
    EXPECT_EQ(*d.Read("SystemManagerStatus"), 1) << "a status that never comes";
    d.sim.SystemManager()->EndRunning();

    EXPECT_EQ(d.Write("SystemManagerCommand", 1010), 4) << "refused by name";
}

// A stimulus command takes its reference only once the system manager reports it ready.
TEST(Motion, AStimulusReferenceBeforeTheReadyStatusIsRefused) {
    MotionDrive d("sysman\n");
    constexpr uint32_t kStimulus = 1030;
    devsim::SystemCommandScript stimulus;
    // With -1 the command doesn't end by itself, so it is still there when the reference runs. The
    // script has to be set before the command is written.
    stimulus.durationMs = -1;
    stimulus.readyStatus = 1500;
    stimulus.readyDelayMs = 100;
    d.sim.SystemManager()->SetScript(kStimulus, stimulus);
    d.Enable(-127);
    d.Write("TuningRegulatorCommand", 10);
    d.Write("RefAmpiezza", 2000);
    d.Write("RefFrequenza", 5);
    ASSERT_EQ(d.Write("SystemManagerCommand", kStimulus), 0);
    d.Advance(50);
    EXPECT_EQ(d.Write("RefSelector", 5), 4) << "refused before 1500";
    EXPECT_EQ(*d.Read("RefSelector"), 0);
    // Taking 0 at any time means a reference can be stopped whatever the system manager's status
    // is.
    EXPECT_EQ(d.Write("RefSelector", 0), 0) << "0 is always taken";
    d.Advance(100);
    ASSERT_EQ(*d.Read("SystemManagerStatus"), 1500);
    EXPECT_EQ(d.Write("RefSelector", 5), 0);
    d.Advance(100);
    EXPECT_NE(*d.Read("ActualVelocity"), 0) << "the reference runs";
    EXPECT_EQ(*d.Read("SystemManagerCommand"), kStimulus) << "the command stays";
}

// Command 1099 clears the reference, brakes the motor and then applies the option: 1 takes the
// drive down to state 1, 0 leaves it enabled in state 4.
TEST(Motion, EndOfMovementStopsAndAppliesTheEndOption) {
    for (int option : {0, 1}) {
        MotionDrive d("sysman\n");
        d.Enable(-127);
        d.Write("TuningRegulatorCommand", 10);
        d.Write("RefAmpiezza", 20000);
        d.Write("RefFrequenza", 2);
        d.Write("RefSelector", 4);  // square wave on the speed loop
        d.Advance(100);
        // The square wave may be in either half, hence the absolute value. The check makes sure
        // that the motor is really moving before it is told to stop.
        ASSERT_GT(std::abs(*d.Read("ActualVelocity")), 10000);
        // The option and deceleration are written first because the command below acts on them.
        d.Write("TuningEndOption", option);
        d.Write("TuningEndDeceleration", 50);
        ASSERT_EQ(d.Write("SystemManagerCommand", 1099), 0);
        EXPECT_EQ(*d.Read("RefSelector"), 0);
        d.Advance(500);
        EXPECT_LT(std::abs(*d.Read("ActualVelocity")), 50) << option;
        EXPECT_EQ(d.drive->State(), option == 1 ? 1 : 4) << "option " << option;
    }
}

// Unit A waits for one rising edge on input 1 and latches position and velocity. Unit B latches
// the position on each falling edge of input 2 that comes outside its inhibit time.
TEST(Motion, CaptureUnitsLatchOnInputEdges) {
    MotionDrive d;
    d.Enable(3);
    d.Write("TargetVelocity", 4096);
    d.Advance(100);
    d.Write("CptATriggerIn", 1);
    d.Write("CptATriggerEdge", 1);
    d.Write("CptAVar0", 1);
    d.Write("CptAVar1", 2);
    d.Write("CptBTriggerIn", 2);
    d.Write("CptBTriggerEdge", 0);
    d.Write("CptBVar0", 1);
    d.Write("CptBInhibitTime", 100);
    d.Write("CptASettings", 1);
    d.Write("CptBSettings", 2);
    EXPECT_EQ(*d.Read("CptAState"), 1);
    EXPECT_EQ(*d.Read("CptBState"), 2);
    // This rising edge must leave unit B alone, as its edge setting of 0 asks for falling ones.
    d.motion->SetInput(2, true);
    // The edge falls halfway through the 100 ms below. At 4096 counts per second the latched
    // position is then about 205 counts behind the one read at the end.
    d.motion->ScheduleInput(1, true, d.motion->TimeUs() + 50000);
    d.Advance(100);
    const int64_t latched = *d.Read("CptAValue0");
    EXPECT_GT(latched, 0);
    EXPECT_LT(latched, *d.Read("ActualPosition"));
    EXPECT_NEAR(static_cast<double>(*d.Read("CptAValue1")), 4096, 20);
    EXPECT_EQ(*d.Read("CptAState"), 0) << "a single run idles after its capture";
    // The state cell can be read but not written; arming goes through the settings cell.
    EXPECT_EQ(d.Write("CptAState", 1), 4);
    // Unit B latches on falling edges, repetitively, not within its inhibit time.
    d.motion->SetInput(2, false);
    const int64_t first = *d.Read("CptBValue0");
    d.Advance(50);
    d.motion->SetInput(2, true);
    d.motion->SetInput(2, false);
    EXPECT_EQ(*d.Read("CptBValue0"), first) << "inhibited";
    // The pair of edges 50 ms after the capture was inside the inhibit time of 100 ms. Now 150 ms
    // have passed, so the next falling edge counts.
    d.Advance(100);
    d.motion->SetInput(2, true);
    d.motion->SetInput(2, false);
    EXPECT_GT(*d.Read("CptBValue0"), first);
    EXPECT_EQ(*d.Read("CptBState"), 2);
    // Capture now, then stop.
    d.Write("CptASettings", 3);
    EXPECT_EQ(*d.Read("CptAValue0"), *d.Read("ActualPosition"));
    d.Write("CptBSettings", 0);
    EXPECT_EQ(*d.Read("CptBState"), 0);
}

// Each case gives a signal, a trigger level and an edge, with the samples expected just before and
// at the trigger. The spike rises from 0 to 500 through 250; the square wave falls from 100 to
// -100 through 0.
TEST(Motion, LoggerTriggersOnScenarioSignals) {
    struct Case {
        const char* signal;
        uint32_t level;
        int edge;
        int32_t atPre, atTrigger;
    } cases[] = {
        {"logger signal code=100 kind=spike amplitude=500 at=300\n", 250, 1, 0, 500},
        {"logger signal code=100 kind=square amplitude=100 period=200\n", 0, 0, 100, -100},
        {"logger signal code=100 kind=float-sine amplitude=2 period=100\n", 0x3F800000, 1, 0, 0},
    };
    for (const Case& c : cases) {
        MotionDrive d(std::string("logger max=400\n") + c.signal);
        d.Write("Numero_Canali", 1);
        d.Write("Indir_canale_1", 100);
        d.Write("Prescaler_buffer", 4);
        // A pretrigger of 25 percent of 400 samples puts 100 samples before the trigger, so word
        // 99 is the last one before it and word 100 the first one at it.
        d.Write("Pretrigger_Value", 25);
        d.Write("Trigger_value", c.level);
        d.Write("Pendenza_trigger", c.edge);
        d.Write("Trigger_Status", 1);
        d.Advance(1000);
        ASSERT_EQ(*d.Read("Trigger_Status"), 3) << c.signal;
        const auto words = d.motion->Logger()->ChannelWords(0);
        ASSERT_EQ(words.size(), 400u);
        // 0x3F800000 is the bit pattern of 1.0f. This channel holds floats, so its words are
        // copied into floats and compared with 1.0, and the two integer fields of the case go
        // unused.
        if (c.level == 0x3F800000) {
            float before = 0, at = 0;
            std::memcpy(&before, &words[99], 4);
            std::memcpy(&at, &words[100], 4);
            EXPECT_LT(before, 1.0f);
            EXPECT_GE(at, 1.0f);
        } else {
            EXPECT_EQ(static_cast<int32_t>(words[99]), c.atPre) << c.signal;
            EXPECT_EQ(static_cast<int32_t>(words[100]), c.atTrigger) << c.signal;
        }
        // The domain holds the same samples, little-endian.
        const auto bytes = d.sim.WindowBytes(*d.sim.ItemAddress("Buffer_1"));
        ASSERT_EQ(bytes.size(), 1600u);
        // Four bytes per sample put word 100 at byte 400. The cast on the top byte keeps its shift
        // out of the sign bit of an int.
        EXPECT_EQ(bytes[400] | bytes[401] << 8 | bytes[402] << 16 | static_cast<uint32_t>(bytes[403]) << 24,
                  words[100]);
    }
}

// Each shipped servo drive's logger records the torque demand ("TorqueDemand", code 9) its motor is
// driven with: positive while a velocity profile speeds the motor up.
TEST(Motion, TheLoggerRecordsTheTorqueDemandOfEachServoDrive) {
    const std::filesystem::path devices = std::filesystem::path(SOLVANE_SOURCE_DIR) / "data" / "devices";
    for (const char* file : {"ServoDrive_1201.xml", "ServoDrive_1301.xml"}) {
        SCOPED_TRACE(file);
        MotionDrive d("logger max=400\n", (devices / file).string());
        d.Write("ProfileAcceleration", 8192);
        d.Enable(3);
        d.Write("Numero_Canali", 2);
        d.Write("Indir_canale_1", 9);
        d.Write("Indir_canale_2", 2);
        d.Write("Prescaler_buffer", 10);
        d.Write("Trigger_Status", 2);
        // The target comes only after the logger has been started, so the record contains the
        // speeding up. Two channels share the 400 samples, 200 each.
        d.Write("TargetVelocity", 4096);
        d.Advance(1000);
        ASSERT_EQ(*d.Read("Trigger_Status"), 3);
        const auto torque = d.motion->Logger()->ChannelWords(0), velocity = d.motion->Logger()->ChannelWords(1);
        ASSERT_EQ(torque.size(), 200u);
        EXPECT_GT(static_cast<int32_t>(velocity.back()), static_cast<int32_t>(velocity.front()));
        // The peak is taken because the torque is only needed while the motor speeds up. Starting
        // at 0 makes a record without any positive sample fail.
        int32_t most = 0;
        for (uint32_t word : torque) most = std::max(most, static_cast<int32_t>(word));
        EXPECT_GT(most, 0);
    }
}

// Each run builds its own drive, so equal output means that nothing depends on real time or on an
// earlier run.
TEST(Motion, SameScenarioGivesTheSameUploadsAndLog) {
    auto run = [] {
        MotionDrive d("logger max=1000\n");
        d.Enable(1);
        d.Write("Numero_Canali", 4);
        for (int k = 1; k <= 4; ++k) d.Write("Indir_canale_" + std::to_string(k), k + 1);
        d.Write("Prescaler_buffer", 10);
        d.Write("Trigger_Status", 2);
        d.Write("TargetPosition", 30000);
        d.Write("controlword", 0x1F);
        d.Advance(3000);
        d.Write("controlword", 0);
        std::string out;
        for (int k = 1; k <= 4; ++k) {
            const auto bytes = d.sim.WindowBytes(*d.sim.ItemAddress("Buffer_" + std::to_string(k)));
            out.append(bytes.begin(), bytes.end());
        }
        for (const auto& entry : d.motion->Log()) out += entry.Text() + "\n";
        return out;
    };
    const std::string first = run();
    // Four channels share 1000 samples of 4 bytes, which makes 4000 bytes. More than that shows
    // that buffers and log are both filled, as two empty runs would also be equal.
    EXPECT_GT(first.size(), 4000u);
    EXPECT_EQ(run(), first);
}

TEST(Motion, TheMotionProfileTurnsTheMotorFromTheStart) {
    platform::ManualClock clock;
    devsim::DeviceSimulator sim;
    sim.SetClock(&clock);
    std::string error;
    const auto profile =
        std::filesystem::path(SOLVANE_SOURCE_DIR) / "tools/devsim/profiles/ServoDrive_1201_motion.scenario";
    ASSERT_TRUE(sim.LoadScenario(profile.string(), &error)) << error;
    ASSERT_NE(sim.Motion(), nullptr);
    // The manual clock is never advanced in this test. The motion time comes from RunFor alone,
    // which is why the log line below can be expected at exactly 2.000000.
    sim.Motion()->RunFor(std::chrono::seconds(2));
    EXPECT_NEAR(static_cast<double>(sim.Motion()->ActualVelocity()), 4096, 20);
    EXPECT_GT(sim.Motion()->ActualPosition(), 4096);
    // A log file of the motion: every write, a line each.
    const auto file = std::filesystem::temp_directory_path() / ("devsim-motion-" + std::to_string(::getpid()) + ".log");
    // The log file is opened after the run, so its first line is the next event, the dropped
    // hardware enable.
    ASSERT_TRUE(sim.ApplyScenario("motor log=" + file.string() + "\n", ".", &error)) << error;
    sim.Motion()->SetHardwareEnable(false);
    std::ifstream in(file);
    std::string line;
    // The simulator still has the log open here, so a line has to reach the file as soon as it is
    // logged.
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line.substr(0, 9), "2.000000 ") << line;
    EXPECT_NE(line.find("hardware enable=0 mode=3"), std::string::npos) << line;
    std::filesystem::remove(file);
}
