/*
 * Builds and runs the setup page for the drive's operating mode, quick stop, motion profile and
 * analog reference. InitPage creates the controls and fills the lists, OnShown does the first
 * reads, and Refresh then copies the read cells into the fields and lists, leaving the focused
 * ones alone. The current mode in m_nMode ties it together: a new mode, read from the drive or
 * picked by the user, goes through UpdateModeControls, which enables and labels what that mode
 * uses. Write runs the other way: it checks the whole page, sets the mode, then sends the planned
 * values as one group.
 */
#include "drivesetup/PP_ControlMode.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "device/values/NumberText.h"
#include "device/tesk/Tesk.h"
#include "drivesetup/DriveSetup.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "widgets/Bitmaps.h"

namespace drivesetup {

using namespace ui;
using device::ReferenceLayout;

namespace {

// These go to Units() as the quantity argument of FormatRaw and GetQuantity, so their numbers have
// to match the numbering used there.
constexpr int kQuantityPosition = 0, kQuantityVelocity = 1, kQuantityAcceleration = 2, kQuantityTorque = 3;

// The profiler rows: label, field, unit label.
struct ProfilerRow {
    // The three ints are control ids. The text is only the starting caption, since OnShown renames
    // the Start/End row on drives that have a separate start velocity.
    int label, field, unit;
    const char* text;
};
// The order here is the order on screen. InitPage lays these out from row 1, because row 0 holds
// the velocity profile type.
const ProfilerRow kProfilerRows[] = {
    {CPP_ControlMode::kStartLabel, CPP_ControlMode::kStart, CPP_ControlMode::kStartUnit, "Start velocity:"},
    {CPP_ControlMode::kStartEndLabel, CPP_ControlMode::kStartEnd, CPP_ControlMode::kStartEndUnit,
     "Start/End velocity:"},
    {CPP_ControlMode::kVelocityLabel, CPP_ControlMode::kVelocity, CPP_ControlMode::kVelocityUnit, "Profile velocity:"},
    {CPP_ControlMode::kDecelerationLabel, CPP_ControlMode::kDeceleration, CPP_ControlMode::kDecelerationUnit,
     "Profile deceleration:"},
    {CPP_ControlMode::kAccelerationLabel, CPP_ControlMode::kAcceleration, CPP_ControlMode::kAccelerationUnit,
     "Profile acceleration:"},
    {CPP_ControlMode::kEndIncrementsLabel, CPP_ControlMode::kEndIncrements, CPP_ControlMode::kEndIncrementsUnit,
     "End increments:"},
};

// Holds each control of the analog reference group, box included. InitPage hides the group through
// this list and UpdateModeControls enables or disables it, so a control added to the group must be
// added here too, or it stays visible on drives that have no such group.
const int kReferenceControls[] = {
    CPP_ControlMode::kReferenceBox,         CPP_ControlMode::kDeadBandLabel,       CPP_ControlMode::kDeadBand,
    CPP_ControlMode::kDeadBandUnit,         CPP_ControlMode::kSpeedReferenceLabel, CPP_ControlMode::kSpeedReference,
    CPP_ControlMode::kTorqueReferenceLabel, CPP_ControlMode::kTorqueReference,     CPP_ControlMode::kMaxAnalogInLabel,
    CPP_ControlMode::kMaxAnalogIn,          CPP_ControlMode::kMaxAnalogInUnit,     CPP_ControlMode::kMaxReferenceLabel,
    CPP_ControlMode::kMaxReference,         CPP_ControlMode::kMaxReferenceUnit,    CPP_ControlMode::kMinAnalogInLabel,
    CPP_ControlMode::kMinAnalogIn,          CPP_ControlMode::kMinAnalogInUnit,     CPP_ControlMode::kMinReferenceLabel,
    CPP_ControlMode::kMinReference,         CPP_ControlMode::kMinReferenceUnit,
};

}  // namespace

CPP_ControlMode::CPP_ControlMode() : CSetupPage(device::SetupPage::ControlMode) { SetFocusDrop(true); }

// False without a device, so code that runs after a true result may use m_pDevice without another
// check. The group belongs to device kinds outside the drive family; inside the family the
// reference diagram takes its place, so the two are not in use together.
bool CPP_ControlMode::HasReferenceGroup() const { return m_pDevice && !device::IsDriveFamily(m_pDevice->m_deviceKind); }
bool CPP_ControlMode::SmVariant() const { return m_pDevice && m_pDevice->m_analogInputType != 0; }

// Without a device or its core there is nothing to ask, so the cell counts as present and its
// field is kept. Otherwise only the return value matters; the sign, size and writable outputs are
// required by the call and dropped.
bool CPP_ControlMode::HasCell(const char* cell) const {
    if (!m_pDevice || !m_pDevice->HasCore()) return true;
    bool isSigned = false, writable = false;
    uint32_t size = 0;
    return m_pDevice->GetCellInfo(cell, &isSigned, &size, &writable) != CTesk::kCellMissing;
}

// The whole layout is built before the device is tested, so the controls exist even with no
// device. Everything that depends on the device, such as hiding groups and filling lists, comes
// after that test.
void CPP_ControlMode::InitPage() {
    auto* page = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    page->addLayout(top);
    QGridLayout* mode = nullptr;
    top->addWidget(Group(0, "Mode of operation", &mode));
    Row(mode, 0, 0, "Input reference:", Control(ItemKind::ComboBox, kInputReference));
    Row(mode, 1, 0, "Operating mode:", Control(ItemKind::ComboBox, kOperatingMode));
    QGridLayout* quick = nullptr;
    top->addWidget(Group(0, "Quick stop", &quick));
    Row(quick, 0, 0, "Quick stop configuration:", Control(ItemKind::ComboBox, kQuickStopConfiguration));
    Row(quick, 1, 0, "Quick stop deceleration:", Control(ItemKind::Edit, kQuickStopDeceleration), kQuickStopUnit, "");

    auto* middle = new QHBoxLayout;
    page->addLayout(middle);
    QGridLayout* profiler = nullptr;
    middle->addWidget(Group(kProfilerBox, "Profiler:", &profiler));
    Row(profiler, 0, kProfileTypeLabel, "Velocity profile type:", Control(ItemKind::ComboBox, kProfileType));
    int row = 1;
    for (const ProfilerRow& r : kProfilerRows)
        Row(profiler, row++, r.label, r.text, Control(ItemKind::Edit, r.field), r.unit, "");

    QGridLayout* reference = nullptr;
    middle->addWidget(Group(kReferenceBox, "Analog reference", &reference));
    Row(reference, 0, kDeadBandLabel, "Dead band:", Control(ItemKind::Edit, kDeadBand), kDeadBandUnit, "mV");
    Row(reference, 1, kSpeedReferenceLabel, "Speed reference:", Control(ItemKind::ComboBox, kSpeedReference));
    Row(reference, 2, kTorqueReferenceLabel, "Torque reference:", Control(ItemKind::ComboBox, kTorqueReference));
    Row(reference, 3, kMaxAnalogInLabel, "Max analog in:", Control(ItemKind::Edit, kMaxAnalogIn, "", ItemReadOnly),
        kMaxAnalogInUnit, "V");
    Row(reference, 4, kMaxReferenceLabel, "", Control(ItemKind::Edit, kMaxReference), kMaxReferenceUnit, "");
    Row(reference, 5, kMinAnalogInLabel, "Min analog in:", Control(ItemKind::Edit, kMinAnalogIn, "", ItemReadOnly),
        kMinAnalogInUnit, "V");
    Row(reference, 6, kMinReferenceLabel, "", Control(ItemKind::Edit, kMinReference, "", ItemReadOnly),
        kMinReferenceUnit, "");

    auto* diagram = new QGridLayout;
    page->addLayout(diagram);
    diagram->addWidget(Control(ItemKind::Static, kDiagramInput), 0, 0);
    diagram->addWidget(Control(ItemKind::Edit, kDiagramValue), 0, 1);
    diagram->addWidget(Control(ItemKind::Static, kDiagramUnit), 0, 2);
    diagram->addWidget(Control(ItemKind::Static, kDiagramOutput), 0, 3);
    diagram->addWidget(Control(ItemKind::Static, kDiagramArrow), 1, 0);
    diagram->addWidget(Control(ItemKind::Picture, kDiagram), 1, 1, 1, 3);
    page->addStretch(1);

    // The separate start velocity row stays hidden until OnShown has found the
    // StartProfileVelocity cell.
    for (int id : {kStartLabel, kStart, kStartUnit}) ShowItem(id, false);
    if (!m_pDevice) return;
    if (!HasReferenceGroup())
        for (int id : kReferenceControls) ShowItem(id, false);
    ShowReferenceDiagram(false);

    CDescriptionTables::GetControlModeList(m_opModes, m_pDevice->m_dataElement);
    // The list items carry raw pointers to the records that m_opModes owns, so a record must not
    // be dropped while a list still shows it. Several modes can share one input reference title;
    // the title is added once, with the first such record behind it.
    for (const auto& record : m_opModes) {
        const int found = FindStringExact(kInputReference, -1, record->inputReferenceTitle);
        // The found text is compared again, so only an identical title counts as a duplicate and a
        // merely similar one still gets its own entry.
        if (found < 0 || GetLBText(kInputReference, found) != record->inputReferenceTitle) {
            const int index = AddString(kInputReference, record->inputReferenceTitle);
            SetItemData(kInputReference, index, reinterpret_cast<intptr_t>(record.get()));
        }
        // The key is the mode value as text. Refresh looks it up with the mode printed by "%d", so
        // mode 3 is found only if the table spells it "3".
        m_referenceByMode[record->modeValue] = record->inputReferenceTitle;
    }
    // Empties the list and its title map together before loading, so that the map has no titles
    // the list lacks.
    const auto fill = [&](int id, const char* list, std::map<std::string, std::string>& map) {
        std::vector<std::string> titles, values;
        ResetContent(id);
        map.clear();
        CDescriptionTables::GetSetupList(nullptr, m_pDevice->m_dataElement, list, &titles, &values);
        FillList(id, titles, values, &map);
    };
    fill(kQuickStopConfiguration, "QuickStopConfiguration", m_quickStopTitles);
    fill(kSpeedReference, "ControlModeSpeedReference", m_speedReferenceTitles);
    fill(kTorqueReference, "ControlModeTorqueReference", m_torqueReferenceTitles);
    fill(kProfileType, "ControlModeVelocityProfileType", m_profileTypeTitles);
}

// The mode itself is not among these, as Refresh takes it from the device's read set. The AI0
// cells are left out too: OnShown reads them once, and RefreshDiagram adds the one it displays as
// a cyclic item.
std::vector<std::string> CPP_ControlMode::MonitoredCells() {
    return {"ProfileMotionType",
            "QuickStopConfiguration",
            "QuickStopDeceleration",
            "ProfileAcceleration",
            "ProfileDeceleration",
            "StartProfileVelocity",
            "EndProfileVelocity",
            "ProfileVelocity",
            "DQ_EndProfile",
            "AIRSettings",
            "AIVMaxLevel",
            "AIVSettings",
            "AIWMaxValue",
            "AIV0Zona",
            "AITMaxValue"};
}

// The first showing finds out what the drive has, reads the page's cells and refreshes at once.
// Later showings only read again the four input settings that choose the diagram picture.
void CPP_ControlMode::OnShown(bool first) {
    const std::vector<std::string> sheetCells = {"AI0VSettings", "AI0VPolarity", "AI0RSettings", "AI0RPolarity"};
    if (!first) {
        ReadOnce(sheetCells);
        return;
    }
    m_hasStartVelocity = HasCell("StartProfileVelocity");
    // With a start velocity of its own, the drive uses the shared Start/End field for the end
    // velocity alone, so that label changes and the hidden row appears.
    if (m_hasStartVelocity) {
        SetItemText(kStartEndLabel, "End velocity:");
        for (int id : {kStartLabel, kStart, kStartUnit}) ShowItem(id, true);
    }
    std::vector<std::string> names = {"ProfileMotionType",   "QuickStopConfiguration", "QuickStopDeceleration",
                                      "ProfileAcceleration", "ProfileDeceleration",    "StartProfileVelocity",
                                      "EndProfileVelocity",  "ProfileVelocity",        "DQ_EndProfile"};
    if (HasReferenceGroup())
        for (const char* name : {"AIRSettings", "AIVMaxLevel", "AIVSettings", "AIWMaxValue", "AIV0Zona", "AITMaxValue"})
            names.push_back(name);
    // AI0VSettings stands for all four input settings: if the sheet already holds a valid one,
    // none of the four is read again. The two maxima below are tested one by one.
    if (!m_pSheet->AI0VSettings.IsValid()) names.insert(names.end(), sheetCells.begin(), sheetCells.end());
    for (const char* name : {"AI0TMaxValue", "AI0WMaxValue"})
        if (!m_pSheet->SheetCell(name)->IsValid()) names.push_back(name);
    // The read comes before the refresh so that the first refresh has values to show.
    ReadOnce(names);
    RunRefresh();
}

// Meant only for the input reference and operating mode lists, whose items hold record pointers.
// The other lists are filled by FillList, and their item data must not be cast this way. Null
// means that nothing is selected.
const ControlModeEntry* CPP_ControlMode::SelectedRecord(int list) const {
    const int index = GetCurSel(list);
    if (index < 0) return nullptr;
    return reinterpret_cast<const ControlModeEntry*>(GetItemData(list, index));
}

// Matches on inputReferenceName, not on the title the user sees. The list loses its selection, and
// m_modeTitles afterwards knows only the modes of this one input reference, so a title looked up
// before the call has to be looked up again.
void CPP_ControlMode::FillOperatingModes(const std::string& inputReferenceName) {
    ResetContent(kOperatingMode);
    m_modeTitles.clear();
    for (const auto& record : m_opModes) {
        if (record->inputReferenceName != inputReferenceName) continue;
        const int index = AddString(kOperatingMode, record->modeTitle);
        SetItemData(kOperatingMode, index, reinterpret_cast<intptr_t>(record.get()));
        m_modeTitles[record->modeValue] = record->modeTitle;
    }
}

// Leaves the field alone while it has the focus, so a refresh doesn't overwrite what is being
// typed. Otherwise the edit cell takes over the read cell's status, and its value too when valid.
// A read error is shown as text, and any other invalid status leaves the field blank.
void CPP_ControlMode::ShowUnitField(int id, const std::string& cell, int quantity, bool isSigned) {
    if (m_focus == id) return;
    const CParamDw& read = ReadCell(cell);
    CParamDw& edit = EditCell(cell);
    edit.SetStatus(read.GetStatus());
    std::string text;
    if (read.IsValid()) {
        edit.SetValue(read.GetValue());
        m_pDevice->Units().FormatRaw(quantity, static_cast<int>(read.GetValue()), &text, isSigned);
    } else if (read.GetStatus() == kStatusReadError) {
        text = "read error";
    }
    // Sets the text only when it differs, which spares the control a needless change.
    if (GetItemText(id) != text) SetItemText(id, text);
}

// The order matters: the mode is settled first, then the controls it enables, then the input
// reference, whose choice refills the operating mode list, then the operating mode, and last the
// values.
void CPP_ControlMode::Refresh() {
    if (!m_pDevice) return;
    const CParamDw& modeCell = m_pDevice->ReadSet().Movement.ModeOfOperation;
    const int previous = m_nMode;
    std::string referenceTitle, modeTitle;
    switch (modeCell.GetStatus()) {
    case kStatusValid: {
        m_pDevice->Parameters().editData->Movement.ModeOfOperation.SetValue(modeCell.GetValue());
        m_pDevice->Parameters().editData->Movement.ModeOfOperation.SetStatus(kStatusValid);
        // The mode is a signed byte, so the cast restores the sign: a raw 255 becomes -1. When the
        // cell isn't valid, m_nMode keeps its last value and the controls keep their layout.
        m_nMode = static_cast<int8_t>(modeCell.GetValue());
        if (m_nMode == device::kModeInternal) {
            referenceTitle = "internal";
            modeTitle = "tuning";
            // The internal tuning mode gets a made-up record the first time it is seen. OnControl
            // removes the entry from the list once the user picks another input reference, so this
            // may run again.
            if (FindStringExact(kInputReference, -1, "internal") < 0) {
                auto record = std::make_unique<ControlModeEntry>();
                record->inputReferenceTitle = "internal";
                record->inputReferenceName = "tuning";
                record->modeTitle = "tuning";
                record->modeValue = "-127";
                const int index = AddString(kInputReference, "internal");
                SetItemData(kInputReference, index, reinterpret_cast<intptr_t>(record.get()));
                m_opModes.push_back(std::move(record));
            }
            if (FindStringExact(kOperatingMode, -1, "tuning") < 0) {
                ResetContent(kOperatingMode);
                const int index = AddString(kOperatingMode, "tuning");
                // Relies on the internal record being the last in m_opModes, where the push_back
                // above puts it.
                SetItemData(kOperatingMode, index, reinterpret_cast<intptr_t>(m_opModes.back().get()));
            }
        } else {
            const std::string key = strprintf("%d", m_nMode);
            referenceTitle = m_referenceByMode.count(key) ? m_referenceByMode[key] : "not found";
            // m_modeTitles covers only the input reference now selected and is empty at first, so
            // "not found" may be provisional here. The title is looked up again below once the
            // list has been refilled.
            modeTitle = m_modeTitles.count(key) ? m_modeTitles[key] : "not found";
        }
        break;
    }
    // These texts are not meant to match a list entry. The searches below then find nothing and
    // the lists are left without a selection.
    case kStatusMissing: referenceTitle = modeTitle = "Nonexistent item"; break;
    case kStatusReadError: referenceTitle = modeTitle = "read error"; break;
    default: referenceTitle = modeTitle = "Undefined"; break;
    }
    // Done only on a change, because it relabels the controls and, for torque, empties and refills
    // the torque reference list, which loses its selection.
    if (m_nMode != previous) UpdateModeControls();
    if (m_focus != kInputReference) {
        const ControlModeEntry* record = SelectedRecord(kInputReference);
        if (!record || record->inputReferenceTitle != referenceTitle) {
            const int index = FindStringExact(kInputReference, -1, referenceTitle);
            SetCurSel(kInputReference, index >= 0 && GetLBText(kInputReference, index) == referenceTitle ? index : -1);
            if (const ControlModeEntry* chosen = SelectedRecord(kInputReference)) {
                // The tuning entry was put into the operating mode list above, so only the
                // ordinary input references refill it.
                if (chosen->inputReferenceName != "tuning") FillOperatingModes(chosen->inputReferenceName);
                const std::string key = strprintf("%d", m_nMode);
                if (m_nMode != device::kModeInternal)
                    modeTitle = m_modeTitles.count(key) ? m_modeTitles[key] : "not found";
            }
        }
    }
    // Comes after the input reference, since that step may have replaced both this list's items
    // and modeTitle.
    if (m_focus != kOperatingMode) {
        const ControlModeEntry* record = SelectedRecord(kOperatingMode);
        if (!record || record->modeTitle != modeTitle) {
            const int index = FindStringExact(kOperatingMode, -1, modeTitle);
            SetCurSel(kOperatingMode, index >= 0 && GetLBText(kOperatingMode, index) == modeTitle ? index : -1);
        }
    }
    SetItemText(kQuickStopUnit, m_pDevice->Units().GetUnitName("AccelerationUnits"));
    ShowList(kQuickStopConfiguration, "QuickStopConfiguration", m_quickStopTitles, 3, 2, 1, -1);
    ShowUnitField(kQuickStopDeceleration, "QuickStopDeceleration", kQuantityAcceleration, false);
    if (HasReferenceGroup()) {
        if (m_nMode == device::kModeAnalogSpeed || m_nMode == device::kModeAnalogTorque) {
            const bool speed = m_nMode == device::kModeAnalogSpeed;
            const int list = speed ? kSpeedReference : kTorqueReference;
            const CParamDw& reference = ReadCell("AIRSettings");
            // Keeps the last valid setting, which UpdateMinReference passes to SelectedData along
            // with the list.
            if (reference.IsValid()) m_nReference = reference.GetSignedValue();
            ShowList(list, "AIRSettings", speed ? m_speedReferenceTitles : m_torqueReferenceTitles, 3, 2, 1, 2);
            if (m_focus != kMaxReference) {
                const char* cell = speed ? "AIWMaxValue" : "AITMaxValue";
                const CParamDw& max = ReadCell(cell);
                if (max.IsValid()) {
                    EditCell(cell).SetValue(max.GetValue());
                    EditCell(cell).SetStatus(kStatusValid);
                    // The speed maximum goes through the user's velocity units. The torque maximum
                    // is held in tenths and is simply divided by 10, so a raw 1505 shows as
                    // "150.5".
                    std::string text;
                    if (speed)
                        m_pDevice->Units().FormatRaw(kQuantityVelocity, max.GetSignedValue(), &text, true);
                    else
                        text = strprintf("%.1f", static_cast<double>(max.GetValue()) / 10);
                    if (GetItemText(kMaxReference) != text) SetItemText(kMaxReference, text);
                } else if (max.GetStatus() == kStatusReadError) {
                    SetItemText(kMaxReference, "read error");
                }
            }
        }
        // The cell holds thousandths of a volt: a raw 10000 shows as "10.0".
        ShowField(kMaxAnalogIn, "AIVMaxLevel",
                  [](uint32_t v) { return strprintf("%.1f", static_cast<double>(v) / 1000); });
        const CParamDw& inputType = ReadCell("AIVSettings");
        if (inputType.IsValid() && m_focus != kMinAnalogIn) {
            m_nInputType = inputType.GetSignedValue();
            const double max = static_cast<double>(EditCell("AIVMaxLevel").GetValue()) / 1000;
            // Bit 0 of AIVSettings tells whether the input also goes negative. With a maximum of
            // 10000, a setting of 1 gives "-10.0" and a setting of 2 gives "0.0". The minimum is
            // worked out here and is not read from a cell of its own.
            SetItemText(kMinAnalogIn, (m_nInputType & 1) ? strprintf("%.1f", -max) : std::string("0.0"));
        }
        ShowField(kDeadBand, "AIV0Zona", [](uint32_t v) { return strprintf("%d", static_cast<int>(v)); });
    }
    // Drive family devices with an analog input get the diagram instead of the reference group
    // handled above.
    if (device::IsDriveFamily(m_pDevice->m_deviceKind) && SmVariant()) RefreshDiagram();
    ShowList(kProfileType, "ProfileMotionType", m_profileTypeTitles, 3, 2, 1, 2);
    ShowUnitField(kAcceleration, "ProfileAcceleration", kQuantityAcceleration, true);
    ShowUnitField(kDeceleration, "ProfileDeceleration", kQuantityAcceleration, true);
    ShowUnitField(kStartEnd, "EndProfileVelocity", kQuantityVelocity, true);
    if (m_hasStartVelocity) ShowUnitField(kStart, "StartProfileVelocity", kQuantityVelocity, true);
    ShowUnitField(kVelocity, "ProfileVelocity", kQuantityVelocity, true);
    ShowUnitField(kEndIncrements, "DQ_EndProfile", kQuantityPosition, true);
}

// Shows the live reference value and the matching picture in the two analog modes, and hides the
// diagram in the others. It runs on each refresh, so the captions, the cyclic item and the picture
// are touched only when they change.
void CPP_ControlMode::RefreshDiagram() {
    if (m_nMode != device::kModeAnalogSpeed && m_nMode != device::kModeAnalogTorque) {
        ShowReferenceDiagram(false);
        return;
    }
    const bool speed = m_nMode == device::kModeAnalogSpeed;
    ShowReferenceDiagram(true);
    const std::string cell = speed ? "AI0WMaxValue" : "AI0TMaxValue";
    if (m_diagramCell != cell) {
        SetItemText(kDiagramInput, speed ? "AI0WRefValue (Wref) ----->" : "AI0TRefValue (Tref) ----->");
        SetItemText(kDiagramOutput, speed ? "-----> Profile target velocity" : "-----> Requested torque");
        SetItemText(kDiagramUnit, m_pDevice->Units().GetUnitName(speed ? "VelocityUnits" : "TorqueUnits"));
        // The old cyclic item goes before the new one is added, so switching between speed and
        // torque leaves only one of them in the group.
        if (m_nDiagramItem > 0 && m_nGroup != kNoGroup) m_pDevice->RemoveGroupItem(m_nGroup, m_nDiagramItem);
        m_nDiagramItem = 0;
        // Stored even if the item below can't be added, so that a missing cell isn't tried again
        // on each refresh. Hiding the diagram clears it and allows a new try.
        m_diagramCell = cell;
        if (m_pSheet->SheetCell(cell)->GetStatus() != kStatusMissing && m_nGroup != kNoGroup) {
            const int item = m_pDevice->AddCyclicItem(m_nGroup, cell.c_str(), m_pSheet->SheetCell(cell), 0);
            // Zero stands for "no item", so a result of zero or less is stored as zero and is not
            // removed later.
            m_nDiagramItem = item > 0 ? item : 0;
        }
    }
    const CParamDw& value = *m_pSheet->SheetCell(cell);
    if (m_focus != kDiagramValue && value.IsValid()) {
        std::string text;
        m_pDevice->Units().FormatRaw(speed ? kQuantityVelocity : kQuantityTorque, value.GetSignedValue(), &text, true);
        if (GetItemText(kDiagramValue) != text) SetItemText(kDiagramValue, text);
    }
    const CPS_DriveSetup& s = *m_pSheet;
    // The picture depends on all four settings together, so it stays as it was until each of them
    // has been read.
    if (s.AI0VSettings.IsValid() && s.AI0VPolarity.IsValid() && s.AI0RSettings.IsValid() && s.AI0RPolarity.IsValid()) {
        const int picture =
            device::ReferenceDiagramPicture(s.AI0VSettings.GetValue() != 0, s.AI0RSettings.GetValue() != 0,
                                            s.AI0VPolarity.GetValue() != 0, s.AI0RPolarity.GetValue() != 0, m_nMode);
        // The image is loaded only when its number changes. The number survives hiding, because
        // the control keeps its picture.
        if (picture != m_nDiagramImage) {
            m_nDiagramImage = picture;
            SetItemPicture(kDiagram, widgets::LoadResourcePng(picture));
        }
    }
}

void CPP_ControlMode::ShowReferenceDiagram(bool show) {
    for (int id : {kDiagram, kDiagramInput, kDiagramArrow, kDiagramUnit, kDiagramOutput, kDiagramValue})
        ShowItem(id, show);
    // Hiding also stops the cyclic reading and clears m_diagramCell. RefreshDiagram then sets
    // everything up anew the next time, and Write takes an empty m_diagramCell to mean that the
    // diagram isn't shown.
    if (show) return;
    if (m_nDiagramItem > 0 && m_nGroup != kNoGroup && m_pDevice) m_pDevice->RemoveGroupItem(m_nGroup, m_nDiagramItem);
    m_nDiagramItem = 0;
    m_diagramCell.clear();
}

// Applies the layout that device::LayoutOfMode gives for m_nMode, so callers must set m_nMode
// first. A layout marked unchanged leaves the page as it is.
void CPP_ControlMode::UpdateModeControls() {
    const device::ControlModeLayout layout = device::LayoutOfMode(m_nMode);
    if (layout.unchanged) return;
    const auto enable = [this](std::initializer_list<int> ids, bool on) {
        for (int id : ids) EnableItem(id, on);
    };
    enable({kProfilerBox, kProfileTypeLabel, kProfileType}, layout.profiler);
    enable({kStartLabel, kStart, kStartUnit}, layout.start);
    enable({kStartEndLabel, kStartEnd, kStartEndUnit}, layout.startEnd);
    enable({kDecelerationLabel, kDeceleration, kDecelerationUnit}, layout.deceleration);
    enable({kAccelerationLabel, kAcceleration, kAccelerationUnit}, layout.acceleration);
    enable({kVelocityLabel, kVelocity, kVelocityUnit}, layout.profileVelocity);
    enable({kEndIncrementsLabel, kEndIncrements, kEndIncrementsUnit}, layout.endIncrements);
    const std::string velocity = m_pDevice ? m_pDevice->Units().GetUnitName("VelocityUnits") : "";
    const std::string acceleration = m_pDevice ? m_pDevice->Units().GetUnitName("AccelerationUnits") : "";
    if (layout.profiler) {
        for (int id : {kStartUnit, kStartEndUnit, kVelocityUnit}) SetItemText(id, velocity);
        for (int id : {kDecelerationUnit, kAccelerationUnit}) SetItemText(id, acceleration);
    }
    if (layout.endIncrements && m_pDevice)
        SetItemText(kEndIncrementsUnit, m_pDevice->Units().GetUnitName("PositionUnits"));
    // Beyond this point a device is certain, as HasReferenceGroup is false without one. That is
    // why the code below uses m_pDevice unchecked.
    if (!HasReferenceGroup()) return;
    const auto readOnly = [this](int id, bool on) {
        if (auto* edit = Item<QLineEdit>(id)) edit->setReadOnly(on);
    };
    switch (layout.reference) {
    case ReferenceLayout::Speed:
    case ReferenceLayout::Torque: {
        const bool speed = layout.reference == ReferenceLayout::Speed;
        // Enables the whole group first and then turns off the list of the other kind; in the
        // reverse order both lists would end up enabled.
        for (int id : kReferenceControls) EnableItem(id, true);
        enable({kSpeedReferenceLabel, kSpeedReference}, speed);
        enable({kTorqueReferenceLabel, kTorqueReference}, !speed);
        // The two analog limits stay enabled but can't be typed into, as they only show what the
        // drive reports.
        readOnly(kMaxAnalogIn, true);
        readOnly(kMinAnalogIn, true);
        SetItemText(kMaxReferenceLabel, speed ? "correspond to max speed of:" : "correspond to max torque of:");
        SetItemText(kMinReferenceLabel, speed ? "correspond to min speed of:" : "correspond to min torque of:");
        const std::string unit = m_pDevice->Units().GetUnitName(speed ? "VelocityUnits" : "TorqueUnits");
        SetItemText(kMaxReferenceUnit, unit);
        SetItemText(kMinReferenceUnit, unit);
        if (!speed) {
            std::vector<std::string> titles, values;
            // The refill leaves the torque list with no selection until Refresh shows AIRSettings
            // in it again.
            ResetContent(kTorqueReference);
            m_torqueReferenceTitles.clear();
            CDescriptionTables::GetSetupList(nullptr, m_pDevice->m_dataElement, "ControlModeTorqueReference", &titles,
                                             &values);
            FillList(kTorqueReference, titles, values, &m_torqueReferenceTitles);
        }
        break;
    }
    case ReferenceLayout::Cleared:
    case ReferenceLayout::Off:
        for (int id : kReferenceControls) EnableItem(id, false);
        // Both layouts disable the group and blank its labels and units. Cleared also lifts the
        // read-only state of the two analog limits.
        if (layout.reference == ReferenceLayout::Cleared) {
            readOnly(kMaxAnalogIn, false);
            readOnly(kMinAnalogIn, false);
        }
        for (int id : {kMinReferenceLabel, kMaxReferenceLabel, kMaxReferenceUnit, kMinReferenceUnit})
            SetItemText(id, "");
        break;
    case ReferenceLayout::Unchanged: break;
    }
    // Has to follow the switch, because the speed and torque cases enable these two controls along
    // with the rest.
    if (!layout.minimumReference) enable({kMinReference, kMinReferenceUnit}, false);
    UpdateMinReference();
}

// Derives the minimum from the maximum as typed, so it also follows edits not yet written. Bit 0
// of the selected reference setting makes the range two-sided: with a maximum of "1500" and no
// decimals, setting 1 gives "-1500" and setting 2 gives "0". Outside the analog modes the field is
// blank.
void CPP_ControlMode::UpdateMinReference() {
    if (m_nMode != device::kModeAnalogSpeed && m_nMode != device::kModeAnalogTorque) {
        SetItemText(kMinReference, "");
        return;
    }
    const bool speed = m_nMode == device::kModeAnalogSpeed;
    const int reference = SelectedData(speed ? kSpeedReference : kTorqueReference, m_nReference);
    const int decimals = m_pDevice->Units().GetQuantity(speed ? kQuantityVelocity : kQuantityTorque).decimals;
    double max = 0;
    ParseNumberText(GetItemText(kMaxReference), &max);
    SetItemText(kMinReference, strprintf("%.*f", decimals, (reference & 1) ? -max : 0.0));
}

bool CPP_ControlMode::IsEditNotification(int id, int notification) const {
    // The minimum and the diagram's labels follow other controls; only the user's fields edit.
    if (id == kMinReference || id == kMaxAnalogIn || id == kMinAnalogIn) return false;
    return CSetupPage::IsEditNotification(id, notification);
}

// Returns true for the notifications it has dealt with and false for the rest.
bool CPP_ControlMode::OnControl(int id, int notification) {
    if (id == kInputReference && notification == CBN_SELCHANGE) {
        // Before the page is ready, a selection change doesn't count as an edit by the user, so
        // only the controls are brought up to date.
        if (m_bReady) {
            OnEditChange();
            ShowReferenceDiagram(false);
            // The refilled operating mode list has no selection, and Write refuses to run until
            // the user picks a mode from it.
            if (const ControlModeEntry* record = SelectedRecord(kInputReference))
                FillOperatingModes(record->inputReferenceName);
            // Once the user has left the internal mode its entry is removed, so it can't be picked
            // by hand. Refresh puts it back if the drive reports that mode again.
            const int internal = FindStringExact(kInputReference, -1, "internal");
            if (internal >= 0 && GetLBText(kInputReference, internal) == "internal" &&
                SelectedRecord(kInputReference) && SelectedRecord(kInputReference)->inputReferenceName != "tuning")
                DeleteString(kInputReference, internal);
        }
        UpdateModeControls();
        return true;
    }
    if (id == kOperatingMode && notification == CBN_SELCHANGE) {
        if (!m_bReady) {
            UpdateModeControls();
            return true;
        }
        OnEditChange();
        ShowReferenceDiagram(false);
        if (const ControlModeEntry* record = SelectedRecord(kOperatingMode)) {
            // m_nMode takes the chosen mode before it is written, so the page already shows the
            // fields which that mode needs.
            m_nMode = static_cast<int8_t>(std::atoi(record->modeValue.c_str()));
            UpdateModeControls();
        } else {
            platform::messageBox("Not valid operating mode selection", "Write",
                                 platform::MB_OK | platform::MB_ICONSTOP);
        }
        return true;
    }
    // The maximum and the kind of reference both determine the minimum, so it is worked out again
    // at once.
    if ((id == kMaxReference && notification == EN_CHANGE) ||
        ((id == kSpeedReference || id == kTorqueReference) && notification == CBN_SELCHANGE)) {
        UpdateMinReference();
        OnEditChange();
        return true;
    }
    // Checked when the user leaves the field, not at each keystroke, since a half-typed number may
    // be out of range. The limits are in the field's unit, so 0 to 10000 mV. Text that doesn't
    // parse as a number is not range-checked here.
    if (id == kDeadBand && notification == EN_KILLFOCUS) {
        double value = 0;
        if (ParseNumberText(GetItemText(kDeadBand), &value))
            RangeCheck(kDeadBand, value, 0, 10000, "Dead band value error", "0", "10000", "%s less then %d;",
                       "%s greater then %d;");
        return true;
    }
    return false;
}

bool CPP_ControlMode::SetEditMode(bool editing) { return CSetupPage::SetEditMode(editing); }

// Runs the page's checks before anything is sent, then changes the mode if needed, then writes the
// planned values as one group. Each failure returns early and leaves the page in edit mode.
void CPP_ControlMode::Write() {
    if (!m_pDevice) return;
    const ControlModeEntry* record = SelectedRecord(kOperatingMode);
    if (!record) {
        platform::messageBox("Operating mode: nonexistent item", "Write", platform::MB_OK | platform::MB_ICONSTOP);
        return;
    }
    const CParamDw& loopEdit = m_pDevice->Parameters().editData->ManufacturerData.CurrentLoopType;
    // A loop type edited but not yet read back takes precedence over the one read from the drive,
    // so the torque check below goes by the user's latest choice.
    const CParamDw& loop = loopEdit.IsValid() ? loopEdit : m_pDevice->ReadSet().ManufacturerData.CurrentLoopType;
    if (record->modeType == "Torque" && loop.IsValid() && loop.GetValue() == 1) {
        platform::messageBox(
            "Incompatible Torque mode with Micro step mode! Please select Servo mode in the Motor and "
            "drive page and write again.",
            "Operating mode selection", platform::MB_OK | platform::MB_ICONSTOP);
        // Drops the refused choice, so the next Write stops at the missing selection until a mode
        // is picked again.
        SetCurSel(kOperatingMode, -1);
        return;
    }
    const int mode = static_cast<int8_t>(std::atoi(record->modeValue.c_str()));
    device::ControlModePlanFacts facts;
    facts.mode = mode;
    facts.smVariant = SmVariant();
    facts.driveFamily = device::IsDriveFamily(m_pDevice->m_deviceKind);
    facts.hasStartVelocity = m_hasStartVelocity;
    facts.hasTorqueMaximum = HasCell("AITMaxValue");
    // m_diagramCell is set only while the diagram is up, so it serves as the flag here.
    facts.diagramShown = !m_diagramCell.empty();
    const std::vector<device::ControlModeWrite> plan = device::ControlModeWritePlan(facts);
    // Every number first: a refused one sends nothing, not even the mode.
    for (const device::ControlModeWrite& item : plan)
        if (item.kind != device::WriteKind::List && !CheckNumbers({item.control})) return;
    // A list without a selection has no value to send. This test also comes before the mode
    // change, so an incomplete page leaves the drive as it was.
    for (const device::ControlModeWrite& item : plan)
        if (item.kind == device::WriteKind::List && GetCurSel(item.control) < 0) {
            platform::messageBox(strprintf("%s - undefined value", item.cell), "Write",
                                 platform::MB_OK | platform::MB_ICONSTOP);
            return;
        }
    const CParamDw& display = m_pDevice->ReadSet().Movement.ModeOfOperation;
    // The mode is sent only if the drive isn't known to be in it already. The user has to confirm
    // disabling first, and a nonzero result from either call ends the write. Once the mode has
    // been set, a failure further down doesn't set it back.
    if (!display.IsValid() || static_cast<int8_t>(display.GetValue()) != mode) {
        if (m_pDevice->ConfirmDisable(GetSafeHwnd(), false, false) != 0) return;
        if (m_pDevice->SetModeOfOperation(GetSafeHwnd(), static_cast<int8_t>(mode), false) != 0) return;
    }
    // Sized in full before the loop because the group is given the addresses of single elements.
    // Growing either vector before ExecuteDefaultGroup has run could move them and leave those
    // addresses dangling.
    std::vector<int> results(plan.size(), 0);
    std::vector<uint32_t> listValues(plan.size(), 0);
    // Starts from an empty group, so items left over from elsewhere aren't sent along with this
    // page's values.
    m_pDevice->ClearDefaultGroup();
    for (size_t i = 0; i < plan.size(); ++i) {
        const device::ControlModeWrite& item = plan[i];
        // A cell that the sheet keeps is updated there; for the others SheetCell gives null and
        // the page's own edit cell is used.
        CParamDw* target = m_pSheet->SheetCell(item.cell) ? m_pSheet->SheetCell(item.cell) : &EditCell(item.cell);
        const std::string text = GetItemText(item.control);
        switch (item.kind) {
        case device::WriteKind::UserUnit:
            m_pDevice->AddEditValueWrite(item.quantity, item.cell, text, target, &results[i]);
            break;
        case device::WriteKind::Scaled:
            m_pDevice->AddScaledEditValueWrite(&results[i], item.cell, text, target, item.divMultType, item.divMult);
            break;
        case device::WriteKind::List:
            listValues[i] = static_cast<uint32_t>(SelectedData(item.control));
            target->SetValue(listValues[i]);
            target->SetStatus(kStatusValid);
            // The 4 is the size in bytes of the uint32_t list value.
            m_pDevice->AddWriteItem(item.cell, &listValues[i], 4, &results[i]);
            break;
        }
    }
    const int executed = m_pDevice->ExecuteDefaultGroup();
    m_pDevice->ClearDefaultGroup();
    // Nonzero means that the group as a whole failed, so the results of the single items are not
    // looked at.
    if (executed != 0) {
        ShowPageError("Error writing values)");
        return;
    }
    MarkWritten();
    // The group ran, yet single items may still have been refused. The first one in plan order is
    // reported with its own message, and edit mode is left only when there is none.
    for (size_t i = 0; i < plan.size(); ++i)
        if (results[i] != 0) {
            ShowPageError(plan[i].error);
            return;
        }
    m_nSkipTicks = 1;
    SetEditMode(false);
}

}  // namespace drivesetup
