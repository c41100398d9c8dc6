/*
 * Builds the resonance estimator page and carries one estimation from the torque field to the
 * plotted response. Start converts the torque text to a raw value, asks before the motor moves and
 * hands a CResonanceEstimation to the base class; when that ends, ProcedureEnded plots its result.
 * Refresh copies the cached cells into the fields and keeps off the torque and Start while a
 * procedure runs. The torque field is filled both by the user and by Refresh, and m_refreshing
 * lets OnCommand tell the two apart.
 */
#include "tuning/Resonance.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "device/tesk/Tesk.h"
#include "device/values/UnitConversion.h"
#include "platform/UserPrompt.h"
#include "tuning/ResonanceChart.h"

using namespace tuning_values;
using ui::ItemKind;

CPP_Resonance::CPP_Resonance(CTesk& device, ISheetHost& host, QWidget* parent)
    : CTuningPage(device, host, "Resonance estimator", parent) {
    auto* top = new QVBoxLayout(this);
    auto* box = new QGroupBox(QStringLiteral("Resonance estimator"), this);
    top->addWidget(box, 1);
    auto* grid = new QGridLayout(box);
    int row = 0;
    auto* guide = new QLabel(QStringLiteral("1. If it is necessary, activate position, speed and torque limits in "
                                            "Drive setup. Also set Estimator torque:"),
                             box);
    guide->setWordWrap(true);
    grid->addWidget(guide, row++, 0, 1, 3);
    AddRow(grid, row++, "Estimator torque:", ItemKind::Edit, kTorque, kTorqueUnit, "");
    grid->addWidget(new QLabel(QStringLiteral("2. Press the Start button and wait the end of movement."), box), row++,
                    0, 1, 3);
    auto* buttons = new QHBoxLayout;
    for (const auto& [id, text] : {std::pair{kStart, "Start"}, {kEnd, "End"}, {kDisable, "Disable"}})
        buttons->addWidget(CreateControl(ItemKind::PushButton, id, text));
    buttons->addStretch(1);
    grid->addLayout(buttons, row++, 0, 1, 3);
    m_chart = new CResonanceChart(this);
    m_chart->setObjectName(QStringLiteral("ResonanceChart"));
    m_chart->setMinimumSize(420, 260);
    grid->addWidget(m_chart, row++, 0, 1, 3);
    // row has already moved past the chart, so row - 1 is the chart's own row, which takes the
    // spare height.
    grid->setRowStretch(row - 1, 1);
    m_cursorLabel = new QLabel(m_chart->CursorText(), this);
    grid->addWidget(m_cursorLabel, row++, 0, 1, 3);
    // The chart's constructor moved its cursor before this connection existed, which is why the
    // label above takes its first text directly from CursorText.
    connect(m_chart, &CResonanceChart::cursorMoved, this, [this] { m_cursorLabel->setText(m_chart->CursorText()); });
    AddRow(grid, row++, "Estimated resonance frequency:", ItemKind::Edit, kEstimate, 0, "Hz");
    GetItem(kEstimate)->setEnabled(false);
    AddStatusFields(grid, row);
    for (const char* cell : {"Estimator_Torque", "Estimated_Resonance_Frequency"}) AddCell(cell);
}

QString CPP_Resonance::CursorText() const { return m_cursorLabel->text(); }

void CPP_Resonance::OnShowWindow(bool show) {
    // Hiding the page in the middle of an edit ends the edit and unlocks the sheet, which would
    // otherwise stay locked for a page no longer in view.
    if (!show && EditMode()) {
        LeaveEdit();
        m_host.LockSheet(false);
    }
    CTuningPage::OnShowWindow(show);
}

bool CPP_Resonance::OnCommand(int id, int notification) {
    switch (id) {
    case kStart: OnStart(); return true;
    case kEnd: OnEnd(); return true;
    case kDisable: OnDisable(); return true;
    case kTorque:
        // The notification code is not looked at: whatever the torque field reports outside a
        // refresh starts the edit mode.
        if (!m_refreshing) EnterEdit(false);
        return true;
    default: break;
    }
    (void)notification;
    return false;
}

// Switches only the torque and Start; End and Disable are left as they are.
void CPP_Resonance::EnableOptions(bool enable) {
    EnableItem(kTorque, enable);
    EnableItem(kStart, enable);
}

void CPP_Resonance::OnStart() {
    uint32_t torque = 0;
    std::string error;
    // A text that does not convert ends here with its message, before the motion question is
    // asked.
    if (!UnitFieldValue(GetItemText(kTorque), "Estimator torque", m_device.Units(), kQuantityTorque, 2, false, &torque,
                        &error)) {
        platform::messageBox(error, Title(), platform::MB_OK | platform::MB_ICONERROR, GetSafeHwnd());
        return;
    }
    if (!AskMotion(kQuestion)) return;
    // Cleared only after the user agrees. A run that ends with an error therefore leaves an empty
    // chart, not the previous response.
    m_chart->Clear();
    auto procedure = std::make_unique<CResonanceEstimation>(m_device);
    procedure->SetTorque(torque);
    StartProcedure(std::move(procedure));
}

void CPP_Resonance::ProcedureEnded(const std::string& text) {
    // An empty text means success. The cast also covers having no procedure or one of another
    // kind, and then nothing is plotted.
    if (text.empty()) {
        if (auto* resonance = dynamic_cast<CResonanceEstimation*>(Procedure()))
            m_chart->Plot(resonance->Result(), resonance->EstimateHz());
    }
    CTuningPage::ProcedureEnded(text);
}

void CPP_Resonance::Refresh() {
    if (m_tick == 0) SetField(kTorqueUnit, m_device.Units().GetQuantity(kQuantityTorque).display, false);
    if (Valid("Estimated_Resonance_Frequency"))
        SetField(kEstimate, std::to_string(Cell("Estimated_Resonance_Frequency")->GetValue()), false);
    // The estimate above is refreshed even during a run; Start and the torque below are not.
    if (Procedure() && Procedure()->Running()) return;
    EnableItem(kStart, m_device.SystemManager().CommandValue() == 0);
    if (Valid("Estimator_Torque")) {
        std::string text;
        // Read as signed, so that a negative torque does not show as a huge positive one.
        m_device.Units().FormatRaw(kQuantityTorque, Cell("Estimator_Torque")->GetSignedValue(), &text, true);
        SetField(kTorque, text);
    }
}
