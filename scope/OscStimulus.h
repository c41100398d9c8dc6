#pragma once
// The oscilloscope sheet's "Function generator" page for drives without a system manager: a
// reference on the speed, torque or position loop, a velocity profile, or single and repeated
// positioning moves while the oscilloscope records. The drive side is CStimulusMovement; this page
// maps its controls to it.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "device/scope/StimulusMovement.h"
#include "ui/Dialog.h"

class CTesk;
class CXmlNode;
class CdlgOscTrigger;

class CPP_OscStimulus : public ui::Dialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 560;
    // Control ids.
    enum : int {
        kLoadPresets = 516,
        kApplyTo = 595,
        kReferenceFrame = 1368,
        kReferenceLabel = 1369,
        kReference = 1044,
        kAmplitudeLabel = 1370,
        kAmplitude = 517,
        kAmplitudeUnit = 1191,
        kFrequencyLabel = 1187,
        kFrequency = 518,
        kFrequencyUnit = 1190,
        kDurationLabel = 1188,
        kDuration = 519,
        kDurationUnit = 1189,
        kProfileFrame = 1462,
        kAccelerationLabel = 1371,
        kAcceleration = 1380,
        kAccelerationUnit = 1374,
        kDecelerationLabel = 1372,
        kDeceleration = 1381,
        kDecelerationUnit = 1375,
        kProfileVelocityLabel = 1373,
        kTargetVelocityLabel = 1378,
        kVelocity = 1382,
        kVelocityUnit = 1376,
        kTargetPositionLabel = 1163,
        kTargetPosition = 1088,
        kTargetPositionUnit = 1164,
        kProfileTypeLabel = 1157,
        kProfileType = 1379,
        kMovementFrame = 1461,
        kSingle = 1179,
        kRepetitive = 1180,
        kForward = 1181,
        kBackward = 1182,
        kForwardBackward = 1183,
        kDelayLabel = 1542,
        kDelay = 521,
        kDelayUnit = 1543,
        kRelative = 1540,
        kAbsolute = 1541,
        kStart = 520,
        kStop = 895,
        kDisable = 896,
        kPosition = 663,
        kPositionUnit = 1026,
        kState = 1424,
        kInformationLabel = 506,
        kInformation = 1869,
    };
    static constexpr uintptr_t kStatusTimer = 1234, kProfileTimer = 1235, kPreTriggerTimer = 1236;
    static constexpr uint32_t kStatusPeriodMs = 300, kProfilePeriodMs = 400;
    // The longest pre-trigger wait before the motion starts.
    static constexpr uint32_t kPreTriggerMaxMs = 20000;

    CPP_OscStimulus(CTesk& device, CdlgOscTrigger* trigger, QWidget* parent = nullptr);
    ~CPP_OscStimulus() override;

    // The sheet applies a preset by name; the page takes its FUNCTION and PROFILE children.
    void ApplyPreset(const CXmlNode& preset);
    // Asks the sheet to apply the preset of a name ("Load presets").
    void SetPresetApplier(std::function<void(const std::string&)> apply) { m_applyPreset = std::move(apply); }
    // Called when the run has ended (after a close: the sheet hides then).
    void SetRunEnded(std::function<void()> ended) { m_runEnded = std::move(ended); }
    // The sheet locks itself to this page while it edits (Write and Cancel shown).
    void SetEditLock(std::function<void(bool editing)> lock) { m_editLock = std::move(lock); }
    // The sheet's Write: the profile fields parsed whole, then written; false (and still in edit
    // mode) when a field is refused or a write fails.
    bool WriteProfile(bool* wrote = nullptr);
    // The sheet's Cancel leaves edit mode with false; the next refresh shows the drive's values.
    void SetEditMode(bool editing);
    bool Editing() const { return !m_notEditing; }
    void UpdateReference();
    // A run holds the drive: the close waits for its end.
    bool RunActive() const;
    // The close: the stop value, standstill, then the safe end; false when nothing runs.
    bool CloseRun();
    CStimulusMovement& Movement() { return *m_movement; }
    int GeneratorKind() const { return m_generatorKind; }

protected:
    bool OnInitDialog() override;
    void OnShowWindow(bool show) override;
    void OnTimer(uintptr_t timerId) override;
    bool OnCommand(int id, int notification) override;
    ui::LRESULT OnMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override;

private:
    void BuildControls();
    void FillList(const char* list, int combo, std::map<std::string, std::string>* titles,
                  std::map<std::string, std::string>* names, bool namesToTitles = false);
    int CurrentData(int combo) const;
    std::string ReferenceName() const;
    void LayoutForCommand();
    void OnReferenceChange();
    void ShowReferenceControls(const std::string& name);
    void LayoutProfile(bool positioning);
    void DisableAllControls();
    void OnLoadPresetsClick();
    void OnSingle();
    void OnRepetitive();
    void RestoreSettings();
    void SaveSettings(int32_t frequency, int32_t duration);
    void OnStart();
    void OnStop();
    void OnDisable();
    void RunEnded();
    void SaveMovementControls();
    void RestoreMovementControls();
    void EnableStartControls();
    void StatusPass();
    void ProfilePass();
    void OnProfileEditChange(int id);
    void StartTimers();
    void Enable(std::initializer_list<int> ids, bool enable);
    bool Loaded() const;

    CTesk& m_device;
    CdlgOscTrigger* m_trigger;
    std::unique_ptr<CStimulusMovement> m_movement;
    std::function<void(const std::string&)> m_applyPreset;
    std::function<void()> m_runEnded;
    std::function<void(bool)> m_editLock;
    int32_t m_applyTo = 0, m_runningCode = 0;
    int m_generatorKind = 0;
    std::map<std::string, std::string> m_commandTitles, m_commandNames, m_referenceTitles, m_referenceNames;
    std::map<std::string, std::string> m_profileTypeTitles, m_profileTypeNames;
    bool m_firstShow = true, m_movementActive = false, m_refreshing = false;
    // Edit mode: a user change after a refresh enters it; leaving drops the focus at the next pass.
    bool m_notEditing = true, m_fieldsRefreshed = false, m_dropFocus = false;
    bool m_savedEnable[10] = {true, true, true, true, true, true, true, true, true, true};
};
