/*
 * Draws the response as one line series over a logarithmic frequency axis, and the cursor as a
 * second series of two points forming a vertical line. Plot and Clear set the axis ranges first
 * and place the cursor last, because SetCursorHz clamps to the frequency range and draws over the
 * amplitude range. Cursor moves from the mouse and from code both pass through SetCursorHz, whose
 * signal tells listeners to fetch the text again.
 */
#include "tuning/ResonanceChart.h"

#include <QChart>
#include <QLegendMarker>
#include <QLineSeries>
#include <QLogValueAxis>
#include <QMouseEvent>
#include <QPen>
#include <QValueAxis>
#include <algorithm>

#include "platform/StrPrintf.h"

using namespace tuning_values;

// The view owns the chart it is made with; one set later would leave it the default chart to free.
CResonanceChart::CResonanceChart(QWidget* parent) : QChartView(new QChart, parent) {
    QChart* chart = this->chart();
    chart->setTitle(QStringLiteral("FREQUENCY RESPONSE OF THE MECHANICS"));
    chart->setBackgroundBrush(QColor(32, 32, 32));
    chart->setTitleBrush(Qt::white);
    chart->legend()->setLabelColor(Qt::white);
    m_amplitude = new QLineSeries;
    m_amplitude->setName(QStringLiteral("Amplitude"));
    m_amplitude->setPen(QPen(QColor(40, 120, 255), 2));
    m_cursor = new QLineSeries;
    m_cursor->setName(QStringLiteral("Cursor"));
    m_cursor->setPen(QPen(Qt::red, 1));
    chart->addSeries(m_amplitude);
    chart->addSeries(m_cursor);
    m_x = new QLogValueAxis;
    m_x->setTitleText(QStringLiteral("[Hz]"));
    m_x->setBase(10);
    m_x->setLabelFormat(QStringLiteral("%g"));
    m_y = new QValueAxis;
    for (QAbstractAxis* axis : {static_cast<QAbstractAxis*>(m_x), static_cast<QAbstractAxis*>(m_y)}) {
        axis->setLabelsColor(Qt::white);
        axis->setTitleBrush(Qt::white);
        axis->setGridLineColor(QColor(80, 80, 80));
    }
    chart->addAxis(m_x, Qt::AlignBottom);
    chart->addAxis(m_y, Qt::AlignLeft);
    // An axis can be attached only when it and the series already belong to the chart, hence
    // addSeries and addAxis come first. Sharing both axes keeps the cursor on the same scale as
    // the curve.
    for (QLineSeries* series : {m_amplitude, m_cursor}) {
        series->attachAxis(m_x);
        series->attachAxis(m_y);
    }
    // The cursor is no trace: the legend names the amplitude only.
    for (QLegendMarker* marker : chart->legend()->markers(m_cursor)) marker->setVisible(false);
    setRenderHint(QPainter::Antialiasing);
    // Needs both series and both axes, so it comes last.
    Clear();
}

void CResonanceChart::Clear() {
    m_amplitude->clear();
    // A logarithmic axis cannot start at zero.
    m_x->setRange(1, 1000);
    m_y->setRange(-1, 1);
    SetCursorHz(kCursorFallbackHz);
}

int CResonanceChart::PointCount() const { return m_amplitude->count(); }

void CResonanceChart::Plot(const Spectrum& spectrum, uint32_t estimateHz) {
    QList<QPointF> points;
    points.reserve(static_cast<qsizetype>(spectrum.x.size()));
    // Stops at the shorter list and drops points the axes cannot show: x {0, 10, 20} with y {1, 2,
    // NaN} leaves only (10, 2).
    for (size_t i = 0; i < spectrum.x.size() && i < spectrum.y.size(); ++i)
        if (spectrum.x[i] > 0 && std::isfinite(spectrum.y[i])) points.append(QPointF(spectrum.x[i], spectrum.y[i]));
    m_amplitude->replace(points);
    const AxisRanges axes = SpectrumAxes(spectrum);
    // The floors keep the logarithmic axis positive and give an empty range some width: limits of
    // 0 and 0 become 1 and 2.
    m_x->setRange(std::max(axes.bottomMin, 1.0), std::max(axes.bottomMax, 2.0));
    m_y->setRange(axes.leftMin, axes.leftMax);
    SetCursorHz(CursorStart(estimateHz, axes.bottomMax));
}

void CResonanceChart::SetCursorHz(double hz) {
    // On the cleared axis of 1 to 1000, a request for 1500 Hz gives 1000 and one for 0.2 Hz gives
    // 1.
    m_cursorHz = std::clamp(hz, m_x->min(), m_x->max());
    DrawCursor();
    emit cursorMoved(m_cursorHz);
}

QString CResonanceChart::CursorText() const {
    return QString::fromStdString(
        strprintf("Cursor value: %lu Hz", static_cast<unsigned long>(CursorValue(m_cursorHz))));
}

void CResonanceChart::DrawCursor() {
    // The line spans the amplitude range of this moment, so a change of that range needs the
    // cursor drawn again.
    m_cursor->replace(QList<QPointF>{QPointF(m_cursorHz, m_y->min()), QPointF(m_cursorHz, m_y->max())});
}

void CResonanceChart::MoveCursorTo(const QPointF& position) {
    // Goes from widget to scene to chart coordinates, then to axis values; only the frequency is
    // used.
    const QPointF value = chart()->mapToValue(chart()->mapFromScene(mapToScene(position.toPoint())), m_amplitude);
    SetCursorHz(value.x());
}

void CResonanceChart::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && chart()->plotArea().contains(event->position())) {
        m_dragging = true;
        MoveCursorTo(event->position());
        return;
    }
    QChartView::mousePressEvent(event);
}

void CResonanceChart::mouseMoveEvent(QMouseEvent* event) {
    // Unlike the press, a drag is not tested against the plot area: outside it, the clamp holds
    // the cursor at the nearest end of the axis.
    if (m_dragging) {
        MoveCursorTo(event->position());
        return;
    }
    QChartView::mouseMoveEvent(event);
}

void CResonanceChart::mouseReleaseEvent(QMouseEvent* event) {
    // Only the left button ends a drag; releasing another one meanwhile goes to the base class.
    if (m_dragging && event->button() == Qt::LeftButton) {
        m_dragging = false;
        return;
    }
    QChartView::mouseReleaseEvent(event);
}
