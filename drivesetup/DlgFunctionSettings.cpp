/*
 * Runs a setup page with three settings: which alarms are kept from the Drive OK output, the
 * auxiliary encoder direction and the disable option of the enable input. The controls are built
 * once, with alarm rows and options taken from the device description, and the first showing then
 * requests the three cells. Refreshing copies cell values into controls that lack the focus, and
 * writing goes the other way after checking that each setting has a value. Entry i of the alarm
 * masks belongs to grid row i + 1, because row 0 is the header; display, comparison and writing
 * all rely on this.
 */
#include "drivesetup/DlgFunctionSettings.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>

#include "device/description/DefaultErrorList.h"
#include "device/description/DeviceDescription.h"
#include "device/tesk/Tesk.h"
#include "drivesetup/DriveSetup.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "ui/GridCtrl.h"
#include "widgets/TabCtrlWithDisable.h"

namespace drivesetup {

using namespace ui;

namespace {

constexpr int kColumnTitle = 1, kColumnCheck = 2;
constexpr int kCheckColumnWidth = 105;

// Finds the "Retentive" subgroup inside the first top-level group titled "Alarms" or "Faults". The
// result points into the given list, so the document that owns the list must outlive its use. A
// null list gives null.
const CXmlNode* RetentiveGroup(const CXmlNode* list) {
    for (int i = 0; list && i < list->GetChildCount(); ++i) {
        const CXmlNode* group = list->GetChild(i);
        if (group->GetName() != "GROUP") continue;
        const std::string title = group->GetAttribute("title", "none");
        if (title != "Alarms" && title != "Faults") continue;
        for (int j = 0; j < group->GetChildCount(); ++j) {
            const CXmlNode* child = group->GetChild(j);
            if (child->GetName() == "GROUP" && child->GetAttribute("title", "none") == "Retentive") return child;
        }
        // The first matching group decides: if it has no "Retentive" child, later groups are not
        // searched.
        return nullptr;
    }
    return nullptr;
}

}  // namespace

CdlgFunctionSettings::CdlgFunctionSettings(widgets::CDisableTab* innerTabs)
    : CSetupPage(device::SetupPage::DigitalIo), m_innerTabs(innerTabs) {}

CGridCtrl* CdlgFunctionSettings::Grid() const { return Item<CGridCtrl>(kGrid); }

// Builds the controls first and fills them afterwards. The grid has to be registered before
// LoadAlarmRows runs, because that method finds it through its item id.
void CdlgFunctionSettings::InitPage() {
    auto* page = new QVBoxLayout(this);
    auto* okBox = new QGroupBox("Drive OK output:", this);
    auto* okLayout = new QVBoxLayout(okBox);
    auto* grid = new CGridCtrl(okBox);
    RegisterItem(kGrid, grid);
    okLayout->addWidget(grid);
    page->addWidget(okBox, 1);
    auto* lower = new QHBoxLayout;
    page->addLayout(lower);
    auto* quadrature = new QGroupBox("Quadrature input:", this);
    auto* q = new QHBoxLayout(quadrature);
    q->addWidget(Control(ItemKind::Static, 0, "Auxiliary encoder direction:"));
    q->addWidget(Control(ItemKind::RadioButton, kForward, "FORWARD"));
    q->addWidget(Control(ItemKind::RadioButton, kReverse, "REVERSE"));
    SetRadioGroup({kForward, kReverse});
    lower->addWidget(quadrature);
    auto* enable = new QGroupBox("Enable input:", this);
    auto* e = new QHBoxLayout(enable);
    e->addWidget(Control(ItemKind::Static, 0, "Disable option:"));
    e->addWidget(Control(ItemKind::ComboBox, kDisableOption), 1);
    lower->addWidget(enable, 1);

    grid->SetColumnCount(3);
    grid->SetRowCount(1);
    grid->SetFixedRowCount(1);
    grid->SetItemText(0, 0, "reserved data column");
    grid->SetItemText(0, kColumnTitle, "Alarm list");
    grid->SetItemText(0, kColumnCheck, "Disable OK output");
    grid->SetColumnWidth(0, 0);
    grid->SetColumnWidth(kColumnTitle, 420);
    // The check column is at least 105 pixels wide and grows with the font, so that its heading
    // fits with 16 pixels to spare.
    grid->SetColumnWidth(kColumnCheck,
                         std::max(kCheckColumnWidth, grid->fontMetrics().horizontalAdvance("Disable OK output") + 16));
    grid->setSelectionMode(QAbstractItemView::NoSelection);
    // The alarm list takes the grid's width beside the check column.
    grid->horizontalHeader()->setSectionResizeMode(kColumnTitle, QHeaderView::Stretch);
    grid->setColumnHidden(0, true);
    // Done before the device check, since the built-in error list can supply the rows without a
    // device.
    LoadAlarmRows();
    if (!m_pDevice) return;
    std::vector<std::string> titles, values;
    CDescriptionTables::GetSetupList(nullptr, m_pDevice->m_dataElement, "EnableInputDisableOption", &titles, &values);
    // Titles and values are parallel lists; the loop ends with the shorter one, so an unpaired
    // entry is dropped.
    for (size_t i = 0; i < titles.size() && i < values.size(); ++i) {
        const int index = AddString(kDisableOption, titles[i]);
        const int32_t code = static_cast<int32_t>(std::atol(values[i].c_str()));
        SetItemData(kDisableOption, index, code);
        // Lets Refresh go from a drive code to the list position. If a code occurs twice, the
        // later entry is the one selected.
        m_optionIndex[code] = index;
    }
}

// Adds one grid row for each retentive error that belongs to the alarm cell and stores its mask
// and value in the same order. The device's own ERRORLIST comes first; the built-in one is used
// only when the device has none.
void CdlgFunctionSettings::LoadAlarmRows() {
    CGridCtrl* grid = Grid();
    const CXmlNode* list =
        m_pDevice && m_pDevice->m_dataElement ? m_pDevice->m_dataElement->FindChild("ERRORLIST") : nullptr;
    // Declared at method level because list and retentive may point into it until the loop below
    // is done.
    CXmlDocument builtIn;
    if (!list && builtIn.LoadXml(device::DefaultErrorListXml()) == S_OK) {
        // ERRORLIST may be the root element itself or a child of it.
        list =
            builtIn.GetRoot().GetName() == "ERRORLIST" ? &builtIn.GetRoot() : builtIn.GetRoot().FindChild("ERRORLIST");
    }
    const CXmlNode* retentive = RetentiveGroup(list);
    if (!retentive || !grid) return;
    const std::string alarmCell = GlobalErrorListCellNames().alarm;
    m_rows.clear();
    for (int i = 0; i < retentive->GetChildCount(); ++i) {
        const CXmlNode* error = retentive->GetChild(i);
        // Errors reported through another cell are skipped, because their mask bits would not
        // refer to the alarm word.
        if (error->GetName() != "ERROR" || error->GetAttribute("address") != alarmCell) continue;
        const int row = grid->InsertRow(error->GetAttribute("title"));
        grid->SetItemText(row, kColumnTitle, error->GetAttribute("title"));
        grid->SetItemState(row, kColumnTitle, GVIS_READONLY);
        grid->SetItemState(row, 0, GVIS_READONLY);
        grid->SetCellType(row, kColumnCheck, GridCellType::Check);
        m_rows.push_back({static_cast<uint32_t>(error->GetAttributeLong("mask", 0)),
                          static_cast<uint32_t>(error->GetAttributeLong("value", 0))});
    }
}

std::vector<std::string> CdlgFunctionSettings::MonitoredCells() {
    return {"DisableDriveOkFaultMask", "MasterEncInPolarity", "IngHwDisableOptCode"};
}

// Later showings return at once, so the focus is dropped and the cells are requested only the
// first time.
void CdlgFunctionSettings::OnShown(bool first) {
    if (!first) return;
    DropFocus();
    ReadOnce(MonitoredCells());
    RunRefresh();
}

// The value has two meanings: with status true it is a cell status shown as text in each row,
// otherwise it is the mask that sets the ticks.
void CdlgFunctionSettings::ShowMaskInGrid(uint32_t value, bool status) {
    CGridCtrl* grid = Grid();
    if (!grid) return;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        const int row = static_cast<int>(i) + 1;
        if (status) {
            // The literals 1 and 2 have to agree with kStatusMissing and kStatusReadError, the two
            // statuses Refresh passes.
            grid->SetItemText(row, kColumnCheck, value == 1 ? "nonexistent" : value == 2 ? "read error" : "");
            grid->SetItemState(row, kColumnCheck, GVIS_READONLY);
        } else {
            // Removes the text and the read-only state that an earlier status display may have
            // left, so the row can be ticked again. A row with mask 4 and value 4 is ticked for
            // cell value 6 and not for 2.
            grid->SetItemText(row, kColumnCheck, "");
            grid->SetCheck(row, kColumnCheck, (value & m_rows[i].mask) == m_rows[i].value);
            grid->SetItemState(row, kColumnCheck, 0);
        }
    }
    grid->viewport()->update();
}

