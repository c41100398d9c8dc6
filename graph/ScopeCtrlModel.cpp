// Items, ranges, pixel conversion, scaling and the mouse tools of the plot control's model.
#include "graph/ScopeCtrlModel.h"

#include <algorithm>
#include <cmath>

#include "platform/StrPrintf.h"

namespace {

// Relative difference above one part in a million; 0/0 counts as no change.
bool differs(double current, double wanted) { return std::fabs((current - wanted) / wanted) > 1e-6; }

constexpr COLORREF kElementColors[12] = {ScopeRGB(255, 0, 0),   ScopeRGB(0, 255, 0),   ScopeRGB(35, 190, 235),
                                         ScopeRGB(255, 255, 0), ScopeRGB(255, 0, 255), ScopeRGB(0, 255, 255),
                                         ScopeRGB(128, 0, 0),   ScopeRGB(0, 128, 0),   ScopeRGB(0, 0, 128),
                                         ScopeRGB(128, 128, 0), ScopeRGB(128, 0, 128), ScopeRGB(0, 128, 128)};

// Adds 135 to each channel and stops at 255, so a channel cannot carry into its neighbour: (0,
// 128, 0) becomes (135, 255, 135).
COLORREF lighter(COLORREF c) {
    const auto up = [](unsigned v) { return std::min(255u, v + 135u); };
    return static_cast<COLORREF>(up(c & 0xFF) | (up((c >> 8) & 0xFF) << 8) | (up((c >> 16) & 0xFF) << 16));
}

}  // namespace

CGraphCursor::CGraphCursor(int n) : Name(strprintf("Cursor-%d", n)) {}

COLORREF CScopeCtrlModel::DefaultElementColor(int id) {
    // The second modulo brings negative ids into 0 to 11 as well: -1 leaves -1 after the first and
    // 11 after the second.
    const int i = ((id % 12) + 12) % 12;
    return kElementColors[i];
}

CScopeCtrlModel::CScopeCtrlModel(IScopeOwner* owner) : OwnerPage(owner) {
    // SetRange below finds the default range 0 to 1 unchanged and skips its own UpdatePixelScales.
    // Without this call the units per pixel would still be 0 when DataToPixel divides by them.
    UpdatePixelScales();
    // The first range is set while nx is still 5, so the X step starts at 0.2.
    nx = 5;
    SetRange(0, 1, 0, 1);
    nx = 10;
    DataToPixel(MousePoint, 0, 0);
    ElementId = -1;  // the first element is id 0
    AddElement();
}

CScopeCtrlModel::~CScopeCtrlModel() = default;

void CScopeCtrlModel::Invalidate() const {
    if (m_view) m_view->Invalidate();
}

void CScopeCtrlModel::InvalidatePlot() const {
    if (m_view) m_view->InvalidatePlot();
}

void CScopeCtrlModel::Changed() {
    Modified = 1;
    Invalidate();
}

// The message is posted, not sent, so the pane handles it later from its queue, after the caller
// has finished changing the element. A pane without a live window is passed over.
void CScopeCtrlModel::NotifyPane(IScopePane* pane) const {
    if (!pane) return;
    const platform::WindowHandle handle = pane->GetWindowHandle();
    if (platform::isWindow(handle)) platform::postMessage(handle, kScopeMsgScaleChanged, 0, 0);
}

// ---- items ----

int CScopeCtrlModel::AddElement() {
    ElementCount = static_cast<short>(Elements.size());
    // Starting from ElementId as well as the ids in the list puts the new id above all of them:
    // ids 0, 1 and 4 with ElementId 1 give 5.
    int largest = ElementId;
    for (const auto& e : Elements) largest = std::max(largest, e->ID);
    ElementId = largest + 1;
    auto element = std::make_unique<CGraphElement>();
    element->ID = ElementId;
    element->LineColor = element->PointColor = DefaultElementColor(ElementId);
    element->Name = strprintf("Element-%d", ElementId);
    Elements.push_back(std::move(element));
    CurrentElement = static_cast<int>(Elements.size()) - 1;
    Modified = 1;
    return ElementId;
}

int CScopeCtrlModel::FindElement(int id) const {
    for (size_t i = 0; i < Elements.size(); ++i)
        if (Elements[i]->ID == id) return static_cast<int>(i);
    return -1;
}

CGraphElement* CScopeCtrlModel::GetElementById(int id) {
    const int i = FindElement(id);
    return i < 0 ? nullptr : Elements[static_cast<size_t>(i)].get();
}

CGraphElement* CScopeCtrlModel::GetCurrentElement() {
    if (CurrentElement < 0 || CurrentElement >= static_cast<int>(Elements.size())) return nullptr;
    return Elements[static_cast<size_t>(CurrentElement)].get();
}

