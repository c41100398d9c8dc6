/*
 * Runs one system manager command on a worker thread and keeps its result for the page. Start
 * clears outcome_ and launches Worker, which records the present mode when the motor is to move,
 * executes the command and ends the run through CMotionRun. That end stores outcome_ and then
 * posts kEndedMessage, on which the page calls TakeOutcome.
 */
#include "device/motion/PhasingRun.h"

#include <utility>

#include "device/motion/MotionScope.h"
#include "device/tesk/Tesk.h"

CPhasingRun::CPhasingRun(CTesk& device, platform::WindowHandle page)
    : device_(device), page_(page), run_(device, TeskPage::Other, platform::SystemClock()) {}

CPhasingRun::~CPhasingRun() {
    // The end first: the command the worker waits for gives way to it.
    run_.RequestEnd(MotionEnd::Destroyed);
    run_.Close();
}

bool CPhasingRun::Busy() const { return run_.Busy(); }

PhasingOutcome CPhasingRun::TakeOutcome() {
    std::lock_guard lock(run_.Mutex());
    // The exchange leaves a default outcome behind, so a second call returns result 0 with an
    // empty command, which is no sign of success.
    return std::exchange(outcome_, PhasingOutcome{});
}

bool CPhasingRun::Start(const std::string& command, bool waitForStatus, bool moves, std::string* error) {
    CMotionRun::StartOptions options;
    // Worker learns of this choice by whether run_.Scope() gives it a scope.
    options.takeScope = moves;
    options.prepare = [this](CMotionScope*, bool) { outcome_ = {}; };
    return run_.Start(
        error, [this, command, waitForStatus](std::stop_token) { Worker(command, waitForStatus); }, options);
}

void CPhasingRun::Worker(std::string command, bool waitForStatus) {
    const std::shared_ptr<CMotionScope> scope = run_.Scope();
    PhasingOutcome outcome;
    outcome.command = command;
    outcome.moved = scope != nullptr;
    if (scope) {
        uint32_t display = 0;
        if (device_.ReadValue(device_.m_modeCellName.c_str(), &display) == 0) {
            scope->SetModeFound(static_cast<int8_t>(display));
        } else {
            // The nonzero result skips the command below, yet the run still goes through Finish,
            // so the page gets its message.
            outcome.result = -1;
            outcome.message = device_.m_modeCellName + " read error";
        }
        scope->SetSystemManager(true);
    }
    if (outcome.result == 0) {
        std::string message;
        outcome.result = device_.SystemManager().Execute(command.c_str(), waitForStatus, 0, true, &message);
        if (outcome.result != 0) outcome.message = message.empty() ? "Error sending " + command : message;
    }
    run_.Finish(
        outcome.result == 0 ? MotionEnd::Done : MotionEnd::Failed,
        [&](CMotionScope& ended, int result) {
            // A failure of the command keeps its own text; the end's failure is reported only
            // after a command that succeeded.
            if (result != 0 && outcome.result == 0) {
                outcome.result = result;
                outcome.message = ended.EndError();
            }
        },
        [&] { outcome_ = outcome; }, [&] { platform::postMessage(page_, kEndedMessage); });
}

int CPhasingRun::Disable() {
    // Returning 0 here means that an end is under way, not that the drive is already disabled.
    switch (run_.RequestEnd(MotionEnd::Stopped)) {
    case CMotionRun::EndRequest::Started:
    case CMotionRun::EndRequest::AlreadyEnding: return 0;
    case CMotionRun::EndRequest::NoRun: break;
    }
    return device_.DisableOperation();
}
