#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/Event.h"

using platform::Event;
using namespace std::chrono_literals;

TEST(Event, ManualResetReleasesEveryWaiterUntilReset) {
    Event event(Event::Reset::Manual);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            event.wait();
            ++released;
        });
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(released, 0);
    event.set();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(released, 4);
    EXPECT_TRUE(event.isSet());
    EXPECT_TRUE(event.wait(0u));  // stays set
    event.reset();
    EXPECT_FALSE(event.wait(0u));
}

TEST(Event, AutoResetReleasesOneWaiterPerSet) {
    Event event(Event::Reset::Auto);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            if (event.waitFor(20s)) ++released;
        });
    auto settle = [&](int expected) {
        for (int i = 0; i < 5000 && released < expected; ++i) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(20ms);  // time for a wrongly released second waiter to show
        EXPECT_EQ(released, expected);
    };
    event.set();
    settle(1);
    EXPECT_FALSE(event.isSet());  // consumed by the waiter it released
    // Setting an event that is set changes nothing: each waiter needs a set of its own.
    event.set();
    settle(2);
    event.set();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(released, 3);
}

TEST(Event, TimedWaits) {
    Event autoEvent(Event::Reset::Auto, true);
    EXPECT_TRUE(autoEvent.isSet());
    EXPECT_TRUE(autoEvent.wait(0u));   // consumes the initial signal
    EXPECT_FALSE(autoEvent.wait(0u));  // polling does not block
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(autoEvent.waitFor(30ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

    std::thread setter([&] {
        std::this_thread::sleep_for(10ms);
        autoEvent.set();
    });
    EXPECT_TRUE(autoEvent.wait(Event::kInfinite));
    setter.join();
}
