/*
 * Shows watched variables as a tree in a grid and keeps m_list, the list of values the device
 * reads, in step with the rows in view. Names that are typed, pasted, dropped or loaded pass
 * through AddVariable, which makes a row and gives its number and this object to the device's Dbi.
 * The name cell of a row stores a slot number that leads to its record in m_records. While the
 * window is shown, a timer runs Refresh, which copies values and states from m_list to the cells,
 * and edited values return to m_list as pending writes. Whatever moves, adds or hides rows must be
 * followed by UpdateActiveList, since m_list refers to rows by number.
 */
#include "plcui/WatchVar.h"

#include <QMenu>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>

#include "device/tesk/Tesk.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "plcui/ProgramDialogs.h"
#include "plc/WatchValue.h"

namespace {

const char* const kCaptions[] = {" Variable", " Type", " Value", " Quality"};
// Record returns a reference to this for a row without a record, so its callers need no null
// check.
const CVarRowData kDefaultRecord;

}  // namespace

CWatchVar::CWatchVar(CTesk& device, const std::string& name, QWidget* parent)
    : ui::Dialog(parent), m_device(device), m_name(name) {
    if (parent) MakeChildOf(parent);
    m_grid = new widgets::CMyGridCtrl(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_grid);
    RegisterItem(kGridId, m_grid);
    m_grid->AttachNotify(this, kGridId);
    m_grid->SetColumnCount(4);
    // Row 0 is the header and variables start at row 1, which is why the row checks below refuse
    // anything under 1.
    m_grid->SetFixedRowCount(1);
    m_grid->SetRowCount(1);
    m_grid->SetTreeColumn(true);
    m_grid->SetEditable(true);
    const int widths[] = {WatchFileTab::kNameWidth, WatchFileTab::kColumnWidth, WatchFileTab::kColumnWidth,
                          WatchFileTab::kColumnWidth};
    for (int col = 0; col < 4; ++col) {
        m_grid->SetItemText(0, col, kCaptions[col]);
        m_grid->SetColumnWidth(col, widths[col]);
    }
    m_grid->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_grid, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) { ShowContextMenu(p); });
    CVMComm& vm = m_device.VmChannel();
    // Byte order, identification byte and message size are taken from the channel once, here.
    m_list->SetChannel(vm.IsBigEndian(), static_cast<int>(vm.IdentificationByte()),
                       static_cast<int>(vm.MaxMessageSize()));
}

// The window may be destroyed while still shown, so the timer and the device's active list are
// released here as well as in OnShowWindow.
CWatchVar::~CWatchVar() {
    KillTimer(kRefreshTimer);
    m_device.ClearActiveWatchList(m_list.get());
}

void CWatchVar::SetMarker(ui::COLORREF colour, const std::string& text) {
    m_grid->m_crCaption = colour;
    m_grid->m_strCaption = text;
    m_grid->viewport()->update();
}

// Slots count from 1, so that item data 0 can mean "no record": slot 3 is m_records[2]. An entry
// is null once its row was removed. The reference stays good when m_records grows, because the
// records are held by pointer, but not after SetRow replaces the record or the row is removed.
const CVarRowData& CWatchVar::Record(int row) const {
    if (row < 1 || row >= m_grid->GetRowCount()) return kDefaultRecord;
    const intptr_t slot = m_grid->GetItemData(row, kName);
    if (slot <= 0 || static_cast<size_t>(slot) > m_records.size() || !m_records[static_cast<size_t>(slot - 1)])
        return kDefaultRecord;
    return *m_records[static_cast<size_t>(slot - 1)];
}

// Writes only a changed text, so the periodic Refresh leaves steady values untouched.
void CWatchVar::SetCell(int row, int col, const std::string& text) {
    if (m_grid->GetItemText(row, col) != text) m_grid->SetItemText(row, col, text);
}

void CWatchVar::SetRow(int row, const std::string& name, const std::string& typeText, bool readOnly,
                       const CVarRowData& record, const std::string& quality) {
    if (row < 1 || row >= m_grid->GetRowCount()) return;
    intptr_t slot = m_grid->GetItemData(row, kName);
    // A row without a slot gets a new one at the end of m_records. The slot is kept in the row
    // itself because row numbers shift when rows are inserted or deleted.
    if (slot <= 0 || static_cast<size_t>(slot) > m_records.size()) {
        m_records.push_back(nullptr);
        slot = static_cast<intptr_t>(m_records.size());
        m_grid->SetItemData(row, kName, slot);
    }
    // The whole record is replaced, including its display format. A format to be kept must be set
    // again afterwards, as ReloadAll and LoadTab do.
    m_records[static_cast<size_t>(slot - 1)] = std::make_unique<CVarRowData>(record);
    SetCell(row, kName, name);
    SetCell(row, kType, typeText);
    SetCell(row, kValue, "");
    SetCell(row, kQuality, quality);
    for (int col : {kType, kQuality}) m_grid->SetItemState(row, col, ui::GVIS_READONLY);
    // A record with valueClass 0 is read-only whatever the readOnly argument says.
    m_grid->SetItemState(row, kValue, readOnly || record.valueClass == 0 ? ui::GVIS_READONLY : 0);
}

