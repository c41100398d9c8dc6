/*
 * Drives a function-generator page whose commands are carried out through the drive's system
 * manager. The commands, their references and parameters sit in one tree, m_stimulus; the list
 * boxes and the grid keep raw pointers into it, so edits land in the tree and the start reads them
 * from there. OnStart converts the chosen parameters to drive values and hands them to the
 * generator, which reports back through messages handled in OnMessage. A timer refreshes the
 * status texts and enables the controls. Changing a tuning end option enters edit mode, which
 * stops that timer until the values are written or cancelled.
 */
#include "scope/OscStimulusSM.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QVBoxLayout>

#include "device/description/DescriptionTables.h"
#include "device/motion/MotionScope.h"
#include "device/values/NumberText.h"
#include "device/scope/StimulusMovement.h"
#include "device/tesk/Tesk.h"
#include "device/values/ValueText.h"
#include "platform/Clock.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "scope/OscSheet.h"
#include "ui/GridCtrl.h"
#include "ui/WinTypes.h"

namespace {

const char* const kCaption = "Start button";

void StopBox(const std::string& text, const char* caption, platform::WindowHandle owner) {
    platform::messageBox(text, caption, platform::MB_OK | platform::MB_ICONSTOP, owner);
}

}  // namespace

// Builds the controls only. The generator and the lists arrive in OnInitDialog, so m_generator is
// null until then and the methods that may run earlier test for it.
CPP_OscStimulusSM::CPP_OscStimulusSM(CTesk& device, CdlgOscTrigger* trigger, QWidget* parent)
    : ui::Dialog(parent), m_device(device), m_trigger(trigger) {
    setWindowTitle(QStringLiteral("Function generator"));
    BuildControls();
}

// The generator goes first, while the page's other members still exist.
CPP_OscStimulusSM::~CPP_OscStimulusSM() { m_generator.reset(); }

