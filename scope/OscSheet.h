#pragma once
// The oscilloscope's windows: the sheet "Oscilloscope" with its Channels page and the pages other
// folders register, the scope window that draws the traces, and the trigger window that sets trigger
// and sampling and runs acquisitions. The acquisition itself is the device object's
// (device/scope/OscAcquisition.h); these windows map controls.
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "device/scope/OscPresets.h"
#include "device/scope/OscStart.h"
#include "graph/OscFile.h"
#include "graph/Scroller.h"
#include "platform/Messages.h"
#include "widgets/SheetHost.h"

class CTesk;
class COscTuningScope;
class CScopeCtrl;
class CXmlNode;
class QComboBox;
class QCheckBox;
class QLineEdit;
class QLabel;
class QPushButton;
class QRadioButton;
class QProgressBar;
class QScrollArea;
class QSlider;
class QTabWidget;

// The scope window: the plot control with one element per channel.
class CdlgOsc : public QWidget {
    Q_OBJECT
public:
    static constexpr int kChannelElements = 4;
    static constexpr int kCursorCount = 5;  // "Trigger", "X1", "X2", "Y1", "Y2"
    static constexpr uint32_t kCursorColor = 0xB4B4B4;
    explicit CdlgOsc(CTesk& device, QWidget* parent = nullptr);
    CScopeCtrl& Ctrl() { return *m_ctrl; }
    // Draws the record's traces (time axis and the acquired channels).
    void ShowTraces();
    // Empties the channel elements 0-3 and deletes every stored trace.
    void ClearTraces();
    // The window's end: the plot settings go to the device object and the next show starts afresh.
    void Destroy();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void InitControl();
    void FirstShow();
    CTesk& m_device;
    CScopeCtrl* m_ctrl;
    bool m_initialise = true;
};

class CPS_Osc;
class CPP_OscStimulus;
class CPP_OscStimulusSM;
class CXmlNode;
class CdlgOscCursors;
class CPP_OscPanes;

// The trigger window: sampling, trigger source, level and edge, mode, single shot, Run and Stop.
class CdlgOscTrigger : public QWidget {
    Q_OBJECT
public:
    // Control ids as the pages know them.
    enum : int {
        kChannel = 511,
        kLevel = 512,
        kMode = 513,
        kShowTrigger = 514,
        kSingle = 515,
        kPretrigger = 517,
        kSampling = 518,
        kRun = 519,
        kStop = 520,
        kStatus = 528,
        kProgress = 529,
        kClose = 598,
        kClear = 730,
        kSamplingText = 1094,
        kPretriggerSlider = 1157,
        kRising = 1179,
        kFalling = 1180,
        kUnit = 1525,
        kPretriggerLabel = 1538,
        kPercentLabel = 1539
    };
    // Messages of the tuning and function-generator pages.
    static constexpr platform::UINT kStartMessage = platform::WM_USER + 0xA1;         // wParam 1: stop first
    static constexpr platform::UINT kStopMessage = platform::WM_USER + 0xA2;          //
    static constexpr platform::UINT kSamplingTimeMessage = platform::WM_USER + 0xA3;  // lParam µs
    static constexpr uint32_t kStopWaitMs = 4000, kStopPollMs = 10;

    CdlgOscTrigger(CTesk& device, CPS_Osc& sheet, QWidget* parent = nullptr);
    ~CdlgOscTrigger() override;
    platform::WindowHandle Handle() const { return m_target->handle(); }
    // The acquisition's state message: codes 1-7 with their value.
    void ShowStatus(int code, int value);
    void SetStatusText(const QString& text);
    QString StatusText() const;
    // Upload progress 21-24.
    void UploadProgress(int code, int value);
    void RefillTriggerChannels();
    void FillSamplingTimes();
    void ShowSamplingTime(uint32_t microseconds);
    OscStartSettings Settings() const;
    // Run as the button does it; the start's code.
    int OnRun();
    // 0x4A1: 1 when the acquisition started, 0 otherwise.
    int OnStartTrigger(bool stopFirst);
    void StopTrigger();
    void EnableControls(bool enable);
    void SetViewMode(bool view);
    void ValidatePretrigger();
    void ApplyPreset(const CXmlNode& preset, bool negateLevel);
    void ReadTriggerSettings();
    void UpdateTriggerChannel();
    bool TriggerStopped() const { return m_triggerStopped; }
    // Decimals of the trigger channel's variable, for the level text.
    int TriggerDecimals() const { return m_triggerDecimals; }
    // Set by a tuning page before a start of its own: the next start negates the level and inverts
    // the edge once.
    bool negateLevelOnce = false, invertEdgeOnce = false;
    QWidget* Item(int id) const;
    void StoreSettings();
    void RestoreSettings();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void OnShowTrigger();
    void OnLevelChanged();
    void OnSamplingTimeChange();
    void OnClear();
    const ComboChannelsTypes* TriggerVariable() const;
    CTesk& m_device;
    CPS_Osc& m_sheet;
    std::unique_ptr<platform::FunctionTarget> m_target;
    QComboBox *m_channel, *m_mode, *m_sampling;
    QLineEdit *m_level, *m_pretrigger, *m_status;
    QLabel *m_samplingText, *m_unit;
    QSlider* m_slider;
    QCheckBox *m_single, *m_showTrigger;
    QRadioButton *m_rising, *m_falling;
    QPushButton *m_run, *m_stop, *m_clear;
    QProgressBar* m_progress;
    bool m_firstShow = true;
    bool m_triggerStopped = true;
    bool m_viewMode = false;
    int m_triggerDecimals = 0;
};

