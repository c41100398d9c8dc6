#include "tuning/DlgUserMotors.h"

#include "device/description/DescriptionTables.h"
#include "device/tesk/Tesk.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "tuning/DlgNewUserMotor.h"
#include "xml/XmlDocument.h"

namespace tuning {

using namespace ui;

namespace {

using D = CdlgUserMotors;

const DialogItem kItems[] = {
    {0, ItemKind::Static, "Motor list:", 7, 9, 60, 8},
    {D::IDC_MOTORS, ItemKind::ComboBox, "", 70, 7, 150, 12},
    {0, ItemKind::Static, "Model:", 7, 28, 60, 8},
    {D::IDC_MODEL, ItemKind::Edit, "", 70, 26, 150, 12},
    {0, ItemKind::Static, "Manufacturer:", 7, 44, 60, 8},
    {D::IDC_MANUFACTURER, ItemKind::Edit, "", 70, 42, 150, 12},
    {0, ItemKind::Static, "Rated current:", 7, 62, 60, 8},
    {D::IDC_RATED_CURRENT, ItemKind::Edit, "", 70, 60, 60, 12},
    {0, ItemKind::Static, "A", 134, 62, 30, 8},
    {0, ItemKind::Static, "Hold torque:", 7, 78, 60, 8},
    {D::IDC_HOLD_TORQUE, ItemKind::Edit, "", 70, 76, 60, 12},
    {0, ItemKind::Static, "Nm", 134, 78, 30, 8},
    {0, ItemKind::Static, "Detent torque:", 7, 94, 60, 8},
    {D::IDC_DETENT_TORQUE, ItemKind::Edit, "", 70, 92, 60, 12},
    {0, ItemKind::Static, "Nm", 134, 94, 30, 8},
    {0, ItemKind::Static, "Inertia:", 7, 110, 60, 8},
    {D::IDC_INERTIA, ItemKind::Edit, "", 70, 108, 60, 12},
    {0, ItemKind::Static, "g cm\xC2\xB2", 134, 110, 30, 8},
    {0, ItemKind::Static, "Inductance:", 7, 126, 60, 8},
    {D::IDC_INDUCTANCE, ItemKind::Edit, "", 70, 124, 60, 12},
    {0, ItemKind::Static, "mH", 134, 126, 30, 8},
    {0, ItemKind::Static, "Resistance:", 7, 142, 60, 8},
    {D::IDC_RESISTANCE, ItemKind::Edit, "", 70, 140, 60, 12},
    {0, ItemKind::Static, "ohm", 134, 142, 30, 8},
    {0, ItemKind::Static, "Sensor code:", 7, 160, 60, 8},
    {D::IDC_SENSOR, ItemKind::ComboBox, "", 70, 158, 150, 12},
    {0, ItemKind::Static, "Resolution:", 7, 177, 60, 8},
    {D::IDC_RESOLUTION, ItemKind::ComboBox, "", 70, 175, 60, 12},
    {0, ItemKind::Static, "count/rev (pulse/rev x4)", 134, 177, 90, 8},
    {D::IDC_NEW, ItemKind::PushButton, "New motor", 7, 198, 52, 14},
    {D::IDC_REMOVE, ItemKind::PushButton, "Remove motor", 63, 198, 52, 14},
    {D::IDC_WRITE_VALUES, ItemKind::PushButton, "Write values", 119, 198, 52, 14},
    {IDCANCEL, ItemKind::PushButton, "Close", 175, 198, 52, 14},
};
const DialogTemplate kTemplate{D::IDD, "User motors", 234, 219, "Microsoft Sans Serif", 8, true, kItems};

const int kTextFields[] = {D::IDC_MODEL,         D::IDC_MANUFACTURER, D::IDC_RATED_CURRENT, D::IDC_HOLD_TORQUE,
                           D::IDC_DETENT_TORQUE, D::IDC_INERTIA,      D::IDC_INDUCTANCE,    D::IDC_RESISTANCE};

}  // namespace

CdlgUserMotors::CdlgUserMotors(CTesk& device, QWidget* parent)
    : Dialog(parent), m_device(device), m_document(device.Motors(), CUserMotorDocument::kStepper) {
    CreateFromTemplate(kTemplate);
}

bool CdlgUserMotors::OnInitDialog() {
    std::string versionMessage;
    m_document.Load(&versionMessage);
    if (m_document.ReadOnly()) {
        platform::messageBox(versionMessage, "User motor database", platform::MB_OK | platform::MB_ICONERROR,
                             GetSafeHwnd());
        // Nothing may change a file this program cannot write.
        for (int id : {IDC_NEW, IDC_REMOVE, IDC_WRITE_VALUES}) EnableItem(id, false);
    }
    for (CXmlNode* motor : m_document.Motors()) {
        const int item = AddString(IDC_MOTORS, motor->GetAttribute("Title"));
        SetItemData(IDC_MOTORS, item, reinterpret_cast<intptr_t>(motor));
    }
    std::vector<std::string> titles;
    CDescriptionTables::GetSetupList(nullptr, m_device.m_dataElement, "MotorSensor", &titles, &m_sensorValues);
    for (size_t i = 0; i < titles.size(); ++i) SetItemData(IDC_SENSOR, AddString(IDC_SENSOR, titles[i]), long(i));
    titles.clear();
    CDescriptionTables::GetSetupList(nullptr, m_device.m_dataElement, "Sensorresolution", &titles, &m_resolutionValues);
    for (size_t i = 0; i < titles.size(); ++i)
        SetItemData(IDC_RESOLUTION, AddString(IDC_RESOLUTION, titles[i]), long(i));
    if (GetCount(IDC_MOTORS) > 0) {
        SetCurSel(IDC_MOTORS, 0);
        OnSelchangeMotor();
    }
    return true;
}

CXmlNode* CdlgUserMotors::SelectedMotor() const {
    const int selected = GetCurSel(IDC_MOTORS);
    return selected < 0 ? nullptr : reinterpret_cast<CXmlNode*>(GetItemData(IDC_MOTORS, selected));
}

bool CdlgUserMotors::OnCommand(int id, int notification) {
    if (notification == CBN_SELCHANGE && id == IDC_MOTORS) {
        OnSelchangeMotor();
        return true;
    }
    if (notification == BN_CLICKED) {
        switch (id) {
        case IDC_NEW: OnNewMotor(); return true;
        case IDC_WRITE_VALUES: OnWriteValues(); return true;
        case IDC_REMOVE: OnRemoveMotor(); return true;
        default: break;
        }
    }
    return Dialog::OnCommand(id, notification);
}

void CdlgUserMotors::OnNewMotor() {
    if (m_document.ReadOnly()) return;
    const std::string title =
        AskNewUserMotorTitle(this, [this](const std::string& t) { return FindStringExactNoCase(t) >= 0; });
    if (title.empty()) return;
    CXmlNode* motor = m_document.NewMotor(title, m_sensorValues.empty() ? "" : m_sensorValues.front(),
                                          m_resolutionValues.empty() ? "" : m_resolutionValues.front());
    if (!motor) return;
    const int item = AddString(IDC_MOTORS, title);
    SetItemData(IDC_MOTORS, item, reinterpret_cast<intptr_t>(motor));
    SetCurSel(IDC_MOTORS, item);
    OnSelchangeMotor();
}

int CdlgUserMotors::FindStringExactNoCase(const std::string& title) const {
    for (int i = 0; i < GetCount(IDC_MOTORS); ++i)
        if (QString::fromStdString(GetLBText(IDC_MOTORS, i))
                .compare(QString::fromStdString(title), Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

void CdlgUserMotors::OnSelchangeMotor() {
    const CXmlNode* motor = SelectedMotor();
    if (!motor) return;
    SetItemText(IDC_MODEL, motor->GetAttribute("Model"));
    SetItemText(IDC_MANUFACTURER, motor->GetAttribute("Manufacturer"));
    SetItemText(IDC_RATED_CURRENT, motor->GetAttribute("RatedCurrent"));
    SetItemText(IDC_HOLD_TORQUE, motor->GetAttribute("HoldTorque"));
    SetItemText(IDC_DETENT_TORQUE, motor->GetAttribute("DetentTorque"));
    SetItemText(IDC_INERTIA, motor->GetAttribute("Inertia"));
    SetItemText(IDC_INDUCTANCE, motor->GetAttribute("Inductance"));
    SetItemText(IDC_RESISTANCE, motor->GetAttribute("Resistance"));
    // Empty selects the first entry, a listed value its entry, anything else leaves the box as it is.
    auto show = [&](int id, const std::vector<std::string>& values, const std::string& value) {
        if (value.empty()) {
            if (!values.empty()) SetCurSel(id, 0);
            return;
        }
        for (size_t i = 0; i < values.size(); ++i)
            if (values[i] == value) SetCurSel(id, static_cast<int>(i));
    };
    show(IDC_SENSOR, m_sensorValues, motor->GetAttribute("MotorSensor"));
    show(IDC_RESOLUTION, m_resolutionValues, motor->GetAttribute("Sensorresolution"));
}

void CdlgUserMotors::OnWriteValues() {
    if (m_document.ReadOnly()) return;
    for (int id : kTextFields)
        if (GetItemText(id).empty()) {
            platform::messageBox("Empty required field(s)", "Update values", platform::MB_OK | platform::MB_ICONERROR,
                                 GetSafeHwnd());
            return;
        }
    CXmlNode* motor = SelectedMotor();
    if (!motor) {
        platform::messageBox("No motor selected; please select one", "Update values",
                             platform::MB_OK | platform::MB_ICONERROR, GetSafeHwnd());
        return;
    }
    CUserMotorDocument::StepperFields fields;
    fields.manufacturer = GetItemText(IDC_MANUFACTURER);
    fields.model = GetItemText(IDC_MODEL);
    fields.ratedCurrent = GetItemText(IDC_RATED_CURRENT);
    fields.holdTorque = GetItemText(IDC_HOLD_TORQUE);
    fields.detentTorque = GetItemText(IDC_DETENT_TORQUE);
    fields.inertia = GetItemText(IDC_INERTIA);
    fields.inductance = GetItemText(IDC_INDUCTANCE);
    fields.resistance = GetItemText(IDC_RESISTANCE);
    const int sensor = GetCurSel(IDC_SENSOR), resolution = GetCurSel(IDC_RESOLUTION);
    if (sensor >= 0 && static_cast<size_t>(sensor) < m_sensorValues.size())
        fields.motorSensor = m_sensorValues[static_cast<size_t>(sensor)];
    if (resolution >= 0 && static_cast<size_t>(resolution) < m_resolutionValues.size())
        fields.sensorResolution = m_resolutionValues[static_cast<size_t>(resolution)];
    CUserMotorDocument::StoreStepper(motor, fields);
}

void CdlgUserMotors::OnRemoveMotor() {
    if (m_document.ReadOnly()) return;
    const int selected = GetCurSel(IDC_MOTORS);
    CXmlNode* motor = SelectedMotor();
    if (!motor) return;
    const int answer = platform::messageBox(
        platform::strprintf("Remove motor %s.\r\nConfirm?", GetLBText(IDC_MOTORS, selected).c_str()), "Remove motor",
        platform::MB_YESNO | platform::MB_ICONQUESTION, GetSafeHwnd());
    if (answer != platform::IDYES) return;
    m_document.Remove(motor);
    DeleteString(IDC_MOTORS, selected);
    if (GetCount(IDC_MOTORS) > 0) {
        SetCurSel(IDC_MOTORS, 0);
        OnSelchangeMotor();
    }
}

void CdlgUserMotors::OnCancel() {
    // A newer file is left as it is: nothing was changed in it.
    if (!m_document.ReadOnly()) {
        if (m_document.Save() != 0)
            platform::messageBox("Error writing the user motor file", "Save user motor database",
                                 platform::MB_OK | platform::MB_ICONERROR, GetSafeHwnd());
    }
    EndDialog(IDCANCEL);
}

}  // namespace tuning
