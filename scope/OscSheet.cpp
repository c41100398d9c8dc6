#include "scope/OscSheet.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cmath>

#include "comm/TransferCodes.h"
#include "device/Tesk.h"
#include "platform/AppFolders.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "scope/OscStimulus.h"
#include "scope/OscStimulusSM.h"
#include "scope/ScopeCtrl.h"

namespace {

// Channel colours of the first show: red, green, gold, yellow.
constexpr COLORREF kChannelColors[CdlgOsc::kChannelElements] = {0x0000FF, 0x00FF00, 0xEBBE23, 0x00FFFF};
// The prescalers that the sampling-time list offers.
constexpr uint32_t kPrescalers[] = {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000};

const CXmlNode* FindElement(const CXmlNode* node, const char* name, int depth = 0) {
    if (!node || depth > 6) return nullptr;
    if (node->GetName() == name) return node;
    for (const auto& child : node->Children())
        if (const CXmlNode* found = FindElement(child.get(), name, depth + 1)) return found;
    return nullptr;
}

CPS_Osc* g_sheet = nullptr;

}  // namespace

// A sampling period in µs as the list shows it.
static QString SamplingText(double us) {
    if (us < 1000) return QString::fromUtf8(strprintf("%g \xC2\xB5s", us).c_str());
    if (us < 1000000) return QString::fromStdString(strprintf("%g ms", us / 1000));
    return QString::fromStdString(strprintf("%g s", us / 1000000));
}

// ---------------------------------------------------------------------------------------------

