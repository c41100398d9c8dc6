/*
 * Builds a supply setup window with four tabbed pages that show cells of a device, three of which
 * can also write them. The parameter pages read when shown or on request, while a CPageTimer polls
 * for the brake and diagnostic pages as long as they are shown. The first edit puts the sheet in
 * edit mode, which holds the user on the active tab. Write then goes to the visible page, which
 * unlocks the supply, writes its cells, leaves edit mode and locks the supply again. OpenKolmSetup
 * keeps one sheet at a time, and the sheet posts a message to its panel when it is destroyed.
 */
#include "avrsupply/KolmSetup.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>
#include <tuple>

#include "device/avrsupply/BusDescription.h"
#include "device/tesk/Tesk.h"
#include "platform/AppFolders.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "widgets/Bitmaps.h"
#include "xml/XmlDocument.h"

namespace avrsupply {

namespace {

constexpr const char* kMessageCaption = "ShowMessage";
// UnlockSupply writes the key to this cell before a page writes its values, and LockSupply writes
// 0 to it afterwards.
constexpr const char* kGuardCell = "TestEnablingKey";
constexpr int kValueColumnWidth = 80, kUnitColumnWidth = 65;
constexpr ui::COLORREF kWhite = 0xFFFFFF;
constexpr Qt::Alignment kCentred = Qt::AlignHCenter | Qt::AlignVCenter;

// Null stands for no device, no description or no such section, so callers need a single check
// before they use the result.
const CXmlNode* Section(CTesk* device, const char* path) {
    if (!device || !device->Description().dataElement) return nullptr;
    return device->Description().dataElement->FindChild(path);
}

bool HostAttached(CTesk* device) { return device && device->HostLink().Channel().IsOpen(); }

// Row 0 is the fixed heading row and the only one at this point; AddRowCells adds the data rows
// below it.
void SetupGrid(ui::CGridCtrl& grid) {
    grid.SetColumnCount(3);
    grid.SetFixedRowCount(1);
    grid.SetRowCount(1);
    grid.setSelectionMode(QAbstractItemView::NoSelection);
    grid.setSortingEnabled(false);
    const char* headings[] = {"Description", "Value", "Unit"};
    for (int c = 0; c < 3; ++c) {
        grid.SetItemText(0, c, headings[c]);
        grid.SetItemState(0, c, ui::GVIS_READONLY);
        if (c > 0) grid.SetItemFormat(0, c, kCentred);
    }
    grid.SetColumnWidth(1, kValueColumnWidth);
    grid.SetColumnWidth(2, kUnitColumnWidth);
    // The description takes what the value and unit columns leave, at every size.
    grid.horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
}

void AddRowCells(ui::CGridCtrl& grid, const std::vector<std::unique_ptr<_ParamDiag>>& rows,
                 const std::function<bool(const _ParamDiag&)>& editable, ui::COLORREF grey) {
    for (size_t i = 0; i < rows.size(); ++i) {
        const _ParamDiag& row = *rows[i];
        // The count follows the row in hand, so the last row decides the final size and the rows
        // must come in ascending gridRow order. A row with gridRow 3 needs a count of 4, because
        // the heading is row 0.
        grid.SetRowCount(row.gridRow + 1);
        grid.SetItemText(row.gridRow, 0, row.description);
        grid.SetItemState(row.gridRow, 0, ui::GVIS_READONLY);
        grid.SetItemText(row.gridRow, 2, row.unit);
        grid.SetItemState(row.gridRow, 2, ui::GVIS_READONLY);
        grid.SetItemFormat(row.gridRow, 2, kCentred);
        grid.SetItemFormat(row.gridRow, 1, kCentred);
        // Keeps the index into `rows` with the value cell, so that OnNotify gets from an edited
        // grid row back to its description.
        grid.SetItemData(row.gridRow, 1, static_cast<intptr_t>(i));
        const bool canEdit = editable(row);
        // This state does more than stop typing: WriteValues later skips the rows that carry it.
        if (!canEdit) grid.SetItemState(row.gridRow, 1, ui::GVIS_READONLY);
        for (int c = 0; c < 3; ++c) grid.SetItemBkColour(row.gridRow, c, canEdit ? kWhite : grey);
    }
}

// The code is printed as an unsigned 32-bit number, so a result of -1 appears as 4294967295.
std::string ErrorWritingText(int code, uint32_t value, const std::string& cell) {
    return strprintf("Error %lu writing %lu on '%s'", static_cast<unsigned long>(static_cast<uint32_t>(code)),
                     static_cast<unsigned long>(value), cell.c_str());
}

}  // namespace

// ---- timer ----------------------------------------------------------------------------------------

CPageTimer::CPageTimer(platform::Clock& clock, CAvrPageCycle::Steps steps, CAvrPageCycle::Periods periods)
    : m_cycle(clock, std::move(steps), true, periods) {
    // Single shot, because the wait differs from one step to the next: each timeout runs what is
    // due and then asks the cycle for the new wait.
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        m_cycle.RunDue();
        Arm();
    });
}

CPageTimer::~CPageTimer() { Stop(); }

void CPageTimer::Start() {
    m_cycle.Show();
    Arm();
}

// The timer stops before the cycle is hidden, so no timeout is left pending for a hidden page.
void CPageTimer::Stop() {
    m_timer.stop();
    m_cycle.Hide();
}

void CPageTimer::Arm() {
    const int64_t due = m_cycle.MsUntilDue();
    // A negative wait means that nothing is scheduled, and the timer is not started.
    if (due < 0) return;
    // A step that is already due, with a wait of 0, still goes through the event loop after 1 ms
    // instead of running inside the caller.
    m_timer.start(static_cast<int>(std::max<int64_t>(due, 1)));
}

// ---- pages' common part ---------------------------------------------------------------------------

CKolmPage::CKolmPage(CPS_KolmSetup* sheet, CTesk* device, const std::string& title)
    : ui::PropertyPage(title), m_sheet(sheet), m_tesk(device) {}

void CKolmPage::ShowPageMessage(const std::string& text) {
    platform::messageBox(text, kMessageCaption, platform::MB_OK | platform::MB_ICONEXCLAMATION, GetSafeHwnd());
}

// Goes through the device, so m_tesk must not be null here; the write and test methods check it
// before they can reach this call.
void CKolmPage::ShowDeviceMessage(const std::string& text) {
    m_tesk->ShowErrorMessage(GetSafeHwnd(), text, 1, "", kMessageCaption);
}

// The caller checks m_tesk first and, after a true result, must end with LockSupply on each path.
// On false the error has already been shown and nothing else should be written. The inner block
// releases the device lock before the message is shown, so an open message does not hold up other
// users of the device.
bool CKolmPage::UnlockSupply() {
    int code = 0;
    {
        std::lock_guard lock(m_tesk->Lock());
        code = m_tesk->WriteValue(kGuardCell, CTesk::kSupplyTestEnablingKey);
    }
    if (code == 0) return true;
    ShowDeviceMessage(strprintf("TestEnablingKey write error (%d)", code));
    return false;
}

