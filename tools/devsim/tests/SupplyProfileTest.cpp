// The supply profile's scenario lines frame by frame: the parameter guard, the brake test on the
// device's clock, counting cells and their reset, and the bus address's range.
#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/Crc16.h"
#include "tools/devsim/DeviceSimulator.h"
#include "tools/devsim/SystemManagerMachine.h"

using namespace devsim;

namespace {

// Of the three keys tried below, the only one that lets the guarded cells be written; with the
// other two they answer exception 4.
constexpr uint32_t kTestEnablingKey = 0x5E7A11C3u;

class SupplyProfile : public ::testing::Test {
protected:
    void SetUp() override {
        // The simulator takes its time from this manual clock, so a test steps 50 ms with Advance
        // instead of sleeping.
        sim.SetClock(&clock);
        std::string error;
        ASSERT_TRUE(
            sim.LoadScenario(std::string(SOLVANE_SOURCE_DIR) + "/tools/devsim/profiles/run_panel_supply.txt", &error))
            << error;
    }
    // Appends the CRC low byte first, as Modbus RTU puts it on the wire, and hands the finished
    // frame to the simulator. The frame is taken by value, so the bytes can be added here. The
    // reported delay is dropped.
    std::vector<uint8_t> Send(std::vector<uint8_t> frame) {
        const uint16_t crc = Crc16Modbus(frame.data(), frame.size());
        frame.push_back(static_cast<uint8_t>(crc & 0xFF));
        frame.push_back(static_cast<uint8_t>(crc >> 8));
        int delay = 0;
        return sim.HandleFrame(frame, &delay);
    }
    // An exception answer has the high bit set in its function byte and the code in the byte after
    // it: function 0x86 with 4 gives 4. A normal answer, or one too short to hold a code, gives 0.
    static int Exception(const std::vector<uint8_t>& answer) {
        return answer.size() > 2 && (answer[1] & 0x80) ? answer[2] : 0;
    }
    int Write(const std::string& cell, uint16_t value) {
        const uint16_t a = *sim.ItemAddress(cell);
        return Exception(Send({1, 6, static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a),
                               static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)}));
    }
    // Function 16 over two registers and four data bytes. The low word goes first, each word high
    // byte first, so 0x1A7E6A01 is sent as 6A 01 1A 7E.
    int Write32(const std::string& cell, uint32_t value) {
        const uint16_t a = *sim.ItemAddress(cell);
        return Exception(Send({1, 16, static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a), 0, 2, 4,
                               static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value),
                               static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16)}));
    }
    // Function 3 of a cell (one or two registers, low word first); -1 on an exception.
    int64_t Read(const std::string& cell) {
        const uint16_t a = *sim.ItemAddress(cell);
        const uint8_t count = sim.FindItem(cell)->size > 2 ? 2 : 1;
        const auto answer = Send({1, 3, static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a), 0, count});
        // The full length is address, function, byte count, the data and two CRC bytes: 7 bytes
        // for one register, 9 for two.
        if (Exception(answer) || answer.size() < 5u + 2u * count) return -1;
        uint32_t value = static_cast<uint32_t>(answer[3] << 8 | answer[4]);
        if (count == 2) value |= static_cast<uint32_t>(answer[5] << 8 | answer[6]) << 16;
        return value;
    }
    // Declared before sim, so it is destroyed after it; the simulator is given a pointer to this
    // clock.
    platform::ManualClock clock;
    DeviceSimulator sim;
};

TEST_F(SupplyProfile, ParametersAndBrakeCellsTakeOnlyTheTestEnablingKey) {
    const struct {
        uint32_t key;
        int expected;
    } cases[] = {{0, 4}, {0x1A7E6A01u, 4}, {kTestEnablingKey, 0}};
    for (const auto& c : cases) {
        // Writing a wrong key is itself accepted. The refusal shows only on the guarded cells, so
        // each key must be written before they are tried.
        ASSERT_EQ(Write32("TestEnablingKey", c.key), 0);
        for (const char* cell : {"SupVoltageMax", "ResTrim", "rbrake_sel"})
            EXPECT_EQ(Write(cell, 1), c.expected) << cell << " " << std::hex << c.key;
        EXPECT_EQ(Write32("rbrake_ext", 44), c.expected) << std::hex << c.key;
        EXPECT_EQ(Write("CanSetup", 1), 0) << "an unguarded cell";
    }
}

TEST_F(SupplyProfile, TheBrakeTestAnswersOnTheDevicesClock) {
    EXPECT_EQ(Read("diagnostica_test_par"), 0);
    ASSERT_EQ(Write("comando_test_par", 1), 0);
    // The answer is due at 50 ms: at 49 the command still reads 1, and one millisecond later the
    // result appears and the command drops to 0.
    clock.Advance(std::chrono::milliseconds(49));
    EXPECT_EQ(Read("diagnostica_test_par"), 0);
    EXPECT_EQ(Read("comando_test_par"), 1);
    clock.Advance(std::chrono::milliseconds(1));
    EXPECT_EQ(Read("diagnostica_test_par"), 1);
    EXPECT_EQ(Read("comando_test_par"), 0);
    // Another value than 1 starts nothing.
    sim.SetItem("diagnostica_test_par", 0);
    ASSERT_EQ(Write("comando_test_par", 2), 0);
    clock.Advance(std::chrono::milliseconds(100));
    EXPECT_EQ(Read("diagnostica_test_par"), 0);
}

TEST_F(SupplyProfile, CountersCountAndTheResetZeroesTheDiagnosticOnes) {
    // Each read of a counting cell moves it on by one, so the second read must give first + 1.
    const int64_t first = Read("DiagBrakeCount");
    EXPECT_EQ(Read("DiagBrakeCount"), first + 1);
    const int64_t frames = Read("CanRxCounter");
    EXPECT_EQ(Read("CanRxCounter"), frames + 1);
    EXPECT_EQ(Read("DiagHeatsink"), Read("DiagHeatsink")) << "a plain cell";
    const uint32_t reset = 30;  // SYS_CV_RESET_DIAGNOSTIC_VAR
    ASSERT_EQ(Write("SystemManagerCommand", static_cast<uint16_t>(reset)), 0);
    EXPECT_EQ(Read("DiagBrakeCount"), 0);
    EXPECT_EQ(Read("DiagOverVoltage"), 0);
    EXPECT_GT(Read("CanRxCounter"), frames) << "bus counters are not diagnostic counters";
}

TEST_F(SupplyProfile, TheCanAddressTakesOneToOneHundredTwentySeven) {
    const struct {
        uint16_t value;
        int expected;
    } cases[] = {{1, 0}, {127, 0}, {0, 3}, {128, 3}, {200, 3}};
    for (const auto& c : cases) EXPECT_EQ(Write("CanAddress", c.value), c.expected) << c.value;
    // The three refused writes come after 127 was accepted, so reading 127 shows that they left
    // the cell alone.
    EXPECT_EQ(Read("CanAddress"), 127);
    EXPECT_EQ(Read("DipSwitches"), 0x0305);
}

}  // namespace