// Controls made by CreateControl or registered under an id can be reached by that id later; the
// fixed captions are plain labels because nothing looks them up.
void CPP_OscStimulusSM::BuildControls() {
    using ui::ItemKind;
    auto* top = new QVBoxLayout(this);
    top->addWidget(new QLabel(QStringLiteral("1. Activate enable input if it is present."), this));
    auto* choose = new QGridLayout;
    choose->addWidget(new QLabel(QStringLiteral("2. Select the function generator:"), this), 0, 0);
    choose->addWidget(CreateControl(ItemKind::ComboBox, kCommand), 0, 1);
    choose->addWidget(CreateControl(ItemKind::PushButton, kLoadPresets, "Load presets"), 0, 2);
    choose->addWidget(new QLabel(QStringLiteral("3. Select the reference:"), this), 1, 0);
    choose->addWidget(CreateControl(ItemKind::ComboBox, kReference), 1, 1);
    choose->setColumnStretch(1, 1);
    top->addLayout(choose);
    top->addWidget(new QLabel(QStringLiteral("4. Set the parameters:"), this));
    auto* middle = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    m_grid = new ui::CGridCtrl(this);
    // The grid is not made by CreateControl, so it is registered by hand. AttachNotify gives its
    // notifications the id that OnNotify tests.
    RegisterItem(kGrid, m_grid);
    m_grid->AttachNotify(this, kGrid);
    m_grid->SetColumnCount(3);
    m_grid->horizontalHeader()->hide();
    m_grid->verticalHeader()->hide();
    left->addWidget(m_grid, 1);
    auto* buttons = new QHBoxLayout;
    for (const auto& [id, text] : {std::pair{kStart, "Start"}, {kStop, "Stop"}, {kDisable, "Disable"}, {kEnd, "End"}})
        buttons->addWidget(CreateControl(ItemKind::PushButton, id, text));
    left->addLayout(buttons);
    middle->addLayout(left, 1);
    auto* right = new QGridLayout;
    right->addWidget(CreateControl(ItemKind::Static, kEndOptionLabel, "Tuning end option:"), 0, 0, 1, 2);
    right->addWidget(CreateControl(ItemKind::ComboBox, kEndOption), 1, 0, 1, 2);
    right->addWidget(CreateControl(ItemKind::Static, kEndDecelerationLabel, "Tuning end deceleration:"), 2, 0, 1, 2);
    right->addWidget(CreateControl(ItemKind::Edit, kEndDeceleration), 3, 0);
    right->addWidget(CreateControl(ItemKind::Static, kEndDecelerationUnit, "..."), 3, 1);
    right->setRowStretch(4, 1);
    middle->addLayout(right);
    top->addLayout(middle, 1);
    auto* status = new QGridLayout;
    status->addWidget(new QLabel(QStringLiteral("Position:"), this), 0, 0);
    status->addWidget(CreateControl(ItemKind::Static, kPosition, ""), 0, 1);
    status->addWidget(CreateControl(ItemKind::Static, kPositionUnit, ""), 0, 2);
    status->addWidget(new QLabel(QStringLiteral("Drive status:"), this), 0, 3);
    status->addWidget(CreateControl(ItemKind::Static, kState, ""), 0, 4);
    status->addWidget(new QLabel(QStringLiteral("Drive information:"), this), 1, 0);
    status->addWidget(CreateControl(ItemKind::Static, kInformation, ""), 1, 1, 1, 4);
    for (int id : {kPosition, kState, kInformation}) {
        auto* l = Item<QLabel>(id);
        l->setAlignment(Qt::AlignCenter);
        l->setAutoFillBackground(true);
        l->setStyleSheet(QStringLiteral("QLabel { color: #0000FF; background: #FFFFFF; }"));
        l->setMinimumWidth(120);
    }
    status->setColumnStretch(1, 1);
    status->setColumnStretch(4, 1);
    top->addLayout(status);
    // Covers the labels created above as well as the Static items, so it has to come after the
    // last of them.
    for (QLabel* l : findChildren<QLabel*>()) l->setWordWrap(false);
    // The grid's three columns (270, 80 and 60 pixels) beside the end options.
    m_grid->setMinimumWidth(270 + 80 + 60 + 24);
    setMinimumSize(760, 420);
}

// Creates the generator before the first UpdateControls, then fills the command list and the end
// option list.
bool CPP_OscStimulusSM::OnInitDialog() {
    m_generator = std::make_unique<CStimulusGenerator>(m_device, GetSafeHwnd());
    CSystemManager& manager = m_device.SystemManager();
    if (m_stimulus.Load(m_device.m_dataElement, &m_device) > 0) {
        for (const auto& command : m_stimulus.Commands()) {
            // Collected before the test for references: a command that is not offered in the list
            // still counts as a stimulus command in UpdateControls and CloseRun.
            m_commandValues.insert(manager.GetCommandValue(command->code.c_str()));
            if (command->references.empty()) continue;
            const int index = AddString(kCommand, command->title);
            // The item holds the pointer, not an index: skipped commands make list positions
            // differ from positions in the tree. The tree keeps ownership, so reloading it would
            // leave these pointers dangling.
            SetItemData(kCommand, index, reinterpret_cast<intptr_t>(command.get()));
        }
    }
    // Nothing is preselected; OnStart refuses until the user has picked a command.
    SetCurSel(kCommand, -1);
    std::vector<std::string> titles, values;
    CDescriptionTables::GetSetupList(nullptr, m_device.m_dataElement, "TuningEndOption", &titles, &values);
    for (size_t i = 0; i < titles.size(); ++i) {
        const int value = static_cast<int>(std::atol(values[i].c_str()));
        // Kept by value so that ShowEndOptions can turn the number read from the drive back into a
        // list title.
        m_endOptionTitles[value] = titles[i];
        SetItemData(kEndOption, AddString(kEndOption, titles[i]), value);
    }
    UpdateControls();
    return true;
}