void CWatchVar::InsertRow(const std::string& name, const std::string& typeText, bool readOnly,
                          const CVarRowData& record, int position, int level, bool expanded, int) {
    // A position below 1 would be the header's place or before it, so it is passed on as -1.
    const int row = m_grid->InsertRow(name, position < 1 ? -1 : position);
    // Item data 0 makes SetRow give the new row a slot of its own.
    m_grid->SetItemData(row, kName, 0);
    SetRow(row, name, typeText, readOnly, record, "");
    m_grid->SetRowLevel(row, level);
    if (!expanded) m_grid->Expand(row, false);
}

// The error text goes into the quality column and the type stays empty. The empty type is what
// lets NameTyped accept a corrected name in this row.
void CWatchVar::SetRowError(int row, const std::string& name, const std::string& errorText) {
    SetRow(row, name, "", true, kDefaultRecord, errorText);
}

void CWatchVar::Redraw() { m_grid->viewport()->update(); }

// The row is made before the lookup because Dbi needs its number. Until something fills it, it is
// a read-only top-level row with the default record, and it stays in the grid whatever the result
// is.
int CWatchVar::AddVariable(const std::string& name) {
    if (ensureDbi && !m_device.Dbi().IsLoaded()) ensureDbi(false);
    const int row = m_grid->InsertRow(name);
    m_grid->SetRowLevel(row, 1);
    SetRow(row, name, "", true, kDefaultRecord, "");
    const int result = m_device.Dbi().AddVariable(name, row, this);
    UpdateActiveList();
    return result;
}

// Takes one name from each line, from the first letter up to the next blank, tab or carriage
// return. The line "12 Motor.Speed INT" gives "Motor.Speed"; a line without letters is skipped.
// The result counts the names tried, including those the lookup did not find.
int CWatchVar::AddVariablesFromText(const std::string& text) {
    int added = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // The last line may lack a newline; its end is then the end of the text, and pos moves
        // past it to stop the loop.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        size_t first = 0;
        while (first < line.size() && !std::isalpha(static_cast<unsigned char>(line[first]))) ++first;
        if (first == line.size()) continue;
        const size_t last = line.find_first_of(" \t\r", first);
        AddVariable(line.substr(first, last == std::string::npos ? std::string::npos : last - first));
        ++added;
    }
    Redraw();
    return added;
}

void CWatchVar::NameTyped(int row, const std::string& text) {
    // Only a row that nothing resolved yet (a new one, or a name not found) takes a typed name; it is
    // resolved as a new variable.
    if (row < 1 || row >= m_grid->GetRowCount() || !m_grid->GetItemText(row, kType).empty()) return;
    // The old row goes first, and AddVariable then makes a fresh one, so the variable may appear
    // at another place in the grid.
    m_grid->DeleteRow(row);
    std::string name = text;
    // If the text is all blanks, this erases everything; in the next line npos + 1 wraps to 0,
    // which is a valid start for an empty string. The typed row then disappears and nothing is
    // added.
    name.erase(0, name.find_first_not_of(" \t"));
    name.erase(name.find_last_not_of(" \t") + 1);
    if (!name.empty()) AddVariable(name);
    Redraw();
}

// Parts that don't apply are left out: a size of 0 and a bit of 8 or more. A record with
// valueClass 1, kind 1, segment 2, offset 16, size 2, bit 8 and format 0 gives the lines "W", "D",
// "seg=2 off=16", "size=2" and "f=0".
std::string CWatchVar::RowInfoText(const CVarRowData& r) {
    std::string text;
    auto line = [&text](const std::string& part) { text += (text.empty() ? "" : "\r\n") + part; };
    if (r.valueClass == 1) line("W");
    if (r.kind == 1) line("D");
    line(strprintf("seg=%u off=%lu", r.segment, static_cast<unsigned long>(r.offset)));
    if (r.size != 0) line(strprintf("size=%lu", static_cast<unsigned long>(r.size)));
    if (r.bit < 8) line(strprintf("bit=%u", r.bit));
    line(strprintf("f=%u", r.displayFormat));
    if (!r.strideText.empty()) text += "\r\ndisp=" + r.strideText;
    return text;
}

