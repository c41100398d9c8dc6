/*
 * Configures and operates two capture units, A and B, which share the same code through the id
 * table kUnits and cell names built from the unit letter. Monitored cells flow through Refresh
 * into the controls, and Refresh also keeps m_trigger and m_armed, which decide what may be edited
 * and whether a unit may be armed. CptInterfaceMode stands above both units: with 0 the settings
 * are open here, with any other value they are disabled. Command buttons write to the device
 * immediately, while settings wait for Write. Write sends a mode change on its own, and otherwise
 * the settings of the units that are not armed.
 */
#include "drivesetup/PP_Captures.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "device/values/NumberText.h"
#include "device/tesk/Tesk.h"
#include "device/values/ValueText.h"
#include "drivesetup/DriveSetup.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"

namespace drivesetup {

using namespace ui;

// The values fill UnitIds by position, so both rows must keep the order of its fields. Index 0 is
// unit A and index 1 is unit B, the same index used for m_trigger and m_armed.
const CPP_Captures::UnitIds CPP_Captures::kUnits[2] = {
    {"A",
     523,
     {1414, 1415, 1416},
     {595, 596, 597},
     {1403, 1404, 1405},
     598,
     603,
     522,
     1413,
     526,
     1178,
     1180,
     1409,
     1410,
     521,
     531,
     532,
     524},
    {"B",
     528,
     {1417, 840, 841},
     {599, 600, 601},
     {1406, 1407, 1408},
     602,
     605,
     527,
     513,
     530,
     1179,
     1181,
     1412,
     1411,
     525,
     533,
     534,
     529},
};

CPP_Captures::CPP_Captures() : CSetupPage(device::SetupPage::Captures) { SetFocusDrop(true); }

// Builds the device cell name from unit and suffix: unit 0 with "Value1" gives "CptAValue1", unit
// 1 gives "CptBValue1".
std::string CPP_Captures::Cell(int unit, const char* suffix) const {
    return strprintf("Cpt%s%s", kUnits[unit].letter, suffix);
}

void CPP_Captures::InitPage() {
    auto* page = new QVBoxLayout(this);
    auto* mode = new QHBoxLayout;
    page->addLayout(mode);
    mode->addWidget(Control(ItemKind::RadioButton, kCustom, "Custom"));
    mode->addWidget(Control(ItemKind::RadioButton, kCia402, "Cia402"));
    SetRadioGroup({kCustom, kCia402});
    mode->addStretch(1);
    auto* units = new QHBoxLayout;
    page->addLayout(units);
    for (int u = 0; u < 2; ++u) {
        const UnitIds& ids = kUnits[u];
        QGridLayout* grid = nullptr;
        units->addWidget(Group(0, strprintf("Capture Unit %s:", ids.letter).c_str(), &grid));
        grid->addWidget(Control(ItemKind::Static, 0, "Variables:"), 0, 1);
        grid->addWidget(Control(ItemKind::Static, 0, "Captured values:"), 0, 2);
        for (int i = 0; i < 3; ++i) {
            grid->addWidget(Control(ItemKind::Static, 0, strprintf("Capture %d:", i).c_str(), ItemNoWrap), i + 1, 0);
            grid->addWidget(Control(ItemKind::ComboBox, ids.variables[static_cast<size_t>(i)]), i + 1, 1);
            grid->addWidget(Control(ItemKind::Edit, ids.values[static_cast<size_t>(i)], "", ItemReadOnly), i + 1, 2);
            grid->addWidget(Control(ItemKind::Static, ids.variableUnits[static_cast<size_t>(i)]), i + 1, 3);
        }
        Row(grid, 4, 0, "Inhibit time:", Control(ItemKind::Edit, ids.inhibit), 0, "ms");
        Row(grid, 5, 0, "Trigger Input:", Control(ItemKind::ComboBox, ids.trigger));
        Row(grid, 6, 0, "Trigger edge:", Control(ItemKind::ComboBox, ids.edge));
        // The unit texts beside threshold and hysteresis start empty because they depend on the
        // trigger; Refresh fills them from the selected trigger's record.
        Row(grid, 7, ids.thresholdLabel, "Trigger value:", Control(ItemKind::Edit, ids.threshold), ids.thresholdUnit,
            "");
        Row(grid, 8, ids.hysteresisLabel, "Hysteresis:", Control(ItemKind::Edit, ids.hysteresis), ids.hysteresisUnit,
            "");
        Row(grid, 9, 0, "Unit state:", Control(ItemKind::Edit, ids.state, "", ItemReadOnly));
        auto* buttons = new QHBoxLayout;
        buttons->addWidget(Control(ItemKind::PushButton, ids.captureNow, "Capture now"));
        buttons->addWidget(Control(ItemKind::PushButton, ids.singleRun, "Single run"));
        buttons->addWidget(Control(ItemKind::PushButton, ids.repetitiveRun, "Repetitive run"));
        buttons->addWidget(Control(ItemKind::PushButton, ids.stop, "Stop"));
        grid->addLayout(buttons, 10, 0, 1, 4);
    }
    page->addStretch(1);
    if (!m_pDevice) return;
    // The list entries below store pointers to the records in m_lists. Reloading or resizing those
    // lists later would leave the pointers dangling unless the combo boxes are filled anew.
    device::LoadCaptureLists(m_pDevice->m_dataElement, &m_pDevice->Units(), m_lists);
    for (const UnitIds& ids : kUnits) {
        for (int list : ids.variables)
            for (const device::CVarCapture& record : m_lists.variables)
                SetItemData(list, AddString(list, record.Title), reinterpret_cast<intptr_t>(&record));
        for (const device::CVarCapture& record : m_lists.triggers)
            SetItemData(ids.trigger, AddString(ids.trigger, record.Title), reinterpret_cast<intptr_t>(&record));
        // Edge entries carry the plain cell value, not a record pointer, so Record must not be
        // used on this list.
        for (const auto& [title, value] : m_lists.edges) SetItemData(ids.edge, AddString(ids.edge, title), value);
    }
}

// Returns the mode followed by twelve cells per unit, 25 names in total. The mode has to stay
// first, because ReadAllSettings removes the first name.
std::vector<std::string> CPP_Captures::MonitoredCells() {
    std::vector<std::string> cells = {"CptInterfaceMode"};
    for (int u = 0; u < 2; ++u)
        for (const char* suffix : {"Value0", "Value1", "Value2", "State", "InhibitTime", "Var0", "Var1", "Var2",
                                   "TriggerIn", "TriggerEdge", "Threshold", "Hysteresis"})
            cells.push_back(Cell(u, suffix));
    return cells;
}

// The mode has its own member and is not taken from the sheet cells, so its monitored value is
// directed there.
CParamDw* CPP_Captures::MonitorTarget(const std::string& name) {
    return name == "CptInterfaceMode" ? &CptInterfaceMode : &ReadCell(name);
}

void CPP_Captures::HideFeature(std::initializer_list<int> ids) {
    for (int id : ids) ShowItem(id, false);
}

void CPP_Captures::ReadAllSettings() {
    std::vector<std::string> cells = MonitoredCells();
    // Drops CptInterfaceMode, which OnShown reads by itself.
    cells.erase(cells.begin());
    ReadOnce(cells);
    // A unit without a threshold or hysteresis cell shows no such feature; a failed read keeps it.
    for (int u = 0; u < 2; ++u) {
        const UnitIds& ids = kUnits[u];
        if (ReadCell(Cell(u, "Threshold")).GetStatus() == kStatusMissing)
            HideFeature({ids.thresholdLabel, ids.threshold, ids.thresholdUnit});
        if (ReadCell(Cell(u, "Hysteresis")).GetStatus() == kStatusMissing)
            HideFeature({ids.hysteresisLabel, ids.hysteresis, ids.hysteresisUnit});
    }
}

// The mode is read each time the page is shown, the unit settings just the first time.
// ReadAllSettings runs before RunRefresh so that the controls are filled from cells already read.
void CPP_Captures::OnShown(bool first) {
    uint32_t value = 0;
    const int read = m_pDevice->ReadValue("CptInterfaceMode", &value);
    CptInterfaceMode.SetValue(value);
    CptInterfaceMode.SetStatus(static_cast<uint8_t>(device::ReadStatusOfResult(read)));
    if (!first) return;
    // With an unknown mode the user cannot switch it. Write then treats the device as being in
    // custom mode.
    if (read != 0) {
        EnableItem(kCustom, false);
        EnableItem(kCia402, false);
    }
    ReadAllSettings();
    RunRefresh();
}

// Gives the record behind the selected entry, or null when nothing is selected. Valid for the
// variable and trigger lists, whose item data are record pointers.
const device::CVarCapture* CPP_Captures::Record(int list) const {
    const int index = GetCurSel(list);
    return index < 0 ? nullptr : reinterpret_cast<const device::CVarCapture*>(GetItemData(list, index));
}

// Finds the trigger by its device code. The first match wins, and an unknown code gives null,
// which makes Refresh keep the former trigger.
const device::CVarCapture* CPP_Captures::TriggerOf(long code) const {
    for (const device::CVarCapture& record : m_lists.triggers)
        if (record.Code == code) return &record;
    return nullptr;
}

const device::CVarCapture* CPP_Captures::VariableOf(long code) const {
    for (const device::CVarCapture& record : m_lists.variables)
        if (record.Code == code) return &record;
    return nullptr;
}

// Does nothing during editing, so entries not yet written are not replaced by device values.
// Outside editing, the control with the focus is still left alone.
void CPP_Captures::Refresh() {
    if (!m_pDevice || IsEditing()) return;
    const auto setText = [this](int id, const std::string& text) {
        if (GetItemText(id) != text) SetItemText(id, text);
    };
    if (CptInterfaceMode.IsValid()) {
        // Mode 0 is custom, and any other value counts as Cia402. The controls are switched only
        // when the checked button disagrees with the mode, so this does not repeat on each tick.
        // The argument of EnableAllControls means disable: false opens the controls, true locks
        // them.
        const bool custom = CptInterfaceMode.GetValue() == 0;
        if (custom && !IsItemChecked(kCustom)) {
            CheckRadioButton(kCia402, kCustom, kCustom);
            EnableAllControls(false);
        } else if (!custom && !IsItemChecked(kCia402)) {
            CheckRadioButton(kCia402, kCustom, kCia402);
            EnableAllControls(true);
        }
    }
    // Set when a trigger selection or an armed state changes. Both units are gone through first,
    // and the controls are then updated once at the end.
    bool armedChanged = false;
    for (int u = 0; u < 2; ++u) {
        const UnitIds& ids = kUnits[u];
        const size_t unit = static_cast<size_t>(u);
        const CParamDw& trigger = ReadCell(Cell(u, "TriggerIn"));
        if (m_focus != ids.trigger && trigger.IsValid())
            if (const device::CVarCapture* record = TriggerOf(trigger.GetSignedValue())) {
                // Stored before threshold and hysteresis are formatted, as both take their scale
                // and decimals from this record. While no trigger is known, the two fields are not
                // filled.
                m_trigger[unit] = record;
                const int index = FindStringExact(ids.trigger, -1, record->Title);
                if (index >= 0 && GetCurSel(ids.trigger) != index) {
                    SetCurSel(ids.trigger, index);
                    SetItemText(ids.thresholdUnit, record->ua);
                    SetItemText(ids.hysteresisUnit, record->ua);
                    armedChanged = true;
                }
            }
        for (auto [cellName, id] : {std::pair{"Threshold", ids.threshold}, {"Hysteresis", ids.hysteresis}}) {
            const CParamDw& cell = ReadCell(Cell(u, cellName));
            if (m_focus != id && m_trigger[unit] && cell.IsValid())
                setText(id,
                        FormatRoundedValue(m_trigger[unit]->NumDec,
                                           ScaleRawValue(cell.GetSignedValue(), m_trigger[unit]->DivMultType.c_str(),
                                                         m_trigger[unit]->DivMult)));
        }
        for (int i = 0; i < 3; ++i) {
            const CParamDw& value = ReadCell(Cell(u, strprintf("Value%d", i).c_str()));
            const CParamDw& var = ReadCell(Cell(u, strprintf("Var%d", i).c_str()));
            if (value.IsValid()) {
                // A captured value has no meaning without its variable: the record supplies scale
                // and decimals. If the variable is unread, unknown or named "None", the field is
                // blanked, so no number is shown with the wrong scale.
                const device::CVarCapture* record = var.IsValid() ? VariableOf(var.GetSignedValue()) : nullptr;
                std::string text;
                if (record && record->Name != "None")
                    FormatScaledValue(value.GetSignedValue(), &text, record->DivMultType.c_str(), record->NumDec, 4,
                                      record->DivMult);
                setText(ids.values[static_cast<size_t>(i)], text);
            }
            const int list = ids.variables[static_cast<size_t>(i)];
            if (m_focus != list && var.IsValid())
                if (const device::CVarCapture* record = VariableOf(var.GetSignedValue())) {
                    const int index = FindStringExact(list, -1, record->Title);
                    if (index >= 0 && GetCurSel(list) != index) SetCurSel(list, index);
                    setText(ids.variableUnits[static_cast<size_t>(i)], record->ua);
                }
        }
        const CParamDw& state = ReadCell(Cell(u, "State"));
        if (state.IsValid()) {
            // A state code without a text shows an empty field. Independently of the text, 0 means
            // not armed and any other state means armed.
            const auto found = m_lists.states.find(state.GetSignedValue());
            setText(ids.state, found != m_lists.states.end() ? found->second : std::string());
            const bool armed = state.GetValue() != 0;
            if (armed != m_armed[unit]) armedChanged = true;
            m_armed[unit] = armed;
        }
        const CParamDw& inhibit = ReadCell(Cell(u, "InhibitTime"));
        if (m_focus != ids.inhibit && inhibit.IsValid())
            setText(ids.inhibit, strprintf("%ld", static_cast<long>(inhibit.GetValue())));
        const CParamDw& edge = ReadCell(Cell(u, "TriggerEdge"));
        // Looks for the entry whose stored value equals the cell. If none does, the present
        // selection stays.
        if (m_focus != ids.edge && edge.IsValid())
            for (int i = 0; i < GetCount(ids.edge); ++i)
                if (GetItemData(ids.edge, i) == edge.GetSignedValue() && GetCurSel(ids.edge) != i)
                    SetCurSel(ids.edge, i);
    }
    if (armedChanged) UpdateUnitControls();
}

// Applies the rules for custom mode. An armed unit has its settings locked, and its start buttons
// too, leaving Stop; while editing, the start buttons and Stop are disabled. Threshold and
// hysteresis open only for an analog trigger on a unit that is not armed. In the other mode it
// returns at once, so it does not reopen what EnableAllControls(true) has locked.
void CPP_Captures::UpdateUnitControls() {
    if (CptInterfaceMode.IsValid() && CptInterfaceMode.GetValue() != 0) return;
    for (int u = 0; u < 2; ++u) {
        const UnitIds& ids = kUnits[u];
        const bool armed = m_armed[static_cast<size_t>(u)];
        for (int id : ids.variables) EnableItem(id, !armed);
        for (int id : {ids.edge, ids.inhibit, ids.trigger}) EnableItem(id, !armed);
        for (int id : {ids.captureNow, ids.singleRun, ids.repetitiveRun}) EnableItem(id, !armed && !IsEditing());
        EnableItem(ids.stop, !IsEditing());
        const device::CVarCapture* record = m_trigger[static_cast<size_t>(u)];
        const bool analog = !armed && record && record->Analog;
        for (int id : {ids.threshold, ids.hysteresis, ids.thresholdUnit, ids.hysteresisUnit}) EnableItem(id, analog);
    }
}

// Passing true disables, passing false enables. Enabling opens everything first, so
// UpdateUnitControls must follow to lock again what an armed unit or a trigger that is not analog
// forbids.
void CPP_Captures::EnableAllControls(bool disable) {
    for (const UnitIds& ids : kUnits) {
        for (int id : ids.variables) EnableItem(id, !disable);
        for (int id : ids.values) EnableItem(id, !disable);
        for (int id : ids.variableUnits) EnableItem(id, !disable);
        for (int id : {ids.state, ids.trigger, ids.edge, ids.inhibit, ids.threshold, ids.hysteresis, ids.thresholdUnit,
                       ids.hysteresisUnit, ids.captureNow, ids.singleRun, ids.repetitiveRun, ids.stop})
            EnableItem(id, !disable);
    }
    if (!disable) UpdateUnitControls();
}

// Writes the command to the unit's "Settings" cell, for example "CptASettings" for unit 0, and
// shows a message if that fails.
int CPP_Captures::WriteUnitCommand(int unit, uint32_t command) {
    const int result = m_pDevice->WriteValue(Cell(unit, "Settings").c_str(), command);
    if (result != 0) ShowPageError("Write error");
    return result;
}

// Refuses to start when one of the units is armed and both use the same trigger code. If A is
// armed with code 5 and B is also set to 5, starting B shows a message naming A and writes
// nothing. The check needs both trigger records; if one is unknown, the command is sent.
void CPP_Captures::ArmUnit(int unit, int mode) {
    const device::CVarCapture* a = m_trigger[0];
    const device::CVarCapture* b = m_trigger[1];
    if ((m_armed[0] || m_armed[1]) && a && b && a->Code == b->Code) {
        platform::messageBox(strprintf("Capture Unit %s has already armed with Trigger Input '%s'",
                                       m_armed[0] ? "A" : "B", a->Title.c_str()),
                             strprintf("Error starting Capture Unit %s", kUnits[unit].letter),
                             platform::MB_OK | platform::MB_ICONERROR);
        return;
    }
    WriteUnitCommand(unit, static_cast<uint32_t>(mode));
}

void CPP_Captures::StopUnit(int unit) { WriteUnitCommand(unit, kStop); }

// Start and stop buttons act on the device directly and do not begin editing. A click on a mode
// button does begin it, and the new mode is sent by Write.
bool CPP_Captures::OnControl(int id, int notification) {
    if (notification == BN_CLICKED) {
        for (int u = 0; u < 2; ++u) {
            const UnitIds& ids = kUnits[u];
            if (id == ids.captureNow)
                ArmUnit(u, kCaptureNow);
            else if (id == ids.singleRun)
                ArmUnit(u, kSingleRun);
            else if (id == ids.repetitiveRun)
                ArmUnit(u, kRepetitiveRun);
            else if (id == ids.stop)
                StopUnit(u);
            else
                continue;
            return true;
        }
        if (id == kCustom || id == kCia402) {
            OnEditChange();
            return true;
        }
        return false;
    }
    for (int u = 0; u < 2; ++u)
        if (id == kUnits[u].trigger && notification == CBN_SELCHANGE) {
            OnEditChange();
            // Takes the new trigger before the controls are updated, because UpdateUnitControls
            // reads m_trigger to decide whether threshold and hysteresis are open.
            m_trigger[static_cast<size_t>(u)] = Record(id);
            UpdateUnitControls();
            return true;
        }
    // The captured values are output fields filled by Refresh, so their notifications end here and
    // do not count as a user's change.
    for (int u = 0; u < 2; ++u)
        for (int value : kUnits[u].values)
            if (id == value) return true;
    return false;
}

// The base class switches first, since UpdateUnitControls asks IsEditing() to enable or disable
// the command buttons.
bool CPP_Captures::SetEditMode(bool editing) {
    CSetupPage::SetEditMode(editing);
    UpdateUnitControls();
    return true;
}

// Checks selections and numbers before anything is sent, and returns at the first problem with
// edit mode still on.
void CPP_Captures::Write() {
    if (!m_pDevice) return;
    const bool cia402 = IsItemChecked(kCia402) != 0;
    // One flag is the device's mode and the other the user's choice, so equal flags mean a change.
    // Device in custom mode with Cia402 chosen gives true and true; device in Cia402 with Custom
    // chosen gives false and false.
    const bool custom = !CptInterfaceMode.IsValid() || CptInterfaceMode.GetValue() == 0;
    // A mode change is written alone; the settings follow with the next write.
    if (custom == cia402) {
        const uint32_t mode = cia402 ? 1 : 0;
        if (m_pDevice->WriteValue("CptInterfaceMode", mode) != 0) {
            ShowPageError("Error writing CaptureInterfaceMode");
            return;
        }
        MarkWritten();
        // The member is updated before SetEditMode, which reaches UpdateUnitControls and there
        // depends on the new mode.
        CptInterfaceMode.SetValue(mode);
        CptInterfaceMode.SetStatus(kStatusValid);
        SetEditMode(false);
        if (cia402) {
            EnableAllControls(true);
            m_nSkipTicks = 2;
        } else {
            // Back in custom mode the settings are read again, so the page does not go on with
            // values from before the switch. Reading comes before the controls are opened.
            ReadAllSettings();
            EnableAllControls(false);
        }
        return;
    }
    // Both units need a trigger and three variables, even one that is armed and will be skipped.
    // The code further down uses the selected records without testing for null.
    std::array<const device::CVarCapture*, 2> triggers = {Record(kUnits[0].trigger), Record(kUnits[1].trigger)};
    for (int u = 0; u < 2; ++u)
        if (!triggers[static_cast<size_t>(u)]) {
            platform::messageBox(strprintf("Null value for capture trigger input unit %s", kUnits[u].letter), "Write",
                                 platform::MB_OK | platform::MB_ICONEXCLAMATION);
            return;
        }
    for (int u = 0; u < 2; ++u)
        for (int i = 0; i < 3; ++i)
            if (!Record(kUnits[u].variables[static_cast<size_t>(i)])) {
                platform::messageBox(strprintf("Null value for capture variable %d unit %s", i, kUnits[u].letter),
                                     "Write", platform::MB_OK | platform::MB_ICONEXCLAMATION);
                return;
            }
    for (int u = 0; u < 2; ++u) {
        // An armed unit is left out here and again when the items are collected, so its numbers
        // are neither checked nor written.
        if (m_armed[static_cast<size_t>(u)]) continue;
        const UnitIds& ids = kUnits[u];
        if (!CheckNumbers({ids.inhibit})) return;
        for (int id : {ids.threshold, ids.hysteresis})
            if (IsItemEnabled(id) && !CheckNumbers({id})) return;
    }
    struct Item {
        std::string cell, error;
        uint32_t value = 0;
        int result = 0;
    };
    std::vector<Item> items;
    for (int u = 0; u < 2; ++u) {
        if (m_armed[static_cast<size_t>(u)]) continue;
        const UnitIds& ids = kUnits[u];
        const std::string suffix = strprintf("_%s", ids.letter);
        for (int i = 0; i < 3; ++i)
            items.push_back({Cell(u, strprintf("Var%d", i).c_str()),
                             strprintf("Error writing Capture%d%s", i, suffix.c_str()),
                             static_cast<uint32_t>(Record(ids.variables[static_cast<size_t>(i)])->Code)});
        items.push_back({Cell(u, "TriggerIn"), "Error writing TriggerInput" + suffix,
                         static_cast<uint32_t>(triggers[static_cast<size_t>(u)]->Code)});
        items.push_back({Cell(u, "TriggerEdge"), "Error writing TriggerEdge" + suffix,
                         static_cast<uint32_t>(SelectedData(ids.edge))});
        // The entry is cut to whole milliseconds, so 12.7 is written as 12. The step through
        // int32_t keeps a negative number well defined, which a direct conversion from double to
        // unsigned would not.
        double inhibit = 0;
        ParseNumberText(GetItemText(ids.inhibit), &inhibit);
        items.push_back({Cell(u, "InhibitTime"), "Error writing InhibitTime" + suffix,
                         static_cast<uint32_t>(static_cast<int32_t>(inhibit))});
        const device::CVarCapture* record = triggers[static_cast<size_t>(u)];
        for (auto [cellName, id, error] : {std::tuple{"Threshold", ids.threshold, "CaptureAnalogInputThreshold"},
                                           {"Hysteresis", ids.hysteresis, "CaptureAnalogInputHysteresis"}}) {
            // A disabled field belongs to a trigger that is not analog, and a hidden one to a cell
            // the device does not have. Neither is written.
            if (!IsItemEnabled(id) || !IsItemVisible(id)) continue;
            double value = 0;
            ParseNumberText(GetItemText(id), &value);
            int32_t raw = 0;
            // A value beyond the cell's 32 bits is refused before anything is written.
            if (!UnscaleValue(record->DivMultType.c_str(), value, record->DivMult, &raw)) {
                platform::messageBox(strprintf("'%s' is out of range", GetItemText(id).c_str()), "Write",
                                     platform::MB_OK | platform::MB_ICONEXCLAMATION);
                SetFocusItem(id);
                return;
            }
            // The signed raw value is sent as its 32-bit pattern, and Refresh reads it back as
            // signed: -5 travels as 4294967291 and returns as -5.
            items.push_back({Cell(u, cellName), strprintf("Error writing %s%s", error, suffix.c_str()),
                             static_cast<uint32_t>(raw)});
        }
    }
    m_pDevice->ClearDefaultGroup();
    // Addresses are taken only now that the vector is complete. Doing this while items were still
    // being added could leave the group with dangling pointers once the vector grows.
    for (Item& item : items) m_pDevice->AddWriteItem(item.cell.c_str(), &item.value, 4, &item.result);
    // With both units armed there is nothing to send. The group is then not run and nothing is
    // marked as written, but edit mode still ends normally.
    const int executed = items.empty() ? 0 : m_pDevice->ExecuteDefaultGroup();
    m_pDevice->ClearDefaultGroup();
    if (executed != 0) {
        ShowPageError("Error writing values!");
        return;
    }
    // The group as a whole went through, though single items may still have failed. The first
    // failed one is reported by its own text, and the page stays in edit mode so the user can try
    // again.
    if (!items.empty()) MarkWritten();
    for (const Item& item : items)
        if (item.result != 0) {
            ShowPageError(item.error);
            return;
        }
    m_nSkipTicks = 2;
    SetEditMode(false);
}

}  // namespace drivesetup
