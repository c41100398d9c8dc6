#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

// A mutex with a time-out on locking, built on a condition variable so that race checkers see
// every hand-over (a timed pthread lock is invisible to some of them). Not recursive.
class CPortMutex {
public:
    void lock() {
        std::unique_lock guard(mutex_);
        free_.wait(guard, [this] { return !locked_; });
        locked_ = true;
    }
    bool try_lock() {
        std::lock_guard guard(mutex_);
        if (locked_) return false;
        locked_ = true;
        return true;
    }
    template <class Rep, class Period>
    bool try_lock_for(const std::chrono::duration<Rep, Period>& timeout) {
        std::unique_lock guard(mutex_);
        if (!free_.wait_for(guard, timeout, [this] { return !locked_; })) return false;
        locked_ = true;
        return true;
    }
    void unlock() {
        {
            std::lock_guard guard(mutex_);
            locked_ = false;
        }
        free_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable free_;
    bool locked_ = false;
};