int CWatchVar::RemoveSelectedVariables() {
    std::vector<int> rows = m_grid->GetSelectedRows();
    // Highest row first, so a deletion doesn't shift the selected rows still to be handled.
    std::sort(rows.rbegin(), rows.rend());
    int removed = 0;
    for (int row : rows) {
        // Selected rows below the top level are passed over; they go only together with their
        // top-level row.
        if (row < 1 || row >= m_grid->GetRowCount() || Record(row).kind != 1 || m_grid->GetRowLevel(row) != 1) continue;
        // The row and the rows below it in the tree.
        int end = row + 1;
        while (end < m_grid->GetRowCount() && m_grid->GetRowLevel(end) > 1) ++end;
        // With levels 1, 2, 3, 2, 1 in rows 4 to 8, selecting row 4 gives end = 8 and deletes rows
        // 7, 6, 5 and 4. The record is freed but its entry stays as null, because erasing it would
        // change the slot of other rows.
        for (int r = end - 1; r >= row; --r) {
            const intptr_t slot = m_grid->GetItemData(r, kName);
            if (slot > 0 && static_cast<size_t>(slot) <= m_records.size())
                m_records[static_cast<size_t>(slot - 1)].reset();
            m_grid->DeleteRow(r);
        }
        ++removed;
    }
    // Rows have moved up, so the numbers held by m_list have to be made anew.
    UpdateActiveList();
    Redraw();
    return removed;
}

// Returns false for a command it doesn't know; ShowContextMenu then passes that command to
// pageCommand, if one is set.
bool CWatchVar::OnMenuCommand(int command, int row) {
    switch (command) {
    case kDec: SetRowFormat(row, kWatchDec); return true;
    case kHex: SetRowFormat(row, kWatchHex); return true;
    case kBin: SetRowFormat(row, kWatchBin); return true;
    case kString: SetRowFormat(row, kWatchString); return true;
    case kAddVariable: {
        const int added = m_grid->InsertRow("");
        m_grid->SetRowLevel(added, 1);
        SetRow(added, "", "", true, kDefaultRecord, "");
        // When this edit ends, OnNotify calls NameTyped, which replaces the empty row by the
        // resolved variable.
        m_grid->EditCell(added, kName);
        return true;
    }
    case kRemoveSelected: RemoveSelectedVariables(); return true;
    case kRemoveAll:
        if (platform::messageBox("Remove all variables; confirm?", "Watch variables",
                                 platform::MB_YESNO | platform::MB_ICONWARNING | platform::MB_DEFBUTTON2) ==
            platform::IDYES)
            RemoveAllVariables();
        return true;
    case kRowInfo: {
        if (row < 1 || row >= m_grid->GetRowCount()) return true;
        CdlgWatchVarInfo info(RowInfoText(Record(row)), this);
        info.DoModal();
        return true;
    }
    default: return false;
    }
}

void CWatchVar::ShowContextMenu(const QPoint& point) {
    const ui::CCellID cell = m_grid->GetCellFromPt(point);
    const bool onCell = cell.row >= 1 && cell.row < m_grid->GetRowCount();
    if (onCell) m_grid->SetFocusCell(cell.row, cell.col);
    QMenu menu(this);
    auto add = [&menu](const char* text, int command, bool enabled = true) {
        QAction* a = menu.addAction(text);
        a->setData(command);
        a->setEnabled(enabled);
    };
    if (onCell && cell.col == kValue) {
        add("Dec", kDec);
        add("Hex", kHex);
        add("Bin", kBin);
        add("String", kString);
        menu.addSeparator();
    }
    add("Add variable", kAddVariable);
    add("Remove selected variables", kRemoveSelected, onCell);
    add("Remove all variables", kRemoveAll);
    menu.addSeparator();
    add("Save variables", 0x8039);
    add("Save variables as...", 0x8007);
    add("Load variables...", 0x803A);
    menu.addSeparator();
    add("View row debug info...", kRowInfo, onCell);
    menu.addSeparator();
    add("New watch...", 0x8009);
    add("Delete watch", 0x800A);
    add("Rename watch...", 0x800C);
    QAction* chosen = menu.exec(m_grid->viewport()->mapToGlobal(point));
    if (!chosen) return;
    const int command = chosen->data().toInt();
    // Outside the variable rows the row is passed as -1, which goes with the entries disabled
    // above.
    if (!OnMenuCommand(command, onCell ? cell.row : -1) && pageCommand) pageCommand(command);
}

