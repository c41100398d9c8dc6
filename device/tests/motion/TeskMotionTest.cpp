// The device object against the simulated drive whose motor turns, over a real pseudo-terminal and
// the shipped description: a move, the data logger's acquisitions and the faults as the suite sees
// them. The simulator runs on a manual clock that the test moves.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "comm/TransferCodes.h"
#include "device/values/ValueText.h"
#include "testsupport/TeskFixture.h"
#include "platform/Clock.h"
#include "tools/devsim/DriveMachine.h"
#include "tools/devsim/Motion.h"

namespace {

// Exercises the device object's reads, writes and uploads on a simulated drive with a turning
// motor and a data logger. Tests connect, enable the drive, arm the logger or write a set-point,
// and then move the manual clock; the following request makes the simulator catch up, so a state
// is read only after a request. Scenario lines applied in mid-test bring in the faults. Samples
// come back through Upload and Words and are compared with the simulated movement.
constexpr uint32_t kTargetReached = 0x400, kAcknowledge = 0x1000;

class TeskMotionTest : public TeskTest {
protected:
    void LoadSimulator() override {
        TeskTest::LoadSimulator();
        sim.SetClock(&clock);
        std::string error;
        ASSERT_TRUE(sim.ApplyScenario("drive step=0 mode-delay=0\nmotor\nlogger max=2000 scan=250\n", ".", &error))
            << error;
        motion = sim.Motion();
        ASSERT_NE(motion, nullptr);
    }
    void TearDown() override {
        TeskTest::TearDown();
        // The simulator would otherwise keep a pointer to a clock that is destroyed with this
        // fixture.
        sim.SetClock(nullptr);
    }
    void ConnectDrive() {
        ASSERT_EQ(Connect(), 0);
        // The scenario sets up no system manager, so the device is told to work without one.
        device->m_hasSystemManager = false;
    }
    uint32_t Read(const char* cell) {
        uint32_t value = 0;
        EXPECT_EQ(device->ReadValue(cell, &value), 0) << cell;
        return value;
    }
    void Write(const char* cell, uint32_t value) { EXPECT_EQ(device->WriteValue(cell, value), 0) << cell; }
    // Simulated time goes on; the next request makes the device catch up.
    void Advance(int ms) {
        clock.Advance(std::chrono::milliseconds(ms));
        Read("statusword");
    }
    // The domain's bytes through the communication core's upload (empty on failure).
    std::vector<uint8_t> Upload(const char* cell, uint32_t size, int* code = nullptr) {
        std::vector<uint8_t> buffer(size);
        // Stays 0 until a completed or failed message arrives; messages with another code are
        // ignored.
        int final = 0;
        platform::FunctionTarget window{[&](platform::UINT, platform::WPARAM c, platform::LPARAM) {
            if (c == kUploadCompleted || c == kUploadFailed) final = static_cast<int>(c);
            return platform::LRESULT{0};
        }};
        CMain* core = device->CommWindow()->Core();
        EXPECT_EQ(core->StartDomainUpload(cell, buffer.data(), window.handle(), size), 0);
        // Also waits for the core to be done, because buffer and window are locals and must not go
        // away under a running upload.
        EXPECT_TRUE(Pump([&] { return final != 0 && !core->UploadRunning(); }, std::chrono::seconds(20)));
        if (code) *code = final;
        return final == kUploadCompleted ? buffer : std::vector<uint8_t>{};
    }
    static std::vector<int32_t> Words(const std::vector<uint8_t>& bytes) {
        std::vector<int32_t> out(bytes.size() / 4);
        // Copied rather than cast, which avoids alignment and aliasing trouble. Up to three bytes
        // left over at the end are dropped.
        std::memcpy(out.data(), bytes.data(), out.size() * 4);
        return out;
    }
    void ArmLogger(uint32_t mode) {
        Write("Numero_Canali", 2);
        Write("Indir_canale_1", 1);  // actual position
        Write("Indir_canale_2", 5);  // current
        // Four scans of 250 us make 1 ms a point. The 2000 points of the scenario are shared by
        // two channels, so each records 1000 points, or one second.
        Write("Prescaler_buffer", 4);
        // Half of the 1000 points lie before the trigger, which puts the trigger at index 500.
        Write("Pretrigger_Value", 50);
        Write("Trigger_value", 2048);
        Write("Pendenza_trigger", 1);
        // Written last, since it starts the logger with the settings above. Mode 1 waits for the
        // level to be crossed, mode 2 acquires at once; read back, 2 means filling and 3 complete.
        Write("Trigger_Status", mode);
    }
    void Move(int32_t relative) {
        Write("TargetPosition", static_cast<uint32_t>(relative));
        // 0x5F is 0x4F with bit 4, the new set-point, raised; bit 6 makes the target relative. Bit
        // 4 must fall again before another set-point can be taken, as it acts on its rising edge.
        Write("controlword", 0x5F);
        Write("controlword", 0x4F);
    }

