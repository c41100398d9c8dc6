/*
 * Runs scripted commands through a simulated system manager, mostly over Modbus frames: a write to
 * the command register starts a command, and the status and error registers then tell how it runs
 * and ends. A test gives the machine a script first, since the script sets the duration, the
 * errors and any refusal. The fixture supplies the dictionary cells and checks that the manager
 * exists before a test body runs. Time here is real, so the waits are set longer than the
 * durations they cover. The last test sets up the same things from scenario text.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/Crc16.h"
#include "tools/devsim/DeviceSimulator.h"
#include "tools/devsim/SystemManagerMachine.h"

using namespace devsim;

namespace {

// SetUp ties these addresses to the named dictionary items. The error cell is four bytes long and
// so takes registers 97 and 98, which is why forcing starts at 99.
enum : uint16_t { kCommand = 70, kStatus = 96, kError = 97, kForcing = 99, kWatchdog = 100, kModbusError = 58 };

// Takes ints so that callers can pass shifts such as reg >> 8 without casts; each one is cut to a
// byte before the CRC is added, low byte first.
std::vector<uint8_t> Frame(std::initializer_list<int> bytes) {
    std::vector<uint8_t> out;
    for (int b : bytes) out.push_back(static_cast<uint8_t>(b));
    const uint16_t crc = Crc16Modbus(out.data(), out.size());
    out.push_back(static_cast<uint8_t>(crc & 0xFF));
    out.push_back(static_cast<uint8_t>(crc >> 8));
    return out;
}

class SystemManagerMachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto item = [](const char* name, uint16_t address, uint32_t size) {
            DictionaryItem i;
            i.name = name;
            i.hasModbusAddress = true;
            i.modbusAddress = address;
            i.size = size;
            return i;
        };
        sim.AddItems({item("SystemManagerCommand", kCommand, 2), item("SystemManagerStatus", kStatus, 2),
                      item("SystemManagerError", kError, 4), item("SystemManagerEnableForcing", kForcing, 2),
                      item("ResetWatchDogTimeOut", kWatchdog, 2), item("ModbusError", kModbusError, 2)});
        // The items have to be there first: the last test shows that the manager is refused when
        // the dictionary has no SystemManagerCommand.
        machine = sim.EnableSystemManager();
        ASSERT_NE(machine, nullptr);
    }
    // The register's value, or -1 - the exception code.
    int Write(uint16_t reg, uint16_t value) {
        int delay = 0;
        const auto answer = sim.HandleFrame(Frame({1, 6, reg >> 8, reg & 0xFF, value >> 8, value & 0xFF}), &delay);
        // An accepted write gives 0. Exception 6 gives -7, which the tests write as -1 - 6 to keep
        // the code visible.
        return answer.size() > 2 && (answer[1] & 0x80) ? -1 - answer[2] : 0;
    }
    int64_t Read(uint16_t reg, int count = 1) {
        int delay = 0;
        const auto answer = sim.HandleFrame(Frame({1, 3, reg >> 8, reg & 0xFF, 0, count}), &delay);
        if (answer.size() < 3 + 2u * count || (answer[1] & 0x80)) return -1;
        int64_t value = 0;
        // Goes from the last register down, so the first one ends up as the low word: 0x0000 in 97
        // and 0x0800 in 98 give 0x8000000.
        for (int i = count - 1; i >= 0; --i) value = value << 16 | (answer[3 + 2 * i] << 8 | answer[4 + 2 * i]);
        return value;
    }
    static void Wait(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

    DeviceSimulator sim;
    SystemManagerMachine* machine = nullptr;
};

}  // namespace

TEST_F(SystemManagerMachineTest, RunsEndBusyRefusedAndErrorsBySequence) {
    SystemCommandScript script;
    script.durationMs = 100;
    script.finalStatus = 2;
    // One inner list per run of the command. Each read of the error pair takes the next value of
    // the current run, and the last value then repeats.
    script.runs = {{0x8000000, 14}, {0}};
    machine->SetScript(5, script);
    ASSERT_EQ(Write(kCommand, 5), 0);
    EXPECT_EQ(Read(kCommand), 5);
    EXPECT_EQ(Read(kStatus), SystemManagerMachine::kRunningStatus);
    EXPECT_EQ(Write(kCommand, 6), -1 - 6) << "busy";
    EXPECT_EQ(Read(kModbusError), SystemManagerMachine::kBusyModbusError);
    Wait(150);
    EXPECT_EQ(Read(kCommand), 0);
    EXPECT_EQ(Read(kStatus), 2);
    EXPECT_EQ(Read(kError, 2), 0x8000000);
    EXPECT_EQ(Read(kError, 2), 14);
    EXPECT_EQ(Read(kError, 2), 14) << "the last value stays";
    ASSERT_EQ(Write(kCommand, 5), 0);
    Wait(150);
    EXPECT_EQ(Read(kError, 2), 0) << "the second run";
    // The refused 6 is listed too: the machine records commands as they arrive, not only those it
    // starts.
    EXPECT_EQ(machine->Commands(), (std::vector<uint32_t>{5, 6, 5}));
}

TEST_F(SystemManagerMachineTest, WatchdogAndForcing) {
    SystemCommandScript watched;
    watched.durationMs = -1;
    watched.watchdog = true;
    machine->SetScript(1010, watched);
    ASSERT_EQ(Write(kCommand, 1010), 0);
    // Three feeds a second apart keep the command alive for 3 s, longer than the 2.1 s of silence
    // that ends it below. Each feed writes the number of the running command.
    for (int i = 0; i < 3; ++i) {
        Wait(1000);
        ASSERT_EQ(Write(kWatchdog, 1010), 0);
    }
    EXPECT_EQ(Read(kCommand), 1010) << "fed: still running";
    Wait(2100);
    EXPECT_EQ(Read(kCommand), 0);
    EXPECT_TRUE(machine->WatchdogExpired());
    EXPECT_EQ(Read(kError, 2), SystemManagerMachine::kWatchdogError);

    SystemCommandScript refused;
    refused.durationMs = 0;
    refused.runs = {{0x8000000, 8}};
    // With forcing written before the command, the run reports these errors instead of the ones in
    // runs.
    refused.forcedErrors = {0};
    machine->SetScript(10, refused);
    ASSERT_EQ(Write(kCommand, 10), 0);
    EXPECT_EQ(Read(kError, 2), 0x8000000);
    ASSERT_EQ(Write(kForcing, 1), 0);
    ASSERT_EQ(Write(kCommand, 10), 0);
    EXPECT_EQ(Read(kError, 2), 0) << "the forced run";
    EXPECT_EQ(machine->ForcingWrites(), 1);
}

TEST_F(SystemManagerMachineTest, EndOfMovementEndsTheRunningCommand) {
    SystemCommandScript routine;
    routine.durationMs = -1;
    routine.finalStatus = 5;
    machine->SetScript(1001, routine);
    ASSERT_EQ(Write(kCommand, 1001), 0);
    ASSERT_EQ(Write(kCommand, SystemManagerMachine::kMoveEndCommand), 0) << "taken while the routine runs";
    EXPECT_EQ(Read(kCommand), SystemManagerMachine::kMoveEndCommand);
    EXPECT_EQ(Write(kCommand, 1001), -1 - 6) << "any other command still waits for the end";
    // Covers the end command's own run; afterwards the register reads 0 and does not go back to
    // 1001.
    Wait(150);
    EXPECT_EQ(Read(kCommand), 0) << "the routine is over with the end";
    EXPECT_EQ(Read(kError, 2), 0);

    SystemCommandScript refusedEnd;
    refusedEnd.exception = 4;
    // Set together with an exception to show which one wins: the refusal does, and the routine
    // keeps running.
    refusedEnd.endsRunning = true;
    machine->SetScript(SystemManagerMachine::kMoveEndCommand, refusedEnd);
    ASSERT_EQ(Write(kCommand, 1001), 0);
    EXPECT_EQ(Write(kCommand, SystemManagerMachine::kMoveEndCommand), -1 - 4);
    EXPECT_EQ(Read(kCommand), 1001) << "a refused end leaves the routine running";
}

TEST(SystemManagerScenario, Directives) {
    DeviceSimulator sim;
    sim.AddItems({DictionaryItem{"SystemManagerCommand", true, 70, 2, false, true, true, {}},
                  DictionaryItem{"SystemManagerError", true, 97, 4, false, true, false, {}}});
    std::string error;
    ASSERT_TRUE(sim.ApplyScenario("sysman\nsyscmd value=2 duration=0 error=0x8000000 reason=14 then=0\n", ".", &error))
        << error;
    ASSERT_NE(sim.SystemManager(), nullptr);
    DeviceSimulator bare;
    EXPECT_FALSE(bare.ApplyScenario("sysman\n", ".", &error));
    EXPECT_EQ(error, "scenario line 1: the dictionary has no SystemManagerCommand");
    // This simulator already has its manager, so the refusal comes from the line itself, which
    // gives no value for the command.
    EXPECT_FALSE(sim.ApplyScenario("syscmd duration=5\n", ".", &error));
}