// Hiding stops the timer, and showing starts it again unless the page is in edit mode. Units may
// change while the page is hidden, so they are compared here.
void CPP_OscStimulusSM::OnShowWindow(bool show) {
    if (!show) {
        KillTimer(kTimer);
        return;
    }
    std::string units[4];
    for (int q = 0; q < 4; ++q) units[q] = m_device.Units().GetQuantity(q).unitKey;
    // The first show only records the units, so the comparison below finds no difference and the
    // loaded values stay.
    if (m_firstShow) {
        m_firstShow = false;
        for (int q = 0; q < 4; ++q) m_units[q] = units[q];
    }
    bool changed = false;
    for (int q = 0; q < 4; ++q) changed |= units[q] != m_units[q];
    if (changed) {
        // Another unit: every value back to its default in the new one.
        for (int q = 0; q < 4; ++q) m_units[q] = units[q];
        for (const auto& command : m_stimulus.Commands())
            for (const auto& reference : command->references)
                for (const auto& p : reference->parameters) m_stimulus.FormatDefault(p.get());
        // Fills the grid again from the reformatted parameters; the cells would otherwise keep the
        // text in the old unit.
        OnSelectReference();
    }
    // In edit mode the typed end options stay and nothing refreshes.
    if (m_editMode) return;
    // The end options are read here and not in Refresh, so the timer leaves them alone. The direct
    // Refresh fills the status fields without waiting for the first tick.
    ShowEndOptions();
    SetTimer(kTimer, kTimerMs);
    Refresh();
}

// Offline the result is 0 with ok false. Since 0 can also be a real cell value, a caller that must
// tell the two apart has to look at ok.
uint32_t CPP_OscStimulusSM::ReadCell(const char* cell, bool* ok) {
    uint32_t value = 0;
    *ok = m_device.IsOnline() && m_device.ReadValue(cell, &value) == 0;
    return value;
}

void CPP_OscStimulusSM::ShowEndOptions() {
    // While set, OnCommand swallows notifications. Without it, filling the fields could look like
    // typing and switch the page to edit mode.
    m_filling = true;
    bool ok = false;
    const uint32_t option = ReadCell("TuningEndOption", &ok);
    if (ok) {
        // A value with no title in the list leaves the present selection as it is.
        const auto title = m_endOptionTitles.find(static_cast<int>(option));
        if (title != m_endOptionTitles.end()) SetCurSel(kEndOption, FindStringExact(kEndOption, -1, title->second));
    }
    const uint32_t deceleration = ReadCell("TuningEndDeceleration", &ok);
    std::string text;
    // The cell is a signed 16-bit number read into 32 bits: 65535 becomes -1 before it is
    // formatted. After a failed read the text stays empty.
    if (ok) m_device.Units().FormatRaw(kQuantityAcceleration, static_cast<int16_t>(deceleration), &text, true);
    SetItemText(kEndDeceleration, text);
    SetItemText(kEndDecelerationUnit, m_device.Units().GetUnitName("AccelerationUnits"));
    m_filling = false;
}

// Both directions drop a pending end request. The edit lock is called on the way in and out, so
// that the sheet follows the page.
void CPP_OscStimulusSM::SetEditMode(bool editing) {
    m_endRequested = false;
    if (editing) {
        // Further keystrokes arrive here too; only the first one stops the timer and sets the
        // lock.
        if (m_editMode) return;
        m_editMode = true;
        KillTimer(kTimer);
        if (m_editLock) m_editLock(true);
        UpdateControls();
        return;
    }
    m_editMode = false;
    if (m_editLock) m_editLock(false);
    UpdateControls();
    // A hidden page gets its timer from OnShowWindow at the next show.
    if (isVisible()) SetTimer(kTimer, kTimerMs);
}

// Puts the drive's values back before leaving edit mode, so the discarded input does not stay on
// the page.
void CPP_OscStimulusSM::CancelEndOptions() {
    ShowEndOptions();
    SetEditMode(false);
}

