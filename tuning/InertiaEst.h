/*
 * Declares the tuning page for the inertia estimator: the ids of its controls, two questions
 * worded for the long and the short motor movement, and overrides of the CTuningPage hooks for
 * showing, commands, refreshing and enabling the options.
 */
#pragma once
// "Inertia estimator": the drive measures the total inertia on the motor shaft with a short or an
// extended movement that the oscilloscope records.
#include "tuning/TuningPage.h"

class CPP_InertiaEst : public CTuningPage {
    Q_OBJECT
public:
    // An unscoped enum with int as its base, so an id converts by itself to the plain int that
    // OnCommand takes and needs no cast.
    enum : int {
        kExtended = 517,
        kPositive = 1464,
        kNegative = 1465,
        kEndOption = 1200,
        kEndDeceleration = 518,
        kEndDecelerationUnit = 1876,
        kSpeed = 1035,
        kSpeedUnit = 1037,
        kTorque = 1036,
        kTorqueUnit = 1038,
        kStart = 520,
        kEnd = 521,
        kDisable = 896,
        kInertia = 1182,
        kMotorInertia = 1183,
        kLoadPresets = 1223,
    };
    static constexpr const char* kQuestionExtended =
        "Inertia estimator moves the motor for about ten revolutions.\n\nContinue?";
    static constexpr const char* kQuestionShort =
        "Inertia estimator moves the motor for about a quarter of revolution.\n\nContinue?";

    CPP_InertiaEst(CTesk& device, ISheetHost& host, QWidget* parent = nullptr);
    std::string HelpTopic() const override { return "SolvaneHV.chm::/ID_SEZ_InertiaEstimator.html"; }

protected:
    void OnShowWindow(bool show) override;
    bool OnCommand(int id, int notification) override;
    void Refresh() override;
    void EnableOptions(bool enable) override;

private:
    void OnStart();
    bool m_lastNegative = false;
};