void CKolmPage::LockSupply() {
    int code = 0;
    {
        std::lock_guard lock(m_tesk->Lock());
        code = m_tesk->WriteValue(kGuardCell, 0);
    }
    // A supply left unlocked takes any later write: the user must know.
    if (code != 0) ShowDeviceMessage(strprintf("TestEnablingKey write error (%d)", code));
}

// ---- parameter pages ------------------------------------------------------------------------------

CPP_KolmParams::CPP_KolmParams(CPS_KolmSetup* sheet, CTesk* device, const std::string& title, const char* section,
                               bool advanced)
    : CKolmPage(sheet, device, title), m_section(section), m_advanced(advanced) {}

CPP_KolmParams::~CPP_KolmParams() = default;

bool CPP_KolmParams::RowEditable(const _ParamDiag& row) const { return m_accessGranted && avrcells::RowEditable(row); }

// The first row with this name wins. The pointer belongs to m_rows and is good only as long as
// that row stays there.
const _ParamDiag* CPP_KolmParams::FindRow(const std::string& name) const {
    for (const auto& row : m_rows)
        if (row->name == name) return row.get();
    return nullptr;
}

void CPP_KolmParams::AddControls(QVBoxLayout& layout) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(CreateControl(ui::ItemKind::PushButton, IDC_REFRESH, "Refresh"));
    layout.addLayout(row);
}

bool CPP_KolmParams::OnInitDialog() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    // The grid has to exist and be registered before AddRowCells fills it, and SetupGrid must come
    // first because it resets the grid to the heading row.
    m_grid = new ui::CGridCtrl(this);
    RegisterItem(IDC_GRID, m_grid);
    m_grid->AttachNotify(this, IDC_GRID);
    layout->addWidget(m_grid, 1);
    AddControls(*layout);
    SetupGrid(*m_grid);
    // "Advanced" takes the access word once: a level chosen later needs a new sheet.
    if (m_advanced) m_accessGranted = m_tesk && m_tesk->m_accessWord != 0;
    if (m_tesk) m_rows = avrcells::LoadRows(*m_tesk, Section(m_tesk, m_section));
    // Asks RowEditable for each row, so m_accessGranted and m_rows must be settled by now. The
    // answer fixes both the read-only state and the back colour, grey for a value that cannot be
    // edited.
    AddRowCells(
        *m_grid, m_rows, [this](const _ParamDiag& row) { return RowEditable(row); },
        ui::FromQColor(palette().button().color()));
    return true;
}

// Values are read afresh at each show; between shows this page does not poll.
void CPP_KolmParams::OnShowWindow(bool show) {
    if (show) LoadValues();
}

// Reads the rows in groups of at most kCellsPerGroup and updates the value column. With a group
// size of 10, for instance, 25 rows would go as 0 to 9, 10 to 19 and 20 to 24. A row that cannot
// be read shows its error code in place of a number.
void CPP_KolmParams::LoadValues() {
    if (!m_tesk || !m_grid) return;
    // Both vectors get their full size at once, because the read items hold the addresses of
    // single elements and a later growth would move them.
    std::vector<uint32_t> values(m_rows.size(), 0);
    // Starting at -1 keeps a row that the read never reaches from passing as a valid 0.
    std::vector<int> results(m_rows.size(), -1);
    for (size_t first = 0; first < m_rows.size(); first += avrcells::kCellsPerGroup) {
        const size_t end = std::min(m_rows.size(), first + avrcells::kCellsPerGroup);
        m_tesk->ClearDefaultGroup();
        for (size_t i = first; i < end; ++i)
            if (const int added = m_tesk->AddReadItem(m_rows[i]->name.c_str(), &values[i], 4, &results[i]); added < 0)
                results[i] = added;
        m_tesk->ExecuteDefaultGroup();
    }
    // Drops the items that point into the local vectors before these go out of scope.
    m_tesk->ClearDefaultGroup();
    bool changed = false;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        const _ParamDiag& row = *m_rows[i];
        const std::string text =
            results[i] != 0 ? strprintf("error %lu", static_cast<unsigned long>(static_cast<uint32_t>(results[i])))
                            : FormatRowValue(values[i], row.size, row.isSigned, row.K);
        // Unchanged cells are left alone, and the grid is repainted only if at least one text
        // differs.
        if (m_grid->GetItemText(row.gridRow, 1) == text) continue;
        m_grid->SetItemText(row.gridRow, 1, text);
        changed = true;
    }
    if (changed) m_grid->viewport()->update();
}

// Handles the end of an edit in the value column. A result of 1 accepts the new text and -1
// refuses it; notifications from elsewhere, or for other columns, are accepted without effect.
ui::LRESULT CPP_KolmParams::OnNotify(ui::NotifyHeader& header, bool& handled) {
    handled = true;
    if (header.idFrom != IDC_GRID || header.code != ui::GVN_ENDLABELEDIT) return 1;
    auto& nm = reinterpret_cast<ui::NM_GRIDVIEW&>(header);
    if (nm.iColumn != 1) return 1;
    const intptr_t index = m_grid->GetItemData(nm.iRow, 1);
    if (index < 0 || static_cast<size_t>(index) >= m_rows.size()) return 1;
    const _ParamDiag& row = *m_rows[static_cast<size_t>(index)];
    if (!RowEditable(row)) return -1;
    const std::string typed = m_grid->GetItemText(nm.iRow, 1);
    // An empty cell is accepted without conversion and still starts the edit mode, but WriteValues
    // finds no number in it and sends nothing for that row.
    if (!typed.empty()) {
        uint32_t raw = 0;
        if (!CommitRowText(typed, row.size, row.isSigned, row.K, &raw)) {
            ShowPageMessage(bus::InvalidNumberText(typed));
            return -1;  // the old text comes back
        }
        // The text goes to the raw number and back, so the cell shows the value that will be
        // written even where it differs from what was typed.
        const std::string text = FormatRowValue(raw, row.size, row.isSigned, row.K);
        if (text != typed) m_grid->SetItemText(nm.iRow, 1, text);
    }
    if (HostAttached(m_tesk)) m_tesk->m_pageEditing = true;
    // Only the first accepted edit switches the sheet over; m_idle stays false until WriteValues
    // or CancelEdit sets it again.
    if (m_idle) {
        m_idle = false;
        m_sheet->EnterEditMode();
    }
    return 1;
}

