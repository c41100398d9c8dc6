/*
 * Lets threads block on a flag guarded by a mutex and a condition variable. The timed waits all
 * end in waitUntil, and a successful wait clears an auto-reset flag before it releases the mutex.
 */
#include "platform/Event.h"

namespace platform {

Event::Event(Reset reset, bool initiallySet) : reset_(reset), signalled_(initiallySet) {}

void Event::set() {
    {
        // Changing the flag under the mutex keeps a waiter from missing it between testing the
        // flag and going to sleep.
        std::lock_guard lock(mutex_);
        signalled_ = true;
    }
    // An auto-reset event releases one waiter; waking all would only make the others wait again.
    if (reset_ == Reset::Auto)
        cv_.notify_one();
    else
        cv_.notify_all();
}

void Event::reset() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
}

bool Event::isSet() const {
    std::lock_guard lock(mutex_);
    return signalled_;
}

// The caller holds mutex_, so of several woken threads one takes an auto-reset signal.
bool Event::consumeLocked() {
    if (!signalled_) return false;
    if (reset_ == Reset::Auto) signalled_ = false;
    return true;
}

void Event::wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return signalled_; });
    consumeLocked();
}

bool Event::waitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_until(lock, deadline, [this] { return signalled_; })) return false;
    return consumeLocked();
}

bool Event::waitFor(std::chrono::milliseconds timeout) { return waitUntil(std::chrono::steady_clock::now() + timeout); }

bool Event::wait(uint32_t timeoutMs) {
    if (timeoutMs == kInfinite) {
        wait();
        return true;
    }
    return waitFor(std::chrono::milliseconds(timeoutMs));
}

}  // namespace platform
