// One node shared by a writing user thread, the cyclic-read thread and one-shot groups on a third
// thread, with pauses and resumes from the main thread. Meant to run under the thread sanitizer as
// well: no race, and the lock order node -> port holds. A node held too long may answer -306 (or
// -50 during a transfer); nothing else is allowed to fail.
#include <atomic>
#include <set>
#include <thread>

#include "MainFixture.h"
#include "model/ParamDw.h"

using namespace std::chrono_literals;

TEST_F(CoreTest, UserWritesCyclicReadsAndOneShotGroupsOnOneNode) {
    Connect();
    constexpr platform::UINT kNotify = platform::WM_USER + 2;
    std::atomic<int> posts{0};
    platform::FunctionTarget window([&](platform::UINT message, platform::WPARAM w, platform::LPARAM) {
        if (message == kNotify) {
            // The value was stored before the post: reading it here is the point of the test.
            volatile uint32_t value = reinterpret_cast<CParamDw*>(w)->GetValue();
            (void)value;
            ++posts;
        }
        return 0;
    });

    const int cyclic = core->GroupCreate(window.handle(), kNotify);
    CParamDw cells[5];
    const char* names[5] = {"S16", "U32", "S8", "B10", "statusword"};
    for (int i = 0; i < 5; ++i) ASSERT_GE(core->GroupAddItem4(cyclic, names[i], &cells[i]), 0);
    ASSERT_EQ(core->GroupExecute(cyclic, true, 5), 0);

    const int oneShot = core->GroupCreate();
    uint16_t u16 = 0, b16 = 0;
    uint32_t u32 = 0;
    int status[3] = {};
    ASSERT_GE(core->GroupAddItem(oneShot, "U16", 0, &u16, 2, &status[0]), 0);
    ASSERT_GE(core->GroupAddItem(oneShot, "U32", 0, &u32, 4, &status[1]), 0);
    ASSERT_GE(core->GroupAddItem(oneShot, "B16", 0, &b16, 2, &status[2]), 0);

    const std::set<int> allowed = {0, -306, -50};
    std::atomic<bool> unexpected{false};
    std::thread writer([&] {
        for (uint32_t i = 0; i < 300; ++i) {
            const int a = core->WriteCellByName("U16", &i);
            const uint32_t wide = i * 0x10001u;
            const int b = core->WriteCellByName("U32", &wide);
            uint32_t back = 0;
            const int c = core->ReadCellByName("controlword", &back);
            if (!allowed.count(a) || !allowed.count(b) || !allowed.count(c)) unexpected = true;
        }
    });
    std::thread groups([&] {
        for (int i = 0; i < 100; ++i) {
            if (core->GroupReadNow(oneShot) != 0) unexpected = true;
            for (int s : status)
                if (!allowed.count(s)) unexpected = true;
        }
    });
    for (int i = 0; i < 10; ++i) {
        loop.pumpFor(20ms);
        EXPECT_EQ(core->PauseCyclicThread(), 0);
        loop.pumpFor(5ms);
        EXPECT_EQ(core->ResumeCyclicThread(), 0);
    }
    writer.join();
    groups.join();
    loop.pumpFor(50ms);
    EXPECT_FALSE(unexpected.load());
    EXPECT_GT(posts.load(), 0);
    EXPECT_EQ(core->StopCyclicThread(), 0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(cells[i].GetStatus(), kStatusValid) << names[i];
}
