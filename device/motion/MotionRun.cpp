/*
 * Runs one motion procedure at a time on a worker thread and sees to it that its scope is ended.
 * Start takes or reuses the scope and launches the worker. BeginEnd marks an end once; an ender
 * thread or the claiming caller carries it out, and Finish returns the object to idle. mutex_
 * guards the scope, the flags and the reason, while stop requests and the scope's End are made
 * without it, because the callbacks they set off take it.
 */
#include "device/motion/MotionRun.h"

#include <utility>

#include "device/motion/MotionScope.h"

CMotionRun::CMotionRun(CTesk& device, TeskPage page, platform::Clock& clock)
    : device_(device), page_(page), clock_(clock) {}

CMotionRun::~CMotionRun() { Close(); }

bool CMotionRun::Start(std::string* error, Work worker, const StartOptions& options) {
    std::lock_guard lock(mutex_);
    if (busy_ || ending_) {
        if (error) *error = CMotionScope::kStillRunning;
        return false;
    }
    // Runs with mutex_ held and before anything is changed, so a refusal leaves the last run's
    // state as it was.
    if (options.precondition && !options.precondition(error)) return false;
    // The last run's threads are through their work: only their joins are left.
    if (worker_.joinable()) worker_.join();
    if (ender_.joinable()) ender_.join();
    bool fresh = false;
    if (options.takeScope) {
        // A scope an end from elsewhere took (a lost link) is over: the start takes a fresh one.
        if (scope_ && scope_->Over()) scope_.reset();
        // A scope still held from the last run, as after ClearBusy, is used again, and fresh stays
        // false to tell prepare so.
        if (!scope_) {
            scope_ = CMotionScope::Begin(device_, page_, error);
            if (!scope_) return false;
            fresh = true;
        }
    }
    busy_ = true;
    ending_ = false;
    // Runs before the worker exists, so the worker finds everything prepared. The scope passed is
    // null when none is held.
    if (options.prepare) options.prepare(scope_.get(), fresh);
    worker_ = std::jthread(std::move(worker));
    return true;
}

// Expects mutex_ to be held. The first reason wins: a lost link reported after a stop gets
// AlreadyEnding, and the reason stays Stopped. A run without a scope cannot be ended this way and
// gives NoRun.
CMotionRun::EndRequest CMotionRun::BeginEnd(MotionEnd reason, const std::function<void()>& onEnding) {
    if (!scope_) return EndRequest::NoRun;
    if (ending_) return EndRequest::AlreadyEnding;
    ending_ = true;
    endReason_ = reason;
    if (onEnding) onEnding();
    wake_.notify_all();
    return EndRequest::Started;
}

CMotionRun::EndRequest CMotionRun::RequestEnd(MotionEnd reason, const std::function<void()>& onEnding) {
    std::stop_source stop;
    {
        std::lock_guard lock(mutex_);
        if (const EndRequest begun = BeginEnd(reason, onEnding); begun != EndRequest::Started) return begun;
        // The ender keeps its own share, so the scope outlives a Finish that resets scope_
        // meanwhile.
        std::shared_ptr<CMotionScope> scope = scope_;
        // The end runs beside the worker: a command the worker waits for gives way to it.
        ender_ = std::jthread([scope, reason] { scope->End(reason); });
        // The copy refers to the same stop state and stays usable after the lock is released.
        stop = worker_.get_stop_source();
    }
    // Outside the lock: the worker's stop callback takes it.
    stop.request_stop();
    return EndRequest::Started;
}

MotionEnd CMotionRun::ReasonOf(EndKind kind) {
    switch (kind) {
    case EndKind::Close: return MotionEnd::WindowClosed;
    case EndKind::Destroy: return MotionEnd::Destroyed;
    case EndKind::Lost: return MotionEnd::LinkLost;
    case EndKind::Stop:
    case EndKind::Disable: break;
    }
    return MotionEnd::Stopped;
}

// Here the given function does the ending instead of the scope's End, and the worker is not asked
// to stop.
CMotionRun::EndRequest CMotionRun::RequestEnd(EndKind kind, const Ender& ender) {
    EndRequest begun = EndRequest::NoRun;
    {
        std::lock_guard lock(mutex_);
        begun = BeginEnd(ReasonOf(kind), {});
        if (begun == EndRequest::Started)
            ender_ = std::jthread([ender, kind](std::stop_token stop) { ender(stop, kind); });
    }
    // Outside the lock: the ender's stop callback takes it.
    if (begun == EndRequest::AlreadyEnding && !StopsFirst(kind)) StopEnder();
    return begun;
}

// Marks the end without starting an ender: the caller that gets true has to carry it out, as Fail
// does through Finish.
bool CMotionRun::ClaimEnd(MotionEnd reason, const std::function<void()>& onEnding) {
    std::lock_guard lock(mutex_);
    return BeginEnd(reason, onEnding) == EndRequest::Started;
}

void CMotionRun::StopEnder() {
    std::stop_source stop;
    {
        std::lock_guard lock(mutex_);
        stop = ender_.get_stop_source();
    }
    stop.request_stop();
}

