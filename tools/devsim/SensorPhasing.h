#pragma once
// The drive's feedback-sensor phasing behind its system-manager commands: the phasing enables the
// drive, turns the electric angle, reports its status and disables the drive at its end; the phasing
// test does the same and leaves the angle error it measured.
#include <cstdint>
#include <optional>

namespace devsim {

class DeviceSimulator;
class SystemManagerMachine;

class SensorPhasing {
public:
    // "SensorPhasingStatus" values the drive reports.
    static constexpr uint32_t kRunning = 1, kDone = 2, kFailed = 3;
    // What a phasing turns the electric angle by at its start and at its end (tenths of a degree).
    static constexpr uint32_t kAngleStep = 1200;
    // The angle error a phasing test measures (tenths of a degree).
    static constexpr int32_t kTestAngleError = 25;
    static constexpr int kRunMs = 300;

    // Wires the commands the description names; false when it names none of them.
    bool Attach(DeviceSimulator& sim, SystemManagerMachine& manager);

private:
    struct Cell {
        uint16_t address = 0;
        uint32_t size = 0;
    };
    std::optional<Cell> Find(const char* name) const;
    void Set(const std::optional<Cell>& cell, uint32_t value);
    uint32_t Get(const std::optional<Cell>& cell) const;
    void StartLocked();
    void EndLocked(bool completed, bool test);

    DeviceSimulator* sim_ = nullptr;
    std::optional<Cell> status_, angle_, microStepAngle_, angleError_;
};

}  // namespace devsim
