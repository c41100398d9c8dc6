/*
 * Runs the function generator dialog, which drives a speed, torque or position loop with a test
 * signal, or the profile generator with a target, while the oscilloscope records. The chosen
 * command, cached in m_applyTo, decides which controls are live; a preset, the saved settings or
 * the drive fills them. Two timers refresh the status and profile fields, and edit mode stops both
 * while the user types. A start checks its input, starts the acquisition and then hands the motion
 * to m_movement, whose messages report errors and the end. m_refreshing keeps the dialog's own
 * writes from counting as user input.
 */
#include "scope/OscStimulus.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <cmath>

#include "device/description/DescriptionTables.h"
#include "device/motion/MotionScope.h"
#include "device/values/NumberText.h"
#include "device/tesk/Tesk.h"
#include "device/values/ValueText.h"
#include "platform/Clock.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "xml/XmlDocument.h"
#include "scope/OscSheet.h"
#include "ui/ComboReadState.h"
#include "ui/WinTypes.h"

namespace {

// Values of the TuningRegulatorCommand entries, which FillList keeps as item data in the kApplyTo
// combo. Layout, preset, write and start branch on them. In the layout a value outside these five,
// such as the 0 that CurrentData gives for no selection, ends in DisableAllControls.
constexpr int32_t kSpeedLoop = 10, kTorqueLoop = 20, kPositionLoop = 30;
constexpr int32_t kVelocityProfile = 40, kPositionProfile = 50;
const char* const kCaption = "Start button";
// The movement controls whose states a start keeps, in this order.
constexpr int kMovementControls[10] = {CPP_OscStimulus::kForward,         CPP_OscStimulus::kBackward,
                                       CPP_OscStimulus::kForwardBackward, CPP_OscStimulus::kDelay,
                                       CPP_OscStimulus::kDelayLabel,      CPP_OscStimulus::kDelayUnit,
                                       CPP_OscStimulus::kAbsolute,        CPP_OscStimulus::kRelative,
                                       CPP_OscStimulus::kRepetitive,      CPP_OscStimulus::kSingle};

// The profile generator's and movement's controls, which only the profiles use.
constexpr int kProfileAndMovementIds[] = {CPP_OscStimulus::kProfileFrame,
                                          CPP_OscStimulus::kAccelerationLabel,
                                          CPP_OscStimulus::kAcceleration,
                                          CPP_OscStimulus::kAccelerationUnit,
                                          CPP_OscStimulus::kDecelerationLabel,
                                          CPP_OscStimulus::kDeceleration,
                                          CPP_OscStimulus::kDecelerationUnit,
                                          CPP_OscStimulus::kVelocityUnit,
                                          CPP_OscStimulus::kTargetVelocityLabel,
                                          CPP_OscStimulus::kVelocity,
                                          CPP_OscStimulus::kProfileTypeLabel,
                                          CPP_OscStimulus::kProfileType,
                                          CPP_OscStimulus::kTargetPositionLabel,
                                          CPP_OscStimulus::kTargetPosition,
                                          CPP_OscStimulus::kTargetPositionUnit,
                                          CPP_OscStimulus::kMovementFrame,
                                          CPP_OscStimulus::kSingle,
                                          CPP_OscStimulus::kRepetitive,
                                          CPP_OscStimulus::kForward,
                                          CPP_OscStimulus::kBackward,
                                          CPP_OscStimulus::kForwardBackward,
                                          CPP_OscStimulus::kDelay,
                                          CPP_OscStimulus::kDelayLabel,
                                          CPP_OscStimulus::kDelayUnit,
                                          CPP_OscStimulus::kRelative,
                                          CPP_OscStimulus::kAbsolute};

// Returns the absent text itself when the key is missing. Callers that search a combo with the
// result pass a text the list is not expected to hold, so the search fails and the selection
// stays.
std::string Lookup(const std::map<std::string, std::string>& map, const std::string& key, const char* absent) {
    const auto found = map.find(key);
    return found == map.end() ? absent : found->second;
}

void StopBox(const std::string& text, const char* caption, platform::WindowHandle owner) {
    platform::messageBox(text, caption, platform::MB_OK | platform::MB_ICONSTOP, owner);
}

}  // namespace

// The trigger dialog is kept as a plain pointer and is not deleted here. It may be null: OnStart
// then acts as if the acquisition had been refused. The controls exist after construction, but the
// lists are filled and m_movement is made only in OnInitDialog.
CPP_OscStimulus::CPP_OscStimulus(CTesk& device, CdlgOscTrigger* trigger, QWidget* parent)
    : ui::Dialog(parent), m_device(device), m_trigger(trigger) {
    setWindowTitle(QStringLiteral("Function generator"));
    BuildControls();
}

CPP_OscStimulus::~CPP_OscStimulus() {
    // The run's worker ends (and the drive with it) before anything it posts to goes.
    m_movement.reset();
}

