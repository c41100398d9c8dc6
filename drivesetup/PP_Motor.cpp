/*
 * Shows the motor, feedback sensor and current settings of a drive and writes the changed ones
 * back. Drive values arrive in the sheet's read cells through a cyclic group, Refresh turns them
 * into text and copies some into edit cells, and the write compares the two sets to find what
 * changed. A slower timer follows the drive's motor GUID and name and fills the page from the
 * motor catalogue. The first user edit stops both timers, and leaving edit mode starts them again.
 * Stepper drives and the brushless family share the controls but differ in visible fields, scales
 * and write sequence.
 */
#include "drivesetup/PP_Motor.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

#include "device/tesk/Tesk.h"
#include "device/values/ValueText.h"
#include "drivesetup/DriveSetup.h"
#include "platform/AppFolders.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "xml/XmlDocument.h"

namespace drivesetup {

using namespace ui;

namespace {

// The CiA 402 state number that WasEnabled compares with the decoded statusword.
constexpr int kOperationEnable = 4;
// WriteStepper accepts this mode number although the mode list may have no entry for it, and then
// uses the last entry of the list.
constexpr int8_t kProcedureMode = -127;
constexpr const char* kRecalculationText =
    "Motor parameters has been changed! A recalculation of the affected parameters should be done.";

// Text made of blanks alone must return early, because substr throws when its start is npos. For "
// ab " the first kept index is 2 and the last is 3, so the length is 3 - 2 + 1 = 2 and the result
// "ab".
std::string Trim(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char above 127 can have.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A null motor counts as not hidden, so callers that need a motor have to test the pointer
// themselves.
bool IsHidden(const CXmlNode* motor) { return motor && motor->GetAttributeBool("hidden", false); }

// The stepper and brushless fields that the other layout hides.
const int kStepperCurrentControls[] = {
    CPP_Motor::kLimitCurrent, CPP_Motor::kLimitCurrentLabel, CPP_Motor::kLimitCurrentUnit,
    CPP_Motor::kRunCurrent,   CPP_Motor::kRunCurrentLabel,   CPP_Motor::kRunCurrentUnit,
    CPP_Motor::kLimitDelay,   CPP_Motor::kLimitDelayLabel,   CPP_Motor::kLimitDelayUnit,
    CPP_Motor::kCurrentMode,  CPP_Motor::kCurrentModeLabel};
// The rated current belongs here because on steppers it shows the HoldCurrent cell; the brushless
// layout shows that same cell as the stall current instead.
const int kStepperMotorControls[] = {
    CPP_Motor::kRatedCurrentLabel, CPP_Motor::kRatedCurrent, CPP_Motor::kRatedCurrentUnit,
    CPP_Motor::kHoldTorqueLabel,   CPP_Motor::kHoldTorque,   CPP_Motor::kHoldTorqueUnit,
    CPP_Motor::kDetentTorqueLabel, CPP_Motor::kDetentTorque, CPP_Motor::kDetentTorqueUnit};
// Hidden by InitPage and shown again by ApplyBrushlessLayout, so the stepper layout is the one in
// force when neither applies.
const int kBrushlessControls[] = {CPP_Motor::kPolesLabel,
                                  CPP_Motor::kPoles,
                                  CPP_Motor::kPolesUnit,
                                  CPP_Motor::kStallCurrentLabel,
                                  CPP_Motor::kStallCurrent,
                                  CPP_Motor::kStallCurrentUnit,
                                  CPP_Motor::kMotorPeakCurrentLabel,
                                  CPP_Motor::kMotorPeakCurrent,
                                  CPP_Motor::kMotorPeakCurrentUnit,
                                  CPP_Motor::kTorqueConstantLabel,
                                  CPP_Motor::kTorqueConstant,
                                  CPP_Motor::kTorqueConstantUnit,
                                  CPP_Motor::kCoggingLabel,
                                  CPP_Motor::kCogging,
                                  CPP_Motor::kCoggingUnit,
                                  CPP_Motor::kRatedSpeedLabel,
                                  CPP_Motor::kRatedSpeed,
                                  CPP_Motor::kRatedSpeedUnit};
// The group box is part of the list on purpose: WriteBrushless reads the visibility of kBrakeBox
// to decide whether the new motor has a brake.
const int kBrakeControls[] = {CPP_Motor::kBrakeBox,         CPP_Motor::kBrakeReleaseLabel, CPP_Motor::kBrakeRelease,
                              CPP_Motor::kBrakeReleaseUnit, CPP_Motor::kBrakeCloseLabel,   CPP_Motor::kBrakeClose,
                              CPP_Motor::kBrakeCloseUnit};

}  // namespace

CPP_Motor::CPP_Motor() : CSetupPage(device::SetupPage::Motor) { SetFocusDrop(true); }

// Decides which cells are read and how they are shown. Without a device the kind is taken as 0,
// which gives false, so the page then counts as not a stepper.
bool CPP_Motor::Stepper() const {
    const int kind = m_pDevice ? m_pDevice->m_deviceKind : 0;
    return kind == 2 || kind == 3 || kind == 6;
}

// Chooses the write sequence and the peak label, and suppresses the recalculation prompt. It is a
// separate test from Stepper, so a new device kind has to be considered in both.
bool CPP_Motor::Family() const { return m_pDevice && device::IsDriveFamily(m_pDevice->m_deviceKind); }

// Asks the device whether a cell exists. Without a device or its core the answer is true, so
// optional fields are then offered and not hidden.
bool CPP_Motor::Known(const char* cell) const {
    if (!m_pDevice || !m_pDevice->HasCore()) return true;
    bool isSigned = false, writable = false;
    uint32_t size = 0;
    return m_pDevice->GetCellInfo(cell, &isSigned, &size, &writable) != CTesk::kCellMissing;
}

// Two cells can carry the microstep current mode. Software code 2111 up to version 7 uses
// BoostCommand, so version 7 gives BoostCommand and version 8 CurrentSelector. Reading, grouping
// and writing must go through this method to stay on the same cell.
const char* CPP_Motor::CurrentModeCell() const {
    return m_pDevice && m_pDevice->m_softwareCode == 2111 && m_pDevice->m_softwareVersion <= 7 ? "BoostCommand"
                                                                                               : "CurrentSelector";
}

// One button can stand for the whole prompt because its label and both buttons are shown and
// hidden together.
bool CPP_Motor::PromptShown() const { return IsItemVisible(kRecalculate); }

// Creates the controls of both layouts, hides what is optional, and then adapts the page to the
// device. The controls have to exist before the second half runs, since it shows, hides and fills
// them by id.
void CPP_Motor::InitPage() {
    auto* page = new QVBoxLayout(this);
    auto* top = new QGridLayout;
    page->addLayout(top);
    top->addWidget(Control(ItemKind::Static, 1257, "Motor:"), 0, 0);
    top->addWidget(Control(ItemKind::ComboBox, kMotor), 0, 1, 1, 3);
    top->addWidget(Control(ItemKind::PushButton, kSelectMotor, "..."), 0, 4);
    top->addWidget(Control(ItemKind::Static, 0, "Model:"), 1, 0);
    top->addWidget(Control(ItemKind::Edit, kModel, "", ItemReadOnly), 1, 1);
    top->addWidget(Control(ItemKind::Static, 0, "Manufacturer:"), 1, 2);
    top->addWidget(Control(ItemKind::Edit, kManufacturer, "", ItemReadOnly), 1, 3, 1, 2);
    top->setColumnStretch(1, 1);
    top->setColumnStretch(3, 1);

    auto* columns = new QHBoxLayout;
    page->addLayout(columns);
    QGridLayout* motor = nullptr;
    columns->addWidget(Group(kMotorBox, "Motor parameters:", &motor), 1);
    int row = 0;
    // Captures row by reference, so each call takes the next grid row and the order of the calls
    // is the order on screen.
    const auto field = [&](int labelId, const char* label, int id, int unitId, const char* unit) {
        Row(motor, row++, labelId, label, Control(ItemKind::Edit, id, "", ItemReadOnly), unitId, unit);
    };
    Row(motor, row++, 0, "Motor motion type:", Control(ItemKind::Edit, kMotionType, "", ItemReadOnly));
    field(kRatedCurrentLabel, "Rated current:", kRatedCurrent, kRatedCurrentUnit, "A");
    field(kHoldTorqueLabel, "Hold torque:", kHoldTorque, kHoldTorqueUnit, "Nm");
    field(kDetentTorqueLabel, "Detent torque:", kDetentTorque, kDetentTorqueUnit, "Nm");
    field(kPolesLabel, "Poles:", kPoles, kPolesUnit, "poles");
    field(kStallCurrentLabel, "Stall current:", kStallCurrent, kStallCurrentUnit, "A");
    field(kMotorPeakCurrentLabel, "Peak current:", kMotorPeakCurrent, kMotorPeakCurrentUnit, "A");
    field(kTorqueConstantLabel, "Torque constant:", kTorqueConstant, kTorqueConstantUnit, "Nm/A");
    field(kCoggingLabel, "Cogging force:", kCogging, kCoggingUnit, "Nm");
    field(kRatedSpeedLabel, "Rated speed:", kRatedSpeed, kRatedSpeedUnit, "RPM");
    field(kInertiaLabel, "Inertia:", kInertia, kInertiaUnit, "g cm\u00b2");
    field(1630, "Inductance:", kInductance, 1745, "mH");
    field(1631, "Resistance:", kResistance, 1746, "ohm");
    field(kPolePitchLabel, "Pole pitch:", kPolePitch, kPolePitchUnit, "mm");
    field(kFaultTemperatureLabel, "Fault temperature:", kFaultTemperature, kFaultTemperatureUnit, "\u00b0C");
    Row(motor, row++, kTemperatureSensorLabel,
        "Temperature sensor type:", Control(ItemKind::Edit, kTemperatureSensor, "", ItemReadOnly));
    field(kTemperatureThresholdLabel, "Temp. threshold:", kTemperatureThreshold, kTemperatureThresholdUnit, "Ohm");
    QGridLayout* brake = nullptr;
    // Takes one row of the motor grid across three columns, so that the box lines up with label,
    // value and unit.
    motor->addWidget(Group(kBrakeBox, "Brake", &brake), row++, 0, 1, 3);
    Row(brake, 0, kBrakeReleaseLabel, "Release time:", Control(ItemKind::Static, kBrakeRelease), kBrakeReleaseUnit,
        "ms");
    Row(brake, 1, kBrakeCloseLabel, "Close time:", Control(ItemKind::Static, kBrakeClose), kBrakeCloseUnit, "ms");
    // By now row is one past the last used row; giving that empty row the stretch keeps the fields
    // together at the top.
    motor->setRowStretch(row, 1);

    auto* right = new QVBoxLayout;
    columns->addLayout(right, 1);
    auto* modes = new QHBoxLayout;
    right->addLayout(modes);
    modes->addWidget(Control(ItemKind::RadioButton, kServoMode, "Servo mode"));
    modes->addWidget(Control(ItemKind::RadioButton, kMicrostep, "Microstep"));
    SetRadioGroup({kServoMode, kMicrostep});
    right->addWidget(Control(ItemKind::Static, kNoServoNote, "(Servo mode not available when motor sensor = none)"));
    QGridLayout* sensor = nullptr;
    right->addWidget(Group(kSensorBox, "Feedback sensor parameters", &sensor));
    sensor->addWidget(Control(ItemKind::Static, kSensorCodeLabel, "Sensor code:"), 0, 0);
    sensor->addWidget(Control(ItemKind::ComboBox, kSensorCode), 0, 1);
    // The sensor's title takes the combo's place where the drive fixes the sensor.
    sensor->addWidget(Control(ItemKind::Static, kSensorText, "", ItemSunken | ItemNoWrap), 0, 1, 1, 2);
    Row(sensor, 1, kResolutionLabel, "Resolution:", Control(ItemKind::ComboBox, kResolution), kResolutionUnit,
        "count/rev (pulse/rev x4)");
    Row(sensor, 2, kSensorFaultTemperatureLabel,
        "Fault temperature:", Control(ItemKind::Edit, kSensorFaultTemperature, "", ItemReadOnly),
        kSensorFaultTemperatureUnit, "\u00b0C");
    Row(sensor, 3, 1027, "Position resolution:", Control(ItemKind::Edit, kPositionResolution), kPositionResolutionUnit,
        "inc/rev");
    Row(sensor, 4, kDriveNameLabel, "Drive name:", Control(ItemKind::Edit, kDriveName));
    QGridLayout* maxima = nullptr;
    right->addWidget(Group(0, "Drive Absolute Maximum:", &maxima));
    Row(maxima, 0, 0, "Max rated current:", Control(ItemKind::Edit, kDriveRatedCurrent, "", ItemReadOnly), 638, "A");
    Row(maxima, 1, 0, "Max peak current:", Control(ItemKind::Edit, kDrivePeakCurrent, "", ItemReadOnly), 639, "A");
    Row(maxima, 2, 0, "Max supply voltage:", Control(ItemKind::Edit, kDriveSupplyVoltage, "", ItemReadOnly), 640, "V");
    QGridLayout* currents = nullptr;
    right->addWidget(Group(kCurrentBox, "Current settings:", &currents));
    Row(currents, 0, kPeakCurrentLabel, "Peak/Boost current:", Control(ItemKind::Edit, kPeakCurrent), kPeakCurrentUnit,
        "A");
    Row(currents, 1, kRunCurrentLabel, "Run current:", Control(ItemKind::Edit, kRunCurrent), kRunCurrentUnit, "A");
    Row(currents, 2, kLimitCurrentLabel,
        "Limited current (Motor at standstill):", Control(ItemKind::Edit, kLimitCurrent), kLimitCurrentUnit, "A");
    Row(currents, 3, kLimitDelayLabel, "Time to limited current:", Control(ItemKind::Edit, kLimitDelay),
        kLimitDelayUnit, "ms");
    Row(currents, 4, kCurrentModeLabel, "Micro step current mode:", Control(ItemKind::ComboBox, kCurrentMode));
    right->addStretch(1);
    // These units change their text or are long, and wrapping them would alter the row height.
    for (int id : {int(kResolutionUnit), int(kInertiaUnit), int(kTorqueConstantUnit)})
        if (auto* unit = Item<QLabel>(id)) unit->setWordWrap(false);

    auto* prompt = new QHBoxLayout;
    page->addLayout(prompt);
    auto* label = static_cast<QLabel*>(Control(ItemKind::Static, kRecalculationLabel, kRecalculationText, ItemCenter));
    label->setStyleSheet("background-color: #000000; color: #FFFFFF;");
    prompt->addWidget(label, 1);
    prompt->addWidget(Control(ItemKind::PushButton, kDoNotRecalculate, "Do not recalc."));
    prompt->addWidget(Control(ItemKind::PushButton, kRecalculate, "Recalculate..."));
    // Start without the prompt, the servo note and the name field. The name returns below if the
    // drive has the cell, the note in Refresh, and the prompt in SetEditMode.
    for (int id : {kRecalculationLabel, kDoNotRecalculate, kRecalculate, kNoServoNote, kDriveName, kDriveNameLabel})
        ShowItem(id, false);
    for (int id : kBrushlessControls) ShowItem(id, false);
    for (int id : {kFaultTemperature, kFaultTemperatureLabel, kFaultTemperatureUnit, kSensorFaultTemperature,
                   kSensorFaultTemperatureLabel, kSensorFaultTemperatureUnit, kPolePitch, kPolePitchLabel,
                   kPolePitchUnit, kTemperatureSensor, kTemperatureSensorLabel, kTemperatureThreshold,
                   kTemperatureThresholdLabel, kTemperatureThresholdUnit})
        ShowItem(id, false);
    for (int id : kBrakeControls) ShowItem(id, false);
    // Without a device the layout stands as built; the code below asks the device for its cells
    // and kind.
    if (!m_pDevice) return;

    // These flags are settled once here and then used by the read lists, Refresh and the write, so
    // that a cell the drive lacks is left out in each of them.
    m_bFaultTemperature = Known("FaultTemperatureThrs");
    m_bTemperatureOhm = Known("MotorFaultTemperatureThrsOhm");
    // Stays false until ReadOnceFirst has read the sensor mode from the drive.
    m_bAbsSensor = false;
    m_bHasName = Known("UserDriveName");
    std::vector<std::string> titles, values;
    CDescriptionTables::GetSetupList(nullptr, m_pDevice->m_dataElement, "MicroStepCurrentMode", &titles, &values);
    // The two lists are parallel, hence the double bound: an entry without its partner is left
    // out.
    for (size_t i = 0; i < titles.size() && i < values.size(); ++i) {
        const int index = AddString(kCurrentMode, titles[i]);
        SetItemData(kCurrentMode, index, std::atoi(values[i].c_str()));
        // Maps the drive's value to the index AddString returned, which Refresh needs to select
        // the entry. The value itself is the item data, which WriteStepper sends.
        m_currentModeIndex[std::atol(values[i].c_str())] = index;
    }
    if (m_bHasName)
        for (int id : {kDriveName, kDriveNameLabel}) ShowItem(id, true);
    uint32_t threshold = 0;
    // The cell's existence is not enough: it must also be readable and at most 999. A reading of
    // 150 shows the field, while 1000 or a failed read leaves it hidden and out of the read lists.
    m_bSensorTemperature = Known("SensorFaultTemperatureThrs") &&
                           m_pDevice->ReadValue("SensorFaultTemperatureThrs", &threshold) == 0 && threshold <= 999;
    // Must follow the flags above, because the brushless layout shows the temperature fields
    // according to them.
    if (Family()) ApplyBrushlessLayout();
    // Without the ohm cell neither cell is put in the read lists. Marking both as missing gives
    // them a definite state instead of leaving them looking as if an answer were still due.
    if (!m_bTemperatureOhm) {
        m_pSheet->Cells().Read("MotorFaultTemperatureThrsOhm").SetStatus(kStatusMissing);
        m_pSheet->Cells().Read("MotorTemperatureSensorType").SetStatus(kStatusMissing);
    }
    // Decides by device kind whether the user can choose the motor and whether the sensor appears
    // as a list or as fixed text.
    switch (m_pDevice->m_deviceKind) {
    case 1:
    // The motor cannot be chosen here, and the fall through also applies the fixed sensor display
    // used for kind 7.
    case 8:
        EnableItem(kMotor, false);
        ShowItem(kSelectMotor, false);
        [[fallthrough]];
    case 7:
        // Removing the combo uncovers the sensor text, which shares its grid cell; ShowSensorCode
        // fills that text.
        for (int id : {kSensorCode, kResolutionLabel, kResolution, kResolutionUnit}) ShowItem(id, false);
        break;
    case 2:
    // The motor and the sensor type are fixed, but the resolution combo stays in view. Refresh
    // writes the sensor's title into the text.
    case 6:
        ShowItem(kSensorCode, false);
        EnableItem(kMotor, false);
        ShowItem(kSelectMotor, false);
        SetItemText(kSensorCodeLabel, "Type:");
        break;
    // The one kind with a sensor combo, so the text in the same grid cell has to go. OnShown fills
    // the combo.
    case 3:
        ShowItem(kSensorText, false);
        SetItemText(kSensorCodeLabel, "Type:");
        break;
    default: break;
    }
}

// Turns the stepper layout from InitPage into the brushless one. The temperature fields appear
// only where their flags were set, so the flags must be settled first.
void CPP_Motor::ApplyBrushlessLayout() {
    if (m_bSensorTemperature)
        for (int id : {kSensorFaultTemperatureLabel, kSensorFaultTemperature, kSensorFaultTemperatureUnit})
            ShowItem(id, true);
    if (m_bFaultTemperature)
        for (int id : {kFaultTemperatureLabel, kFaultTemperature, kFaultTemperatureUnit}) ShowItem(id, true);
    for (int id : kStepperCurrentControls) ShowItem(id, false);
    for (int id : kStepperMotorControls) ShowItem(id, false);
    for (int id : kBrushlessControls) ShowItem(id, true);
    SetItemText(kPolesUnit, "poles");
    ShowItem(kServoMode, false);
    ShowItem(kMicrostep, false);
}

// Inserts a motor at its sorted place and stores the node's address as item data. The combo does
// not own the node, so the catalogue entry has to outlive the list entry.
int CPP_Motor::AddMotorItem(const CXmlNode* motor) {
    // The list is sorted by title.
    const std::string title = motor->GetAttribute("Title");
    // Moves past the smaller titles: with "A" and "C" listed, "B" stops at 1. An equal title does
    // not count as smaller, so a duplicate goes in front of the existing one.
    int at = 0;
    while (at < GetCount(kMotor) && GetLBText(kMotor, at) < title) ++at;
    const int index = InsertString(kMotor, at, title);
    // A failed insert has no item to carry the pointer, and the caller receives the negative
    // index.
    if (index >= 0) SetItemData(kMotor, index, reinterpret_cast<intptr_t>(motor));
    return index;
}

// A load error is reported but does not end the method; the list is still rebuilt from whatever
// the index holds. Hidden motors are left out here, yet ShowMotorRecord adds one when the drive
// reports it.
void CPP_Motor::FillMotorList() {
    CMotorCatalogue& motors = m_pDevice->Motors();
    const std::string error = motors.LoadMotorDatabase(m_pDevice->m_deviceKind, m_pDevice->m_motorClass);
    if (!error.empty())
        platform::messageBox(error, "Motor database", platform::MB_OK | platform::MB_ICONERROR, GetSafeHwnd());
    // The old entries hold node addresses, so the list is emptied before it is filled from the
    // index.
    ResetContent(kMotor);
    for (const auto& [id, motor] : motors.index)
        if (!IsHidden(motor)) AddMotorItem(motor);
}

// Returns the catalogue node behind the current entry, or null when nothing is selected. Callers
// must handle null, since the list can be empty or have no selection.
const CXmlNode* CPP_Motor::SelectedMotor() const {
    const int index = GetCurSel(kMotor);
    return index < 0 ? nullptr : reinterpret_cast<const CXmlNode*>(GetItemData(kMotor, index));
}

// Does its work on the first showing alone. The lists have to be filled before the first refresh,
// because Refresh looks drive values up in them to find the titles.
void CPP_Motor::OnShown(bool first) {
    if (!first || !m_pDevice) return;
    // Begin with a value that ordinary codes do not use, so that the first code from the drive is
    // not taken for one already shown.
    EditCell("SensorCode").SetValue(0xFFFFFFFFu);
    SetItemText(kPositionResolutionUnit, m_pDevice->m_linearMotor ? "inc/pole pitch" : "inc/rev");
    FillMotorList();
    if (Stepper()) {
        CDescriptionTables::GetSetupList(nullptr, m_pDevice->m_dataElement, "MotorSensor", &m_sensorTitles,
                                         &m_sensorValues);
        // The titles and values are loaded for the other stepper kinds as well, since Refresh
        // looks up the sensor text in them; just the combo is limited to this kind.
        if (m_pDevice->m_deviceKind == 3) {
            ResetContent(kSensorCode);
            FillList(kSensorCode, m_sensorTitles, m_sensorValues, nullptr);
        }
        CDescriptionTables::GetSetupList(nullptr, m_pDevice->m_dataElement, "Sensorresolution", &m_resolutionTitles,
                                         &m_resolutionValues);
        ResetContent(kResolution);
        FillList(kResolution, m_resolutionTitles, m_resolutionValues, nullptr);
    }
    // WriteStepper needs these entries to find the type of the drive's current mode.
    CDescriptionTables::GetControlModeList(m_controlModes, m_pDevice->m_dataElement);
    ReadOnceFirst();
    // Deliberately stores the opposite of the drive's motor type. SetLinearLayout skips an
    // unchanged layout, so this makes the first call with the real type set the labels and units.
    m_bLinearShown = !m_pDevice->m_linearMotor;
    m_bLayoutKnown = true;
    const CParamDw& brake = ReadCell("BrakeType");
    // The same inversion for the brake: type 1 stores "not shown" and type 0 stores "shown", so
    // the first ShowBrakeFields call sees a difference and acts. An unreadable type leaves the
    // flag alone.
    m_bBrakeShown = brake.IsValid() ? brake.GetValue() == 0 : m_bBrakeShown;
    const CParamDw& type = ReadCell("MotorTemperatureSensorType");
    // Adding 1 makes the stored type differ from the real one. With type 2 the member holds 3, so
    // the first ShowTemperatureSensorFields(2) does not return early.
    if (type.IsValid()) m_nTemperatureType = static_cast<int>(type.GetValue()) + 1;
    RunRefresh();
    // Run the GUID and name check now through the timer path, so that the motor appears without
    // waiting a whole timer period.
    OnTimer(kGuidTimer);
}

// Reads the page's cells once, so that the first refresh has values before the cyclic group has
// answered. The list also has cells that CyclicCells leaves out, such as the drive's maxima.
void CPP_Motor::ReadOnceFirst() {
    std::vector<std::string> names;
    if (Stepper()) {
        names = {"Motorsensor", "EncoderIncrements", "HoldTorque",   "DetentTorque",   "Inertia",        "Inductance",
                 "Resistance",  "RatedCurrent",      "LimitCurrent", "LimitCurrDelay", CurrentModeCell()};
    } else {
        names = {"SensorCode", "NPoli",   "MotorPeakCurrent", "TorqueConstant", "CoggingTorque",
                 "RatedSpeed", "Inertia", "Inductance",       "Resistance"};
        if (m_bFaultTemperature) names.emplace_back("FaultTemperatureThrs");
        if (m_bSensorTemperature) names.emplace_back("SensorFaultTemperatureThrs");
        if (m_bTemperatureOhm) {
            names.emplace_back("MotorFaultTemperatureThrsOhm");
            names.emplace_back("MotorTemperatureSensorType");
        }
        // The pole pitch is read for linear motors alone, matching the condition in CyclicCells.
        if (m_pDevice->m_linearMotor) names.emplace_back("PolePitch");
        for (const char* cell : {"BrakeType", "BrakeDelayTime", "BrakeResponseTime"}) names.emplace_back(cell);
    }
    // Kept in a variable because the same answer is needed twice: to ask for the cell, and to
    // trust its value afterwards.
    const bool absolute = Known("AbsSensorMode");
    if (absolute) names.emplace_back("AbsSensorMode");
    for (const char* cell : {"PeakCurrent", "DriveRatedCurrent", "DrivePeakCurrent", "DriveMaxSupplyVoltage"})
        names.emplace_back(cell);
    // The device's own status groups keep these current; until their first answer the page reads them.
    for (const char* cell : {"PositionResolution", "HoldCurrent", "CurrentLoopType"})
        if (!ReadCell(cell).IsValid() && std::find(names.begin(), names.end(), cell) == names.end())
            names.emplace_back(cell);
    ReadOnce(names);
    const CParamDw& mode = ReadCell("AbsSensorMode");
    // All three conditions count: the cell exists, the read succeeded and the mode is 1. The flag
    // leads to the homing notice after a changed position resolution.
    m_bAbsSensor = absolute && mode.IsValid() && mode.GetValue() == 1;
}

// Builds the list for the running group. It needs a device and depends on m_bBrakeInGroup, so
// StartMonitor sets that flag before the call.
std::vector<std::string> CPP_Motor::CyclicCells() const {
    std::vector<std::string> cells;
    if (Stepper()) {
        cells = {"Motorsensor",  "EncoderIncrements", "HoldTorque",      "DetentTorque",
                 "Inertia",      "Inductance",        "Resistance",      "RatedCurrent",
                 "LimitCurrent", "LimitCurrDelay",    CurrentModeCell(), "PeakCurrent"};
        return cells;
    }
    cells = {"SensorCode", "NPoli", "MotorPeakCurrent", "TorqueConstant", "CoggingTorque", "RatedSpeed", "BrakeType"};
    // Without a brake the two times stay out of the group. BrakeType itself is always in the
    // brushless list, so Refresh can notice when this has to change.
    if (m_bBrakeInGroup) {
        cells.emplace_back("BrakeDelayTime");
        cells.emplace_back("BrakeResponseTime");
    }
    for (const char* cell : {"Inertia", "Inductance", "Resistance"}) cells.emplace_back(cell);
    if (m_bFaultTemperature) cells.emplace_back("FaultTemperatureThrs");
    if (m_bSensorTemperature) cells.emplace_back("SensorFaultTemperatureThrs");
    if (m_bTemperatureOhm) {
        cells.emplace_back("MotorFaultTemperatureThrsOhm");
        cells.emplace_back("MotorTemperatureSensorType");
    }
    if (m_pDevice->m_linearMotor) cells.emplace_back("PolePitch");
    cells.emplace_back("PeakCurrent");
    return cells;
}

// May be called again while running: the group and the GUID timer are each created only if they do
// not exist yet.
void CPP_Motor::StartMonitor() {
    if (!m_pDevice || !m_pSheet) return;
    if (m_nGroup == kNoGroup && m_pDevice->HasCore()) {
        const CParamDw& brake = ReadCell("BrakeType");
        // Remembers which brake state the group was built for. Refresh compares it with the live
        // BrakeType and rebuilds the group when they differ.
        m_bBrakeInGroup = !Stepper() && brake.IsValid() && brake.GetValue() != 0;
        const int group = m_pDevice->CreateGroup();
        // A negative number means that no group was created. The timers below start all the same,
        // and the next call tries again.
        if (group >= 0) {
            m_nGroup = group;
            m_groupCells = CyclicCells();
            // The group is given the address of the sheet's read cell, so answers land where
            // Refresh looks. The cells therefore have to stay in place while the group exists.
            for (const std::string& name : m_groupCells)
                m_pDevice->AddCyclicItem(m_nGroup, name.c_str(), &ReadCell(name), 0);
            m_pDevice->ExecuteGroup(m_nGroup, GroupRateMs());
        }
    }
    // Tested before StartTimer: a timer that was stopped means a fresh start, so the next refresh
    // also checks the motor GUID and the name.
    if (m_nTimer == 0) m_bFirstTick = true;
    StartTimer();
    // The id is stored only if SetTimer succeeded, so a zero member means that the timer is not
    // running and may be tried again.
    if (m_nGuidTimer == 0 && SetTimer(kGuidTimer, kGuidPeriodMs)) m_nGuidTimer = static_cast<int>(kGuidTimer);
}

// Ends the page's own GUID timer and cell list, then leaves the rest to the base class. Clearing
// the member is what lets StartMonitor set the timer again.
void CPP_Motor::StopMonitor() {
    if (m_nGuidTimer != 0) {
        KillTimer(kGuidTimer);
        m_nGuidTimer = 0;
    }
    m_groupCells.clear();
    CSetupPage::StopMonitor();
}

void CPP_Motor::OnTimer(uintptr_t timerId) {
    if (timerId == kGuidTimer) {
        // While false, changes made by the program are not taken for user input: selecting a motor
        // sends combo notifications to OnControl, which enters edit mode only when the page is
        // ready.
        m_bReady = false;
        // Taken right before the check, because CheckMotorGuidAndName leaves the focused control
        // alone.
        m_focus = GetFocusItem();
        CheckMotorGuidAndName();
        m_bReady = true;
        return;
    }
    CSetupPage::OnTimer(timerId);
}

// Follows the motor and the name stored in the drive. A changed GUID refills the page from the
// catalogue, and a changed name updates the titles of the device, the sheet and the owner's panel.
void CPP_Motor::CheckMotorGuidAndName() {
    if (!m_pDevice) return;
    // Skipped while the motor list has the focus, so that the selection does not move under the
    // user's hand.
    if (m_focus != kMotor) {
        device::MotorGuid guid{};
        const int read = m_pDevice->ReadDomain("MotorGuid", guid.data(), static_cast<uint32_t>(guid.size()));
        // A GUID has 16 bytes; a shorter answer or an error code is not used.
        bool have = read >= 16;
        // Offline a fixed GUID takes the place of a failed read, so that the page can still show a
        // motor.
        if (!have && m_pDevice->IsOffline()) have = device::GuidFromText(device::kOfflineMotorGuid, &guid);
        // Looks the motor up only when the GUID differs from the last one, which saves refilling
        // the fields at each tick.
        if (have && guid != m_lastGuid) {
            m_lastGuid = guid;
            SelectMotorById(device::GuidToText(guid));
        }
    }
    if (m_bHasName && m_focus != kDriveName) {
        std::string name;
        // A failed read shows as this text instead of leaving an old name in the field.
        if (m_pDevice->ReadString("UserDriveName", name) < 0) name = "read error";
        m_pDevice->m_userDriveName = name;
        // Titles are refreshed only on a difference, not at each timer tick.
        if (GetItemText(kDriveName) != name) {
            SetItemText(kDriveName, name);
            m_pDevice->UpdateTitle();
            m_pSheet->UpdateTitle();
            if (ITeskOwner* owner = m_pDevice->Owner()) owner->PanelUpdateDeviceTitle();
        }
    }
}

// Shows the catalogue motor with this id and sets the sensor controls to suit it. An unknown id
// changes nothing on the page.
void CPP_Motor::SelectMotorById(const std::string& id) {
    CXmlNode* motor = m_pDevice->Motors().FindMotor(id);
    if (!motor) return;
    ShowMotorRecord(motor);
    const int kind = m_pDevice->m_deviceKind;
    if (kind != 3) {
        // A motor without a SensorCode attribute passes -1, which arrives as 0xFFFFFFFF and is
        // shown as unknown sensor code -1.
        if (!Stepper()) ShowSensorCode(static_cast<uint32_t>(motor->GetAttributeLong("SensorCode", -1)));
        return;
    }
    // For kind 3 the catalogue may dictate the sensor. With the attribute both combos are set and
    // locked; without it they are opened to the user.
    const CXmlAttribute* sensor = motor->FindAttribute("MotorSensor");
    if (!sensor) {
        EnableItem(kSensorCode, true);
        EnableItem(kResolution, true);
        // Gives the user a starting choice, but keeps a selection that is already there.
        if (GetCurSel(kSensorCode) < 0 && GetCount(kSensorCode) > 0) SetCurSel(kSensorCode, 0);
        return;
    }
    // Finds the value in the parallel lists, selects its title and locks the combo. The lock
    // applies even when no value matched, in which case the old selection stays.
    const auto select = [&](int combo, const std::vector<std::string>& titles, const std::vector<std::string>& values,
                            const std::string& value) {
        for (size_t i = 0; i < values.size() && i < titles.size(); ++i)
            if (values[i] == value) {
                SelectString(combo, -1, titles[i]);
                break;
            }
        EnableItem(combo, false);
    };
    select(kSensorCode, m_sensorTitles, m_sensorValues, std::string(sensor->GetValue()));
    // Send the notification by hand so that OnControl stores the new choice in the edit cell,
    // which WriteStepper later compares with the read cell.
    SendCommand(kSensorCode, CBN_SELCHANGE);
    select(kResolution, m_resolutionTitles, m_resolutionValues, motor->GetAttribute("Sensorresolution"));
    SendCommand(kResolution, CBN_SELCHANGE);
}

// Fills the motor fields from a catalogue record instead of the drive. Those texts matter beyond
// display: after a motor change the write takes its values from them.
void CPP_Motor::ShowMotorRecord(CXmlNode* motor) {
    // Has to come first, so that the attributes read below are those of the expanded record.
    CMotorCatalogue::ExpandMotorComponents(motor, &m_pDevice->Motors().catalogue);
    m_pSheet->m_bCcwRotation = motor->GetAttributeBool("CCWRotation", false);
    const std::string title = motor->GetAttribute("Title");
    int index = -1;
    // The entry is searched by title, and the first match wins.
    for (int i = 0; i < GetCount(kMotor); ++i)
        if (GetLBText(kMotor, i) == title) {
            index = i;
            break;
        }
    // A motor that is hidden in the catalogue is not in the list, so it is added when it has to be
    // shown.
    if (index < 0) index = AddMotorItem(motor);
    SetCurSel(kMotor, index);
    SetItemText(kManufacturer, motor->GetAttribute("Manufacturer"));
    SetItemText(kModel, motor->GetAttribute("Model"));
    if (Stepper()) {
        SetItemText(kRatedCurrent, motor->GetAttribute("RatedCurrent"));
        SetItemText(kHoldTorque, motor->GetAttribute("HoldTorque"));
        SetItemText(kDetentTorque, motor->GetAttribute("DetentTorque"));
    } else {
        const long type = motor->GetAttributeLong("MotorType", 0);
        // Sets the labels, units and motion type text before the values go in. WriteBrushless
        // later derives the motor type from that text.
        SetLinearLayout(type != 0);
        ShowBrakeFields(motor->GetAttributeLong("BrakeType", 0) != 0);
        // A record without the attribute counts as type 1, which shows the sensor type but not the
        // threshold; that field needs type 2.
        const long temperature = motor->GetAttributeLong("MotorTemperatureSensorType", 1);
        ShowTemperatureSensorFields(static_cast<int>(temperature));
        SetItemText(kPoles, motor->GetAttribute("Poles"));
        SetItemText(kStallCurrent, motor->GetAttribute("StallCurrent"));
        SetItemText(kMotorPeakCurrent, motor->GetAttribute("MotorPeakCurrent"));
        SetItemText(kTorqueConstant, motor->GetAttribute("TorqueConstant"));
        SetItemText(kCogging, motor->GetAttribute("CoggingTorque"));
        SetItemText(kRatedSpeed, motor->GetAttribute("RatedSpeed"));
        // The record may lack a threshold; the field then shows 120.
        if (m_bFaultTemperature) SetItemText(kFaultTemperature, motor->GetAttribute("FaultTemperatureThrs", "120"));
        if (type == 1) SetItemText(kPolePitch, motor->GetAttribute("PolePitch"));
        SetItemText(kBrakeRelease, motor->GetAttribute("BrakeDelayTime"));
        SetItemText(kBrakeClose, motor->GetAttribute("BrakeResponseTime"));
        if (temperature > 0) {
            const auto& names = m_pDevice->Tables().motorTemperatureSensorTypes;
            const auto found = names.find(static_cast<uint16_t>(temperature));
            // A type without a name is shown as its number in brackets, such as [7].
            // WriteBrushless recognises the brackets and sends the number back.
            SetItemText(kTemperatureSensor, found != names.end()
                                                ? found->second
                                                : strprintf("[%lu]", static_cast<unsigned long>(temperature)));
            // The threshold text is cleared for other types, so that a value from the previous
            // motor does not remain.
            SetItemText(kTemperatureThreshold,
                        temperature == 2 ? strprintf("%lu", static_cast<unsigned long>(motor->GetAttributeLong(
                                                                "MotorFaultTemperatureThrsOhm", 0)))
                                         : std::string());
        }
    }
    SetItemText(kInertia, motor->GetAttribute("Inertia"));
    SetItemText(kInductance, motor->GetAttribute("Inductance"));
    SetItemText(kResistance, motor->GetAttribute("Resistance"));
}

// Shows a sensor code as its title and keeps the code in the edit cell, from where WriteBrushless
// sends it. It is fed both by the drive's value and by the selected catalogue motor.
void CPP_Motor::ShowSensorCode(uint32_t code) {
    CParamDw& edit = EditCell("SensorCode");
    // Equal is not enough, the cell must also be valid; otherwise a first code that matches the
    // start value would not be shown.
    if (edit.GetValue() == code && edit.IsValid()) return;
    edit.SetValue(code);
    edit.SetStatus(kStatusValid);
    const auto& codes = m_pDevice->Tables().sensorCodes;
    const auto found = codes.find(code);
    SetItemText(kSensorText, found != codes.end() ? found->second->Title
                                                  : strprintf("unknown sensor code: %d", static_cast<int>(code)));
}

// Switches labels and units between rotary and linear motors, and does nothing when the layout
// already fits. The scales in Refresh and in the write depend on the same distinction, so a
// changed unit here needs the matching factor there.
void CPP_Motor::SetLinearLayout(bool linear) {
    if (m_bLayoutKnown && linear == m_bLinearShown) return;
    m_bLayoutKnown = true;
    m_bLinearShown = linear;
    SetItemText(kMotionType, linear ? "Linear" : "Rotary");
    SetItemText(kInertiaLabel, linear ? "Mass:" : "Inertia:");
    SetItemText(kInertiaUnit, linear ? "kg" : "g cm\u00b2");
    SetItemText(kTorqueConstantLabel, linear ? "Force constant:" : "Torque constant:");
    SetItemText(kTorqueConstantUnit, linear ? "N/A" : "Nm/A");
    SetItemText(kCoggingLabel, linear ? "Cogging force:" : "Cogging torque:");
    SetItemText(kCoggingUnit, linear ? "N" : "Nm");
    SetItemText(kRatedSpeedUnit, linear ? "m/s" : "RPM");
    SetItemText(kPositionResolutionUnit, linear ? "inc/pole pitch" : "inc/rev");
    for (int id : {kPolePitchLabel, kPolePitch, kPolePitchUnit}) ShowItem(id, linear && !Stepper());
}

// Remembers the last state and touches the controls only on a change. Because the visible box
// later decides the written BrakeType, this call also settles what a motor change sends.
void CPP_Motor::ShowBrakeFields(bool show) {
    if (show == m_bBrakeShown) return;
    m_bBrakeShown = show;
    for (int id : kBrakeControls) ShowItem(id, show);
}

// Type 0 hides the sensor, other types show its name, and type 2 also shows the threshold in ohm.
void CPP_Motor::ShowTemperatureSensorFields(int type) {
    if (type == m_nTemperatureType) return;
    m_nTemperatureType = type;
    for (int id : {kTemperatureSensor, kTemperatureSensorLabel}) ShowItem(id, type != 0);
    for (int id : {kTemperatureThreshold, kTemperatureThresholdUnit, kTemperatureThresholdLabel})
        ShowItem(id, type == 2);
}

// Shows a read cell as scaled text and copies its raw value to the edit cell, so both agree until
// the user types. With "D" and 100 a raw PeakCurrent of 250 shows as 2.50. The field with the
// focus is skipped. The last argument makes a missing cell read "nonexistent" and locks the field.
void CPP_Motor::ShowScaled(int id, const char* cell, const char* type, double factor, int decimals, bool missingText) {
    if (m_focus == id) return;
    const CParamDw& read = ReadCell(cell);
    switch (read.GetStatus()) {
    case kStatusValid: {
        // Without this copy the write would compare against an old edit value and see a change
        // where the user made none.
        EditCell(cell).SetValue(read.GetValue());
        EditCell(cell).SetStatus(kStatusValid);
        std::string text;
        FormatScaledValue(static_cast<int32_t>(read.GetValue()), &text, type, decimals, 0, factor);
        if (GetItemText(id) != text) SetItemText(id, text);
        if (missingText) EnableItem(id, true);
        break;
    }
    case kStatusReadError:
        if (GetItemText(id) != "read error") SetItemText(id, "read error");
        if (missingText) EnableItem(id, true);
        break;
    case kStatusMissing:
        // Where the caller did not ask for the text, the field keeps what it shows, for example a
        // value from the motor catalogue.
        if (!missingText) break;
        SetItemText(id, "nonexistent");
        EnableItem(id, false);
        break;
    default: break;
    }
}

// The same PeakCurrent cell is called peak current for the brushless family and in servo mode, and
// boost current in microstep mode.
void CPP_Motor::UpdatePeakLabel() {
    const char* text = Family() || IsItemChecked(kServoMode) ? "Peak current:" : "Boost current:";
    if (GetItemText(kPeakCurrentLabel) != text) SetItemText(kPeakCurrentLabel, text);
}

// Brings the page in line with the read cells on each tick. Cells without a valid value are mostly
// passed over, and focused inputs are left alone, so that what the user sees stays stable.
void CPP_Motor::Refresh() {
    if (!m_pDevice) return;
    // After a start, a write or a cancel the motor and name are checked at once instead of at the
    // next GUID tick.
    if (m_bFirstTick) {
        m_bFirstTick = false;
        CheckMotorGuidAndName();
    }
    const bool linear = m_pDevice->m_linearMotor;
    if (!Stepper()) {
        const CParamDw& code = ReadCell("SensorCode");
        if (code.IsValid()) ShowSensorCode(code.GetValue());
    } else {
        // Shows a drive value through parallel title and value lists. With useCombo it selects the
        // entry; without it the title goes to the sensor text, as for the kinds whose sensor is
        // fixed. A value that is not listed stays as its number.
        const auto follow = [&](const char* cell, int combo, const std::vector<std::string>& titles,
                                const std::vector<std::string>& values, bool useCombo) {
            const CParamDw& read = ReadCell(cell);
            if (!read.IsValid() || (useCombo && m_focus == combo)) return;
            EditCell(cell).SetValue(read.GetValue());
            EditCell(cell).SetStatus(kStatusValid);
            std::string text = strprintf("%d", read.GetSignedValue());
            for (size_t i = 0; i < values.size() && i < titles.size(); ++i)
                if (values[i] == text) {
                    text = titles[i];
                    break;
                }
            if (!useCombo) {
                if (GetItemText(kSensorText) != text) SetItemText(kSensorText, text);
                return;
            }
            const int current = GetCurSel(combo);
            if (current < 0 || GetLBText(combo, current) != text) {
                SelectString(combo, -1, text);
                // Selecting an entry in code does not run the handler, so the resolution's change
                // is announced by hand.
                if (combo == kResolution) SendCommand(kResolution, CBN_SELCHANGE);
            }
        };
        follow("Motorsensor", kSensorCode, m_sensorTitles, m_sensorValues, m_pDevice->m_deviceKind == 3);
        follow("EncoderIncrements", kResolution, m_resolutionTitles, m_resolutionValues, true);
    }
    ShowScaled(kDriveRatedCurrent, "DriveRatedCurrent", "D", 100, 2, false);
    ShowScaled(kDrivePeakCurrent, "DrivePeakCurrent", "D", 100, 2, false);
    ShowScaled(kDriveSupplyVoltage, "DriveMaxSupplyVoltage", "D", 1, 0, true);
    ShowScaled(kPeakCurrent, "PeakCurrent", "D", 100, 2, true);
    ShowScaled(kResistance, "Resistance", "D", 1000, 2, false);
    // The unit depends on the motor. A raw 250 gives 250 * 0.01 = 2.50 kg for a linear motor and
    // 250 * 10 = 2500 g cm² for a rotary one.
    if (linear)
        ShowScaled(kInertia, "Inertia", "M", 0.01, 2, false);
    else
        ShowScaled(kInertia, "Inertia", "M", 10, 0, false);
    ShowScaled(kInductance, "Inductance", "D", 100, 2, false);
    if (Stepper()) {
        ShowScaled(kHoldTorque, "HoldTorque", "D", 100, 2, false);
        ShowScaled(kDetentTorque, "DetentTorque", "D", 100, 2, false);
        // Cells and fields are crossed here: the motor's rated current comes from HoldCurrent,
        // while the cell called RatedCurrent holds the run current. WriteStepper uses the same
        // pairing, so change both together.
        ShowScaled(kRatedCurrent, "HoldCurrent", "D", 100, 2, false);
        ShowScaled(kRunCurrent, "RatedCurrent", "D", 100, 2, true);
        const CParamDw& loop = ReadCell("CurrentLoopType");
        if (loop.IsValid()) {
            // Without a list of motor sensors the SensorCode cell tells whether a sensor is
            // present.
            const bool listed = !m_sensorTitles.empty();
            const CParamDw& sensor = ReadCell(listed ? "Motorsensor" : "SensorCode");
            if (sensor.IsValid()) {
                // Servo mode needs a sensor. With sensor 0 the page falls back to microstep
                // whatever loop type the drive reports.
                if (sensor.GetValue() == 0) {
                    // Disable the button first: OnMicrostep calls OnEditChange only while the
                    // servo button is enabled, so this automatic switch is not reported as an
                    // edit.
                    EnableItem(kServoMode, false);
                    ShowItem(kNoServoNote, true);
                    OnMicrostep();
                } else {
                    EnableItem(kServoMode, true);
                    ShowItem(kNoServoNote, false);
                    // Loop type 0 is servo mode and other values are microstep, the same coding
                    // that WriteStepper sends.
                    if (loop.GetValue() == 0)
                        OnServoMode();
                    else
                        OnMicrostep();
                }
            }
        }
        const CParamDw& mode = ReadCell(CurrentModeCell());
        if (m_focus != kCurrentMode && mode.IsValid()) {
            const auto found = m_currentModeIndex.find(static_cast<long>(mode.GetSignedValue()));
            // A mode that is missing from the list gives -1, which clears the selection instead of
            // leaving a wrong entry.
            const int wanted = found != m_currentModeIndex.end() ? found->second : -1;
            if (GetCurSel(kCurrentMode) != wanted) SetCurSel(kCurrentMode, wanted);
        }
        ShowScaled(kLimitCurrent, "LimitCurrent", "D", 100, 2, true);
        ShowScaled(kLimitDelay, "LimitCurrDelay", "D", 1, 0, true);
    } else {
        ShowScaled(kPoles, "NPoli", "D", 1, 0, false);
        // On brushless drives HoldCurrent is the stall current; steppers show the same cell as
        // rated current.
        ShowScaled(kStallCurrent, "HoldCurrent", "D", 100, 2, false);
        ShowScaled(kMotorPeakCurrent, "MotorPeakCurrent", "D", 100, 2, false);
        // A raw 1500 reads 1500 * 0.1 = 150.0 N/A for a linear motor and 1500 / 1000 = 1.500 Nm/A
        // for a rotary one.
        if (linear)
            ShowScaled(kTorqueConstant, "TorqueConstant", "M", 0.1, 1, false);
        else
            ShowScaled(kTorqueConstant, "TorqueConstant", "D", 1000, 3, false);
        ShowScaled(kCogging, "CoggingTorque", "D", 1000, 3, false);
        // Linear speeds are stored in thousandths: a raw 2500 shows as 2.500 m/s, while a rotary
        // motor shows 2500 RPM.
        if (linear)
            ShowScaled(kRatedSpeed, "RatedSpeed", "M", 0.001, 3, false);
        else
            ShowScaled(kRatedSpeed, "RatedSpeed", "D", 1, 0, false);
        if (m_bFaultTemperature) ShowScaled(kFaultTemperature, "FaultTemperatureThrs", "D", 1, 0, false);
        if (m_bSensorTemperature) ShowScaled(kSensorFaultTemperature, "SensorFaultTemperatureThrs", "D", 1, 0, false);
        if (linear && ReadCell("PolePitch").IsValid()) ShowScaled(kPolePitch, "PolePitch", "D", 1, 0, false);
        const CParamDw& type = ReadCell("MotorTemperatureSensorType");
        if (type.IsValid()) {
            const int value = static_cast<int>(type.GetValue());
            ShowTemperatureSensorFields(value);
            if (value != 0) {
                const auto& names = m_pDevice->Tables().motorTemperatureSensorTypes;
                const auto found = names.find(static_cast<uint16_t>(value));
                const std::string text =
                    found != names.end() ? found->second : strprintf("[%lu]", static_cast<unsigned long>(value));
                if (GetItemText(kTemperatureSensor) != text) SetItemText(kTemperatureSensor, text);
            }
            const CParamDw& ohm = ReadCell("MotorFaultTemperatureThrsOhm");
            if (value == 2 && ohm.IsValid())
                SetItemText(kTemperatureThreshold, strprintf("%lu", static_cast<unsigned long>(ohm.GetValue())));
        }
        const CParamDw& brake = ReadCell("BrakeType");
        if (brake.IsValid()) {
            const bool on = brake.GetValue() != 0;
            ShowBrakeFields(on);
            // Compares the live brake state with the one the group was built for; without a group
            // there is nothing to rebuild. StartMonitor then samples BrakeType again, so the two
            // agree afterwards.
            if (on != m_bBrakeInGroup && m_nGroup != kNoGroup) {
                // The brake times join the running group only while there is a brake.
                StopMonitor();
                StartMonitor();
                if (on) m_nSkipTicks = 2;
            } else if (on) {
                // Reached only when the group already contains both times.
                const CParamDw& release = ReadCell("BrakeDelayTime");
                const CParamDw& close = ReadCell("BrakeResponseTime");
                if (release.IsValid()) SetItemText(kBrakeRelease, strprintf("%d", release.GetSignedValue()));
                if (close.IsValid()) SetItemText(kBrakeClose, strprintf("%d", close.GetSignedValue()));
            }
        }
    }
    // Follows the device's own motor type, which WriteBrushless updates after a motor change.
    SetLinearLayout(linear);
    const CParamDw& resolution = ReadCell("PositionResolution");
    if (m_focus != kPositionResolution && resolution.IsValid()) {
        EditCell("PositionResolution").SetValue(resolution.GetValue());
        EditCell("PositionResolution").SetStatus(kStatusValid);
        const std::string text = strprintf("%d", resolution.GetSignedValue());
        if (GetItemText(kPositionResolution) != text) SetItemText(kPositionResolution, text);
        UpdatePeakLabel();
    }
}

// Names the inputs that OnControl does not store itself. Their contents are picked up from the
// controls when writing, so it is enough to report the change as an edit.
bool CPP_Motor::IsEditNotification(int id, int notification) const {
    return (notification == EN_CHANGE && (id == kPositionResolution || id == kDriveName)) ||
           (notification == CBN_SELCHANGE && id == kCurrentMode);
}

void CPP_Motor::StoreCurrent(const char* cell, int id) {
    OnEditChange();
    CParamDw& edit = EditCell(cell);
    edit.SetValue(static_cast<uint32_t>(static_cast<int32_t>(std::atof(GetItemText(id).c_str()) * 100 + 0.5)));
    edit.SetStatus(kStatusValid);
}

// Returns true for what it has handled. Typed currents go into edit cells here, so that the write
// can find them by comparing with the read cells.
bool CPP_Motor::OnControl(int id, int notification) {
    if (notification == EN_CHANGE) {
        switch (id) {
        case kLimitDelay: {
            OnEditChange();
            CParamDw& edit = EditCell("LimitCurrDelay");
            // The delay is a whole number of milliseconds and is stored without a scale, unlike
            // the currents.
            edit.SetValue(static_cast<uint32_t>(std::atoi(GetItemText(kLimitDelay).c_str())));
            edit.SetStatus(kStatusValid);
            return true;
        }
        case kLimitCurrent: StoreCurrent("LimitCurrent", id); return true;
        case kRunCurrent: StoreCurrent("RatedCurrent", id); return true;
        case kPeakCurrent: StoreCurrent("PeakCurrent", id); return true;
        default: return false;
        }
    }
    if (notification == CBN_SELCHANGE) {
        if (id == kMotor) {
            OnSelchangeMotor();
            return true;
        }
        // Both combos carry the drive's value as item data, so the selection can be stored without
        // looking up its title.
        if (id == kSensorCode || id == kResolution) {
            const int index = GetCurSel(id);
            if (index >= 0) {
                CParamDw& edit = EditCell(id == kSensorCode ? "Motorsensor" : "EncoderIncrements");
                edit.SetValue(static_cast<uint32_t>(GetItemData(id, index)));
                edit.SetStatus(kStatusValid);
            }
            // While the page updates itself the flag is false and the choice is just stored. A
            // user's choice opens edit mode with the recalculation prompt.
            if (m_bReady) SetEditMode(true, true);
            return true;
        }
        return false;
    }
    if (notification != BN_CLICKED) return false;
    switch (id) {
    case kSelectMotor: OnSelectMotor(); return true;
    case kServoMode: OnServoMode(); return true;
    case kMicrostep: OnMicrostep(); return true;
    case kDoNotRecalculate: OnDoNotRecalculate(); return true;
    case kRecalculate: OnRecalculate(); return true;
    default: return false;
    }
}

// Selects servo mode and locks the four settings that apply to microstep alone. It is used both
// for the user's click and by Refresh.
void CPP_Motor::OnServoMode() {
    // One flag guards this method and OnMicrostep, so that a notification caused by changing the
    // buttons cannot start either of them again.
    if (m_bInServoHandler) return;
    m_bInServoHandler = true;
    OnEditChange();
    CheckRadioButton(kServoMode, kMicrostep, kServoMode);
    for (int id : {kRunCurrent, kLimitCurrent, kLimitDelay, kCurrentMode}) EnableItem(id, false);
    UpdatePeakLabel();
    m_bInServoHandler = false;
}

// The counterpart of OnServoMode: it opens the four microstep settings. The edit is reported only
// if servo mode was available, that is, if there was a choice to make.
void CPP_Motor::OnMicrostep() {
    if (m_bInServoHandler) return;
    m_bInServoHandler = true;
    if (IsItemEnabled(kServoMode)) OnEditChange();
    CheckRadioButton(kServoMode, kMicrostep, kMicrostep);
    for (int id : {kRunCurrent, kLimitCurrent, kLimitDelay, kCurrentMode}) EnableItem(id, true);
    UpdatePeakLabel();
    m_bInServoHandler = false;
}

// Handles a motor picked in the list or in the selection dialog: fills the page from its record
// and, for a user's pick, opens edit mode.
void CPP_Motor::OnSelchangeMotor() {
    const CXmlNode* motor = SelectedMotor();
    if (!motor) return;
    // Kept before the call below, which sends further notifications of its own.
    const bool userPick = m_bReady;
    // The id is made lower case for the lookup in the catalogue.
    SelectMotorById(Lower(motor->GetAttribute("id")));
    if (userPick) {
        // Edit mode stops the timers, so the drive's old values do not overwrite the fields just
        // filled from the catalogue.
        SetEditMode(true, true);
        m_bMotorChanged = true;
    }
    // Forget the last GUID, so that the check after a cancel or a write compares with the drive
    // again and shows its motor, not the one picked here.
    m_lastGuid = {};
}

// Lets the owner run its selection dialog over the visible motors and carries the choice over to
// the combo. Without an owner there is no dialog and nothing happens.
void CPP_Motor::OnSelectMotor() {
    ITeskOwner* owner = m_pDevice ? m_pDevice->Owner() : nullptr;
    if (!owner) return;
    const CXmlNode* noted = SelectedMotor();
    CMotorCatalogue& motors = m_pDevice->Motors();
    // The dialog answers with positions in this list, so its order must not change between the
    // call and the lookup.
    std::vector<const CXmlNode*> candidates;
    std::vector<int> preselected;
    for (const auto& [id, motor] : motors.index) {
        if (IsHidden(motor)) continue;
        // Each motor is expanded before it is offered, so that the dialog sees the complete
        // record.
        CMotorCatalogue::ExpandMotorComponents(motor, &motors.catalogue);
        if (motor == noted) preselected.push_back(static_cast<int>(candidates.size()));
        candidates.push_back(motor);
    }
    const CXmlNode* view = motors.catalogue.GetRoot().FindChild("View");
    const std::vector<int> chosen =
        owner->RunMotorSelection("Motor selection", true, "Select", view, candidates, preselected);
    // Covers a cancelled dialog and a position outside the list before it is used as an index.
    if (chosen.empty() || chosen.front() < 0 || chosen.front() >= static_cast<int>(candidates.size())) return;
    const std::string title = candidates[static_cast<size_t>(chosen.front())]->GetAttribute("Title");
    // The choice is found in the combo by title, because its sorted order differs from that of the
    // candidates.
    for (int i = 0; i < GetCount(kMotor); ++i)
        if (GetLBText(kMotor, i) == title) {
            SetCurSel(kMotor, i);
            break;
        }
    // Selecting in code is silent, so the handler is called directly and the rest runs as for a
    // pick in the list.
    OnSelchangeMotor();
}

// Locks the current and name fields while the prompt waits for an answer. On release the microstep
// settings open only if microstep is selected, so servo mode keeps them locked.
void CPP_Motor::LockEditorsForRecalculation(bool lock) {
    for (int id : {kPeakCurrent, kDriveName, kServoMode, kMicrostep}) EnableItem(id, !lock);
    const bool micro = IsItemChecked(kMicrostep) != 0;
    for (int id : {kRunCurrent, kLimitCurrent, kLimitDelay, kCurrentMode}) EnableItem(id, micro && !lock);
}

// Enters or leaves edit mode. Entering stops the timers and shows either the recalculation prompt
// or the sheet's Write and Cancel buttons; leaving hides them and resumes monitoring. The prompt
// flag on leaving must match what is on screen, since it chooses which set is hidden.
bool CPP_Motor::SetEditMode(bool editing, bool prompt) {
    if (!m_pSheet) return true;
    // The brushless family gets the sheet's buttons even for a motor change; WriteBrushless asks
    // its own question about recalculating.
    const bool withPrompt = prompt && !Family();
    if (editing) {
        // Only the first edit does the work; later ones find the mode already on and must not
        // change the buttons again.
        if (!m_bNotEditing) return true;
        m_bNotEditing = false;
        // Stopped so that refreshes do not overwrite what the user enters. The cyclic group is not
        // removed here.
        for (int timer : {m_nTimer, m_nGuidTimer})
            if (timer != 0) KillTimer(static_cast<uintptr_t>(timer));
        // StartMonitor takes zero as "not running", so without this it would not set the GUID
        // timer again.
        m_nTimer = m_nGuidTimer = 0;
        LockSheet(true);
        if (withPrompt) {
            LockEditorsForRecalculation(true);
            for (int id : {kRecalculationLabel, kDoNotRecalculate, kRecalculate}) ShowItem(id, true);
        } else {
            m_pSheet->ShowItem(CPS_DriveSetup::kWrite, true);
            m_pSheet->ShowItem(CPS_DriveSetup::kCancel, true);
        }
        if (m_pDevice) m_pDevice->m_pageEditing = true;
        return true;
    }
    m_bNotEditing = true;
    if (withPrompt) {
        for (int id : {kRecalculationLabel, kDoNotRecalculate, kRecalculate}) ShowItem(id, false);
        LockEditorsForRecalculation(false);
    } else {
        m_pSheet->ShowItem(CPS_DriveSetup::kWrite, false);
        m_pSheet->ShowItem(CPS_DriveSetup::kCancel, false);
    }
    LockSheet(false);
    // A hidden page must not start polling; it leaves edit mode without its timers.
    if (isVisible()) StartMonitor();
    // Refresh skips the field that has the focus, so the focus is dropped to let that field show
    // the drive's value again.
    PostMessage(WM_FOCUS_DROP);
    if (m_pDevice) m_pDevice->m_pageEditing = false;
    return true;
}

// Drops the user's entries by resuming the refresh, which fills the fields from the read cells.
// Marking a first tick also brings back the drive's own motor.
void CPP_Motor::Cancel() {
    SetEditMode(false, false);
    m_bMotorChanged = false;
    m_bFirstTick = true;
}

// Asks up to two questions, both with No as the default button. Yes to the first drops the
// changes, Yes to the second writes them without recalculating, and No to both leaves the prompt
// standing.
void CPP_Motor::OnDoNotRecalculate() {
    const int reset = platform::messageBox("Reset the page with current drive values?", "Should recalculate",
                                           platform::MB_YESNO | platform::MB_ICONINFORMATION | platform::MB_DEFBUTTON2,
                                           GetSafeHwnd());
    if (reset == platform::IDYES) {
        // True here, because it is the prompt and not the sheet's buttons that has to be hidden.
        SetEditMode(false, true);
        m_bMotorChanged = false;
        m_bFirstTick = true;
        return;
    }
    const int write =
        platform::messageBox("Motor parameters will be written without calculus. Confirm?", "Should recalculate",
                             platform::MB_YESNO | platform::MB_ICONWARNING | platform::MB_DEFBUTTON2, GetSafeHwnd());
    if (write != platform::IDYES) return;
    // The prompt goes whatever the write did; a write that stopped leaves the sheet's buttons for
    // the user's next Write or Cancel.
    for (int id : {kRecalculationLabel, kDoNotRecalculate, kRecalculate}) ShowItem(id, false);
    // Must come before the write, so that the user can correct the fields if it stops with an
    // error.
    LockEditorsForRecalculation(false);
    m_pSheet->ShowItem(CPS_DriveSetup::kWrite, true);
    m_pSheet->ShowItem(CPS_DriveSetup::kCancel, true);
    Write();
}

// Hands the selected motor to the owner's recalculation for stepper drives. Whatever the outcome,
// the page then leaves edit mode and reloads from the drive.
void CPP_Motor::OnRecalculate() {
    const CXmlNode* motor = SelectedMotor();
    if (!motor) return;
    // A hidden motor can be in the list because the drive reported it, but it is refused as a
    // basis for recalculation.
    if (IsHidden(motor)) {
        platform::messageBox("Invalid motor", "Recalculate", platform::MB_OK | platform::MB_ICONWARNING, GetSafeHwnd());
        return;
    }
    if (Stepper()) {
        if (ITeskOwner* owner = m_pDevice->Owner()) {
            // Copies the contents and selections of the combos, so that the recalculation starts
            // from what this page shows.
            MotorRecalculationLists lists;
            for (int i = 0; i < GetCount(kMotor); ++i) {
                lists.motorTexts.push_back(GetLBText(kMotor, i));
                lists.motors.push_back(reinterpret_cast<const CXmlNode*>(GetItemData(kMotor, i)));
            }
            lists.selectedMotor = GetCurSel(kMotor);
            // Takes both the combo's entries and the full title and value lists, since a combo may
            // hold fewer entries than the lists.
            const auto fill = [&](int combo, const std::vector<std::string>& titles,
                                  const std::vector<std::string>& values, MotorPageList& list) {
                for (int i = 0; i < GetCount(combo); ++i) {
                    list.texts.push_back(GetLBText(combo, i));
                    list.data.push_back(static_cast<uint32_t>(GetItemData(combo, i)));
                }
                list.selected = GetCurSel(combo);
                list.titles = titles;
                list.values = values;
            };
            fill(kSensorCode, m_sensorTitles, m_sensorValues, lists.sensorType);
            fill(kResolution, m_resolutionTitles, m_resolutionValues, lists.resolution);
            lists.sensorText = GetItemText(kSensorText);
            // Polling rests while the recalculation runs and is resumed right after it, before its
            // result is looked at.
            m_pDevice->PauseBackgroundPolling();
            const MotorRecalculationResult result = owner->RunMotorRecalculation(lists);
            m_pDevice->ResumeBackgroundPolling();
            if (result == MotorRecalculationResult::Written) MarkWritten();
        }
    }
    SetEditMode(false, true);
    m_bMotorChanged = false;
    m_bFirstTick = true;
}

// Checks the trimmed name before anything is written. A drive without a name passes with *name
// left empty, and WriteDriveName skips it by the same flag.
bool CPP_Motor::CheckName(const char* tooLong, std::string* name) {
    if (!m_bHasName) return true;
    *name = Trim(GetItemText(kDriveName));
    // The length counts without surrounding blanks, and a name of exactly kDriveNameMax characters
    // is accepted.
    if (name->size() <= kDriveNameMax) return true;
    platform::messageBox(tooLong, "Write", platform::MB_OK | platform::MB_ICONERROR, GetSafeHwnd());
    return false;
}

// Converts the catalogue's text id to bytes and stores it in the drive. It reports its own errors,
// so callers just stop on false.
bool CPP_Motor::WriteMotorGuid(const std::string& text) {
    device::MotorGuid guid{};
    if (!device::GuidFromText(text, &guid)) {
        platform::messageBox("Motor GUID conversion failed!", "UuidFromString",
                             platform::MB_OK | platform::MB_ICONERROR, GetSafeHwnd());
        return false;
    }
    if (m_pDevice->WriteDomain("MotorGuid", guid.data(), static_cast<uint32_t>(guid.size())) != 0) {
        m_pDevice->ReportWriteError(GetSafeHwnd(), 1, "MotorGuid write error!", 2);
        return false;
    }
    return true;
}

// Writes the name only if it differs from the current one, then updates the same three titles as
// CheckMotorGuidAndName. An unchanged name or a drive without one counts as success.
bool CPP_Motor::WriteDriveName(const std::string& name, const std::string& current) {
    if (!m_bHasName || name == current) return true;
    if (m_pDevice->WriteUserDriveName(name) != 0) {
        ShowPageError("Drive name write error");
        return false;
    }
    m_pDevice->m_userDriveName = name;
    m_pDevice->UpdateTitle();
    m_pSheet->UpdateTitle();
    if (ITeskOwner* owner = m_pDevice->Owner()) owner->PanelUpdateDeviceTitle();
    return true;
}

// An invalid statusword counts as not enabled, so the drive is not enabled afterwards on the
// strength of an unknown state.
bool CPP_Motor::WasEnabled() const {
    const CParamDw& statusword = m_pDevice->ReadSet().DeviceProfile.statusword;
    return statusword.IsValid() && Cia402StateFromStatusword(statusword.GetValue()) == kOperationEnable;
}

// Enables the drive again after a write, but only if the write needed a disable (request 2) and
// the drive was enabled before it. False means that enabling failed; the callers then stay in edit
// mode.
bool CPP_Motor::ReEnable() {
    if (m_pDevice->IsOffline() || m_pDevice->m_nDisableRequest != 2) return true;
    if (!m_bWasEnabled) return true;
    switch (m_pDevice->EnableOperation()) {
    case 1: ShowPageError("Communication error on motor enable operation"); return false;
    case 2:
        platform::messageBox("Time out error; operation aborted", "Enable motor",
                             platform::MB_OK | platform::MB_ICONHAND);
        return false;
    case 3:
        platform::messageBox("Not allowed operation", "Enable motor", platform::MB_OK | platform::MB_ICONHAND);
        return false;
    case 4:
        platform::messageBox("Activate hardware enable before continuing!", "Enable motor",
                             platform::MB_OK | platform::MB_ICONHAND);
        return false;
    // This result stops the caller too, but without a message here.
    case 13: return false;
    default: return true;
    }
}

void CPP_Motor::Write() {
    if (!m_pDevice) return;
    if (Family())
        WriteBrushless();
    else
        WriteStepper();
    // Set after each attempt, including a failed one, so that the following refresh starts with a
    // check of the motor and name.
    m_nSkipTicks = 2;
    m_bFirstTick = true;
}

// Checks the name, the operating mode and the pairing with torque mode first, then settles whether
// a disable is needed, and only then writes. An error ends the sequence at that point; values
// already written stay in the drive, and edit mode remains on.
void CPP_Motor::WriteStepper() {
    std::string name;
    if (!CheckName("Drive name greater than 16!", &name)) return;
    CParamDw& loop = EditCell("CurrentLoopType");
    // Servo mode is loop type 0 and microstep is 1.
    loop.SetValue(IsItemChecked(kServoMode) ? 0 : 1);
    loop.SetStatus(kStatusValid);
    const CParamDw& display = m_pDevice->ReadSet().Movement.ModeOfOperation;
    if (!display.IsValid()) {
        ShowPageError("ModeOfOperationDisplay read error");
        return;
    }
    // The mode is a signed byte: a raw 0x81 becomes -127 and can then match the list or
    // kProcedureMode.
    const int8_t mode = static_cast<int8_t>(display.GetValue());
    const ControlModeEntry* entry = nullptr;
    for (const auto& record : m_controlModes)
        if (std::atoi(record->modeValue.c_str()) == mode) {
            entry = record.get();
            break;
        }
    if (!entry && mode == kProcedureMode && !m_controlModes.empty()) entry = m_controlModes.back().get();
    if (!entry) {
        platform::messageBox("Operating mode: nonexistent item", "Write", platform::MB_OK | platform::MB_ICONERROR);
        return;
    }
    // Torque mode cannot run with the microstep loop, so the write is refused before any cell has
    // changed.
    if (entry->modeType == "Torque" && loop.GetValue() == 1) {
        platform::messageBox(
            "Incompatible Micro step mode with Torque mode! Please select an other mode of operation in the Control "
            "mode page and write again.",
            "Micro step selection", platform::MB_OK | platform::MB_ICONERROR);
        return;
    }
    // A reference into the device, so raising it is seen by ReEnable and remains after this
    // method. Value 1 is raised to 2 when a changed cell requires a disabled drive.
    int& request = m_pDevice->m_nDisableRequest;
    const bool loopChanged = loop.GetValue() != ReadCell("CurrentLoopType").GetValue();
    if (request == 1 && loopChanged) request = 2;
    CParamDw& resolution = EditCell("PositionResolution");
    resolution.SetValue(static_cast<uint32_t>(std::atoi(GetItemText(kPositionResolution).c_str())));
    resolution.SetStatus(kStatusValid);
    const bool resolutionChanged = resolution.GetValue() != ReadCell("PositionResolution").GetValue();
    if (request == 1 && resolutionChanged) request = 2;
    bool motorChanged = false;
    std::string guidText;
    const bool offline = m_pDevice->IsOffline();
    // The motor itself is examined only for a stand-alone or offline drive. Otherwise motorChanged
    // stays false and neither the motor data nor the GUID is written.
    if (m_pDevice->m_standAlone || offline) {
        motorChanged = EditCell("Motorsensor").GetValue() != ReadCell("Motorsensor").GetValue() ||
                       EditCell("EncoderIncrements").GetValue() != ReadCell("EncoderIncrements").GetValue();
        device::MotorGuid guid{};
        // Begin with the drive's own GUID, so that a change of sensor alone writes the same motor
        // back.
        if (m_pDevice->ReadDomain("MotorGuid", guid.data(), 16) >= 16) guidText = device::GuidToText(guid);
        const CXmlNode* motor = SelectedMotor();
        if (motor && !IsHidden(motor) && motor->GetAttribute("id") != guidText) {
            guidText = motor->GetAttribute("id");
            motorChanged = true;
        }
        if (motorChanged) {
            // A motor change needs the disable whatever the request was before.
            request = 2;
            // Runs backwards because deleting an entry shifts the ones behind it; those still to
            // be visited keep their index.
            for (int i = GetCount(kMotor) - 1; i >= 0; --i)
                if (IsHidden(reinterpret_cast<const CXmlNode*>(GetItemData(kMotor, i)))) DeleteString(kMotor, i);
        }
    }
    // Must be read before ConfirmDisable, after which the drive would no longer report that it had
    // been enabled.
    m_bWasEnabled = WasEnabled();
    if (!offline && request == 2 && m_pDevice->ConfirmDisable(GetSafeHwnd(), true, false) != 0) return;
    // Offline counts as state 3, which passes both tests below: all changed values may be written
    // without disabling a drive.
    const int state = offline ? 3 : request;
    m_pDevice->PauseBackgroundPolling();
    // Each exit after the pause must go through this, or background polling would stay off.
    const auto stop = [&] { m_pDevice->ResumeBackgroundPolling(); };
    const platform::WindowHandle parent = GetSafeHwnd();
    // The current mode is written for microstep alone, and in any state, as it does not wait for a
    // disable. Without a selection the value is 0.
    if (loop.GetValue() == 1) {
        const int index = GetCurSel(kCurrentMode);
        const uint32_t value = index >= 0 ? static_cast<uint32_t>(GetItemData(kCurrentMode, index)) : 0;
        EditCell(CurrentModeCell()).SetValue(value);
        EditCell(CurrentModeCell()).SetStatus(kStatusValid);
        if (m_pDevice->WriteValue(CurrentModeCell(), value) != 0) {
            ShowPageError("Micro step current mode write error");
            return stop();
        }
        MarkWritten();
    }
    // Motor data, loop type and resolution are written only here, after the disable was confirmed
    // or offline.
    if (state == 2 || state == 3) {
        if (motorChanged) {
            for (const char* cell : {"Motorsensor", "EncoderIncrements"})
                if (m_pDevice->WriteValue(cell, EditCell(cell).GetValue()) != 0) {
                    m_pDevice->ReportWriteError(parent, 1,
                                                std::strcmp(cell, "Motorsensor") == 0 ? "Motor Sensor write error"
                                                                                      : "Sensor Resolution write error",
                                                2);
                    return stop();
                }
            MarkWritten();
            // Type and factor undo the scale of the display: a hold torque shown as 1.20 with "D"
            // and 100 goes back as 120. The table and Refresh have to be changed together.
            const struct {
                const char* cell;
                int id;
                const char* type;
                int factor;
                const char* error;
            } motorData[] = {{"DetentTorque", kDetentTorque, "D", 100, "Detent torque write error"},
                             {"HoldTorque", kHoldTorque, "D", 100, "Hold torque write error"},
                             {"HoldCurrent", kRatedCurrent, "D", 100, "Rated current write error"},
                             {"Resistance", kResistance, "D", 1000, "Resistance write error"},
                             {"Inertia", kInertia, "M", 10, "Inertia write error"},
                             {"Inductance", kInductance, "D", 100, "Inductance write error"}};
            for (const auto& item : motorData)
                if (m_pDevice->WriteScaledEditValue(parent, 1, item.cell, GetItemText(item.id), &EditCell(item.cell),
                                                    item.type, item.factor) != 0) {
                    m_pDevice->ReportWriteError(parent, 1, item.error, 2);
                    return stop();
                }
            // The GUID goes last, so an error in the data before it leaves the drive naming its
            // former motor.
            if (!WriteMotorGuid(guidText)) return stop();
        }
        if (loopChanged && m_pDevice->WriteValue("CurrentLoopType", loop.GetValue()) != 0) {
            m_pDevice->ReportWriteError(parent, 1, "Current loop type write error", 2);
            return stop();
        }
        if (resolutionChanged &&
            m_pDevice->WriteScaledEditValue(parent, 1, "PositionResolution", GetItemText(kPositionResolution),
                                            &resolution, "M", 1) != 0) {
            m_pDevice->ReportWriteError(parent, 1, "PositionResolution write error", 2);
            return stop();
        }
    }
    if (state >= 1 && state <= 3) {
        const struct {
            const char* cell;
            int id;
            const char* type;
            int factor;
            int check;
        } currents[] = {{"RatedCurrent", kRunCurrent, "D", 100, 1},
                        {"PeakCurrent", kPeakCurrent, "D", 100, 1},
                        {"LimitCurrent", kLimitCurrent, "D", 100, 1},
                        {"LimitCurrDelay", kLimitDelay, "M", 1, 0}};
        bool first = true;
        for (const auto& item : currents) {
            // Only currents that differ from the drive's values are sent. That relies on Refresh
            // keeping the edit cells equal to the read cells until the user types.
            if (EditCell(item.cell).GetValue() != ReadCell(item.cell).GetValue()) {
                if (m_pDevice->WriteScaledEditValue(parent, item.check, item.cell, GetItemText(item.id),
                                                    &EditCell(item.cell), item.type, item.factor) != 0)
                    return stop();
                MarkWritten();
            }
            if (first) MarkWritten();
            first = false;
        }
    }
    if (!WriteDriveName(name, m_pDevice->m_userDriveName)) return stop();
    m_pDevice->ResumeBackgroundPolling();
    // A failed enable returns with the page still in edit mode, so that the user can act and write
    // again.
    if (!ReEnable()) return;
    SetEditMode(false, false);
}

// Writes the brushless page: questions and checks first, then the disable, then the motor data if
// another motor was picked, and last the resolution, peak current and name. An error stops the
// sequence and resumes polling, and the page stays in edit mode.
void CPP_Motor::WriteBrushless() {
    const bool offline = m_pDevice->IsOffline();
    // With this default the recalculation at the end is skipped unless the prompt below is
    // answered with OK.
    int answer = platform::kMessageWriteOnly;
    if (m_bMotorChanged && m_pDevice->m_deviceKind == 7) {
        if (offline) {
            const int choice = platform::messageBox(
                "The parameters that depend on the motor data can not be recalculated when you are offline.\nWe "
                "recommend changing the selected motor only when you are connected to the drive.\n\nWriting anyway?",
                "Write", platform::MB_YESNOCANCEL | platform::MB_ICONWARNING, GetSafeHwnd());
            // Cancel goes back to editing with the entries kept, No drops them, and Yes goes on
            // with the write.
            if (choice == platform::IDCANCEL) return;
            if (choice == platform::IDNO) {
                Cancel();
                return;
            }
        } else {
            platform::PromptRequest request;
            request.kind = platform::PromptKind::MessageNB;
            request.caption = "Write";
            request.text =
                "After changing of the selected motor it is recommended to recalculate all parameters of the drive. "
                "Proceed?";
            request.type = platform::kIconKindWarning;
            request.owner = GetSafeHwnd();
            answer = platform::ask(request);
            // OK writes and recalculates, write-only just writes, and another answer leaves the
            // page in edit mode.
            if (answer != platform::IDOK && answer != platform::kMessageWriteOnly) return;
        }
    }
    std::string name;
    if (!CheckName("Drive name greater than 16 chars!", &name)) return;
    if (!m_pDevice->ReadSet().Movement.ModeOfOperation.IsValid()) {
        ShowPageError("ModeOfOperationDisplay read error");
        return;
    }
    int& request = m_pDevice->m_nDisableRequest;
    CParamDw& resolution = EditCell("PositionResolution");
    resolution.SetValue(static_cast<uint32_t>(std::atoi(GetItemText(kPositionResolution).c_str())));
    resolution.SetStatus(kStatusValid);
    const bool resolutionChanged = resolution.GetValue() != ReadCell("PositionResolution").GetValue();
    if (request == 1 && resolutionChanged) request = 2;
    const CXmlNode* motor = nullptr;
    std::string guidText;
    // Otherwise motor stays null and guidText empty, and further down neither the record's
    // dictionary nor a GUID is written.
    if (m_pDevice->m_standAlone || offline) {
        motor = SelectedMotor();
        if (motor) guidText = motor->GetAttribute("id");
        if (m_bMotorChanged) request = 2;
    }
    if (!offline) {
        // Keep the operating mode before the drive may be disabled, unless it is saved already.
        if (!m_pDevice->ModeSaved()) m_pDevice->SaveModeOfOperation(GetSafeHwnd());
        m_bWasEnabled = WasEnabled();
        if (request == 2 && m_pDevice->ConfirmDisable(GetSafeHwnd(), true, false) != 0) return;
    }
    m_pDevice->PauseBackgroundPolling();
    const auto stop = [&] { m_pDevice->ResumeBackgroundPolling(); };
    const platform::WindowHandle parent = GetSafeHwnd();
    if (m_bMotorChanged) {
        bool linear = false;
        if (Known("MotorType")) {
            // The motion type text was set from the chosen motor's record, so it describes the new
            // motor while m_linearMotor still describes the old one.
            linear = GetItemText(kMotionType) == "Linear";
            if (m_pDevice->WriteValue("MotorType", linear ? 1 : 0) != 0) {
                ShowPageError("MotorType write error");
                return stop();
            }
            // Updated right after the drive accepted the type, so that the next refresh uses the
            // labels and scales of the new motor.
            m_pDevice->m_linearMotor = linear;
        }
        const uint32_t code = EditCell("SensorCode").GetValue();
        // The sensor code has a reply timeout of its own, separate from the plain WriteValue used
        // for the other cells.
        if (device::WriteValueWithReplyTimeout(*m_pDevice, "SensorCode", code, device::kSensorCodeReplyTimeoutMs) !=
            0) {
            m_pDevice->ReportWriteError(parent, 1, "Sensor code write error", 2);
            return stop();
        }
        MarkWritten();
        const auto& codes = m_pDevice->Tables().sensorCodes;
        // A known code brings its own list of cells to set. They follow the code itself; an
        // unknown code has none and is not an error.
        if (const auto found = codes.find(code); found != codes.end())
            for (const auto& [cell, value] : found->second->parameters)
                if (m_pDevice->WriteValue(cell.c_str(), static_cast<uint32_t>(std::atoi(value.c_str()))) != 0) {
                    m_pDevice->ReportWriteError(parent, 1,
                                                strprintf("%s write error (Sensor code child item)", cell.c_str()), 2);
                    return stop();
                }
        // The factors undo the display's scale and depend on the new motor type. A linear speed of
        // 2.5 m/s is sent as 2.5 * 1000 = 2500, while 3000 RPM goes out as it is. Rows whose flag
        // is false are skipped.
        const struct {
            const char* cell;
            int id;
            const char* type;
            int factor;
            const char* error;
            bool when;
        } motorData[] = {
            {"NPoli", kPoles, "M", 1, "Number of poles write error", true},
            {"HoldCurrent", kStallCurrent, "D", 100, "Stall current write error", true},
            {"MotorPeakCurrent", kMotorPeakCurrent, "D", 100, "Peak current write error", true},
            {"TorqueConstant", kTorqueConstant, "D", linear ? 10 : 1000, "Torque constant write error", true},
            {"CoggingTorque", kCogging, "D", 1000, "Cogging torque write error", true},
            {"RatedSpeed", kRatedSpeed, linear ? "D" : "M", linear ? 1000 : 1, "Rated speed write error", true},
            {"FaultTemperatureThrs", kFaultTemperature, "M", 1, "Fault temperature threshold write error",
             m_bFaultTemperature},
            {"MotorFaultTemperatureThrsOhm", kTemperatureThreshold, "M", 1,
             "'MotorFaultTemperatureThrsOhm' write error", m_bTemperatureOhm && IsItemVisible(kTemperatureThreshold)},
        };
        for (const auto& item : motorData)
            if (item.when && m_pDevice->WriteScaledEditValue(parent, 1, item.cell, GetItemText(item.id),
                                                             &EditCell(item.cell), item.type, item.factor) != 0) {
                m_pDevice->ReportWriteError(parent, 1, item.error, 2);
                return stop();
            }
        if (m_bTemperatureOhm) {
            // Stays 0, meaning no sensor, when the sensor field is hidden for the chosen motor.
            uint32_t type = 0;
            if (IsItemVisible(kTemperatureSensor)) {
                const std::string shown = GetItemText(kTemperatureSensor);
                for (const auto& [value, typeName] : m_pDevice->Tables().motorTemperatureSensorTypes)
                    if (typeName == shown) type = value;
                // A type the table lacks is shown as its number in brackets: that number goes back.
                if (shown.size() > 2 && shown.front() == '[' && shown.back() == ']')
                    type = static_cast<uint32_t>(std::strtoul(shown.c_str() + 1, nullptr, 10));
            }
            const int result = m_pDevice->WriteValue("MotorTemperatureSensorType", type);
            // A drive without this cell is tolerated; the other errors stop the write.
            if (result != 0 && result != CTesk::kCellMissing) {
                m_pDevice->ReportWriteError(parent, 1, "'MotorTemperatureSensorType' write error", 2);
                return stop();
            }
        }
        // The same scale rule applies: 2.50 kg is sent as 250 for a linear motor, and 2500 g cm²
        // as 250 for a rotary one.
        const struct {
            const char* cell;
            int id;
            const char* type;
            int factor;
            const char* error;
            bool when;
        } rest[] = {{"PolePitch", kPolePitch, "M", 1, "Pole pitch write error", Known("PolePitch")},
                    {"Resistance", kResistance, "D", 1000, "Resistance write error", true},
                    {"Inertia", kInertia, linear ? "D" : "M", linear ? 100 : 10, "Inertia write error", true},
                    {"Inductance", kInductance, "D", 100, "Inductance write error", true}};
        for (const auto& item : rest)
            if (item.when && m_pDevice->WriteScaledEditValue(parent, 1, item.cell, GetItemText(item.id),
                                                             &EditCell(item.cell), item.type, item.factor) != 0) {
                m_pDevice->ReportWriteError(parent, 1, item.error, 2);
                return stop();
            }
        // Visibility carries the answer: ShowMotorRecord showed or hid the box according to the
        // chosen motor's BrakeType.
        const bool brake = IsItemVisible(kBrakeBox);
        if (m_pDevice->WriteValue("BrakeType", brake ? 1 : 0) != 0) {
            ShowPageError("BrakeType write error");
            return stop();
        }
        if (brake) {
            if (m_pDevice->WriteValue("BrakeDelayTime",
                                      static_cast<uint32_t>(std::atol(GetItemText(kBrakeRelease).c_str()))) != 0) {
                ShowPageError("BrakeDelayTime write error");
                return stop();
            }
            if (m_pDevice->WriteValue("BrakeResponseTime",
                                      static_cast<uint32_t>(std::atol(GetItemText(kBrakeClose).c_str()))) != 0) {
                ShowPageError("BrakeResponseTime write error");
                return stop();
            }
        }
        // The record may carry extra cells of its own. They come after the standard data, so they
        // override a cell written above. Entries without a name are skipped, and a missing value
        // is sent as 0.
        if (motor)
            if (const CXmlNode* dictionary = motor->FindChild("Dictionary"))
                for (const auto& item : dictionary->Children()) {
                    if (!item->IsElement()) continue;
                    const std::string cell = item->GetAttribute("name");
                    if (cell.empty()) continue;
                    if (m_pDevice->WriteValue(cell.c_str(),
                                              static_cast<uint32_t>(item->GetAttributeLong("value", 0))) != 0) {
                        ShowPageError(cell + " write error");
                        return stop();
                    }
                }
        // Last of the motor data, so that the drive takes on the new identity only after all of it
        // was accepted.
        if (!guidText.empty() && !WriteMotorGuid(guidText)) return stop();
    }
    if (resolutionChanged &&
        m_pDevice->WriteScaledEditValue(parent, 1, "PositionResolution", GetItemText(kPositionResolution), &resolution,
                                        "M", 1) != 0) {
        m_pDevice->ReportWriteError(parent, 1, "PositionResolution write error", 2);
        return stop();
    }
    // Independent of a motor change: a peak current edited by itself is sent here, and an
    // untouched one is not.
    if (EditCell("PeakCurrent").GetValue() != ReadCell("PeakCurrent").GetValue() &&
        m_pDevice->WriteScaledEditValue(parent, 1, "PeakCurrent", GetItemText(kPeakCurrent), &EditCell("PeakCurrent"),
                                        "D", 100) != 0)
        return stop();
    if (m_bHasName) {
        std::string current;
        // Compares with the name now in the drive, not with the one last shown. A failed read
        // gives a text that normally differs, so the name is then written.
        if (m_pDevice->ReadString("UserDriveName", current) < 0) current = "read error";
        if (!WriteDriveName(name, current)) return stop();
    }
    m_pDevice->ResumeBackgroundPolling();
    if (!offline) {
        // The recalculation runs only after the motor data is in the drive, and before the drive
        // is enabled again with the new parameters.
        if (answer == platform::IDOK && m_bMotorChanged && m_pDevice->m_deviceKind == 7)
            m_pDevice->SystemManager().Execute("SYS_CV_EE_RESTORE_MOTOR", false, CTesk::kSystemCommandTimeoutMs, false,
                                               nullptr);
        if (!ReEnable()) return;
    }
    // With an absolute sensor, positions kept from before the change no longer fit the new
    // resolution, so the user is told.
    if (m_bAbsSensor && resolutionChanged)
        platform::messageBox(
            "Since Position resolution has been modified, it could be necessary to execute again the homing procedure "
            "or the position preset, and to set again the software position limits.",
            platform::kProductTitle, platform::MB_OK | platform::MB_ICONWARNING, GetSafeHwnd());
    SetEditMode(false, false);
    // Cleared only after full success; after an error the flag stays set, and the next write sends
    // the whole motor data again.
    m_bMotorChanged = false;
}

}  // namespace drivesetup
