/*
 * Lets the user edit two response times and start the device's recalculations from them. While
 * polling runs, RefreshStep copies the two cells into the edits. Focus in an edit begins the edit
 * mode, and a recalculation button first writes both times and sends its command just when both
 * writes succeeded. The button for the defaults sends its command without writing the times.
 */
#include "avrsupply/AvrTuning.h"

#include <QGridLayout>
#include <QLineEdit>
#include <QVBoxLayout>
#include <cmath>

#include "device/values/NumberText.h"
#include "device/files/ParamRowSet.h"
#include "device/tesk/Tesk.h"
#include "platform/StrPrintf.h"

namespace avrsupply {

CPP_AvrTuning::CPP_AvrTuning(IAvrSetupWindow* window, CTesk* device, platform::Clock& clock, QWidget* parent)
    : CAvrPage(window, device, clock, true, parent) {}

// Polling ends here, while the two cells that the polling group fills still exist.
CPP_AvrTuning::~CPP_AvrTuning() { StopPolling(); }

bool CPP_AvrTuning::OnInitDialog() {
    auto* layout = new QVBoxLayout(this);
    auto* fields = new QGridLayout;
    const struct {
        int label, edit;
        const char *text, *cell;
    } lines[] = {{IDC_RATED_LABEL, IDC_RATED, "TuningResponseTimeRated:", kRatedCell},
                 {IDC_MIN_LABEL, IDC_MIN, "TuningResponseTimeMin:", kMinCell}};
    int row = 0;
    for (const auto& line : lines) {
        fields->addWidget(CreateControl(ui::ItemKind::Static, line.label, line.text), row, 0);
        auto* edit = static_cast<QLineEdit*>(CreateControl(ui::ItemKind::Edit, line.edit, "", ui::ItemCenter));
        edit->setAlignment(Qt::AlignCenter);
        fields->addWidget(edit, row, 1);
        fields->addWidget(CreateControl(ui::ItemKind::Static, -1, "ms"), row, 2);
        ++row;
        // The dictionary's title names the field where it has one.
        if (const std::string title = m_tesk ? m_tesk->CellTitle(line.cell) : ""; !title.empty())
            SetItemText(line.label, strprintf("%s:", title.c_str()));
    }
    fields->setColumnStretch(3, 1);
    layout->addLayout(fields);
    layout->addStretch(1);
    // One above the other at the bottom left: their long texts stay whole at the window's smallest size.
    auto* buttons = new QVBoxLayout;
    const std::pair<int, const char*> commands[] = {{IDC_RECALC_REGULATOR, "Recalculate regulator parameters"},
                                                    {IDC_RECALC_LOOP, "Recalculate loop parameters"},
                                                    {IDC_DEFAULTS, "Set loop and tuning option at default"}};
    for (const auto& [id, text] : commands) {
        QWidget* button = CreateControl(ui::ItemKind::PushButton, id, text);
        // The minimum width keeps the layout from squeezing the button below its full text.
        button->setMinimumWidth(button->sizeHint().width());
        buttons->addWidget(button, 0, Qt::AlignLeft);
    }
    layout->addLayout(buttons);
    return true;
}

void CPP_AvrTuning::ReadOnce() {
    if (m_tesk) avrcells::ReadOnce(*m_tesk, {{kRatedCell, &m_rated}, {kMinCell, &m_min}});
}

// The group fills the same two cells as ReadOnce, so RefreshStep need not know which of them
// delivered a value. Without a device the result is -1, meaning no group.
int CPP_AvrTuning::StartGroup(uint32_t periodMs) {
    return m_tesk ? avrcells::StartGroup(*m_tesk, {{kRatedCell, &m_rated}, {kMinCell, &m_min}}, periodMs) : -1;
}

void CPP_AvrTuning::StopGroup(int group) {
    if (m_tesk) avrcells::StopGroup(*m_tesk, group);
}

// A read error leaves the last text standing, a valid cell shows its number, and any other status
// empties the edit. The text is set only when it differs, which spares an unchanged edit.
void CPP_AvrTuning::RefreshStep() {
    const std::pair<int, const CParamDw*> fields[] = {{IDC_RATED, &m_rated}, {IDC_MIN, &m_min}};
    for (const auto& [id, cell] : fields) {
        const int status = cell->GetStatus();
        if (status == kStatusReadError) continue;
        const std::string text =
            status == kStatusValid ? strprintf("%lu", static_cast<unsigned long>(cell->GetValue())) : std::string();
        if (GetItemText(id) != text) SetItemText(id, text);
    }
}

bool CPP_AvrTuning::OnCommand(int id, int notification) {
    // Editing begins when the edit gets the focus, before anything is typed. The false keeps the
    // window's Write button hidden.
    if ((id == IDC_RATED || id == IDC_MIN) && notification == ui::EN_SETFOCUS) {
        BeginEdit(false);
        return true;
    }
    if (notification != ui::BN_CLICKED) return CAvrPage::OnCommand(id, notification);
    switch (id) {
    case IDC_DEFAULTS: RunCommand("SYS_CV_TN_FACTORY_LOOP_TUNING"); return true;
    case IDC_RECALC_LOOP:
    case IDC_RECALC_REGULATOR:
        // The device is unlocked before the times are written; RunCommand unlocks again for its
        // own use. A refused or failed write skips the command, so the device does not recalculate
        // from values the user did not intend.
        if (m_tesk) m_tesk->UnlockDevice();
        if (WriteResponseTimes() == 0)
            RunCommand(id == IDC_RECALC_LOOP ? "SYS_CV_TN_FACTORY_LOOP" : "SYS_CV_TN_FACTORY_REG");
        return true;
    default: return CAvrPage::OnCommand(id, notification);
    }
}

// Both texts are parsed and checked before anything is sent, so a bad second field also keeps the
// first from being written.
int CPP_AvrTuning::WriteResponseTimes() {
    if (!m_tesk) return kTextRefused;
    const std::pair<int, const char*> fields[] = {{IDC_RATED, kRatedCell}, {IDC_MIN, kMinCell}};
    std::vector<std::pair<std::string, uint32_t>> values;
    for (const auto& [id, cell] : fields) {
        const std::string text = GetItemText(id);
        double number = 0;
        if (!ParseNumberText(text, &number)) {
            ShowPageMessage(strprintf("Invalid number '%s'", text.c_str()));
            return kTextRefused;
        }
        bool isSigned = false, writable = false;
        uint32_t size = 0;
        m_tesk->GetCellInfo(cell, &isSigned, &size, &writable);
        // The limits follow the cell's width: 2 bytes allow 0 to 65535 unsigned or -32768 to 32767
        // signed. A size of 0 or above 4 counts as 4 bytes.
        const unsigned bits = 8 * (size == 0 || size > 4 ? 4 : size);
        const double low = isSigned ? -std::ldexp(1.0, static_cast<int>(bits) - 1) : 0;
        const double high = std::ldexp(1.0, static_cast<int>(bits) - (isSigned ? 1 : 0)) - 1;
        // The times are whole milliseconds: a fraction is dropped, as atoi drops it.
        const double whole = std::trunc(number);
        if (whole < low || whole > high) {
            ShowPageMessage(strprintf("Invalid value '%s' for %s", text.c_str(), cell));
            return kTextRefused;
        }
        // Going through int64_t gives a negative time its two's complement bits, -5 becoming
        // 4294967291; converting a negative double straight to unsigned is undefined.
        values.emplace_back(cell, static_cast<uint32_t>(static_cast<int64_t>(whole)));
    }
    const std::vector<int> results = avrcells::WriteOnce(*m_tesk, values);
    // Set even when a write failed, because the other one may have reached the device.
    if (m_window) m_window->SetModified();
    for (size_t i = 0; i < values.size(); ++i)
        if (results[i] != 0) ReportWriteError(results[i], values[i].second, values[i].first);
    // The results stand in the order of the fields. If both writes failed, the code of the minimum
    // time is returned. Refresh steps are skipped after full success alone.
    const int result = results[1] != 0 ? results[1] : results[0];
    EndWrite(result == 0 ? CAvrPageCycle::kStepsSkippedAfterWrite : 0);
    return result;
}

void CPP_AvrTuning::RunCommand(const char* command) {
    if (!m_tesk) return;
    m_tesk->UnlockDevice();
    m_tesk->SystemManager().Execute(command, false, 0, false, nullptr);
}

}  // namespace avrsupply
