#pragma once
// A spin (up-down) control: two arrow buttons that report UDN_DELTAPOS to their dialog.
// The up arrow reports a delta of -1 and the down arrow +1, as a vertical spin with the default
// range does; a non-zero answer keeps the position.
#include <QWidget>

#include "ui/Dialog.h"

class QToolButton;

namespace ui {

class UpDown : public QWidget, public NotifySource {
    Q_OBJECT
public:
    explicit UpDown(QWidget* parent = nullptr);
    void SetRange(int low, int high) {
        low_ = low;
        high_ = high;
    }
    void SetPos(int pos) { pos_ = pos; }
    int GetPos() const { return pos_; }
    void SetBuddy(QWidget* buddy) { buddy_ = buddy; }
    QWidget* GetBuddy() const { return buddy_; }
    // What a click on the arrow does; tests call it too.
    void Step(int delta);
    QToolButton* UpButton() const { return up_; }
    QToolButton* DownButton() const { return down_; }

private:
    QToolButton* up_;
    QToolButton* down_;
    QPointer<QWidget> buddy_;
    int low_ = 100, high_ = 0, pos_ = 0;
};

}  // namespace ui
