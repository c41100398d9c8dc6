/*
 * Runs one motor move on a worker thread inside a motion scope and posts a message to the page
 * when it is over. Start takes the scope and launches Worker, which writes the limits and the
 * command and then waits for the drive. Stop and the scope's own callback set ending_ and wake the
 * worker; each path that ends a started move goes through Finish, which ends the scope and stores
 * the outcome for TakeOutcome. mutex_ guards the state shared by these threads and must be free
 * while the worker calls End, because the callback takes it.
 */
#include "device/PhaseDirectionRun.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "device/MotionScope.h"
#include "device/ValueText.h"
#include "platform/StrPrintf.h"

namespace {

// State numbers as Cia402StateFromStatusword returns them.
constexpr int kOperationEnabled = 4, kFault = 7;

}  // namespace

// The longest time a move may take: distance over speed plus a slack. 10000 increments at 5000 per
// second give 2000 ms plus kSlackMs. The sign of the distance does not matter, and unusable
// numbers give the general upper limit.
uint32_t CPhaseDirectionRun::DirectionBoundMs(double distanceInc, double speedIncPerS) {
    if (!std::isfinite(distanceInc) || !std::isfinite(speedIncPerS) || speedIncPerS <= 0) return kLongestMoveMs;
    const double ms = std::fabs(distanceInc) / speedIncPerS * 1000.0 + kSlackMs;
    // Tested before the cast, since converting a double that does not fit into uint32_t is
    // undefined.
    if (!std::isfinite(ms) || ms >= kLongestMoveMs) return kLongestMoveMs;
    return static_cast<uint32_t>(std::ceil(ms));
}

CPhaseDirectionRun::CPhaseDirectionRun(CTesk& device, platform::WindowHandle page, platform::Clock& clock)
    : device_(device), page_(page), clock_(clock) {}

// The threads use this object's members, so the move is told to end and the threads are joined
// before the members go away.
CPhaseDirectionRun::~CPhaseDirectionRun() {
    Stop(MotionEnd::Destroyed);
    JoinRunThreads(ender_, worker_);
    EndHeldScope(mutex_, scope_);
}

bool CPhaseDirectionRun::Busy() const {
    std::lock_guard lock(mutex_);
    return busy_;
}

PhaseDirectionOutcome CPhaseDirectionRun::TakeOutcome() {
    std::lock_guard lock(mutex_);
    // Leaves a default outcome behind, so each result is handed out once.
    return std::exchange(outcome_, PhaseDirectionOutcome{});
}

bool CPhaseDirectionRun::Start(bool direction, int32_t command, const PhaseDirectionLimits& limits, uint32_t boundMs,
                               std::string* error) {
    std::lock_guard lock(mutex_);
    if (busy_) {
        if (error) *error = CMotionScope::kStillRunning;
        return false;
    }
    // The previous run's threads have done their work: only their joins are left.
    if (worker_.joinable()) worker_.join();
    if (ender_.joinable()) ender_.join();
    scope_ = CMotionScope::Begin(device_, TeskPage::Other, error);
    if (!scope_) return false;
    busy_ = true;
    ending_ = false;
    outcome_ = {};
    // A lost link or a disconnection ends the scope from elsewhere: the worker stops waiting then.
    scope_->SetEndedCallback([this](MotionEnd reason) {
        std::lock_guard guard(mutex_);
        // The first reason stays: if Stop has already set one, the end it causes does not
        // overwrite it.
        if (!ending_) endReason_ = reason;
        ending_ = true;
        if (watch_) watch_->keepWaiting = false;
        wake_.notify_all();
    });
    // Made before the thread starts, because Worker picks up the pointer at its beginning.
    watch_ = std::make_unique<CTesk::TuningStopWatch>();
    worker_ = std::jthread([this, direction, command, limits, boundMs](std::stop_token stop) {
        Worker(stop, direction, command, limits, boundMs);
    });
    return true;
}

