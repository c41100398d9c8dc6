/*
 * Runs the drive setup sheet from creation to deletion: it builds the tabs that suit the drive,
 * routes button clicks to the page in view and keeps one shared pointer to the current sheet.
 * Clicks arrive as commands; Write and Cancel go on to the visible page, while hosted pages reach
 * back through the host methods that show buttons or lock the sheet. Closing has two stages:
 * OnClose winds down hosted pages and the drive's mode, then OnDestroy tells the panel whether
 * parameters were written. The object can outlive its window, so code that finds the sheet tests
 * IsDestroyed before using it.
 */
#include "drivesetup/DriveSetup.h"

#include <QPointer>
#include <QLayout>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <atomic>

#include "device/tesk/Tesk.h"
#include "device/tuning/TuningScope.h"
#include "drivesetup/HostedPage.h"
#include "drivesetup/PP_AnalogInput.h"
#include "drivesetup/PP_AnalogInputSm.h"
#include "drivesetup/PP_Captures.h"
#include "drivesetup/PP_ControlMode.h"
#include "drivesetup/PP_Digital_IO.h"
#include "drivesetup/PP_ErrorConfiguration.h"
#include "drivesetup/PP_Homing.h"
#include "drivesetup/PP_Limits.h"
#include "drivesetup/PP_Motor.h"
#include "drivesetup/PP_Phasing.h"
#include "drivesetup/PP_Polarity.h"
#include "drivesetup/SetupPage.h"
#include "platform/AppFolders.h"
#include "platform/UserPrompt.h"

namespace drivesetup {

using device::SetupPage;

namespace {

// QPointer turns null by itself when the sheet is deleted elsewhere, for instance by its parent
// widget, so the shared pointer cannot dangle.
QPointer<CPS_DriveSetup>& TheSheet() {
    static QPointer<CPS_DriveSetup> sheet;
    return sheet;
}

// A kind without a class of its own gets a CLaterPage that is told its kind, so AddPages receives
// a page for whatever the drive's page set contains.
std::unique_ptr<CSetupPage> MakePage(SetupPage kind) {
    switch (kind) {
    case SetupPage::AnalogInput: return std::make_unique<CPP_AnalogInput>();
    case SetupPage::AnalogInputSm: return std::make_unique<CPP_AnalogInputSm>();
    case SetupPage::ControlMode: return std::make_unique<CPP_ControlMode>();
    case SetupPage::DigitalIo: return std::make_unique<CPP_Digital_IO>();
    case SetupPage::Captures: return std::make_unique<CPP_Captures>();
    case SetupPage::Errors: return std::make_unique<CPP_ErrorConfiguration>();
    case SetupPage::Limits: return std::make_unique<CPP_Limits>();
    case SetupPage::Motor: return std::make_unique<CPP_Motor>();
    case SetupPage::Homing: return std::make_unique<CPP_Homing>();
    case SetupPage::Polarity: return std::make_unique<CPP_Polarity>();
    case SetupPage::Phasing: return std::make_unique<CPP_Phasing>();
    default: return std::make_unique<CLaterPage>(kind);
    }
}

// The drive setup sheet has no oscilloscope behind it: a hosted page that asks for an acquisition is
// refused, and the command watch is only counted.
class CNoTuningScope final : public ITuningScope {
public:
    bool StartAcquisition(std::stop_token) override { return false; }
    void StopAcquisition(std::stop_token) override {}
    uint32_t AcquisitionState() const override { return 0; }
    uint32_t PretriggerMs() const override { return 0; }
    void SetNegateOnce(bool, bool) override {}
    void ApplyPreset(const std::string&) override {}
    void ApplyCommandPreset(const std::string&, bool, bool) override {}
    void ClearTraces() override {}
    void StartCommandWatch() override { ++m_watches; }
    // The count never drops below zero: from 3, a stop with all=false leaves 2 and one with
    // all=true leaves 0; a stop at 0 stays at 0.
    void StopCommandWatch(bool all) override { m_watches = all || m_watches == 0 ? 0 : m_watches - 1; }
    int CommandWatchCount() const override { return m_watches; }
    uint32_t RefSelector() const override { return m_refSelector.load(); }
    void SetRefSelector(uint32_t value) override { m_refSelector = value; }

private:
    int m_watches = 0;
    // Atomic, so one thread may read the selector while another sets it.
    std::atomic<uint32_t> m_refSelector{0};
};

}  // namespace

// A null device is accepted: the sheet then has no tabs and each use of the drive is skipped. The
// device is not owned and must outlive the sheet, since OnClose still calls it.
CPS_DriveSetup::CPS_DriveSetup(CTesk* device, DriveSetupHooks hooks, QWidget* parent)
    : PropertySheet(platform::kProductTitle, parent),
      m_pDevice(device),
      m_hooks(std::move(hooks)),
      m_cells(device ? &device->Parameters() : nullptr) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    m_tabCtrl.SubclassDlgItem(kTabControlId, this);
    AddPages();
    AddButton(kSaveAll, "Save all parameters");
    if (m_pDevice && !m_pDevice->IsOffline()) AddButton(kShowErrors, "Show errors");
    AddButton(kHelp, "Help");
    AddButton(kWrite, "Write");
    AddButton(kCancel, "Cancel");
    AddButton(kClose, "Close");
    // Both stay hidden until a page calls ShowWrite and ShowCancel.
    ShowItem(kWrite, false);
    ShowItem(kCancel, false);
    // Decided once, at construction; a channel that opens later does not hide the button here.
    if (m_pDevice && m_pDevice->HostLink().Channel().IsOpen()) ShowItem(kSaveAll, false);
}