// If the lock is not obtained, nothing is removed at all. The list is emptied under the lock
// before the grid, so it no longer names rows that are being deleted. Records go last, once no row
// holds a slot number, and numbering then starts again at 1.
void CWatchVar::RemoveAllVariables() {
    if (m_list->LockWrite()) return;
    m_list->ClearItems();
    m_list->ClearRequests();
    m_list->UnlockWrite();
    m_grid->DeleteNonFixedRows();
    m_records.clear();
}

void CWatchVar::ReloadAll() {
    // Names and formats live only in the grid and its records, so they are saved before both are
    // emptied.
    const WatchFileTab tab = SaveTab();
    RemoveAllVariables();
    for (const WatchFileVar& v : tab.vars) {
        const int before = m_grid->GetRowCount();
        AddVariable(v.name);
        // The new row is added at the end, so its number is the earlier row count: with 5 rows
        // before, it is row 5. The format comes after AddVariable because SetRow replaces the
        // record.
        if (m_grid->GetRowCount() > before) SetRowFormat(before, v.format);
    }
}

// Only rows in view, not hidden under a collapsed parent and with valueClass 1 are read. A watch
// with many variables thus costs the device no more than what is on screen.
void CWatchVar::UpdateActiveList() {
    int first = 1, last = m_grid->GetRowCount() - 1;
    m_grid->GetVisibleRowRange(&first, &last);
    std::vector<std::pair<int, CVarRowData>> rows;
    for (int row = std::max(first, 1); row <= last && row < m_grid->GetRowCount(); ++row) {
        if (!m_grid->IsRowTreeVisible(row)) continue;
        const CVarRowData& r = Record(row);
        if (r.valueClass == 1) rows.emplace_back(row, r);
    }
    m_list->Rebuild(rows);
}

void CWatchVar::Refresh() {
    m_list->ResetDisplayCursor();
    for (WatchItemView item; m_list->GetNextDisplayItem(&item) == 0;) {
        // m_list may still hold an item for a row that has since been deleted.
        if (item.row < 1 || item.row >= m_grid->GetRowCount()) continue;
        const std::string type = m_grid->GetItemText(item.row, kType);
        const int format = Record(item.row).displayFormat;
        switch (item.state) {
        case CWatchVarRead::kGood:
            SetCell(item.row, kQuality, "Good");
            SetCell(item.row, kValue, FormatWatchValue(type, format, item.value));
            break;
        case CWatchVarRead::kReadError:
            SetCell(item.row, kQuality, "Bad: read error");
            // After a read error the value held by the item is still shown, marked as bad; only a
            // lost connection empties the cell.
            SetCell(item.row, kValue, FormatWatchValue(type, format, item.value));
            break;
        case CWatchVarRead::kNotConnected:
            SetCell(item.row, kQuality, "Bad: not connected");
            SetCell(item.row, kValue, "");
            break;
        default: break;
        }
    }
}

// A false result makes OnNotify refuse the edit, so the cell never opens. Otherwise the edit is
// announced to m_list and must end in a pending write or in CancelEdit.
bool CWatchVar::BeginValueEdit(int row) {
    if (!m_editPermitted || Record(row).valueClass != 1) return false;
    return m_list->BeginEdit(row);
}

bool CWatchVar::EndValueEdit(int row, const std::string& text) {
    const CVarRowData& r = Record(row);
    std::vector<uint8_t> bytes;
    std::string error;
    // When editing is no longer permitted the text isn't parsed and error stays empty, so the edit
    // is dropped without a message. A text that can't be parsed reports its error first.
    if (!m_editPermitted ||
        !ParseWatchValue(text, m_grid->GetItemText(row, kType), r.displayFormat, r.size, &bytes, &error)) {
        if (!error.empty())
            platform::messageBox(error, "Watch variables", platform::MB_OK | platform::MB_ICONEXCLAMATION);
        // The value shown before the edit comes back with the next reads.
        m_list->CancelEdit(row);
        return false;
    }
    return m_list->SetPendingWrite(row, bytes);
}

// Changes only the record. Refresh reads the format each time, so the cell follows at its next
// good read without a rebuild of m_list. A row without a record is ignored.
void CWatchVar::SetRowFormat(int row, int format) {
    const intptr_t slot = m_grid->GetItemData(row, kName);
    if (slot <= 0 || static_cast<size_t>(slot) > m_records.size() || !m_records[static_cast<size_t>(slot - 1)]) return;
    m_records[static_cast<size_t>(slot - 1)]->displayFormat = static_cast<uint8_t>(format);
}

