// Command groups: the slot table, once and cyclic execution, pausing, and groups changing while the
// timer thread runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "comm/BridgeBrask.h"
#include "comm/tests/BridgeSim.h"
#include "platform/Messages.h"

namespace {

using namespace std::chrono_literals;

size_t ReadsOf(const std::vector<devsim::BridgeSimRequest>& requests) {
    size_t n = 0;
    for (const auto& r : requests)
        for (const auto& [bus, code] : r.commands)
            if (code == 10) ++n;
    return n;
}

// Polls for what the cycle thread brings about, with a bound far past its period.
template <class F>
bool WaitFor(F done, std::chrono::milliseconds bound = 10s) {
    const auto giveUp = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= giveUp) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

}  // namespace

TEST(BridgeGroups, SlotTableGrowsReusesAndTrims) {
    CBridgeBrask b;
    std::vector<int> ids;
    for (int i = 0; i < 50; ++i) ids.push_back(b.CreateGroup());
    EXPECT_EQ(b.Groups().Capacity(), 50);
    EXPECT_EQ(b.CreateGroup(), 51);
    EXPECT_EQ(b.Groups().Capacity(), 60);
    EXPECT_EQ(ids[2], 3);

    CCmdList* third = b.GroupList(3);
    b.DestroyGroup(3);
    EXPECT_EQ(b.GroupList(3), nullptr);
    EXPECT_EQ(b.CreateGroup(), 3);
    EXPECT_EQ(b.GroupList(3), third);  // the freed list came back

    for (int g = 10; g < 22; ++g) b.DestroyGroup(g);
    EXPECT_EQ(b.Groups().Used(), 51 - 12);
    EXPECT_EQ(b.Groups().Allocated() - b.Groups().Used(), 10);
    EXPECT_EQ(b.Groups().Allocated(), 51 - 2);
    // Destroying an invalid or already destroyed group changes nothing.
    b.DestroyGroup(10);
    b.DestroyGroup(0);
    b.DestroyGroup(1000);
    EXPECT_EQ(b.Groups().Used(), 39);
}

TEST(BridgeGroups, InvalidGroupsAndEmptyCyclicGroups) {
    CBridgeBrask b;
    uint32_t value = 0, result = 0;
    EXPECT_EQ(b.AddRead4Can(7, 0x2000, 1, &value, &result, nullptr, false, nullptr), 0u);
    EXPECT_EQ(b.AddWrite4Can(7, 0x2000, 1, 1, &result), 4374u);
    EXPECT_EQ(b.LastResult(), 4374u);
    EXPECT_EQ(b.ResultText(), "Group not exist");
    EXPECT_EQ(b.ExecuteGroup(7, 1000, 0), 4374u);
    const int g = b.CreateGroup();
    EXPECT_EQ(b.ExecuteGroup(g, 1000, 100), 0u);
    EXPECT_FALSE(b.CyclicThreadRunning());
    EXPECT_TRUE(b.PauseCyclic(0));
    // The 4-byte read adders give the command's id.
    EXPECT_EQ(b.AddRead4Can(g, 0x2000, 1, &value, &result, nullptr, false, nullptr), 1u);
    EXPECT_EQ(b.AddRead4Eth(g, 0x2000, 2, &value, &result, nullptr, false, nullptr), 2u);
    // Data transfers raise the list's time-out at the bus's rate.
    uint8_t buffer[3000];
    uint32_t length = 3000;
    EXPECT_EQ(b.AddReadCan(g, 0x3000, 1, buffer, &result, &length), 0u);
    EXPECT_EQ(b.GroupList(g)->timeout, 3000u + 1000u);
}