// Collects the editable rows that hold a number and writes them while the supply is unlocked. If
// the unlock fails nothing is sent and the page stays in edit mode, with the typed texts still in
// the grid.
void CPP_KolmParams::WriteValues() {
    if (!m_tesk || !UnlockSupply()) return;
    std::vector<std::pair<std::string, uint32_t>> values;
    for (const auto& row : m_rows) {
        if (m_grid->GetItemState(row->gridRow, 1) & ui::GVIS_READONLY) continue;
        uint32_t raw = 0;
        // A row that shows "error %lu" or nothing holds no value of the user's.
        if (!CommitRowText(m_grid->GetItemText(row->gridRow, 1), row->size, row->isSigned, row->K, &raw)) continue;
        values.emplace_back(row->name, raw);
    }
    // results[i] belongs to values[i], so each failed cell is reported with its own name and
    // number, and one failure does not hide the others.
    const std::vector<int> results = avrcells::WriteOnce(*m_tesk, values);
    m_tesk->ClearDefaultGroup();
    for (size_t i = 0; i < values.size(); ++i)
        if (results[i] != 0) ShowDeviceMessage(ErrorWritingText(results[i], values[i].second, values[i].first));
    m_sheet->SetModified();
    const bool hosted = HostAttached(m_tesk);
    if (hosted) m_tesk->m_hostDataChanged = true;
    if (hosted) m_tesk->m_pageEditing = false;
    m_idle = true;
    m_sheet->LeaveEditMode();
    LockSupply();
    // Reads back after the write, so a row whose write failed returns to what the device holds.
    LoadValues();
}

// The fresh read overwrites the typed texts. The buttons and tabs are not touched here: the
// sheet's OnCancelEdit calls LeaveEditMode after this.
void CPP_KolmParams::CancelEdit() {
    m_idle = true;
    LoadValues();
}

bool CPP_KolmParams::OnCommand(int id, int notification) {
    if (id == IDC_REFRESH && notification == ui::BN_CLICKED) {
        LoadValues();
        return true;
    }
    return CKolmPage::OnCommand(id, notification);
}

CPP_KolmParamsUser::CPP_KolmParamsUser(CPS_KolmSetup* sheet, CTesk* device)
    : CPP_KolmParams(sheet, device, "Parameters", "Extra\\Params\\User", false) {
    m_testTimer.setSingleShot(true);
    connect(&m_testTimer, &QTimer::timeout, this, [this] { ReadTestResult(); });
}

// Replaces the plain button row of the base page. The three test controls start hidden, and
// OnInitDialog shows them once the description says that the test is available.
void CPP_KolmParamsUser::AddControls(QVBoxLayout& layout) {
    auto* row = new QHBoxLayout;
    row->addWidget(CreateControl(ui::ItemKind::PushButton, IDC_TEST, "Test"));
    row->addWidget(CreateControl(ui::ItemKind::Static, IDC_TEST_LABEL, "Test result:"));
    QWidget* result = CreateControl(ui::ItemKind::Static, IDC_TEST_RESULT, "", ui::ItemSunken);
    result->setMinimumWidth(180);
    row->addWidget(result);
    row->addStretch(1);
    row->addWidget(CreateControl(ui::ItemKind::PushButton, IDC_REFRESH, "Refresh"));
    layout.addLayout(row);
    for (int id : {IDC_TEST, IDC_TEST_LABEL, IDC_TEST_RESULT}) ShowItem(id, false);
}

bool CPP_KolmParamsUser::OnInitDialog() {
    // The base part must run first: it creates the controls that are shown below and loads the
    // rows.
    CPP_KolmParams::OnInitDialog();
    const CXmlNode* test = Section(m_tesk, "Extra\\BrakeTest");
    // A missing section or a missing attribute counts as not available.
    m_testAvailable = test && test->GetAttributeLong("Available", 0) != 0;
    if (!m_testAvailable) return true;
    for (int id : {IDC_TEST, IDC_TEST_LABEL, IDC_TEST_RESULT}) ShowItem(id, true);
    if (const CXmlNode* results = Section(m_tesk, "Extra\\Enums\\BrakeTestResult")) {
        for (const auto& el : results->Children()) {
            if (!el->IsElement() || el->GetName() != "El") continue;
            // Keys are cut to 16 bits in the same way as in ReadTestResult, so an entry with the
            // value -1 is stored under 65535 and matches a cell that reads 0xFFFF. If two entries
            // share a key, the later text replaces the earlier one.
            const auto key = static_cast<uint16_t>(el->GetAttributeInt64("Value", 0) & 0xFFFF);
            m_results[key] = el->GetAttribute("Text");
        }
    }
    return true;
}

bool CPP_KolmParamsUser::OnCommand(int id, int notification) {
    if (notification == ui::BN_CLICKED && id == IDC_TEST) {
        RunBrakeTest();
        return true;
    }
    if (notification == ui::BN_CLICKED && id == IDC_REFRESH) {
        LoadValues();
        // While a test is still running its result is not read; the timer does that when the wait
        // ends.
        if (IsItemVisible(IDC_TEST_RESULT) && !m_testTimer.isActive()) ReadTestResult();
        return true;
    }
    return CPP_KolmParams::OnCommand(id, notification);
}

// Writes the start command and leaves the reading to m_testTimer. A second click during the wait
// does nothing, so the command is not sent twice and the wait is not extended.
void CPP_KolmParamsUser::RunBrakeTest() {
    if (!m_tesk || m_testTimer.isActive()) return;
    int code = 0;
    {
        std::lock_guard lock(m_tesk->Lock());
        code = m_tesk->WriteValue("comando_test_par", 1);
    }
    if (code != 0) {
        // A test that did not start has no result to read.
        ShowDeviceMessage(ErrorWritingText(code, 1, "comando_test_par"));
        return;
    }
    // The device needs its time: the result is read when the timer ends, the window stays alive.
    m_testTimer.start(kTestWaitMs);
}

void CPP_KolmParamsUser::ReadTestResult() {
    if (!m_tesk) return;
    uint32_t value = 0;
    int code = 0;
    {
        std::lock_guard lock(m_tesk->Lock());
        code = m_tesk->ReadValue("diagnostica_test_par", &value);
    }
    if (code != 0) {
        SetItemText(IDC_TEST_RESULT, strprintf("error %lu", static_cast<unsigned long>(static_cast<uint32_t>(code))));
        return;
    }
    // Only the low 16 bits are looked up, while the fallback prints the whole number: 0x10002
    // looks for entry 2 and, if there is none, shows 65538.
    const auto it = m_results.find(static_cast<uint16_t>(value & 0xFFFF));
    SetItemText(IDC_TEST_RESULT,
                it != m_results.end() ? it->second : strprintf("%lu", static_cast<unsigned long>(value)));
}

// The last argument marks the page as advanced, which makes editing depend on the device's access
// word when the page is initialised.
CPP_KolmParamsBrask::CPP_KolmParamsBrask(CPS_KolmSetup* sheet, CTesk* device)
    : CPP_KolmParams(sheet, device, "Advanced", "Extra\\Params\\Reserved", true) {}

