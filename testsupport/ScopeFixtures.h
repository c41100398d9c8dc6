#pragma once
// Plot configurations shared by the widget tests and the screenshots.
#include <cmath>

#include "graph/ScopeCtrlModel.h"

namespace testsupport {

// The scope window's grid: 10 x 10 divisions, centre axes in the grid colour, no labels, flat frame.
inline void ConfigureLikeScopeWindow(CScopeCtrlModel& m) {
    m.GridShow = 1;
    m.FrameStyle = 0;
    m.SetNx(10);
    m.SetNy(10);
    m.xPos = m.yPos = 5;
    m.xDiv = m.yDiv = 5;
    m.xColor = m.yColor = m.GridColor;
    m.AxisColor = m.GridColor;
    m.ControlFrameColor = 0;
    m.FormatAxisBottom.clear();
    m.FormatAxisLeft.clear();
    m.Caption.clear();
    m.SetRange(0, 1, -1, 1);
}

// A red sine (element 0) and a green square wave (element 1), both with the zero marker.
inline void FillSineAndSquare(CScopeCtrlModel& m) {
    while (m.Elements.size() < 2) m.AddElement();
    for (int i = 0; i <= 400; ++i) {
        const double x = i / 400.0;
        m.AddPoint(m.Elements[0]->ID, x, 0.8 * std::sin(2 * M_PI * 2 * x));
        m.AddPoint(m.Elements[1]->ID, x, std::fmod(x * 5, 1.0) < 0.5 ? 0.4 : -0.4);
    }
    for (int i = 0; i < 2; ++i) m.Elements[static_cast<size_t>(i)]->ZeroMarker = 1;
    m.Elements[1]->Offset = -0.5;
}

// The ten line types and the eight symbols, one element each, stacked.
inline void LineTypeGallery(CScopeCtrlModel& m) {
    m.Caption = "Line types 0-9 (left) and symbols 1-8 (right)";
    m.SetRange(0, 2, 0, 10);
    while (m.Elements.size() < 18) m.AddElement();
    for (int i = 0; i < 18; ++i) {
        CGraphElement& e = *m.Elements[static_cast<size_t>(i)];
        const bool symbol = i >= 10;
        const int row = symbol ? i - 10 : i;
        for (int k = 0; k <= 12; ++k) {
            const double x = (symbol ? 1.05 : 0.05) + k * 0.07;
            m.AddPoint(e.ID, x, row + 0.3 + 0.4 * ((k % 3) / 2.0));
        }
        e.Linetype = symbol ? 5 : i;
        e.PointSymbol = symbol ? i - 9 : 0;
        e.Width = symbol ? 4 : 1;
        e.Scale = 1;
        e.Offset = -5;  // the reference level is the middle of the Y range
        e.Identify = 0;
    }
}

}  // namespace testsupport
