/*
 * Runs one phasing or direction move of the drive's own procedure on the worker thread of run_ and
 * posts a message to the page when it is over. Start prepares the outcome, the end callback and
 * the stop watch under the run's lock; Worker then sets the procedure mode, writes the limits and
 * the command, and follows the move to its end. A phasing move is followed by the device's
 * watcher, a direction move by polling the status word. Finish ends the scope before it stores the
 * outcome, and the page collects that with TakeOutcome.
 */
#include "device/motion/PhaseDirectionRun.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "device/motion/MotionScope.h"
#include "device/values/ValueText.h"
#include "platform/StrPrintf.h"

namespace {

constexpr int kOperationEnabled = 4, kFault = 7;

}  // namespace

// Travel time plus slack, rounded up: 500 increments at 2000 per second give 250 ms plus kSlackMs.
// The sign of the distance does not matter, and a speed that is zero, negative or not finite gives
// the longest bound.
uint32_t CPhaseDirectionRun::DirectionBoundMs(double distanceInc, double speedIncPerS) {
    if (!std::isfinite(distanceInc) || !std::isfinite(speedIncPerS) || speedIncPerS <= 0) return kLongestMoveMs;
    const double ms = std::fabs(distanceInc) / speedIncPerS * 1000.0 + kSlackMs;
    // Capped before the cast, since converting a double too large for uint32_t is undefined.
    if (!std::isfinite(ms) || ms >= kLongestMoveMs) return kLongestMoveMs;
    return static_cast<uint32_t>(std::ceil(ms));
}

CPhaseDirectionRun::CPhaseDirectionRun(CTesk& device, platform::WindowHandle page, platform::Clock& clock)
    : device_(device), page_(page), clock_(clock), run_(device, TeskPage::Other, clock) {}

// The end is asked for first, so that it carries the reason Destroyed and releases the watch;
// Close then joins the threads, which use this object.
CPhaseDirectionRun::~CPhaseDirectionRun() {
    Stop(MotionEnd::Destroyed);
    run_.Close();
}

bool CPhaseDirectionRun::Busy() const { return run_.Busy(); }

// Hands the outcome over once: a second call gets an empty one.
PhaseDirectionOutcome CPhaseDirectionRun::TakeOutcome() {
    std::lock_guard lock(run_.Mutex());
    return std::exchange(outcome_, PhaseDirectionOutcome{});
}

// Call with run_.Mutex() held. There is no watch before the first start.
void CPhaseDirectionRun::ReleaseWatch() {
    if (watch_) watch_->keepWaiting = false;
}

bool CPhaseDirectionRun::Start(bool direction, int32_t command, const PhaseDirectionLimits& limits, uint32_t boundMs,
                               std::string* error) {
    CMotionRun::StartOptions options;
    // Runs under the run's lock, so it only stores the callback. The scope is not null because
    // takeScope keeps its default of true.
    options.prepare = [this](CMotionScope* scope, bool) {
        outcome_ = {};
        // A lost link or a disconnection ends the scope from elsewhere: the worker stops waiting then.
        scope->SetEndedCallback([this](MotionEnd reason) { run_.ClaimEnd(reason, [this] { ReleaseWatch(); }); });
        // A new watch for each start, as the last one may have been left with keepWaiting false.
        watch_ = std::make_unique<CTesk::TuningStopWatch>();
    };
    return run_.Start(
        error,
        [this, direction, command, limits, boundMs](std::stop_token stop) {
            Worker(stop, direction, command, limits, boundMs);
        },
        options);
}

// Does not wait for the worker: the outcome arrives later, with the message.
void CPhaseDirectionRun::Stop(MotionEnd reason) {
    // The worker's stop wakes the watcher's own wait too.
    run_.RequestEnd(reason, [this] { ReleaseWatch(); });
}

std::string CPhaseDirectionRun::CommandName(int32_t command, bool direction) const {
    if (!direction) return "MOVE";
    return command == kBackCommand ? "NEG" : "POS";
}

// The reason passed in counts only if this call is the one that ends the scope; an earlier end
// keeps its own, so a worker that reports Done after a lost link still publishes LinkLost.
void CPhaseDirectionRun::Finish(MotionEnd reason, PhaseDirectionOutcome outcome) {
    run_.Finish(
        reason,
        [&](CMotionScope& scope, int result) {
            outcome.reason = scope.Reason();
            if (result != 0) {
                outcome.failed = true;
                // A drive that could not be disabled replaces any earlier error text, being the
                // more urgent news; other end failures only fill an empty one.
                if (scope.DisableFailed())
                    outcome.error = strprintf(CTesk::kTuningStopNotDisabled, scope.EndError().c_str());
                else if (outcome.error.empty())
                    outcome.error = scope.EndError();
            }
            // Checked apart from the result, because the end steps return 0 when the device is
            // offline.
            if (outcome.reason == MotionEnd::LinkLost || outcome.reason == MotionEnd::Disconnected) {
                outcome.failed = true;
                if (outcome.error.empty()) outcome.error = kLinkLost;
            }
        },
        [&] { outcome_ = outcome; },
        [&] { platform::postMessage(page_, kEndedMessage, 0, outcome.direction ? 1 : 0); });
}

