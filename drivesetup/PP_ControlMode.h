/*
 * Gives a setup page its control ids, its overrides of CSetupPage and the state those overrides
 * share. The base class reaches the page through the overrides, and the private helpers divide the
 * work of filling lists and keeping dependent controls in step with the choices. The mode and the
 * diagram picture number are kept as plain members, so the two inline getters can report them
 * without asking a control.
 */
#pragma once
// "Control mode": the mode of operation chosen through an input reference and an operating mode, the
// quick stop, the analog reference and the motion profiler that the mode uses. The write changes
// the mode first (asking before it disables an enabled drive) and then sends the page in one group.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device/description/DescriptionTables.h"
#include "device/drivesetup/DriveSetupControlMode.h"
#include "drivesetup/SetupPage.h"

namespace drivesetup {

class CPP_ControlMode : public CSetupPage {
    Q_OBJECT
public:
    // The enum is unscoped, so an id passes straight into the int parameters of OnControl and
    // ShowUnitField. No id can be computed from another: kVelocity is 1084 with its label at 1155,
    // 71 higher, while kStart is 1088 with its label at 1163, 75 higher.
    enum : int {
        kInputReference = 1074,
        kOperatingMode = 1041,
        kQuickStopConfiguration = 1042,
        kQuickStopDeceleration = 1076,
        kQuickStopUnit = 1075,
        kProfilerBox = 1776,
        kProfileTypeLabel = 1166,
        kProfileType = 1045,
        kStartLabel = 1163,
        kStart = 1088,
        kStartUnit = 1164,
        kStartEndLabel = 1157,
        kStartEnd = 1085,
        kStartEndUnit = 1158,
        kVelocityLabel = 1155,
        kVelocity = 1084,
        kVelocityUnit = 1156,
        kDecelerationLabel = 1159,
        kDeceleration = 1086,
        kDecelerationUnit = 1160,
        kAccelerationLabel = 1161,
        kAcceleration = 1087,
        kAccelerationUnit = 1162,
        kEndIncrementsLabel = 1152,
        kEndIncrements = 1083,
        kEndIncrementsUnit = 1153,
        kReferenceBox = 1777,
        kDeadBandLabel = 1049,
        kDeadBand = 1452,
        kDeadBandUnit = 1115,
        kSpeedReferenceLabel = 1168,
        kSpeedReference = 1197,
        kTorqueReferenceLabel = 1169,
        kTorqueReference = 1046,
        kMaxAnalogInLabel = 1072,
        kMaxAnalogIn = 508,
        kMaxAnalogInUnit = 1149,
        kMaxReferenceLabel = 1148,
        kMaxReference = 1081,
        kMaxReferenceUnit = 1078,
        kMinAnalogInLabel = 1145,
        kMinAnalogIn = 570,
        kMinAnalogInUnit = 1146,
        kMinReferenceLabel = 1147,
        kMinReference = 1082,
        kMinReferenceUnit = 1079,
        kDiagram = 1182,
        kDiagramInput = 1183,
        kDiagramArrow = 1184,
        kDiagramValue = 1185,
        kDiagramUnit = 1186,
        kDiagramOutput = 1187,
    };

    CPP_ControlMode();
    void Write() override;
    bool SetEditMode(bool editing) override;
    int ShownMode() const { return m_nMode; }
    int DiagramPicture() const { return m_nDiagramImage; }

protected:
    void InitPage() override;
    std::vector<std::string> MonitoredCells() override;
    void OnShown(bool first) override;
    void Refresh() override;
    bool OnControl(int id, int notification) override;
    bool IsEditNotification(int id, int notification) const override;

private:
    const ControlModeEntry* SelectedRecord(int list) const;
    void FillOperatingModes(const std::string& inputReferenceName);
    void UpdateModeControls();
    void UpdateMinReference();
    void ShowReferenceDiagram(bool show);
    void RefreshDiagram();
    void ShowUnitField(int id, const std::string& cell, int quantity, bool isSigned);
    bool HasReferenceGroup() const;
    bool SmVariant() const;
    bool HasCell(const char* cell) const;

    // ShownMode() and DiagramPicture() return their members unchecked, so before the page has set
    // them a caller gets the initial values, 100 and 0.
    int m_nMode = 100;
    int m_nReference = 0;
    int m_nInputType = 0;
    bool m_hasStartVelocity = true;
    // Owns its entries: clearing or refilling the vector frees them, so a plain pointer to one
    // must not be kept across a refill.
    std::vector<std::unique_ptr<ControlModeEntry>> m_opModes;
    // Text to text, one value per key. Look up with find, because operator[] would add an empty
    // title for an unknown key.
    std::map<std::string, std::string> m_referenceByMode, m_modeTitles, m_quickStopTitles, m_speedReferenceTitles,
        m_torqueReferenceTitles, m_profileTypeTitles;
    std::string m_diagramCell;
    int m_nDiagramItem = 0;
    int m_nDiagramImage = 0;
};

}  // namespace drivesetup
