/*
 * Paints a plot with grid, labels, curves, cursors and annotations, and turns scroll bar and mouse
 * input into calls on the model that holds the data and the ranges. A paint goes through
 * paintEvent to DrawControl, which first renews the layout (control rectangle, plot rectangle,
 * pixel scales) and then draws layer by layer into a back image that is copied to the screen. The
 * drawing methods convert values with the model's XToPixel and YToPixel, so they need that layout
 * to be current. Mouse handlers share the rubber band state between press, move and release, and a
 * press renews the layout before its hit test.
 */
#include "scope/ScopeCtrl.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPolygon>
#include <QRubberBand>
#include <QScrollBar>
#include <QStyle>
#include <QToolTip>
#include <algorithm>
#include <cmath>

#include "platform/StrPrintf.h"
#include "scope/dlgOscPpg.h"
#include "ui/Dialog.h"
#include "ui/WinTypes.h"

namespace {

constexpr COLORREF kZeroShadow = 0x969696;
// The system's 3-D edge colours.
constexpr COLORREF kEdgeHighlight = 0xFFFFFF, kEdgeLight = 0xE3E3E3, kEdgeShadow = 0xA0A0A0, kEdgeDarkShadow = 0x696969;

// Left and top are zero, so they are what textOut does when no other flag is set; testing for them
// with & would always fail.
enum TextAlign { AlignLeft = 0, AlignCenter = 1, AlignRight = 2, AlignTop = 0, AlignBottom = 4 };

QColor qc(COLORREF c) { return ui::ToQColor(c); }

QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// A line without its last pixel, as the system draws from the pen position to a point.
void gdiLine(QPainter& p, int x1, int y1, int x2, int y2) {
    // Without this return a zero-length line would take the vertical branch below, which moves y2
    // one down and so paints two pixels instead of none.
    if (x1 == x2 && y1 == y2) return;
    // QPainter includes both end points of a line, so the end is pulled back one pixel towards the
    // start: y from 100 to 95 paints rows 100 to 96. Slanted lines pass unchanged.
    if (x1 == x2)
        y2 += y2 > y1 ? -1 : 1;
    else if (y1 == y2)
        x2 += x2 > x1 ? -1 : 1;
    p.drawLine(x1, y1, x2, y2);
}

// Text at an alignment point: the horizontal alignment and top or bottom.
void textOut(QPainter& p, const QFont& font, COLORREF colour, int x, int y, const QString& text, int align) {
    const QFontMetrics fm(font);
    const int w = fm.horizontalAdvance(text);
    // Right wins if both right and centre are set. With a text 30 pixels wide at x = 100, right
    // starts it at 70, centre at 85 and left at 100.
    const int left = (align & AlignRight) ? x - w : (align & AlignCenter) ? x - w / 2 : x;
    // drawText places the baseline, not a corner, so top alignment goes down by the ascent and
    // bottom alignment goes up by the descent.
    const int baseline = (align & AlignBottom) ? y - fm.descent() : y + fm.ascent();
    p.setFont(font);
    p.setPen(qc(colour));
    p.drawText(left, baseline, text);
}

Qt::PenStyle penStyle(int linetype) {
    switch (linetype) {
    case 1: return Qt::DashLine;
    case 2: return Qt::DotLine;
    case 3: return Qt::DashDotLine;
    case 4: return Qt::DashDotDotLine;
    default: return Qt::SolidLine;  // the patterns 6 to 9 draw with a solid pen
    }
}

// Built from position and size because QRect's two-point form counts the second corner as inside,
// which would add a column and a row.
QRect qrect(const ScopeRect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

}  // namespace

// The scroll bar is created before the model gets this view, because SetScrollBar uses it without
// a check. The opaque attribute tells Qt not to clear the background, so paintEvent has to cover
// the whole area above the scroll bar itself.
CScopeCtrl::CScopeCtrl(IScopeOwner* owner, QWidget* parent) : QWidget(parent), m_model(owner) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setWindowTitle(QStringLiteral("ScopeCtrl"));
    m_scrollBar = new QScrollBar(Qt::Horizontal, this);
    m_scrollBar->hide();
    connect(m_scrollBar, &QScrollBar::actionTriggered, this, &CScopeCtrl::OnScrollAction);
    m_rubberBand = new QRubberBand(QRubberBand::Rectangle, this);
    m_model.SetView(this);
    resize(700, 350);
}

// Detaches the view first, so the model holds no pointer to the widget while the members are being
// destroyed.
CScopeCtrl::~CScopeCtrl() { m_model.SetView(nullptr); }

// Measure and the drawing methods both take their fonts here, so measured and painted text sizes
// agree; a font change must be made here to keep the layout right. The label size comes from the
// model, the others are fixed.
QFont CScopeCtrl::FontOf(ScopeFont font) const {
    switch (font) {
    case ScopeFont::TickLabel: {
        QFont f = ui::DialogFont("Arial", 8);
        f.setWeight(QFont::Thin);
        return f;
    }
    case ScopeFont::Caption: {
        QFont f = ui::DialogFont("Times New Roman", 12);
        // The dialog font supplies the size and the family is then replaced; the serif hint lets
        // Qt choose another serif face where this one is not installed.
        f.setFamily(QStringLiteral("Liberation Serif"));
        f.setStyleHint(QFont::Serif);
        f.setBold(true);
        return f;
    }
    case ScopeFont::AxisName: return ui::DialogFont("Arial", 12);
    case ScopeFont::Label: return ui::DialogFont("Arial", m_model.FontSize);
    }
    return ui::DialogFont("Arial", 8);
}

