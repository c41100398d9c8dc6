#pragma once
// "Motor and drive": the motor the drive is set up for, taken from the motor catalogue (never
// typed), its feedback sensor and position resolution, the drive's maxima, the stepper drives'
// current settings and the user drive name. The page follows the motor GUID the drive reports; a new
// motor (or, on stepper drives, sensor) is written with its whole data set and its GUID with the
// drive disabled for the write.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device/description/DescriptionTables.h"
#include "device/drivesetup/DriveSetupMotor.h"
#include "drivesetup/SetupPage.h"

class CXmlNode;

namespace drivesetup {

class CPP_Motor : public CSetupPage {
    Q_OBJECT
public:
    enum : int {
        kMotor = 604,
        kSelectMotor = 1259,
        kModel = 633,
        kManufacturer = 634,
        kMotorBox = 1752,
        kMotionType = 512,
        kRatedCurrent = 504,
        kRatedCurrentLabel = 1760,
        kRatedCurrentUnit = 643,
        kHoldTorque = 650,
        kHoldTorqueLabel = 629,
        kHoldTorqueUnit = 1754,
        kDetentTorque = 641,
        kDetentTorqueLabel = 642,
        kDetentTorqueUnit = 1761,
        kInertia = 651,
        kInertiaLabel = 632,
        kInertiaUnit = 1747,
        kInductance = 652,
        kResistance = 653,
        kPoles = 1805,
        kPolesLabel = 1804,
        kPolesUnit = 1806,
        kStallCurrent = 1811,
        kStallCurrentLabel = 1810,
        kStallCurrentUnit = 1812,
        kMotorPeakCurrent = 505,
        kMotorPeakCurrentLabel = 1549,
        kMotorPeakCurrentUnit = 1741,
        kTorqueConstant = 1749,
        kTorqueConstantLabel = 1763,
        kTorqueConstantUnit = 1743,
        kCogging = 1750,
        kCoggingLabel = 1764,
        kCoggingUnit = 1744,
        kRatedSpeed = 1751,
        kRatedSpeedLabel = 1765,
        kRatedSpeedUnit = 1733,
        kFaultTemperature = 506,
        kFaultTemperatureLabel = 1762,
        kFaultTemperatureUnit = 2014,
        kTemperatureSensor = 1062,
        kTemperatureSensorLabel = 1061,
        kTemperatureThreshold = 1064,
        kTemperatureThresholdLabel = 1066,
        kTemperatureThresholdUnit = 1067,
        kPolePitch = 511,
        kPolePitchLabel = 1769,
        kPolePitchUnit = 2016,
        kBrakeBox = 1197,
        kBrakeRelease = 1198,
        kBrakeReleaseLabel = 1195,
        kBrakeReleaseUnit = 1201,
        kBrakeClose = 1199,
        kBrakeCloseLabel = 1196,
        kBrakeCloseUnit = 1200,
        kServoMode = 1000,
        kMicrostep = 1001,
        kNoServoNote = 1727,
        kSensorBox = 1767,
        kSensorCode = 508,
        kSensorCodeLabel = 1277,
        kSensorText = 1133,
        kResolution = 509,
        kResolutionLabel = 1867,
        kResolutionUnit = 909,
        kSensorFaultTemperature = 507,
        kSensorFaultTemperatureLabel = 1768,
        kSensorFaultTemperatureUnit = 2015,
        kPositionResolution = 906,
        kPositionResolutionUnit = 914,
        kDriveName = 1710,
        kDriveNameLabel = 1709,
        kDriveRatedCurrent = 635,
        kDrivePeakCurrent = 636,
        kDriveSupplyVoltage = 637,
        kCurrentBox = 1553,
        kPeakCurrent = 1766,
        kPeakCurrentLabel = 1469,
        kPeakCurrentUnit = 1742,
        kRunCurrent = 1204,
        kRunCurrentLabel = 1548,
        kRunCurrentUnit = 1755,
        kLimitCurrent = 516,
        kLimitCurrentLabel = 1758,
        kLimitCurrentUnit = 654,
        kLimitDelay = 510,
        kLimitDelayLabel = 1759,
        kLimitDelayUnit = 1756,
        kCurrentMode = 1043,
        kCurrentModeLabel = 1154,
        kRecalculationLabel = 1725,
        kDoNotRecalculate = 1726,
        kRecalculate = 1724,
    };
    static constexpr uintptr_t kGuidTimer = 1237;
    static constexpr uint32_t kGuidPeriodMs = 10000;
    static constexpr size_t kDriveNameMax = 16;

