/*
 * Carries what the tuning pages share: a set of named drive cells, a timer that shows them, an
 * edit mode and one background procedure at a time. The first showing reads each cell once; after
 * that a cyclic group keeps the cells up to date and OnTimer calls the derived page's Refresh to
 * copy them into the controls. Hiding the page ends the group and the timer. A procedure's end is
 * noticed by the same timer, which unlocks the sheet and calls ProcedureEnded, so a page needs its
 * timer running for a run to be reported.
 */
#include "tuning/TuningPage.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

#include "device/description/DescriptionTables.h"
#include "device/scope/StimulusMovement.h"
#include "device/tesk/Tesk.h"
#include "device/tuning/TuningScope.h"
#include "device/values/UnitConversion.h"
#include "device/values/ValueText.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"

namespace {
// The unit labels follow every fifth tick.
constexpr int kUnitTicks = 5;
}  // namespace

CTuningPage::CTuningPage(CTesk& device, ISheetHost& host, const char* title, QWidget* parent)
    : ui::Dialog(parent), m_device(device), m_host(host), m_title(title) {
    setWindowTitle(QString::fromLatin1(title));
}

CTuningPage::~CTuningPage() {
    // No worker outlives its page: stop, safe end, join.
    if (m_procedure) m_procedure->Stop();
    // The group was given pointers to the cells, so it must be destroyed before the cells go with
    // the members.
    StopMonitor();
    if (m_watching) m_host.TuningScope().StopCommandWatch(false);
}

// Registers a cell under its name; a repeated name is ignored. Cells added while a group exists
// join only when the monitor is next stopped and started, because the group's items are set up
// once.
void CTuningPage::AddCell(const std::string& name) {
    if (m_cells.count(name)) return;
    auto cell = std::make_unique<CParamDw>();
    // The starting status, until ReadOnce replaces it with 0, 1 or 2.
    cell->SetStatus(3);
    m_cells[name] = std::move(cell);
    m_order.push_back(name);
}

CParamDw* CTuningPage::Cell(const std::string& name) {
    auto found = m_cells.find(name);
    return found == m_cells.end() ? nullptr : found->second.get();
}

// False both for a name never registered and for a cell without a valid value, so callers may use
// Cell() unchecked after it.
bool CTuningPage::Valid(const std::string& name) {
    CParamDw* cell = Cell(name);
    return cell && cell->IsValid();
}

bool CTuningPage::HasCell(const std::string& name) const {
    bool isSigned = false;
    uint32_t size = 0;
    return m_device.GetCellInfo(name.c_str(), &isSigned, &size, nullptr) == 0;
}

// Fills a combo from a setup list, with each entry's number as item data, and leaves nothing
// selected. flags, if given, gets one entry per title in the same order; a missing attribute
// counts as false.
void CTuningPage::FillCombo(int id, const char* list, std::vector<bool>* flags, const char* flagAttribute) {
    std::vector<std::string> titles, values, names, attributes;
    CDescriptionTables::GetSetupList(nullptr, m_device.m_dataElement, list, &titles, &values, &names, flagAttribute,
                                     flagAttribute ? &attributes : nullptr);
    ResetContent(id);
    if (flags) flags->clear();
    for (size_t i = 0; i < titles.size(); ++i) {
        const int index = AddString(id, titles[i]);
        // Values are read as decimal; text that does not start with a number becomes 0.
        SetItemData(id, index, static_cast<intptr_t>(std::strtoul(values[i].c_str(), nullptr, 10)));
        if (flags) {
            const std::string flag = i < attributes.size() ? attributes[i] : std::string();
            flags->push_back(flag == "True" || flag == "true" || flag == "1");
        }
    }
    SetCurSel(id, -1);
}

// Selects the entry whose data equals value, or clears the selection if there is none. An entry
// already selected is not set again.
void CTuningPage::SelectValue(int id, uint32_t value) {
    for (int i = 0; i < GetCount(id); ++i)
        if (static_cast<uint32_t>(GetItemData(id, i)) == value) {
            if (GetCurSel(id) != i) SetCurSel(id, i);
            return;
        }
    SetCurSel(id, -1);
}

// No selection also gives 0, the same as an entry whose data is 0.
uint32_t CTuningPage::SelectedValue(int id) const {
    const int index = GetCurSel(id);
    return index < 0 ? 0 : static_cast<uint32_t>(GetItemData(id, index));
}

void CTuningPage::SetField(int id, const std::string& text, bool guarded) {
    // A guarded field that has the focus is left alone, so a refresh does not overwrite what the
    // user is working on.
    if (guarded && GetFocusItem() == id) return;
    // Setting only changed text avoids needless change notifications and a cursor that jumps on
    // each tick.
    if (GetItemText(id) != text) SetItemText(id, text);
}

