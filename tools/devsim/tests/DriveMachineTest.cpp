/*
 * Drives the simulated drive as a master would, with function 3 and 6 frames, through its
 * controlword states, mode changes and permanent-memory commands. EnableDrive puts a state machine
 * with the chosen delays behind the registers, and Write and Read reach it through HandleFrame.
 * Time comes from a manual clock that only Wait moves, so delays are tested without sleeping. The
 * items must be added before EnableDrive, because it needs the cells by name.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "platform/Clock.h"
#include "platform/Crc16.h"
#include "tools/devsim/DeviceSimulator.h"
#include "tools/devsim/DriveMachine.h"

using namespace devsim;

namespace {

// The addresses are this fixture's own choice. SetUp ties them to the cell names that the drive
// looks for.
enum : uint16_t { kStatus = 40, kControl = 41, kMode = 42, kDisplay = 43, kEeprom = 80, kEepromStatus = 81 };

std::vector<uint8_t> Frame(std::initializer_list<int> bytes) {
    std::vector<uint8_t> out;
    for (int b : bytes) out.push_back(static_cast<uint8_t>(b));
    const uint16_t crc = Crc16Modbus(out.data(), out.size());
    out.push_back(static_cast<uint8_t>(crc & 0xFF));
    out.push_back(static_cast<uint8_t>(crc >> 8));
    return out;
}

class DriveMachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim.SetClock(&clock);
        // The size is in bytes. The two mode cells are a single signed byte, yet each still takes
        // a whole register on the wire.
        auto item = [](const char* name, uint16_t address, uint32_t size, bool isSigned = false) {
            DictionaryItem i;
            i.name = name;
            i.hasModbusAddress = true;
            i.modbusAddress = address;
            i.size = size;
            i.isSigned = isSigned;
            return i;
        };
        sim.AddItems({item("statusword", kStatus, 2), item("controlword", kControl, 2),
                      item("ModeOfOperation", kMode, 1, true), item("ModeOfOperationDisplay", kDisplay, 1, true),
                      item("GestEEprom", kEeprom, 2), item("EEpromCommandStatus", kEepromStatus, 2)});
        // Set before any EnableDrive, so that a test can see the drive take over the value that
        // was there.
        sim.SetItem("ModeOfOperationDisplay", 1);
    }

    // Function 6; the exception code, 0 for the echo, -1 for silence.
    int Write(uint16_t reg, uint16_t value) {
        int delay = 0;
        auto answer = sim.HandleFrame(Frame({1, 6, reg >> 8, reg & 0xFF, value >> 8, value & 0xFF}), &delay);
        if (answer.empty()) return -1;
        return answer[1] & 0x80 ? answer[2] : 0;
    }
    // Function 3 of one register; -1 for silence or an exception.
    int Read(uint16_t reg) {
        int delay = 0;
        auto answer = sim.HandleFrame(Frame({1, 3, reg >> 8, reg & 0xFF, 0, 1}), &delay);
        if (answer.size() < 5 || (answer[1] & 0x80)) return -1;
        // The raw register without a sign, so a mode written as 0x81 reads back as 0x81 and not as
        // -127.
        return answer[3] << 8 | answer[4];
    }
    // The device's time moves on by that much, however long the test takes between two requests.
    void Wait(int ms) { clock.Advance(std::chrono::milliseconds(ms)); }

    // Declared before the simulator, which keeps a pointer to it, so that it is destroyed after
    // it.
    platform::ManualClock clock;
    DeviceSimulator sim;
};

}  // namespace

TEST_F(DriveMachineTest, ControlwordSequencesWalkTheStates) {
    // Each row gives the start state, the controlwords, the state to stick in (-1 for none) and
    // the expected end. From 1 the words 6, 7, 15 pass through 2 and 3 to 4, while 15 alone is
    // ignored in 1. State 7 is left by 0x80, or by 0 and then 6; without the 0 the same words
    // leave it at 7.
    struct Case {
        int start;
        std::vector<uint16_t> writes;
        int stuck;
        int end;
    } cases[] = {
        {1, {6, 7, 15}, -1, 4}, {2, {7, 15}, -1, 4},   {3, {15}, -1, 4},      {7, {0, 6, 7, 15}, -1, 4},
        {7, {6, 7, 15}, -1, 7}, {7, {0x80}, -1, 1},    {1, {15}, -1, 1},      {4, {0}, -1, 1},
        {4, {7}, -1, 3},        {1, {6, 7, 15}, 3, 3}, {1, {6, 7, 15}, 2, 2},
    };
    for (const Case& c : cases) {
        DriveOptions options;
        // With no delay the new state shows in the very next read, so the clock can stand still.
        options.stepDelayMs = 0;
        options.stuckState = c.stuck;
        // Enabled again for each row with that row's options; SetState then places it at the
        // start, whatever the row before left.
        DriveMachine* drive = sim.EnableDrive(options);
        ASSERT_NE(drive, nullptr);
        drive->SetState(c.start);
        for (uint16_t w : c.writes) EXPECT_EQ(Write(kControl, w), 0);
        EXPECT_EQ(drive->State(), c.end) << "from " << c.start << " after " << c.writes.size() << " writes";
        EXPECT_EQ(Read(kStatus), DriveMachine::StatusWord(c.end));
        // Exception 4 here, unlike the 2 of a register that does not exist.
        EXPECT_EQ(Write(kStatus, 6), 4) << "the status word is read-only";
    }
}

TEST_F(DriveMachineTest, TransitionsShowAfterTheStepDelay) {
    DriveOptions options;
    options.stepDelayMs = 200;
    DriveMachine* drive = sim.EnableDrive(options);
    drive->SetState(1);
    Write(kControl, 6);
    // The clock has not moved since the write, so the old state must still show. The wait of 250
    // ms then passes the step delay of 200.
    EXPECT_EQ(Read(kStatus), DriveMachine::StatusWord(1));
    Wait(250);
    EXPECT_EQ(Read(kStatus), DriveMachine::StatusWord(2));
}

TEST_F(DriveMachineTest, ModeDisplayFollowsAfterItsDelayOrNever) {
    DriveOptions options;
    options.modeDelayMs = 100;
    sim.EnableDrive(options);
    EXPECT_EQ(Read(kDisplay), 1) << "the register's value before is taken over";
    // 0x81 is -127 in the signed byte. The mode cell gives it back at once, while the display
    // keeps 1 until 100 ms have passed.
    EXPECT_EQ(Write(kMode, 0x81), 0);
    EXPECT_EQ(Read(kMode), 0x81);
    EXPECT_EQ(Read(kDisplay), 1);
    Wait(150);
    EXPECT_EQ(Read(kDisplay), 0x81);

    options.modeDelayMs = -1;
    // Enabling again keeps the display at 0x81 and the list of mode writes. With a delay of -1 the
    // mode 3 is accepted and listed but never reaches the display.
    sim.EnableDrive(options);
    Write(kMode, 3);
    Wait(150);
    EXPECT_EQ(Read(kDisplay), 0x81);
    EXPECT_EQ(sim.Drive()->ModeWrites(), (std::vector<uint16_t>{0x81, 3}));
}

TEST_F(DriveMachineTest, PermanentMemoryCommands) {
    DriveOptions options;
    options.eepromDelayMs = 100;
    options.eepromStatus = 5;
    options.restartSilenceMs = 300;
    sim.EnableDrive(options);
    // The command stays readable in its cell while the drive works on it. When it is done, the
    // cell goes to 0 and the configured status appears, so a master can poll for the 0.
    EXPECT_EQ(Write(kEeprom, 1), 0);
    EXPECT_EQ(Read(kEeprom), 1);
    Wait(150);
    EXPECT_EQ(Read(kEeprom), 0);
    EXPECT_EQ(Read(kEepromStatus), 5);

    options.eepromDelayMs = -1;
    sim.EnableDrive(options);
    Write(kEeprom, 1);
    Wait(150);
    EXPECT_EQ(Read(kEeprom), 1) << "never cleared";

    // The restart: the command is echoed, then nothing answers until the drive is back.
    sim.Drive()->SetState(4);
    EXPECT_EQ(Write(kEeprom, 2), 0);
    // The clock still stands inside the 300 ms of silence, so the read gets no answer at all, not
    // an exception.
    EXPECT_EQ(Read(kStatus), -1);
    Wait(350);
    EXPECT_EQ(Read(kStatus), DriveMachine::StatusWord(1));
    // The list covers both times the drive was enabled, hence two entries of 1.
    EXPECT_EQ(sim.Drive()->EepromCommands(), (std::vector<uint16_t>{1, 1, 2}));
}

TEST(DriveMachineScenario, DirectiveSetsOptionsAndState) {
    DeviceSimulator sim;
    // Filled by position, so the order of the fields in DictionaryItem matters here: name, has an
    // address, address, size.
    DictionaryItem status{"statusword", true, 40, 2, false, true, true, {}};
    DictionaryItem control{"controlword", true, 41, 2, false, true, true, {}};
    sim.AddItems({status, control});
    std::string error;
    ASSERT_TRUE(sim.ApplyScenario("drive state=7 stuck=3 step=0\n", ".", &error)) << error;
    ASSERT_NE(sim.Drive(), nullptr);
    EXPECT_EQ(sim.Drive()->State(), 7);
    // A device without a dictionary has no cells to put the drive behind, so even a plain drive
    // line fails.
    DeviceSimulator bare;
    EXPECT_FALSE(bare.ApplyScenario("drive\n", ".", &error));
    EXPECT_EQ(error, "scenario line 1: the dictionary has no controlword and statusword");
}
