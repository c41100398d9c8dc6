// The scenario lines of guarded cells, a curve's state and commands that set cells, on the AVR
// profile, frame by frame.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/Crc16.h"
#include "tools/devsim/DeviceSimulator.h"
#include "tools/devsim/SystemManagerMachine.h"

using namespace devsim;

namespace {

// The integrator key opens AltnRatedVoltage but not AvrVoltageTrim, while the factory key opens
// both. The table in CellsTakeOnlyTheirKeys relies on this difference.
constexpr uint32_t kIntegratorKey = 0x1A7E6A01u, kFactoryKey = 0x1A7E6A02u;

class DeviceGuard : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // A fatal failure here makes the framework skip the test body, so no test runs on a
        // half-loaded profile.
        ASSERT_TRUE(
            sim.LoadScenario(std::string(SOLVANE_SOURCE_DIR) + "/tools/devsim/profiles/run_panel_avr.txt", &error))
            << error;
    }
    // Takes the frame without its CRC and appends it low byte first, as Modbus RTU wants. The
    // frame goes straight to HandleFrame without a terminal, and the delay it reports is dropped,
    // so no test waits for it.
    std::vector<uint8_t> Send(std::vector<uint8_t> frame) {
        const uint16_t crc = Crc16Modbus(frame.data(), frame.size());
        frame.push_back(static_cast<uint8_t>(crc & 0xFF));
        frame.push_back(static_cast<uint8_t>(crc >> 8));
        int delay = 0;
        return sim.HandleFrame(frame, &delay);
    }
    // Function 6 on a cell's register: 0 on success, else the exception code.
    int Write(const std::string& cell, uint16_t value) {
        // The cell must have a register address in the loaded profile, because the result is
        // dereferenced unchecked.
        const uint16_t a = *sim.ItemAddress(cell);
        const auto answer = Send({1, 6, static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a),
                                  static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
        // An exception answer has the top bit of the function code set and its code in the third
        // byte. Silence also comes out as 0, so a 0 alone does not prove that an echo came back.
        return answer.size() > 2 && (answer[1] & 0x80) ? answer[2] : 0;
    }
    // Function 16 of a 4-byte cell, low word first.
    int Write32(const std::string& cell, uint32_t value) {
        const uint16_t a = *sim.ItemAddress(cell);
        // Two registers, four data bytes: 0x12345678 travels as 56 78 12 34.
        const auto answer = Send({1, 16, static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a), 0, 2, 4,
                                  static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value),
                                  static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16)});
        return answer.size() > 2 && (answer[1] & 0x80) ? answer[2] : 0;
    }
    DeviceSimulator sim;
};

TEST_F(DeviceGuard, CellsTakeOnlyTheirKeys) {
    // The two int columns are the expected results of Write, where 4 is the exception code of a
    // refused cell.
    const struct {
        uint32_t key;
        int alternator, avr;
    } cases[] = {{0, 4, 4}, {0x12345678, 4, 4}, {kIntegratorKey, 0, 4}, {kFactoryKey, 0, 0}};
    for (const auto& c : cases) {
        // The key stays in its cell until the next row overwrites it, so each row is judged by its
        // own key alone.
        ASSERT_EQ(Write32("enabling_key", c.key), 0);
        EXPECT_EQ(Write("AltnRatedVoltage", 390), c.alternator) << std::hex << c.key;
        EXPECT_EQ(Write("AvrVoltageTrim", 7), c.avr) << std::hex << c.key;
        EXPECT_EQ(Write("RegKp", 77), 0) << "an unguarded cell";
    }
    EXPECT_EQ(sim.Item("AltnRatedVoltage"), 390);
    // The key itself and the values the tests set are not guarded.
    EXPECT_TRUE(sim.SetItem("AvrVoltageTrim", 1));
    EXPECT_EQ(sim.Item("AvrVoltageTrim"), 1);
    std::string error;
    // A guard line that names a cell the profile does not have is refused as a whole.
    EXPECT_FALSE(sim.ApplyScenario("guard accept=1 cells=NoSuchCell\n", ".", &error));
}

TEST_F(DeviceGuard, CurveStateTakesOnlyAFallingCurve) {
    EXPECT_EQ(Write("UnderFreqParUpDate", 0), 0) << "the profile's curve falls";
    EXPECT_EQ(Write("UnderFreqParUpDate", 5), 0) << "only 0 is checked";
    // The rows build on each other, because a cell keeps its value for the rows after it. Row 2
    // sets F1 to 800 and so repairs the 950 of row 1, and 500 in V3 repairs the rising voltage
    // before the limit of V0 is tried.
    const struct {
        const char* cell;
        int64_t value;
        bool taken;
    } curves[] = {
        {"UnderFreqF1", 950, false},                                // F0 = F1: not strictly falling
        {"UnderFreqF1", 800, true},  {"UnderFreqV2", 900, true},    // V1 = V2 may stay
        {"UnderFreqV3", 950, false},                                // a rising voltage
        {"UnderFreqV3", 500, true},  {"UnderFreqV0", 1001, false},  // above the limit
    };
    for (const auto& c : curves) {
        sim.SetItem(c.cell, c.value);
        // Start from 1, so that the 0 or -3 found afterwards must come from this row's write.
        sim.SetItem("UnderFreqParUpDate", 1);
        EXPECT_EQ(Write("UnderFreqParUpDate", 0), c.taken ? 0 : 3) << c.cell << " " << c.value;
        // A refused curve shows twice: the write gets exception 3, and the cell itself then reads
        // -3 instead of the 0 that was written.
        EXPECT_EQ(sim.Item("UnderFreqParUpDate"), c.taken ? 0 : -3) << c.cell;
    }
}

TEST_F(DeviceGuard, CommandsSetCellsAndReadsAreCounted) {
    ASSERT_NE(sim.SystemManager(), nullptr);
    // Command 6 zeroes the alternator's cells and leaves RegKp at 120, which command 20 below then
    // changes to 200.
    ASSERT_EQ(Write("SystemManagerCommand", 6), 0);
    EXPECT_EQ(sim.Item("AltnRatedVoltage"), 0);
    EXPECT_EQ(sim.Item("AltnPoles"), 0);
    EXPECT_EQ(sim.Item("RegKp"), 120) << "not one of its cells";
    sim.SystemManager()->EndRunning();
    ASSERT_EQ(Write("SystemManagerCommand", 20), 0);
    EXPECT_EQ(sim.Item("RegKp"), 200);
    EXPECT_EQ(sim.Item("RegKi"), 3000);
    const uint16_t a = *sim.ItemAddress("DipSwitch");
    // Compare with the count so far and not with a fixed number, so that the check does not depend
    // on earlier reads of the cell.
    const size_t before = sim.ReadCount("DipSwitch");
    Send({1, 3, static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a), 0, 1});
    Send({1, 3, static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a), 0, 1});
    EXPECT_EQ(sim.ReadCount("DipSwitch"), before + 2);
    // The setup words keep their upper bits.
    EXPECT_EQ(sim.Item("FaultSetupOverVoltage"), 0x00A5005D);
}

}  // namespace
