// The Phasing page's commands against the simulated drive over a real pseudo-terminal: the phasing
// and its test move the motor and end through the one safe end on every path; the save moves nothing.
#include "device/motion/PhasingRun.h"

#include <algorithm>

#include "device/motion/MotionScope.h"
#include "device/tesk/SystemManager.h"
#include "testsupport/TeskFixture.h"
#include "tools/devsim/DriveMachine.h"
#include "tools/devsim/Motion.h"

namespace {

using namespace std::chrono_literals;

// Drives CPhasingRun through its three commands and checks what reaches the simulated drive.
// RunCommand starts a command, pumps until the ended message has come and the run is no longer
// busy, and hands back the outcome; Writes then gives the matching entries of the motion log in
// order. Commands that move must finish with the two writes in kEnd and leave the drive in state
// 1. The phasing, its test and the save share one run object, so the first test also shows that it
// can be started again.
class PhasingRun : public TeskTest {
protected:
    void LoadSimulator() override {
        TeskTest::LoadSimulator();
        std::string error;
        ASSERT_TRUE(sim.ApplyScenario("drive step=0 mode-delay=0\nmotor\nsysman\n", ".", &error)) << error;
        // Both items start from values other than the 2 and 25 expected later, so those checks
        // pass only once the commands have set them.
        sim.SetItem("SensorPhasingStatus", 0);
        sim.SetItem("SensorPhasingAngleError", 0x80000000);
        motion = sim.Motion();
    }
    void SetUp() override {
        TeskTest::SetUp();
        ASSERT_EQ(Connect(), 0);
        // A command whose status never comes gives up at this limit, which is what brings the
        // endless case to its end.
        device->SystemManager().SetStatusWaitLimit(1000);
        run = std::make_unique<CPhasingRun>(*device, page.handle());
        motion->ClearLog();
    }
    void TearDown() override {
        // The run was built on the device and the page's handle. page is declared after run and
        // would be destroyed before it, so the run has to go here, while both still exist.
        run.reset();
        TeskTest::TearDown();
    }
    // Only these three cells are kept, so a test can compare the whole list without listing the
    // other writes of a run.
    std::vector<std::string> Writes() const {
        std::vector<std::string> out;
        for (const devsim::MotionLogEntry& e : motion->Log())
            if (e.cell == "SystemManagerCommand" || e.cell == "controlword" || e.cell == "RefSelector")
                out.push_back(strprintf("%s=%lld", e.cell.c_str(), static_cast<long long>(e.value)));
        return out;
    }
    PhasingOutcome RunCommand(const char* command, bool moves) {
        // Cleared before the start; a count left from an earlier command would satisfy the wait
        // below at once.
        ended = 0;
        motion->ClearLog();
        std::string error;
        EXPECT_TRUE(run->Start(command, true, moves, &error)) << error;
        // Both conditions are needed: the message tells the page of the end, and the outcome is
        // taken only when the run is idle as well.
        EXPECT_TRUE(Pump([&] { return ended > 0 && !run->Busy(); }, 30s));
        return run->TakeOutcome();
    }
    void Script(const std::string& line) {
        std::string error;
        ASSERT_TRUE(sim.ApplyScenario(line + "\n", ".", &error)) << error;
    }

    devsim::MotionEngine* motion = nullptr;
    int ended = 0;
    std::unique_ptr<CPhasingRun> run;
    platform::FunctionTarget page{[this](platform::UINT message, platform::WPARAM, platform::LPARAM) {
        if (message == CPhasingRun::kEndedMessage) ++ended;
        return platform::LRESULT{0};
    }};
};

// End of movement first, then the disable. The order is part of what is checked.
const std::vector<std::string> kEnd = {"SystemManagerCommand=1099", "controlword=0"};

}  // namespace

