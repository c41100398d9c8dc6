/*
 * Draws a voltage over frequency curve that scales with the widget. The thousandths in the F and V
 * members become pixels in PointAt for the curve and in LabelAt for the captions, both using the
 * same margin. Each paint reads the members afresh, so nothing is cached between paints.
 */
#include "widgets/VFGraph.h"

#include <QFontMetricsF>
#include <QPainter>

#include "platform/StrPrintf.h"

namespace widgets {

// Qt does not clear the background with this attribute, so paintEvent must fill the whole widget
// itself.
CVFGraph::CVFGraph(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

bool CVFGraph::Create(QWidget* parent, const QRect& rect) {
    setParent(parent);
    setGeometry(rect);
    // Needed because setParent hides the widget.
    show();
    return true;
}

// LabelAt measures with this font and paintEvent draws with it, so the two must stay the same for
// the shifts to fit.
QFont CVFGraph::LabelFont() const {
    QFont font(QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(10);
    return font;
}

// In a widget 216 by 116 the plot area is 200 by 100, so F0 = 950 and V0 = 1000 give x = 8 + 190 =
// 198 and y = 108 - 100 = 8. Multiplying before dividing keeps the integer result from collapsing
// to zero.
QPoint CVFGraph::PointAt(int index) const {
    const int left = kMargin, bottom = height() - kMargin;
    const int w = width() - 2 * kMargin, h = height() - 2 * kMargin;
    const auto f = Frequencies();
    const auto v = Voltages();
    return QPoint(left + f[index] * w / 1000, bottom - v[index] * h / 1000);
}

namespace {
QString labelText(int index) { return QString::fromStdString(strprintf("F%d,V%d", index, index)); }
}  // namespace

// A label starts 4 pixels left of and below its point. Label 3 is lifted by what would pass the
// bottom edge and moved 4 right; label 0 is moved left by what would pass the right edge. At x =
// 194 in a width of 216, a label 40 wide moves by 18 to 176.
QPointF CVFGraph::LabelAt(int index) const {
    const double left = kMargin, top = kMargin;
    const double w = width() - 2 * kMargin, h = height() - 2 * kMargin;
    const auto f = Frequencies();
    const auto v = Voltages();
    QPointF at(left + f[index] * w / 1000.0 - 4, top + h - v[index] * h / 1000.0 + 4);
    const QSizeF size = QFontMetricsF(LabelFont()).size(Qt::TextSingleLine, labelText(index));
    if (index == 3) {
        const double overshoot = at.y() + size.height() - height();
        if (overshoot > 0) at += QPointF(4, -overshoot);
    } else if (index == 0) {
        const double overshoot = at.x() + size.width() - width();
        if (overshoot > 0) at.rx() -= overshoot;
    }
    return at;
}

void CVFGraph::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFont font = LabelFont();
    painter.setFont(font);
    const int L = kMargin, T = kMargin, R = width() - kMargin, B = height() - kMargin;

    QPen pen(Qt::black, 1.0);
    painter.setPen(pen);
    painter.drawLine(QPoint(0, B), QPoint(R - 14, B));
    const QPoint hzArrow[] = {{R - 14, B - 3}, {R - 7, B}, {R - 14, B + 3}, {R - 14, B - 3}};
    painter.drawPolyline(hzArrow, 4);
    painter.drawLine(QPoint(L, B + 8), QPoint(L, T + 7));
    const QPoint vArrow[] = {{L - 3, T + 7}, {L, T}, {L + 3, T + 7}, {L - 3, T + 7}};
    painter.drawPolyline(vArrow, 4);
    auto drawLabel = [&](const QPointF& at, const QString& text) {
        // The box is just ample room; with left and top alignment only its corner sets the
        // position.
        painter.drawText(QRectF(at, QSizeF(200, 40)), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
    };
    drawLabel(QPointF(R - 7, height() - 12), QStringLiteral("Hz"));
    drawLabel(QPointF(0, 0), QStringLiteral("V"));

    pen.setWidthF(2.0);
    painter.setPen(pen);
    // The dot is filled without an outline, then the thick pen is restored for the next curve
    // segment.
    auto dot = [&](const QPoint& p) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.drawEllipse(QRectF(p.x() - 3, p.y() - 3, 6, 6));
        painter.setBrush(Qt::NoBrush);
        painter.setPen(pen);
    };
    const QPoint p0 = PointAt(0), p1 = PointAt(1), p2 = PointAt(2), p3 = PointAt(3);
    dot(p3);
    painter.drawLine(p3, p2);
    dot(p2);
    painter.drawLine(p2, p1);
    dot(p1);
    painter.drawLine(p1, p0);
    dot(p0);
    // Beyond point 0 the curve runs level to the right margin.
    painter.drawLine(p0, QPoint(R, p0.y()));

    painter.setPen(QColor(0, 0, 255));
    // Labels come last so that the curve does not cover them.
    for (int i = 3; i >= 0; --i) drawLabel(LabelAt(i), labelText(i));
}

}  // namespace widgets
