#pragma once
// "Fast tuning": the drive's complete automatic tuning from the user's choices, with the estimators
// and, when the long movement is allowed, the manual-velocity movement that the oscilloscope records.
#include <mutex>
#include <thread>

#include "tuning/TuningPage.h"

class CPP_FastTuning : public CTuningPage {
    Q_OBJECT
public:
    enum : int {
        kTuneCurrent = 1204,
        kLongMove = 517,
        kPositive = 1464,
        kNegative = 1465,
        kResponse = 595,
        kStiffness = 596,
        kFilter1 = 597,
        kFilter2 = 598,
        kEndOption = 1200,
        kEndDeceleration = 518,
        kEndDecelerationUnit = 1876,
        kStart = 1095,
        kEnd = 895,
        kDisable = 896,
        kProgress = 511,
        kInertia = 1182,
        kResonance = 1209,
        kResonanceLabel = 1210,
        kResonanceUnit = 1211,
        kDefaults = 1887,
    };
    static constexpr const char* kQuestion = "Fast tuning moves the motor with different movements.\n\nContinue?";
    static constexpr const char* kManualVelocity = "SYS_CV_TN_MANUAL_VELOCITY";

    CPP_FastTuning(CTesk& device, ISheetHost& host, QWidget* parent = nullptr);
    ~CPP_FastTuning() override;
    std::string HelpTopic() const override { return "SolvaneHV.chm::/ID_SEZ_FastTuning.html"; }
    // The sheet's lock as the pages share it.
    static void LockSheet(ISheetHost& host, bool lock) { host.LockSheet(lock); }
    // The start's options from the controls; false with the message shown (nothing sent).
    bool TakeOptions(FastTuningOptions* options);
    const std::vector<TuningRecord>& LastGood() const { return m_lastGood; }

protected:
    void OnShowWindow(bool show) override;
    bool OnCommand(int id, int notification) override;
    void Refresh() override;
    void EnableOptions(bool enable) override;
    void ProcedureEnded(const std::string& text) override;

private:
    void OnStart();
    void OnSetDefaults();
    void ApplyDirection();
    bool MovementRecords(bool negative, FastTuningOptions* options, std::string* error);

    std::vector<bool> m_stimaF;
    std::vector<TuningRecord> m_lastGood;
    uint32_t m_defaultSpeed = 0, m_defaultTorque = 0;
    bool m_progressVisible = false, m_running = false;
    std::mutex m_defaultsMutex;
    std::string m_defaultsText;
    std::jthread m_defaultsRun;
};
