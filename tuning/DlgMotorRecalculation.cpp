/*
 * Shows a motor's catalogue data beside a grid of recalculated parameters in a modal window, and
 * reports whether they were written or discarded. The first show fills the lists and the grid,
 * hands motor, sensor and resolution to m_recalculation and then starts the refresh timer. A later
 * selection change may bring up the two recalculation buttons; the answer goes to Choose(), and
 * the next timer tick that finds work pending calls Tick(), reloads the values and enables Write
 * and Discard again. The hidden name column ties a grid row to its record, which is how Write
 * brings edited texts back.
 */
#include "tuning/DlgMotorRecalculation.h"

#include <QHeaderView>

#include "device/motors/MotorCatalogue.h"
#include "device/tesk/Tesk.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "ui/TemplateItems.h"
#include "xml/XmlDocument.h"

namespace tuning {

using namespace ui;
using platform::strprintf;

namespace {

using D = CdlgMotorRecalculation;
constexpr int kLabel = 0;  // no id of its own

// The static at IDC_GRID only reserves the rectangle that the constructor gives to the real grid.
// The hidden and disabled buttons at the end are switched at run time by ShowRecalculationButtons.
const TemplateItems kItems =
    TemplateItems()
        .Add({{kLabel, ItemKind::GroupBox, "Motor page parameters", 7, 4, 206, 62}})
        .Rows({14, 50, 66},
              {
                  {16, "Motor:", D::IDC_MOTOR, ItemKind::ComboBox, 140},
                  {32, "Model:", D::IDC_MODEL, ItemKind::Edit, 140, nullptr, ItemReadOnly},
                  {48, "Manufacturer:", D::IDC_MANUFACTURER, ItemKind::Edit, 140, nullptr, ItemReadOnly},
              })
        .Add({{kLabel, ItemKind::GroupBox, "Motor parameters:", 7, 70, 206, 106}})
        .Rows({14, 70, 96, 28},
              {
                  {82, "Rated current:", D::IDC_RATED_CURRENT, ItemKind::Edit, 80, "A", ItemReadOnly},
                  {97, "Hold torque:", D::IDC_HOLD_TORQUE, ItemKind::Edit, 80, "Nm", ItemReadOnly},
                  {112, "Detent torque:", D::IDC_DETENT_TORQUE, ItemKind::Edit, 80, "Nm", ItemReadOnly},
                  {127, "Inertia:", D::IDC_INERTIA, ItemKind::Edit, 80, "g cm\xC2\xB2", ItemReadOnly},
                  {142, "Inductance:", D::IDC_INDUCTANCE, ItemKind::Edit, 80, "mH", ItemReadOnly},
                  {157, "Resistance:", D::IDC_RESISTANCE, ItemKind::Edit, 80, "ohm", ItemReadOnly},
              })
        .Add({{kLabel, ItemKind::GroupBox, "Drive Absolute Maximum:", 7, 180, 206, 60}})
        .Rows({14, 76, 96, 28},
              {
                  {192, "Max rated current:", D::IDC_MAX_RATED, ItemKind::Edit, 80, "A", ItemReadOnly},
                  {207, "Max peak current:", D::IDC_MAX_PEAK, ItemKind::Edit, 80, "A", ItemReadOnly},
                  {222, "Max supply voltage:", D::IDC_MAX_SUPPLY, ItemKind::Edit, 80, "V", ItemReadOnly},
              })
        .Add({{kLabel, ItemKind::GroupBox, "Feedback sensor parameters", 7, 244, 206, 50}})
        .Rows({14, 40, 56}, {{256, "Type:", D::IDC_SENSOR_TYPE, ItemKind::ComboBox, 150}})
        // Where the drive's kind has no list of sensors, its text stands in the list's place.
        .Add({{D::IDC_SENSOR_TEXT, ItemKind::Static, "", 56, 258, 150, 8, ItemHidden}})
        .Rows({14, 40, 56, 90},
              {{274, "Resolution:", D::IDC_RESOLUTION, ItemKind::ComboBox, 60, "count/rev (pulse/rev x4)"}})
        .Add({
            {kLabel, ItemKind::GroupBox, "Recalculed values:", 220, 4, 266, 290},
            {D::IDC_GRID, ItemKind::Static, "", 226, 16, 254, 272},
            {D::IDC_RECALCULATE, ItemKind::PushButton, "Recalculate!!!", 226, 300, 60, 14, ItemHidden},
            {D::IDC_DO_NOT_RECALCULATE, ItemKind::PushButton, "Do not recalc.", 290, 300, 60, 14, ItemHidden},
            {D::IDC_WRITE, ItemKind::PushButton, "Write", 370, 300, 55, 14, ItemDisabled},
            {D::IDC_DISCARD, ItemKind::PushButton, "Discard", 431, 300, 55, 14, ItemDisabled},
        });
const DialogTemplate kTemplate{
    D::IDD, "Motor parameters recalculation", 493, 320, "Microsoft Sans Serif", 8, true, kItems.Items()};

enum Column : int { kNameColumn, kTitleColumn, kValueColumn, kUnitColumn };

// The selected motor's fields and the catalogue attributes they show.
struct MotorField {
    int id;
    const char* attribute;
};
const MotorField kMotorFields[] = {
    {D::IDC_RATED_CURRENT, "RatedCurrent"}, {D::IDC_HOLD_TORQUE, "HoldTorque"},
    {D::IDC_DETENT_TORQUE, "DetentTorque"}, {D::IDC_INERTIA, "Inertia"},
    {D::IDC_INDUCTANCE, "Inductance"},      {D::IDC_RESISTANCE, "Resistance"},
    {D::IDC_MANUFACTURER, "Manufacturer"},  {D::IDC_MODEL, "Model"},
};

}  // namespace

CdlgMotorRecalculation::CdlgMotorRecalculation(CTesk& device, MotorRecalculationLists lists, QWidget* parent)
    : Dialog(parent), m_device(device), m_lists(std::move(lists)), m_recalculation(device) {
    CreateFromTemplate(kTemplate);
    m_grid = new CGridCtrl;
    ReplaceItem(IDC_GRID, m_grid);
}

// The timer is started in OnShowWindow, so a dialog whose window was never created has none to
// kill.
CdlgMotorRecalculation::~CdlgMotorRecalculation() {
    if (IsCreated()) KillTimer(kRefreshTimer);
}

bool CdlgMotorRecalculation::OnInitDialog() {
    setWindowFlag(Qt::WindowCloseButtonHint, true);
    return true;
}

void CdlgMotorRecalculation::FillList(int id, const MotorPageList& list) {
    ResetContent(id);
    for (size_t i = 0; i < list.texts.size(); ++i) {
        const int item = AddString(id, list.texts[i]);
        if (i < list.data.size()) SetItemData(id, item, static_cast<intptr_t>(list.data[i]));
    }
    SetCurSel(id, list.selected);
}

// Fills the window once: m_shown makes later shows return at once, so hiding and showing the
// window again keeps the user's choices and edits.
void CdlgMotorRecalculation::OnShowWindow(bool show) {
    if (!show || m_shown) return;
    m_shown = true;
    InitGrid();
    ResetContent(IDC_MOTOR);
    for (size_t i = 0; i < m_lists.motors.size() && i < m_lists.motorTexts.size(); ++i) {
        // The catalogue's nodes belong to the device object; the motor's shared blocks are merged into them.
        CXmlNode* motor = const_cast<CXmlNode*>(m_lists.motors[i]);
        if (!motor || motor->GetAttributeBool("hidden", false)) continue;
        const int item = AddString(IDC_MOTOR, m_lists.motorTexts[i]);
        SetItemData(IDC_MOTOR, item, reinterpret_cast<intptr_t>(motor));
        // Skipped motors make list positions drift from catalogue positions, so the test uses i
        // but the selection uses item: with motor 0 hidden and selectedMotor 2, motor 2 is item 1.
        // If the selected motor is itself skipped, nothing is selected here.
        if (static_cast<int>(i) == m_lists.selectedMotor) SetCurSel(IDC_MOTOR, item);
    }
    const int kind = m_device.m_deviceKind;
    if (kind != 3) {
        ShowItem(IDC_SENSOR_TYPE, false);
        ShowItem(IDC_SENSOR_TEXT, true);
        SetItemText(IDC_SENSOR_TEXT, m_lists.sensorText);
    } else {
        FillList(IDC_SENSOR_TYPE, m_lists.sensorType);
    }
    FillList(IDC_RESOLUTION, m_lists.resolution);
    // The resolution of kind 2 is shown but stays locked, since OnSelchangeMotor changes the
    // enabling for kind 3 alone.
    if (kind == 2) {
        EnableItem(IDC_SENSOR_TYPE, false);
        EnableItem(IDC_RESOLUTION, false);
    }
    // The records have to exist before Find() and FillGrid() below look at them. SelectedMotor()
    // may be null here.
    m_recalculation.CreateParams();
    m_recalculation.StoreMotor(SelectedMotor());
    // The record holds hundredths, so 425 is shown as 4.25. A missing record, or one whose value
    // is not known, gives the error text instead of a number.
    auto maximum = [&](const char* name) {
        const CGridParams* record = m_recalculation.Find(name);
        return record && record->known ? strprintf("%.2f", record->value / 100.0) : std::string("read error");
    };
    SetItemText(IDC_MAX_RATED, maximum("DriveRatedCurrent"));
    SetItemText(IDC_MAX_PEAK, maximum("DrivePeakCurrent"));
    uint32_t supply = 0;
    int read = 0;
    {
        // The lock covers the device read alone and is released before the window is touched.
        std::lock_guard lock(m_device.Lock());
        read = m_device.ReadValue("DriveMaxSupplyVoltage", &supply);
    }
    SetItemText(IDC_MAX_SUPPLY, read == 0 ? strprintf("%u", supply) : std::string("read error"));
    FillGrid();
    // The handlers are called directly, to show the starting motor's data and pass the starting
    // sensor and resolution on as a user's selection would. The motor comes first because, for
    // kind 3, a motor with its own sensor replaces the selections in the other two lists.
    OnSelchangeMotor();
    OnSelchangeSensorType();
    OnSelchangeResolution();
    m_recalculation.Shown();
    SetTimer(kRefreshTimer, kRefreshPeriodMs);
}

void CdlgMotorRecalculation::InitGrid() {
    m_grid->DeleteNonFixedRows();
    m_grid->SetColumnCount(4);
    m_grid->SetFixedRowCount(1);
    m_grid->SetRowCount(1);
    m_grid->SetItemText(0, kNameColumn, "reserved data column");
    m_grid->SetItemText(0, kTitleColumn, "Parameter");
    m_grid->SetItemText(0, kValueColumn, "Value");
    m_grid->SetItemText(0, kUnitColumn, "ua");
    m_grid->SetItemFormat(0, kValueColumn, Qt::AlignRight | Qt::AlignVCenter);
    // The name column only carries the records' names.
    m_grid->SetColumnWidth(kNameColumn, 1);
    m_grid->setColumnHidden(kNameColumn, true);
    m_grid->SetColumnWidth(kTitleColumn, 230);
    m_grid->SetColumnWidth(kValueColumn, 70);
    m_grid->SetColumnWidth(kUnitColumn, 46);
}

// Record i goes to row i + 1 because row 0 is the header. Only the first GridCount() records get a
// row, so 20 of them make 21 rows.
void CdlgMotorRecalculation::FillGrid() {
    const auto& records = m_recalculation.Records();
    m_grid->SetRowCount(static_cast<int>(m_recalculation.GridCount()) + 1);
    for (size_t i = 0; i < m_recalculation.GridCount(); ++i) {
        const CGridParams& record = *records[i];
        const int row = static_cast<int>(i) + 1;
        // A group row is a heading: its name cell is left empty, which makes OnWrite pass over it,
        // and none of its cells can be edited.
        if (record.IsGroup()) {
            m_grid->SetItemText(row, kTitleColumn, record.title);
            for (int col = kNameColumn; col <= kUnitColumn; ++col) {
                m_grid->SetItemState(row, col, GVIS_READONLY);
                if (col != kNameColumn) m_grid->SetItemBkColour(row, col, kGroupColour);
            }
            continue;
        }
        m_grid->SetItemText(row, kNameColumn, record.name);
        m_grid->SetItemText(row, kTitleColumn, record.title);
        const bool noUnit = record.unit == "--";
        m_grid->SetItemText(row, kUnitColumn, noUnit ? "" : record.unit);
        if (noUnit) m_grid->SetItemBkColour(row, kUnitColumn, kNoUnitColour);
        // The value column is missing from this list, which leaves it as the one cell of the row
        // that is not made read-only.
        for (int col : {kNameColumn, kTitleColumn, kUnitColumn}) m_grid->SetItemState(row, col, GVIS_READONLY);
        m_grid->SetItemFormat(row, kValueColumn, Qt::AlignRight | Qt::AlignVCenter);
    }
    RefreshValues();
}

// Writes each record's formatted value over its cell, and so over whatever the user had typed
// there. It may therefore run only when the grid is filled or after a tick that had work to do.
void CdlgMotorRecalculation::RefreshValues() {
    const auto& records = m_recalculation.Records();
    for (size_t i = 0; i < m_recalculation.GridCount(); ++i) {
        CGridParams& record = *records[i];
        if (record.IsGroup()) continue;
        record.valueText = record.FormatValue();
        m_grid->SetItemText(static_cast<int>(i) + 1, kValueColumn, record.valueText);
    }
}

CXmlNode* CdlgMotorRecalculation::SelectedMotor() const {
    const int selected = GetCurSel(IDC_MOTOR);
    return selected < 0 ? nullptr : reinterpret_cast<CXmlNode*>(GetItemData(IDC_MOTOR, selected));
}

void CdlgMotorRecalculation::OnSelchangeMotor() {
    CXmlNode* motor = SelectedMotor();
    if (motor) {
        // Expanding comes first, since attributes read below may come from the shared blocks
        // rather than the motor's own entry.
        CMotorCatalogue::ExpandMotorComponents(motor, &m_device.Motors().catalogue);
        for (const MotorField& field : kMotorFields) SetItemText(field.id, motor->GetAttribute(field.attribute));
        m_recalculation.StoreMotor(motor);
        if (m_device.m_deviceKind == 3) {
            // A motor that names its own sensor dictates both type and resolution, so the two
            // lists are locked and set from its attributes.
            if (motor->FindAttribute("MotorSensor")) {
                EnableItem(IDC_SENSOR_TYPE, false);
                EnableItem(IDC_RESOLUTION, false);
                // Finds the entry by the description's value and selects it by the title at the
                // same index. The selection is cleared first, so a value that is not in the list
                // leaves nothing selected instead of the previous motor's sensor.
                auto select = [&](int id, const MotorPageList& list, const std::string& value) {
                    SetCurSel(id, -1);
                    for (size_t i = 0; i < list.values.size(); ++i)
                        if (list.values[i] == value) SelectString(id, -1, list.titles[i]);
                };
                select(IDC_SENSOR_TYPE, m_lists.sensorType, motor->GetAttribute("MotorSensor"));
                OnSelchangeSensorType();
                select(IDC_RESOLUTION, m_lists.resolution, motor->GetAttribute("Sensorresolution"));
                OnSelchangeResolution();
            } else {
                // The lists become free again but keep what was selected before.
                EnableItem(IDC_SENSOR_TYPE, true);
                EnableItem(IDC_RESOLUTION, true);
            }
        }
    }
    FirstChange();
}

// Goes from the selected text back to the description's value through the title at the same index,
// taking the first match. A text without a matching title leaves the value passed on earlier in
// place.
void CdlgMotorRecalculation::OnSelchangeSensorType() {
    const MotorPageList& list = m_lists.sensorType;
    const int selected = GetCurSel(IDC_SENSOR_TYPE);
    if (m_device.m_deviceKind == 3 && selected >= 0) {
        const std::string text = GetLBText(IDC_SENSOR_TYPE, selected);
        for (size_t i = 0; i < list.titles.size() && i < list.values.size(); ++i)
            if (list.titles[i] == text) {
                m_recalculation.SetSensorValue(list.values[i]);
                break;
            }
    }
    FirstChange();
}

// Works as the sensor type does, but for every drive kind, because the resolution list is always
// filled.
void CdlgMotorRecalculation::OnSelchangeResolution() {
    const MotorPageList& list = m_lists.resolution;
    const int selected = GetCurSel(IDC_RESOLUTION);
    if (selected >= 0) {
        const std::string text = GetLBText(IDC_RESOLUTION, selected);
        for (size_t i = 0; i < list.titles.size() && i < list.values.size(); ++i)
            if (list.titles[i] == text) {
                m_recalculation.SetResolutionValue(list.values[i]);
                break;
            }
    }
    FirstChange();
}

// The two pairs exclude each other: while the question whether to recalculate is open, Write and
// Discard are disabled, so values that may not fit the new selection cannot be written before it
// is answered.
void CdlgMotorRecalculation::ShowRecalculationButtons(bool show) {
    ShowItem(IDC_RECALCULATE, show);
    ShowItem(IDC_DO_NOT_RECALCULATE, show);
    EnableItem(IDC_WRITE, !show);
    EnableItem(IDC_DISCARD, !show);
}

void CdlgMotorRecalculation::FirstChange() {
    if (m_recalculation.Changed()) ShowRecalculationButtons(true);
}

void CdlgMotorRecalculation::OnTimer(uintptr_t timerId) {
    if (timerId != kRefreshTimer) return Dialog::OnTimer(timerId);
    // Without pending work the tick has to stop here, or RefreshValues would overwrite the user's
    // cell edits every 400 ms.
    if (!m_recalculation.Pending()) return;
    m_recalculation.Tick(GetSafeHwnd());
    RefreshValues();
    ShowRecalculationButtons(false);
}

bool CdlgMotorRecalculation::OnCommand(int id, int notification) {
    if (notification == CBN_SELCHANGE) {
        switch (id) {
        case IDC_MOTOR: OnSelchangeMotor(); return true;
        case IDC_SENSOR_TYPE: OnSelchangeSensorType(); return true;
        case IDC_RESOLUTION: OnSelchangeResolution(); return true;
        default: break;
        }
    }
    if (notification == BN_CLICKED) {
        switch (id) {
        case IDC_WRITE: OnWrite(); return true;
        case IDC_DISCARD: OnDiscard(); return true;
        case IDC_RECALCULATE:
        case IDC_DO_NOT_RECALCULATE:
            // Choose() gets true for Recalculate and false for the other button. If it returns
            // false, the buttons stay up until a tick with pending work swaps them.
            if (m_recalculation.Choose(id == IDC_RECALCULATE)) ShowRecalculationButtons(false);
            return true;
        default: break;
        }
    }
    return Dialog::OnCommand(id, notification);
}

// Collects a name and text pair from each named row, lets m_recalculation check them, then writes.
// A failure in either step returns with the window open and the edits still in the grid, so the
// user can correct them and try again.
void CdlgMotorRecalculation::OnWrite() {
    std::vector<std::pair<std::string, std::string>> texts;
    for (int row = 1; row < m_grid->GetRowCount(); ++row) {
        const std::string name = m_grid->GetItemText(row, kNameColumn);
        if (!name.empty()) texts.emplace_back(name, m_grid->GetItemText(row, kValueColumn));
    }
    std::string error;
    if (!m_recalculation.TakeGridTexts(texts, &error)) {
        platform::messageBox(error, "Write", platform::MB_OK | platform::MB_ICONERROR, GetSafeHwnd());
        return;
    }
    const CXmlNode* motor = SelectedMotor();
    if (!m_recalculation.WriteMotorParameters(GetSafeHwnd(), motor ? motor->GetAttribute("id") : std::string())) return;
    EndDialog(kResultWritten);
}

void CdlgMotorRecalculation::OnDiscard() {
    // No is the default button, so a stray Enter does not discard the edits. Nothing is reset
    // here: the result only tells the caller.
    const int answer = platform::messageBox(
        "This will reset the motor page to the current drive values. Confirm?", "Discard",
        platform::MB_YESNO | platform::MB_ICONEXCLAMATION | platform::MB_DEFBUTTON2, GetSafeHwnd());
    if (answer == platform::IDYES) EndDialog(kResultDiscarded);
}

MotorRecalculationResult RunMotorRecalculation(CTesk& device, const MotorRecalculationLists& lists, QWidget* parent) {
    CdlgMotorRecalculation dialog(device, lists, parent);
    switch (dialog.DoModal()) {
    case CdlgMotorRecalculation::kResultWritten: return MotorRecalculationResult::Written;
    case CdlgMotorRecalculation::kResultDiscarded: return MotorRecalculationResult::Discarded;
    default: return MotorRecalculationResult::NotRun;
    }
}

}  // namespace tuning
