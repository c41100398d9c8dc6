/*
 * Shows a drive's digital I/O assignments one page of rows at a time and writes the edited page
 * back. InitPage creates the controls once and BuildPage refills the rows for the current page.
 * Refresh then copies the monitored cells into them, unless the user is editing. A control change
 * enters edit mode through OnEditChange, and WriteSettings later reads the controls back, compares
 * them with the cells and writes the differences. Rows, list indexes and mask bits share one
 * numbering: row r of the page is list m_first + r, and that sum is also its bit in the debounce,
 * polarity and termination masks.
 */
#include "drivesetup/DlgIoSettings.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QtGlobal>

#include "device/hostlink/CommCOITesk.h"
#include "device/values/NumberText.h"
#include "device/tesk/Tesk.h"
#include "drivesetup/DriveSetup.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "ui/UpDown.h"
#include "widgets/TabCtrlWithDisable.h"

namespace drivesetup {

using namespace ui;

namespace {

// StartMonitor and StopMonitor must pass the same value, so that the stop releases what the start
// claimed.
constexpr uint32_t kIoListUserBit = 2;
// Replaces a negative m_hardwareRevision, which could not be passed on as an unsigned revision.
constexpr uint32_t kRevisionNotRead = 0xFFFFFFFFu;

}  // namespace

CdlgIoSettings::CdlgIoSettings(widgets::CDisableTab* innerTabs)
    : CSetupPage(device::SetupPage::DigitalIo), m_innerTabs(innerTabs) {}

// Finds the page row a control id belongs to, or -1 if it is not in the given column. The ids of a
// column need not be consecutive (663, 502, 664, ...), so they are searched and not computed.
int CdlgIoSettings::RowOf(const std::array<int, kRows>& ids, int id) const {
    for (size_t r = 0; r < kRows; ++r)
        if (ids[r] == id) return static_cast<int>(r);
    return -1;
}

void CdlgIoSettings::InitPage() {
    auto* page = new QVBoxLayout(this);
    auto* rows = new QGridLayout;
    page->addLayout(rows);
    rows->addWidget(Control(ItemKind::Static, 0, "Active:"), 0, 2, 1, 2);
    rows->addWidget(Control(ItemKind::Static, 0, "LOW"), 1, 2);
    rows->addWidget(Control(ItemKind::Static, 0, "HIGH"), 1, 3);
    rows->addWidget(Control(ItemKind::Static, 0, "Enable\ndebounce"), 1, 4);
    rows->addWidget(Control(ItemKind::Static, 0, "Termination\nresistance"), 1, 5);
    for (size_t r = 0; r < kRows; ++r) {
        // Grid rows 0 and 1 hold the column headings, so I/O row 0 lands in grid row 2.
        const int row = static_cast<int>(r) + 2;
        rows->addWidget(Control(ItemKind::Static, kLabel[r]), row, 0);
        rows->addWidget(Control(ItemKind::ComboBox, kFunction[r]), row, 1);
        rows->addWidget(Control(ItemKind::RadioButton, kLow[r]), row, 2);
        rows->addWidget(Control(ItemKind::RadioButton, kHigh[r]), row, 3);
        // Each LOW/HIGH pair is grouped explicitly because its ids lie apart, 1630 with 1650 for
        // the first row, with the buttons of other rows between them.
        SetRadioGroup({kLow[r], kHigh[r]});
        rows->addWidget(Control(ItemKind::CheckBox, kDebounce[r]), row, 4);
        rows->addWidget(Control(ItemKind::CheckBox, kTermination[r]), row, 5);
    }
    rows->setColumnStretch(1, 1);
    auto* lower = new QHBoxLayout;
    page->addLayout(lower);
    lower->addWidget(Control(ItemKind::Static, 0, "Debounce time:"));
    lower->addWidget(Control(ItemKind::Edit, kDebounceTime));
    lower->addWidget(Control(ItemKind::UpDown, kDebounceSpin));
    lower->addWidget(Control(ItemKind::Static, 0, "ms"));
    lower->addStretch(1);
    lower->addWidget(Control(ItemKind::Static, 0, "Page"));
    lower->addWidget(Control(ItemKind::Edit, kPageNumber, "", ItemReadOnly));
    lower->addWidget(Control(ItemKind::UpDown, kPageSpin));
    lower->addWidget(Control(ItemKind::Static, 0, "of"));
    lower->addWidget(Control(ItemKind::Edit, kPageCount, "", ItemReadOnly));
    auto* host = new QHBoxLayout;
    page->addLayout(host);
    host->addWidget(Control(ItemKind::Static, kHostCaption, "All digital output:"));
    host->addWidget(Control(ItemKind::Static, 0, "Updated on:"));
    host->addWidget(Control(ItemKind::ComboBox, kUpdateOn), 1);
    host->addWidget(Control(ItemKind::Edit, kRefreshTime));
    host->addWidget(Control(ItemKind::Static, 0, "ms"));
    host->addWidget(Control(ItemKind::Edit, kSyncCounter));
    host->addWidget(Control(ItemKind::Static, 0, "Sync"));
    page->addStretch(1);
    // The host controls are created in either case and only hidden when there is no host, so code
    // that addresses them by id still finds them.
    const bool hosted = Hosted();
    for (int i = 0; i < host->count(); ++i)
        if (QWidget* w = host->itemAt(i)->widget()) w->setVisible(hosted);
    // Without a device the page stays an empty frame. Everything below, BuildPage included,
    // dereferences m_pDevice.
    if (!m_pDevice) return;

    const uint32_t revision =
        m_pDevice->m_hardwareRevision < 0 ? kRevisionNotRead : static_cast<uint32_t>(m_pDevice->m_hardwareRevision);
    // Every listed I/O needs its own bit in a 32-bit mask, so the list is capped and the number
    // left out is only logged.
    size_t dropped = 0;
    m_ioLists = device::DigitalIoLists(m_pDevice->Parameters(), revision, &dropped);
    if (dropped)
        qWarning("I/O settings: %zu digital I/Os beyond the %zu the masks hold are not shown", dropped,
                 device::kMaxDigitalIos);
    m_nPageCount = device::IoPageCount(m_ioLists.size());
    // Hiding the debounce time also takes it out of the write, because WriteSettings tests the
    // field's visibility before it checks or writes it.
    if (!m_pDevice->m_ioFunctions) {
        ShowItem(kDebounceSpin, false);
        ShowItem(kDebounceTime, false);
    } else if (auto* spin = Item<UpDown>(kDebounceSpin)) {
        spin->SetBuddy(GetItem(kDebounceTime));
    }
    if (hosted) {
        std::vector<std::string> titles, values, names;
        m_pDevice->HostLink().WithDefinitions([&](CXmlDocument& doc) {
            return CDescriptionTables::GetSetupList(&doc.GetRoot(), nullptr, "DigitalOutputUpdatedOn", &titles, &values,
                                                    &names);
        });
        FillList(kUpdateOn, titles, values, &m_updateOnTitles);
        // Keyed by the value's text, like m_updateOnTitles. The names decide in UpdateHostControls
        // which fields apply, which keeps that choice independent of the displayed titles.
        for (size_t i = 0; i < names.size() && i < values.size(); ++i) m_updateOnNames[values[i]] = names[i];
    }
    BuildPage();
}

// True for the input at kEnableAddress when the device uses it as its hardware enable. BuildPage
// gives such a row one fixed entry, Refresh leaves its selection alone and an online write skips
// it.
bool CdlgIoSettings::IsEnableRow(size_t index) const {
    return m_pDevice && m_pDevice->In6IsHardwareEnable() && index < m_ioLists.size() &&
           m_ioLists[index]->address == kEnableAddress;
}

// Rebuilds the rows for m_nPage but selects no drive value. The function lists, except on the
// enable row, stay unselected and the level, debounce and termination controls stay hidden until a
// refresh follows. m_bReady is down during the rebuild and must be raised again on both exits.
void CdlgIoSettings::BuildPage() {
    m_bReady = false;
    for (size_t r = 0; r < kRows; ++r) {
        ResetContent(kFunction[r]);
        for (int id : {kFunction[r], kLabel[r], kLow[r], kHigh[r], kDebounce[r], kTermination[r]}) ShowItem(id, false);
        m_rowItems[r].clear();
    }
    const uint32_t revision =
        m_pDevice->m_hardwareRevision < 0 ? kRevisionNotRead : static_cast<uint32_t>(m_pDevice->m_hardwareRevision);
    // Pages count from 1: with eight rows, page 1 starts at list 0 and page 2 at list 8.
    m_first = static_cast<size_t>(m_nPage - 1) * kRows;
    m_rowsShown = m_first < m_ioLists.size();
    if (!m_rowsShown) {
        m_bReady = true;
        return;
    }
    // m_last is inclusive. With 11 lists, page 2 gives min(16, 11) - 1 = 10, so rows 0 to 2 are
    // used. The early return above guarantees at least one row, without which the subtraction
    // could not give a valid last index.
    m_last = std::min(m_first + kRows, m_ioLists.size()) - 1;
    for (size_t i = m_first; i <= m_last; ++i) {
        const size_t r = i - m_first;
        const Cio_List& list = *m_ioLists[i];
        // The single entry is selected here and is not recorded in m_rowItems, since Refresh never
        // looks up a value for this row.
        if (IsEnableRow(i)) {
            const int index = AddString(kFunction[r], "Enable");
            SetItemData(kFunction[r], index, kEnableCode);
            SetCurSel(kFunction[r], index);
            EnableItem(kFunction[r], false);
        } else {
            for (const auto& element : list.elements) {
                // Functions the hardware revision does not admit are left out, so a position in
                // the combo box can differ from the position in list.elements.
                if (!device::HardwareAdmits(element->hardwareMin, revision)) continue;
                const int index = AddString(kFunction[r], device::FunctionItemText(*element));
                SetItemData(kFunction[r], index, element->code);
                // Remembers where each code went, so that Refresh can turn a cell value into a
                // combo box index.
                m_rowItems[r][element->code] = index;
            }
            EnableItem(kFunction[r], !list.readOnly);
        }
        ShowItem(kFunction[r], true);
        SetItemText(kLabel[r], list.title);
        ShowItem(kLabel[r], true);
    }
    m_bReady = true;
}

std::vector<std::string> CdlgIoSettings::MonitoredCells() {
    return {"DebounceInputMask", "DebounceInputValue", "PolarityInputValue", "TerminationValue"};
}

// Termination is read into a cell owned by this page; the other names resolve to the base page's
// read cells.
CParamDw* CdlgIoSettings::MonitorTarget(const std::string& name) {
    return name == "TerminationValue" ? &m_cellTermination : &ReadCell(name);
}

// m_ioGroupUser makes repeated starts harmless: the I/O list group is claimed once and StopMonitor
// gives it back once.
void CdlgIoSettings::StartMonitor() {
    if (m_pDevice) m_pDevice->ClearModeSaved();
    CSetupPage::StartMonitor();
    if (m_pDevice && !m_ioGroupUser) {
        m_pDevice->StartIoListGroup(kIoListUserBit);
        m_ioGroupUser = true;
    }
}

void CdlgIoSettings::StopMonitor() {
    CSetupPage::StopMonitor();
    if (m_pDevice && m_ioGroupUser) {
        m_pDevice->StopIoListGroup(kIoListUserBit);
        m_ioGroupUser = false;
    }
}

// Only the first showing needs this: it fills the page numbers, reads the cells once and
// refreshes, so that the rows have values without waiting for the monitor.
void CdlgIoSettings::OnShown(bool first) {
    if (!first) return;
    SetItemInt(kPageNumber, m_nPage);
    SetItemInt(kPageCount, m_nPageCount);
    ReadOnce(MonitoredCells(), [this](const std::string& name) { return MonitorTarget(name); });
    RunRefresh();
}

// Shows the level, debounce and termination controls that the selected function supports, provided
// the device has m_ioFunctions at all. With no selection, or a code that is not in the list, the
// visibility stays as it was. WriteSettings relies on this visibility to decide which mask bits it
// may change.
void CdlgIoSettings::UpdateRowControls(size_t row) {
    const size_t index = m_first + row;
    if (index >= m_ioLists.size()) return;
    const int selection = GetCurSel(kFunction[row]);
    if (selection < 0) return;
    const Cio_ListElement* element =
        device::ElementOfCode(*m_ioLists[index], static_cast<int32_t>(GetItemData(kFunction[row], selection)));
    if (!element) return;
    const bool functions = m_pDevice->m_ioFunctions;
    ShowItem(kLow[row], functions && element->active);
    ShowItem(kHigh[row], functions && element->active);
    ShowItem(kDebounce[row], functions && element->debounce);
    ShowItem(kTermination[row], functions && element->resistance);
}

// Takes a snapshot of what the page shows, for the implication and exclusion checks and for the
// write. Element r of the result is page row r; a row without a selection is kept with selected
// false so that the numbering holds.
std::vector<device::IoRow> CdlgIoSettings::PageRows() const {
    std::vector<device::IoRow> rows;
    if (!m_rowsShown) return rows;
    for (size_t i = m_first; i <= m_last; ++i) {
        const size_t r = i - m_first;
        device::IoRow row;
        row.list = m_ioLists[i];
        const int selection = GetCurSel(kFunction[r]);
        row.selected = selection >= 0;
        if (row.selected) {
            row.code = static_cast<int32_t>(GetItemData(kFunction[r], selection));
            row.shownText = GetLBText(kFunction[r], selection);
        }
        rows.push_back(row);
    }
    return rows;
}

// After a function is chosen, sets the other row of this page that the choice implies, if there is
// one. If the expected text is not among that row's entries nothing changes here, and
// WriteSettings still runs its own implication check before writing.
void CdlgIoSettings::CheckImplications(size_t row) {
    std::string expected;
    const int other = device::ImpliedRow(PageRows(), row, &expected);
    if (other < 0) return;
    const size_t r = static_cast<size_t>(other);
    const int selection = GetCurSel(kFunction[r]);
    if (selection >= 0 && GetLBText(kFunction[r], selection) == expected) return;
    const int index = FindStringExact(kFunction[r], -1, expected);
    if (index >= 0) {
        SetCurSel(kFunction[r], index);
        UpdateRowControls(r);
    }
}

void CdlgIoSettings::Refresh() {
    // While the user edits, cell values must not overwrite the entries that have not been written
    // yet.
    if (IsEditing() || !m_pDevice) return;
    const CParamDw& polarity = ReadCell("PolarityInputValue");
    const CParamDw& debounce = ReadCell("DebounceInputMask");
    if (m_rowsShown)
        for (size_t i = m_first; i <= m_last; ++i) {
            const size_t r = i - m_first;
            // The bit follows the index in the whole list and not the row: row 1 of page 2 is
            // index 9, so its bit is 0x200.
            const uint32_t bit = 1u << i;
            const CParamDw& cell = m_ioLists[i]->cell;
            // A combo box that has the focus is left alone, so the selection does not change under
            // the user.
            if (m_focus != kFunction[r] && !IsEnableRow(i)) {
                // A cell the drive does not have clears the selection, so PageRows reports the row
                // as unselected and the write skips it.
                if (cell.GetStatus() == kStatusMissing) {
                    SetCurSel(kFunction[r], -1);
                    EnableItem(kFunction[r], false);
                } else if (cell.IsValid()) {
                    const int selection = GetCurSel(kFunction[r]);
                    const int32_t value = cell.GetSignedValue();
                    if (selection < 0 || GetItemData(kFunction[r], selection) != value) {
                        const auto found = m_rowItems[r].find(value);
                        if (found != m_rowItems[r].end()) {
                            SetCurSel(kFunction[r], found->second);
                            UpdateRowControls(r);
                        }
                    } else {
                        UpdateRowControls(r);
                    }
                }
            }
            // A set polarity bit means active LOW. With bit 0x200 set, the row of index 9 gets LOW
            // checked and HIGH unchecked. Buttons that already match are not touched.
            if (polarity.IsValid()) {
                // The pair by itself: the ids of the rows' buttons interleave.
                const bool low = (polarity.GetValue() & bit) != 0;
                if ((IsItemChecked(kLow[r]) != 0) != low) CheckItem(kLow[r], low ? 1 : 0);
                if ((IsItemChecked(kHigh[r]) != 0) == low) CheckItem(kHigh[r], low ? 0 : 1);
            }
            // Visibility has to be settled first, which is why the function is handled above: only
            // boxes the selected function supports take a value.
            if (debounce.IsValid() && IsItemVisible(kDebounce[r]))
                CheckItem(kDebounce[r], (debounce.GetValue() & bit) ? 1 : 0);
            if (m_cellTermination.IsValid() && IsItemVisible(kTermination[r]))
                CheckItem(kTermination[r], (m_cellTermination.GetValue() & bit) ? 1 : 0);
        }
    if (Hosted()) {
        long updatedOn = -1, refreshTime = -1, syncCounter = -1;
        const bool present = m_pDevice->HostLink().WithPageConfig([&](CXmlDocument& doc) {
            const CXmlNode* output = doc.GetRoot().FindChild("DIGITAL_OUTPUT");
            if (!output) return false;
            updatedOn = output->GetAttributeLong("UpdatedOn", -1);
            refreshTime = output->GetAttributeLong("RefreshTime", -1);
            syncCounter = output->GetAttributeLong("SyncCounter", -1);
            return true;
        });
        // Enables all three fields first; UpdateHostControls then disables those that do not apply
        // to the update mode, so it has to run after this loop.
        for (int id : {int(kUpdateOn), int(kRefreshTime), int(kSyncCounter)}) EnableItem(id, present);
        if (!present) {
            SetItemText(kRefreshTime, "nonexistent");
            SetItemText(kSyncCounter, "nonexistent");
        } else {
            const auto found = m_updateOnTitles.find(strprintf("%ld", updatedOn));
            if (found != m_updateOnTitles.end() && SelectTitle(kUpdateOn, found->second)) UpdateHostControls();
            SetItemText(kRefreshTime, strprintf("%ld", refreshTime));
            SetItemText(kSyncCounter, strprintf("%ld", syncCounter));
        }
    }
    const int32_t step = m_pDevice->Tables().ioDebounceTime;
    ShowField(kDebounceTime, "DebounceInputValue", [step](uint32_t v) { return device::DebounceText(v, step); });
}

// Enables the refresh time for "Time" and "Inhibit" and the sync counter for "Sync". Without a
// selection or a known name the name stays empty and both fields are disabled.
void CdlgIoSettings::UpdateHostControls() {
    std::string name;
    const int index = GetCurSel(kUpdateOn);
    if (index >= 0) {
        const auto found = m_updateOnNames.find(strprintf("%d", static_cast<int>(GetItemData(kUpdateOn, index))));
        if (found != m_updateOnNames.end()) name = found->second;
    }
    EnableItem(kRefreshTime, name == "Time" || name == "Inhibit");
    EnableItem(kSyncCounter, name == "Sync");
}

bool CdlgIoSettings::OnControl(int id, int notification) {
    // Choosing a function starts editing, then adjusts the row's own controls and then the row it
    // implies. The row's controls are updated here because Refresh does nothing during editing.
    if (const int row = RowOf(kFunction, id); row >= 0 && notification == CBN_SELCHANGE) {
        OnEditChange();
        UpdateRowControls(static_cast<size_t>(row));
        CheckImplications(static_cast<size_t>(row));
        return true;
    }
    if (id == kUpdateOn && notification == CBN_SELCHANGE) {
        OnEditChange();
        UpdateHostControls();
        return true;
    }
    // Levels, debounce and termination have no dependent controls, so a click only has to start
    // editing. WriteSettings reads their state later.
    if (notification == BN_CLICKED &&
        (RowOf(kLow, id) >= 0 || RowOf(kHigh, id) >= 0 || RowOf(kDebounce, id) >= 0 || RowOf(kTermination, id) >= 0)) {
        OnEditChange();
        return true;
    }
    if (id == kPageNumber || id == kPageCount) return true;
    return false;
}

LRESULT CdlgIoSettings::OnNotify(NotifyHeader& header, bool& handled) {
    if (header.code == UDN_DELTAPOS && header.idFrom == kDebounceSpin) {
        const auto& spin = reinterpret_cast<const NotifyUpDown&>(header);
        double value = 0;
        ParseNumberText(GetItemText(kDebounceTime), &value);
        const double step = device::DebounceSpinStepMs(m_pDevice ? m_pDevice->Tables().ioDebounceTime : 0);
        // A positive delta lowers the value and any other raises it, and the result stops at 0:
        // with a step of 1, 0.5 goes down to 0.000.
        value = spin.iDelta >= 1 ? value - step : value + step;
        if (value < 0) value = 0;
        SetItemText(kDebounceTime, strprintf("%.3f", value));
        return 1;
    }
    if (header.code == UDN_DELTAPOS && header.idFrom == kPageSpin) {
        // Same direction as the debounce spin: a delta below 1 goes to the next page, a positive
        // one to the previous.
        StepPage(reinterpret_cast<const NotifyUpDown&>(header).iDelta < 1 ? 1 : -1);
        return 1;
    }
    return CSetupPage::OnNotify(header, handled);
}

void CdlgIoSettings::StepPage(int delta) {
    // Changing the page rebuilds the rows, which would discard entries not yet written, so it is
    // refused during editing.
    if (IsEditing()) return;
    // The clamp stops at the first and last page without wrapping, and requires a page count of at
    // least 1.
    const int page = std::clamp(m_nPage + delta, 1, m_nPageCount);
    if (page != m_nPage) {
        m_nPage = page;
        BuildPage();
        // BuildPage leaves the rows without values, so the refresh must follow it.
        RunRefresh();
    }
    SetItemInt(kPageNumber, m_nPage);
}

void CdlgIoSettings::LockInner(bool lock) {
    if (!m_innerTabs) return;
    m_innerTabs->EnableOnlyTab(lock ? 0 : -1);
    m_innerTabs->update();
}

bool CdlgIoSettings::SetEditMode(bool editing) {
    CSetupPage::SetEditMode(editing);
    // Blocks the page spin for as long as StepPage would ignore it.
    EnableItem(kPageSpin, !editing);
    return true;
}

// Writes one cell and calls MarkWritten only on success; the caller reports the failure.
int CdlgIoSettings::WriteCell(const char* cell, uint32_t value) {
    const int result = m_pDevice->WriteValue(cell, value);
    if (result == 0) MarkWritten();
    return result;
}

// True when ConfirmDisable returns 0, which the write takes as leave to go on.
bool CdlgIoSettings::DriveCheck() { return m_pDevice->ConfirmDisable(GetSafeHwnd(), false, false) == 0; }

// Puts the three host fields into the working configuration passed in by SendHostConfig. The
// callback returns false when there is no DIGITAL_OUTPUT node. The numbers are cut to whole ones:
// 12.7 is stored as 12.
int CdlgIoSettings::WriteHostConfig() {
    return SendHostConfig([this](CXmlNode& working) {
        CXmlNode* output = working.FindChild("DIGITAL_OUTPUT");
        if (!output) return false;
        double refresh = 0, sync = 0;
        ParseNumberText(GetItemText(kRefreshTime), &refresh);
        ParseNumberText(GetItemText(kSyncCounter), &sync);
        output->SetAttribute("UpdatedOn", strprintf("%ld", static_cast<long>(SelectedData(kUpdateOn))));
        output->SetAttribute("RefreshTime", strprintf("%ld", static_cast<long>(refresh)));
        output->SetAttribute("SyncCounter", strprintf("%ld", static_cast<long>(sync)));
        return true;
    });
}

// Writes the current page in a fixed order: checks, debounce and termination masks, functions,
// polarity, debounce time. It returns 0 on success, -1 without a device, 1 when refused or when a
// write failed, or the code of a failed system manager command. A failure stops the sequence, and
// values written before it are not rolled back.
int CdlgIoSettings::WriteSettings() {
    m_modeChanged = false;
    if (!m_pDevice) return -1;
    constexpr int kRefused = 1;
    const std::vector<device::IoRow> rows = PageRows();
    // All rows are checked before the first write, so a conflicting choice of functions leaves the
    // drive unchanged.
    for (size_t r = 0; r < rows.size(); ++r) {
        std::string refusal = device::ImplicationRefusal(rows, r);
        if (refusal.empty() && !device::ExclusiveRefusal(rows, r).empty())
            refusal = device::ExclusiveRefusal(rows, r) + " ";
        if (!refusal.empty()) {
            platform::messageBox(refusal + "Write operation aborted", "Write",
                                 platform::MB_OK | platform::MB_ICONEXCLAMATION);
            return kRefused;
        }
    }
    if (IsItemVisible(kDebounceTime) && !CheckNumbers({kDebounceTime})) return kRefused;

    const bool online = !m_pDevice->IsOffline();
    // Debounce mask and termination from the page's boxes.
    const auto maskOf = [&](uint32_t mask, const std::array<int, kRows>& boxes) {
        // Starts from the mask as read and changes only bits whose box is visible, so other pages
        // and unsupported rows keep theirs. On page 2, checking row 1 turns 0x003 into 0x203.
        for (size_t r = 0; r < rows.size(); ++r)
            if (IsItemVisible(boxes[r])) {
                const uint32_t bit = 1u << (m_first + r);
                mask = IsItemChecked(boxes[r]) ? (mask | bit) : (mask & ~bit);
            }
        return mask;
    };
    const CParamDw& debounce = ReadCell("DebounceInputMask");
    const uint32_t debounceMask = maskOf(debounce.GetValue(), kDebounce);
    if (debounceMask != debounce.GetValue() && WriteCell("DebounceInputMask", debounceMask) != 0) {
        ShowPageError("Debounce mask write error");
        return kRefused;
    }
    const uint32_t termination = maskOf(m_cellTermination.GetValue(), kTermination);
    if (termination != m_cellTermination.GetValue() && WriteCell("TerminationValue", termination) != 0) {
        ShowPageError("Termination resistance value write error");
        return kRefused;
    }

    std::vector<size_t> changed;
    for (size_t r = 0; r < rows.size(); ++r) {
        const CParamDw& cell = rows[r].list->cell;
        // A row counts as changed if its cell has no valid value to compare with, or if the codes
        // differ. Rows without a selection are never written.
        if (rows[r].selected && (!cell.IsValid() || cell.GetSignedValue() != rows[r].code)) changed.push_back(r);
    }
    const bool systemManager = m_pDevice->m_hasSystemManager;
    bool gpioStarted = false;
    // Once the setup started the drive hears its end on every path.
    const auto endSetup = [&]() -> int {
        if (!gpioStarted) return 0;
        // Cleared before the command is sent, so the end goes out at most once per start even if
        // the command itself fails.
        gpioStarted = false;
        std::string message;
        return m_pDevice->SystemManager().Execute("SYS_CV_GPIO_SETUP_END", false, CTesk::kSystemCommandTimeoutMs, false,
                                                  &message);
    };
    const auto startSetup = [&]() -> int {
        std::string message;
        const int code = m_pDevice->SystemManager().Execute("SYS_CV_GPIO_SETUP_START", true,
                                                            CTesk::kSystemCommandTimeoutMs, false, &message);
        if (code == 0) gpioStarted = true;
        return code;
    };
    const auto failedFunction = [&](const Cio_List& list, int32_t value) {
        m_pDevice->ReportWriteError(GetSafeHwnd(), 2,
                                    strprintf("%s write error;  the following value has not been written: %d",
                                              list.vocabularyName.c_str(), value),
                                    2);
    };
    // Writes either the generic code or the chosen one to each changed row, and stops at the first
    // failure after reporting it.
    const auto writeFunctions = [&](bool generic) -> bool {
        for (size_t r : changed) {
            // Online, the hardware enable input keeps its function, so its row is passed over.
            if (online && IsEnableRow(m_first + r)) continue;
            const Cio_List& list = *rows[r].list;
            const int32_t value = generic ? list.genericCode : rows[r].code;
            if (WriteCell(list.vocabularyName.c_str(), static_cast<uint32_t>(value)) != 0) {
                failedFunction(list, value);
                return false;
            }
        }
        return true;
    };
    if (!changed.empty()) {
        if (systemManager) {
            // A failed start leaves gpioStarted false, so there is no setup to end and its code is
            // returned directly.
            if (const int code = startSetup(); code != 0) return code;
            if (!DriveCheck() || !writeFunctions(false)) {
                endSetup();
                return kRefused;
            }
        } else {
            if (online) {
                if (!DriveCheck()) return kRefused;
                if (m_pDevice->SetModeOfOperation(GetSafeHwnd(), CTesk::kProcedureMode, false) != 0) return kRefused;
                // Set as soon as the mode has changed, so that ModeChanged() tells the caller to
                // restore it even if a later write fails.
                m_modeChanged = true;
            }
            // Without a system manager the first pass sets every changed row to its generic code
            // and the second assigns the functions. If two rows trade functions, both have given
            // up the old one before either takes the new one.
            if (!writeFunctions(true) || !writeFunctions(false)) return kRefused;
        }
    }
    const CParamDw& polarity = ReadCell("PolarityInputValue");
    uint32_t polarityMask = polarity.GetValue();
    // Polarity follows the rule Refresh displays: LOW checked sets the bit, otherwise it is
    // cleared. Rows with hidden buttons keep the bit that was read.
    for (size_t r = 0; r < rows.size(); ++r)
        if (IsItemVisible(kLow[r])) {
            const uint32_t bit = 1u << (m_first + r);
            polarityMask = IsItemChecked(kLow[r]) ? (polarityMask | bit) : (polarityMask & ~bit);
        }
    if (polarityMask != polarity.GetValue()) {
        if (systemManager) {
            // A setup already started for the functions also covers the polarity write; it is
            // started here only when no function changed.
            if (!gpioStarted)
                if (const int code = startSetup(); code != 0) return code;
        } else if (!m_modeChanged) {
            if (!DriveCheck()) return kRefused;
            if (m_pDevice->SetModeOfOperation(GetSafeHwnd(), CTesk::kProcedureMode, false) != 0) return kRefused;
            m_modeChanged = true;
        }
        if (WriteCell("PolarityInputValue", polarityMask) != 0) {
            ShowPageError("Active value write error!");
            endSetup();
            return kRefused;
        }
    }
    // Ends an open setup before the debounce time is written. With none open this returns 0 and
    // the write goes on.
    if (const int code = endSetup(); code != 0) return code;
    if (IsItemVisible(kDebounceTime)) {
        double milliseconds = 0;
        ParseNumberText(GetItemText(kDebounceTime), &milliseconds);
        // Converts with the same ioDebounceTime step that Refresh uses for the display, so an
        // unchanged field is meant to compare equal to the cell and cause no write.
        const uint32_t value = device::DebounceValue(milliseconds, m_pDevice->Tables().ioDebounceTime);
        const CParamDw& edit = EditCell("DebounceInputValue");
        if ((!edit.IsValid() || value != edit.GetValue()) && WriteCell("DebounceInputValue", value) != 0) {
            ShowPageError("Debounce write error");
            return kRefused;
        }
    }
    return 0;
}

}  // namespace drivesetup
