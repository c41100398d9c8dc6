/*
 * Measures the load's inertia by having the drive move the motor, then shows the estimate next to
 * the motor's own inertia. Start converts the three unit fields, asks for consent suited to the
 * length of the movement and hands a CInertiaEstimation to the base page. Refresh copies the
 * drive's cells into the controls, and while the procedure runs it updates only the inertias, the
 * direction and the unit labels. The direction of the last start is remembered for loading the
 * oscilloscope presets afterwards.
 */
#include "tuning/InertiaEst.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

#include "device/tesk/Tesk.h"
#include "device/tuning/TuningScope.h"
#include "device/values/UnitConversion.h"
#include "platform/UserPrompt.h"

using namespace tuning_values;
using ui::ItemKind;

CPP_InertiaEst::CPP_InertiaEst(CTesk& device, ISheetHost& host, QWidget* parent)
    : CTuningPage(device, host, "Inertia estimator", parent) {
    auto* top = new QVBoxLayout(this);
    auto* box = new QGroupBox(QStringLiteral("Inertia estimator (with motor movement)"), this);
    top->addWidget(box);
    auto* grid = new QGridLayout(box);
    int row = 0;
    grid->addWidget(new QLabel(QStringLiteral("1. Choose your options:"), this), row++, 0, 1, 3);
    grid->addWidget(
        CreateControl(ItemKind::CheckBox, kExtended, "I can move the motor shaft of 10rev (Extended movement)"), row++,
        0, 1, 3);
    // Label and buttons share one row, so the row advances only after the buttons are added.
    grid->addWidget(new QLabel(QStringLiteral("Direction of tuning movement:"), this), row, 0);
    // The two directions side by side, under the field column.
    auto* directions = new QHBoxLayout;
    directions->addWidget(CreateControl(ItemKind::RadioButton, kPositive, "Positive"));
    directions->addWidget(CreateControl(ItemKind::RadioButton, kNegative, "Negative"));
    directions->addStretch(1);
    grid->addLayout(directions, row++, 1, 1, 2);
    // One radio group for the two directions; Refresh selects between them from TuningDirection.
    SetRadioGroup({kPositive, kNegative});
    AddRow(grid, row++, "Tuning end option:", ItemKind::ComboBox, kEndOption);
    AddRow(grid, row++, "Tuning end deceleration:", ItemKind::Edit, kEndDeceleration, kEndDecelerationUnit, "");
    grid->addWidget(new QLabel(QStringLiteral("2. If it is necessary, activate position, speed and torque limits in "
                                              "Drive setup. Also set"),
                               this),
                    row++, 0, 1, 3);
    AddRow(grid, row++, "Estimator speed:", ItemKind::Edit, kSpeed, kSpeedUnit, "");
    AddRow(grid, row++, "Estimator torque:", ItemKind::Edit, kTorque, kTorqueUnit, "");
    grid->addWidget(new QLabel(QStringLiteral("3. Press the Start button and wait the end of movement."), this), row++,
                    0, 1, 3);
    auto* buttons = new QHBoxLayout;
    for (const auto& [id, text] :
         {std::pair{kStart, "Start"}, {kEnd, "End"}, {kDisable, "Disable"}, {kLoadPresets, "Load presets"}})
        buttons->addWidget(CreateControl(ItemKind::PushButton, id, text));
    grid->addLayout(buttons, row++, 0, 1, 3);
    AddRow(grid, row++, "Total estimated inertia:", ItemKind::Edit, kInertia, 0, "Jm");
    AddRow(grid, row++, "Motor inertia:", ItemKind::Edit, kMotorInertia, 0, "g cm\u00B2");
    // Both inertias are results read from the drive, so the user cannot type into them.
    GetItem(kInertia)->setEnabled(false);
    GetItem(kMotorInertia)->setEnabled(false);
    AddStatusFields(grid, row);
    top->addStretch(1);
    FillCombo(kEndOption, "TuningEndOption");
    for (const char* cell : {"TuningEndOption", "TuningEndDeceleration", "Estimator_Torque", "Estimator_Speed",
                             "TuningDirection", "Estimated_Inertia", "Inertia"})
        AddCell(cell);
}

void CPP_InertiaEst::OnShowWindow(bool show) {
    // Leaving the page during editing ends edit mode and releases the sheet's lock, which would
    // otherwise stay on with this page hidden. It happens before the base class handles the
    // change.
    if (!show && EditMode()) {
        LeaveEdit();
        m_host.LockSheet(false);
    }
    CTuningPage::OnShowWindow(show);
}

