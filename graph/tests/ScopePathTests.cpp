#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "graph/ScopePath.h"

namespace {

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
    friend bool operator==(const Column&, const Column&) = default;
};
std::vector<Column> columns(const ElementPath& path, const ScopeRect& plot) {
    std::vector<Column> out;
    for (size_t i = 0; i < path.points.size(); ++i) {
        const ScopePoint p = path.points[i];
        if (p.x < plot.left || p.x > plot.right) continue;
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
        std::mt19937 random(3);
        std::normal_distribution<double> step(0, 1);
        double y = 0;
        for (int i = 0; i < 200000; ++i) {
            y += step(random);
            m.AddPoint(0, i, c.nanValues && i % 5000 == 17 ? NAN : y);
        }
        m.SetRange(c.xMin, c.xMax, -400, 400, true);
        layout(m);
        CGraphElement& e = *m.Elements[0];
        e.Mode = c.mode;
        e.Scale = c.scale;
        e.Offset = c.offset;
        ASSERT_TRUE(e.XSorted);
        ElementPath fast, general;
        BuildElementPath(m, e, true, fast);
        e.XSorted = false;
        BuildElementPath(m, e, true, general);
        // Ties between rows may order a column's extremes differently, and the general path keeps the
        // points out of view that the sorted one skips; what the plot shows is the same.
        EXPECT_EQ(columns(fast, m.PlotRect), columns(general, m.PlotRect)) << c.mode << " " << c.xMin;
        EXPECT_LT(fast.points.size(), 4u * 1001u + 10u) << "at most four points per column";
    }
}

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
    l.SetRange(0, 1, -2, 2, true);
    layout(l);
    CGraphElement& e = *l.Elements[0];
    e.Offset = -l.YRef;
    for (const double v : {1.0, 2.0, -1.0, 3.0, 4.0}) l.AddPoint(0, l.Elements[0]->Points.size() * 0.2, v);
    BuildElementPath(l, e, false, path);
    EXPECT_EQ(path.runs, (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(path.points.size(), 4u);
}

TEST(ScopePath, SymbolsOncePerPixel) {
    CScopeCtrlModel m;
    layout(m);
    for (int i = 0; i < 1000; ++i) m.AddPoint(0, 0.5, 0.5);
    m.AddPoint(0, 0.25, 0.5);
    m.AddPoint(0, 50, 0.5);  // far outside: cannot touch the plot
    std::vector<ScopePoint> symbols;
    BuildSymbolPoints(m, *m.Elements[0], 2, true, symbols);
    EXPECT_EQ(symbols.size(), 2u);
    BuildSymbolPoints(m, *m.Elements[0], 2, false, symbols);
    EXPECT_EQ(symbols.size(), 1001u);
}