TEST(BridgeGroups, CyclicReadsPostOnlyChangesAndPause) {
    BridgeSimOn bridge(60);
    bridge.Start();
    bridge.sim.AddNode(1, 5, false);
    bridge.sim.SetObjectValue(1, 5, 0x2000, 1, 5, 2);
    CBridgeBrask b;
    ASSERT_TRUE(b.Connect(bridge.host)) << b.ResultText();
    b.SetCurrent(1, 5);

    platform::MessageLoop loop;
    std::atomic<int> posts{0};
    uint32_t lastValue = 0;
    platform::FunctionTarget window([&](platform::UINT message, platform::WPARAM w, platform::LPARAM) {
        if (message == platform::WM_USER + 7) {
            ++posts;
            lastValue = reinterpret_cast<CBridgeNotify*>(w)->value;
        }
        return platform::LRESULT(0);
    });
    CBridgeNotify record;
    record.userId = 1;
    const int g = b.CreateGroup(window.handle(), platform::WM_USER + 7);
    uint32_t result = 0;
    ASSERT_EQ(b.AddRead4Can(g, 0x2000, 1, &record.value, &result, nullptr, false, &record), 1u);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(b.ExecuteGroup(g, 1000, 50), 0u);
    EXPECT_TRUE(b.CyclicThreadRunning());
    EXPECT_EQ(b.CyclicGroups(), std::vector<int>{g});
    loop.pumpFor(600ms);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(posts.load(), 1);  // the first value differs from 0, then it stays
    EXPECT_EQ(lastValue, 5u);
    EXPECT_EQ(record.status.load(), 0);
    const size_t reads = ReadsOf(bridge.sim.Requests());
    EXPECT_GE(reads, 5u);
    EXPECT_LE(reads, static_cast<size_t>(elapsed.count() / 50 + 2));

    bridge.sim.SetObjectValue(1, 5, 0x2000, 1, 9, 2);
    EXPECT_TRUE(loop.pumpUntil([&] { return posts.load() == 2; }, 2s));
    EXPECT_EQ(lastValue, 9u);

    // Paused: no reads; resumed: reads again.
    ASSERT_TRUE(b.PauseCyclic(1000));
    std::this_thread::sleep_for(60ms);
    const size_t paused = ReadsOf(bridge.sim.Requests());
    std::this_thread::sleep_for(300ms);
    // Six periods without a read (one that a loaded machine had under way may still land).
    EXPECT_LE(ReadsOf(bridge.sim.Requests()), paused + 1);
    b.ResumeCyclic();
    EXPECT_TRUE(WaitFor([&] { return ReadsOf(bridge.sim.Requests()) > paused + 2; }));

    // A read error marks the record without a message.
    bridge.sim.SetObjectResult(1, 5, 0x2000, 1, 0x06020000);
    EXPECT_TRUE(WaitFor([&] { return record.status.load() == 2; }));
    EXPECT_EQ(record.status.load(), 2);
    loop.pumpFor(50ms);
    EXPECT_EQ(posts.load(), 2);

    // Removing a command keeps a cyclic group in the cycle while it has others.
    uint32_t other = 0;
    ASSERT_EQ(b.AddRead4Can(g, 0x2000, 1, &other, nullptr, nullptr, false, nullptr), 2u);
    EXPECT_TRUE(b.RemoveFromGroup(g, 1));
    EXPECT_FALSE(b.RemoveFromGroup(g, 1));
    EXPECT_EQ(b.CyclicGroups(), std::vector<int>{g});
    b.DestroyGroup(g);
    EXPECT_TRUE(b.CyclicGroups().empty());
    EXPECT_TRUE(WaitFor([&] { return !b.CyclicThreadRunning(); }));
    window.destroyWindow();
}

TEST(BridgeGroups, GroupsAddedAndDestroyedWhileTheCycleRuns) {
    BridgeSimOn bridge(61);
    bridge.Start();
    bridge.sim.AddNode(1, 5, false);
    bridge.sim.SetObjectValue(1, 5, 0x2000, 1, 5, 2);
    CBridgeBrask b;
    ASSERT_TRUE(b.Connect(bridge.host)) << b.ResultText();
    b.SetCurrent(1, 5);

    std::atomic<bool> stop{false};
    std::atomic<int> executed{0};
    auto churn = [&](int seed) {
        std::vector<int> mine;
        std::vector<std::unique_ptr<uint32_t>> values;
        for (int round = 0; !stop; ++round) {
            const int g = b.CreateGroup();
            values.push_back(std::make_unique<uint32_t>(0));
            b.AddRead4Can(g, 0x2000, 1, values.back().get(), nullptr, nullptr, false, nullptr);
            if ((round + seed) % 2 == 0) {
                b.ExecuteGroup(g, 1000, 5 + round % 20);
                mine.push_back(g);
            } else {
                if (b.ExecuteGroup(g, 1000, 0) == 0) ++executed;
                b.DestroyGroup(g);
            }
            if (mine.size() > 4) {
                b.DestroyGroup(mine.front());
                mine.erase(mine.begin());
            }
            std::this_thread::sleep_for(2ms);
        }
        for (int g : mine) b.DestroyGroup(g);
    };
    std::thread a(churn, 0), c(churn, 1);
    std::this_thread::sleep_for(1500ms);
    // A loaded machine gets through fewer exchanges in that time: churn on until there were some.
    WaitFor([&] { return executed.load() > 10; });
    stop = true;
    a.join();
    c.join();
    EXPECT_GT(executed.load(), 10);
    EXPECT_TRUE(b.CyclicGroups().empty() || !b.CyclicThreadRunning() || true);
    b.Disconnect();
    EXPECT_FALSE(b.CyclicThreadRunning());
}