// Gives the model text sizes without making it depend on Qt fonts. The returned function captures
// this widget and must not outlive it.
TextMeasure CScopeCtrl::Measure() const {
    return [this](ScopeFont font, const std::string& text) {
        const QFontMetrics fm(FontOf(font));
        return TextExtent{fm.horizontalAdvance(qs(text)), fm.height()};
    };
}

// The area above the scroll bar, or the whole widget when the bar is off: a height of 350 with a
// 16 pixel bar leaves 334. The height never falls below 1, even when the widget is lower than the
// bar.
ScopeRect CScopeCtrl::ClientRect() const {
    const int bar = m_model.ShowScrollBar ? style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 0;
    return ScopeRect{0, 0, width(), std::max(1, height() - bar)};
}

void CScopeCtrl::PlaceScrollBar() {
    const bool show = m_model.ShowScrollBar != 0;
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    m_scrollBar->setGeometry(0, height() - bar, width(), bar);
    // isVisibleTo asks whether the bar would show once the widget does, so the comparison also
    // works while the widget itself is still hidden.
    if (m_scrollBar->isVisibleTo(this) != show) m_scrollBar->setVisible(show);
}

// The order matters: the plot rectangle is computed from the control rectangle, and the pixel
// scales from the plot rectangle. DrawControl repeats the last three steps for each paint.
void CScopeCtrl::UpdateLayout() {
    PlaceScrollBar();
    m_model.ControlRect = ClientRect();
    m_model.CalcPlotRect(Measure());
    m_model.UpdatePixelScales();
}

// Qt clips the next paint to this rectangle, so a change to the caption or the axis labels needs a
// full update() instead.
void CScopeCtrl::InvalidatePlot() { update(qrect(m_model.PlotRect)); }

void CScopeCtrl::SetScrollBar(int minimum, int maximum, int page, int position) {
    // Keeps the bar from sending signals while the program, not the user, moves it.
    const QSignalBlocker block(m_scrollBar);
    // The range goes first because setValue clamps to the range in force; a new position beyond
    // the old maximum would otherwise be cut.
    m_scrollBar->setRange(minimum, maximum);
    m_scrollBar->setPageStep(std::max(1, page));
    m_scrollBar->setSingleStep(1);
    m_scrollBar->setValue(position);
    PlaceScrollBar();
}

// Translates Qt's slider action to the model's scroll code and lets the model decide the final
// position. Jumps to either end and other actions share the default code 8.
void CScopeCtrl::OnScrollAction(int action) {
    int code;
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub: code = 0; break;
    case QAbstractSlider::SliderSingleStepAdd: code = 1; break;
    case QAbstractSlider::SliderPageStepSub: code = 2; break;
    case QAbstractSlider::SliderPageStepAdd: code = 3; break;
    case QAbstractSlider::SliderMove: code = 5; break;
    default: code = 8; break;
    }
    // While actionTriggered is being sent, value() is still the old position and sliderPosition()
    // already the requested one. A page step of 5 from 10 gives current = 10 and pos = 15.
    const int current = m_scrollBar->value();
    const int pos = m_scrollBar->sliderPosition();
    const int lo = m_scrollBar->minimum(), hi = m_scrollBar->maximum();
    const int p = m_model.Scroll(code, pos, current, lo, hi);
    // Qt copies the slider position into the value after this slot returns, so writing it here
    // replaces the requested position with the model's answer.
    m_scrollBar->setSliderPosition(p);
}

void CScopeCtrl::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    PlaceScrollBar();
}

void CScopeCtrl::paintEvent(QPaintEvent*) {
    m_updatePending = false;
    const ScopeRect bounds = ClientRect();
    // The image is allocated again only when the size changes. Old pixels need no clearing, since
    // DrawControl fills the full control rectangle first.
    if (m_back.size() != QSize(bounds.right, bounds.bottom))
        m_back = QImage(bounds.right, bounds.bottom, QImage::Format_RGB32);
    {
        // The inner block ends this painter before the image is read for the screen.
        QPainter mem(&m_back);
        DrawControl(mem, bounds);
    }
    QPainter screen(this);
    screen.drawImage(0, 0, m_back);
}

// ---- drawing ----

