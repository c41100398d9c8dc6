#pragma once
// "Gains calculation": the loops from the entered inertia, reduction factor and resonance without
// moving the motor; the drive computes the gains.
#include <map>

#include "tuning/TuningPage.h"

class CPP_GainsCalc : public CTuningPage {
    Q_OBJECT
public:
    enum : int {
        kResponse = 595,
        kStiffness = 596,
        kFilter1 = 597,
        kFilter2 = 598,
        kLoop = 1052,
        kInertia = 1214,
        kSlider = 1034,
        kReduction = 1039,
        kMotorInertia = 1215,
        kResonance = 1212,
        kCalculate = 1213,
        kDefaults = 1887,
        kEnd = 521,
    };
    // Refresh ticks that keep the entered values after Calculate.
    static constexpr int kSkipTicks = 2;
    static constexpr uint32_t kCalculateTimeoutMs = 2000;

    CPP_GainsCalc(CTesk& device, ISheetHost& host, QWidget* parent = nullptr);
    std::string HelpTopic() const override { return "SolvaneHV.chm::/ID_SEZ_GainCalculation.html"; }
    void OnSheetCancel() override;

protected:
    bool OnCommand(int id, int notification) override;
    void Refresh() override;

private:
    void OnCalculate();
    std::map<uint32_t, std::string> m_loopTitles;
    int m_skip = 0;
};
