#pragma once
// The plot control's model: the settings, trace elements, cursors and annotations of the oscilloscope
// plot, its ranges, pixel conversion and scaling, the settings text, the layout of the drawing and the
// arithmetic of the mouse tools. The widget (scope/ScopeCtrl.h) paints and forwards the mouse here.
//
// Each kind of item has current-item buffers in the model: dialogs load an item into the buffers,
// edit them and apply them back. Every change of settings sets Modified and invalidates the view.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "graph/ScopePane.h"
#include "graph/ScopePyramid.h"

using COLORREF = std::uint32_t;  // 0x00BBGGRR

constexpr COLORREF ScopeRGB(int r, int g, int b) {
    return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}

// A rectangle in client pixels; right and bottom are outside it.
struct ScopeRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    friend bool operator==(const ScopeRect&, const ScopeRect&) = default;
};

struct ScopePoint {
    int x = 0, y = 0;
    friend bool operator==(const ScopePoint&, const ScopePoint&) = default;
};

class CGraphElement {
public:
    virtual ~CGraphElement() = default;

    int ID = 0;
    int OutOfView = 0;  // 1 points above, 2 points below, 4 zero level above, 8 zero level below
    IScopePane* Pane = nullptr;
    int Anchor = 0;
    int ShowScale = 0;
    double UnitxGrid = 1.0;
    int Mode = 2;  // 0, 1 hidden, 2 normal, 3 drawn as zero, 4 inverted
    int ZeroMarker = 0;
    int Identify = 0;
    int HasPoints = 0;
    COLORREF LineColor = 0;
    COLORREF PointColor = 0;
    int Linetype = 0;  // 0-4 dash styles, 5 none, 6 XY steps, 7 YX steps, 8 bars, 9 stems
    int Width = 0;
    int PointSymbol = 0;
    int SolidPoint = 1;
    std::string Name;
    double MinX = 0, MinY = 0, MaxX = 0, MaxY = 0;
    double Center = 0;
    std::vector<CElementPoint> Points;
    double Offset = 0.0;
    double Scale = 1.0;
    // True while the x of the points never decreases: drawing then skips the points out of view.
    bool XSorted = true;
    // Block extremes of Points for the decimated drawing; AddPoint keeps it up to date, the drawing
    // catches up with points appended otherwise and rebuilds it when there are fewer points. Points
    // changed in any other way need Pyramid.Clear().
    mutable ScopePyramid Pyramid;
};

struct CGraphCursor {
    explicit CGraphCursor(int n = 0);
    int Linetype = 0;
    int Element = -1;  // id of the element in whose units y is held; -1 plain Y units
    int Deletable = 1;
    std::string Name;
    COLORREF Color = 0xFFFFFF;
    int Visible = 1;
    int Mode = 0;  // 0 fixed, 1 follows the mouse, 2 snaps to the current element
    double x = 0, y = 0;
    int Style = 0;  // 0 both lines, 1 horizontal only, 2 vertical only
};

struct CGraphAnnotation {
    std::string Caption;
    COLORREF Color = 0xFFFFFF;
    COLORREF BkColor = 0x787878;
    int Horizontal = 1;
    int Visible = 1;
    double x = 0.5, y = 0.5;
};

// The fonts of the drawing.
enum class ScopeFont { TickLabel, Caption, AxisName, Label };
struct TextExtent {
    int cx = 0, cy = 0;
};
// Width and height of a single line of text in a font; the widget measures with its fonts.
using TextMeasure = std::function<TextExtent(ScopeFont font, const std::string& text)>;

// What the model asks of its window.
class IScopeView {
public:
    virtual ~IScopeView() = default;
    virtual bool HasWindow() const = 0;
    virtual void Invalidate() = 0;
    virtual void InvalidatePlot() = 0;
    virtual void RepaintNow() = 0;
    // Range, page and position of the horizontal scroll bar.
    virtual void SetScrollBar(int minimum, int maximum, int page, int position) = 0;
};

