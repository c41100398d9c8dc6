#include "graph/ScopePath.h"

#include <algorithm>
#include <cmath>

namespace {

int clampPixel(double v) {
    if (!(v == v)) return 0;
    v = std::clamp(v, -static_cast<double>(kScopePixelClamp), static_cast<double>(kScopePixelClamp));
    return static_cast<int>(v >= 0 ? v + 0.5 : v - 0.5);
}

// The range of point indexes that can show: with x sorted and a linear X axis, the points left and
// right of the window are skipped except those within a column of each edge and the one beyond,
// which the lines run to.
void visibleRange(const CScopeCtrlModel& m, const CGraphElement& e, size_t& first, size_t& last) {
    first = 0;
    last = e.Points.size();
    if (!e.XSorted || m.XLog || e.Points.empty()) return;
    const auto begin = e.Points.begin();
    const auto lo = std::lower_bound(begin, e.Points.end(), m.XMin - m.XPerPixel,
                                     [](const CElementPoint& p, double x) { return p.x < x; });
    const auto hi = std::upper_bound(begin, e.Points.end(), m.XMax + m.XPerPixel,
                                     [](double x, const CElementPoint& p) { return x < p.x; });
    first = static_cast<size_t>(lo - begin);
    if (first > 0) --first;
    last = static_cast<size_t>(hi - begin);
    if (last < e.Points.size()) ++last;
}

// Converts the points one by one; calls emit(pixel) or brk() for a point a log axis cannot show.
template <class Emit, class Break>
void forEachPixel(const CScopeCtrlModel& m, const CGraphElement& e, Emit emit, Break brk) {
    size_t first, last;
    visibleRange(m, e, first, last);
    const double left = m.PlotRect.left, bottom = m.PlotRect.bottom;
    const double xScale = 1.0 / m.XPerPixel, yScale = 1.0 / m.YPerPixel;
    const double xMin = m.XMin, yMin = m.YMin;
    const double sign = e.Mode == 4 ? -1.0 : e.Mode == 3 ? 0.0 : 1.0;
    const double offset = e.Offset, scale = e.Scale, yRef = m.YRef;
    const bool xLog = m.XLog != 0, yLog = m.YLog != 0;
    const CElementPoint* points = e.Points.data();
    for (size_t i = first; i < last; ++i) {
        double x = points[i].x;
        double v = (sign * points[i].y + offset) * scale + yRef;
        if (xLog) {
            if (!(x > 0)) {
                brk();
                continue;
            }
            x = std::log10(x);
        }
        if (yLog) {
            if (!(v > 0)) {
                brk();
                continue;
            }
            v = std::log10(v);
        }
        const double px = (x - xMin) * xScale;
        const double py = (v - yMin) * yScale;
        if (!(px == px) || !(py == py)) {
            brk();
            continue;
        }
        emit(ScopePoint{clampPixel(left + px), clampPixel(bottom - py)});
    }
}

// Collects one pixel column's points and passes first, lowest, highest and last in order.
class ColumnDecimator {
public:
    explicit ColumnDecimator(ElementPath& out) : m_out(out) {}

    void Add(ScopePoint p) {
        if (m_count > 0 && p.x != m_first.x) Flush();
        if (m_count == 0) {
            m_first = m_low = m_high = m_last = p;
            m_lowAt = m_highAt = 0;
        } else {
            if (p.y > m_low.y) m_low = p, m_lowAt = m_count;  // rows grow downwards
            if (p.y < m_high.y) m_high = p, m_highAt = m_count;
            m_last = p;
        }
        ++m_count;
    }

    void Break() {
        Flush();
        m_runPending = true;
    }