// Each setting is handled separately: a control that has the focus is left alone, so a refresh
// does not overwrite what the user is changing, and a control is touched only when it differs from
// the cell.
void CdlgFunctionSettings::Refresh() {
    if (!m_pDevice) return;
    const CParamDw& polarity = ReadCell("MasterEncInPolarity");
    if (m_focus != kForward && m_focus != kReverse && polarity.IsValid()) {
        m_pSheet->Cells().ShowValue("MasterEncInPolarity");
        const uint32_t value = polarity.GetValue();
        const bool forward = IsItemChecked(kForward) != 0, reverse = IsItemChecked(kReverse) != 0;
        // Also false when neither button is checked, so the first valid value sets one. A polarity
        // other than 0 or 1 leaves the buttons as they are.
        const bool agrees = (value == 0 && forward && !reverse) || (value == 1 && reverse && !forward);
        if (!agrees && (value == 0 || value == 1))
            CheckRadioButton(kForward, kReverse, value == 0 ? kForward : kReverse);
    }
    const CParamDw& option = ReadCell("IngHwDisableOptCode");
    if (m_focus != kDisableOption && option.IsValid()) {
        m_pSheet->Cells().ShowValue("IngHwDisableOptCode");
        // Looked up as a signed number because the map's keys are signed; a negative option code
        // would not be found otherwise.
        const auto found = m_optionIndex.find(option.GetSignedValue());
        // A code the description does not list clears the selection, and Write then refuses until
        // the user picks an option.
        const int index = found != m_optionIndex.end() ? found->second : -1;
        if (GetCurSel(kDisableOption) != index) SetCurSel(kDisableOption, index);
    }
    const CParamDw& mask = ReadCell("DisableDriveOkFaultMask");
    if (m_focus != kGrid) {
        if (mask.GetStatus() == kStatusMissing || mask.GetStatus() == kStatusReadError) {
            ShowMaskInGrid(mask.GetStatus(), true);
        } else if (mask.IsValid()) {
            m_pSheet->Cells().ShowValue("DisableDriveOkFaultMask");
            // Rebuilds the mask that the present ticks stand for and redraws only on a difference.
            // With row masks 1, 2 and 4 and the first and third ticked it is 5, so a cell value of
            // 5 changes nothing while 7 redraws the rows.
            uint32_t implied = 0;
            for (size_t i = 0; i < m_rows.size(); ++i)
                implied = Grid()->GetCheck(static_cast<int>(i) + 1, kColumnCheck) ? (implied | m_rows[i].mask)
                                                                                  : (implied & ~m_rows[i].mask);
            if (mask.GetValue() != implied) ShowMaskInGrid(mask.GetValue(), false);
        }
    }
}

