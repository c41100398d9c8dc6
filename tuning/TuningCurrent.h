#pragma once
// "Tuning current": the drive measures the phase resistance and the D and Q inductances with current
// steps that move the motor for about half a pole step and leave it disabled. A progress bar runs
// while the drive's command watch shows the estimation.
#include "tuning/TuningPage.h"

class QProgressBar;

class CPP_TuningCurrent : public CTuningPage {
    Q_OBJECT
public:
    enum : int {
        kStart = 520,
        kDisable = 896,
        kProgress = 511,
        kPhaseResistance = 1030,
        kEstimatedResistance = 1033,
        kInductance = 1035,
        kReduction = 1052,
        kEnergy = 1051,
    };
    static constexpr const char* kTitle = "Tuning current";
    static constexpr const char* kQuestion =
        "The motor will be moved for about an half of pole step.\r\nAt the end of movement the drive will be "
        "disabled! Continue?";
    static constexpr const char* kCaption = "Solvane DE Rodar";
    // The estimated inductances in the order of their fields.
    static constexpr const char* kEstimates[8] = {"EstimatedInductanceNominalPD", "EstimatedInductanceNominalND",
                                                  "EstimatedInductancePeakPD",    "EstimatedInductancePeakND",
                                                  "EstimatedInductanceNominalPQ", "EstimatedInductanceNominalNQ",
                                                  "EstimatedInductancePeakPQ",    "EstimatedInductancePeakNQ"};
    static constexpr int kEstimateIds[8] = {1037, 1039, 1041, 1043, 1049, 1045, 1031, 1047};

    CPP_TuningCurrent(CTesk& device, ISheetHost& host, QWidget* parent = nullptr);
    std::string HelpTopic() const override { return "SolvaneHV.chm::/ID_SEZ_TuningCurrent.html"; }
    // The bar as shown: -1 while hidden, else its position.
    int ProgressShown() const;

protected:
    bool OnCommand(int id, int notification) override;
    void Refresh() override;
    void EnableOptions(bool enable) override;

private:
    void OnStart();
    void RefreshProgress();

    QProgressBar* m_progress = nullptr;
    uint32_t m_commandValue = 0;
    bool m_running = false;
};