QWidget* CTuningPage::AddRow(QGridLayout* grid, int row, const char* label, ui::ItemKind kind, int id, int unitId,
                             const char* unit) {
    if (*label) grid->addWidget(new QLabel(QString::fromUtf8(label), this), row, 0);
    QWidget* control = CreateControl(kind, id, kind == ui::ItemKind::Edit ? "" : "");
    grid->addWidget(control, row, 1);
    if (unitId || *unit) {
        // A unit without an id of its own gets a negative one from its row, clear of the positive
        // control ids: row 5 gives -105. Two grids on one page must not both do this in the same
        // row.
        QWidget* unitLabel = CreateControl(ui::ItemKind::Static, unitId ? unitId : -row - 100, unit);
        // Level with the field beside it, which is taller than a line of text.
        if (auto* text = qobject_cast<QLabel*>(unitLabel)) text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        grid->addWidget(unitLabel, row, 2);
    }
    return control;
}

// Takes three rows from the given one on: position, drive status and drive information.
// RefreshStatusFields fills them.
QGridLayout* CTuningPage::AddStatusFields(QGridLayout* grid, int row) {
    grid->addWidget(new QLabel(QStringLiteral("Position:"), this), row, 0);
    grid->addWidget(CreateControl(ui::ItemKind::Static, kPosition, ""), row, 1);
    grid->addWidget(CreateControl(ui::ItemKind::Static, kPositionUnit, ""), row, 2);
    grid->addWidget(new QLabel(QStringLiteral("Drive status:"), this), row + 1, 0);
    grid->addWidget(CreateControl(ui::ItemKind::Static, kState, ""), row + 1, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Drive information:"), this), row + 2, 0);
    auto* info = CreateControl(ui::ItemKind::Edit, kInformation, "", ui::ItemReadOnly);
    grid->addWidget(info, row + 2, 1, 1, 2);
    // Blue on white, as the drive's own fields.
    for (int id : {kPosition, kState, kInformation})
        GetItem(id)->setStyleSheet(QStringLiteral("color: #0000FF; background: #FFFFFF;"));
    return grid;
}

void CTuningPage::ReadOnce() {
    // One read of every cell; a cell the dictionary lacks keeps status 1 and is never shown.
    for (const std::string& name : m_order) {
        CParamDw* cell = Cell(name);
        uint32_t value = 0;
        if (!HasCell(name)) {
            cell->SetStatus(kStatusMissing);
            continue;
        }
        // The value is stored before the status turns 0. A failed read gives status 2, and such a
        // cell still joins the cyclic group, where a missing one is left out.
        if (m_device.ReadValue(name.c_str(), &value) == 0) {
            cell->SetValue(value);
            cell->SetStatus(0);
        } else {
            cell->SetStatus(2);
        }
    }
}

// Relies on ReadOnce having marked the missing cells. An existing group is kept, so repeated calls
// only set the timer again. Without a core there is no group and the timer alone runs.
void CTuningPage::StartMonitor() {
    if (m_group < 0) {
        if (m_device.HasCore()) {
            m_group = m_device.CreateGroup();
            for (const std::string& name : m_order)
                if (Cell(name)->GetStatus() != kStatusMissing)
                    m_device.AddCyclicItem(m_group, name.c_str(), Cell(name), 0);
            m_device.ExecuteGroup(m_group, kGroupMs);
        }
    }
    SetTimer(kRefreshTimer, kRefreshMs);
}

void CTuningPage::StopMonitor() {
    // The timer goes first, then the group; the -1 lets the next StartMonitor build a new one.
    KillTimer(kRefreshTimer);
    if (m_group >= 0) {
        m_device.DestroyGroup(m_group);
        m_group = -1;
    }
}

void CTuningPage::OnShowWindow(bool show) {
    if (show) {
        if (m_firstShow) {
            m_firstShow = false;
            // Read before the first tick so that the fields open with values instead of waiting
            // for the cyclic group. Offline the tick still runs, but nothing is read.
            if (!m_device.IsOffline()) ReadOnce();
            Tick();
        }
        if (!m_watching && m_commandWatch) {
            m_host.TuningScope().StartCommandWatch();
            m_watching = true;
        }
        if (!m_device.IsOffline()) StartMonitor();
        return;
    }
    if (m_watching) {
        m_host.TuningScope().StopCommandWatch(false);
        m_watching = false;
    }
    StopMonitor();
}

void CTuningPage::RefreshStatusFields() {
    std::string info;
    int severity = 0;
    const uint32_t error = m_device.SystemManager().ErrorValue();
    // With no error the information field is left alone, so a text set by the page's own Refresh
    // stays visible.
    if (error != 0) m_device.SystemManager().GetErrorText(&info, error, &severity);
    if (!info.empty()) SetField(kInformation, info, false);
    const CParamDw& word = m_device.ReadSet().DeviceProfile.statusword;
    if (word.IsValid()) {
        std::string state;
        Cia402StateName(Cia402StateFromStatusword(word.GetValue()), state);
        SetField(kState, state, false);
    }
    const CParamDw& position = m_device.ReadSet().Movement.ActualPosition;
    if (position.IsValid()) {
        std::string text;
        m_device.Units().FormatRaw(kQuantityPosition, position.GetSignedValue(), &text, true);
        SetField(kPosition, text, false);
    }
}

// First handles the end of a run, then refreshes. Edit mode holds back only the refresh, so a
// finished run is still reported while the user types.
void CTuningPage::OnTimer(uintptr_t timerId) {
    if (timerId != kRefreshTimer) return;
    if (++m_tick >= kUnitTicks) {
        m_tick = 0;
        SetField(kPositionUnit, m_device.Units().GetQuantity(kQuantityPosition).display, false);
    }
    // The end of a run, seen on the tick after the worker's end.
    if (m_procedure && m_procedure->GetState() == CTuningProcedure::State::Ended) {
        const std::string text = m_procedure->ErrorText();
        // Acknowledged before ProcedureEnded, because a message box there runs an event loop in
        // which this timer can fire again and would otherwise find the same end. The text is
        // copied beforehand.
        m_procedure->Acknowledge();
        m_host.LockSheet(false);
        EnableOptions(true);
        ProcedureEnded(text);
    }
    if (m_editMode) return;
    // While this is set EnterEdit does nothing, so control changes made by the refresh do not
    // start edit mode.
    m_refreshing = true;
    Refresh();
    RefreshStatusFields();
    m_refreshing = false;
}

void CTuningPage::ProcedureEnded(const std::string& text) {
    if (!text.empty()) platform::messageBox(text, m_title, platform::MB_OK | platform::MB_ICONERROR, GetSafeHwnd());
}

bool CTuningPage::AskMotion(const std::string& question) {
    return CStimulusMovement::AskConsent(m_consent, question.c_str(), GetSafeHwnd());
}

void CTuningPage::EnterEdit(bool lockSheet) {
    if (m_refreshing || m_editMode) return;
    m_editMode = true;
    m_host.LockSheet(lockSheet);
    m_host.ShowCancel(true);
}

// Does not unlock the sheet; callers do that themselves, or lock it again as StartProcedure does.
void CTuningPage::LeaveEdit() {
    m_host.ShowCancel(false);
    m_editMode = false;
}

void CTuningPage::OnSheetCancel() {
    LeaveEdit();
    m_host.LockSheet(false);
    Tick();
}

// Takes ownership of the procedure and returns true only if it has started. The old object is
// replaced only when it is no longer running. After a failed start the error has been shown, and
// neither the sheet lock nor the options have been touched.
bool CTuningPage::StartProcedure(std::unique_ptr<CTuningProcedure> procedure) {
    if (m_procedure && m_procedure->Running()) {
        platform::messageBox(CMotionScope::kStillRunning, m_title, platform::MB_OK | platform::MB_ICONERROR,
                             GetSafeHwnd());
        return false;
    }
    // Edit mode left on would keep OnTimer from refreshing the fields during the run.
    LeaveEdit();
    m_procedure = std::move(procedure);
    std::string error;
    if (!m_procedure->Start(&error)) {
        platform::messageBox(error, m_title, platform::MB_OK | platform::MB_ICONERROR, GetSafeHwnd());
        return false;
    }
    m_host.LockSheet(true);
    EnableOptions(false);
    return true;
}

// A running procedure is asked to end by itself; with none running, the end of the movement is
// sent to the drive directly.
void CTuningPage::OnEnd() {
    if (m_procedure && m_procedure->Running()) {
        m_procedure->RequestEnd();
        return;
    }
    const std::string text = SendTuningMoveEnd(m_device);
    if (!text.empty()) platform::messageBox(text, m_title, platform::MB_OK | platform::MB_ICONERROR, GetSafeHwnd());
}

void CTuningPage::OnDisable() {
    // Goes through the procedure whenever there is one, even one that has ended; otherwise
    // straight to the device. A nonzero result is a failed write.
    const int written = m_procedure ? m_procedure->Disable() : m_device.RequestDisable();
    if (written != 0) m_device.ShowErrorMessage(GetSafeHwnd(), "Error writing Controlword", 1, "", "ShowMessage");
}

// Asks the run to end and waits at most kCloseWaitMs with the event loop alive, then calls Stop in
// either case. Calling Stop at once would leave the window without events while the run is brought
// to its end.
void CTuningPage::OnSheetClose() {
    if (!m_procedure) return;
    if (m_procedure->Running()) {
        m_procedure->RequestEnd();
        // The safe end runs on its own threads; the event loop goes on meanwhile.
        QElapsedTimer waited;
        waited.start();
        while (m_procedure->Running() && waited.elapsed() < kCloseWaitMs)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    m_procedure->Stop();
}