int CScopeCtrlModel::DeleteElement(int id) {
    const int i = FindElement(id);
    if (i < 0) return 0;
    Elements.erase(Elements.begin() + i);
    // The list is kept from becoming empty: deleting the last element puts a fresh one in its
    // place, under a new id because AddElement counts on from ElementId.
    if (Elements.empty()) {
        AddElement();
        HasData = 0;
        ElementCount = 1;
    } else if (ElementCount > 0) {
        --ElementCount;
    }
    // The first element becomes the current one. Of the current-item buffers just ElementId
    // follows; the others keep their contents until LoadElementProperties runs.
    CurrentElement = 0;
    ElementId = Elements.front()->ID;
    Changed();
    return 1;
}

int CScopeCtrlModel::CopyElement(int id) {
    const int i = FindElement(id);
    if (i < 0) return 0;
    const CGraphElement source = *Elements[static_cast<size_t>(i)];
    const int newId = AddElement();
    CGraphElement& copy = *Elements.back();
    // The assignment takes everything over, points, scaling and pane pointer included, and also
    // overwrites the id, name and colours AddElement has just given. These must therefore be set
    // after it.
    copy = source;
    copy.ID = newId;
    copy.Name = "copy " + source.Name;
    copy.LineColor = copy.PointColor = lighter(source.LineColor);
    Invalidate();
    return ElementId;
}

// ElementId is the input here: the caller writes the wanted id there first. An unknown id changes
// nothing.
void CScopeCtrlModel::SelectElement() {
    const int i = FindElement(ElementId);
    if (i < 0) return;
    CurrentElement = i;
    LoadElementProperties(i);
    Modified = 1;
}

void CScopeCtrlModel::SelectElementAt(int index) {
    // The index is stored before the range check, so ElementIndex can hold a position that does
    // not exist while CurrentElement keeps its old one.
    ElementIndex = index;
    if (index < 0 || index >= static_cast<int>(Elements.size())) return;
    CurrentElement = index;
    LoadElementProperties(index);
    Modified = 1;
}

void CScopeCtrlModel::LoadElementProperties(int index) {
    if (index < 0 || index >= static_cast<int>(Elements.size())) return;
    const CGraphElement& e = *Elements[static_cast<size_t>(index)];
    ElementId = e.ID;
    ElementLineColor = e.LineColor;
    ElementPointColor = e.PointColor;
    ElementWidth = e.Width;
    ElementLinetype = e.Linetype;
    ElementPointSymbol = e.PointSymbol;
    ElementSolidPoint = e.SolidPoint;
    ElementMode = e.Mode;
    ElementName = e.Name;
    ElementScale = e.Scale;
    ElementOffset = e.Offset;
    ElementIdentify = e.Identify;
    ElementZeroMarker = e.ZeroMarker;
    ElementShowScale = e.ShowScale;
    ElementAnchor = e.Anchor;
}

void CScopeCtrlModel::AddPoint(int id, double x, double y) {
    // The first point replaces the overall bounds instead of widening them; otherwise the defaults
    // 0 to 1 would count as data. The bounds grow even when no element has the id.
    if (!HasData) {
        AXMin = AXMax = x;
        AYMin = AYMax = y;
        HasData = 1;
    } else {
        AXMin = std::min(AXMin, x);
        AXMax = std::max(AXMax, x);
        AYMin = std::min(AYMin, y);
        AYMax = std::max(AYMax, y);
    }
    if (CGraphElement* e = GetElementById(id)) {
        if (e->Points.empty()) {
            // False for a NaN, which is not equal to itself. Later points are compared with their
            // predecessor alone, so a NaN has to clear the flag at the start as well.
            e->XSorted = x == x;
            e->MinX = e->MaxX = x;
            e->MinY = e->MaxY = y;
        } else {
            if (!(x >= e->Points.back().x)) e->XSorted = false;  // a NaN counts as out of order
            e->MinX = std::min(e->MinX, x);
            e->MaxX = std::max(e->MaxX, x);
            e->MinY = std::min(e->MinY, y);
            e->MaxY = std::max(e->MaxY, y);
        }
        e->Points.push_back({x, y});
        // The block extremes are updated once per full block rather than for each point. The mask
        // works as a test for a multiple because it expects BlockSize(0) to be a power of two.
        if ((e->Points.size() & (ScopePyramid::BlockSize(0) - 1)) == 0) e->Pyramid.Update(e->Points);
        e->HasPoints = 1;
        e->Center = (e->MinY + e->MaxY) / 2;
    }
    Invalidate();
}

