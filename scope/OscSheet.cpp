/*
 * Builds and runs the oscilloscope's three windows: the plot, the trigger dialog and the tabbed
 * sheet that creates the other two. The acquisition reports from its own thread through a callback
 * set in the sheet's constructor; queued to the sheet, a status goes to the trigger dialog, and
 * finished data goes through the device's osc_vars to the Channels page. Loaded files fill the
 * same osc_vars traces, so view mode first saves the live ones as a document and reads them back
 * when it ends. Extra pages come from a registry that is read when the sheet is built and when its
 * tuning mode changes, so they must be registered before that. One sheet exists at a time; closing
 * hides it and stores its layout, and deleting it is a separate call.
 */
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
#include <QLocale>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "device/files/KindSettings.h"
#include "device/values/NumberText.h"
#include "device/tesk/Tesk.h"
#include "platform/AppFolders.h"
#include "platform/BuildVersion.h"
#include "platform/Helpers.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "scope/OscPanes.h"
#include "scope/OscStimulus.h"
#include "scope/OscStimulusSM.h"
#include "scope/OscTuningScope.h"
#include "scope/ScopeCtrl.h"
#include "scope/dlgOscCursors.h"
#include "scope/dlgOscMemory.h"
#include "scope/dlgOscOptions.h"
#include "xml/XmlDocument.h"

namespace {

// Channel colours of the first show: red, green, gold, yellow.
constexpr COLORREF kChannelColors[CdlgOsc::kChannelElements] = {0x0000FF, 0x00FF00, 0xEBBE23, 0x00FFFF};
// Lines a wheel notch scrolls when the system says nothing else.
constexpr int kWheelLines = 3;

// Searches depth first, so the first match in document order wins and the start node itself can be
// the match. The start node has depth 0 and nodes down to depth 6 are compared; an element nested
// deeper is not found. A null node gives null, so callers can pass the device's data element
// unchecked.
const CXmlNode* FindElement(const CXmlNode* node, const char* name, int depth = 0) {
    if (!node || depth > 6) return nullptr;
    if (node->GetName() == name) return node;
    for (const auto& child : node->Children())
        if (const CXmlNode* found = FindElement(child.get(), name, depth + 1)) return found;
    return nullptr;
}

// Set by SheetOf on the first show and cleared by CloseOscilloscope. It is null before the first
// and after the second, so readers test it.
CPS_Osc* g_sheet = nullptr;
// The function-local static is constructed on the first call, so a registration made while another
// file's globals are being initialised still finds a ready vector.
std::vector<scope::OscPageEntry>& Registry() {
    static std::vector<scope::OscPageEntry> entries;
    return entries;
}
// Empty until SetHelpOpener is called; OnHelp tests for that, because calling an empty
// std::function throws.
std::function<void(const std::string&)>& HelpOpener() {
    static std::function<void(const std::string&)> opener;
    return opener;
}
// The result points into the registry's vector: a later RegisterOscPage or ClearOscPages can leave
// it dangling, so use it at once and do not store it. Kinds are unique there because
// RegisterOscPage replaces an entry of the same kind.
const scope::OscPageEntry* EntryOf(int kind) {
    // The function generator pages are the sheet's own: an entry of their kinds is never used.
    if (kind == CPS_Osc::kStimulusPage || kind == CPS_Osc::kStimulusSMPage) return nullptr;
    for (const scope::OscPageEntry& e : Registry())
        if (e.kind == kind) return &e;
    return nullptr;
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// ---------------------------------------------------------------------------------------------

CdlgOsc::CdlgOsc(CTesk& device, QWidget* parent) : QWidget(parent, Qt::Window), m_device(device) {
    setWindowTitle(Q(std::string("Oscilloscope screen - ") + platform::kProductTitle));
    m_ctrl = new CScopeCtrl(nullptr, this);
    m_ctrl->setObjectName(QStringLiteral("ScopeCtrl"));
    m_ctrl->setProperty("controlId", 1243);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_ctrl);
    InitControl();
    resize(700, 350);
}

// Brings the control's model to a known start: five hidden cursors and four empty channel
// elements. The rest of the code relies on the resulting numbers, channel c being element c and
// the trigger being cursor 0.
void CdlgOsc::InitControl() {
    CScopeCtrlModel& m = m_ctrl->Model();
    m.SetNx(10);
    m.SetNy(8);
    m.FormatAxisBottom.clear();
    m.FormatAxisLeft.clear();
    m.Caption.clear();
    m.GridShow = 1;
    m.Cursors.clear();
    // The order matters: the trigger dialog addresses its cursor as Cursors[0], so "Trigger" has
    // to stay the first entry.
    static const std::pair<const char*, int> kCursors[kCursorCount] = {
        {"Trigger", 1}, {"X1", 2}, {"X2", 2}, {"Y1", 1}, {"Y2", 1}};
    for (const auto& [name, style] : kCursors) {
        m.AddCursor();
        CGraphCursor& c = m.Cursors.back();
        c.Name = name;
        c.Style = style;
        c.Color = kCursorColor;
        c.Visible = 0;
    }
    // Every element goes, so that the four channels become ids 0-3.
    m.Elements.clear();
    m.ElementCount = 0;
    m.ElementId = -1;
    m.CurrentElement = -1;
    m.AXMin = m.AXMax = m.AYMin = m.AYMax = 0;
    m.HasData = 0;
    for (int i = 0; i < kChannelElements; ++i) m.AddElement();
    for (int i = 0; i < kChannelElements; ++i)
        if (CGraphElement* e = m.GetElementById(i)) e->Name = strprintf("Channel %d", i + 1);
}

// Runs on the first show and again on the first show after Destroy. The plot settings come from
// the device's settings, or the default channel colours are used when none were saved.
void CdlgOsc::FirstShow() {
    CScopeCtrlModel& m = m_ctrl->Model();
    const std::string& saved = m_device.Settings().oscilloscopeGraphSettings;
    if (saved.empty()) {
        for (int i = 0; i < kChannelElements; ++i) {
            if (CGraphElement* e = m.GetElementById(i)) {
                e->LineColor = e->PointColor = kChannelColors[i];
                // Posted, not called, so the pane takes up the new colour from the message loop
                // after this function has finished. An element without a pane has nobody to tell.
                if (e->Pane) platform::postMessage(e->Pane->GetWindowHandle(), kScopeMsgLineColorChanged, 0, 0);
            }
        }
    } else {
        m.LoadSettings(saved.c_str());
    }
    // These values are set after LoadSettings on purpose: whatever the saved settings hold for the
    // frame, the grid divisions and the axis position is replaced here. The vertical division
    // count becomes 10 in place of the 8 from InitControl.
    m.FrameStyle = 0;
    m.SetNx(10);
    m.SetNy(10);
    m.xDiv = m.yDiv = 5;
    m.xPos = m.yPos = 5;
    m.yColor = m.xColor = m.GridColor;
    m.ControlFrameColor = 0;
    m.AxisColor = m.GridColor;
    m.Changed();
}

void CdlgOsc::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_initialise) {
        // Cleared before FirstShow, so later shows keep the plot as the user left it until Destroy
        // sets the flag again.
        m_initialise = false;
        FirstShow();
    }
    setWindowTitle(Q(std::string("Oscilloscope screen - ") + platform::kProductTitle));
    m_ctrl->InvalidatePlot();
}

// Deletes nothing in spite of its name: it saves the plot settings, hides the window and arms
// FirstShow. The next show therefore reads back exactly what is saved here, also after the sheet
// was closed and opened again in the same run.
void CdlgOsc::Destroy() {
    m_device.Settings().oscilloscopeGraphSettings = m_ctrl->SaveSettings();
    m_initialise = true;
    hide();
}

// Empties the four channel elements but keeps them, because panes and combos refer to them by the
// ids 0-3. Elements with an id of 4 or more are stored copies and are deleted whole.
void CdlgOsc::ClearTraces() {
    CScopeCtrlModel& m = m_ctrl->Model();
    for (int i = 0; i < kChannelElements; ++i) m.ClearElementPoints(i);
    // The ids are collected first: deleting an element changes m.Elements, which must not happen
    // while the loop walks over it.
    std::vector<int> stored;
    for (const auto& e : m.Elements)
        if (e->ID >= kChannelElements) stored.push_back(e->ID);
    for (const int id : stored) m.DeleteElement(id);
    m_ctrl->InvalidatePlot();
    m_ctrl->update();
}

