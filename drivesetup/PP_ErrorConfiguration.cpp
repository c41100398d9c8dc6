/*
 * Shows two drive masks as check box columns, one row per fault, and a reaction code as a list.
 * InitPage builds the rows from the device description, the monitor fills the three parameters,
 * and Refresh draws them whenever no edit is under way. A click on a box or a new reaction starts
 * an edit, which ends through Write or Cancel. Write turns the ticks back into masks and sends
 * what is needed in one group. Grid row i + 1 always belongs to m_rows[i], because row 0 holds the
 * headers.
 */
#include "drivesetup/PP_ErrorConfiguration.h"

#include <QHeaderView>
#include <QVBoxLayout>
#include <algorithm>

#include "device/description/DeviceDescription.h"
#include "device/tesk/Tesk.h"
#include "drivesetup/DriveSetup.h"
#include "platform/StrPrintf.h"
#include "ui/GridCtrl.h"

namespace drivesetup {

using namespace ui;

CPP_ErrorConfiguration::CPP_ErrorConfiguration() : CSetupPage(device::SetupPage::Errors) { SetFocusDrop(true); }

CGridCtrl* CPP_ErrorConfiguration::Grid() const { return Item<CGridCtrl>(kGrid); }

void CPP_ErrorConfiguration::InitPage() {
    auto* layout = new QVBoxLayout(this);
    auto* grid = new CGridCtrl(this);
    RegisterItem(kGrid, grid);
    // Stretch 1 gives the grid the spare height, while the reaction line keeps its own.
    layout->addWidget(grid, 1);
    auto* reaction = new QHBoxLayout;
    reaction->addWidget(Control(ItemKind::Static, kReactionLabel, "Fault reaction option code:"));
    reaction->addWidget(Control(ItemKind::ComboBox, kReaction), 1);
    layout->addLayout(reaction);

    grid->SetColumnCount(3);
    grid->SetRowCount(1);
    grid->SetFixedRowCount(1);
    grid->SetItemText(0, 0, "Fault");
    grid->SetItemText(0, kColumnEnabled, "Alarm enabled");
    grid->SetItemText(0, kColumnAutoErase, "Alarm autoerase");
    // Only a starting width, since column 0 is set to stretch further down.
    grid->SetColumnWidth(0, 530);
    // At least as wide as their headers in the font in use.
    for (int column : {int(kColumnEnabled), int(kColumnAutoErase)})
        grid->SetColumnWidth(
            column,
            std::max(95,
                     grid->fontMetrics().horizontalAdvance(QString::fromStdString(grid->GetItemText(0, column))) + 16));
    grid->setSelectionMode(QAbstractItemView::NoSelection);
    grid->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    // Without a device description the page keeps its headers but has no fault rows, and the
    // reaction list stays empty.
    if (!m_pDevice || !m_pDevice->m_dataElement) return;
    m_rows = device::ReadFaultRows(m_pDevice->m_dataElement, GlobalErrorListCellNames().alarm);
    for (const device::FaultRow& row : m_rows) {
        // Rows are added in the order of m_rows; Refresh and Ticks compute the grid row from the
        // index and rely on this.
        const int r = grid->InsertRow(row.title);
        grid->SetItemText(r, 0, row.title);
        grid->SetItemState(r, 0, GVIS_READONLY);
        // A fault gets a box only where the description allows the setting; the other cells are
        // made read-only.
        for (auto [column, box] :
             {std::pair{int(kColumnEnabled), row.canDisable}, {int(kColumnAutoErase), row.canAutoErase}}) {
            if (box)
                grid->SetCellType(r, column, GridCellType::Check);
            else
                grid->SetItemState(r, column, GVIS_READONLY);
        }
    }
    std::vector<std::string> titles, values;
    CDescriptionTables::GetSetupList(nullptr, m_pDevice->m_dataElement, "FaultReactionConfiguration", &titles, &values);
    FillList(kReaction, titles, values, nullptr);
    // A drive whose description lists no reactions gets neither the list nor its label. Write then
    // finds no selection and leaves the code out.
    if (GetCount(kReaction) == 0) {
        ShowItem(kReaction, false);
        ShowItem(kReactionLabel, false);
    }
}

std::vector<std::string> CPP_ErrorConfiguration::MonitoredCells() {
    return {"DriveAlarmAutoEraseMask", "DriveAlarmEnableFaultMask", "DriveAlarmFaultReactionOptCode"};
}

// Leads each monitored cell to its own member. A name added to MonitoredCells needs a line here
// too, or it yields nullptr.
CParamDw* CPP_ErrorConfiguration::MonitorTarget(const std::string& name) {
    if (name == "DriveAlarmAutoEraseMask") return &DriveAlarmAutoEraseMask;
    if (name == "DriveAlarmEnableFaultMask") return &DriveAlarmEnableFaultMask;
    if (name == "DriveAlarmFaultReactionOptCode") return &DriveAlarmFaultReactionOptCode;
    return nullptr;
}

// Reads the three cells once on the first showing and draws them at once, so the page need not
// wait for a timer tick.
void CPP_ErrorConfiguration::OnShown(bool first) {
    if (!first) return;
    ReadOnce(MonitoredCells(), [this](const std::string& name) { return MonitorTarget(name); });
    RunRefresh();
}

void CPP_ErrorConfiguration::Refresh() {
    // Drawing from the drive here would overwrite ticks that have not been written yet.
    if (IsEditing()) return;
    CGridCtrl* grid = Grid();
    const bool autoErase = DriveAlarmAutoEraseMask.IsValid() && DriveAlarmAutoEraseMask.GetValue() != m_shownAutoErase;
    const bool enable = DriveAlarmEnableFaultMask.IsValid() && DriveAlarmEnableFaultMask.GetValue() != m_shownEnable;
    // One changed mask is enough to redraw both columns, so both shown values are updated
    // together.
    if (grid && (autoErase || enable)) {
        m_shownAutoErase = DriveAlarmAutoEraseMask.GetValue();
        m_shownEnable = DriveAlarmEnableFaultMask.GetValue();
        for (size_t i = 0; i < m_rows.size(); ++i) {
            const int r = static_cast<int>(i) + 1;
            // A box is ticked when the fault's bits meet the mask: row mask 0x8 against 0xC gives
            // 0x8, ticked, and row mask 0x2 gives 0, clear.
            if (m_rows[i].canDisable) grid->SetCheck(r, kColumnEnabled, (m_rows[i].mask & m_shownEnable) != 0);
            if (m_rows[i].canAutoErase) grid->SetCheck(r, kColumnAutoErase, (m_rows[i].mask & m_shownAutoErase) != 0);
        }
        grid->viewport()->update();
    }
    // While the list has the focus it is left alone, so a choice being made does not jump back.
    if (m_focus != kReaction && DriveAlarmFaultReactionOptCode.IsValid()) {
        const int value = DriveAlarmFaultReactionOptCode.GetSignedValue();
        // The second argument differs from the drive's value, so that an empty selection counts as
        // a mismatch and the search runs. A code absent from the list leaves the selection as it
        // is.
        if (SelectedData(kReaction, value + 1) != value)
            for (int i = 0; i < GetCount(kReaction); ++i)
                if (GetItemData(kReaction, i) == value) {
                    SetCurSel(kReaction, i);
                    break;
                }
    }
}

LRESULT CPP_ErrorConfiguration::OnNotify(NotifyHeader& header, bool& handled) {
    if (header.idFrom == kGrid && header.code == GVN_CHECKCLICKED) {
        OnEditChange();
        return 0;
    }
    return CSetupPage::OnNotify(header, handled);
}

bool CPP_ErrorConfiguration::OnControl(int id, int notification) {
    if (id == kReaction && notification == CBN_SELCHANGE) {
        OnEditChange();
        return true;
    }
    return false;
}

bool CPP_ErrorConfiguration::SetEditMode(bool editing) {
    // The timer runs on through the edit and its ticks are ignored there.
    if (!m_pSheet) return true;
    // Set ahead of the early return below, so the device's flag follows every call that has a
    // sheet.
    if (m_pDevice) m_pDevice->m_pageEditing = editing;
    if (editing) {
        // Each further click on a box calls for edit mode again; only the first locks the sheet
        // and shows the buttons.
        if (!m_bNotEditing) return true;
        m_bNotEditing = false;
        LockSheet(true);
        m_pSheet->ShowItem(CPS_DriveSetup::kWrite, true);
        m_pSheet->ShowItem(CPS_DriveSetup::kCancel, true);
        return true;
    }
    m_bNotEditing = true;
    m_pSheet->ShowItem(CPS_DriveSetup::kWrite, false);
    m_pSheet->ShowItem(CPS_DriveSetup::kCancel, false);
    LockSheet(false);
    return true;
}

// Returns one number per fault in the order of m_rows: 1 ticked, 0 clear, -1 no box in this
// column. The -1 keeps a fault that cannot be set apart from one the user has cleared.
std::vector<int> CPP_ErrorConfiguration::Ticks(int column) const {
    std::vector<int> ticks;
    const CGridCtrl* grid = Grid();
    for (size_t i = 0; i < m_rows.size(); ++i) {
        const bool box = column == kColumnEnabled ? m_rows[i].canDisable : m_rows[i].canAutoErase;
        ticks.push_back(box && grid ? (grid->GetCheck(static_cast<int>(i) + 1, column) ? 1 : 0) : -1);
    }
    return ticks;
}

void CPP_ErrorConfiguration::Write() {
    if (!m_pDevice) return;
    std::vector<uint32_t> masks;
    for (const device::FaultRow& row : m_rows) masks.push_back(row.mask);
    // The mask last read from the drive is the starting point, and the row masks and ticks must
    // have the same order and length.
    uint32_t autoErase = device::MaskFromTicks(DriveAlarmAutoEraseMask.GetValue(), masks, Ticks(kColumnAutoErase));
    uint32_t enable = device::MaskFromTicks(DriveAlarmEnableFaultMask.GetValue(), masks, Ticks(kColumnEnabled));
    uint32_t reaction = 0;
    struct Item {
        const char* cell;
        int result = 0;
    };
    std::vector<Item> items;
    // The group holds pointers to the result fields inside this vector. Room for all three items
    // keeps push_back from moving them; a fourth item needs a larger reserve.
    items.reserve(3);
    m_pDevice->ClearDefaultGroup();
    // A mask that was never read is not sent, nor is one the ticks leave unchanged, such as 0xC
    // that comes out as 0xC again.
    if (DriveAlarmAutoEraseMask.IsValid() && autoErase != DriveAlarmAutoEraseMask.GetValue()) {
        items.push_back({"DriveAlarmAutoEraseMask"});
        m_pDevice->AddWriteItem("DriveAlarmAutoEraseMask", &autoErase, 4, &items.back().result);
        MarkWritten();
    }
    if (DriveAlarmEnableFaultMask.IsValid() && enable != DriveAlarmEnableFaultMask.GetValue()) {
        items.push_back({"DriveAlarmEnableFaultMask"});
        m_pDevice->AddWriteItem("DriveAlarmEnableFaultMask", &enable, 4, &items.back().result);
        MarkWritten();
    }
    // Sent whenever an entry is selected, without comparing it with the value read.
    if (GetCurSel(kReaction) >= 0) {
        reaction = static_cast<uint32_t>(SelectedData(kReaction));
        items.push_back({"DriveAlarmFaultReactionOptCode"});
        m_pDevice->AddWriteItem("DriveAlarmFaultReactionOptCode", &reaction, 4, &items.back().result);
    }
    // The values and results are locals of this method, so the group has to run here and is
    // cleared before they go out of scope.
    const int executed = items.empty() ? 0 : m_pDevice->ExecuteDefaultGroup();
    m_pDevice->ClearDefaultGroup();
    // A refused write is said and the edit kept, so nothing is lost silently.
    if (executed != 0) {
        ShowPageError("Error writing values)");
        return;
    }
    // The group as a whole can succeed while one cell is refused. The first refused cell is named
    // and the page stays in edit mode.
    for (const Item& item : items)
        if (item.result != 0) {
            ShowPageError(strprintf("Error writing %s", item.cell));
            return;
        }
    m_nSkipTicks = 2;
    SetEditMode(false);
}

void CPP_ErrorConfiguration::Cancel() {
    // The next tick redraws every box from the drive's masks.
    if (DriveAlarmAutoEraseMask.IsValid()) m_shownAutoErase = DriveAlarmAutoEraseMask.GetValue() + 1;
    // Adding 1 makes the shown mask differ from the real one: 0x5 becomes 0x6, and 0xFFFFFFFF
    // wraps to 0, which differs too.
    if (DriveAlarmEnableFaultMask.IsValid()) m_shownEnable = DriveAlarmEnableFaultMask.GetValue() + 1;
    SetEditMode(false);
}

}  // namespace drivesetup
