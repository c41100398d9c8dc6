/*
 * Builds scope paths from synthetic samples and checks the decimated ones against a reference made
 * without that shortcut. Each test fills a model, sets its range and pixel scales, and then calls
 * BuildElementPath with decimation on and off. Results are compared either as point lists folded
 * into pixel columns or as the pixels that a small software rasterizer paints. The second way
 * allows the two paths to hold different points as long as the picture is the same.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "graph/ScopePath.h"

namespace {

// Gives the tests one fixed plot, 1000 pixels wide and 530 high. The scales are updated after both
// rectangles are assigned, so call this before building a path or converting to pixels.
CScopeCtrlModel& layout(CScopeCtrlModel& m) {
    m.ControlRect = {0, 0, 1100, 600};
    m.PlotRect = {60, 30, 1060, 560};
    m.UpdatePixelScales();
    return m;
}

// Per column of a path: its first and last pixel and the rows it covers.
struct Column {
    ScopePoint first, last;
    int top, bottom;
    // Compares all four fields, so a column that covers the same rows but is entered or left at
    // another pixel counts as different.
    friend bool operator==(const Column&, const Column&) = default;
};
// Folds neighbouring points with the same x into one entry. Points (70,40), (70,90), (70,55) give
// first row 40, last row 55, top 40 and bottom 90.
std::vector<Column> columns(const ElementPath& path, const ScopeRect& plot) {
    std::vector<Column> out;
    for (size_t i = 0; i < path.points.size(); ++i) {
        const ScopePoint p = path.points[i];
        // Both edges are kept here, so a plot from 60 to 1060 can give 1001 columns.
        if (p.x < plot.left || p.x > plot.right) continue;
        // The runs hold indices into the points at which a new line begins. A break inside a
        // column therefore makes two entries, and a path that lost the break would compare as
        // different.
        const bool runStart = std::find(path.runs.begin(), path.runs.end(), i) != path.runs.end();
        if (out.empty() || runStart || out.back().last.x != p.x) {
            out.push_back({p, p, p.y, p.y});
            continue;
        }
        Column& c = out.back();
        c.last = p;
        c.top = std::min(c.top, p.y);
        c.bottom = std::max(c.bottom, p.y);
    }
    return out;
}

}  // namespace

// Runs the same samples through the route for sorted x and the general one, with decimation on in
// both.
TEST(ScopePath, SortedAndGeneralDecimationAgree) {
    struct Case {
        int mode;
        double scale, offset, xMin, xMax;
        bool nanValues;
    };
    const Case cases[] = {
        {2, 1, 0, 0, 200000, false},     {4, 0.5, 3, 0, 200000, false}, {3, 1, -2, 0, 200000, false},
        {2, -2, 1, 50000, 60000, false}, {2, 1, 0, -1e6, 1e7, false},   {2, 1, 0, 0, 200000, true},
    };
    for (const Case& c : cases) {
        CScopeCtrlModel m;
        // Reseeded for each case, so all cases draw the same random walk and differ only in their
        // settings.
        std::mt19937 random(3);
        std::normal_distribution<double> step(0, 1);
        double y = 0;
        for (int i = 0; i < 200000; ++i) {
            y += step(random);
            // With nanValues set, samples 17, 5017, 10017 and so on are NaN, 40 of the 200000.
            m.AddPoint(0, i, c.nanValues && i % 5000 == 17 ? NAN : y);
        }
        m.SetRange(c.xMin, c.xMax, -400, 400, true);
        layout(m);
        CGraphElement& e = *m.Elements[0];
        e.Mode = c.mode;
        e.Scale = c.scale;
        e.Offset = c.offset;
        // If the flag were already false, both builds below would take the same route and their
        // agreement would prove nothing.
        ASSERT_TRUE(e.XSorted);
        ElementPath fast, general;
        BuildElementPath(m, e, true, fast);
        // Only the flag changes; the samples and the view stay as they were for the first build.
        e.XSorted = false;
        BuildElementPath(m, e, true, general);
        // Ties between rows may order a column's extremes differently, and the general path keeps the
        // points out of view that the sorted one skips; what the plot shows is the same.
        EXPECT_EQ(columns(fast, m.PlotRect), columns(general, m.PlotRect)) << c.mode << " " << c.xMin;
        // The limit is 4014 points for 200000 samples, with 10 points of slack over four per
        // column.
        EXPECT_LT(fast.points.size(), 4u * 1001u + 10u) << "at most four points per column";
    }
}

// Samples near 1e12 lie far outside the view, and x runs backwards at the third one. Their pixels
// must still stay within kScopePixelClamp in both directions.
TEST(ScopePath, PixelsAreClampedAndLogAxesBreakTheLine) {
    CScopeCtrlModel m;
    layout(m);
    m.AddPoint(0, 0.5, 1e12);
    m.AddPoint(0, 1e12, 0.5);
    m.AddPoint(0, -1e12, -1e12);
    ElementPath path;
    BuildElementPath(m, *m.Elements[0], false, path);
    for (const ScopePoint& p : path.points) {
        EXPECT_LE(std::abs(p.x), kScopePixelClamp);
        EXPECT_LE(std::abs(p.y), kScopePixelClamp);
    }
    // A log axis cannot show 0 or negative values: the line breaks there.
    CScopeCtrlModel l;
    l.YLog = 1;
    // On a log axis the range is given in exponents, so -2 to 2 spans the values 0.01 to 100.
    l.SetRange(0, 1, -2, 2, true);
    layout(l);
    CGraphElement& e = *l.Elements[0];
    // Cancels the model's reference value, so that each sample is drawn at its own place on the
    // axis.
    e.Offset = -l.YRef;
    // The size is read before the point is added, which places the samples at x = 0, 0.2, 0.4, 0.6
    // and 0.8.
    for (const double v : {1.0, 2.0, -1.0, 3.0, 4.0}) l.AddPoint(0, l.Elements[0]->Points.size() * 0.2, v);
    BuildElementPath(l, e, false, path);
    // The third value, -1, is dropped. The points left are 1, 2, 3 and 4, and the second run
    // starts at index 2 of these, not at sample index 3.
    EXPECT_EQ(path.runs, (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(path.points.size(), 4u);
}

// A thousand samples fall on one pixel and one on another, so merging leaves 2 symbols and not
// merging leaves 1001. The sample at x = 50 is missing from both counts.
TEST(ScopePath, SymbolsOncePerPixel) {
    CScopeCtrlModel m;
    layout(m);
    for (int i = 0; i < 1000; ++i) m.AddPoint(0, 0.5, 0.5);
    m.AddPoint(0, 0.25, 0.5);
    m.AddPoint(0, 50, 0.5);  // far outside: cannot touch the plot
    std::vector<ScopePoint> symbols;
    BuildSymbolPoints(m, *m.Elements[0], 2, true, symbols);
    EXPECT_EQ(symbols.size(), 2u);
    // The vector still holds the first result. A count of 1001 and not 1003 shows that the call
    // replaces the contents.
    BuildSymbolPoints(m, *m.Elements[0], 2, false, symbols);
    EXPECT_EQ(symbols.size(), 1001u);
}

namespace {

// The plot's pixels that the lines of a path paint, with the geometry of the control's line types:
// 0 polyline, 6 and 7 steps, 8 bars down to the base row, 9 stems. Lines are thin, both ends set.
class Raster {
public:
    // Holds one flag per pixel of the plot, row by row, all off at the start.
    explicit Raster(const ScopeRect& plot) : m_plot(plot), m_on(static_cast<size_t>(plot.Width() * plot.Height())) {}

    // Paints one run after another, so no line ever joins the last point of a run to the first of
    // the next.
    void Draw(const ElementPath& path, int linetype, int base) {
        const auto& q = path.points;
        for (size_t run = 0; run < path.runs.size(); ++run) {
            const size_t from = path.runs[run];
            // A run ends where the next begins, or at the last point: runs {0, 2} over four points
            // are the ranges 0 to 1 and 2 to 3.
            const size_t to = run + 1 < path.runs.size() ? path.runs[run + 1] : q.size();
            for (size_t i = from; i < to; ++i) {
                const ScopePoint p = q[i];
                if (linetype == 9) Line(p, {p.x, base});
                if (i == from) {
                    // A run of a single point has no segment to draw. Without this dot a lone
                    // sample between two breaks would leave no pixel to compare.
                    if (linetype == 0 || linetype == 6 || linetype == 7) Line(p, p);
                    continue;
                }
                const ScopePoint o = q[i - 1];
                switch (linetype) {
                // Type 6 keeps the old row up to the new column and then goes vertical; type 7
                // below goes vertical at the old column first.
                case 6:
                    Line(o, {p.x, o.y});
                    Line({p.x, o.y}, p);
                    break;
                case 7:
                    Line(o, {o.x, p.y});
                    Line({o.x, p.y}, p);
                    break;
                case 8:
                    // The bar takes the height of the earlier point and leaves out its right
                    // column: from x = 100 to 103 it fills 100, 101 and 102. Neighbouring bars
                    // thus do not overlap, and a point on the base row paints nothing.
                    for (int x = std::min(o.x, p.x); x < std::max(o.x, p.x); ++x)
                        for (int y = std::min(o.y, base); y < std::max(o.y, base); ++y) Set(x, y);
                    break;
                default: Line(o, p); break;
                }
            }
        }
    }
    bool operator==(const Raster& other) const { return m_on == other.m_on; }
    size_t Count() const { return static_cast<size_t>(std::count(m_on.begin(), m_on.end(), true)); }

private:
    // Clips each pixel, so Line and the bars may run past the plot without writing outside the
    // flags.
    void Set(int x, int y) {
        if (m_plot.Contains(x, y))
            m_on[static_cast<size_t>(y - m_plot.top) * static_cast<size_t>(m_plot.Width()) +
                 static_cast<size_t>(x - m_plot.left)] = true;
    }
    // Bresenham's line. From (0,0) to (2,1) it sets (0,0), (1,1) and (2,1).
    void Line(ScopePoint a, ScopePoint b) {
        // Lines wholly to one side are dropped before the loop, which would otherwise walk every
        // pixel of a segment that cannot show.
        if (std::max(a.x, b.x) < m_plot.left || std::min(a.x, b.x) >= m_plot.right) return;
        if (std::max(a.y, b.y) < m_plot.top || std::min(a.y, b.y) >= m_plot.bottom) return;
        const int dx = std::abs(b.x - a.x), dy = -std::abs(b.y - a.y);
        const int sx = a.x < b.x ? 1 : -1, sy = a.y < b.y ? 1 : -1;
        int err = dx + dy;
        for (;;) {
            Set(a.x, a.y);
            if (a == b) return;
            // Taken once before both tests, because the first one changes err and the second must
            // still judge the old value.
            const int e2 = 2 * err;
            if (e2 >= dy) err += dy, a.x += sx;
            if (e2 <= dx) err += dx, a.y += sy;
        }
    }

    ScopeRect m_plot;
    std::vector<bool> m_on;
};

// Finds the row at which bars and stems end. A base that is not above 0 has no logarithm, so a log
// axis uses the plot's bottom, and a base out of view is held at the nearest edge.
int baseRow(const CScopeCtrlModel& m, const CGraphElement& e) {
    double base = e.MinY;
    if (m.YLog && !(base > 0)) return m.PlotRect.bottom;
    if (m.YLog) base = std::log10(base);
    return std::clamp(m.YToPixel(base), m.PlotRect.top, m.PlotRect.bottom);
}

// The path from the pyramid is point for point the one from reading every sample where that applies,
// and for every line type it paints the plot's pixels as the full path does.
void expectSameDrawing(CScopeCtrlModel& m, const std::string& what) {
    for (const auto& element : m.Elements) {
        CGraphElement& e = *element;
        ElementPath pyramid, samples, full;
        // The switch selects how the decimated path is made. It is set back to true before the
        // full path is built, so the model leaves this function with the pyramid on.
        m.DecimateFromPyramid = true;
        BuildElementPath(m, e, true, pyramid);
        m.DecimateFromPyramid = false;
        BuildElementPath(m, e, true, samples);
        m.DecimateFromPyramid = true;
        BuildElementPath(m, e, false, full);
        EXPECT_EQ(pyramid.runs, samples.runs) << what;
        // The two decimated paths must match exactly, while the full path holds more points and is
        // compared by pixels only. A failed ASSERT leaves just this function, and the calling test
        // goes on.
        ASSERT_EQ(pyramid.points, samples.points) << what;
        for (const int linetype : {0, 6, 7, 8, 9}) {
            Raster a(m.PlotRect), b(m.PlotRect);
            a.Draw(pyramid, linetype, baseRow(m, e));
            b.Draw(full, linetype, baseRow(m, e));
            ASSERT_TRUE(a == b) << what << ", line type " << linetype;
            // Two blank rasters would compare equal, so the polyline must have painted something.
            if (linetype == 0) {
                EXPECT_GT(a.Count(), 0u) << what << ": the trace shows";
            }
        }
    }
}

}  // namespace

TEST(ScopePyramid, DrawingEqualsTheFullDrawing) {
    struct Case {
        const char* what;
        int mode;
        double scale, xMin, xMax;
        int quantum;  // values rounded to it: many ties between extremes
        int nanEvery;
    };
    // The views differ in density over 1000 columns: the whole walk puts about 200 samples in a
    // column, the range 70000 to 73000 about 3, and the narrowest has 100 samples in all.
    const Case cases[] = {
        {"whole walk", 2, 1, 0, 200000, 0, 0},
        {"inverted", 4, 0.5, 0, 200000, 0, 0},
        {"drawn as zero", 3, 1, 0, 200000, 0, 0},
        {"negative factor, zoomed", 2, -0.5, 50000, 60000, 0, 0},
        {"zoomed out", 2, 1, -1e6, 1e7, 0, 0},
        {"ties", 2, 1, 0, 200000, 40, 0},
        {"unreadable values", 2, 1, 0, 200000, 0, 4999},
        {"unreadable values at block edges", 2, 1, 1000, 150000, 0, 4096},
        {"fewer samples than columns", 2, 1, 70000.3, 70100.3, 0, 0},
        {"a few samples per column", 2, 1, 70000, 73000, 0, 0},
    };
    for (const Case& c : cases) {
        CScopeCtrlModel m;
        std::mt19937 random(3);
        std::normal_distribution<double> step(0, 1);
        double y = 0;
        for (int i = 0; i < 200000; ++i) {
            y += step(random);
            // With a quantum of 40, a value of 67 becomes 80.
            const double v = c.quantum ? std::round(y / c.quantum) * c.quantum : y;
            // An interval of 0 means no NaN, and it is tested first because the remainder by 0 is
            // undefined.
            m.AddPoint(0, i, c.nanEvery && i % c.nanEvery == 17 % c.nanEvery ? NAN : v);
        }
        m.SetRange(c.xMin, c.xMax, -400, 400, true);
        layout(m);
        CGraphElement& e = *m.Elements[0];
        e.Mode = c.mode;
        e.Scale = c.scale;
        expectSameDrawing(m, c.what);
    }
}

// About 520 samples share a column and just one of them differs, so a decimation that skipped
// samples would lose the spike.
TEST(ScopePyramid, OneSampleSpikeAmongAMillion) {
    CScopeCtrlModel m;
    m.Elements[0]->Points.reserve(1000000);
    for (int i = 0; i < 1000000; ++i) m.AddPoint(0, i, i == 500000 ? 1.0 : 0.0);
    m.SetRange(0, 1000000, -0.25, 1.25, true);
    m.ControlRect = {0, 0, 2000, 1080};
    m.PlotRect = {60, 30, 1980, 1040};  // 1920 columns
    m.UpdatePixelScales();
    CGraphElement& e = *m.Elements[0];
    e.Offset = -m.YRef;
    expectSameDrawing(m, "spike");
    ElementPath path;
    BuildElementPath(m, e, true, path);
    const int column = m.XToPixel(500000);
    const int top = m.YToPixel(1.0);
    // Looks for the exact pixel of the spike, since expectSameDrawing compares paths with each
    // other and not with a known position.
    EXPECT_TRUE(std::find(path.points.begin(), path.points.end(), ScopePoint{column, top}) != path.points.end());
    EXPECT_LT(path.points.size(), 4u * 1921u);
}

// Changes the points between drawings in several ways. Each comparison fails if the pyramid still
// describes the earlier points.
TEST(ScopePyramid, AppendsAfterThePyramidWasBuilt) {
    CScopeCtrlModel m;
    std::mt19937 random(5);
    std::normal_distribution<double> step(0, 1);
    double y = 0;
    // Continues x from the present count and y from the last value, so x stays sorted over all
    // calls and starts at 0 again after a clear.
    const auto append = [&](int count) {
        const int from = static_cast<int>(m.Elements[0]->Points.size());
        for (int i = from; i < from + count; ++i) m.AddPoint(0, i, y += step(random));
    };
    append(100000);
    m.SetRange(0, 300000, -800, 800, true);
    layout(m);
    expectSameDrawing(m, "first block of samples");
    // Appends that end inside a block, then past several levels' blocks.
    for (const int count : {1, 63, 1000, 4095, 130000}) {
        append(count);
        expectSameDrawing(m, "after appending " + std::to_string(count));
    }
    // Points added past the model still draw right; so does a shorter set of points.
    CGraphElement& e = *m.Elements[0];
    for (int i = 0; i < 700; ++i) e.Points.push_back({e.Points.back().x + 1, y += step(random)});
    expectSameDrawing(m, "points pushed directly");
    // The drawings before this one covered more than 100000 points, so summaries of samples that
    // are now gone must not be used.
    e.Points.resize(20000);
    expectSameDrawing(m, "points cut short");
    m.ClearElementPoints(0);
    append(5000);
    expectSameDrawing(m, "a new acquisition");
    EXPECT_LE(e.Pyramid.Covered(), e.Points.size());
}

TEST(ScopePyramid, LogAxesDrawAsTheFullDrawing) {
    // The log axes take the per-point decimation: the drawing still equals the full one.
    for (const int axes : {1, 2, 3}) {
        CScopeCtrlModel m;
        // The number is a pair of bits: 1 makes x logarithmic, 2 makes y logarithmic and 3 both.
        m.XLog = axes & 1;
        m.YLog = axes & 2 ? 1 : 0;
        std::mt19937 random(9);
        std::normal_distribution<double> step(0, 0.01);
        double y = 0;
        // The value is 0 or less whenever the exponential falls to 0.5, and the first x is 0, so
        // the log axes also meet samples they cannot show.
        for (int i = 0; i < 100000; ++i) m.AddPoint(0, i * 0.01, std::exp(y += step(random)) - 0.5);
        // The log ranges are exponents again: -1 to 3 on x covers 0.1 to 1000.
        m.SetRange(m.XLog ? -1 : 0, m.XLog ? 3 : 1000, m.YLog ? -2 : -5, m.YLog ? 1 : 5, true);
        layout(m);
        CGraphElement& e = *m.Elements[0];
        e.Offset = m.YLog ? -m.YRef : 0;
        ElementPath decimated, full;
        BuildElementPath(m, e, true, decimated);
        BuildElementPath(m, e, false, full);
        for (const int linetype : {0, 6, 7, 8, 9}) {
            Raster a(m.PlotRect), b(m.PlotRect);
            a.Draw(decimated, linetype, baseRow(m, e));
            b.Draw(full, linetype, baseRow(m, e));
            EXPECT_TRUE(a == b) << "axes " << axes << ", line type " << linetype;
            EXPECT_GT(a.Count(), 0u);
        }
    }
}
