/*
 * Runs one system manager command on a worker thread and posts a message to the page when it is
 * done. For a command that moves the motor, Start first takes a motion scope, which Worker ends
 * afterwards; Disable can end it earlier from a second thread. mutex_ guards the scope, the busy
 * flag and the outcome that TakeOutcome hands out.
 */
#include "device/PhasingRun.h"

#include <utility>

#include "device/MotionScope.h"
#include "device/Tesk.h"

CPhasingRun::CPhasingRun(CTesk& device, platform::WindowHandle page) : device_(device), page_(page) {}

CPhasingRun::~CPhasingRun() {
    std::shared_ptr<CMotionScope> scope;
    {
        std::lock_guard lock(mutex_);
        // Only copied under the lock: the worker needs mutex_ to store its outcome, so joining it
        // with the lock held would never return.
        scope = scope_;
    }
    // The end first: the command the worker waits for gives way to it.
    if (scope) scope->End(MotionEnd::Destroyed);
    if (ender_.joinable()) ender_.join();
    if (worker_.joinable()) worker_.join();
}

bool CPhasingRun::Busy() const {
    std::lock_guard lock(mutex_);
    return busy_;
}

PhasingOutcome CPhasingRun::TakeOutcome() {
    std::lock_guard lock(mutex_);
    return std::exchange(outcome_, PhasingOutcome{});
}

bool CPhasingRun::Start(const std::string& command, bool waitForStatus, bool moves, std::string* error) {
    std::lock_guard lock(mutex_);
    if (busy_) {
        if (error) *error = CMotionScope::kStillRunning;
        return false;
    }
    if (worker_.joinable()) worker_.join();
    // The join also makes ender_ not joinable again, which Disable reads as "no end started yet"
    // in the new run.
    if (ender_.joinable()) ender_.join();
    if (moves) {
        scope_ = CMotionScope::Begin(device_, TeskPage::Other, error);
        if (!scope_) return false;
    }
    busy_ = true;
    outcome_ = {};
    worker_ = std::jthread([this, command, waitForStatus] { Worker(command, waitForStatus); });
    return true;
}

void CPhasingRun::Worker(std::string command, bool waitForStatus) {
    std::shared_ptr<CMotionScope> scope;
    {
        std::lock_guard lock(mutex_);
        scope = scope_;
    }
    PhasingOutcome outcome;
    outcome.command = command;
    outcome.moved = scope != nullptr;
    if (scope) {
        uint32_t display = 0;
        if (device_.ReadValue(device_.m_modeCellName.c_str(), &display) == 0) {
            // The mode is a signed byte, so a cell value of 255 becomes -1. If it cannot be read,
            // the command is not sent at all, but the scope is still ended below.
            scope->SetModeFound(static_cast<int8_t>(display));
        } else {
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
    if (scope) {
        const int ended = scope->End(outcome.result == 0 ? MotionEnd::Done : MotionEnd::Failed);
        // A failed end turns a successful command into a failure, but never hides the command's
        // own error.
        if (ended != 0 && outcome.result == 0) {
            outcome.result = ended;
            outcome.message = scope->EndError();
        }
    }
    {
        std::lock_guard lock(mutex_);
        outcome_ = outcome;
        scope_.reset();
        busy_ = false;
    }
    platform::postMessage(page_, kEndedMessage);
}

// With a scope, 0 means only that the end is under way, and a second call does not start another
// one. Without a scope the drive is disabled directly, in the caller's thread, and its result is
// returned.
int CPhasingRun::Disable() {
    std::shared_ptr<CMotionScope> scope;
    {
        std::lock_guard lock(mutex_);
        scope = scope_;
        if (scope && !ender_.joinable()) {
            ender_ = std::jthread([scope] { scope->End(MotionEnd::Stopped); });
            return 0;
        }
    }
    if (scope) return 0;
    return device_.DisableOperation();
}
