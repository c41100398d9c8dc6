#pragma once
// Lowest and highest sample value of aligned blocks of a trace, so that drawing a long trace reads a few
// block summaries per pixel column instead of every sample. Blocks hold 64, 512, 4096, ... samples
// (each eight of the level below); a block of 8 would cost 2 bytes per sample, its samples are read
// instead. The two extremes of a block are kept in the order their first occurrences have, which is
// all the column decimation needs of their positions. A block with an unreadable value (NaN) holds
// NaN twice: the drawing descends into it, since such a value breaks the line.
#include <cstddef>
#include <cstdint>
#include <vector>

struct CElementPoint {
    double x = 0, y = 0;
};

class ScopePyramid {
public:
    // Block extremes: min(a, b) the lowest, max(a, b) the highest; a < b when the lowest comes first.
    struct Extremes {
        double a, b;
    };

    static constexpr int kFirstShift = 6;  // 64 samples in a block of the finest level
    static constexpr int kLevelShift = 3;  // eight blocks make one of the next level

    static size_t BlockSize(int level) { return size_t{1} << (kFirstShift + kLevelShift * level); }

    void Clear();
    // Adds the blocks completed by the points beyond those already summed up; rebuilds when the
    // points are fewer than those summed up (they were replaced).
    void Update(const std::vector<CElementPoint>& points);
    // Samples the complete blocks of the finest level cover.
    size_t Covered() const { return m_levels.empty() ? 0 : m_levels[0].size() << kFirstShift; }
    int Levels() const { return static_cast<int>(m_levels.size()); }
    const std::vector<Extremes>& Level(int level) const { return m_levels[static_cast<size_t>(level)]; }
    size_t Bytes() const;

private:
    static void Push(std::vector<Extremes>& level, Extremes e);

    std::vector<std::vector<Extremes>> m_levels;
};
