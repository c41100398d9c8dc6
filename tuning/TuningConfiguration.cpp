/*
 * Offers the drive's tuning choices as combos filled from the description's lists, and sends the
 * selections when the sheet writes. The first change by the user starts the edit mode and brings
 * up the sheet's Write button; Write then pairs each selection with its cell's value and passes
 * them on together. Success ends the edit and holds back the next refreshes, while failure keeps
 * the edit open. Outside that, Refresh carries the cached cells into the combos, the loop name and
 * the state text.
 */
#include "tuning/TuningConfiguration.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>
#include <cstdlib>

#include "device/description/DescriptionTables.h"
#include "device/tesk/Tesk.h"
#include "device/tuning/TuningMotionRun.h"

using ui::ItemKind;

// Each row ties a combo and its label to a cell and to the list that fills the combo. The
// constructor, OnCommand, Refresh and Write all walk this table. Its order must match the labels
// array in the constructor, which is read with the same index.
const CPP_TuningConfiguration::Choice CPP_TuningConfiguration::kChoices[4] = {
    {kSpeedResponse, kSpeedResponseLabel, "TO_SpeedResponse", "TuningOscSpeedResponse"},
    {kStiffness, kStiffnessLabel, "TO_Stiffness", "TuningOscStiffness"},
    {kFilter1, kFilter1Label, "TO_Filtro1", "TuningOscFiltro1"},
    {kFilter2, kFilter2Label, "TO_Filtro2", "TuningOscFiltro2"},
};

std::map<uint32_t, std::string> AutotuningStateTexts(CTesk& device) {
    std::vector<std::string> titles, values, names;
    CDescriptionTables::GetSetupList(nullptr, device.m_dataElement, "AutotuningState", &titles, &values, &names);
    std::map<uint32_t, std::string> texts;
    // Titles and values are parallel lists, read up to the end of the shorter one. A value that is
    // not a number counts as 0, and a repeated value keeps its last title.
    for (size_t i = 0; i < titles.size() && i < values.size(); ++i)
        texts[static_cast<uint32_t>(std::strtol(values[i].c_str(), nullptr, 10))] = titles[i];
    return texts;
}

CPP_TuningConfiguration::CPP_TuningConfiguration(CTesk& device, ISheetHost& host, QWidget* parent)
    : CTuningPage(device, host, "Tuning configuration", parent) {
    m_commandWatch = false;
    auto* top = new QVBoxLayout(this);
    for (const char* step : {"1. Estimate RL in Tuning current tab and the moment of inertia in Tuning motion tab",
                             "2. According to your needs, change tuning configurations below",
                             "3. If necessary, improves the tuning changing Loops settings",
                             "4. Test the tuning using the Function generator"})
        top->addWidget(new QLabel(QString::fromLatin1(step), this));
    auto* box = new QGroupBox(QStringLiteral("Configurations:"), this);
    top->addWidget(box);
    auto* grid = new QGridLayout(box);
    grid->addWidget(CreateControl(ItemKind::Static, kLoopLabel, "Loop:", ui::ItemNoWrap), 0, 0);
    grid->addWidget(CreateControl(ItemKind::Edit, kLoop, "", ui::ItemReadOnly), 0, 1);
    const char* labels[] = {"Dynamic response:", "Stiffness:", "Velocity loop filter 1:", "Velocity loop filter 2:"};
    for (int i = 0; i < 4; ++i) {
        // Row 0 holds the loop, so choice i goes to row i + 1.
        grid->addWidget(CreateControl(ItemKind::Static, kChoices[i].label, labels[i], ui::ItemNoWrap), i + 1, 0);
        grid->addWidget(CreateControl(ItemKind::ComboBox, kChoices[i].combo, ""), i + 1, 1);
    }
    grid->setColumnStretch(1, 1);
    auto* end = new QHBoxLayout;
    end->addStretch(1);
    end->addWidget(CreateControl(ItemKind::PushButton, kEndCommand, "End actual\ntuning command"));
    top->addLayout(end);
    auto* status = new QGridLayout;
    AddStatusFields(status, 0);
    status->setColumnStretch(1, 1);
    top->addLayout(status);
    top->addStretch(1);

    // The combos need their entries before Refresh can select one by value.
    for (const Choice& c : kChoices) FillCombo(c.combo, c.list);
    std::vector<std::string> titles, values, names;
    CDescriptionTables::GetSetupList(nullptr, m_device.m_dataElement, "TuningOscLoop", &titles, &values, &names);
    // The keys are signed, and Refresh reads the cell as signed to match them.
    for (size_t i = 0; i < titles.size() && i < values.size(); ++i)
        m_loopNames[std::atoi(values[i].c_str())] = titles[i];
    m_stateTexts = AutotuningStateTexts(m_device);

    // A cell the dictionary lacks: its controls stay hidden, it is neither read nor written.
    auto missing = [&](const char* cell) {
        return m_device.GetCellInfo(cell, nullptr, nullptr, nullptr) == CTesk::kCellMissing;
    };
    for (const Choice& c : kChoices) {
        if (missing(c.cell)) {
            ShowItem(c.combo, false);
            ShowItem(c.label, false);
        } else {
            AddCell(c.cell);
        }
    }
    if (missing("LoopConfiguration")) {
        ShowItem(kLoop, false);
        ShowItem(kLoopLabel, false);
    } else {
        AddCell("LoopConfiguration");
    }
    AddCell("Autotuning_State");
}