void CScopeCtrlModel::ClearElementPoints(int id) {
    if (CGraphElement* e = GetElementById(id)) {
        e->HasPoints = 0;
        e->Points.clear();  // the block stays for the next acquisition of the same length
        e->Pyramid.Clear();
        e->XSorted = true;
        e->MinX = e->MinY = e->MaxX = e->MaxY = e->Center = 0;
        e->OutOfView = 0;
        if (m_view) m_view->RepaintNow();
        Modified = 1;
    }
    // HasData is worked out again from the remaining elements. If one still has points, the
    // overall bounds go on including the cleared trace until AutoScale recomputes them; if none
    // has, the next AddPoint starts them afresh.
    HasData = 0;
    for (const auto& e : Elements)
        if (e->HasPoints) HasData = 1;
}

void CScopeCtrlModel::AddCursor() {
    // The number is the count before the insertion, so the first cursor is named Cursor-0.
    Cursors.emplace_back(static_cast<int>(Cursors.size()));
    CursorCount = static_cast<short>(Cursors.size());
    CursorIndex = static_cast<short>(CursorCount - 1);
    Invalidate();
}

CGraphCursor* CScopeCtrlModel::GetCurrentCursor() {
    if (CursorIndex < 0 || CursorIndex >= static_cast<int>(Cursors.size())) return nullptr;
    // The pointer leads into the vector's own storage: do not keep it across AddCursor, which may
    // move the cursors.
    return &Cursors[static_cast<size_t>(CursorIndex)];
}

CGraphAnnotation* CScopeCtrlModel::GetCurrentAnnotation() {
    if (AnnoIndex < 0 || AnnoIndex >= static_cast<int>(Annotations.size())) return nullptr;
    return &Annotations[static_cast<size_t>(AnnoIndex)];
}

void CScopeCtrlModel::LoadCursorProperties(int index) {
    // The index is stored first because GetCurrentCursor checks it. For a position out of range
    // the buffers stay as they were, but CursorIndex keeps the new number.
    CursorIndex = static_cast<short>(index);
    const CGraphCursor* c = GetCurrentCursor();
    if (!c) return;
    CursorName = c->Name;
    CursorX = c->x;
    CursorY = c->y;
    CursorStyle = static_cast<short>(c->Style);
    CursorMode = static_cast<short>(c->Mode);
    CursorElement = c->Element;
    CursorLinetype = c->Linetype;
    CursorVisible = c->Visible;
    CursorDeletable = c->Deletable;
    Modified = 1;
}

void CScopeCtrlModel::LoadAnnotationProperties(int index) {
    AnnoIndex = static_cast<short>(index);
    const CGraphAnnotation* a = GetCurrentAnnotation();
    if (!a) return;
    AnnoCaption = a->Caption;
    AnnoX = a->x;
    AnnoY = a->y;
    AnnoColor = a->Color;
    AnnoBkColor = a->BkColor;
    AnnoHorizontal = a->Horizontal;
    AnnoVisible = a->Visible;
    Modified = 1;
}

// Writes to the element at CurrentElement, not to the one named by ElementId. After changing
// ElementId, SelectElement has to run first or the name goes to the previous element.
void CScopeCtrlModel::ApplyElementName() {
    CGraphElement* e = GetCurrentElement();
    if (!e) return;
    e->Name = ElementName;
    if (e->Pane) e->Pane->SetName(ElementName);
    Changed();
}

void CScopeCtrlModel::ApplyElementMode() {
    CGraphElement* e = GetCurrentElement();
    if (!e) return;
    e->Mode = ElementMode;
    if (e->Pane) e->Pane->SetMode(ElementMode);
    NotifyPane(e->Pane);
    Changed();
}

void CScopeCtrlModel::ApplyCursorX() {
    CGraphCursor* c = GetCurrentCursor();
    if (!c) return;
    // The element binding travels with X; ApplyCursorY leaves it alone. It decides the units in
    // which the cursor's y is understood.
    c->Element = CursorElement;
    c->x = CursorX;
    Modified = 1;
    InvalidatePlot();
}

void CScopeCtrlModel::ApplyCursorY() {
    CGraphCursor* c = GetCurrentCursor();
    if (!c) return;
    c->y = CursorY;
    Modified = 1;
    InvalidatePlot();
}

void CScopeCtrlModel::SetCursorName(const std::string& name) {
    CursorName = name;
    if (CGraphCursor* c = GetCurrentCursor()) c->Name = name;
    Changed();
}

// ---- properties ----

void CScopeCtrlModel::SetNx(int value) {
    // A division count below 1 would divide the range by zero: such values never reach the model.
    if (!ValidDivisions(value)) return;
    nx = static_cast<short>(value);
    Changed();
    // The same X range is passed through SetRange to get a new step for the new count. With a pane
    // the step may be rounded, which moves XMax: 0 to 1 in 8 divisions gives 0.125, and a next
    // step of 0.2 makes XMax 1.6.
    RefreshRanges();
}

