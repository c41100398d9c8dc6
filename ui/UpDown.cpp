/*
 * Stacks two arrow buttons and turns their clicks into position changes the dialog can refuse.
 * Step sends UDN_DELTAPOS while pos_ is still the old value, then applies iDelta as it stands
 * after the call.
 */
#include "ui/UpDown.h"

#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace ui {

UpDown::UpDown(QWidget* parent) : QWidget(parent), up_(new QToolButton(this)), down_(new QToolButton(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (auto* button : {up_, down_}) {
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoRepeat(true);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        layout->addWidget(button);
    }
    up_->setArrowType(Qt::UpArrow);
    down_->setArrowType(Qt::DownArrow);
    connect(up_, &QToolButton::clicked, this, [this]() { Step(-1); });
    connect(down_, &QToolButton::clicked, this, [this]() { Step(1); });
}

void UpDown::Step(int delta) {
    NotifyUpDown nm;
    nm.hdr.code = UDN_DELTAPOS;
    nm.iPos = pos_;
    nm.iDelta = delta;
    if (SendNotify(nm.hdr, this) != 0) return;
    // The default range runs from 100 down to 0, so the arrows move the position against the delta.
    const int lo = std::min(low_, high_), hi = std::max(low_, high_);
    // In the default range, position 5 and the up arrow's delta of -1 give a step of +1 and
    // position 6; at 100 the clamp holds it.
    const int step = low_ > high_ ? -nm.iDelta : nm.iDelta;
    pos_ = std::clamp(pos_ + step, lo, hi);
}

}  // namespace ui
