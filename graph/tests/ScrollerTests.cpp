// Where the oscilloscope's three windows go at the first show, and how the sheet scrolls.
#include <gtest/gtest.h>

#include "graph/Scroller.h"

namespace {

// The starting point of each case. Saved positions of -1000 are too far left to be used, so the
// defaults apply until a case changes them. The saved scope size differs slightly from the current
// one, 599 by 317 against 600 by 320, so a result shows which of them was taken.
ArrangeInput Base() {
    ArrangeInput in;
    in.sheet = WinRect::At(100, 500, 400, 300);
    in.scopeWidth = 600;
    in.scopeHeight = 320;
    in.triggerWidth = 250;
    in.triggerHeight = 400;
    in.vx = 0;
    in.vy = 0;
    in.vw = 1920;
    in.sheetX = in.sheetY = in.scopeX = in.scopeY = in.triggerX = in.triggerY = -1000;
    in.savedScopeWidth = 599;
    in.savedScopeHeight = 317;
    return in;
}

TEST(ArrangeWindows, Table) {
    struct Case {
        const char* what;
        void (*change)(ArrangeInput&);
        WinRect sheet, scope, trigger;
        bool fromSaved;
    };
    // The defaults follow from the sizes: the scope's top is 500 - 320 = 180 and the trigger's
    // left is 100 + 400 + 1 = 501. With a width of 700 the trigger moves to 700 - 250 = 450 and
    // the sheet to 450 - 1 - 400 = 49.
    const Case cases[] = {
        {"default: scope above, trigger right", [](ArrangeInput&) {}, WinRect::At(100, 500, 400, 330),
         WinRect::At(100, 180, 600, 320), WinRect::At(501, 500, 250, 400), false},
        {"no room above: scope at the top, sheet below it",
         [](ArrangeInput& in) { in.sheet = WinRect::At(100, 200, 400, 300); }, WinRect::At(100, 321, 400, 330),
         WinRect::At(100, 0, 600, 320), WinRect::At(501, 321, 250, 400), false},
        {"no room right: trigger at the edge, sheet left of it", [](ArrangeInput& in) { in.vw = 700; },
         WinRect::At(49, 500, 400, 330), WinRect::At(100, 180, 600, 320), WinRect::At(450, 500, 250, 400), false},
        {"saved positions",
         [](ArrangeInput& in) {
             in.sheetX = 10, in.sheetY = 20, in.scopeX = 30, in.scopeY = 40, in.triggerX = 50, in.triggerY = 60;
         },
         WinRect::At(10, 20, 400, 330), WinRect::At(30, 40, 599, 317), WinRect::At(50, 60, 250, 400), true},
        {"scope saved at vx - 200: default",
         [](ArrangeInput& in) {
             // One saved position out of reach discards all three, so the windows never mix saved
             // and default places.
             in.sheetX = 10, in.sheetY = 20, in.scopeX = -200, in.scopeY = 40, in.triggerX = 50, in.triggerY = 60;
         },
         WinRect::At(100, 500, 400, 330), WinRect::At(100, 180, 600, 320), WinRect::At(501, 500, 250, 400), false},
        {"sheet saved at vx - 499: kept",
         [](ArrangeInput& in) {
             in.sheetX = -499, in.sheetY = -14, in.scopeX = -199, in.scopeY = -14, in.triggerX = -199,
             in.triggerY = -14;
         },
         WinRect::At(-499, -14, 400, 330), WinRect::At(-199, -14, 599, 317), WinRect::At(-199, -14, 250, 400), true},
    };
    for (const Case& c : cases) {
        ArrangeInput in = Base();
        c.change(in);
        const ArrangeResult r = ArrangeWindows(in);
        EXPECT_EQ(r.sheet, c.sheet) << c.what;
        EXPECT_EQ(r.scope, c.scope) << c.what;
        EXPECT_EQ(r.trigger, c.trigger) << c.what;
        EXPECT_EQ(r.fromSaved, c.fromSaved) << c.what;
    }
}

// One notch is a delta of 120 and moves 3 lines of 20, which is 60. The result is the shift of the
// content, negative when the position grows, hence the minus sign in the check.
TEST(Scroller, WheelNotches) {
    const std::pair<int, int> cases[] = {{-120, 60}, {-240, 120}, {-720, 360}, {120, 0}};
    for (const auto& [delta, moved] : cases) {
        CScroller::Axis axis{100, 2000, 0};
        bool handled = false;
        EXPECT_EQ(-CScroller::Wheel(axis, delta, 3, &handled), moved) << delta;
        // A wheel turn at the end of the range moves nothing but still counts as handled.
        EXPECT_TRUE(handled);
        EXPECT_EQ(axis.pos, moved) << delta;
    }
    CScroller::Axis page{100, 2000, 500};
    // A line count of -1 scrolls by a whole page, here from 500 to 400.
    EXPECT_EQ(CScroller::Wheel(page, 120, -1), 100);
    EXPECT_EQ(page.pos, 400);
    // An axis with nothing to scroll reports the turn as not handled.
    CScroller::Axis none;
    bool handled = true;
    EXPECT_EQ(CScroller::Wheel(none, -120, 3, &handled), 0);
    EXPECT_FALSE(handled);
}

TEST(Scroller, BarsAndEvents) {
    CScroller::Axis a;
    EXPECT_EQ(CScroller::SetupBar(a, 200, 1000), 0);
    EXPECT_EQ(a.page, 200);
    // Position rescaled to the new page, limited to total - visible - 1.
    a.pos = 100;
    // Doubling the page from 200 to 400 doubles the position from 100 to 200, and the result is
    // the old position minus the new one.
    EXPECT_EQ(CScroller::SetupBar(a, 400, 1000), 100 - 200);
    EXPECT_EQ(a.pos, 200);
    // Rescaling would give 1400, so the limit 1000 - 800 - 1 = 199 applies.
    a.pos = 700;
    CScroller::SetupBar(a, 800, 1000);
    EXPECT_EQ(a.pos, 199);
    // Everything visible: the content moves back.
    a.pos = 150;
    EXPECT_EQ(CScroller::SetupBar(a, 1000, 1000), 150);
    EXPECT_EQ(a.page, 0);
    EXPECT_EQ(a.pos, 0);

    CScroller::Axis s{300, 1000, 0};
    EXPECT_EQ(CScroller::Scroll(s, CScroller::kLineUp), 0);
    EXPECT_EQ(CScroller::Scroll(s, CScroller::kPageDown), -300);
    // The thumb position is cut to 1000 - 300 = 700. Coming from 300, the content shifts by -400.
    EXPECT_EQ(CScroller::Scroll(s, CScroller::kThumbTrack, 5000), -400);
    EXPECT_EQ(s.pos, 700);
    EXPECT_EQ(CScroller::Scroll(s, CScroller::kLineDown), 0);
}

}  // namespace
