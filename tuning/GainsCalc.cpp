/*
 * Lets the drive compute its loop gains from an inertia, a reduction factor and a resonance
 * frequency typed by the user, without moving the motor. Editing a field enters edit mode;
 * Calculate checks the fields, leaves edit mode, writes the values to the drive's cells and then
 * runs the loop command. Refresh brings the cells back into the controls, but pauses for a few
 * ticks after Calculate. The constructor marks absent optional cells as missing, and OnCalculate
 * relies on that mark to leave them out.
 */
#include "tuning/GainsCalc.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include "device/description/DescriptionTables.h"
#include "device/tesk/Tesk.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"

using namespace tuning_values;
using ui::ItemKind;

CPP_GainsCalc::CPP_GainsCalc(CTesk& device, ISheetHost& host, QWidget* parent)
    : CTuningPage(device, host, "Gains calculation", parent) {
    auto* top = new QVBoxLayout(this);
    auto* box = new QGroupBox(QStringLiteral("Gains calculation (without motor movement)"), this);
    top->addWidget(box);
    auto* grid = new QGridLayout(box);
    int row = 0;
    grid->addWidget(new QLabel(QStringLiteral("1. Choose your options:"), this), row++, 0, 1, 3);
    AddRow(grid, row++, "Dynamic response:", ItemKind::ComboBox, kResponse);
    AddRow(grid, row++, "Stiffness:", ItemKind::ComboBox, kStiffness);
    AddRow(grid, row++, "Velocity loop filter 1:", ItemKind::ComboBox, kFilter1);
    AddRow(grid, row++, "Velocity loop filter 2:", ItemKind::ComboBox, kFilter2);
    AddRow(grid, row++, "Loop:", ItemKind::Edit, kLoop);
    GetItem(kLoop)->setEnabled(false);
    grid->addWidget(
        new QLabel(QStringLiteral("2. Calculate the total moment of inertia, compared to the motor shaft."), this),
        row++, 0, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("3. Write the total inertia calculated:"), this), row++, 0, 1, 3);
    AddRow(grid, row++, "", ItemKind::Edit, kInertia, 0, "Jm");
    AddRow(grid, row++, "Reduction factor:", ItemKind::Edit, kReduction);
    auto* slider = new QSlider(Qt::Horizontal, this);
    // The slider is created directly, so it has to be registered under its id for
    // Item<QSlider>(kSlider) to find it in OnCommand and Refresh.
    RegisterItem(kSlider, slider);
    // The slider counts in thousandths of the reduction factor, the same scale as the drive's
    // cell.
    slider->setRange(0, kReductionSliderMax);
    grid->addWidget(slider, row++, 1);
    AddRow(grid, row++, "Motor inertia:", ItemKind::Edit, kMotorInertia, 0, "g cm\u00B2");
    GetItem(kMotorInertia)->setEnabled(false);
    grid->addWidget(new QLabel(QStringLiteral("4. If you know it, write mechanical resonance frequency:"), this), row++,
                    0, 1, 3);
    AddRow(grid, row++, "", ItemKind::Edit, kResonance, 0, "Hz");
    grid->addWidget(
        new QLabel(QStringLiteral("5. Press Calculate button and look at the drive information below."), this), row++,
        0, 1, 3);
    auto* buttons = new QHBoxLayout;
    for (const auto& [id, text] : {std::pair{kCalculate, "Calculate"},
                                   {kDefaults, "Set tuning, loop and\nestimated param at default"},
                                   {kEnd, "End"}})
        buttons->addWidget(CreateControl(ItemKind::PushButton, id, text));
    grid->addLayout(buttons, row++, 0, 1, 3);
    AddStatusFields(grid, row);
    top->addStretch(1);
    // sliderReleased comes from the user letting go of the handle, not from setValue, so moving
    // the slider from code does not rewrite the text. A position of 1500 becomes "1.500".
    connect(slider, &QSlider::sliderReleased, this, [this, slider] {
        EnterEdit(true);
        SetItemText(kReduction, strprintf("%.3f", slider->value() / 1000.0));
    });

    FillCombo(kResponse, "TuningOscSpeedResponse");
    FillCombo(kStiffness, "TuningOscStiffness");
    FillCombo(kFilter1, "TuningOscFiltro1");
    FillCombo(kFilter2, "TuningOscFiltro2");
    std::vector<std::string> titles, values;
    CDescriptionTables::GetSetupList(nullptr, m_device.m_dataElement, "TuningOscLoop", &titles, &values);
    // Titles and values are parallel lists. The map turns the number in LoopConfiguration into the
    // text that Refresh shows; if a number occurred twice, the later title would win.
    for (size_t i = 0; i < titles.size(); ++i)
        m_loopTitles[static_cast<uint32_t>(std::strtoul(values[i].c_str(), nullptr, 10))] = titles[i];
    for (const char* cell :
         {"LoopConfiguration", "TO_SpeedResponse", "TO_Stiffness", "TO_Filtro1", "TO_Filtro2", "Inertia",
          "Estimated_Inertia", "Estimated_Inertia_Reduction", "Estimated_Resonance_Frequency"})
        AddCell(cell);
    // Without the cell, both ways of entering the factor are disabled. The missing status set here
    // is what OnCalculate tests before reading and writing the factor.
    if (!HasCell("Estimated_Inertia_Reduction")) {
        EnableItem(kReduction, false);
        slider->setEnabled(false);
        Cell("Estimated_Inertia_Reduction")->SetStatus(kStatusMissing);
    }
    if (!HasCell("Estimated_Resonance_Frequency")) {
        EnableItem(kResonance, false);
        Cell("Estimated_Resonance_Frequency")->SetStatus(kStatusMissing);
    }
}

