#pragma once
// The oscilloscope's plot control: a widget that owns one plot model (graph/ScopeCtrlModel.h), paints
// it through a back buffer, and hands the mouse and the horizontal scroll bar to the model's tools.
#include <QFont>
#include <QImage>
#include <QWidget>
#include <functional>

#include "graph/ScopeCtrlModel.h"
#include "graph/ScopePath.h"

class QPainter;
class QRubberBand;
class QScrollBar;

class CScopeCtrl : public QWidget, public IScopeView {
    Q_OBJECT
public:
    explicit CScopeCtrl(IScopeOwner* owner = nullptr, QWidget* parent = nullptr);
    ~CScopeCtrl() override;

    CScopeCtrlModel& Model() { return m_model; }
    const CScopeCtrlModel& Model() const { return m_model; }

    // The model's operations that callers use most.
    std::string SaveSettings() const { return m_model.SaveSettings(); }
    int LoadSettings(const char* xml) { return m_model.LoadSettings(xml); }
    void ClearElementPoints(int id) { m_model.ClearElementPoints(id); }

    // The whole picture at the given size (the paint handler draws the client area this way).
    void DrawControl(QPainter& painter, const ScopeRect& bounds);
    // Lays out the plot for the present client size without painting, so that the model's pixel
    // conversion matches what will be drawn.
    void UpdateLayout();
    ScopeRect ClientRect() const;
    QFont FontOf(ScopeFont font) const;
    TextMeasure Measure() const;

    QScrollBar* ScrollBar() const { return m_scrollBar; }
    // The text of the value tip last shown.
    const QString& LastTipText() const { return m_tipText; }

    // IScopeView
    bool HasWindow() const override { return true; }
    // Thousands of points added in a row ask once: the request stands until the next paint.
    void Invalidate() override {
        if (m_updatePending) return;
        m_updatePending = true;
        update();
    }
    void InvalidatePlot() override;
    void RepaintNow() override { repaint(); }
    void SetScrollBar(int minimum, int maximum, int page, int position) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void OnScrollAction(int action);
    void ShowTip(const QString& text, const QPoint& at);
    void PlaceScrollBar();

    void DrawEdge(QPainter& p, const ScopeRect& r, bool raised);
    void DrawGrid(QPainter& p);
    void DrawLogGrid(QPainter& p, bool xAxis);
    void DrawLabels(QPainter& p);
    void DrawElement(QPainter& p, const CGraphElement& e, int k1, int k2, int k3);
    void DrawElementLines(QPainter& p, const CGraphElement& e);
    void DrawElementSymbols(QPainter& p, const CGraphElement& e);
    void DrawZeroMarker(QPainter& p, const CGraphElement& e, int k);
    void DrawElementScale(QPainter& p, const CGraphElement& e, int k);
    void DrawCursors(QPainter& p);
    void DrawAnnotations(QPainter& p);
    int ZeroRow(const CGraphElement& e) const;

    CScopeCtrlModel m_model;
    QImage m_back;
    QScrollBar* m_scrollBar = nullptr;
    QRubberBand* m_rubberBand = nullptr;
    QPoint m_rubberOrigin;
    bool m_rubberActive = false;
    bool m_updatePending = false;
    QString m_tipText;
    ElementPath m_path;                 // reused between paints
    std::vector<ScopePoint> m_symbols;  // reused between paints
};
