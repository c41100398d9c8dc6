#pragma once
// The oscilloscope's windows: the sheet "Oscilloscope" with its Channels page, the scope window that
// draws the traces, and the trigger window that sets trigger and sampling and runs acquisitions. The
// acquisition itself is the device object's (device/OscAcquisition.h); these windows map controls.
#include <QWidget>
#include <memory>

#include "device/OscStart.h"
#include "platform/Messages.h"

class CTesk;
class CScopeCtrl;
class QComboBox;
class QCheckBox;
class QLineEdit;
class QLabel;
class QPushButton;
class QRadioButton;
class QProgressBar;
class QTabWidget;

// The scope window: the plot control with one element per channel.
class CdlgOsc : public QWidget {
    Q_OBJECT
public:
    static constexpr int kChannelElements = 4;
    explicit CdlgOsc(CTesk& device, QWidget* parent = nullptr);
    CScopeCtrl& Ctrl() { return *m_ctrl; }
    // Draws the record's traces (time axis and the acquired channels).
    void ShowTraces();

private:
    CTesk& m_device;
    CScopeCtrl* m_ctrl;
};

class CPS_Osc;
class CPP_OscStimulus;
class CPP_OscStimulusSM;
class CXmlNode;

// The trigger window: sampling, trigger source, level and edge, mode, single shot, Run and Stop.
class CdlgOscTrigger : public QWidget {
    Q_OBJECT
public:
    // Control ids as the pages know them.
    enum : int {
        kChannel = 511,
        kLevel = 512,
        kMode = 513,
        kSingle = 515,
        kPretrigger = 517,
        kSampling = 518,
        kRun = 519,
        kStop = 520,
        kStatus = 528,
        kRising = 1179,
        kFalling = 1180
    };
    CdlgOscTrigger(CTesk& device, CPS_Osc& sheet, QWidget* parent = nullptr);
    // The acquisition's state message: codes 1-7 with their value.
    void ShowStatus(int code, int value);
    void SetStatusText(const QString& text);
    QString StatusText() const;
    // Upload progress 21-24.
    void UploadProgress(int code, int value);
    void FillChannels();
    OscStartSettings Settings() const;
    // Run / Stop as the buttons do them; Run's result is the start's code.
    int OnRun();
    void StopTrigger();
    QWidget* Item(int id) const;

private:
    void ShowSamplingTimes();
    CTesk& m_device;
    CPS_Osc& m_sheet;
    QComboBox *m_channel, *m_mode, *m_sampling;
    QLineEdit *m_level, *m_pretrigger, *m_status;
    QCheckBox* m_single;
    QRadioButton *m_rising, *m_falling;
    QPushButton *m_run, *m_stop;
    QProgressBar* m_progress;
};

// The sheet.
class CPS_Osc : public QWidget {
    Q_OBJECT
public:
    explicit CPS_Osc(CTesk& device, QWidget* parent = nullptr);
    ~CPS_Osc() override;
    CdlgOsc& ScopeWindow() { return *m_scope; }
    CdlgOscTrigger& TriggerWindow() { return *m_trigger; }
    QComboBox* ChannelCombo(int channel) const { return m_channels[channel]; }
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
    // The function generator page (drives without a system manager; null otherwise).
    CPP_OscStimulus* StimulusPage() const { return m_stimulus; }
    // The function generator page of a drive with a system manager (null otherwise).
    CPP_OscStimulusSM* StimulusPageSM() const { return m_stimulusSM; }
    // The description's oscilloscope preset of that name, given to the function generator page.
    void ApplyPreset(const std::string& name);
    // The page of a mode: 2 and, until the tuning pages exist, 4 the function generator; others the
    // Channels page.
    void SelectModePage(int mode);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    CTesk& m_device;
    CdlgOsc* m_scope;
    CdlgOscTrigger* m_trigger;
    QTabWidget* m_tabs;
    QComboBox* m_channels[4] = {};
    std::unique_ptr<platform::FunctionTarget> m_upload;
    bool m_arranged = false;
    CPP_OscStimulus* m_stimulus = nullptr;
    CPP_OscStimulusSM* m_stimulusSM = nullptr;
    // A close waits for the function generator's run to end.
    bool m_closePending = false;
};

namespace scope {
// Opens (or shows again) the oscilloscope sheet of the device beside its two windows.
void ShowOscilloscope(CTesk* device, QWidget* parent);
// The sheet in tuning mode: without the tuning pages, on its function generator page.
void ShowTuning(CTesk* device, QWidget* parent);
// The sheet as it stands (null when none was opened).
CPS_Osc* OscilloscopeSheet();
void CloseOscilloscope();
}  // namespace scope
