/*
 * Shows a section of the device description as a grid of description, value and unit, and writes
 * edited values back. OnInitDialog builds the rows once; after that the polling cycle of the base
 * page reads the cells and RefreshStep copies changed values into the grid. An edit lives only as
 * cell text: OnNotify checks it and enters edit mode, and WriteValues parses the texts again and
 * sends them. The derived pages differ by their Config, their buttons and, for the control mode,
 * one extra polled cell.
 */
#include "avrsupply/AvrParamPages.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "device/tesk/Tesk.h"
#include "platform/AppFolders.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "ui/ComboReadState.h"
#include "xml/XmlDocument.h"

namespace avrsupply {

namespace {

constexpr int kValueColumnWidth = 80, kUnitColumnWidth = 65;
constexpr ui::COLORREF kWhite = 0xFFFFFF;
constexpr Qt::Alignment kCentred = Qt::AlignHCenter | Qt::AlignVCenter;

// Null when there is no device or no loaded description; AddRows hands that result straight to
// LoadRows.
const CXmlNode* Section(CTesk* device, const char* path) {
    if (!device || !device->Description().dataElement) return nullptr;
    return device->Description().dataElement->FindChild(path);
}

}  // namespace

// A read-only page is passed on as not pausable, since it has no edit that a refresh could
// overwrite.
CAvrParamPage::CAvrParamPage(IAvrSetupWindow* window, CTesk* device, platform::Clock& clock, const Config& config,
                             QWidget* parent)
    : CAvrPage(window, device, clock, !config.readOnly, parent), m_config(config) {}

// Polling has to stop here: a stop step run from this destructor still reaches this class's
// StopGroup, while in the base destructor that method is pure virtual again.
CAvrParamPage::~CAvrParamPage() { StopPolling(); }

ui::COLORREF CAvrParamPage::ReadOnlyColour() const { return ui::FromQColor(palette().button().color()); }

// The order matters: the layout needs the grid to exist, AddRows needs the columns and the heading
// row, and ApplyAccessLevel works on the rows and on the buttons that BuildLayout has listed.
bool CAvrParamPage::OnInitDialog() {
    m_grid = new ui::CGridCtrl(this);
    RegisterItem(m_config.gridId, m_grid);
    m_grid->AttachNotify(this, m_config.gridId);
    BuildPage();
    SetupGrid();
    AddRows();
    if (m_config.accessThreshold >= 0) ApplyAccessLevel();
    return true;
}

void CAvrParamPage::BuildPage() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    BuildLayout(*layout);
}

void CAvrParamPage::BuildLayout(QVBoxLayout& layout) { layout.addWidget(m_grid, 1); }

// The ids given here are the ones that arrive in the page's OnCommand; the stretch keeps the
// buttons at the left.
QHBoxLayout* CAvrParamPage::AddButtonRow(QVBoxLayout& layout,
                                         std::initializer_list<std::pair<int, const char*>> buttons) {
    auto* row = new QHBoxLayout;
    for (const auto& [id, text] : buttons) row->addWidget(CreateControl(ui::ItemKind::PushButton, id, text));
    row->addStretch(1);
    layout.addLayout(row);
    return row;
}

void CAvrParamPage::SetupGrid() {
    m_grid->SetColumnCount(3);
    m_grid->SetFixedRowCount(1);
    // Only the heading row exists at first; AddRows raises the count as it places the rows.
    m_grid->SetRowCount(1);
    m_grid->setSelectionMode(QAbstractItemView::NoSelection);
    m_grid->setSortingEnabled(false);
    const char* headings[] = {"Description", "Value", "Unit"};
    for (int c = 0; c < 3; ++c) {
        m_grid->SetItemText(0, c, headings[c]);
        m_grid->SetItemState(0, c, ui::GVIS_READONLY);
        if (c > 0) m_grid->SetItemFormat(0, c, kCentred);
    }
    m_grid->SetColumnWidth(1, kValueColumnWidth);
    m_grid->SetColumnWidth(2, kUnitColumnWidth);
    // The description takes what the value and unit columns leave, at every size.
    m_grid->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
}

