/*
 * Condenses a growing trace into levels of block extremes. Update passes each newly completed
 * block of samples to summarize, then folds runs of finished blocks with merge into the next
 * coarser level. Both helpers give a block's two extremes in order of occurrence and return a NaN
 * pair as soon as one value is NaN, so that mark rises through the levels. Samples after the last
 * complete block stay unsummarized.
 */
#include "graph/ScopePyramid.h"

#include <cmath>

namespace {

using Extremes = ScopePyramid::Extremes;

constexpr double kNaN = NAN;

// The extremes of two neighbouring stretches, `first` before `second`.
Extremes merge(Extremes first, Extremes second) {
    if (std::isnan(first.a) || std::isnan(second.a)) return {kNaN, kNaN};
    const bool lowFirstA = first.a <= first.b, lowFirstB = second.a <= second.b;
    const double lowA = lowFirstA ? first.a : first.b, highA = lowFirstA ? first.b : first.a;
    const double lowB = lowFirstB ? second.a : second.b, highB = lowFirstB ? second.b : second.a;
    // Ties keep the earlier occurrence.
    const bool lowInB = lowB<lowA, highInB = highB> highA;
    const double low = lowInB ? lowB : lowA, high = highInB ? highB : highA;
    // With both extremes from one side, that side's order holds; otherwise the one from `first`
    // came earlier: {3, 9} and {1, 5} give low 1 and high 9, thus {9, 1}.
    bool lowFirst;
    if (lowInB == highInB)
        lowFirst = lowInB ? lowFirstB : lowFirstA;
    else
        lowFirst = highInB;
    return lowFirst ? Extremes{low, high} : Extremes{high, low};
}

Extremes summarize(const CElementPoint* p, size_t n) {
    double low = p[0].y, high = p[0].y;
    // The extreme updated last is the later one: 4, 7, 2 ends as {7, 2}.
    bool lowFirst = true, nan = std::isnan(p[0].y);
    for (size_t i = 1; i < n; ++i) {
        const double y = p[i].y;
        nan |= std::isnan(y);
        if (y < low) {
            low = y;
            lowFirst = false;
        } else if (y > high) {
            high = y;
            lowFirst = true;
        }
    }
    if (nan) return {kNaN, kNaN};
    return lowFirst ? Extremes{low, high} : Extremes{high, low};
}

}  // namespace

void ScopePyramid::Clear() {
    // The emptied levels stay in place, so Levels() does not drop.
    for (auto& level : m_levels) level.clear();
}

size_t ScopePyramid::Bytes() const {
    size_t bytes = 0;
    for (const auto& level : m_levels) bytes += level.capacity() * sizeof(Extremes);
    return bytes;
}

void ScopePyramid::Push(std::vector<Extremes>& level, Extremes e) {
    // A small growth step: the pyramid stays within a few percent of what it holds.
    if (level.size() == level.capacity()) level.reserve(level.size() + level.size() / 32 + 8);
    level.push_back(e);
}

void ScopePyramid::Update(const std::vector<CElementPoint>& points) {
    if (points.size() < Covered()) Clear();
    const size_t blocks = points.size() >> kFirstShift;
    if (m_levels.empty()) m_levels.emplace_back();
    // Coarser levels depend on the finest alone, so they are up to date too.
    if (blocks == m_levels[0].size()) return;
    if (m_levels[0].empty()) m_levels[0].reserve(blocks);
    for (size_t k = m_levels[0].size(); k < blocks; ++k)
        Push(m_levels[0], summarize(points.data() + (k << kFirstShift), size_t{1} << kFirstShift));
    constexpr size_t fan = size_t{1} << kLevelShift;
    for (size_t l = 1;; ++l) {
        // 4100 points give 64, 8 and 1 blocks; the next level would want 0, which ends the loop.
        const size_t want = m_levels[l - 1].size() >> kLevelShift;
        if (want == 0) break;
        if (m_levels.size() <= l) m_levels.emplace_back();
        // Taken after emplace_back, which may move the level vectors and leave earlier references
        // dangling.
        std::vector<Extremes>& below = m_levels[l - 1];
        std::vector<Extremes>& level = m_levels[l];
        if (level.empty()) level.reserve(want);
        for (size_t k = level.size(); k < want; ++k) {
            Extremes e = below[k * fan];
            for (size_t j = 1; j < fan; ++j) e = merge(e, below[k * fan + j]);
            Push(level, e);
        }
    }
}
