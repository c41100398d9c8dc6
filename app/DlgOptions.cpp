/*
 * Builds and runs a tabbed options dialog for one device. CdlgOptions picks the pages by device
 * and connection, creates them as its children below the tab bar and shows the one whose tab is
 * selected. On the general and units pages Fill copies the device's state into the controls and
 * EnterEditMode locks the tab bar and Close; Write then runs Store, and Cancel runs Fill again.
 * The bridge page has no such step, and its choice reaches the settings when the dialog is
 * destroyed. Tables at the top tie control ids to texts, positions and settings fields.
 */
#include "app/DlgOptions.h"

#include <QComboBox>
#include <cmath>
#include <cstdlib>

#include "app/Help.h"
#include "device/tesk/Tesk.h"
#include "scope/OscShellHooks.h"
#include "platform/AppFolders.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "ui/TabControl.h"
#include "ui/TemplateItems.h"
#include "xml/XmlDocument.h"

namespace app {

using namespace ui;
using platform::strprintf;

namespace {

constexpr const char* kGeneralTab = "General options";
constexpr const char* kUnitsTab = "Custom units";
constexpr const char* kBridgeTab = "Bridge";
constexpr int kPageTop = 20;  // dialog units below the tab bar
// Connection kind of the TCP fieldbus bridge in the connection record.
constexpr uint16_t kTcpBridgeKind = 5;

// Where a check box of the general pages stands.
enum class CheckGroup { Compiler, Parameters, Messages, Safety };

// One check box of the general pages, its text and its field; the reduced page has only some.
struct CheckField {
    int id;
    CheckGroup group;
    // Read for the Messages group alone, whose boxes are laid out from the table. The boxes of the
    // other groups are placed by hand in GeneralItems.
    bool inReduced;
    const char* text;
    // The two functions translate between "box is checked" and the field, and must stay inverse to
    // each other. Some fields have the opposite sense to their text: with
    // ParamAskSavePermanentMemory true, box 1341 "Don't ask..." is shown clear, and checking it
    // stores false.
    bool (*get)(const TeskSettings&);
    void (*set)(TeskSettings&, bool);
};
// GeneralItems, Fill and Store all work from this table. The order of the Messages rows is their
// order on the page. A new row in another group also needs an item in GeneralItems; without one
// GetItem finds no control, and Fill and Store pass over the row.
const CheckField kChecks[] = {
    {1339, CheckGroup::Compiler, false, "Don't ask the program to be saved in permanent memory",
     [](const TeskSettings& s) { return !s.ProgramAskSavePermanentMemory; },
     [](TeskSettings& s, bool on) { s.ProgramAskSavePermanentMemory = !on; }},
    {1341, CheckGroup::Parameters, true, "Don't ask the parameters to be saved in permanent memory",
     [](const TeskSettings& s) { return !s.ParamAskSavePermanentMemory; },
     [](TeskSettings& s, bool on) { s.ParamAskSavePermanentMemory = !on; }},
    {1342, CheckGroup::Parameters, true, "No message confirmation before to save all parameters",
     [](const TeskSettings& s) { return s.ParamButtonDontAskConfirmSaveAllParam; },
     [](TeskSettings& s, bool on) { s.ParamButtonDontAskConfirmSaveAllParam = on; }},
    {1343, CheckGroup::Messages, true, "Don't display firmware warning messages",
     [](const TeskSettings& s) { return s.DontDisplayConnect != 0; },
     [](TeskSettings& s, bool on) { s.DontDisplayConnect = on; }},
    {1344, CheckGroup::Messages, true, "Don't display firmware restart message",
     [](const TeskSettings& s) { return s.DontDisplayPermanent != 0; },
     [](TeskSettings& s, bool on) { s.DontDisplayPermanent = on; }},
    {1340, CheckGroup::Messages, false, "Don't display motor movement message",
     [](const TeskSettings& s) { return s.DontDisplayStimulus != 0; },
     [](TeskSettings& s, bool on) { s.DontDisplayStimulus = on; }},
    {1345, CheckGroup::Messages, false, "Don't display motor movement message",
     [](const TeskSettings& s) { return s.DontDisplayAutotune != 0; },
     [](TeskSettings& s, bool on) { s.DontDisplayAutotune = on; }},
    {1347, CheckGroup::Messages, true, "Don't display firmware version error message",
     [](const TeskSettings& s) { return s.DontDisplayFwParameters != 0; },
     [](TeskSettings& s, bool on) { s.DontDisplayFwParameters = on; }},
    {516, CheckGroup::Messages, true, "Don't display large font detected error message",
     [](const TeskSettings& s) { return s.DontAskLargeFonts != 0; },
     [](TeskSettings& s, bool on) { s.DontAskLargeFonts = on; }},
    {517, CheckGroup::Messages, true, "Don't display use of less 800 screen pixels error message",
     [](const TeskSettings& s) { return s.DontAskScreenLess != 0; },
     [](TeskSettings& s, bool on) { s.DontAskScreenLess = on; }},
    {1349, CheckGroup::Safety, false, "Don't ask to reach a plc safe condition",
     [](const TeskSettings& s) { return s.DontAskSafety; }, [](TeskSettings& s, bool on) { s.DontAskSafety = on; }},
};
constexpr int kFileVersionCheck = 1348;
constexpr int kProgramSave = 1042, kProgramDontSave = 1043, kParamSave = 1044, kParamDontSave = 1045;
constexpr int kSafety = 1046, kNoSafety = 1047, kComma = 1179, kFullStop = 1180, kPcDefault = 1181;

// Looks the text up by id, so that a box placed by hand shows the same wording as its table row.
// An id that isn't in the table gives an empty text.
const char* CheckText(int id) {
    for (const CheckField& c : kChecks)
        if (c.id == id) return c.text;
    return "";
}

// The general page. The reduced one keeps the parameters, the messages it has and the decimal
// symbol, each group moved up to where the page begins.
TemplateItems GeneralItems(bool reduced) {
    // Top edges in dialog units, chosen to fit the number of message boxes. The reduced page has
    // 5, so its group runs from 72 to 72 + 18 + 60 = 150, just above the buttons at 154. The full
    // page has 7, from 132 to 132 + 18 + 84 = 234, just above the watch group at 238. Another
    // message row makes the group 12 units taller, and what stands below must move too.
    const int parameters = reduced ? 2 : 62, messages = reduced ? 72 : 132, decimal = reduced ? 2 : 74,
              buttons = reduced ? 154 : 252;
    TemplateItems items;
    if (!reduced)
        items.Add({
            {CdlgGeneralChoices::IDC_COMPILER_GROUP, ItemKind::GroupBox, "Compiler:", 5, 2, 260, 56},
            {1339, ItemKind::CheckBox, CheckText(1339), 11, 16, 250, 10},
            {1468, ItemKind::Static, "Default:", 11, 30, 40, 8},
            {kProgramSave, ItemKind::RadioButton, "Save program in permanent memory", 52, 29, 200, 10, ItemGroup},
            {kProgramDontSave, ItemKind::RadioButton, "Don't save program in permanent memory", 52, 42, 200, 10},
        });
    items.Add({
        {1466, ItemKind::GroupBox, "Parameters:", 5, parameters, 260, 66},
        {1341, ItemKind::CheckBox, CheckText(1341), 11, parameters + 14, 250, 10},
        {kParamSave, ItemKind::RadioButton, "Save parameters in permanent memory", 52, parameters + 27, 200, 10,
         ItemGroup},
        {kParamDontSave, ItemKind::RadioButton, "Don't save parameters in permanent memory", 52, parameters + 39, 200,
         10},
        {1342, ItemKind::CheckBox, CheckText(1342), 11, parameters + 52, 250, 10},
    });
    // Collected first because the group box is added before its check boxes but takes its height
    // from their number. The size of the vector so far also gives the next box its line: the third
    // one stands at messages + 14 + 24.
    std::vector<DialogItem> checks;
    for (const CheckField& c : kChecks)
        if (c.group == CheckGroup::Messages && (c.inReduced || !reduced))
            checks.push_back({c.id, ItemKind::CheckBox, c.text, 11, messages + 14 + 12 * int(checks.size()), 250, 10});
    items.Add({{1465, ItemKind::GroupBox, "Messages:", 5, messages, 260, 18 + 12 * int(checks.size())}});
    for (const DialogItem& check : checks) items.Add({check});
    if (!reduced)
        items.Add({
            {CdlgGeneralChoices::IDC_WATCH_GROUP, ItemKind::GroupBox, "Program watch variables:", 5, 238, 260, 28},
            {kFileVersionCheck, ItemKind::CheckBox, "Don't display file version error message", 11, 252, 250, 10},
            {CdlgGeneralChoices::IDC_SAFETY_GROUP, ItemKind::GroupBox, "Safety:", 270, 2, 160, 68},
            {CdlgGeneralChoices::IDC_SAFETY_LABEL, ItemKind::Static, "Before a permanent memory save:", 276, 16, 150,
             8},
            {kSafety, ItemKind::RadioButton, "Reach a safety condition", 276, 28, 150, 10, ItemGroup},
            {kNoSafety, ItemKind::RadioButton, "Don't reach a safety condition", 276, 40, 150, 10},
            {1349, ItemKind::CheckBox, CheckText(1349), 276, 54, 150, 10},
        });
    // ItemGroup on the first radio button starts a new group, so the choice here is separate from
    // the parameter and safety radio buttons. Write and Cancel start hidden and are shown by
    // EnterEditMode.
    items.Add({
        {1471, ItemKind::GroupBox, "Export decimal symbol:", 270, decimal, 160, 54},
        {kComma, ItemKind::RadioButton, "Comma", 276, decimal + 14, 100, 10, ItemGroup},
        {kFullStop, ItemKind::RadioButton, "Full stop", 276, decimal + 26, 100, 10},
        {kPcDefault, ItemKind::RadioButton, "PC default", 276, decimal + 38, 100, 10},
        {COptionsPage::IDC_WRITE, ItemKind::PushButton, "Write", 322, buttons, 50, 14, ItemHidden},
        {COptionsPage::IDC_CANCEL_EDIT, ItemKind::PushButton, "Cancel", 378, buttons, 50, 14, ItemHidden},
    });
    return items;
}

// The custom units: a row a quantity, its display unit chosen in the list beside its label and its
// custom unit in the columns after it.
using Units = CdlgCustomUnits;
struct UnitQuantity {
    int labelId;
    const char* label;
    int list;
};
// The order is that of the quantity numbers 0 to 3 used throughout the units page: the row, the
// control ids counted from each column's first id, and the attribute names in Store all rely on
// it.
const UnitQuantity kUnitQuantities[] = {
    {2001, "Position:", Units::IDC_POSITION},
    {2002, "Velocity:", Units::IDC_VELOCITY},
    {2003, "Acceleration:", Units::IDC_ACCELERATION},
    {2004, "Torque:", Units::IDC_TORQUE},
};
struct UnitColumn {
    int headingId;
    const char* heading;
    int headingCx;
    // Control ids in a column must be consecutive: the velocity row, quantity 1, has its
    // multiplier field at IDC_MULTIPLIER0 + 1.
    int firstId;  // the first quantity's; the others' follow it
    ItemKind kind;
    int x, cx;
};
const UnitColumn kUnitColumns[] = {
    {2005, "Custom name", 60, Units::IDC_NAME0, ItemKind::Edit, 140, 60},
    {2006, "Conversion multiplier", 80, Units::IDC_MULTIPLIER0, ItemKind::Edit, 205, 80},
    {2007, "N. decimals", 45, Units::IDC_DECIMALS0, ItemKind::Edit, 290, 45},
    {2008, "Drive unit", 60, Units::IDC_DRIVE_UNIT0, ItemKind::Static, 340, 90},
};

// Rows stand 18 units apart from 13, so the four begin at 13, 31, 49 and 67. The last edit field
// ends at 67 + 12 = 79, which leaves room for the buttons at 90.
TemplateItems UnitsItems() {
    constexpr int kTop = 13, kStep = 18;
    TemplateItems items;
    for (int q = 0; q < 4; ++q) {
        const UnitQuantity& quantity = kUnitQuantities[q];
        items.Rows({7, 50, 60}, {{kTop + kStep * q, quantity.label, quantity.list, ItemKind::ComboBox, 70, nullptr, 0,
                                  quantity.labelId}});
    }
    for (const UnitColumn& column : kUnitColumns)
        items.Add({{column.headingId, ItemKind::Static, column.heading, column.x, 0, column.headingCx, 8}});
    for (int q = 0; q < 4; ++q)
        for (const UnitColumn& column : kUnitColumns) {
            // A text stands on the line of the fields' text.
            const bool text = column.kind == ItemKind::Static;
            const int y = kTop + kStep * q + (text ? 2 : 0);
            items.Add({{column.firstId + q, column.kind, "", column.x, y, column.cx, text ? 8 : 12}});
        }
    items.Add({
        {COptionsPage::IDC_WRITE, ItemKind::PushButton, "Write", 322, 90, 50, 14, ItemHidden},
        {COptionsPage::IDC_CANCEL_EDIT, ItemKind::PushButton, "Cancel", 378, 90, 50, 14, ItemHidden},
    });
    return items;
}

// There are no Write and Cancel buttons here, since a click on either radio button is taken over
// at once by CDlgBridgeOptions::OnCommand.
const DialogItem kBridgeItems[] = {
    {3001, ItemKind::GroupBox, "EtherCAT", 5, 2, 300, 96},
    {3002, ItemKind::Static, "Download firmware", 11, 16, 100, 8},
    {CDlgBridgeOptions::IDC_FOE, ItemKind::RadioButton, "FoE", 11, 28, 40, 10, ItemGroup},
    {3003, ItemKind::Static,
     "1) Brings the node in bootstrap state.\n2) Downloads the firmware with File over EtherCAT protocol.\n3) "
     "Restores the previous node state.",
     56, 28, 240, 30},
    {CDlgBridgeOptions::IDC_SDO, ItemKind::RadioButton, "SDO", 11, 66, 40, 10},
    {3004, ItemKind::Static, "Downloads the firmware with SDO Can over EtherCAT protocol.", 56, 66, 240, 20},
};
const DialogTemplate kBridgeTemplate{CDlgBridgeOptions::IDD, "", 436,   102,
                                     "Microsoft Sans Serif", 8,  false, kBridgeItems};

const DialogItem kOptionsItems[] = {
    {CdlgOptions::IDC_TAB, ItemKind::Tab, "", 0, 2, 436, 14},
    {IDCANCEL, ItemKind::PushButton, "Close", 380, 294, 50, 14},
    {CdlgOptions::IDC_HELP_BUTTON, ItemKind::PushButton, "Help", 324, 294, 50, 14},
};
const DialogTemplate kOptionsTemplate{CdlgOptions::IDD,       "Options", 436,  312,
                                      "Microsoft Sans Serif", 8,         true, kOptionsItems};

// Starts of the unit keys that belong to quantities 0 to 2, in that order. Torque has no entry
// because Fill builds its list by hand.
const char* const kQuantityPrefixes[3] = {"pos", "vel", "acc"};

}  // namespace

// ---- COptionsPage

COptionsPage::COptionsPage(CdlgOptions& owner, CTesk& device) : Dialog(&owner), m_owner(owner), m_device(device) {}

// Makes the page modal within the dialog: with the tab bar and Close disabled, the user must
// choose Write or Cancel before going elsewhere. Repeated calls return at once, so handlers can
// call it on each change without looking at the state.
void COptionsPage::EnterEditMode() {
    if (m_editMode) return;
    m_editMode = true;
    ShowItem(IDC_WRITE, true);
    ShowItem(IDC_CANCEL_EDIT, true);
    m_owner.SetLocked(true);
}

void COptionsPage::LeaveEditMode() {
    m_editMode = false;
    ShowItem(IDC_WRITE, false);
    ShowItem(IDC_CANCEL_EDIT, false);
    m_owner.SetLocked(false);
}

bool COptionsPage::OnCommand(int id, int notification) {
    if (notification != BN_CLICKED) return true;
    if (id == IDC_WRITE) {
        // Store returns false when it refuses the input. The page then stays in edit mode with
        // what the user typed, ready to be corrected or cancelled.
        if (Store()) LeaveEditMode();
        return true;
    }
    if (id == IDC_CANCEL_EDIT) {
        // Undoes the edit by reading the device's state again, which works because edits stay in
        // the controls until Store runs.
        Fill();
        LeaveEditMode();
        return true;
    }
    return true;
}

// ---- CdlgGeneralChoices

CdlgGeneralChoices::CdlgGeneralChoices(CdlgOptions& owner, CTesk& device, bool reduced)
    : COptionsPage(owner, device), m_reduced(reduced) {
    const TemplateItems items = GeneralItems(reduced);
    CreateFromTemplate(
        {reduced ? IDD_REDUCED : IDD, "", 436, reduced ? 172 : 270, "Microsoft Sans Serif", 8, false, items.Items()});
}

// Settles which controls can be used before Fill sets their states. The reduced page has none of
// the program, watch or safety controls, so it goes straight to Fill.
bool CdlgGeneralChoices::OnInitDialog() {
    if (!m_reduced) {
        const bool program = m_device.m_programmable && m_device.m_programInFlash;
        for (int id : {int(IDC_COMPILER_GROUP), 1339, 1468, kProgramSave, kProgramDontSave, int(IDC_WATCH_GROUP),
                       kFileVersionCheck})
            EnableItem(id, program);
        // The order of the tests matters: the system manager is asked for the command only on a
        // programmable device that has one. A command value of 0 hides the whole safety group.
        const bool safety = m_device.m_programmable && m_device.m_hasSystemManager &&
                            m_device.SystemManager().GetCommandValue("SYS_CV_ABORT_SAFE_STATE_PLC") != 0;
        for (int id : {int(IDC_SAFETY_GROUP), int(IDC_SAFETY_LABEL), kSafety, kNoSafety, 1349}) ShowItem(id, safety);
    }
    Fill();
    return true;
}

void CdlgGeneralChoices::Fill() {
    const TeskSettings& s = m_device.Settings();
    // The same table serves both page forms; a box that this form doesn't have is skipped.
    for (const CheckField& c : kChecks)
        if (GetItem(c.id)) CheckItem(c.id, c.get(s) ? BST_CHECKED : BST_UNCHECKED);
    if (!m_reduced) {
        CheckItem(kFileVersionCheck, m_device.m_showFileVersionErrors ? BST_UNCHECKED : BST_CHECKED);
        CheckRadioButton(kProgramSave, kProgramDontSave,
                         s.ProgramSavePermanentMemory ? kProgramSave : kProgramDontSave);
        CheckRadioButton(kSafety, kNoSafety, s.SafetySafePlc ? kSafety : kNoSafety);
    }
    CheckRadioButton(kParamSave, kParamDontSave, s.ParamSavePermanentMemory ? kParamSave : kParamDontSave);
    const std::string& symbol = s.ExportCvsDecimalSymbol;
    // A stored symbol other than the three known values gives 0, which matches none of the ids, so
    // all three buttons are cleared. That is why they are set one by one here and not through
    // CheckRadioButton, which would have to name one to check.
    const int radio = symbol == "," ? kComma : symbol == "." ? kFullStop : symbol == "PC_DEFAULT" ? kPcDefault : 0;
    for (int id : {kComma, kFullStop, kPcDefault}) CheckItem(id, id == radio ? BST_CHECKED : BST_UNCHECKED);
}

bool CdlgGeneralChoices::OnCommand(int id, int notification) {
    // A click on a control other than Write and Cancel counts as an edit, even on a radio button
    // that is already chosen, as no comparison with the stored value is made. The two buttons go
    // on to the base class, which stores or refills.
    if (notification == BN_CLICKED && id != IDC_WRITE && id != IDC_CANCEL_EDIT) {
        EnterEditMode();
        return true;
    }
    return COptionsPage::OnCommand(id, notification);
}

bool CdlgGeneralChoices::Store() {
    TeskSettings& s = m_device.Settings();
    // Boxes missing from the reduced page are passed over, so their settings keep the values they
    // had and aren't overwritten with false.
    for (const CheckField& c : kChecks)
        if (GetItem(c.id)) c.set(s, IsItemChecked(c.id) == BST_CHECKED);
    if (!m_reduced) {
        m_device.m_showFileVersionErrors = IsItemChecked(kFileVersionCheck) != BST_CHECKED;
        s.ProgramSavePermanentMemory = IsItemChecked(kProgramSave) == BST_CHECKED;
        s.SafetySafePlc = IsItemChecked(kSafety) == BST_CHECKED;
    }
    s.ParamSavePermanentMemory = IsItemChecked(kParamSave) == BST_CHECKED;
    // With none of the three buttons checked "?" is stored, and Fill in turn shows that value as
    // no choice.
    s.ExportCvsDecimalSymbol = IsItemChecked(kComma) == BST_CHECKED       ? ","
                               : IsItemChecked(kFullStop) == BST_CHECKED  ? "."
                               : IsItemChecked(kPcDefault) == BST_CHECKED ? "PC_DEFAULT"
                                                                          : "?";
    // Comes after the last field is set, so that the file gets the complete new settings.
    m_device.SaveConfigurationFile(m_device.SettingsPath());
    return true;
}

// ---- CdlgCustomUnits

CdlgCustomUnits::CdlgCustomUnits(CdlgOptions& owner, CTesk& device) : COptionsPage(owner, device) {
    const TemplateItems items = UnitsItems();
    CreateFromTemplate({IDD, "", 436, 108, "Microsoft Sans Serif", 8, false, items.Items()});
}

// Quantities outside the first three fall to the torque list, so callers must pass 0 to 3.
int CdlgCustomUnits::ComboOf(int quantity) {
    switch (quantity) {
    case kQuantityPosition: return IDC_POSITION;
    case kQuantityVelocity: return IDC_VELOCITY;
    case kQuantityAcceleration: return IDC_ACCELERATION;
    default: return IDC_TORQUE;
    }
}

bool CdlgCustomUnits::OnInitDialog() {
    Fill();
    return true;
}

// Rebuilds lists and fields from the device's units, at the start and again on Cancel. Setting the
// texts can itself raise EN_CHANGE, and m_bFilling makes OnCommand ignore those, which would
// otherwise pass for the user's typing and lock the dialog.
void CdlgCustomUnits::Fill() {
    m_bFilling = true;
    CUnitConversion& units = m_device.Units();
    for (int q = 0; q < 3; ++q) {
        const int combo = ComboOf(q);
        ResetContent(combo);
        const std::string inUse = units.GetQuantity(q).unitKey;
        for (const auto& [key, unit] : units.DisplayUnits()) {
            // rfind with position 0 can match only at the start of the key, so this keeps the
            // units whose key begins with the quantity's prefix. A key that merely contains "pos"
            // further on is skipped.
            if (key.rfind(kQuantityPrefixes[q], 0) != 0) continue;
            const int index = AddString(combo, unit.display);
            // The unit's id travels with the entry, at the index AddString returned. EnableRows
            // and Store read the id back and depend neither on the displayed text nor on the order
            // of the list.
            SetItemData(combo, index, static_cast<intptr_t>(unit.id));
            if (key == inUse) SetCurSel(combo, index);
        }
    }
    ResetContent(IDC_TORQUE);
    // Torque offers just two entries: one rated unit, picked by the motor class, and the custom
    // one. A key in use other than "tor.Cus" is shown as the rated entry.
    const bool brushless = m_device.m_motorClass == "brushless";
    const int rated = AddString(IDC_TORQUE, brushless ? "%IS" : "%IR");
    SetItemData(IDC_TORQUE, rated, brushless ? kUnitTorIstall : kUnitTorIrat);
    const int custom = AddString(IDC_TORQUE, "custom");
    SetItemData(IDC_TORQUE, custom, kUnitCustom);
    SetCurSel(IDC_TORQUE, units.GetQuantity(kQuantityTorque).unitKey == "tor.Cus" ? custom : rated);
    for (int q = 0; q < 4; ++q) {
        const CUnitConversion::Quantity& quantity = units.GetQuantity(q);
        SetItemText(IDC_DRIVE_UNIT0 + q, quantity.driveDisplay);
        SetItemText(IDC_NAME0 + q, quantity.custom.name);
        SetItemText(IDC_DECIMALS0 + q, strprintf("%d", quantity.custom.decimals));
        SetItemText(IDC_MULTIPLIER0 + q, strprintf("%f", quantity.custom.k));
    }
    // Must follow the filling of the lists, because it decides from their current selections.
    EnableRows();
    m_bClean = true;
    m_bFilling = false;
}

// Name, multiplier and decimals can be edited only while the row's list stands on the custom unit.
// A list with no selection gives -1 and disables them too. The fields keep their text when
// disabled, and Store still reads them.
void CdlgCustomUnits::EnableRows() {
    for (int q = 0; q < 4; ++q) {
        const int sel = GetCurSel(ComboOf(q));
        const bool custom = sel >= 0 && GetItemData(ComboOf(q), sel) == static_cast<intptr_t>(kUnitCustom);
        for (int id : {IDC_NAME0 + q, IDC_MULTIPLIER0 + q, IDC_DECIMALS0 + q}) EnableItem(id, custom);
    }
}

bool CdlgCustomUnits::OnCommand(int id, int notification) {
    if (notification == CBN_SELCHANGE &&
        (id == IDC_POSITION || id == IDC_VELOCITY || id == IDC_ACCELERATION || id == IDC_TORQUE)) {
        // Needs no filling test like the one for EN_CHANGE below; a new selection also changes
        // which fields of its row may be edited, hence EnableRows.
        EnterEditMode();
        EnableRows();
        return true;
    }
    if (notification == EN_CHANGE) {
        if (!m_bFilling && m_bClean) {
            m_bClean = false;
            EnterEditMode();
        }
        return true;
    }
    return COptionsPage::OnCommand(id, notification);
}

// Runs in two stages: first the checks, which can refuse with a message, then the change.
// Returning false keeps the page in edit mode through COptionsPage::OnCommand. An open
// oscilloscope refuses the change before the fields are looked at.
bool CdlgCustomUnits::Store() {
    if (m_owner.scopeVisible && m_owner.scopeVisible()) {
        platform::messageBox("Please close the Oscilloscope and retry", "Options",
                             platform::MB_OK | platform::MB_ICONWARNING);
        return false;
    }
    // A multiplier of 0 would divide every value by 0: refused before anything changes.
    for (int q = 0; q < 4; ++q) {
        const std::string text = GetItemText(IDC_MULTIPLIER0 + q);
        const double k = std::atof(text.c_str());
        if (!std::isfinite(k) || k == 0.0) {
            platform::messageBox(strprintf("The conversion multiplier '%s' is not valid: it must be a number other "
                                           "than 0.",
                                           text.c_str()),
                                 "Options", platform::MB_OK | platform::MB_ICONWARNING);
            // Puts the user in the first field that failed; later rows are checked on the next
            // Write.
            SetFocusItem(IDC_MULTIPLIER0 + q);
            return false;
        }
    }
    static const char* const kNames[4][3] = {
        {"CPosName", "CPosK", "CPosDec"},
        {"CVelName", "CVelK", "CVelDec"},
        {"CAccName", "CAccK", "CAccDec"},
        {"CTorName", "CTorK", "CTorDec"},
    };
    CUnitConversion& units = m_device.Units();
    // The document is a carrier in memory: the page hands its values over in the attribute form
    // that LoadCustomUnits reads, and this function doesn't save the document itself.
    CXmlDocument document;
    CXmlNode& settings = document.GetRoot();
    // Must come before the attributes are set. It fills the node with the present units, and the
    // page's values are then laid over them; after the loops it would put the old values back.
    units.SaveCustomUnits(settings);
    for (int q = 0; q < 4; ++q) {
        settings.SetAttribute(kNames[q][0], GetItemText(IDC_NAME0 + q));
        settings.SetAttribute(kNames[q][1], strprintf("%f", std::atof(GetItemText(IDC_MULTIPLIER0 + q).c_str())));
        settings.SetAttribute(kNames[q][2], strprintf("%d", std::atoi(GetItemText(IDC_DECIMALS0 + q).c_str())));
    }
    // Gives the unit id held by the selected entry, or -1 without a selection. In that case the
    // loop below sets no attribute for the quantity, and the one written by SaveCustomUnits, if
    // there is one, stands.
    auto selected = [this](int quantity) {
        const int sel = GetCurSel(ComboOf(quantity));
        return sel < 0 ? -1L : static_cast<long>(GetItemData(ComboOf(quantity), sel));
    };
    const char* const selectNames[4] = {"Position", "Velocity", "Acceleration", "Torque"};
    for (int q = 0; q < 4; ++q)
        if (selected(q) >= 0) settings.SetAttribute(selectNames[q], strprintf("%ld", selected(q)));
    // The order counts: the units are loaded first, the device's conversion is rebuilt from them,
    // and only then is the oscilloscope told to apply them.
    units.LoadCustomUnits(settings, m_device.m_motorClass);
    m_device.RebuildUnitConversion();
    // A hidden oscilloscope shows its channels in the new units.
    scope::ApplyUserUnits();
    return true;
}

// ---- CDlgBridgeOptions

CDlgBridgeOptions::CDlgBridgeOptions(CdlgOptions& owner, CTesk& device) : COptionsPage(owner, device) {
    CreateFromTemplate(kBridgeTemplate);
}

bool CDlgBridgeOptions::OnInitDialog() {
    Fill();
    return true;
}

void CDlgBridgeOptions::Fill() { CheckRadioButton(IDC_FOE, IDC_SDO, m_bUseFoE ? IDC_FOE : IDC_SDO); }

// Only the member changes here, and edit mode isn't entered, so the tabs and Close stay usable.
// CdlgOptions::OnDestroy copies the member to the settings.
bool CDlgBridgeOptions::OnCommand(int id, int notification) {
    if (notification == BN_CLICKED && id == IDC_FOE) m_bUseFoE = true;
    if (notification == BN_CLICKED && id == IDC_SDO) m_bUseFoE = false;
    return true;
}

// Sets the radio buttons from m_bUseFoE each time the page appears, so they agree with the member
// even if it was changed from outside.
void CDlgBridgeOptions::OnShowWindow(bool show) {
    if (show) Fill();
}

// ---- CdlgOptions

CdlgOptions::CdlgOptions(CTesk& device, QWidget* parent) : Dialog(parent), m_device(device) {
    CreateFromTemplate(kOptionsTemplate);
    m_tabs = Item<TabControl>(IDC_TAB);
}

CdlgOptions::~CdlgOptions() = default;

bool CdlgOptions::OnInitDialog() {
    const QPoint at = MapDialogRect(QRect(0, kPageTop, 0, 0)).topLeft();
    // The page gets its parent and position before it is created, and its visibility last. Only
    // the general page is placed visible, matching the selection of tab 0 at the end.
    auto place = [&](COptionsPage& page, bool shown) {
        page.MakeChildOf(this);
        page.move(at);
        page.Create();
        page.setVisible(shown);
    };
    m_tabs->InsertItem(0, kGeneralTab);
    // These devices get the reduced general page and no units page, so m_general and m_units stay
    // null for them; for the others m_reduced does. Code that uses the page pointers must allow
    // for that.
    if (m_device.m_supply || m_device.m_programmableUnit || m_device.m_deviceKind == CTesk::kKindAvr) {
        m_reduced = std::make_unique<CdlgGeneralChoices>(*this, m_device, true);
        place(*m_reduced, true);
    } else {
        m_tabs->InsertItem(1, kUnitsTab);
        m_general = std::make_unique<CdlgGeneralChoices>(*this, m_device, false);
        place(*m_general, true);
        m_units = std::make_unique<CdlgCustomUnits>(*this, m_device);
        place(*m_units, false);
    }
    const CTesksWnd* window = m_device.CommWindow();
    // Without a communication window there is no connection to look at, and the bridge tab is left
    // out.
    if (window && window->Connection().uiKind == kTcpBridgeKind) {
        // Appended at the end because its index varies: 1 after the reduced page alone, 2 after
        // the general and units pages.
        m_tabs->InsertItem(m_tabs->GetItemCount(), kBridgeTab);
        m_bridge = std::make_unique<CDlgBridgeOptions>(*this, m_device);
        // Set before place(), so that the page finds the stored choice when it is created and
        // fills its radio buttons.
        m_bridge->m_bUseFoE = m_device.Settings().EthUseFoExFw;
        place(*m_bridge, false);
    }
    m_tabs->SetCurSel(0);
    return true;
}

std::vector<std::string> CdlgOptions::TabTexts() const {
    std::vector<std::string> texts;
    for (int i = 0; i < m_tabs->GetItemCount(); ++i) texts.push_back(m_tabs->GetItemText(i));
    return texts;
}

// While a page is in edit mode the tab bar is disabled, and a request made from code is refused as
// a click would be.
bool CdlgOptions::SelectTab(int index) {
    if (!IsItemEnabled(IDC_TAB)) return false;
    return m_tabs->RequestSelect(index, false);
}

// Called by the pages as they enter and leave edit mode. Disabling the controls stops the mouse;
// m_locked is kept as well so that OnNotify and OnCommand can turn down requests that arrive by
// another way.
void CdlgOptions::SetLocked(bool locked) {
    m_locked = locked;
    EnableItem(IDC_TAB, !locked);
    EnableItem(IDCANCEL, !locked);
}

LRESULT CdlgOptions::OnNotify(NotifyHeader& header, bool& handled) {
    // A nonzero answer to TCN_SELCHANGING forbids the change of tab, so a locked dialog stays on
    // the page being edited.
    if (header.idFrom == IDC_TAB && header.code == TCN_SELCHANGING) return m_locked ? 1 : 0;
    if (header.idFrom == IDC_TAB && header.code == TCN_SELCHANGE) {
        ShowSelectedPage();
        return 0;
    }
    return Dialog::OnNotify(header, handled);
}

// Hides every page that exists, then shows one. The page is found by the tab's text and not by its
// index, since index 1 is the units page on some devices and the bridge page on others.
void CdlgOptions::ShowSelectedPage() {
    for (COptionsPage* page :
         std::initializer_list<COptionsPage*>{m_general.get(), m_units.get(), m_reduced.get(), m_bridge.get()})
        if (page) page->hide();
    const std::string text = m_tabs->GetItemText(m_tabs->GetCurSel());
    COptionsPage* shown = nullptr;
    // Exactly one of the two general pages is created, so whichever exists is the one to show.
    if (text == kGeneralTab) shown = m_reduced ? static_cast<COptionsPage*>(m_reduced.get()) : m_general.get();
    if (text == kUnitsTab) shown = m_units.get();
    if (text == kBridgeTab) shown = m_bridge.get();
    if (shown) shown->show();
}

bool CdlgOptions::OnCommand(int id, int notification) {
    if (id == IDC_HELP_BUTTON && notification == BN_CLICKED) {
        // m_units is null on devices with the reduced page, so it is tested before its visibility
        // is asked for.
        OpenHelpTopic(OptionsHelpTopic(m_device.m_deviceKind, m_device.m_supply, m_units && m_units->isVisible()));
        return true;
    }
    // The notification isn't looked at, so any IDCANCEL is swallowed during an edit, whether or
    // not it came from the Close button.
    if (id == IDCANCEL && m_locked) return true;
    return Dialog::OnCommand(id, notification);
}

// Sends the same command as the Help button, so both ways open the topic that fits the visible
// page.
bool CdlgOptions::OnHelpInfo() {
    SendCommand(IDC_HELP_BUTTON, BN_CLICKED);
    return true;
}

// The one place where the bridge choice enters the settings, so until the dialog is destroyed they
// hold the old value. It is read before the page's window is destroyed. Without a bridge page the
// setting is left as it was.
void CdlgOptions::OnDestroy() {
    if (m_bridge) {
        m_device.Settings().EthUseFoExFw = m_bridge->m_bUseFoE;
        m_bridge->DestroyWindow();
    }
}

}  // namespace app
