// The node guard against the simulator: a device that stops answering is reported lost once, one
// that comes back is reported alive, and stopping never leaves the thread on removed nodes.
#include <gtest/gtest.h>

#include <atomic>

#include "MainFixture.h"

namespace {

using devsim::Fault;
using devsim::FaultKind;
using namespace std::chrono_literals;

constexpr platform::UINT kNotify = platform::WM_USER + 2;
constexpr uint16_t kPeriodMs = 300;

struct Notice {
    platform::WPARAM code;
    platform::LPARAM value;
    std::chrono::steady_clock::time_point time;
};

class NodeGuardTest : public CoreTest {
protected:
    void SetUp() override {
        Connect({}, false, 60);
        core->SetNotify(window.handle(), kNotify);
        // As configuring a serial channel makes them: the reply time-out as period, life factor 1.
        Node()->guardPeriodMs = kPeriodMs;
        Node()->lifeFactor = 1;
    }

    void TearDown() override {
        EXPECT_TRUE(core->StopNodeGuard());
        CoreTest::TearDown();
    }

    platform::LPARAM Value(uint8_t state) const {
        return static_cast<platform::LPARAM>(channel << 16 | 1 << 8 | state);
    }
    bool Has(platform::WPARAM code, platform::LPARAM value) const {
        for (const Notice& n : notices)
            if (n.code == code && n.value == value) return true;
        return false;
    }
    size_t LostCount() const {
        size_t n = 0;
        for (const Notice& notice : notices)
            if (notice.code >= 1001 && notice.code <= 1003) ++n;
        return n;
    }

    std::string Dump() {
        std::string text;
        for (const Notice& n : notices)
            text += strprintf("%d/0x%x ", static_cast<int>(n.code), static_cast<unsigned>(n.value));
        return text + strprintf(" state 0x%x last %d", Node()->state.load(),
                                core->GetModbusChannel(channel)->LastItemResult());
    }

    std::vector<Notice> notices;
    platform::FunctionTarget window{[this](platform::UINT message, platform::WPARAM code, platform::LPARAM value) {
        if (message == kNotify) notices.push_back({code, value, std::chrono::steady_clock::now()});
        return platform::LRESULT{0};
    }};
};

TEST_F(NodeGuardTest, SilentDeviceIsLostOnceAndComesBack) {
    ASSERT_TRUE(core->StartNodeGuard());
    ASSERT_TRUE(loop.pumpUntil([&] { return Has(4, Value(kNodeAlive)); }, 3s));
    EXPECT_EQ(LostCount(), 0u);

    notices.clear();
    sim.InjectFault(Fault{FaultKind::Silence, -1});
    const auto silent = std::chrono::steady_clock::now();
    ASSERT_TRUE(loop.pumpUntil([&] { return Has(4, Value(kNodeLost)); }, 8s)) << Dump();
    ASSERT_GE(notices.size(), 2u);
    EXPECT_GE(notices[0].code, 1001u);
    EXPECT_LE(notices[0].code, 1003u);
    EXPECT_EQ(notices[0].value, Value(kNodeLost));
    EXPECT_EQ(notices[1].code, 4u);
    EXPECT_EQ(notices[1].value, Value(kNodeLost));
    // Period x life factor of silence, the probe's attempts and the pass: well inside two seconds here.
    EXPECT_LT(notices[1].time - silent, 2s);

    // Nothing more while it stays silent.
    loop.pumpFor(1500ms);
    EXPECT_EQ(notices.size(), 2u);

    sim.ClearFaults();
    uint32_t value = 0;
    EXPECT_EQ(core->ReadCellByName("U16", &value), 0) << core->GetLastErrorText();
    ASSERT_TRUE(loop.pumpUntil([&] { return Has(4, Value(kNodeAlive)); }, 3s));
    EXPECT_EQ(LostCount(), 1u);
}

TEST_F(NodeGuardTest, GuardPeriodZeroIsNeverLost) {
    Node()->guardPeriodMs = 0;
    sim.InjectFault(Fault{FaultKind::Silence, -1});
    ASSERT_TRUE(core->StartNodeGuard());
    loop.pumpFor(2s);
    EXPECT_EQ(LostCount(), 0u);
    EXPECT_EQ(Node()->linkOpen, 0);
}

TEST_F(NodeGuardTest, StopDoesNotWaitForTheGuardsNodeLock) {
    auto* node = Node();
    ASSERT_TRUE(node->mutex.try_lock_for(1s));
    ASSERT_TRUE(core->StartNodeGuard());
    std::this_thread::sleep_for(400ms);  // the guard now waits for the node
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(core->StopNodeGuard());
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    EXPECT_FALSE(core->NodeGuardRunning());
    node->mutex.unlock();
}

TEST_F(NodeGuardTest, StartAndStopAroundRemovingAllNodes) {
    for (int round = 0; round < 4; ++round) {
        ASSERT_TRUE(core->StartNodeGuard());
        ASSERT_TRUE(core->StartNodeGuard());  // a second start only sets the flag again
        loop.pumpFor(std::chrono::milliseconds(150 + 90 * round));
        // Removing the nodes stops the guard first, whatever it is doing.
        core->RemoveAllNodes();
        EXPECT_FALSE(core->NodeGuardRunning());
        EXPECT_EQ(core->GetNodeCount(), 0);
        ASSERT_TRUE(core->StartNodeGuard());
        loop.pumpFor(250ms);  // an empty table
        std::string text;
        uint32_t key = 0;
        ASSERT_EQ(core->NodeConnect(&identity, &text, &key, 1, channel), 0) << core->GetLastErrorText();
        EXPECT_FALSE(core->NodeGuardRunning());  // connecting stops it
        Node()->guardPeriodMs = kPeriodMs;
    }
}

}  // namespace