TEST_F(PhasingRun, ThePhasingAndItsTestMoveAndEndThroughTheScope) {
    PhasingOutcome outcome = RunCommand(CPhasingRun::kPhasing, true);
    EXPECT_EQ(outcome.result, 0) << outcome.message;
    EXPECT_TRUE(outcome.moved);
    // The comparison is exact, so a RefSelector write or a second command would fail it too.
    EXPECT_EQ(Writes(), (std::vector<std::string>{"SystemManagerCommand=1300", kEnd[0], kEnd[1]}));
    EXPECT_EQ(sim.Item("SensorPhasingStatus"), 2);
    EXPECT_NE(sim.Item("SensorElectricAngle"), 0);
    EXPECT_EQ(sim.Drive()->State(), 1);
    EXPECT_FALSE(device->ProcedureRunning());

    outcome = RunCommand(CPhasingRun::kTest, true);
    EXPECT_EQ(outcome.result, 0) << outcome.message;
    EXPECT_EQ(Writes(), (std::vector<std::string>{"SystemManagerCommand=1302", kEnd[0], kEnd[1]}));
    EXPECT_EQ(sim.Item("SensorPhasingAngleError"), 25);

    // The save moves nothing: no end of movement, no disable.
    outcome = RunCommand(CPhasingRun::kSave, false);
    EXPECT_EQ(outcome.result, 0) << outcome.message;
    EXPECT_FALSE(outcome.moved);
    EXPECT_EQ(Writes(), std::vector<std::string>{"SystemManagerCommand=1301"});
}

TEST_F(PhasingRun, AnErroringOrEndlessPhasingEndsByTheScopeWithItsText) {
    const struct {
        const char* name;
        const char* script;
    } cases[] = {{"error", "syscmd name=SYS_CV_SENSOR_PHASING duration=50 error=0x8000005"},
                 {"endless", "syscmd name=SYS_CV_SENSOR_PHASING duration=-1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script(c.script);
        const PhasingOutcome outcome = RunCommand(CPhasingRun::kPhasing, true);
        EXPECT_NE(outcome.result, 0);
        EXPECT_FALSE(outcome.message.empty());
        const auto writes = Writes();
        // Guards the end() - 2 below, which is undefined on a shorter list.
        ASSERT_GE(writes.size(), 2u);
        EXPECT_EQ(std::vector<std::string>(writes.end() - 2, writes.end()), kEnd) << ::testing::PrintToString(writes);
        EXPECT_EQ(sim.Drive()->State(), 1);
    }
}

TEST_F(PhasingRun, DisableDuringThePhasingReachesControlwordZeroAndASecondStartIsRefused) {
    Script("syscmd name=SYS_CV_SENSOR_PHASING duration=-1");
    // Raised far above the fixture's 1000, so that the endless command is still waiting when
    // Disable comes and the limit does not end the run first.
    device->SystemManager().SetStatusWaitLimit(60000);
    std::string error;
    ASSERT_TRUE(run->Start(CPhasingRun::kPhasing, true, true, &error)) << error;
    // In state 4 the drive is enabled, so the refused second start and the disable both fall into
    // a running phasing.
    ASSERT_TRUE(Pump([&] { return sim.Drive()->State() == 4; }));
    EXPECT_FALSE(run->Start(CPhasingRun::kTest, true, true, &error));
    EXPECT_EQ(error, CMotionScope::kStillRunning);
    EXPECT_EQ(run->Disable(), 0);
    ASSERT_TRUE(Pump([&] { return ended > 0 && !run->Busy(); }, 10s));
    const auto writes = Writes();
    EXPECT_EQ(std::vector<std::string>(writes.end() - 2, writes.end()), kEnd) << ::testing::PrintToString(writes);
    EXPECT_EQ(sim.Drive()->State(), 1);
    // Without a run the drive is disabled all the same.
    motion->ClearLog();
    // No movement is open, so the end of movement command 1099 is not sent and controlword 0
    // stands alone.
    EXPECT_EQ(run->Disable(), 0);
    EXPECT_EQ(Writes(), std::vector<std::string>{"controlword=0"});
}