    platform::ManualClock clock;
    devsim::MotionEngine* motion = nullptr;
};

TEST_F(TeskMotionTest, EnableRelativeMoveTargetReachedDisable) {
    ConnectDrive();
    Write("ModeOfOperation", 1);
    // Lets the drive take the new mode before it is enabled.
    Advance(1);
    ASSERT_EQ(device->EnableOperation(), 0);
    EXPECT_EQ(Cia402StateFromStatusword(Read("statusword")), 4);
    Write("TargetPosition", 8192);
    Write("controlword", 0x5F);
    // The drive acknowledges the set-point while bit 4 is still up, so this is read before the bit
    // is lowered.
    EXPECT_TRUE(Read("statusword") & kAcknowledge);
    Write("controlword", 0x4F);
    EXPECT_FALSE(Read("statusword") & kTargetReached) << "on its way";
    Advance(600);
    EXPECT_TRUE(Read("statusword") & kTargetReached);
    EXPECT_NEAR(static_cast<int32_t>(Read("ActualPosition")), 8192, 20);
    Write("controlword", 0);
    Advance(1);
    EXPECT_EQ(Cia402StateFromStatusword(Read("statusword")), 1);
    // Every write is in the log with its time; the last is controlword 0 and nothing moved after it.
    const auto log = motion->Log();
    ASSERT_FALSE(log.empty());
    // Searched from the back, so this is the last controlword written and not the enabling ones
    // before it.
    const auto last = std::find_if(log.rbegin(), log.rend(), [](const auto& e) { return e.cell == "controlword"; });
    ASSERT_NE(last, log.rend());
    EXPECT_EQ(last->value, 0);
    const int32_t stopped = static_cast<int32_t>(Read("ActualPosition"));
    Advance(500);
    EXPECT_NEAR(static_cast<int32_t>(Read("ActualPosition")), stopped, 20);
}

TEST_F(TeskMotionTest, LoggerNormalModeTwoChannelsWithHalfASecondPreTrigger) {
    ConnectDrive();
    Write("ModeOfOperation", 1);
    Advance(1);
    ASSERT_EQ(device->EnableOperation(), 0);
    ArmLogger(1);
    EXPECT_EQ(Read("Trigger_Status"), 1u);
    EXPECT_EQ(Read("Cod_err_iniz_osc"), 0u);
    EXPECT_EQ(Read("MaxBufferDimension"), 2000u);
    // 600 ms standing still fills the 500 points before the trigger, so the move that follows
    // cannot come too early.
    Advance(600);
    EXPECT_EQ(Read("Trigger_Status"), 1u) << "the position has not crossed the level";
    Move(4096);
    Advance(200);
    EXPECT_EQ(Read("Trigger_Status"), 2u) << "triggered, the rest filling";
    // The trigger fell within the 200 ms before, so another 500 ms are enough for the 500 points
    // after it.
    Advance(500);
    EXPECT_EQ(Read("Trigger_Status"), 3u);
    // Two channels: Buffer_1 and Buffer_3, Max/2 points each; 1 ms a point, the trigger at 500.
    const auto position = Words(Upload("Buffer_1", 1000 * 4));
    const auto current = Words(Upload("Buffer_3", 1000 * 4));
    ASSERT_EQ(position.size(), 1000u);
    ASSERT_EQ(current.size(), 1000u);
    // The rising slope puts the crossing of 2048 between these two points, which proves the place
    // of the trigger in the buffer.
    EXPECT_LT(position[499], 2048);
    EXPECT_GE(position[500], 2048);
    // The trigger came at most 200 ms into the move, so the first point, 500 ms before it, lies at
    // least 300 ms before the start.
    EXPECT_EQ(position[0], 0) << "standing during the pre-trigger part";
    for (size_t i = 1; i < position.size(); ++i)
        ASSERT_GE(position[i], position[i - 1] - 2) << "a move forwards, at " << i;
    EXPECT_NEAR(position.back(), 4096, 20);
    EXPECT_NE(*std::max_element(current.begin(), current.end()), 0) << "current while accelerating";
    // The samples are the model's: the logger's own copy says the same.
    const auto words = sim.WithLock([&] { return motion->Logger()->ChannelWords(0); });
    EXPECT_EQ(std::vector<int32_t>(words.begin(), words.end()), position);
}

TEST_F(TeskMotionTest, LoggerAutoModeAcquiresAtOnce) {
    ConnectDrive();
    Write("ModeOfOperation", 1);
    Advance(1);
    ASSERT_EQ(device->EnableOperation(), 0);
    ArmLogger(2);
    Move(40960);
    EXPECT_EQ(Read("Trigger_Status"), 2u);
    // 1000 points at 1 ms: after 999 ms the buffer is still filling, and 2 ms more take it past
    // the end.
    Advance(999);
    EXPECT_EQ(Read("Trigger_Status"), 2u);
    Advance(2);
    EXPECT_EQ(Read("Trigger_Status"), 3u);
    const auto position = Words(Upload("Buffer_1", 1000 * 4));
    ASSERT_EQ(position.size(), 1000u);
    EXPECT_LT(position.front(), 20);
    EXPECT_GT(position.back(), position.front() + 10000) << "moving all through";
    Write("controlword", 0);
}

TEST_F(TeskMotionTest, FaultsShowAsTheSuiteSeesThem) {
    ConnectDrive();
    std::string error;
    // A cell refused by name: the write fails and the drive keeps its value.
    ASSERT_TRUE(sim.ApplyScenario("fault exception cell=TargetPosition count=1 exception=4\n", ".", &error)) << error;
    EXPECT_NE(device->WriteValue("TargetPosition", 100), 0);
    // The settings refused by the logger.
    ASSERT_TRUE(sim.ApplyScenario("logger error=7\n", ".", &error)) << error;
    EXPECT_EQ(Read("Cod_err_iniz_osc"), 7u);
    ASSERT_TRUE(sim.ApplyScenario("logger error=0 never-trigger=1\n", ".", &error)) << error;
    Write("ModeOfOperation", 1);
    Advance(1);
    ASSERT_EQ(device->EnableOperation(), 0);
    ArmLogger(1);
    Advance(600);
    // 8192 goes well past the level of 2048, so only the never-trigger setting can hold the status
    // at 1.
    Move(8192);
    Advance(1000);
    EXPECT_EQ(Read("Trigger_Status"), 1u) << "the logger never triggers";
    Write("Trigger_Status", 0);
    EXPECT_EQ(Read("Trigger_Status"), 0u);
    // An upload cut short fails.
    ASSERT_TRUE(sim.ApplyScenario("logger never-trigger=0 cut=3\n", ".", &error)) << error;
    // Only the mode is written; channels, prescaler and the rest are still those from ArmLogger.
    Write("Trigger_Status", 2);
    Advance(1001);
    EXPECT_EQ(Read("Trigger_Status"), 3u);
    int code = 0;
    EXPECT_TRUE(Upload("Buffer_1", 1000 * 4, &code).empty());
    EXPECT_EQ(code, kUploadFailed);
    // A jammed motor never reaches its target; the enable dropping mid-move leaves Operation Enable.
    ASSERT_TRUE(sim.ApplyScenario("motor jammed=1\n", ".", &error)) << error;
    Move(4096);
    // Far longer than the 600 ms in which a free motor covers twice this distance.
    Advance(2000);
    EXPECT_FALSE(Read("statusword") & kTargetReached);
    ASSERT_TRUE(sim.ApplyScenario("motor jammed=0 enable-drop=100\n", ".", &error)) << error;
    Move(4096);
    // The enable drops 100 ms into the move, so at 200 ms the drive has already left state 4.
    Advance(200);
    EXPECT_EQ(Cia402StateFromStatusword(Read("statusword")), 1);
    EXPECT_EQ(Read("TestEnableHw"), 0u);
}

TEST_F(TeskMotionTest, NoAcknowledgeSlowCellAndALinkLostMidUpload) {
    ConnectDrive();
    std::string error;
    ASSERT_TRUE(sim.ApplyScenario("motor no-ack=1\nfault slow cell=Trigger_Status delay=1000\n", ".", &error)) << error;
    Write("ModeOfOperation", 1);
    Advance(1);
    ASSERT_EQ(device->EnableOperation(), 0);
    Write("TargetPosition", 4096);
    Write("controlword", 0x5F);
    // Bit 4 is still up here, so the missing acknowledge comes from the scenario and not from the
    // handshake being over.
    EXPECT_FALSE(Read("statusword") & kAcknowledge);
    Advance(500);
    EXPECT_EQ(Read("ActualPosition"), 0u) << "the set-point was not taken";
    uint32_t value = 0;
    EXPECT_NE(device->ReadValue("Trigger_Status", &value), 0) << "slower than the reply time-out";
    ArmLogger(2);
    Advance(1001);
    EXPECT_EQ(Read("Trigger_Status"), 3u);
    // The first accesses to the buffer pass and the link goes after them, so that the upload is
    // already under way when it fails.
    ASSERT_TRUE(sim.ApplyScenario("fault vanish cell=Buffer_1 skip=2\n", ".", &error)) << error;
    int code = 0;
    EXPECT_TRUE(Upload("Buffer_1", 1000 * 4, &code).empty());
    EXPECT_EQ(code, kUploadFailed);
}

TEST_F(TeskMotionTest, LinkVanishesMidMove) {
    ConnectDrive();
    std::string error;
    ASSERT_TRUE(sim.ApplyScenario("motor vanish=100\n", ".", &error)) << error;
    Write("ModeOfOperation", 1);
    Advance(1);
    ASSERT_EQ(device->EnableOperation(), 0);
    Move(40960);
    // The clock is moved directly, because Advance also reads the statusword and expects that to
    // succeed.
    clock.Advance(std::chrono::milliseconds(200));
    uint32_t value = 0;
    EXPECT_NE(device->ReadValue("statusword", &value), 0);
    EXPECT_NE(device->ReadValue("ActualPosition", &value), 0);
}

}  // namespace
