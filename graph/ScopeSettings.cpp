// The plot control's settings text: Graph, Elements, Annotations and Cursors side by side at the top
// level of one compact XML text. Points are not part of it.
#include <cmath>
#include <string_view>

#include "graph/ScopeCtrlModel.h"
#include "platform/StrPrintf.h"
#include "xml/TextFile.h"
#include "xml/XmlDocument.h"

namespace {

// Bits that sort the saved attributes into two groups. kEverything (1+2+4+8) contains both;
// SaveSettings does not test the bits 4 and 8.
constexpr int kAppearance = 1;
constexpr int kValues = 2;
constexpr int kEverything = 15;

void setLong(CXmlNode* node, const char* name, long value) { node->SetAttribute(name, strprintf("%ld", value)); }
void setShort(CXmlNode* node, const char* name, short value) { node->SetAttribute(name, strprintf("%hd", value)); }
// Six decimals are written, so 0.0000004 is saved as 0.000000. LoadSettings has to cope with such
// a zero where it divides by the value read.
void setDouble(CXmlNode* node, const char* name, double value) { node->SetAttribute(name, strprintf("%f", value)); }

// Steps from lead byte to lead byte and checks that the promised number of continuation bytes
// (10xxxxxx) follows. It judges this structure only, not which character results. An empty text
// passes.
bool validUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The leading bits give the length: 0xC2 (110xxxxx) starts two bytes. A lone 0xB5 is
        // 10110101, which fits no lead pattern, so n is 0 and the text counts as not UTF-8.
        size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        // The length test comes before the inner loop, which would otherwise read past the end of
        // a sequence cut short.
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// Texts saved by older programs carry single bytes of the old code page (the micro sign as 0xB5).
std::string readText(const CXmlNode* node, const char* name, const std::string& current) {
    // A missing attribute keeps the present value, so a partial text changes only what it names;
    // an attribute that is present but empty does replace it.
    const CXmlAttribute* a = node->FindAttribute(name);
    if (!a) return current;
    // The decision covers the whole value: a single byte that breaks the UTF-8 pattern sends all
    // of it through the code page conversion.
    return validUtf8(a->GetValue()) ? a->GetValue() : Windows1252ToUtf8(a->GetValue());
}

int readInt(const CXmlNode* node, const char* name, int current) {
    return static_cast<int>(node->GetAttributeLong(name, current));
}

short readShort(const CXmlNode* node, const char* name, short current) {
    return static_cast<short>(node->GetAttributeLong(name, current));
}

COLORREF readColor(const CXmlNode* node, const char* name, COLORREF current) {
    return static_cast<COLORREF>(node->GetAttributeLong(name, static_cast<long>(current)));
}

}  // namespace

