// The mouse tools, the scroll bar and the double click, on a real widget.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <cmath>

#include "TestPane.h"
#include "testsupport/gui/GuiTest.h"
#include "scope/ScopeCtrl.h"
#include "ui/Dialog.h"

namespace {

// Delivers one mouse event straight to the widget. sendEvent returns only once the widget has
// handled it, so a test can check the model on the next line. `button` is the one that changed and
// `buttons` are those held afterwards, so a move passes NoButton with the left button held, and a
// release passes the left button with none held.
void send(QWidget& w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons,
          Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QMouseEvent event(type, QPointF(at), QPointF(w.mapToGlobal(at)), button, buttons, modifiers);
    QApplication::sendEvent(&w, &event);
}

void press(QWidget& w, QPoint at, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    send(w, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, mods);
}
void drag(QWidget& w, QPoint at, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    send(w, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton, mods);
}
void release(QWidget& w, QPoint at) { send(w, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton); }

class ScopeMouse : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::App();
        ctrl = std::make_unique<CScopeCtrl>(&owner);
        ctrl->resize(700, 350);
        ctrl->UpdateLayout();
    }
    void TearDown() override { ctrl.reset(); }
    CScopeCtrlModel& m() { return ctrl->Model(); }
    // Converts plot coordinates with the range and layout in force at the call, so it belongs
    // after SetRange and UpdateLayout. The result is a whole pixel, which is why tests compare
    // with a tolerance of a pixel or compute their expectation from the pixel itself.
    QPoint at(double x, double y) { return QPoint(m().XToPixel(x), m().YToPixel(y)); }
    void pump() {
        // The condition is never true, so the wait runs its full time and the loop can deliver
        // what the control has queued.
        testsupport::WaitFor([] { return false; }, 30);
    }

    TestOwner owner;
    // Declared after `owner`, whose address it holds, so the control is destroyed first even
    // without the reset in TearDown.
    std::unique_ptr<CScopeCtrl> ctrl;
};

}  // namespace

TEST_F(ScopeMouse, ZoomRectangleSetsRangeAndSnappedScales) {
    TestPane xPane, pane0, pane1;
    xPane.scale.Build(10, "s", 1e-3, 1);
    pane0.scale.Build(10, "V", 1e-3, 10);
    pane1.scale.Build(10, "V", 1e-3, 10);
    m().XPane = &xPane;
    m().AddElement();
    m().Elements[0]->Pane = &pane0;
    m().Elements[1]->Pane = &pane1;
    for (int i = 0; i <= 100; ++i) {
        m().AddPoint(0, i / 100.0, 0.5 + 0.3 * std::sin(i / 10.0));
        m().AddPoint(1, i / 100.0, 0.2 * std::cos(i / 7.0));
    }
    m().SetTrackMode(2);
    // `a` is the upper left corner and `b` the lower right one: the left edge and the top of the
    // new range come from `a`.
    const QPoint a = at(0.2, 0.9), b = at(0.6, 0.3);
    // Both expectations are worked out before the drag, because the release changes the very range
    // and per-pixel factors they use. Pixel rows grow downwards, hence bottom minus y for the
    // vertical value.
    const double xMin = (a.x() - m().PlotRect.left) * m().XPerPixel + m().XMin;
    const double yMax = (m().PlotRect.bottom - a.y()) * m().YPerPixel + m().YMin;
    press(*ctrl, a);
    drag(*ctrl, b);
    release(*ctrl, b);
    EXPECT_NEAR(m().XMin, xMin, 1e-12);
    EXPECT_NEAR(m().YMax, yMax, 1e-12);
    for (int k = 0; k < 2; ++k) {
        const CGraphElement& e = *m().Elements[static_cast<size_t>(k)];
        // Units per division of this element: a range 0.6 high with 10 divisions and a Scale of
        // 0.6 gives 0.1. Nearest changes its argument in place, so a value already on a step of
        // the pane's scale comes back equal, and that shows the zoom has snapped Scale.
        const double u = (m().YMax - m().YMin) / (m().ny * e.Scale);
        double snapped = u;
        e.Pane->GetScale().Nearest(snapped);
        EXPECT_NEAR(u, snapped, u * 1e-9) << k;
        EXPECT_DOUBLE_EQ(e.Offset, -e.Center) << k;
    }
    EXPECT_EQ(m().TrackMode, 2);
    // The panes' message counts are read only after the loop has run, while the range and the
    // scales above are checked without waiting.
    pump();
    EXPECT_GE(xPane.Count(kScopeMsgScaleChanged), 1);
    EXPECT_GE(pane0.Count(kScopeMsgScaleChanged), 1);
    EXPECT_GE(pane1.Count(kScopeMsgScaleChanged), 1);
    EXPECT_EQ(owner.moved, 1) << "each release refreshes the owner's readout once";

    // A click without a rectangle changes nothing.
    const double before = m().XMin;
    press(*ctrl, b);
    release(*ctrl, b);
    EXPECT_EQ(m().XMin, before);
    EXPECT_EQ(owner.moved, 2);
}

