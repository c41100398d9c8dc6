/*
 * Keeps an in-memory copy of the user motor file for an editor that works on one motor class. Load
 * comes first: it fills the copy and settles whether it is read-only. Listing, adding, storing and
 * removing then act on nodes inside the copy, and these edits reach the file only when Save writes
 * it back. The motor pointers handed out belong to the loaded document, so they must not be used
 * after a reload or after the motor's removal.
 */
#include "device/motors/UserMotorDocument.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "comm/ValueText.h"
#include "device/motors/MotorCatalogue.h"
#include "platform/AppFolders.h"
#include "platform/Guid.h"
#include "platform/StrPrintf.h"

namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

CUserMotorDocument::CUserMotorDocument(CMotorCatalogue& motors, std::string motorClass)
    : m_motors(motors), m_class(std::move(motorClass)) {}

const std::string& CUserMotorDocument::Path() const { return m_motors.UserMotorsPath(); }

void CUserMotorDocument::Load(std::string* versionMessage) {
    m_motors.LoadUserMotors(m_document);
    // A file without a version attribute counts as version 0 and can be edited like version 1.
    m_readOnly = m_document.GetRoot().GetAttributeLong("version", 0) >= kUnsupportedVersion;
    // An accepted version clears the text, so a message from an earlier load does not linger in
    // the caller's string.
    if (versionMessage)
        *versionMessage = m_readOnly ? platform::strprintf(
                                           "User motor file version greater than %s interpreter version. Please "
                                           "install a newer version of %s",
                                           platform::kProductTitle, platform::kProductTitle)
                                     : std::string();
}

// The read-only state is not tested here, so a caller passing true has to test it first, as
// NewMotor does. The first group with exactly this id is used.
CXmlNode* CUserMotorDocument::Group(bool create) {
    CXmlNode& root = m_document.GetRoot();
    for (const auto& child : root.Children())
        if (child->IsElement() && child->GetName() == "Group" && child->GetAttribute("id") == m_class)
            return child.get();
    if (!create) return nullptr;
    CXmlNode* group = root.AddChild("Group");
    group->SetAttribute("id", m_class);
    return group;
}

// The const_cast holds only because Group(false) changes nothing in the document. A read-only
// document gives an empty list, and HasTitle, which searches this list, then finds no title
// either.
std::vector<CXmlNode*> CUserMotorDocument::Motors() const {
    std::vector<CXmlNode*> motors;
    if (m_readOnly) return motors;
    CXmlNode* group = const_cast<CUserMotorDocument*>(this)->Group(false);
    if (!group) return motors;
    // Every child element is listed, whatever its name.
    for (const auto& child : group->Children())
        if (child->IsElement()) motors.push_back(child.get());
    return motors;
}

bool CUserMotorDocument::HasTitle(const std::string& title) const {
    const std::string wanted = Lower(title);
    for (const CXmlNode* motor : Motors())
        if (Lower(motor->GetAttribute("Title")) == wanted) return true;
    return false;
}

CXmlNode* CUserMotorDocument::NewMotor(const std::string& title, const std::string& firstSensor,
                                       const std::string& firstResolution) {
    if (m_readOnly) return nullptr;
    const std::array<uint8_t, 16> guid = platform::NewGuid();
    // An all-zero identifier means that none could be made. The test stands before Group(true), so
    // a failure leaves no empty group behind.
    if (std::all_of(guid.begin(), guid.end(), [](uint8_t b) { return b == 0; })) return nullptr;
    const std::string id = FormatUuidText(guid.data());
    CXmlNode* motor = Group(true)->AddChild("Motor");
    motor->SetAttribute("Title", title);
    motor->SetAttribute("id", id);
    // Brushless motors get their values as "0" and return here; any other class falls through to
    // the stepper attributes. PolePitch and CCWRotation are not created at this point but by
    // StoreBrushless.
    if (m_class == kBrushless) {
        for (const char* name :
             {"MotorType", "Poles", "StallCurrent", "MotorPeakCurrent", "Inertia", "Inductance", "Resistance",
              "TorqueConstant", "CoggingTorque", "RatedSpeed", "FaultTemperatureThrs", "MotorTemperatureSensorType",
              "MotorFaultTemperatureThrsOhm", "SensorCode", "BrakeDelayTime", "BrakeResponseTime", "BrakeType"})
            motor->SetAttribute(name, "0");
        return motor;
    }
    motor->SetAttribute("Manufacturer", "");
    motor->SetAttribute("Model", "");
    for (const char* name : {"Inertia", "Inductance", "Resistance", "RatedCurrent", "HoldTorque", "DetentTorque"})
        motor->SetAttribute(name, "0");
    if (!firstSensor.empty()) motor->SetAttribute("MotorSensor", firstSensor);
    if (!firstResolution.empty()) motor->SetAttribute("Sensorresolution", firstResolution);
    return motor;
}

