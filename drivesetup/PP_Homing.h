#pragma once
// "Homing": the homing method, from the description's methods that the motor's feedback sensor
// allows (or all of them), its speeds, acceleration and offset, and a picture of the method.
#include <map>
#include <string>
#include <vector>

#include "drivesetup/SetupPage.h"

namespace drivesetup {

class CPP_Homing : public CSetupPage {
    Q_OBJECT
public:
    enum : int {
        kMethod = 595,
        kSwitchSpeed = 517,
        kZeroSpeed = 518,
        kStartVelocity = 1088,
        kEndVelocity = 1085,
        kAcceleration = 520,
        kOffset = 521,
        kSwitchSpeedUnit = 1519,
        kZeroSpeedUnit = 1520,
        kStartVelocityUnit = 1524,
        kEndVelocityUnit = 1521,
        kAccelerationUnit = 1522,
        kOffsetUnit = 1523,
        kPicture = 1518,
        kShowAll = 516,
    };
    static constexpr int kSensorGroupRateMs = 5260;

    CPP_Homing();
    void Write() override;
    int PictureShown() const { return m_nPicture; }
    // The methods the list offers, in order.
    std::vector<std::string> MethodTitles() const;

protected:
    void InitPage() override;
    void OnShown(bool first) override;
    void Refresh() override;
    bool OnControl(int id, int notification) override;
    bool IsEditNotification(int id, int notification) const override;
    void StartMonitor() override;
    void StopMonitor() override;

private:
    bool SensorTable() const;
    void FillMethodList();
    void ShowMethodPicture(int code);
    void ShowValue(int id, const char* cell, int quantity);

    std::map<int, std::string> m_methodTitles;
    int m_nSensorGroup = kNoGroup;
    int m_nPicture = 0;
};

}  // namespace drivesetup
