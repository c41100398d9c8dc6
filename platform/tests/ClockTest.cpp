/*
 * Checks a clock that is moved by hand and the real one. ManualClock's time changes only through
 * Advance, which also ends the sleeps and waits that have come due, so an hour passes in
 * milliseconds. The short real sleeps give the other threads time to block.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/Clock.h"

using namespace std::chrono_literals;

TEST(ManualClock, TimeMovesOnlyWhenAdvanced) {
    platform::ManualClock clock(500);
    EXPECT_EQ(clock.NowMs(), 500u);
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(clock.NowMs(), 500u);
    clock.Advance(1500ms);
    EXPECT_EQ(clock.NowMs(), 2000u);
}

TEST(ManualClock, HourLongSleepAndWaitEndAtTheAdvance) {
    platform::ManualClock clock;
    std::mutex mutex;
    std::condition_variable condition;
    std::atomic<int> ended{0};
    std::thread sleeper([&] {
        clock.SleepFor(1h);
        ++ended;
    });
    std::thread waiter([&] {
        std::unique_lock lock(mutex);
        // The condition is never true, so this wait can end only by time, with false.
        if (!clock.WaitFor(lock, condition, 1h, [] { return false; })) ++ended;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ended.load(), 0);
    // One minute short of the hour: neither thread may end before the next Advance makes it 60.
    clock.Advance(59min);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ended.load(), 0);
    clock.Advance(1min);
    sleeper.join();
    waiter.join();
    EXPECT_EQ(ended.load(), 2);
}

TEST(ManualClock, WaitEndsEarlyWhenDone) {
    platform::ManualClock clock;
    std::mutex mutex;
    std::condition_variable condition;
    bool done = false;
    std::thread setter([&] {
        std::this_thread::sleep_for(10ms);
        std::lock_guard lock(mutex);
        done = true;
        condition.notify_all();
    });
    std::unique_lock lock(mutex);
    // WaitFor has to release the lock while it waits, or the setter could never set done.
    EXPECT_TRUE(clock.WaitFor(lock, condition, 1h, [&] { return done; }));
    lock.unlock();
    setter.join();
}

TEST(SystemClock, NeverGoesBackAndSleeps) {
    platform::Clock& clock = platform::SystemClock();
    const uint64_t before = clock.NowMs();
    clock.SleepFor(15ms);
    EXPECT_GE(clock.NowMs(), before + 15);
}