bool CPP_InertiaEst::OnCommand(int id, int notification) {
    switch (id) {
    case kStart: OnStart(); return true;
    case kEnd: OnEnd(); return true;
    case kDisable: OnDisable(); return true;
    case kLoadPresets:
        // The preset follows the Extended box as it stands when the button is pressed.
        m_host.TuningScope().ApplyPreset(IsItemChecked(kExtended) ? "AutoTuneExtended" : "AutoTune");
        // The direction comes from the last start, not from the radio buttons, so changing the
        // buttons after a run does not alter what is loaded. Before a start has set it, the member
        // keeps its initial value.
        if (m_lastNegative) m_host.TuningScope().SetNegateOnce(true, true);
        return true;
    case kEndDeceleration:
    case kSpeed:
    case kTorque:
    case kPositive:
    case kNegative:
        // Only changes made outside a refresh start editing, since Refresh writes to these same
        // controls.
        if (!m_refreshing) EnterEdit(false);
        return true;
    default: break;
    }
    (void)notification;
    return false;
}

// Start is switched together with the options here, unlike on the fast tuning page, where it is
// handled separately.
void CPP_InertiaEst::EnableOptions(bool enable) {
    for (int id : {kEndOption, kEndDeceleration, kSpeed, kTorque, kExtended, kPositive, kNegative})
        EnableItem(id, enable);
    EnableItem(kStart, enable);
}

void CPP_InertiaEst::OnStart() {
    InertiaOptions o;
    std::string error;
    // The conversions are chained, so the first bad field stops the rest and error belongs to that
    // field. The typed texts are in the user's units; the options receive the drive's values.
    const bool taken = UnitFieldValue(GetItemText(kEndDeceleration), "Tuning end deceleration", m_device.Units(),
                                      kQuantityAcceleration, 2, false, &o.endDeceleration, &error) &&
                       UnitFieldValue(GetItemText(kSpeed), "Estimator speed", m_device.Units(), kQuantityVelocity, 2,
                                      false, &o.speed, &error) &&
                       UnitFieldValue(GetItemText(kTorque), "Estimator torque", m_device.Units(), kQuantityTorque, 2,
                                      false, &o.torque, &error);
    if (!taken) {
        platform::messageBox(error, Title(), platform::MB_OK | platform::MB_ICONERROR, GetSafeHwnd());
        return;
    }
    o.extended = IsItemChecked(kExtended) != 0;
    // The question depends on the chosen movement, so the Extended box is read first. Declining
    // returns before m_lastNegative changes, and the presets keep matching the previous start.
    if (!AskMotion(o.extended ? kQuestionExtended : kQuestionShort)) return;
    o.negative = IsItemChecked(kPositive) == 0;
    o.endOption = SelectedValue(kEndOption);
    // Kept on the page because the options go to the procedure, while the Load presets button
    // needs the direction later.
    m_lastNegative = o.negative;
    auto procedure = std::make_unique<CInertiaEstimation>(m_device, &m_host.TuningScope());
    procedure->SetOptions(o);
    // Ownership moves to the base page; the local pointer must not be used after this call.
    StartProcedure(std::move(procedure));
}

void CPP_InertiaEst::Refresh() {
    // The unit texts are filled in only when m_tick is 0, not at every refresh.
    if (m_tick == 0) {
        const std::pair<int, int> units[] = {{kSpeedUnit, kQuantityVelocity},
                                             {kTorqueUnit, kQuantityTorque},
                                             {kEndDecelerationUnit, kQuantityAcceleration}};
        for (const auto& [id, quantity] : units) SetField(id, m_device.Units().GetQuantity(quantity).display, false);
    }
    if (Valid("Estimated_Inertia"))
        SetField(kInertia, FormatInertia(Cell("Estimated_Inertia")->GetValue(), m_device.m_relativeInertia), false);
    if (Valid("Inertia"))
        SetField(kMotorInertia, FormatMotorInertia(Cell("Inertia")->GetValue(), m_device.m_linearMotor), false);
    // A nonzero cell selects Negative and 0 selects Positive. It comes before the check for a
    // running procedure, so the buttons follow the drive during the movement too.
    if (Valid("TuningDirection"))
        CheckRadioButton(kPositive, kNegative, Cell("TuningDirection")->GetValue() != 0 ? kNegative : kPositive);
    // From here on the controls are inputs for the next start, so they are left alone until the
    // procedure has stopped.
    if (Procedure() && Procedure()->Running()) return;
    EnableItem(kStart, m_device.SystemManager().CommandValue() == 0);
    // The end option is not changed while its combo has the focus.
    if (Valid("TuningEndOption") && GetFocusItem() != kEndOption)
        SelectValue(kEndOption, Cell("TuningEndOption")->GetValue());
    const std::tuple<int, const char*, int> edits[] = {
        {kEndDeceleration, "TuningEndDeceleration", kQuantityAcceleration},
        {kSpeed, "Estimator_Speed", kQuantityVelocity},
        {kTorque, "Estimator_Torque", kQuantityTorque}};
    for (const auto& [id, cell, quantity] : edits) {
        // An invalid cell leaves its field as it is and does not hold up the other two.
        if (!Valid(cell)) continue;
        std::string text;
        // The raw value is read as signed and converted to the user's unit, the reverse of the
        // conversion in OnStart.
        m_device.Units().FormatRaw(quantity, Cell(cell)->GetSignedValue(), &text, true);
        SetField(id, text, id != kEndDeceleration);
    }
}
