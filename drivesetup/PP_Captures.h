#pragma once
// "Captures": the drive's two capture units, each latching up to three variables on an edge of its
// trigger input; the page sets them up, shows their state and values, and arms or stops them.
#include <array>
#include <string>

#include "device/drivesetup/DriveSetupCaptures.h"
#include "drivesetup/SetupPage.h"

namespace drivesetup {

class CPP_Captures : public CSetupPage {
    Q_OBJECT
public:
    struct UnitIds {
        const char* letter;
        int state;
        std::array<int, 3> values, variables, variableUnits;
        int trigger, edge, inhibit, threshold, hysteresis, thresholdLabel, hysteresisLabel, thresholdUnit,
            hysteresisUnit;
        int captureNow, singleRun, repetitiveRun, stop;
    };
    static const UnitIds kUnits[2];
    enum : int { kCustom = 1177, kCia402 = 1176 };
    enum : int { kStop = 0, kSingleRun = 1, kRepetitiveRun = 2, kCaptureNow = 3 };

    CPP_Captures();
    void Write() override;
    bool SetEditMode(bool editing) override;
    const device::CaptureLists& Lists() const { return m_lists; }
    bool Armed(int unit) const { return m_armed[static_cast<size_t>(unit)]; }
    // The buttons: start a unit in a mode (refused when the other unit is armed on its input), stop it.
    void ArmUnit(int unit, int mode);
    void StopUnit(int unit);

    CParamDw CptInterfaceMode;

protected:
    void InitPage() override;
    std::vector<std::string> MonitoredCells() override;
    CParamDw* MonitorTarget(const std::string& name) override;
    uint32_t GroupRateMs() const override { return 639; }
    void OnShown(bool first) override;
    void Refresh() override;
    bool OnControl(int id, int notification) override;

private:
    std::string Cell(int unit, const char* suffix) const;
    const device::CVarCapture* Record(int list) const;
    const device::CVarCapture* TriggerOf(long code) const;
    const device::CVarCapture* VariableOf(long code) const;
    void UpdateUnitControls();
    void EnableAllControls(bool disable);
    void ReadAllSettings();
    void HideFeature(std::initializer_list<int> ids);
    int WriteUnitCommand(int unit, uint32_t command);

    device::CaptureLists m_lists;
    std::array<bool, 2> m_armed{};
    std::array<const device::CVarCapture*, 2> m_trigger{};
};

}  // namespace drivesetup