// Copies the acquired values from osc_vars into the plot's elements and then fits the axes to
// them. The old points are cleared per channel first, so a channel without new values ends up
// empty.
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
        // The two lists can differ in length, and a point needs both a time and a value: 500
        // values with 400 times give 400 points.
        const uint32_t n = std::min(values.GetCount(), time.GetCount());
        for (uint32_t i = 0; i < n; ++i) {
            const double y = values.At(i);
            model.AddPoint(channel, time.At(i), y);
            // The first point sets both limits. Starting from the initial 0 would pull zero into
            // the range of a trace that runs, say, from 90 to 100.
            yMin = any ? std::min(yMin, y) : y;
            yMax = any ? std::max(yMax, y) : y;
            any = true;
        }
    }
    if (any && time.GetCount() > 1) {
        // A tenth of the span is left free above and below: values from 0 to 50 give the range -5
        // to 55. A flat trace has no span, so 1 stands in, and a constant 2 is shown from 1.9 to
        // 2.1 instead of in a range of zero height.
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
    m_samplingText = new QLabel(this);
    m_samplingText->hide();
    auto* samplingRow = new QHBoxLayout;
    samplingRow->addWidget(m_sampling, 1);
    samplingRow->addWidget(m_samplingText, 1);
    m_pretrigger = new QLineEdit(QStringLiteral("10"), this);
    m_pretrigger->setMaximumWidth(50);
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setRange(0, 100);
    m_slider->setValue(1);
    auto* pretriggerLabel = new QLabel(QStringLiteral("Pre-trigger"), this);
    auto* percent = new QLabel(QStringLiteral("%"), this);
    auto* pretriggerRow = new QHBoxLayout;
    pretriggerRow->addWidget(m_pretrigger);
    pretriggerRow->addWidget(percent);
    pretriggerRow->addWidget(m_slider, 1);
    m_channel = new QComboBox(this);
    m_level = new QLineEdit(QStringLiteral("0"), this);
    m_unit = new QLabel(this);
    auto* levelRow = new QHBoxLayout;
    levelRow->addWidget(m_level, 1);
    levelRow->addWidget(m_unit);
    m_rising = new QRadioButton(QStringLiteral("Trigger on rising edge"), this);
    m_falling = new QRadioButton(QStringLiteral("Trigger on falling edge"), this);
    m_rising->setChecked(true);
    m_mode = new QComboBox(this);
    for (const char* mode : {"Auto", "Normal"}) m_mode->addItem(QString::fromLatin1(mode));
    m_single = new QCheckBox(QStringLiteral("Single trigger mode"), this);
    m_showTrigger = new QCheckBox(QStringLiteral("Show trigger"), this);
    form->addRow(QStringLiteral("Sampling time:"), samplingRow);
    form->addRow(pretriggerLabel, pretriggerRow);
    form->addRow(QStringLiteral("Trigger linked to channel:"), m_channel);
    form->addRow(QStringLiteral("Trigger value:"), levelRow);
    form->addRow(m_rising);
    form->addRow(m_falling);
    form->addRow(QStringLiteral("Trigger mode:"), m_mode);
    form->addRow(m_single);
    form->addRow(m_showTrigger);
    m_run = new QPushButton(QStringLiteral("Run"), this);
    m_stop = new QPushButton(QStringLiteral("Stop"), this);
    m_clear = new QPushButton(QStringLiteral("Clear"), this);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_run);
    buttons->addWidget(m_stop);
    buttons->addWidget(m_clear);
    buttons->addWidget(close);
    m_progress = new QProgressBar(this);
    m_progress->setTextVisible(false);
    m_status = new QLineEdit(this);
    m_status->setReadOnly(true);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    layout->addWidget(m_progress);
    layout->addWidget(m_status);
    // The ids by which Item finds a control; SaveFile reaches the sampling combo this way. A
    // control left out of this table cannot be found through Item.
    const std::pair<int, QWidget*> ids[] = {{kChannel, m_channel},
                                            {kLevel, m_level},
                                            {kMode, m_mode},
                                            {kShowTrigger, m_showTrigger},
                                            {kSingle, m_single},
                                            {kPretrigger, m_pretrigger},
                                            {kSampling, m_sampling},
                                            {kRun, m_run},
                                            {kStop, m_stop},
                                            {kStatus, m_status},
                                            {kProgress, m_progress},
                                            {kClose, close},
                                            {kClear, m_clear},
                                            {kSamplingText, m_samplingText},
                                            {kPretriggerSlider, m_slider},
                                            {kRising, m_rising},
                                            {kFalling, m_falling},
                                            {kUnit, m_unit},
                                            {kPretriggerLabel, pretriggerLabel},
                                            {kPercentLabel, percent}};
    for (const auto& [id, widget] : ids) widget->setProperty("controlId", id);
    connect(m_run, &QPushButton::clicked, this, [this] { OnRun(); });
    connect(m_stop, &QPushButton::clicked, this, [this] { StopTrigger(); });
    connect(m_clear, &QPushButton::clicked, this, [this] { OnClear(); });
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    // clicked is emitted for the user's click and not for setChecked, so restoring the settings or
    // applying a preset changes the box without running OnShowTrigger.
    connect(m_showTrigger, &QCheckBox::clicked, this, [this] { OnShowTrigger(); });
    // textChanged also follows setText, so a level that is read from the drive, restored or set by
    // a preset moves a visible trigger cursor as typing does.
    connect(m_level, &QLineEdit::textChanged, this, [this] { OnLevelChanged(); });
    connect(m_sampling, &QComboBox::activated, this, [this] { OnSamplingTimeChange(); });
    // activated comes from the user's choice and not from setCurrentIndex. Code that changes the
    // channel itself has to call UpdateTriggerChannel where it needs the unit, the cursor and the
    // stored channel to follow, as RefillTriggerChannels does.
    connect(m_channel, &QComboBox::activated, this, [this] {
        UpdateTriggerChannel();
        m_device.Oscilloscope().BuildChannelOrder();
    });
    connect(m_pretrigger, &QLineEdit::editingFinished, this, [this] { ValidatePretrigger(); });
    connect(m_slider, &QSlider::sliderReleased, this,
            [this] { m_pretrigger->setText(QString::number(m_slider->value())); });

    // Lets other windows drive the trigger by message. A start with wParam 1 first stops an
    // acquisition under way, and its result tells the sender whether the new one was taken.
    m_target = std::make_unique<platform::FunctionTarget>(
        [this](platform::UINT message, platform::WPARAM w, platform::LPARAM l) -> platform::LRESULT {
            switch (message) {
            case kStartMessage: return OnStartTrigger(w == 1);
            case kStopMessage: StopTrigger(); return 1;
            case kSamplingTimeMessage: ShowSamplingTime(static_cast<uint32_t>(l)); return 1;
            default: return 0;
            }
        });
    // The list starts with every channel number; RefillTriggerChannels later narrows it to the
    // channels that have a variable.
    for (int c = 1; c <= osc_vars::kChannels; ++c) m_channel->addItem(QString::number(c));
}

CdlgOscTrigger::~CdlgOscTrigger() { m_target->destroyWindow(); }

// A control without the property reads as 0, so 0 cannot serve as an id: it would match the first
// untagged child. The result is null when no control carries the id.
QWidget* CdlgOscTrigger::Item(int id) const {
    for (QWidget* w : findChildren<QWidget*>())
        if (w->property("controlId").toInt() == id) return w;
    return nullptr;
}

// Rebuilds the list from the sheet's table and keeps the choice by its text, since the position
// can shift when a time is added. The prescaler travels as the item's data, and Settings and
// OnSamplingTimeChange read it from there and not from the text. A choice that has gone falls back
// to the first entry.
void CdlgOscTrigger::FillSamplingTimes() {
    const QString keep = m_sampling->currentText();
    m_sampling->clear();
    const COscSamplingTable& table = m_sheet.SamplingTable();
    for (size_t i = 0; i < table.Texts().size(); ++i) m_sampling->addItem(Q(table.Texts()[i]), table.Prescalers()[i]);
    const int index = m_sampling->findText(keep);
    m_sampling->setCurrentIndex(index >= 0 ? index : 0);
}

// Fills the label that replaces the sampling combo in view mode. Entering view mode clears it, so
// a file's time has to be set afterwards, as LoadFile does.
void CdlgOscTrigger::ShowSamplingTime(uint32_t us) { m_samplingText->setText(Q(SamplingTimeText(us))); }

// Lists the channels that have a variable and keeps the chosen one by its number. The position in
// the list is not the channel: with variables on channels 1 and 3 the list reads "1", "3", and
// index 1 means channel 3. This is why the code here reads currentText and not currentIndex.
void CdlgOscTrigger::RefillTriggerChannels() {
    const int chosen = m_channel->currentText().toInt();
    m_channel->clear();
    osc_vars& vars = m_device.Oscilloscope();
    for (int c = 0; c < osc_vars::kChannels; ++c)
        if (!vars.channelTitle[c].empty()) m_channel->addItem(QString::number(c + 1));
    const int index = m_channel->findText(QString::number(chosen));
    m_channel->setCurrentIndex(index >= 0 ? index : 0);
    // Comes before BuildChannelOrder because it stores the trigger channel that the order follows.
    UpdateTriggerChannel();
    vars.BuildChannelOrder();
}

// Goes from the combo's number to the channel's title and from there to the drive's variable. Null
// means no channel chosen, a channel without a variable, or a title the drive does not know. The
// pointer goes into channelVars, so it must not be kept across a reload of the description.
const ComboChannelsTypes* CdlgOscTrigger::TriggerVariable() const {
    const int n = m_channel->currentText().toInt();
    if (n < 1 || n > osc_vars::kChannels) return nullptr;
    osc_vars& vars = m_device.Oscilloscope();
    const std::string& title = vars.channelTitle[n - 1];
    if (title.empty()) return nullptr;
    const int index = vars.FindVariable(title);
    return index >= 0 ? &vars.channelVars[static_cast<size_t>(index)] : nullptr;
}

// Makes the unit, the decimals, the trigger cursor and the stored trigger channel follow the
// combo. Without a variable it stops before the drive is read, and the decimals and the level text
// stay as they were.
void CdlgOscTrigger::UpdateTriggerChannel() {
    const ComboChannelsTypes* variable = TriggerVariable();
    if (variable) {
        // The four unit families show the user's unit; a plain unit shows itself.
        m_unit->setText(Q(m_device.Units().GetUnitName(variable->ua)));
        m_triggerDecimals = variable->NumDec;
    } else {
        m_unit->clear();
    }
    const int n = m_channel->currentText().toInt();
    CScopeCtrlModel& m = m_sheet.ScopeWindow().Ctrl().Model();
    // The combo counts from 1 and the elements from 0, so "3" becomes element 2. An empty list
    // converts to 0 and gives -1, no element.
    if (!m.Cursors.empty()) m.Cursors[0].Element = n >= 1 ? n - 1 : -1;
    m_sheet.ScopeWindow().Ctrl().InvalidatePlot();
    m_device.Oscilloscope().triggerChannel = m_channel->count() > 0 && n >= 1 ? n - 1 : -1;
    if (!variable) return;
    uint32_t raw = 0;
    // The lock covers the read of the drive and the text made from it; the plot was updated before
    // it was taken. ReadValue returns 0 on success, so a failed read leaves the level as it is.
    std::lock_guard guard(m_device.Lock());
    if (m_device.ReadValue("Trigger_value", &raw) == 0)
        m_level->setText(Q(strprintf("%.*f", m_triggerDecimals, m_device.Acquisition().RawToUserValue(raw, variable))));
}

// Takes the level, the edge and the pre-trigger over from the drive. The three reads are
// independent: a failed one leaves its own control alone and the others still go ahead. It runs on
// the first show and after the acquisition has stopped or been suspended.
void CdlgOscTrigger::ReadTriggerSettings() {
    std::lock_guard guard(m_device.Lock());
    uint32_t raw = 0;
    if (const ComboChannelsTypes* variable = TriggerVariable();
        variable && m_device.ReadValue("Trigger_value", &raw) == 0)
        m_level->setText(Q(strprintf("%.*f", m_triggerDecimals, m_device.Acquisition().RawToUserValue(raw, variable))));
    uint32_t slope = 0;
    if (m_device.ReadValue("Pendenza_trigger", &slope) == 0) {
        // The drive's slope refers to the raw signal. For a variable that follows the polarity, an
        // inverted polarity turns the edge round: a slope of 1 is then shown as falling and a
        // slope of 0 as rising.
        bool rising = slope != 0;
        uint32_t polarity = 0;
        const ComboChannelsTypes* variable = TriggerVariable();
        if (variable && variable->Polarity == 1 && m_device.ReadValue("Polarity", &polarity) == 0 &&
            polarity == COscStart::kInvertedPolarity)
            rising = !rising;
        m_rising->setChecked(rising);
        m_falling->setChecked(!rising);
    }
    uint32_t pretrigger = 0;
    if (m_device.ReadValue("Pretrigger_Value", &pretrigger) == 0) {
        m_slider->setRange(0, 100);
        m_slider->setValue(static_cast<int>(pretrigger));
        m_pretrigger->setText(QString::number(pretrigger));
    }
}