void CScopeCtrlModel::SetNy(int value) {
    if (!ValidDivisions(value)) return;
    ny = static_cast<short>(value);
    Changed();
    UpdateElementScales();
}

void CScopeCtrlModel::SetTrackMode(int mode) {
    DataToPixel(MousePoint, 0, 0);
    Modified = 1;
    TrackMode = mode;
}

void CScopeCtrlModel::SetFontSize(int size) {
    if (size < 6 || size > 99) return;
    FontSize = size;
    if (HasWindow()) Invalidate();
}

// ---- ranges and scaling ----

int CScopeCtrlModel::RoundHalfAway(double v) {
    // Converting a NaN or a value beyond the int range is undefined in C++, so a NaN gives 0 and
    // the rest is clamped. The limit of 1e9 also leaves room for the plot offset the callers add.
    // 2.5 gives 3 and -2.5 gives -3.
    if (!(v == v)) return 0;
    v = std::clamp(v, -1e9, 1e9);
    return static_cast<int>(v >= 0 ? v + 0.5 : v - 0.5);
}

// Must run after each change of the ranges or of PlotRect, since the pixel conversions use its
// results. A collapsed rectangle counts as one pixel, which avoids dividing by zero.
void CScopeCtrlModel::UpdatePixelScales() {
    const int height = std::max(1, PlotRect.Height());
    const int width = std::max(1, PlotRect.Width());
    YPerPixel = (YMax - YMin) / height;
    XPerPixel = (XMax - XMin) / width;
    // The level on which a plotted sum of zero lands: mid-range for a negative yPos, otherwise
    // division line yPos from the bottom. With a range of 0 to 8, ny 8 and yPos 2 it is 2.
    YRef = yPos < 0 ? (YMin + YMax) / 2 : YMin + (YMax - YMin) * yPos / ny;
}

void CScopeCtrlModel::DataToPixel(ScopePoint& out, double x, double y) const {
    out.x = PlotRect.left + RoundHalfAway((x - XMin) / XPerPixel);
    // Rows grow downwards while values grow upwards, hence the subtraction from the bottom edge.
    // No logarithm is taken here; on a log axis x and y must already be exponents.
    out.y = PlotRect.bottom - RoundHalfAway((y - YMin) / YPerPixel);
}

// On a log axis the range holds exponents: x = 100 is placed at 2 between XMin and XMax. The
// negated comparisons reject a NaN along with zero and negative values.
bool CScopeCtrlModel::PlotToPixel(double x, double v, double& px, double& py) const {
    if (XLog) {
        if (!(x > 0)) return false;
        x = std::log10(x);
    }
    if (YLog) {
        if (!(v > 0)) return false;
        v = std::log10(v);
    }
    px = PlotRect.left + (x - XMin) / XPerPixel;
    py = PlotRect.bottom - (v - YMin) / YPerPixel;
    // The results stay unrounded so that callers choose the rounding; a NaN from either coordinate
    // makes the point undrawable.
    return px == px && py == py;
}

int CScopeCtrlModel::XToPixel(double x) const { return PlotRect.left + RoundHalfAway((x - XMin) / XPerPixel); }

int CScopeCtrlModel::YToPixel(double y) const { return PlotRect.bottom - RoundHalfAway((y - YMin) / YPerPixel); }

double CScopeCtrlModel::PixelToX(int px) const { return (px - PlotRect.left) * XPerPixel + XMin; }

double CScopeCtrlModel::PixelToY(int py) const { return (PlotRect.bottom - py) * YPerPixel + YMin; }

double CScopeCtrlModel::ElementPlotValue(const CGraphElement& e, double y) const {
    const double shown = e.Mode == 4 ? -y : e.Mode == 3 ? 0.0 : y;
    // Offset is added in the element's own units, before scaling. With y 2, Offset 1, Scale 0.5
    // and YRef 4 the result is 5.5; inverted (mode 4) it is 3.5, and drawn as zero (mode 3) 4.5.
    return (shown + e.Offset) * e.Scale + YRef;
}

double CScopeCtrlModel::ElementValueAtRow(const CGraphElement& e, double plotY) const {
    // Undoes the formula of ElementPlotValue but not the mode: an inverted trace gives the negated
    // value, as shown. 5.5 from the example there returns 2. Scale must not be 0.
    return (plotY - YRef) / e.Scale - e.Offset;
}

