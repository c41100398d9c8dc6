/*
 * Declares the dialog that works on the user's stepper motors. It owns the document it edits and
 * only refers to the device, whose description supplies the choices for sensor and resolution.
 */
#pragma once
// "User motors" for stepper motors (dialog 919): the user's stepper motors, new ones, their data
// stored with "Write values", removed ones; closing saves the file.
#include <string>
#include <vector>

#include "device/motors/UserMotorDocument.h"
#include "ui/Dialog.h"

class CTesk;

namespace tuning {

class CdlgUserMotors : public ui::Dialog {
    Q_OBJECT
public:
    enum : int {
        IDD = 919,
        IDC_MOTORS = 502,
        IDC_MODEL = 1249,
        IDC_MANUFACTURER = 1251,
        IDC_RATED_CURRENT = 504,
        IDC_HOLD_TORQUE = 650,
        IDC_DETENT_TORQUE = 641,
        IDC_INERTIA = 651,
        IDC_INDUCTANCE = 652,
        IDC_RESISTANCE = 653,
        IDC_SENSOR = 1260,
        IDC_RESOLUTION = 509,
        IDC_NEW = 1343,
        IDC_REMOVE = 1256,
        IDC_WRITE_VALUES = 1344,
    };

    explicit CdlgUserMotors(CTesk& device, QWidget* parent = nullptr);

    CUserMotorDocument& Document() { return m_document; }

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int notification) override;
    // Left empty so that an OK command neither closes the dialog nor saves; the way out is
    // OnCancel.
    void OnOK() override {}
    void OnCancel() override;

private:
    void OnNewMotor();
    void OnWriteValues();
    void OnSelchangeMotor();
    void OnRemoveMotor();
    CXmlNode* SelectedMotor() const;
    int FindStringExactNoCase(const std::string& title) const;

    // Held by reference, so the device must outlive the dialog.
    CTesk& m_device;
    CUserMotorDocument m_document;
    // The stored values behind the texts in the two boxes, index for index with the box positions.
    std::vector<std::string> m_sensorValues, m_resolutionValues;
};

}  // namespace tuning
