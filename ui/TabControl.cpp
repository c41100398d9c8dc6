/*
 * Makes a QTabBar ask before the user changes tab. Clicks and arrow keys pass OnSelChanging and
 * then RequestSelect, which sends TCN_SELCHANGING, moves the selection if the answer allows it and
 * sends TCN_SELCHANGE. SetCurSel and the methods that insert and delete tabs change the bar
 * without these notifications. The mouse, key and wheel handlers keep input away from QTabBar's
 * own, which would switch tabs without asking.
 */
#include "ui/TabControl.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleOptionTab>
#include <QStylePainter>

namespace ui {

TabControl::TabControl(QWidget* parent) : QTabBar(parent) {
    setDrawBase(true);
    setExpanding(false);
    setUsesScrollButtons(true);
    // Focus comes by the Tab key; a click leaves it where it is unless ClickFocus is added to the
    // policy, which mousePressEvent checks.
    setFocusPolicy(Qt::TabFocus);
}

int TabControl::InsertItem(int index, const std::string& text) {
    ++programSelect_;
    const int at = insertTab(index, QString::fromStdString(text));
    --programSelect_;
    return at;
}

bool TabControl::DeleteItem(int index) {
    if (index < 0 || index >= count()) return false;
    ++programSelect_;
    removeTab(index);
    --programSelect_;
    return true;
}

void TabControl::DeleteAllItems() {
    ++programSelect_;
    while (count() > 0) removeTab(count() - 1);
    --programSelect_;
}

std::string TabControl::GetItemText(int index) const { return tabText(index).toStdString(); }

int TabControl::SetCurSel(int index) {
    if (index < 0 || index >= count()) return -1;
    const int previous = currentIndex();
    ++programSelect_;
    setCurrentIndex(index);
    --programSelect_;
    return previous;
}

void TabControl::SetOwnerDraw(bool ownerDraw) {
    ownerDraw_ = ownerDraw;
    update();
}

LRESULT TabControl::NotifyParent(int code) {
    NotifyHeader header;
    header.code = code;
    return SendNotify(header, this);
}

bool TabControl::RequestSelect(int index, bool vetoBelowZeroOnly) {
    if (index < 0 || index >= count()) return false;
    const LRESULT answer = NotifyParent(TCN_SELCHANGING);
    // An answer of 1 stops a user's change but lets a request with vetoBelowZeroOnly through; -1
    // stops both.
    if (vetoBelowZeroOnly ? answer < 0 : answer != 0) return false;
    SetCurSel(index);
    // Sent after the selection has moved, because the receiver reads the new index from GetCurSel,
    // as PropertySheet does.
    NotifyParent(TCN_SELCHANGE);
    return true;
}

bool TabControl::OnKeyDown(int key) {
    const int current = currentIndex();
    switch (key) {
    case Qt::Key_Right:
        // There is no wrap-around: with three tabs, Right on index 2 finds 3 < 3 false, so nothing
        // is asked, yet the key is consumed.
        if (current + 1 < count() && !OnSelChanging(QPoint(-1, -1))) RequestSelect(current + 1, false);
        return true;
    case Qt::Key_Left:
        if (current > 0 && !OnSelChanging(QPoint(-1, -1))) RequestSelect(current - 1, false);
        return true;
    case Qt::Key_Up:
    // Consumed without effect, so that they do not travel on to the parent widget.
    case Qt::Key_Down: return true;
    default: return false;
    }
}

void TabControl::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const QPoint point = event->position().toPoint();
    const int hit = tabAt(point);
    event->accept();
    if (focusPolicy() & Qt::ClickFocus) setFocus(Qt::MouseFocusReason);
    // A click on the current tab asks nothing, so its page is not left and entered again.
    if (hit < 0 || hit == currentIndex()) return;
    if (OnSelChanging(point)) return;
    RequestSelect(hit, false);
}

// The press has already settled the selection; QTabBar's release handling, which can select a tab
// in some styles, is kept out.
void TabControl::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

void TabControl::keyPressEvent(QKeyEvent* event) {
    if (OnKeyDown(event->key())) {
        event->accept();
        return;
    }
    // Goes past QTabBar on purpose: its key handling would move the selection without notifying.
    QWidget::keyPressEvent(event);
}

// The wheel would change tabs behind the dialog's back.
void TabControl::wheelEvent(QWheelEvent* event) { event->ignore(); }

void TabControl::DrawItem(QPainter& painter, int index, const QRect& rect, bool selected) {
    (void)selected;
    painter.setPen(palette().color(QPalette::ButtonText));
    painter.drawText(rect, Qt::AlignHCenter | Qt::AlignTop, tabText(index));
}

void TabControl::paintEvent(QPaintEvent* event) {
    if (!ownerDraw_) {
        QTabBar::paintEvent(event);
        return;
    }
    QStylePainter painter(this);
    const int current = currentIndex();
    auto drawOne = [&](int i) {
        QStyleOptionTab option;
        initStyleOption(&option, i);
        option.text.clear();
        painter.drawControl(QStyle::CE_TabBarTabShape, option);
        DrawItem(painter, i, tabRect(i), i == current);
    };
    for (int i = 0; i < count(); ++i)
        if (i != current) drawOne(i);
    // The current tab comes last because styles may let its shape overlap its neighbours.
    if (current >= 0) drawOne(current);
}

}  // namespace ui