    CPP_Motor();
    // The sheet's Write: the brushless write for kinds 1, 7 and 8, else the stepper one; the page
    // then skips two ticks and checks the drive's motor on the next.
    void Write() override;
    void Cancel() override;
    bool SetEditMode(bool editing) override { return SetEditMode(editing, false); }
    bool SetEditMode(bool editing, bool prompt);
    bool Stepper() const;
    bool Family() const;
    bool MotorChanged() const { return m_bMotorChanged; }
    bool PromptShown() const;
    // The motor shown, or null.
    const CXmlNode* SelectedMotor() const;
    int GroupItems() const { return static_cast<int>(m_groupCells.size()); }
    const std::vector<std::string>& GroupCells() const { return m_groupCells; }

protected:
    void InitPage() override;
    void OnShown(bool first) override;
    void Refresh() override;
    void OnTimer(uintptr_t timerId) override;
    bool OnControl(int id, int notification) override;
    bool IsEditNotification(int id, int notification) const override;
    void StartMonitor() override;
    void StopMonitor() override;

private:
    bool Known(const char* cell) const;
    const char* CurrentModeCell() const;
    void ApplyBrushlessLayout();
    void FillMotorList();
    int AddMotorItem(const CXmlNode* motor);
    void ReadOnceFirst();
    std::vector<std::string> CyclicCells() const;
    void CheckMotorGuidAndName();
    void SelectMotorById(const std::string& id);
    void ShowMotorRecord(CXmlNode* motor);
    void ShowSensorCode(uint32_t code);
    void SetLinearLayout(bool linear);
    void ShowBrakeFields(bool show);
    void ShowTemperatureSensorFields(int type);
    void LockEditorsForRecalculation(bool lock);
    void UpdatePeakLabel();
    void ShowScaled(int id, const char* cell, const char* type, double factor, int decimals, bool missingText);
    void OnSelchangeMotor();
    void OnSelectMotor();
    void OnServoMode();
    void OnMicrostep();
    void OnDoNotRecalculate();
    void OnRecalculate();
    void StoreCurrent(const char* cell, int id);
    void WriteStepper();
    void WriteBrushless();
    bool CheckName(const char* tooLong, std::string* name);
    bool WriteMotorGuid(const std::string& text);
    bool WriteDriveName(const std::string& name, const std::string& current);
    // The re-enable after a write of a drive that was in Operation Enable before it was asked to
    // disable; false when it failed (reported).
    bool WasEnabled() const;
    bool ReEnable();
    void MarkWritten() { CSetupPage::MarkWritten(); }
    device::MotorGuid m_lastGuid{};
    std::vector<std::string> m_groupCells;
    std::vector<std::unique_ptr<ControlModeEntry>> m_controlModes;
    std::vector<std::string> m_sensorTitles, m_sensorValues, m_resolutionTitles, m_resolutionValues;
    std::map<long, int> m_currentModeIndex;
    bool m_bFaultTemperature = true, m_bSensorTemperature = false, m_bTemperatureOhm = true, m_bAbsSensor = false;
    bool m_bHasName = true;
    bool m_bLinearShown = false, m_bBrakeShown = false, m_bLayoutKnown = false;
    int m_nTemperatureType = -1;
    int m_nGuidTimer = 0;
    bool m_bFirstTick = true, m_bMotorChanged = false, m_bInServoHandler = false;
    bool m_bBrakeInGroup = false;
    bool m_bWasEnabled = false;
};

}  // namespace drivesetup