void CPP_OscStimulus::BuildControls() {
    using ui::ItemKind;
    auto label = [&](int id, const char* text) { return CreateControl(ItemKind::Static, id, text); };
    auto edit = [&](int id) { return CreateControl(ItemKind::Edit, id); };
    auto* top = new QVBoxLayout(this);
    top->addWidget(new QLabel(QStringLiteral("1. Activate enable input if it is present."), this));
    auto* select = new QHBoxLayout;
    select->addWidget(new QLabel(QStringLiteral("2. Select the function generator:"), this));
    select->addWidget(CreateControl(ItemKind::ComboBox, kApplyTo), 1);
    select->addWidget(CreateControl(ItemKind::CheckBox, kLoadPresets, "Load presets"));
    top->addLayout(select);

    auto* groups = new QHBoxLayout;
    auto* reference =
        static_cast<QGroupBox*>(CreateControl(ItemKind::GroupBox, kReferenceFrame, "Function generator:"));
    auto* rg = new QGridLayout(reference);
    rg->addWidget(label(kReferenceLabel, "Reference:"), 0, 0);
    rg->addWidget(CreateControl(ItemKind::ComboBox, kReference), 0, 1, 1, 2);
    // One entry makes one grid row: label, edit field and unit in columns 0 to 2. The amplitude's
    // unit text is only a start value, which LayoutForCommand replaces with the unit name of the
    // chosen loop; Hz and ms stay.
    const struct {
        int label, field, unit;
        const char *text, *unitText;
    } referenceRows[] = {{kAmplitudeLabel, kAmplitude, kAmplitudeUnit, "Amplitude:", "% of rated current"},
                         {kFrequencyLabel, kFrequency, kFrequencyUnit, "Frequency:", "Hz"},
                         {kDurationLabel, kDuration, kDurationUnit, "Duration:", "ms"}};
    int row = 1;
    for (const auto& r : referenceRows) {
        rg->addWidget(label(r.label, r.text), row, 0);
        rg->addWidget(edit(r.field), row, 1);
        rg->addWidget(label(r.unit, r.unitText), row++, 2);
    }
    // The loop has taken row from 1 to 4, so the stretch falls on the empty row below the three
    // fields and holds them at the top.
    rg->setRowStretch(row, 1);
    rg->setColumnStretch(1, 1);
    groups->addWidget(reference, 2);

    auto* profile = static_cast<QGroupBox*>(CreateControl(ItemKind::GroupBox, kProfileFrame, "Profile generator:"));
    auto* pg = new QGridLayout(profile);
    // The unit texts are placeholders here too: OnShowWindow puts the device's own unit names in
    // their place.
    const struct {
        int label, field, unit;
        const char *text, *unitText;
    } profileRows[] = {{kAccelerationLabel, kAcceleration, kAccelerationUnit, "Profile acceleration:", "accel units"},
                       {kDecelerationLabel, kDeceleration, kDecelerationUnit, "Profile deceleration:", "accel units"},
                       {kProfileVelocityLabel, kVelocity, kVelocityUnit, "Profile velocity:", "speed units"},
                       {kTargetPositionLabel, kTargetPosition, kTargetPositionUnit, "Target position:", "count"}};
    row = 0;
    for (const auto& r : profileRows) {
        auto* l = label(r.label, r.text);
        if (r.label == kProfileVelocityLabel) {
            // One place, two labels: "Target velocity:" stands there for the velocity profile.
            auto* both = new QWidget(profile);
            auto* h = new QHBoxLayout(both);
            h->setContentsMargins(0, 0, 0, 0);
            h->addWidget(l);
            h->addWidget(label(kTargetVelocityLabel, "Target velocity:"));
            pg->addWidget(both, row, 0);
        } else {
            pg->addWidget(l, row, 0);
        }
        pg->addWidget(edit(r.field), row, 1);
        pg->addWidget(label(r.unit, r.unitText), row++, 2);
    }
    // After four table rows row is 4, so the type takes row 4 and the increment leaves row 5 for
    // the movement box, which spans the three columns.
    pg->addWidget(label(kProfileTypeLabel, "Velocity profile type:"), row, 0);
    pg->addWidget(CreateControl(ItemKind::ComboBox, kProfileType), row++, 1, 1, 2);

    auto* movement = static_cast<QGroupBox*>(CreateControl(ItemKind::GroupBox, kMovementFrame, "Movement type:"));
    auto* mg = new QGridLayout(movement);
    mg->addWidget(CreateControl(ItemKind::RadioButton, kSingle, "Single"), 0, 0);
    mg->addWidget(CreateControl(ItemKind::RadioButton, kRepetitive, "Repetetive"), 1, 0);
    mg->addWidget(CreateControl(ItemKind::RadioButton, kForward, "Forward"), 0, 1);
    mg->addWidget(CreateControl(ItemKind::RadioButton, kBackward, "Backward"), 1, 1);
    mg->addWidget(CreateControl(ItemKind::RadioButton, kForwardBackward, "Forward and backward"), 2, 1);
    auto* delay = new QHBoxLayout;
    delay->addWidget(label(kDelayLabel, "Delay time:"));
    delay->addWidget(edit(kDelay));
    delay->addWidget(label(kDelayUnit, "s"));
    mg->addLayout(delay, 3, 1);
    mg->addWidget(CreateControl(ItemKind::RadioButton, kRelative, "Relative"), 0, 2);
    mg->addWidget(CreateControl(ItemKind::RadioButton, kAbsolute, "Absolute"), 1, 2);
    // Qt makes the radio buttons of one parent exclusive among themselves. These seven share the
    // movement box, so without separate groups a click on Forward would clear Single and Relative.
    SetRadioGroup({kSingle, kRepetitive});
    SetRadioGroup({kForward, kBackward, kForwardBackward});
    SetRadioGroup({kRelative, kAbsolute});
    pg->addWidget(movement, row, 0, 1, 3);
    groups->addWidget(profile, 3);
    top->addLayout(groups);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (const auto& [id, text] : {std::pair{kStart, "Start"}, {kStop, "Stop"}, {kDisable, "Disable"}})
        buttons->addWidget(CreateControl(ItemKind::PushButton, id, text));
    top->addLayout(buttons);

    auto* status = new QGridLayout;
    status->addWidget(new QLabel(QStringLiteral("Drive status:"), this), 0, 0);
    status->addWidget(label(kState, ""), 0, 1);
    status->addWidget(new QLabel(QStringLiteral("Position:"), this), 0, 2);
    status->addWidget(label(kPosition, ""), 0, 3);
    status->addWidget(label(kPositionUnit, "1234567890"), 0, 4);
    status->addWidget(label(kInformationLabel, "Drive information:"), 1, 0);
    status->addWidget(label(kInformation, ""), 1, 1, 1, 4);
    for (int id : {kState, kPosition, kInformation}) {
        auto* l = Item<QLabel>(id);
        l->setAlignment(Qt::AlignCenter);
        l->setAutoFillBackground(true);
        l->setStyleSheet(QStringLiteral("QLabel { color: #0000FF; background: #FFFFFF; }"));
        l->setMinimumWidth(120);
    }
    // Labels keep to one line: a wrapped one is cut by its row.
    for (QLabel* l : findChildren<QLabel*>()) l->setWordWrap(false);
    setMinimumSize(720, 420);
    SetItemText(kPositionUnit, "");
    status->setColumnStretch(1, 1);
    status->setColumnStretch(3, 1);
    top->addLayout(status);
    // Hidden until LayoutForCommand finds a loop selected; LayoutProfile hides the pair again.
    ShowItem(kInformationLabel, false);
    ShowItem(kInformation, false);
}

// The lists are read from this element. While it is null, StartTimers sets no timer and OnTimer
// makes no refresh pass.
bool CPP_OscStimulus::Loaded() const { return m_device.m_dataElement != nullptr; }