// ---- brake circuit --------------------------------------------------------------------------------

namespace {

// Tells the page when the selector's list opens.
class DropDownWatch : public QObject {
public:
    // The parent owns the filter, so the page that installs it need not delete it.
    DropDownWatch(QObject* parent, std::function<void()> opened) : QObject(parent), m_opened(std::move(opened)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show) m_opened();
        // False passes the event on, so the list still opens as usual.
        return false;
    }

private:
    std::function<void()> m_opened;
};

// Packs the callbacks of a polled page into the form the cycle takes. The diagnostic page passes
// null for readOnce because its groups deliver all the cells it shows.
CAvrPageCycle::Steps BrakeSteps(std::function<void()> readOnce, std::function<int(uint32_t)> start,
                                std::function<void(int)> stop, std::function<void()> refresh) {
    CAvrPageCycle::Steps steps;
    steps.readOnce = std::move(readOnce);
    steps.startGroup = std::move(start);
    steps.stopGroup = std::move(stop);
    steps.refresh = std::move(refresh);
    return steps;
}

}  // namespace

CPP_KolmBrake::CPP_KolmBrake(CPS_KolmSetup* sheet, CTesk* device, platform::Clock& clock)
    : CKolmPage(sheet, device, "Brake circuit"),
      m_timer(clock,
              BrakeSteps([this] { ReadOnce(); }, [this](uint32_t period) { return StartGroup(period); },
                         [this](int) {
                             // The number passed in is not needed, since m_groups itself stops
                             // what StartGroup started.
                             if (m_tesk) m_groups.Stop(*m_tesk);
                         },
                         [this] { RefreshStep(); }),
              CAvrPageCycle::Periods{kStepPeriodMs, kGroupPeriodMs}) {}

// Stops the polling in the destructor body, while the cells and groups that the callbacks use
// still exist.
CPP_KolmBrake::~CPP_KolmBrake() { StopPolling(); }

void CPP_KolmBrake::StopPolling() { m_timer.Stop(); }

bool CPP_KolmBrake::OnInitDialog() {
    auto* layout = new QGridLayout(this);
    layout->addWidget(CreateControl(ui::ItemKind::Static, 0, "Brake circuit selector:", ui::ItemNoWrap), 0, 0);
    layout->addWidget(CreateControl(ui::ItemKind::ComboBox, IDC_SELECTOR), 0, 1, 1, 2);
    layout->addWidget(CreateControl(ui::ItemKind::Picture, IDC_PICTURE), 1, 0, 1, 3, Qt::AlignCenter);
    const struct {
        int label, edit;
        const char *text, *unit;
    } rows[] = {{IDC_ENERGY_LABEL, IDC_ENERGY, "Energy RBrake external:", "J"},
                {IDC_POWER_LABEL, IDC_POWER, "Power RBrake external:", "W"},
                {IDC_RESISTANCE_LABEL, IDC_RESISTANCE, "Resistance RBrake external:", "Ohm"}};
    int r = 2;
    for (const auto& row : rows) {
        layout->addWidget(CreateControl(ui::ItemKind::Static, row.label, row.text, ui::ItemNoWrap), r, 0);
        layout->addWidget(CreateControl(ui::ItemKind::Edit, row.edit), r, 1);
        layout->addWidget(CreateControl(ui::ItemKind::Static, 0, row.unit), r, 2);
        ++r;
    }
    layout->setRowStretch(r, 1);
    layout->setColumnStretch(3, 1);
    // m_dropDown keeps RefreshStep from changing the selection under the user's hand once the list
    // has opened.
    if (auto* combo = Item<QComboBox>(IDC_SELECTOR))
        combo->view()->installEventFilter(new DropDownWatch(this, [this] { m_dropDown = true; }));
    if (const CXmlNode* selector = Section(m_tesk, "Extra\\Brake\\Selector")) {
        // The description may name another cell for the selector; without the attribute it is
        // rbrake_sel.
        m_selectorCell = selector->GetAttribute("Name", "rbrake_sel");
        for (const auto& el : selector->Children()) {
            if (!el->IsElement() || el->GetName() != "El") continue;
            // The item data holds the cell value, which need not equal the position in the list.
            // SelectedData and RefreshStep work with this value, not with the index.
            SetItemData(IDC_SELECTOR, AddString(IDC_SELECTOR, el->GetAttribute("Text")),
                        static_cast<intptr_t>(el->GetAttributeLong("Value", 0)));
        }
    }
    // Run before any cell is read, this sets the labels, the picture and the enabled state to fit
    // the empty fields.
    UpdateView();
    return true;
}

void CPP_KolmBrake::OnShowWindow(bool show) {
    if (!m_tesk) return;
    if (show)
        m_timer.Start();
    else
        StopPolling();
}

// Reads eight cells in one group. The three plain ones describe the internal resistor and are read
// only here; the other five are also the cells that StartGroup keeps up to date.
void CPP_KolmBrake::ReadOnce() {
    if (!m_tesk) return;
    CParamDw& supplyType = m_tesk->ReadSet().Kolmar.supply_type;
    uint32_t plain[3] = {0, 0, 0};
    const char* plainNames[] = {"r_brake", "j_max_brake", "p_nom_brake"};
    const std::pair<std::string, CParamDw*> cells[] = {{m_selectorCell, &m_selector},
                                                       {"j_max_brake_ext", &m_energyExt},
                                                       {"p_nom_brake_ext", &m_powerExt},
                                                       {"rbrake_ext", &m_resistanceExt},
                                                       {"supply_type", &supplyType}};
    uint32_t values[5] = {0, 0, 0, 0, 0};
    // With -1 as the start value, a cell that could not be added or was never answered counts as
    // failed.
    int plainResults[3] = {-1, -1, -1}, results[5] = {-1, -1, -1, -1, -1};
    m_tesk->ClearDefaultGroup();
    for (int i = 0; i < 3; ++i)
        if (m_tesk->AddReadItem(plainNames[i], &plain[i], 4, &plainResults[i]) < 0) plainResults[i] = -1;
    for (int i = 0; i < 5; ++i)
        if (m_tesk->AddReadItem(cells[i].first.c_str(), &values[i], 4, &results[i]) < 0) results[i] = -1;
    m_tesk->ExecuteDefaultGroup();
    m_tesk->ClearDefaultGroup();
    // The order matches plainNames: resistance, energy, power. A failed read leaves the earlier
    // value in place, or none if there never was one.
    std::optional<uint32_t>* targets[] = {&m_resistance, &m_energy, &m_power};
    for (int i = 0; i < 3; ++i)
        if (plainResults[i] == 0) *targets[i] = plain[i];
    for (int i = 0; i < 5; ++i) {
        if (results[i] == 0) cells[i].second->SetValue(values[i]);
        // A failed cell is marked missing but its old number is not overwritten, so readers have
        // to check IsValid before GetValue.
        cells[i].second->SetStatus(results[i] == 0 ? kStatusValid : kStatusMissing);
    }
}

