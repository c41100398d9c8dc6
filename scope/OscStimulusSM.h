#pragma once
// The oscilloscope sheet's "Function generator" page for drives with a system manager: a stimulus
// command and one of its references from the description, the reference's parameters in a grid,
// Start, Stop, Disable and End, and the tuning end options. The drive side is CStimulusGenerator.
#include <QPointer>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "device/scope/Stimulus.h"
#include "device/scope/StimulusGenerator.h"
#include "ui/Dialog.h"

class CTesk;
class CdlgOscTrigger;
namespace ui {
class CGridCtrl;
}

class CPP_OscStimulusSM : public ui::Dialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 1031;
    enum : int {
        kCommand = 1897,
        kLoadPresets = 522,
        kReference = 1044,
        kGrid = 1898,
        kStart = 520,
        kStop = 895,
        kDisable = 896,
        kEnd = 521,
        kEndOptionLabel = 1900,
        kEndOption = 1200,
        kEndDecelerationLabel = 1901,
        kEndDeceleration = 518,
        kEndDecelerationUnit = 1876,
        kPosition = 663,
        kPositionUnit = 1026,
        kState = 1424,
        kInformation = 506,
    };
    static constexpr uintptr_t kTimer = 1234;
    static constexpr uint32_t kTimerMs = 319;
    static constexpr const char* kFactoryMotionLoop = "SYS_CV_TN_FACTORY_MOTION_LOOP";

    CPP_OscStimulusSM(CTesk& device, CdlgOscTrigger* trigger, QWidget* parent = nullptr);
    ~CPP_OscStimulusSM() override;

    // The close: its own run gets the stop and the safe end (true: wait for the end).
    bool CloseRun();
    void SetRunEnded(std::function<void()> ended) { m_runEnded = std::move(ended); }
    // The sheet's Write for the end options: both cells, then the system manager applies them, and
    // edit mode ends; false (still editing) when the deceleration is refused or a write fails.
    bool WriteEndOptions();
    // The sheet's Cancel: the drive's end options again, then SetEditMode(false).
    void CancelEndOptions();
    void SetEditMode(bool editing);
    bool Editing() const { return m_editMode; }
    // The sheet locks itself to this page while it edits (Write and Cancel shown).
    void SetEditLock(std::function<void(bool editing)> lock) { m_editLock = std::move(lock); }
    CStimulusGenerator& Generator() { return *m_generator; }
    CStimulus& Stimulus() { return m_stimulus; }
    ui::CGridCtrl* Grid() const { return m_grid; }
    void UpdateControls();

protected:
    bool OnInitDialog() override;
    void OnShowWindow(bool show) override;
    void OnTimer(uintptr_t timerId) override;
    bool OnCommand(int id, int notification) override;
    ui::LRESULT OnNotify(ui::NotifyHeader& header, bool& handled) override;
    ui::LRESULT OnMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override;

private:
    void BuildControls();
    void OnSelectCommand();
    void OnSelectReference();
    void OnStart();
    void LoadDefaults();
    void ShowEndOptions();
    void Refresh();
    uint32_t ReadCell(const char* cell, bool* ok);

    CTesk& m_device;
    CdlgOscTrigger* m_trigger;
    ui::CGridCtrl* m_grid = nullptr;
    CStimulus m_stimulus;
    std::set<uint32_t> m_commandValues;
    std::map<int, std::string> m_endOptionTitles;
    CStimulus::StCommand* m_selected = nullptr;
    uint32_t m_selectedValue = 0;
    bool m_endRequested = false, m_filling = false, m_firstShow = true, m_editMode = false;
    std::function<void(bool)> m_editLock;
    std::string m_units[4];
    std::unique_ptr<CStimulusGenerator> m_generator;
    std::function<void()> m_runEnded;
};