class CScopeCtrlModel {
public:
    explicit CScopeCtrlModel(IScopeOwner* owner = nullptr);
    virtual ~CScopeCtrlModel();
    CScopeCtrlModel(const CScopeCtrlModel&) = delete;
    CScopeCtrlModel& operator=(const CScopeCtrlModel&) = delete;

    void SetView(IScopeView* view) { m_view = view; }
    IScopeView* GetView() const { return m_view; }

    // ---- items ----
    int AddElement();
    int DeleteElement(int id);
    int CopyElement(int id);
    // Index of the first element with that id, or -1.
    int FindElement(int id) const;
    CGraphElement* GetElementById(int id);
    CGraphElement* GetCurrentElement();
    void SelectElement();
    void LoadElementProperties(int index);
    // Element at a list position (the property pages address elements by position).
    void SelectElementAt(int index);
    void AddPoint(int id, double x, double y);
    void ClearElementPoints(int id);
    void AddCursor();
    CGraphCursor* GetCurrentCursor();
    CGraphAnnotation* GetCurrentAnnotation();
    void LoadCursorProperties(int index);
    void LoadAnnotationProperties(int index);

    void ApplyElementName();
    void ApplyElementMode();
    void ApplyCursorX();
    void ApplyCursorY();
    void SetCursorName(const std::string& name);

    // ---- plain properties with side effects ----
    // Division counts and ticks per division beyond these make a paint draw millions of lines (a file
    // with ny 32767 and xDiv 1000): such values keep the present ones.
    static constexpr int kMaxDivisions = 100;
    static constexpr int kMaxTicksPerDivision = 100;
    static bool ValidDivisions(int value) { return value >= 1 && value <= kMaxDivisions; }
    static bool ValidTicks(int value) { return value <= kMaxTicksPerDivision; }
    void SetNx(int value);
    void SetNy(int value);
    void SetTrackMode(int mode);
    void SetFontSize(int size);
    // Stores nothing: sets Modified and invalidates, after a field was written directly.
    void Changed();

    // ---- ranges and scaling ----
    void SetRange(double xMin, double xMax, double yMin, double yMax, bool force = false);
    void RefreshRanges();
    void UpdateElementScales();
    void UpdatePixelScales();
    void DataToPixel(ScopePoint& out, double x, double y) const;
    void UpdateElementBounds(CGraphElement* e);
    void AutoScale(short how);
    void ApplyElementUnitxGrid();
    void ApplyElementOffset();
    void CenterElement();
    void ApplyXUnitxGrid();
    void ApplyXOffset();
    // Sets up the scroll bar for the present ranges (nothing without a window or scroll bar).
    void UpdateScrollBar();

    // ---- pixel conversion (the logarithms applied where the axes ask for them) ----
    static int RoundHalfAway(double v);
    // Pixel column and row of a plot value; false when a log axis cannot show it.
    bool PlotToPixel(double x, double v, double& px, double& py) const;
    int XToPixel(double x) const;
    int YToPixel(double y) const;
    double PixelToX(int px) const;
    double PixelToY(int py) const;
    // The value an element draws for a stored y.
    double ElementPlotValue(const CGraphElement& e, double y) const;
    double ElementValueAtRow(const CGraphElement& e, double plotY) const;

    // ---- layout and labels ----
    void CalcPlotRect(const TextMeasure& measure);
    std::string FormatXLabel(double v) const;
    std::string FormatYLabel(double v) const;
    // The label text of one value for an axis format: the guard against formats from files.
    static std::string FormatAxisValue(const std::string& format, bool logAxis, bool timeAxis, double v);
    // A printf format with at most one floating conversion passes; any other gives "%g".
    static std::string SafeNumberFormat(const std::string& format);

    // ---- mouse tools ----
    void TrackCursor(int x, int y);
    CElementPoint NearestPoint(double x, double y);
    // The rubber band is complete: the rectangle becomes the range.
    void ZoomToRect(ScopeRect rect);
    void Pan(int x, int y, int mode);
    // Scroll-bar code and position; `current`, `lo`, `hi` are the bar's state. Returns the new position.
    int Scroll(int code, int pos, int current, int lo, int hi);
    std::string TrackTipText() const;
    std::string PressTipText() const;