// The group gets the addresses of the page's own cells, so it has to be stopped before the page
// goes; the destructor sees to that.
int CPP_KolmBrake::StartGroup(uint32_t periodMs) {
    if (!m_tesk) return -1;
    return m_groups.Start(*m_tesk,
                          {{m_selectorCell, &m_selector},
                           {"j_max_brake_ext", &m_energyExt},
                           {"p_nom_brake_ext", &m_powerExt},
                           {"rbrake_ext", &m_resistanceExt},
                           {"supply_type", &m_tesk->ReadSet().Kolmar.supply_type}},
                          periodMs);
}

// Gives the cell value behind the selected entry, or -1 when nothing is selected.
int CPP_KolmBrake::SelectedData() const {
    const int selected = GetCurSel(IDC_SELECTOR);
    return selected < 0 ? -1 : static_cast<int>(GetItemData(IDC_SELECTOR, selected));
}

// Fits labels, numbers, picture and enabled fields to the selected entry. Value 1 means the
// external resistor; value 2 shows the jumper picture with the internal numbers; anything else,
// including no selection, shows the internal picture and numbers.
void CPP_KolmBrake::UpdateView() {
    const int selected = SelectedData();
    const bool external = selected == 1;
    const char* kind = external ? "external" : "internal";
    SetItemText(IDC_ENERGY_LABEL, strprintf("Energy RBrake %s:", kind));
    SetItemText(IDC_POWER_LABEL, strprintf("Power RBrake %s:", kind));
    SetItemText(IDC_RESISTANCE_LABEL, strprintf("Resistance RBrake %s:", kind));
    // Numbers are shown as signed, so 0xFFFFFFFF appears as -1; a cell without a valid value gives
    // an empty field.
    const auto cellText = [](const CParamDw& cell) {
        return cell.IsValid() ? strprintf("%ld", static_cast<long>(static_cast<int32_t>(cell.GetValue()))) : "";
    };
    const auto plainText = [](const std::optional<uint32_t>& value) {
        return value ? strprintf("%ld", static_cast<long>(static_cast<int32_t>(*value))) : std::string();
    };
    // The flag marks text changes made by the program, so that OnCommand does not take them for
    // typing. It is restored rather than cleared, because RefreshStep calls this method with the
    // flag already set and goes on changing texts afterwards.
    const bool wasRefreshing = m_refreshing;
    m_refreshing = true;
    SetItemText(IDC_ENERGY, external ? cellText(m_energyExt) : plainText(m_energy));
    SetItemText(IDC_POWER, external ? cellText(m_powerExt) : plainText(m_power));
    SetItemText(IDC_RESISTANCE, external ? cellText(m_resistanceExt) : plainText(m_resistance));
    m_refreshing = wasRefreshing;
    const int picture = external ? kPictureExternal : selected == 2 ? kPictureJumper : kPictureInternal;
    if (picture != m_picture) {
        m_picture = picture;
        SetItemPicture(IDC_PICTURE, widgets::LoadResourcePng(picture));
    }
    // Only the external resistor takes typed values; every other entry shows the internal ones.
    for (int id : {IDC_ENERGY, IDC_POWER, IDC_RESISTANCE}) EnableItem(id, external);
}

// Brings polled values into the controls. It does nothing during an edit, because it would
// overwrite the user's choice and numbers.
void CPP_KolmBrake::RefreshStep() {
    if (!m_tesk || m_edit) return;
    m_refreshing = true;
    if (!m_dropDown && m_selector.IsValid()) {
        int index = -1;
        // Looks for the entry whose data equals the cell value. If the list has no such entry, the
        // present selection stays.
        for (int i = 0; i < GetCount(IDC_SELECTOR); ++i)
            if (GetItemData(IDC_SELECTOR, i) == static_cast<int32_t>(m_selector.GetValue())) {
                index = i;
                break;
            }
        if (index >= 0 && index != GetCurSel(IDC_SELECTOR)) {
            SetCurSel(IDC_SELECTOR, index);
            UpdateView();
        }
    }
    if (SelectedData() == 1) {
        const std::pair<int, const CParamDw*> fields[] = {
            {IDC_ENERGY, &m_energyExt}, {IDC_POWER, &m_powerExt}, {IDC_RESISTANCE, &m_resistanceExt}};
        for (const auto& [id, cell] : fields) {
            // The field that has the focus is left alone, so a refresh does not disturb the user
            // who is about to type there.
            if (GetFocusItem() == id) continue;
            const std::string text =
                cell->IsValid() ? strprintf("%ld", static_cast<long>(static_cast<int32_t>(cell->GetValue()))) : "";
            if (GetItemText(id) != text) SetItemText(id, text);
        }
    }
    const CParamDw& supplyType = m_tesk->ReadSet().Kolmar.supply_type;
    // The selector can be used only while supply_type is known and 0; an invalid cell disables it
    // too.
    EnableItem(IDC_SELECTOR, supplyType.IsValid() && supplyType.GetValue() == 0);
    m_refreshing = false;
}

// The host flag is set on each call, but the switch to edit mode happens once, until WriteValues
// or CancelEdit clears m_edit.
void CPP_KolmBrake::BeginEdit(bool) {
    if (HostAttached(m_tesk)) m_tesk->m_pageEditing = true;
    if (m_edit) return;
    m_edit = true;
    // The cycle has to know about the edit as well, so that its own steps follow the same state as
    // the page.
    m_timer.Cycle().SetEditMode(true);
    m_sheet->EnterEditMode();
}

bool CPP_KolmBrake::OnCommand(int id, int notification) {
    if (id == IDC_SELECTOR && notification == ui::CBN_SELCHANGE) {
        // A choice was made, so the list no longer holds back the refresh; from here m_edit does
        // that.
        m_dropDown = false;
        BeginEdit(true);
        UpdateView();
        platform::messageBox("Be sure the hardware connector is in correct position before continue.",
                             "Brake resistance", platform::MB_OK | platform::MB_ICONEXCLAMATION, GetSafeHwnd());
        return true;
    }
    if ((id == IDC_ENERGY || id == IDC_POWER || id == IDC_RESISTANCE) && notification == ui::EN_CHANGE) {
        // EN_CHANGE also comes when the program sets a text; only a change outside a refresh is
        // typing.
        if (!m_refreshing) BeginEdit(false);
        return true;
    }
    return CKolmPage::OnCommand(id, notification);
}

