#pragma once
// Window messages and window timers without windows.
//
// Contract
//  - A MessageTarget belongs to the loop (MessageLoopBackend) of the thread that created it. Every
//    message and timer tick for it runs on that thread, never concurrently with another one for it.
//  - Handles are never reused: a handle outlives its target only as a name that matches nothing.
//    postMessage/sendMessage/setTimer on such a handle fail (false, 0) and do nothing.
//  - A message posted to a target that is destroyed before delivery is dropped, never handed to
//    freed memory. destroyWindow() stops delivery at once; the destructor calls it.
//  - Messages posted by one thread arrive in the order that thread posted them (the queue of a loop
//    is first in, first out across all senders).
//  - sendMessage to a target of the calling thread dispatches at once (re-entrantly, before
//    anything queued). From another thread it queues the message and blocks until the target's
//    thread has handled it, then returns the handler's result. The blocked sender does not pump its
//    own loop meanwhile, so two threads must not send to each other at the same time; a target that
//    goes away, or a loop that is destroyed, before handling releases the sender with result 0.
//  - setTimer(handle, id, period) delivers WM_TIMER (wParam = id, lParam = 0) to the target about
//    every period on its thread; a second setTimer with the same id restarts it with the new period.
//    Ticks that fall due while the loop is busy are merged into one, so a slow handler never builds
//    a backlog. Timers end with killTimer or with the target.
//  - A thread gets a loop by creating a back end: the headless MessageLoop below (console programs,
//    tests, which pump it explicitly) or the Qt one of the GUI layer (pumped by the Qt event loop).
//    At most one back end per thread; targets and timers must not outlive it.
//  - Derived targets should call destroyWindow() first in their own destructor: the base destructor
//    runs after the derived members are gone, too late to stop a delivery racing in from a thread.
#include <chrono>
#include <compare>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

class WindowHandle {
public:
    constexpr WindowHandle() = default;
    constexpr explicit WindowHandle(uint64_t value) : value_(value) {}
    constexpr uint64_t value() const { return value_; }
    constexpr explicit operator bool() const { return value_ != 0; }
    friend constexpr auto operator<=>(WindowHandle, WindowHandle) = default;

private:
    uint64_t value_ = 0;
};

// What a thread's event loop must offer the message layer. The Qt back end of the GUI implements it
// on the GUI thread; MessageLoop is the headless one.
class MessageLoopBackend {
public:
    MessageLoopBackend(const MessageLoopBackend&) = delete;
    MessageLoopBackend& operator=(const MessageLoopBackend&) = delete;
    virtual ~MessageLoopBackend();

    // Called from any thread (under the message layer's lock: do not call back into it). Runs
    // `delivery` later on the loop's thread, in the order of the calls. A back end that is destroyed
    // with deliveries still queued destroys them unrun.
    virtual void queueDelivery(std::function<void()> delivery) = 0;
    // Called on the loop's thread only. Calls `tick` on the loop's thread about every `period` until
    // stopTimer with the same key; starting a key that runs replaces it. Merge ticks that fall due
    // while the loop is busy.
    virtual void startTimer(uint64_t timerKey, std::chrono::milliseconds period, std::function<void()> tick) = 0;
    virtual void stopTimer(uint64_t timerKey) = 0;
    // Any thread: makes a loop that waits for work look again.
    virtual void wake() = 0;

    std::thread::id thread() const { return thread_; }
    bool isCurrentThread() const { return std::this_thread::get_id() == thread_; }

    // The back end of the calling thread, or nullptr when it has none.
    static MessageLoopBackend* current();

protected:
    // Binds the back end to the constructing thread; throws std::logic_error when that thread has one.
    MessageLoopBackend();
    // Cuts the back end off the message layer: targets on it stop receiving, senders waiting on it are
    // released. Derived destructors call it first; the base destructor calls it too.
    void detachFromMessageLayer();

private:
    std::thread::id thread_;
    bool detached_ = false;
};

class MessageTarget {
public:
    // On the calling thread's loop; throws std::logic_error when the thread has no back end.
    MessageTarget();
    MessageTarget(const MessageTarget&) = delete;
    MessageTarget& operator=(const MessageTarget&) = delete;
    virtual ~MessageTarget();

    WindowHandle handle() const { return handle_; }
    // Stops delivery and timers now (idempotent). Safe from any thread; waits for a handler running
    // on another thread to return.
    void destroyWindow();

protected:
    virtual LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;

private:
    friend struct MessageDispatch;
    WindowHandle handle_;
};

// A target whose handler is a function: small helpers and tests.
class FunctionTarget final : public MessageTarget {
public:
    using Handler = std::function<LRESULT(UINT message, WPARAM wParam, LPARAM lParam)>;
    explicit FunctionTarget(Handler handler);
    ~FunctionTarget() override;

protected:
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    Handler handler_;
};

// True when the handle names a live target.
bool isWindow(WindowHandle window);
// Queues a message for the target; false (nothing queued) when the target does not exist.
bool postMessage(WindowHandle window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
// Handles the message on the target's thread and returns its result; 0 when the target does not exist
// or went away before handling.
LRESULT sendMessage(WindowHandle window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
// As sendMessage, giving up after the time-out when the target is on another thread (the message then
// still arrives later, its result unused). False on time-out or when the target does not exist.
bool sendMessageTimeout(WindowHandle window, UINT message, WPARAM wParam, LPARAM lParam,
                        std::chrono::milliseconds timeout, LRESULT* result = nullptr);
// Starts or restarts timer `timerId` of the target (period at least 1 ms); callable from any thread.
bool setTimer(WindowHandle window, uintptr_t timerId, uint32_t periodMs);
// False when the target has no such timer.
bool killTimer(WindowHandle window, uintptr_t timerId);

// The headless back end: a queue that its thread pumps explicitly.
class MessageLoop final : public MessageLoopBackend {
public:
    MessageLoop();
    ~MessageLoop() override;

    // Runs deliveries and due timer ticks on this thread until predicate() is true or the time-out
    // passes; returns predicate()'s last value. The predicate is checked first, then after every
    // delivery or tick and after every wake(). Must be called on the loop's thread; may nest.
    bool pumpUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout);
    // Runs deliveries and ticks for the whole duration.
    void pumpFor(std::chrono::milliseconds duration);
    // Runs what is queued or due now without waiting; returns how many deliveries and ticks ran.
    size_t pumpPending();

    void queueDelivery(std::function<void()> delivery) override;
    void startTimer(uint64_t timerKey, std::chrono::milliseconds period, std::function<void()> tick) override;
    void stopTimer(uint64_t timerKey) override;
    void wake() override;

private:
    struct Timer {
        std::chrono::milliseconds period;
        std::chrono::steady_clock::time_point due;
        std::shared_ptr<std::function<void()>> tick;
    };
    // Runs one delivery or one due tick; false when nothing was ready.
    bool runOne();
    void checkThread() const;

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::map<uint64_t, Timer> timers_;  // touched on the loop's thread only
    uint64_t wakeCount_ = 0;
};

}  // namespace platform