CdlgOsc::CdlgOsc(CTesk& device, QWidget* parent) : QWidget(parent, Qt::Window), m_device(device) {
    setWindowTitle(QString::fromStdString(std::string("Oscilloscope screen - ") + platform::kProductTitle));
    m_ctrl = new CScopeCtrl(nullptr, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(m_ctrl);
    CScopeCtrlModel& model = m_ctrl->Model();
    model.SetNx(10);
    model.SetNy(10);
    // Elements 0-3 are the channels, whatever the control starts with.
    while (!model.GetElementById(kChannelElements - 1)) model.AddElement();
    for (int i = 0; i < kChannelElements; ++i) {
        if (CGraphElement* e = model.GetElementById(i)) {
            e->LineColor = e->PointColor = kChannelColors[i];
            e->Name = strprintf("Channel %d", i + 1);
        }
    }
    resize(640, 400);
}

void CdlgOsc::ShowTraces() {
    osc_vars& vars = m_device.Oscilloscope();
    CScopeCtrlModel& model = m_ctrl->Model();
    CGraphValues& time = *vars.timeTrace.m_values;
    double yMin = 0, yMax = 0;
    bool any = false;
    for (int channel = 0; channel < kChannelElements; ++channel) {
        CGraphElement* e = model.GetElementById(channel);
        if (!e) continue;
        e->Name =
            vars.channelTitle[channel].empty() ? strprintf("Channel %d", channel + 1) : vars.channelTitle[channel];
        model.ClearElementPoints(channel);
        const CGraphValues& values = *vars.channelTrace[channel].m_values;
        const uint32_t n = std::min(values.GetCount(), time.GetCount());
        for (uint32_t i = 0; i < n; ++i) {
            const double y = values.At(i);
            model.AddPoint(channel, time.At(i), y);
            yMin = any ? std::min(yMin, y) : y;
            yMax = any ? std::max(yMax, y) : y;
            any = true;
        }
    }
    if (any && time.GetCount() > 1) {
        const double span = yMax > yMin ? yMax - yMin : 1.0;
        model.SetRange(0.0, time.At(time.GetCount() - 1), yMin - span / 10, yMax + span / 10, true);
    }
    m_ctrl->InvalidatePlot();
    m_ctrl->update();
}

// ---------------------------------------------------------------------------------------------

CdlgOscTrigger::CdlgOscTrigger(CTesk& device, CPS_Osc& sheet, QWidget* parent)
    : QWidget(parent, Qt::Window), m_device(device), m_sheet(sheet) {
    setWindowTitle(QStringLiteral("Trigger"));
    auto* form = new QFormLayout;
    m_sampling = new QComboBox(this);
    m_pretrigger = new QLineEdit(QStringLiteral("10"), this);
    m_channel = new QComboBox(this);
    m_level = new QLineEdit(QStringLiteral("0"), this);
    m_rising = new QRadioButton(QStringLiteral("Trigger on rising edge"), this);
    m_falling = new QRadioButton(QStringLiteral("Trigger on falling edge"), this);
    m_rising->setChecked(true);
    m_mode = new QComboBox(this);
    for (const char* mode : {"Auto", "Normal"}) m_mode->addItem(QString::fromLatin1(mode));
    m_single = new QCheckBox(QStringLiteral("Single trigger mode"), this);
    form->addRow(QStringLiteral("Sampling time:"), m_sampling);
    form->addRow(QStringLiteral("Pre-trigger (%):"), m_pretrigger);
    form->addRow(QStringLiteral("Trigger linked to channel:"), m_channel);
    form->addRow(QStringLiteral("Trigger value:"), m_level);
    form->addRow(m_rising);
    form->addRow(m_falling);
    form->addRow(QStringLiteral("Trigger mode:"), m_mode);
    form->addRow(m_single);
    m_run = new QPushButton(QStringLiteral("Run"), this);
    m_stop = new QPushButton(QStringLiteral("Stop"), this);
    m_stop->setEnabled(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_run);
    buttons->addWidget(m_stop);
    m_progress = new QProgressBar(this);
    m_progress->setTextVisible(false);
    m_status = new QLineEdit(this);
    m_status->setReadOnly(true);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    layout->addWidget(m_progress);
    layout->addWidget(m_status);
    const std::pair<int, QWidget*> ids[] = {
        {kChannel, m_channel},       {kLevel, m_level},       {kMode, m_mode},      {kSingle, m_single},
        {kPretrigger, m_pretrigger}, {kSampling, m_sampling}, {kRun, m_run},        {kStop, m_stop},
        {kStatus, m_status},         {kRising, m_rising},     {kFalling, m_falling}};
    for (const auto& [id, widget] : ids) widget->setProperty("controlId", id);
    connect(m_run, &QPushButton::clicked, this, [this] { OnRun(); });
    connect(m_stop, &QPushButton::clicked, this, [this] { StopTrigger(); });
    ShowSamplingTimes();
}

QWidget* CdlgOscTrigger::Item(int id) const {
    for (QWidget* w : findChildren<QWidget*>())
        if (w->property("controlId").toInt() == id) return w;
    return nullptr;
}

void CdlgOscTrigger::ShowSamplingTimes() {
    uint32_t scan = 0;
    if (m_device.ReadValue("Logger_Scan_Time", &scan) != 0 || scan == 0) scan = osc_vars::kDefaultScanTime;
    const int keep = m_sampling->currentIndex();
    m_sampling->clear();
    for (uint32_t prescaler : kPrescalers)
        m_sampling->addItem(SamplingText(static_cast<double>(scan) * prescaler), prescaler);
    m_sampling->setCurrentIndex(keep >= 0 ? keep : 3);
}

void CdlgOscTrigger::FillChannels() {
    m_channel->clear();
    osc_vars& vars = m_device.Oscilloscope();
    for (int c = 0; c < osc_vars::kChannels; ++c)
        m_channel->addItem(QString::fromStdString(strprintf("Channel %d", c + 1)), c);
    m_channel->setCurrentIndex(vars.triggerChannel >= 0 ? vars.triggerChannel : 0);
}

OscStartSettings CdlgOscTrigger::Settings() const {
    OscStartSettings s;
    s.prescaler = m_sampling->currentData().toUInt();
    s.pretriggerVisible = m_mode->currentText() == QLatin1String("Normal");
    s.pretriggerText = m_pretrigger->text().toStdString();
    s.triggerChannel = m_channel->currentData().isValid() ? m_channel->currentData().toInt() : -1;
    s.levelText = m_level->text().toStdString();
    s.rising = m_rising->isChecked();
    s.triggerMode = m_mode->currentText().toStdString();
    s.singleShot = m_single->isChecked();
    return s;
}

int CdlgOscTrigger::OnRun() {
    if (m_device.IsOffline()) return OscStartResult::kNotTaken;
    osc_vars& vars = m_device.Oscilloscope();
    OscStartSettings s = Settings();
    // The trigger source is stored first: the order follows it.
    vars.triggerChannel = s.triggerChannel;
    vars.BuildChannelOrder();
    SetStatusText(QStringLiteral("Processing... please wait"));
    setEnabled(false);
    COscStart start(m_device, vars, m_device.Acquisition());
    const OscStartResult r = start.Start(s);
    setEnabled(true);
    if (!r.messageBox.empty())
        platform::messageBox(r.messageBox, "Start Trigger", platform::MB_OK | platform::MB_ICONEXCLAMATION);
    SetStatusText(QString::fromStdString(r.status));
    if (r.code == OscStartResult::kStarted) {
        m_run->setEnabled(false);
        m_stop->setEnabled(true);
        m_sheet.LockChannels(true);
    }
    return r.code;
}

void CdlgOscTrigger::StopTrigger() {
    COscAcquisition& acq = m_device.Acquisition();
    acq.scopeRequest = COscAcquisition::kStopped;
    m_run->setEnabled(true);
    m_stop->setEnabled(false);
    m_sheet.LockChannels(false);
}

void CdlgOscTrigger::SetStatusText(const QString& text) { m_status->setText(text); }
QString CdlgOscTrigger::StatusText() const { return m_status->text(); }

void CdlgOscTrigger::ShowStatus(int code, int value) {
    switch (code) {
    case COscAcquisition::kArm: SetStatusText(QStringLiteral("Arming...")); break;
    case COscAcquisition::kStopped: {
        const std::string error = m_device.Acquisition().ThreadError();
        SetStatusText(error.empty() ? QStringLiteral("Stopped") : QString::fromStdString(error));
        m_run->setEnabled(true);
        m_stop->setEnabled(false);
        m_sheet.LockChannels(false);
        m_progress->setValue(0);
        break;
    }
    case COscAcquisition::kWaitingTrigger: SetStatusText(QStringLiteral("Waiting for trigger...")); break;
    case COscAcquisition::kAcquiring:
        SetStatusText(QStringLiteral("Acquiring..."));
        m_progress->setRange(0, std::max(value, 1));
        m_progress->setValue(0);
        break;
    case COscAcquisition::kPreTriggerFilling:
        SetStatusText(QStringLiteral("Filling pre-trigger..."));
        m_progress->setRange(0, std::max(value, 1));
        m_progress->setValue(0);
        break;
    case COscAcquisition::kProgressTick: m_progress->setValue(std::min(value, m_progress->maximum())); break;
    default: break;
    }
}

void CdlgOscTrigger::UploadProgress(int code, int value) {
    switch (code) {
    case kUploadStarted:
        SetStatusText(QStringLiteral("Uploading data..."));
        m_progress->setRange(0, std::max(value, 1));
        m_progress->setValue(0);
        break;
    case kUploadProgress: m_progress->setValue(std::min(value, m_progress->maximum())); break;
    case kUploadCompleted:
        SetStatusText(QString());
        m_progress->setRange(0, 100);
        m_progress->setValue(0);
        break;
    case kUploadFailed: {
        char text[1000] = {};
        m_device.GetLastErrorText(text, sizeof text);
        SetStatusText(QString::fromStdString(strprintf("upload error = %d: %s", value, text)));
        m_progress->setValue(0);
        break;
    }
    default: break;
    }
}

// ---------------------------------------------------------------------------------------------

CPS_Osc::CPS_Osc(CTesk& device, QWidget* parent) : QWidget(parent, Qt::Window), m_device(device) {
    setWindowTitle(QStringLiteral("Oscilloscope"));
    m_scope = new CdlgOsc(device, this);
    m_trigger = new CdlgOscTrigger(device, *this, this);
    m_tabs = new QTabWidget(this);
    auto* page = new QWidget(m_tabs);
    auto* grid = new QGridLayout(page);
    for (int c = 0; c < osc_vars::kChannels; ++c) {
        auto* label = new QLabel(QString::fromStdString(strprintf("Channel %d:", c + 1)), page);
        QPalette palette = label->palette();
        const COLORREF color = kChannelColors[c];
        palette.setColor(QPalette::WindowText,
                         QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF).darker(130));
        label->setPalette(palette);
        m_channels[c] = new QComboBox(page);
        m_channels[c]->setMinimumWidth(220);
        grid->addWidget(label, c, 0);
        grid->addWidget(m_channels[c], c, 1);
        connect(m_channels[c], &QComboBox::activated, this, [this, c] { ChannelChanged(c); });
    }
    grid->setRowStretch(osc_vars::kChannels, 1);
    m_tabs->addTab(page, QStringLiteral("Channels"));
    if (!m_device.m_hasSystemManager) {
        m_stimulus = new CPP_OscStimulus(m_device, m_trigger);
        m_stimulus->MakeChildOf(m_tabs);
        m_stimulus->SetPresetApplier([this](const std::string& name) { ApplyPreset(name); });
        m_stimulus->SetRunEnded([this] {
            if (!m_closePending) return;
            m_closePending = false;
            close();
        });
        m_tabs->addTab(m_stimulus, QStringLiteral("Function generator"));
    } else {
        m_stimulusSM = new CPP_OscStimulusSM(m_device, m_trigger);
        m_stimulusSM->MakeChildOf(m_tabs);
        m_stimulusSM->SetRunEnded([this] {
            if (!m_closePending) return;
            m_closePending = false;
            close();
        });
        m_tabs->addTab(m_stimulusSM, QStringLiteral("Function generator"));
    }
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    // The acquisition's messages come from the watch-and-data thread: they are queued to this thread.
    m_upload = std::make_unique<platform::FunctionTarget>(
        [this](platform::UINT message, platform::WPARAM code, platform::LPARAM value) -> platform::LRESULT {
            if (message != kDomainUploadMessage) return 0;
            m_device.Acquisition().UploadProgress(code);
            m_trigger->UploadProgress(static_cast<int>(code), static_cast<int>(value));
            if (code == kUploadCompleted || code == kUploadFailed) m_device.ResumeCyclicReads();
            return 1;
        });
    m_device.Acquisition().SetSheet(
        [this](platform::UINT message, platform::WPARAM w, platform::LPARAM l) {
            QMetaObject::invokeMethod(
                this,
                [this, message, w, l] {
                    if (message == COscAcquisition::kDataReadyMessage)
                        OnDataReady();
                    else
                        OnTriggerStatus(static_cast<int>(w), static_cast<int>(l));
                },
                Qt::QueuedConnection);
        },
        m_upload->handle());
    ReloadDescription();
    resize(420, 260);
}