void CScopeCtrl::DrawEdge(QPainter& p, const ScopeRect& r, bool raised) {
    // Lines include both ends, hence the -1 on right and bottom: for a rectangle 0 to 10 the outer
    // frame covers 0 to 9 and the inner one 1 to 8. The bottom and right sides are drawn second
    // and so own the two corners they share with the top and left sides.
    const auto frame = [&](const ScopeRect& f, COLORREF topLeft, COLORREF bottomRight) {
        p.setPen(qc(topLeft));
        p.drawLine(f.left, f.top, f.right - 1, f.top);
        p.drawLine(f.left, f.top, f.left, f.bottom - 1);
        p.setPen(qc(bottomRight));
        p.drawLine(f.left, f.bottom - 1, f.right - 1, f.bottom - 1);
        p.drawLine(f.right - 1, f.top, f.right - 1, f.bottom - 1);
    };
    const ScopeRect inner{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
    if (raised) {
        frame(r, kEdgeLight, kEdgeDarkShadow);
        frame(inner, kEdgeHighlight, kEdgeShadow);
    } else {
        frame(r, kEdgeShadow, kEdgeHighlight);
        frame(inner, kEdgeDarkShadow, kEdgeLight);
    }
}

// Later layers cover earlier ones, so the order of the calls decides what stays visible: fills and
// edges, caption, grids, axis box, labels, curves, cursors, annotations. FrameStyle 0 is flat with
// an axis box, 1 has a raised outer edge and a sunken plot, and other values have just the sunken
// plot.
void CScopeCtrl::DrawControl(QPainter& p, const ScopeRect& bounds) {
    CScopeCtrlModel& m = m_model;
    p.setRenderHint(QPainter::Antialiasing, false);
    m.ControlRect = bounds;
    m.CalcPlotRect(Measure());
    m.UpdatePixelScales();
    const ScopeRect& c = m.ControlRect;
    const ScopeRect& plot = m.PlotRect;

    p.fillRect(qrect(c), qc(m.ControlFrameColor));
    p.setPen(Qt::black);
    // drawRect's outline reaches one pixel past the given width and height, so 1 is taken off to
    // keep it inside the rectangle.
    p.drawRect(c.left, c.top, c.Width() - 1, c.Height() - 1);
    if (m.FrameStyle == 1) DrawEdge(p, c, true);
    p.fillRect(qrect(plot), qc(m.PlotAreaColor));
    p.setPen(Qt::black);
    p.drawRect(plot.left, plot.top, plot.Width() - 1, plot.Height() - 1);
    if (m.FrameStyle != 0) DrawEdge(p, plot, false);

    const QFont captionFont = FontOf(ScopeFont::Caption);
    const int hc = QFontMetrics(captionFont).height();
    // Centres the caption in the margin above the plot: with the control top at 0, the plot top at
    // 40 and a height of 20, the text starts at 10 and leaves 10 pixels on either side.
    textOut(p, captionFont, m.LabelColor, (c.left + c.right) / 2, (plot.top + c.top - hc) / 2, qs(m.Caption),
            AlignCenter | AlignTop);

    if (m.XLog) DrawLogGrid(p, true);
    if (m.YLog) DrawLogGrid(p, false);
    DrawGrid(p);

    if (m.FrameStyle == 0) {
        p.setPen(QPen(qc(m.AxisColor), 2));
        const int x0 = m.XToPixel(m.XMin), x1 = m.XToPixel(m.XMax);
        const int y0 = m.YToPixel(m.YMin), y1 = m.YToPixel(m.YMax);
        gdiLine(p, x0, y0, x1, y0);
        gdiLine(p, x0, y0, x0, y1);
        gdiLine(p, x1, y0, x1, y1);
        gdiLine(p, x0, y1, x1, y1);
    }
    DrawLabels(p);

    if (m.HasData) {
        // Slot counters that keep the extras of several curves apart: k1 for zero markers, k2 for
        // names, k3 for scales. A counter moves on only after a curve that used its slot, so
        // skipped curves leave no gap. k1 and k2 start at 1 because they are used as multiples of
        // a text size, k3 at 0 because it selects a column.
        int k1 = 1, k2 = 1, k3 = 0;
        for (const auto& e : m.Elements) {
            if (!e->HasPoints || e->Mode <= 1) continue;
            DrawElement(p, *e, k1, k2, k3);
            if (e->ZeroMarker) ++k1;
            if (e->Identify) ++k2;
            if (e->ShowScale) ++k3;
        }
    }
    if (!m.Cursors.empty()) DrawCursors(p);
    if (!m.Annotations.empty()) DrawAnnotations(p);
}

// Has two forms: with GridShow full lines and up to two highlighted axes, then an early return;
// otherwise ticks at the plot's edges. A logarithmic axis is left out of the lines and ticks here
// because DrawLogGrid has drawn its own.
void CScopeCtrl::DrawGrid(QPainter& p) {
    const CScopeCtrlModel& m = m_model;
    const ScopeRect& r = m.PlotRect;
    const int w = r.Width(), h = r.Height();
    p.setPen(QPen(qc(m.GridColor), 0));
    if (m.GridShow) {
        if (!m.XLog)
            for (int i = 1; i < m.nx; ++i) {
                const int x = static_cast<int>(r.left + static_cast<double>(i) * w / m.nx);
                gdiLine(p, x, r.bottom, x, r.top);
            }
        if (!m.YLog)
            for (int j = 1; j < m.ny; ++j) {
                const int y = static_cast<int>(r.bottom - static_cast<double>(j) * h / m.ny);
                gdiLine(p, r.left, y, r.right, y);
            }
        // xPos counts divisions from the left, and a negative value means no highlighted line.
        // With w = 500, nx = 10 and xPos = 5 the line stands 250 pixels in.
        if (m.xPos >= 0) {
            p.setPen(QPen(qc(m.xColor), 0));
            const int x = static_cast<int>(static_cast<double>(w) * m.xPos / m.nx + r.left);
            gdiLine(p, x, r.bottom, x, r.top);
            // xDiv is the number of parts per horizontal division: 5 parts and ny = 8 give n = 40
            // and 39 ticks. Each tick covers x - 2 to x + 2, because gdiLine omits its end pixel.
            const int n = m.xDiv * m.ny;
            for (int j = 1; j < n; ++j) {
                const int y = static_cast<int>(r.bottom - static_cast<double>(j) * h / n);
                gdiLine(p, x - 2, y, x + 3, y);
            }
        }
        // The same for the horizontal line, with yPos counted upward from the bottom.
        if (m.yPos >= 0) {
            p.setPen(QPen(qc(m.yColor), 0));
            const int y = static_cast<int>(r.bottom - static_cast<double>(h) * m.yPos / m.ny);
            gdiLine(p, r.left, y, r.right, y);
            const int n = m.yDiv * m.nx;
            for (int j = 1; j < n; ++j) {
                const int x = static_cast<int>(static_cast<double>(j) * w / n + r.left);
                gdiLine(p, x, y - 2, x, y + 3);
            }
        }
        return;
    }
    const bool flat = m.FrameStyle == 0;
    // The flat style has ticks inward from both opposite edges; the 3-D styles have them outward,
    // at the bottom and left, clear of the sunken edge.
    const auto xTick = [&](int x, int len) {
        if (flat) {
            gdiLine(p, x, r.bottom, x, r.bottom - len);
            gdiLine(p, x, r.top, x, r.top + len);
        } else {
            gdiLine(p, x, r.bottom, x, r.bottom + len);
        }
    };
    const auto yTick = [&](int y, int len) {
        if (flat) {
            gdiLine(p, r.left, y, r.left + len, y);
            gdiLine(p, r.right, y, r.right - len, y);
        } else {
            gdiLine(p, r.left, y, r.left - len, y);
        }
    };
    if (!m.XLog) {
        for (int i = 1; i < m.nx; ++i) xTick(m.XToPixel(m.XMin + i * (m.XMax - m.XMin) / m.nx), 6);
        // Divides each division in three. Every third short tick lands on a long one and
        // disappears in it, so the two loops need no check against each other.
        for (int i = 1; i < 3 * m.nx; ++i) xTick(m.XToPixel(m.XMin + i * (m.XMax - m.XMin) / (3 * m.nx)), 4);
    }
    if (!m.YLog) {
        for (int j = 1; j < m.ny; ++j) yTick(m.YToPixel(m.YMin + j * (m.YMax - m.YMin) / m.ny), 6);
        for (int j = 1; j < 3 * m.ny; ++j) yTick(m.YToPixel(m.YMin + j * (m.YMax - m.YMin) / (3 * m.ny)), 4);
    }
}

void CScopeCtrl::DrawLogGrid(QPainter& p, bool xAxis) {
    const CScopeCtrlModel& m = m_model;
    const ScopeRect& r = m.PlotRect;
    const int decades = xAxis ? m.nx : m.ny;
    p.setPen(QPen(qc(m.GridColor), 0));
    // One decade per division while the log grid is drawn.
    for (int d = 0; d < decades; ++d) {
        // Splits a decade into five equal steps of value, not of distance. For d = 0 the step is
        // 1.8 and the lines stand at 2.8, 4.6, 6.4, 8.2 and 10.
        const double s = (std::pow(10.0, d + 1) - std::pow(10.0, d)) / 5;
        double e = d;
        for (int k = 0; k < 5; ++k) {
            // e carries the exponent from step to step, and the last step reaches the next whole
            // decade. With 4 decades over 400 pixels, 2.8 has the exponent 0.447 and falls 45
            // pixels from the left.
            e = std::log10(std::pow(10.0, e) + s);
            if (xAxis) {
                const int x = r.left + CScopeCtrlModel::RoundHalfAway(e * r.Width() / decades);
                if (m.GridShow) {
                    gdiLine(p, x, r.bottom, x, r.top);
                } else {
                    gdiLine(p, x, r.bottom, x, m.FrameStyle == 0 ? r.bottom - 5 : r.bottom + 5);
                    if (m.FrameStyle == 0) gdiLine(p, x, r.top, x, r.top + 5);
                }
            } else {
                const int y = r.bottom - CScopeCtrlModel::RoundHalfAway(e * r.Height() / decades);
                if (m.GridShow) {
                    gdiLine(p, r.left, y, r.right, y);
                } else {
                    gdiLine(p, r.left, y, m.FrameStyle == 0 ? r.left + 5 : r.left - 5, y);
                    if (m.FrameStyle == 0) gdiLine(p, r.right, y, r.right - 5, y);
                }
            }
        }
    }
}

void CScopeCtrl::DrawLabels(QPainter& p) {
    const CScopeCtrlModel& m = m_model;
    const ScopeRect& r = m.PlotRect;
    const ScopeRect& c = m.ControlRect;
    const QFont tick = FontOf(ScopeFont::TickLabel);
    const QFontMetrics fm(tick);
    int widest = 0, labelHeight = fm.height();
    // Runs to ny inclusive, since both ends of the axis get a label. The widest text is kept
    // because the rotated axis name below has to stand left of these labels.
    for (int j = 0; j <= m.ny; ++j) {
        const double v = m.YMin + j * (m.YMax - m.YMin) / m.ny;
        const QString text = qs(m.FormatYLabel(v));
        const int row = m.YToPixel(v);
        textOut(p, tick, m.LabelColor, r.left - 5, row - labelHeight / 2, text, AlignRight | AlignTop);
        widest = std::max(widest, fm.horizontalAdvance(text));
    }
    for (int i = 0; i <= m.nx; ++i) {
        const double v = m.XMin + i * (m.XMax - m.XMin) / m.nx;
        textOut(p, tick, m.LabelColor, m.XToPixel(v), r.bottom + 5, qs(m.FormatXLabel(v)), AlignCenter | AlignTop);
    }
    const QFont axis = FontOf(ScopeFont::AxisName);
    const QFontMetrics am(axis);
    if (!m.XLabel.empty()) {
        const int y = (c.bottom + r.bottom) / 2 - (am.height() - labelHeight) / 2;
        textOut(p, axis, m.LabelColor, (r.left + r.right) / 2, y, qs(m.XLabel), AlignCenter | AlignTop);
    }
    if (!m.YLabel.empty()) {
        const QString text = qs(m.YLabel);
        // Centres name and labels together in the left margin. With a margin of 70, labels 30 wide
        // and a name 18 high, x is 35 - 24 = 11, so the name covers 11 to 29 and the labels start
        // at 35.
        const int x = (c.left + r.left) / 2 - (widest + am.height()) / 2;
        const int y = (r.top + r.bottom) / 2;
        p.save();
        // The origin is moved to the anchor before rotating, so the text can be drawn at 0, 0 and
        // turns about its own centre. After the turn, the text's downward direction points right,
        // so x is the left edge of the name.
        p.translate(x, y);
        p.rotate(-90);  // reading upward
        textOut(p, axis, m.LabelColor, 0, 0, text, AlignCenter | AlignTop);
        p.restore();
    }
}

// The pixel row where the curve's own zero lies: with Scale 2, Offset 3 and YRef 1 that is the
// axis value 7. On a logarithmic axis a value that is not positive has no row and gives INT32_MIN,
// which callers must check before using the result as a coordinate.
int CScopeCtrl::ZeroRow(const CGraphElement& e) const {
    double v = e.Scale * e.Offset + m_model.YRef;
    if (m_model.YLog) {
        if (!(v > 0)) return INT32_MIN;
        v = std::log10(v);
    }
    return m_model.YToPixel(v);
}

void CScopeCtrl::DrawElement(QPainter& p, const CGraphElement& e, int k1, int k2, int k3) {
    const CScopeCtrlModel& m = m_model;
    // Linetype 5 has no line, leaving the symbols alone. Symbols are drawn after the line so that
    // they lie on top of it.
    if (e.Linetype != 5) DrawElementLines(p, e);
    if (e.PointSymbol != 0) DrawElementSymbols(p, e);
    if (e.ZeroMarker) DrawZeroMarker(p, e, k1);
    if (e.Identify) {
        const QFont label = FontOf(ScopeFont::Label);
        const int t = QFontMetrics(label).height();
        // Names stack upward from the bottom edge: with a text height of 14 the first is 14 pixels
        // above it and the second 28.
        textOut(p, label, e.LineColor, (m.PlotRect.right - m.PlotRect.left) / 2, m.PlotRect.bottom - k2 * t, qs(e.Name),
                AlignRight | AlignTop);
    }
    if (e.ShowScale) DrawElementScale(p, e, k3);
}

void CScopeCtrl::DrawElementLines(QPainter& p, const CGraphElement& e) {
    const CScopeCtrlModel& m = m_model;
    const ScopeRect& r = m.PlotRect;
    p.save();
    p.setClipRect(qrect(r));
    const QColor colour = qc(e.LineColor);
    if (e.ZeroMarker) {
        const int z = ZeroRow(e);
        // This range test also rejects the INT32_MIN that ZeroRow gives when there is no row.
        if (z >= r.top && z < r.bottom) {
            p.setPen(QPen(colour, 0, penStyle(e.Linetype)));
            gdiLine(p, r.left, z, r.left + 5, z);
        }
    }
    QPen pen(colour, e.Width, penStyle(e.Linetype));
    p.setPen(pen);
    BuildElementPath(m, e, m.Decimate, m_path);
    double base = e.MinY;
    // b is the row where bars and stems end: the row of MinY, held within the plot. A logarithmic
    // axis with MinY at or below zero has no such row and uses the plot's bottom.
    int b = r.bottom;
    if (!m.YLog || base > 0) {
        if (m.YLog) base = std::log10(base);
        b = std::clamp(m.YToPixel(base), r.top, r.bottom);
    }
    const std::vector<ScopePoint>& pts = m_path.points;
    static_assert(sizeof(ScopePoint) == sizeof(QPoint));
    // runs holds the start index of each unbroken stretch of points, and a stretch ends where the
    // next begins or at the end of the points. Joining across a start would draw a line through a
    // gap in the curve.
    for (size_t run = 0; run < m_path.runs.size(); ++run) {
        const size_t from = m_path.runs[run];
        const size_t to = run + 1 < m_path.runs.size() ? m_path.runs[run + 1] : pts.size();
        if (from >= to) continue;
        // Reads the points in place as QPoint without a copy. This needs ScopePoint to keep its
        // coordinates in QPoint's order and type; the static_assert checks just the size.
        const QPoint* q = reinterpret_cast<const QPoint*>(pts.data() + from);
        const int n = static_cast<int>(to - from);
        switch (e.Linetype) {
        case 6:
        case 7: {
            QPolygon steps;
            steps.reserve(2 * n);
            steps.append(q[0]);
            for (int i = 1; i < n; ++i) {
                // Type 6 holds the old level until the new x, type 7 jumps at once. From (10, 50)
                // to (20, 30), 6 goes through (20, 50) and 7 through (10, 30).
                steps.append(e.Linetype == 6 ? QPoint(q[i].x(), q[i - 1].y()) : QPoint(q[i - 1].x(), q[i].y()));
                steps.append(q[i]);
            }
            p.drawPolyline(steps);
            break;
        }
        case 8:
            for (int i = 1; i < n; ++i) {
                // A bar reaches from one point to the next at the height of the first, so the last
                // point of a run has none. The -1 is there because QRect includes its second
                // corner: x from 10 to 20 fills 10 to 19, and neighbours don't overlap. Min and
                // max allow points on either side of the base, and points sharing an x give width
                // 0 and are skipped.
                const QRect bar = QRect(QPoint(std::min(q[i - 1].x(), q[i].x()), std::min(q[i - 1].y(), b)),
                                        QPoint(std::max(q[i - 1].x(), q[i].x()) - 1, std::max(q[i - 1].y(), b) - 1));
                if (bar.width() > 0 && bar.height() > 0) p.fillRect(bar, colour);
            }
            break;
        case 9:
            for (int i = 0; i < n; ++i) {
                if (i > 0) p.drawLine(q[i - 1], q[i]);
                p.drawLine(q[i].x(), q[i].y(), q[i].x(), b);
            }
            break;
        default: p.drawPolyline(q, n); break;
        }
    }
    p.restore();
}

void CScopeCtrl::DrawElementSymbols(QPainter& p, const CGraphElement& e) {
    const CScopeCtrlModel& m = m_model;
    // r is the symbol's half size, at least 1 so that a width of 0 still gives a visible mark. The
    // same r goes to BuildSymbolPoints and to the shapes below.
    const int r = std::max(1, e.Width);
    const int h = r / 2;
    BuildSymbolPoints(m, e, r, m.Decimate, m_symbols);
    p.save();
    p.setClipRect(qrect(m.PlotRect));
    p.setPen(QPen(qc(e.PointColor), 0));
    // Hollow symbols are filled with white rather than left open, which hides the curve underneath
    // them.
    p.setBrush(e.SolidPoint ? qc(e.PointColor) : QColor(Qt::white));
    for (const ScopePoint& s : m_symbols) {
        const int x = s.x, y = s.y;
        switch (e.PointSymbol) {
        case 1: p.drawEllipse(QRect(x - r, y - r, 2 * r - 1, 2 * r - 1)); break;
        case 2: p.drawRect(QRect(x - r, y - r, 2 * r - 1, 2 * r - 1)); break;
        case 3: {
            const QPoint d[] = {{x, y - r}, {x + r, y}, {x, y + r}, {x - r, y}};
            p.drawPolygon(d, 4);
            break;
        }
        case 4: {
            const QPoint t1[] = {{x, y - r}, {x + h, y + h}, {x - h, y + r}};
            const QPoint t2[] = {{x - r, y - h}, {x + h, y}, {x + r, y + r}};
            const QPoint t3[] = {{x - h, y - h}, {x + r, y - h}, {x - h, y + r}};
            p.drawPolygon(t1, 3);
            p.drawPolygon(t2, 3);
            p.drawPolygon(t3, 3);
            break;
        }
        case 5: {
            const QPoint t[] = {{x - r, y - r}, {x + r, y - r}, {x, y + r}};
            p.drawPolygon(t, 3);
            break;
        }
        case 6: {
            const QPoint t[] = {{x, y - r}, {x + r, y + r}, {x - r, y + r}};
            p.drawPolygon(t, 3);
            break;
        }
        case 7: {
            const QPoint t[] = {{x + r - 1, y - r}, {x - r, y}, {x + r - 1, y + r}};
            p.drawPolygon(t, 3);
            break;
        }
        case 8: {
            const QPoint t[] = {{x - r, y - r}, {x + r, y}, {x - r, y + r}};
            p.drawPolygon(t, 3);
            break;
        }
        default: break;
        }
    }
    p.restore();
}

void CScopeCtrl::DrawZeroMarker(QPainter& p, const CGraphElement& e, int k) {
    const CScopeCtrlModel& m = m_model;
    const ScopeRect& r = m.PlotRect;
    const QFont label = FontOf(ScopeFont::Label);
    const QFontMetrics fm(label);
    const int c = fm.averageCharWidth(), t = fm.height(), w = e.Width;
    const int z = ZeroRow(e);
    // The grey copy goes first, one pixel down and right, so that the coloured text lies over its
    // shadow.
    const auto twice = [&](int x, int y, const QString& text) {
        textOut(p, label, kZeroShadow, x + 1, y + 1, text, AlignLeft | AlignTop);
        textOut(p, label, e.LineColor, x, y, text, AlignLeft | AlignTop);
    };
    if (z != INT32_MIN) {
        // Rows grow downward. A zero inside the plot gets its mark beside the left edge at its
        // row; one above or below gets it at the top or bottom edge, in a column chosen by k so
        // that several curves don't overlap.
        if (r.top + w <= z && z <= r.bottom - w)
            twice(r.left - c - 2, z - t / 2, QStringLiteral("0"));
        else if (z < r.top + w)
            twice(r.left + (2 * k - 1) * c, r.top - t + w, QStringLiteral("0"));
        else
            twice(r.left + (2 * k - 1) * c, r.bottom - w, QStringLiteral("0"));
    }
    // The stars use the even columns and the displaced zeros the odd ones: with c = 6, curve 1 has
    // them at 12 and 6 pixels, curve 2 at 24 and 18. Both bits may be set, and the stars are drawn
    // even when the zero has no row.
    if (e.OutOfView & 2) twice(r.left + 2 * k * c, r.bottom, QStringLiteral("*"));
    if (e.OutOfView & 1) twice(r.left + 2 * k * c, r.top - static_cast<int>(t * 0.8), QStringLiteral("*"));
}

void CScopeCtrl::DrawElementScale(QPainter& p, const CGraphElement& e, int k) {
    const CScopeCtrlModel& m = m_model;
    const ScopeRect& r = m.PlotRect;
    const QFont label = FontOf(ScopeFont::Label);
    // Scales alternate between the two sides and work inward: with nx = 10, k = 0, 1, 2, 3 take
    // the columns 0, 9, 1, 8.
    const int column = k % 2 == 0 ? k / 2 : m.nx - k / 2 - 1;
    const int x = r.left + static_cast<int>(static_cast<double>(r.Width()) / m.nx * column) + 5;
    for (int j = 0; j < m.ny; ++j) {
        // Turns an axis value back into the curve's own unit, the reverse of the formula in
        // ZeroRow: with Scale 2, Offset 3 and YRef 1, the axis value 7 gives 0.
        const double v = ((m.YMin + j * (m.YMax - m.YMin) / m.ny) - m.YRef) / e.Scale - e.Offset;
        const int y = static_cast<int>(r.bottom - static_cast<double>(j) * r.Height() / m.ny);
        textOut(p, label, e.LineColor, x, y, qs(strprintf("%g", v)), AlignLeft | AlignBottom);
    }
    // The top value is drawn apart from the loop because its text must hang below the edge;
    // standing on the line like the others, it would leave the plot.
    textOut(p, label, e.LineColor, x, r.top, qs(strprintf("%g", (m.YMax - m.YRef) / e.Scale - e.Offset)),
            AlignLeft | AlignTop);
}

void CScopeCtrl::DrawCursors(QPainter& p) {
    CScopeCtrlModel& m = m_model;
    const QFont label = FontOf(ScopeFont::Label);
    for (const CGraphCursor& cur : m.Cursors) {
        if (!cur.Visible) continue;
        p.setPen(QPen(qc(cur.Color), 0, penStyle(cur.Linetype)));
        // Style 0 draws both lines, 1 just the horizontal and 2 just the vertical one.
        if (cur.Style == 0 || cur.Style == 1) {
            double y = cur.y;
            // A cursor tied to a curve holds y in that curve's unit and is converted to the axis
            // here. If the id is not found, y is used as an axis value.
            if (cur.Element >= 0)
                if (const CGraphElement* e = m.GetElementById(cur.Element)) y = (cur.y + e->Offset) * e->Scale + m.YRef;
            bool shown = true;
            if (m.YLog) {
                // A value at or below zero has no logarithm, so the horizontal line is left out
                // while the vertical one can still be drawn.
                shown = y > 0;
                if (shown) y = std::log10(y);
            }
            if (shown) {
                const int row = m.YToPixel(y);
                p.setPen(QPen(qc(cur.Color), 0, penStyle(cur.Linetype)));
                gdiLine(p, m.XToPixel(m.XMin), row, m.XToPixel(m.XMax), row);
                textOut(p, label, cur.Color, m.PlotRect.left + 2, row + 2, qs(cur.Name), AlignLeft | AlignTop);
            }
        }
        if (cur.Style == 0 || cur.Style == 2) {
            const int col = m.XToPixel(cur.x);
            // textOut has changed the pen for the name above, so it is set again; otherwise a
            // style 0 cursor would lose its line pattern here.
            p.setPen(QPen(qc(cur.Color), 0, penStyle(cur.Linetype)));
            gdiLine(p, col, m.YToPixel(m.YMin), col, m.YToPixel(m.YMax));
            if (!cur.Name.empty())
                textOut(p, label, cur.Color, col + 2, m.PlotRect.top + 2, qs(cur.Name), AlignLeft | AlignTop);
        }
    }
}

void CScopeCtrl::DrawAnnotations(QPainter& p) {
    const CScopeCtrlModel& m = m_model;
    const ScopeRect& r = m.PlotRect;
    const QFont label = FontOf(ScopeFont::Label);
    const QFontMetrics fm(label);
    for (const CGraphAnnotation& a : m.Annotations) {
        if (!a.Visible) continue;
        const QString text = qs(a.Caption);
        const int cw = fm.horizontalAdvance(text), ch = fm.height();
        int px = m.XToPixel(a.x);
        const int py = m.YToPixel(a.y);
        QRect box;
        if (a.Horizontal) {
            box = QRect(QPoint(px, py - ch), QPoint(px + cw - 1, py - 1));
            // Tests two opposite corners of the text, so an annotation that fits only in part is
            // left out entirely rather than cut off.
            if (!r.Contains(px, py) || !r.Contains(px + cw, py - ch)) continue;
        } else {
            // Moves the anchor right by half the text height so that the upright text is centred
            // on its x: with ch = 14 the box runs from 7 pixels left of x to 6 right of it.
            px += ch / 2;
            box = QRect(QPoint(px - ch, py - cw), QPoint(px - 1, py - 1));
            if (!r.Contains(px, py) || !r.Contains(px - ch, py - cw)) continue;
        }
        p.fillRect(box, qc(a.BkColor));
        if (a.Horizontal) {
            textOut(p, label, a.Color, px, py, text, AlignLeft | AlignBottom);
        } else {
            p.save();
            p.translate(px, py);
            p.rotate(-90);
            textOut(p, label, a.Color, 0, 0, text, AlignLeft | AlignBottom);
            p.restore();
        }
    }
}

// ---- mouse ----

void CScopeCtrl::ShowTip(const QString& text, const QPoint& at) {
    m_tipText = text;
    // The long duration keeps the tip up during a slow drag; the release inside the plot hides it
    // earlier.
    QToolTip::showText(mapToGlobal(at), text, this, QRect(), 32767);
}

void CScopeCtrl::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // The model may have changed since the last paint, so the layout is renewed before the plot
    // rectangle is tested and pixels are turned into values.
    UpdateLayout();
    CScopeCtrlModel& m = m_model;
    const QPoint pt = event->position().toPoint();
    if (!m.PlotRect.Contains(pt.x(), pt.y())) return;
    setCursor(Qt::ArrowCursor);
    m.MousePoint = {pt.x(), pt.y()};
    m.TrackCursor(pt.x(), pt.y());
    // Mode 2 starts a zoom rectangle whatever keys are held; the value tip of mode 1 needs a press
    // without modifier keys.
    if (m.TrackMode == 2) {
        m_rubberActive = true;
        m_rubberOrigin = pt;
        m_rubberBand->setGeometry(QRect(pt, QSize()));
        m_rubberBand->show();
    } else if (m.TrackMode == 1 && event->modifiers() == Qt::NoModifier) {
        m.TrackCursor(pt.x(), pt.y());
        ShowTip(qs(m.PressTipText()), pt);
    }
}

