// Long time-outs on a clock the test drives: each is covered in milliseconds of real time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "comm/BridgeBrask.h"
#include "comm/tests/BridgeSim.h"
#include "platform/Clock.h"

namespace {

using namespace std::chrono_literals;

size_t PingCount(const devsim::BridgeSimulator& sim) {
    size_t n = 0;
    for (const auto& r : sim.Requests())
        if (r.ping) ++n;
    return n;
}

// Bounds only: each wait ends with its event, however loaded the machine.
constexpr auto kEventBound = 30s;

bool WaitForPings(const devsim::BridgeSimulator& sim, size_t count) {
    const auto giveUp = std::chrono::steady_clock::now() + kEventBound;
    while (PingCount(sim) < count) {
        if (std::chrono::steady_clock::now() >= giveUp) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The manual clock, counting how often the time is read: a test that sees the count grow knows
// that the thread on this clock has gone on, without guessing how long that takes.
class CountingClock : public platform::ManualClock {
public:
    uint64_t NowMs() const override {
        ++reads_;
        return ManualClock::NowMs();
    }
    uint64_t Reads() const { return reads_.load(); }

private:
    mutable std::atomic<uint64_t> reads_{0};
};

// Until the link's receive thread has read the clock twice more: it has looked at the time since
// the last step, and a ping that look decided on has gone.
bool WaitForTwoLooks(const CountingClock& clock) {
    const uint64_t mark = clock.Reads();
    const auto giveUp = std::chrono::steady_clock::now() + kEventBound;
    while (clock.Reads() < mark + 2) {
        if (std::chrono::steady_clock::now() >= giveUp) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

}  // namespace

TEST(ClockedTimeout, IdleBridgeLinkIsPingedAfterTheInterval) {
    BridgeSimOn bridge(130);
    bridge.Start();
    CountingClock clock;
    CBridgeBrask b(clock);
    b.SetBaseWait(1000);  // the interval: 3 base waits, at least 6 s
    ASSERT_TRUE(b.Connect(bridge.host)) << b.ResultText();
    // The idle link notes the time once, then compares with it on each look.
    ASSERT_TRUE(WaitForTwoLooks(clock));
    clock.Advance(5900ms);
    ASSERT_TRUE(WaitForTwoLooks(clock));
    EXPECT_EQ(PingCount(bridge.sim), 0u);
    clock.Advance(100ms);
    ASSERT_TRUE(WaitForPings(bridge.sim, 1));
    // The next one waits a whole interval again.
    ASSERT_TRUE(WaitForTwoLooks(clock));
    clock.Advance(5990ms);
    ASSERT_TRUE(WaitForTwoLooks(clock));
    EXPECT_EQ(PingCount(bridge.sim), 1u);
    clock.Advance(20ms);
    ASSERT_TRUE(WaitForPings(bridge.sim, 2));
    EXPECT_TRUE(b.IsConnected());
}
