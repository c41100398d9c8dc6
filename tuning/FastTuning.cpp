/*
 * Runs the drive's automatic tuning from the choices on one page and shows what the drive reports
 * back. Start gathers the controls into a FastTuningOptions, asks for confirmation and hands a
 * CFastTuningProcedure to the base page; ProcedureEnded puts the page back in its idle state.
 * Refresh copies the drive's cells into the controls and leaves the options alone while a
 * procedure runs. Restoring the defaults happens on a separate thread, which leaves its result in
 * m_defaultsText under m_defaultsMutex for Refresh to collect. m_lastGood carries the last good
 * tuning choices into the next start.
 */
#include "tuning/FastTuning.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "device/motion/MotionScope.h"
#include "device/scope/Stimulus.h"
#include "device/scope/StimulusGenerator.h"
#include "device/tesk/Tesk.h"
#include "device/tuning/TuningScope.h"
#include "device/values/UnitConversion.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "xml/XmlDocument.h"

using namespace tuning_values;
using ui::ItemKind;

namespace {

// Searches depth first and returns the first STIMULUS element, or null. The start node has depth 0
// and nodes deeper than 6 are not examined, which bounds the recursion. A null start node is
// allowed and gives null.
const CXmlNode* FindStimulus(const CXmlNode* node, int depth = 0) {
    if (!node || depth > 6) return nullptr;
    if (node->GetName() == "STIMULUS") return node;
    for (const auto& child : node->Children())
        if (const CXmlNode* found = FindStimulus(child.get(), depth + 1)) return found;
    return nullptr;
}

}  // namespace