// Brings the typed text into 1 to 100 and moves the slider along: "250" becomes 100, "0" and an
// empty field become 1. setText does not emit editingFinished, so the correction does not call
// this again.
void CdlgOscTrigger::ValidatePretrigger() {
    const QString text = m_pretrigger->text().trimmed();
    long value = text.isEmpty() ? 1 : COscStart::LeadingInteger(text.toStdString());
    value = std::clamp(value, 1L, 100L);
    m_pretrigger->setText(QString::number(value));
    m_pretrigger->setCursorPosition(static_cast<int>(m_pretrigger->text().size()));
    m_slider->setValue(static_cast<int>(value));
}

// Takes a copy of the controls for one start, so that COscStart works on plain values and not on
// widgets. Sampling time and channel are read as data and number; an empty channel list gives -1.
OscStartSettings CdlgOscTrigger::Settings() const {
    OscStartSettings s;
    s.prescaler = m_sampling->currentData().toUInt();
    // isVisible is false while the whole dialog is hidden, so Normal mode counts as visible by
    // itself and keeps its pre-trigger for a start that comes from another window.
    s.pretriggerVisible = m_pretrigger->isVisible() || m_mode->currentText() == QLatin1String("Normal");
    s.pretriggerText = m_pretrigger->text().toStdString();
    const int n = m_channel->currentText().toInt();
    s.triggerChannel = n >= 1 ? n - 1 : -1;
    s.levelText = m_level->text().toStdString();
    s.rising = m_rising->isChecked();
    s.triggerMode = m_mode->currentText().toStdString();
    s.singleShot = m_single->isChecked();
    s.negateLevelOnce = negateLevelOnce;
    s.invertEdgeOnce = invertEdgeOnce;
    return s;
}

// Starts one acquisition with the dialog's settings. The controls are locked before the start and
// unlocked here when it was not taken; after a successful start ShowStatus unlocks them when the
// acquisition reports that it has stopped. Offline nothing is touched.
int CdlgOscTrigger::OnRun() {
    if (m_device.IsOffline()) return OscStartResult::kNotTaken;
    osc_vars& vars = m_device.Oscilloscope();
    OscStartSettings s = Settings();
    // The trigger source is stored first: the order follows it.
    vars.triggerChannel = s.triggerChannel;
    vars.BuildChannelOrder();
    EnableControls(false);
    SetStatusText(QStringLiteral("Processing... please wait"));
    // Channels drawn grey after a failed upload get their colours back.
    const uint32_t state = m_device.Acquisition().scopeState.load();
    if (vars.channelCount >= 1 && state != COscAcquisition::kArm && state != COscAcquisition::kRunning)
        m_sheet.ChannelsPage().RestoreChannelColors();
    COscStart start(m_device, vars, m_device.Acquisition());
    const OscStartResult r = start.Start(s);
    // The one-shot flags are spent by this start, whatever it gave.
    negateLevelOnce = invertEdgeOnce = false;
    if (!r.messageBox.empty())
        platform::messageBox(r.messageBox, "Start Trigger", platform::MB_OK | platform::MB_ICONEXCLAMATION);
    SetStatusText(Q(r.status));
    if (r.code != OscStartResult::kStarted) {
        // Must be set before the next line, since EnableControls ignores an enable request as long
        // as the trigger does not count as stopped.
        m_triggerStopped = true;
        EnableControls(true);
    }
    return r.code;
}

int CdlgOscTrigger::OnStartTrigger(bool stopFirst) {
    const uint32_t state = m_device.Acquisition().scopeState.load();
    if (stopFirst && (state == COscAcquisition::kArm || state == COscAcquisition::kRunning)) StopTrigger();
    if (m_device.IsOffline()) return 0;
    // Moving pages go on only when the acquisition that records them was taken.
    return OnRun() == OscStartResult::kStarted ? 1 : 0;
}

// Requests the stop and, when the watch thread runs, waits for it to confirm. The wait blocks the
// calling thread for at most about kStopWaitMs, looking again every kStopPollMs.
void CdlgOscTrigger::StopTrigger() {
    COscAcquisition& acq = m_device.Acquisition();
    if (m_device.WatchThreadRunning()) {
        acq.scopeRequest = COscAcquisition::kStopped;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopWaitMs);
        while (acq.scopeState.load() != COscAcquisition::kStopped && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(kStopPollMs));
        if (acq.scopeState.load() != COscAcquisition::kStopped) {
            // The controls unlock when the thread reports state 3.
            SetStatusText(QStringLiteral("timeout stopping trigger"));
            return;
        }
    } else {
        // Without a running thread nobody would confirm the request, so it is set and taken as
        // fulfilled at once.
        acq.scopeRequest = COscAcquisition::kStopped;
    }
    SetStatusText(QString());
    m_triggerStopped = true;
    EnableControls(true);
}

// Enabling takes effect only once the trigger counts as stopped, and in view mode the controls
// stay disabled even then. The Stop button is left out of the list so that an acquisition can
// still be ended while the rest is locked.
void CdlgOscTrigger::EnableControls(bool enable) {
    if (enable && !m_triggerStopped) return;
    // Offline the Run button is skipped, so the disabled state from the first show is not undone
    // here.
    if (!m_device.IsOffline()) m_run->setEnabled(enable && !m_viewMode);
    for (QWidget* w : std::initializer_list<QWidget*>{m_showTrigger, m_single, m_sampling, m_channel, m_mode, m_level,
                                                      m_pretrigger, m_slider, m_rising, m_falling, m_clear})
        w->setEnabled(enable && !m_viewMode);
    m_sheet.LockChannels(!enable);
}

// Switches the dialog between live work and a loaded file. In view mode the sampling combo gives
// way to a label, because a file's sampling time need not be one of the table's entries.
void CdlgOscTrigger::SetViewMode(bool view) {
    m_viewMode = view;
    for (QWidget* w : std::initializer_list<QWidget*>{m_channel, m_mode, m_level, m_pretrigger, m_slider, m_showTrigger,
                                                      m_single, m_rising, m_falling, m_run, m_stop, m_clear})
        w->setEnabled(!view);
    m_sampling->setVisible(!view);
    m_samplingText->setVisible(view);
    if (view) m_samplingText->clear();
}

void CdlgOscTrigger::SetStatusText(const QString& text) { m_status->setText(text); }
QString CdlgOscTrigger::StatusText() const { return m_status->text(); }

// Turns the acquisition's states into status text, progress bar and lock. The codes arrive queued
// through the sheet, so this runs on the window's thread. m_triggerStopped follows the reported
// state and decides whether EnableControls may unlock.
void CdlgOscTrigger::ShowStatus(int code, int value) {
    switch (code) {
    case COscAcquisition::kArm:
        SetStatusText(QStringLiteral("Trigger configuring..."));
        m_triggerStopped = false;
        EnableControls(false);
        break;
    case COscAcquisition::kSuspended:
    case COscAcquisition::kStopped: {
        // The thread's error text is asked for on a stop alone. A stop with an error shows that
        // text in place of "Trigger stopped"; a suspension has a fixed text.
        const std::string error = code == COscAcquisition::kStopped ? m_device.Acquisition().ThreadError() : "";
        SetStatusText(code == COscAcquisition::kSuspended ? QStringLiteral("Trigger suspended")
                      : error.empty()                     ? QStringLiteral("Trigger stopped")
                                                          : Q(error));
        m_progress->setValue(0);
        m_triggerStopped = true;
        EnableControls(true);
        // The drive may hold other trigger values by now, so the dialog takes them over again once
        // the acquisition has ended.
        ReadTriggerSettings();
        break;
    }
    case COscAcquisition::kWaitingTrigger:
        SetStatusText(QStringLiteral("Wait for trigger"));
        m_progress->setValue(0);
        m_triggerStopped = false;
        break;
    case COscAcquisition::kAcquiring:
    case COscAcquisition::kPreTriggerFilling:
        SetStatusText(code == COscAcquisition::kAcquiring ? QStringLiteral("Acquiring...")
                                                          : QStringLiteral("Wait pretrigger time"));
        // The maximum is at least 1, because a QProgressBar with the range 0 to 0 shows a busy
        // animation instead of a position.
        m_progress->setRange(0, std::max(value, 1));
        m_progress->setValue(0);
        m_triggerStopped = false;
        break;
    // QProgressBar ignores a value outside its range, so a tick beyond the announced count is cut
    // to the maximum; otherwise the bar would stay short of its end.
    case COscAcquisition::kProgressTick: m_progress->setValue(std::min(value, m_progress->maximum())); break;
    default: break;
    }
}

// Shows the transfer that follows an acquisition, in the same status line and bar. At the start
// the value is the amount to transfer, during it the position, and on failure the error code.
void CdlgOscTrigger::UploadProgress(int code, int value) {
    switch (code) {
    case CTesk::kUploadStarted:
        SetStatusText(QStringLiteral("Uploading data..."));
        m_progress->setRange(0, std::max(value, 1));
        m_progress->setValue(0);
        break;
    case CTesk::kUploadProgress: m_progress->setValue(std::min(value, m_progress->maximum())); break;
    case CTesk::kUploadCompleted:
        SetStatusText(QString());
        // The transfer's own maximum is dropped, so the bar rests empty in a plain range until the
        // next phase sets its own.
        m_progress->setRange(0, 100);
        m_progress->setValue(0);
        break;
    case CTesk::kUploadFailed: {
        char text[1000] = {};
        m_device.GetLastErrorText(text, sizeof text);
        SetStatusText(Q(strprintf("upload error = %d: %s", value, text)));
        m_progress->setValue(0);
        break;
    }
    default: break;
    }
}

