/*
 * Builds the property dialog from a tab control and a separate area below it that holds all pages
 * at once, one of them visible. OnInitDialog adds the tabs and then has the pages created; later a
 * selection change arrives through OnNotify and ShowSelectedPage swaps the visible page. The tab
 * index is also the page index, so labels and pages must be kept in the same order.
 */
#include "scope/dlgOscPpg.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "scope/ScopeCtrl.h"
#include "scope/ScopeCtrlAnnoPpg.h"
#include "scope/ScopeCtrlCursorPpg.h"
#include "scope/ScopeCtrlElementPpg.h"
#include "scope/ScopeCtrlFormatPpg.h"
#include "scope/ScopeCtrlPpg.h"

CScopeCtrlPg::CScopeCtrlPg(CScopeCtrl& ctrl, QWidget* parent) : ui::TabControl(parent), m_ctrl(ctrl) {}

CScopeCtrlPg::~CScopeCtrlPg() = default;

void CScopeCtrlPg::InitPages(QWidget* area) {
    // The order must match the labels in CdlgOscPpg::OnInitDialog. The area is passed as parent to
    // each page.
    m_pages = {new CScopeCtrlPpg(m_ctrl, area), new CScopeCtrlElementPpg(m_ctrl, area),
               new CScopeCtrlCursorPpg(m_ctrl, area), new CScopeCtrlAnnoPpg(m_ctrl, area),
               new CScopeCtrlFormatPpg(m_ctrl, area)};
    auto* layout = new QHBoxLayout(area);
    layout->setContentsMargins(4, 4, 4, 4);
    for (int i = 0; i < kPageCount; ++i) {
        ui::Dialog* page = m_pages[static_cast<size_t>(i)];
        page->MakeChildOf(area);
        layout->addWidget(page);
        page->Create();
        page->setVisible(i == 0);
    }
    m_visible = 0;
}

void CScopeCtrlPg::ShowSelectedPage() {
    const int selected = GetCurSel();
    // Skips a missing selection, an index without a page and the page already on view.
    if (selected < 0 || selected >= kPageCount || selected == m_visible) return;
    // The old page is hidden while m_visible still names it; the index changes only afterwards.
    m_pages[static_cast<size_t>(m_visible)]->hide();
    m_visible = selected;
    m_pages[static_cast<size_t>(selected)]->show();
    m_pages[static_cast<size_t>(selected)]->setFocus();
}

CdlgOscPpg::CdlgOscPpg(CScopeCtrl& ctrl, QWidget* parent) : ui::Dialog(parent) {
    setWindowTitle(QStringLiteral("Oscilloscope properties"));
    m_tabs = new CScopeCtrlPg(ctrl, this);
    RegisterItem(1093, m_tabs);
    m_area = new QWidget(this);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->addWidget(m_tabs);
    m_area->setObjectName(QStringLiteral("pageArea"));
    m_area->setAutoFillBackground(true);
    layout->addWidget(m_area, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(CreateControl(ui::ItemKind::DefPushButton, ui::IDOK, "OK"));
    buttons->addWidget(CreateControl(ui::ItemKind::PushButton, ui::IDCANCEL, "Cancel"));
    layout->addSpacing(8);
    layout->addLayout(buttons);
}

bool CdlgOscPpg::OnInitDialog() {
    const char* const tabs[] = {"Graph", "Elements", "Cursors", "Annotations", "Format"};
    for (int i = 0; i < CScopeCtrlPg::kPageCount; ++i) m_tabs->InsertItem(i, tabs[i]);
    m_tabs->InitPages(m_area);
    // Selected after the pages exist; page 0 is already the visible one, so nothing has to be
    // swapped.
    m_tabs->SetCurSel(0);
    return true;
}

ui::LRESULT CdlgOscPpg::OnNotify(ui::NotifyHeader& header, bool& handled) {
    // 1093 is the id under which the constructor registered the tab control; other notifications
    // go to the base class.
    if (header.idFrom == 1093 && header.code == ui::TCN_SELCHANGE) {
        m_tabs->ShowSelectedPage();
        return 0;
    }
    return ui::Dialog::OnNotify(header, handled);
}
