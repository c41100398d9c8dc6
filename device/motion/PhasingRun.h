#pragma once
// The drive side of the Phasing page's commands: the feedback-sensor phasing, its test and its save
// run through the system manager on a worker, so that the page stays live; the two that move the
// motor hold the device's one safe end from before their command and end through it, on success,
// failure, Disable and destruction alike. The page learns the result by a posted message.
#include <cstdint>
#include <string>

#include "device/motion/MotionRun.h"
#include "platform/Messages.h"

class CTesk;

struct PhasingOutcome {
    std::string command;
    int result = 0;       // 0, or the system manager's or the end's failure
    std::string message;  // the failure's text
    bool moved = false;   // the command moved the motor (its end ran)
};

class CPhasingRun {
public:
    static constexpr const char* kPhasing = "SYS_CV_SENSOR_PHASING";
    static constexpr const char* kSave = "SYS_CV_SENSOR_PHASING_SAVE";
    static constexpr const char* kTest = "SYS_CV_SENSOR_PHASING_TEST";
    // Posted to the page when a command has ended (and its end through the scope is done).
    static constexpr platform::UINT kEndedMessage = 0x418;

    CPhasingRun(CTesk& device, platform::WindowHandle page);
    ~CPhasingRun();
    CPhasingRun(const CPhasingRun&) = delete;
    CPhasingRun& operator=(const CPhasingRun&) = delete;

    // Runs the command on the worker; false with the reason when a command of this page or another
    // procedure has not ended. `moves`: the command moves the motor (it takes the safe end).
    bool Start(const std::string& command, bool waitForStatus, bool moves, std::string* error);
    // The safe end at once (a running command gives way to its end of movement); without a run of
    // this page the drive is disabled all the same. 0, or the failure's code.
    int Disable();
    bool Busy() const;
    PhasingOutcome TakeOutcome();

private:
    void Worker(std::string command, bool waitForStatus);

    CTesk& device_;
    const platform::WindowHandle page_;
    PhasingOutcome outcome_;
    // Last: its threads are joined before the members they use go.
    CMotionRun run_;
};