// Writes the selector and, for the external resistor, its three numbers. values and targets grow
// in step, so the same index gives the name, the number and the cell to update after the write.
void CPP_KolmBrake::WriteValues() {
    if (!m_tesk) return;
    const int index = GetCurSel(IDC_SELECTOR);
    const int chosen = SelectedData();
    std::vector<std::pair<std::string, uint32_t>> values;
    std::vector<CParamDw*> targets;
    if (index >= 0) {
        values.emplace_back(m_selectorCell, static_cast<uint32_t>(chosen));
        targets.push_back(&m_selector);
    }
    if (chosen == 1) {
        // The fields are checked before the supply is unlocked: a refused field sends nothing.
        const std::tuple<int, const char*, CParamDw*> fields[] = {{IDC_ENERGY, "j_max_brake_ext", &m_energyExt},
                                                                  {IDC_POWER, "p_nom_brake_ext", &m_powerExt},
                                                                  {IDC_RESISTANCE, "rbrake_ext", &m_resistanceExt}};
        for (const auto& [id, cell, target] : fields) {
            bool isSigned = false, writable = false;
            // GetCellInfo may replace these defaults; if it does not, the field is checked as an
            // unsigned cell of 4 bytes.
            uint32_t size = 4;
            m_tesk->GetCellInfo(cell, &isSigned, &size, &writable);
            uint32_t raw = 0;
            std::string refusal;
            if (!bus::EtherCatEditValue(GetItemText(id), cell, size, isSigned, &raw, &refusal)) {
                ShowPageMessage(refusal);
                // Leaves the page in edit mode with the typed texts in place, so the user can
                // correct the field and press Write again.
                return;
            }
            values.emplace_back(cell, raw);
            targets.push_back(target);
        }
    }
    if (!UnlockSupply()) return;
    const std::vector<int> results = avrcells::WriteOnce(*m_tesk, values);
    m_tesk->ClearDefaultGroup();
    for (size_t i = 0; i < values.size(); ++i) {
        if (results[i] != 0) {
            ShowDeviceMessage(ErrorWritingText(results[i], values[i].second, values[i].first));
            continue;
        }
        // Only what the supply took is kept.
        targets[i]->SetValue(values[i].second);
        targets[i]->SetStatus(kStatusValid);
    }
    m_sheet->SetModified();
    const bool hosted = HostAttached(m_tesk);
    if (hosted) m_tesk->m_hostDataChanged = true;
    m_dropDown = false;
    if (hosted) m_tesk->m_pageEditing = false;
    // The edit ends even if single cells failed, as their errors have been shown. Clearing m_edit
    // lets RefreshStep update the controls again.
    m_edit = false;
    m_timer.Cycle().SetEditMode(false);
    m_sheet->LeaveEditMode();
    LockSupply();
}

// No read is needed here, unlike on the parameter pages: with m_edit cleared, the next RefreshStep
// brings the polled values back into the controls.
void CPP_KolmBrake::CancelEdit() {
    m_dropDown = false;
    m_edit = false;
    m_timer.Cycle().SetEditMode(false);
}

// ---- diagnostic -----------------------------------------------------------------------------------

CPP_KolmDiagnostic::CPP_KolmDiagnostic(CPS_KolmSetup* sheet, CTesk* device, platform::Clock& clock)
    : CKolmPage(sheet, device, "Diagnostic"),
      m_timer(clock,
              BrakeSteps(
                  nullptr, [this](uint32_t period) { return StartGroups(period); }, [this](int) { StopGroups(); },
                  [this] { RefreshStep(); }),
              CAvrPageCycle::Periods{kStepPeriodMs, kGroupPeriodMs}) {}

// The callbacks use the groups and rows of this page, so the polling has to end before those
// members are destroyed.
CPP_KolmDiagnostic::~CPP_KolmDiagnostic() { StopPolling(); }

void CPP_KolmDiagnostic::StopPolling() { m_timer.Stop(); }

const std::vector<int>& CPP_KolmDiagnostic::GroupIds() const { return m_allGroups; }

// 0 means that no lamp state has come from the device yet. The grey pictures of OnInitDialog are
// not recorded, so the first valid reading still sets each lamp.
int CPP_KolmDiagnostic::LampOf(int id) const {
    const auto it = m_lamps.find(id);
    return it == m_lamps.end() ? 0 : it->second;
}

bool CPP_KolmDiagnostic::OnInitDialog() {
    auto* layout = new QHBoxLayout(this);
    m_grid = new ui::CGridCtrl(this);
    RegisterItem(IDC_GRID, m_grid);
    layout->addWidget(m_grid, 1);
    auto* side = new QGridLayout;
    const std::pair<int, const char*> lamps[] = {{IDC_BRAKE, "Brake"},
                                                 {IDC_EXTERNAL_FAN, "External fan"},
                                                 {IDC_CHARGE_RELAY, "Charge Relay"},
                                                 {IDC_IO_MISSING, "24 V I/O missing"},
                                                 {IDC_INTERNAL_FAN, "Internal fan"}};
    int r = 0;
    for (const auto& [id, text] : lamps) {
        side->addWidget(CreateControl(ui::ItemKind::Picture, id), r, 0);
        side->addWidget(CreateControl(ui::ItemKind::Static, 0, text), r, 1);
        SetItemPicture(id, widgets::LoadResourcePng(kLampGrey));
        ++r;
    }
    side->addWidget(CreateControl(ui::ItemKind::PushButton, IDC_RESET, "Reset diagnostic"), r, 0, 1, 2);
    side->setRowStretch(r + 1, 1);
    layout->addLayout(side);
    // The reset is a system command: without the system manager it cannot run.
    EnableItem(IDC_RESET, m_tesk && m_tesk->m_hasSystemManager);
    SetupGrid(*m_grid);
    if (m_tesk) m_rows = avrcells::LoadRows(*m_tesk, Section(m_tesk, "Extra\\Diagnostic"), true);
    // No row can be edited here, and white is passed in place of grey, so the whole grid looks
    // plain while its cells are read-only.
    AddRowCells(
        *m_grid, m_rows, [](const _ParamDiag&) { return false; }, kWhite);
    return true;
}

void CPP_KolmDiagnostic::OnShowWindow(bool show) {
    if (!m_tesk) return;
    if (show)
        m_timer.Start();
    else
        StopPolling();
}

// Starts two sets of groups, one for the lamps and one for the rows, and reports one number for
// both. It is the lamp result if that is not -1, otherwise the first id of the rest: with no lamp
// group and row groups 7 and 8 it returns 7. With no group at all it returns -1.
int CPP_KolmDiagnostic::StartGroups(uint32_t periodMs) {
    if (!m_tesk) return -1;
    const int lamps =
        m_lampGroup.Start(*m_tesk, {{"DigitalInputStatus", &m_inputs}, {"DigitalOutputStatus", &m_outputs}}, periodMs);
    m_rowGroups.Start(*m_tesk, avrcells::RowCells(m_rows), periodMs);
    m_allGroups = m_lampGroup.Ids();
    m_allGroups.insert(m_allGroups.end(), m_rowGroups.Ids().begin(), m_rowGroups.Ids().end());
    return lamps != -1 ? lamps : (m_allGroups.empty() ? -1 : m_allGroups.front());
}

