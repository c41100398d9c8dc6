/*
 * Starts the drive's RL estimation and shows the motor's resistance and inductance next to the
 * estimated ones. Start asks first, then hands a CRlEstimation to the base class. The progress bar
 * does not follow that object but the system manager's command value, so it also runs when the
 * command was not started from this page. m_commandValue, looked up once in the constructor,
 * decides whether Start can be enabled, and m_running remembers between refreshes that the bar is
 * up.
 */
#include "tuning/TuningCurrent.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "device/tesk/SystemManager.h"
#include "device/tesk/Tesk.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"

using namespace tuning_values;
using ui::ItemKind;

CPP_TuningCurrent::CPP_TuningCurrent(CTesk& device, ISheetHost& host, QWidget* parent)
    : CTuningPage(device, host, kTitle, parent) {
    auto* top = new QVBoxLayout(this);
    auto* box = new QGroupBox(QStringLiteral("RL estimator"), this);
    top->addWidget(box);
    auto* grid = new QGridLayout(box);
    int row = 0;
    for (const char* step :
         {"1. Make sure that motor is free to turn and not moved by mechanical load.",
          "2. Supply the drive with rated DC bus voltage.", "3. Activate enable input if it is present.",
          "4. Press the Start button.", "5. Wait disable motor."})
        grid->addWidget(new QLabel(QString::fromUtf8(step), box), row++, 0, 1, 3);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(CreateControl(ItemKind::PushButton, kStart, "Start"));
    buttons->addWidget(CreateControl(ItemKind::PushButton, kDisable, "Disable"));
    m_progress = qobject_cast<QProgressBar*>(CreateControl(ItemKind::ProgressBar, kProgress, ""));
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    // Hidden, it keeps its place: the rows below do not jump when the estimation starts.
    QSizePolicy keep = m_progress->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_progress->setSizePolicy(keep);
    m_progress->hide();
    buttons->addWidget(m_progress, 1);
    grid->addLayout(buttons, row++, 0, 1, 3);
    AddRow(grid, row++, "Motor phase resistance:", ItemKind::Static, kPhaseResistance, 0, "ohm");
    AddRow(grid, row++, "Estimate phase resistance:", ItemKind::Static, kEstimatedResistance, 0, "ohm");
    AddRow(grid, row++, "Motor synchronous inductance:", ItemKind::Static, kInductance, 0, "mH");
    const char* titles[8] = {
        "Estimated synchronous D inductance (In+):",  "Estimated synchronous D inductance (In-):",
        "Estimated synchronous D inductance (Ipk+):", "Estimated synchronous D inductance (Ipk-):",
        "Estimated synchronous Q inductance (In+):",  "Estimated synchronous Q inductance (In-):",
        "Estimated synchronous Q inductance (Ipk+):", "Estimated synchronous Q inductance (Ipk-):"};
    // titles, kEstimateIds and kEstimates are parallel: the same index must mean the same estimate
    // in all three, here and in Refresh.
    for (int i = 0; i < 8; ++i) AddRow(grid, row++, titles[i], ItemKind::Static, kEstimateIds[i], 0, "mH");
    AddRow(grid, row++, "KC_Q reduction:", ItemKind::Static, kReduction, 0, "");
    AddRow(grid, row++, "Over specific energy (I2T):", ItemKind::Static, kEnergy, 0, "%");
    // Sunken, right-aligned value fields.
    for (int id : {static_cast<int>(kPhaseResistance), static_cast<int>(kEstimatedResistance),
                   static_cast<int>(kInductance), static_cast<int>(kReduction), static_cast<int>(kEnergy)})
        if (auto* label = qobject_cast<QLabel*>(GetItem(id))) {
            // An item that is not a QLabel fails the cast and keeps its look.
            label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        }
    for (int id : kEstimateIds)
        if (auto* label = qobject_cast<QLabel*>(GetItem(id))) {
            label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        }
    AddStatusFields(grid, row);
    top->addStretch(1);
    // Refresh reads its values by these same names, so a cell shown there has to be added here
    // too.
    for (const char* cell : {"PhaseResistance", "EstimatedResistance", "SynchronousInductance"}) AddCell(cell);
    for (const char* cell : kEstimates) AddCell(cell);
    for (const char* cell : {"KCq_Reduction", "Autotuning_State", "I2TPercent"}) AddCell(cell);
    // Without the command the page can start nothing.
    const CSystemManagerCommand* command = m_device.SystemManager().FindCommand(CRlEstimation::kCommand);
    // 0 stands for a command that was not found. The value watched in RefreshProgress uses 0 for
    // no command at work, so the two must not be compared without a test.
    m_commandValue = command ? command->value : 0;
    if (m_commandValue == 0) {
        EnableItem(kStart, false);
        EnableItem(kDisable, false);
    }
}

