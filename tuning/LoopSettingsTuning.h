#pragma once
// "Loops settings": the gains and filters of the position, velocity and current loops, the inertia
// and the field weakening, with the loops' bandwidths. One page for the drive setup sheet and the
// oscilloscope sheet: it reads the drive once at its first show, then shows the device object's
// cached cells that the two tuning groups keep current; its host says which sheet it is in. What
// Write sends is device/tuning/LoopSettingsPlan.h, the bandwidths device/tuning/LoopBandwidth.h.
#include <cstdint>
#include <map>
#include <string>

#include "ui/Dialog.h"
#include "widgets/SheetHost.h"

class CTesk;
class CParamDw;
class QGridLayout;
class QSlider;

class CPP_LoopSettingsTuning : public ui::Dialog, public ISheetPage {
    Q_OBJECT
public:
    enum : int {
        // Position loop
        kKPp = 1001,
        kKVff,
        kClosePosition,
        kPositionStandStill,
        kPositionStandStillSlider,
        kPositionStandStillField,
        kDeadBandLabel,
        kDeadBand,
        kDeadBandUnit,
        kPositionBandwidth,
        kRecalculatePosition,
        // Velocity loop
        kKVp = 1021,
        kKVi,
        kKVd,
        kKVdFilter,
        kAccelerationLimit,
        kKAffLabel,
        kKAff,
        kVelocityStandStill,
        kVelocityStandStillSlider,
        kVelocityStandStillField,
        kFilter1Type,
        kFilter1Frequency,
        kFilter2Type,
        kFilter2Frequency,
        kFilter3Type,
        kFilter3Frequency,
        kSensorType,
        kSensorFrequency,
        kObserver,
        kVelocityBandwidth,
        kRecalculateVelocity,
        // Current loop
        kKCpQ = 1051,
        kKCiQ,
        kKCpD,
        kKCiD,
        kCFilterType,
        kCFilterFrequency,
        kKcqReduction,
        kKcqReductionSlider,
        kKcqReductionEnable,
        kPredictiveMeasure,
        kEmfCompensation,
        kCurrentBandwidth,
        kRecalculateCurrent,
        // Inertia and field weakening
        kInertia = 1071,
        kInertiaUnit,
        kReduction,
        kReductionSlider,
        kFieldWeakening,
        // Commands
        kRecalculateAll = 1081,
        kLoadPermanent,
        kEndTuning,
        kTuning,
    };
    static constexpr uintptr_t kRefreshTimer = 1235;
    static constexpr uint32_t kRefreshMs = 357;
    // The page's bit among the users of the device object's tuning groups.
    static constexpr uint32_t kTuningUserBit = 1;
    // Where "Tuning" opens the oscilloscope sheet: its tuning pages, in the auto-tuning page mode.
    static constexpr int kTuningPageMode = 4;
    static constexpr uint32_t kLoadLoopsCommand = 50;
    // The drive's own recalculations, by their "TuningRegulatorCommand" number.
    static constexpr uint32_t kRecalculateAllCommand = 100, kRecalculateVelocityCommand = 110,
                              kRecalculateCurrentCommand = 120, kRecalculatePositionCommand = 130;

    CPP_LoopSettingsTuning(CTesk& device, ISheetHost& host, QWidget* parent = nullptr);
    ~CPP_LoopSettingsTuning() override;

    bool OnSheetWrite() override {
        Write();
        return true;
    }
    void OnSheetCancel() override { SetEditMode(false); }
    std::string HelpTopic() const override { return {}; }
    void OnSheetClose() override {}

    bool SetEditMode(bool editing);
    void Write();
    bool Editing() const { return !m_monitoring; }
    bool TimerRunning() const { return m_timerRunning; }
    int StandStillMaximum() const { return m_standStillMax; }
    // One refresh as the timer does it (tests, first show).
    void Tick() { OnTimer(kRefreshTimer); }

    void OnRecalculatePosition();
    void OnRecalculateVelocity();
    void OnRecalculateCurrent();
    void OnRecalculateAll();
    void OnLoadFromPermanentMemory();
    void OnEndTuningCommand();
    void OnTuning();

protected:
    void OnShowWindow(bool show) override;
    void OnTimer(uintptr_t timerId) override;
    bool OnCommand(int id, int notification) override;
    void OnActivate(bool active) override;
    ui::LRESULT OnMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override;
    void OnDestroy() override;
    void OnOK() override {}
    void OnCancel() override {}

private:
    static constexpr ui::UINT WM_DROP_FOCUS = platform::WM_APP + 2;

    void Build();
    void SetUp();
    void FirstRead();
    void Refresh();
    void StartMonitor();
    void StopMonitor();
    void OnEditChange();
    void KvpSetsVelocityMaximum();
    void Recalculate(const char* systemCommand, uint32_t regulatorCommand, int errorKind);
    CParamDw& Cached(const std::string& name);
    bool HasCell(const char* name);
    void FillList(const char* list, std::initializer_list<int> ids, std::map<uint32_t, int>* map);
    void ShowText(int id, int focus, const std::string& text);
    void ShowList(int id, const std::string& cell, int focus, const std::map<uint32_t, int>& map);
    QSlider* Slider(int id) const;
    void SetCommandButtons(bool enable);
    bool LoadButtonShown();

    CTesk& m_device;
    ISheetHost& m_host;
    bool m_needsFirstRead = true, m_monitoring = true, m_refreshed = false, m_timerRunning = false;
    bool m_tuningUser = false;
    int m_skipTicks = 0;
    int m_standStillMax = 500;
    std::map<uint32_t, int> m_speedFilterIndex, m_degaussFilterIndex;
};
