// Long time-outs on a clock the test drives: each is covered in milliseconds of real time.
#include <gtest/gtest.h>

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

bool WaitForPings(const devsim::BridgeSimulator& sim, size_t count) {
    const auto giveUp = std::chrono::steady_clock::now() + 2s;
    while (PingCount(sim) < count) {
        if (std::chrono::steady_clock::now() >= giveUp) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

}  // namespace

TEST(ClockedTimeout, IdleBridgeLinkIsPingedAfterTheInterval) {
    BridgeSimOn bridge(130);
    bridge.Start();
    platform::ManualClock clock;
    CBridgeBrask b(clock);
    b.SetBaseWait(1000);  // the interval: 3 base waits, at least 6 s
    ASSERT_TRUE(b.Connect(bridge.host)) << b.ResultText();
    std::this_thread::sleep_for(60ms);
    clock.Advance(5900ms);
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(PingCount(bridge.sim), 0u);
    clock.Advance(100ms);
    ASSERT_TRUE(WaitForPings(bridge.sim, 1));
    // The next one waits a whole interval again.
    std::this_thread::sleep_for(60ms);
    clock.Advance(5990ms);
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(PingCount(bridge.sim), 1u);
    clock.Advance(20ms);
    ASSERT_TRUE(WaitForPings(bridge.sim, 2));
    EXPECT_TRUE(b.IsConnected());
}
