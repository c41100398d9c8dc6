#pragma once
// The frequency response of the mechanics: the amplitude on a logarithmic frequency axis, and a
// cursor the mouse drags whose frequency the text below the chart shows.
#include <QChartView>
#include <QString>

#include "device/tuning/TuningValues.h"

class QLineSeries;
class QLogValueAxis;
class QValueAxis;

class CResonanceChart : public QChartView {
    Q_OBJECT
public:
    explicit CResonanceChart(QWidget* parent = nullptr);
    // Plots a spectrum and puts the cursor at the estimate (or at the fallback).
    void Plot(const tuning_values::Spectrum& spectrum, uint32_t estimateHz);
    void Clear();
    double CursorHz() const { return m_cursorHz; }
    void SetCursorHz(double hz);
    QString CursorText() const;
    int PointCount() const;

signals:
    void cursorMoved(double hz);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void MoveCursorTo(const QPointF& position);
    void DrawCursor();

    QLineSeries* m_amplitude = nullptr;
    QLineSeries* m_cursor = nullptr;
    QLogValueAxis* m_x = nullptr;
    QValueAxis* m_y = nullptr;
    double m_cursorHz = tuning_values::kCursorFallbackHz;
    bool m_dragging = false;
};
