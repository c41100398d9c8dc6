#pragma once
// Pixel paths of the trace elements. A long trace is decimated per pixel column: where more than two
// successive points share a column, only that column's first, lowest, highest and last point pass, in
// their order, so every column covers the same rows as the full drawing. Symbols are drawn once per
// distinct pixel. The full path stays available (CScopeCtrlModel::Decimate false). With sorted x on
// linear axes a column's lowest and highest come from the trace's block extremes (CGraphElement::Pyramid),
// giving the same path as reading every sample (CScopeCtrlModel::DecimateFromPyramid false).
#include <cstdint>
#include <vector>

#include "graph/ScopeCtrlModel.h"

struct ElementPath {
    std::vector<ScopePoint> points;
    // Index in `points` where each unbroken run begins (a log axis breaks the line where it cannot
    // show a point).
    std::vector<uint32_t> runs;
    void Clear() {
        points.clear();
        runs.clear();
    }
};

// Pixel rows and columns of the lines are clamped to this bound.
inline constexpr int kScopePixelClamp = 10000;

void BuildElementPath(const CScopeCtrlModel& model, const CGraphElement& e, bool decimate, ElementPath& out);
// Pixels of the symbols that can touch the plot (half size r); each distinct pixel once when `dedupe`.
void BuildSymbolPoints(const CScopeCtrlModel& model, const CGraphElement& e, int r, bool dedupe,
                       std::vector<ScopePoint>& out);
