// The sheet as the host of other folders' pages, and its oscilloscope for the tuning procedures.
#include <QComboBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <chrono>

#include "device/scope/OscPresets.h"
#include "device/tesk/Tesk.h"
#include "scope/OscSheet.h"
#include "scope/OscStimulus.h"
#include "scope/OscStimulusSM.h"
#include "scope/OscTuningScope.h"
#include "widgets/SheetHost.h"
#include "xml/XmlDocument.h"

// Worker threads reach the trigger window through m_target: Ask posts a message, and the handler
// below does the work and reports back under m_mutex.
COscTuningScope::COscTuningScope(CTesk& device, CPS_Osc& sheet)
    : m_device(device), m_sheet(sheet), m_timer(new QTimer(this)) {
    m_target = std::make_unique<platform::FunctionTarget>(
        [this](platform::UINT message, platform::WPARAM, platform::LPARAM) -> platform::LRESULT {
            bool result = false;
            // The window work runs before m_mutex is taken, so a slow start does not block threads
            // that only need the counters. A stop leaves result false, and other messages return
            // before the counters are touched.
            if (message == kStart)
                result = m_sheet.TriggerWindow().OnStartTrigger(true) == 1;
            else if (message == kStop)
                m_sheet.TriggerWindow().StopTrigger();
            else
                return 0;
            std::lock_guard lock(m_mutex);
            m_result = result;
            ++m_done;
            m_answered.notify_all();
            return 1;
        });
    m_timer->setInterval(kRefSelectorWatchMs);
    connect(m_timer, &QTimer::timeout, this, [this] { ReadRefSelector(); });
}

COscTuningScope::~COscTuningScope() {
    // The window goes first, so no later message can run the handler on an object being torn down.
    m_target->destroyWindow();
    // A worker still waiting is released: nothing will answer it.
    std::lock_guard lock(m_mutex);
    // Each outstanding ticket is at most m_asked, so this ends every wait at once, and the false
    // result makes a pending start report failure.
    m_done = m_asked;
    m_result = false;
    m_answered.notify_all();
    if (m_watchCount > 0) m_device.SystemManager().SetStatusWatch(false);
}

// Blocks the caller until the handler has run, so it must not be called on the thread that
// dispatches the target's messages: the answer could not arrive during the wait.
bool COscTuningScope::Ask(platform::UINT message, std::stop_token stop) {
    uint64_t ticket = 0;
    {
        std::lock_guard lock(m_mutex);
        // The ticket ties an answer to its request. If request 1 times out and request 2 is
        // waiting, the late answer to 1 raises m_done to 1, which does not release ticket 2.
        ticket = ++m_asked;
    }
    if (!platform::postMessage(m_target->handle(), message)) return false;
    std::unique_lock lock(m_mutex);
    // The wait ends on the answer, a stop request or the time bound. The last two only abandon the
    // wait: the posted message stays queued and may still be carried out.
    const bool answered =
        m_answered.wait_for(lock, stop, std::chrono::milliseconds(kAnswerBoundMs), [&] { return m_done >= ticket; });
    return answered && m_result;
}

bool COscTuningScope::StartAcquisition(std::stop_token stop) { return Ask(kStart, stop); }

void COscTuningScope::StopAcquisition(std::stop_token stop) { Ask(kStop, stop); }

uint32_t COscTuningScope::AcquisitionState() const { return m_device.Acquisition().scopeState.load(); }

uint32_t COscTuningScope::PretriggerMs() const { return m_device.Oscilloscope().preTriggerMs; }

void COscTuningScope::SetNegateOnce(bool negateLevel, bool invertEdge) {
    m_sheet.TriggerWindow().negateLevelOnce = negateLevel;
    m_sheet.TriggerWindow().invertEdgeOnce = invertEdge;
}

void COscTuningScope::ApplyPreset(const std::string& name) { m_sheet.ApplyPreset(name); }

void COscTuningScope::ApplyCommandPreset(const std::string& commandCode, bool channels, bool negateLevel) {
    m_sheet.ApplyCommandPreset(commandCode, channels, negateLevel);
}

void COscTuningScope::ClearTraces() { m_sheet.ScopeWindow().ClearTraces(); }

void COscTuningScope::StartCommandWatch() {
    // Watches nest, and only the first one switches the status watch on. The immediate read spares
    // the caller a wait for the first timer tick.
    if (m_watchCount++ == 0) {
        m_device.SystemManager().SetStatusWatch(true);
        ReadRefSelector();
        m_timer->start();
    }
}

void COscTuningScope::StopCommandWatch(bool all) {
    if (m_watchCount == 0) return;
    // After two starts, one plain stop leaves the count at 1 and the timer running; with all set,
    // it drops to 0 at once. The check above keeps surplus stops from taking it below zero.
    m_watchCount = all ? 0 : m_watchCount - 1;
    if (m_watchCount > 0) return;
    m_timer->stop();
    m_device.SystemManager().SetStatusWatch(false);
}