// While the cursor is hidden, typing in the level field does not move it, so its height is taken
// from the field at the moment it is shown.
void CdlgOscTrigger::OnShowTrigger() {
    CScopeCtrlModel& m = m_sheet.ScopeWindow().Ctrl().Model();
    if (m.Cursors.empty()) return;
    m.Cursors[0].Visible = m_showTrigger->isChecked() ? 1 : 0;
    if (m.Cursors[0].Visible) m.Cursors[0].y = COscStart::LeadingNumber(m_level->text().toStdString());
    m.Changed();
    m_sheet.ScopeWindow().Ctrl().InvalidatePlot();
}

void CdlgOscTrigger::OnLevelChanged() {
    CScopeCtrlModel& m = m_sheet.ScopeWindow().Ctrl().Model();
    if (m.Cursors.empty() || !m.Cursors[0].Visible) return;
    m.Cursors[0].y = std::atof(m_level->text().toStdString().c_str());
    m.Changed();
    m_sheet.ScopeWindow().Ctrl().InvalidatePlot();
}

// Writes the new prescaler to the drive at once. osc_vars takes it over after a successful write,
// so the stored prescaler does not run ahead of what the drive has.
void CdlgOscTrigger::OnSamplingTimeChange() {
    const uint32_t prescaler = m_sampling->currentData().toUInt();
    std::lock_guard guard(m_device.Lock());
    if (m_device.WriteValue("Prescaler_buffer", prescaler) == 0)
        m_device.Oscilloscope().prescaler = static_cast<int32_t>(prescaler);
    else
        SetStatusText(QStringLiteral("Prescaler_buffer write error"));
}

void CdlgOscTrigger::OnClear() {
    // MB_DEFBUTTON2 makes "No" the default, so pressing Enter by habit does not erase the traces.
    if (platform::messageBox("Clear all the channels points", "Oscilloscope",
                             platform::MB_YESNO | platform::MB_DEFBUTTON2) == platform::IDYES) {
        m_sheet.ScopeWindow().ClearTraces();
        // The memory copies went with the stored traces; a later copy may take one of their ids.
        m_sheet.ChannelsPage().ForgetMemoryCopies();
    }
}

// Sets the dialog from a preset's trigger part; a preset without one changes nothing. A mode that
// the combo does not list leaves the current mode chosen.
void CdlgOscTrigger::ApplyPreset(const CXmlNode& preset, bool negateLevel) {
    const std::optional<OscTriggerPreset> p = ReadTriggerPreset(preset, negateLevel);
    if (!p) return;
    if (const int mode = m_mode->findText(Q(p->mode)); mode >= 0) m_mode->setCurrentIndex(mode);
    COscSamplingTable& table = m_sheet.SamplingTable();
    // A sampling time missing from the table is added and the combo refilled before it is looked
    // up; otherwise findText would fail and the first entry would be used instead.
    if (table.Title(p->samplingValue).empty()) {
        table.AddSamplingTime(p->samplingValue);
        FillSamplingTimes();
    }
    const int sampling = m_sampling->findText(Q(table.Title(p->samplingValue)));
    m_sampling->setCurrentIndex(sampling >= 0 ? sampling : 0);
    m_pretrigger->setText(Q(p->preTrigger));
    {
        // The extra block ends the lock directly after the write, so it is not held while the
        // controls below are changed.
        std::lock_guard guard(m_device.Lock());
        m_device.WriteValue("Pretrigger_Value",
                            static_cast<uint32_t>(std::atol(p->preTrigger.c_str())));  // as the drive takes it
    }
    m_level->setText(Q(strprintf("%.*f", m_triggerDecimals, p->value)));
    m_channel->setCurrentIndex(0);
    m_single->setChecked(p->single);
    m_rising->setChecked(p->rising);
    m_falling->setChecked(!p->rising);
    m_slider->setValue(std::atoi(p->preTrigger.c_str()));
}

// Keeps the dialog's state for the next session. It runs on every hide, so the position and the
// choices are stored also when the sheet hides the dialog.
void CdlgOscTrigger::StoreSettings() {
    TeskSettings::Trigger& t = m_device.Settings().trigger;
    const int n = m_channel->currentText().toInt();
    // Channel numbers are stored from 1; an empty list is stored as channel 1 and not as 0.
    t.LinkedTo = static_cast<int16_t>(n > 0 ? n : 1);
    t.Mode = m_mode->currentText().toStdString();
    t.SamplingTime = static_cast<int32_t>(m_sampling->currentData().toUInt());
    t.Value = m_level->text().toStdString();
    t.PretriggerValue = m_pretrigger->text().toStdString();
    t.Show = m_showTrigger->isChecked();
    t.Single = m_single->isChecked();
    t.Rising = m_rising->isChecked();
    t.PosX = x();
    t.PosY = y();
}

// The reverse of StoreSettings, except for the position, which ArrangeWindows applies. It looks up
// texts in the combos, so these must be filled before. A channel or sampling time that is not in
// its list selects the first entry, while an unknown mode leaves the current one.
void CdlgOscTrigger::RestoreSettings() {
    const TeskSettings::Trigger& t = m_device.Settings().trigger;
    const int channel = m_channel->findText(QString::number(t.LinkedTo));
    m_channel->setCurrentIndex(channel >= 0 ? channel : 0);
    if (const int mode = m_mode->findText(Q(t.Mode)); mode >= 0) m_mode->setCurrentIndex(mode);
    const std::string title = m_sheet.SamplingTable().Title(static_cast<uint32_t>(t.SamplingTime));
    // Title gives an empty string for a prescaler the table does not have; a text that no entry
    // carries is searched instead, which leads to the first entry.
    const int sampling = m_sampling->findText(Q(title.empty() ? std::string("not found") : title));
    m_sampling->setCurrentIndex(sampling >= 0 ? sampling : 0);
    m_level->setText(Q(t.Value));
    m_pretrigger->setText(Q(t.PretriggerValue));
    // Brings a stored percentage back into its limits and sets the slider, which setText alone
    // would leave where it was.
    ValidatePretrigger();
    m_showTrigger->setChecked(t.Show);
    m_single->setChecked(t.Single);
    m_rising->setChecked(t.Rising);
    m_falling->setChecked(!t.Rising);
}

// On the first show the order decides whose values win. The times are listed first so that the
// saved one can be found; the drive's values are read next and the saved ones laid over them.
// UpdateTriggerChannel comes last, for the restored channel, and when the drive can be read its
// trigger value replaces the saved level.
void CdlgOscTrigger::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_firstShow) return;
    m_firstShow = false;
    FillSamplingTimes();
    ReadTriggerSettings();
    RestoreSettings();
    if (m_device.IsOffline()) m_run->setEnabled(false);
    UpdateTriggerChannel();
}

void CdlgOscTrigger::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    StoreSettings();
}

// ---------------------------------------------------------------------------------------------