// A click on a check cell switches the page to edit mode unless it is already there; other
// notifications go to the base class.
LRESULT CdlgFunctionSettings::OnNotify(NotifyHeader& header, bool& handled) {
    if (header.idFrom == kGrid && header.code == GVN_CHECKCLICKED) {
        // A tick is the user's, ready or not.
        if (!IsEditing()) SetEditMode(true);
        return 1;
    }
    return CSetupPage::OnNotify(header, handled);
}

bool CdlgFunctionSettings::OnControl(int id, int notification) {
    if ((id == kForward || id == kReverse) && notification == BN_CLICKED) {
        OnEditChange();
        return true;
    }
    return false;
}

// Does nothing when the page was created without inner tabs.
void CdlgFunctionSettings::LockInner(bool lock) {
    if (!m_innerTabs) return;
    m_innerTabs->EnableOnlyTab(lock ? 1 : -1);
    m_innerTabs->update();
}

// Checks all three settings before the first write, so an undefined one leaves the drive
// unchanged. The writes then run in the order mask, direction, option. A failed write ends the
// method, but those before it have already taken effect.
void CdlgFunctionSettings::Write() {
    if (!m_pDevice) return;
    // The present mask must be known, because the new one is built on top of it.
    const CParamDw& maskCell = EditCell("DisableDriveOkFaultMask");
    if (!maskCell.IsValid()) {
        const int status = maskCell.GetStatus();
        platform::messageBox(status == kStatusMissing     ? "Disable drive Ok fault mask - nonexistent item"
                             : status == kStatusReadError ? "Disable drive Ok fault mask - read error"
                                                          : "Disable drive Ok fault mask - undefined value",
                             "Write", platform::MB_OK | platform::MB_ICONSTOP);
        return;
    }
    // Values nobody gave are not written.
    const bool forward = IsItemChecked(kForward) != 0, reverse = IsItemChecked(kReverse) != 0;
    if (!forward && !reverse) {
        platform::messageBox("Quadrature input - undefined value", "Write", platform::MB_OK | platform::MB_ICONSTOP);
        return;
    }
    if (GetCurSel(kDisableOption) < 0) {
        platform::messageBox("Enable input - undefined value", "Write", platform::MB_OK | platform::MB_ICONSTOP);
        return;
    }
    // Starts from the cell's value so that bits without a row here survive: with cell 0x90 and one
    // row of mask 0x10 left unticked, 0x80 is written.
    uint32_t mask = maskCell.GetValue();
    for (size_t i = 0; i < m_rows.size(); ++i)
        mask = Grid()->GetCheck(static_cast<int>(i) + 1, kColumnCheck) ? (mask | m_rows[i].mask)
                                                                       : (mask & ~m_rows[i].mask);
    if (m_pDevice->WriteValue("DisableDriveOkFaultMask", mask) != 0) {
        ShowPageError("Disable drive Ok fault mask - write error");
        return;
    }
    // Called right after the first success, since the drive has changed from here on even if a
    // later write fails.
    MarkWritten();
    // Uses the same coding as Refresh: 0 is forward, 1 is reverse.
    if (m_pDevice->WriteValue("MasterEncInPolarity", forward ? 0 : 1) != 0) {
        ShowPageError("Quadrature input: write error");
        return;
    }
    // The code InitPage attached to the list entry, not its position. The cast keeps the bit
    // pattern of a negative code.
    const uint32_t option = static_cast<uint32_t>(SelectedData(kDisableOption));
    EditCell("IngHwDisableOptCode").SetValue(option);
    if (m_pDevice->WriteValue("IngHwDisableOptCode", option) != 0) {
        ShowPageError("Enable input: write error");
        return;
    }
    m_nSkipTicks = 2;
    // Reached only when all three writes have succeeded.
    SetEditMode(false);
}

}  // namespace drivesetup