// Does nothing without a scope or when an end is already under way. The stop request comes after
// the lock is released: it runs the worker's stop callback in this very thread, and that callback
// locks mutex_, so inside the block it would deadlock.
void CPhaseDirectionRun::Stop(MotionEnd reason) {
    {
        std::lock_guard lock(mutex_);
        if (!scope_ || ending_) return;
        ending_ = true;
        endReason_ = reason;
        if (watch_) watch_->keepWaiting = false;
        wake_.notify_all();
        // The ender keeps its own reference, since Finish may reset scope_ while End is still
        // running.
        std::shared_ptr<CMotionScope> scope = scope_;
        // The end runs beside the worker: a command the worker waits for gives way to it.
        ender_ = std::jthread([scope, reason] { scope->End(reason); });
    }
    // Wakes the watcher's own wait too (its stop callback takes the lock).
    worker_.request_stop();
}

bool CPhaseDirectionRun::Ending(std::stop_token& stop) {
    std::lock_guard lock(mutex_);
    return ending_ || stop.stop_requested();
}

bool CPhaseDirectionRun::Pause(std::stop_token& stop, uint32_t ms) {
    // True only if the whole time passed with no end requested. The condition is tested under the
    // lock, so a request made just before the wait is not missed.
    std::unique_lock lock(mutex_);
    clock_.WaitFor(lock, wake_, std::chrono::milliseconds(ms), [&] { return stop.stop_requested() || ending_; });
    return !stop.stop_requested() && !ending_;
}

std::string CPhaseDirectionRun::CommandName(int32_t command, bool direction) const {
    if (!direction) return "MOVE";
    return command == kBackCommand ? "NEG" : "POS";
}

void CPhaseDirectionRun::Finish(MotionEnd reason, PhaseDirectionOutcome outcome) {
    std::shared_ptr<CMotionScope> scope;
    MotionEnd requested = reason;
    {
        std::lock_guard lock(mutex_);
        scope = scope_;
        // An end requested from outside outranks the worker's own view, so a stop that arrives
        // during the last step is not reported as Done.
        if (ending_) requested = endReason_;
    }
    if (scope) {
        const int result = scope->End(requested);
        outcome.reason = scope->Reason();
        if (result != 0) {
            // A drive that could not be disabled is the more urgent news and replaces an earlier
            // error; another failure to end fills in the text only if there is none.
            outcome.failed = true;
            if (scope->DisableFailed())
                outcome.error = strprintf(CTesk::kTuningStopNotDisabled, scope->EndError().c_str());
            else if (outcome.error.empty())
                outcome.error = scope->EndError();
        }
    }
    if (outcome.reason == MotionEnd::LinkLost || outcome.reason == MotionEnd::Disconnected) {
        // A lost connection makes the run a failure even if the worker had seen the move finish.
        outcome.failed = true;
        if (outcome.error.empty()) outcome.error = kLinkLost;
    }
    {
        std::lock_guard lock(mutex_);
        // The outcome is stored and busy_ cleared under one lock, before the message is posted. A
        // page that reacts to the message thus finds the result ready and may start the next move.
        outcome_ = outcome;
        scope_.reset();
        busy_ = false;
    }
    platform::postMessage(page_, kEndedMessage, 0, outcome.direction ? 1 : 0);
}

