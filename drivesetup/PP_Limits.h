/*
 * Declares a setup page that its base class drives through overridden hooks for building, first
 * showing, monitoring, refreshing, editing and writing. Controls are known by the numbers in the
 * enum, which tie the item calls to the notifications that come back through OnControl. Two lists
 * name the cells of the cyclic read groups, and the id of the second group and the state of a
 * separate host timer are kept beside them. Five torque values are held as parameter cells of the
 * page itself.
 */
#pragma once
// "Limits and windows settings": profile limits, software position limits, the torque (or force)
// limit chain, the I2t limit, the following-error and position / velocity windows, the motor speed
// limit of the drive family and, hosted, the host's torque monitor. The write checks the position
// limits and the limit selection first, disables an enabled drive when a changed value needs it, and
// sends the page in one group.
#include <map>
#include <string>
#include <vector>

#include "device/drivesetup/DriveSetupLimits.h"
#include "drivesetup/SetupPage.h"

namespace drivesetup {

class CPP_Limits : public CSetupPage {
    Q_OBJECT
public:
    // An id must stay unique within the page, because OnControl and IsEditNotification are handed
    // only the number and have nothing else to tell two controls apart.
    enum : int {
        kVelocityUnit = 1133,
        kAccelerationUnit = 1134,
        kDecelerationUnit = 1135,
        kMaxPositionUnit = 1455,
        kMinPositionUnit = 1454,
        kMaxProfileVelocity = 665,
        kMaxAcceleration = 504,
        kMaxDeceleration = 505,
        kEnableLimits = 509,
        kMaxPosition = 503,
        kMinPosition = 502,
        kTorqueBox = 2015,
        kSelector0 = 1159,
        kSelector1 = 1160,
        kSelector2 = 1161,
        kMaxTorque = 1164,
        kPositiveTorque = 1165,
        kNegativeTorque = 1168,
        kActualTorque = 1156,
        kActualTorqueN = 1157,
        kRequestedTorque = 1170,
        kAnalogTorqueMax = 1172,
        kMaxTorqueUnit = 1166,
        kPositiveLabel = 1201,
        kPositiveUnit = 1167,
        kNegativeLabel = 1202,
        kNegativeUnit = 1169,
        kActualUnit = 1162,
        kActualNUnit = 1163,
        kRequestedUnit = 1171,
        kAnalogTorqueUnit = 1173,
        kChainPicture = 1905,
        kAnalogPicture = 1182,
        kSelector = 507,
        kSelectorLabel = 1158,
        kSelectorTorqueLabel = 1365,
        kSelectorTorque = 1453,
        kSelectorTorqueUnit = 1104,
        kMaxAnalogIn = 508,
        kMaxAnalogInLabel = 1072,
        kMaxAnalogInUnit = 1073,
        kMinAnalogIn = 570,
        kMinAnalogInLabel = 1145,
        kAnalogStatic1 = 1148,
        kAnalogStatic2 = 1364,
        kAnalogStatic3 = 1363,
        kDeadBand = 1452,
        kDeadBandLabel = 1049,
        kDeadBandUnit = 1115,
        kActualLimit = 1460,
        kActualLimitLabel = 1366,
        kActualLimitUnit = 1105,
        kI2tTime = 1456,
        kI2tThreshold = 1457,
        kI2tCurrent = 1458,
        kI2tMax = 1459,
        kFollowingBox = 1486,
        kFollowingDisable = 516,
        kFollowingFault = 517,
        kFollowingFaultLabel = 1470,
        kFollowingFaultUnit = 1471,
        kFollowingWarning = 518,
        kFollowingWarningLabel = 1472,
        kFollowingWarningUnit = 1473,
        kFollowingTime = 519,
        kFollowingTimeLabel = 1474,
        kFollowingTimeUnit = 1475,
        kPositionBox = 1487,
        kPositionWindow = 520,
        kPositionWindowLabel = 1476,
        kPositionWindowUnit = 1477,
        kPositionWindowTime = 521,
        kPositionWindowTimeLabel = 1478,
        kPositionWindowTimeUnit = 1479,
        kVelocityBox = 1489,
        kVelocityWindow = 522,
        kVelocityWindowLabel = 1483,
        kVelocityWindowUnit = 1070,
        kVelocityWindowTime = 523,
        kVelocityWindowTimeLabel = 1484,
        kVelocityWindowTimeUnit = 1485,
        kThresholdBox = 1488,
        kVelocityThreshold = 524,
        kVelocityThresholdLabel = 1480,
        kVelocityThresholdUnit = 1071,
        kVelocityThresholdTime = 525,
        kVelocityThresholdTimeLabel = 1481,
        kVelocityThresholdTimeUnit = 1482,
        kMonitorBox = 1622,
        kUpdateOn = 1623,
        kUpdateOnLabel = 1627,
        kRefreshTime = 526,
        kRefreshTimeUnit = 1626,
        kSyncCounter = 1624,
        kSyncLabel = 1625,
        kSpeedBox = 1777,
        kMaxMotorSpeed = 1813,
        kMaxMotorSpeedLabel = 1778,
        kMaxMotorSpeedUnit = 1779,
    };
    // OnTimer receives just a timer number, so this value has to differ from the ids of the timers
    // that the base class runs for the same page.
    static constexpr uintptr_t kHostTimer = 1236;