CPP_FastTuning::CPP_FastTuning(CTesk& device, ISheetHost& host, QWidget* parent)
    : CTuningPage(device, host, "Fast tuning", parent) {
    auto* top = new QVBoxLayout(this);
    auto* box = new QGroupBox(QStringLiteral("Fast tuning"), this);
    top->addWidget(box);
    auto* grid = new QGridLayout(box);
    int row = 0;
    grid->addWidget(new QLabel(QStringLiteral("1. Choose your options:"), this), row++, 0, 1, 3);
    grid->addWidget(CreateControl(ItemKind::CheckBox, kTuneCurrent, "Tuning current loop"), row++, 0, 1, 3);
    grid->addWidget(CreateControl(ItemKind::CheckBox, kLongMove, "I can move the motor shaft of 16rev"), row++, 0, 1,
                    3);
    // The row is not advanced here, because the direction buttons go into the same row.
    grid->addWidget(new QLabel(QStringLiteral("Direction of tuning movement:"), this), row, 0);
    // The two directions side by side, under the field column.
    auto* directions = new QHBoxLayout;
    directions->addWidget(CreateControl(ItemKind::RadioButton, kPositive, "Positive"));
    directions->addWidget(CreateControl(ItemKind::RadioButton, kNegative, "Negative"));
    directions->addStretch(1);
    grid->addLayout(directions, row++, 1, 1, 2);
    // Puts both buttons in one radio group, the same pair that Refresh later switches through
    // CheckRadioButton.
    SetRadioGroup({kPositive, kNegative});
    AddRow(grid, row++, "Dynamic response:", ItemKind::ComboBox, kResponse);
    AddRow(grid, row++, "Stiffness:", ItemKind::ComboBox, kStiffness);
    AddRow(grid, row++, "Velocity loop filter 1:", ItemKind::ComboBox, kFilter1);
    AddRow(grid, row++, "Velocity loop filter 2:", ItemKind::ComboBox, kFilter2);
    AddRow(grid, row++, "Tuning end option:", ItemKind::ComboBox, kEndOption);
    AddRow(grid, row++, "Tuning end deceleration:", ItemKind::Edit, kEndDeceleration, kEndDecelerationUnit, "");
    grid->addWidget(
        new QLabel(QStringLiteral("2. If it is necessary, activate position, speed and torque limits in Drive setup."),
                   this),
        row++, 0, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("3. Press the Start button and wait the end of movement."), this), row++,
                    0, 1, 3);
    auto* buttons = new QHBoxLayout;
    for (const auto& [id, text] : {std::pair{kStart, "Start"}, {kEnd, "End"}, {kDisable, "Disable"}})
        buttons->addWidget(CreateControl(ItemKind::PushButton, id, text));
    grid->addLayout(buttons, row++, 0, 1, 3);
    grid->addWidget(CreateControl(ItemKind::ProgressBar, kProgress), row++, 0, 1, 3);
    AddRow(grid, row++, "Total estimated inertia:", ItemKind::Edit, kInertia, 0, "Jm");
    // Label, value and unit are created as three separate items with their own ids so that they
    // can be hidden together when the drive lacks the resonance cell.
    grid->addWidget(CreateControl(ItemKind::Static, kResonanceLabel,
                                  "Estimated resonance frequency:", ui::ItemNoWrap | ui::ItemCenterImage),
                    row, 0);
    grid->addWidget(CreateControl(ItemKind::Edit, kResonance, "", ui::ItemReadOnly), row, 1);
    grid->addWidget(CreateControl(ItemKind::Static, kResonanceUnit, "Hz", ui::ItemCenterImage), row++, 2);
    grid->addWidget(new QLabel(QStringLiteral("4. If it is necessary, improves the tuning changing Loops settings and "
                                              "test the tuning using Function generator."),
                               this),
                    row++, 0, 1, 3);
    grid->addWidget(CreateControl(ItemKind::PushButton, kDefaults, "Set tuning, loop and\nestimated param at default"),
                    row++, 0, 1, 2);
    AddStatusFields(grid, row);
    GetItem(kInertia)->setEnabled(false);
    static_cast<QLabel*>(GetItem(kState))->setMinimumWidth(200);
    top->addStretch(1);

    FillCombo(kResponse, "TuningOscSpeedResponse");
    FillCombo(kStiffness, "TuningOscStiffness");
    FillCombo(kFilter1, "TuningOscFiltro1");
    // m_stimaF receives one flag per entry of this list. TakeOptions looks it up by the selected
    // index, so the flags must stay in the order of the combo.
    FillCombo(kFilter2, "TuningOscFiltro2", &m_stimaF, "stimaF");
    FillCombo(kEndOption, "TuningEndOption");
    SetProgressRange(kProgress, 0, 100);
    ShowItem(kProgress, false);
    for (const char* cell :
         {"TO_SpeedResponse", "TO_Stiffness", "TO_Filtro1", "TO_Filtro2", "TuningEndOption", "TuningEndDeceleration",
          "TuningDirection", "Estimated_Inertia", "Estimated_Resonance_Frequency"})
        AddCell(cell);
    // A drive without this cell gets no resonance row at all, and the cell is marked missing.
    if (!HasCell("Estimated_Resonance_Frequency")) {
        for (int id : {kResonance, kResonanceLabel, kResonanceUnit}) ShowItem(id, false);
        Cell("Estimated_Resonance_Frequency")->SetStatus(kStatusMissing);
    }
    // The description's defaults of the estimator.
    if (const CXmlNode* stimulus = FindStimulus(m_device.m_dataElement))
        if (const CXmlNode* defaults = stimulus->FindChild("Defaults"))
            for (const auto& item : defaults->Children()) {
                // If the entry or its value is absent the member stays 0, which TakeOptions takes
                // as no default and answers by reading the drive's own Estimator_Speed or
                // Estimator_Torque.
                if (item->GetAttribute("name") == "Estimator_Speed")
                    m_defaultSpeed = static_cast<uint32_t>(item->GetAttributeLong("value", 0));
                if (item->GetAttribute("name") == "Estimator_Torque")
                    m_defaultTorque = static_cast<uint32_t>(item->GetAttributeLong("value", 0));
            }
}

CPP_FastTuning::~CPP_FastTuning() {
    // The thread's lambda uses this object, so it has to finish before the members go away.
    // Closing the page can therefore wait until the running command returns.
    if (m_defaultsRun.joinable()) m_defaultsRun.join();
}

void CPP_FastTuning::OnShowWindow(bool show) {
    // Leaving the page leaves its edit mode (the sheet stays unlocked while the options are edited).
    if (!show && EditMode()) {
        LeaveEdit();
        m_host.LockSheet(false);
    }
    CTuningPage::OnShowWindow(show);
    if (show) {
        // Takes a fresh snapshot of the four choices each time the page is shown. A cell that is
        // not valid is skipped, so the list can hold fewer than four records. TakeOptions passes
        // it on as lastGood.
        m_lastGood.clear();
        for (const char* cell : {"TO_SpeedResponse", "TO_Stiffness", "TO_Filtro1", "TO_Filtro2"})
            if (Valid(cell)) m_lastGood.push_back({cell, Cell(cell)->GetValue()});
    }
}