void CMotionRun::StopWorker() {
    std::stop_source stop;
    {
        std::lock_guard lock(mutex_);
        if (!busy_) return;
        stop = worker_.get_stop_source();
    }
    stop.request_stop();
}

// Joins without mutex_, which a worker in Pause or Finish needs in order to come to its end.
void CMotionRun::StopAndJoinWorker() {
    worker_.request_stop();
    if (worker_.joinable()) worker_.join();
}

void CMotionRun::Close() {
    // The ender is waited for without a stop request, so an end under way completes before the
    // worker is stopped.
    if (ender_.joinable()) ender_.join();
    if (worker_.joinable()) {
        worker_.request_stop();
        worker_.join();
    }
    // A scope the worker left held (its procedure going on in the drive) ends here, outside the
    // lock: the end's callback takes it.
    std::shared_ptr<CMotionScope> held;
    {
        std::lock_guard lock(mutex_);
        held = std::move(scope_);
    }
    if (held) held->End(MotionEnd::Destroyed);
}

void CMotionRun::Finish(MotionEnd reason, const std::function<void(CMotionScope&, int)>& ended,
                        const std::function<void()>& publish, const std::function<void()>& after) {
    std::shared_ptr<CMotionScope> scope;
    MotionEnd requested = reason;
    {
        std::lock_guard lock(mutex_);
        scope = scope_;
        // An end asked for earlier overrides the argument: after RequestEnd with Stopped, the
        // scope is ended as Stopped whatever the worker passes.
        if (ending_) requested = endReason_;
    }
    if (scope) {
        const int result = scope->End(requested);
        if (ended) ended(*scope, result);
    }
    {
        // The published result and the idle state appear under one lock, so nobody sees the run
        // idle with the old result.
        std::lock_guard lock(mutex_);
        if (publish) publish();
        scope_.reset();
        busy_ = ending_ = false;
    }
    // Runs unlocked, when Busy already answers false.
    if (after) after();
}

// Tells the scope's error first and the text after it. Without a scope nothing is told.
void CMotionRun::Finish(MotionEnd reason, const std::string& text, const Tell& tell,
                        const std::function<void()>& after) {
    Finish(
        reason,
        [&](CMotionScope& scope, int result) {
            if (result != 0) tell(scope.EndError());
            tell(text);
        },
        {}, after);
}

// Returns false, and tells nothing, when another end came first or no scope is held. The text is
// left out if the scope is already over.
bool CMotionRun::Fail(const std::string& text, const Tell& tell, const std::function<void()>& after) {
    if (!ClaimEnd(MotionEnd::Failed)) return false;
    if (const std::shared_ptr<CMotionScope> scope = Scope(); scope && !scope->Over()) tell(text);
    Finish(MotionEnd::Failed, std::string(), tell, after);
    return true;
}

// Leaves scope_ in place for a procedure that goes on without the worker; a later Start or Close
// deals with it.
void CMotionRun::ClearBusy() {
    std::lock_guard lock(mutex_);
    busy_ = false;
}

bool CMotionRun::Busy() const {
    std::lock_guard lock(mutex_);
    return busy_;
}

bool CMotionRun::EndAsked() const {
    std::lock_guard lock(mutex_);
    return ending_;
}

bool CMotionRun::BusyOrEnding() const {
    std::lock_guard lock(mutex_);
    return busy_ || ending_;
}

bool CMotionRun::HoldsScope() const {
    std::lock_guard lock(mutex_);
    return scope_ != nullptr;
}

// The returned share keeps the scope alive even if Finish lets go of it meanwhile.
std::shared_ptr<CMotionScope> CMotionRun::Scope() const {
    std::lock_guard lock(mutex_);
    return scope_;
}

bool CMotionRun::Ending(const std::stop_token& stop) const {
    std::lock_guard lock(mutex_);
    return ending_ || stop.stop_requested();
}

// Sits out the full time unless a stop is requested; a mere end request wakes it, but it goes on
// waiting. True means no stop was asked for.
bool CMotionRun::Pause(const std::stop_token& stop, uint32_t ms) {
    std::unique_lock lock(mutex_);
    clock_.WaitFor(lock, wake_, std::chrono::milliseconds(ms), [&] { return stop.stop_requested(); });
    return !stop.stop_requested();
}

// Gives up on an end request as well, which BeginEnd signals through wake_.
bool CMotionRun::PauseUnlessEnding(const std::stop_token& stop, uint32_t ms) {
    std::unique_lock lock(mutex_);
    clock_.WaitFor(lock, wake_, std::chrono::milliseconds(ms), [&] { return stop.stop_requested() || ending_; });
    return !stop.stop_requested() && !ending_;
}

// Taking the lock before notifying closes the gap between a waiter's test and its sleep, where a
// stop could otherwise go unnoticed until the time runs out.
void CMotionRun::Waker::operator()() const {
    std::lock_guard lock(run->mutex_);
    run->wake_.notify_all();
}