void CPP_KolmDiagnostic::StopGroups() {
    if (!m_tesk) return;
    m_lampGroup.Stop(*m_tesk);
    m_rowGroups.Stop(*m_tesk);
    m_allGroups.clear();
}

void CPP_KolmDiagnostic::SetLamp(int id, int picture) {
    // The picture is loaded only when the lamp changes, not at each refresh step.
    if (LampOf(id) == picture) return;
    m_lamps[id] = picture;
    SetItemPicture(id, widgets::LoadResourcePng(picture));
}

void CPP_KolmDiagnostic::RefreshStep() {
    bool changed = false;
    for (const auto& row : m_rows) {
        if (!m_grid->IsValid(row->gridRow, 1)) continue;
        // A row whose cell is not valid goes blank instead of keeping an old number on show.
        const std::string text = row->cell.IsValid()
                                     ? FormatRowValue(row->cell.GetValue(), row->size, row->isSigned, row->K)
                                     : std::string();
        if (m_grid->GetItemText(row->gridRow, 1) == text) continue;
        m_grid->SetItemText(row->gridRow, 1, text);
        changed = true;
    }
    if (changed) m_grid->viewport()->update();
    if (m_outputs.IsValid()) {
        // Each lamp has its own bit: outputs of 0x50000 has bits 16 and 18 set, so the brake and
        // charge relay lamps turn red and the other two grey. While the cell is invalid the lamps
        // keep their last state.
        const uint32_t outputs = m_outputs.GetValue();
        const std::pair<int, int> bits[] = {
            {IDC_BRAKE, 16}, {IDC_EXTERNAL_FAN, 17}, {IDC_CHARGE_RELAY, 18}, {IDC_IO_MISSING, 19}};
        for (const auto& [id, bit] : bits) SetLamp(id, (outputs >> bit) & 1 ? kLampRed : kLampGrey);
    }
    // This lamp comes from the inputs, not the outputs, and is green when bit 17 (0x20000) is set.
    if (m_inputs.IsValid()) SetLamp(IDC_INTERNAL_FAN, (m_inputs.GetValue() >> 17) & 1 ? kLampGreen : kLampGrey);
}

bool CPP_KolmDiagnostic::OnCommand(int id, int notification) {
    if (id == IDC_RESET && notification == ui::BN_CLICKED) {
        if (m_tesk && m_tesk->m_hasSystemManager)
            m_tesk->SystemManager().Execute("SYS_CV_RESET_DIAGNOSTIC_VAR", false, 0, false, nullptr);
        return true;
    }
    return CKolmPage::OnCommand(id, notification);
}

// ---- the sheet ------------------------------------------------------------------------------------

namespace {

// The QPointer becomes null by itself when the sheet is deleted elsewhere, for instance by Qt
// along with its parent, so the functions below do not meet a dangling pointer.
QPointer<CPS_KolmSetup>& TheSheet() {
    static QPointer<CPS_KolmSetup> sheet;
    return sheet;
}

// The title has three forms: host online, host offline and no host. The drive name brings its own
// leading " - ", so an empty name leaves no gap: a drive X1 online gives "CONNECTED TO - X1- " and
// then the node title.
std::string KolmSetupTitle(CTesk& device) {
    const std::string name =
        device.m_userDriveName.empty() ? std::string() : strprintf(" - %s", device.m_userDriveName.c_str());
    if (HostAttached(&device)) {
        if (device.HostLink().HostOnline())
            return strprintf("Supply Setup - CONNECTED TO%s- %s", name.c_str(), device.HostLink().NodeTitle().c_str());
        return strprintf("Supply Setup -  O F F L I N E %s - %s", name.c_str(), device.HostLink().NodeTitle().c_str());
    }
    return strprintf("Supply Setup - %s", device.GetConnectionText().c_str());
}

}  // namespace

CPS_KolmSetup::CPS_KolmSetup(CTesk* device, KolmSetupHooks hooks, QWidget* panel, platform::Clock& clock)
    : PropertySheet(platform::kProductTitle, panel), m_tesk(device), m_hooks(std::move(hooks)), m_panel(panel) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    m_tabCtrl.SubclassDlgItem(kTabControlId, this);
    m_params = std::make_unique<CPP_KolmParamsUser>(this, device);
    m_brake = std::make_unique<CPP_KolmBrake>(this, device, clock);
    m_diagnostic = std::make_unique<CPP_KolmDiagnostic>(this, device, clock);
    m_advanced = std::make_unique<CPP_KolmParamsBrask>(this, device);
    // The order here is the order of the tabs. Each page is created before it is added to the
    // sheet.
    for (ui::PropertyPage* page : std::initializer_list<ui::PropertyPage*>{m_params.get(), m_brake.get(),
                                                                           m_diagnostic.get(), m_advanced.get()}) {
        page->Create();
        AddPage(page);
    }
    AddButton(IDC_SAVE_ALL, "Save all parameters");
    // This button may be missing, which is why EnterEditMode and LeaveEditMode ask for it before
    // they show or hide it.
    if (m_tesk && !m_tesk->IsOffline()) AddButton(IDC_SHOW_ERRORS, "Show errors");
    AddButton(IDC_HELP, "Help");
    QPushButton* write = AddButton(IDC_WRITE, "Write");
    AddButton(IDC_CANCEL, "Cancel");
    AddButton(IDC_CLOSE, "Close");
    // The row's stretch goes between "Help" and "Write": the sheet's own buttons stand at the right.
    for (QHBoxLayout* row : findChildren<QHBoxLayout*>()) {
        if (row->indexOf(write) < 0) continue;
        // takeAt hands over ownership of the item, hence the delete. This relies on the stretch
        // being first in the row; a button there would drop out of the layout.
        delete row->takeAt(0);
        row->insertStretch(row->indexOf(write), 1);
    }
    ShowItem(IDC_WRITE, false);
    ShowItem(IDC_CANCEL, false);
    // With a host attached this button stays hidden for good: LeaveEditMode enables it again but
    // does not show it.
    if (HostAttached(m_tesk)) ShowItem(IDC_SAVE_ALL, false);
    setSizeGripEnabled(true);
}

CPS_KolmSetup::~CPS_KolmSetup() {
    // Covers a sheet that is deleted without having been closed, so the window is still taken down
    // once, and not twice after a close.
    if (!m_destroyed) DestroyWindow();
    if (TheSheet() == this) TheSheet() = nullptr;
}

bool CPS_KolmSetup::OnInitDialog() {
    if (m_tesk) setWindowTitle(QString::fromStdString(KolmSetupTitle(*m_tesk)));
    m_modified = false;
    return true;
}