bool CPP_FastTuning::OnCommand(int id, int notification) {
    switch (id) {
    case kStart: OnStart(); return true;
    case kEnd: OnEnd(); return true;
    case kDisable: OnDisable(); return true;
    case kDefaults: OnSetDefaults(); return true;
    case kPositive:
    case kNegative:
        // Changing the direction starts editing and also updates the oscilloscope's movement
        // preset. The long movement box below updates the preset without entering edit mode.
        EnterEdit(false);
        ApplyDirection();
        return true;
    case kLongMove: ApplyDirection(); return true;
    case kResponse:
    case kStiffness:
    case kFilter1:
    case kFilter2:
    case kEndOption:
    case kEndDeceleration:
        // The guard keeps values written into the controls during a refresh from being taken for
        // user edits, which would put the page into edit mode by itself.
        if (!m_refreshing) EnterEdit(false);
        return true;
    default: break;
    }
    (void)notification;
    return false;
}

// Passes the manual velocity command to the oscilloscope with the current long movement and
// direction choices. Only the Negative button is tested, so with neither button checked the
// direction is positive.
void CPP_FastTuning::ApplyDirection() {
    const bool negative = IsItemChecked(kNegative) != 0;
    m_host.TuningScope().ApplyCommandPreset(kManualVelocity, IsItemChecked(kLongMove) != 0, negative);
}

// The Start button is left out on purpose of this list's callers: OnStart disables it and Refresh
// decides when it comes back.
void CPP_FastTuning::EnableOptions(bool enable) {
    for (int id : {kEndOption, kResponse, kStiffness, kFilter1, kFilter2, kEndDeceleration, kLongMove, kPositive,
                   kNegative, kTuneCurrent})
        EnableItem(id, enable);
}

// Adds the manual velocity movement to the options, using the command's default reference and that
// reference's default parameters. True does not promise that anything was added: without a
// stimulus description, the command or a matching reference, the options stay as they were. False
// means a parameter could not be converted, with the reason left in error.
bool CPP_FastTuning::MovementRecords(bool negative, FastTuningOptions* options, std::string* error) {
    CStimulus stimulus;
    if (stimulus.Load(m_device.m_dataElement, &m_device) <= 0) return true;
    const CStimulus::StCommand* command = stimulus.FindCommand(kManualVelocity);
    if (!command) return true;
    const CStimulus::StReference* selected = nullptr;
    // Picks the reference whose code equals the command's default. If several matched, the last
    // one would be used.
    for (const auto& r : command->references)
        if (r->reference && r->reference->code == command->defaultReference) selected = r.get();
    if (!selected) return true;
    options->movementCommand = command->code;
    options->referenceCode = command->defaultReference;
    for (const auto& p : selected->parameters) {
        stimulus.FormatDefault(p.get());
        int32_t value = 0;
        if (!CStimulusGenerator::ParamDriveValue(*p, m_device.Units(), &value, error)) return false;
        // Only the speed carries the direction; the other parameters keep their sign. The record
        // stores the bits as unsigned, so a speed of 500 turned to -500 is stored as 4294966796.
        if (negative && p->parameter->name == CFastTuningProcedure::kSpeedParameter) value = -value;
        options->movementParameters.push_back({p->parameter->name, static_cast<uint32_t>(value)});
    }
    return true;
}