// The sheet. It hosts the pages other folders register: those that are sheet pages get its Write,
// Cancel, help and close, and reach its oscilloscope through the host.
class CPS_Osc : public QWidget, public ISheetHost {
    Q_OBJECT
public:
    // The pages the sheet can hold; only built pages are in its table.
    enum PageKind : int {
        kChannelsPage,
        kLoopSettingsPage,
        kStimulusPage,
        kStimulusSMPage,
        kTuningConfigurationPage,
        kFastTuningPage,
        kGainsCalculationPage,
        kTuningCurrentPage,
        kResonanceEstimatorPage,
        kInertiaEstimatorPage,
        kTuningMotionPage
    };
    // Modes of SetTuningMode.
    enum : int { kModeFunctionGenerator = 2, kModeAutoTuning = 4 };
    // Button ids.
    enum : int { kWrite = 1009, kCancel = 1023, kClose = 1025, kSaveAll = 1026, kShowErrors = 1564, kHelp = 1673 };
    // Posted to the main panel on close, wParam: a page wrote parameters.
    static constexpr platform::UINT kSetupClosedMessage = platform::WM_USER + 0x28;

    explicit CPS_Osc(CTesk& device, QWidget* parent = nullptr);
    ~CPS_Osc() override;
    CdlgOsc& ScopeWindow() { return *m_scope; }
    CdlgOscTrigger& TriggerWindow() { return *m_trigger; }
    QComboBox* ChannelCombo(int channel) const { return m_channels[channel]; }
    CdlgOscCursors& Cursors() { return *m_cursors; }
    CPP_OscPanes& ChannelsPage() { return *m_panes; }
    // The Channels page's buttons.
    enum : int { kLoad = 525, kSave = 526, kViewMode = 527, kOptions = 728 };
    // The buttons' work, as a click does it (files through the device object's owner).
    void OnLoad();
    void OnSave();
    void OnOptions();
    QWidget* Button(int id) const;
    // The description's variables into the record and the channel lists.
    void ReloadDescription();
    // A channel's choice into the record.
    void ChannelChanged(int channel);
    void LockChannels(bool locked);
    // Places the three windows: the scope window above the sheet, the trigger window right of it.
    void ArrangeWindows();
    // Messages of the acquisition, on the GUI thread.
    void OnTriggerStatus(int code, int value);
    void OnDataReady();
    // Shows the sheet for a mode (2 function generator, 4 auto-tuning, else channels); with `tuning`
    // the registered tuning pages join first.
    bool SetTuningMode(int mode, bool tuning);
    // The page of a mode: 2 and, until the tuning pages exist, 4 the function generator; others the
    // Channels page.
    void SelectModePage(int mode);
    // The description's oscilloscope preset of that name: channels, trigger and the function generator.
    void ApplyPreset(const std::string& name);
    // The function generator page (drives without a system manager; null otherwise).
    CPP_OscStimulus* StimulusPage() const { return m_stimulus; }
    // The function generator page of a drive with a system manager (null otherwise).
    CPP_OscStimulusSM* StimulusPageSM() const { return m_stimulusSM; }
    const COscSamplingTable& SamplingTable() const { return m_sampling; }
    COscSamplingTable& SamplingTable() { return m_sampling; }
    // The page table: kinds in tab order; null when the sheet holds no such page.
    QWidget* Page(int kind) const;
    std::vector<int> PageKinds() const;
    QWidget* VisiblePage() const;
    // The help topic of the visible page.
    std::string HelpTopic() const;
    // Files of the Channels page (0 or a result code of the readers).
    int LoadFile(const std::string& path);
    bool SaveFile(const std::string& path);
    bool ViewMode() const;
    void SetViewMode(bool view);
    const std::string& Description() const { return m_description; }
    void SetDescription(const std::string& text) { m_description = text; }
    bool paramsWritten = false;
    CScroller& Scroller() { return m_scroller; }
    // A page enters or leaves its edit mode: Write and Cancel show, and Close, "Save all parameters"
    // and every other tab lock while it edits.
    void LockForEdit(QWidget* page, bool editing);
    // The main panel's window for the close message (none in tests that do not give one).
    void SetMainPanel(platform::WindowHandle panel) { m_mainPanel = panel; }
    // A stimulus command's channels (when `channels`) and trigger from the description.
    void ApplyCommandPreset(const std::string& commandCode, bool channels, bool negateLevel);

