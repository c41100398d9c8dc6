#pragma once
// `CVFGraph`: the AVR's under-frequency (V/F) characteristic: arrowed axes "Hz" and "V" and a curve
// through four labelled points. Positions are thousandths of the plot area (0 left/bottom, 1000
// right/top); the owner writes them and repaints.
#include <QPoint>
#include <QWidget>
#include <array>

namespace widgets {

class CVFGraph : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMargin = 8;  // plot area inset from every side of the client area

    explicit CVFGraph(QWidget* parent = nullptr);
    // Created over the placeholder's rectangle as a visible child.
    bool Create(QWidget* parent, const QRect& rect);

    int F0 = 950, F1 = 800, F2 = 700, F3 = 600;
    int V0 = 1000, V1 = 900, V2 = 800, V3 = 500;

    // Pixel position of point i (0..3) in the current client area.
    QPoint PointAt(int index) const;
    // Top-left corner where a point's label is drawn, after the shifts that keep the outer labels inside.
    QPointF LabelAt(int index) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont LabelFont() const;
    std::array<int, 4> Frequencies() const { return {F0, F1, F2, F3}; }
    std::array<int, 4> Voltages() const { return {V0, V1, V2, V3}; }
};

}  // namespace widgets