void CPhaseDirectionRun::Worker(std::stop_token stop, bool direction, int32_t command, PhaseDirectionLimits limits,
                                uint32_t boundMs) {
    // If the stop was requested before this line, the callback runs here at once, so an early
    // request is not lost.
    std::stop_callback wake(stop, [this] {
        std::lock_guard lock(mutex_);
        if (watch_) watch_->keepWaiting = false;
        wake_.notify_all();
    });
    std::shared_ptr<CMotionScope> scope;
    CTesk::TuningStopWatch* watch = nullptr;
    {
        std::lock_guard lock(mutex_);
        // The local reference outlives the reset in Finish. The watch stays valid through the run
        // because Start replaces it only after joining this thread.
        scope = scope_;
        watch = watch_.get();
    }
    PhaseDirectionOutcome outcome;
    outcome.direction = direction;
    const auto failed = [&](const std::string& text, const std::string& details = {}) {
        outcome.failed = true;
        outcome.error = text;
        outcome.details = details;
        Finish(MotionEnd::Failed, outcome);
    };
    if (!scope) return;
    if (Ending(stop)) return Finish(MotionEnd::Stopped, outcome);
    // A refused precondition: nothing but reads has reached the drive.
    if (!device_.IsHardwareEnableOn()) return failed(kHardwareEnable);
    if (Ending(stop)) return Finish(MotionEnd::Stopped, outcome);

    std::string error;
    if (const int code = scope->StartProcedureMode(&error); code != 0) {
        if (code == CMotionScope::kEnded || Ending(stop)) return Finish(MotionEnd::Stopped, outcome);
        return failed(error, device_.LastErrorText());
    }
    struct Write {
        const char* cell;
        int32_t value;
        const char* failure;
    };
    // The command comes last because it sets off the move: the limits must already be in the drive
    // by then.
    const Write writes[] = {{"Max_Movement", limits.maxMovement, "Relative position write error"},
                            {"Direction_Speed", limits.directionSpeed, "Speed value write error"},
                            {"Direction_Current", limits.directionCurrent, "% of rated current write error"},
                            {CMotionScope::kProcedureCommandCell, command, "Tuning command write error"}};
    for (const Write& w : writes) {
        const int written = scope->Command([&] { return device_.WriteValue(w.cell, static_cast<uint32_t>(w.value)); });
        // Tested before the error code, so that a write cut short by a stop is not reported as a
        // failed write.
        if (written == CMotionScope::kEnded || Ending(stop)) return Finish(MotionEnd::Stopped, outcome);
        if (written != 0) return failed(w.failure, device_.LastErrorText());
    }
    outcome.commanded = true;
    const std::string name = CommandName(command, direction);

    if (!direction) {
        // The phasing move: the drive clears the command at its end, within the watcher's bound.
        watch->procedure = name;
        watch->clock = &clock_;
        watch->scope = scope;
        watch->waiting = true;
        device_.Thread_TuningRegulatorCommandStop(*watch, stop);
        if (!watch->failure.empty()) return failed(watch->failure, watch->detail);
        if (Ending(stop)) return Finish(MotionEnd::Stopped, outcome);
        // A drive that left the move in Fault gives no verdict.
        uint32_t word = 0;
        if (device_.ReadValue(device_.m_statusWordCellName.c_str(), &word) == 0 &&
            Cia402StateFromStatusword(word) == kFault)
            return failed(kDriveFault);
        return Finish(MotionEnd::Done, outcome);
    }

    // The direction move: the drive enables itself and leaves Operation Enable at its end.
    if (!Pause(stop, kSettleMs)) return Finish(MotionEnd::Stopped, outcome);
    // The bound counts from after the settling pause. Without that pause the first read could find
    // the drive not yet in Operation Enabled and take this for the end of the move.
    const uint64_t deadline = clock_.NowMs() + boundMs;
    int failedReads = 0;
    for (;;) {
        uint32_t word = 0;
        if (device_.ReadValue(device_.m_statusWordCellName.c_str(), &word) != 0) {
            if (Ending(stop)) return Finish(MotionEnd::Stopped, outcome);
            // Only failures in a row count; one good read sets the counter back to 0.
            if (++failedReads >= kFailedReadsInARow) return failed(kReadError, device_.LastErrorText());
        } else {
            failedReads = 0;
            const int state = Cia402StateFromStatusword(word);
            if (state == kFault) return failed(kDriveFault);
            // Any state other than Operation Enabled and Fault means that the drive has finished
            // by itself.
            if (state != kOperationEnabled) return Finish(MotionEnd::Done, outcome);
        }
        const uint64_t now = clock_.NowMs();
        if (now >= deadline) return failed(strprintf(CTesk::kTuningStopTimeOut, name.c_str()));
        // The last pause is cut to the time left, so the status is read once more at the deadline
        // before the time-out is reported. `now` is below the deadline here, so the subtraction
        // cannot wrap.
        if (!Pause(stop, static_cast<uint32_t>(std::min<uint64_t>(kPollMs, deadline - now))))
            return Finish(MotionEnd::Stopped, outcome);
    }
}