// Reads and checks everything before any motion is requested. On a refusal the options may already
// be partly filled, so the caller must discard them when this returns false.
bool CPP_FastTuning::TakeOptions(FastTuningOptions* o) {
    std::string error;
    uint32_t deceleration = 0;
    auto refuse = [&](const std::string& text) {
        platform::messageBox(text, Title(), platform::MB_OK | platform::MB_ICONERROR, GetSafeHwnd());
        return false;
    };
    if (!UnitFieldValue(GetItemText(kEndDeceleration), "Tuning end deceleration", m_device.Units(),
                        kQuantityAcceleration, 2, false, &deceleration, &error))
        return refuse(error);
    o->longMovement = IsItemChecked(kLongMove) != 0;
    o->tuneCurrentLoop = IsItemChecked(kTuneCurrent) != 0;
    o->negative = IsItemChecked(kNegative) != 0;
    const int filter2 = GetCurSel(kFilter2);
    // With nothing selected, or an index beyond the flags, resonance estimation stays off instead
    // of reading outside the vector.
    o->resonanceEstimation = filter2 >= 0 && static_cast<size_t>(filter2) < m_stimaF.size() && m_stimaF[filter2];
    // The estimator's speed and torque from the description's defaults and the drive's limits.
    auto read = [&](const char* cell) -> std::optional<uint32_t> {
        uint32_t value = 0;
        // A nonzero result from ReadValue means the read failed. An empty optional keeps that
        // apart from a genuine value of 0.
        if (m_device.ReadValue(cell, &value) != 0) return std::nullopt;
        return value;
    };
    std::optional<uint32_t> driveSpeed, driveTorque;
    // The drive is asked only when the description gave no default. With a default of 3000, for
    // example, the first test is false and Estimator_Speed is not read, so it cannot cause a
    // refusal.
    if (m_defaultSpeed == 0 && !(driveSpeed = read("Estimator_Speed"))) return refuse("Error reading Estimator_Speed");
    if (m_defaultTorque == 0 && !(driveTorque = read("Estimator_Torque")))
        return refuse("Error reading Estimator_Torque");
    const uint32_t speed = EstimatorSpeed(m_defaultSpeed, driveSpeed, m_defaultSpeed ? read("MaxMotorSpeed") : 0,
                                          m_device.ReadSet().StepperMotor.PositionResolution.GetValue());
    // The two torque limits are read only when a description default is in use. A failed read is
    // passed on as an empty optional and does not stop the start.
    const uint32_t torque =
        EstimatorTorque(m_defaultTorque, driveTorque, m_defaultTorque ? read("ActualTorqueLimit") : std::nullopt,
                        m_defaultTorque ? read("ActualTorqueLimitN") : std::nullopt);
    // The order must match CFastTuningProcedure::kRecordCells, because the loop below pairs values
    // and cells by index alone. Swapping two entries here would send a value to the wrong cell.
    const uint32_t values[9] = {o->negative ? CFastTuningProcedure::kNegativeDirection : 0u,
                                SelectedValue(kResponse),
                                SelectedValue(kStiffness),
                                SelectedValue(kFilter1),
                                SelectedValue(kFilter2),
                                SelectedValue(kEndOption),
                                deceleration,
                                speed,
                                torque};
    o->records.clear();
    for (int i = 0; i < 9; ++i) o->records.push_back({CFastTuningProcedure::kRecordCells[i], values[i]});
    o->lastGood = m_lastGood;
    if (o->longMovement && !MovementRecords(o->negative, o, &error)) return refuse(error);
    return true;
}

void CPP_FastTuning::OnStart() {
    // The fields first: a refused value asks nothing and sends nothing.
    FastTuningOptions options;
    if (!TakeOptions(&options)) return;
    // The question comes after the checks, so the user is asked to allow motion only for options
    // that can be used.
    if (!AskMotion(kQuestion)) return;
    if (!options.longMovement) m_host.TuningScope().ClearTraces();
    auto procedure = std::make_unique<CFastTuningProcedure>(m_device, &m_host.TuningScope());
    procedure->SetOptions(options);
    // Ownership of the procedure passes to the base page. If it refuses, the method returns before
    // the flag and the buttons change.
    if (!StartProcedure(std::move(procedure))) return;
    // Tells Refresh to keep the defaults button disabled if a restore finishes while the tuning is
    // still going on.
    m_running = true;
    EnableItem(kStart, false);
    EnableItem(kDefaults, false);
}

void CPP_FastTuning::OnSetDefaults() {
    // A thread that has finished its work is still joinable, so the previous run is joined before
    // a new one takes its place.
    if (m_defaultsRun.joinable()) m_defaultsRun.join();
    EnableItem(kDefaults, false);
    // The drive restores its defaults meanwhile; the page shows them through its cyclic group.
    m_defaultsRun = std::jthread([this] {
        // The command runs without the lock, so Refresh can take the mutex meanwhile and the page
        // does not wait for the drive.
        std::string message;
        m_device.SystemManager().Execute(CFastTuningProcedure::kDefaults, true, 0, true, &message);
        std::lock_guard lock(m_defaultsMutex);
        // An empty m_defaultsText means that no result has arrived yet, so success without a
        // message is stored as "-".
        m_defaultsText = message.empty() ? "-" : message;
    });
}

