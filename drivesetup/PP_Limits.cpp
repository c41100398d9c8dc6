/*
 * Builds the page that shows and edits a drive's limits: profile, position, I2T, speed and torque
 * limits, the following-error and window monitoring, and a host's torque monitor settings. One set
 * of controls serves two torque layouts, and FamilyLayout() decides which one stays visible.
 * Values come in by one-time reads and cyclic read groups; Target() says which cell a read lands
 * in, and Refresh() formats those cells into the controls, passing over the field that has the
 * focus. An edit stops the groups and the host timer so that nothing overwrites the typed text.
 * Write() then checks the input, sends the host settings and the drive values, and leaves edit
 * mode only when it gets through to the end.
 */
#include "drivesetup/PP_Limits.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>

#include "device/description/DescriptionTables.h"
#include "device/values/NumberText.h"
#include "device/tesk/Tesk.h"
#include "device/values/ValueText.h"
#include "drivesetup/DriveSetup.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "widgets/Bitmaps.h"
#include "xml/XmlDocument.h"

namespace drivesetup {

using namespace ui;

namespace {

// Quantity codes handed to the unit conversion, both to format raw values (FormatRaw) and to turn
// typed text back into raw ones (TextToRaw). A cell must use the same code in both directions, or
// the limits would be read and compared on different scales.
constexpr int kQuantityPosition = 0, kQuantityVelocity = 1, kQuantityAcceleration = 2, kQuantityTorque = 3;
// This colour in the chain picture is swapped for the palette's button colour when the page is
// first shown, so the picture blends into the current theme.
constexpr COLORREF kPictureFace = RGB(236, 233, 216);
constexpr int kChainPictureAnalog = 1906, kChainPicturePlain = 1908;
// Compared with the state Cia402StateFromStatusword() returns; Write() uses it to find out whether
// the motor was enabled before the write.
constexpr int kOperationEnable = 4;

// The controls of the torque layout driven by the selector list. InitPage hides them for a drive
// family device, so a control added to that layout belongs here too.
const int kSelectorControls[] = {
    CPP_Limits::kSelectorTorqueLabel, CPP_Limits::kSelectorTorque,
    CPP_Limits::kSelectorTorqueUnit,  CPP_Limits::kMaxAnalogIn,
    CPP_Limits::kMaxAnalogInUnit,     CPP_Limits::kMaxAnalogInLabel,
    CPP_Limits::kMinAnalogIn,         CPP_Limits::kMinAnalogInLabel,
    CPP_Limits::kAnalogStatic2,       CPP_Limits::kAnalogStatic3,
    CPP_Limits::kAnalogStatic1,       CPP_Limits::kDeadBand,
    CPP_Limits::kDeadBandLabel,       CPP_Limits::kDeadBandUnit,
    CPP_Limits::kSelectorLabel,       CPP_Limits::kSelector,
    CPP_Limits::kActualLimitLabel,    CPP_Limits::kActualLimit,
    CPP_Limits::kActualLimitUnit,
};
// The counterpart for the radio button layout, hidden when the device is not of the drive family.
// The bare numbers at the end are the row labels named by the constants just below; the two places
// have to be changed together.
const int kFamilyControls[] = {
    CPP_Limits::kActualTorque,
    CPP_Limits::kActualUnit,
    CPP_Limits::kActualTorqueN,
    CPP_Limits::kActualNUnit,
    CPP_Limits::kMaxTorque,
    CPP_Limits::kRequestedUnit,
    CPP_Limits::kPositiveTorque,
    CPP_Limits::kPositiveUnit,
    CPP_Limits::kNegativeTorque,
    CPP_Limits::kNegativeUnit,
    CPP_Limits::kRequestedTorque,
    CPP_Limits::kMaxTorqueUnit,
    CPP_Limits::kAnalogTorqueMax,
    CPP_Limits::kAnalogTorqueUnit,
    CPP_Limits::kSelector0,
    CPP_Limits::kSelector1,
    CPP_Limits::kSelector2,
    CPP_Limits::kChainPicture,
    CPP_Limits::kAnalogPicture,
    CPP_Limits::kPositiveLabel,
    CPP_Limits::kNegativeLabel,
    1200,
    1203,
    1204,
    1205,
    1206,
};
// The labels of the family's torque rows, which have no id of their own in the drive's template.
constexpr int kMaxTorqueLabel = 1200, kActualLabel = 1203, kActualNLabel = 1204, kRequestedLabel = 1205,
              kAnalogTorqueLabel = 1206;

// The controls a window cell the dictionary lacks takes with it.
struct WindowControls {
    // Compared by text with the names in LimitsMonitorCells().missing, so the spelling must match
    // the cell name exactly.
    const char* cell;
    // Ids to hide when the cell is missing: the field, and where the row has them its label and
    // unit too.
    std::vector<int> ids;
};
// The four time-out rows also name their group box, so a missing time-out cell hides the whole
// frame, while a missing threshold or window cell hides just its own row. For example, without
// "WindowVelocity" the velocity window box stays and still offers its time.
const WindowControls kWindowControls[] = {
    {"FollowingErrorDisable", {CPP_Limits::kFollowingDisable}},
    {"FollowingErrorFault",
     {CPP_Limits::kFollowingFault, CPP_Limits::kFollowingFaultLabel, CPP_Limits::kFollowingFaultUnit}},
    {"FollowingErrorWarning",
     {CPP_Limits::kFollowingWarning, CPP_Limits::kFollowingWarningLabel, CPP_Limits::kFollowingWarningUnit}},
    {"FollowingErrorTimeOut",
     {CPP_Limits::kFollowingTime, CPP_Limits::kFollowingTimeLabel, CPP_Limits::kFollowingTimeUnit,
      CPP_Limits::kFollowingBox}},
    {"PositionWindowValue",
     {CPP_Limits::kPositionWindow, CPP_Limits::kPositionWindowLabel, CPP_Limits::kPositionWindowUnit}},
    {"PositionWindowTimeOut",
     {CPP_Limits::kPositionWindowTime, CPP_Limits::kPositionWindowTimeLabel, CPP_Limits::kPositionWindowTimeUnit,
      CPP_Limits::kPositionBox}},
    {"WindowVelocity",
     {CPP_Limits::kVelocityWindow, CPP_Limits::kVelocityWindowLabel, CPP_Limits::kVelocityWindowUnit}},
    {"WindowVelocityTimeOut",
     {CPP_Limits::kVelocityWindowTime, CPP_Limits::kVelocityWindowTimeLabel, CPP_Limits::kVelocityWindowTimeUnit,
      CPP_Limits::kVelocityBox}},
    {"ThresholdVelocity",
     {CPP_Limits::kVelocityThreshold, CPP_Limits::kVelocityThresholdLabel, CPP_Limits::kVelocityThresholdUnit}},
    {"ThresholdVelocityTimeOut",
     {CPP_Limits::kVelocityThresholdTime, CPP_Limits::kVelocityThresholdTimeLabel,
      CPP_Limits::kVelocityThresholdTimeUnit, CPP_Limits::kThresholdBox}},
};

}  // namespace

CPP_Limits::CPP_Limits() : CSetupPage(device::SetupPage::Limits) { SetFocusDrop(true); }

// False without a device, so the selector list layout is the default. InitPage hides controls by
// this answer and Refresh and Write read the matching ones, so it must not change during the
// page's life. A true result also guarantees that m_pDevice is set, which OnShown relies on.
bool CPP_Limits::FamilyLayout() const { return m_pDevice && device::IsDriveFamily(m_pDevice->m_deviceKind); }

// Only a definite "missing" from the dictionary counts as unknown. Without a device or its core
// there is nothing to ask, and the answer is true, so that no control is hidden merely because the
// drive can't be queried.
bool CPP_Limits::Known(const char* cell) const {
    if (!m_pDevice || !m_pDevice->HasCore()) return true;
    bool isSigned = false, writable = false;
    uint32_t size = 0;
    return m_pDevice->GetCellInfo(cell, &isSigned, &size, &writable) != CTesk::kCellMissing;
}

// Gathers what the read, monitor and write plans depend on, so that those rules need no access to
// the page. It needs m_pSheet to be set. The known callback captures this page, so the facts must
// not outlive it.
device::LimitsFacts CPP_Limits::Facts() const {
    device::LimitsFacts facts;
    facts.driveFamily = FamilyLayout();
    facts.analog = m_pDevice && m_pDevice->m_analogInputType != 0;
    facts.linearMotor = m_pDevice && m_pDevice->m_linearMotor;
    facts.bridgeChannel = m_pDevice && m_pDevice->ThroughBridgeLibrary();
    const CPS_DriveSetup& s = *m_pSheet;
    // The four cells count just as a set: one that was not read makes the whole characteristic
    // unusable, as in UpdateAnalogPicture.
    facts.analogCellsValid =
        s.AI0VSettings.IsValid() && s.AI0VPolarity.IsValid() && s.AI0RSettings.IsValid() && s.AI0RPolarity.IsValid();
    facts.known = [this](const char* cell) { return Known(cell); };
    return facts;
}

// The torque cells this page keeps itself instead of in the shared read set. Any name not listed
// falls through to m_actualTorque, so callers must pass only names that belong to the page.
CParamDw& CPP_Limits::PageCell(const std::string& name) {
    if (name == "PositiveTorqueLimitValue") return m_positiveTorque;
    if (name == "NegativeTorqueLimitValue") return m_negativeTorque;
    if (name == "ActualTorqueLimitN") return m_actualTorqueN;
    if (name == "RequestedTorque") return m_requestedTorque;
    return m_actualTorque;
}

// Gives the one place where a cell's read value lives. The one-time reads, the cyclic groups and
// the Show functions all go through here, which is what makes a value arrive where it is later
// displayed. "ActualTorqueLimit" is the special case: the page's own cell in the family layout,
// the shared read cell otherwise. The result is never null.
CParamDw* CPP_Limits::Target(const std::string& name) {
    const bool family = FamilyLayout();
    if (name == "PositiveTorqueLimitValue" || name == "NegativeTorqueLimitValue" || name == "ActualTorqueLimitN" ||
        name == "RequestedTorque" || (family && name == "ActualTorqueLimit"))
        return &PageCell(name);
    return &ReadCell(name);
}

// Creates the controls of both layouts first and then hides those that don't apply, so that later
// code can address any id without asking which layout is in use. The two lists are filled last,
// since they need the device's descriptions.
void CPP_Limits::InitPage() {
    auto* page = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    page->addLayout(top);
    auto* left = new QVBoxLayout;
    top->addLayout(left);

    // Id 0 marks boxes, labels and units that no later code looks up. Those that get hidden,
    // enabled or renamed need an id of their own.
    QGridLayout* profiler = nullptr;
    left->addWidget(Group(0, "Profiler limits", &profiler));
    Row(profiler, 0, 0, "Max profile velocity:", Control(ItemKind::Edit, kMaxProfileVelocity), kVelocityUnit, "");
    Row(profiler, 1, 0, "Max acceleration:", Control(ItemKind::Edit, kMaxAcceleration), kAccelerationUnit, "");
    Row(profiler, 2, 0, "Max deceleration:", Control(ItemKind::Edit, kMaxDeceleration), kDecelerationUnit, "");

    QGridLayout* position = nullptr;
    left->addWidget(Group(0, "Position limit", &position));
    position->addWidget(Control(ItemKind::CheckBox, kEnableLimits, "Enable limits"), 0, 0, 1, 3);
    Row(position, 1, 0, "Max position:", Control(ItemKind::Edit, kMaxPosition), kMaxPositionUnit, "");
    Row(position, 2, 0, "Min position:", Control(ItemKind::Edit, kMinPosition), kMinPositionUnit, "");

    QGridLayout* i2t = nullptr;
    left->addWidget(Group(0, "I2T limit", &i2t));
    Row(i2t, 0, 0, "I2T time:", Control(ItemKind::Edit, kI2tTime), 0, "ms");
    Row(i2t, 1, 0, "I2T warning threshold:", Control(ItemKind::Edit, kI2tThreshold), 0, "%");
    Row(i2t, 2, 0, "User max I2T:", Control(ItemKind::Edit, kI2tCurrent, "", ItemReadOnly));
    Row(i2t, 3, 0, "Drive max I2T:", Control(ItemKind::Edit, kI2tMax, "", ItemReadOnly));

    QGridLayout* speed = nullptr;
    left->addWidget(Group(kSpeedBox, "Speed limit", &speed));
    Row(speed, 0, kMaxMotorSpeedLabel, "Max motor speed:", Control(ItemKind::Edit, kMaxMotorSpeed), kMaxMotorSpeedUnit,
        "rpm");
    left->addStretch(1);

    QGridLayout* torque = nullptr;
    top->addWidget(Group(kTorqueBox, "Torque limit", &torque), 1);
    // Runs through the rows of both layouts in one grid. Hidden rows keep their number, so the
    // order here is the order on screen in either layout.
    int row = 0;
    torque->addWidget(Control(ItemKind::RadioButton, kSelector0, "Max torque"), row++, 0, 1, 3);
    torque->addWidget(Control(ItemKind::RadioButton, kSelector1, "Positive / negative limits"), row++, 0, 1, 3);
    torque->addWidget(Control(ItemKind::RadioButton, kSelector2, "Analog input"), row++, 0, 1, 3);
    Row(torque, row++, kMaxTorqueLabel, "Max torque:", Control(ItemKind::Edit, kMaxTorque), kMaxTorqueUnit, "");
    Row(torque, row++, kPositiveLabel, "Positive torque limit:", Control(ItemKind::Edit, kPositiveTorque),
        kPositiveUnit, "");
    Row(torque, row++, kNegativeLabel, "Negative torque limit:", Control(ItemKind::Edit, kNegativeTorque),
        kNegativeUnit, "");
    Row(torque, row++, kAnalogTorqueLabel, "Analog torque max:", Control(ItemKind::Edit, kAnalogTorqueMax),
        kAnalogTorqueUnit, "");
    Row(torque, row++, kActualLabel, "ActualTorqueLimitP:", Control(ItemKind::Edit, kActualTorque, "", ItemReadOnly),
        kActualUnit, "");
    Row(torque, row++, kActualNLabel, "ActualTorqueLimitN:", Control(ItemKind::Edit, kActualTorqueN, "", ItemReadOnly),
        kActualNUnit, "");
    Row(torque, row++, kRequestedLabel,
        "Requested torque:", Control(ItemKind::Edit, kRequestedTorque, "", ItemReadOnly), kRequestedUnit, "");
    Row(torque, row++, kSelectorLabel, "Limit selector:", Control(ItemKind::ComboBox, kSelector));
    Row(torque, row++, kSelectorTorqueLabel, "Torque limit:", Control(ItemKind::Edit, kSelectorTorque),
        kSelectorTorqueUnit, "");
    Row(torque, row++, kMaxAnalogInLabel, "Max analog in:", Control(ItemKind::Edit, kMaxAnalogIn, "", ItemReadOnly),
        kMaxAnalogInUnit, "V =");
    // The minimum's torque beside it, as the maximum's is beside "V =".
    Row(torque, row, kMinAnalogInLabel, "Min analog in:", Control(ItemKind::Edit, kMinAnalogIn, "", ItemReadOnly),
        kAnalogStatic1, "V =");
    // These two statics share the grid row of the minimum analog input, in the columns after its
    // unit. That is why the row counter moves on only with the second one.
    torque->addWidget(Control(ItemKind::Static, kAnalogStatic2), row, 3);
    torque->addWidget(Control(ItemKind::Static, kAnalogStatic3), row++, 4);
    Row(torque, row++, kDeadBandLabel, "Dead band:", Control(ItemKind::Edit, kDeadBand), kDeadBandUnit, "mV");
    Row(torque, row++, kActualLimitLabel,
        "Actual torque limit:", Control(ItemKind::Edit, kActualLimit, "", ItemReadOnly), kActualLimitUnit, "");
    torque->addWidget(Control(ItemKind::Picture, kChainPicture), row++, 0, 1, 3);
    torque->addWidget(Control(ItemKind::Picture, kAnalogPicture), row++, 0, 1, 3);
    // By now row is one past the last used row; the empty row takes the spare height and keeps the
    // fields packed at the top.
    torque->setRowStretch(row, 1);
    // The order matters: Refresh and Write treat the three buttons as selector values 0, 1 and 2.
    SetRadioGroup({kSelector0, kSelector1, kSelector2});

    auto* windows = new QHBoxLayout;
    page->addLayout(windows);
    QGridLayout* following = nullptr;
    windows->addWidget(Group(kFollowingBox, "Following error", &following));
    following->addWidget(Control(ItemKind::CheckBox, kFollowingDisable, "Disable fault"), 0, 0, 1, 3);
    Row(following, 1, kFollowingFaultLabel, "Fault threshold:", Control(ItemKind::Edit, kFollowingFault),
        kFollowingFaultUnit, "");
    Row(following, 2, kFollowingWarningLabel, "Warning threshold:", Control(ItemKind::Edit, kFollowingWarning),
        kFollowingWarningUnit, "");
    Row(following, 3, kFollowingTimeLabel, "Time:", Control(ItemKind::Edit, kFollowingTime), kFollowingTimeUnit, "ms");
    QGridLayout* positionWindow = nullptr;
    windows->addWidget(Group(kPositionBox, "Position window", &positionWindow));
    Row(positionWindow, 0, kPositionWindowLabel, "Window:", Control(ItemKind::Edit, kPositionWindow),
        kPositionWindowUnit, "");
    Row(positionWindow, 1, kPositionWindowTimeLabel, "Time:", Control(ItemKind::Edit, kPositionWindowTime),
        kPositionWindowTimeUnit, "ms");
    QGridLayout* velocityWindow = nullptr;
    windows->addWidget(Group(kVelocityBox, "Velocity window", &velocityWindow));
    Row(velocityWindow, 0, kVelocityWindowLabel, "Window:", Control(ItemKind::Edit, kVelocityWindow),
        kVelocityWindowUnit, "");
    Row(velocityWindow, 1, kVelocityWindowTimeLabel, "Time:", Control(ItemKind::Edit, kVelocityWindowTime),
        kVelocityWindowTimeUnit, "ms");
    QGridLayout* threshold = nullptr;
    windows->addWidget(Group(kThresholdBox, "Velocity threshold", &threshold));
    Row(threshold, 0, kVelocityThresholdLabel, "Threshold:", Control(ItemKind::Edit, kVelocityThreshold),
        kVelocityThresholdUnit, "");
    Row(threshold, 1, kVelocityThresholdTimeLabel, "Time:", Control(ItemKind::Edit, kVelocityThresholdTime),
        kVelocityThresholdTimeUnit, "ms");

    QGridLayout* monitor = nullptr;
    page->addWidget(Group(kMonitorBox, "Torque monitor:", &monitor));
    Row(monitor, 0, kUpdateOnLabel, "Update on:", Control(ItemKind::ComboBox, kUpdateOn));
    Row(monitor, 1, 0, "Refresh time:", Control(ItemKind::Edit, kRefreshTime), kRefreshTimeUnit, "ms");
    Row(monitor, 2, 0, "Sync counter:", Control(ItemKind::Edit, kSyncCounter), kSyncLabel, "Sync");
    page->addStretch(1);
    // Units as "inc/s" stay on one line in the narrow window groups.
    for (int id : {kVelocityWindowUnit, kVelocityThresholdUnit, kFollowingFaultUnit, kFollowingWarningUnit,
                   kPositionWindowUnit, kVelocityUnit, kAccelerationUnit, kDecelerationUnit})
        if (auto* label = Item<QLabel>(id)) label->setWordWrap(false);
    // Both boxes start hidden. The monitor box appears below for a hosted page, the speed box in
    // OnShown for a drive family device; without a device neither is shown.
    ShowItem(kMonitorBox, false);
    ShowItem(kSpeedBox, false);
    if (!m_pDevice) return;

    const bool analog = m_pDevice->m_analogInputType != 0;
    if (FamilyLayout()) {
        // Without an analog input the third source and its torque maximum make no sense, so the
        // radio button goes together with its field.
        if (!analog)
            for (int id : {int(kSelector2), int(kAnalogTorqueMax), int(kAnalogTorqueUnit), kAnalogTorqueLabel})
                ShowItem(id, false);
        for (int id : kSelectorControls) ShowItem(id, false);
        // One cell stands for the pair: if the positive limit is unknown, the rows for both
        // directions disappear.
        if (!Known("PositiveTorqueLimitValue"))
            for (int id :
                 {kPositiveTorque, kPositiveUnit, kNegativeTorque, kNegativeUnit, kPositiveLabel, kNegativeLabel})
                ShowItem(id, false);
    } else {
        for (int id : kFamilyControls) ShowItem(id, false);
    }
    // The choices for the monitor's update mode come from the host's definitions, not from the
    // drive's description.
    if (Hosted()) {
        std::vector<std::string> titles, values, names;
        m_pDevice->HostLink().WithDefinitions([&](CXmlDocument& doc) {
            return CDescriptionTables::GetSetupList(&doc.GetRoot(), nullptr, "TorqueMonitorUpdatedOn", &titles, &values,
                                                    &names);
        });
        // The lists are parallel, and the loop ends with the shorter of titles and values. A
        // missing name only leaves the entry without a mode, and UpdateTorqueMonitorFields then
        // enables neither number field for it.
        for (size_t i = 0; i < titles.size() && i < values.size(); ++i) {
            // The maps are keyed by the value's text, while lookups rebuild that text from a
            // number with "%d". An entry "3" is stored with item data 3 and found again as "3", so
            // the values have to be plain decimals.
            m_updatedOnTitle[values[i]] = titles[i];
            if (i < names.size()) m_updatedOnMode[values[i]] = names[i];
            const int index = AddString(kUpdateOn, titles[i]);
            SetItemData(kUpdateOn, index, std::atoi(values[i].c_str()));
        }
        ShowItem(kMonitorBox, true);
        if (!m_pDevice->IsOffline())
            for (int id : {kUpdateOn, kRefreshTime, kSyncCounter}) EnableItem(id, false);
    }
    std::vector<std::string> titles, values;
    // The choices of the selector list come from this device's own description element, so they
    // can differ from drive to drive.
    CDescriptionTables::GetSetupList(nullptr, m_pDevice->m_dataElement, "TorqueLimitSelector", &titles, &values);
    const std::string positionUnit = m_pDevice->Units().GetUnitName("PositionUnits");
    // The unit loop at the end of Refresh leaves out these two labels, so they get their text
    // here.
    SetItemText(kFollowingFaultUnit, positionUnit);
    SetItemText(kFollowingWarningUnit, positionUnit);
    for (size_t i = 0; i < titles.size() && i < values.size(); ++i) {
        const int index = AddString(kSelector, titles[i]);
        const long value = std::atol(values[i].c_str());
        SetItemData(kSelector, index, value);
        // A list position is not the drive's value. If the description offers the values 0 and 2,
        // the value 2 sits at index 1, and Refresh needs this map to select it.
        m_selectorIndex[value] = index;
    }
}

// The first showing reads everything once and fills the page; later ones only renew the analog
// settings behind the characteristic picture. The torque units and the picture are brought up to
// date every time.
void CPP_Limits::OnShown(bool first) {
    const device::LimitsFacts facts = Facts();
    const std::vector<std::string> analogCells = {"AI0VSettings", "AI0VPolarity", "AI0RSettings", "AI0RPolarity"};
    if (first) {
        if (facts.driveFamily) {
            for (int id : {kSpeedBox, kMaxMotorSpeedLabel, kMaxMotorSpeed, kMaxMotorSpeedUnit}) ShowItem(id, true);
            // The chain picture depends on whether there is an analog input. The characteristic
            // picture is blanked until its four cells have been read, after which
            // UpdateAnalogPicture sets it.
            const QImage chain = widgets::LoadResourcePng(facts.analog ? kChainPictureAnalog : kChainPicturePlain);
            SetItemPicture(kAnalogPicture, QImage());
            SetItemPicture(kChainPicture, widgets::ReplaceBitmapColor(chain, kPictureFace,
                                                                      FromQColor(palette().color(QPalette::Button))));
        }
        // Each transfer is a read of its own, in the order LimitsFirstRead gives. Passing Target
        // here puts the torque cells the page owns into its members, where ShowUnit looks for
        // them.
        for (const std::vector<std::string>& transfer : device::LimitsFirstRead(facts))
            ReadOnce(transfer, [this](const std::string& name) { return Target(name); });
        // Has to follow the reads, because the Show functions skip cells that are not valid yet
        // and would leave the fields empty.
        RunRefresh();
        RefreshHost();
    } else if (facts.analog) {
        ReadOnce(analogCells);
    }
    if (facts.driveFamily) {
        const std::string unit = m_pDevice->Units().GetUnitName("TorqueUnits");
        for (int id : {kActualUnit, kActualNUnit, kMaxTorqueUnit, kPositiveUnit, kNegativeUnit, kRequestedUnit,
                       kAnalogTorqueUnit})
            SetItemText(id, unit);
    }
    UpdateAnalogPicture();
}

// Two settings and two polarities, each reduced to zero or non-zero, choose one picture. As long
// as one of the four cells is invalid the previous picture stays. The number is remembered in both
// layouts, but only the family layout has a place to show it.
void CPP_Limits::UpdateAnalogPicture() {
    const CPS_DriveSetup& s = *m_pSheet;
    if (!(s.AI0VSettings.IsValid() && s.AI0VPolarity.IsValid() && s.AI0RSettings.IsValid() && s.AI0RPolarity.IsValid()))
        return;
    m_nAnalogPicture =
        device::AnalogCharacteristicPicture(s.AI0VSettings.GetValue() != 0, s.AI0RSettings.GetValue() != 0,
                                            s.AI0VPolarity.GetValue() != 0, s.AI0RPolarity.GetValue() != 0);
    if (FamilyLayout()) SetItemPicture(kAnalogPicture, widgets::LoadResourcePng(m_nAnalogPicture));
}

// Creates the read groups on the first start and keeps them for the next one; m_nGroup tells
// whether that has been done. The page timer starts even if no group could be made, so values that
// were read once are still displayed.
void CPP_Limits::StartMonitor() {
    if (!m_pDevice || !m_pSheet) return;
    if (m_nGroup == kNoGroup && m_pDevice->HasCore()) {
        const device::LimitsMonitor monitor = device::LimitsMonitorCells(Facts());
        // Cells the dictionary lacks are not polled, and their controls would stay empty, so they
        // are hidden. Nothing on this page shows them again.
        for (const WindowControls& controls : kWindowControls)
            if (std::find(monitor.missing.begin(), monitor.missing.end(), controls.cell) != monitor.missing.end())
                for (int id : controls.ids) ShowItem(id, false);
        m_groupCells[0] = monitor.first;
        m_groupCells[1] = monitor.second;
        // Index 0 and 1 match m_groupCells. A group whose cell list is empty, or which can't be
        // created, keeps kNoGroup, and the other one still runs.
        int* groups[2] = {&m_nGroup, &m_nGroup2};
        for (int g = 0; g < 2; ++g) {
            if (m_groupCells[g].empty()) continue;
            const int group = m_pDevice->CreateGroup();
            if (group < 0) {
                qWarning("%s: the read group could not be made (%d)", Title().c_str(), group);
                continue;
            }
            *groups[g] = group;
            // The group gets pointers to the cells themselves, so the cells must stay in place
            // until the group is destroyed.
            for (const std::string& name : m_groupCells[g])
                m_pDevice->AddCyclicItem(group, name.c_str(), Target(name), 0);
        }
        // Started only after both groups have their items, so that neither begins cycling half
        // filled.
        for (int group : {m_nGroup, m_nGroup2})
            if (group != kNoGroup) m_pDevice->ExecuteGroup(group, GroupRateMs());
    }
    StartTimer();
    // A non-zero m_nHostTimer means the host timer is running. The test keeps a repeated start
    // from setting it twice, and the timer rereads the host's settings once a second.
    if (Hosted() && m_nHostTimer == 0 && SetTimer(kHostTimer, 1000)) m_nHostTimer = static_cast<int>(kHostTimer);
}

// Undoes what this page adds to the base class: the second group and the host timer. Resetting
// both members lets StartMonitor and SetEditMode tell that they are gone. The first group isn't
// touched here, and the base class's turn comes last.
void CPP_Limits::StopMonitor() {
    if (m_nGroup2 != kNoGroup) {
        if (m_pDevice) m_pDevice->DestroyGroup(m_nGroup2);
        m_nGroup2 = kNoGroup;
    }
    if (m_nHostTimer != 0) {
        KillTimer(kHostTimer);
        m_nHostTimer = 0;
    }
    CSetupPage::StopMonitor();
}

void CPP_Limits::OnTimer(uintptr_t timerId) {
    if (timerId == kHostTimer) {
        // The focus is fetched before the refresh, because RefreshHost leaves the field named by
        // m_focus alone. With an old value it could overwrite what the user is typing. m_bReady is
        // down for just as long as the controls are being filled.
        m_focus = GetFocusItem();
        m_bReady = false;
        RefreshHost();
        m_bReady = true;
        return;
    }
    CSetupPage::OnTimer(timerId);
}

// Switches between polling and editing. Entering a second time does nothing, so each typed
// character may safely ask for edit mode. The result is true in every case.
bool CPP_Limits::SetEditMode(bool editing) {
    if (editing) {
        if (!m_bNotEditing) return true;
        CSetupPage::SetEditMode(true);
        // RefreshHost knows nothing of edit mode and guards only the focused field, so its timer
        // must stop, or the other host fields would fall back to the stored values.
        if (m_nHostTimer != 0) {
            KillTimer(kHostTimer);
            m_nHostTimer = 0;
        }
        // The groups stop but stay, so that the cached values are those the edit began with.
        for (int group : {m_nGroup, m_nGroup2})
            if (group != kNoGroup && m_pDevice) m_pDevice->StopGroup(group);
        return true;
    }
    CSetupPage::SetEditMode(false);
    // A page that is not visible leaves edit mode without restarting the groups or the host timer.
    if (isVisible()) {
        for (int group : {m_nGroup, m_nGroup2})
            if (group != kNoGroup && m_pDevice) m_pDevice->ExecuteGroup(group, GroupRateMs());
        if (Hosted() && m_nHostTimer == 0 && SetTimer(kHostTimer, 1000)) m_nHostTimer = static_cast<int>(kHostTimer);
    }
    return true;
}

// Shows a raw cell in the user's units. The focused field and cells without a valid value are
// skipped, so the old text stays. The text is set only if it differs, which avoids flicker and
// needless change notifications. isSigned decides whether a raw value with its top bit set reads
// as negative.
void CPP_Limits::ShowUnit(int id, const std::string& cell, int quantity, bool isSigned) {
    if (m_focus == id) return;
    const CParamDw& read = *Target(cell);
    if (!read.IsValid()) return;
    std::string text;
    m_pDevice->Units().FormatRaw(quantity, static_cast<int>(read.GetValue()), &text, isSigned);
    if (GetItemText(id) != text) SetItemText(id, text);
}

// Shows a cell as an unsigned whole number, under the same rules as ShowUnit. The division drops
// the remainder: with the divisor 1000 used for "I2tMaxVal", a raw 2500 appears as 2. The divisor
// must not be 0.
void CPP_Limits::ShowInteger(int id, const std::string& cell, uint32_t divisor) {
    if (m_focus == id) return;
    const CParamDw& read = *Target(cell);
    if (!read.IsValid()) return;
    const std::string text = strprintf("%u", read.GetValue() / divisor);
    if (GetItemText(id) != text) SetItemText(id, text);
}

// Copies the cells already read into the controls and does not talk to the drive itself. It runs
// again and again while the page is shown, so the fields are compared before they are set and the
// focused one is spared.
void CPP_Limits::Refresh() {
    if (!m_pDevice) return;
    CUnitConversion& units = m_pDevice->Units();
    const std::string position = units.GetUnitName("PositionUnits");
    const std::string velocity = units.GetUnitName("VelocityUnits");
    const std::string acceleration = units.GetUnitName("AccelerationUnits");
    const std::string torque = units.GetUnitName("TorqueUnits");
    ShowInteger(kI2tTime, "I2tTimeLimit");
    ShowInteger(kI2tThreshold, "I2tThreshold");
    ShowInteger(kI2tCurrent, "I2tCurrentVal");
    ShowInteger(kI2tMax, "I2tMaxVal", 1000);
    const bool analog = m_pDevice->m_analogInputType != 0;
    if (FamilyLayout()) {
        const CParamDw& selector = ReadCell("TorqueLimitSelector");
        // Only 0, 1 and 2 have a radio button; any other value leaves the choice as it is. The
        // value is added to the first id, so 2 gives kSelector2, which needs the three ids to be
        // consecutive. Focus on one button protects the whole group.
        if (selector.IsValid() && selector.GetValue() <= 2 && m_focus != kSelector0 && m_focus != kSelector1 &&
            m_focus != kSelector2) {
            const int wanted = kSelector0 + static_cast<int>(selector.GetValue());
            if (!IsItemChecked(wanted)) CheckRadioButton(kSelector0, kSelector2, wanted);
        }
        ShowUnit(kMaxTorque, "MaxTorque", kQuantityTorque, false);
        ShowUnit(kPositiveTorque, "PositiveTorqueLimitValue", kQuantityTorque, false);
        ShowUnit(kNegativeTorque, "NegativeTorqueLimitValue", kQuantityTorque, false);
        ShowUnit(kActualTorque, "ActualTorqueLimit", kQuantityTorque, false);
        // A drive without the negative limit's own cell shows the one limit twice.
        ShowUnit(kActualTorqueN,
                 m_actualTorqueN.GetStatus() == kStatusNotRead ? "ActualTorqueLimit" : "ActualTorqueLimitN",
                 kQuantityTorque, false);
        ShowUnit(kRequestedTorque, "RequestedTorque", kQuantityTorque, true);
        if (analog) ShowUnit(kAnalogTorqueMax, "AI0TMaxValue", kQuantityTorque, false);
    } else {
        const CParamDw& selector = ReadCell("TorqueLimitSelector");
        // The user's new selection stays while the page is in edit mode.
        if (selector.IsValid() && m_focus != kSelector && !IsEditing()) {
            // A value the description does not list leaves the selection unchanged.
            // ApplyLimitSelection runs only on a real change, because it blanks and disables
            // fields and would otherwise do so at every refresh.
            const auto found = m_selectorIndex.find(static_cast<long>(selector.GetSignedValue()));
            if (found != m_selectorIndex.end() && GetCurSel(kSelector) != found->second) {
                SetCurSel(kSelector, found->second);
                ApplyLimitSelection();
            }
        }
        ShowUnit(kActualLimit, "ActualTorqueLimit", kQuantityTorque, false);
        // One field serves several sources, and the entry selected in the list decides which, not
        // the value in the drive. After the user picks a new entry the field therefore shows the
        // limit belonging to that entry. 1 takes "MaxTorque", 2 takes "AITMaxValue", and anything
        // else empties the field.
        if (IsItemEnabled(kSelectorTorque) && m_focus != kSelectorTorque) {
            const int entry = GetCurSel(kSelector);
            const long value = entry >= 0 ? static_cast<long>(GetItemData(kSelector, entry)) : -1;
            if (value == 1)
                ShowUnit(kSelectorTorque, "MaxTorque", kQuantityTorque, false);
            else if (value == 2)
                ShowUnit(kSelectorTorque, "AITMaxValue", kQuantityTorque, false);
            else if (!GetItemText(kSelectorTorque).empty())
                SetItemText(kSelectorTorque, "");
        }
        if (analog) {
            const CParamDw& level = ReadCell("AIVMaxLevel");
            if (IsItemEnabled(kMaxAnalogIn) && level.IsValid()) {
                // The level is divided by 1000 for a field labelled in volts, with one decimal: a
                // raw 10000 shows as "10.0".
                const std::string text = strprintf("%.1f", static_cast<double>(level.GetValue()) / 1000);
                if (GetItemText(kMaxAnalogIn) != text) SetItemText(kMaxAnalogIn, text);
            }
            const CParamDw& settings = ReadCell("AIVSettings");
            if (IsItemEnabled(kMinAnalogIn) && level.IsValid() && settings.IsValid()) {
                // Bit 0 of the settings decides whether the input range is symmetrical. With it
                // set, a level of 10000 gives a minimum of "-10.0"; without it the range begins at
                // "0".
                const std::string text = (settings.GetValue() & 1)
                                             ? strprintf("%.1f", -static_cast<double>(level.GetValue()) / 1000)
                                             : std::string("0");
                if (GetItemText(kMinAnalogIn) != text) SetItemText(kMinAnalogIn, text);
            }
            if (IsItemEnabled(kDeadBand)) ShowInteger(kDeadBand, "AIV0Zona");
        }
    }
    ShowUnit(kMaxProfileVelocity, "MaxProfileVelocity", kQuantityVelocity, false);
    if (FamilyLayout() && m_focus != kMaxMotorSpeed) {
        const CParamDw& speed = ReadCell("MaxMotorSpeed");
        if (speed.IsValid()) {
            // A linear motor's speed is shown in m/s with three decimals, so a raw 1500 reads
            // "1.500". For a rotary motor the same number is printed unscaled as 1500 rpm.
            const std::string text = m_pDevice->m_linearMotor
                                         ? strprintf("%.3f", static_cast<double>(speed.GetValue()) / 1000)
                                         : strprintf("%d", speed.GetSignedValue());
            if (GetItemText(kMaxMotorSpeed) != text) SetItemText(kMaxMotorSpeed, text);
        }
    }
    ShowUnit(kMaxAcceleration, "MaxProfileAcceleration", kQuantityAcceleration, false);
    ShowUnit(kMaxDeceleration, "MaxProfileDeceleration", kQuantityAcceleration, false);
    ShowUnit(kMaxPosition, "MaxPositionLimit", kQuantityPosition, true);
    ShowUnit(kMinPosition, "MinPositionLimit", kQuantityPosition, true);
    const CParamDw& enable = ReadCell("EnableSwPositionLimit");
    if (enable.IsValid() && m_focus != kEnableLimits) {
        const int checked = enable.GetValue() != 0 ? 1 : 0;
        if (IsItemChecked(kEnableLimits) != checked) CheckItem(kEnableLimits, checked);
    }
    // Goes by the check box and not by the cell, so the fields follow a tick the user has set but
    // not yet written.
    EnableItem(kMaxPosition, IsItemChecked(kEnableLimits) != 0);
    EnableItem(kMinPosition, IsItemChecked(kEnableLimits) != 0);
    const CParamDw& disable = ReadCell("FollowingErrorDisable");
    if (disable.IsValid() && m_focus != kFollowingDisable) {
        const int checked = disable.GetValue() != 0 ? 1 : 0;
        if (IsItemChecked(kFollowingDisable) != checked) CheckItem(kFollowingDisable, checked);
    }
    ShowUnit(kFollowingFault, "FollowingErrorFault", kQuantityPosition, true);
    ShowUnit(kFollowingWarning, "FollowingErrorWarning", kQuantityPosition, true);
    ShowInteger(kFollowingTime, "FollowingErrorTimeOut");
    ShowUnit(kPositionWindow, "PositionWindowValue", kQuantityPosition, true);
    ShowInteger(kPositionWindowTime, "PositionWindowTimeOut");
    ShowUnit(kVelocityWindow, "WindowVelocity", kQuantityVelocity, false);
    ShowInteger(kVelocityWindowTime, "WindowVelocityTimeOut");
    ShowUnit(kVelocityThreshold, "ThresholdVelocity", kQuantityVelocity, false);
    ShowInteger(kVelocityThresholdTime, "ThresholdVelocityTimeOut");
    // Only the wording and the speed unit depend on the motor type; the cells behind the fields
    // stay the same.
    const bool linear = m_pDevice->m_linearMotor;
    SetItemText(kTorqueBox, linear ? "Force limit" : "Torque limit");
    SetItemText(kActualLimitLabel, linear ? "Max force:" : "Actual torque limit:");
    SetItemText(kMaxMotorSpeedUnit, linear ? "m/s" : "rpm");
    // The pairs hold pointers to the unit names fetched at the top of this function, so those
    // strings have to live until the loop ends.
    for (auto [id, text] : {std::pair{int(kVelocityUnit), &velocity},
                            {int(kAccelerationUnit), &acceleration},
                            {int(kDecelerationUnit), &acceleration},
                            {int(kMaxPositionUnit), &position},
                            {int(kMinPositionUnit), &position},
                            {int(kPositionWindowUnit), &position},
                            {int(kVelocityWindowUnit), &velocity},
                            {int(kVelocityThresholdUnit), &velocity},
                            {int(kActualLimitUnit), &torque}})
        if (GetItemText(id) != *text) SetItemText(id, *text);
}

// Fits the torque fields to the entry selected in the list. Enabling matters beyond the look of
// the page: Refresh fills the selector's torque, the analog range and the dead band only while
// they are enabled. Without a selection or a device everything stays as it is.
void CPP_Limits::ApplyLimitSelection() {
    const int entry = GetCurSel(kSelector);
    if (entry < 0 || !m_pDevice) return;
    const std::string torque = m_pDevice->Units().GetUnitName("TorqueUnits");
    SetItemText(kActualLimitUnit, torque);
    SetItemText(kSelectorTorqueLabel, "Torque limit:");
    SetItemText(kSelectorTorqueUnit, torque);
    SetItemText(kAnalogStatic3, torque);
    // The old texts belong to the previous source. They are cleared so that they are not taken for
    // limits of the new one; Refresh fills in what applies.
    for (int id : {kSelectorTorque, kAnalogStatic2, kDeadBand}) SetItemText(id, "");
    const int analogFields[] = {kMaxAnalogIn,        kMaxAnalogInUnit, kMaxAnalogInLabel,    kSelectorTorque,
                                kSelectorTorqueUnit, kMinAnalogIn,     kMinAnalogInLabel,    kAnalogStatic2,
                                kAnalogStatic3,      kAnalogStatic1,   kSelectorTorqueLabel, kDeadBand,
                                kDeadBandLabel,      kDeadBandUnit};
    // Everything is switched off first, so each case below only has to name what it needs, and
    // nothing is left enabled from the selection before.
    for (int id : analogFields) EnableItem(id, false);
    const long value = static_cast<long>(GetItemData(kSelector, entry));
    // Selection 0 has no value to enter, so all the fields stay disabled, and Write sends 0
    // wherever the plan asks for the empty torque field.
    if (value == 0) return;
    EnableItem(kSelectorTorque, true);
    EnableItem(kSelectorTorqueUnit, true);
    if (value == 1) {
        EnableItem(kSelectorTorqueLabel, true);
        SetItemText(kMaxAnalogIn, "");
    } else if (value == 2) {
        // With the analog source the torque field no longer holds a fixed limit but the torque
        // that belongs to the full input level, hence the other label.
        SetItemText(kSelectorTorqueLabel, "correspond to abs torque limit of:");
        for (int id :
             {kSelectorTorqueLabel, kMaxAnalogIn, kMaxAnalogInUnit, kMaxAnalogInLabel, kMinAnalogIn, kMinAnalogInLabel,
              kAnalogStatic2, kAnalogStatic3, kAnalogStatic1, kDeadBand, kDeadBandLabel, kDeadBandUnit})
            EnableItem(id, true);
    }
}

// Decides by the mode name from the definitions rather than by the displayed title or the number.
// "Time" and "Inhibit" use the refresh time, "Sync" uses the counter; with no selection or an
// unknown name both are disabled.
void CPP_Limits::UpdateTorqueMonitorFields() {
    std::string mode;
    const int entry = GetCurSel(kUpdateOn);
    if (entry >= 0) {
        const auto found = m_updatedOnMode.find(strprintf("%d", static_cast<int>(GetItemData(kUpdateOn, entry))));
        if (found != m_updatedOnMode.end()) mode = found->second;
    }
    const bool time = mode == "Time" || mode == "Inhibit", sync = mode == "Sync";
    EnableItem(kRefreshTime, time);
    EnableItem(kRefreshTimeUnit, time);
    EnableItem(kSyncCounter, sync);
    EnableItem(kSyncLabel, sync);
}

// Reads the host's stored settings into the monitor fields. Attributes that are absent come back
// as -1. The callback answers false if there is no TORQUE_MONITOR element, and the number fields
// then read "error".
void CPP_Limits::RefreshHost() {
    if (!Hosted()) return;
    long updatedOn = -1, refreshTime = -1, syncCounter = -1;
    const bool present = m_pDevice->HostLink().WithPageConfig([&](CXmlDocument& doc) {
        const CXmlNode* monitor = doc.GetRoot().FindFirstChild("TORQUE_MONITOR");
        if (!monitor) return false;
        updatedOn = monitor->GetAttributeLong("UpdatedOn", -1);
        refreshTime = monitor->GetAttributeLong("RefreshTime", -1);
        syncCounter = monitor->GetAttributeLong("SyncCounter", -1);
        return true;
    });
    if (m_focus != kUpdateOn) {
        // The stored number is translated to a title through the map InitPage filled. The
        // dependent fields are adjusted only after the title was really selected, because
        // UpdateTorqueMonitorFields reads the list's current entry.
        const auto found = m_updatedOnTitle.find(strprintf("%d", static_cast<int>(updatedOn)));
        if (present && found != m_updatedOnTitle.end() && SelectTitle(kUpdateOn, found->second))
            UpdateTorqueMonitorFields();
        else
            SetComboState(kUpdateOn, 1);
    }
    const auto text = [&](long value) { return present ? strprintf("%d", static_cast<int>(value)) : "error"; };
    if (m_focus != kRefreshTime && GetItemText(kRefreshTime) != text(refreshTime))
        SetItemText(kRefreshTime, text(refreshTime));
    if (m_focus != kSyncCounter && GetItemText(kSyncCounter) != text(syncCounter))
        SetItemText(kSyncCounter, text(syncCounter));
}

// Tells which notifications count as a user's edit. Refresh itself sets the text of the display
// fields, and that must not put the page into edit mode and stop the polling.
bool CPP_Limits::IsEditNotification(int id, int notification) const {
    // The fields that only show values never edit.
    for (int shown : {kI2tCurrent, kI2tMax, kActualTorque, kActualTorqueN, kRequestedTorque, kActualLimit, kMaxAnalogIn,
                      kMinAnalogIn})
        if (id == shown) return false;
    return notification == EN_CHANGE || notification == CBN_SELCHANGE || notification == BN_CLICKED;
}

// Handles the three controls whose change affects others, and returns false for the rest.
// OnEditChange comes first in each case, so the page already knows of the edit when the dependent
// fields are changed.
bool CPP_Limits::OnControl(int id, int notification) {
    if (id == kEnableLimits && notification == BN_CLICKED) {
        OnEditChange();
        const bool checked = IsItemChecked(kEnableLimits) != 0;
        EnableItem(kMaxPosition, checked);
        EnableItem(kMinPosition, checked);
        return true;
    }
    if (id == kSelector && notification == CBN_SELCHANGE) {
        // The order counts. Refresh keeps its hands off the selector only while the page is
        // editing, ApplyLimitSelection then enables the fields of the new entry, and RunRefresh
        // fills them. Refreshing earlier could put the drive's old selection back.
        OnEditChange();
        ApplyLimitSelection();
        RunRefresh();
        return true;
    }
    if (id == kUpdateOn && notification == CBN_SELCHANGE) {
        OnEditChange();
        UpdateTorqueMonitorFields();
        return true;
    }
    return false;
}

// Stores the three monitor settings in the host's configuration and returns the result of
// SendHostConfig, where anything but 0 makes Write stop. Without a selected entry -1 is stored,
// and a text that doesn't start with a number becomes 0.
int CPP_Limits::WriteHostConfig() {
    const int entry = GetCurSel(kUpdateOn);
    const long updatedOn = entry >= 0 ? static_cast<long>(GetItemData(kUpdateOn, entry)) : -1;
    const long refreshTime = std::atol(GetItemText(kRefreshTime).c_str());
    const long syncCounter = std::atol(GetItemText(kSyncCounter).c_str());
    return SendHostConfig([&](CXmlNode& working) {
        CXmlNode* monitor = working.FindFirstChild("TORQUE_MONITOR");
        // The element is only updated, never created; without it the callback reports failure.
        if (!monitor) return false;
        monitor->SetAttribute("UpdatedOn", strprintf("%ld", updatedOn).c_str());
        monitor->SetAttribute("RefreshTime", strprintf("%ld", refreshTime).c_str());
        monitor->SetAttribute("SyncCounter", strprintf("%ld", syncCounter).c_str());
        return true;
    });
}

// Works in stages: collect the facts, check the input, send the host settings, settle whether the
// motor must be disabled, write the planned cells as one group, then enable the motor again. An
// early return leaves the page in edit mode with the user's input still there.
void CPP_Limits::Write() {
    if (!m_pDevice) return;
    const bool family = FamilyLayout();
    const bool limitsEnabled = IsItemChecked(kEnableLimits) != 0;
    CUnitConversion& units = m_pDevice->Units();

    device::LimitsWriteFacts facts;
    facts.page = Facts();
    facts.limitsEnabled = limitsEnabled;
    // Tells the plan whether the drive ever delivered its positive limit; the status stays at "not
    // read" if it didn't.
    facts.positiveTorqueRead = m_positiveTorque.GetStatus() != kStatusNotRead;
    // Everything is checked before anything goes out, to the host or to the drive.
    if (family) {
        // If neither the second nor the third button is checked the selection is 0, the maximum
        // torque.
        facts.selection = IsItemChecked(kSelector1) ? 1 : IsItemChecked(kSelector2) ? 2 : 0;
    } else {
        const int entry = GetCurSel(kSelector);
        if (entry < 0) {
            platform::messageBox("Empty value", "Torque limit input - error", platform::MB_OK | platform::MB_ICONHAND);
            return;
        }
        facts.selection = static_cast<int>(GetItemData(kSelector, entry));
    }
    const CParamDw& currentSelector = ReadCell("TorqueLimitSelector");
    // An unread selector counts as unchanged, since there is nothing to compare the new choice
    // with.
    facts.selectionChanged =
        currentSelector.IsValid() && currentSelector.GetSignedValue() != static_cast<int32_t>(facts.selection);
    // The plan names the cells to write, their order and the controls their values come from. The
    // checks and the write both run over this one list, so what is checked is what goes out.
    const std::vector<device::LimitsWriteItem> plan = device::LimitsWritePlan(facts);
    // The selector's torque field is empty while the selection has no value of its own: 0 goes out.
    const auto textOf = [&](const device::LimitsWriteItem& item) {
        std::string text = GetItemText(item.control);
        if (item.control == kSelectorTorque && text.empty()) text = "0";
        return text;
    };
    for (const device::LimitsWriteItem& item : plan) {
        // Check boxes and the selection can't hold malformed text, so only the typed numbers are
        // parsed. The first bad one gets the focus and ends the write.
        if (item.kind != device::LimitsWriteKind::UserUnit && item.kind != device::LimitsWriteKind::Number) continue;
        double value = 0;
        if (ParseNumberText(textOf(item), &value)) continue;
        platform::messageBox(strprintf("Invalid number '%s'", GetItemText(item.control).c_str()), "Write",
                             platform::MB_OK | platform::MB_ICONEXCLAMATION);
        SetFocusItem(item.control);
        return;
    }
    int32_t maxRaw = 0, minRaw = 0;
    // Position limits are checked only while they are enabled. Comparing raw values matters
    // because two different texts can round to the same increment. A text that can't be converted
    // is refused with the same message.
    if (limitsEnabled) {
        // The limits compare as the drive will hold them, in its own increments.
        const bool converted = units.TextToRaw(kQuantityPosition, GetItemText(kMaxPosition), &maxRaw) &&
                               units.TextToRaw(kQuantityPosition, GetItemText(kMinPosition), &minRaw);
        if (!converted || !device::PositionLimitsCompatible(minRaw, maxRaw)) {
            platform::messageBox("Position limits: incompatible values!", "Write",
                                 platform::MB_OK | platform::MB_ICONHAND);
            return;
        }
    }
    // The host goes first: if it refuses, nothing has been sent to the drive. The new
    // configuration is adopted only after it was accepted.
    if (Hosted()) {
        if (WriteHostConfig() != 0) return;
        AdoptHostConfig();
    }
    EditCell("TorqueLimitSelector").SetValue(static_cast<uint32_t>(facts.selection));
    EditCell("TorqueLimitSelector").SetStatus(kStatusValid);

    // A reference, so raising it changes the device's own request and not a copy. Only the value 2
    // leads to the disable question below; a 1 becomes 2 when this write touches something that
    // calls for it, here a new selection in the list layout.
    int& request = m_pDevice->m_nDisableRequest;
    if (!family && request == 1 && currentSelector.GetSignedValue() != static_cast<int32_t>(facts.selection))
        request = 2;
    // A moved position limit raises the request as well. Both sides are raw values, so a mere
    // difference in how the text is written does not count as a change.
    if (limitsEnabled && request == 1 &&
        (ReadCell("MaxPositionLimit").GetSignedValue() != maxRaw ||
         ReadCell("MinPositionLimit").GetSignedValue() != minRaw))
        request = 2;
    // The state has to be taken before ConfirmDisable, because afterwards the motor may be off and
    // there would be no telling whether to enable it again. An invalid statusword counts as not
    // enabled.
    const CParamDw& statusword = m_pDevice->ReadSet().DeviceProfile.statusword;
    const bool wasEnabled =
        statusword.IsValid() && Cia402StateFromStatusword(statusword.GetValue()) == kOperationEnable;
    // Any result but 0 ends the write before a limit has gone to the drive.
    if (request == 2 && m_pDevice->ConfirmDisable(GetSafeHwnd(), true, false) != 0) return;

    // One element per planned item, sized in advance. The group is given the addresses of these
    // elements, so neither vector may grow or go out of scope before the group has been executed.
    std::vector<int> results(plan.size(), 0);
    std::vector<uint32_t> values(plan.size(), 0);
    // Removes entries left in the default group by others, which would otherwise be sent along
    // with this page's values.
    m_pDevice->ClearDefaultGroup();
    for (size_t i = 0; i < plan.size(); ++i) {
        const device::LimitsWriteItem& item = plan[i];
        CParamDw* target = nullptr;
        // Chooses the cell that takes the written value. Items of order 2 and 3 go to the page's
        // own torque cells; for the others the sheet's cell is preferred, and the edit cell is
        // used if the sheet has none.
        if (item.order == 2 || item.order == 3)
            target = &PageCell(item.cell);
        else if (CParamDw* sheetCell = m_pSheet->SheetCell(item.cell))
            target = sheetCell;
        else
            target = &EditCell(item.cell);
        // Typed values go in as text and are converted on the way: user units by their quantity,
        // plain numbers by the item's factor. The last two kinds already are numbers and are
        // stored directly.
        switch (item.kind) {
        case device::LimitsWriteKind::UserUnit:
            m_pDevice->AddEditValueWrite(item.quantity, item.cell, textOf(item), target, &results[i]);
            break;
        case device::LimitsWriteKind::Number:
            m_pDevice->AddScaledEditValueWrite(&results[i], item.cell, textOf(item), target, "D", item.factor);
            break;
        case device::LimitsWriteKind::Check:
        case device::LimitsWriteKind::Selection:
            // A check box gives 1 or 0, a selection its number. The value is kept in values[i]
            // because the group holds a pointer to it; the 4 is its size in bytes.
            values[i] = item.kind == device::LimitsWriteKind::Check ? (IsItemChecked(item.control) ? 1u : 0u)
                                                                    : static_cast<uint32_t>(facts.selection);
            target->SetValue(values[i]);
            target->SetStatus(kStatusValid);
            m_pDevice->AddWriteItem(item.cell, &values[i], 4, &results[i]);
            break;
        }
    }
    // This result covers the transfer as a whole, while each item reports its own in results. The
    // group is cleared in either case, before the pointers into the local vectors become invalid.
    const int executed = m_pDevice->ExecuteDefaultGroup();
    m_pDevice->ClearDefaultGroup();
    if (executed != 0) {
        ShowPageError("Error writing values)");
        return;
    }
    // Comes before the single results are looked at, because the group has gone out and some items
    // may have been accepted even if another was not.
    MarkWritten();
    // Only the first failed item is reported, with the error text from its plan entry, and the
    // page stays in edit mode.
    for (size_t i = 0; i < plan.size(); ++i)
        if (results[i] != 0) {
            ShowPageError(plan[i].error);
            return;
        }
    // The motor is enabled again only if it was running before and this write had it disabled. A
    // motor that stood still must not start because a limit was written.
    if (!m_pDevice->IsOffline() && wasEnabled && request == 2) {
        // The results 1 to 4 are reported and leave the page in edit mode, although the limits
        // have been written by then. Any other result, 0 and 13 among them, goes on to the normal
        // end.
        switch (m_pDevice->EnableOperation()) {
        case 0:
        case 13: break;
        case 1: ShowPageError("Communication error on motor enable operation"); return;
        case 2:
            platform::messageBox("Time out error; operation aborted", "Enable motor",
                                 platform::MB_OK | platform::MB_ICONHAND);
            return;
        case 3:
            platform::messageBox("Not allowed operation", "Enable motor", platform::MB_OK | platform::MB_ICONHAND);
            return;
        case 4:
            platform::messageBox("Activate hardware enable before continuing!", "Enable motor",
                                 platform::MB_OK | platform::MB_ICONHAND);
            return;
        default: break;
        }
    }
    // Everything went through: the read groups and the host timer start again, and the fields
    // follow the drive's values once more.
    SetEditMode(false);
}

}  // namespace drivesetup