CPS_Osc::~CPS_Osc() {
    m_device.Acquisition().scopeRequest = COscAcquisition::kStopped;
    m_device.Acquisition().SetSheet({}, {});
    m_upload->destroyWindow();
}

void CPS_Osc::ReloadDescription() {
    osc_vars& vars = m_device.Oscilloscope();
    vars.ReadChannelVariables(FindElement(m_device.m_dataElement, "OSCILLOSCOPE"));
    for (int c = 0; c < osc_vars::kChannels; ++c) {
        QComboBox* combo = m_channels[c];
        combo->clear();
        combo->addItem(QString());
        for (const ComboChannelsTypes& v : vars.channelVars) combo->addItem(QString::fromStdString(v.Title));
        combo->setCurrentIndex(std::max(0, combo->findText(QString::fromStdString(vars.channelTitle[c]))));
    }
    m_trigger->FillChannels();
}

void CPS_Osc::ChannelChanged(int channel) {
    osc_vars& vars = m_device.Oscilloscope();
    vars.SetChannelVariable(channel, m_channels[channel]->currentText().toStdString(), true);
    const int index = vars.FindVariable(vars.channelTitle[channel]);
    vars.SetChannelUnit(channel, index >= 0 ? vars.channelVars[index].ua : std::string());
    vars.BuildChannelOrder();
}