TEST_F(ScopeMouse, PanModesMoveOnlyTheirAxes) {
    m().AddPoint(0, 0.5, 0.5);
    struct Case {
        int mode;
        bool x, y, offset;
    };
    // Mode 3 moves both axes, 4 only x and 5 only y. The element's Offset changes in the modes
    // that move y.
    for (const Case c : {Case{3, true, true, true}, Case{4, true, false, false}, Case{5, false, true, true}}) {
        // Each case starts again with both minima and the Offset at 0, so a value other than 0 can
        // only come from this case's drag.
        m().SetRange(0, 1, 0, 1, true);
        m().Elements[0]->Offset = 0;
        m().SetTrackMode(c.mode);
        press(*ctrl, at(0.5, 0.5));
        drag(*ctrl, at(0.6, 0.7));
        release(*ctrl, at(0.6, 0.7));
        EXPECT_EQ(m().XMin != 0, c.x) << c.mode;
        EXPECT_EQ(m().YMin != 0, c.y) << c.mode;
        EXPECT_EQ(m().Elements[0]->Offset != 0, c.offset) << c.mode;
    }
}

TEST_F(ScopeMouse, TrackTipShowsEachElementInItsUnits) {
    m().AddElement();
    m().Elements[0]->Name = "Ch1";
    m().Elements[1]->Name = "Ch2";
    m().AddPoint(0, 0, 0);
    m().AddPoint(1, 0, 0);
    // 1e-5 per pixel; the labels of the new range may change the plot's width, so settle it.
    for (int i = 0; i < 3; ++i) {
        // A range as wide as the plot's pixel count times 1e-5 makes one pixel worth 1e-5,
        // whatever width the layout has given.
        m().SetRange(0.0002, 0.0002 + m().PlotRect.Width() * 1e-5, -1, 1, true);
        ctrl->UpdateLayout();
    }
    // 100 pixels from the left edge give x = 0.0002 + 100 * 1e-5 = 0.0012, the value expected in
    // the tip.
    const QPoint p(m().PlotRect.left + 100, m().PlotRect.bottom - m().PlotRect.Height() / 2 - 10);
    const double cursorY = (m().PlotRect.bottom - p.y()) * m().YPerPixel + m().YMin;
    m().Elements[0]->Scale = 1;
    // The offsets are solved backwards from the wanted readings. With d = cursorY - YRef, an
    // element reads d / Scale - Offset: the first gives d - (d - 3.5) = 3.5, the second d / 2 - (d
    // / 2 + 0.25) = -0.25.
    m().Elements[0]->Offset = (cursorY - m().YRef) - 3.5;
    m().Elements[1]->Scale = 2;
    m().Elements[1]->Offset = (cursorY - m().YRef) / 2 + 0.25;
    m().SetTrackMode(1);
    press(*ctrl, p);
    drag(*ctrl, p);
    EXPECT_EQ(ctrl->LastTipText().toStdString(), "x= 0.0012 Ch1= 3.5 Ch2= -0.25");
    release(*ctrl, p);
}

