#pragma once
// A check box whose caption wraps over several lines inside its rectangle.
#include <QCheckBox>

namespace ui {

class MultiLineCheckBox : public QCheckBox {
    Q_OBJECT
public:
    using QCheckBox::QCheckBox;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

}  // namespace ui
