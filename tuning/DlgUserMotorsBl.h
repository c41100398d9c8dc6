#pragma once
// "User motors" for brushless motors (dialog 155): the user's brushless motors, rotary or linear,
// their feedback and temperature sensors and brake; Save writes the file, Cancel asks when the motors
// differ from the file.
#include <QImage>
#include <string>
#include <vector>

#include "device/motors/UserMotorDocument.h"
#include "ui/Dialog.h"

class CTesk;
struct CSensorItem;

namespace tuning {

class CDlgUserMotorsBl : public ui::Dialog {
    Q_OBJECT
public:
    enum : int {
        IDD = 155,
        IDC_MOTORS = 502,
        IDC_MODEL = 1249,
        IDC_MANUFACTURER = 1251,
        IDC_TYPE = 1191,
        IDC_POLES = 1805,
        IDC_STALL_CURRENT = 1811,
        IDC_PEAK_CURRENT = 505,
        IDC_INERTIA = 651,
        IDC_INDUCTANCE = 652,
        IDC_RESISTANCE = 653,
        IDC_TORQUE_CONSTANT = 1749,
        IDC_COGGING = 1750,
        IDC_RATED_SPEED = 1751,
        IDC_FAULT_TEMPERATURE = 2018,
        IDC_TEMPERATURE_SENSOR = 1194,
        IDC_THRESHOLD = 1064,
        IDC_ROTATION = 1278,
        IDC_POLE_PITCH = 511,
        IDC_SENSOR_CODE = 1193,
        IDC_BRAKE = 1189,
        IDC_BRAKE_DELAY = 1071,
        IDC_BRAKE_RESPONSE = 1072,
        IDC_BRAKE_PICTURE = 1905,
        IDC_NEW = 1343,
        IDC_REMOVE = 1256,
        // Labels and units that change with the type or hide with the threshold and the brake.
        IDC_INERTIA_LABEL = 3001,
        IDC_INERTIA_UNIT,
        IDC_CONSTANT_LABEL,
        IDC_CONSTANT_UNIT,
        IDC_COGGING_LABEL,
        IDC_COGGING_UNIT,
        IDC_POLE_PITCH_LABEL,
        IDC_POLE_PITCH_UNIT,
        IDC_THRESHOLD_LABEL,
        IDC_THRESHOLD_UNIT,
        IDC_BRAKE_DELAY_LABEL,
        IDC_BRAKE_DELAY_UNIT,
        IDC_BRAKE_RESPONSE_LABEL,
        IDC_BRAKE_RESPONSE_UNIT,
    };
    // The temperature sensor whose threshold is given in ohm.
    static constexpr uint16_t kOhmThresholdSensor = 2;
    // The brand whose drives fix the motor type (the Type box is disabled for it).
    static constexpr int32_t kFixedTypeBrandCode = 2;

    CDlgUserMotorsBl(CTesk& device, QWidget* parent = nullptr);

    CUserMotorDocument& Document() { return m_document; }
    int ShownMotor() const { return m_shown; }

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int notification) override;
    void OnOK() override;
    void OnCancel() override;

private:
    void OnSelchangeMotor();
    void OnBrakePresent();
    void OnNewMotor();
    void OnRemoveMotor();
    void OnSelchangeTemperatureSensor();
    void OnSelchangeMotorType();
    void StoreFields();
    void EnableBrakeFields(bool enable);
    void ShowTemperatureThreshold();
    CXmlNode* MotorAt(int position) const;

    CTesk& m_device;
    CUserMotorDocument m_document;
    int m_shown = -1;
    QImage m_brakePicture;
};

}  // namespace tuning