// Fills a combo and two maps from one setup list. A row with title "Speed", value "10" and name
// "speed" gives an entry "Speed" with data 10 and titles["10"] = "Speed"; names then holds "10" to
// "speed", or "speed" to "Speed" with namesToTitles. The keys are the value's text as listed, and
// lookups build theirs with %d, so a value written "010" would not be found. If a value occurs
// twice, the later row wins in the map while the combo shows both.
void CPP_OscStimulus::FillList(const char* list, int combo, std::map<std::string, std::string>* titles,
                               std::map<std::string, std::string>* names, bool namesToTitles) {
    std::vector<std::string> t, v, n;
    CDescriptionTables::GetSetupList(nullptr, m_device.m_dataElement, list, &t, &v, &n);
    ResetContent(combo);
    titles->clear();
    names->clear();
    for (size_t i = 0; i < t.size(); ++i) {
        // The value is attached at the index AddString returns, not at i, so title and value stay
        // together even if the combo orders its entries.
        const int index = AddString(combo, t[i]);
        SetItemData(combo, index, std::atoi(v[i].c_str()));
        (*titles)[v[i]] = t[i];
        // The name list may be shorter than the title list; the rows beyond it get an empty name.
        const std::string name = i < n.size() ? n[i] : std::string();
        if (namesToTitles)
            (*names)[name] = t[i];
        else
            (*names)[v[i]] = name;
    }
}

// No selection gives 0, just like an entry whose value is 0. Callers that must tell the two apart
// test GetCurSel first, as ReferenceName and the profile type checks do.
int CPP_OscStimulus::CurrentData(int combo) const {
    const int sel = GetCurSel(combo);
    return sel < 0 ? 0 : static_cast<int>(GetItemData(combo, sel));
}

std::string CPP_OscStimulus::ReferenceName() const {
    if (GetCurSel(kReference) < 0) return "not found";
    return Lookup(m_referenceNames, strprintf("%d", CurrentData(kReference)), "not found");
}

// The lists must be filled before the final OnLoadPresetsClick, which reads the selected command
// and lays out the controls for it. The checks set here are only defaults: the first OnShowWindow
// replaces them with the saved settings.
bool CPP_OscStimulus::OnInitDialog() {
    // Needs the window handle, because the run's messages come back to this window's OnMessage.
    m_movement = std::make_unique<CStimulusMovement>(m_device, GetSafeHwnd());
    FillList("TuningRegulatorCommand", kApplyTo, &m_commandTitles, &m_commandNames);
    FillList("RefSelector", kReference, &m_referenceTitles, &m_referenceNames);
    FillList("ControlModeVelocityProfileType", kProfileType, &m_profileTypeTitles, &m_profileTypeNames, true);
    CheckItem(kLoadPresets, 1);
    EnableItem(kReference, false);
    CheckRadioButton(kSingle, kRepetitive, kSingle);
    CheckRadioButton(kForward, kForwardBackward, kForward);
    CheckRadioButton(kRelative, kAbsolute, kRelative);
    EnableItem(kStop, true);
    EnableItem(kDisable, true);
    OnLoadPresetsClick();
    return true;
}

void CPP_OscStimulus::Enable(std::initializer_list<int> ids, bool enable) {
    for (int id : ids) EnableItem(id, enable);
}

// Refreshes the cached command. Most of the dialog branches on m_applyTo rather than on the combo,
// so whatever changes the selection while m_refreshing is set must see to it that this runs
// afterwards.
void CPP_OscStimulus::UpdateReference() {
    m_applyTo = CurrentData(kApplyTo);
    LayoutForCommand();
}

// Sets every control's state for the command in m_applyTo. The preset goes first, since it may
// select another reference, and OnReferenceChange and ReferenceName below read that selection. Of
// the loops, each shows its own amplitude unit; the profiles go to LayoutProfile.
void CPP_OscStimulus::LayoutForCommand() {
    const bool presets = IsItemChecked(kLoadPresets) != 0;
    m_generatorKind = m_applyTo == kVelocityProfile || m_applyTo == kPositionProfile ? 2 : 1;
    // The preset is asked for by the command's name, not its number; a command without a name asks
    // for "none".
    if (presets && m_applyPreset) m_applyPreset(Lookup(m_commandNames, strprintf("%d", m_applyTo), "none"));
    OnReferenceChange();
    switch (m_applyTo) {
    case kSpeedLoop:
    case kTorqueLoop:
    case kPositionLoop: {
        ShowItem(kInformationLabel, true);
        ShowItem(kInformation, true);
        Enable({kReferenceFrame, kReferenceLabel, kAmplitudeLabel, kAmplitude, kAmplitudeUnit}, true);
        // With presets on, the preset chooses the reference and the user may only look at it.
        EnableItem(kReference, !presets);
        for (int id : kProfileAndMovementIds) EnableItem(id, false);
        ShowItem(kProfileVelocityLabel, false);
        ShowItem(kTargetVelocityLabel, true);
        ShowReferenceControls(ReferenceName());
        const char* ua = m_applyTo == kSpeedLoop    ? "VelocityUnits"
                         : m_applyTo == kTorqueLoop ? "TorqueUnits"
                                                    : "PositionUnits";
        SetItemText(kAmplitudeUnit, m_device.Units().GetUnitName(ua));
        break;
    }
    case kVelocityProfile: LayoutProfile(false); break;
    case kPositionProfile: LayoutProfile(true); break;
    default: DisableAllControls(); break;
    }
}

// Frequency belongs to periodic references and duration to steps. A reference that is neither
// leaves both rows disabled, with the amplitude as the only number to enter.
void CPP_OscStimulus::ShowReferenceControls(const std::string& name) {
    const bool periodic = CStimulusMovement::IsPeriodic(name), step = CStimulusMovement::IsStep(name);
    Enable({kFrequencyLabel, kFrequency, kFrequencyUnit}, periodic);
    Enable({kDurationLabel, kDuration, kDurationUnit}, step);
}