void CScopeCtrlModel::SetRange(double xMin, double xMax, double yMin, double yMax, bool force) {
    // An empty, reversed or NaN X range is refused as a whole, Y included.
    if (!(xMin < xMax)) return;
    double step = (xMax - xMin) / nx;
    // Rounding the step to one the pane offers takes precedence over the wanted xMax: 0 to 9 in 10
    // divisions asks for 0.9, and with a next step of 1 the range becomes 0 to 10.
    if (XPane) XPane->GetScale().Nearest(step);
    XUnitxGrid = step;
    const double xEnd = xMin + nx * XUnitxGrid;
    // A Y range that is not ascending leaves the present one in place while X is still applied.
    const bool takeY = yMax > yMin;
    const bool yChanged = takeY && (force || differs(YMin, yMin) || differs(YMax, yMax));
    XOffset = AXMin - xMin;
    if (force || differs(XMin, xMin) || differs(XMax, xEnd) || yChanged) {
        XMin = xMin;
        XMax = xEnd;
        if (takeY) {
            YMin = yMin;
            YMax = yMax;
        }
        // The pixel factors and YRef have to match the new range before the panes are told of it.
        UpdatePixelScales();
        if (yChanged) UpdateElementScales();
    }
    // Runs even when the range stayed the same, because the bounds of the data may have grown
    // since the last call.
    UpdateScrollBar();
    if (HasWindow()) Invalidate();
}

void CScopeCtrlModel::UpdateScrollBar() {
    if (!HasWindow() || !ShowScrollBar) return;
    const double w = XMax - XMin;
    // The bar spans the data plus one window width, so the view can travel from just before the
    // first x to just after the last.
    const double total = (AXMax - AXMin) + w;
    double unit = XPerPixel;
    if (!(unit > 0)) unit = w > 0 ? w : 1;
    // One bar unit is normally one pixel. Long data would exceed 32767 positions, so the unit
    // grows: a total of 1001000 at 1 per pixel gives a unit of about 30.55. Scroll needs the same
    // unit to turn a position back into x.
    if (std::fabs(total / unit) > 32767) unit = std::fabs(total) / 32767;
    if (std::fabs(w / unit) > 32767) unit = std::fabs(w) / 32767;
    XScrollUnit = unit;
    m_view->SetScrollBar(RoundHalfAway(-w / unit), RoundHalfAway(total / unit), static_cast<int>(w / unit),
                         RoundHalfAway((XMin - AXMin) / unit));
}

void CScopeCtrlModel::RefreshRanges() {
    SetRange(XMin, XMax, YMin, YMax);
    NotifyXPane();
    Modified = 1;
}

void CScopeCtrlModel::UpdateElementScales() {
    for (const auto& e : Elements) NotifyPane(e->Pane);
}

// Unlike AddPoint, which takes Center from all points, this takes it from those in the visible
// columns. Center is in shown units: after the mode, before Offset and Scale.
void CScopeCtrlModel::UpdateElementBounds(CGraphElement* e) {
    if (!e) return;
    e->OutOfView = 0;
    double lo = 0, hi = 0;
    bool any = false;
    for (const CElementPoint& p : e->Points) {
        const double shown = e->Mode == 4 ? -p.y : e->Mode == 3 ? 0.0 : p.y;
        double px, py;
        if (!PlotToPixel(p.x, (shown + e->Offset) * e->Scale + YRef, px, py)) continue;
        const int ix = RoundHalfAway(px - PlotRect.left) + PlotRect.left;
        const int iy = PlotRect.bottom - RoundHalfAway(PlotRect.bottom - py);
        // Points left or right of the plot affect neither the flags nor Center. Rows are checked
        // after this, so a point above or below still counts towards Center.
        if (ix < PlotRect.left || ix > PlotRect.right) continue;
        if (iy < PlotRect.top) e->OutOfView |= 1;
        if (iy > PlotRect.bottom) e->OutOfView |= 2;
        if (!any) {
            lo = hi = shown;
            any = true;
        } else {
            lo = std::min(lo, shown);
            hi = std::max(hi, shown);
        }
    }
    e->Center = any ? (lo + hi) / 2 : 0;
    double zx, zy;
    // The column is not used, but PlotToPixel fails for x = 0 on a log axis, so a valid x of 1 is
    // passed there. If a log Y axis cannot show the zero level, flags 4 and 8 stay clear.
    if (PlotToPixel(XLog ? 1.0 : XMin, e->Scale * e->Offset + YRef, zx, zy)) {
        const int row = PlotRect.bottom - RoundHalfAway(PlotRect.bottom - zy);
        if (row < PlotRect.top) e->OutOfView |= 4;
        if (row > PlotRect.bottom) e->OutOfView |= 8;
    }
}