CPS_Osc::CPS_Osc(CTesk& device, QWidget* parent) : QWidget(parent, Qt::Window), m_device(device) {
    setWindowTitle(QStringLiteral("Oscilloscope"));
    // The plot and the trigger dialog are made before the pages, because the page's constructor
    // and the function generator pages below receive the sheet or the trigger dialog.
    m_scope = new CdlgOsc(device, this);
    m_trigger = new CdlgOscTrigger(device, *this, this);
    m_tabs = new QTabWidget;
    m_panes = new CPP_OscPanes(device, *this);
    m_panes->MakeChildOf(m_tabs);
    // The combos, the cursors dialog and the four buttons belong to the Channels page. The sheet
    // keeps pointers to them, so that page must live as long as the sheet.
    for (int c = 0; c < osc_vars::kChannels; ++c) m_channels[c] = m_panes->ChannelCombo(c);
    m_cursors = &m_panes->Cursors();
    m_load = m_panes->Button(kLoad);
    m_save = m_panes->Button(kSave);
    m_viewButton = m_panes->Button(kViewMode);
    m_options = m_panes->Button(kOptions);
    connect(m_load, &QPushButton::clicked, this, [this] { OnLoad(); });
    connect(m_save, &QPushButton::clicked, this, [this] { OnSave(); });
    connect(m_viewButton, &QPushButton::clicked, this, [this] { SetViewMode(!ViewMode()); });
    connect(m_options, &QPushButton::clicked, this, [this] { OnOptions(); });
    AddPage(kChannelsPage, m_panes, QStringLiteral("Channels"));
    // Pages other folders registered for every show (the loops settings page among them).
    for (const scope::OscPageEntry& e : Registry())
        if (!e.tuningOnly && e.build && !Page(e.kind) && EntryOf(e.kind))
            if (QWidget* built = e.build(device, *this)) AddPage(e.kind, built, e.title);
    // The function generator is the sheet's own page: the one for drives with a system manager or the
    // one for drives without.
    if (!m_device.m_hasSystemManager) {
        m_stimulus = new CPP_OscStimulus(m_device, m_trigger);
        m_stimulus->MakeChildOf(m_tabs);
        // Lets the function generator apply a whole preset through the sheet, which also sets
        // channels and trigger. The page for drives with a system manager gets no such callback.
        m_stimulus->SetPresetApplier([this](const std::string& name) { ApplyPreset(name); });
        m_stimulus->SetRunEnded([this] { CloseAfterRun(); });
        m_stimulus->SetEditLock([this](bool editing) { LockForEdit(m_stimulus, editing); });
        AddPage(kStimulusPage, m_stimulus, QStringLiteral("Function generator"));
    } else {
        m_stimulusSM = new CPP_OscStimulusSM(m_device, m_trigger);
        m_stimulusSM->MakeChildOf(m_tabs);
        m_stimulusSM->SetRunEnded([this] { CloseAfterRun(); });
        m_stimulusSM->SetEditLock([this](bool editing) { LockForEdit(m_stimulusSM, editing); });
        AddPage(kStimulusSMPage, m_stimulusSM, QStringLiteral("Function generator"));
    }

    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setWidget(m_tabs);
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    // The wheel events go to the viewport and not to the scroll area, so the filter has to sit
    // there for eventFilter to see them.
    m_scrollArea->viewport()->installEventFilter(this);

    auto* buttons = new QHBoxLayout;
    const std::pair<int, const char*> kButtons[] = {{kSaveAll, "Save all parameters"},
                                                    {kShowErrors, "Show errors"},
                                                    {kHelp, "Help"},
                                                    {kWrite, "Write"},
                                                    {kCancel, "Cancel"},
                                                    {kClose, "Close"}};
    for (const auto& [id, text] : kButtons) {
        auto* b = new QPushButton(QString::fromLatin1(text), this);
        b->setProperty("controlId", id);
        // The stretch stands before Help, so the first two buttons stay at the left edge and the
        // rest move to the right.
        if (id == kHelp) buttons->addStretch(1);
        buttons->addWidget(b);
        // Write and Cancel belong to a page's edit mode; LockForEdit shows them when it begins and
        // hides them when it ends.
        if (id == kWrite || id == kCancel) b->hide();
    }
    connect(static_cast<QPushButton*>(Button(kClose)), &QPushButton::clicked, this, &QWidget::close);
    connect(static_cast<QPushButton*>(Button(kWrite)), &QPushButton::clicked, this, [this] { OnWrite(); });
    connect(static_cast<QPushButton*>(Button(kCancel)), &QPushButton::clicked, this, [this] { OnCancel(); });
    connect(static_cast<QPushButton*>(Button(kHelp)), &QPushButton::clicked, this, [this] { OnHelp(); });
    connect(static_cast<QPushButton*>(Button(kShowErrors)), &QPushButton::clicked, this, [this] { OnShowErrors(); });
    connect(static_cast<QPushButton*>(Button(kSaveAll)), &QPushButton::clicked, this,
            [this] { m_device.AskSaveParameters(platform::WindowHandle(), nullptr); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_scrollArea, 1);
    layout->addLayout(buttons);

    // The acquisition's messages come from the watch-and-data thread: they are queued to this thread.
    m_upload = std::make_unique<platform::FunctionTarget>(
        [this](platform::UINT message, platform::WPARAM code, platform::LPARAM value) -> platform::LRESULT {
            if (message != CTesk::kDomainUploadMessage) return 0;
            m_device.Acquisition().UploadProgress(code);
            m_trigger->UploadProgress(static_cast<int>(code), static_cast<int>(value));
            // The cyclic reads go on after a failed transfer as well as after a completed one; if
            // one of the two endings were left out, they would stay paused after it.
            if (code == CTesk::kUploadCompleted || code == CTesk::kUploadFailed) m_device.ResumeCyclicReads();
            return 1;
        });
    // Called from the acquisition's thread, so it touches no widget itself. The sheet is the
    // context object of the queued call, and Qt drops calls still waiting when that object is
    // destroyed.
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
    // Comes after the pages, the trigger dialog and the combo pointers exist, because it fills
    // them all.
    ReloadDescription();
    // A property sheet takes the size of its largest page (the function generator's), so no page
    // opens cut by the scroll area; the Channels page's panes want their natural width.
    const QSize pages = m_tabs->minimumSizeHint();
    const QSize channels = m_panes->sizeHint();
    // Width and height are chosen separately, each the largest of a floor, the tabs' minimum and
    // the Channels page. Tabs of 560 x 500 with channels of 600 x 300 give max(520, 584, 640) =
    // 640 wide and max(470, 560, 390) = 560 high.
    resize(std::max({520, pages.width() + 24, channels.width() + 40}),
           std::max({470, pages.height() + 60, channels.height() + 90}));
}

// Takes the sheet down in the order in which its parts depend on each other: hosted pages first,
// then the link to the acquisition, then the message target. The remaining pages go later with the
// tab widget, as Qt children.
CPS_Osc::~CPS_Osc() {
    // Hosted pages end and go before the oscilloscope they hold.
    EndHostedPages();
    for (auto it = m_pages.begin(); it != m_pages.end();) {
        if (HostedPage(it->widget)) {
            delete it->widget;
            it = m_pages.erase(it);
        } else {
            ++it;
        }
    }
    m_device.Acquisition().scopeRequest = COscAcquisition::kStopped;
    // The acquisition is given an empty callback and an empty handle before the target is
    // destroyed, so it is not left holding a way into a sheet that no longer exists.
    m_device.Acquisition().SetSheet({}, {});
    m_upload->destroyWindow();
}

// The search is recursive and reaches the buttons of the pages and child windows too. An id used
// for one of the sheet's own buttons must therefore not occur there, or the first match could be
// the wrong button. The callers use the result unchecked, so they must ask for ids that exist.
QWidget* CPS_Osc::Button(int id) const {
    for (QWidget* w : findChildren<QPushButton*>())
        if (w->property("controlId").toInt() == id) return w;
    return nullptr;
}

// The tab widget takes ownership of the page; m_pages keeps the kind beside it, since a tab does
// not know its kind. Callers check Page(kind) first where a kind could be added twice.
void CPS_Osc::AddPage(int kind, QWidget* page, const QString& title) {
    m_pages.push_back({kind, page});
    m_tabs->addTab(page, title);
}

void CPS_Osc::RemovePage(int kind) {
    for (auto it = m_pages.begin(); it != m_pages.end(); ++it) {
        if (it->kind != kind) continue;
        // removeTab takes the page out of the tabs but does not delete it, hence the delete on the
        // next line. After the erase the iterator is no longer valid, so the function returns at
        // once.
        m_tabs->removeTab(m_tabs->indexOf(it->widget));
        delete it->widget;
        m_pages.erase(it);
        return;
    }
}

QWidget* CPS_Osc::Page(int kind) const {
    for (const PageSlot& p : m_pages)
        if (p.kind == kind) return p.widget;
    return nullptr;
}

std::vector<int> CPS_Osc::PageKinds() const {
    std::vector<int> kinds;
    for (const PageSlot& p : m_pages) kinds.push_back(p.kind);
    return kinds;
}

// Null while the sheet is hidden, even though a tab is still current. OnWrite and OnCancel use
// this, so they do not act on a page the user cannot see.
QWidget* CPS_Osc::VisiblePage() const {
    QWidget* current = m_tabs->currentWidget();
    return current && isVisible() ? current : nullptr;
}

// Reads the channel variables and sampling times from the device's description and refills the
// controls. Without an OSCILLOSCOPE element the old lists stay and the controls are still
// refreshed from them.
void CPS_Osc::ReloadDescription() {
    osc_vars& vars = m_device.Oscilloscope();
    const CXmlNode* oscilloscope = FindElement(m_device.m_dataElement, "OSCILLOSCOPE");
    if (oscilloscope) {
        vars.ReadChannelVariables(oscilloscope);
        // The scan time is read in both cases: entries added later are made from it.
        uint32_t scan = 0;
        {
            // Locked for this one read. A failed read counts as a scan time of 0, so no half-set
            // value goes into the table.
            std::lock_guard guard(m_device.Lock());
            if (m_device.ReadValue("Logger_Scan_Time", &scan) != 0) scan = 0;
        }
        // Times listed in the description are preferred; without them the table is computed from
        // the scan time. The scan time is then taken back from the table, so osc_vars and the
        // table agree.
        if (m_sampling.ReadDescription(oscilloscope))
            m_sampling.SetLoggerScanTime(static_cast<int32_t>(scan));
        else
            m_sampling.Fill(static_cast<int32_t>(scan));
        vars.loggerScanTime = m_sampling.LoggerScanTime();
    }
    // The channels come first and the trigger's channel list last, because that list is made from
    // the channel titles.
    m_panes->FillChannelCombos();
    m_panes->UpdateChannelControls();
    m_panes->UpdateChannelColors();
    m_trigger->FillSamplingTimes();
    m_trigger->RefillTriggerChannels();
}

void CPS_Osc::ChannelChanged(int channel) { m_panes->OnSelChangeChannel(channel); }

// Keeps the channel combos and the rest of the Channels page in step with the trigger dialog,
// which calls this from EnableControls. Unlocking does not free the combos in view mode, where
// they show a file's titles.
void CPS_Osc::LockChannels(bool locked) {
    for (QComboBox* combo : m_channels) combo->setEnabled(!locked && !ViewMode());
    if (locked)
        m_panes->LockChannelControls();
    else
        m_panes->UnlockChannelControls();
}

// Collects the sizes, the saved positions and the screen into plain numbers, lets the free
// function of the same name decide, and applies the result. It reads the settings, so changes to
// them must be made before the call.
void CPS_Osc::ArrangeWindows() {
    // virtualGeometry spans the whole desktop, so a saved position on a second monitor can still
    // be valid and x or y may be negative. The fixed rectangle stands in when Qt reports no
    // screen.
    const QRect screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->virtualGeometry()
                                                          : QRect(0, 0, 1280, 1024);
    const TeskSettings& s = m_device.Settings();
    ArrangeInput in;
    const QRect sheet = frameGeometry();
    in.sheet = WinRect::At(sheet.x(), sheet.y(), sheet.width(), sheet.height());
    in.scopeWidth = m_scope->frameGeometry().width();
    in.scopeHeight = m_scope->frameGeometry().height();
    in.triggerWidth = m_trigger->frameGeometry().width();
    in.triggerHeight = m_trigger->frameGeometry().height();
    in.vx = screen.x();
    in.vy = screen.y();
    in.vw = screen.width();
    in.sheetX = s.panes.PosX;
    in.sheetY = s.panes.PosY;
    in.scopeX = s.osc.PosX;
    in.scopeY = s.osc.PosY;
    in.savedScopeWidth = s.osc.Width;
    in.savedScopeHeight = s.osc.Height;
    in.triggerX = s.trigger.PosX;
    in.triggerY = s.trigger.PosY;
    const ArrangeResult r = ::ArrangeWindows(in);
    // The frame grows by as much as the window does.
    move(r.sheet.left, r.sheet.top);
    // resize sets the size without the frame while the result includes it, so the difference is
    // added: a frame of 500 around an inner height of 470, to become 560, gives 470 + 60 = 530.
    resize(width(), height() + (r.sheet.Height() - sheet.height()));
    m_scope->move(r.scope.left, r.scope.top);
    // The plot window's size is changed when the result was made from saved values; otherwise the
    // window keeps the size it has.
    if (r.fromSaved) m_scope->resize(r.scope.Width(), r.scope.Height());
    m_trigger->move(r.trigger.left, r.trigger.top);
}

// Routes the wheel through the application's own scroller instead of Qt's scrolling.
bool CPS_Osc::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_scrollArea->viewport() && event->type() == QEvent::Wheel) {
        QScrollBar* bar = m_scrollArea->verticalScrollBar();
        CScroller::Axis& axis = m_scroller.y;
        // A Qt scroll bar ends at the total minus one page, so the total is put together again:
        // contents of 1000 in a view of 400 have a maximum of 600 and a page step of 400. A page
        // of 0 marks contents that fit and need no scrolling.
        axis.page = bar->maximum() > 0 ? bar->pageStep() : 0;
        axis.total = bar->maximum() + bar->pageStep();
        axis.pos = bar->value();
        bool handled = false;
        CScroller::Wheel(axis, static_cast<QWheelEvent*>(event)->angleDelta().y(), kWheelLines, &handled);
        if (handled) bar->setValue(axis.pos);
        // The event is used up even when nothing moved; passed on, the scroll area would scroll a
        // second time by its own rule.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Adds or removes the pages meant for tuning and brings up the page of the mode. One tuning page
// already open counts as all being there, so nothing is added then. Removal deletes the pages, so
// pointers to them must not be kept.
bool CPS_Osc::SetTuningMode(int mode, bool tuning) {
    bool hasTuning = false;
    for (const scope::OscPageEntry& e : Registry())
        if (e.tuningOnly && EntryOf(e.kind) && Page(e.kind)) hasTuning = true;
    if (tuning && !hasTuning) {
        for (const scope::OscPageEntry& e : Registry())
            if (e.tuningOnly && e.build && !Page(e.kind) && EntryOf(e.kind))
                if (QWidget* built = e.build(m_device, *this)) AddPage(e.kind, built, e.title);
    } else if (!tuning && hasTuning) {
        for (const scope::OscPageEntry& e : Registry())
            if (e.tuningOnly && EntryOf(e.kind)) RemovePage(e.kind);
    }
    // Stored before show, because showEvent selects the page from this member.
    m_tuningMode = mode;
    show();
    raise();
    // A sheet that is already open gets no show event, so the page is selected here as well.
    SelectModePage(mode);
    return true;
}

// Tries the kinds in order of preference and takes the first that has a page. In auto tuning on a
// drive without a system manager and without tuning pages, the first three are missing and the
// plain function generator is chosen. The Channels page ends every list and exists from the
// constructor on, so something is always found.
void CPS_Osc::SelectModePage(int mode) {
    std::vector<int> kinds = {kChannelsPage};
    if (mode == kModeFunctionGenerator)
        kinds = {kStimulusSMPage, kStimulusPage, kChannelsPage};
    else if (mode == kModeAutoTuning)  // Fast tuning, else the function generator
        kinds = {kFastTuningPage, kTuningConfigurationPage, kStimulusSMPage, kStimulusPage, kChannelsPage};
    for (const int kind : kinds) {
        if (QWidget* page = Page(kind)) {
            m_tabs->setCurrentWidget(page);
            return;
        }
    }
}

// Spreads one preset over the channels, the trigger, the function generator and the registered
// pages, in that order. The name is looked up in the configuration kept since the first show; an
// unknown name changes nothing.
void CPS_Osc::ApplyPreset(const std::string& name) {
    const CXmlNode* preset = FindPreset(m_configuration.get(), name);
    if (!preset) return;
    ApplyPresetChannels(*preset);
    m_trigger->ApplyPreset(*preset, false);
    // A request for the next plot: the new channels have no data yet, so the fitting has to wait
    // until they are drawn.
    m_panes->autoscaleAfterPreset = true;
    // For these names the channels and the trigger are already set at this point; the generator
    // and the other pages keep their values.
    if (PresetLeavesStimulus(name)) return;
    if (m_stimulus) m_stimulus->ApplyPreset(*preset);
    for (const PageSlot& p : m_pages)
        if (const scope::OscPageEntry* e = EntryOf(p.kind); e && e->applyPreset) e->applyPreset(p.widget, *preset);
}

// Builds "file::/page" for the page in front. A hosted page's own topic comes first, then the
// table by page kind, and last a general topic chosen by the kind of device.
std::string CPS_Osc::HelpTopic() const {
    QWidget* visible = m_tabs->currentWidget();
    if (const ISheetPage* hosted = HostedPage(visible))
        if (std::string topic = hosted->HelpTopic(); !topic.empty()) return topic;
    int kind = kChannelsPage;
    for (const PageSlot& p : m_pages)
        if (p.widget == visible) kind = p.kind;
    const bool hv = m_device.m_deviceKind == 1 || m_device.m_deviceKind == 7 || m_device.m_deviceKind == 8;
    struct Topic {
        int kind;
        const char *hvFile, *hvPage, *otherFile, *otherPage;
    };
    static const Topic kTopics[] = {
        {kLoopSettingsPage, "SolvaneHV.chm", "ID_SEZ_DetailedTuning.html", "TeskDrive.chm", "ID_PAR_TuningGain.html"},
        {kStimulusPage, "SolvaneHV.chm", "ID_SEZ_FunctionGenerator.html", "TeskDrive.chm",
         "ID_SECT_TeskSTaratura.html"},
        {kStimulusSMPage, "SolvaneHV.chm", "ID_SEZ_FunctionGenerator.html", "TeskDrive.chm",
         "ID_SECT_TeskSTaratura.html"},
        {kTuningConfigurationPage, "TeskDrive.chm", "ID_PAR_VelocityAutoTuning.html", nullptr, nullptr},
        {kFastTuningPage, "SolvaneHV.chm", "ID_SEZ_FastTuning.html", nullptr, nullptr},
        {kGainsCalculationPage, "SolvaneHV.chm", "ID_SEZ_GainCalculation.html", nullptr, nullptr},
        {kResonanceEstimatorPage, "SolvaneHV.chm", "ID_SEZ_ResonanceEstimator.html", nullptr, nullptr},
        {kTuningCurrentPage, "SolvaneHV.chm", "ID_SEZ_RLEstimator.html", nullptr, nullptr},
        {kInertiaEstimatorPage, "SolvaneHV.chm", "ID_SEZ_InertiaEstimator.html", nullptr, nullptr},
        {kTuningMotionPage, "TeskDrive.chm", "ID_SEZ_TuningMotion.html", nullptr, nullptr},
    };
    for (const Topic& t : kTopics) {
        if (t.kind != kind) continue;
        // Rows with a second file send the other devices there. Rows with null in its place use
        // the first pair for every device: the fast tuning page on device kind 4 still gets the
        // first file and page.
        const bool other = !hv && t.otherFile;
        return strprintf("%s::/%s", other ? t.otherFile : t.hvFile, other ? t.otherPage : t.hvPage);
    }
    if (hv) return "SolvaneHV.chm::/ID_SEZ_OscChannel.html";
    if (m_device.m_deviceKind == 4) return "Grenn.chm::/index.html";
    return "TeskDrive.chm::/ID_PAROscilloscope.html";
}

void CPS_Osc::OnHelp() {
    if (HelpOpener()) HelpOpener()(HelpTopic());
}

void CPS_Osc::OnShowErrors() {
    // The errors window is the frame's: the device object's owner shows it.
    if (ITeskOwner* owner = m_device.Owner()) owner->StartErrorsTimer(1000);
}

// While a page is being edited the user can leave it through Write or Cancel only: the other tabs,
// Close and the saving of parameters are disabled. With the edited page at index 2, tabs 0, 1 and
// 3 are disabled; when the edit ends keep is -1 and every tab is enabled again.
void CPS_Osc::LockForEdit(QWidget* page, bool editing) {
    Button(kWrite)->setVisible(editing);
    Button(kCancel)->setVisible(editing);
    Button(kClose)->setEnabled(!editing);
    Button(kSaveAll)->setEnabled(!editing);
    const int keep = editing ? m_tabs->indexOf(page) : -1;
    for (int i = 0; i < m_tabs->count(); ++i) m_tabs->setTabEnabled(i, keep < 0 || i == keep);
    m_device.m_pageEditing = editing;
}

// Looks for whoever handles the visible page: the sheet's own generator page, then a hosted page,
// then the write function of a registry entry. The message and the cancel at the end apply when
// none was found or the sheet is hidden.
void CPS_Osc::OnWrite() {
    QWidget* visible = VisiblePage();
    // The function generator pages are the sheet's own.
    if (visible && (visible == m_stimulus || visible == m_stimulusSM)) {
        bool wrote = false;
        // WriteProfile returns its success and reports separately whether parameters were written,
        // while WriteEndOptions gives one result for both. paramsWritten collects the outcome over
        // the whole session, so a later write without changes does not clear it.
        if (visible == m_stimulus ? m_stimulus->WriteProfile(&wrote) : (wrote = m_stimulusSM->WriteEndOptions()))
            paramsWritten = paramsWritten || wrote;
        return;
    }
    if (ISheetPage* hosted = HostedPage(visible)) {
        hosted->OnSheetWrite();
        return;
    }
    for (const PageSlot& p : m_pages) {
        if (p.widget != visible) continue;
        if (const scope::OscPageEntry* e = EntryOf(p.kind); e && e->write) {
            e->write(p.widget);
            return;
        }
    }
    platform::messageBox("write failed; please retry again", "Write button",
                         platform::MB_OK | platform::MB_ICONEXCLAMATION);
    OnCancel();
}

// Searches in the same order as OnWrite, so both buttons reach the same page. A page without a
// cancel function is left alone and no message is shown.
void CPS_Osc::OnCancel() {
    QWidget* visible = VisiblePage();
    if (visible && visible == m_stimulus) {
        m_stimulus->SetEditMode(false);
        return;
    }
    if (visible && visible == m_stimulusSM) {
        m_stimulusSM->CancelEndOptions();
        return;
    }
    if (ISheetPage* hosted = HostedPage(visible)) {
        hosted->OnSheetCancel();
        return;
    }
    for (const PageSlot& p : m_pages)
        if (p.widget == visible)
            if (const scope::OscPageEntry* e = EntryOf(p.kind); e && e->cancel) e->cancel(p.widget);
}

// Runs on every show, while the configuration and the window layout are set up on the first show
// alone. The sheet object survives a close, so on a later show the windows appear where they were
// left.
void CPS_Osc::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    Button(kShowErrors)->setVisible(!m_device.IsOffline());
    setWindowTitle(Q("Oscilloscope - " + m_device.m_descriptionText));
    if (!m_arranged) {
        m_arranged = true;
        m_configuration = std::make_unique<CXmlNode>();
        if (const CXmlNode* stimulus = FindElement(m_device.m_dataElement, "STIMULUS"))
            m_configuration->CopyFrom(stimulus);
        ArrangeWindows();
    }
    m_scope->show();
    m_trigger->show();
    // The scope window's first show gives the channels their colours.
    m_panes->UpdateChannelColors();
    SelectModePage(m_tuningMode);
}

