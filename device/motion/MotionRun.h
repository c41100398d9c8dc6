#pragma once
// The frame of a run that enables the drive or moves the motor: the device's one safe end taken at
// the start and held by the run, the worker that commands the drive, the end asked for beside the
// worker on a thread of its own, the run's busy flag, and both threads joined (and a scope still held
// ended) before the run goes. The worker's own end goes through the scope first; what the run tells
// its page is published only after that end is done.
//
// The run's own state lives under Mutex(): the callbacks handed in as "under the lock" must not call
// back into the frame.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "device/tesk/TeskOwner.h"
#include "platform/Clock.h"

class CTesk;
class CMotionScope;

class CMotionRun {
public:
    using Work = std::function<void(std::stop_token)>;

    struct StartOptions {
        // The run commands the drive: it takes the safe end (a read-only command does not). A scope
        // the last start left held (ClearBusy) whose end has not begun serves the new start.
        bool takeScope = true;
        // Checked under the lock once the run is known not to be busy; false refuses the start with
        // nothing sent after it.
        std::function<bool(std::string* error)> precondition;
        // Under the lock, with the scope (null without one) and whether it was taken now: the run's
        // own state for the new run.
        std::function<void(CMotionScope* scope, bool fresh)> prepare;
    };

    // What RequestEnd did.
    enum class EndRequest { NoRun, AlreadyEnding, Started };

    CMotionRun(CTesk& device, TeskPage page, platform::Clock& clock);
    // The run's holder asks for its end first (its own reason and hooks); then Close.
    ~CMotionRun();
    CMotionRun(const CMotionRun&) = delete;
    CMotionRun& operator=(const CMotionRun&) = delete;

    // Refused with CMotionScope::kStillRunning while a run is busy or its end is under way, with the
    // precondition's reason, or with the device's reason while another procedure runs. The last run's
    // threads are joined (they are through their work), the scope is taken, `prepare` runs and the
    // worker starts.
    bool Start(std::string* error, Work worker, const StartOptions& options);

    // The end asked for, once a run: the reason kept for the run's own end, `onEnding` run under the
    // lock, the run's pauses woken, the scope's end started on the ender thread, then the worker told
    // to stop.
    EndRequest RequestEnd(MotionEnd reason, const std::function<void()>& onEnding = {});

    // The ends of a run that stops its motion itself before the safe end: Stop and the close wait for
    // standstill first; the others end at once and cut such a wait short.
    enum class EndKind { Stop, Close, Disable, Destroy, Lost };
    static MotionEnd ReasonOf(EndKind kind);
    static bool StopsFirst(EndKind kind) { return kind == EndKind::Stop || kind == EndKind::Close; }
    // The end asked for as above, `ender` on the ender thread in place of the scope's end (it stops
    // the worker itself); a later end that does not stop first cuts a wait of that ender short.
    using Ender = std::function<void(std::stop_token, EndKind)>;
    EndRequest RequestEnd(EndKind kind, const Ender& ender);
    // The end begun without an ender (a failure on the worker, an end from elsewhere): false when no
    // scope is held or the end was asked already. `onEnding` as above.
    bool ClaimEnd(MotionEnd reason, const std::function<void()>& onEnding = {});
    // The ender told to stop (a stop's wait cut short), the worker told to stop (when busy), and the
    // worker stopped and joined (from the ender).
    void StopEnder();
    void StopWorker();
    void StopAndJoinWorker();
    // The threads joined (the ender first, then the worker told to stop) and a scope still held
    // ended: no thread of the run outlives this.
    void Close();

    // The worker's end: the scope ended (with the reason asked for, when an end was asked), `ended`
    // told the scope and the end's result (no lock held), `publish` run under the lock, the scope let
    // go, the run no longer busy; `after` (the page's message) comes last.
    void Finish(MotionEnd reason, const std::function<void(CMotionScope& scope, int result)>& ended,
                const std::function<void()>& publish, const std::function<void()>& after = {});
    // The same for a run that tells its page by texts: the end's failure, then `text`, each through
    // `tell` (which passes over ""), then `after`.
    using Tell = std::function<void(const std::string&)>;
    void Finish(MotionEnd reason, const std::string& text, const Tell& tell, const std::function<void()>& after);
    // A failure on the worker: false when the end was asked already (that end ends the run); else the
    // text told (unless an end from elsewhere began, which told of itself) and the run ended.
    bool Fail(const std::string& text, const Tell& tell, const std::function<void()>& after);
    // A start whose worker is through while its procedure goes on in the drive: the run stays held by
    // its scope, but another start may come.
    void ClearBusy();

    // Started and its worker not through (nor its end).
    bool Busy() const;
    // The end has been asked or claimed and the run's end is not through.
    bool EndAsked() const;
    bool BusyOrEnding() const;
    bool HoldsScope() const;
    std::shared_ptr<CMotionScope> Scope() const;
    // The worker told to stop, or the run's end asked.
    bool Ending(const std::stop_token& stop) const;

    // Waits `ms` on the run's clock: false when the worker is told to stop (PauseUnlessEnding: or the
    // run's end is asked).
    bool Pause(const std::stop_token& stop, uint32_t ms);
    bool PauseUnlessEnding(const std::stop_token& stop, uint32_t ms);

    std::mutex& Mutex() const { return mutex_; }
    std::condition_variable& Wake() { return wake_; }

    // The worker's waits wake when it is told to stop.
    struct Waker {
        CMotionRun* run;
        void operator()() const;
    };
    std::stop_callback<Waker> WakeOnStop(const std::stop_token& stop) {
        return std::stop_callback<Waker>(stop, Waker{this});
    }

private:
    EndRequest BeginEnd(MotionEnd reason, const std::function<void()>& onEnding);

    CTesk& device_;
    const TeskPage page_;
    platform::Clock& clock_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::shared_ptr<CMotionScope> scope_;
    bool busy_ = false, ending_ = false;
    MotionEnd endReason_ = MotionEnd::Stopped;
    std::jthread worker_, ender_;
};
