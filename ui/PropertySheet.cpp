/*
 * Keeps a tab bar and a stack of pages in step. A click on a tab arrives in OnNotify, which first
 * lets the current page refuse and then, once the tab has moved, shows its page; SetActivePage
 * asks the same question for the program. Both end in ShowPage, which records the index and, if
 * the sheet is visible, activates the page. The first showEvent activates the page chosen while
 * the sheet was hidden.
 */
#include "ui/PropertySheet.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "ui/TabControl.h"

namespace ui {

PropertyPage::PropertyPage(const std::string& title, QWidget* parent) : Dialog(parent), title_(title) {
    // Plain widget flags embed the page in the sheet's stack; with window flags it would open as a
    // window of its own.
    setWindowFlags(Qt::Widget);
}

void PropertyPage::Activated() {
    // Posted and not done here, so the drop runs from the message loop after the code activating
    // the page has returned.
    if (focusDrop_) PostMessage(WM_FOCUS_DROP);
}

void PropertyPage::OnActivate(bool active) {
    if (active && isVisible()) Activated();
}

LRESULT PropertyPage::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // The flag is tested again because it may have been switched off between the post and the
    // delivery.
    if (message == WM_FOCUS_DROP && focusDrop_) {
        DropFocus();
        return 0;
    }
    return Dialog::OnMessage(message, wParam, lParam);
}

PropertySheet::PropertySheet(const std::string& caption, QWidget* parent)
    : Dialog(parent), stack_(new QStackedWidget(this)), buttons_(new QHBoxLayout) {
    setWindowTitle(QString::fromStdString(caption));
    auto* layout = new QVBoxLayout(this);
    auto* tabs = new TabControl(this);
    stack_->setFrameStyle(QFrame::StyledPanel | QFrame::Plain);
    layout->setSpacing(0);
    layout->addWidget(tabs);
    layout->addWidget(stack_, 1);
    buttons_->addStretch(1);
    buttons_->setContentsMargins(0, 8, 0, 0);
    layout->addLayout(buttons_);
    // GetTabControl looks the bar up by this id on each call, and OnNotify recognises its
    // notifications by the same id.
    RegisterItem(kTabControlId, tabs);
}

// A page destroyed before the sheet has left a null QPointer, which is skipped.
PropertySheet::~PropertySheet() {
    // The pages belong to the derived sheet; take them out before the stack would delete them.
    for (const QPointer<PropertyPage>& page : pages_)
        if (page) page->setParent(nullptr);
}

TabControl* PropertySheet::GetTabControl() const { return Item<TabControl>(kTabControlId); }

void PropertySheet::AddPage(PropertyPage* page) {
    page->sheet_ = this;
    pages_.push_back(page);
    stack_->addWidget(page);
    if (TabControl* tabs = GetTabControl()) tabs->InsertItem(tabs->GetItemCount(), page->Title());
    // The first page becomes current without being activated; showEvent does that when the sheet
    // first appears.
    if (active_ < 0) {
        active_ = 0;
        stack_->setCurrentWidget(page);
        if (TabControl* tabs = GetTabControl()) tabs->SetCurSel(0);
    }
}

PropertyPage* PropertySheet::GetPage(int index) const {
    return index >= 0 && index < GetPageCount() ? pages_[static_cast<size_t>(index)].data() : nullptr;
}

int PropertySheet::GetPageIndex(const PropertyPage* page) const {
    for (int i = 0; i < GetPageCount(); ++i)
        if (pages_[static_cast<size_t>(i)] == page) return i;
    return -1;
}

QPushButton* PropertySheet::AddButton(int id, const std::string& text) {
    auto* button = new QPushButton(QString::fromStdString(text), this);
    buttons_->addWidget(button);
    RegisterItem(id, button);
    return button;
}

void PropertySheet::ShowPage(int index) {
    PropertyPage* page = GetPage(index);
    if (!page) return;
    active_ = index;
    stack_->setCurrentWidget(page);
    // After a click the tab already matches, so this moves it for SetActivePage. SetCurSel sends
    // no notification, so OnNotify is not entered again.
    if (TabControl* tabs = GetTabControl(); tabs && tabs->GetCurSel() != index) tabs->SetCurSel(index);
    if (isVisible()) {
        page->OnSetActive();
        page->Activated();
    }
}

bool PropertySheet::SetActivePage(int index) {
    if (!GetPage(index)) return false;
    // Choosing the active page again succeeds without asking it or activating it a second time.
    if (index == active_) return true;
    if (PropertyPage* current = GetActivePage(); current && !current->OnKillActive()) return false;
    ShowPage(index);
    return true;
}

LRESULT PropertySheet::OnNotify(NotifyHeader& header, bool& handled) {
    if (header.idFrom != kTabControlId) return Dialog::OnNotify(header, handled);
    if (header.code == TCN_SELCHANGING) {
        // Non-zero keeps the current page.
        PropertyPage* current = GetActivePage();
        return current && !current->OnKillActive() ? 1 : 0;
    }
    if (header.code == TCN_SELCHANGE) {
        // TCN_SELCHANGE comes after the selection has moved, so GetCurSel is already the new
        // index.
        if (TabControl* tabs = GetTabControl()) ShowPage(tabs->GetCurSel());
        return 0;
    }
    return Dialog::OnNotify(header, handled);
}

void PropertySheet::showEvent(QShowEvent* event) {
    Dialog::showEvent(event);
    // Spontaneous show events come from the window system, such as a restore after minimising;
    // activated_ covers a later hide and show by the program.
    if (event->spontaneous() || activated_) return;
    activated_ = true;
    if (PropertyPage* page = GetActivePage()) {
        page->OnSetActive();
        page->Activated();
    }
}

}  // namespace ui
