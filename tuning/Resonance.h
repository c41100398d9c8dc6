#pragma once
// "Resonance estimator": the drive excites the mechanics with white noise on the requested torque
// and uploads the frequency response, which the chart shows with a cursor at the estimate.
#include "tuning/TuningPage.h"

class CResonanceChart;
class QLabel;

class CPP_Resonance : public CTuningPage {
    Q_OBJECT
public:
    enum : int {
        kTorque = 1036,
        kTorqueUnit = 1038,
        kChart = 1209,
        kStart = 520,
        kEnd = 521,
        kDisable = 896,
        kEstimate = 1210,
    };
    static constexpr const char* kQuestion =
        "Resonance estimator moves the motor by applying white noise to RequestedTorque.\n\nContinue?";

    CPP_Resonance(CTesk& device, ISheetHost& host, QWidget* parent = nullptr);
    std::string HelpTopic() const override { return "SolvaneHV.chm::/ID_SEZ_ResonanceEstimator.html"; }
    CResonanceChart& Chart() const { return *m_chart; }
    QString CursorText() const;

protected:
    void OnShowWindow(bool show) override;
    bool OnCommand(int id, int notification) override;
    void Refresh() override;
    void EnableOptions(bool enable) override;
    void ProcedureEnded(const std::string& text) override;

private:
    void OnStart();
    CResonanceChart* m_chart = nullptr;
    QLabel* m_cursorLabel = nullptr;
};