void CPS_Osc::LockChannels(bool locked) {
    for (QComboBox* combo : m_channels) combo->setEnabled(!locked);
}

void CPS_Osc::ArrangeWindows() {
    const QRect screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                          : QRect(0, 0, 1280, 1024);
    QRect sheet = frameGeometry();
    const int scopeHeight = m_scope->frameGeometry().height();
    if (sheet.top() - scopeHeight < screen.top()) sheet.moveTop(screen.top() + scopeHeight + 1);
    move(sheet.topLeft());
    m_scope->move(sheet.left(), sheet.top() - scopeHeight);
    const int triggerWidth = m_trigger->frameGeometry().width();
    if (sheet.right() + triggerWidth <= screen.right())
        m_trigger->move(sheet.right() + 1, sheet.top());
    else
        m_trigger->move(screen.right() - triggerWidth, sheet.top());
}

void CPS_Osc::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    setWindowTitle(QString::fromStdString("Oscilloscope - " + m_device.m_descriptionText));
    m_scope->show();
    m_trigger->show();
    if (!m_arranged) {
        m_arranged = true;
        ArrangeWindows();
    }
}

void CPS_Osc::ApplyPreset(const std::string& name) {
    if (!m_stimulus || name == "AutoTune" || name == "AutoTuneExtended") return;
    const CXmlNode* stimulus = FindElement(m_device.m_dataElement, "STIMULUS");
    if (!stimulus) return;
    for (const auto& child : stimulus->Children()) {
        if (child->GetName() != "PRESET" || child->GetAttribute("Name") != name) continue;
        m_stimulus->ApplyPreset(*child);
        return;
    }
}