// Tears the window down if no close has done so, while this class's pages, hooks and overrides
// still exist; by the time the base destructor runs they are gone.
CPS_DriveSetup::~CPS_DriveSetup() {
    if (!m_destroyed) DestroyWindow();
    // A sheet made directly through the public constructor is not the shared one, so its end must
    // not clear the pointer to another.
    if (TheSheet() == this) TheSheet() = nullptr;
}

// Turns the drive's facts into an ordered list of kinds and makes one page for each, so m_pageSet
// and m_pages run in the same order.
void CPS_DriveSetup::AddPages() {
    m_pageSet = m_pDevice ? device::DriveSetupPages(device::SetupPageFactsOf(*m_pDevice)) : std::vector<SetupPage>{};
    for (SetupPage kind : m_pageSet) {
        std::unique_ptr<CSetupPage> page;
        // A page another folder makes for this kind comes first; none made: the sheet's own.
        if (const SetupPageFactory* factory = SetupPageFactoryOf(kind)) {
            auto hosted = std::make_unique<CHostedSetupPage>(kind);
            // Both pointers must be set before Build, which returns false when either is null and
            // passes both to the factory.
            hosted->m_pSheet = this;
            hosted->m_pDevice = m_pDevice;
            if (hosted->Build(*factory)) page = std::move(hosted);
        }
        // Reached with no page when there is no factory or Build failed; a failed hosted tab has
        // already been deleted at the end of its block.
        if (!page) page = MakePage(kind);
        page->m_pSheet = this;
        page->m_pDevice = m_pDevice;
        // The sheet gets a plain pointer while m_pages owns the page; moving the unique_ptr
        // afterwards does not change the page's address.
        AddPage(page.get());
        m_pages.push_back(std::move(page));
    }
}

CParamDw* CPS_DriveSetup::SheetCell(const std::string& name) {
    struct Entry {
        const char* name;
        CParamDw* cell;
    };
    // Not static, because the table holds addresses of this sheet's own members. The returned
    // pointer is valid only as long as the sheet.
    const Entry entries[] = {{"AI0VSettings", &AI0VSettings}, {"AI0VPolarity", &AI0VPolarity},
                             {"AI0RSettings", &AI0RSettings}, {"AI0RPolarity", &AI0RPolarity},
                             {"AI0TMaxValue", &AI0TMaxValue}, {"AI0WMaxValue", &AI0WMaxValue}};
    for (const Entry& entry : entries)
        if (name == entry.name) return entry.cell;
    return nullptr;
}

CSetupPage* CPS_DriveSetup::Page(SetupPage kind) const {
    for (const auto& page : m_pages)
        if (page->Kind() == kind) return page.get();
    return nullptr;
}

// Qt counts a widget as visible only when its parents are shown too, so a hidden sheet gives null
// even though one of its tabs is selected. Callers must handle null.
CSetupPage* CPS_DriveSetup::VisiblePage() const {
    for (const auto& page : m_pages)
        if (page->isVisible()) return page.get();
    return nullptr;
}