void CPS_KolmSetup::OnShowWindow(bool show) {
    // The size is fitted on the first show only; later ones keep what the user has chosen.
    if (!show || m_laidOut) return;
    m_laidOut = true;
    adjustSize();
    // Never below the size of the first show.
    setMinimumSize(size());
}

bool CPS_KolmSetup::Visible(QWidget* page) { return page && page->isVisible(); }

// Holds the user on the active tab and swaps the normal buttons for Write and Cancel. OnWrite
// picks the page by its visibility, so the edited page has to stay in front until the edit ends.
void CPS_KolmSetup::EnterEditMode() {
    m_tabCtrl.EnableOnlyTab(GetActiveIndex());
    m_tabCtrl.update();
    EnableItem(IDC_CLOSE, false);
    EnableItem(IDC_SAVE_ALL, false);
    ShowItem(IDC_WRITE, true);
    ShowItem(IDC_CANCEL, true);
    ShowItem(IDC_CLOSE, false);
    if (GetItem(IDC_SHOW_ERRORS)) ShowItem(IDC_SHOW_ERRORS, false);
    ShowItem(IDC_HELP, false);
}

void CPS_KolmSetup::LeaveEditMode() {
    ShowItem(IDC_WRITE, false);
    ShowItem(IDC_CANCEL, false);
    ShowItem(IDC_CLOSE, true);
    if (GetItem(IDC_SHOW_ERRORS)) ShowItem(IDC_SHOW_ERRORS, true);
    ShowItem(IDC_HELP, true);
    EnableItem(IDC_CLOSE, true);
    EnableItem(IDC_SAVE_ALL, true);
    // -1 names no single tab and lifts the restriction set by EnterEditMode.
    m_tabCtrl.EnableOnlyTab(-1);
    m_tabCtrl.update();
}

// The number follows the visible page: with the brake page in front the topic ends in
// "::/ch03s07s02.html". If none of the pages is visible the topic is empty.
std::string CPS_KolmSetup::HelpTopic() const {
    const std::pair<QWidget*, int> pages[] = {
        {m_params.get(), 1}, {m_brake.get(), 2}, {m_diagnostic.get(), 3}, {m_advanced.get(), 4}};
    for (const auto& [page, number] : pages)
        if (Visible(page)) return strprintf("%s::/ch03s07s0%d.html", m_hooks.helpFile.c_str(), number);
    return {};
}

// Sends the write to the visible page, which leaves edit mode itself when it is done. The
// diagnostic page has nothing to write, so it ends in the last branch with a message and a cancel.
void CPS_KolmSetup::OnWrite() {
    if (Visible(m_params.get())) {
        m_params->WriteValues();
    } else if (Visible(m_brake.get())) {
        m_brake->WriteValues();
    } else if (Visible(m_advanced.get())) {
        m_advanced->WriteValues();
    } else {
        platform::messageBox("write failed; please retry again", "Write button",
                             platform::MB_OK | platform::MB_ICONEXCLAMATION, GetSafeHwnd());
        OnCancelEdit();
    }
}

// The page drops its edit first; then the host flag is cleared and the buttons and tabs return to
// normal.
void CPS_KolmSetup::OnCancelEdit() {
    if (Visible(m_params.get()))
        m_params->CancelEdit();
    else if (Visible(m_brake.get()))
        m_brake->CancelEdit();
    else if (Visible(m_advanced.get()))
        m_advanced->CancelEdit();
    if (HostAttached(m_tesk)) m_tesk->m_pageEditing = false;
    LeaveEditMode();
}

bool CPS_KolmSetup::OnCommand(int id, int notification) {
    if (notification != ui::BN_CLICKED) return PropertySheet::OnCommand(id, notification);
    switch (id) {
    case IDC_WRITE: OnWrite(); return true;
    case IDC_CANCEL: OnCancelEdit(); return true;
    // Posted rather than called, so the click handler returns before the window is destroyed.
    case IDC_CLOSE: PostMessage(platform::WM_CLOSE); return true;
    case IDC_SAVE_ALL:
        // The address of m_modified goes along, so the save can change what OnDestroy later
        // reports to the panel.
        if (m_tesk) m_tesk->AskSaveParameters(GetSafeHwnd(), &m_modified);
        return true;
    case IDC_SHOW_ERRORS:
        if (m_hooks.showErrors) m_hooks.showErrors();
        return true;
    case IDC_HELP:
        if (m_hooks.openHelp) m_hooks.openHelp(HelpTopic());
        return true;
    default: return PropertySheet::OnCommand(id, notification);
    }
}

// Closing destroys the window but not the object; that stays until OpenKolmSetup replaces it or
// CloseKolmSetup deletes it.
ui::LRESULT CPS_KolmSetup::OnMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) {
    if (message == platform::WM_CLOSE) {
        if (!m_destroyed) DestroyWindow();
        return 0;
    }
    return PropertySheet::OnMessage(message, wParam, lParam);
}

void CPS_KolmSetup::OnDestroy() {
    // Set before the rest, so that a further close or the destructor does not destroy the window
    // again.
    m_destroyed = true;
    m_brake->StopPolling();
    m_diagnostic->StopPolling();
    platform::WindowHandle panel;
    // If the panel is gone or is not a ui::Dialog, the handle keeps its default value.
    if (auto* dialog = dynamic_cast<ui::Dialog*>(m_panel.data())) panel = dialog->GetSafeHwnd();
    // The first parameter is 1 if something was modified and 0 otherwise; m_modified is cleared
    // only after it has been read here.
    platform::postMessage(panel, WM_SETUP_CLOSED, m_modified ? 1 : 0, 0);
    m_modified = false;
}

// Brings an open sheet to the front instead of making a second one; in that case the device,
// hooks, panel and clock passed in are not used.
CPS_KolmSetup* OpenKolmSetup(CTesk& device, QWidget* panel, KolmSetupHooks hooks, platform::Clock& clock) {
    QPointer<CPS_KolmSetup>& sheet = TheSheet();
    if (sheet && !sheet->IsDestroyed()) {
        sheet->show();
        sheet->raise();
        return sheet;
    }
    // Removes a sheet that was closed but still exists as an object. With no earlier sheet this
    // deletes a null pointer, which does nothing.
    delete sheet.data();
    sheet = new CPS_KolmSetup(&device, std::move(hooks), panel, clock);
    sheet->Create();
    sheet->show();
    return sheet;
}

// A closed sheet that has not been deleted yet counts as none, so callers get a live sheet or
// null.
CPS_KolmSetup* CurrentKolmSetup() {
    CPS_KolmSetup* sheet = TheSheet();
    return sheet && !sheet->IsDestroyed() ? sheet : nullptr;
}

// Deletes the object as well, closed or not; the destructor takes the window down if it is still
// open.
void CloseKolmSetup() {
    delete TheSheet().data();
    TheSheet() = nullptr;
}

}  // namespace avrsupply
