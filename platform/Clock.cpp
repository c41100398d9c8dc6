/*
 * Supplies the real steady clock and the waiting side of the manually driven one. SteadyClock
 * hands its waits to the standard library, while ManualClock looks at its own time again after
 * each short real pause, because moving that time wakes nobody.
 */
#include "platform/Clock.h"

#include <thread>

namespace platform {

namespace {

class SteadyClock : public Clock {
public:
    uint64_t NowMs() const override {
        using namespace std::chrono;
        return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
    void SleepFor(std::chrono::milliseconds duration) override {
        if (duration.count() > 0) std::this_thread::sleep_for(duration);
    }
    bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& condition, uint64_t deadlineMs,
                   const std::function<bool()>& done) override {
        // The values are unsigned: a deadline of 900 at time 1000 must give 0, not a huge wait.
        // With 0 the predicate is still evaluated.
        const uint64_t now = NowMs();
        const auto left = std::chrono::milliseconds(deadlineMs > now ? deadlineMs - now : 0);
        return condition.wait_for(lock, left, done);
    }
};

constexpr auto kManualPoll = std::chrono::milliseconds(1);

}  // namespace

Clock& SystemClock() {
    static SteadyClock clock;
    return clock;
}

void ManualClock::SleepFor(std::chrono::milliseconds duration) {
    const uint64_t until = NowMs() + static_cast<uint64_t>(duration.count());
    while (NowMs() < until) std::this_thread::sleep_for(kManualPoll);
}

bool ManualClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& condition, uint64_t deadlineMs,
                            const std::function<bool()>& done) {
    // The predicate is tested before the deadline, so a result that arrives exactly at the
    // deadline counts as success.
    while (!done()) {
        if (NowMs() >= deadlineMs) return false;
        condition.wait_for(lock, kManualPoll);
    }
    return true;
}

}  // namespace platform
