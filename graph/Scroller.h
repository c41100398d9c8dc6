#pragma once
// The arithmetic of the oscilloscope sheet's windows: where the sheet, the scope window and the
// trigger window go at the first show, and how the sheet scrolls its content when its window is
// smaller than its pages. Pixels; no window system.

struct WinRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    static WinRect At(int x, int y, int width, int height) { return {x, y, x + width, y + height}; }
    bool operator==(const WinRect&) const = default;
};

struct ArrangeInput {
    WinRect sheet;  // the sheet's window now
    int scopeWidth = 0, scopeHeight = 0;
    int triggerWidth = 0, triggerHeight = 0;
    int vx = 0, vy = 0, vw = 0;  // the virtual screen's origin and width
    // Saved positions (the settings' "not placed" values are far beyond every margin).
    int sheetX = 0, sheetY = 0;
    int scopeX = 0, scopeY = 0, savedScopeWidth = 0, savedScopeHeight = 0;
    int triggerX = 0, triggerY = 0;
};

struct ArrangeResult {
    WinRect sheet, scope, trigger;
    bool fromSaved = false;
};

// The sheet grows by this much so that its buttons fit below the pages.
inline constexpr int kSheetExtraHeight = 30;
ArrangeResult ArrangeWindows(const ArrangeInput& in);

class CScroller {
public:
    static constexpr int kLineStep = 60;
    // Scroll-bar codes as the bars send them.
    enum Code { kLineUp, kLineDown, kPageUp, kPageDown, kThumbPosition, kThumbTrack };

    struct Axis {
        int page = 0, total = 0, pos = 0;
    };
    // A new visible size on one axis: the page, the position rescaled and limited; the result is how
    // far the content moves back (old position - new position).
    static int SetupBar(Axis& axis, int visible, int total);
    // A scroll event on one axis; the result is the content's move.
    static int Scroll(Axis& axis, Code code, int trackPos = 0);
    // A wheel turn (delta in 1/120 notches, positive away from the user) on the vertical axis;
    // `wheelLines` -1 scrolls a page per notch. The result is the content's move; `handled` false when
    // there is nothing to scroll.
    static int Wheel(Axis& axis, int delta, int wheelLines, bool* handled = nullptr);

    Axis x, y;
};
