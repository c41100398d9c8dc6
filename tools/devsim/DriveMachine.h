#pragma once
// The drive's power stage as a CiA 402 state machine behind "controlword" and "statusword", with
// the mode of operation display that follows the requested mode and the permanent memory commands
// of "GestEEprom" (1 saves, 2 restores the defaults and restarts the drive).
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "tools/devsim/DeviceSimulator.h"

namespace devsim {

// What moves under the machine: told of every control word, it adds its bits to the status word.
class DriveMotion {
public:
    virtual ~DriveMotion() = default;
    // Called with the machine's lock held: `state` is the state the machine is in, `mode` the mode
    // the display shows.
    virtual void ControlWritten(uint16_t previous, uint16_t value, int state, int mode) = 0;
    virtual uint16_t StatusBits(int state, int mode) const = 0;
};

struct DriveOptions {
    int modeDelayMs = 100;        // the display follows "ModeOfOperation" after this; -1: never
    int eepromDelayMs = 300;      // "GestEEprom" 1 reads back 0 after this; -1: never
    uint16_t eepromStatus = 0;    // "EEpromCommandStatus" after a command
    int restartSilenceMs = 2500;  // "GestEEprom" 2: the drive answers nothing for so long; -1: for ever
    int stuckState = -1;          // the machine never leaves this state upwards (-1: none)
    int stepDelayMs = 20;         // each transition shows in the status word after this
};

// State numbers as the device decodes them: 0 Not Ready to Switch On ... 4 Operation Enable ... 7 Fault.
class DriveMachine final : public RegisterBehaviour, public std::enable_shared_from_this<DriveMachine> {
public:
    explicit DriveMachine(const DriveOptions& options) : options_(options) {}
    // Takes over the cells the dictionary has; false without "controlword" and "statusword".
    bool Attach(DeviceSimulator& sim);
    void SetOptions(const DriveOptions& options);

    void SetState(int state);
    int State() const;
    // The mode of operation the display shows (signed, as the 1-byte cell holds it).
    int DisplayedMode() const;
    uint16_t Controlword() const;
    void SetMotion(DriveMotion* motion);
    void RaiseFault();
    // Every value written to "controlword", in order.
    std::vector<uint16_t> ControlWrites() const;
    std::vector<uint16_t> EepromCommands() const;
    std::vector<uint16_t> ModeWrites() const;
    void ClearWrites();

    static uint16_t StatusWord(int state);

    uint8_t Read(uint16_t reg, uint16_t* value) override;
    uint8_t Write(uint16_t reg, uint16_t value) override;

private:
    void SettleLocked();
    uint64_t NowMs() const;
    bool Passed(uint64_t since, int delayMs) const;

    mutable std::mutex mutex_;
    DriveOptions options_;
    DeviceSimulator* sim_ = nullptr;
    std::optional<uint16_t> controlReg_, statusReg_, modeReg_, displayReg_, eepromReg_, eepromStatusReg_;
    int state_ = 1, target_ = 1;
    uint64_t stepTime_ = 0;
    uint16_t control_ = 0;
    uint16_t mode_ = 0, display_ = 0;
    uint64_t modeTime_ = 0;
    uint16_t eepromCommand_ = 0, eepromStatus_ = 0;
    uint64_t eepromTime_ = 0;
    DriveMotion* motion_ = nullptr;
    std::vector<uint16_t> controlWrites_, eepromCommands_, modeWrites_;
};

}  // namespace devsim
