#include "tuning/TuningCurrent.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "device/Tesk.h"
#include "platform/UserPrompt.h"

using namespace tuning_values;
using ui::ItemKind;

CPP_TuningCurrent::CPP_TuningCurrent(CTesk& device, ISheetHost& host, QWidget* parent)
    : CTuningPage(device, host, "Current loop tuning", parent) {
    auto* top = new QVBoxLayout(this);
    auto* box = new QGroupBox(QStringLiteral("Resistance and inductance estimator (with motor movement)"), this);
    top->addWidget(box);
    auto* grid = new QGridLayout(box);
    int row = 0;
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(CreateControl(ItemKind::PushButton, kStart, "Start"));
    buttons->addWidget(CreateControl(ItemKind::PushButton, kDisable, "Disable"));
    buttons->addStretch(1);
    grid->addLayout(buttons, row++, 0, 1, 3);
    AddRow(grid, row++, "Progress:", ItemKind::Edit, kProgress, 0, "");
    AddRow(grid, row++, "Motor phase resistance:", ItemKind::Edit, kPhaseResistance, 0, "Ohm");
    AddRow(grid, row++, "Estimated phase resistance:", ItemKind::Edit, kEstimatedResistance, 0, "Ohm");
    AddRow(grid, row++, "Motor synchronous inductance:", ItemKind::Edit, kInductance, 0, "mH");
    const char* titles[8] = {
        "D inductance (In+):", "D inductance (In-):", "D inductance (Ipk+):", "D inductance (Ipk-):",
        "Q inductance (In+):", "Q inductance (In-):", "Q inductance (Ipk+):", "Q inductance (Ipk-):"};
    for (int i = 0; i < 8; ++i) AddRow(grid, row++, titles[i], ItemKind::Edit, kFirstEstimate + i, 0, "mH");
    for (int id = kProgress; id <= kFirstEstimate + 7; id = id == kProgress ? kPhaseResistance : id + 1)
        GetItem(id)->setEnabled(false);
    AddStatusFields(grid, row);
    top->addStretch(1);
    for (const char* cell : {"PhaseResistance", "EstimatedResistance", "SynchronousInductance"}) AddCell(cell);
    for (const char* cell : kEstimates) AddCell(cell);
}

bool CPP_TuningCurrent::OnCommand(int id, int notification) {
    (void)notification;
    switch (id) {
    case kStart: OnStart(); return true;
    case kDisable: OnDisable(); return true;
    default: return false;
    }
}

void CPP_TuningCurrent::EnableOptions(bool enable) { EnableItem(kStart, enable); }

void CPP_TuningCurrent::OnStart() {
    platform::PromptRequest request;
    request.kind = platform::PromptKind::MessageBox;
    request.type = platform::kMessageTypeYesNo;
    request.caption = kCaption;
    request.text = kQuestion;
    request.owner = GetSafeHwnd();
    request.motion = true;
    if (platform::ask(request) != platform::kMessageYes) return;
    SetField(kProgress, "Running", false);
    StartProcedure(std::make_unique<CRlEstimation>(m_device));
}

void CPP_TuningCurrent::Refresh() {
    const bool running = Procedure() && Procedure()->Running();
    if (!running && GetItemText(kProgress) == "Running") SetField(kProgress, "Ended", false);
    const std::pair<int, const char*> thousandths[] = {{kPhaseResistance, "PhaseResistance"},
                                                       {kEstimatedResistance, "EstimatedResistance"}};
    for (const auto& [id, cell] : thousandths)
        if (Valid(cell)) SetField(id, FormatThousandths(Cell(cell)->GetValue()), false);
    if (Valid("SynchronousInductance"))
        SetField(kInductance, FormatHundredths(Cell("SynchronousInductance")->GetValue()), false);
    for (int i = 0; i < 8; ++i)
        if (Valid(kEstimates[i]))
            SetField(kFirstEstimate + i, FormatHundredths(Cell(kEstimates[i])->GetValue()), false);
    if (!running) EnableItem(kStart, m_device.SystemManager().CommandValue() == 0);
}