// Builds the tree under `content`, which serves only as a container, and turns it into text at the
// end. Attribute names and nesting are the contract with LoadSettings, which looks them up by the
// same strings; a name changed on one side alone makes the load keep the present value silently.
std::string CScopeCtrlModel::SaveSettings() const {
    CXmlNode content;
    // A constant, so both groups are written on every call; the tests below only mark which group
    // an attribute belongs to.
    const int flags = kEverything;

    CXmlNode* g = content.AddChild("Graph");
    if (flags & kAppearance) {
        g->SetAttribute("Caption", Caption);
        setLong(g, "AxisColor", AxisColor);
        setLong(g, "GridColor", GridColor);
        setLong(g, "LabelColor", LabelColor);
        setLong(g, "CursorColor", CursorColor);
        g->SetAttribute("XLabel", XLabel);
        g->SetAttribute("YLabel", YLabel);
        setLong(g, "XLog", XLog);
        setLong(g, "YLog", YLog);
        setLong(g, "ControlFrameColor", ControlFrameColor);
        setLong(g, "PlotAreaColor", PlotAreaColor);
        setShort(g, "FrameStyle", FrameStyle);
        g->SetAttribute("FormatAxisBottom", FormatAxisBottom);
        g->SetAttribute("FormatAxisLeft", FormatAxisLeft);
        setLong(g, "XTime", XTime);
        setLong(g, "YTime", YTime);
        setLong(g, "ShowScrollBar", ShowScrollBar);
        g->SetAttribute("XName", XName);
        setLong(g, "PropertyPageEnabled", PropertyPageEnabled);
    }
    if (flags & kValues) {
        setDouble(g, "XUnitxGrid", XUnitxGrid);
        setDouble(g, "XMin", XMin);
        setDouble(g, "XMax", XMax);
        setDouble(g, "YMin", YMin);
        setDouble(g, "YMax", YMax);
        setDouble(g, "AXMin", AXMin);
        setDouble(g, "AXMax", AXMax);
        setDouble(g, "AYMin", AYMin);
        setDouble(g, "AYMax", AYMax);
    }
    if (flags & kAppearance) {
        CXmlNode* grid = g->AddChild("Grid");
        setLong(grid, "Show", GridShow);
        setShort(grid, "nx", nx);
        setShort(grid, "ny", ny);
        CXmlNode* axes = grid->AddChild("Axes");
        setShort(axes, "xPos", xPos);
        setShort(axes, "xDiv", xDiv);
        setShort(axes, "yPos", yPos);
        setShort(axes, "yDiv", yDiv);
        setLong(axes, "xColor", xColor);
        setLong(axes, "yColor", yColor);
        CXmlNode* popup = g->AddChild("Popup");
        setShort(popup, "Show", PopupShow);
        setShort(popup, "X", PopupX);
        setShort(popup, "Y", PopupY);
    }

    // Each section node is made on the first item, so an empty collection leaves no empty section
    // in the text.
    CXmlNode* section = nullptr;
    for (const auto& e : Elements) {
        if (!section) section = content.AddChild("Elements");
        CXmlNode* n = section->AddChild("Elem");
        // The ID ties the entry to its element on load; annotations and cursors are matched by
        // their position instead.
        setLong(n, "ID", e->ID);
        if (flags & kValues) n->SetAttribute("Name", e->Name);
        if (flags & kAppearance) {
            setLong(n, "Mode", e->Mode);
            setLong(n, "LineColor", e->LineColor);
            setLong(n, "PointColor", e->PointColor);
            setLong(n, "Linetype", e->Linetype);
            setLong(n, "Width", e->Width);
            setLong(n, "PointSymbol", e->PointSymbol);
            setLong(n, "SolidPoint", e->SolidPoint);
            setLong(n, "ShowScale", e->ShowScale);
            setLong(n, "Anchor", e->Anchor);
            setLong(n, "Identify", e->Identify);
        }
        if (flags & kValues) {
            // Value per grid division, derived from the factor: a range of 0 to 100 with ny 10 and
            // Scale 2 gives 100 / (10 * 2) = 5. LoadSettings turns this back into Scale, so both
            // sides must use the same formula.
            setDouble(n, "UnitxGrid", (YMax - YMin) / (ny * e->Scale));
            setDouble(n, "Offset", e->Offset);
            // LoadSettings does not read this attribute; it works the factor out from UnitxGrid.
            setDouble(n, "Scale", e->Scale);
        }
    }
    // Reset so that the first annotation opens its own section instead of landing in Elements.
    section = nullptr;
    for (const CGraphAnnotation& a : Annotations) {
        if (!section) section = content.AddChild("Annotations");
        CXmlNode* n = section->AddChild("Anno");
        if (flags & kAppearance) {
            setLong(n, "Visible", a.Visible);
            setLong(n, "Color", a.Color);
            setLong(n, "BkColor", a.BkColor);
            setLong(n, "Horizontal", a.Horizontal);
        }
        if (flags & kValues) {
            n->SetAttribute("Caption", a.Caption);
            setDouble(n, "x", a.x);
            setDouble(n, "y", a.y);
        }
    }
    section = nullptr;
    for (const CGraphCursor& c : Cursors) {
        if (!section) section = content.AddChild("Cursors");
        CXmlNode* n = section->AddChild("Cursor");
        if (flags & kValues) n->SetAttribute("Name", c.Name);
        if (flags & kAppearance) {
            setLong(n, "Visible", c.Visible);
            setLong(n, "Color", c.Color);
            setLong(n, "Style", c.Style);
            setLong(n, "Mode", c.Mode);
            setLong(n, "Deletable", c.Deletable);
            setLong(n, "Linetype", c.Linetype);
        }
        if (flags & kValues) {
            setDouble(n, "x", c.x);
            setDouble(n, "y", c.y);
        }
    }
    std::string text;
    CXmlDocument::GetXmlCompactSequence(content, text);
    return text;
}