// Checks the typed number before touching the drive, then writes only what differs from the cells.
// On false the page is still in edit mode with the typed values in place.
bool CPP_OscStimulusSM::WriteEndOptions() {
    // Raw drive value of the typed number. A raw 40000 turns into -25536 in the 16-bit cast below,
    // no longer matches itself and is refused.
    int32_t deceleration = 0;
    const std::string text = GetItemText(kEndDeceleration);
    double typed = 0;
    if (!ParseNumberText(text, &typed)) {
        StopBox(strprintf("Invalid number '%s'", text.c_str()), "Write button", GetSafeHwnd());
        return false;
    }
    // The cell holds 16 bits: a value beyond them is refused, not cut.
    if (!m_device.Units().ToRaw(kQuantityAcceleration, typed, &deceleration) ||
        deceleration != static_cast<int16_t>(deceleration)) {
        StopBox("Value out of range for 'Tuning end deceleration:'", "Write button", GetSafeHwnd());
        return false;
    }
    bool ok = false;
    bool written = false;
    const uint32_t oldDeceleration = ReadCell("TuningEndDeceleration", &ok);
    // Compared as signed 16 bits: a cell read as 65535 equals a typed raw -1 and is not written
    // again. If the cell can't be read, the value is written anyway.
    if (!ok || static_cast<int32_t>(static_cast<int16_t>(oldDeceleration)) != deceleration) {
        if (m_device.WriteValue("TuningEndDeceleration", static_cast<uint32_t>(deceleration)) != 0) {
            m_device.ShowErrorMessage(GetSafeHwnd(), "Tuning deceleration write error", 2);
            return false;
        }
        written = true;
    }
    const int sel = GetCurSel(kEndOption);
    // With no end option selected, that cell is left alone.
    if (sel >= 0) {
        const uint32_t option = static_cast<uint32_t>(GetItemData(kEndOption, sel));
        // The order matters: the read on the left sets ok before the right side tests it. A failed
        // read therefore leads to a write, whatever value came back.
        if (ReadCell("TuningEndOption", &ok) != option || !ok) {
            if (m_device.WriteValue("TuningEndOption", option) != 0) {
                m_device.ShowErrorMessage(GetSafeHwnd(), "Tuning end option write error", 2);
                return false;
            }
            written = true;
        }
    }
    // Only after a real write: the fields are read back from the drive, the parameters are marked
    // as modified and the motion loop command is executed. Unchanged values skip this and just end
    // edit mode.
    if (written) {
        ShowEndOptions();
        m_device.m_parametersModified = true;
        std::string message;
        m_device.SystemManager().Execute(kFactoryMotionLoop, false, 0, false, &message);
    }
    SetEditMode(false);
    return true;
}

// Rebuilds the reference list for the chosen command, then the grid for the reference. It also
// runs from LoadDefaults, to show values that were reset in the tree.
void CPP_OscStimulusSM::OnSelectCommand() {
    const int sel = GetCurSel(kCommand);
    // No selection gives a null command with value 0, and the reference list stays empty.
    m_selected = sel < 0 ? nullptr : reinterpret_cast<CStimulus::StCommand*>(GetItemData(kCommand, sel));
    m_selectedValue = m_selected ? m_device.SystemManager().GetCommandValue(m_selected->code.c_str()) : 0;
    ResetContent(kReference);
    if (m_selected) {
        for (const auto& reference : m_selected->references) {
            const int index = AddString(kReference, reference->reference->title);
            SetItemData(kReference, index, reinterpret_cast<intptr_t>(reference.get()));
        }
        // Each command remembers its own reference, so switching between commands brings back the
        // last choice.
        SetCurSel(kReference, m_selected->selectedReference);
    }
    OnSelectReference();
    UpdateControls();
}

