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
#include "widgets/Bitmaps.h"
#include "xml/XmlDocument.h"

namespace tuning {

using namespace ui;
using platform::strprintf;

namespace {

using D = CDlgUserMotorsBl;
constexpr int kBrakePictureId = 1905;

const DialogItem kItems[] = {
    {0, ItemKind::Static, "Name:", 7, 9, 56, 8},
    {D::IDC_MOTORS, ItemKind::ComboBox, "", 66, 7, 150, 12},
    {0, ItemKind::Static, "Model:", 7, 26, 56, 8},
    {D::IDC_MODEL, ItemKind::Edit, "", 66, 24, 150, 12},
    {0, ItemKind::Static, "Manufacturer:", 7, 41, 56, 8},
    {D::IDC_MANUFACTURER, ItemKind::Edit, "", 66, 39, 150, 12},
    {0, ItemKind::Static, "Type:", 7, 57, 56, 8},
    {D::IDC_TYPE, ItemKind::ComboBox, "", 66, 55, 70, 12},
    {D::IDC_POLE_PITCH_LABEL, ItemKind::Static, "Pole pitch:", 142, 57, 40, 8},
    {D::IDC_POLE_PITCH, ItemKind::Edit, "", 182, 55, 26, 12},
    {D::IDC_POLE_PITCH_UNIT, ItemKind::Static, "mm", 210, 57, 14, 8},
    {0, ItemKind::Static, "Poles:", 7, 73, 56, 8},
    {D::IDC_POLES, ItemKind::Edit, "", 66, 71, 50, 12},
    {0, ItemKind::Static, "Stall current:", 7, 88, 56, 8},
    {D::IDC_STALL_CURRENT, ItemKind::Edit, "", 66, 86, 50, 12},
    {0, ItemKind::Static, "A", 120, 88, 30, 8},
    {0, ItemKind::Static, "Peak current:", 7, 103, 56, 8},
    {D::IDC_PEAK_CURRENT, ItemKind::Edit, "", 66, 101, 50, 12},
    {0, ItemKind::Static, "A", 120, 103, 30, 8},
    {D::IDC_INERTIA_LABEL, ItemKind::Static, "Inertia:", 7, 118, 56, 8},
    {D::IDC_INERTIA, ItemKind::Edit, "", 66, 116, 50, 12},
    {D::IDC_INERTIA_UNIT, ItemKind::Static, "g cm\xC2\xB2", 120, 118, 30, 8},
    {0, ItemKind::Static, "Inductance:", 7, 133, 56, 8},
    {D::IDC_INDUCTANCE, ItemKind::Edit, "", 66, 131, 50, 12},
    {0, ItemKind::Static, "mH", 120, 133, 30, 8},
    {0, ItemKind::Static, "Resistance:", 7, 148, 56, 8},
    {D::IDC_RESISTANCE, ItemKind::Edit, "", 66, 146, 50, 12},
    {0, ItemKind::Static, "ohm", 120, 148, 30, 8},
    {D::IDC_CONSTANT_LABEL, ItemKind::Static, "Torque constant:", 7, 163, 56, 8},
    {D::IDC_TORQUE_CONSTANT, ItemKind::Edit, "", 66, 161, 50, 12},
    {D::IDC_CONSTANT_UNIT, ItemKind::Static, "Nm/A", 120, 163, 30, 8},
    {D::IDC_COGGING_LABEL, ItemKind::Static, "Cogging torque:", 7, 178, 56, 8},
    {D::IDC_COGGING, ItemKind::Edit, "", 66, 176, 50, 12},
    {D::IDC_COGGING_UNIT, ItemKind::Static, "Nm", 120, 178, 30, 8},
    {0, ItemKind::Static, "Rated speed:", 7, 193, 56, 8},
    {D::IDC_RATED_SPEED, ItemKind::Edit, "", 66, 191, 50, 12},
    {0, ItemKind::Static, "rpm", 120, 193, 30, 8},
    {0, ItemKind::Static, "Fault temperature:", 7, 208, 58, 8},
    {D::IDC_FAULT_TEMPERATURE, ItemKind::Edit, "", 66, 206, 50, 12},
    {0, ItemKind::Static,
     "\xC2\xB0"
     "C",
     120, 208, 30, 8},
    {0, ItemKind::Static, "Temp. sensor type:", 7, 223, 58, 8},
    {D::IDC_TEMPERATURE_SENSOR, ItemKind::ComboBox, "", 66, 221, 80, 12},
    {D::IDC_THRESHOLD_LABEL, ItemKind::Static, "Temp. threshold:", 7, 238, 58, 8},
    {D::IDC_THRESHOLD, ItemKind::Edit, "", 66, 236, 50, 12},
    {D::IDC_THRESHOLD_UNIT, ItemKind::Static, "Ohm", 120, 238, 30, 8},
    {0, ItemKind::Static, "Rotation U-V-W", 7, 253, 58, 8},
    {D::IDC_ROTATION, ItemKind::ComboBox, "", 66, 251, 80, 12},

    {0, ItemKind::GroupBox, "Sensor code", 226, 4, 190, 30},
    {D::IDC_SENSOR_CODE, ItemKind::ComboBox, "", 233, 15, 176, 12},
    {0, ItemKind::GroupBox, "Brake", 226, 38, 190, 212},
    {D::IDC_BRAKE, ItemKind::CheckBox, "Present", 233, 50, 60, 10},
    {D::IDC_BRAKE_DELAY_LABEL, ItemKind::Static, "Release time (rt):", 233, 66, 64, 8},
    {D::IDC_BRAKE_DELAY, ItemKind::Edit, "", 300, 64, 50, 12},
    {D::IDC_BRAKE_DELAY_UNIT, ItemKind::Static, "ms", 354, 66, 20, 8},
    {D::IDC_BRAKE_RESPONSE_LABEL, ItemKind::Static, "Close time (ct):", 233, 81, 64, 8},
    {D::IDC_BRAKE_RESPONSE, ItemKind::Edit, "", 300, 79, 50, 12},
    {D::IDC_BRAKE_RESPONSE_UNIT, ItemKind::Static, "ms", 354, 81, 20, 8},
    {D::IDC_BRAKE_PICTURE, ItemKind::Picture, "", 233, 96, 176, 148},

    {D::IDC_NEW, ItemKind::PushButton, "New motor", 7, 272, 55, 14},
    {D::IDC_REMOVE, ItemKind::PushButton, "Remove motor", 66, 272, 55, 14},
    {IDOK, ItemKind::DefPushButton, "Save", 306, 272, 52, 14},
    {IDCANCEL, ItemKind::PushButton, "Cancel", 364, 272, 52, 14},
};
const DialogTemplate kTemplate{D::IDD, "User motors", 423, 293, "Microsoft Sans Serif", 8, true, kItems};

constexpr COLORREF kWhite = 0x00FFFFFF;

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
    AddString(IDC_ROTATION, "Clockwise");
    AddString(IDC_ROTATION, "Counterclockwise");
    AddString(IDC_TYPE, "Rotary");
    AddString(IDC_TYPE, "Linear");
    // Both lists sorted by their text.
    std::vector<std::pair<std::string, intptr_t>> entries;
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

