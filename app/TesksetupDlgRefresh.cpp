// The status panel's refresh: the one-shot reads of a connection, its own slow and fast groups, the
// timers that show their values, the I/O rows' functions and the brake row.
#include <QGroupBox>
#include <tuple>

#include "app/TesksetupDlg.h"
#include "app/TesksetupDlgControls.h"
#include "avrsupply/DlgAvrDipswitch.h"
#include "device/description/DeviceDescription.h"
#include "device/tesk/Tesk.h"
#include "device/values/ValueText.h"
#include "platform/StrPrintf.h"

namespace app {

using namespace ui;
using namespace panel;

namespace {

// Counted from zero like `address - 1` in RefreshIoFunctions, so it stands for the I/O entry with
// address 7.
constexpr int kEnableInputBit = 6;

// Cuts the raw 32-bit value to the cell's size and extends its sign when the cell is signed. A raw
// 0xFFFF in a two-byte cell gives -1 when signed and 65535 when unsigned. Sizes other than 1 and 2
// are treated as 32 bits, which int64_t holds for both signs.
int64_t SizedValue(const CParamDw& cell) {
    const uint32_t raw = cell.GetValue();
    switch (cell.GetSize()) {
    case 1: return cell.IsSigned() ? static_cast<int8_t>(raw) : static_cast<uint8_t>(raw);
    case 2: return cell.IsSigned() ? static_cast<int16_t>(raw) : static_cast<uint16_t>(raw);
    default: return cell.IsSigned() ? static_cast<int64_t>(static_cast<int32_t>(raw)) : static_cast<int64_t>(raw);
    }
}

}  // namespace

// Names the cells of the slow group. OneShotReads repeats these names in its own list and sets
// size and sign there, so a cell added only here misses that first read and setup. BrakeStatus is
// left out because CreateGroups and UpdateBrakeRow add it only when a brake is configured.
std::vector<std::string> CTesksetupDlg::SlowCells() const {
    const ErrorListCellNames& names = GlobalErrorListCellNames();
    std::vector<std::string> cells = {names.dynamicWarning, names.warning, names.alarm};
    if (m_tesk.m_plainInputCell) cells.push_back("PolarityInputValue");
    const int kind = m_tesk.m_deviceKind;
    if (kind == CTesk::kKindSupply) {
        cells.insert(cells.end(), {"supply_type", "stato_power_control", "brake_duty_cycle", "memoria_errore",
                                   "timer_ripristino_fault"});
    } else if (kind == CTesk::kKindAvr) {
        cells.insert(cells.end(), {m_tesk.Description().controlModeCellName, "DipSwitch", "DipSwitchConfig"});
    } else if (kind == CTesk::kKindProgrammableUnit) {
        cells.push_back("stato_operativo");
    }
    return cells;
}

// Names the cells of the fast group, with the same need to keep OneShotReads in step. The digital
// input cell is left out because CreateGroups adds it with a notify code of its own.
std::vector<std::string> CTesksetupDlg::FastCells() const {
    std::vector<std::string> cells;
    const int kind = m_tesk.m_deviceKind;
    if (kind == CTesk::kKindSupply) {
        cells.insert(cells.end(), {"vout_adc_eff", "i_hv_media", "i_rms"});
        if (m_twoChannels) cells.insert(cells.end(), {"i_hv_media_1", "i_rms_1", "i_hv_media_2", "i_rms_2"});
    } else if (kind == CTesk::kKindAvr) {
        cells.insert(cells.end(), {"VoutRmsFilt", "Fout", "IeccAltnRms", "VauxFilt"});
    }
    cells.push_back("DigitalOutputStatus");
    return cells;
}

// Reads everything once in two batches, first the I/O list and then the panel's cells, and marks
// each cell valid or missing. CreateGroups relies on the brake type read here, so this has to run
// before it.
void CTesksetupDlg::OneShotReads() {
    if (m_tesk.IsOffline() || !m_tesk.CommWindow()) return;
    // The I/O list once.
    auto& lists = m_tesk.Parameters().ioLists;
    // The group writes through pointers into these vectors, so they get their full size now and
    // must not grow before the group has run.
    std::vector<uint32_t> values(lists.size());
    // Starting at -1 makes an item that gets no answer count as failed.
    std::vector<int> results(lists.size(), -1);
    m_tesk.ClearDefaultGroup();
    for (size_t i = 0; i < lists.size(); ++i)
        m_tesk.AddReadItem(lists[i]->vocabularyName.c_str(), &values[i], 4, &results[i]);
    m_tesk.ExecuteDefaultGroup();
    for (size_t i = 0; i < lists.size(); ++i) {
        lists[i]->cell.SetStatus(results[i] == 0 ? kStatusValid : kStatusMissing);
        // A failed read leaves the old number in the cell, so readers have to look at the status
        // before using the value.
        if (results[i] == 0) lists[i]->cell.SetValue(values[i]);
    }
    // The panel's cells once.
    const ErrorListCellNames& names = GlobalErrorListCellNames();
    // The status word and the dynamic alarm cell are read here although neither SlowCells nor
    // FastCells names them.
    std::vector<std::string> cells = {
        m_tesk.m_statusWordCellName, names.dynamicWarning, m_tesk.m_dynamicAlarmCell, names.warning, names.alarm,
        DigitalInputCell(),          "DigitalOutputStatus"};
    if (m_tesk.m_plainInputCell) cells.push_back("PolarityInputValue");
    const int kind = m_tesk.m_deviceKind;
    if (kind == CTesk::kKindSupply) {
        cells.insert(cells.end(), {"supply_type", "stato_power_control", "brake_duty_cycle", "memoria_errore",
                                   "timer_ripristino_fault", "vout_adc_eff", "i_hv_media", "i_rms"});
        if (m_twoChannels) cells.insert(cells.end(), {"i_hv_media_1", "i_rms_1", "i_hv_media_2", "i_rms_2"});
    } else if (kind == CTesk::kKindAvr) {
        cells.insert(cells.end(), {"VoutRmsFilt", "Fout", "IeccAltnRms", "VauxFilt",
                                   m_tesk.Description().controlModeCellName, "DipSwitch", "DipSwitchConfig"});
    } else if (kind == CTesk::kKindProgrammableUnit) {
        cells.push_back("stato_operativo");
    } else if (kind == 1 || kind == 7 || kind == 8) {
        // The brake type is in neither group list; the value read here is what CreateGroups and
        // UpdateBrakeRow go by.
        cells.insert(cells.end(), {"BrakeType", "BrakeStatus"});
    }
    std::vector<uint32_t> cellValues(cells.size());
    std::vector<int> cellResults(cells.size(), -1);
    // The default group is shared with the first batch and has to be emptied, or the I/O items
    // would be read again with it.
    m_tesk.ClearDefaultGroup();
    for (size_t i = 0; i < cells.size(); ++i) m_tesk.AddReadItem(cells[i].c_str(), &cellValues[i], 4, &cellResults[i]);
    m_tesk.ExecuteDefaultGroup();
    for (size_t i = 0; i < cells.size(); ++i) {
        CParamDw* cell = Cell(cells[i]);
        bool isSigned = false;
        uint32_t size = 4;
        bool writable = false;
        // Size and sign are needed by SizedValue, which would otherwise show a negative 16-bit
        // value as a large positive one. When the lookup fails the cell keeps the size and sign it
        // had.
        if (m_tesk.GetCellInfo(cells[i].c_str(), &isSigned, &size, &writable) == 0) cell->SetSizeSign(size, isSigned);
        if (cellResults[i] == 0) cell->SetValue(cellValues[i]);
        cell->SetStatus(cellResults[i] == 0 ? kStatusValid : kStatusMissing);
    }
}

// ---------------------------------------------------------------------------------------------
// Groups and timers

void CTesksetupDlg::CreateGroups() {
    // Each group is created only while its handle is -1, so calling this again adds nothing twice.
    // StopCyclicRefresh sets the handles back to -1, which allows a new start.
    CMainApi* api = m_tesk.Api();
    CTesksWnd* window = m_tesk.CommWindow();
    if (!api || !window || m_tesk.IsOffline()) return;
    CMain* core = api->Core();
    if (m_slowGroup == -1) {
        core->ClearLastError();
        m_slowGroup = core->GroupCreate(window->handle(), kCyclicNotifyMessage);
        for (const std::string& name : SlowCells()) m_tesk.AddCyclicItem(m_slowGroup, name.c_str(), Cell(name), 0);
        // A definition on a cell outside the four warning and fault words reads its own cell here; one the
        // dictionary lacks is marked missing by the group and ignored by the count.
        const ErrorListCellNames& names = GlobalErrorListCellNames();
        // The set reduces several definitions on the same address to one item. The names of the
        // four warning and fault words are filtered out, so they get no second item here.
        std::set<std::string> extra;
        for (const ERRORS& e : m_definitions)
            if (e.address != names.dynamicWarning && e.address != names.warning && e.address != names.alarm &&
                e.address != m_tesk.m_dynamicAlarmCell)
                extra.insert(e.address);
        for (const std::string& name : extra) m_tesk.AddCyclicItem(m_slowGroup, name.c_str(), Cell(name), 0);
        const int kind = m_tesk.m_deviceKind;
        const CParamDw& brakeType = *Cell("BrakeType");
        // The brake status is read cyclically only when the brake type is already known and not 0.
        // If the type becomes known later, UpdateBrakeRow adds the item.
        if ((kind == 1 || kind == 7 || kind == 8) && brakeType.IsValid() && brakeType.GetValue() != 0) {
            const int item = m_tesk.AddCyclicItem(m_slowGroup, "BrakeStatus", Cell("BrakeStatus"), 0);
            // 0 stands for "no item", so a negative error result is stored as 0 too.
            m_brakeItem = item > 0 ? item : 0;
        }
        // Started after the last item was added; UpdateBrakeRow likewise stops the group before it
        // changes the items.
        api->GroupExecute(m_slowGroup, true, kSlowGroupMs);
    }
    if (m_fastGroup == -1) {
        core->ClearLastError();
        m_fastGroup = core->GroupCreate(window->handle(), kCyclicNotifyMessage);
        // The digital inputs carry their own notify code while the other items use 0, so their
        // notifications can be told apart.
        m_tesk.AddCyclicItem(m_fastGroup, DigitalInputCell().c_str(), Cell(DigitalInputCell()), kInputNotifyCode);
        for (const std::string& name : FastCells()) m_tesk.AddCyclicItem(m_fastGroup, name.c_str(), Cell(name), 0);
        api->GroupExecute(m_fastGroup, true, kFastGroupMs);
    }
}

// Creates the groups, restores the shown variables and then starts the timers, so the first tick
// already finds its groups. StopCyclicRefresh is the counterpart.
void CTesksetupDlg::StartCyclicRefresh() {
    CreateGroups();
    // Item numbers belong to groups of an earlier run, so they are dropped before the variables
    // are set up again.
    m_variableItems.clear();
    RestoreShownVariables();
    m_firstValuesTicks = 0;
    // A timer that already runs is not set again, and an id is recorded only when SetTimer
    // succeeded. StopCyclicRefresh therefore kills just the timers that exist.
    for (auto [id, period] : {std::pair{kFastTimer, kFastTimerMs},
                              {kSlowTimer, kSlowTimerMs},
                              {kNameTimer, kNameTimerMs},
                              {kFirstValuesTimer, kFirstValuesPollMs}})
        if (!m_timers.count(id) && SetTimer(id, period)) m_timers.insert(id);
}

// True when no item of the panel's two groups and the status groups is still waiting for its first
// answer. A read error or a missing cell counts as an answer, so one bad cell does not hold up the
// first display.
bool CTesksetupDlg::FirstValuesIn() const {
    CMain* core = m_tesk.CommWindow() ? m_tesk.CommWindow()->Core() : nullptr;
    if (!core || m_fastGroup == -1 || m_slowGroup == -1) return false;
    std::vector<int> groups = {m_fastGroup, m_slowGroup};
    // There are up to three status groups; -1 marks one that does not exist, and it is left out.
    for (int i = 0; i < 3; ++i)
        if (m_tesk.StatusGroup(i) != -1) groups.push_back(m_tesk.StatusGroup(i));
    for (int group : groups) {
        const CGroup* g = core->GetGroup(group);
        if (!g) continue;
        // Entries without an item number or a parameter are passed over, since they would never
        // leave the not-read state through this group.
        for (const _Variable& v : g->items)
            if (v.item && v.param && v.param->GetStatus() == kStatusNotRead) return false;
    }
    return true;
}

// Timers go first, so no tick refreshes the panel while its groups are being destroyed. The
// handles are reset even when there is no core left to destroy them in, so that CreateGroups can
// start afresh.
void CTesksetupDlg::StopCyclicRefresh() {
    for (uintptr_t id : m_timers) KillTimer(id);
    m_timers.clear();
    CMain* core = m_tesk.CommWindow() ? m_tesk.CommWindow()->Core() : nullptr;
    for (int* group : {&m_fastGroup, &m_slowGroup}) {
        if (*group != -1 && core) {
            core->ClearLastError();
            core->GroupDestroy(*group);
        }
        *group = -1;
    }
    // The items went with their groups, so their numbers must not be used in a later one.
    m_brakeItem = 0;
    m_variableItems.clear();
}

// The first-values timer polls until every group has answered and then shows everything at once,
// without waiting for the slower periods. The other timers each run one refresh.
void CTesksetupDlg::OnTimer(uintptr_t timerId) {
    if (timerId == kFirstValuesTimer) {
        const bool in = FirstValuesIn();
        // The counter moves only while values are missing. If the bound were ten polls, the first
        // nine unanswered ones would return here and the tenth would end the wait.
        if (!in && ++m_firstValuesTicks < kFirstValuesBoundMs / kFirstValuesPollMs) return;
        KillTimer(kFirstValuesTimer);
        m_timers.erase(kFirstValuesTimer);
        // When the wait runs out there is no early display; the fast and slow timers fill the
        // panel in their own time. onRefreshed is not called on this path either.
        if (!in) return;
        FastRefresh();
        SlowRefresh();
    } else if (timerId == kFastTimer)
        FastRefresh();
    else if (timerId == kSlowTimer)
        SlowRefresh();
    else if (timerId == kNameTimer)
        NameRefresh();
    if (onRefreshed) onRefreshed(timerId);
}

// ---------------------------------------------------------------------------------------------
// Refresh

void CTesksetupDlg::FastRefresh() {
    // Shows what the groups and the one-shot reads have left in the cells and starts no read of
    // its own. It relies on SlowRefresh for which I/O rows are inputs and which input functions
    // are disabled.
    if (BootOnly()) return;
    const int focused = GetFocusItem();
    // The control with the focus is skipped, so a refresh does not overwrite what the user is
    // typing or selecting there.
    auto put = [&](int id, const std::string& text) {
        if (id != focused) SetText(id, text);
    };
    CUnitConversion& units = m_tesk.Units();
    CParamData& d = m_tesk.ReadSet();
    // The third entry is the quantity for the unit conversion, 0 for position and 1 for velocity.
    // A cell that is neither valid nor in error gives an empty text.
    for (auto [id, cell, quantity] : {std::tuple{IDC_POSITION, &d.Movement.ActualPosition, 0},
                                      std::tuple{IDC_VELOCITY, &d.Movement.ActualVelocity, 1}}) {
        std::string text;
        if (cell->IsValid())
            units.FormatRaw(quantity, cell->GetSignedValue(), &text, true);
        else if (cell->GetStatus() == kStatusReadError)
            text = "error";
        put(id, text);
    }
    for (auto& view : m_analogViews) {
        // A view being edited is left alone, and so is one with no cell assigned.
        if (view->inEdit || !view->entryCell) continue;
        if (!view->scale.usable) continue;
        const CParamDw& cell = *view->entryCell;
        // A value that was not read now is no value: nothing stale beside an error.
        if (!cell.IsValid()) {
            put(view->edit, "");
            continue;
        }
        put(view->edit, FormatAnalogValue(cell.GetValue(), view->scale));
        // The bar is moved only for a valid value; in the branch above the text is cleared and the
        // bar stays where it was.
        SetProgressPos(view->progress, static_cast<int>(AnalogRawValue(cell.GetValue(), view->scale)));
    }
    // Digital I/O.
    const CParamDw& outputs = *Cell("DigitalOutputStatus");
    const CParamDw& inputs = *Cell(DigitalInputCell());
    // The rows wait until both words have had an answer, good or bad. A failed word passes this
    // test and is handled for each row below.
    if (outputs.GetStatus() != kStatusNotRead && inputs.GetStatus() != kStatusNotRead) {
        m_lastOutputs = outputs.GetValue();
        // Inputs go through InputStates before they are shown, while outputs are shown as read.
        m_lastInputs = m_tesk.InputStates(inputs.GetValue());
        for (const auto& list : m_tesk.Parameters().ioLists) {
            if (list->type != 0 || list->cell.GetStatus() == kStatusNotRead) continue;
            // Address and position count from 1. The range check keeps the shift below within 32
            // bits and the row inside kIoRowTable; entries outside are skipped.
            const int bit = list->address - 1;
            const int row = list->position - 1;
            if (bit < 0 || bit > 15 || row < 0 || row >= kIoRows) continue;
            const IoRowControls& r = kIoRowTable[row];
            // The I/O states sit in the upper half of the word: address 1 gives mask 0x00010000
            // and address 16 gives 0x80000000. m_disabledInputs uses the lower bits instead,
            // without the shift by 16.
            const uint32_t mask = 1u << (16 + bit);
            // RefreshIoFunctions sets this mark, 1 for a row shown as input and 0 for the rest.
            const bool shownAsInput = list->work != 0;
            if (!shownAsInput) {
                if (!outputs.IsValid()) continue;
                const int led = (m_lastOutputs & mask) ? kRed : kGrey;
                // RefreshIoFunctions shows the LED for an output set by a drive function and the
                // toggle button for one the user sets, so the state goes to whichever of them is
                // visible.
                if (IsItemVisible(r.outputLed))
                    SetPicture(r.outputLed, led);
                else
                    SetButtonPicture(r.toggle, led);
            } else if (!inputs.IsValid()) {
                SetPicture(r.inputLed, kDark);
            } else {
                const bool on = (m_lastInputs & mask) != 0;
                const bool disabled = (m_disabledInputs & (1u << bit)) != 0;
                // A disabled input still shows its level, only in the other pair of pictures.
                SetPicture(r.inputLed, disabled ? (on ? kBrightGreen : kLightGrey) : (on ? kGreen : kGrey));
            }
        }
    }
    // Shown variables.
    auto& variables = m_tesk.Parameters().variables;
    for (int v = 0; v < kShownVariables; ++v) {
        const int index = m_shownIndex[v];
        // An index outside the list means no variable is chosen for this place, and its controls
        // are left as they are.
        if (index < 0 || index >= static_cast<int>(variables.size())) continue;
        Cvariables& variable = *variables[index];
        // A variable found in m_sharedCells takes its value from that cell and not from its own.
        auto shared = m_sharedCells.find(index);
        const CParamDw& cell = shared != m_sharedCells.end() ? *shared->second : variable.cell;
        std::string text, unit = variable.unit;
        if (cell.IsValid()) {
            // A raw 0xFFF6 in a signed two-byte cell becomes -10, and with a factor of 0.1 the
            // value is -1.0.
            const double value = static_cast<double>(SizedValue(cell)) * variable.factor;
            const struct {
                const char* type;
                int quantity;
            } kQuantities[] = {
                {"VelocityUnits", 1}, {"AccelerationUnits", 2}, {"PositionUnits", 0}, {"TorqueUnits", 3}};
            bool scaled = false;
            // A unit that names one of these four kinds is only a placeholder: the unit conversion
            // formats the number and supplies the unit to show. Other units are shown as written,
            // so 3.14159 with two decimals reads "3.14".
            for (const auto& q : kQuantities)
                if (variable.unit == q.type) {
                    units.FormatScaled(q.quantity, &text, value);
                    unit = units.GetUnitName(q.type);
                    scaled = true;
                }
            if (!scaled) text = strprintf("%.*f", variable.decimals, value);
        } else if (cell.GetStatus() == kStatusReadError) {
            text = "read error";
        }
        put(kVariableValues[v], text);
        // The unit goes past `put`, because only the value has to be protected while it has the
        // focus.
        SetText(kVariableUnits[v], unit);
    }
    // Per kind.
    const int kind = m_tesk.m_deviceKind;
    // Shows a cell times a fixed factor, so a raw 2305 with 0.1 reads "230.5". A cell that is not
    // valid empties the control instead of leaving an old number.
    auto scaled = [&](int id, const char* cellName, double factor, const char* format, bool isSigned) {
        const CParamDw& cell = *Cell(cellName);
        if (!cell.IsValid()) {
            put(id, "");
            return;
        }
        // The signed path goes through SizedValue, which still follows the cell's own sign flag;
        // the other path takes the raw 32 bits as unsigned.
        const double raw = isSigned ? static_cast<double>(static_cast<int64_t>(SizedValue(cell)))
                                    : static_cast<double>(cell.GetValue());
        put(id, strprintf(format, raw * factor));
    };
    // The same control ids are used for different cells by kind: 1983 shows VoutRmsFilt here and
    // i_hv_media on a supply. A change to one of these controls affects both.
    if (kind == CTesk::kKindAvr) {
        scaled(1983, "VoutRmsFilt", 0.1, "%.01f", true);
        scaled(2005, "Fout", 0.1, "%.01f", true);
        scaled(1999, "IeccAltnRms", 0.001, "%.03f", true);
        scaled(1984, "VauxFilt", 0.1, "%.01f", true);
    } else if (kind == CTesk::kKindSupply) {
        scaled(1982, "vout_adc_eff", 0.1, "%.01f", false);
        scaled(1983, "i_hv_media", 0.1, "%.01f", true);
        scaled(1984, "i_rms", 0.1, "%.01f", true);
        if (m_twoChannels) {
            scaled(2005, "i_hv_media_1", 0.1, "%.01f", true);
            scaled(2008, "i_rms_1", 0.1, "%.01f", true);
            scaled(1999, "i_hv_media_2", 0.1, "%.01f", true);
            scaled(2002, "i_rms_2", 0.1, "%.01f", true);
        }
    } else {
        if (m_tesk.m_programmable) {
            const CParamDw& run = d.Program.vm_StatusRunStop;
            // An invalid cell leaves the last state on display, while a valid value other than 0
            // and 1 empties it.
            if (run.IsValid())
                put(IDC_PLC_STATE, run.GetValue() == 0 ? "Stopped" : run.GetValue() == 1 ? "Running" : "");
        }
        if (kind != CTesk::kKindProgrammableUnit) {
            const CParamDw& loop = d.ManufacturerData.CurrentLoopType;
            if (loop.IsValid())
                put(IDC_LOOP_TYPE, loop.GetValue() == 0 ? "Servo mode" : loop.GetValue() == 1 ? "Micro step" : "");
            // The state follows from bits of the CiA 402 status word. A word of 0x0237 masked with
            // 0x6F gives 0x27, which the standard defines as operation enabled, the one state
            // shown in green.
            const int state = Cia402StateFromStatusword(d.DeviceProfile.statusword.GetValue());
            std::string name;
            Cia402StateName(state, name);
            put(IDC_DEVICE_STATUS, name);
            SetPicture(IDC_ENABLE_LED, state == kOperationEnable ? kGreen : kGrey);
        }
    }
}

// Updates what changes seldom: error rows, I/O functions, unit names and the rows of the device
// kind. Cells that are not valid leave their text alone, so the last known text stays.
void CTesksetupDlg::SlowRefresh() {
    if (BootOnly()) return;
    RefreshErrorRows();
    // Sets the direction marks and disabled bits that FastRefresh uses for its LEDs.
    RefreshIoFunctions();
    CUnitConversion& units = m_tesk.Units();
    SetText(IDC_POSITION_UNIT, units.GetUnitName("PositionUnits"));
    SetText(IDC_VELOCITY_UNIT, units.GetUnitName("VelocityUnits"));

    const int kind = m_tesk.m_deviceKind;
    if (kind == CTesk::kKindAvr) {
        const CParamDw& status = m_tesk.ReadSet().DeviceProfile.statusword;
        const auto& description = m_tesk.Description();
        if (status.IsValid()) {
            // The names are keyed by 16 bits, so the value is cut to that size before the lookup.
            // A code without a name keeps the text shown before.
            auto it = description.stateNames.find(static_cast<uint16_t>(status.GetValue()));
            if (it != description.stateNames.end()) SetText(IDC_DEVICE_STATUS + 10000, it->second);
            SetPicture(IDC_ENABLE_LED, m_tesk.IsAvrIdle() ? kGreen : kGrey);
        }
        const CParamDw& mode = *Cell(description.controlModeCellName);
        if (mode.IsValid()) {
            auto it = description.controlModeNames.find(static_cast<uint16_t>(mode.GetValue()));
            if (it != description.controlModeNames.end()) SetText(IDC_LOOP_TYPE, it->second);
        }
        const std::pair<const char*, avrsupply::CDlgAvrDipswitch*> dips[] = {{"DipSwitch", m_actualDip.get()},
                                                                             {"DipSwitchConfig", m_startupDip.get()}};
        // A DIP switch view may not exist, and one whose cell is not valid keeps its last setting.
        for (const auto& [cell, dip] : dips)
            if (dip && Cell(cell)->IsValid()) dip->SetValue(Cell(cell)->GetValue());
    } else if (kind == 1 || kind == 7 || kind == 8) {
        UpdateBrakeRow();
    } else if (kind == CTesk::kKindProgrammableUnit) {
        const CParamDw& state = *Cell("stato_operativo");
        if (state.IsValid()) {
            auto it = m_states.find(static_cast<uint16_t>(state.GetValue()));
            if (it != m_states.end()) SetText(IDC_DEVICE_STATUS, it->second);
        }
    } else if (kind == CTesk::kKindSupply) {
        const CParamDw& duty = *Cell("brake_duty_cycle");
        if (duty.IsValid()) SetText(1985, strprintf("%lu", static_cast<unsigned long>(duty.GetValue())));
        const CParamDw& lock = *Cell("timer_ripristino_fault");
        // The whole-number division drops the rest, so 4500 shows as 4 and 999 as 0.
        if (lock.IsValid()) SetText(1135, strprintf("%lu", static_cast<unsigned long>(lock.GetValue() / 1000)));
        const CParamDw& type = *Cell("supply_type");
        if (type.IsValid()) {
            auto it = m_supplyTypes.find(static_cast<int>(type.GetValue()));
            // An unknown supply type empties the text, unlike an unknown state or error below,
            // which keeps the previous one.
            SetText(1986, it == m_supplyTypes.end() ? "" : it->second);
        }
        const CParamDw& state = *Cell("stato_power_control");
        if (state.IsValid()) {
            auto it = m_states.find(static_cast<int>(state.GetValue()));
            if (it != m_states.end()) SetText(512, it->second);
        }
        const CParamDw& error = *Cell("memoria_errore");
        if (error.IsValid()) {
            auto it = m_powerErrors.find(static_cast<int>(error.GetValue()));
            if (it != m_powerErrors.end()) SetText(513, it->second);
        }
    }
}

// Brings the brake row and its cyclic item in line with the brake type. Type 0 hides the row and
// takes the item out of the slow group; another type shows the row and adds the item if it is not
// there yet.
void CTesksetupDlg::UpdateBrakeRow() {
    const CParamDw& brakeType = *Cell("BrakeType");
    if (!brakeType.IsValid()) return;
    CMainApi* api = m_tesk.Api();
    if (brakeType.GetValue() == 0) {
        for (int id : {IDC_BRAKE_CAPTION, IDC_BRAKE_BUTTON, IDC_BRAKE_LED}) ShowItem(id, false);
        // The group is stopped around the removal and then started again with its old period.
        // Setting the item to 0 keeps later refreshes from stopping it again.
        if (m_slowGroup != -1 && m_brakeItem != 0 && api) {
            m_tesk.StopGroup(m_slowGroup);
            m_tesk.RemoveGroupItem(m_slowGroup, m_brakeItem);
            m_brakeItem = 0;
            api->GroupExecute(m_slowGroup, true, kSlowGroupMs);
        }
        return;
    }
    // Runs only while no item exists. If adding it fails, m_brakeItem stays 0 and the next slow
    // refresh tries again.
    if (m_brakeItem == 0) {
        for (int id : {IDC_BRAKE_CAPTION, IDC_BRAKE_BUTTON, IDC_BRAKE_LED}) ShowItem(id, true);
        if (m_slowGroup != -1 && api) {
            m_tesk.StopGroup(m_slowGroup);
            const int item = m_tesk.AddCyclicItem(m_slowGroup, "BrakeStatus", Cell("BrakeStatus"), 0);
            m_brakeItem = item > 0 ? item : 0;
            api->GroupExecute(m_slowGroup, true, kSlowGroupMs);
        }
    }
    const CParamDw& brake = *Cell("BrakeStatus");
    // A brake status of 0 lights the LED red, and other values turn it grey.
    if (brake.IsValid()) SetPicture(IDC_BRAKE_LED, brake.GetValue() == 0 ? kRed : kGrey);
}

// Decides for each I/O row whether it is shown as input or output, under which name, and whether
// the user may toggle it. The results go into `work` and m_disabledInputs, which FastRefresh reads
// to draw the levels.
void CTesksetupDlg::RefreshIoFunctions() {
    bool anyOutput = false, anyInput = false;
    for (const auto& listPtr : m_tesk.Parameters().ioLists) {
        Cio_List& list = *listPtr;
        if (list.type != 0 || list.cell.GetStatus() == kStatusNotRead) continue;
        const int bit = list.address - 1;
        const int row = list.position - 1;
        if (bit < 0 || bit > 15 || row < 0 || row >= kIoRows) continue;
        const IoRowControls& r = kIoRowTable[row];
        // The title and "none" stand when the cell is not valid or its value matches no element of
        // the list.
        std::string name = list.title, functionText = "none";
        // Direction 0 is a plain input, 1 a plain output and 2 a line that can be either. This
        // first guess is replaced by the direction of the chosen function, if one is found.
        bool usedAsOutput = list.direction == 1 || list.direction == 2;
        bool functionDriven = false;
        for (const auto& element : list.elements) {
            if (list.cell.IsValid() && static_cast<uint32_t>(element->code) == list.cell.GetValue()) {
                name = element->name;
                functionText = element->statusText;
                usedAsOutput = element->direction == 1;
                // An output that a drive function sets: its state is shown, the user does not toggle it.
                functionDriven = usedAsOutput && element->code != 0;
                break;
            }
        }
        // When this input serves as the hardware enable, the fixed name wins over the name of its
        // function.
        if (m_tesk.In6IsHardwareEnable() && bit == kEnableInputBit) name = "Enable";
        const int kind = list.direction;
        // A line of direction 2 whose function has direction 1 is an output; with another function
        // direction it is an input.
        const bool asInput = kind == 0 || (kind == 2 && !usedAsOutput);
        // The function contradicts the fixed direction of the line, so its input controls are
        // hidden and the row does not count for the group caption.
        if (kind == 0 && usedAsOutput) {
            ShowItem(r.inputLed, false);
            ShowItem(r.inputCaption, false);
            list.work = 0;
        } else if (kind == 1 && !usedAsOutput) {
            for (int id : {r.outputCaption, r.outputLed, r.toggle}) ShowItem(id, false);
            list.work = 0;
        } else if (asInput) {
            ShowItem(r.inputLed, true);
            ShowItem(r.inputCaption, true);
            SetText(r.inputCaption, name);
            const bool disabled = functionText == "Disabled";
            EnableItem(r.inputCaption, !disabled);
            // The bit is set or cleared on every pass, so an input whose function changes away
            // from "Disabled" gets its normal colours back.
            if (disabled)
                m_disabledInputs |= 1u << bit;
            else
                m_disabledInputs &= ~(1u << bit);
            // A line that can be either has both sets of controls, so the set not in use has to be
            // hidden.
            if (kind == 2)
                for (int id : {r.outputCaption, r.outputLed, r.toggle}) ShowItem(id, false);
            list.work = 1;
            anyInput = true;
        } else {
            EnableItem(r.outputCaption, true);
            ShowItem(r.outputCaption, true);
            SetText(r.outputCaption, name);
            // LED and toggle exclude each other, and FastRefresh uses the LED's visibility to
            // choose where to draw the state.
            ShowItem(r.outputLed, functionDriven);
            ShowItem(r.toggle, !functionDriven);
            if (kind == 2) {
                ShowItem(r.inputLed, false);
                ShowItem(r.inputCaption, false);
                EnableItem(r.outputLed, true);
            }
            list.work = 0;
            anyOutput = true;
        }
    }
    ShowItem(IDC_DIGITAL_OUTPUT_CAPTION, anyOutput);
    ShowItem(IDC_DIGITAL_INPUT_CAPTION, anyInput);
    // The group box is looked up by its object name, so renaming it in the panel's setup would
    // leave it untouched here.
    if (auto* group = findChild<QGroupBox*>("ioGroup")) group->setVisible(anyInput || anyOutput);
}

// Follows a change of the drive's name and then updates the state of one command. The name is left
// alone offline and while the device object is busy, but the command state is set on each call.
void CTesksetupDlg::NameRefresh() {
    CMainApi* api = m_tesk.Api();
    if (api && !m_tesk.IsOffline() && !m_tesk.m_busy) {
        _CELLITEM item;
        if (api->GetCellInfo("UserDriveName", &item) == 0) {
            std::string name;
            // A failed read becomes the text "read error" and is treated like a name, so the title
            // shows it until a later read succeeds.
            if (m_tesk.ReadString("UserDriveName", name) != 0) name = "read error";
            // The titles are rebuilt only when the name differs from the stored one, not on every
            // tick.
            if (name != m_tesk.m_userDriveName) {
                m_tesk.m_userDriveName = name;
                m_tesk.UpdateTitle();
                if (isVisible()) UpdateDeviceTitle();
            }
        }
    }
    const bool enabled = !BootOnly() && !m_tesk.ModeSaved() && m_tesk.m_deviceTitle != "NO DRIVE CONNECTED";
    m_tesk.SetCommandState(0x8048, enabled);
}

}  // namespace app
