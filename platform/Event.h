#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

// A signal that threads wait on, in two flavours:
//  - manual reset: once set it stays set and releases every waiter until reset();
//  - auto reset: set() releases exactly one waiter (or the next one to arrive) and the event
//    clears itself as that waiter returns.
// All members are safe to call from any thread.
class Event {
public:
    enum class Reset { Manual, Auto };

    // Waits given as a millisecond count use this for "no time-out".
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

    explicit Event(Reset reset = Reset::Auto, bool initiallySet = false);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set();
    void reset();
    // Whether the event is set now; does not consume an auto-reset signal.
    bool isSet() const;

    // Blocks until the event is set.
    void wait();
    // True when the event was set within the time-out; false on time-out.
    // An auto-reset event is cleared by a successful wait.
    bool waitFor(std::chrono::milliseconds timeout);
    bool waitUntil(std::chrono::steady_clock::time_point deadline);
    // Millisecond form; kInfinite waits without limit, 0 only polls.
    bool wait(uint32_t timeoutMs);

private:
    bool consumeLocked();

    const Reset reset_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool signalled_;
};

}  // namespace platform