bool CPP_TuningCurrent::OnCommand(int id, int notification) {
    (void)notification;
    switch (id) {
    case kStart: OnStart(); return true;
    case kDisable: OnDisable(); return true;
    default: return false;
    }
}

// Repeats the test for the command, so that the end of a procedure cannot enable Start on a drive
// without it. Disable is not touched.
void CPP_TuningCurrent::EnableOptions(bool enable) { EnableItem(kStart, enable && m_commandValue != 0); }

// Gives -1 for a hidden bar. isHidden looks at the bar's own hide call, so a bar that is running
// still reports its value while the whole page is out of view.
int CPP_TuningCurrent::ProgressShown() const { return m_progress->isHidden() ? -1 : m_progress->value(); }

void CPP_TuningCurrent::OnStart() {
    platform::PromptRequest request;
    request.kind = platform::PromptKind::MessageBox;
    request.type = platform::kMessageTypeYesNo;
    request.caption = kCaption;
    request.text = kQuestion;
    request.owner = GetSafeHwnd();
    // Marks the question as one about motion. Any answer but Yes returns before a procedure
    // exists.
    request.motion = true;
    if (platform::ask(request) != platform::kMessageYes) return;
    StartProcedure(std::make_unique<CRlEstimation>(m_device));
}

// Called on each refresh, it passes through three stages: the command is at work and the bar
// moves, the command has gone and the bar fills and then disappears, and at rest only Start is
// updated.
void CPP_TuningCurrent::RefreshProgress() {
    const uint32_t watched = m_device.SystemManager().CommandValue();
    // Without the test for 0, a drive lacking the command would match an idle command value of 0
    // and keep the bar running.
    if (m_commandValue != 0 && watched == m_commandValue) {
        // Done once, on the first refresh that sees the command; later ones only advance the bar.
        if (!m_running) {
            m_running = true;
            m_progress->setValue(0);
            m_progress->show();
            EnableItem(kStart, false);
        }
        const int position = m_progress->value();
        // Counts refreshes, not real progress: 99 goes to 100, and 100 starts again at 1.
        m_progress->setValue(position > 99 ? 1 : position + 1);
        return;
    }
    if (m_running) {
        // Full for one tick, then gone.
        if (m_progress->value() < 100) {
            m_progress->setValue(100);
            return;
        }
        m_progress->setValue(0);
        m_running = false;
        m_progress->hide();
    }
    const bool procedure = Procedure() && Procedure()->Running();
    // The procedure may still be running when the command value is back to 0, so both are tested.
    // Another command at work also keeps Start off.
    if (!procedure) EnableItem(kStart, m_commandValue != 0 && watched == 0);
}

void CPP_TuningCurrent::Refresh() {
    RefreshProgress();
    // These cells are taken as thousandths, while the inductances below are taken as hundredths: a
    // raw 250 there means 2.5 mH. A cell that is not valid leaves its field with the last text.
    const std::pair<int, const char*> thousandths[] = {{kPhaseResistance, "PhaseResistance"},
                                                       {kEstimatedResistance, "EstimatedResistance"},
                                                       {kReduction, "KCq_Reduction"}};
    for (const auto& [id, cell] : thousandths)
        if (Valid(cell)) SetField(id, FormatThousandths(Cell(cell)->GetValue()), false);
    if (Valid("SynchronousInductance"))
        SetField(kInductance, FormatHundredths(Cell("SynchronousInductance")->GetValue()), false);
    for (int i = 0; i < 8; ++i)
        if (Valid(kEstimates[i])) SetField(kEstimateIds[i], FormatHundredths(Cell(kEstimates[i])->GetValue()), false);
    if (Valid("I2TPercent")) SetField(kEnergy, strprintf("%u", Cell("I2TPercent")->GetValue()), false);
}
