#pragma once
// The user motor editors' own copy of the user motor file: the motors of one class, new motors with
// fresh identifiers, storing and removing, the read-only state of a newer file, the comparison with
// the file, and the save (beside the file, then renamed over it).
#include <string>
#include <vector>

#include "xml/XmlDocument.h"

class CMotorCatalogue;

class CUserMotorDocument {
public:
    static constexpr const char* kStepper = "stepper";
    static constexpr const char* kBrushless = "brushless";
    // The first file version this program cannot write.
    static constexpr long kUnsupportedVersion = 2;

    // The stepper editor's fields, in the order the attributes are stored.
    struct StepperFields {
        std::string manufacturer, model, ratedCurrent, holdTorque, detentTorque, inertia, inductance, resistance;
        std::string motorSensor, sensorResolution;  // list values; empty: no selection, left as they are
    };
    // The brushless editor's fields; a chosen list value as decimal text, empty for no selection.
    struct BrushlessFields {
        std::string manufacturer, model;
        int motorType = 0;  // the Type's position, 0 when none
        std::string polePitch, poles, stallCurrent, peakCurrent, inertia, inductance, resistance, torqueConstant,
            coggingTorque, ratedSpeed, faultTemperature;
        std::string temperatureSensorType;  // empty: no selection, left as it is
        std::string thresholdOhm;
        std::string sensorCode;  // empty: no selection, left as it is
        bool brake = false;
        std::string brakeDelay, brakeResponse;
        int rotation = 0;
    };

    CUserMotorDocument(CMotorCatalogue& motors, std::string motorClass);

    // Loads the user file (creating or migrating it). A version of 2 or more gives the editors'
    // message in `versionMessage` and makes the document read-only: nothing is listed, added, removed or
    // saved, so the newer file stays as it is.
    void Load(std::string* versionMessage);
    bool ReadOnly() const { return m_readOnly; }
    // The motors of the editor's class (the first group of that id), in file order.
    std::vector<CXmlNode*> Motors() const;
    // A motor of that title is listed already (letter case ignored).
    bool HasTitle(const std::string& title) const;
    // A new motor with a fresh identifier appended to the class's group (made when missing); null when
    // read-only or no identifier could be made. Stepper: the first sensor and resolution values, when
    // the lists have any.
    CXmlNode* NewMotor(const std::string& title, const std::string& firstSensor = {},
                       const std::string& firstResolution = {});
    static void StoreStepper(CXmlNode* motor, const StepperFields& fields);
    static void StoreBrushless(CXmlNode* motor, const BrushlessFields& fields);
    // Removes the motor from its group (the group stays).
    void Remove(CXmlNode* motor);

    // The document differs from the user file as it is now (both as text of the XML library); a file
    // that cannot be read counts as different.
    bool Modified();
    // Saves over the user file through a temporary file beside it; 0, or the failing step's code (1 the
    // document is read-only, 2 the temporary file could not be written, 3 not renamed). Success empties
    // the motor index.
    int Save(std::string* error = nullptr);

    CXmlDocument& Document() { return m_document; }
    const std::string& Path() const;

private:
    CXmlNode* Group(bool create);

    CMotorCatalogue& m_motors;
    std::string m_class;
    CXmlDocument m_document;
    bool m_readOnly = false;
};