void CPP_FastTuning::ProcedureEnded(const std::string& text) {
    m_running = false;
    m_progressVisible = false;
    ShowItem(kProgress, false);
    SetProgressPos(kProgress, 0);
    EnableItem(kDefaults, true);
    // Choices that passed become the new last good set for the next start. An empty list keeps the
    // earlier set.
    if (auto* fast = dynamic_cast<CFastTuningProcedure*>(Procedure()))
        if (auto passed = fast->PassedChoices(); !passed.empty()) m_lastGood = passed;
    CTuningPage::ProcedureEnded(text);
}

void CPP_FastTuning::Refresh() {
    {
        std::lock_guard lock(m_defaultsMutex);
        // Collects the result of the restore exactly once: a real message is shown, "-" is dropped
        // silently, and clearing the text marks it as consumed.
        if (!m_defaultsText.empty()) {
            if (m_defaultsText != "-")
                platform::messageBox(m_defaultsText, Title(), platform::MB_OK | platform::MB_ICONERROR, GetSafeHwnd());
            m_defaultsText.clear();
            EnableItem(kDefaults, !m_running);
        }
    }
    if (m_tick == 0) SetField(kEndDecelerationUnit, m_device.Units().GetQuantity(kQuantityAcceleration).display, false);
    if (Valid("Estimated_Inertia"))
        SetField(kInertia, FormatInertia(Cell("Estimated_Inertia")->GetValue(), m_device.m_relativeInertia), false);
    if (Valid("Estimated_Resonance_Frequency"))
        SetField(kResonance,
                 strprintf("%lu", static_cast<unsigned long>(Cell("Estimated_Resonance_Frequency")->GetValue())));
    const bool running = Procedure() && Procedure()->Running();
    if (running) {
        // The bar cycles once every hundred ticks while the drive works.
        if (!m_progressVisible) {
            m_progressVisible = true;
            SetProgressPos(kProgress, 0);
            ShowItem(kProgress, true);
        } else {
            // Going past the end restarts at 1: 99 becomes 100, then 100 becomes 1. Position 0
            // appears only when the bar is first shown.
            const int p = GetProgressPos(kProgress);
            SetProgressPos(kProgress, p > 99 ? 1 : p + 1);
        }
        // The options and the Start button are not refreshed during a run; the estimates above
        // still are.
        return;
    }
    // Start is offered only while the system manager's command value is 0.
    EnableItem(kStart, m_device.SystemManager().CommandValue() == 0);
    if (Valid("TuningDirection")) {
        const bool negative = Cell("TuningDirection")->GetValue() != 0;
        // Acts only when the buttons disagree with the drive or neither is checked, so the preset
        // is not applied again at every tick. With the cell at 0 and no button checked, the first
        // test is false, the second is true, and Positive gets checked.
        if ((IsItemChecked(kNegative) != 0) != negative || (!IsItemChecked(kPositive) && !negative)) {
            CheckRadioButton(kPositive, kNegative, negative ? kNegative : kPositive);
            ApplyDirection();
        }
    }
    const std::pair<int, const char*> combos[] = {{kResponse, "TO_SpeedResponse"},
                                                  {kStiffness, "TO_Stiffness"},
                                                  {kFilter1, "TO_Filtro1"},
                                                  {kFilter2, "TO_Filtro2"},
                                                  {kEndOption, "TuningEndOption"}};
    // The combo that has the focus is skipped, so a refresh does not change a choice the user is
    // making.
    for (const auto& [id, cell] : combos)
        if (Valid(cell) && GetFocusItem() != id) SelectValue(id, Cell(cell)->GetValue());
    if (Valid("TuningEndDeceleration")) {
        std::string text;
        m_device.Units().FormatRaw(kQuantityAcceleration, Cell("TuningEndDeceleration")->GetSignedValue(), &text, true);
        SetField(kEndDeceleration, text, false);
    }
}