// The Qt layout places the controls, so a new size needs no work here.
void CAvrParamPage::OnSize(int, int) {}

// Rows sit at the grid row they carry, not at their index: one with gridRow 5 makes the grid 6
// rows high. Because the count is set anew for each row, they must come in ascending gridRow
// order.
void CAvrParamPage::AddRows() {
    m_rows.clear();
    if (!m_tesk) return;
    m_rows = avrcells::LoadRows(*m_tesk, Section(m_tesk, m_config.section), m_config.readOnly);
    const ui::COLORREF grey = ReadOnlyColour();
    for (size_t i = 0; i < m_rows.size(); ++i) {
        const _ParamDiag& row = *m_rows[i];
        m_grid->SetRowCount(row.gridRow + 1);
        m_grid->SetItemText(row.gridRow, 0, row.description);
        m_grid->SetItemState(row.gridRow, 0, ui::GVIS_READONLY);
        m_grid->SetItemText(row.gridRow, 2, row.unit);
        m_grid->SetItemState(row.gridRow, 2, ui::GVIS_READONLY);
        m_grid->SetItemFormat(row.gridRow, 2, kCentred);
        m_grid->SetItemFormat(row.gridRow, 1, kCentred);
        // The value cell remembers its index in m_rows, by which OnNotify finds the row again;
        // m_rows must therefore not be reordered without refilling the grid.
        m_grid->SetItemData(row.gridRow, 1, static_cast<intptr_t>(i));
        // On a read-only page the value cells are locked but keep their normal colour. Grey marks
        // the exceptions on a page that can otherwise be edited.
        if (m_config.readOnly) {
            m_grid->SetItemState(row.gridRow, 1, ui::GVIS_READONLY);
        } else if (!avrcells::RowEditable(row)) {
            m_grid->SetItemState(row.gridRow, 1, ui::GVIS_READONLY);
            for (int c = 0; c < 3; ++c) m_grid->SetItemBkColour(row.gridRow, c, grey);
        }
    }
}

// A linear search by exact name; the pointer belongs to m_rows and is valid until AddRows clears
// them.
const _ParamDiag* CAvrParamPage::FindRow(const std::string& name) const {
    for (const auto& row : m_rows)
        if (row->name == name) return row.get();
    return nullptr;
}

// A negative threshold grants access even without a device. With a threshold of 2, level 2 passes
// and level 1 does not, and a missing device is refused.
bool CAvrParamPage::AccessGranted() const {
    return m_config.accessThreshold < 0 || (m_tesk && m_tesk->m_accessLevel >= m_config.accessThreshold);
}

// Sets state and colour in both directions, so it can be called again whenever the level rises or
// falls. Redrawing is off meanwhile, to paint the grid once instead of cell by cell.
void CAvrParamPage::ColourRows(bool editable) {
    const ui::COLORREF grey = ReadOnlyColour();
    m_grid->SetRedraw(false);
    for (const auto& row : m_rows) {
        // A row whose K converts nothing stays read-only at any level.
        const bool rowEditable = editable && RowScaleUsable(row->K);
        m_grid->SetItemState(row->gridRow, 1, rowEditable ? 0 : ui::GVIS_READONLY);
        for (int c = 0; c < 3; ++c) m_grid->SetItemBkColour(row->gridRow, c, rowEditable ? kWhite : grey);
    }
    m_grid->SetRedraw(true);
}

// Does nothing before OnInitDialog has made the grid. Meant for pages with a level rule:
// ColourRows judges a row by its K alone, not by avrcells::RowEditable as AddRows does, so
// OnInitDialog skips this call when the threshold is negative.
void CAvrParamPage::ApplyAccessLevel() {
    if (!m_grid) return;
    const bool granted = AccessGranted();
    for (int id : m_buttons) EnableItem(id, granted);
    ColourRows(granted);
}