// Applies a settings text over the present state. Existing items are updated, none is created or
// removed. The result is 0 in every case, and with a null text, which leaves `content` empty, the
// closing steps still run.
int CScopeCtrlModel::LoadSettings(const char* xml) {
    CXmlNode content;
    if (xml) CXmlDocument::LoadXmlSequence(xml, content);

    if (const CXmlNode* g = content.FindChild("Graph")) {
        Caption = readText(g, "Caption", Caption);
        FrameStyle = readShort(g, "FrameStyle", FrameStyle);
        XLog = readInt(g, "XLog", XLog);
        YLog = readInt(g, "YLog", YLog);
        ControlFrameColor = readColor(g, "ControlFrameColor", ControlFrameColor);
        PlotAreaColor = readColor(g, "PlotAreaColor", PlotAreaColor);
        AxisColor = readColor(g, "AxisColor", AxisColor);
        GridColor = readColor(g, "GridColor", GridColor);
        LabelColor = readColor(g, "LabelColor", LabelColor);
        CursorColor = readColor(g, "CursorColor", CursorColor);
        XLabel = readText(g, "XLabel", XLabel);
        YLabel = readText(g, "YLabel", YLabel);
        FormatAxisBottom = readText(g, "FormatAxisBottom", FormatAxisBottom);
        FormatAxisLeft = readText(g, "FormatAxisLeft", FormatAxisLeft);
        XTime = readInt(g, "XTime", XTime);
        YTime = readInt(g, "YTime", YTime);
        XName = readText(g, "XName", XName);
        PropertyPageEnabled = readInt(g, "PropertyPageEnabled", PropertyPageEnabled);
        if (const CXmlNode* grid = g->FindChild("Grid")) {
            GridShow = readInt(grid, "Show", GridShow);
            if (const CXmlNode* axes = grid->FindChild("Axes")) {
                xPos = readShort(axes, "xPos", xPos);
                // A tick count that ValidTicks refuses is dropped and the present one stays; the
                // position next to it is still taken.
                if (const short v = readShort(axes, "xDiv", xDiv); ValidTicks(v)) xDiv = v;
                yPos = readShort(axes, "yPos", yPos);
                if (const short v = readShort(axes, "yDiv", yDiv); ValidTicks(v)) yDiv = v;
                xColor = readColor(axes, "xColor", xColor);
                yColor = readColor(axes, "yColor", yColor);
            }
            // Division counts below 1 would divide the ranges by zero, huge ones stall every paint: the
            // current ones stay.
            const short readNx = readShort(grid, "nx", nx);
            const short readNy = readShort(grid, "ny", ny);
            if (ValidDivisions(readNx)) nx = readNx;
            if (ValidDivisions(readNy)) ny = readNy;
        }
        if (const CXmlNode* popup = g->FindChild("Popup")) {
            PopupX = readShort(popup, "X", PopupX);
            PopupY = readShort(popup, "Y", PopupY);
            PopupShow = readShort(popup, "Show", PopupShow);
        }
        ShowScrollBar = readInt(g, "ShowScrollBar", ShowScrollBar);
        XUnitxGrid = g->GetAttributeDouble("XUnitxGrid", XUnitxGrid);
        // An empty, inverted or unreadable range would leave the pixel factors without meaning: the
        // present range stays then.
        const double xMin = g->GetAttributeDouble("XMin", XMin), xMax = g->GetAttributeDouble("XMax", XMax);
        const double yMin = g->GetAttributeDouble("YMin", YMin), yMax = g->GetAttributeDouble("YMax", YMax);
        // Both ends are taken together or not at all. With a present range of 0 to 10, XMin 5
        // alone gives 5 to 10, while XMin 20 alone is refused. NaN fails the comparison; the
        // finite test on the difference stops infinite ends and also -1e308 to 1e308, whose span
        // overflows.
        if (xMin < xMax && std::isfinite(xMax - xMin)) XMin = xMin, XMax = xMax;
        if (yMin < yMax && std::isfinite(yMax - yMin)) YMin = yMin, YMax = yMax;
        AXMin = g->GetAttributeDouble("AXMin", AXMin);
        AXMax = g->GetAttributeDouble("AXMax", AXMax);
        AYMin = g->GetAttributeDouble("AYMin", AYMin);
        AYMax = g->GetAttributeDouble("AYMax", AYMax);
    }

    // Must follow the Graph section: the factors below are computed from the YMin, YMax and ny
    // just loaded.
    if (const CXmlNode* section = content.FindChild("Elements")) {
        for (const auto& child : section->Children()) {
            const CXmlNode* n = child.get();
            if (n->GetName() != "Elem") continue;
            // An entry without an ID asks for -1. An entry whose element is not found is skipped,
            // so the text may name traces that are not there.
            CGraphElement* e = GetElementById(readInt(n, "ID", -1));
            if (!e) continue;
            e->Mode = readInt(n, "Mode", e->Mode);
            if (e->Pane) e->Pane->SetMode(e->Mode);
            e->LineColor = readColor(n, "LineColor", e->LineColor);
            e->PointColor = readColor(n, "PointColor", e->PointColor);
            e->Linetype = readInt(n, "Linetype", e->Linetype);
            e->Width = readInt(n, "Width", e->Width);
            e->PointSymbol = readInt(n, "PointSymbol", e->PointSymbol);
            e->SolidPoint = readInt(n, "SolidPoint", e->SolidPoint);
            e->Identify = readInt(n, "Identify", e->Identify);
            e->ShowScale = readInt(n, "ShowScale", e->ShowScale);
            e->Anchor = readInt(n, "Anchor", e->Anchor);
            const double span = YMax - YMin;
            // Without the attribute the default is built from the present Scale, and the division
            // below gives that same Scale back, so the element's factor survives a change of the
            // range.
            const double unit = n->GetAttributeDouble("UnitxGrid", span / (ny * e->Scale));
            // A value per division of 0 (six decimals of a tiny step) keeps the present factor.
            if (unit > 0 && span / (ny * unit) > 0) {
                // One field of the model shared by the whole loop: it ends with the value of the
                // last element accepted.
                ElementUnitxGrid = unit;
                e->UnitxGrid = unit;
                // The reverse of the formula in SaveSettings: span 100, ny 10 and 5 per division
                // give 100 / (10 * 5) = 2. The test above has already ruled out a result of 0.
                e->Scale = span / (ny * unit);
            }
            e->Offset = n->GetAttributeDouble("Offset", e->Offset);
        }
    }

    if (const CXmlNode* section = content.FindChild("Annotations")) {
        // Counts the Anno entries only, so other nodes in between do not shift the match: the
        // second Anno sets the second annotation. Entries beyond the existing annotations are
        // ignored, and annotations beyond the entries keep their values.
        size_t i = 0;
        for (const auto& child : section->Children()) {
            if (child->GetName() != "Anno") continue;
            if (i >= Annotations.size()) break;
            const CXmlNode* n = child.get();
            CGraphAnnotation& a = Annotations[i++];
            a.Visible = readInt(n, "Visible", a.Visible);
            a.Color = readColor(n, "Color", a.Color);
            a.BkColor = readColor(n, "BkColor", a.BkColor);
            a.Horizontal = readInt(n, "Horizontal", a.Horizontal);
            a.Caption = readText(n, "Caption", a.Caption);
            a.x = n->GetAttributeDouble("x", a.x);
            a.y = n->GetAttributeDouble("y", a.y);
        }
    }

    if (const CXmlNode* section = content.FindChild("Cursors")) {
        size_t i = 0;
        for (const auto& child : section->Children()) {
            if (child->GetName() != "Cursor") continue;
            if (i >= Cursors.size()) break;
            const CXmlNode* n = child.get();
            CGraphCursor& c = Cursors[i++];
            c.Name = readText(n, "Name", c.Name);
            c.Visible = readInt(n, "Visible", c.Visible);
            c.Color = readColor(n, "Color", c.Color);
            c.Style = readInt(n, "Style", c.Style);
            c.Mode = readInt(n, "Mode", c.Mode);
            c.Deletable = readInt(n, "Deletable", c.Deletable);
            c.Linetype = readInt(n, "Linetype", c.Linetype);
            c.x = n->GetAttributeDouble("x", c.x);
            c.y = n->GetAttributeDouble("y", c.y);
        }
    }

    // Comes after the sections, so it works on the final range, whether that was loaded or kept.
    SetRange(XMin, XMax, YMin, YMax, true);
    NotifyXPane();
    Invalidate();
    // Set after the calls above, so the model ends as modified whatever they do to the flag.
    Modified = 1;
    return 0;
}