TEST_F(ScopeMouse, KeysOrOtherButtonsChangeNothing) {
    m().AddCursor();
    m().Cursors[0].Mode = 1;
    m().SetTrackMode(0);
    press(*ctrl, at(0.5, 0.5));
    // Taken after the press, which may itself place the cursor; the moves that follow are measured
    // against this position.
    const double x = m().Cursors[0].x;
    for (const auto mods : {Qt::KeyboardModifiers(Qt::ControlModifier), Qt::KeyboardModifiers(Qt::ShiftModifier)}) {
        drag(*ctrl, at(0.8, 0.2), mods);
        EXPECT_EQ(m().Cursors[0].x, x);
    }
    send(*ctrl, QEvent::MouseMove, at(0.8, 0.2), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(m().Cursors[0].x, x) << "a move without a button";
    drag(*ctrl, at(0.8, 0.2));
    // The same move with the left button and no key does shift the cursor, so the unchanged values
    // above are not due to a cursor that cannot move. One pixel of tolerance covers the rounding
    // in at().
    EXPECT_NEAR(m().Cursors[0].x, 0.8, m().XPerPixel);
    release(*ctrl, at(0.8, 0.2));
}

TEST_F(ScopeMouse, CursorModes) {
    m().AddCursor();
    CGraphCursor& c = m().Cursors[0];
    m().AddPoint(0, 0.3, 0.3);
    m().AddPoint(0, 0.9, 0.7);
    struct Case {
        int cursorMode, trackMode;
        bool pressMoves, dragMoves;
    };
    // Cursor mode 0 stays put in any event. In mode 1 the press places the cursor in every track
    // mode listed, but the drag carries it along only in 0, 1 and 2; in the pan modes 3 and 5 it
    // stays where the press put it.
    const Case cases[] = {{0, 0, false, false}, {1, 0, true, true},  {1, 1, true, true},
                          {1, 2, true, true},   {1, 3, true, false}, {1, 5, true, false}};
    for (const Case& k : cases) {
        // -5 lies outside the range 0 to 1, so a cursor placed by the press cannot be mistaken for
        // one left alone.
        c.x = c.y = -5;
        c.Mode = k.cursorMode;
        m().SetTrackMode(k.trackMode);
        m().SetRange(0, 1, 0, 1, true);
        press(*ctrl, at(0.5, 0.5));
        EXPECT_EQ(c.x != -5, k.pressMoves) << k.cursorMode << " " << k.trackMode;
        const double afterPress = c.x;
        drag(*ctrl, at(0.52, 0.5));
        EXPECT_EQ(c.x != afterPress, k.dragMoves) << k.cursorMode << " " << k.trackMode;
        release(*ctrl, at(0.52, 0.5));
    }
    // Mode 2 lands on the nearest point of the current element.
    c.Mode = 2;
    m().SetTrackMode(0);
    m().SetRange(0, 1, 0, 1, true);
    // The press is about 0.11 from (0.3, 0.3) and 0.63 from (0.9, 0.7). The comparison is exact
    // because the cursor takes the point's own coordinates, not those of the pixel.
    press(*ctrl, at(0.35, 0.4));
    EXPECT_EQ(c.x, 0.3);
    EXPECT_EQ(c.y, 0.3);
    release(*ctrl, at(0.35, 0.4));
}

TEST_F(ScopeMouse, ScrollBarPages) {
    m().ShowScrollBar = 1;
    for (int i = 0; i <= 1000; ++i) m().AddPoint(0, i / 100.0, 0);
    ctrl->UpdateLayout();
    // The data runs from 0 to 10 and the view shows a tenth of it, which leaves the bar room to
    // page.
    m().SetRange(0, 1, 0, 1, true);
    QScrollBar* bar = ctrl->ScrollBar();
    ASSERT_TRUE(bar->isVisibleTo(ctrl.get()));
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(bar->value(), 100);
    EXPECT_NEAR(m().XMin, 100 * m().XScrollUnit, 1e-12);
    // Within 100 of the maximum a page to the right stays.
    bar->triggerAction(QAbstractSlider::SliderMove);
    bar->setSliderPosition(bar->maximum() - 50);
    // Read back after the move and used as the reference: a page that no longer fits is refused,
    // not cut short at the maximum.
    const int near = bar->value();
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(bar->value(), near);
    bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(bar->value(), near - 1);
}

TEST_F(ScopeMouse, DoubleClickOpensThePropertiesOnlyWhenEnabled) {
    std::vector<std::string> opened;
    // The hook answers in place of a user, so the dialog cannot block the test, and records the
    // title of each dialog that would have opened.
    ui::Dialog::SetModalHook([&](ui::Dialog& d) {
        opened.push_back(d.windowTitle().toStdString());
        return ui::IDCANCEL;
    });
    const QPoint p = at(0.5, 0.5);
    m().PropertyPageEnabled = 0;
    send(*ctrl, QEvent::MouseButtonDblClick, p, Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(opened.empty());
    m().PropertyPageEnabled = 1;
    send(*ctrl, QEvent::MouseButtonDblClick, p, Qt::LeftButton, Qt::LeftButton);
    // Removed before the ASSERT, which leaves the test on failure: the hook refers to the local
    // `opened` and must not outlive it.
    ui::Dialog::SetModalHook(nullptr);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], "Oscilloscope properties");
}
