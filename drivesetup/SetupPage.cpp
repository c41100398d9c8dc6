/*
 * Implements what the setup pages share: showing a page starts a cyclic read group that fills
 * cells and a timer whose ticks let Refresh copy them to the controls. The first user edit stops
 * the timer, locks the sheet's tabs and shows Write and Cancel, while the read group keeps
 * running; leaving edit mode undoes this. Cell lookups ask the sheet first, then separate read and
 * edit sets, so cyclic reads do not land in edited values. Further helpers do single reads, check
 * numbers and pass configuration to the host.
 */
#include "drivesetup/SetupPage.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QtGlobal>
#include <cmath>

#include "device/values/NumberText.h"
#include "device/tesk/Tesk.h"
#include "drivesetup/DriveSetup.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "ui/ComboReadState.h"

namespace drivesetup {

using namespace ui;

CSetupPage::CSetupPage(device::SetupPage kind) : PropertyPage(device::SetupPageCaption(kind)), m_kind(kind) {}

// The device is fetched before InitPage so that page code can already use it; without a sheet it
// is not set here.
bool CSetupPage::OnInitDialog() {
    if (m_pSheet) m_pDevice = m_pSheet->Device();
    InitPage();
    return true;
}

bool CSetupPage::Hosted() const { return m_pDevice && m_pDevice->HostLink().Channel().IsOpen(); }

CParamDw& CSetupPage::ReadCell(const std::string& name) {
    if (CParamDw* cell = m_pSheet->SheetCell(name)) return *cell;
    return m_pSheet->Cells().Read(name);
}

// For a name the sheet itself holds, this is the same object ReadCell returns. Other names have a
// read cell and an edit cell of their own.
CParamDw& CSetupPage::EditCell(const std::string& name) {
    if (CParamDw* cell = m_pSheet->SheetCell(name)) return *cell;
    return m_pSheet->Cells().Edit(name);
}

// The cyclic group writes into the returned cell, so it must outlive the group. An override may
// return null to leave a name out.
CParamDw* CSetupPage::MonitorTarget(const std::string& name) { return &ReadCell(name); }

// The monitor starts before OnShown, and the first-show flag is cleared before it too, so OnShown
// learns of the first show only through its argument.
void CSetupPage::OnShowWindow(bool show) {
    if (!show) {
        StopMonitor();
        return;
    }
    m_bDropFocus = true;
    StartMonitor();
    const bool first = m_bFirstShow;
    m_bFirstShow = false;
    OnShown(first);
}

void CSetupPage::StartMonitor() {
    if (!m_pDevice || !m_pSheet) return;
    const std::vector<std::string> cells = MonitoredCells();
    // An existing group is kept, so a repeated show does not make a second one. With no core or no
    // cells the group is left out, but the timer still starts.
    if (m_nGroup == kNoGroup && m_pDevice->HasCore() && !cells.empty()) {
        const int group = m_pDevice->CreateGroup();
        if (group < 0) {
            // A failed creation leaves no group: the next show tries again.
            qWarning("%s: the read group could not be made (%d)", Title().c_str(), group);
        } else {
            m_nGroup = group;
            for (const std::string& name : cells)
                if (CParamDw* target = MonitorTarget(name)) m_pDevice->AddCyclicItem(m_nGroup, name.c_str(), target, 0);
            m_pDevice->ExecuteGroup(m_nGroup, GroupRateMs());
        }
    }
    StartTimer();
}

void CSetupPage::StartTimer() {
    // If SetTimer fails, m_nTimer stays 0 and a later call tries again.
    if (m_nTimer == 0 && SetTimer(kRefreshTimer, TimerPeriodMs())) m_nTimer = static_cast<int>(kRefreshTimer);
}

// Can be called repeatedly: both handles are reset, so OnDestroy after a hide finds nothing left
// to release.
void CSetupPage::StopMonitor() {
    if (m_nGroup != kNoGroup) {
        if (m_pDevice) m_pDevice->DestroyGroup(m_nGroup);
        m_nGroup = kNoGroup;
    }
    if (m_nTimer != 0) {
        KillTimer(static_cast<uintptr_t>(m_nTimer));
        m_nTimer = 0;
    }
}

void CSetupPage::OnTimer(uintptr_t timerId) {
    if (timerId != kRefreshTimer || !m_pSheet) return;
    // A count of 2 makes the next two ticks do nothing; the third one refreshes.
    if (m_nSkipTicks > 0) {
        --m_nSkipTicks;
        return;
    }
    if (m_bDropFocus) {
        m_bDropFocus = false;
        DropFocus();
    }
    // Taken after any focus drop and before Refresh, because ShowField and ShowList leave the
    // focused control alone. While m_bReady is false, OnEditChange ignores the notifications that
    // Refresh causes.
    m_focus = GetFocusItem();
    m_bReady = false;
    Refresh();
    m_bReady = true;
}

void CSetupPage::OnDestroy() { StopMonitor(); }

bool CSetupPage::IsEditNotification(int id, int notification) const {
    (void)id;
    return notification == EN_CHANGE || notification == CBN_SELCHANGE;
}

// The page's own handler goes first; when it returns true, the command is neither treated as an
// edit nor passed to Dialog.
bool CSetupPage::OnCommand(int id, int notification) {
    if (OnControl(id, notification)) return true;
    if (IsEditNotification(id, notification) && GetItem(id)) {
        OnEditChange();
        return true;
    }
    return Dialog::OnCommand(id, notification);
}

void CSetupPage::OnEditChange() {
    if (!m_bReady) return;
    if (m_bNotEditing) SetEditMode(true);
}

bool CSetupPage::SetEditMode(bool editing) {
    if (!m_pSheet) return true;
    if (editing) {
        if (!m_bNotEditing) return true;
        m_bNotEditing = false;
        // With the timer stopped, Refresh cannot overwrite what the user is typing.
        if (m_nTimer != 0) {
            KillTimer(static_cast<uintptr_t>(m_nTimer));
            m_nTimer = 0;
        }
        LockSheet(true);
        m_pSheet->ShowItem(CPS_DriveSetup::kCancel, true);
        m_pSheet->ShowItem(CPS_DriveSetup::kWrite, true);
        if (m_pDevice) m_pDevice->m_pageEditing = true;
        return true;
    }
    m_bNotEditing = true;
    // A field that kept the focus would be skipped by ShowField and go on showing the discarded
    // text. The focus is dropped by a posted message, or else by the next timer tick before it
    // refreshes.
    if (HasFocusDrop())
        PostMessage(WM_FOCUS_DROP);
    else
        m_bDropFocus = true;
    m_pSheet->ShowItem(CPS_DriveSetup::kCancel, false);
    m_pSheet->ShowItem(CPS_DriveSetup::kWrite, false);
    LockSheet(false);
    // A hidden page gets its timer from StartMonitor when it is next shown.
    if (isVisible()) StartTimer();
    if (m_pDevice) m_pDevice->m_pageEditing = false;
    return true;
}

void CSetupPage::LockSheet(bool lock) {
    if (!m_pSheet) return;
    m_pSheet->LockTabs(lock ? m_pSheet->GetActiveIndex() : -1);
    LockInner(lock);
}

// Reads the named values in one go and stores them in the cells target picks, or in the read cells
// when target is empty. A null from target skips that name.
void CSetupPage::ReadOnce(const std::vector<std::string>& names,
                          const std::function<CParamDw*(const std::string&)>& target) {
    if (!m_pDevice || names.empty()) return;
    // Sized up front because the group is given addresses of the elements, and growing the vectors
    // would move them. The second clear takes the items out before these locals go away.
    std::vector<uint32_t> values(names.size(), 0);
    std::vector<int> results(names.size(), 0);
    m_pDevice->ClearDefaultGroup();
    for (size_t i = 0; i < names.size(); ++i) m_pDevice->AddReadItem(names[i].c_str(), &values[i], 4, &results[i]);
    const int executed = m_pDevice->ExecuteDefaultGroup();
    m_pDevice->ClearDefaultGroup();
    for (size_t i = 0; i < names.size(); ++i) {
        CParamDw* cell = target ? target(names[i]) : &ReadCell(names[i]);
        if (!cell) continue;
        // A failed group run counts against items that report no error of their own. With executed
        // at -5 and item results 0 and 7, the results used are -5 and 7. A failed read changes the
        // cell's status but keeps its old value.
        const int result = executed != 0 && results[i] == 0 ? executed : results[i];
        const int status = device::ReadStatusOfResult(result);
        if (status == 0) cell->SetValue(values[i]);
        cell->SetStatus(static_cast<uint8_t>(status));
    }
}

// Shows a cell's read value and copies it to the edit cell, so that editing starts from the value
// on display. A missing cell disables the field, a read error leaves it enabled, and any other
// status changes nothing.
void CSetupPage::ShowField(int id, const std::string& cell, const std::function<std::string(uint32_t)>& format) {
    if (m_focus == id) return;
    const CParamDw& read = ReadCell(cell);
    switch (read.GetStatus()) {
    case kStatusValid: {
        CParamDw& edit = EditCell(cell);
        edit.SetValue(read.GetValue());
        edit.SetStatus(kStatusValid);
        const std::string text = format(read.GetValue());
        // Unchanged text is not set again, which spares a needless update on each tick.
        if (GetItemText(id) != text) SetItemText(id, text);
        EnableItem(id, true);
        break;
    }
    case kStatusMissing:
        EnableItem(id, false);
        SetItemText(id, "nonexistent");
        break;
    case kStatusReadError:
        EnableItem(id, true);
        SetItemText(id, "read error");
        break;
    default: break;
    }
}

void CSetupPage::SetComboState(int id, int state) {
    if (Item<QComboBox>(id)) SetComboReadState(*this, id, state);
}

bool CSetupPage::SelectTitle(int id, const std::string& title) {
    const int index = FindStringExact(id, -1, title);
    // The text is compared again so that an entry matched more loosely than character for
    // character is refused.
    if (index < 0 || GetLBText(id, index) != title) {
        SetComboState(id, 3);
        return false;
    }
    SetComboState(id, 0);
    // Looked up again after the state change, so the index holds even if that altered the list.
    const int again = FindStringExact(id, -1, title);
    if (GetCurSel(id) != again) SetCurSel(id, again);
    return true;
}

// Titles are keyed by signed decimal text, so a value of minus one is looked up as "-1". An
// unlisted value uses fallback, which must not be null then; if the list lacks that title as well,
// the combo gets missingState.
void CSetupPage::ShowList(int id, const std::string& cell, const std::map<std::string, std::string>& titles,
                          int missingState, int stateForMissing, int stateForError, int stateForNotRead,
                          const char* fallback) {
    if (m_focus == id) return;
    const CParamDw& read = ReadCell(cell);
    switch (read.GetStatus()) {
    case kStatusValid: {
        CParamDw& edit = EditCell(cell);
        edit.SetValue(read.GetValue());
        edit.SetStatus(kStatusValid);
        const auto found = titles.find(strprintf("%d", read.GetSignedValue()));
        const std::string title = found != titles.end() ? found->second : fallback;
        if (!SelectTitle(id, title)) SetComboState(id, missingState);
        break;
    }
    case kStatusMissing: SetComboState(id, stateForMissing); break;
    case kStatusReadError: SetComboState(id, stateForError); break;
    default:
        // A negative stateForNotRead leaves the combo as it is until a read has finished.
        if (stateForNotRead >= 0) SetComboState(id, stateForNotRead);
        break;
    }
}

// Stops at the shorter of the two vectors. Map keys are the value strings as given, while ShowList
// searches with "%d" text: "5" is found, but "05" would not be, although both store 5 as item
// data.
void CSetupPage::FillList(int id, const std::vector<std::string>& titles, const std::vector<std::string>& values,
                          std::map<std::string, std::string>* map) {
    for (size_t i = 0; i < titles.size() && i < values.size(); ++i) {
        const int index = AddString(id, titles[i]);
        SetItemData(id, index, std::atoi(values[i].c_str()));
        if (map) (*map)[values[i]] = titles[i];
    }
}

int CSetupPage::SelectedData(int id, int fallback) const {
    const int index = GetCurSel(id);
    if (index < 0) return fallback;
    return static_cast<int>(GetItemData(id, index));
}

bool CSetupPage::ParseField(int id, double* value) const { return ParseNumberText(GetItemText(id), value); }

// Stops at the first visible field that does not parse, reports it, focuses it and returns false.
// Absent and hidden controls are passed over.
bool CSetupPage::CheckNumbers(std::initializer_list<int> ids) {
    for (int id : ids) {
        double value = 0;
        if (!GetItem(id) || !IsItemVisible(id) || ParseField(id, &value)) continue;
        platform::messageBox(strprintf("Invalid number '%s'", GetItemText(id).c_str()), "Write",
                             platform::MB_OK | platform::MB_ICONEXCLAMATION);
        SetFocusItem(id);
        return false;
    }
    return true;
}

// Replaces an out-of-range entry after telling the user; both limits are themselves allowed. With
// minimum 10 and value 7, the message gets the typed text and 10, and the field gets minText. The
// formats must take a string and an int, and a limit of 2.5 is reported as 2. The caller is not
// told of the correction.
void CSetupPage::RangeCheck(int id, double value, double minimum, double maximum, const char* title,
                            const std::string& minText, const std::string& maxText, const char* lessFormat,
                            const char* greaterFormat) {
    const std::string text = GetItemText(id);
    if (value < minimum) {
        platform::messageBox(strprintf(lessFormat, text.c_str(), static_cast<int>(minimum)), title,
                             platform::MB_OK | platform::MB_ICONEXCLAMATION);
        SetItemText(id, minText);
    } else if (value > maximum) {
        platform::messageBox(strprintf(greaterFormat, text.c_str(), static_cast<int>(maximum)), title,
                             platform::MB_OK | platform::MB_ICONEXCLAMATION);
        SetItemText(id, maxText);
    }
}

void CSetupPage::ShowPageError(const std::string& text) {
    if (m_pDevice) m_pDevice->ShowErrorMessage(GetSafeHwnd(), text, 2, "", "ShowMessage");
}

void CSetupPage::MessageBox(const std::string& text, const char* caption, unsigned flags) {
    platform::messageBox(text, caption, flags);
}

void CSetupPage::MarkWritten() {
    if (m_pSheet) m_pSheet->m_bParamsWritten = true;
    if (Hosted()) m_pDevice->HostLink().SetParamFileModified(true);
}

// Returns 0 when sent, 1 when sending failed and the user was told, and 2 when fill refused and
// nothing was sent. Needs a device. Fill works on a fresh copy of the page configuration, so the
// page's own stays unchanged until AdoptHostConfig.
int CSetupPage::SendHostConfig(const std::function<bool(CXmlNode& working)>& fill) {
    device::CCommCOITesk& link = m_pDevice->HostLink();
    const bool filled = link.WithEndConfigure([&](CXmlDocument& end) {
        link.WithPageConfig([&](CXmlDocument& page) {
            end.GetRoot().CopyFrom(&page.GetRoot());
            return 0;
        });
        return fill(end.GetRoot());
    });
    if (!filled) return 2;
    const int result = link.SendCanEndConfigure();
    if (result == 0) return 0;
    platform::messageBox(result == 1 || result == 2 ? link.LastError() : std::string("Mardexc write error (unknown)"),
                         "Write", platform::MB_OK | platform::MB_ICONEXCLAMATION);
    return 1;
}

// Copies the other way from SendHostConfig, so it belongs after a send that returned 0; otherwise
// the page configuration would take over values the host did not accept.
void CSetupPage::AdoptHostConfig() {
    device::CCommCOITesk& link = m_pDevice->HostLink();
    link.WithEndConfigure([&](CXmlDocument& end) {
        link.WithPageConfig([&](CXmlDocument& page) {
            page.GetRoot().CopyFrom(&end.GetRoot());
            return 0;
        });
        return 0;
    });
    link.SetConfigModified(true);
}

QWidget* CSetupPage::Control(ItemKind kind, int id, const char* text, unsigned style) {
    return CreateControl(kind, id, text, style);
}

// The grid pointer must not be null. The layout is created on the box, which owns it from then on.
QGroupBox* CSetupPage::Group(int id, const char* title, QGridLayout** grid) {
    auto* box = static_cast<QGroupBox*>(CreateControl(ItemKind::GroupBox, id, title));
    *grid = new QGridLayout(box);
    return box;
}

void CSetupPage::Row(QGridLayout* grid, int row, int labelId, const char* label, QWidget* control, int unitId,
                     const char* unit) {
    grid->addWidget(Control(ItemKind::Static, labelId, label, ItemNoWrap), row, 0);
    grid->addWidget(control, row, 1);
    // Column 2 stays empty only when there is neither a unit id nor a unit text. The text is
    // dereferenced when the id is 0, so pass "" rather than null.
    if (unitId || *unit) grid->addWidget(Control(ItemKind::Static, unitId, unit), row, 2);
}

CLaterPage::CLaterPage(device::SetupPage kind) : CSetupPage(kind) {}

// Fills the page with one centred notice naming its caption; the layout and label are children of
// the page and are destroyed with it.
void CLaterPage::InitPage() {
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(
        QString::fromStdString(strprintf("%s is not available yet.", device::SetupPageCaption(Kind()))), this);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
}

}  // namespace drivesetup