void COscTuningScope::ReadRefSelector() {
    if (!m_device.IsOnline()) return;
    uint32_t value = 0;
    // When offline or after a failed read, the last good value stays.
    if (m_device.ReadValue("RefSelector", &value) == 0) m_refSelector = value;
}

// ---------------------------------------------------------------------------------------------
// The host

ISheetPage* CPS_Osc::HostedPage(QWidget* page) { return dynamic_cast<ISheetPage*>(page); }

void CPS_Osc::ShowWrite(bool show) { Button(kWrite)->setVisible(show); }

void CPS_Osc::ShowCancel(bool show) { Button(kCancel)->setVisible(show); }

void CPS_Osc::SetWriteCaption(const std::string& caption) {
    static_cast<QPushButton*>(Button(kWrite))->setText(QString::fromStdString(caption));
}

void CPS_Osc::LockSheet(bool lock) {
    // -1 stands for unlocked, so a lock request on a sheet without a current tab locks nothing.
    // Locking with tab 2 of 5 active disables tabs 0, 1, 3 and 4.
    const int active = lock ? ActivePageIndex() : -1;
    m_sheetLocked = active >= 0;
    Button(kClose)->setEnabled(active < 0);
    Button(kSaveAll)->setEnabled(active < 0);
    for (int i = 0; i < m_tabs->count(); ++i) m_tabs->setTabEnabled(i, active < 0 || i == active);
}

int CPS_Osc::ActivePageIndex() const { return m_tabs->currentIndex(); }

ITuningScope& CPS_Osc::TuningScope() {
    if (!m_tuningScope) m_tuningScope = std::make_unique<COscTuningScope>(m_device, *this);
    return *m_tuningScope;
}

void CPS_Osc::ShowFunctionGenerator(int referenceCode) {
    // The system manager's page is only brought to the front; referenceCode is not used for it.
    if (m_stimulusSM) {
        m_tabs->setCurrentWidget(m_stimulusSM);
        return;
    }
    if (!m_stimulus) return;
    m_tabs->setCurrentWidget(m_stimulus);
    m_stimulus->CheckItem(CPP_OscStimulus::kLoadPresets, 1);
    // Without a matching entry the earlier selection stays, although the page is already in front
    // and its presets box checked.
    for (int i = 0; i < m_stimulus->GetCount(CPP_OscStimulus::kApplyTo); ++i) {
        if (m_stimulus->GetItemData(CPP_OscStimulus::kApplyTo, i) != referenceCode) continue;
        m_stimulus->SetCurSel(CPP_OscStimulus::kApplyTo, i);
        m_stimulus->UpdateReference();
        return;
    }
}

void CPS_Osc::ApplyCommandPreset(const std::string& commandCode, bool channels, bool negateLevel) {
    const CXmlNode* commands = m_configuration ? m_configuration->FindChild("Commands") : nullptr;
    if (!commands) return;
    for (const auto& child : commands->Children()) {
        // The first command with this code wins; an unknown code changes neither channels nor
        // trigger.
        if (child->GetName() != "Cmd" || child->GetAttribute("code") != commandCode) continue;
        if (channels) ApplyPresetChannels(*child);
        m_trigger->ApplyPreset(*child, negateLevel);
        return;
    }
}

void CPS_Osc::ApplyPresetChannels(const CXmlNode& preset) {
    osc_vars& vars = m_device.Oscilloscope();
    const auto names = PresetChannelNames(preset);
    for (int c = 0; c < osc_vars::kChannels; ++c) {
        QComboBox* combo = m_channels[c];
        // A channel the preset does not name is reset to entry 0, whereas a name missing from the
        // list leaves the channel's current choice alone.
        if (!names[static_cast<size_t>(c)]) {
            combo->setCurrentIndex(0);
            ChannelChanged(c);
            continue;
        }
        for (int i = 1; i < combo->count(); ++i) {
            // Item data holds an index into channelVars, which may differ from the list position,
            // so it is range-checked before use.
            const int index = combo->itemData(i).toInt();
            if (index >= 0 && static_cast<size_t>(index) < vars.channelVars.size() &&
                vars.channelVars[static_cast<size_t>(index)].Name == *names[static_cast<size_t>(c)]) {
                combo->setCurrentIndex(i);
                ChannelChanged(c);
                break;
            }
        }
    }
}

bool CPS_Osc::EndHostedPages() {
    bool any = false;
    for (const PageSlot& p : m_pages)
        if (ISheetPage* page = HostedPage(p.widget)) {
            page->OnSheetClose();
            any = true;
        }
    // Runs after the pages have ended their procedures and drops whatever watches they still hold.
    // The pointer is tested directly because TuningScope() would create the object.
    if (m_tuningScope) m_tuningScope->StopCommandWatch(true);
    return any;
}