    std::string versionMessage;
    m_document.Load(&versionMessage);
    if (m_document.ReadOnly()) {
        platform::messageBox(versionMessage, "User motor database", platform::MB_OK | platform::MB_ICONERROR,
                             GetSafeHwnd());
        for (int id : {static_cast<int>(IDC_NEW), static_cast<int>(IDC_REMOVE), static_cast<int>(IDOK)})
            EnableItem(id, false);
    }
    for (CXmlNode* motor : m_document.Motors()) {
        const int item = AddString(IDC_MOTORS, motor->GetAttribute("Title"));
        SetItemData(IDC_MOTORS, item, reinterpret_cast<intptr_t>(motor));
    }
    if (GetCount(IDC_MOTORS) > 0) {
        SetCurSel(IDC_MOTORS, 0);
        OnSelchangeMotor();
    } else {
        OnSelchangeMotorType();
        EnableBrakeFields(false);
    }
    if (m_device.m_brandCode == kFixedTypeBrandCode) EnableItem(IDC_TYPE, false);
    return true;
}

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
    return Dialog::OnCommand(id, notification);
}

void CDlgUserMotorsBl::StoreFields() {
    CXmlNode* motor = MotorAt(m_shown);
    if (!motor || m_document.ReadOnly()) return;
    CUserMotorDocument::BrushlessFields f;
    f.manufacturer = GetItemText(IDC_MANUFACTURER);
    f.model = GetItemText(IDC_MODEL);
    f.motorType = std::max(0, GetCurSel(IDC_TYPE));
    f.polePitch = GetItemText(IDC_POLE_PITCH);
    f.poles = GetItemText(IDC_POLES);
    f.stallCurrent = GetItemText(IDC_STALL_CURRENT);
    f.peakCurrent = GetItemText(IDC_PEAK_CURRENT);
    f.inertia = GetItemText(IDC_INERTIA);
    f.inductance = GetItemText(IDC_INDUCTANCE);
    f.resistance = GetItemText(IDC_RESISTANCE);
    f.torqueConstant = GetItemText(IDC_TORQUE_CONSTANT);
    f.coggingTorque = GetItemText(IDC_COGGING);
    f.ratedSpeed = GetItemText(IDC_RATED_SPEED);
    f.faultTemperature = GetItemText(IDC_FAULT_TEMPERATURE);
    if (const int t = GetCurSel(IDC_TEMPERATURE_SENSOR); t >= 0)
        f.temperatureSensorType = std::to_string(GetItemData(IDC_TEMPERATURE_SENSOR, t));
    f.thresholdOhm = GetItemText(IDC_THRESHOLD);
    if (const int s = GetCurSel(IDC_SENSOR_CODE); s >= 0)
        f.sensorCode = std::to_string(GetItemData(IDC_SENSOR_CODE, s));
    f.brake = IsItemChecked(IDC_BRAKE) != 0;
    f.brakeDelay = GetItemText(IDC_BRAKE_DELAY);
    f.brakeResponse = GetItemText(IDC_BRAKE_RESPONSE);
    f.rotation = std::max(0, GetCurSel(IDC_ROTATION));
    CUserMotorDocument::StoreBrushless(motor, f);
}

