#pragma once
// Monotonic milliseconds, sleeps and timed waits behind one interface, so that sequence logic with
// long waits (time-outs, retries, pings) runs in tests on a clock the test drives.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since an arbitrary origin; never goes back.
    virtual uint64_t NowMs() const = 0;
    virtual void SleepFor(std::chrono::milliseconds duration) = 0;
    // Waits on `condition` (with `lock` held on entry and return) until `done` is true or the
    // clock reaches `deadlineMs`; the value of `done` at the end.
    virtual bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& condition, uint64_t deadlineMs,
                           const std::function<bool()>& done) = 0;

    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& condition,
                 std::chrono::milliseconds duration, const std::function<bool()>& done) {
        return WaitUntil(lock, condition, NowMs() + static_cast<uint64_t>(duration.count()), done);
    }
};

// The process's steady clock.
Clock& SystemClock();

// Time moves only when the test says so. Sleeps and waits end once Advance has carried the time past
// their deadline; the waiting threads look at the time every millisecond of real time.
class ManualClock : public Clock {
public:
    explicit ManualClock(uint64_t startMs = 1000) : now_(startMs) {}
    uint64_t NowMs() const override { return now_.load(); }
    void SleepFor(std::chrono::milliseconds duration) override;
    bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& condition, uint64_t deadlineMs,
                   const std::function<bool()>& done) override;
    void Advance(std::chrono::milliseconds duration) { now_ += static_cast<uint64_t>(duration.count()); }

private:
    std::atomic<uint64_t> now_;
};

}  // namespace platform