// Reads the same cells that StartGroup polls, so values can be shown before the first cyclic
// update.
void CAvrParamPage::ReadOnce() {
    if (m_tesk) avrcells::ReadOnce(*m_tesk, avrcells::RowCells(m_rows, ExtraCells()));
}

// Returns -1 as the group when there is no device.
int CAvrParamPage::StartGroup(uint32_t periodMs) {
    return m_tesk ? m_groups.Start(*m_tesk, avrcells::RowCells(m_rows, ExtraCells()), periodMs) : -1;
}

// The id is not needed, because m_groups itself keeps track of what Start opened.
void CAvrParamPage::StopGroup(int group) {
    (void)group;
    if (m_tesk) m_groups.Stop(*m_tesk);
}

// Three outcomes per cell: a valid value is formatted, a read error leaves the text alone, and any
// other status empties it. Comparing texts rather than raw values means that a change too small to
// show causes no repaint.
bool CAvrParamPage::RefreshRowTexts(ui::CGridCtrl& grid, const std::vector<std::unique_ptr<_ParamDiag>>& rows,
                                    const std::function<void(const _ParamDiag&)>& changed) {
    bool any = false;
    for (const auto& row : rows) {
        // A row that has no place in this grid is passed over.
        if (!grid.IsValid(row->gridRow, 1)) continue;
        const int status = row->cell.GetStatus();
        // A read error keeps the last text.
        if (status == kStatusReadError) continue;
        const std::string text =
            status == kStatusValid ? FormatRowValue(row->cell.GetValue(), row->size, row->isSigned, row->K) : "";
        if (grid.GetItemText(row->gridRow, 1) == text) continue;
        grid.SetItemText(row->gridRow, 1, text);
        if (changed) changed(*row);
        any = true;
    }
    return any;
}

// Extras go first, then the rows; the viewport is repainted once, and only if some text changed.
void CAvrParamPage::RefreshStep() {
    if (!m_grid) return;
    RefreshExtras();
    if (RefreshRowTexts(*m_grid, m_rows, [this](const _ParamDiag& row) { RowRefreshed(row); }))
        m_grid->viewport()->update();
}

// Handles the end of a cell edit. Returning 1 accepts the text and -1 rejects it; other
// notifications, other columns and cells without a known row are answered with 1 and change
// nothing.
ui::LRESULT CAvrParamPage::OnNotify(ui::NotifyHeader& header, bool& handled) {
    handled = true;
    if (header.idFrom != m_config.gridId || header.code != ui::GVN_ENDLABELEDIT) return 1;
    auto& nm = reinterpret_cast<ui::NM_GRIDVIEW&>(header);
    if (nm.iColumn != 1 || m_config.readOnly) return 1;
    const intptr_t index = m_grid->GetItemData(nm.iRow, 1);
    if (index < 0 || static_cast<size_t>(index) >= m_rows.size()) return 1;
    const _ParamDiag& row = *m_rows[static_cast<size_t>(index)];
    const std::string typed = m_grid->GetItemText(nm.iRow, 1);
    uint32_t raw = 0;
    if (!CommitRowText(typed, row.size, row.isSigned, row.K, &raw)) {
        ShowPageMessage(strprintf("Invalid number '%s'", typed.c_str()));
        return -1;  // the old text comes back
    }
    // The accepted number is formatted back from its raw value, so the cell shows what would
    // really be sent after scaling by K, not the digits typed. RowsToWrite later parses this text,
    // as the raw value is not kept.
    const std::string text = FormatRowValue(raw, row.size, row.isSigned, row.K);
    if (text != typed) m_grid->SetItemText(nm.iRow, 1, text);
    BeginEdit(true);
    return 1;
}

