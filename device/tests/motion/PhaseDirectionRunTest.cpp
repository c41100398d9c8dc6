// The Phase / Direction movements' drive side against the simulated drive without a system manager,
// over a real pseudo-terminal, on a manual clock that the simulator and the run share: the
// procedure mode, the limits and the command on the wire, the motor's way on the model, and on
// every path the command back to 0, controlword 0 and the mode as it was.
#include "device/motion/PhaseDirectionRun.h"

#include <algorithm>
#include <cmath>

#include "device/motion/MotionScope.h"
#include "testsupport/TeskFixture.h"
#include "platform/Clock.h"
#include "tools/devsim/DriveMachine.h"
#include "tools/devsim/Motion.h"

namespace {

using namespace std::chrono_literals;

constexpr int kModeFound = 1;
// The profile's move: one revolution at half a revolution a second.
constexpr int32_t kDistance = 4096, kSpeed = 2048, kCurrent = 1000;

TEST(PhaseDirectionBound, DistanceOverSpeedPlusSlackAtMostAMinute) {
    struct Case {
        const char* name;
        double distance, speed;
        uint32_t ms;
    } cases[] = {
        {"two seconds", 4096, 2048, 7000},
        {"backwards the same", -4096, 2048, 7000},
        {"a fraction rounds up", 1, 3, 5334},
        {"no distance", 0, 100, 5000},
        {"speed 0", 4096, 0, 60000},
        {"negative speed", 4096, -1, 60000},
        {"beyond a minute", 4096 * 1000.0, 2048, 60000},
        {"just below a minute", 54999, 1000, 59999},
        {"not a number", std::nan(""), 1, 60000},
        {"infinite distance", INFINITY, 1, 60000},
    };
    for (const Case& c : cases) EXPECT_EQ(CPhaseDirectionRun::DirectionBoundMs(c.distance, c.speed), c.ms) << c.name;
}

class PhaseDirectionRunTest : public TeskTest {
protected:
    void LoadSimulator() override {
        std::string error;
        ASSERT_TRUE(sim.LoadScenario(testsupport::Profile("ServoDrive_1301_tuning.scenario").string(), &error))
            << error;
        vm = sim.Vm();
        sim.SetClock(&clock);
        // Transitions at once: the device object's own waits run on the real clock.
        ASSERT_TRUE(sim.ApplyScenario("drive step=0 mode-delay=0\n", ".", &error)) << error;
        motion = sim.Motion();
        ASSERT_NE(motion, nullptr);
    }
    void SetUp() override {
        TeskTest::SetUp();
        ASSERT_EQ(Connect(), 0);
        ASSERT_FALSE(device->m_hasSystemManager);
        ASSERT_TRUE(Pump([&] { return device->ReadSet().DeviceProfile.statusword.IsValid(); }));
        run = std::make_unique<CPhaseDirectionRun>(*device, page.handle(), clock);
        motion->ClearLog();
    }
    void TearDown() override {
        run.reset();
        TeskTest::TearDown();
        sim.SetClock(nullptr);
    }
    // Simulated time goes on in steps of 10 ms until `done` (false when `limit` of it passed first).
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 90s) {
        for (auto t = 0ms; t < limit; t += 10ms) {
            loop.pumpUntil([] { return false; }, 1ms);
            if (done()) return true;
            clock.Advance(10ms);
        }
        return done();
    }
    bool Ended() {
        return RunUntil([&] { return !run->Busy() && !ended.empty(); });
    }
    bool Start(bool direction, int32_t command, uint32_t boundMs = 7000) {
        std::string error;
        const bool started = run->Start(direction, command, {kDistance, kSpeed, kCurrent}, boundMs, &error);
        EXPECT_TRUE(started) << error;
        return started;
    }
    // The writes of the cells a run touches, from the simulator's motion log, in order.
    std::vector<std::string> Writes() const {
        static const char* const cells[] = {"controlword",  "ModeOfOperation", "TuningRegulatorCommand",
                                            "Max_Movement", "Direction_Speed", "Direction_Current"};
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
    bool Logged(const std::string& cell) const {
        for (const auto& e : motion->Log())
            if (e.cell == cell) return true;
        return false;
    }
    // The start as the wire shows it: the procedure mode, the limits, the command.
    std::vector<std::string> StartWrites(int32_t command) const {
        return {"controlword=0",
                "ModeOfOperation=-127",
                strprintf("Max_Movement=%d", kDistance),
                strprintf("Direction_Speed=%d", kSpeed),
                strprintf("Direction_Current=%d", kCurrent),
                strprintf("TuningRegulatorCommand=%d", command)};
    }
    // The safe end as the wire shows it: the command 0, controlword 0, the mode found, nothing after;
    // the drive disabled in the mode it had, the motor at rest.
    void ExpectSafeEnd() {
        const auto all = Writes();
        ASSERT_GE(all.size(), 3u) << ::testing::PrintToString(all);
        const std::vector<std::string> tail(all.end() - 3, all.end());
        EXPECT_EQ(tail, (std::vector<std::string>{"TuningRegulatorCommand=0", "controlword=0",
                                                  strprintf("ModeOfOperation=%d", kModeFound)}))
            << ::testing::PrintToString(all);
        EXPECT_EQ(sim.Drive()->State(), 1);
        EXPECT_EQ(sim.Drive()->DisplayedMode(), kModeFound);
        EXPECT_EQ(motion->ProcedureRunning(), 0);
        // Disabled, the motor coasts to rest.
        EXPECT_TRUE(RunUntil([&] { return std::llabs(motion->ActualVelocity()) < 50; }, 5s))
            << motion->ActualVelocity();
        EXPECT_FALSE(device->ProcedureRunning());
    }
    PhaseDirectionOutcome Outcome() { return run->TakeOutcome(); }

    platform::ManualClock clock;
    devsim::MotionEngine* motion = nullptr;
    std::vector<platform::LPARAM> ended;
    platform::FunctionTarget page{[this](platform::UINT message, platform::WPARAM, platform::LPARAM l) {
        if (message == CPhaseDirectionRun::kEndedMessage) ended.push_back(l);
        return platform::LRESULT{0};
    }};
    std::unique_ptr<CPhaseDirectionRun> run;
};

}  // namespace