void CPS_Osc::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // closeEvent takes the two windows down itself after it has stored their positions, so a hide
    // that arrives while it does so must not interfere.
    if (m_closing) return;
    m_scope->hide();
    m_trigger->hide();
}

// Called after every run of the function generator. It acts only when closeEvent put the close off
// for that run, and then starts closeEvent again from the top.
void CPS_Osc::CloseAfterRun() {
    if (!m_closePending) return;
    m_closePending = false;
    close();
}

// Closing can be refused or put off, so the checks come before anything is stopped or stored. View
// mode ends first, so that the plot settings saved further down belong to the live traces and not
// to the viewed file.
void CPS_Osc::closeEvent(QCloseEvent* event) {
    if (ViewMode()) SetViewMode(false);
    // A page in edit mode keeps the sheet (its Close button is disabled then).
    if (!Button(kClose)->isEnabled()) {
        event->ignore();
        return;
    }
    // A run of the function generator ends first (stop, standstill, the safe end); the sheet hides then.
    if ((m_stimulus && m_stimulus->CloseRun()) || (m_stimulusSM && m_stimulusSM->CloseRun())) {
        m_closePending = true;
        event->ignore();
        return;
    }
    // A hosted page's procedure ends through its safe end before the sheet goes.
    EndHostedPages();
    // Only a real close stops the upload.
    m_device.StopRunningUpload();
    m_closing = true;
    // Positions are taken from a visible sheet alone; closing one that is already hidden keeps the
    // values stored before.
    if (isVisible()) {
        TeskSettings& s = m_device.Settings();
        s.panes.PosX = x();
        s.panes.PosY = y();
        s.osc.PosX = m_scope->x();
        s.osc.PosY = m_scope->y();
        s.osc.Width = m_scope->width();
        s.osc.Height = m_scope->height();
        s.trigger.PosX = m_trigger->x();
        s.trigger.PosY = m_trigger->y();
    }
    m_trigger->StopTrigger();
    // Hiding the dialog runs its hideEvent, which stores the trigger settings. This follows
    // StopTrigger, so the acquisition has been asked to stop first.
    m_trigger->hide();
    m_cursors->CloseCursors();
    if (m_panes->Memory().isVisible()) m_panes->Memory().SendCommand(ui::IDCANCEL, ui::BN_CLICKED);
    m_scope->Destroy();
    m_closing = false;
    // Tells the main panel that the sheet has closed and, in wParam, whether parameters were
    // written since the last close. The flag is read before it is cleared for the next session.
    platform::postMessage(m_mainPanel, kSetupClosedMessage, paramsWritten ? 1 : 0, 0);
    paramsWritten = false;
    event->accept();
}

