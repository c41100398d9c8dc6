/*
 * Gives motion tests a ready drive: dictionary or profile loaded, state machine and motor enabled,
 * and time under the test's control. Write and Read turn cell names into Modbus frames for
 * HandleFrame, choosing the function and register count by the cell's size, so a test sees what a
 * master would see. The simulated time moves only through the clock, and the device catches up
 * when a request reaches it. A test therefore calls Enable first, then Advance, and then reads
 * cells.
 */
#pragma once
// The shipped servo drive with its motor on the manual clock, spoken to frame by frame.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/Clock.h"
#include "platform/Crc16.h"
#include "tools/devsim/DeviceSimulator.h"
#include "tools/devsim/DriveMachine.h"
#include "tools/devsim/Motion.h"
#include "tools/devsim/SystemManagerMachine.h"

namespace motiontest {

// Inline, so that several test sources can include this header and still link.
inline std::string ShippedDescription() {
    return (std::filesystem::path(SOLVANE_SOURCE_DIR) / "data" / "devices" / "ServoDrive_1201.xml").string();
}

// Works on its own copy of the frame and appends the CRC low byte first.
inline std::vector<uint8_t> Framed(std::vector<uint8_t> frame) {
    const uint16_t crc = Crc16Modbus(frame.data(), frame.size());
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

// A simulated drive whose clock the test moves.
class MotionDrive {
public:
    // The order matters: the clock comes first, and the drive can be enabled only once the
    // dictionary has brought its controlword and statusword cells. The checks are EXPECT because
    // ASSERT returns a value-less result and cannot be used in a constructor, so a failed load is
    // reported and construction goes on.
    explicit MotionDrive(const std::string& scenario = "", const std::string& description = ShippedDescription()) {
        std::string error;
        // A profile brings its dictionary, motor and faults; the machine's delays stay 0 here.
        const bool profile = description.ends_with(".scenario");
        sim.SetClock(&clock);
        if (profile)
            EXPECT_TRUE(sim.LoadScenario(description, &error)) << error;
        else
            EXPECT_TRUE(sim.LoadDictionary(description, &error)) << error;
        devsim::DriveOptions options;
        options.stepDelayMs = 0;
        options.modeDelayMs = 0;
        drive = sim.EnableDrive(options);
        // A motor that the profile has set up is kept, so that its settings are not replaced by
        // the defaults.
        motion = profile && sim.Motion() ? sim.Motion() : sim.EnableMotion({});
        // The extra lines come last, so they meet a device that already has its drive and motor.
        if (!scenario.empty()) {
            EXPECT_TRUE(sim.ApplyScenario(scenario, ".", &error)) << error;
        }
    }

    // The exception code, 0 for the echo, -1 for silence.
    int Write(const std::string& cell, int64_t value) {
        const auto item = sim.FindItem(cell);
        EXPECT_TRUE(item) << cell;
        if (!item) return -1;
        const uint16_t a = item->modbusAddress;
        // Negative values wrap to two's complement: -5 becomes 0xFFFFFFFB, and a 2-byte cell sends
        // its low half, 0xFFFB.
        const uint32_t raw = static_cast<uint32_t>(value);
        std::vector<uint8_t> frame;
        // Cells above 2 bytes need function 16 with two registers, low word first. Smaller ones,
        // even of a single byte, take one whole register with function 6.
        if (item->size > 2) {
            frame = {1,
                     16,
                     static_cast<uint8_t>(a >> 8),
                     static_cast<uint8_t>(a),
                     0,
                     2,
                     4,
                     static_cast<uint8_t>(raw >> 8),
                     static_cast<uint8_t>(raw),
                     static_cast<uint8_t>(raw >> 24),
                     static_cast<uint8_t>(raw >> 16)};
        } else {
            frame = {1,
                     6,
                     static_cast<uint8_t>(a >> 8),
                     static_cast<uint8_t>(a),
                     static_cast<uint8_t>(raw >> 8),
                     static_cast<uint8_t>(raw)};
        }
        int delay = 0;
        const auto answer = sim.HandleFrame(Framed(frame), &delay);
        if (answer.empty()) return -1;
        return answer[1] & 0x80 ? answer[2] : 0;
    }
    // The cell's value as its type reads (nullopt on an exception or silence).
    std::optional<int64_t> Read(const std::string& cell) {
        const auto item = sim.FindItem(cell);
        EXPECT_TRUE(item) << cell;
        if (!item) return std::nullopt;
        const uint16_t a = item->modbusAddress;
        const uint8_t count = item->size > 2 ? 2 : 1;
        int delay = 0;
        const auto answer =
            sim.HandleFrame(Framed({1, 3, static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a), 0, count}), &delay);
        // A full answer is 5 bytes (slave, function, byte count, CRC) plus 2 for each register.
        // This check must come before the data bytes are indexed.
        if (answer.size() < 5u + 2 * count || (answer[1] & 0x80)) return std::nullopt;
        uint32_t raw = static_cast<uint32_t>(answer[3] << 8 | answer[4]);
        if (count == 2) raw |= static_cast<uint32_t>(answer[5] << 8 | answer[6]) << 16;
        const unsigned bits = 8 * item->size;
        // Drops the upper bits of a register that a 1-byte cell does not use. The condition is
        // needed because shifting a 32-bit value by 32 is undefined.
        if (bits < 32) raw &= (1u << bits) - 1;
        if (!item->isSigned) return raw;
        if (bits == 32) return static_cast<int32_t>(raw);
        // Sign extension by hand: 0x81 in a signed 1-byte cell has its top bit set, so it becomes
        // 129 - 256 = -127.
        return (raw >> (bits - 1)) & 1 ? static_cast<int64_t>(raw) - (int64_t{1} << bits) : raw;
    }
    // 0 also stands for a read that failed, so a test that must tell the two apart should call
    // Read itself.
    uint16_t Status() { return static_cast<uint16_t>(Read("statusword").value_or(0)); }
    void Advance(int ms) {
        clock.Advance(std::chrono::milliseconds(ms));
        Read("statusword");  // the device catches up on its next request
    }
    // Mode, then the enable sequence up to Operation Enable.
    void Enable(int mode) {
        Write("ModeOfOperation", mode);
        // The three words lead from state 1 through 2 and 3 to 4. Their results are not checked
        // here, so a drive that refuses one shows only in its status.
        for (int word : {6, 7, 15}) Write("controlword", word);
        Advance(1);
    }

    // Declared before the simulator that points to it, so that it outlives it.
    platform::ManualClock clock;
    devsim::DeviceSimulator sim;
    // Both pointers come from the simulator and are not deleted here.
    devsim::DriveMachine* drive = nullptr;
    devsim::MotionEngine* motion = nullptr;
};

}  // namespace motiontest