    void Flush() {
        if (m_count == 0) return;
        if (m_runPending || m_out.runs.empty()) {
            m_out.runs.push_back(static_cast<uint32_t>(m_out.points.size()));
            m_runPending = false;
        }
        Emit(m_first);
        if (m_count > 2) {
            if (m_lowAt <= m_highAt) {
                Emit(m_low);
                Emit(m_high);
            } else {
                Emit(m_high);
                Emit(m_low);
            }
        }
        if (m_count > 1) Emit(m_last);
        m_count = 0;
    }

private:
    void Emit(ScopePoint p) {
        const size_t runStart = m_out.runs.back();
        if (m_out.points.size() > runStart && m_out.points.back() == p) return;
        m_out.points.push_back(p);
    }

    ElementPath& m_out;
    ScopePoint m_first, m_low, m_high, m_last;
    size_t m_lowAt = 0, m_highAt = 0, m_count = 0;
    bool m_runPending = false;
};

// The decimation of a trace whose x never decreases on linear axes: a point's column is found by
// comparing its x with the column's end, and only the four points each column passes are converted.
// Gives the same path as converting every point and grouping by column.
class SortedDecimator {
public:
    SortedDecimator(const CScopeCtrlModel& m, const CGraphElement& e, ElementPath& out)
        : m_out(out),
          m_points(e.Points.data()),
          m_left(m.PlotRect.left),
          m_bottom(m.PlotRect.bottom),
          m_xMin(m.XMin),
          m_yMin(m.YMin),
          m_xPerPixel(m.XPerPixel),
          m_xScale(1.0 / m.XPerPixel),
          m_yScale(1.0 / m.YPerPixel),
          m_sign(e.Mode == 4   ? -1.0
                 : e.Mode == 3 ? 0.0
                               : 1.0),
          m_offset(e.Offset),
          m_scale(e.Scale),
          m_yRef(m.YRef) {}

    static bool Applies(const CScopeCtrlModel& m, const CGraphElement& e) {
        return e.XSorted && !m.XLog && !m.YLog && std::isfinite(e.Scale) && std::isfinite(e.Offset) &&
               std::isfinite(m.YRef) && m.XPerPixel > 0 && m.YPerPixel > 0;
    }

    void Run(size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) {
            const CElementPoint& p = m_points[i];
            if (!(p.y == p.y)) {  // an unreadable value breaks the line
                Flush();
                m_runPending = true;
                continue;
            }
            if (m_count > 0 && !(p.x < m_columnEnd && p.x >= m_columnStart)) {
                if (Column(p.x) != m_column) Flush();
            }
            if (m_count == 0) {
                m_column = Column(p.x);
                // Conservative bounds: points inside them lie in the column for certain, the others
                // are converted exactly.
                const double margin = m_xPerPixel * 1e-6;
                m_columnStart = m_xMin + (m_column - 0.5 - m_left) * m_xPerPixel + margin;
                m_columnEnd = m_xMin + (m_column + 0.5 - m_left) * m_xPerPixel - margin;
                m_first = m_low = m_high = m_last = i;
            } else {
                if (p.y < m_points[m_low].y) m_low = i;
                if (p.y > m_points[m_high].y) m_high = i;
                m_last = i;
            }
            ++m_count;
        }
        Flush();
    }

private:
    int Column(double x) const { return clampPixel(m_left + (x - m_xMin) * m_xScale); }

    ScopePoint Pixel(size_t i) const {
        const CElementPoint& p = m_points[i];
        const double v = (m_sign * p.y + m_offset) * m_scale + m_yRef;
        return {Column(p.x), clampPixel(m_bottom - (v - m_yMin) * m_yScale)};
    }

    void Emit(size_t i) {
        const ScopePoint p = Pixel(i);
        if (m_out.points.size() > m_out.runs.back() && m_out.points.back() == p) return;
        m_out.points.push_back(p);
    }

    void Flush() {
        if (m_count == 0) return;
        if (m_runPending || m_out.runs.empty()) {
            m_out.runs.push_back(static_cast<uint32_t>(m_out.points.size()));
            m_runPending = false;
        }
        Emit(m_first);
        if (m_count > 2) {
            Emit(std::min(m_low, m_high));
            Emit(std::max(m_low, m_high));
        }
        if (m_count > 1) Emit(m_last);
        m_count = 0;
    }