// Switches the reference group off and the profile group on. The velocity field serves both
// profiles: it is the profile velocity when positioning and the target velocity otherwise, and the
// two labels sharing its place are swapped to match. Target position and movement type are live
// only when positioning.
void CPP_OscStimulus::LayoutProfile(bool positioning) {
    const bool presets = IsItemChecked(kLoadPresets) != 0;
    Enable({kReferenceFrame, kReferenceLabel, kAmplitudeLabel, kAmplitude, kAmplitudeUnit, kFrequencyLabel, kFrequency,
            kFrequencyUnit, kDurationLabel, kDuration, kDurationUnit, kReference},
           false);
    Enable({kProfileFrame, kAccelerationLabel, kAcceleration, kAccelerationUnit, kDecelerationLabel, kDeceleration,
            kDecelerationUnit, kVelocityUnit, kVelocity, kProfileTypeLabel},
           true);
    // Read-only instead of disabled, so the preset's velocity stays readable and can be copied.
    if (auto* velocity = Item<QLineEdit>(kVelocity)) velocity->setReadOnly(presets);
    ShowItem(kProfileVelocityLabel, positioning);
    ShowItem(kTargetVelocityLabel, !positioning);
    EnableItem(kTargetVelocityLabel, !positioning);
    EnableItem(kProfileType, positioning ? !presets : !presets);
    Enable({kTargetPositionLabel, kTargetPosition, kTargetPositionUnit, kMovementFrame}, positioning);
    ShowItem(kInformationLabel, false);
    ShowItem(kInformation, false);
    if (!positioning) {
        Enable({kSingle, kRepetitive, kForward, kBackward, kForwardBackward, kDelay, kDelayLabel, kDelayUnit, kRelative,
                kAbsolute},
               false);
        return;
    }
    if (presets) {
        Enable({kSingle, kRepetitive, kForward, kBackward, kForwardBackward, kRelative, kAbsolute}, false);
        Enable({kDelay, kDelayLabel, kDelayUnit}, true);
        if (auto* d = Item<QLineEdit>(kDelay)) d->setReadOnly(true);
    } else {
        // Only the Single and Repetitive choice is enabled directly. The handler of the checked
        // one then sets direction, delay and Relative or Absolute, so the layout matches what a
        // click would give.
        Enable({kSingle, kRepetitive}, true);
        if (IsItemChecked(kRepetitive))
            OnRepetitive();
        else
            OnSingle();
    }
}

void CPP_OscStimulus::DisableAllControls() {
    Enable({kReferenceFrame, kReferenceLabel, kReference, kAmplitudeLabel, kAmplitude, kAmplitudeUnit, kFrequencyLabel,
            kFrequency, kFrequencyUnit, kDurationLabel, kDuration, kDurationUnit},
           false);
    for (int id : kProfileAndMovementIds) EnableItem(id, false);
    ShowItem(kProfileVelocityLabel, false);
}

// Fills in the frequency or duration from the drive's present value and then enables the fields
// the reference uses. Offline, or when the read fails, the texts stay as they are.
void CPP_OscStimulus::OnReferenceChange() {
    const std::string name = ReferenceName();
    const CParamDw* frequency = nullptr;
    uint32_t hz = 0;
    bool valid = false;
    uint32_t value = 0;
    if (m_device.IsOnline() && m_device.ReadValue("RefFrequenza", &value) == 0) {
        hz = value;
        valid = true;
    }
    (void)frequency;
    if (CStimulusMovement::IsPeriodic(name) && valid) SetItemText(kFrequency, strprintf("%u", hz));
    // One period in whole milliseconds: 4 Hz gives 250, and 3 Hz gives 333 because the division
    // truncates. A frequency of 0 shows "0" and avoids a division by zero.
    if (CStimulusMovement::IsStep(name) && valid) SetItemText(kDuration, hz ? strprintf("%u", 1000u / hz) : "0");
    if (m_applyTo == kSpeedLoop || m_applyTo == kTorqueLoop || m_applyTo == kPositionLoop)
        ShowReferenceControls(name);
    else
        Enable({kDurationLabel, kDuration, kDurationUnit, kFrequencyLabel, kFrequency, kFrequencyUnit}, false);
}

// Also the general way to lay the dialog out again: OnInitDialog and the first OnShowWindow call
// it without a click, to bring m_applyTo and the controls in line with the combo and the check
// box.
void CPP_OscStimulus::OnLoadPresetsClick() {
    UpdateReference();
    if (IsItemChecked(kLoadPresets) && m_applyTo == kPositionProfile) {
        Enable({kRepetitive, kSingle, kForward, kBackward, kForwardBackward, kAbsolute, kRelative}, false);
        Enable({kDelay, kDelayLabel, kDelayUnit, kMovementFrame}, true);
        if (auto* d = Item<QLineEdit>(kDelay)) d->setReadOnly(true);
    }
}

// Repetition works with relative moves only, so Relative is checked before the pair is locked.
// Direction and delay become editable. OnSingle frees the pair again but does not bring back an
// earlier Absolute.
void CPP_OscStimulus::OnRepetitive() {
    CheckRadioButton(kRelative, kAbsolute, kRelative);
    Enable({kRelative, kAbsolute}, false);
    Enable({kForward, kBackward, kForwardBackward, kDelay, kDelayLabel, kDelayUnit}, true);
    if (auto* d = Item<QLineEdit>(kDelay)) d->setReadOnly(false);
}

// A single move takes no direction or delay; what the user chooses instead is whether the target
// is relative or absolute.
void CPP_OscStimulus::OnSingle() {
    Enable({kForward, kBackward, kForwardBackward, kDelay, kDelayLabel, kDelayUnit}, false);
    Enable({kRelative, kAbsolute}, true);
}

