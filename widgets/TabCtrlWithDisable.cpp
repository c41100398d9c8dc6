/*
 * Keeps users off disabled tabs while leaving the decision of which tabs are disabled to a derived
 * class. Mouse changes, arrow keys and drawing all ask IsTabEnabled, so one answer governs both
 * behaviour and look. CDisableTab supplies that answer from its flags; changing them repaints the
 * tabs but does not move the selection.
 */
#include "widgets/TabCtrlWithDisable.h"

#include <QPainter>

namespace widgets {

bool CTabCtrlWithDisable::SubclassDlgItem(int id, ui::Dialog* parent) {
    auto* old = parent ? parent->Item<ui::TabControl>(id) : nullptr;
    // The second test stops a repeated call from deleting the very tabs it is about to copy.
    if (!old || old == this) return false;
    DeleteAllItems();
    for (int i = 0; i < old->GetItemCount(); ++i) InsertItem(i, old->GetItemText(i));
    SetCurSel(old->GetCurSel());
    // The old control is replaced only after its tabs and selection have been copied.
    parent->ReplaceItem(id, this);
    SetOwnerDraw(true);
    if (!IsTabEnabled(0)) SetActiveTab(static_cast<unsigned>(NextEnabledTab(0, true)));
    return true;
}

bool CTabCtrlWithDisable::SetActiveTab(unsigned tab) { return RequestSelect(static_cast<int>(tab), true); }

// With four tabs, current 2 and only tab 1 enabled, the search visits 3, wraps to 0 and returns 1.
// If only tab 2 is enabled it comes back to 2 and returns -1. A search from -1 has already covered
// every tab, so it does not wrap.
int CTabCtrlWithDisable::NextEnabledTab(int current, bool wrap) const {
    const int count = GetItemCount();
    if (count == 0) return -1;
    for (int tab = current + 1;; ++tab) {
        if (tab >= count) {
            if (!wrap || current < 0) return -1;
            tab = 0;
            wrap = false;  // one turn only
        }
        if (tab == current) return -1;
        if (IsTabEnabled(tab)) return tab;
    }
}

int CTabCtrlWithDisable::PrevEnabledTab(int current) const {
    for (int tab = current - 1; tab >= 0; --tab)
        if (IsTabEnabled(tab)) return tab;
    return -1;
}

// True only for a disabled tab under the point; a negative x or a spot outside the tabs gives
// false.
bool CTabCtrlWithDisable::OnSelChanging(const QPoint& point) {
    if (point.x() < 0) return false;
    const int hit = HitTest(point);
    return hit >= 0 && !IsTabEnabled(hit);
}

// Both arrows are taken from the base control, whose own step would not skip disabled tabs.
bool CTabCtrlWithDisable::OnKeyDown(int key) {
    if (key != Qt::Key_Right && key != Qt::Key_Left) return false;
    const int current = GetCurSel();
    const int target = key == Qt::Key_Right ? NextEnabledTab(current, false) : PrevEnabledTab(current);
    if (target >= 0) SetActiveTab(static_cast<unsigned>(target));
    return true;  // consumed also when no enabled tab lies that way
}

void CTabCtrlWithDisable::DrawItem(QPainter& painter, int index, const QRect& itemRect, bool selected) {
    const QRect rect = itemRect.translated(1, 4);
    if (selected) painter.fillRect(rect, palette().color(QPalette::Button));
    OnDrawText(painter, rect, tabText(index), !IsTabEnabled(index));
}

void CTabCtrlWithDisable::OnDrawText(QPainter& painter, QRect rect, const QString& text, bool disabled) {
    const int flags = Qt::AlignHCenter | Qt::AlignTop;
    painter.setPen(disabled ? palette().color(QPalette::Light) : palette().color(QPalette::ButtonText));
    painter.drawText(rect, flags, text);
    if (disabled) {
        // The grey copy comes second so that it covers the light one, leaving a light edge at the
        // lower right.
        rect.translate(-1, -1);
        painter.setPen(palette().color(QPalette::Disabled, QPalette::WindowText));
        painter.drawText(rect, flags, text);
    }
}

CDisableTab::CDisableTab(QWidget* parent) : CTabCtrlWithDisable(parent) {
    for (bool& flag : m_bEnabled) flag = true;
}

// The cast turns a negative tab into a huge index, so one test covers both ends; tabs without a
// flag count as enabled.
bool CDisableTab::IsTabEnabled(int tab) const {
    const unsigned index = static_cast<unsigned>(tab);
    return index < kFlagCount ? m_bEnabled[index] : true;
}

void CDisableTab::EnableOnlyTab(int tab) {
    for (int i = 0; i < kFlagCount; ++i) m_bEnabled[i] = tab == -1 || i == tab;
    update();
}

// A tab outside the flags changes nothing.
void CDisableTab::EnableTab(int tab, bool enable) {
    if (static_cast<unsigned>(tab) < kFlagCount) m_bEnabled[tab] = enable;
    update();
}

}  // namespace widgets