// Collects every row the rule admits, edited or not. DictionaryRight goes by the row's own
// writable flag and ignores the cell's state; otherwise a value cell that is not read-only counts,
// so the access level decides through ColourRows. The optional list receives the matching rows in
// the same order as the values.
std::vector<std::pair<std::string, uint32_t>> CAvrParamPage::RowsToWrite(std::vector<const _ParamDiag*>* rows) const {
    std::vector<std::pair<std::string, uint32_t>> values;
    for (const auto& row : m_rows) {
        const bool chosen = m_config.writeRule == WriteRule::DictionaryRight
                                ? row->writable
                                : !(m_grid->GetItemState(row->gridRow, 1) & ui::GVIS_READONLY);
        if (!chosen) continue;
        uint32_t raw = 0;
        // A row that shows no number (never read, say) has nothing to write.
        if (!CommitRowText(m_grid->GetItemText(row->gridRow, 1), row->size, row->isSigned, row->K, &raw)) continue;
        values.emplace_back(row->name, raw);
        if (rows) rows->push_back(row.get());
    }
    return values;
}

// Results are matched to values by position, and 0 means success. A failure does not end the loop:
// with results 0, 5, 0 one message names the second cell and the return value is 1.
int CAvrParamPage::WriteAndReport(const std::vector<std::pair<std::string, uint32_t>>& values) {
    if (!m_tesk || values.empty()) return 0;
    const std::vector<int> results = avrcells::WriteOnce(*m_tesk, values);
    int failures = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        if (results[i] == 0) continue;
        ++failures;
        ReportWriteError(results[i], values[i].second, values[i].first);
    }
    return failures;
}

// The device is unlocked before the values go out. EndWrite comes last, so the window stays locked
// until the failures have been reported.
void CAvrParamPage::WriteValues() {
    if (m_config.writeRule == WriteRule::None) return;
    if (m_tesk) m_tesk->UnlockDevice();
    const auto values = RowsToWrite(nullptr);
    WriteAndReport(values);
    if (m_config.setsModified && m_window) m_window->SetModified();
    EndWrite();
}

// Unlocks the device first, as WriteValues does. Without a device the command is silently dropped.
void CAvrParamPage::RunCommand(const char* command) {
    if (!m_tesk) return;
    m_tesk->UnlockDevice();
    m_tesk->SystemManager().Execute(command, false, 0, false, nullptr);
}

// --- AVR ------------------------------------------------------------------------------------------

CPP_AvrFactory::CPP_AvrFactory(IAvrSetupWindow* window, CTesk* device, platform::Clock& clock, QWidget* parent)
    : CAvrParamPage(window, device, clock, {183, "Extra\\Avr", IDC_GRID, 2, false, WriteRule::EditableCells, false},
                    parent) {}

void CPP_AvrFactory::BuildLayout(QVBoxLayout& layout) {
    CAvrParamPage::BuildLayout(layout);
    AddButtonRow(layout, {{IDC_SAVE_FACTORY, "Save factory"}, {IDC_SAVE_HW_INFO, "Save hardware info"}});
    // Nothing enables "Save hardware info": the device takes its hardware data at the factory only.
    EnableItem(IDC_SAVE_HW_INFO, false);
    // Only this button follows the access level. Listing the other one here would let
    // ApplyAccessLevel enable it.
    m_buttons = {IDC_SAVE_FACTORY};
}

// Clicks on the two buttons are consumed; other ids and other notifications go on to the base
// class.
bool CPP_AvrFactory::OnCommand(int id, int notification) {
    if (notification != ui::BN_CLICKED) return CAvrParamPage::OnCommand(id, notification);
    if (id == IDC_SAVE_FACTORY)
        RunCommand("SYS_CV_EE_SAVE_FACTORY");
    else if (id == IDC_SAVE_HW_INFO)
        RunCommand("SYS_CV_EE_SAVE_HW_INFO");
    else
        return CAvrParamPage::OnCommand(id, notification);
    return true;
}

// --- Alternator -----------------------------------------------------------------------------------