bool CPS_DriveSetup::OnInitDialog() {
    UpdateTitle();
    m_bParamsWritten = false;
    return true;
}

void CPS_DriveSetup::UpdateTitle() {
    if (!m_pDevice) return;
    setWindowTitle(QString::fromStdString(device::DriveSetupTitle(device::DriveSetupTitleFactsOf(*m_pDevice))));
}

void CPS_DriveSetup::ShowWrite(bool show) { ShowItem(kWrite, show); }

void CPS_DriveSetup::ShowCancel(bool show) { ShowItem(kCancel, show); }

void CPS_DriveSetup::SetWriteCaption(const std::string& caption) { SetItemText(kWrite, caption); }

void CPS_DriveSetup::LockSheet(bool lock) { LockTabs(lock ? GetActiveIndex() : -1); }

// Made on first request and kept for the life of the sheet, so the watch count carries over
// between calls and the reference stays valid until the sheet is deleted.
ITuningScope& CPS_DriveSetup::TuningScope() {
    if (!m_noScope) m_noScope = std::make_unique<CNoTuningScope>();
    return *m_noScope;
}

// True means the frame's hook was called, not that an oscilloscope is now on screen.
bool CPS_DriveSetup::ShowOscilloscope(bool show, int pageMode, bool tuning) {
    if (!m_hooks.showOscilloscope) return false;
    m_hooks.showOscilloscope(show, pageMode, tuning);
    return true;
}

void CPS_DriveSetup::LockTabs(int activeTab) {
    const bool unlock = activeTab == -1;
    m_sheetLocked = !unlock;
    // Disabling Close does more than grey the button: OnClose tests this item, so Escape and the
    // window's close box cannot destroy a locked sheet either.
    EnableItem(kClose, unlock);
    EnableItem(kSaveAll, unlock);
    m_tabCtrl.EnableOnlyTab(activeTab);
    m_tabCtrl.update();
}

void CPS_DriveSetup::OnShowWindow(bool show) {
    if (!show) return;
    if (!m_sized) {
        // Once: later shows (the owner restored) keep the user's size.
        m_sized = true;
        // Wide enough for every tab where the screen allows.
        int wanted = std::max(kMinWidth, m_tabCtrl.sizeHint().width() + 2 * layout()->contentsMargins().left());
        // The minimum width wins over the screen. If the tabs want 920, a 1920 wide screen gives
        // 920, but an 800 wide one gives max(817, 800) = 817.
        if (const QScreen* screen = this->screen())
            wanted = std::min(wanted, std::max(kMinWidth, screen->availableGeometry().width()));
        if (width() < wanted) resize(wanted, height());
        if (m_tabCtrl.width() < kMinTabWidth) m_tabCtrl.setMinimumWidth(kMinTabWidth);
    }
    // Done at each show, not just the first, so OnClose restores only a mode saved since the sheet
    // was last shown.
    if (m_pDevice) m_pDevice->ClearModeSaved();
}

bool CPS_DriveSetup::OnCommand(int id, int notification) {
    if (notification != ui::BN_CLICKED) return PropertySheet::OnCommand(id, notification);
    switch (id) {
    case kWrite: OnWrite(); return true;
    case kCancel: OnCancelEdit(); return true;
    // Posted, not called directly, so the button's click handler has returned before the sheet is
    // torn down.
    case kClose: PostMessage(platform::WM_CLOSE); return true;
    case kSaveAll:
        // The flag goes by address, so the save can change what OnDestroy later reports to the
        // panel.
        if (m_pDevice) m_pDevice->AskSaveParameters(GetSafeHwnd(), &m_bParamsWritten);
        return true;
    case kShowErrors:
        if (m_hooks.showErrors) m_hooks.showErrors();
        return true;
    case kHelp: OnHelp(); return true;
    default: return PropertySheet::OnCommand(id, notification);
    }
}

LRESULT CPS_DriveSetup::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND) {
        // The low 16 bits are the control id and the next 16 the notification: 0x000003F1 gives id
        // 1009, which is kWrite, and notification 0, a click.
        SendCommand(static_cast<int>(wParam & 0xFFFF), static_cast<int>((wParam >> 16) & 0xFFFF));
        return 0;
    }
    if (message == platform::WM_CLOSE) {
        OnClose();
        return 0;
    }
    return PropertySheet::OnMessage(message, wParam, lParam);
}