    CPP_Limits();
    void Write() override;
    bool SetEditMode(bool editing) override;
    bool FamilyLayout() const;
    // The cells each cyclic group watches (the second is empty when one group holds them all).
    const std::vector<std::string>& FirstGroupCells() const { return m_groupCells[0]; }
    const std::vector<std::string>& SecondGroupCells() const { return m_groupCells[1]; }
    // Starts as kNoGroup, so a caller has to compare with that before using the result as a group
    // id.
    int SecondGroupId() const { return m_nGroup2; }
    int AnalogPicture() const { return m_nAnalogPicture; }
    // Hands out a modifiable reference: what a caller stores through it changes the page's own
    // cell and not a copy.
    CParamDw& PageCell(const std::string& name);

protected:
    void InitPage() override;
    void OnShown(bool first) override;
    void Refresh() override;
    bool OnControl(int id, int notification) override;
    bool IsEditNotification(int id, int notification) const override;
    void StartMonitor() override;
    void StopMonitor() override;
    void OnTimer(uintptr_t timerId) override;

private:
    // Returned by value and built in a const method, so the result is a snapshot; take a new one
    // after the cells or the device have changed.
    device::LimitsFacts Facts() const;
    bool Known(const char* cell) const;
    CParamDw* Target(const std::string& name);
    void ApplyLimitSelection();
    void UpdateTorqueMonitorFields();
    void RefreshHost();
    // The sign flag decides how the same 32 bits read: 0xFFFFFFFF is -1 when signed and 4294967295
    // when not, so it has to match the cell.
    void ShowUnit(int id, const std::string& cell, int quantity, bool isSigned);
    // The default divisor of 1 leaves the number as it is. A divisor is unsigned and must not be
    // zero.
    void ShowInteger(int id, const std::string& cell, uint32_t divisor = 1);
    void UpdateAnalogPicture();
    int WriteHostConfig();

    CParamDw m_positiveTorque, m_negativeTorque, m_actualTorque, m_actualTorqueN, m_requestedTorque;
    // Look keys up with find: operator[] would insert an index of 0 for an unknown key, which
    // cannot be told from a real first index.
    std::map<long, int> m_selectorIndex;
    std::map<std::string, std::string> m_updatedOnTitle, m_updatedOnMode;
    std::vector<std::string> m_groupCells[2];
    // Begins as kNoGroup and not as 0, so that 0 stays usable as a group id.
    int m_nGroup2 = kNoGroup;
    int m_nHostTimer = 0;
    int m_nAnalogPicture = 0;
};

}  // namespace drivesetup