WatchFileTab CWatchVar::SaveTab() const {
    WatchFileTab tab;
    tab.name = m_name;
    for (int col = 0; col < 4; ++col) tab.widths[static_cast<size_t>(col)] = m_grid->GetColumnWidth(col);
    for (int row = 1; row < m_grid->GetRowCount(); ++row) {
        // Rows below the top level are not saved, since loading adds variables by their top-level
        // names only.
        if (m_grid->GetRowLevel(row) != 1) continue;
        const CVarRowData& r = Record(row);
        tab.vars.push_back({m_grid->GetItemText(row, kName), r.displayFormat, r.segment, r.offset, r.size});
    }
    return tab;
}

void CWatchVar::LoadTab(const WatchFileTab& tab) {
    // Noted before any row is added: the stored widths are applied only to an empty watch, so
    // loading into a filled one keeps the widths the user sees. A negative width is skipped.
    const bool empty = m_grid->GetRowCount() <= 1;
    m_name = tab.name;
    for (const WatchFileVar& v : tab.vars) {
        const int before = m_grid->GetRowCount();
        AddVariable(v.name);
        if (m_grid->GetRowCount() > before) SetRowFormat(before, v.format);
    }
    if (empty)
        for (int col = 0; col < 4; ++col)
            if (tab.widths[static_cast<size_t>(col)] >= 0)
                m_grid->SetColumnWidth(col, tab.widths[static_cast<size_t>(col)]);
    UpdateActiveList();
}

void CWatchVar::OnTimer(uintptr_t timerId) {
    if (timerId == kRefreshTimer) Refresh();
}

void CWatchVar::OnShowWindow(bool show) {
    // Repeated notices of the same state are ignored, so each start of the timer and the watch is
    // matched by one stop.
    if (show == m_shown) return;
    m_shown = show;
    if (show) {
        // The rows in view only now have their places.
        UpdateActiveList();
        m_device.SetActiveWatchList(m_list);
        SetTimer(kRefreshTimer, kRefreshMs);
        m_device.StartWatch(0);
    } else {
        KillTimer(kRefreshTimer);
        m_device.ClearActiveWatchList(m_list.get());
        m_device.PauseWatch(0);
    }
}

// A larger window brings more rows into view, and these need reading too.
void CWatchVar::OnSize(int, int) { UpdateActiveList(); }

ui::LRESULT CWatchVar::OnNotify(ui::NotifyHeader& header, bool& handled) {
    handled = true;
    if (header.idFrom != kGridId) return 0;
    // Valid only for notices from the grid, whose header is the start of an NM_GRIDVIEW; the check
    // of idFrom above has to come first.
    const auto& nm = reinterpret_cast<ui::NM_GRIDVIEW&>(header);
    switch (header.code) {
    case ui::GVN_BEGINLABELEDIT:
        if (nm.iColumn == kValue) return BeginValueEdit(nm.iRow) ? 0 : -1;
        return 0;
    case ui::GVN_ENDLABELEDIT: {
        // A text cell's new text is already in the cell; only a drop-down hands it over.
        const std::string text = nm.text ? nm.text : m_grid->GetItemText(nm.iRow, nm.iColumn);
        if (nm.iColumn == kValue) EndValueEdit(nm.iRow, text);
        if (nm.iColumn == kName) NameTyped(nm.iRow, text);
        return 0;
    }
    case widgets::kGridLetterTyped: {
        // A letter typed outside a cell starts a new row with its name being typed.
        const int row = m_grid->InsertRow("");
        m_grid->SetRowLevel(row, 1);
        SetRow(row, "", "", true, kDefaultRecord, "");
        // For this notice iColumn carries the typed letter and not a column, so the letter is
        // handed to the new edit as its first character.
        m_grid->OnEditCell(row, kName, QPoint(-1, -1), static_cast<unsigned>(nm.iColumn));
        return 0;
    }
    case widgets::kGridTextDropped:
    case widgets::kGridTextPasted: AddVariablesFromText(nm.text ? nm.text : ""); return 0;
    case widgets::kGridScrolled: UpdateActiveList(); return 0;
    // Nothing was changed, so no write follows; CancelEdit ends what BeginEdit started for this
    // row.
    case widgets::kGridEditUnchanged: m_list->CancelEdit(nm.iRow); return 0;
    default: handled = false; return 0;
    }
}