void CPS_DriveSetup::OnWrite() {
    if (CSetupPage* page = VisiblePage()) {
        page->Write();
    } else {
        platform::messageBox("write failed; please retry again", "Write button",
                             platform::MB_OK | platform::MB_ICONEXCLAMATION);
        OnCancelEdit();
    }
    // Set whatever the outcome, since Write returns nothing and a page may stop early on a bad
    // entry.
    if (m_pDevice) m_pDevice->m_nDisableRequest = 1;
}

void CPS_DriveSetup::OnCancelEdit() {
    if (CSetupPage* page = VisiblePage()) page->Cancel();
    if (m_pDevice) m_pDevice->m_nDisableRequest = 1;
}

// A hosted page's own topic comes first. If it has none, the topic is worked out from the page
// kind, its I/O state and the drive; kind stays empty when no page is visible.
void CPS_DriveSetup::OnHelp() {
    if (!m_pDevice || !m_hooks.openHelp) return;
    CSetupPage* page = VisiblePage();
    if (auto* hosted = dynamic_cast<CHostedSetupPage*>(page); hosted && hosted->SheetPage())
        if (std::string topic = hosted->SheetPage()->HelpTopic(); !topic.empty()) return m_hooks.openHelp(topic);
    std::optional<SetupPage> kind;
    if (page) kind = page->Kind();
    m_hooks.openHelp(device::DriveSetupHelpTopic(kind, page && page->IoSettingsVisible(), m_pDevice->m_brandCode,
                                                 m_pDevice->m_deviceKind));
}

void CPS_DriveSetup::OnClose() {
    // Fixed before the page hooks run, so the steps below act on one decision. While the sheet is
    // locked this is false: pages are not told and the window stays, but a saved mode is still put
    // back.
    const bool closing = IsItemEnabled(kClose) && !m_destroyed;
    // A hosted page's running procedure ends safely before the sheet goes.
    for (const auto& page : m_pages)
        if (auto* hosted = dynamic_cast<CHostedSetupPage*>(page.get()); closing && hosted && hosted->SheetPage())
            hosted->SheetPage()->OnSheetClose();
    // Operation is disabled before the mode changes back, and the flag is cleared last so that a
    // second close does not restore again.
    if (m_pDevice && m_pDevice->ModeSaved()) {
        m_pDevice->DisableOperation();
        m_pDevice->RestoreModeOfOperation();
        m_pDevice->ClearModeSaved();
    }
    if (closing) DestroyWindow();
}

void CPS_DriveSetup::OnDestroy() {
    // Set first, so a close or the destructor running after this point does not destroy the window
    // a second time.
    m_destroyed = true;
    for (const auto& page : m_pages) page->DestroyWindow();
    // The flag is read into the message before the next line resets it; the panel handles the
    // posted message later.
    platform::postMessage(m_hooks.panel, WM_SETUP_CLOSED, m_bParamsWritten ? 1 : 0, 0);
    m_bParamsWritten = false;
}

// While a sheet's window exists it is only brought to the front, and the device and hooks passed
// in are ignored. New ones take effect only after the old sheet has closed or been deleted.
CPS_DriveSetup* OpenDriveSetup(CTesk* device, QWidget* panel, DriveSetupHooks hooks) {
    QPointer<CPS_DriveSetup>& sheet = TheSheet();
    if (sheet && !sheet->IsDestroyed()) {
        sheet->show();
        sheet->raise();
        return sheet;
    }
    // A closed sheet's object is still there and is deleted before its successor is made; deleting
    // null does nothing.
    delete sheet.data();
    sheet = new CPS_DriveSetup(device, std::move(hooks), panel);
    sheet->show();
    return sheet;
}

CPS_DriveSetup* DriveSetupSheet() {
    CPS_DriveSetup* sheet = TheSheet();
    return sheet && !sheet->IsDestroyed() ? sheet : nullptr;
}

// Deletes at once, not through the event loop, so pages and cells obtained from the sheet are
// invalid on return.
void DeleteDriveSetup() {
    delete TheSheet().data();
    TheSheet() = nullptr;
}

}  // namespace drivesetup