// Copies a preset's FUNCTION and PROFILE nodes into the controls. Either node may be missing, and
// its controls then keep their contents. The Restore guard puts back the flag's former value
// rather than false, so a call made during another refresh does not end that refresh early.
void CPP_OscStimulus::ApplyPreset(const CXmlNode& preset) {
    // The preset's texts are no edit of the user's.
    const bool refreshing = m_refreshing;
    m_refreshing = true;
    struct Restore {
        bool& flag;
        bool value;
        ~Restore() { flag = value; }
    } restore{m_refreshing, refreshing};
    const uint32_t resolution = m_device.ReadSet().StepperMotor.PositionResolution.GetValue();
    CUnitConversion& units = m_device.Units();
    if (const CXmlNode* f = preset.FindChild("FUNCTION")) {
        const long applyTo = f->GetAttributeLong("ApplyTo", 0);
        // Code to title to combo index: a code the list lacks becomes "none", the exact search
        // fails and the selection stays.
        const int a = FindStringExact(kApplyTo, -1, Lookup(m_commandTitles, strprintf("%ld", applyTo), "none"));
        if (a >= 0) SetCurSel(kApplyTo, a);
        const int r = FindStringExact(
            kReference, -1,
            Lookup(m_referenceTitles, strprintf("%ld", f->GetAttributeLong("Reference", 2)), "constant"));
        if (r >= 0) SetCurSel(kReference, r);
        // A missing attribute counts as "rule0", which takes the position resolution as the value;
        // Position below follows the same rule.
        const std::string amplitude = f->GetAttribute("Amplitude", "rule0");
        double value = 0;
        bool defined = true;
        if (amplitude == "rule0") {
            value = resolution;
        } else {
            value = std::atof(amplitude.c_str());
            // Neither one revolution nor a positive number: the field keeps its text.
            defined = std::atol(amplitude.c_str()) > 0;
        }
        if (defined) {
            // The speed loop's amplitude is converted from kUnitVelRad. Torque and position
            // amplitudes are printed as given, with the number of decimals the user's unit calls
            // for.
            std::string text;
            if (applyTo == kSpeedLoop)
                units.FormatFromUnit(kUnitVelRad, resolution, &text, value);
            else if (applyTo == kTorqueLoop)
                text = strprintf("%.*f", units.GetQuantity(kQuantityTorque).decimals, value);
            else if (applyTo == kPositionLoop)
                text = strprintf("%.*f", units.GetQuantity(kQuantityPosition).decimals, value);
            else
                text = strprintf("%f", value);
            SetItemText(kAmplitude, text);
        }
    }
    if (const CXmlNode* p = preset.FindChild("PROFILE")) {
        std::string text;
        // text is reused for four fields and cleared between them, so a conversion that wrote
        // nothing could not leave the previous field's number behind.
        units.FormatFromUnit(kUnitAccRad, resolution, &text, p->GetAttributeDouble("Acceleration", 0.0));
        SetItemText(kAcceleration, text);
        text.clear();
        units.FormatFromUnit(kUnitAccRad, resolution, &text, p->GetAttributeDouble("Deceleration", 0.0));
        SetItemText(kDeceleration, text);
        text.clear();
        units.FormatFromUnit(kUnitVelRad, resolution, &text, p->GetAttributeDouble("Velocity", 0.0));
        SetItemText(kVelocity, text);
        const std::string position = p->GetAttribute("Position", "rule0");
        text.clear();
        units.FormatFromUnit(kUnitPosInc, resolution, &text,
                             position == "rule0" ? static_cast<double>(resolution) : std::atof(position.c_str()));
        SetItemText(kTargetPosition, text);
        // A preset names its profile type, while the drive reports a number. That is why this list
        // was filled with namesToTitles.
        SelectString(kProfileType, -1, Lookup(m_profileTypeNames, p->GetAttribute("VelocityProfileType"), "not found"));
        CheckRadioButton(kSingle, kRepetitive, p->GetAttribute("Repetetive", "0") == "0" ? kSingle : kRepetitive);
        const std::string fr = p->GetAttribute("ForwardReverse", "0");
        CheckRadioButton(kForward, kForwardBackward, fr == "0" ? kForward : fr == "1" ? kBackward : kForwardBackward);
        // DelayTime counts tenths of a second: the default 10 shows as 1.0, and 25 as 2.5.
        SetItemText(kDelay, strprintf("%.1f", p->GetAttributeLong("DelayTime", 10) / 10.0));
        CheckRadioButton(kRelative, kAbsolute,
                         p->GetAttribute("MovementType", "Relative") == "Relative" ? kRelative : kAbsolute);
    }
}

// Puts the last start's settings into the controls. Its caller sets m_refreshing, so no handler
// reacts to the changes, and must lay the dialog out afterwards. An unknown command leaves the
// selection alone.
void CPP_OscStimulus::RestoreSettings() {
    const TeskSettings& s = m_device.Settings();
    const auto command = m_commandTitles.find(strprintf("%d", s.ApplyToValue));
    if (command != m_commandTitles.end()) SelectString(kApplyTo, -1, command->second);
    const auto reference = m_referenceTitles.find(strprintf("%d", s.RefSelector));
    // An unknown reference code falls back to the first entry, if the list has one, so that
    // ReferenceName has a selection to work with.
    if (reference != m_referenceTitles.end())
        SelectString(kReference, -1, reference->second);
    else if (GetCount(kReference) > 0)
        SetCurSel(kReference, 0);
    SetItemText(kAmplitude, s.Amplitude);
    SetItemText(kFrequency, strprintf("%d", s.Frequency));
    SetItemText(kDuration, strprintf("%d", s.Duration));
    CheckRadioButton(kRelative, kAbsolute, s.AbsoluteMov ? kAbsolute : kRelative);
    CheckRadioButton(kSingle, kRepetitive, s.RepetetiveMov ? kRepetitive : kSingle);
    CheckRadioButton(kForward, kForwardBackward,
                     s.ForwardReverseMov == 0   ? kForward
                     : s.ForwardReverseMov == 1 ? kBackward
                                                : kForwardBackward);
    SetItemText(kDelay, strprintf("%.1f", s.MovementDelay / 10.0));
    CheckItem(kLoadPresets, s.LoadPreset ? 1 : 0);
}

// The counterpart of RestoreSettings. Frequency and duration arrive from OnStart as 0 when the
// reference does not use them. Acceleration, deceleration, velocity and target position are not
// stored here, which is why the first show sets the last two to "0".
void CPP_OscStimulus::SaveSettings(int32_t frequency, int32_t duration) {
    TeskSettings& s = m_device.Settings();
    s.ApplyToValue = CurrentData(kApplyTo);
    s.RefSelector = CurrentData(kReference);
    s.Amplitude = GetItemText(kAmplitude);
    s.Frequency = frequency;
    s.Duration = duration;
    s.AbsoluteMov = !IsItemChecked(kRelative);
    s.RepetetiveMov = IsItemChecked(kRepetitive) != 0;
    s.ForwardReverseMov = IsItemChecked(kForward) ? 0 : IsItemChecked(kBackward) ? 1 : 2;
    // Back to tenths with rounding: "2.5" gives 25, "2.54" also 25 and "2.56" gives 26. A text
    // that is no number is stored as 0.
    s.MovementDelay = static_cast<int32_t>(std::lround(std::atof(GetItemText(kDelay).c_str()) * 10));
    s.LoadPreset = IsItemChecked(kLoadPresets) != 0;
}

// Hiding stops the two refresh timers but leaves the pre-trigger timer alone. Each show reads the
// unit names again, so units changed in the meantime appear.
void CPP_OscStimulus::OnShowWindow(bool show) {
    if (!show) {
        KillTimer(kStatusTimer);
        KillTimer(kProfileTimer);
        return;
    }
    if (m_firstShow) {
        m_firstShow = false;
        m_refreshing = true;
        RestoreSettings();
        SetItemText(kTargetPosition, "0");
        SetItemText(kVelocity, "0");
        // The flag must be down and the settings in place before the layout runs, because
        // OnCommand ignored the combo changes and m_applyTo still holds the old command.
        m_refreshing = false;
        OnLoadPresetsClick();
    }
    EnableItem(kStart, m_device.IsOnline() && !RunActive());
    SetItemText(kVelocityUnit, m_device.Units().GetUnitName("VelocityUnits"));
    SetItemText(kAccelerationUnit, m_device.Units().GetUnitName("AccelerationUnits"));
    SetItemText(kDecelerationUnit, m_device.Units().GetUnitName("AccelerationUnits"));
    SetItemText(kTargetPositionUnit, m_device.Units().GetUnitName("PositionUnits"));
    // An edit left open when the page was hidden is still open, so the timers stay off and the
    // typed values survive.
    if (m_notEditing) StartTimers();
}