    ElementPath& m_out;
    const CElementPoint* m_points;
    const double m_left, m_bottom, m_xMin, m_yMin, m_xPerPixel, m_xScale, m_yScale;
    const double m_sign, m_offset, m_scale, m_yRef;
    int m_column = 0;
    double m_columnStart = 0, m_columnEnd = 0;
    size_t m_first = 0, m_low = 0, m_high = 0, m_last = 0, m_count = 0;
    bool m_runPending = false;
};

// The same decimation as SortedDecimator read from the trace's pyramid: the points of each column are
// found by searching x, and the column's lowest and highest come from the fewest whole blocks that fit
// in it, with the samples on either side of them read one by one. The path is point for point the one
// SortedDecimator gives.
class PyramidDecimator {
public:
    PyramidDecimator(const CScopeCtrlModel& m, const CGraphElement& e, ElementPath& out)
        : m_out(out),
          m_points(e.Points.data()),
          m_pyramid(e.Pyramid),
          m_left(m.PlotRect.left),
          m_bottom(m.PlotRect.bottom),
          m_xMin(m.XMin),
          m_yMin(m.YMin),
          m_xScale(1.0 / m.XPerPixel),
          m_yScale(1.0 / m.YPerPixel),
          m_sign(e.Mode == 4   ? -1.0
                 : e.Mode == 3 ? 0.0
                               : 1.0),
          m_offset(e.Offset),
          m_scale(e.Scale),
          m_yRef(m.YRef) {}

    void Run(size_t first, size_t last) {
        size_t step = 1;
        for (size_t i = first; i < last;) {
            m_column = Column(m_points[i].x);
            const size_t end = ColumnEnd(i, last, step);
            step = end - i;
            // The samples the next column reads one by one lie around its likely end: fetched ahead,
            // they arrive while this column is worked out.
            const size_t block = ScopePyramid::BlockSize(0);
            const size_t ahead = (end + step) / block * block;
            if (ahead + block <= last)
                for (size_t k = 0; k < block; k += 4) __builtin_prefetch(m_points + ahead + k);
            Range(i, end);
            Flush();
            i = end;
        }
    }

private:
    int Column(double x) const { return clampPixel(m_left + (x - m_xMin) * m_xScale); }

    int Row(double y) const {
        const double v = (m_sign * y + m_offset) * m_scale + m_yRef;
        return clampPixel(m_bottom - (v - m_yMin) * m_yScale);
    }

    // The first index after i (whose column is m_column) in another column, or `last`: a guess of
    // the previous column's width, widened by doubling steps, then halved down.
    size_t ColumnEnd(size_t i, size_t last, size_t step) const {
        const auto beyond = [&](size_t k) { return k >= last || Column(m_points[k].x) != m_column; };
        size_t lo = i, hi;  // lo in the column, hi beyond it
        const size_t guess = std::min(last, i + std::max<size_t>(step, 1));
        if (beyond(guess)) {
            hi = guess;
            for (size_t d = 1; hi - lo > 1; d *= 2) {
                const size_t k = hi > lo + d ? hi - d : lo;
                if (k == lo) break;
                if (!beyond(k)) {
                    lo = k;
                    break;
                }
                hi = k;
            }
        } else {
            lo = guess;
            for (size_t d = 1;; d *= 2) {
                const size_t k = std::min(last, lo + d);
                if (beyond(k)) {
                    hi = k;
                    break;
                }
                lo = k;
            }
        }
        while (hi - lo > 1) {
            const size_t mid = lo + (hi - lo) / 2;
            (beyond(mid) ? hi : lo) = mid;
        }
        return hi;
    }