// The motor's way on the model for each movement and fault; the drive ends the move itself and the
// run's end puts the mode back.
TEST_F(PhaseDirectionRunTest, MovesOnTheModel) {
    struct Case {
        const char* name;
        bool direction;
        int32_t command;
        bool swapped, jammed, noEncoder;
        int sign;  // of the position's change: 1, -1, 0
    } cases[] = {
        {"POS forward", true, 91, false, false, false, 1},
        {"NEG back", true, 92, false, false, false, -1},
        {"MOVE forward", false, 91, false, false, false, 1},
        {"POS with swapped phases runs back", true, 91, true, false, false, -1},
        {"MOVE with swapped phases runs back", false, 91, true, false, false, -1},
        {"MOVE with the motor blocked", false, 91, false, true, false, 0},
        {"POS with the motor blocked", true, 91, false, true, false, 0},
        {"MOVE without the encoder's signal", false, 91, false, false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        devsim::MotionFaults faults;
        faults.swappedPhases = c.swapped;
        faults.noEncoderSignal = c.noEncoder;
        motion->SetFaults(faults);
        devsim::MotorParameters p = motion->Parameters();
        p.jammed = c.jammed;
        motion->SetParameters(p);
        motion->ClearLog();
        ended.clear();
        const int64_t before = device->ReadSet().Movement.ModeOfOperation.IsValid() ? motion->ActualPosition() : 0;
        ASSERT_TRUE(Start(c.direction, c.command));
        ASSERT_TRUE(Ended()) << ::testing::PrintToString(Writes());
        const PhaseDirectionOutcome outcome = Outcome();
        EXPECT_FALSE(outcome.failed) << outcome.error;
        EXPECT_TRUE(outcome.commanded);
        EXPECT_EQ(ended, std::vector<platform::LPARAM>{c.direction ? 1 : 0});
        const int64_t moved = motion->ActualPosition() - before;
        if (c.sign == 0)
            EXPECT_LT(std::llabs(moved), 10) << moved;
        else
            EXPECT_GT(moved * c.sign, kDistance * 9 / 10) << moved;
        const auto all = Writes();
        const auto start = StartWrites(c.command);
        ASSERT_GE(all.size(), start.size());
        EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + static_cast<long>(start.size())), start);
        ExpectSafeEnd();
    }
}