void CPP_OscStimulus::StartTimers() {
    if (!Loaded()) return;
    SetTimer(kStatusTimer, kStatusPeriodMs);
    SetTimer(kProfileTimer, kProfilePeriodMs);
}

// Entering stops both refresh timers, so a pass cannot overwrite what the user types, and tells
// the owner once through m_editLock; further keystrokes return at once. Leaving does its work even
// if no edit was open, and restarts the timers only while the page is visible.
void CPP_OscStimulus::SetEditMode(bool editing) {
    if (editing) {
        if (!m_notEditing) return;
        m_notEditing = false;
        KillTimer(kStatusTimer);
        KillTimer(kProfileTimer);
        if (m_editLock) m_editLock(true);
        return;
    }
    m_notEditing = true;
    m_dropFocus = true;
    if (m_editLock) m_editLock(false);
    if (isVisible()) StartTimers();
}

// Reached from OnCommand for the user's changes. With presets on, or before the first refresh pass
// is through, a change does not count as an edit.
void CPP_OscStimulus::OnProfileEditChange(int id) {
    if (IsItemChecked(kLoadPresets) || !m_fieldsRefreshed) return;
    // The velocity profile's target velocity is a start value, not a drive parameter.
    if (id == kVelocity && m_generatorKind == 2 && m_applyTo == kVelocityProfile) return;
    SetEditMode(true);
}

// Writes the profile fields to the drive and leaves edit mode. For the three loops there is
// nothing to write and only edit mode ends. wrote may be null; it turns true with the first cell
// written, so a false return with *wrote true means that the drive holds part of the new values.
// After a failure edit mode stays on and the typed texts remain.
bool CPP_OscStimulus::WriteProfile(bool* wrote) {
    const platform::WindowHandle owner = GetSafeHwnd();
    if (wrote) *wrote = false;
    if (m_applyTo == kVelocityProfile || m_applyTo == kPositionProfile) {
        struct Row {
            int field;
            const char *label, *cell, *failure;
            int quantity;
            int32_t raw;
        };
        // The writes below address rows by index: 0 is acceleration, 1 deceleration, and 2 exists
        // only for the position profile. A new row must keep this order.
        std::vector<Row> rows = {{kAcceleration, "Profile acceleration", "ProfileAcceleration",
                                  "Profile acceleration write error", kQuantityAcceleration, 0},
                                 {kDeceleration, "Profile deceleration", "ProfileDeceleration",
                                  "Profile deceleration write error", kQuantityAcceleration, 0}};
        if (m_applyTo == kPositionProfile)
            rows.push_back({kVelocity, "Profile velocity", "ProfileVelocity", "Profile velocity write error",
                            kQuantityVelocity, 0});
        // Every field is a number in range before anything is written.
        for (Row& r : rows) {
            const std::string text = GetItemText(r.field);
            double value = 0;
            if (!ParseNumberText(text, &value)) {
                StopBox(strprintf("Invalid number '%s'", text.c_str()), "Write button", owner);
                return false;
            }
            if (!m_device.Units().ToRaw(r.quantity, value, &r.raw)) {
                StopBox(strprintf("Value out of range for '%s'", r.label), "Write button", owner);
                return false;
            }
        }
        // No selection must become -1 here, because the 0 from CurrentData would pass the test
        // below as a type.
        const int type = GetCurSel(kProfileType) < 0 ? -1 : CurrentData(kProfileType);
        if (type < 0) {
            StopBox("Value out of range for 'Velocity profile type'", "Write button", owner);
            return false;
        }
        // Negative numbers travel as their two's complement bits: -10 is written as 0xFFFFFFF6,
        // and the cast to int in ProfilePass turns it back.
        auto write = [&](const char* cell, int32_t raw, const char* failure) {
            if (m_device.WriteValue(cell, static_cast<uint32_t>(raw)) == 0) {
                if (wrote) *wrote = true;
                return true;
            }
            m_device.ShowErrorMessage(owner, failure, 1);
            return false;
        };
        // The || chain stops at the first failed write, so one box appears and later cells are not
        // touched. Cells already written are not put back.
        if (!write(rows[0].cell, rows[0].raw, rows[0].failure) || !write(rows[1].cell, rows[1].raw, rows[1].failure) ||
            !write("ProfileMotionType", type, "Velocity profile type write error"))
            return false;
        if (rows.size() > 2 && !write(rows[2].cell, rows[2].raw, rows[2].failure)) return false;
    }
    SetEditMode(false);
    return true;
}

// The pre-trigger tick comes first and does not depend on Loaded, since a started run is waiting
// for it. Its timer is killed before Go, so the run is released once.
void CPP_OscStimulus::OnTimer(uintptr_t timerId) {
    if (timerId == kPreTriggerTimer) {
        KillTimer(kPreTriggerTimer);
        m_movement->Go();
        return;
    }
    if (!Loaded()) return;
    // This must come before ProfilePass, which skips the field that has the focus: a field still
    // focused would keep the text typed in edit mode instead of showing the drive's value.
    if (m_dropFocus) {
        // Edit mode ended: no field keeps the user's text past this pass.
        m_dropFocus = false;
        DropFocus();
    }
    if (timerId == kStatusTimer) StatusPass();
    if (timerId == kProfileTimer) ProfilePass();
}

// Shows position and drive state from the device's read set, without a read of its own. Invalid
// values, and the position when not online, show as empty. Each label is written only when its
// text differs.
void CPP_OscStimulus::StatusPass() {
    CParamData& d = m_device.ReadSet();
    std::string position, unit;
    if (m_device.IsOnline()) {
        const CParamDw& p = d.Movement.ActualPosition;
        if (p.IsValid()) {
            m_device.Units().FormatRaw(kQuantityPosition, p.GetSignedValue(), &position, true);
            unit = m_device.Units().GetUnitName("PositionUnits");
        }
    }
    if (GetItemText(kPosition) != position) SetItemText(kPosition, position);
    if (GetItemText(kPositionUnit) != unit) SetItemText(kPositionUnit, unit);
    std::string state;
    if (d.DeviceProfile.statusword.IsValid())
        Cia402StateName(Cia402StateFromStatusword(d.DeviceProfile.statusword.GetValue()), state);
    if (GetItemText(kState) != state) SetItemText(kState, state);
    m_fieldsRefreshed = true;
}