void CPS_Osc::OnTriggerStatus(int code, int value) {
    // Saving and view mode wait for the acquisition to stop.
    if (code == COscAcquisition::kArm || code == COscAcquisition::kSuspended || code == COscAcquisition::kStopped) {
        // Both buttons are disabled at the arm code and enabled again at suspended or stopped. The
        // codes in between do not touch them, so they stay disabled throughout the acquisition.
        m_save->setEnabled(code != COscAcquisition::kArm);
        m_viewButton->setEnabled(code != COscAcquisition::kArm);
    }
    m_trigger->ShowStatus(code, value);
}

void CPS_Osc::OnLoad() {
    ITeskOwner* owner = m_device.Owner();
    if (!owner) return;
    const std::string path = owner->ChooseFile(false, "", "", "Graphic file (*.grd)|*.grd|osc file (*.osc)|*.osc||");
    if (path.empty()) return;
    // The Y references are refilled after a result of 0, since the loaded traces may have other
    // titles and units.
    if (LoadFile(path) == 0) m_cursors->FillYReference();
}

void CPS_Osc::OnSave() {
    // Cleared so that the description of an earlier save or of a loaded file does not end up in
    // the new one. What is entered here goes into the file written by SaveFile.
    m_description.clear();
    CdlgOscSaveInfo info("Save graph", m_description, nullptr);
    info.DoModal();
    ITeskOwner* owner = m_device.Owner();
    if (!owner) return;
    const std::string path =
        owner->ChooseFile(true, "Save graph", "", "Graphic file (*.grd)|*.grd|csv file (*.csv)|*.csv||");
    if (!path.empty()) SaveFile(path);
}

void CPS_Osc::OnOptions() {
    // Disabled while the dialog runs, so a second one cannot be opened from the same button.
    m_options->setEnabled(false);
    CdlgOscDisplayOptions options(m_device, m_scope->Ctrl(), this);
    // Its anchor radios act on the channels at once.
    options.unhandledCommand = [this](int id, int notification) {
        if (notification != ui::BN_CLICKED ||
            (id != CdlgOscDisplayOptions::kOnMedium && id != CdlgOscDisplayOptions::kOnZero))
            return false;
        // The difference of the ids is the anchor number OnAnchor expects, 0 for the medium value
        // and 1 for zero. The two radio ids must therefore stay consecutive, in this order.
        m_panes->OnAnchor(id - CdlgOscDisplayOptions::kOnMedium);
        return true;
    };
    options.DoModal();
    m_options->setEnabled(true);
}

void CPS_Osc::OnDataReady() {
    // In view mode osc_vars holds the traces of a file; applying a snapshot would overwrite what
    // the user is looking at.
    if (ViewMode()) return;
    m_device.Acquisition().ApplySnapshot(m_device.Oscilloscope());
    m_panes->OnDataReady();
}

// ---- files ----

oscfile::Creator CPS_Osc::Creator() const {
    return {"SolvaneHVSuite",
            strprintf("%d.%d.%d.%d", SOLVANE_VERSION_MAJOR, SOLVANE_VERSION_MINOR, SOLVANE_VERSION_PATCH, 0)};
}

bool CPS_Osc::ViewMode() const { return m_device.Oscilloscope().viewMode; }

// Entering view mode writes the live traces and plot settings into a document kept in memory;
// leaving it reads them back through the same code as a file. Asking for the mode already set does
// nothing, so a second call cannot replace the kept document with a file's traces.
void CPS_Osc::SetViewMode(bool view) {
    osc_vars& vars = m_device.Oscilloscope();
    if (view == vars.viewMode) return;
    if (view) {
        CXmlDocument doc;
        std::array<const CGraphTrace*, 4> acquired{};
        // A trace with a negative id holds no acquired channel; its place stays null, and the
        // writer gets four places in channel order.
        for (size_t c = 0; c < 4; ++c)
            if (vars.channelTrace[c].m_id >= 0) acquired[c] = &vars.channelTrace[c];
        oscfile::WriteGraph(doc, Creator(), m_scope->Ctrl().SaveSettings(), m_description, vars.timeTrace, acquired);
        doc.GetXml(m_viewDocument);
        vars.viewMode = true;
        m_panes->ShowViewMode(true);
    } else {
        // The flag is cleared before the traces are shown, because ShowLoadedTraces enables the
        // combos according to it.
        vars.viewMode = false;
        m_panes->ShowViewMode(false);
        CXmlDocument doc;
        if (!m_viewDocument.empty() && doc.LoadXml(m_viewDocument) == S_OK) {
            const oscfile::GraphRead r = oscfile::ReadGraph(doc, vars.timeTrace, vars.channelTrace);
            if (r.result == 0) ShowLoadedTraces(r.plotSettings);
        }
        vars.BuildChannelOrder();
    }
    m_trigger->SetViewMode(view);
    // Comes after the trigger dialog has switched, and sets the combos from both conditions: the
    // acquisition has to be stopped and view mode has to be off.
    LockChannels(!m_trigger->TriggerStopped());
    m_cursors->FillYReference();
    if (!view && !m_description.empty()) {
        CdlgOscSaveInfo info("Load oscilloscope data", m_description, this);
        info.DoModal();
    }
}

// Moves traces that were read into osc_vars to the plot and the combos. The plot settings go
// first, since names and offsets set before them could be replaced by the saved ones.
void CPS_Osc::ShowLoadedTraces(const std::string& plotSettings) {
    osc_vars& vars = m_device.Oscilloscope();
    CScopeCtrlModel& m = m_scope->Ctrl().Model();
    if (!plotSettings.empty()) m.LoadSettings(plotSettings.c_str());
    for (int c = 0; c < osc_vars::kChannels; ++c) {
        const CGraphTrace& t = vars.channelTrace[static_cast<size_t>(c)];
        vars.channelTitle[static_cast<size_t>(c)] = t.m_title;
        if (CGraphElement* e = m.GetElementById(c)) {
            e->Name = t.m_title;
            e->ZeroMarker = 1;
            e->Offset = t.m_offset;
        }
        m.ClearElementPoints(c);
        const uint32_t n = std::min(t.m_values->GetCount(), vars.timeTrace.m_values->GetCount());
        for (uint32_t i = 0; i < n; ++i) m.AddPoint(c, vars.timeTrace.m_values->At(i), t.m_values->At(i));
        QComboBox* combo = m_channels[c];
        int index = combo->findText(Q(t.m_title));
        // A file can name a variable this drive does not have. Its title is added with -1 as data,
        // so the combo can show it although no variable stands behind it.
        if (index < 0 && !t.m_title.empty()) {
            combo->addItem(Q(t.m_title), -1);
            index = combo->count() - 1;
        }
        combo->setCurrentIndex(std::max(index, 0));
        combo->setEnabled(t.m_values->GetCount() > 0 && !ViewMode());
    }
    m_scope->Ctrl().InvalidatePlot();
    m_scope->Ctrl().update();
}