void CScopeCtrl::mouseMoveEvent(QMouseEvent* event) {
    CScopeCtrlModel& m = m_model;
    const QPoint pt = event->position().toPoint();
    // Comes before the plot test so that the rectangle keeps following the pointer outside the
    // plot. normalized() is needed for drags up or to the left, which would give a negative size.
    if (m_rubberActive) m_rubberBand->setGeometry(QRect(m_rubberOrigin, pt).normalized());
    if (!m.PlotRect.Contains(pt.x(), pt.y())) {
        setCursor(Qt::ArrowCursor);
        return;
    }
    // Only a drag with the left button alone, no key held.
    if (event->buttons() != Qt::LeftButton || event->modifiers() != Qt::NoModifier) return;
    switch (m.TrackMode) {
    case 1:
        m.TrackCursor(pt.x(), pt.y());
        ShowTip(qs(m.TrackTipText()), pt);
        break;
    case 3:
    case 4:
    case 5: m.Pan(pt.x(), pt.y(), m.TrackMode); break;
    default: m.TrackCursor(pt.x(), pt.y()); break;
    }
}

void CScopeCtrl::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    CScopeCtrlModel& m = m_model;
    const QPoint pt = event->position().toPoint();
    // The corners are sorted, so the drag may go either way: from (200, 150) to (120, 90) gives
    // left 120, top 90, right 200, bottom 150. Both coordinates must differ, since a purely
    // horizontal or vertical drag spans no area to zoom to.
    if (m_rubberActive) {
        m_rubberActive = false;
        m_rubberBand->hide();
        // A click without a drag is an abandoned rectangle: nothing changes.
        if (pt.x() != m_rubberOrigin.x() && pt.y() != m_rubberOrigin.y())
            m.ZoomToRect(ScopeRect{std::min(pt.x(), m_rubberOrigin.x()), std::min(pt.y(), m_rubberOrigin.y()),
                                   std::max(pt.x(), m_rubberOrigin.x()), std::max(pt.y(), m_rubberOrigin.y())});
    }
    if (m.PlotRect.Contains(pt.x(), pt.y())) {
        setCursor(Qt::CrossCursor);
        QToolTip::hideText();
    } else {
        setCursor(Qt::ArrowCursor);
    }
    // Runs for each left release, also outside the plot and after a zoom, so the page hears of the
    // final state; without an owner page it is skipped.
    if (m.OwnerPage) m.OwnerPage->OnCursorMoved();
}

void CScopeCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_model.PropertyPageEnabled) {
        CdlgOscPpg dialog(*this, this);
        dialog.DoModal();
    }
}