// With how 2 the data is centred in X and the window width kept. Otherwise the range is set to the
// bounds of all elements with points and each element is fitted into it: for 0 by the factor alone
// with Offset 0, for other values by factor and offset.
void CScopeCtrlModel::AutoScale(short how) {
    if (!HasData) {
        AXMin = XMin;
        AXMax = XMax;
        AYMin = YMin;
        AYMax = YMax;
    }
    if (how == 2) {
        const double w = XMax - XMin;
        // Data from 0 to 10 with a window of 4 starts at 3, so 3 to 7 is shown.
        const double start = AXMin + ((AXMax - AXMin) - w) / 2;
        SetRange(start, start + w, YMin, YMax);
        NotifyXPane();
        return;
    }
    bool first = true;
    for (const auto& e : Elements) {
        if (!e->HasPoints) continue;
        if (first) {
            AXMin = e->MinX, AXMax = e->MaxX, AYMin = e->MinY, AYMax = e->MaxY;
            first = false;
        } else {
            AXMin = std::min(AXMin, e->MinX), AXMax = std::max(AXMax, e->MaxX);
            AYMin = std::min(AYMin, e->MinY), AYMax = std::max(AYMax, e->MaxY);
        }
    }
    SetRange(AXMin, AXMax, AYMin, AYMax);
    // Read after SetRange, which may have kept the old Y range, for example when the data is flat.
    const double span = YMax - YMin;
    for (const auto& e : Elements) {
        CGraphElement& el = *e;
        if (how == 0) {
            el.Offset = 0;
            el.Scale = 1;
            if (el.HasPoints) {
                // A bound of 0 (or one on the reference level) cannot set a factor: the other bound
                // decides, and a flat trace at 0 keeps the factor 1.
                double best = 0;
                // Each bound gives the factor that takes it about to the plot edge on its side of
                // YRef, and the smaller one wins. For a range of -4 to 4, YRef 0 and data from -1
                // to 2, up is about 2.01 and down about 4.02, so Scale is 2.01.
                const double up = el.MaxY != 0 ? std::fabs((YMax - YRef) / (el.MaxY * 0.995)) : 0;
                const double down = el.MinY != 0 ? std::fabs((YMin - YRef) / (el.MinY * 0.995)) : 0;
                if (up > 0 && std::isfinite(up)) best = up;
                if (down > 0 && std::isfinite(down) && (best == 0 || down < best)) best = down;
                el.Scale = best > 0 ? best : 1;
            }
            if (el.Pane) {
                // The factor is turned into units per division, rounded by the pane and turned
                // back. With a span of 8 and ny 8, a Scale of 2.01 gives about 0.4975; a step of
                // 0.5 makes it 2.
                double u = span / (ny * el.Scale);
                el.Pane->GetScale().Nearest(u);
                if (u > 0) el.Scale = span / (ny * u);
                NotifyPane(el.Pane);
            }
        } else {
            // Half a percent of the trace height is added at both ends: data from 10 to 12 gets
            // the band 9.99 to 12.01.
            double m = std::fabs(el.MaxY - el.MinY) * 0.005;
            double lo = el.MinY - m, hi = el.MaxY + m;
            if (m == 0) {
                // A flat trace gets a band around its own value, so it stays in the plot.
                lo = el.MinY - 0.005;
                hi = el.MaxY + 0.005;
            }
            const double band = hi - lo;
            if (el.HasPoints) {
                el.Scale = span / band;
                // Solves the plot formula for the offset that puts hi on YMax; since the factor
                // fills the span with the band, lo lands on YMin.
                el.Offset = (YMax - YRef) / el.Scale - hi;
            } else {
                el.Scale = 1;
                el.Offset = 0;
            }
            if (el.Pane) {
                double u = band / ny;
                el.Pane->GetScale().Nearest(u);
                if (u > 0) {
                    el.Scale = band / (ny * u) * el.Scale;
                    // The rounded step changes the factor, so the offset for the top edge no
                    // longer fits. It is solved again to put the middle of the band on the middle
                    // of the range.
                    el.Offset = ((YMax + YMin) / 2 - YRef) / el.Scale - (hi + lo) / 2;
                }
                NotifyPane(el.Pane);
            }
        }
    }
    Invalidate();
    NotifyXPane();
}

void CScopeCtrlModel::ApplyElementUnitxGrid() {
    CGraphElement* e = GetCurrentElement();
    if (TrackMode == 2) TrackMode = 0;
    if (!e) return;
    // A value per division of 0 (an emptied field) would make the factor infinite.
    if (!(ElementUnitxGrid > 0)) return;
    // Inverse of the value per division: a span of 8 over 8 divisions at 0.5 each gives the factor
    // 2.
    const double newScale = (YMax - YMin) / (ny * ElementUnitxGrid);
    if (newScale != e->Scale) {
        // Anchor 0 keeps the middle of the visible trace on its row, anchor 1 the zero level; for
        // other values the offset stays and the level at YRef is the fixed one. With Center 3,
        // Offset -1 and Scale going from 1 to 2, anchor 0 gives Offset -2, and (3 - 2) * 2 equals
        // the earlier (3 - 1) * 1.
        if (e->Anchor == 0) {
            UpdateElementBounds(e);
            e->Offset = (e->Center + e->Offset) * e->Scale / newScale - e->Center;
        } else if (e->Anchor == 1) {
            e->Offset = e->Offset * e->Scale / newScale;
        }
        e->Scale = newScale;
        e->UnitxGrid = ElementUnitxGrid;
        Modified = 1;
        NotifyPane(e->Pane);
    }
    Invalidate();
}

