#pragma once
// A sheet of pages over a tab control, and its pages. The pages are Dialogs shown inside the sheet;
// a change of tab by the user asks the sheet (and the page being left) first, and the sheet's tab
// control can be taken over by a control with disabled tabs.
#include <string>
#include <vector>

#include "ui/Dialog.h"

class QHBoxLayout;
class QPushButton;
class QStackedWidget;

namespace ui {

class PropertySheet;
class TabControl;

class PropertyPage : public Dialog {
    Q_OBJECT
public:
    explicit PropertyPage(const std::string& title = {}, QWidget* parent = nullptr);
    const std::string& Title() const { return title_; }
    void SetTitle(const std::string& title) { title_ = title; }
    PropertySheet* Sheet() const { return sheet_; }

    // Called when the page becomes the visible one; the result is passed on to the sheet.
    virtual bool OnSetActive() { return true; }
    // Called before the page is left; false keeps the page.
    virtual bool OnKillActive() { return true; }

    // The focus drop: while enabled, becoming the active page or the page of the active window posts
    // WM_FOCUS_DROP to the page, whose handling removes the keyboard focus from every window, so
    // that a refresh that skips the focused control refreshes every control.
    static constexpr UINT WM_FOCUS_DROP = WM_APP + 2;
    void SetFocusDrop(bool enabled) { focusDrop_ = enabled; }
    bool HasFocusDrop() const { return focusDrop_; }

protected:
    void OnActivate(bool active) override;
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    friend class PropertySheet;
    void Activated();
    bool focusDrop_ = false;
    std::string title_;
    PropertySheet* sheet_ = nullptr;
};

class PropertySheet : public Dialog {
    Q_OBJECT
public:
    static constexpr int kTabControlId = 0x3020;

    explicit PropertySheet(const std::string& caption, QWidget* parent = nullptr);
    ~PropertySheet() override;

    // Pages are not owned: they are members of the derived sheet, as in the page code.
    void AddPage(PropertyPage* page);
    int GetPageCount() const { return static_cast<int>(pages_.size()); }
    PropertyPage* GetPage(int index) const;
    int GetPageIndex(const PropertyPage* page) const;
    int GetActiveIndex() const { return active_; }
    PropertyPage* GetActivePage() const { return GetPage(active_); }
    // Activates a page the way the program does: the current page may refuse (OnKillActive).
    bool SetActivePage(int index);
    TabControl* GetTabControl() const;
    // A button of the sheet's button row, registered under the id.
    QPushButton* AddButton(int id, const std::string& text);

protected:
    LRESULT OnNotify(NotifyHeader& header, bool& handled) override;
    void showEvent(QShowEvent* event) override;

private:
    void ShowPage(int index);

    std::vector<QPointer<PropertyPage>> pages_;  // the derived sheet's members; may go first
    QStackedWidget* stack_;
    QHBoxLayout* buttons_;
    int active_ = -1;
    bool activated_ = false;
};

}  // namespace ui