bool CPP_GainsCalc::OnCommand(int id, int notification) {
    switch (id) {
    case kCalculate: OnCalculate(); return true;
    case kEnd: OnEnd(); return true;
    case kDefaults: {
        std::string message;
        m_device.SystemManager().Execute("SYS_CV_TN_FACTORY_LOOP_TUNING", false, 0, false, nullptr);
        return true;
    }
    case kReduction:
        if (!m_refreshing) EnterEdit(true);
        // The slider follows the text even during a refresh; only entering edit mode depends on
        // the guard.
        Item<QSlider>(kSlider)->setValue(ReductionSlider(GetItemText(kReduction)));
        return true;
    case kResponse:
    case kStiffness:
    case kFilter1:
    case kFilter2:
    case kInertia:
    case kResonance:
        if (!m_refreshing) EnterEdit(true);
        return true;
    default: break;
    }
    (void)notification;
    return false;
}

void CPP_GainsCalc::OnSheetCancel() { CTuningPage::OnSheetCancel(); }

// Works in two stages: all fields are converted first, and only then is anything written. A
// refused field shows its message and returns with edit mode and the sheet's lock untouched, so
// the user can correct the entry.
void CPP_GainsCalc::OnCalculate() {
    // Every field first: a value nobody gave is never written.
    std::string error;
    uint32_t inertia = 0, reduction = 0, resonance = 0;
    const bool resonanceCell = Cell("Estimated_Resonance_Frequency")->GetStatus() != kStatusMissing;
    const bool reductionCell = Cell("Estimated_Inertia_Reduction")->GetStatus() != kStatusMissing;
    bool taken = InertiaValue(GetItemText(kInertia), "Jm", m_device.m_relativeInertia, &inertia, &error);
    // Each step runs only if the earlier ones succeeded, so error still describes the first field
    // that failed. The factor 1000 turns a typed 1.5 into 1500 for the cell.
    if (taken && reductionCell)
        taken = FieldValue(GetItemText(kReduction), "Reduction factor", 1000.0, 2, false, &reduction, &error);
    if (taken && resonanceCell) taken = FieldValue(GetItemText(kResonance), "Hz", 1.0, 2, false, &resonance, &error);
    if (!taken) {
        platform::messageBox(error, Title(), platform::MB_OK | platform::MB_ICONERROR, GetSafeHwnd());
        return;
    }
    EnableItem(kCalculate, false);
    // Edit mode ends and the sheet is unlocked before the writes, whether or not they succeed
    // afterwards.
    LeaveEdit();
    m_host.LockSheet(false);
    struct Write {
        const char* cell;
        uint32_t value;
        const char* role;
    };
    // The role is the name shown to the user if writing that cell fails. The optional cells are
    // appended below only when the drive has them.
    std::vector<Write> writes = {{"TO_SpeedResponse", SelectedValue(kResponse), "DynamicResponse"},
                                 {"TO_Stiffness", SelectedValue(kStiffness), "Stiffness"},
                                 {"TO_Filtro1", SelectedValue(kFilter1), "VelocityLoopFilter1"},
                                 {"TO_Filtro2", SelectedValue(kFilter2), "VelocityLoopFilter2"},
                                 {"Estimated_Inertia", inertia, "EstimatedInertia"}};
    // Without its cell the reduction factor is not written at all.
    if (reductionCell) writes.push_back({"Estimated_Inertia_Reduction", reduction, "InertiaReductionFactor"});
    if (resonanceCell) writes.push_back({"Estimated_Resonance_Frequency", resonance, "EstimatedResonanceFrequency"});
    std::string failed;
    // A failure does not end the loop, so the remaining cells are still written. Only the last
    // failure is reported: if Stiffness and EstimatedInertia both fail, the message names
    // EstimatedInertia.
    for (const Write& w : writes)
        if (m_device.WriteValue(w.cell, w.value) != 0) failed = std::string("Error writing ") + w.role;
    // The gains are computed only when every write succeeded, so the drive does not calculate from
    // a mix of new and old inputs.
    if (!failed.empty())
        m_device.ShowErrorMessage(GetSafeHwnd(), failed, 2, "", "ShowMessage");
    else
        m_device.SystemManager().Execute("SYS_CV_TN_FACTORY_LOOP", false, kCalculateTimeoutMs, false, nullptr);
    EnableItem(kCalculate, true);
    // With kSkipTicks at 2, the next two calls of Refresh return at once and the third one updates
    // the controls again.
    m_skip = kSkipTicks;
}