void CDlgUserMotorsBl::OnSelchangeMotor() {
    StoreFields();
    m_shown = GetCurSel(IDC_MOTORS);
    const CXmlNode* motor = MotorAt(m_shown);
    if (!motor) return;
    SetItemText(IDC_MANUFACTURER, motor->GetAttribute("Manufacturer"));
    SetItemText(IDC_MODEL, motor->GetAttribute("Model"));
    SetCurSel(IDC_TYPE, static_cast<int>(motor->GetAttributeLong("MotorType", 0)));
    SetItemText(IDC_POLES, motor->GetAttribute("Poles"));
    SetItemText(IDC_STALL_CURRENT, motor->GetAttribute("StallCurrent"));
    SetItemText(IDC_PEAK_CURRENT, motor->GetAttribute("MotorPeakCurrent"));
    SetItemText(IDC_INERTIA, motor->GetAttribute("Inertia"));
    SetItemText(IDC_INDUCTANCE, motor->GetAttribute("Inductance"));
    SetItemText(IDC_RESISTANCE, motor->GetAttribute("Resistance"));
    SetItemText(IDC_TORQUE_CONSTANT, motor->GetAttribute("TorqueConstant"));
    SetItemText(IDC_COGGING, motor->GetAttribute("CoggingTorque"));
    SetItemText(IDC_RATED_SPEED, motor->GetAttribute("RatedSpeed"));
    SetItemText(IDC_FAULT_TEMPERATURE, motor->GetAttribute("FaultTemperatureThrs"));
    SetItemText(IDC_POLE_PITCH, motor->GetAttribute("PolePitch"));
    SetCurSel(IDC_ROTATION, static_cast<int>(motor->GetAttributeLong("CCWRotation", 0)));

    // The temperature sensor by the device's text for the value.
    SetCurSel(IDC_TEMPERATURE_SENSOR, -1);
    SetItemText(IDC_THRESHOLD, "");
    const auto& types = m_device.Tables().motorTemperatureSensorTypes;
    const auto type = types.find(static_cast<uint16_t>(motor->GetAttributeLong("MotorTemperatureSensorType", 0)));
    if (motor->FindAttribute("MotorTemperatureSensorType") && type != types.end()) {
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
    const auto code = codes.find(static_cast<uint32_t>(motor->GetAttributeLong("SensorCode", 0)));
    if (motor->FindAttribute("SensorCode") && code != codes.end())
        SetCurSel(IDC_SENSOR_CODE, FindStringExact(IDC_SENSOR_CODE, -1, code->second->Title));
    SetItemText(IDC_BRAKE_DELAY, motor->GetAttribute("BrakeDelayTime"));
    SetItemText(IDC_BRAKE_RESPONSE, motor->GetAttribute("BrakeResponseTime"));
    const bool brake = motor->GetAttributeLong("BrakeType", 0) != 0;
    CheckItem(IDC_BRAKE, brake ? 1 : 0);
    EnableBrakeFields(brake);
    ShowTemperatureThreshold();
    OnSelchangeMotorType();
}

void CDlgUserMotorsBl::EnableBrakeFields(bool enable) {
    for (int id : {IDC_BRAKE_DELAY, IDC_BRAKE_RESPONSE, IDC_BRAKE_DELAY_LABEL, IDC_BRAKE_DELAY_UNIT,
                   IDC_BRAKE_RESPONSE_LABEL, IDC_BRAKE_RESPONSE_UNIT, IDC_BRAKE_PICTURE})
        EnableItem(id, enable);
}

void CDlgUserMotorsBl::OnBrakePresent() { EnableBrakeFields(IsItemChecked(IDC_BRAKE) != 0); }

void CDlgUserMotorsBl::ShowTemperatureThreshold() {
    const int selected = GetCurSel(IDC_TEMPERATURE_SENSOR);
    if (selected < 0) return;
    const bool ohm = GetItemData(IDC_TEMPERATURE_SENSOR, selected) == kOhmThresholdSensor;
    for (int id : {IDC_THRESHOLD_LABEL, IDC_THRESHOLD, IDC_THRESHOLD_UNIT}) ShowItem(id, ohm);
}

void CDlgUserMotorsBl::OnSelchangeTemperatureSensor() { ShowTemperatureThreshold(); }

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
    const std::string title = AskNewUserMotorTitle(this, [this](const std::string& t) {
        for (int i = 0; i < GetCount(IDC_MOTORS); ++i)
            if (QString::fromStdString(GetLBText(IDC_MOTORS, i))
                    .compare(QString::fromStdString(t), Qt::CaseInsensitive) == 0)
                return true;
        return false;
    });
    if (title.empty()) return;
    CXmlNode* motor = m_document.NewMotor(title);
    if (!motor) return;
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
    m_document.Remove(motor);
    DeleteString(IDC_MOTORS, selected);
    if (GetCount(IDC_MOTORS) > 0) {
        SetCurSel(IDC_MOTORS, 0);
        OnSelchangeMotor();
    }
}

void CDlgUserMotorsBl::OnOK() {
    if (m_document.ReadOnly()) return;
    StoreFields();
    std::string error;
    const int code = m_document.Save(&error);
    if (code != 0) {
        platform::messageBox(strprintf("Error %d saving user motors database.", code), "Save motor",
                             platform::MB_OK | platform::MB_ICONEXCLAMATION, GetSafeHwnd());
        return;
    }
    EndDialog(IDOK);
}

void CDlgUserMotorsBl::OnCancel() {
    if (m_document.ReadOnly()) {
        EndDialog(IDCANCEL);
        return;
    }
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
            return;
        }
    }
    EndDialog(IDCANCEL);
}

}  // namespace tuning