// Writes into the node only; Save is still needed to reach the file. The node is not checked
// against any document or class, so the caller has to pass a stepper motor.
void CUserMotorDocument::StoreStepper(CXmlNode* motor, const StepperFields& f) {
    if (!motor) return;
    motor->SetAttribute("Manufacturer", f.manufacturer);
    motor->SetAttribute("Model", f.model);
    motor->SetAttribute("RatedCurrent", f.ratedCurrent);
    motor->SetAttribute("HoldTorque", f.holdTorque);
    motor->SetAttribute("DetentTorque", f.detentTorque);
    // MotorType is stored for brushless motors only, so a leftover one is taken off a stepper
    // entry.
    motor->RemoveAttribute("MotorType");
    motor->SetAttribute("Inertia", f.inertia);
    motor->SetAttribute("Inductance", f.inductance);
    motor->SetAttribute("Resistance", f.resistance);
    if (!f.motorSensor.empty()) motor->SetAttribute("MotorSensor", f.motorSensor);
    if (!f.sensorResolution.empty()) motor->SetAttribute("Sensorresolution", f.sensorResolution);
}

void CUserMotorDocument::StoreBrushless(CXmlNode* motor, const BrushlessFields& f) {
    if (!motor) return;
    motor->SetAttribute("Manufacturer", f.manufacturer);
    motor->SetAttribute("Model", f.model);
    motor->SetAttributeLong("MotorType", f.motorType);
    // With type 0 PolePitch is not written, and a value already in the node stays as it was.
    if (f.motorType != 0) motor->SetAttribute("PolePitch", f.polePitch);
    motor->SetAttribute("Poles", f.poles);
    motor->SetAttribute("StallCurrent", f.stallCurrent);
    motor->SetAttribute("MotorPeakCurrent", f.peakCurrent);
    motor->SetAttribute("Inertia", f.inertia);
    motor->SetAttribute("Inductance", f.inductance);
    motor->SetAttribute("Resistance", f.resistance);
    motor->SetAttribute("TorqueConstant", f.torqueConstant);
    motor->SetAttribute("CoggingTorque", f.coggingTorque);
    motor->SetAttribute("RatedSpeed", f.ratedSpeed);
    motor->SetAttribute("FaultTemperatureThrs", f.faultTemperature);
    // An empty choice must not overwrite the stored value, or opening and storing a motor whose
    // value is not in the list would lose it. The sensor code below follows the same rule.
    if (!f.temperatureSensorType.empty()) motor->SetAttribute("MotorTemperatureSensorType", f.temperatureSensorType);
    motor->SetAttribute("MotorFaultTemperatureThrsOhm", f.thresholdOhm);
    if (!f.sensorCode.empty()) motor->SetAttribute("SensorCode", f.sensorCode);
    motor->SetAttribute("BrakeType", f.brake ? "1" : "0");
    motor->SetAttribute("BrakeDelayTime", f.brakeDelay);
    motor->SetAttribute("BrakeResponseTime", f.brakeResponse);
    motor->SetAttributeLong("CCWRotation", f.rotation);
}

void CUserMotorDocument::Remove(CXmlNode* motor) {
    // The parent test leaves a node without a parent, such as a document's root, alone.
    if (m_readOnly || !motor || !motor->GetParent()) return;
    motor->Delete();
}

// Both sides are turned into text by the same library, so layout differences in the file that its
// loading drops do not count as changes. Any failure gives true, so unsaved edits are not mistaken
// for saved ones.
bool CUserMotorDocument::Modified() {
    std::string mine, theirs;
    if (m_document.GetXml(mine) != S_OK) return true;
    CXmlDocument file;
    if (file.Load(Path()) != S_OK || file.GetXml(theirs) != S_OK) return true;
    return mine != theirs;
}

int CUserMotorDocument::Save(std::string* error) {
    if (m_readOnly) return 1;
    // The temporary file lies in the same directory, so the rename stays within one file system
    // and replaces the old file in a single step. The process id keeps two running programs from
    // writing to the same temporary file.
    const std::string temporary = platform::strprintf("%s.%d.tmp", Path().c_str(), static_cast<int>(getpid()));
    if (m_document.Save(temporary) != S_OK) {
        if (error) *error = m_document.GetLastErrorText();
        // A separate error_code takes the cleanup's result, so the caller still gets the reason of
        // the failed save.
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return 2;
    }
    std::error_code failure;
    std::filesystem::rename(temporary, Path(), failure);
    if (failure) {
        if (error) *error = failure.message();
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return 3;
    }
    // Done only after the rename: until then the file still holds the old motors that the index
    // was built from.
    m_motors.ClearIndex();
    return 0;
}
