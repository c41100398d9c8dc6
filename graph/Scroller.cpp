/*
 * Does the geometry of the sheet, scope and trigger windows and of the scroll bars. ArrangeWindows
 * takes the saved places if none lies too far left of or above the screen's origin; otherwise it
 * stacks the scope above the sheet and puts the trigger at the right. In CScroller, SetupBar sets
 * the page and total on which Scroll and Wheel then rely. Wheel goes through Scroll, and Scroll
 * through MoveTo, which limits the position.
 */
#include "graph/Scroller.h"

#include <algorithm>
#include <cstdlib>

ArrangeResult ArrangeWindows(const ArrangeInput& in) {
    ArrangeResult r;
    WinRect sheet = in.sheet;
    sheet.bottom += kSheetExtraHeight;
    const int sheetWidth = sheet.Width(), sheetHeight = sheet.Height();
    const bool savedFits = in.scopeX > in.vx - 200 && in.scopeY > in.vy - 15 && in.sheetX > in.vx - 500 &&
                           in.sheetY > in.vy - 15 && in.triggerX > in.vx - 200 && in.triggerY > in.vy - 15;
    if (savedFits) {
        r.fromSaved = true;
        r.sheet = WinRect::At(in.sheetX, in.sheetY, sheetWidth, sheetHeight);
        r.scope = WinRect::At(in.scopeX, in.scopeY, in.savedScopeWidth, in.savedScopeHeight);
        r.trigger = WinRect::At(in.triggerX, in.triggerY, in.triggerWidth, in.triggerHeight);
        return r;
    }
    if (sheet.top - in.scopeHeight >= in.vy) {
        r.scope = WinRect::At(sheet.left, sheet.top - in.scopeHeight, in.scopeWidth, in.scopeHeight);
    } else {
        r.scope = WinRect::At(sheet.left, in.vy, in.scopeWidth, in.scopeHeight);
        sheet = WinRect::At(sheet.left, in.vy + in.scopeHeight + 1, sheetWidth, sheetHeight);
    }
    if (sheet.right + in.triggerWidth <= in.vw) {
        r.trigger = WinRect::At(sheet.right + 1, sheet.top, in.triggerWidth, in.triggerHeight);
    } else {
        r.trigger = WinRect::At(in.vw - in.triggerWidth, sheet.top, in.triggerWidth, in.triggerHeight);
        // With vw 1000, the trigger 300 and the sheet 500 wide, the trigger starts at 700 and the
        // sheet spans 199 to 699.
        sheet = WinRect::At(in.vw - 1 - in.triggerWidth - sheetWidth, sheet.top, sheetWidth, sheetHeight);
    }
    r.sheet = sheet;
    return r;
}

int CScroller::SetupBar(Axis& axis, int visible, int total) {
    const int old = axis.pos;
    axis.total = total;
    if (visible >= total) {
        // Page 0 marks an axis with nothing to scroll, which Wheel tests; returning the old
        // position moves the content back to its start.
        axis.page = 0;
        axis.pos = 0;
        return old;
    }
    int pos = axis.pos;
    // Keeps the place in proportion: position 100 with page 200 becomes 200 with page 400. The
    // product is formed in long long because it can exceed an int.
    if (pos > 0 && axis.page > 0) pos = static_cast<int>(static_cast<long long>(pos) * visible / axis.page);
    axis.page = visible;
    axis.pos = std::max(0, std::min(pos, total - visible - 1));
    return old - axis.pos;
}

namespace {
int MoveTo(CScroller::Axis& axis, int wanted) {
    const int limit = std::max(0, axis.total - axis.page);
    const int pos = std::max(0, std::min(wanted, limit));
    // Measured after limiting: a line up from 30 yields 30, not 60.
    const int delta = axis.pos - pos;
    axis.pos = pos;
    return delta;
}
}  // namespace

int CScroller::Scroll(Axis& axis, Code code, int trackPos) {
    switch (code) {
    case kLineUp: return MoveTo(axis, axis.pos - kLineStep);
    case kLineDown: return MoveTo(axis, axis.pos + kLineStep);
    case kPageUp: return MoveTo(axis, axis.pos - axis.page);
    case kPageDown: return MoveTo(axis, axis.pos + axis.page);
    case kThumbPosition:
    case kThumbTrack: return MoveTo(axis, trackPos);
    }
    return 0;
}

int CScroller::Wheel(Axis& axis, int delta, int wheelLines, bool* handled) {
    if (handled) *handled = axis.page > 0;
    if (axis.page <= 0 || delta == 0) return 0;
    const bool up = delta > 0;
    if (wheelLines == -1) return Scroll(axis, up ? kPageUp : kPageDown);
    const int n = (std::abs(delta) / 120) * wheelLines;
    // At 3 lines per notch, one notch gives n 3 and one step, two give n 6 and two steps. Part of
    // a notch still makes one step.
    const int steps = n < 6 ? 1 : n / 3;
    int moved = 0;
    for (int i = 0; i < steps; ++i) moved += Scroll(axis, up ? kLineUp : kLineDown);
    return moved;
}
