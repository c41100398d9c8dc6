#pragma once
// "Tuning motion" of drives without a system manager: the drive's auto tune (a quarter of a
// revolution or, extended, about ten) recorded by the oscilloscope, the gains recalculated from a
// typed total inertia (the sheet's Write, "Recalc"), and interactive tuning with its progress, which
// hands over to the function generator page with the speed loop's reference.
#include <QPointer>
#include <map>
#include <string>

#include "tuning/TuningPage.h"

namespace widgets {
class CDlgOp;
}

class CPP_TuningMotion : public CTuningPage {
    Q_OBJECT
public:
    enum : int {
        kLoadPresets = 516,
        kPositive = 1464,
        kNegative = 1465,
        kExtended = 517,
        kSpeed = 1035,
        kSpeedUnit = 1037,
        kTorque = 1036,
        kTorqueUnit = 1038,
        kRunLabel = 1902,
        kRun = 1095,
        kStop = 895,
        kDisable = 896,
        kEstimatedInertia = 1182,
        kEstimatedInertiaUnit = 1875,
        kInertia = 522,
        kInertiaUnit = 1874,
        kMotorInertia = 1183,
        kInteractive = 1708,
    };
    static constexpr uint32_t kRefreshMs = 347;
    static constexpr int kSkipTicks = 2;
    static constexpr uint32_t kNegativeDirection = 192;
    // The reference the function generator page is prepared with after interactive tuning.
    static constexpr int kGeneratorCode = 10;
    static constexpr const char* kWriteCaption = "Recalc";
    static constexpr const char* kHardwareEnableOff = "Activate hardware enable before continuing!";
    static constexpr const char* kHardwareEnableCaption = "Solvane DE Rodar";
    static constexpr const char* kAutoTuneCaption = "Auto tune";
    static constexpr const char* kExtendedCaption = "Extended auto tune";
    static constexpr const char* kAutoTuneQuestion =
        "The motor will be moved for about a quarter of revolution. If it is necessary, activate the position "
        "limits.\r\nAt the end of movement the drive will be disabled! Continue?";
    static constexpr const char* kExtendedQuestion =
        "The motor will be moved for about ten revolutions. If it is necessary, activate the position "
        "limits.\r\nAt the end of movement the drive will be disabled! Continue?";
    static constexpr const char* kInteractiveCaption = "Start of interactive tuning procedure";
    static constexpr const char* kInteractiveQuestion =
        "PLC internal program will be stopped.\r\n Stop all external commands and master program.\r\nThe motor will "
        "be moved for about a quarter of revolution.\r\nActivate the position limit.\r\nThe drive will be disabled! "
        "Continue?";
    static constexpr const char* kProgressTitle = "Interactive tuning operation";
    static constexpr const char* kInteractiveErrorCaption = "Start interactive tuning";

    CPP_TuningMotion(CTesk& device, ISheetHost& host, QWidget* parent = nullptr);
    ~CPP_TuningMotion() override;
    bool OnSheetWrite() override;
    void OnSheetCancel() override;
    // The clock of the procedures' waits (tests drive their own).
    void SetClock(platform::Clock& clock) { m_clock = &clock; }
    // The interactive tuning's progress window while it runs (null otherwise).
    widgets::CDlgOp* Progress() const;
    bool TuningStarted() const { return m_tuningStarted; }

protected:
    bool OnCommand(int id, int notification) override;
    ui::LRESULT OnMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override;
    void Refresh() override;
    void EnableOptions(bool enable) override;
    void ProcedureEnded(const std::string& text) override;

private:
    void OnRun();
    void OnStop();
    void OnStartInteractiveTuning();
    void SetEditMode(bool editing);
    void Write();
    bool AskAutoTune(bool extended);
    void CloseProgress();
    const char* InertiaCell() const;

    platform::Clock* m_clock = &platform::SystemClock();
    QPointer<widgets::CDlgOp> m_progress;
    std::map<uint32_t, std::string> m_stateTexts;
    bool m_tuningStarted = false, m_interactive = false;
    int m_skip = 0;
};