    // Adds the points [a, b) to the column.
    void Range(size_t a, size_t b) {
        const size_t block = ScopePyramid::BlockSize(0);
        const size_t covered = m_pyramid.Covered();
        size_t p = a;
        if (p % block != 0) {
            const size_t blockEnd = (p / block + 1) * block;
            const size_t to = std::min(b, blockEnd);
            Piece(p, to, blockEnd <= covered);
            p = to;
        }
        const size_t whole = std::min(b, covered);
        while (p + block <= whole) {
            int level = 0;
            while (level + 1 < m_pyramid.Levels()) {
                const size_t size = ScopePyramid::BlockSize(level + 1);
                if (p % size != 0 || p + size > whole || p / size >= m_pyramid.Level(level + 1).size()) break;
                ++level;
            }
            Block(level, p / ScopePyramid::BlockSize(level));
            p += ScopePyramid::BlockSize(level);
        }
        if (p < b) Piece(p, b, p + block <= covered);
    }

    // Part [a, b) of one block of the finest level (`summed` when the pyramid holds the block). The
    // smaller side is read: when neither of the block's extremes shows in the rest of the block, both
    // lie in the part, first occurrences and order included.
    void Piece(size_t a, size_t b, bool summed) {
        const size_t block = ScopePyramid::BlockSize(0);
        if (!summed || b - a <= block / 2) {
            Samples(a, b);
            return;
        }
        const size_t k = a / block;
        const ScopePyramid::Extremes x = m_pyramid.Level(0)[k];
        if (std::isnan(x.a)) {
            Samples(a, b);
            return;
        }
        const bool lowFirst = x.a <= x.b;
        const double low = lowFirst ? x.a : x.b, high = lowFirst ? x.b : x.a;
        bool inside = true;
        for (size_t i = k * block; i < (k + 1) * block && inside; ++i) {
            if (i == a) i = b;
            if (i >= (k + 1) * block) break;
            const double y = m_points[i].y;
            inside = y > low && y < high;
        }
        if (inside)
            Add(a, b, low, high, lowFirst);
        else
            Samples(a, b);
    }

    void Block(int level, size_t k) {
        const ScopePyramid::Extremes x = m_pyramid.Level(level)[k];
        const size_t size = ScopePyramid::BlockSize(level);
        if (std::isnan(x.a)) {  // an unreadable value inside: the blocks below tell where
            if (level == 0) {
                Samples(k * size, (k + 1) * size);
            } else {
                const size_t fan = size_t{1} << ScopePyramid::kLevelShift;
                for (size_t j = 0; j < fan; ++j) Block(level - 1, k * fan + j);
            }
            return;
        }
        const bool lowFirst = x.a <= x.b;
        Add(k * size, (k + 1) * size, lowFirst ? x.a : x.b, lowFirst ? x.b : x.a, lowFirst);
    }

    void Samples(size_t a, size_t b) {
        // The column's state in locals while the samples are read: the loop then runs on registers.
        size_t i = a;
        while (i < b) {
            if (m_count == 0) {
                const double y = m_points[i].y;
                if (!(y == y)) {  // an unreadable value breaks the line
                    m_runPending = true;
                    ++i;
                    continue;
                }
                m_firstAt = i;
                m_low = m_high = y;
                m_lowFirst = true;
                m_lastAt = i;
                m_count = 1;
                ++i;
            }
            double low = m_low, high = m_high;
            bool lowFirst = m_lowFirst;
            const size_t from = i;
            for (; i < b; ++i) {
                const double y = m_points[i].y;
                if (!(y == y)) break;
                if (y < low) {
                    low = y;
                    lowFirst = false;
                } else if (y > high) {
                    high = y;
                    lowFirst = true;
                }
            }
            m_low = low;
            m_high = high;
            m_lowFirst = lowFirst;
            m_count += i - from;
            if (i > from) m_lastAt = i - 1;
            if (i < b) {  // stopped at an unreadable value
                Flush();
                m_runPending = true;
                ++i;
            }
        }
    }

