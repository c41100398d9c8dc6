/*
 * Edits the user's brushless motors in a document in memory and writes the file on Save or after a
 * confirmed Cancel. m_shown is the list position whose data the fields hold; it is kept apart from
 * the list's own selection, which has already moved when a change is reported. Each switch first
 * runs StoreFields into the motor shown before, then fills the fields from the new one, so edits
 * need no separate button. The same store runs before saving and before asking whether the
 * document was modified. The type, temperature sensor and brake choices also decide which items
 * are visible, enabled or renamed.
 */
#include "tuning/DlgUserMotorsBl.h"

#include <QComboBox>
#include <QPalette>
#include <filesystem>
#include <system_error>

#include "device/description/DescriptionTables.h"
#include "device/tesk/Tesk.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "tuning/DlgNewUserMotor.h"
#include "ui/TemplateItems.h"
#include "widgets/Bitmaps.h"
#include "xml/XmlDocument.h"

namespace tuning {

using namespace ui;
using platform::strprintf;

namespace {

using D = CDlgUserMotorsBl;
// The number of the picture resource; the control that shows it has the same number but its own
// constant, IDC_BRAKE_PICTURE.
constexpr int kBrakePictureId = 1905;

// Rows whose label and unit are renamed, hidden or disabled later carry two more ids at their end.
// Without them OnSelchangeMotorType, ShowTemperatureThreshold and EnableBrakeFields could not
// reach those texts.
const TemplateItems kItems =
    TemplateItems()
        .Rows({7, 56, 66, 30},
              {
                  {7, "Name:", D::IDC_MOTORS, ItemKind::ComboBox, 150},
                  {24, "Model:", D::IDC_MODEL, ItemKind::Edit, 150},
                  {39, "Manufacturer:", D::IDC_MANUFACTURER, ItemKind::Edit, 150},
                  {55, "Type:", D::IDC_TYPE, ItemKind::ComboBox, 70},
              })
        // A linear motor's pole pitch, beside its type.
        .Add({
            {D::IDC_POLE_PITCH_LABEL, ItemKind::Static, "Pole pitch:", 142, 57, 40, 8},
            {D::IDC_POLE_PITCH, ItemKind::Edit, "", 182, 55, 26, 12},
            {D::IDC_POLE_PITCH_UNIT, ItemKind::Static, "mm", 210, 57, 14, 8},
        })
        .Rows({7, 56, 66, 30},
              {
                  {71, "Poles:", D::IDC_POLES, ItemKind::Edit, 50},
                  {86, "Stall current:", D::IDC_STALL_CURRENT, ItemKind::Edit, 50, "A"},
                  {101, "Peak current:", D::IDC_PEAK_CURRENT, ItemKind::Edit, 50, "A"},
                  {116, "Inertia:", D::IDC_INERTIA, ItemKind::Edit, 50, "g cm\xC2\xB2", 0, D::IDC_INERTIA_LABEL,
                   D::IDC_INERTIA_UNIT},
                  {131, "Inductance:", D::IDC_INDUCTANCE, ItemKind::Edit, 50, "mH"},
                  {146, "Resistance:", D::IDC_RESISTANCE, ItemKind::Edit, 50, "ohm"},
                  {161, "Torque constant:", D::IDC_TORQUE_CONSTANT, ItemKind::Edit, 50, "Nm/A", 0,
                   D::IDC_CONSTANT_LABEL, D::IDC_CONSTANT_UNIT},
                  {176, "Cogging torque:", D::IDC_COGGING, ItemKind::Edit, 50, "Nm", 0, D::IDC_COGGING_LABEL,
                   D::IDC_COGGING_UNIT},
                  {191, "Rated speed:", D::IDC_RATED_SPEED, ItemKind::Edit, 50, "rpm"},
              })
        .Rows({7, 58, 66, 30},
              {
                  {206, "Fault temperature:", D::IDC_FAULT_TEMPERATURE, ItemKind::Edit, 50, "\u00B0C"},
                  {221, "Temp. sensor type:", D::IDC_TEMPERATURE_SENSOR, ItemKind::ComboBox, 80},
                  {236, "Temp. threshold:", D::IDC_THRESHOLD, ItemKind::Edit, 50, "Ohm", 0, D::IDC_THRESHOLD_LABEL,
                   D::IDC_THRESHOLD_UNIT},
                  {251, "Rotation U-V-W", D::IDC_ROTATION, ItemKind::ComboBox, 80},
              })
        .Add({
            {0, ItemKind::GroupBox, "Sensor code", 226, 4, 190, 30},
            {D::IDC_SENSOR_CODE, ItemKind::ComboBox, "", 233, 15, 176, 12},
            {0, ItemKind::GroupBox, "Brake", 226, 38, 190, 212},
            {D::IDC_BRAKE, ItemKind::CheckBox, "Present", 233, 50, 60, 10},
        })
        .Rows({233, 64, 300, 20},
              {
                  {64, "Release time (rt):", D::IDC_BRAKE_DELAY, ItemKind::Edit, 50, "ms", 0, D::IDC_BRAKE_DELAY_LABEL,
                   D::IDC_BRAKE_DELAY_UNIT},
                  {79, "Close time (ct):", D::IDC_BRAKE_RESPONSE, ItemKind::Edit, 50, "ms", 0,
                   D::IDC_BRAKE_RESPONSE_LABEL, D::IDC_BRAKE_RESPONSE_UNIT},
              })
        .Add({
            {D::IDC_BRAKE_PICTURE, ItemKind::Picture, "", 233, 96, 176, 148},
            {D::IDC_NEW, ItemKind::PushButton, "New motor", 7, 272, 55, 14},
            {D::IDC_REMOVE, ItemKind::PushButton, "Remove motor", 66, 272, 55, 14},
            {IDOK, ItemKind::DefPushButton, "Save", 306, 272, 52, 14},
            {IDCANCEL, ItemKind::PushButton, "Cancel", 364, 272, 52, 14},
        });
// Must stay below kItems, whose Items() it reads while the namespace-scope objects are initialized
// in order of definition.
const DialogTemplate kTemplate{D::IDD, "User motors", 423, 293, "Microsoft Sans Serif", 8, true, kItems.Items()};

// The motor's text fields and the attributes they show and store.
using Fields = CUserMotorDocument::BrushlessFields;
// Covers the values that are copied as plain text in both directions. The boxes, the brake check
// box and the ohm threshold need a conversion or a condition, so OnSelchangeMotor and StoreFields
// handle them one by one.
struct TextField {
    int id;
    const char* attribute;
    std::string Fields::*field;
};
const TextField kTextFields[] = {
    {D::IDC_MANUFACTURER, "Manufacturer", &Fields::manufacturer},
    {D::IDC_MODEL, "Model", &Fields::model},
    {D::IDC_POLES, "Poles", &Fields::poles},
    {D::IDC_STALL_CURRENT, "StallCurrent", &Fields::stallCurrent},
    {D::IDC_PEAK_CURRENT, "MotorPeakCurrent", &Fields::peakCurrent},
    {D::IDC_INERTIA, "Inertia", &Fields::inertia},
    {D::IDC_INDUCTANCE, "Inductance", &Fields::inductance},
    {D::IDC_RESISTANCE, "Resistance", &Fields::resistance},
    {D::IDC_TORQUE_CONSTANT, "TorqueConstant", &Fields::torqueConstant},
    {D::IDC_COGGING, "CoggingTorque", &Fields::coggingTorque},
    {D::IDC_RATED_SPEED, "RatedSpeed", &Fields::ratedSpeed},
    {D::IDC_FAULT_TEMPERATURE, "FaultTemperatureThrs", &Fields::faultTemperature},
    {D::IDC_POLE_PITCH, "PolePitch", &Fields::polePitch},
    {D::IDC_BRAKE_DELAY, "BrakeDelayTime", &Fields::brakeDelay},
    {D::IDC_BRAKE_RESPONSE, "BrakeResponseTime", &Fields::brakeResponse},
};

constexpr COLORREF kWhite = 0x00FFFFFF;

// Converts Qt's colour to a COLORREF, which keeps red in the lowest byte: red 240, green 240, blue
// 200 gives 0x00C8F0F0.
COLORREF ButtonFace(const QWidget& widget) {
    const QColor c = widget.palette().color(QPalette::Button);
    return RGB(c.red(), c.green(), c.blue());
}

}  // namespace

CDlgUserMotorsBl::CDlgUserMotorsBl(CTesk& device, QWidget* parent)
    : Dialog(parent), m_device(device), m_document(device.Motors(), CUserMotorDocument::kBrushless) {
    CreateFromTemplate(kTemplate);
}

bool CDlgUserMotorsBl::OnInitDialog() {
    // The brake's timing diagram, its white shown in the dialog's button face.
    m_brakePicture = widgets::ReplaceBitmapColor(widgets::LoadResourcePng(kBrakePictureId), kWhite, ButtonFace(*this));
    SetItemPicture(IDC_BRAKE_PICTURE, m_brakePicture);
    // The order of these entries is part of the stored data: StoreFields stores the position, and
    // OnSelchangeMotor selects by the stored number. So 0 is clockwise and 1 counterclockwise, and
    // for the type 0 is rotary and 1 linear.
    AddString(IDC_ROTATION, "Clockwise");
    AddString(IDC_ROTATION, "Counterclockwise");
    AddString(IDC_TYPE, "Rotary");
    AddString(IDC_TYPE, "Linear");
    // Both lists sorted by their text.
    std::vector<std::pair<std::string, intptr_t>> entries;
    // The text comes first in each pair, so the sort goes by text, and by code only for equal
    // texts. The code travels along as item data, because after sorting the position says nothing
    // about it.
    for (const auto& [code, item] : m_device.Tables().sensorCodes)
        entries.emplace_back(item->Title, static_cast<intptr_t>(code));
    std::sort(entries.begin(), entries.end());
    for (const auto& [title, code] : entries) SetItemData(IDC_SENSOR_CODE, AddString(IDC_SENSOR_CODE, title), code);
    entries.clear();
    for (const auto& [value, text] : m_device.Tables().motorTemperatureSensorTypes)
        entries.emplace_back(text, static_cast<intptr_t>(value));
    std::sort(entries.begin(), entries.end());
    for (const auto& [text, value] : entries)
        SetItemData(IDC_TEMPERATURE_SENSOR, AddString(IDC_TEMPERATURE_SENSOR, text), value);

    // The motors are loaded after the boxes are filled, since showing the first motor looks up its
    // entries in them.
    std::string versionMessage;
    m_document.Load(&versionMessage);
    if (m_document.ReadOnly()) {
        platform::messageBox(versionMessage, "User motor database", platform::MB_OK | platform::MB_ICONERROR,
                             GetSafeHwnd());
        // The buttons are disabled, and their handlers check ReadOnly() again, so a command that
        // arrives another way changes nothing either.
        for (int id : {static_cast<int>(IDC_NEW), static_cast<int>(IDC_REMOVE), static_cast<int>(IDOK)})
            EnableItem(id, false);
    }
    for (CXmlNode* motor : m_document.Motors()) {
        const int item = AddString(IDC_MOTORS, motor->GetAttribute("Title"));
        SetItemData(IDC_MOTORS, item, reinterpret_cast<intptr_t>(motor));
    }
    if (GetCount(IDC_MOTORS) > 0) {
        SetCurSel(IDC_MOTORS, 0);
        // m_shown is still -1 here, so the StoreFields inside this call finds no motor and the
        // still empty fields do not overwrite the first one.
        OnSelchangeMotor();
    } else {
        // Without a motor there are no attributes to set the layout from. Any type selection other
        // than position 1 gives the rotary captions and hides the pole pitch.
        OnSelchangeMotorType();
        EnableBrakeFields(false);
    }
    // Only the box is disabled: the motor's type is still shown in it and read back by
    // StoreFields.
    if (m_device.m_brandCode == kFixedTypeBrandCode) EnableItem(IDC_TYPE, false);
    return true;
}

// Accepts any position, including the -1 of an empty selection or of m_shown when no motor is
// shown, and gives null for those outside the list.
CXmlNode* CDlgUserMotorsBl::MotorAt(int position) const {
    if (position < 0 || position >= GetCount(IDC_MOTORS)) return nullptr;
    return reinterpret_cast<CXmlNode*>(GetItemData(IDC_MOTORS, position));
}

bool CDlgUserMotorsBl::OnCommand(int id, int notification) {
    if (notification == CBN_SELCHANGE) {
        switch (id) {
        case IDC_MOTORS: OnSelchangeMotor(); return true;
        case IDC_TEMPERATURE_SENSOR: OnSelchangeTemperatureSensor(); return true;
        case IDC_TYPE: OnSelchangeMotorType(); return true;
        default: break;
        }
    }
    if (notification == BN_CLICKED) {
        switch (id) {
        case IDC_BRAKE: OnBrakePresent(); return true;
        case IDC_NEW: OnNewMotor(); return true;
        case IDC_REMOVE: OnRemoveMotor(); return true;
        default: break;
        }
    }
    // Save and Cancel have no case above; their clicks are passed on to the base class.
    return Dialog::OnCommand(id, notification);
}

// Copies the fields into the motor at m_shown, not into the one selected in the list. When the
// user goes from entry 0 to entry 2, the list already reports 2 while the fields still hold the
// data of motor 0. With m_shown at -1 or a read-only document it does nothing.
void CDlgUserMotorsBl::StoreFields() {
    CXmlNode* motor = MotorAt(m_shown);
    if (!motor || m_document.ReadOnly()) return;
    CUserMotorDocument::BrushlessFields f;
    for (const TextField& text : kTextFields) f.*text.field = GetItemText(text.id);
    // No selection is -1 and becomes 0, the rotary type; the rotation below falls back to
    // clockwise in the same way.
    f.motorType = std::max(0, GetCurSel(IDC_TYPE));
    // The item data is stored, not the position: if the sensor with value 2 is sorted to the top
    // of the box, position 0 still stores "2". With no selection the member keeps its initial
    // value.
    if (const int t = GetCurSel(IDC_TEMPERATURE_SENSOR); t >= 0)
        f.temperatureSensorType = std::to_string(GetItemData(IDC_TEMPERATURE_SENSOR, t));
    f.thresholdOhm = GetItemText(IDC_THRESHOLD);
    if (const int s = GetCurSel(IDC_SENSOR_CODE); s >= 0)
        f.sensorCode = std::to_string(GetItemData(IDC_SENSOR_CODE, s));
    f.brake = IsItemChecked(IDC_BRAKE) != 0;
    f.rotation = std::max(0, GetCurSel(IDC_ROTATION));
    CUserMotorDocument::StoreBrushless(motor, f);
}

// The order matters: StoreFields needs the old m_shown, and everything after it needs the new one.
// Setting m_shown first would write the old motor's fields into the new motor.
void CDlgUserMotorsBl::OnSelchangeMotor() {
    StoreFields();
    m_shown = GetCurSel(IDC_MOTORS);
    const CXmlNode* motor = MotorAt(m_shown);
    if (!motor) return;
    for (const TextField& text : kTextFields) SetItemText(text.id, motor->GetAttribute(text.attribute));
    SetCurSel(IDC_TYPE, static_cast<int>(motor->GetAttributeLong("MotorType", 0)));
    SetCurSel(IDC_ROTATION, static_cast<int>(motor->GetAttributeLong("CCWRotation", 0)));

    // The temperature sensor by the device's text for the value.
    SetCurSel(IDC_TEMPERATURE_SENSOR, -1);
    // Cleared first, so that a motor without an ohm threshold does not show the one of the motor
    // before it.
    SetItemText(IDC_THRESHOLD, "");
    const auto& types = m_device.Tables().motorTemperatureSensorTypes;
    // A missing attribute is read as 0, which may also be a key of the table. The FindAttribute
    // test below keeps such a motor from showing the entry for 0 as if it had been chosen.
    const auto type = types.find(static_cast<uint16_t>(motor->GetAttributeLong("MotorTemperatureSensorType", 0)));
    if (motor->FindAttribute("MotorTemperatureSensorType") && type != types.end()) {
        // The box is sorted by text, so the entry is searched by the device's text for the value
        // instead of being computed from the value.
        const int entry = FindStringExact(IDC_TEMPERATURE_SENSOR, -1, type->second);
        if (entry >= 0) {
            SetCurSel(IDC_TEMPERATURE_SENSOR, entry);
            if (GetItemData(IDC_TEMPERATURE_SENSOR, entry) == kOhmThresholdSensor)
                SetItemText(IDC_THRESHOLD, motor->GetAttribute("MotorFaultTemperatureThrsOhm"));
        }
    }
    // The sensor code by the device's entry for the code.
    SetCurSel(IDC_SENSOR_CODE, -1);
    const auto& codes = m_device.Tables().sensorCodes;
    // Works as for the temperature sensor: 0 stands in for a missing attribute, so its presence is
    // tested as well, and an unknown code leaves the box without a selection.
    const auto code = codes.find(static_cast<uint32_t>(motor->GetAttributeLong("SensorCode", 0)));
    if (motor->FindAttribute("SensorCode") && code != codes.end())
        SetCurSel(IDC_SENSOR_CODE, FindStringExact(IDC_SENSOR_CODE, -1, code->second->Title));
    // A missing BrakeType counts as 0, no brake; any other number ticks the box.
    const bool brake = motor->GetAttributeLong("BrakeType", 0) != 0;
    CheckItem(IDC_BRAKE, brake ? 1 : 0);
    EnableBrakeFields(brake);
    ShowTemperatureThreshold();
    // Comes after the type box was set above, because the captions and the pole pitch follow its
    // selection.
    OnSelchangeMotorType();
}

// The check box itself is not in the list, so the brake can be switched on again. Disabling keeps
// the texts in the two time fields, and StoreFields still reads them.
void CDlgUserMotorsBl::EnableBrakeFields(bool enable) {
    for (int id : {IDC_BRAKE_DELAY, IDC_BRAKE_RESPONSE, IDC_BRAKE_DELAY_LABEL, IDC_BRAKE_DELAY_UNIT,
                   IDC_BRAKE_RESPONSE_LABEL, IDC_BRAKE_RESPONSE_UNIT, IDC_BRAKE_PICTURE})
        EnableItem(id, enable);
}

void CDlgUserMotorsBl::OnBrakePresent() { EnableBrakeFields(IsItemChecked(IDC_BRAKE) != 0); }

void CDlgUserMotorsBl::ShowTemperatureThreshold() {
    const int selected = GetCurSel(IDC_TEMPERATURE_SENSOR);
    if (selected < 0) return;
    // Compares the item data, the device's value for the sensor, because the position depends on
    // the sorted texts.
    const bool ohm = GetItemData(IDC_TEMPERATURE_SENSOR, selected) == kOhmThresholdSensor;
    for (int id : {IDC_THRESHOLD_LABEL, IDC_THRESHOLD, IDC_THRESHOLD_UNIT}) ShowItem(id, ohm);
}

void CDlgUserMotorsBl::OnSelchangeTemperatureSensor() { ShowTemperatureThreshold(); }

// Changes only captions, units and the visibility of the pole pitch. The numbers stay as entered:
// 5 shown as "Nm/A" reads 5 "N/A" after the change to linear, without conversion.
void CDlgUserMotorsBl::OnSelchangeMotorType() {
    const bool linear = GetCurSel(IDC_TYPE) == 1;
    for (int id : {IDC_POLE_PITCH_LABEL, IDC_POLE_PITCH, IDC_POLE_PITCH_UNIT}) ShowItem(id, linear);
    SetItemText(IDC_INERTIA_LABEL, linear ? "Mass:" : "Inertia:");
    SetItemText(IDC_INERTIA_UNIT, linear ? "kg" : "g cm\xC2\xB2");
    SetItemText(IDC_CONSTANT_LABEL, linear ? "Force constant:" : "Torque constant:");
    SetItemText(IDC_CONSTANT_UNIT, linear ? "N/A" : "Nm/A");
    SetItemText(IDC_COGGING_LABEL, linear ? "Cogging force:" : "Cogging torque:");
    SetItemText(IDC_COGGING_UNIT, linear ? "N" : "Nm");
}

void CDlgUserMotorsBl::OnNewMotor() {
    if (m_document.ReadOnly()) return;
    // Returning true makes AskNewUserMotorTitle ask again. Letter case is ignored, so "Spindle" in
    // the list also blocks "SPINDLE".
    const std::string title = AskNewUserMotorTitle(this, [this](const std::string& t) {
        for (int i = 0; i < GetCount(IDC_MOTORS); ++i)
            if (QString::fromStdString(GetLBText(IDC_MOTORS, i))
                    .compare(QString::fromStdString(t), Qt::CaseInsensitive) == 0)
                return true;
        return false;
    });
    if (title.empty()) return;
    // The node is created before anything else changes, so a null result leaves the list, the
    // fields and m_shown as they were.
    CXmlNode* motor = m_document.NewMotor(title);
    if (!motor) return;
    // Must run while m_shown still points to the motor whose data the fields hold; otherwise its
    // latest edits would be lost when the new motor is shown.
    StoreFields();
    const int item = AddString(IDC_MOTORS, title);
    SetItemData(IDC_MOTORS, item, reinterpret_cast<intptr_t>(motor));
    SetCurSel(IDC_MOTORS, item);
    // The fields were stored into the motor shown before; the new one is shown without storing again.
    m_shown = -1;
    OnSelchangeMotor();
}

void CDlgUserMotorsBl::OnRemoveMotor() {
    if (m_document.ReadOnly()) return;
    const int selected = GetCurSel(IDC_MOTORS);
    CXmlNode* motor = MotorAt(selected);
    if (!motor) return;
    const int answer =
        platform::messageBox(strprintf("Remove motor %s.\r\nConfirm?", GetLBText(IDC_MOTORS, selected).c_str()),
                             "Remove motor", platform::MB_YESNO | platform::MB_ICONQUESTION, GetSafeHwnd());
    if (answer != platform::IDYES) return;
    // Forgotten first, so nothing is stored into the removed motor.
    m_shown = -1;
    // The node and its list entry are removed together, since the entry's item data points to the
    // node.
    m_document.Remove(motor);
    DeleteString(IDC_MOTORS, selected);
    if (GetCount(IDC_MOTORS) > 0) {
        SetCurSel(IDC_MOTORS, 0);
        // With m_shown at -1 the store at the start of this call is skipped, and the removed
        // motor's values in the fields do not end up in the first remaining one.
        OnSelchangeMotor();
    }
}

void CDlgUserMotorsBl::OnOK() {
    if (m_document.ReadOnly()) return;
    // Edits to the motor on display reach the document only when another one is selected, so they
    // are collected here before saving.
    StoreFields();
    std::string error;
    const int code = m_document.Save(&error);
    if (code != 0) {
        platform::messageBox(strprintf("Error %d saving user motors database.", code), "Save motor",
                             platform::MB_OK | platform::MB_ICONEXCLAMATION, GetSafeHwnd());
        // The dialog stays open after an error, with the edits still in the document, so Save can
        // be tried again.
        return;
    }
    EndDialog(IDOK);
}

void CDlgUserMotorsBl::OnCancel() {
    if (m_document.ReadOnly()) {
        EndDialog(IDCANCEL);
        return;
    }
    // Must come before Modified(): an edit made only in the fields would otherwise not count as a
    // change, and the dialog would close without asking.
    StoreFields();
    // The motors are compared with the file in memory; no temporary file is left anywhere.
    if (!m_document.Modified()) {
        EndDialog(IDCANCEL);
        return;
    }
    const int answer =
        platform::messageBox("The motors database has been modified.\n\nDo you want to save changes?", "User motors",
                             platform::MB_YESNOCANCEL | platform::MB_ICONEXCLAMATION, GetSafeHwnd());
    if (answer == platform::IDYES) {
        std::string error;
        if (m_document.Save(&error) != 0) {
            platform::messageBox(strprintf("Error writing file %s\n%s", m_document.Path().c_str(), error.c_str()),
                                 "Error", platform::MB_OK | platform::MB_ICONERROR, GetSafeHwnd());
            // Leaves before EndDialog, so a failed write keeps the dialog and its changes open.
            return;
        }
    }
    EndDialog(IDCANCEL);
}

}  // namespace tuning
