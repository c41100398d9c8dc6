/*
 * Edits the user's stepper motors held by m_document, which is loaded when the dialog opens and
 * saved when it closes. The motor list keeps a node pointer with each entry, so the selection
 * leads straight to the XML node whose attributes fill the fields. Edits stay in the fields until
 * OnWriteValues copies them into that node; the file itself is written in OnCancel. A read-only
 * document blocks creating, storing, removing and saving.
 */
#include "tuning/DlgUserMotors.h"

#include "device/description/DescriptionTables.h"
#include "device/tesk/Tesk.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "tuning/DlgNewUserMotor.h"
#include "ui/TemplateItems.h"
#include "xml/XmlDocument.h"

namespace tuning {

using namespace ui;

namespace {

using D = CdlgUserMotors;

const TemplateItems kItems =
    TemplateItems()
        .Rows({7, 60, 70, 30},
              {
                  {7, "Motor list:", D::IDC_MOTORS, ItemKind::ComboBox, 150},
                  {26, "Model:", D::IDC_MODEL, ItemKind::Edit, 150},
                  {42, "Manufacturer:", D::IDC_MANUFACTURER, ItemKind::Edit, 150},
                  {60, "Rated current:", D::IDC_RATED_CURRENT, ItemKind::Edit, 60, "A"},
                  {76, "Hold torque:", D::IDC_HOLD_TORQUE, ItemKind::Edit, 60, "Nm"},
                  {92, "Detent torque:", D::IDC_DETENT_TORQUE, ItemKind::Edit, 60, "Nm"},
                  {108, "Inertia:", D::IDC_INERTIA, ItemKind::Edit, 60, "g cm\xC2\xB2"},
                  {124, "Inductance:", D::IDC_INDUCTANCE, ItemKind::Edit, 60, "mH"},
                  {140, "Resistance:", D::IDC_RESISTANCE, ItemKind::Edit, 60, "ohm"},
                  {158, "Sensor code:", D::IDC_SENSOR, ItemKind::ComboBox, 150},
              })
        .Rows({7, 60, 70, 90},
              {{175, "Resolution:", D::IDC_RESOLUTION, ItemKind::ComboBox, 60, "count/rev (pulse/rev x4)"}})
        .Add({
            {D::IDC_NEW, ItemKind::PushButton, "New motor", 7, 198, 52, 14},
            {D::IDC_REMOVE, ItemKind::PushButton, "Remove motor", 63, 198, 52, 14},
            {D::IDC_WRITE_VALUES, ItemKind::PushButton, "Write values", 119, 198, 52, 14},
            {IDCANCEL, ItemKind::PushButton, "Close", 175, 198, 52, 14},
        });
// kItems must be defined before this: objects at namespace scope in one source file are
// initialized in the order of their definitions, and Items() is read here.
const DialogTemplate kTemplate{D::IDD, "User motors", 234, 219, "Microsoft Sans Serif", 8, true, kItems.Items()};

// The motor's text fields, every one required, and the attributes they show and write.
using Fields = CUserMotorDocument::StepperFields;
// One row ties a control to an attribute and to a member of Fields, so showing, checking and
// storing run over the same table. For the Model row, OnSelchangeMotor puts the attribute "Model"
// into IDC_MODEL, and OnWriteValues reads that control into fields.model. A new text field needs a
// row here as well as its control in kItems.
struct TextField {
    int id;
    const char* attribute;
    std::string Fields::*field;
};
const TextField kTextFields[] = {
    {D::IDC_MODEL, "Model", &Fields::model},
    {D::IDC_MANUFACTURER, "Manufacturer", &Fields::manufacturer},
    {D::IDC_RATED_CURRENT, "RatedCurrent", &Fields::ratedCurrent},
    {D::IDC_HOLD_TORQUE, "HoldTorque", &Fields::holdTorque},
    {D::IDC_DETENT_TORQUE, "DetentTorque", &Fields::detentTorque},
    {D::IDC_INERTIA, "Inertia", &Fields::inertia},
    {D::IDC_INDUCTANCE, "Inductance", &Fields::inductance},
    {D::IDC_RESISTANCE, "Resistance", &Fields::resistance},
};

}  // namespace

CdlgUserMotors::CdlgUserMotors(CTesk& device, QWidget* parent)
    : Dialog(parent), m_device(device), m_document(device.Motors(), CUserMotorDocument::kStepper) {
    CreateFromTemplate(kTemplate);
}

bool CdlgUserMotors::OnInitDialog() {
    std::string versionMessage;
    m_document.Load(&versionMessage);
    // ReadOnly() is asked only after Load, which also supplies the message shown here.
    if (m_document.ReadOnly()) {
        platform::messageBox(versionMessage, "User motor database", platform::MB_OK | platform::MB_ICONERROR,
                             GetSafeHwnd());
        // Nothing may change a file this program cannot write.
        for (int id : {IDC_NEW, IDC_REMOVE, IDC_WRITE_VALUES}) EnableItem(id, false);
    }
    // The entries hold plain pointers to nodes of m_document. An entry must therefore go when its
    // node is removed, as OnRemoveMotor does.
    for (CXmlNode* motor : m_document.Motors()) {
        const int item = AddString(IDC_MOTORS, motor->GetAttribute("Title"));
        SetItemData(IDC_MOTORS, item, reinterpret_cast<intptr_t>(motor));
    }
    std::vector<std::string> titles;
    CDescriptionTables::GetSetupList(nullptr, m_device.m_dataElement, "MotorSensor", &titles, &m_sensorValues);
    // The texts are added in the order of m_sensorValues, because OnSelchangeMotor and
    // OnWriteValues use the position in the box as the index into that vector. Sorting the box
    // alone would store the wrong value. The resolution box follows the same rule.
    for (size_t i = 0; i < titles.size(); ++i) SetItemData(IDC_SENSOR, AddString(IDC_SENSOR, titles[i]), long(i));
    titles.clear();
    CDescriptionTables::GetSetupList(nullptr, m_device.m_dataElement, "Sensorresolution", &titles, &m_resolutionValues);
    for (size_t i = 0; i < titles.size(); ++i)
        SetItemData(IDC_RESOLUTION, AddString(IDC_RESOLUTION, titles[i]), long(i));
    // This comes after both boxes are filled, since OnSelchangeMotor selects entries in them.
    if (GetCount(IDC_MOTORS) > 0) {
        SetCurSel(IDC_MOTORS, 0);
        OnSelchangeMotor();
    }
    return true;
}

// Gives null when nothing is selected, for example after the last motor was removed; callers test
// for it.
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
    // The Close button has no case above, so its click goes on to the base class.
    return Dialog::OnCommand(id, notification);
}

