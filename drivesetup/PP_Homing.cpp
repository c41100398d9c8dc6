/*
 * Shows the homing method, speeds, acceleration and offset of a drive and writes them back. The
 * first showing reads the cells once, fills the method list to suit the sensor and draws the page;
 * after that a cyclic group and a timer keep the values fresh. Read cells hold what came from the
 * drive, and Refresh copies valid ones to the edit cells and controls, passing over the control in
 * focus. Write sends the method first and then the four editable values, one by one.
 */
#include "drivesetup/PP_Homing.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "device/description/DescriptionTables.h"
#include "device/drivesetup/DriveSetupHoming.h"
#include "device/tesk/Tesk.h"
#include "drivesetup/DriveSetup.h"
#include "platform/StrPrintf.h"
#include "widgets/Bitmaps.h"

namespace drivesetup {

using namespace ui;

namespace {

// Passed to FormatRaw for display and to WriteEditValue for writing, so a field must use the same
// number both ways or its text would be converted in the wrong unit.
constexpr int kQuantityPosition = 0, kQuantityVelocity = 1, kQuantityAcceleration = 2;
// Colour in the stored pictures that is replaced by the palette's button colour, so the picture
// blends into the page.
constexpr COLORREF kPictureFace = RGB(214, 214, 206);
// Used for both the first read and the cyclic group, so a cell added here gets both.
const char* const kHomingCells[] = {"HomingMethod",       "HomingVelocitySearchSwitch", "HomingVelocitySearchZero",
                                    "HomingAcceleration", "EndProfileVelocity",         "StartProfileVelocity",
                                    "HomeOffset"};

}  // namespace

CPP_Homing::CPP_Homing() : CSetupPage(device::SetupPage::Homing) { SetFocusDrop(true); }

// Decides whether SensorCode or Motorsensor tells about the sensor. The first read, the monitor
// and the method list all ask here, so they agree on the cell.
bool CPP_Homing::SensorTable() const { return m_pDevice && !m_pDevice->Tables().sensorCodes.empty(); }

void CPP_Homing::InitPage() {
    auto* page = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    page->addLayout(left);
    QGridLayout* grid = nullptr;
    left->addWidget(Group(0, "Homing", &grid));
    Row(grid, 0, 0, "Homing on the:", Control(ItemKind::ComboBox, kMethod));
    Row(grid, 1, 0, "Speed for switch:", Control(ItemKind::Edit, kSwitchSpeed), kSwitchSpeedUnit, "ua");
    Row(grid, 2, 0, "Speed for zero:", Control(ItemKind::Edit, kZeroSpeed), kZeroSpeedUnit, "ua");
    // Both profile velocities are for information: they are read-only here, and Write does not
    // send them.
    Row(grid, 3, 0, "Start velocity:", Control(ItemKind::Edit, kStartVelocity, "", ItemReadOnly), kStartVelocityUnit,
        "ua");
    Row(grid, 4, 0, "End velocity:", Control(ItemKind::Edit, kEndVelocity, "", ItemReadOnly), kEndVelocityUnit, "ua");
    Row(grid, 5, 0, "Accel./ Decel.:", Control(ItemKind::Edit, kAcceleration), kAccelerationUnit, "ua");
    Row(grid, 6, 0, "Home offset:", Control(ItemKind::Edit, kOffset), kOffsetUnit, "ua");
    grid->addWidget(Control(ItemKind::CheckBox, kShowAll, "Show all homing methods"), 7, 0, 1, 3);
    left->addStretch(1);
    page->addWidget(Control(ItemKind::Picture, kPicture), 1, Qt::AlignTop);
}

void CPP_Homing::OnShown(bool first) {
    if (!first || !m_pDevice) return;
    std::vector<std::string> names(std::begin(kHomingCells), std::end(kHomingCells));
    names.emplace_back(SensorTable() ? "SensorCode" : "Motorsensor");
    ReadOnce(names);
    // Has to follow the read, because the list depends on whether the sensor cell is valid and on
    // its value.
    FillMethodList();
    RunRefresh();
}

void CPP_Homing::StartMonitor() {
    if (!m_pDevice || !m_pSheet) return;
    if (m_nGroup == kNoGroup && m_pDevice->HasCore()) {
        // Creates a group, adds the cells and starts it at the given rate. If no group can be
        // created it returns kNoGroup, and the next StartMonitor tries again.
        const auto make = [&](const std::vector<std::string>& cells, uint32_t rateMs) {
            const int group = m_pDevice->CreateGroup();
            if (group < 0) return kNoGroup;
            // The group gets the address of the cell and not a copy, so the cell must outlive the
            // group.
            for (const std::string& name : cells) m_pDevice->AddCyclicItem(group, name.c_str(), &ReadCell(name), 0);
            m_pDevice->ExecuteGroup(group, rateMs);
            return group;
        };
        m_nGroup = make({std::begin(kHomingCells), std::end(kHomingCells)}, GroupRateMs());
        // If only the main group failed last time, this block runs again while the sensor group
        // already exists; the check keeps it from being created twice.
        if (m_nSensorGroup == kNoGroup)
            m_nSensorGroup = make({SensorTable() ? "SensorCode" : "Motorsensor"}, kSensorGroupRateMs);
    }
    StartTimer();
}

// Gives up the extra sensor group before the base class does its own part. Resetting the id makes
// a second call harmless to the group.
void CPP_Homing::StopMonitor() {
    if (m_nSensorGroup != kNoGroup) {
        if (m_pDevice) m_pDevice->DestroyGroup(m_nSensorGroup);
        m_nSensorGroup = kNoGroup;
    }
    CSetupPage::StopMonitor();
}

void CPP_Homing::FillMethodList() {
    ResetContent(kMethod);
    m_methodTitles.clear();
    std::vector<std::string> titles, values, masks;
    std::string validMask = "nonexistent";
    CDescriptionTables::GetSetupList(nullptr, m_pDevice->m_dataElement, "HomingMethod", &titles, &values, nullptr,
                                     "Mask", &masks, "ValidMask", &validMask);
    std::vector<device::HomingMethodEntry> entries;
    // Titles and values belong together by index, so the shorter list sets the length: three
    // titles with two values give two entries. An entry without a mask gets "0x0".
    for (size_t i = 0; i < titles.size() && i < values.size(); ++i)
        entries.push_back({titles[i], std::atoi(values[i].c_str()), i < masks.size() ? masks[i] : "0x0"});
    bool listAll = IsItemChecked(kShowAll) != 0;
    uint32_t sensorMask = 0;
    if (SensorTable()) {
        const CParamDw& sensor = ReadCell("SensorCode");
        // A sensor that cannot be read gives nothing to filter by, so every method is offered.
        if (!sensor.IsValid()) {
            listAll = true;
        } else if (!listAll) {
            const auto& codes = m_pDevice->Tables().sensorCodes;
            const auto found = codes.find(sensor.GetValue());
            // A code that is not in the table leaves the sensor mask at 0.
            if (found != codes.end()) sensorMask = found->second->Mask;
        }
    } else if (!ReadCell("Motorsensor").IsValid()) {
        listAll = true;
    }
    for (const device::HomingMethodEntry& entry :
         device::FilterHomingMethods(entries, validMask, listAll, sensorMask)) {
        const int index = AddString(kMethod, entry.title);
        // The code travels with the entry, so Refresh and Write need not rely on the entry's
        // position.
        SetItemData(kMethod, index, entry.code);
        // Holds just the methods that passed the filter; Refresh uses it to turn a code into a
        // title.
        m_methodTitles[entry.code] = entry.title;
    }
}

std::vector<std::string> CPP_Homing::MethodTitles() const {
    std::vector<std::string> titles;
    for (int i = 0; i < GetCount(kMethod); ++i) titles.push_back(GetLBText(kMethod, i));
    return titles;
}

void CPP_Homing::ShowMethodPicture(int code) {
    m_nPicture = device::HomingMethodPicture(code);
    // A method without a picture gives number 0 and an empty image, which replaces the one shown
    // before.
    const QImage image = m_nPicture ? widgets::LoadResourcePng(m_nPicture) : QImage();
    SetItemPicture(kPicture, image.isNull() ? QImage()
                                            : widgets::ReplaceBitmapColor(
                                                  image, kPictureFace, FromQColor(palette().color(QPalette::Button))));
}

void CPP_Homing::ShowValue(int id, const char* cell, int quantity) {
    // A field being typed in is left alone, or the next refresh would overwrite the entry.
    if (m_focus == id) return;
    const CParamDw& read = ReadCell(cell);
    switch (read.GetStatus()) {
    case kStatusValid: {
        EditCell(cell).SetValue(read.GetValue());
        EditCell(cell).SetStatus(kStatusValid);
        std::string text;
        m_pDevice->Units().FormatRaw(quantity, static_cast<int>(read.GetValue()), &text, true);
        if (GetItemText(id) != text) SetItemText(id, text);
        EnableItem(id, true);
        break;
    }
    // A cell the drive lacks is disabled, while a failed read leaves the field open for input. In
    // any other state the field keeps its text.
    case kStatusMissing:
        EnableItem(id, false);
        SetItemText(id, "nonexistent");
        break;
    case kStatusReadError:
        EnableItem(id, true);
        SetItemText(id, "read error");
        break;
    default: break;
    }
}

void CPP_Homing::Refresh() {
    if (!m_pDevice) return;
    if (m_focus != kMethod) {
        const CParamDw& method = ReadCell("HomingMethod");
        switch (method.GetStatus()) {
        case kStatusValid: {
            EditCell("HomingMethod").SetValue(method.GetValue());
            EditCell("HomingMethod").SetStatus(kStatusValid);
            const int code = method.GetSignedValue();
            const int selected = GetCurSel(kMethod);
            // The list already shows the drive's method, so neither the selection nor the picture
            // is touched.
            if (selected >= 0 && static_cast<int>(GetItemData(kMethod, selected)) == code) break;
            const auto found = m_methodTitles.find(code);
            // The drive may use a method the filter left out. The title is then "not found", but
            // the picture still follows the code.
            SelectTitle(kMethod, found != m_methodTitles.end() ? found->second : "not found");
            ShowMethodPicture(code);
            break;
        }
        case kStatusMissing:
            SetComboState(kMethod, 2);
            EditCell("HomingMethod").SetValue(static_cast<uint32_t>(-1));
            break;
        case kStatusReadError:
            SetComboState(kMethod, 1);
            EditCell("HomingMethod").SetValue(static_cast<uint32_t>(-1));
            break;
        default: break;
        }
    }
    CUnitConversion& units = m_pDevice->Units();
    // Names are fetched on each refresh, so a change of units shows up along with the converted
    // values.
    for (int id : {kSwitchSpeedUnit, kZeroSpeedUnit, kEndVelocityUnit, kStartVelocityUnit})
        SetItemText(id, units.GetUnitName("VelocityUnits"));
    SetItemText(kAccelerationUnit, units.GetUnitName("AccelerationUnits"));
    SetItemText(kOffsetUnit, units.GetUnitName("PositionUnits"));
    ShowValue(kSwitchSpeed, "HomingVelocitySearchSwitch", kQuantityVelocity);
    ShowValue(kZeroSpeed, "HomingVelocitySearchZero", kQuantityVelocity);
    ShowValue(kAcceleration, "HomingAcceleration", kQuantityAcceleration);
    ShowValue(kOffset, "HomeOffset", kQuantityPosition);
    bool isSigned = false, writable = false;
    uint32_t size = 0;
    // Without a core the cell cannot be looked up and is taken as present.
    const bool hasStart = !m_pDevice->HasCore() || m_pDevice->GetCellInfo("StartProfileVelocity", &isSigned, &size,
                                                                          &writable) != CTesk::kCellMissing;
    if (hasStart) ShowValue(kStartVelocity, "StartProfileVelocity", kQuantityVelocity);
    ShowValue(kEndVelocity, "EndProfileVelocity", kQuantityVelocity);
    // A drive without a start velocity shows the end velocity in both fields. This comes after the
    // end field was refreshed, so the copy is current.
    if (!hasStart && GetItemText(kStartVelocity) != GetItemText(kEndVelocity))
        SetItemText(kStartVelocity, GetItemText(kEndVelocity));
}

// Lists the four fields that Write sends. The velocity fields that Refresh alone fills are left
// out, and the method list is dealt with in OnControl.
bool CPP_Homing::IsEditNotification(int id, int notification) const {
    return notification == EN_CHANGE &&
           (id == kSwitchSpeed || id == kZeroSpeed || id == kAcceleration || id == kOffset);
}

bool CPP_Homing::OnControl(int id, int notification) {
    if (id == kMethod && notification == CBN_SELCHANGE) {
        OnEditChange();
        const int selected = GetCurSel(kMethod);
        // The picture follows the choice at once, before anything is written.
        if (selected >= 0) ShowMethodPicture(static_cast<int>(GetItemData(kMethod, selected)));
        return true;
    }
    if (id == kShowAll && notification == BN_CLICKED) {
        // The check box changes only which methods are listed, so it does not start an edit.
        FillMethodList();
        return true;
    }
    return false;
}

void CPP_Homing::Write() {
    if (!m_pDevice) return;
    const int selected = GetCurSel(kMethod);
    const uint32_t code = selected >= 0 ? static_cast<uint32_t>(GetItemData(kMethod, selected)) : uint32_t(-1);
    EditCell("HomingMethod").SetValue(code);
    EditCell("HomingMethod").SetStatus(kStatusValid);
    // The method goes first, and if it is refused none of the other values is sent.
    if (m_pDevice->WriteValue("HomingMethod", code) != 0) {
        ShowPageError("Homing method write error");
        return;
    }
    MarkWritten();
    const struct {
        int id;
        const char* cell;
        int quantity;
    } edits[] = {{kSwitchSpeed, "HomingVelocitySearchSwitch", kQuantityVelocity},
                 {kZeroSpeed, "HomingVelocitySearchZero", kQuantityVelocity},
                 {kAcceleration, "HomingAcceleration", kQuantityAcceleration},
                 {kOffset, "HomeOffset", kQuantityPosition}};
    // Stops at the first value that fails and stays in edit mode. Values already sent are not
    // taken back: if HomingAcceleration fails, the method and both speeds are in the drive and
    // HomeOffset has not been sent.
    for (const auto& edit : edits)
        if (m_pDevice->WriteEditValue(edit.quantity, GetSafeHwnd(), edit.cell, GetItemText(edit.id)) != 0) return;
    SetEditMode(false);
}

}  // namespace drivesetup
