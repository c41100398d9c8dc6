/*
 * Runs the single modeless setup window of a voltage regulator. The window creates a tab control
 * that owns eight pages and shows the one of the selected tab over its display area. An edit goes
 * through EnterEditMode, which locks the tab row and the shared buttons until LeaveEditMode;
 * meanwhile Write and Cancel are routed to the selected tab's page. Writes set the modified flag,
 * which OnDestroy hands to the status panel. OpenAvrSetup reuses the window as long as it exists
 * and has not been through OnDestroy.
 */
#include "avrsupply/AvrSetup.h"

#include <QPainter>
#include <QResizeEvent>
#include <QStyleOptionTabWidgetFrame>

#include "avrsupply/AvrErrors.h"
#include "avrsupply/AvrParamPages.h"
#include "avrsupply/AvrTuning.h"
#include "avrsupply/AvrVF.h"
#include "device/tesk/Tesk.h"
#include "platform/AppFolders.h"

namespace avrsupply {

namespace {

const ui::DialogItem kSetupItems[] = {
    {CDlgAvrSetup::IDC_TAB, ui::ItemKind::Tab, "", 4, 4, 335, 230},
    {CDlgAvrSetup::IDC_SAVE_ALL, ui::ItemKind::PushButton, "Save all parameters", 4, 235, 72, 14},
    {CDlgAvrSetup::IDC_HELP, ui::ItemKind::PushButton, "Help", 77, 235, 50, 14},
    {CDlgAvrSetup::IDC_WRITE, ui::ItemKind::PushButton, "Write", 151, 235, 50, 14, ui::ItemHidden},
    {CDlgAvrSetup::IDC_CANCEL_EDIT, ui::ItemKind::PushButton, "Cancel", 202, 235, 50, 14, ui::ItemHidden},
    {CDlgAvrSetup::IDC_CLOSE, ui::ItemKind::PushButton, "Close", 289, 235, 50, 14},
};
const ui::DialogTemplate kSetupTemplate = {CDlgAvrSetup::IDD, "AVR setup", 343,  253,
                                           "MS Shell Dlg",    8,           true, kSetupItems};
const char* const kTabTexts[TeskTabCtrl::kTabCount] = {"AVR",       "Alternator", "Control", "V/F",
                                                       "Regulator", "Tuning",     "Errors",  "Diagnostic"};

// Holds the one window. The QPointer turns null by itself when the window is deleted, for example
// through the deleteLater in Close, so callers need not clear it.
QPointer<CDlgAvrSetup>& TheWindow() {
    static QPointer<CDlgAvrSetup> window;
    return window;
}

}  // namespace

// --- TeskTabCtrl --------------------------------------------------------------------------------

TeskTabCtrl::TeskTabCtrl(IAvrSetupWindow* window, CTesk* device, platform::Clock& clock, ui::Dialog* parent)
    : CDisableTab(parent), m_parent(parent) {
    EnableOnlyTab(-1);
    m_alternator = std::make_unique<CPP_AvrAlternator>(window, device, clock);
    m_control = std::make_unique<CPP_AvrControl>(window, device, clock);
    m_vf = std::make_unique<CPP_AvrVF>(window, device, clock);
    m_diagnostic = std::make_unique<CPP_AvrDiagnostic>(window, device, clock);
    m_errors = std::make_unique<CPP_AvrErrors>(window, device, clock);
    m_factory = std::make_unique<CPP_AvrFactory>(window, device, clock);
    m_regulator = std::make_unique<CPP_AvrRegulator>(window, device, clock);
    m_tuning = std::make_unique<CPP_AvrTuning>(window, device, clock);
}

// The pages are child widgets of the window as well as owned by these pointers. Deleting them here
// takes them off the window's child list, so Qt does not delete them a second time.
TeskTabCtrl::~TeskTabCtrl() {
    m_tuning.reset();
    m_regulator.reset();
    m_factory.reset();
    m_errors.reset();
    m_diagnostic.reset();
    m_vf.reset();
    m_control.reset();
    m_alternator.reset();
}

void TeskTabCtrl::CreatePages() {
    // This is the order of construction, not of the tabs; Page maps a tab to its page.
    CAvrPage* pages[] = {m_alternator.get(), m_control.get(), m_vf.get(),        m_diagnostic.get(),
                         m_errors.get(),     m_factory.get(), m_regulator.get(), m_tuning.get()};
    for (CAvrPage* page : pages) {
        page->MakeChildOf(m_parent);
        // A child hidden explicitly stays hidden when its parent is shown, so no page appears
        // until ShowCurrentPage picks it.
        page->hide();
        page->Create();
    }
    DeleteAllItems();
    for (int tab = 0; tab < kTabCount; ++tab) InsertItem(tab, kTabTexts[tab]);
}

CAvrPage* TeskTabCtrl::Page(int tab) const {
    switch (tab) {
    case kAvr: return m_factory.get();
    case kAlternator: return m_alternator.get();
    case kControl: return m_control.get();
    case kVF: return m_vf.get();
    case kRegulator: return m_regulator.get();
    case kTuning: return m_tuning.get();
    case kErrors: return m_errors.get();
    case kDiagnostic: return m_diagnostic.get();
    default: return nullptr;
    }
}

QRect TeskTabCtrl::PageRect() const {
    // The display area lies below the tab row; the page covers the frame's inner edge.
    const int tabHeight = GetItemCount() > 0 ? tabRect(0).height() : sizeHint().height();
    // geometry() is in the window's coordinates, which the pages share as its children. With the
    // control at left 6, top 7 and a tab row 20 high, the page starts at 8, 29.
    QRect area = geometry();
    area.setTop(area.top() + tabHeight);
    return area.adjusted(2, 2, -2, -2);
}

void TeskTabCtrl::ShowCurrentPage() {
    for (int tab = 0; tab < kTabCount; ++tab) Page(tab)->hide();
    const QRect rect = PageRect();
    // The hidden pages are placed too, because resizeEvent moves just the current one and they may
    // have missed a change of size. If no tab is selected, CurrentPage is null and nothing is
    // shown.
    for (int tab = 0; tab < kTabCount; ++tab) {
        Page(tab)->setGeometry(rect);
        Page(tab)->raise();
    }
    if (CAvrPage* page = CurrentPage()) page->show();
}

void TeskTabCtrl::resizeEvent(QResizeEvent* event) {
    CDisableTab::resizeEvent(event);
    if (CAvrPage* page = CurrentPage()) page->setGeometry(PageRect());
}

// --- CDlgAvrSetup -------------------------------------------------------------------------------

CDlgAvrSetup::CDlgAvrSetup(CTesk* device, ui::Dialog* panel, platform::Clock& clock)
    : ui::Dialog(panel), m_tesk(device), m_panel(panel), m_clock(clock) {
    // With Qt::Window the dialog is a top-level window of its own although the panel is its
    // parent.
    setWindowFlags(Qt::Window);
    setAttribute(Qt::WA_DeleteOnClose, false);
    CreateFromTemplate(kSetupTemplate);
    // The window may grow: its controls follow the edges (OnSize).
    setMinimumSize(size());
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

// OnDestroy is virtual, and this class's version can be reached only until this destructor ends,
// so the teardown cannot be left to the base class. The flag prevents a second pass, and a second
// message to the panel, after Close.
CDlgAvrSetup::~CDlgAvrSetup() {
    // The pages stop their groups before the tab control (a child widget) takes them away.
    if (!m_destroyed) DestroyWindow();
    delete m_tab;
    m_tab = nullptr;
}

bool CDlgAvrSetup::OnInitDialog() {
    setWindowTitle(platform::kProductTitle);
    m_tab = new TeskTabCtrl(this, m_tesk, m_clock, this);
    m_tab->SubclassDlgItem(IDC_TAB, this);
    m_tab->AttachNotify(this, IDC_TAB);
    m_tab->CreatePages();
    // The pages lie over the tab control, which draws the selected tab a little into their area.
    m_tab->lower();
    m_tab->SetCurSel(0);
    m_tab->ShowCurrentPage();
    using A = widgets::CDlgItemResizer;
    m_resizer.AddItem(GetItem(IDC_SAVE_ALL), A::kLeft | A::kBottom);
    m_resizer.AddItem(GetItem(IDC_HELP), A::kLeft | A::kBottom);
    for (int id : {IDC_WRITE, IDC_CANCEL_EDIT, IDC_CLOSE}) m_resizer.AddItem(GetItem(id), A::kRight | A::kBottom);
    return true;
}

void CDlgAvrSetup::paintEvent(QPaintEvent* event) {
    ui::Dialog::paintEvent(event);
    if (!m_tab) return;
    // The frame of the tab control's display area, which a bare tab row does not draw.
    QPainter painter(this);
    QStyleOptionTabWidgetFrame frame;
    frame.initFrom(this);
    // Undoes the inset of 2 that PageRect applies: for a page that starts at 8, 29 the frame is
    // drawn from 6, 27.
    frame.rect = m_tab->PageRect().adjusted(-2, -2, 2, 2);
    frame.shape = QTabBar::RoundedNorth;
    style()->drawPrimitive(QStyle::PE_FrameTabWidget, &frame, &painter, this);
}

// Locking the tab row keeps the selected page fixed, so Write and Cancel act on the page that
// began the edit. A page with write buttons of its own, such as Tuning, passes false and gets
// Cancel alone.
void CDlgAvrSetup::EnterEditMode(bool showWrite) {
    m_tab->EnableOnlyTab(m_tab->GetCurSel());
    for (int id : {IDC_SAVE_ALL, IDC_CLOSE, IDC_HELP}) EnableItem(id, false);
    if (showWrite) ShowItem(IDC_WRITE, true);
    ShowItem(IDC_CANCEL_EDIT, true);
    if (m_tesk) m_tesk->m_pageEditing = true;
}

void CDlgAvrSetup::LeaveEditMode() {
    for (int id : {IDC_SAVE_ALL, IDC_CLOSE, IDC_HELP}) EnableItem(id, true);
    ShowItem(IDC_WRITE, false);
    ShowItem(IDC_CANCEL_EDIT, false);
    m_tab->EnableOnlyTab(-1);
    if (m_tesk) m_tesk->m_pageEditing = false;
}

// Tuning writes through its own buttons and is left out. For Diagnostic the button just ends the
// edit. The other pages write their values, and ending the edit mode is left to them, since a
// refused value may have to stay open.
void CDlgAvrSetup::OnWrite() {
    const int tab = m_tab->GetCurSel();
    CAvrPage* page = m_tab->Page(tab);
    if (!page || tab == TeskTabCtrl::kTuning) return;
    if (tab == TeskTabCtrl::kDiagnostic) {
        page->ClearEditMode();
        LeaveEditMode();
        return;
    }
    page->WriteValues();
}

void CDlgAvrSetup::OnCancelEdit() {
    if (CAvrPage* page = m_tab->CurrentPage()) page->CancelEdit();
    LeaveEditMode();
}

// The window is still handling the click that closes it, so its deletion waits for the event loop.
// Until then Destroyed() keeps CurrentAvrSetup and OpenAvrSetup from handing it out.
void CDlgAvrSetup::Close() {
    DestroyWindow();
    deleteLater();
}

bool CDlgAvrSetup::OnCommand(int id, int notification) {
    if (notification != ui::BN_CLICKED) return ui::Dialog::OnCommand(id, notification);
    switch (id) {
    case IDC_WRITE: OnWrite(); return true;
    case IDC_CANCEL_EDIT: OnCancelEdit(); return true;
    case IDC_SAVE_ALL:
        // The flag goes in by address, so the save can change what OnDestroy later reports to the
        // panel.
        if (m_tesk) m_tesk->AskSaveParameters(GetSafeHwnd(), &m_modified);
        return true;
    case IDC_CLOSE: Close(); return true;
    case IDC_HELP: return true;  // no help page of its own
    default: return ui::Dialog::OnCommand(id, notification);
    }
}

ui::LRESULT CDlgAvrSetup::OnNotify(ui::NotifyHeader& header, bool& handled) {
    if (header.idFrom == IDC_TAB && header.code == ui::TCN_SELCHANGE) {
        handled = true;
        m_tab->ShowCurrentPage();
        return 0;
    }
    return ui::Dialog::OnNotify(header, handled);
}

ui::LRESULT CDlgAvrSetup::OnMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) {
    if (message == WM_ACCESS_LEVEL_CHANGED) {
        if (m_tab) {
            m_tab->Factory().ApplyAccessLevel();
            m_tab->Alternator().ApplyAccessLevel();
        }
        return 1;
    }
    return ui::Dialog::OnMessage(message, wParam, lParam);
}

void CDlgAvrSetup::OnSize(int width, int height) {
    if (!m_tab) return;
    // Leaves 6 pixels at each side, 7 above and 32 below for the buttons: a 700 by 500 window
    // gives a control of 688 by 461.
    m_tab->setGeometry(6, 7, width - 12, height - 39);
    m_resizer.Resize(this);
    // The window itself paints the frame around the pages, so it must be repainted when the
    // control moves.
    update();
}

// Stops the pages' polling while they still exist and clears the device's editing flag, which
// would stay set if the window went during an edit. The flag is read for the message before it is
// reset.
void CDlgAvrSetup::OnDestroy() {
    m_destroyed = true;
    if (m_tab)
        for (int tab = 0; tab < TeskTabCtrl::kTabCount; ++tab) m_tab->Page(tab)->StopPolling();
    if (m_tesk) m_tesk->m_pageEditing = false;
    if (m_panel) m_panel->PostMessage(WM_SETUP_CLOSED, m_modified ? 1 : 0, 0);
    m_modified = false;
}

// --- the frame's command --------------------------------------------------------------------------

CDlgAvrSetup* OpenAvrSetup(CTesk& device, ui::Dialog* panel, platform::Clock& clock) {
    QPointer<CDlgAvrSetup>& window = TheWindow();
    // A live window keeps the device, panel and clock it was made with; the arguments count just
    // for a new one.
    if (window && !window->Destroyed()) {
        window->show();
        window->raise();
        return window;
    }
    // What is left here is null or a window that Close has already torn down. Deleting it now also
    // cancels its pending deleteLater.
    delete window.data();
    window = new CDlgAvrSetup(&device, panel, clock);
    window->show();
    return window;
}

CDlgAvrSetup* CurrentAvrSetup() {
    CDlgAvrSetup* window = TheWindow();
    return window && !window->Destroyed() ? window : nullptr;
}

// Deletes at once instead of through the event loop; the destructor does the teardown, including
// the message to the panel.
void CloseAvrSetup() {
    QPointer<CDlgAvrSetup>& window = TheWindow();
    delete window.data();
    window = nullptr;
}

}  // namespace avrsupply