// Every way a run ends before the drive's own end: the safe end on the wire, the text for the user.
TEST_F(PhaseDirectionRunTest, EveryEndIsSafe) {
    enum class Act { None, NoEnable, NeverEnds, Fault, Stop, Destroy, LinkLost, DisplayRefused };
    struct Case {
        const char* name;
        bool direction;
        Act act;
        bool commanded;       // the movement's command reached the drive
        const char* message;  // the outcome's text ("" none)
    } cases[] = {
        {"POS without the hardware enable", true, Act::NoEnable, false, CPhaseDirectionRun::kHardwareEnable},
        {"MOVE without the hardware enable", false, Act::NoEnable, false, CPhaseDirectionRun::kHardwareEnable},
        {"POS never ends", true, Act::NeverEnds, true,
         "Time out waiting for the end of POS; the drive has been disabled"},
        {"MOVE never ends", false, Act::NeverEnds, true,
         "Time out waiting for the end of MOVE; the drive has been disabled"},
        {"POS meets a fault", true, Act::Fault, true, CPhaseDirectionRun::kDriveFault},
        {"STOP mid POS", true, Act::Stop, true, ""},
        {"STOP mid MOVE", false, Act::Stop, true, ""},
        {"closed mid POS", true, Act::Destroy, true, ""},
        {"link lost mid POS", true, Act::LinkLost, true, CPhaseDirectionRun::kLinkLost},
        {"the mode display refused", true, Act::DisplayRefused, false, "Mode of operation display read error!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (device->IsOffline() || !device->m_identified) {
            ASSERT_EQ(Connect(), 0);
        }
        if (!run) run = std::make_unique<CPhaseDirectionRun>(*device, page.handle(), clock);
        sim.ClearFaults();
        sim.Drive()->SetState(1);
        devsim::MotionFaults faults;
        faults.procedureNeverEnds = c.act == Act::NeverEnds;
        motion->SetFaults(faults);
        motion->SetHardwareEnable(c.act != Act::NoEnable);
        if (c.act == Act::DisplayRefused) {
            devsim::Fault fault;
            fault.kind = devsim::FaultKind::Exception;
            fault.function = 3;
            fault.address = *sim.ItemAddress("ModeOfOperationDisplay");
            fault.count = 1;
            sim.InjectFault(fault);
        }
        motion->ClearLog();
        ended.clear();
        ASSERT_TRUE(Start(c.direction, 91));
        if (c.commanded) {
            ASSERT_TRUE(RunUntil([&] { return motion->ProcedureRunning() != 0; }));
            ASSERT_TRUE(RunUntil([&] { return std::llabs(motion->ActualVelocity()) > 100; }));
        }
        switch (c.act) {
        case Act::Fault: sim.Drive()->SetState(7); break;
        case Act::Stop: run->Stop(); break;
        case Act::Destroy: run.reset(); break;
        case Act::LinkLost:
            prompts->answer(platform::kConnectClose);
            device->OnConnectionLost(true);
            device->ResumeBackgroundPolling();
            break;
        default: break;
        }
        if (run) {
            ASSERT_TRUE(Ended()) << ::testing::PrintToString(Writes());
            const PhaseDirectionOutcome outcome = Outcome();
            EXPECT_EQ(outcome.error, c.message);
            EXPECT_EQ(outcome.failed, *c.message != 0);
            EXPECT_EQ(outcome.commanded, c.commanded);
        }
        EXPECT_EQ(Wrote("TuningRegulatorCommand=91"), c.commanded) << ::testing::PrintToString(Writes());
        if (c.act == Act::LinkLost) {
            // The link is gone: what still answered took the command 0 and controlword 0.
            EXPECT_TRUE(Wrote("TuningRegulatorCommand=0"));
            EXPECT_TRUE(Wrote("controlword=0"));
            EXPECT_EQ(sim.Drive()->State(), 1);
            continue;
        }
        if (c.act == Act::Fault) sim.Drive()->SetState(1);
        if (c.act == Act::NoEnable || c.act == Act::DisplayRefused) {
            // A refused precondition: nothing that moves, the mode untouched.
            EXPECT_FALSE(Wrote("ModeOfOperation=-127")) << ::testing::PrintToString(Writes());
            EXPECT_EQ(sim.Drive()->DisplayedMode(), kModeFound);
            EXPECT_FALSE(device->ProcedureRunning());
            continue;
        }
        ExpectSafeEnd();
    }
}

// A start while a run goes on is refused with the text every procedure gives, and sends nothing.
TEST_F(PhaseDirectionRunTest, ASecondStartIsRefused) {
    ASSERT_TRUE(Start(true, 91));
    ASSERT_TRUE(RunUntil([&] { return motion->ProcedureRunning() != 0; }));
    const size_t before = Writes().size();
    std::string error;
    EXPECT_FALSE(run->Start(true, 92, {kDistance, kSpeed, kCurrent}, 7000, &error));
    EXPECT_EQ(error, CMotionScope::kStillRunning);
    EXPECT_EQ(Writes().size(), before);
    EXPECT_FALSE(Wrote("TuningRegulatorCommand=92"));
    ASSERT_TRUE(Ended());
    ExpectSafeEnd();
}