void CScopeCtrlModel::ApplyElementOffset() {
    CGraphElement* e = GetCurrentElement();
    if (e && ElementOffset != e->Offset) {
        e->Offset = ElementOffset;
        Modified = 1;
        // The value per division is derived from the factor again, so the field and the buffer
        // agree with the Scale in force. A factor of 0 has no such value.
        if (e->Scale != 0) ElementUnitxGrid = e->UnitxGrid = (YMax - YMin) / (ny * e->Scale);
        NotifyPane(e->Pane);
    }
    if (TrackMode == 2) TrackMode = 0;
    Invalidate();
}

void CScopeCtrlModel::CenterElement() {
    CGraphElement* e = GetCurrentElement();
    if (!e) return;
    UpdateElementBounds(e);
    // An offset of minus Center places the middle of the visible points on YRef. It goes through
    // the buffer because ApplyElementOffset reads its input there.
    ElementOffset = -e->Center;
    ApplyElementOffset();
    NotifyPane(e->Pane);
}

void CScopeCtrlModel::ApplyXUnitxGrid() {
    const double w = nx * XUnitxGrid;
    const double span = AXMax - AXMin;
    // The left edge stays unless the data fits in the window, which centres it, or the window
    // would run past the last point, which moves it back. For data from 0 to 10, a width of 20
    // starts at -5, and a width of 4 with XMin 8 starts at 6.
    double start = XMin;
    if (span <= w)
        start = AXMin + (span - w) / 2;
    else if (XMin + w > AXMax)
        start = AXMax - w;
    if (!(start == XMin && XMax - XMin == w)) {
        SetRange(start, start + w, YMin, YMax);
        Modified = 1;
        NotifyXPane();
    }
    if (TrackMode == 2) TrackMode = 0;
}

void CScopeCtrlModel::ApplyXOffset() {
    const double w = XMax - XMin;
    // XOffset is the distance from the left edge to the first data x, limited so the window at
    // most touches either end of the data. For data from 0 to 10 and a width of 4, -3 starts at 3,
    // 6 at -4 and -12 at 10. SetRange then stores the offset really reached.
    double start;
    if (XOffset > w)
        start = AXMin - w;
    else if (-(AXMax - AXMin) > XOffset)
        start = AXMax;
    else
        start = AXMin - XOffset;
    SetRange(start, start + w, YMin, YMax);
    Modified = 1;
    NotifyXPane();
    if (TrackMode == 2) TrackMode = 0;
}

// ---- mouse tools ----

void CScopeCtrlModel::TrackCursor(int x, int y) {
    // Set before the checks below, so the tip texts have the mouse position even outside the plot
    // or with a fixed cursor.
    CursorX = PixelToX(x);
    CursorY = PixelToY(y);
    CGraphCursor* c = GetCurrentCursor();
    if (!PlotRect.Contains(x, y) || !c || c->Mode <= 0) return;
    double yy = CursorY;
    if (c->Element >= 0) {
        // A cursor bound to an element holds y in that element's units. If its id no longer
        // exists, y stays in plain axis units.
        if (const CGraphElement* e = GetElementById(c->Element)) yy = (CursorY - YRef) / e->Scale - e->Offset;
    }
    double nxp = CursorX, nyp = yy;
    // Without points to snap to, mode 2 follows the mouse like mode 1.
    if (c->Mode == 2 && !Elements.empty()) {
        const CGraphElement* cur = GetCurrentElement();
        if (cur && !cur->Points.empty()) {
            const CElementPoint p = NearestPoint(CursorX, yy);
            nxp = p.x;
            nyp = p.y;
        }
    }
    c->x = nxp;
    c->y = nyp;
    InvalidatePlot();
}

CElementPoint CScopeCtrlModel::NearestPoint(double x, double y) {
    const CGraphElement* e = GetCurrentElement();
    CElementPoint best{x, y};
    if (!e) return best;
    double bestDistance = 0;
    bool any = false;
    for (const CElementPoint& p : e->Points) {
        // The root does not change the order, so the smallest sum of both differences wins,
        // measured in data units and not pixels. From (0, 0) the point (0, 5) beats (3, 3). Among
        // equals the first one stays, and without points the given position comes back.
        const double d = std::sqrt(std::fabs(y - p.y) + std::fabs(x - p.x));
        if (!any || d < bestDistance) {
            best = p;
            bestDistance = d;
            any = true;
        }
    }
    return best;
}

