/*
 * Ties a page's visibility to a polling cycle: showing the page starts CAvrPageCycle and a
 * one-shot timer, hiding or destroying it stops both. The timer runs what is due and arms itself
 * again. The cycle reaches the derived page through four callbacks, and its edit mode is kept in
 * step with the window's lock.
 */
#include "avrsupply/AvrPage.h"

#include <QKeyEvent>

#include "device/tesk/Tesk.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"

namespace avrsupply {

CAvrPage::CAvrPage(IAvrSetupWindow* window, CTesk* device, platform::Clock& clock, bool pausable, QWidget* parent,
                   CAvrPageCycle::Periods periods)
    : ui::Dialog(parent), m_window(window), m_tesk(device) {
    // The callbacks end in pure virtual methods, so no step may run before the derived constructor
    // is done.
    CAvrPageCycle::Steps steps;
    steps.readOnce = [this] { ReadOnce(); };
    steps.startGroup = [this](uint32_t periodMs) { return StartGroup(periodMs); };
    steps.stopGroup = [this](int group) { StopGroup(group); };
    steps.refresh = [this] { RefreshStep(); };
    m_cycle = std::make_unique<CAvrPageCycle>(clock, std::move(steps), pausable, periods);
    // A page lies over the tab control: it paints its whole area.
    setAutoFillBackground(true);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // The next wait is computed only after the steps have run, so a slow step delays the next
        // one and never overlaps it.
        m_cycle->RunDue();
        ArmTimer();
    });
}

CAvrPage::~CAvrPage() {
    m_timer.stop();
    // The group's cells are members of the derived page, gone by now: the group goes first.
    m_cycle.reset();
}

void CAvrPage::StopPolling() {
    m_timer.stop();
    m_cycle->Hide();
}

void CAvrPage::ArmTimer() {
    const int64_t due = m_cycle->MsUntilDue();
    // A negative time means nothing is scheduled, and the timer stays off until StartPolling arms
    // it again.
    if (due < 0) return;
    // At least a millisecond, so that a manual clock that stands still does not spin the loop.
    m_timer.start(static_cast<int>(std::max<int64_t>(due, 1)));
}

void CAvrPage::OnShowWindow(bool show) {
    if (!show) {
        StopPolling();
        return;
    }
    StartPolling();
}

void CAvrPage::StartPolling() {
    if (!m_tesk) return;
    m_cycle->Show();
    ArmTimer();
}

void CAvrPage::OnDestroy() { StopPolling(); }

void CAvrPage::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
        event->accept();
        return;
    }
    ui::Dialog::keyPressEvent(event);
}

void CAvrPage::BeginEdit(bool showWrite) {
    // Later commits of the same edit stop here, so only the first one's showWrite counts.
    if (m_cycle->EditMode()) return;
    m_cycle->SetEditMode(true);
    if (m_window) m_window->EnterEditMode(showWrite);
}

void CAvrPage::EndWrite(int skipped) {
    m_cycle->AfterWrite(skipped);
    if (m_window) m_window->LeaveEditMode();
}

void CAvrPage::ShowPageMessage(const std::string& text) {
    platform::messageBox(text, kPageMessageCaption, platform::MB_OK | platform::MB_ICONEXCLAMATION, GetSafeHwnd());
}

void CAvrPage::ReportWriteError(int code, uint32_t raw, const std::string& cell) {
    // The code is printed as unsigned: -1 appears as 4294967295.
    const std::string text =
        strprintf("Error %lu writing %lu on '%s'", static_cast<unsigned long>(static_cast<uint32_t>(code)),
                  static_cast<unsigned long>(raw), cell.c_str());
    if (m_tesk)
        m_tesk->ShowErrorMessage(GetSafeHwnd(), text, 1, "", kPageMessageCaption);
    else
        ShowPageMessage(text);
}

}  // namespace avrsupply