void CPhaseDirectionRun::Worker(std::stop_token stop, bool direction, int32_t command, PhaseDirectionLimits limits,
                                uint32_t boundMs) {
    // If the stop was already requested, this callback runs inside the constructor, so the run's
    // mutex must not be held here. Taking the mutex before notifying keeps a waiter from missing
    // the wake between its check and its sleep.
    std::stop_callback wake(stop, [this] {
        std::lock_guard lock(run_.Mutex());
        ReleaseWatch();
        run_.Wake().notify_all();
    });
    // This reference keeps the scope alive until Worker returns, even after the run has let go of
    // its own.
    const std::shared_ptr<CMotionScope> scope = run_.Scope();
    CTesk::TuningStopWatch* watch = nullptr;
    {
        std::lock_guard lock(run_.Mutex());
        // Stays valid without the lock: only a new start replaces the watch, and that joins this
        // worker first.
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
    if (run_.Ending(stop)) return Finish(MotionEnd::Stopped, outcome);
    // A refused precondition: nothing but reads has reached the drive.
    if (!device_.IsHardwareEnableOn()) return failed(kHardwareEnable);
    if (run_.Ending(stop)) return Finish(MotionEnd::Stopped, outcome);

    std::string error;
    // The default options carry no stop token; a stop gets through by ending the scope, which
    // makes the commands inside return kEnded.
    if (const int code = scope->StartProcedureMode(&error); code != 0) {
        if (code == CMotionScope::kEnded || run_.Ending(stop)) return Finish(MotionEnd::Stopped, outcome);
        return failed(error, device_.LastErrorText());
    }
    struct Write {
        const char* cell;
        int32_t value;
        const char* failure;
    };
    // The command comes last because it sets the move going, and the limits must be in the drive
    // by then.
    const Write writes[] = {{"Max_Movement", limits.maxMovement, "Relative position write error"},
                            {"Direction_Speed", limits.directionSpeed, "Speed value write error"},
                            {"Direction_Current", limits.directionCurrent, "% of rated current write error"},
                            {CMotionScope::kProcedureCommandCell, command, "Tuning command write error"}};
    for (const Write& w : writes) {
        // Each write is a command of its own, so an end can come between two of them and the rest
        // are not sent. The cast keeps the bits of a negative value: -1 goes out as 0xFFFFFFFF.
        const int written = scope->Command([&] { return device_.WriteValue(w.cell, static_cast<uint32_t>(w.value)); });
        if (written == CMotionScope::kEnded || run_.Ending(stop)) return Finish(MotionEnd::Stopped, outcome);
        if (written != 0) return failed(w.failure, device_.LastErrorText());
    }
    // Set only once all four writes went through; an outcome without it means the command was not
    // confirmed as written.
    outcome.commanded = true;
    const std::string name = CommandName(command, direction);

    if (!direction) {
        // The phasing move: the drive clears the command at its end, within the watcher's bound.
        watch->procedure = name;
        watch->clock = &clock_;
        watch->scope = scope;
        watch->waiting = true;
        // Blocks until the watcher is through or released; failure and detail are read only after
        // it returns.
        device_.Thread_TuningRegulatorCommandStop(*watch, stop);
        if (!watch->failure.empty()) return failed(watch->failure, watch->detail);
        if (run_.Ending(stop)) return Finish(MotionEnd::Stopped, outcome);
        // A drive that left the move in Fault gives no verdict.
        uint32_t word = 0;
        // Only a status word that was read and shows Fault fails the move; a failed read leaves it
        // Done.
        if (device_.ReadValue(device_.m_statusWordCellName.c_str(), &word) == 0 &&
            Cia402StateFromStatusword(word) == kFault)
            return failed(kDriveFault);
        return Finish(MotionEnd::Done, outcome);
    }

    // The direction move: the drive enables itself and leaves Operation Enable at its end.
    if (!run_.PauseUnlessEnding(stop, kSettleMs)) return Finish(MotionEnd::Stopped, outcome);
    // Counted from after the settling pause, which gives the drive time to enable; polled at once,
    // a state not yet enabled would pass for a finished move.
    const uint64_t deadline = clock_.NowMs() + boundMs;
    int failedReads = 0;
    for (;;) {
        uint32_t word = 0;
        if (device_.ReadValue(device_.m_statusWordCellName.c_str(), &word) != 0) {
            if (run_.Ending(stop)) return Finish(MotionEnd::Stopped, outcome);
            if (++failedReads >= kFailedReadsInARow) return failed(kReadError, device_.LastErrorText());
        } else {
            // Only failures in a row count, so a single good read starts the count again.
            failedReads = 0;
            const int state = Cia402StateFromStatusword(word);
            if (state == kFault) return failed(kDriveFault);
            if (state != kOperationEnabled) return Finish(MotionEnd::Done, outcome);
        }
        const uint64_t now = clock_.NowMs();
        // Tested after the state, so a move that has ended is reported as done even at the
        // deadline, and a bound of 0 still gets one read.
        if (now >= deadline) return failed(strprintf(CTesk::kTuningStopTimeOut, name.c_str()));
        // The last pause is cut to the time left; the check above guarantees now is below
        // deadline, so the unsigned difference cannot wrap.
        if (!run_.PauseUnlessEnding(stop, static_cast<uint32_t>(std::min<uint64_t>(kPollMs, deadline - now))))
            return Finish(MotionEnd::Stopped, outcome);
    }
}