// Reads the profile cells and shows them in the user's units. It does nothing with presets on, as
// the fields then hold the preset's numbers. The control with the focus is left out, so text being
// typed or a list being chosen from is not replaced.
void CPP_OscStimulus::ProfilePass() {
    if (IsItemChecked(kLoadPresets) || !m_device.IsOnline()) return;
    const int focus = GetFocusItem();
    // Both flags cover the writes below: m_refreshing makes OnCommand drop the change
    // notifications, which would otherwise put the dialog into edit mode and stop these very
    // timers.
    m_fieldsRefreshed = false;
    m_refreshing = true;
    const struct {
        const char* cell;
        int field, quantity;
    } rows[] = {{"ProfileAcceleration", kAcceleration, kQuantityAcceleration},
                {"ProfileDeceleration", kDeceleration, kQuantityAcceleration}};
    for (const auto& r : rows) {
        if (focus == r.field) continue;  // the user's typing stays
        uint32_t raw = 0;
        // The failure text stands unless the read succeeds. LastErrorCode has to be asked right
        // after the failed read, before another access can change it.
        std::string text = "read error";
        if (m_device.ReadValue(r.cell, &raw) == 0)
            m_device.Units().FormatRaw(r.quantity, static_cast<int>(raw), &text, true);
        else if (m_device.LastErrorCode() == CTesk::kCellMissing)
            text = "nonexistent";
        if (GetItemText(r.field) != text) SetItemText(r.field, text);
    }
    if (focus != kProfileType) {
        uint32_t type = 0;
        if (m_device.ReadValue("ProfileMotionType", &type) == 0) {
            const std::string title = Lookup(m_profileTypeTitles, strprintf("%d", static_cast<int>(type)), "not found");
            const int index = FindStringExact(kProfileType, -1, title);
            // A type number the list does not know becomes "not found", matches no entry and puts
            // the combo in the not-read state. That is kept apart from a failed read, handled
            // further down.
            if (index >= 0 && GetItemData(kProfileType, index) >= 0) {
                ui::SetComboReadState(*this, kProfileType, ui::kComboValueShown);
                if (GetCurSel(kProfileType) != FindStringExact(kProfileType, -1, title))
                    SetCurSel(kProfileType, FindStringExact(kProfileType, -1, title));
            } else {
                ui::SetComboReadState(*this, kProfileType, ui::kComboNotRead);
            }
        } else {
            ui::SetComboReadState(
                *this, kProfileType,
                m_device.LastErrorCode() == CTesk::kCellMissing ? ui::kComboNonexistent : ui::kComboReadError);
        }
    }
    // Only the position profile has its velocity in the drive. For the velocity profile the field
    // is the target to start with, and refreshing it would wipe the user's number.
    if (focus != kVelocity && m_applyTo == kPositionProfile) {
        uint32_t raw = 0;
        std::string text = "read error";
        if (m_device.ReadValue("ProfileVelocity", &raw) == 0)
            m_device.Units().FormatRaw(kQuantityVelocity, static_cast<int>(raw), &text, true);
        else if (m_device.LastErrorCode() == CTesk::kCellMissing)
            text = "nonexistent";
        if (GetItemText(kVelocity) != text) SetItemText(kVelocity, text);
    }
    m_refreshing = false;
    m_fieldsRefreshed = true;
}

bool CPP_OscStimulus::RunActive() const { return m_movement && m_movement->Busy(); }

// Remembers each control's enabled state by its index in kMovementControls and disables them all,
// so m_savedEnable must have room for the ten. A second call before a restore would record
// everything as disabled; OnStart prevents this by refusing while a run is active.
void CPP_OscStimulus::SaveMovementControls() {
    for (int i = 0; i < 10; ++i) {
        m_savedEnable[i] = IsItemEnabled(kMovementControls[i]);
        EnableItem(kMovementControls[i], false);
    }
    m_movementActive = true;
}

// Leaves m_movementActive set. RunEnded clears it, so after an OnStop the same states are simply
// applied a second time.
void CPP_OscStimulus::RestoreMovementControls() {
    for (int i = 0; i < 10; ++i) EnableItem(kMovementControls[i], m_savedEnable[i]);
}

void CPP_OscStimulus::EnableStartControls() {
    EnableItem(kStart, !m_device.IsOffline());
    EnableItem(kApplyTo, true);
    EnableItem(kLoadPresets, true);
}