    // ---- settings text ----
    std::string SaveSettings() const;
    int LoadSettings(const char* xml);

    void NotifyPane(IScopePane* pane) const;
    void NotifyXPane() const { NotifyPane(XPane); }

    // ---- fields ----
    int GridShow = 0;
    int XLog = 0;
    int YLog = 0;
    short FrameStyle = 2;
    short nx = 10;
    short ny = 8;
    double YRef = 0;
    ScopeRect ControlRect;
    ScopeRect PlotRect{0, 0, 1, 1};
    double YPerPixel = 0;
    double XPerPixel = 0;
    double XScrollUnit = 0;
    double YMin = 0, YMax = 1, XMin = 0, XMax = 1;
    double AXMin = 0, AXMax = 1, AYMin = 0, AYMax = 1;
    ScopePoint MousePoint;
    int HasData = 0;
    int TrackMode = 0;  // 0 none, 1 track, 2 zoom, 3 pan XY, 4 pan X, 5 pan Y
    std::vector<std::unique_ptr<CGraphElement>> Elements;
    int CurrentElement = -1;  // position in Elements
    short ElementCount = 0;
    std::vector<CGraphAnnotation> Annotations;
    short AnnoCount = 0;
    std::vector<CGraphCursor> Cursors;
    short CursorCount = 0;
    int ElementIdentify = 0;
    int PropertyPageEnabled = 1;
    int ShowScrollBar = 0;
    std::string FormatAxisBottom = "%g";
    std::string FormatAxisLeft = "%g";
    std::string XName = "x";
    std::string ElementName;
    std::string AnnoCaption;
    std::string XLabel, YLabel;
    COLORREF yColor = 0, xColor = 0;
    COLORREF ControlFrameColor = 0xFFFFFF;
    COLORREF PlotAreaColor = 0x000000;
    COLORREF AxisColor = 0x000000;
    COLORREF LabelColor = 0x000000;
    COLORREF GridColor = 0x808080;
    COLORREF CursorColor = 0xFFFFFF;
    COLORREF ElementLineColor = 0xFFFFFF, ElementPointColor = 0xFFFFFF;
    COLORREF AnnoColor = 0xFFFFFF, AnnoBkColor = 0;
    short xDiv = 5, yDiv = 5;
    short xPos = -1, yPos = -1;
    short PopupShow = 0;
    short CursorIndex = 0;
    short CursorStyle = 0, CursorMode = 0;
    short AnnoIndex = 0;
    short PopupX = -32767, PopupY = -32767;
    double CursorX = 0, CursorY = 0;
    double AnnoX = 0, AnnoY = 0;
    double XUnitxGrid = 0;
    double XOffset = 0;
    double ElementUnitxGrid = 1.0;
    double ElementOffset = 0, ElementScale = 0;
    int CursorElement = -1, CursorLinetype = 0;
    int ElementMode = 0, ElementWidth = 0, ElementLinetype = 0, ElementPointSymbol = 0, ElementAnchor = 0;
    int ElementIndex = 0;
    int ElementId = 0;
    int XTime = 0, YTime = 0;
    int ElementSolidPoint = 1, ElementZeroMarker = 0, ElementShowScale = 0;
    int AnnoHorizontal = 1, AnnoVisible = 1;
    int CursorVisible = 0, CursorDeletable = 1;
    std::string Caption = "ScopeCtrl";
    std::string CursorName;
    int FontSize = 12;
    int Modified = 0;
    IScopePane* XPane = nullptr;
    IScopeOwner* OwnerPage = nullptr;

    // Decimated drawing of long traces (the full drawing stays available for comparison).
    bool Decimate = true;
    // The decimation reads the block extremes of the traces; false reads every sample (for comparison).
    bool DecimateFromPyramid = true;

    static COLORREF DefaultElementColor(int id);

private:
    void Invalidate() const;
    void InvalidatePlot() const;
    bool HasWindow() const { return m_view && m_view->HasWindow(); }

    IScopeView* m_view = nullptr;
};