    // The host of the hosted pages.
    void ShowWrite(bool show) override;
    void ShowCancel(bool show) override;
    void SetWriteCaption(const std::string& caption) override;
    void LockSheet(bool lock) override;
    bool SheetLocked() const override { return m_sheetLocked; }
    void SetParametersModified(bool modified) override { paramsWritten = modified; }
    bool ParametersModified() const override { return paramsWritten; }
    int ActivePageIndex() const override;
    ITuningScope& TuningScope() override;
    void ShowFunctionGenerator(int referenceCode) override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct PageSlot {
        int kind;
        QWidget* widget;
    };
    void AddPage(int kind, QWidget* page, const QString& title);
    void RemovePage(int kind);
    // Ends a close that waited for the function generator's run.
    void CloseAfterRun();
    void OnWrite();
    void OnCancel();
    void OnHelp();
    void OnShowErrors();
    static ISheetPage* HostedPage(QWidget* page);
    static const ISheetPage* HostedPage(const QWidget* page) { return HostedPage(const_cast<QWidget*>(page)); }
    void ApplyPresetChannels(const CXmlNode& preset);
    // The close: every hosted page ends its procedure first; true when there was one.
    bool EndHostedPages();
    void LoadLegacy(const oscfile::LegacyRead& read);
    void ShowLoadedTraces(const std::string& plotSettings);
    oscfile::Creator Creator() const;
    CTesk& m_device;
    CdlgOsc* m_scope;
    CdlgOscTrigger* m_trigger;
    QTabWidget* m_tabs;
    QScrollArea* m_scrollArea;
    std::vector<PageSlot> m_pages;
    QComboBox* m_channels[4] = {};
    CdlgOscCursors* m_cursors = nullptr;
    CPP_OscPanes* m_panes = nullptr;
    QPushButton *m_load = nullptr, *m_save = nullptr, *m_viewButton = nullptr, *m_options = nullptr;
    std::unique_ptr<platform::FunctionTarget> m_upload;
    COscSamplingTable m_sampling;
    CScroller m_scroller;
    std::unique_ptr<CXmlNode> m_configuration;  // the description's STIMULUS element
    std::string m_description;
    std::string m_viewDocument;  // the graph saved when view mode began
    platform::WindowHandle m_mainPanel;
    int m_tuningMode = 0;
    bool m_arranged = false;
    bool m_closing = false;
    CPP_OscStimulus* m_stimulus = nullptr;
    CPP_OscStimulusSM* m_stimulusSM = nullptr;
    // A close waits for the function generator's run to end.
    bool m_closePending = false;
    bool m_sheetLocked = false;
    std::unique_ptr<COscTuningScope> m_tuningScope;
};

namespace scope {
// A page another folder adds to the sheet. `build` returns null when the page is not for this drive.
// `write` and `cancel` serve the sheet's Write and Cancel buttons; `applyPreset` takes the page's part of a
// preset. app/ registers the pages, so this folder includes none of them.
struct OscPageEntry {
    int kind = 0;
    QString title;
    bool tuningOnly = true;  // joins with SetTuningMode(..., true); otherwise built with the sheet
    std::function<QWidget*(CTesk&, CPS_Osc&)> build;
    std::function<bool(QWidget*)> write;
    std::function<void(QWidget*)> cancel;
    std::function<void(QWidget*, const CXmlNode&)> applyPreset;
};
void RegisterOscPage(OscPageEntry entry);
void ClearOscPages();
// The opener of help topics ("file::/page").
void SetHelpOpener(std::function<void(const std::string& topic)> opener);

// Opens (or shows again) the oscilloscope sheet of the device beside its two windows.
void ShowOscilloscope(CTesk* device, QWidget* parent);
// The sheet in tuning mode: with the registered tuning pages the drive has, on Fast tuning when it is
// there, else on the function generator page.
void ShowTuning(CTesk* device, QWidget* parent);
// The sheet as it stands (null when none was opened).
CPS_Osc* OscilloscopeSheet();
void CloseOscilloscope();
// The stored window positions back to their defaults; a visible oscilloscope is arranged again.
void ResetOscilloscopePositions(CTesk* device);
}  // namespace scope
