/*
 * Checks the message loop: posting, sending, timers, destruction of targets and the rules on which
 * thread may do what. A FunctionTarget belongs to the thread that created it and needs a
 * MessageLoop there; other threads reach it through its handle, and its handler runs when the
 * owning thread pumps. The tests therefore play the owner on the test thread or on a helper
 * thread, and use Event objects or atomics to bring both sides to a known point. Time limits on
 * waits keep a lost message from hanging the run, and ticks are checked mainly against lower time
 * bounds so that a slow machine does not fail them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/Event.h"
#include "platform/Messages.h"

using namespace platform;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Messages, EightSendersArriveCompleteAndInOrderPerSender) {
    MessageLoop loop;
    constexpr int kSenders = 8;
    constexpr int kPerSender = 5000;
    std::vector<std::vector<int>> received(kSenders);
    int total = 0;
    // The handler runs only on the thread that pumps, so received and total need no lock although
    // eight threads post.
    FunctionTarget target([&](UINT message, WPARAM sender, LPARAM sequence) -> LRESULT {
        EXPECT_EQ(message, WM_USER + 1);
        received.at(sender).push_back(static_cast<int>(sequence));
        ++total;
        return 0;
    });
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s)
        senders.emplace_back([&, s] {
            for (int i = 0; i < kPerSender; ++i) ASSERT_TRUE(postMessage(target.handle(), WM_USER + 1, s, i));
        });
    // Ends once 8 * 5000 = 40000 messages were handled. A sender may still be returning from its
    // last post then, so the threads are joined afterwards.
    EXPECT_TRUE(loop.pumpUntil([&] { return total == kSenders * kPerSender; }, 60s));
    for (auto& t : senders) t.join();
    // With the senders finished, one more pump would deliver any duplicate and push total past
    // 40000.
    loop.pumpPending();
    EXPECT_EQ(total, kSenders * kPerSender);
    for (int s = 0; s < kSenders; ++s) {
        // Messages of different senders may interleave freely; only the order within one sender is
        // fixed.
        ASSERT_EQ(received[s].size(), size_t(kPerSender)) << "sender " << s;
        for (int i = 0; i < kPerSender; ++i) ASSERT_EQ(received[s][i], i) << "sender " << s;
    }
}

TEST(Messages, SendOnOwnThreadDispatchesAtOnceAndReentrantly) {
    MessageLoop loop;
    std::vector<std::string> trace;
    // Declared before it is filled because the handler refers to it: by the time a message
    // arrives, target->handle() is valid.
    std::unique_ptr<FunctionTarget> target;
    target = std::make_unique<FunctionTarget>([&](UINT message, WPARAM w, LPARAM) -> LRESULT {
        if (message == WM_USER + 1) {
            trace.push_back("outer");
            // A handler sending to its own window (progress sent from the connecting thread).
            const LRESULT inner = sendMessage(target->handle(), WM_USER + 2, w + 1);
            trace.push_back("outer done");
            return inner * 10;
        }
        trace.push_back("inner " + std::to_string(w));
        return static_cast<LRESULT>(w);
    });
    postMessage(target->handle(), WM_USER + 2, 99);  // queued: must not overtake the direct send
    // Traced through: w is 4, the inner send passes 5 and gets 5 back, and the outer handler
    // returns 5 * 10 = 50. Both run inside this call without any pumping.
    EXPECT_EQ(sendMessage(target->handle(), WM_USER + 1, 4), 50);
    EXPECT_EQ(trace, (std::vector<std::string>{"outer", "inner 5", "outer done"}));
    loop.pumpPending();
    EXPECT_EQ(trace.back(), "inner 99");
}

TEST(Messages, SendFromAnotherThreadRunsOnTheTargetsThreadAndReturnsItsResult) {
    MessageLoop loop;
    const auto mainThread = std::this_thread::get_id();
    std::thread::id handledOn;
    FunctionTarget target([&](UINT, WPARAM w, LPARAM l) -> LRESULT {
        handledOn = std::this_thread::get_id();
        return static_cast<LRESULT>(w) + l;
    });
    std::atomic<bool> done{false};
    LRESULT result = 0;
    std::thread worker([&] {
        result = sendMessage(target.handle(), WM_USER + 7, 40, 2);
        done = true;
        // Setting done posts no message, so the loop has to be woken to look at the condition
        // again.
        loop.wake();
    });
    // This thread has to pump before it joins. The worker is blocked in its send until the handler
    // has run here, so joining first would deadlock.
    EXPECT_TRUE(loop.pumpUntil([&] { return done.load(); }, 10s));
    worker.join();
    EXPECT_EQ(result, 42);
    EXPECT_EQ(handledOn, mainThread);
}

TEST(Messages, SenderIsReleasedWhenTheTargetsLoopGoesAwayUnpumped) {
    // The target's thread sets up a loop and a target, then ends without pumping while a send waits.
    Event created{Event::Reset::Manual};
    std::atomic<bool> handled{false};
    WindowHandle handle;
    std::thread owner([&] {
        MessageLoop loop;
        // When the thread function ends, the target is destroyed first and the loop after it, in
        // reverse order of creation. The waiting send has to be released by that teardown.
        FunctionTarget target([&](UINT, WPARAM, LPARAM) -> LRESULT {
            handled = true;
            return 7;
        });
        // Written before the event is set and read after the wait on it, so the plain handle needs
        // no lock of its own.
        handle = target.handle();
        created.set();
        std::this_thread::sleep_for(100ms);  // time for the send below to be queued
    });
    created.wait();
    // The result is 0 and not the handler's 7, because the handler never ran.
    EXPECT_EQ(sendMessage(handle, WM_USER), 0);
    owner.join();
    EXPECT_FALSE(handled.load());
    EXPECT_FALSE(isWindow(handle));
}

TEST(Messages, SendTimeoutGivesUpOnABusyThread) {
    Event created{Event::Reset::Manual}, release{Event::Reset::Manual};
    WindowHandle handle;
    std::thread owner([&] {
        MessageLoop loop;
        FunctionTarget target([](UINT, WPARAM, LPARAM) -> LRESULT { return 3; });
        handle = target.handle();
        created.set();
        release.wait();  // busy: not pumping
        // Runs only after the sender has given up, so a request still in the queue is met with
        // nobody waiting for it.
        loop.pumpPending();
    });
    created.wait();
    LRESULT result = -1;
    EXPECT_FALSE(sendMessageTimeout(handle, WM_USER, 0, 0, 30ms, &result));
    // A timeout leaves the caller's result as it was, so the -1 stays.
    EXPECT_EQ(result, -1);
    release.set();
    owner.join();
}

TEST(Messages, MessagesToADestroyedTargetAreDropped) {
    MessageLoop loop;
    int calls = 0;
    auto target = std::make_unique<FunctionTarget>([&](UINT, WPARAM, LPARAM) -> LRESULT { return ++calls; });
    const WindowHandle handle = target->handle();
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(postMessage(handle, WM_USER));
    // With a period of 1 ms the timer is long due after the sleep below, so the pump would find
    // five posts and a tick if destruction had not dropped them.
    EXPECT_TRUE(setTimer(handle, 1, 1));
    target.reset();
    std::this_thread::sleep_for(5ms);
    loop.pumpFor(20ms);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(isWindow(handle));
    EXPECT_FALSE(postMessage(handle, WM_USER));
    // A send to a handle that is gone returns 0 at once instead of waiting for a reply.
    EXPECT_EQ(sendMessage(handle, WM_USER), 0);
    EXPECT_FALSE(setTimer(handle, 1, 10));
    EXPECT_FALSE(killTimer(handle, 1));
    EXPECT_FALSE(postMessage(WindowHandle(), WM_USER));
    // A new target never takes over the old handle.
    FunctionTarget next([&](UINT, WPARAM, LPARAM) -> LRESULT { return ++calls; });
    // If handles were reused, messages still queued for the old target could reach the new one.
    EXPECT_NE(next.handle(), handle);
    loop.pumpPending();
    EXPECT_EQ(calls, 0);
}

TEST(Messages, HandlerThatDestroysItsTargetDropsTheRestOfTheQueue) {
    MessageLoop loop;
    int calls = 0;
    std::unique_ptr<FunctionTarget> target;
    target = std::make_unique<FunctionTarget>([&](UINT, WPARAM, LPARAM) -> LRESULT {
        ++calls;
        target.reset();  // a window that closes itself on its first message
        return 0;
    });
    const WindowHandle handle = target->handle();
    // Three messages are queued, but the first one destroys the target, so the other two are
    // dropped and calls stays 1.
    for (int i = 0; i < 3; ++i) postMessage(handle, WM_CLOSE);
    loop.pumpPending();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(isWindow(handle));
}

TEST(Messages, DestroyFromAnotherThreadWaitsForARunningHandler) {
    Event inside{Event::Reset::Manual}, created{Event::Reset::Manual};
    std::atomic<bool> finished{false}, stop{false};
    std::unique_ptr<FunctionTarget> target;
    WindowHandle waker;
    std::thread owner([&] {
        MessageLoop loop;
        // A second target that outlives the one under test. Once target is destroyed, posts to it
        // are dropped, so the final wake-up has to go through this one.
        FunctionTarget wake([](UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
        waker = wake.handle();
        target = std::make_unique<FunctionTarget>([&](UINT, WPARAM, LPARAM) -> LRESULT {
            inside.set();
            std::this_thread::sleep_for(50ms);
            finished = true;
            return 0;
        });
        created.set();
        loop.pumpUntil([&] { return stop.load(); }, 20s);
    });
    created.wait();
    postMessage(target->handle(), WM_USER);
    inside.wait();
    // Called while the handler is in its 50 ms sleep. It may return only after the handler has
    // left, otherwise the handler could go on using things the caller is about to free; finished
    // being true shows that it waited.
    target->destroyWindow();
    EXPECT_TRUE(finished.load());
    stop = true;
    // The message makes the owner's pumpUntil check stop again, well before its 20 s limit.
    postMessage(waker, WM_USER);
    owner.join();
    target.reset();
}

TEST(Messages, ThreadRules) {
    // A target needs a loop on its thread, and a thread has at most one loop.
    std::thread([] {
        EXPECT_THROW(FunctionTarget([](UINT, WPARAM, LPARAM) -> LRESULT { return 0; }), std::logic_error);
    }).join();
    MessageLoop loop;
    EXPECT_THROW(MessageLoop second, std::logic_error);
    // The failed construction of the second loop must not disturb the registration of the first.
    EXPECT_EQ(MessageLoopBackend::current(), &loop);
    std::thread([&] { EXPECT_THROW(loop.pumpPending(), std::logic_error); }).join();
}

TEST(Messages, TimerFiresAtItsPeriodUnderPumpUntil) {
    MessageLoop loop;
    constexpr auto kPeriod = 40ms;
    std::vector<Clock::time_point> ticks;
    std::vector<WPARAM> ids;
    FunctionTarget target([&](UINT message, WPARAM id, LPARAM) -> LRESULT {
        EXPECT_EQ(message, WM_TIMER);
        ids.push_back(id);
        ticks.push_back(Clock::now());
        return 0;
    });
    const auto start = Clock::now();
    ASSERT_TRUE(setTimer(target.handle(), 1234, static_cast<uint32_t>(kPeriod.count())));
    EXPECT_TRUE(loop.pumpUntil([&] { return ticks.size() >= 8; }, 20s));
    ASSERT_GE(ticks.size(), 8u);
    // Never early: tick k comes no sooner than k periods after the start.
    for (size_t k = 0; k < ticks.size(); ++k) EXPECT_GE(ticks[k] - start, kPeriod * (k + 1) - 1ms) << "tick " << k;
    for (WPARAM id : ids) EXPECT_EQ(id, 1234u);

    ASSERT_TRUE(killTimer(target.handle(), 1234));
    // The second call finds no timer with that id and says so.
    EXPECT_FALSE(killTimer(target.handle(), 1234));
    const size_t before = ticks.size();
    loop.pumpFor(3 * kPeriod);
    EXPECT_EQ(ticks.size(), before);
}

TEST(Messages, TimerRestartsWithSameIdAndMergesMissedTicks) {
    MessageLoop loop;
    int ticks = 0;
    FunctionTarget target([&](UINT, WPARAM, LPARAM) -> LRESULT { return ++ticks; });
    ASSERT_TRUE(setTimer(target.handle(), 1, 10000));
    ASSERT_TRUE(setTimer(target.handle(), 1, 10));  // replaces the first: one timer, the new period
    std::this_thread::sleep_for(100ms);             // the loop is busy elsewhere for ten periods
    // The return value counts the dispatched messages. Ten periods have passed, yet a single tick
    // is delivered, so a loop that was busy is not flooded afterwards.
    EXPECT_EQ(loop.pumpPending(), 1u);              // one merged tick, no burst
    EXPECT_EQ(ticks, 1);
    EXPECT_TRUE(loop.pumpUntil([&] { return ticks >= 3; }, 10s));
}

TEST(Messages, TimerSetFromAnotherThreadTicksOnTheTargetsThread) {
    MessageLoop loop;
    const auto mainThread = std::this_thread::get_id();
    std::atomic<int> ticks{0};
    bool wrongThread = false;
    FunctionTarget target([&](UINT, WPARAM, LPARAM) -> LRESULT {
        // The flag only ever goes from false to true, so one tick on a wrong thread is enough to
        // fail the test at the end.
        wrongThread |= std::this_thread::get_id() != mainThread;
        return ++ticks;
    });
    // The thread is joined before this one pumps, so setTimer must not wait for the target's
    // thread to take up the request.
    std::thread([&] { EXPECT_TRUE(setTimer(target.handle(), 5, 5)); }).join();
    EXPECT_TRUE(loop.pumpUntil([&] { return ticks >= 3; }, 10s));
    std::thread([&] { EXPECT_TRUE(killTimer(target.handle(), 5)); }).join();
    loop.pumpPending();  // runs the queued stop
    const int after = ticks;
    loop.pumpFor(30ms);
    EXPECT_EQ(ticks, after);
    EXPECT_FALSE(wrongThread);
}

TEST(Messages, PumpUntilReturnsOnTimeoutAndOnWake) {
    MessageLoop loop;
    const auto start = Clock::now();
    EXPECT_FALSE(loop.pumpUntil([] { return false; }, 30ms));
    EXPECT_GE(Clock::now() - start, 30ms);

    std::atomic<bool> flag{false};
    std::thread waker([&] {
        std::this_thread::sleep_for(10ms);
        flag = true;
        loop.wake();
    });
    EXPECT_TRUE(loop.pumpUntil([&] { return flag.load(); }, 20s));
    waker.join();
}