// Remembers the choice in the command and fills one grid row per parameter: title, value, unit.
// Without a selected reference it returns early and the grid keeps its rows.
void CPP_OscStimulusSM::OnSelectReference() {
    const int sel = GetCurSel(kReference);
    if (sel < 0 || !m_selected) return;
    m_selected->selectedReference = sel;
    // The list position can serve as the index here because OnSelectCommand adds the references in
    // order and skips none.
    const CStimulus::StReference* reference = m_selected->references[static_cast<size_t>(sel)].get();
    m_grid->SetRowCount(static_cast<int>(reference->parameters.size()));
    m_grid->SetColumnCount(3);
    m_grid->SetColumnWidth(0, 270);
    m_grid->SetColumnWidth(1, 80);
    m_grid->SetColumnWidth(2, 60);
    int row = 0;
    for (const auto& p : reference->parameters) {
        CStimulusGenerator::FormatParamValue(*p, p->valueText, m_device.Units());
        m_grid->SetItemText(row, 0, p->parameter->title);
        m_grid->SetItemState(row, 0, ui::GVIS_READONLY);
        m_grid->SetItemText(row, 1, p->valueText);
        // Only the value cell carries the parameter's pointer; OnNotify takes it from there to
        // know what was edited.
        m_grid->SetItemData(row, 1, reinterpret_cast<intptr_t>(p.get()));
        m_grid->SetItemText(row, 2, m_device.Units().GetUnitName(p->parameter->ua));
        m_grid->SetItemState(row, 2, ui::GVIS_READONLY);
        ++row;
    }
}

// Takes over the grid's notifications and passes the others to the base class. A finished edit in
// the value column goes through FormatParamValue into the parameter, which is what OnStart reads.
ui::LRESULT CPP_OscStimulusSM::OnNotify(ui::NotifyHeader& header, bool& handled) {
    if (header.idFrom != kGrid) return ui::Dialog::OnNotify(header, handled);
    handled = true;
    if (header.code == ui::GVN_ENDLABELEDIT) {
        const auto& grid = reinterpret_cast<ui::NM_GRIDVIEW&>(header);
        if (grid.iColumn == 1 && grid.iRow >= 0) {
            auto* p = reinterpret_cast<StParam*>(m_grid->GetItemData(grid.iRow, 1));
            if (p) {
                CStimulusGenerator::FormatParamValue(*p, m_grid->GetItemText(grid.iRow, 1), m_device.Units());
                // Shows the text the parameter ended up with when it differs from what was typed.
                if (m_grid->GetItemText(grid.iRow, 1) != p->valueText) m_grid->SetItemText(grid.iRow, 1, p->valueText);
            }
        }
    }
    return 1;
}

// Collects the page's and the drive's state and leaves the decision to
// CStimulusGenerator::UpdateControls, which works on these inputs alone. Called after a change on
// the page and from the refresh.
void CPP_OscStimulusSM::UpdateControls() {
    GeneratorControlInputs in;
    in.editMode = m_editMode;
    bool ok = false;
    in.refSelector = ReadCell(CMotionScope::kReferenceCell, &ok);
    in.startRequested = m_generator && m_generator->StartRequested();
    in.endRequested = m_endRequested;
    in.currentCommand = ReadCell("SystemManagerCommand", &ok);
    in.selectedCommand = m_selectedValue;
    in.stimulusCommands = m_commandValues;
    bool clear = false;
    const GeneratorControls c = CStimulusGenerator::UpdateControls(in, &clear);
    // The rules can declare the pending end request finished; the flag itself lives here, so it is
    // cleared here.
    if (clear) m_endRequested = false;
    EnableItem(kStart, c.start && !m_device.IsOffline());
    EnableItem(kCommand, c.command);
    EnableItem(kReference, c.reference);
    EnableItem(kLoadPresets, c.loadPresets);
    m_grid->SetEditable(c.gridEditable);
    // In some states the rules leave the end options alone; they then keep their present state.
    if (c.endOptionsTouched) {
        EnableItem(kEndOption, c.endOptions);
        EnableItem(kEndDeceleration, c.endOptions);
    }
    // A run started from this page can be stopped whatever the rules say.
    EnableItem(kStop, c.stop || (m_generator && m_generator->OwnRun()));
    EnableItem(kDisable, c.disable);
    EnableItem(kEnd, c.end);
}

