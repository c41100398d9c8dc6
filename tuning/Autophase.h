#pragma once
// "Phase / Direction": the drive setup page of the drives that move on their own in the procedure
// mode. The phasing test moves the motor forward and asks whether it turned the way the picture
// shows; the direction test moves it either way while the user watches, and the sheet's Write
// writes the chosen direction to "Polarity". The movements run on device/motion/PhaseDirectionRun.h.
#include <QImage>
#include <memory>
#include <string>
#include <vector>

#include "device/motion/PhaseDirectionRun.h"
#include "ui/PropertySheet.h"
#include "widgets/SheetHost.h"

class CTesk;

class CPP_Autophase : public ui::PropertyPage, public ISheetPage {
    Q_OBJECT
public:
    enum : int {
        kRelativePosition = 1041,
        kPositionUnit = 1042,
        kSpeed = 1043,
        kSpeedUnit = 1044,
        kTorqueLimiter = 1045,
        kTorque = 1046,
        kTorqueUnit = 1047,
        kMove = 1050,
        kPhasingStop = 1051,
        kYes = 1052,
        kNo = 1053,
        kResult = 1054,
        kPicture = 1060,
        kForward = 1150,
        kReverse = 1151,
        kNeg = 1062,
        kDirectionStop = 1063,
        kPos = 1064,
        kPositionLabel = 1070,
        kAxisPosition = 1071,
        kAxisUnit = 1072,
        kFeedbackLabel = 1073,
        kFeedbackPosition = 1074,
        kFeedbackUnit = 1075,
        kState = 1076,
        kInformation = 1077,
    };
    static constexpr uintptr_t kPositionTimer = 1234, kInformationTimer = 1235;
    static constexpr uint32_t kPositionMs = 300, kInformationMs = 400, kGroupMs = 639;
    // The pictures: the motor from the shaft end, its positive direction clockwise (Forward) or not.
    static constexpr int kForwardPicture = 586, kReversePicture = 585;
    static constexpr int kPictureWidth = 166, kPictureHeight = 186;
    static constexpr uint32_t kReverseValue = 192;
    // How long the sheet's close waits for a running movement's safe end, the event loop running.
    static constexpr int kCloseWaitMs = 30000;
    // Sent to the page by both STOP buttons.
    static constexpr ui::UINT WM_STOP_PROCEDURE = platform::WM_USER + 0x1B;

    static constexpr const char* kKey = "PHASE_DIRECTION";
    static constexpr const char* kQuestion =
        "The motor will be moved according to the page settings.\nAt the end of movement the drive will be "
        "disabled! Continue?";

    CPP_Autophase(CTesk& device, ISheetHost& host, QWidget* parent = nullptr);
    ~CPP_Autophase() override;

    // The sheet's Write for this page: 0 written, 1 not confirmed, 7 "Polarity" not written, 8 to 11
    // written but the drive not enabled again.
    int Write();
    bool SetEditMode(bool editing);
    void EvaluatePhasing(bool yes);

    bool OnSheetWrite() override;
    void OnSheetCancel() override { SetEditMode(false); }
    std::string HelpTopic() const override { return {}; }
    void OnSheetClose() override;

    // The motor picture, drawn.
    static QImage MotorPicture(int number);
    int PictureShown() const { return m_picture; }
    const std::string& ResultText() const { return m_result; }
    bool Monitoring() const { return m_monitoring; }
    bool ProcedureRunning() const { return m_run && m_run->Busy(); }
    bool HasFeedback() const { return m_hasFeedback; }
    // The clock of the movements' waits (before the first movement).
    void SetClock(platform::Clock& clock) { m_clock = &clock; }
    // A tick of each timer now (tests and the first show).
    void Tick() {
        OnTimer(kPositionTimer);
        OnTimer(kInformationTimer);
    }

protected:
    bool OnInitDialog() override;
    void OnShowWindow(bool show) override;
    void OnTimer(uintptr_t timerId) override;
    bool OnCommand(int id, int notification) override;
    ui::LRESULT OnMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override;
    void OnDestroy() override;
    void OnOK() override {}
    void OnCancel() override {}

private:
    void Build();
    void Setup();
    void PreparePage();
    void StartMonitor();
    void StopMonitor();
    void StartTimers();
    void KillTimers();
    void OnMove();
    bool StartProcedure(bool direction, int32_t command);
    void OnStopProcedure();
    void OnMovementEnd(bool direction);
    void OnDirection(bool forward);
    void OnTorqueLimiter();
    void SetMotorImage(int number);
    void SetIfDiffers(int id, const std::string& text);
    // The three fields as drive values: false with the message shown (nothing is sent).
    bool ReadLimits(PhaseDirectionLimits* limits, uint32_t* boundMs);
    // A direct read under the device lock: 0 read, else the cell's status (1 missing, 2 failed).
    int ReadNow(const char* cell, uint32_t* value);
    bool Offline() const;
    bool StandAlone() const;

    CTesk& m_device;
    ISheetHost& m_host;
    std::unique_ptr<CPhaseDirectionRun> m_run;
    platform::Clock* m_clock = &platform::SystemClock();
    bool m_setUp = false, m_hasFeedback = true;
    std::vector<std::string> m_stateTitles, m_stateValues;
    std::string m_result;
    bool m_notRefreshing = false, m_clearFocus = false, m_monitoring = true, m_timers = false;
    int m_group = -1;
    uint32_t m_startPosition = 0;
    int32_t m_endMovement = 0;
    int m_picture = 0;
};