void CScopeCtrlModel::ZoomToRect(ScopeRect rect) {
    // The swaps allow a drag in any direction.
    if (rect.left > rect.right) std::swap(rect.left, rect.right);
    if (rect.top > rect.bottom) std::swap(rect.top, rect.bottom);
    // All four limits are worked out before SetRange, which replaces the range and pixel factors
    // they depend on.
    const double yMin = (PlotRect.bottom - rect.bottom) * YPerPixel + YMin;
    const double yMax = (PlotRect.bottom - rect.top) * YPerPixel + YMin;
    const double xMin = (rect.left - PlotRect.left) * XPerPixel + XMin;
    const double xMax = (rect.right - PlotRect.left) * XPerPixel + XMin;
    SetRange(xMin, xMax, yMin, yMax);
    NotifyXPane();
    for (const auto& e : Elements) {
        if (!e->HasPoints || !e->Pane || e->Scale == 0) continue;
        // The element's present units per division in the new range: a height of 4 over 8
        // divisions at Scale 1 gives 0.5. The pane rounds this, and the factor is derived from the
        // result.
        double u = (yMax - yMin) / (ny * e->Scale);
        e->Pane->GetScale().Nearest(u);
        if (!(u > 0)) continue;
        e->Scale = (yMax - yMin) / (ny * u);
        // Needs the new range and factor in place, so that Center describes the points visible
        // after the zoom; the next line puts it on YRef.
        UpdateElementBounds(e.get());
        e->Offset = -e->Center;
        NotifyPane(e->Pane);
    }
}

void CScopeCtrlModel::Pan(int x, int y, int mode) {
    // Both distances are in axis units, positive for a move up or to the right. The range shifts
    // the opposite way, so the picture follows the mouse: 10 pixels right at 0.1 each turn XMin 5
    // into 4.
    const double dy = (MousePoint.y - y) * YPerPixel;
    const double dx = (x - MousePoint.x) * XPerPixel;
    if (mode == 3)
        SetRange(XMin - dx, XMax - dx, YMin - dy, YMax - dy);
    else if (mode == 4)
        SetRange(XMin - dx, XMax - dx, YMin, YMax);
    else if (mode == 5)
        SetRange(XMin, XMax, YMin - dy, YMax - dy);
    // Each call measures from the position of the one before, so MousePoint must hold the starting
    // place before the first call.
    MousePoint = {x, y};
    if (dx != 0 && mode != 5) NotifyXPane();
    if (dy != 0 && mode != 4) {
        for (const auto& e : Elements) {
            if (!e->HasPoints || e->Scale == 0) continue;
            // YRef moves along with the range, so shifting the range alone would leave the traces
            // on their rows. The offset makes them follow the mouse; it is in element units, so dy
            // 2 at Scale 4 adds 0.5.
            e->Offset += dy / e->Scale;
            NotifyPane(e->Pane);
        }
    }
}

// Codes 0 and 1 step by one unit, 2 and 3 by a hundred, 4 and 5 take pos as it is. Other codes
// apply the current position again.
int CScopeCtrlModel::Scroll(int code, int pos, int current, int lo, int hi) {
    int p = current;
    switch (code) {
    case 0:
        if (p > lo) --p;
        break;
    case 1:
        if (p < hi) ++p;
        break;
    case 2:
        // A page that would pass the lower end is not taken at all: with lo 0, position 100 goes
        // to 0 and 99 stays. Code 3 likewise stays below hi: with hi 500, 399 goes to 499 and 400
        // stays.
        if (p > lo + 99) p -= 100;
        break;
    case 3:
        if (p < hi - 100) p += 100;
        break;
    case 4:
    case 5: p = pos; break;
    default: break;
    }
    // Position 0 is the start of the data, and XScrollUnit is the unit UpdateScrollBar last set
    // the bar up with.
    const double xMin = p * XScrollUnit + AXMin;
    SetRange(xMin, xMin + (XMax - XMin), YMin, YMax);
    NotifyXPane();
    return p;
}

std::string CScopeCtrlModel::TrackTipText() const {
    std::string text = strprintf("%s= %g", XName.c_str(), CursorX);
    for (const auto& e : Elements) {
        if (!e->HasPoints || e->Name.empty()) continue;
        // This is the mouse row read in the element's units, not the trace's own value at CursorX.
        // Both coordinates come from the last TrackCursor call unless a cursor was loaded since.
        text += strprintf(" %s= %g", e->Name.c_str(), (CursorY - YRef) / e->Scale - e->Offset);
    }
    return text;
}

std::string CScopeCtrlModel::PressTipText() const { return strprintf("x= %g y= %g", CursorX, CursorY); }