platform::PromptRequest DeleteAlternatorDataQuestion(platform::WindowHandle owner) {
    platform::PromptRequest request;
    request.kind = platform::PromptKind::SystemMessageBox;
    request.caption = platform::kProductTitle;
    request.text = "The alternator data stored in the device will be deleted. Continue?";
    // The second button is the default, which in a Yes/No box is No.
    request.flags = platform::MB_YESNO | platform::MB_ICONQUESTION | platform::MB_DEFBUTTON2;
    request.owner = owner;
    // The data cannot be had back: Enter, Escape, the close box and silence all answer No.
    request.motion = true;
    return request;
}

CPP_AvrAlternator::CPP_AvrAlternator(IAvrSetupWindow* window, CTesk* device, platform::Clock& clock, QWidget* parent)
    : CAvrParamPage(window, device, clock,
                    {186, "Extra\\Alternator", IDC_GRID, 1, false, WriteRule::EditableCells, false}, parent) {}

void CPP_AvrAlternator::BuildLayout(QVBoxLayout& layout) {
    CAvrParamPage::BuildLayout(layout);
    AddButtonRow(layout,
                 {{IDC_RECALCULATE, "Recalculate user parameters"}, {IDC_DELETE_DATA, "Delete alternator data"}});
    // Both buttons follow the access level, together with the rows.
    m_buttons = {IDC_RECALCULATE, IDC_DELETE_DATA};
}

bool CPP_AvrAlternator::OnCommand(int id, int notification) {
    if (notification != ui::BN_CLICKED) return CAvrParamPage::OnCommand(id, notification);
    if (id == IDC_RECALCULATE) {
        RunCommand("SYS_CV_EE_RESTORE_MOTOR");
    } else if (id == IDC_DELETE_DATA) {
        // Deleting cannot be undone: only an explicit Yes sends it.
        if (platform::ask(DeleteAlternatorDataQuestion(GetSafeHwnd())) == platform::IDYES)
            RunCommand("SYS_CV_EE_RESTORE_NO_MOTOR");
    } else {
        return CAvrParamPage::OnCommand(id, notification);
    }
    return true;
}

// --- Control --------------------------------------------------------------------------------------

CPP_AvrControl::CPP_AvrControl(IAvrSetupWindow* window, CTesk* device, platform::Clock& clock, QWidget* parent)
    : CAvrParamPage(window, device, clock,
                    {188, "Extra\\Control", IDC_GRID, -1, false, WriteRule::DictionaryRight, true}, parent) {
    // Without a device the name falls back to a fixed one, so the member is set in either case.
    m_modeCell = device ? device->Description().controlModeCellName : std::string("ControlMode");
}

// Replaces the base layout instead of extending it: the grid goes into the filter group, below the
// mode selector, and takes the remaining height.
void CPP_AvrControl::BuildLayout(QVBoxLayout& layout) {
    auto* modeGroup = static_cast<QGroupBox*>(CreateControl(ui::ItemKind::GroupBox, IDC_MODE_GROUP, "ControlMode"));
    auto* modeLayout = new QHBoxLayout(modeGroup);
    modeLayout->addWidget(CreateControl(ui::ItemKind::ComboBox, IDC_MODE), 1);
    layout.addWidget(modeGroup);
    auto* filterGroup = static_cast<QGroupBox*>(CreateControl(ui::ItemKind::GroupBox, IDC_FILTER_GROUP, "Filter"));
    auto* filterLayout = new QVBoxLayout(filterGroup);
    filterLayout->addWidget(m_grid);
    layout.addWidget(filterGroup, 1);
}