void CPP_GainsCalc::Refresh() {
    if (m_skip > 0) {
        --m_skip;
        return;
    }
    // A configuration number without a title leaves the field's text as it was.
    if (Valid("LoopConfiguration"))
        if (auto found = m_loopTitles.find(Cell("LoopConfiguration")->GetValue()); found != m_loopTitles.end())
            SetField(kLoop, found->second);
    const std::pair<int, const char*> combos[] = {{kResponse, "TO_SpeedResponse"},
                                                  {kStiffness, "TO_Stiffness"},
                                                  {kFilter1, "TO_Filtro1"},
                                                  {kFilter2, "TO_Filtro2"}};
    // The combo in use keeps its selection; the others follow the drive.
    for (const auto& [id, cell] : combos)
        if (Valid(cell) && GetFocusItem() != id) SelectValue(id, Cell(cell)->GetValue());
    if (Valid("Estimated_Inertia"))
        SetField(kInertia, FormatInertia(Cell("Estimated_Inertia")->GetValue(), m_device.m_relativeInertia));
    if (Valid("Estimated_Inertia_Reduction")) {
        SetField(kReduction, FormatReduction(Cell("Estimated_Inertia_Reduction")->GetValue()));
        // The limit is applied while the value is still unsigned. A raw 4294967295 cast directly
        // to int would become -1 and move the handle to the left end; limited first, it rests at
        // the right end, while the text field is formatted from the full value.
        Item<QSlider>(kSlider)->setValue(
            static_cast<int>(std::min<uint32_t>(Cell("Estimated_Inertia_Reduction")->GetValue(), kReductionSliderMax)));
    }
    if (Valid("Inertia"))
        SetField(kMotorInertia, FormatMotorInertia(Cell("Inertia")->GetValue(), m_device.m_linearMotor), false);
    if (Valid("Estimated_Resonance_Frequency"))
        SetField(kResonance,
                 strprintf("%lu", static_cast<unsigned long>(Cell("Estimated_Resonance_Frequency")->GetValue())));
    // Calculate is available only while no command value is set in the system manager.
    EnableItem(kCalculate, m_device.SystemManager().CommandValue() == 0);
}
