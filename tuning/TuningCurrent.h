#pragma once
// "Current loop tuning": the drive measures the phase resistance and the D and Q inductances with
// current steps that move the motor for about half a pole step and leave it disabled.
#include "tuning/TuningPage.h"

class CPP_TuningCurrent : public CTuningPage {
    Q_OBJECT
public:
    enum : int {
        kStart = 520,
        kDisable = 896,
        kProgress = 511,
        kPhaseResistance = 1300,
        kEstimatedResistance = 1301,
        kInductance = 1302,
        kFirstEstimate = 1303,  // the eight estimated inductances follow
    };
    static constexpr const char* kQuestion =
        "The motor will be moved for about an half of pole step.\r\nAt the end of movement the drive will be "
        "disabled! Continue?";
    static constexpr const char* kCaption = "Solvane DE Rodar";
    static constexpr const char* kEstimates[8] = {"EstimatedInductanceNominalPD", "EstimatedInductanceNominalND",
                                                  "EstimatedInductancePeakPD",    "EstimatedInductancePeakND",
                                                  "EstimatedInductanceNominalPQ", "EstimatedInductanceNominalNQ",
                                                  "EstimatedInductancePeakPQ",    "EstimatedInductancePeakNQ"};

    CPP_TuningCurrent(CTesk& device, ISheetHost& host, QWidget* parent = nullptr);
    std::string HelpTopic() const override { return "SolvaneHV.chm::/ID_SEZ_TuningCurrent.html"; }

protected:
    bool OnCommand(int id, int notification) override;
    void Refresh() override;
    void EnableOptions(bool enable) override;

private:
    void OnStart();
};
