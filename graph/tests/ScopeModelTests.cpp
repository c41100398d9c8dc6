/*
 * Drives the scope control's model without a window: it sets ranges, elements, points and cursors
 * directly and checks the numbers and texts that result. Axis values map to pixels through factors
 * taken from the range and the plot rectangle. An element's value v is drawn at (v + Offset) *
 * Scale above YRef, and many of the expected numbers follow from that. Edits go through buffer
 * fields on the model: set the field, then call the matching Apply method. Panes learn of changes
 * through the message loop, so their counters are read after it has been pumped.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "TestPane.h"
#include "graph/ScopeCtrlModel.h"

namespace {

class ScopeModel : public ::testing::Test {
protected:
    void SetUp() override {
        m.ControlRect = {0, 0, 700, 350};
        // The plot is 600 pixels wide and 280 high, so with the start range of 0 to 1 one pixel is
        // 1/600 in X and 1/280 in Y.
        m.PlotRect = {50, 30, 650, 310};
        // The rectangles were assigned directly, so the pixel factors must be refreshed before any
        // conversion.
        m.UpdatePixelScales();
    }
    // Delivers the messages waiting for the panes; without it their records would still be empty.
    void Pump() { loop.pumpPending(); }

    // Declared before the model, so that it exists first and is destroyed last.
    platform::MessageLoop loop;
    CScopeCtrlModel m;
};

}  // namespace

TEST_F(ScopeModel, NewControl) {
    CScopeCtrlModel fresh;
    ASSERT_EQ(fresh.Elements.size(), 1u);
    EXPECT_EQ(fresh.Elements[0]->ID, 0);
    EXPECT_EQ(fresh.Elements[0]->Name, "Element-0");
    // Colours keep red in the low byte, so 0x0000FF is red.
    EXPECT_EQ(fresh.Elements[0]->LineColor, 0x0000FFu);
    EXPECT_EQ(fresh.ElementId, 0);
    EXPECT_EQ(fresh.XMin, 0);
    EXPECT_EQ(fresh.XMax, 1);
    EXPECT_EQ(fresh.YMin, 0);
    EXPECT_EQ(fresh.YMax, 1);
    EXPECT_EQ(fresh.nx, 10);
    EXPECT_EQ(fresh.ny, 8);
    EXPECT_EQ(fresh.TrackMode, 0);
    EXPECT_DOUBLE_EQ(fresh.XUnitxGrid, 0.2);
}

TEST_F(ScopeModel, ElementItems) {
    // Deleting the only element leaves a fresh one, id 1, green.
    EXPECT_EQ(m.DeleteElement(0), 1);
    ASSERT_EQ(m.Elements.size(), 1u);
    // Ids are not reused: the counter goes on from the deleted element's 0. The control is not
    // left without an element.
    EXPECT_EQ(m.Elements[0]->ID, 1);
    EXPECT_EQ(m.Elements[0]->Name, "Element-1");
    EXPECT_EQ(m.Elements[0]->LineColor, 0x00FF00u);
    EXPECT_EQ(m.CurrentElement, 0);
    EXPECT_EQ(m.DeleteElement(42), 0);

    CScopeCtrlModel four;
    // The counter holds the last id given, so -1 makes the next element 0.
    four.ElementId = -1;
    four.Elements.clear();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(four.AddElement(), i);
    EXPECT_EQ(four.AddElement(), 4);
    EXPECT_EQ(four.Elements.back()->LineColor, 0xFF00FFu) << "magenta";
    // The palette repeats after 12 colours.
    EXPECT_EQ(CScopeCtrlModel::DefaultElementColor(12), CScopeCtrlModel::DefaultElementColor(0));

    // A copy is lighter by 135 per channel, named "copy ...", with the same points, scale and offset.
    CScopeCtrlModel c;
    c.AddPoint(0, 1, 2);
    c.AddPoint(0, 2, 3);
    c.Elements[0]->Scale = 4;
    c.Elements[0]->Offset = -1;
    const int id = c.CopyElement(0);
    EXPECT_EQ(id, 1);
    const CGraphElement& copy = *c.Elements.back();
    EXPECT_EQ(copy.Name, "copy Element-0");
    // The original is red, (255, 0, 0): 0 + 135 is 135, and 255 stays at its limit instead of
    // wrapping.
    EXPECT_EQ(copy.LineColor, ScopeRGB(255, 135, 135));
    EXPECT_EQ(copy.PointColor, ScopeRGB(255, 135, 135));
    EXPECT_EQ(copy.Points.size(), 2u);
    EXPECT_EQ(copy.Scale, 4);
    EXPECT_EQ(copy.Offset, -1);
    EXPECT_EQ(copy.ID, 1);
    // An unknown id copies nothing and returns 0.
    EXPECT_EQ(c.CopyElement(9), 0);
}

TEST_F(ScopeModel, PointsAndDataExtent) {
    m.AddPoint(7, 5, 6);  // no element 7: the extent only
    EXPECT_EQ(m.HasData, 1);
    EXPECT_EQ(m.AXMin, 5);
    EXPECT_EQ(m.AYMax, 6);
    EXPECT_FALSE(m.Elements[0]->HasPoints);
    m.AddPoint(0, 1, -2);
    m.AddPoint(0, 3, 4);
    const CGraphElement& e = *m.Elements[0];
    EXPECT_EQ(e.MinX, 1);
    EXPECT_EQ(e.MaxY, 4);
    // The centre is halfway between the lowest and highest value: (-2 + 4) / 2 = 1.
    EXPECT_EQ(e.Center, 1);
    EXPECT_EQ(m.AXMin, 1);
    // The 5 comes from the point without an element, which still counts in the control's extent.
    EXPECT_EQ(m.AXMax, 5);
    m.ClearElementPoints(0);
    EXPECT_EQ(m.HasData, 0);
    EXPECT_TRUE(e.Points.empty());
    m.AddPoint(0, 10, 20);
    EXPECT_EQ(m.AXMin, 10) << "the extent restarts at the next point";
    EXPECT_EQ(m.AYMin, 20);
}

// Sizes outside the bounds are refused, not clamped: 5 and 100 both leave the 12 that was there,
// and 99 is the largest accepted here.
TEST_F(ScopeModel, FontSizeBounds) {
    for (const int size : {5, 100}) {
        m.SetFontSize(size);
        EXPECT_EQ(m.FontSize, 12) << size;
    }
    m.SetFontSize(99);
    EXPECT_EQ(m.FontSize, 99);
}

TEST_F(ScopeModel, RangesTable) {
    TestPane xPane;
    xPane.scale.Insert("100", 100e-6);
    xPane.scale.Insert("200", 200e-6);
    xPane.scale.Insert("500", 500e-6);
    m.XPane = &xPane;
    m.SetRange(0, 0.0015, 0, 1);
    // 0.0015 over 10 divisions is 0.00015, which moves to the pane's step 0.0002. XMax then
    // follows from the step: 10 * 0.0002 = 0.002.
    EXPECT_DOUBLE_EQ(m.XUnitxGrid, 0.0002);
    EXPECT_DOUBLE_EQ(m.XMax, 0.002);
    const double perPixel = m.XPerPixel;
    m.SetRange(0, 0.0015 * (1 + 1e-8), 0, 1 + 1e-8);
    EXPECT_EQ(m.XPerPixel, perPixel) << "changes below one part in a million leave the factors";
    EXPECT_EQ(m.YMin, 0);
    m.SetRange(1, 1, 0, 1);
    EXPECT_EQ(m.XMin, 0) << "an empty X range is ignored";
    m.SetRange(0, 0.0015, 5, 2);
    EXPECT_EQ(m.YMax, 1) << "an inverted Y range is ignored";
    // Without a pane there are no steps to snap to, so the range is taken as given: 2 / 10 = 0.2.
    m.XPane = nullptr;
    m.SetRange(0, 2, 0, 1);
    EXPECT_DOUBLE_EQ(m.XUnitxGrid, 0.2);
    EXPECT_DOUBLE_EQ(m.XMax, 2);
}

TEST_F(ScopeModel, XWindowTable) {
    struct Case {
        double axMin, axMax, xMin, width, xOffset;
        bool byOffset;
        double start;
    };
    // In the first two rows the window is centred on the data: centre 5 with width 20 starts at
    // -5. In the third, 90 to 110 would pass the data's end at 100, so it starts at 100 - 20. By
    // offset, the start is minus the offset, held between -2, the window's width before the data,
    // and 10, the data's end.
    const Case cases[] = {
        {0, 10, 0, 20, 0, false, -5},    // data shorter than the window: centred
        {5, 15, 0, 20, 0, false, 0},     //
        {0, 100, 90, 20, 0, false, 80},  // the window ends at the data's end
        {0, 10, 0, 2, 5, true, -2},      // offset beyond the window: data start at the right edge
        {0, 10, 0, 2, -11, true, 10},    // offset below -(span): data end at the left edge
        {0, 10, 0, 2, 1, true, -1},
    };
    for (const Case& c : cases) {
        m.SetRange(c.xMin, c.xMin + c.width, 0, 1);
        // The extent is set by hand after SetRange, so no points are needed.
        m.AXMin = c.axMin;
        m.AXMax = c.axMax;
        // A mode other than 0, so that the last check shows that both Apply calls switch tracking
        // off.
        m.TrackMode = 2;
        if (c.byOffset) {
            m.XOffset = c.xOffset;
            m.ApplyXOffset();
        } else {
            // The step is the present width over the divisions, so the width stays and what
            // changes is the window's position.
            m.XUnitxGrid = c.width / m.nx;
            m.ApplyXUnitxGrid();
        }
        EXPECT_DOUBLE_EQ(m.XMin, c.start) << c.axMin << " " << c.axMax;
        EXPECT_NEAR(m.XMax - m.XMin, c.width, 1e-9);
        EXPECT_EQ(m.TrackMode, 0);
    }
}

TEST_F(ScopeModel, ElementScalingTable) {
    TestPane pane;
    CGraphElement& e = *m.Elements[0];
    e.Pane = &pane;
    for (int i = 0; i < 5; ++i) m.AddPoint(0, i * 0.25, 0.2 + 0.1 * i);
    // Anchor 1: halving the value per division doubles Scale and halves Offset.
    e.Anchor = 1;
    e.Offset = 0.4;
    e.Scale = 1;
    // The value per division is the Y range over ny times Scale, so this asks for a Scale of 2: 1
    // / (8 * 2) = 0.0625. The Offset goes from 0.4 to 0.4 * 1 / 2 = 0.2, which keeps Offset times
    // Scale constant.
    m.ElementUnitxGrid = (m.YMax - m.YMin) / (m.ny * 2.0);
    m.ApplyElementUnitxGrid();
    EXPECT_DOUBLE_EQ(e.Scale, 2);
    EXPECT_DOUBLE_EQ(e.Offset, 0.2);
    // Anchor 0: the centre of the visible points keeps its row.
    e.Anchor = 0;
    // The centre depends on the points in view, and the step above changed those, so it is
    // refreshed before its row is noted.
    m.UpdateElementBounds(&e);
    const double before = m.ElementPlotValue(e, e.Center);
    m.ElementUnitxGrid = (m.YMax - m.YMin) / (m.ny * 3.0);
    m.ApplyElementUnitxGrid();
    EXPECT_DOUBLE_EQ(e.Scale, 3);
    EXPECT_NEAR(m.ElementPlotValue(e, e.Center), before, 1e-12);
    // A value per division of 0 keeps the factor.
    m.ElementUnitxGrid = 0;
    m.ApplyElementUnitxGrid();
    EXPECT_DOUBLE_EQ(e.Scale, 3);
    EXPECT_TRUE(std::isfinite(e.Offset));
    // Offset through the buffer, and centring.
    m.ElementOffset = 1.5;
    m.ApplyElementOffset();
    EXPECT_EQ(e.Offset, 1.5);
    EXPECT_DOUBLE_EQ(e.UnitxGrid, 1.0 / (8 * 3));
    m.CenterElement();
    // With Offset at minus the centre, the centre is drawn exactly at YRef.
    EXPECT_DOUBLE_EQ(e.Offset, -e.Center);
    Pump();
    EXPECT_GE(pane.Count(kScopeMsgScaleChanged), 3);
}

TEST_F(ScopeModel, AutoScaleTable) {
    // A flat trace at 3.0 is fitted around its own value and stays in the plot.
    for (int i = 0; i < 10; ++i) m.AddPoint(0, i, 3.0);
    CGraphElement& e = *m.Elements[0];
    m.AutoScale(1);
    EXPECT_TRUE(std::isfinite(e.Scale));
    const double row = m.ElementPlotValue(e, 3.0);
    EXPECT_GE(row, m.YMin);
    EXPECT_LE(row, m.YMax);
    // Bounds of 0: the non-zero bound decides; both 0 give 1.
    struct Case {
        double lo, hi;
    };
    for (const Case c : {Case{0, 2}, Case{-2, 0}, Case{0, 0}}) {
        m.ClearElementPoints(0);
        m.AddPoint(0, 0, c.lo);
        m.AddPoint(0, 1, c.hi);
        // The range is set again for each row, so no row depends on the scaling done before it.
        m.SetRange(0, 1, -1, 1);
        m.AutoScale(0);
        EXPECT_TRUE(std::isfinite(e.Scale)) << c.lo << " " << c.hi;
        EXPECT_GT(e.Scale, 0);
        if (c.lo == 0 && c.hi == 0) {
            EXPECT_EQ(e.Scale, 1);
        }
        EXPECT_EQ(e.Offset, 0);
    }
    // how 2 centres the X window on the data.
    m.ClearElementPoints(0);
    m.AddPoint(0, 10, 0);
    m.AddPoint(0, 20, 1);
    m.SetRange(0, 4, 0, 1);
    m.AXMin = 10, m.AXMax = 20;
    m.AutoScale(2);
    // The data's centre is 15 and the window is 4 wide, so it starts at 15 - 2 = 13.
    EXPECT_DOUBLE_EQ(m.XMin, 13);
}

TEST_F(ScopeModel, BoundsAndOutOfView) {
    CGraphElement& e = *m.Elements[0];
    m.AddPoint(0, 0.5, 5);   // far above
    m.AddPoint(0, 0.6, -5);  // far below
    m.AddPoint(0, 5, 0.25);  // right of the plot: skipped
    m.UpdateElementBounds(&e);
    // The two low bits tell of points beyond the top and the bottom; here both are set. The centre
    // still uses such points: (5 - 5) / 2 = 0.
    EXPECT_EQ(e.OutOfView & 3, 3);
    EXPECT_EQ(e.Center, 0);
    // An offset of 100 draws the two points at about 105 and 95, both above the plot, which sets
    // the bit of value 4.
    e.Offset = 100;
    m.UpdateElementBounds(&e);
    EXPECT_TRUE(e.OutOfView & 4);
    // Log axis with values that it cannot show: skipped, no integer overflow.
    m.YLog = 1;
    e.Offset = -1000;
    m.UpdateElementBounds(&e);
    // With no usable point left, the centre is 0 and not a leftover from the last call.
    EXPECT_EQ(e.Center, 0);
}

TEST_F(ScopeModel, CursorTracking) {
    m.AddCursor();
    m.AddCursor();
    EXPECT_EQ(m.CursorCount, 2);
    EXPECT_EQ(m.CursorIndex, 1);
    EXPECT_EQ(m.Cursors[1].Name, "Cursor-1");
    // The reference stays valid because no cursor is added after this; growing the list could move
    // its entries.
    CGraphCursor& c = m.Cursors[1];
    const int px = m.XToPixel(0.5), py = m.YToPixel(0.25);
    c.Mode = 0;
    m.TrackCursor(px, py);
    // Mode 0 updates the position buffers but leaves the cursor itself where it was. The tolerance
    // of one pixel allows for rounding in XToPixel.
    EXPECT_EQ(c.x, 0);
    EXPECT_NEAR(m.CursorX, 0.5, m.XPerPixel);
    c.Mode = 1;
    m.TrackCursor(px, py);
    EXPECT_NEAR(c.x, 0.5, m.XPerPixel);
    EXPECT_NEAR(c.y, 0.25, m.YPerPixel);
    // A position outside the plot is ignored, so the cursor keeps its last place.
    m.TrackCursor(5, 5);  // outside the plot
    EXPECT_NEAR(c.x, 0.5, m.XPerPixel);
    // Mode 2: the nearest point by sqrt(|dy| + |dx|): (4, 0) away counts as farther than (1, 1).
    c.Mode = 2;
    m.AddPoint(0, 0.5 + 0.4, 0.25);
    m.AddPoint(0, 0.5 + 0.1, 0.25 + 0.1);
    m.TrackCursor(px, py);
    EXPECT_DOUBLE_EQ(c.x, 0.6);
    EXPECT_DOUBLE_EQ(c.y, 0.35);
    // A cursor in an element's units.
    CGraphElement& e = *m.Elements[0];
    e.Scale = 2;
    e.Offset = 0.1;
    c.Mode = 1;
    c.Element = 0;
    m.TrackCursor(px, py);
    // This undoes the drawing formula: take off YRef, divide by Scale, then subtract Offset.
    EXPECT_NEAR(c.y, (m.CursorY - m.YRef) / 2 - 0.1, 1e-12);
}

TEST_F(ScopeModel, PanAndZoom) {
    TestPane xPane, pane;
    xPane.scale.Build(10, "s", 0.001, 10);
    pane.scale.Build(10, "V", 0.001, 10);
    m.XPane = &xPane;
    CGraphElement& e = *m.Elements[0];
    e.Pane = &pane;
    for (int i = 0; i <= 10; ++i) m.AddPoint(0, i * 0.1, std::sin(i));
    struct Case {
        int mode;
        bool xMoves, yMoves, offsetMoves;
    };
    // Mode 3 pans both axes, 4 moves X and 5 moves Y. An element's Offset moves together with the
    // Y range.
    for (const Case c : {Case{3, true, true, true}, Case{4, true, false, false}, Case{5, false, true, true}}) {
        m.SetRange(0, 1, 0, 1, true);
        e.Offset = 0;
        // Pan works from the distance to this stored point: here 20 pixels right and 20 up.
        m.MousePoint = {300, 200};
        const double x0 = m.XMin, y0 = m.YMin;
        m.Pan(320, 180, c.mode);
        EXPECT_EQ(m.XMin != x0, c.xMoves) << c.mode;
        EXPECT_EQ(m.YMin != y0, c.yMoves) << c.mode;
        EXPECT_EQ(e.Offset != 0, c.offsetMoves) << c.mode;
        // The new point is stored, so the next step of a drag is measured from here and not from
        // its start.
        EXPECT_EQ(m.MousePoint, (ScopePoint{320, 180}));
    }
    // Zoom: the rectangle becomes the range, each element gets a snapped scale and Offset = -Center.
    m.SetRange(0, 1, 0, 1, true);
    Pump();
    // Messages caused by the setup are delivered and dropped, so the counts below belong to the
    // zoom alone.
    xPane.messages.clear();
    pane.messages.clear();
    // The corners are given as for a drag from right to left, so left is greater than right, and
    // the zoom has to put them in order. This is why the lower X limit is worked out from r.right.
    const ScopeRect r{m.XToPixel(0.6), m.YToPixel(0.2), m.XToPixel(0.2), m.YToPixel(0.8)};
    const double xMin = (r.right - m.PlotRect.left) * m.XPerPixel;
    m.ZoomToRect(r);
    EXPECT_NEAR(m.XMin, xMin, 1e-12);
    const double u = (m.YMax - m.YMin) / (m.ny * e.Scale);
    double snapped = u;
    // Nearest replaces its argument, so it works on a copy; a value that already is a step stays
    // as it is.
    pane.scale.Nearest(snapped);
    EXPECT_NEAR(u, snapped, u * 1e-9) << "the element's value per division is a step of its pane";
    EXPECT_DOUBLE_EQ(e.Offset, -e.Center);
    Pump();
    EXPECT_EQ(xPane.Count(kScopeMsgScaleChanged), 1);
    EXPECT_EQ(pane.Count(kScopeMsgScaleChanged), 2) << "the Y range changed, then the element's scale";
}

TEST_F(ScopeModel, ScrollPositions) {
    m.XScrollUnit = 0.01;
    m.AXMin = 0;
    struct Case {
        int code, pos, current, expected;
    };
    // Codes 0 and 1 move by one and 2 and 3 by 100, while 4 and 5 take the given position. A page
    // that does not fit is dropped, not shortened: 80 - 100 would pass -10, so 80 stays. At the
    // top, reaching 200 is already too far, so 100 stays as well.
    const Case cases[] = {
        {0, 0, 50, 49},  {0, 0, -10, -10}, {1, 0, 50, 51},   {1, 0, 200, 200}, {2, 0, 150, 50}, {2, 0, 80, 80},
        {3, 0, 50, 150}, {3, 0, 101, 101}, {3, 0, 100, 100}, {4, 77, 0, 77},   {5, 33, 0, 33},
    };
    for (const Case& c : cases) {
        const int p = m.Scroll(c.code, c.pos, c.current, -10, 200);
        EXPECT_EQ(p, c.expected) << c.code << " " << c.current;
        // A position is a count of scroll units from the data's start, which is 0 here.
        EXPECT_NEAR(m.XMin, p * 0.01, 1e-12);
    }
}

TEST_F(ScopeModel, TipTexts) {
    const int id1 = m.AddElement();
    m.Elements[0]->Name = "Ch1";
    m.Elements[1]->Name = "Ch2";
    m.AddPoint(0, 0, 0);
    m.AddPoint(id1, 0, 0);
    m.SetRange(0, 0.01, -1, 1);
    m.YRef = 0;
    m.Elements[0]->Scale = 0.1;
    m.Elements[0]->Offset = 0;
    m.Elements[1]->Scale = 1;
    m.CursorX = 0.0012;
    m.CursorY = 0.35;
    m.Elements[1]->Offset = 0.6;
    // Each element shows the cursor in its own units: 0.35 / 0.1 - 0 = 3.5 for the first and 0.35
    // / 1 - 0.6 = -0.25 for the second.
    EXPECT_EQ(m.TrackTipText(), "x= 0.0012 Ch1= 3.5 Ch2= -0.25");
    EXPECT_EQ(m.PressTipText(), "x= 0.0012 y= 0.35");
}

TEST_F(ScopeModel, LabelFormatsTable) {
    struct Case {
        std::string format;
        bool log, time;
        double v;
        std::string text;
    };
    // A format must take exactly one double. Others, such as %s or two conversions, would make
    // printf read arguments that are not there, so the value is printed with %g. A log axis holds
    // the exponent, and 2.5 is rounded to 3. Times are days from 30 December 1899: 2.5 is noon on
    // 1 January 1900. Values no date can hold give a fixed text.
    const Case cases[] = {
        {"%g", false, false, 0.125, "0.125"},
        {"%.2f V", false, false, 1.5, "1.50 V"},
        {"%g %%", false, false, 5, "5 %"},
        {"", false, false, 5, ""},
        {"%s", false, false, 1, "1"},
        {"%d%n", false, false, 1, "1"},
        {"%g %g", false, false, 2, "2"},
        {"%*g", false, false, 2, "2"},
        {"%Lf", false, false, 2, "2"},
        {"%lf", false, false, 2, "2.000000"},
        {"%g", true, false, 2.5, "1E3"},
        {"%g", true, false, -2.5, "1E-3"},
        {"%d/%m/%Y", false, true, 2.5, "01/01/1900"},
        {"%H:%M", false, true, 2.5, "12:00"},
        {"%Y", false, true, 45000, "2023"},
        {"%Y", false, true, 1e12, "Invalid DateTime"},
        {"%Y", false, true, NAN, "Invalid DateTime"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CScopeCtrlModel::FormatAxisValue(c.format, c.log, c.time, c.v), c.text) << c.format;
    // A long literal is cut at 199 characters.
    EXPECT_EQ(CScopeCtrlModel::FormatAxisValue(std::string(300, 'a') + "%g", false, false, 1).size(), 199u);
}

TEST_F(ScopeModel, PlotRectLayout) {
    CScopeCtrlModel n;
    n.ControlRect = {0, 0, 700, 350};
    const TextMeasure measure = [](ScopeFont font, const std::string& text) {
        return TextExtent{static_cast<int>(text.size()) * 5, font == ScopeFont::Caption ? 14 : 9};
    };
    n.CalcPlotRect(measure);
    // Widest Y label "0.125" is 25 wide; "1" is 5 wide.
    EXPECT_EQ(n.PlotRect, (ScopeRect{14 + 25 + 15, 15 + 14, 700 - 2 - 15, 350 - 9 - 14 - 15}));
    // The margins alone exceed this control: the right edge would be 10 - 2 - 15 = -7. The plot
    // must still keep a positive size.
    n.ControlRect = {0, 0, 10, 10};
    n.CalcPlotRect(measure);
    EXPECT_GT(n.PlotRect.Width(), 0);
    EXPECT_GT(n.PlotRect.Height(), 0);
}

// The counts are divisors for the value per division, so 0 and negative numbers leave the old
// count in place.
TEST_F(ScopeModel, DivisionCountsBelowOneAreRefused) {
    m.SetNx(0);
    m.SetNy(-3);
    EXPECT_EQ(m.nx, 10);
    EXPECT_EQ(m.ny, 8);
    m.SetNx(4);
    EXPECT_EQ(m.nx, 4);
}

TEST_F(ScopeModel, ApplyBuffersReachPanes) {
    TestPane pane;
    m.Elements[0]->Pane = &pane;
    // The element buffers apply to the element at this index, so it is set before they are used.
    m.CurrentElement = 0;
    m.ElementName = "Speed";
    m.ApplyElementName();
    m.ElementMode = 4;
    m.ApplyElementMode();
    Pump();
    EXPECT_EQ(m.Elements[0]->Name, "Speed");
    EXPECT_EQ(pane.names, std::vector<std::string>{"Speed"});
    EXPECT_EQ(pane.modes, std::vector<int>{4});
    EXPECT_EQ(pane.Count(kScopeMsgScaleChanged), 1);
    // Cursor buffers do nothing outside the cursor list.
    m.CursorIndex = 3;
    m.CursorX = 2;
    m.ApplyCursorX();
    m.AddCursor();
    m.CursorElement = 0;
    m.CursorX = 0.3;
    m.ApplyCursorX();
    m.CursorY = 0.4;
    m.ApplyCursorY();
    EXPECT_EQ(m.Cursors[0].x, 0.3);
    EXPECT_EQ(m.Cursors[0].y, 0.4);
    // The cursor's element travels with the position: no separate call applies CursorElement.
    EXPECT_EQ(m.Cursors[0].Element, 0);
    m.SetCursorName("Trigger");
    EXPECT_EQ(m.Cursors[0].Name, "Trigger");
}