void CPS_Osc::SelectModePage(int mode) {
    QWidget* generator = m_stimulus ? static_cast<QWidget*>(m_stimulus) : static_cast<QWidget*>(m_stimulusSM);
    m_tabs->setCurrentIndex(0);
    if ((mode == 2 || mode == 4) && generator) m_tabs->setCurrentWidget(generator);
}

void CPS_Osc::closeEvent(QCloseEvent* event) {
    // A run of the function generator ends first (stop, standstill, the safe end); the sheet hides then.
    if ((m_stimulus && m_stimulus->CloseRun()) || (m_stimulusSM && m_stimulusSM->CloseRun())) {
        m_closePending = true;
        event->ignore();
        return;
    }
    m_trigger->StopTrigger();
    if (CMain* core = m_device.CommWindow() ? m_device.CommWindow()->Core() : nullptr) {
        core->ClearLastError();
        if (core->UploadRunning()) core->StopUploadThread();
    }
    m_scope->hide();
    m_trigger->hide();
    event->accept();
}

void CPS_Osc::OnTriggerStatus(int code, int value) { m_trigger->ShowStatus(code, value); }

void CPS_Osc::OnDataReady() {
    m_device.Acquisition().ApplySnapshot(m_device.Oscilloscope());
    m_scope->ShowTraces();
}

// ---------------------------------------------------------------------------------------------

namespace scope {

void ShowOscilloscope(CTesk* device, QWidget* parent) {
    if (!device) return;
    if (!g_sheet) {
        g_sheet = new CPS_Osc(*device, parent);
        g_sheet->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    g_sheet->show();
    g_sheet->raise();
}

void ShowTuning(CTesk* device, QWidget* parent) {
    ShowOscilloscope(device, parent);
    if (g_sheet) g_sheet->SelectModePage(4);
}

CPS_Osc* OscilloscopeSheet() { return g_sheet; }

void CloseOscilloscope() {
    delete g_sheet;
    g_sheet = nullptr;
}

}  // namespace scope