// The steps go from those that change nothing to the one that moves the drive: checks, consent,
// hardware enable, saved settings, acquisition, motion. Up to the hardware enable test a refusal
// can simply return. From SaveMovementControls on, every refusal must pass through RunEnded, or
// the controls stay locked.
void CPP_OscStimulus::OnStart() {
    if (!m_device.IsOnline()) return;
    const platform::WindowHandle owner = GetSafeHwnd();
    if (RunActive()) {
        StopBox(CMotionScope::kStillRunning, kCaption, owner);
        return;
    }
    // Every field is checked before anything is asked or written.
    StimulusFields f;
    // MakeStart works on this copy of the controls' contents. The command is read from the combo
    // itself, not from m_applyTo.
    f.applyTo = CurrentData(kApplyTo);
    f.referenceCode = CurrentData(kReference);
    f.referenceName = ReferenceName();
    f.amplitude = GetItemText(kAmplitude);
    f.frequency = GetItemText(kFrequency);
    f.duration = GetItemText(kDuration);
    f.acceleration = GetItemText(kAcceleration);
    f.deceleration = GetItemText(kDeceleration);
    f.velocity = GetItemText(kVelocity);
    f.targetPosition = GetItemText(kTargetPosition);
    f.delay = GetItemText(kDelay);
    f.profileMotionType = GetCurSel(kProfileType) < 0 ? -1 : CurrentData(kProfileType);
    f.loadPresets = IsItemChecked(kLoadPresets) != 0;
    f.relative = IsItemChecked(kRelative) != 0;
    f.repetitive = IsItemChecked(kRepetitive) != 0;
    f.direction = IsItemChecked(kForward) ? 0 : IsItemChecked(kBackward) ? 1 : 2;
    // Only the loops need a reference. A command value of 0, meaning no selection, passes this
    // test and goes on to MakeStart.
    if (f.applyTo != kVelocityProfile && f.applyTo != kPositionProfile && f.applyTo > 0 &&
        m_referenceNames.count(strprintf("%d", f.referenceCode)) == 0) {
        StopBox(strprintf("Reference %d not found (%lu)", f.referenceCode, static_cast<unsigned long>(f.referenceCode)),
                "Start", owner);
        return;
    }
    StimulusStart start;
    std::string error;
    if (!CStimulusMovement::MakeStart(f, m_device.Units(), &start, &error)) {
        StopBox(error, kCaption, owner);
        return;
    }
    if (!CStimulusMovement::AskConsent(m_device.m_stimulusConsent, CStimulusMovement::kStartQuestion, owner)) return;
    if (!m_device.IsHardwareEnableOn()) {
        StopBox("Activate hardware enable before continuing!", kCaption, owner);
        return;
    }
    SaveMovementControls();
    Enable({kStart, kApplyTo, kLoadPresets}, false);
    SetItemText(kInformation, "");
    m_runningCode = f.applyTo;
    // With a periodic reference and the text "5", 5 is saved as frequency and normally 0 as
    // duration. The settings are stored before the acquisition is tried, so they are kept even if
    // it is refused.
    SaveSettings(CStimulusMovement::IsPeriodic(f.referenceName) ? std::atoi(f.frequency.c_str()) : 0,
                 CStimulusMovement::IsStep(f.referenceName) ? std::atoi(f.duration.c_str()) : 0);
    // The acquisition that records the stimulus first; a refused one moves nothing.
    if (!m_trigger || m_trigger->OnRun() != OscStartResult::kStarted) {
        RunEnded();
        return;
    }
    // Start comes before the wait; Go follows either below or from the pre-trigger timer in
    // OnTimer.
    if (!m_movement->Start(start, &error)) {
        StopBox(error, kCaption, owner);
        RunEnded();
        return;
    }
    // The motion waits until the pre-trigger part of an automatic acquisition is recorded.
    const osc_vars& vars = m_device.Oscilloscope();
    // Time left until the pre-trigger part is full. With a start at 10000 ms, 500 ms of
    // pre-trigger and the clock at 10120, the wait is 380 ms; at 10700 it is -200 and the motion
    // goes at once. The subtraction is signed so that a moment already past does not become a huge
    // wait. Trigger modes other than Auto do not wait.
    int64_t wait = 0;
    if (vars.triggerMode == "Auto")
        wait = static_cast<int64_t>(vars.autoStartTime + vars.preTriggerMs) -
               static_cast<int64_t>(platform::SystemClock().NowMs());
    // The cap keeps a far-off start time from holding the motion back longer than
    // kPreTriggerMaxMs.
    if (wait > 0)
        SetTimer(kPreTriggerTimer, static_cast<uint32_t>(std::min<int64_t>(wait, kPreTriggerMaxMs)));
    else
        m_movement->Go();
}

// The timer goes first, or a pending Go could set off the motion after the stop. If the run is
// still busy after Stop, the start controls stay locked until kStopFinishedMessage brings
// RunEnded.
void CPP_OscStimulus::OnStop() {
    KillTimer(kPreTriggerTimer);
    if (m_movementActive) RestoreMovementControls();
    m_movement->Stop();
    if (!RunActive()) RunEnded();
}

// Works without a run too: the drive is then disabled directly through the device, provided it is
// online. With a run active, m_movement does it, so the worker and this dialog do not both command
// the drive.
void CPP_OscStimulus::OnDisable() {
    KillTimer(kPreTriggerTimer);
    if (RunActive())
        m_movement->Disable();
    else if (m_device.IsOnline())
        m_device.DisableOperation();
    if (!RunActive()) RunEnded();
}

// Returns true if a run was active and has been told to close, false if there was none. RunEnded
// is not called here in either case.
bool CPP_OscStimulus::CloseRun() {
    KillTimer(kPreTriggerTimer);
    if (!RunActive()) return false;
    m_movement->Close();
    return true;
}

// The single way back to rest, after a refused start, a stop, a disable or the run's own end. It
// may be called more than once: the saved states are restored only while m_movementActive is set,
// but m_runEnded is called each time.
void CPP_OscStimulus::RunEnded() {
    if (m_movementActive) {
        RestoreMovementControls();
        m_movementActive = false;
    }
    EnableStartControls();
    if (m_runEnded) m_runEnded();
}

// Receives what the run posts. An error message only shows its text; the controls are released by
// the stop-finished message, and only if no run is active at that moment. Other messages go to the
// base class.
ui::LRESULT CPP_OscStimulus::OnMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) {
    if (message == CStimulusMovement::kThreadErrorMessage) {
        StopBox(m_movement->ErrorText(), "", GetSafeHwnd());
        return 1;
    }
    if (message == CStimulusMovement::kStopFinishedMessage) {
        if (!RunActive()) RunEnded();
        return 1;
    }
    return ui::Dialog::OnMessage(message, wParam, lParam);
}

// Routes control notifications to the handlers and returns true for its own ids even when the
// notification is of no interest. While m_refreshing is set everything is swallowed, clicks
// included, so the flag must be lowered again after each refresh.
bool CPP_OscStimulus::OnCommand(int id, int notification) {
    if (m_refreshing) return true;
    switch (id) {
    case kApplyTo:
        if (notification == ui::CBN_SELCHANGE) UpdateReference();
        return true;
    case kReference:
        if (notification == ui::CBN_SELCHANGE) OnReferenceChange();
        return true;
    case kAcceleration:
    case kDeceleration:
    case kVelocity:
        if (notification == ui::EN_CHANGE) OnProfileEditChange(id);
        return true;
    case kProfileType:
        if (notification == ui::CBN_SELCHANGE) OnProfileEditChange(id);
        return true;
    case kLoadPresets:
        if (notification == ui::BN_CLICKED) OnLoadPresetsClick();
        return true;
    case kSingle:
        if (notification == ui::BN_CLICKED) OnSingle();
        return true;
    case kRepetitive:
        if (notification == ui::BN_CLICKED) OnRepetitive();
        return true;
    case kStart:
        if (notification == ui::BN_CLICKED) OnStart();
        return true;
    case kStop:
        if (notification == ui::BN_CLICKED) OnStop();
        return true;
    case kDisable:
        if (notification == ui::BN_CLICKED) OnDisable();
        return true;
    default: return ui::Dialog::OnCommand(id, notification);
    }
}