// Reads either format into osc_vars and returns 0, or shows a message and returns the error code,
// 11 for a file that is not valid XML. An extension other than the two known ones also gives 0,
// with nothing loaded.
int CPS_Osc::LoadFile(const std::string& path) {
    const std::string caption = strprintf("Error reading '%s'", path.c_str());
    const size_t dot = path.rfind('.');
    std::string extension = dot == std::string::npos ? std::string() : path.substr(dot + 1);
    // The cast to unsigned char is needed because tolower is undefined for the negative values a
    // plain char can have. "GRD" and "grd" then select the same reader.
    for (char& ch : extension) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    CXmlDocument doc;
    if (doc.Load(path) != S_OK) {
        platform::messageBox("bad xml file", caption, platform::MB_OK | platform::MB_ICONSTOP);
        return 11;
    }
    osc_vars& vars = m_device.Oscilloscope();
    if (extension == "grd") {
        const oscfile::GraphRead r = oscfile::ReadGraph(doc, vars.timeTrace, vars.channelTrace);
        if (r.result != 0) {
            platform::messageBox(r.message, "Error reading graphic", platform::MB_OK | platform::MB_ICONSTOP);
            return r.result;
        }
        m_description = r.description;
        if (!m_description.empty()) {
            CdlgOscSaveInfo info("Load oscilloscope data", m_description, this);
            info.DoModal();
        }
        ShowLoadedTraces(r.plotSettings);
    } else if (extension == "osc") {
        // The legacy reader gets the titles of the drive's variables, so that it can compare the
        // file's channels with what this drive knows.
        std::vector<std::string> titles;
        for (const ComboChannelsTypes& v : vars.channelVars) titles.push_back(v.Title);
        const oscfile::LegacyRead r = oscfile::ReadLegacy(doc, titles);
        if (!r.information.empty())
            platform::messageBox(r.information, caption, platform::MB_OK | platform::MB_ICONINFORMATION);
        if (r.result != 0) {
            platform::messageBox(
                r.message, caption,
                platform::MB_OK | (r.icon == oscfile::LegacyRead::kExclamation ? platform::MB_ICONEXCLAMATION
                                                                               : platform::MB_ICONSTOP));
            return r.result;
        }
        LoadLegacy(r);
    } else {
        return 0;
    }
    const CGraphValues& time = *vars.timeTrace.m_values;
    if (time.GetCount() > 1) {
        // Truncated to whole microseconds, but not below the step the file's times name (249 us is stored
        // as 0.000249 s, whose product is 248.99999999999997); a step no count can hold is not shown.
        const double us = TruncateToWhole((time.At(1) - time.At(0)) * 1000000);
        // Checked before the cast, because converting a double outside the range of uint32_t is
        // undefined. A NaN fails both comparisons and is skipped too.
        if (us >= 0 && us <= std::numeric_limits<uint32_t>::max())
            m_trigger->ShowSamplingTime(static_cast<uint32_t>(us));
    }
    return 0;
}

// Rebuilds an acquisition from raw samples, as if it had just been uploaded: channels are
// assigned, buffers allocated, samples converted to user values and then plotted. Plot settings
// and description are optional in the file.
void CPS_Osc::LoadLegacy(const oscfile::LegacyRead& r) {
    osc_vars& vars = m_device.Oscilloscope();
    if (!r.description.empty()) {
        m_description = r.description;
        CdlgOscSaveInfo info("Load oscilloscope data", m_description, this);
        info.DoModal();
    }
    if (r.hasPlotSettings) m_scope->Ctrl().LoadSettings(r.plotSettings.c_str());
    // Reset comes before the file's prescaler and scan time are stored; the other way round it
    // could wipe them.
    vars.Reset();
    if (r.hasPrescaler) vars.prescaler = r.prescaler;
    vars.loggerScanTime = r.loggerScanTime;
    const bool view = vars.viewMode;
    vars.viewMode = false;
    // All channels are emptied first, so a channel the file does not use keeps no variable from
    // before.
    for (int c = 0; c < osc_vars::kChannels; ++c) vars.SetChannelVariable(c, std::string(), false);
    for (const oscfile::LegacyChannel& c : r.channels) {
        vars.SetChannelVariable(c.channel, c.title, true);
        const int index = vars.FindVariable(c.title);
        vars.SetChannelUnit(c.channel, index >= 0 ? vars.channelVars[static_cast<size_t>(index)].ua : std::string());
    }
    vars.viewMode = view;
    vars.BuildChannelOrder();
    if (r.hasPrescaler && m_sampling.Title(static_cast<uint32_t>(r.prescaler)).empty()) {
        m_sampling.AddSamplingTime(static_cast<uint32_t>(r.prescaler));
        m_trigger->FillSamplingTimes();
    }
    vars.AllocBuffers(r.pointsPerChannel);
    COscAcquisition& acq = m_device.Acquisition();
    for (const oscfile::LegacyChannel& c : r.channels) {
        CGraphTrace& trace = vars.channelTrace[static_cast<size_t>(c.channel)];
        const int index = vars.FindVariable(c.title);
        // Without a buffer or a known variable the samples cannot be stored or scaled, so this
        // channel stays empty and the others go on.
        if (trace.m_id < 0 || index < 0) continue;
        vars.uploadOk[static_cast<size_t>(trace.m_id)] = true;
        // Two numberings meet here: c.channel picks the trace, while the trace's m_id picks its
        // raw buffer and its upload flag.
        vars.rawBuffer[static_cast<size_t>(trace.m_id)] = c.samples;
        std::vector<double> values;
        values.reserve(c.samples.size());
        for (const uint32_t raw : c.samples)
            values.push_back(acq.RawToUserValue(raw, &vars.channelVars[static_cast<size_t>(index)]));
        static_cast<CGraphValuesList*>(trace.m_values.get())->Assign(std::move(values));
    }
    vars.SetTimeAxis();
    for (int c = 0; c < osc_vars::kChannels; ++c) {
        QComboBox* combo = m_channels[c];
        const int index = combo->findText(Q(vars.channelTitle[static_cast<size_t>(c)]));
        combo->setCurrentIndex(std::max(index, 0));
    }
    m_scope->ShowTraces();
}

// The extension decides the format: a csv path gets text rows, anything else gets the graph
// document. The result is false when writing failed, after a message.
bool CPS_Osc::SaveFile(const std::string& chosen) {
    const QString trimmed = Q(chosen).trimmed();
    const std::string path = trimmed.toStdString();
    osc_vars& vars = m_device.Oscilloscope();
    std::array<const CGraphTrace*, 4> acquired{};
    for (size_t c = 0; c < 4; ++c)
        if (vars.channelTrace[c].m_id >= 0) acquired[c] = &vars.channelTrace[c];
    std::string error;
    if (oscfile::IsCsvPath(path)) {
        // The decimal symbol of the rows: the user's choice kept in the settings.
        std::string& setting = m_device.Settings().ExportCvsDecimalSymbol;
        const std::string locale = QString(QLocale::system().decimalPoint()).toStdString();
        char decimal = '.';
        // The choice falls in three ways: follow the system, a fixed comma, or a fixed full stop.
        // Any other stored text, or "PC_DEFAULT" without a system symbol, leads to the questions
        // below, and their answer is stored so that the next export does not ask again.
        if (setting == "PC_DEFAULT" && !locale.empty()) {
            decimal = locale[0];
        } else if (setting == ",") {
            decimal = ',';
        } else if (setting == ".") {
            decimal = '.';
        } else {
            bool decided = false;
            if (!locale.empty() &&
                platform::messageBox(strprintf("User PC default decimal symbol is '%s'; Confirm?", locale.c_str()),
                                     "CVS file export", platform::MB_YESNO) == platform::IDYES) {
                decimal = locale[0];
                // Stores the rule and not the character, so a later change of the system's symbol
                // is followed.
                setting = "PC_DEFAULT";
                decided = true;
            }
            if (!decided) {
                const bool comma =
                    platform::messageBox(
                        "Press 'YES' for comma decimal symbol, otherwise press 'NO' for full-stop decimal symbol",
                        "CVS file export", platform::MB_YESNO) == platform::IDYES;
                decimal = comma ? ',' : '.';
                setting = comma ? "," : ".";
            }
        }
        QComboBox* sampling = qobject_cast<QComboBox*>(m_trigger->Item(CdlgOscTrigger::kSampling));
        const std::string text = oscfile::FormatCsv(Creator(), m_description, sampling->currentText().toStdString(),
                                                    vars.timeTrace, acquired, decimal);
        if (!platform::writeFileAtomically(path, text, &error)) {
            platform::messageBox("Errore apertura file", "OscFileExport", platform::MB_OK | platform::MB_ICONSTOP);
            return false;
        }
        return true;
    }
    CXmlDocument doc;
    oscfile::WriteGraph(doc, Creator(), m_scope->Ctrl().SaveSettings(), m_description, vars.timeTrace, acquired);
    if (doc.Save(path) != S_OK) {
        platform::messageBox(strprintf("Error writing '%s'", path.c_str()), "Save graph",
                             platform::MB_OK | platform::MB_ICONSTOP);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------

namespace scope {

// Replaces an entry of the same kind in its old place, so the order of the tabs does not change.
// An ordinary page must be registered before the sheet is built, since the constructor adds those
// once; a tuning page is looked up when tuning mode is turned on.
void RegisterOscPage(OscPageEntry entry) {
    for (OscPageEntry& e : Registry())
        if (e.kind == entry.kind) {
            e = std::move(entry);
            return;
        }
    Registry().push_back(std::move(entry));
}

// Pages already open stay in the sheet but lose their write, cancel and preset functions, which
// are looked up in the registry at each use.
void ClearOscPages() { Registry().clear(); }

void SetHelpOpener(std::function<void(const std::string& topic)> opener) { HelpOpener() = std::move(opener); }

namespace {
// One sheet serves all callers. The device and the parent of the first call are kept and later
// arguments are ignored, so switching to another device takes CloseOscilloscope first.
CPS_Osc* SheetOf(CTesk& device, QWidget* parent) {
    if (!g_sheet) {
        g_sheet = new CPS_Osc(device, parent);
        // A close must hide the sheet and not delete it, or g_sheet would point to a destroyed
        // object.
        g_sheet->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    return g_sheet;
}
}  // namespace

// Mode 0 leads to the Channels page, and the tuning pages of an earlier ShowTuning are removed.
void ShowOscilloscope(CTesk* device, QWidget* parent) {
    if (device) SheetOf(*device, parent)->SetTuningMode(0, false);
}

void ShowTuning(CTesk* device, QWidget* parent) {
    if (device) SheetOf(*device, parent)->SetTuningMode(CPS_Osc::kModeAutoTuning, true);
}

CPS_Osc* OscilloscopeSheet() { return g_sheet; }

// Deleting does not pass through closeEvent, so the layout is not stored and the main panel gets
// no closing message. Without a sheet this does nothing, since deleting null is allowed.
void CloseOscilloscope() {
    delete g_sheet;
    g_sheet = nullptr;
}

void ResetOscilloscopePositions(CTesk* device) {
    if (!device) return;
    // The stored layout is reset before the windows are arranged, because ArrangeWindows takes its
    // positions from these settings.
    CKindSettings::ApplyResetWindowLayout(device->Settings());
    if (g_sheet && g_sheet->isVisible()) g_sheet->ArrangeWindows();
}

}  // namespace scope