bool CPP_TuningConfiguration::OnCommand(int id, int notification) {
    if (id == kEndCommand) {
        m_device.StopTuningProcedure(GetSafeHwnd());
        return true;
    }
    for (const Choice& c : kChoices) {
        if (id != c.combo) continue;
        // Selections made by Refresh are ignored. Once the edit mode is on, further changes only
        // alter the combos, as the Write button is already set up.
        if (notification == ui::CBN_SELCHANGE && !m_refreshing && !EditMode()) {
            EnterEdit(true);
            m_host.SetWriteCaption(kWriteCaption);
            m_host.ShowWrite(true);
        }
        return true;
    }
    return false;
}

void CPP_TuningConfiguration::Refresh() {
    // After a successful Write with kSkipTicks at 2, two refreshes return here and the third reads
    // the cells again. Without this the combos could jump back to the values from before the
    // write.
    if (m_skip > 0) {
        --m_skip;
        return;
    }
    for (const Choice& c : kChoices) {
        CParamDw* cell = Cell(c.cell);
        // A combo with the focus is left alone, so that its selection does not change under the
        // user's hand. A cell that is absent or has a status other than 0 keeps the last
        // selection.
        if (!cell || cell->GetStatus() != 0 || GetFocusItem() == c.combo) continue;
        SelectValue(c.combo, cell->GetValue());
    }
    if (Valid("LoopConfiguration")) {
        const auto name = m_loopNames.find(static_cast<int32_t>(Cell("LoopConfiguration")->GetSignedValue()));
        // A number without a name in the list leaves the previous text standing.
        if (name != m_loopNames.end()) SetField(kLoop, name->second);
    }
    if (Valid("Autotuning_State")) {
        const auto text = m_stateTexts.find(Cell("Autotuning_State")->GetValue());
        // A state with an empty title is passed over like an unknown one, so the information field
        // keeps its last text.
        if (text != m_stateTexts.end() && !text->second.empty()) SetField(kInformation, text->second, false);
    }
}

bool CPP_TuningConfiguration::OnSheetWrite() {
    Write();
    return true;
}

void CPP_TuningConfiguration::Write() {
    std::vector<ConfigurationChoice> choices;
    for (const Choice& c : kChoices) {
        CParamDw* cell = Cell(c.cell);
        // A missing cell, or a combo without a selection, is left alone.
        if (!cell || GetCurSel(c.combo) < 0) continue;
        // Takes the cell's cached value along with the selection, so the writer gets both the old
        // and the wanted value.
        choices.push_back({c.cell, cell->GetValue(), SelectedValue(c.combo)});
    }
    // An empty text means success; anything else is the message to show.
    const std::string text = WriteTuningConfiguration(m_device, choices);
    if (!text.empty()) {
        // Edit mode stays, with the user's choices on screen.
        m_device.ShowErrorMessage(GetSafeHwnd(), text, 2, "", "ShowMessage");
        return;
    }
    m_host.SetParametersModified(true);
    if (m_device.HostLink().Channel().IsOpen()) m_device.m_hostDataChanged = true;
    // Set before the edit ends, so that a refresh following it already finds the ticks to skip.
    m_skip = kSkipTicks;
    EndEdit();
}

// Reached only after a successful write; a cancel goes through the base class instead.
void CPP_TuningConfiguration::EndEdit() {
    m_host.ShowWrite(false);
    LeaveEdit();
    m_host.LockSheet(false);
}

void CPP_TuningConfiguration::OnSheetCancel() {
    // This page brought up the Write button, so it hides it itself before the base class handles
    // the cancel.
    m_host.ShowWrite(false);
    CTuningPage::OnSheetCancel();
}
