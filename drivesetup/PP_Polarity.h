/*
 * Declares a setup page that lets the user choose a direction and run a polarity test, with the
 * test's state kept as a plain integer beside the run object the page owns. The base page drives
 * it: InitPage builds it, OnShown follows each time it is shown, and Refresh then runs on a timer
 * that stops while the user edits. Commands come in through OnControl before the base decides
 * whether they count as edits.
 */
#pragma once
// "Polarity": the motor's positive direction (written by the sheet's Write) and the motor polarity
// test: its parameters in a grid, a test movement through the system manager on a worker, and the
// user's answer whether the motor turned the way the picture shows.
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device/motion/PolarityTestRun.h"
#include "device/scope/Stimulus.h"
#include "drivesetup/SetupPage.h"

namespace ui {
class CGridCtrl;
}

namespace drivesetup {

class CPP_Polarity : public CSetupPage {
    Q_OBJECT
public:
    enum : int {
        kForward = 1150,
        kReverse = 1151,
        kStart = 520,
        kStop = 895,
        kDisable = 896,
        kGrid = 1898,
        kLoadPresets = 522,
        kQuestion = 1273,
        kYes = 1097,
        kNo = 1098,
        kResultLabel = 1274,
        kVerdict = 1099,
        kPosition = 663,
        kPositionUnit = 1026,
        kState = 1424,
        kPhasingStatus = 1100,
        kInformation = 1869,
        kPicture = 1197,
        kReference = 1120,
    };
    static constexpr uint32_t kReverseValue = 192;
    // The brand whose drives name the two directions the other way round.
    static constexpr int32_t kSwappedDirectionsBrand = 3;
    static constexpr const char* kCaption = "Test motor polarity";
    static constexpr const char* kAbsoluteSensorWarning =
        "Since Polarity has been modified, it could be necessary to execute again the homing procedure or the "
        "position preset.";

    CPP_Polarity();
    ~CPP_Polarity() override;
    void Write() override;
    void Cancel() override;
    bool SetEditMode(bool editing) override;

    int TestState() const { return m_testState; }
    // False as long as no run object exists, so it can be asked before the first test.
    bool TestRunning() const { return m_run && m_run->Busy(); }
    int PictureShown() const { return m_picture; }
    ui::CGridCtrl* Grid() const { return m_grid; }
    const std::vector<std::unique_ptr<StParam>>& TestParameters() const { return m_params; }
    int32_t ReferenceCode() const { return m_referenceCode; }

protected:
    void InitPage() override;
    void OnShown(bool first) override;
    // The base calls this with m_bReady false, so control changes made in here do not start edit
    // mode.
    void Refresh() override;
    // Returning true ends the command here. Returning false lets the base ask IsEditNotification,
    // which may switch the page to edit mode.
    bool OnControl(int id, int notification) override;
    bool IsEditNotification(int id, int notification) const override;
    // The base puts these names in its cyclic read group, which lives until the page is hidden or
    // destroyed.
    std::vector<std::string> MonitoredCells() override { return {"RefSelector", "SensorPhasingStatus"}; }
    uint32_t TimerPeriodMs() const override { return 300; }
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    LRESULT OnNotify(ui::NotifyHeader& header, bool& handled) override;
    // Overrides the base version, whose StopMonitor call releases the read group and the timer.
    void OnDestroy() override;

private:
    void LoadTestDescription();
    void OnStartTest();
    void OnStopGenerator();
    void OnDisableDrive();
    void OnAnswer(bool yes);
    void OnDirection(bool forward);
    void OnLoadPresets();
    void RunEnded();
    void ShowPolarityImage(bool forward);
    void EnableAnswers(bool enable);
    std::vector<std::string> SelectedUnits() const;

    ui::CGridCtrl* m_grid = nullptr;
    std::unique_ptr<CPolarityTestRun> m_run;
    std::vector<std::unique_ptr<ParamSt>> m_paramSt;
    std::vector<std::unique_ptr<StParam>> m_params;
    std::map<uint16_t, std::string> m_phasingTexts;
    std::vector<std::string> m_units;
    int32_t m_referenceCode = 0;
    int m_testState = 0;
    uint32_t m_lastPolarity = 12345678, m_lastPhasing = 987654321;
    bool m_absoluteSensor = false, m_noAnswerButtons = false, m_presetsPending = false;
    std::string m_errorText;
    // Atomic, so different threads can set and read it without a lock.
    std::atomic<bool> m_silenced{false};
    int m_picture = 0;
};

}  // namespace drivesetup
