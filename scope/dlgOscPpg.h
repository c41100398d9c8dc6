#pragma once
// The plot control's property dialog "Oscilloscope properties": a tab control with the Graph,
// Elements, Cursors, Annotations and Format pages. Every change goes into the control at once; OK and
// Cancel only close the dialog.
#include <array>

#include "ui/Dialog.h"
#include "ui/TabControl.h"

class CScopeCtrl;
class QStackedLayout;

class CScopeCtrlPg : public ui::TabControl {
    Q_OBJECT
public:
    CScopeCtrlPg(CScopeCtrl& ctrl, QWidget* parent = nullptr);
    ~CScopeCtrlPg() override;

    // Creates the five pages inside `area`, shows page 0.
    void InitPages(QWidget* area);
    // Shows the page of the selected tab and gives it the focus.
    void ShowSelectedPage();
    ui::Dialog* Page(int index) const { return m_pages[static_cast<size_t>(index)]; }
    int VisiblePage() const { return m_visible; }
    static constexpr int kPageCount = 5;

private:
    CScopeCtrl& m_ctrl;
    std::array<ui::Dialog*, kPageCount> m_pages{};
    int m_visible = 0;
};

class CdlgOscPpg : public ui::Dialog {
    Q_OBJECT
public:
    CdlgOscPpg(CScopeCtrl& ctrl, QWidget* parent = nullptr);
    CScopeCtrlPg& Tabs() { return *m_tabs; }

protected:
    bool OnInitDialog() override;
    ui::LRESULT OnNotify(ui::NotifyHeader& header, bool& handled) override;

private:
    CScopeCtrlPg* m_tabs;
    QWidget* m_area;
};