void CdlgUserMotors::OnNewMotor() {
    if (m_document.ReadOnly()) return;
    // The check ignores letter case: with "Axis X" in the list, "axis x" is refused and asked for
    // again.
    const std::string title =
        AskNewUserMotorTitle(this, [this](const std::string& t) { return FindStringExactNoCase(t) >= 0; });
    if (title.empty()) return;
    // The new motor starts with the first listed sensor and resolution, or with empty texts when
    // the device's description lists none.
    CXmlNode* motor = m_document.NewMotor(title, m_sensorValues.empty() ? "" : m_sensorValues.front(),
                                          m_resolutionValues.empty() ? "" : m_resolutionValues.front());
    if (!motor) return;
    const int item = AddString(IDC_MOTORS, title);
    SetItemData(IDC_MOTORS, item, reinterpret_cast<intptr_t>(motor));
    SetCurSel(IDC_MOTORS, item);
    // Called directly to fill the fields with the new motor's attributes after the selection was
    // set by code.
    OnSelchangeMotor();
}

// Returns the position of the first match, or -1; a match at position 0 is valid, so callers
// compare with >= 0.
int CdlgUserMotors::FindStringExactNoCase(const std::string& title) const {
    for (int i = 0; i < GetCount(IDC_MOTORS); ++i)
        if (QString::fromStdString(GetLBText(IDC_MOTORS, i))
                .compare(QString::fromStdString(title), Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// Replaces what the fields show with the selected motor's attributes. Edits that were not stored
// with OnWriteValues are overwritten.
void CdlgUserMotors::OnSelchangeMotor() {
    const CXmlNode* motor = SelectedMotor();
    if (!motor) return;
    for (const TextField& text : kTextFields) SetItemText(text.id, motor->GetAttribute(text.attribute));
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

// All text fields are checked before the first one is stored, so an empty field leaves the motor
// as it was. The values go only into the node in memory; OnCancel saves the document.
void CdlgUserMotors::OnWriteValues() {
    if (m_document.ReadOnly()) return;
    for (const TextField& text : kTextFields)
        if (GetItemText(text.id).empty()) {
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
    for (const TextField& text : kTextFields) fields.*text.field = GetItemText(text.id);
    const int sensor = GetCurSel(IDC_SENSOR), resolution = GetCurSel(IDC_RESOLUTION);
    // With no selection the index is -1 and the member keeps its initial value. The size check
    // keeps the position inside the vector.
    if (sensor >= 0 && static_cast<size_t>(sensor) < m_sensorValues.size())
        fields.motorSensor = m_sensorValues[static_cast<size_t>(sensor)];
    if (resolution >= 0 && static_cast<size_t>(resolution) < m_resolutionValues.size())
        fields.sensorResolution = m_resolutionValues[static_cast<size_t>(resolution)];
    CUserMotorDocument::StoreStepper(motor, fields);
}

// The position and the node are both taken before the question, and the list entry is deleted
// right after the node, so that no entry is left pointing to a removed motor.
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
    // The first remaining motor is selected and shown, so the fields no longer describe the
    // removed one.
    if (GetCount(IDC_MOTORS) > 0) {
        SetCurSel(IDC_MOTORS, 0);
        OnSelchangeMotor();
    }
}

// Closing is the one place where this dialog saves, so new, changed and removed motors all reach
// the file here.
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