// One pass of the status fields. A value that is not valid, or an error of 0, leaves an empty
// text, so old readings do not linger.
void CPP_OscStimulusSM::Refresh() {
    CParamData& d = m_device.ReadSet();
    std::string position, state, information;
    if (d.Movement.ActualPosition.IsValid())
        m_device.Units().FormatRaw(kQuantityPosition, d.Movement.ActualPosition.GetSignedValue(), &position, true);
    if (d.DeviceProfile.statusword.IsValid())
        Cia402StateName(Cia402StateFromStatusword(d.DeviceProfile.statusword.GetValue()), state);
    int severity = 0;
    if (const uint32_t error = m_device.SystemManager().ErrorValue(); error != 0)
        m_device.SystemManager().GetErrorText(&information, error, &severity);
    // Texts are set only when they differ, which spares needless updates on each tick.
    if (GetItemText(kPosition) != position) SetItemText(kPosition, position);
    const std::string unit = m_device.Units().GetUnitName("PositionUnits");
    if (GetItemText(kPositionUnit) != unit) SetItemText(kPositionUnit, unit);
    if (GetItemText(kState) != state) SetItemText(kState, state);
    if (GetItemText(kInformation) != information) SetItemText(kInformation, information);
    // Offline the controls keep the state they had.
    if (m_device.IsOnline()) UpdateControls();
}

void CPP_OscStimulusSM::OnTimer(uintptr_t timerId) {
    if (timerId == kTimer) Refresh();
}

// Checks run from cheap to binding: selection, online, hardware enable, parameter values, and the
// user's consent last. A failure at one of them returns before the generator is called.
void CPP_OscStimulusSM::OnStart() {
    const platform::WindowHandle owner = GetSafeHwnd();
    if (!m_selected) {
        StopBox("Please select a function generator command", kCaption, owner);
        return;
    }
    if (!m_device.IsOnline()) {
        StopBox("Function generator not supported in offline mode", kCaption, owner);
        return;
    }
    if (!m_device.IsHardwareEnableOn()) {
        StopBox("Please activate hardware enable before continue", kCaption, owner);
        return;
    }
    // Every value is a number in range before anything is asked or sent.
    GeneratorStart start;
    start.command = m_selected->code;
    // A selected reference of -1 falls back to the first. That one exists, because commands
    // without references never enter the list.
    const CStimulus::StReference* reference =
        m_selected->references[static_cast<size_t>(std::max(0, m_selected->selectedReference))].get();
    start.referenceCode = reference->reference->code;
    for (const auto& p : reference->parameters) {
        int32_t value = 0;
        std::string error;
        // The first parameter that is refused ends the start with its own message; the later ones
        // are not looked at.
        if (!CStimulusGenerator::ParamDriveValue(*p, m_device.Units(), &value, &error)) {
            StopBox(error, kCaption, owner);
            return;
        }
        start.parameters.emplace_back(p->parameter->name, value);
    }
    // The answer is kept with the device, not with the page.
    if (!CStimulusMovement::AskConsent(m_device.m_stimulusConsent, CStimulusMovement::kStartQuestionSM, owner)) return;
    m_endRequested = false;
    std::string error;
    // A failed start with no error text shows no box.
    if (!m_generator->Start(start, &error) && !error.empty()) StopBox(error, kCaption, owner);
    UpdateControls();
}