    // Adds a stretch [a, b) without unreadable values whose lowest and highest are known.
    void Add(size_t a, size_t b, double low, double high, bool lowFirst) {
        if (m_count == 0) {
            m_firstAt = a;
            m_low = low;
            m_high = high;
            m_lowFirst = lowFirst;
        } else {
            // Ties keep the earlier occurrence.
            const bool lowHere = low<m_low, highHere = high> m_high;
            if (lowHere && highHere)
                m_lowFirst = lowFirst;
            else if (lowHere != highHere)
                m_lowFirst = highHere;
            if (lowHere) m_low = low;
            if (highHere) m_high = high;
        }
        m_lastAt = b - 1;
        m_count += b - a;
    }

    void Emit(ScopePoint p) {
        if (m_out.points.size() > m_out.runs.back() && m_out.points.back() == p) return;
        m_out.points.push_back(p);
    }

    void Flush() {
        if (m_count == 0) return;
        if (m_runPending || m_out.runs.empty()) {
            m_out.runs.push_back(static_cast<uint32_t>(m_out.points.size()));
            m_runPending = false;
        }
        Emit({m_column, Row(m_points[m_firstAt].y)});
        if (m_count > 2) {
            Emit({m_column, Row(m_lowFirst ? m_low : m_high)});
            Emit({m_column, Row(m_lowFirst ? m_high : m_low)});
        }
        if (m_count > 1) Emit({m_column, Row(m_points[m_lastAt].y)});
        m_count = 0;
    }

    ElementPath& m_out;
    const CElementPoint* m_points;
    const ScopePyramid& m_pyramid;
    const double m_left, m_bottom, m_xMin, m_yMin, m_xScale, m_yScale;
    const double m_sign, m_offset, m_scale, m_yRef;
    int m_column = 0;
    size_t m_firstAt = 0, m_lastAt = 0, m_count = 0;
    double m_low = 0, m_high = 0;
    bool m_lowFirst = true;
    bool m_runPending = false;
};

}  // namespace

void BuildElementPath(const CScopeCtrlModel& model, const CGraphElement& e, bool decimate, ElementPath& out) {
    out.Clear();
    if (decimate && SortedDecimator::Applies(model, e)) {
        size_t first, last;
        visibleRange(model, e, first, last);
        if (model.DecimateFromPyramid) {
            e.Pyramid.Update(e.Points);
            PyramidDecimator(model, e, out).Run(first, last);
        } else {
            SortedDecimator(model, e, out).Run(first, last);
        }
        return;
    }
    if (decimate) {
        ColumnDecimator columns(out);
        forEachPixel(
            model, e, [&](ScopePoint p) { columns.Add(p); }, [&] { columns.Break(); });
        columns.Flush();
        return;
    }
    out.points.reserve(e.Points.size());
    bool newRun = true;
    forEachPixel(
        model, e,
        [&](ScopePoint p) {
            if (newRun) out.runs.push_back(static_cast<uint32_t>(out.points.size()));
            newRun = false;
            out.points.push_back(p);
        },
        [&] { newRun = true; });
}

void BuildSymbolPoints(const CScopeCtrlModel& model, const CGraphElement& e, int r, bool dedupe,
                       std::vector<ScopePoint>& out) {
    out.clear();
    const ScopeRect& plot = model.PlotRect;
    // Symbols whose box cannot reach into the plot are clipped away anyway.
    const int left = plot.left - r, top = plot.top - r;
    const int width = plot.Width() + 2 * r + 1, height = plot.Height() + 2 * r + 1;
    std::vector<bool> seen;
    if (dedupe) seen.assign(static_cast<size_t>(width) * static_cast<size_t>(height), false);
    forEachPixel(
        model, e,
        [&](ScopePoint p) {
            const int cx = p.x - left, cy = p.y - top;
            if (cx < 0 || cy < 0 || cx >= width || cy >= height) return;
            if (dedupe) {
                const size_t at = static_cast<size_t>(cy) * static_cast<size_t>(width) + static_cast<size_t>(cx);
                if (seen[at]) return;
                seen[at] = true;
            }
            out.push_back(p);
        },
        [] {});
}
