// The simulated drive's modes under the CiA 402 machine, on the manual clock.
#include <cmath>

#include "tools/devsim/tests/MotionFixture.h"

using motiontest::MotionDrive;

namespace {

constexpr uint16_t kTargetReached = 0x400, kAcknowledge = 0x1000;

}  // namespace

TEST(Motion, RelativeProfileMoveReachesItsTargetInTheProfilesTime) {
    MotionDrive d;
    d.Enable(1);
    ASSERT_EQ(d.drive->State(), 4);
    EXPECT_TRUE(d.Status() & kTargetReached) << "standing at its target after the enable";
    // 10 revolutions at 10 rev/s with 100 rev/s² both ways: 0.1 + 0.9 + 0.1 s.
    ASSERT_EQ(d.Write("TargetPosition", 40960), 0);
    ASSERT_EQ(d.Write("controlword", 0x5F), 0);
    EXPECT_TRUE(d.Status() & kAcknowledge);
    EXPECT_FALSE(d.Status() & kTargetReached);
    d.Write("controlword", 0x4F);
    EXPECT_FALSE(d.Status() & kAcknowledge) << "bit 12 follows bit 4 down";
    d.Advance(1090);
    EXPECT_FALSE(d.Status() & kTargetReached);
    EXPECT_GT(*d.Read("ActualVelocity"), 0);
    d.Advance(60);
    EXPECT_TRUE(d.Status() & kTargetReached);
    EXPECT_NEAR(static_cast<double>(*d.Read("ActualPosition")), 40960, 20);
    // A second relative move adds to the first target.
    d.Write("TargetPosition", -4096);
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
    d.Write("controlword", 0x0F);
    d.Advance(400);
    EXPECT_NEAR(static_cast<double>(*d.Read("ActualPosition")), 8192, 20);
    d.Write("TargetPosition", 81920);
    d.Write("controlword", 0x1F);
    d.Advance(300);
    d.Write("controlword", 0x10F);  // halt
    d.Advance(300);
    const int64_t stopped = *d.Read("ActualPosition");
    d.Advance(300);
    EXPECT_EQ(*d.Read("ActualPosition"), stopped) << "halted";
    EXPECT_LT(stopped, 81920);
    EXPECT_TRUE(d.Status() & kTargetReached) << "at standstill after the halt";
}

TEST(Motion, MovesOnlyInOperationEnableWithTheHardwareEnable) {
    MotionDrive d;
    d.Write("ModeOfOperation", 1);
    for (int word : {6, 7}) d.Write("controlword", word);
    d.Write("TargetPosition", 40960);
    d.Write("controlword", 0x1F & ~0x08);  // bit 4 while switched on
    d.Advance(500);
    EXPECT_EQ(*d.Read("ActualPosition"), 0);

    d.motion->SetHardwareEnable(false);
    d.Write("controlword", 15);
    d.Advance(10);
    d.Write("controlword", 0x1F);
    d.Advance(500);
    EXPECT_EQ(*d.Read("ActualPosition"), 0);
    EXPECT_EQ(*d.Read("TestEnableHw"), 0);
}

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
    for (const auto& entry : log) dropped |= entry.cell == "hardware enable" && entry.value == 0;
    EXPECT_TRUE(dropped);
}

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

TEST(Motion, TorqueModeAndPolarityReverseTheEncoder) {
    for (int polarity : {0, 192}) {
        MotionDrive d;
        d.Write("Polarity", polarity);
        d.Enable(4);
        d.Write("TargetTorque", 100);
        d.Advance(50);
        const int64_t position = *d.Read("ActualPosition");
        EXPECT_GT(d.motion->ShaftAngle(), 0);
        if (polarity == 0)
            EXPECT_GT(position, 0);
        else
            EXPECT_LT(position, 0);
        EXPECT_GT(*d.Read("CurrentActualValue"), 0);
    }
}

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
        d.Write("TuningRegulatorCommand", std::string(c.loop) == "speed"    ? 10
                                          : std::string(c.loop) == "torque" ? 20
                                                                            : 30);
        d.Write("RefAmpiezza", c.amplitude);
        d.Write("RefFrequenza", 5);
        d.Write("RefSelector", c.reference);
        d.Advance(40);
        EXPECT_NE(*d.Read("ActualPosition"), 0) << c.loop << " " << c.reference;
        d.Advance(400);
        if (c.finite)
            EXPECT_EQ(*d.Read("RefSelector"), 0) << "a step ends by itself";
        else
            EXPECT_EQ(*d.Read("RefSelector"), c.reference);
        d.Write("RefSelector", 0);
        d.Advance(500);
        const int64_t still = *d.Read("ActualPosition");
        d.Advance(200);
        EXPECT_NEAR(static_cast<double>(*d.Read("ActualPosition")), static_cast<double>(still), 2) << c.loop;
        EXPECT_EQ(d.drive->State(), 4) << "the drive stays enabled until controlword 0";
    }
}

TEST(Motion, FaultsJamAndNoAcknowledge) {
    MotionDrive jammed("motor jammed=1\n");
    jammed.Enable(1);
    jammed.Write("TargetPosition", 4096);
    jammed.Write("controlword", 0x1F);
    jammed.Advance(2000);
    EXPECT_FALSE(jammed.Status() & kTargetReached);
    EXPECT_EQ(*jammed.Read("ActualPosition"), 0);
    EXPECT_TRUE(jammed.Status() & 0x800) << "the current at its limit";
    EXPECT_NEAR(static_cast<double>(*jammed.Read("FollowingErrorActualValue")), 4096, 1);

    MotionDrive silent("motor no-ack=1\n");
    silent.Enable(1);
    silent.Write("TargetPosition", 4096);
    silent.Write("controlword", 0x1F);
    EXPECT_FALSE(silent.Status() & kAcknowledge);
    silent.Advance(500);
    EXPECT_EQ(*silent.Read("ActualPosition"), 0);
}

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
    const std::vector<std::string> expected = {"ModeOfOperation", "controlword", "controlword", "controlword",
                                               "TargetPosition",  "move start",  "controlword", "controlword"};
    EXPECT_EQ(cells, expected);
    const auto log = d.motion->Log();
    EXPECT_EQ(log.back().value, 0);
    EXPECT_EQ(log.back().state, 1);
    EXPECT_EQ(log.back().mode, 1);
    EXPECT_EQ(log.back().timeUs, 501000u);
    EXPECT_NEAR(static_cast<double>(log.back().position), 4096, 20);
    EXPECT_EQ(log.back().Text(),
              "0.501000 controlword=0 mode=1 state=1 position=" + std::to_string(log.back().position));
}