// Resets the parameters of all references of the selected command, not just the one shown in the
// grid.
void CPP_OscStimulusSM::LoadDefaults() {
    if (!m_selected) return;
    for (const auto& reference : m_selected->references)
        for (const auto& p : reference->parameters) m_stimulus.FormatDefault(p.get());
    // Must come before OnSelectCommand, which selects the reference from this field.
    m_selected->selectedReference = m_selected->defaultReference;
    const int keep = GetCurSel(kCommand);
    OnSelectCommand();
    SetCurSel(kCommand, keep);
}

// Tells the caller whether a run of this page was active. That is read before Close, which may
// change it; Close is called in either case.
bool CPP_OscStimulusSM::CloseRun() {
    if (!m_generator) return false;
    const bool own = m_generator->OwnRun();
    m_generator->Close(m_commandValues);
    return own;
}

// Handles the generator's messages: a text to show, a request to start recording, and the end of a
// run.
ui::LRESULT CPP_OscStimulusSM::OnMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) {
    switch (message) {
    case CStimulusGenerator::kTextMessage:
        // Shown here; the worker never waits for it.
        StopBox(m_generator->Text(), "Function generator", GetSafeHwnd());
        return 1;
    case CStimulusGenerator::kAcquisitionMessage: {
        // The recording starts before the motion. Without a trigger dialog it counts as not
        // started, and the generator is told so.
        const bool started = m_trigger && m_trigger->OnRun() == OscStartResult::kStarted;
        const osc_vars& vars = m_device.Oscilloscope();
        // Time left until the pre-trigger part is recorded. With autoStartTime 10000 and
        // preTriggerMs 500, a clock at 10200 gives 300; at 10700 it gives -200, which is passed on
        // as 0. The signed types keep that difference from wrapping. Modes other than Auto wait 0.
        int64_t wait = 0;
        if (started && vars.triggerMode == "Auto")
            wait = static_cast<int64_t>(vars.autoStartTime + vars.preTriggerMs) -
                   static_cast<int64_t>(platform::SystemClock().NowMs());
        m_generator->AcquisitionStarted(started, static_cast<uint32_t>(std::max<int64_t>(wait, 0)));
        return 1;
    }
    case CStimulusGenerator::kEndedMessage:
        UpdateControls();
        // The callback waits until the generator no longer reports a run of its own.
        if (m_runEnded && !m_generator->OwnRun()) m_runEnded();
        return 1;
    default: return ui::Dialog::OnMessage(message, wParam, lParam);
    }
}

bool CPP_OscStimulusSM::OnCommand(int id, int notification) {
    // ShowEndOptions is filling the fields; these changes are not the user's.
    if (m_filling) return true;
    switch (id) {
    case kCommand:
        if (notification == ui::CBN_SELCHANGE) OnSelectCommand();
        return true;
    case kReference:
        if (notification == ui::CBN_SELCHANGE) OnSelectReference();
        return true;
    case kLoadPresets:
        if (notification == ui::BN_CLICKED) {
            // The trigger is stopped before the defaults replace the values.
            if (m_trigger) m_trigger->StopTrigger();
            LoadDefaults();
        }
        return true;
    case kStart:
        if (notification == ui::BN_CLICKED) OnStart();
        return true;
    case kStop:
        if (notification == ui::BN_CLICKED) m_generator->Stop();
        return true;
    case kDisable:
        if (notification == ui::BN_CLICKED) m_generator->Disable();
        return true;
    case kEndOption:
        // A change of either end option enters edit mode; nothing reaches the drive until
        // WriteEndOptions.
        if (notification == ui::CBN_SELCHANGE) SetEditMode(true);
        return true;
    case kEndDeceleration:
        if (notification == ui::EN_CHANGE) SetEditMode(true);
        return true;
    case kEnd:
        if (notification == ui::BN_CLICKED) {
            // Read before End, which may change the answer. The request is remembered only when
            // the run is not this page's own; UpdateControls passes it to the rules until they
            // clear it.
            m_endRequested = !m_generator->OwnRun();
            m_generator->End();
        }
        return true;
    default: return ui::Dialog::OnCommand(id, notification);
    }
}
