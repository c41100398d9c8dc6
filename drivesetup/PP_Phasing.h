#pragma once
// "Phasing": the drive's feedback sensor with the settings its kind allows, the sensor phasing, its
// save and its test through the system manager on a worker, the Hall signals, the phasing status,
// the feedback-sensor error of the drive's error words and a dial of the commanded and measured
// electric angles.
#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "device/motion/PhasingRun.h"
#include "drivesetup/SetupPage.h"

namespace drivesetup {

// One error word watched for the feedback-sensor error, and the sub-errors of its entry.
struct PhasingErrorWord {
    std::string cell;
    bool hasEntry = false;
    struct SubError {
        std::string cell, title;
        uint32_t mask = 0, value = 0;
    };
    std::vector<SubError> subErrors;
};

class CPP_Phasing : public CSetupPage {
    Q_OBJECT
public:
    enum : int {
        kSensorTitle = 1108,
        kResolutionLabel = 1122,
        kResolution = 1109,
        kResolutionUnit = 1123,
        kOffsetLabel = 1124,
        kOffset = 1110,
        kOffsetUnit = 1125,
        kWindowLabel = 1127,
        kWindow = 1111,
        kWindowUnit = 1126,
        kHallLabel = 1128,
        kLampU = 1114,
        kLampV = 1115,
        kLampW = 1116,
        kLabelU = 1118,
        kLabelV = 1119,
        kLabelW = 1697,
        kHallPicture = 1198,
        kHallStatusLabel = 1129,
        kHallStatus = 1113,
        kDriveResolutionLabel = 1130,
        kDriveResolution = 1117,
        kDriveResolutionUnit = 1131,
        kDriveWindowLabel = 1132,
        kDriveWindow = 1120,
        kDriveWindowUnit = 1133,
        kDial = 1112,
        kStart = 1102,
        kDisable = 1103,
        kSave = 1104,
        kTestAngle = 1121,
        kStartTest = 1105,
        kDisableTest = 1106,
        kAngleError = 1107,
        kPhasingStatus = 1100,
        kSensorError = 1101,
        kInformation = 1869,
    };
    // Shown error levels: an error word's index, or "No error".
    static constexpr int kNoErrorLevel = 10;
    static constexpr uint32_t kNoAngleError = 0x80000000u;
    static constexpr const char* kMotionCaption = "Feedback sensor phasing";

    CPP_Phasing();
    ~CPP_Phasing() override;
    void Write() override;

    bool InUse(const std::string& cell) const { return m_inUse.count(cell) != 0; }
    bool Running() const { return m_run && m_run->Busy(); }
    int ErrorLevel() const { return m_errorLevel; }
    // The lamps lit (U, V, W).
    std::array<bool, 3> Lamps() const { return m_lamps; }
    // The needle's end for an angle in tenths of a degree: 0 up, clockwise, length 68 from (115, 113).
    static QPoint NeedleEnd(uint32_t angle);
    uint32_t SensorAngle() const { return m_sensorAngle; }

protected:
    void InitPage() override;
    void OnShown(bool first) override;
    void Refresh() override;
    bool OnControl(int id, int notification) override;
    bool IsEditNotification(int id, int notification) const override;
    std::vector<std::string> MonitoredCells() override;
    uint32_t TimerPeriodMs() const override { return 300; }
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnDestroy() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void LoadDescription();
    void ReadSensor();
    void RefreshSensorError();
    void ShowPolarityPictures();
    void StartCommand(const char* command, bool moves);
    void OnStartTest();
    void OnDisable();
    void CommandEnded();
    void SetLamp(int id, int index, bool on);
    void EnableCommands();
    void DrawDial(QWidget* box);

    std::unique_ptr<CPhasingRun> m_run;
    std::set<std::string> m_inUse;
    std::map<uint16_t, std::string> m_hallTexts, m_statusTexts;
    std::array<PhasingErrorWord, 4> m_words;
    uint32_t m_errorMask = 0x800000, m_errorValue = 0x800000;
    int m_errorLevel = 9;
    uint32_t m_lastPolarity = 12345678, m_lastStatus = 987654321;
    uint32_t m_sensorAngle = 0, m_microStepAngle = 0;
    std::array<bool, 3> m_lamps{};
    std::array<bool, 3> m_lampSet{};
    std::string m_errorText;
    std::atomic<bool> m_silenced{false};
    QImage m_dialImage;
    QWidget* m_dialBox = nullptr;
};

}  // namespace drivesetup