// The base call comes first because it creates the combo box that is filled here.
bool CPP_AvrControl::OnInitDialog() {
    CAvrParamPage::OnInitDialog();
    if (!m_tesk) return true;
    // Sorted by text, as the sorted combo box of the system lists them.
    std::vector<std::pair<std::string, int>> modes;
    for (const auto& [value, text] : m_tesk->Description().controlModeNames) modes.emplace_back(text, value);
    std::stable_sort(modes.begin(), modes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [text, value] : modes) {
        const int index = AddString(IDC_MODE, text);
        // Sorting separates position from value, so each entry carries its mode as item data. With
        // value 0 named \"B\" and value 1 named \"A\", the first entry is \"A\" with data 1.
        SetItemData(IDC_MODE, index, value);
    }
    return true;
}

// Adding the mode cell here is enough to have it read and polled with the rows, since the base
// ReadOnce and StartGroup both ask for this list.
std::vector<avrcells::CellTarget> CPP_AvrControl::ExtraCells() { return {{m_modeCell, &m_mode}}; }

// Shows the polled mode in the combo box. It is left alone while it has the focus, so a refresh
// cannot change the choice under the user's hand, and while the cell holds no valid value.
void CPP_AvrControl::RefreshExtras() {
    if (!m_tesk || GetFocusItem() == IDC_MODE || !m_mode.IsValid()) return;
    const uint32_t value = m_mode.GetValue();
    const int selected = GetCurSel(IDC_MODE);
    if (selected >= 0 && static_cast<uint32_t>(GetItemData(IDC_MODE, selected)) == value) return;
    const auto& names = m_tesk->Description().controlModeNames;
    // Only the low 16 bits select the name: 0x00010002 is looked up as 2.
    const auto it = names.find(static_cast<int>(value & 0xFFFF));
    const int index = it == names.end() ? -1 : FindStringExact(IDC_MODE, -1, it->second);
    if (index >= 0) {
        SetCurSel(IDC_MODE, index);
    } else {
        // A value the table does not name: the empty entry (item data -1), which Write never sends.
        ui::SetComboReadState(*this, IDC_MODE, ui::kComboNotRead);
    }
}

// Choosing a mode sends nothing yet; it only enters edit mode, and the window's Write sends it.
bool CPP_AvrControl::OnCommand(int id, int notification) {
    if (id == IDC_MODE && notification == ui::CBN_SELCHANGE) {
        BeginEdit(true);
        return true;
    }
    return CAvrParamPage::OnCommand(id, notification);
}

// The rows go first and the mode follows in an execution of its own, so a failed row does not keep
// the mode from being sent. The selected mode is sent even if it was not changed.
void CPP_AvrControl::WriteValues() {
    if (m_tesk) m_tesk->UnlockDevice();
    WriteAndReport(RowsToWrite(nullptr));
    const int selected = GetCurSel(IDC_MODE);
    // Nothing selected, or the empty entry with data -1, means that no mode is known, and none is
    // written.
    if (selected >= 0) {
        const intptr_t mode = GetItemData(IDC_MODE, selected);
        if (mode != -1) WriteAndReport({{m_modeCell, static_cast<uint32_t>(mode)}});
    }
    if (m_window) m_window->SetModified();
    EndWrite();
}

// --- Regulator, Diagnostic ------------------------------------------------------------------------

CPP_AvrRegulator::CPP_AvrRegulator(IAvrSetupWindow* window, CTesk* device, platform::Clock& clock, QWidget* parent)
    : CAvrParamPage(window, device, clock,
                    {190, "Extra\\Regulator", IDC_GRID, -1, false, WriteRule::EditableCells, true}, parent) {}

// The readOnly flag locks the value cells and makes the cycle unpausable, and WriteRule::None
// turns WriteValues into an immediate return. This grid has its own id, which OnInitDialog uses to
// register it and OnNotify to recognise it.
CPP_AvrDiagnostic::CPP_AvrDiagnostic(IAvrSetupWindow* window, CTesk* device, platform::Clock& clock, QWidget* parent)
    : CAvrParamPage(window, device, clock,
                    {196, "Extra\\Diagnostic", IDC_DIAGNOSTIC_GRID, -1, true, WriteRule::None, false}, parent) {}

}  // namespace avrsupply
