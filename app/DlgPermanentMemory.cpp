/*
 * Offers the permanent memory procedures that suit the connected device and runs the one whose
 * button is pressed. The constructor creates each button hidden; OnInitDialog then picks the
 * applicable ones into shown_ from the device's kind, its state and its link, and lays them out in
 * that order. OnCommand runs the chosen procedure on the device and ends the dialog, so one
 * opening performs at most one procedure.
 */
#include "app/DlgPermanentMemory.h"

#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/Help.h"
#include "device/tesk/Tesk.h"
#include "platform/UserPrompt.h"

namespace app {

using namespace ui;

namespace {

// Every id that OnInitDialog puts into shown_ needs an entry here, because the layout code uses
// the control without a null check. An entry that is never put there simply stays hidden.
const struct {
    int id;
    const char* text;
} kButtons[] = {
    {CdlgPermanentMemory::IDC_SAVE_PARAMETERS, "Save parameters in permanent memory"},
    {CdlgPermanentMemory::IDC_RESTORE_DEFAULTS, "Restore default parameters"},
    {CdlgPermanentMemory::IDC_RELOAD_ALL, "Reload all parameters"},
    {CdlgPermanentMemory::IDC_RELOAD_LOOPS, "Reload loops parameters"},
    {CdlgPermanentMemory::IDC_DELETE_MOTOR, "Delete motor and restore default parameters"},
    {CdlgPermanentMemory::IDC_SAVE_PROGRAM, "Save program in permanent memory"},
    {CdlgPermanentMemory::IDC_CLOSE, "Close"},
};
// Buttons are 117 x 25 dialog units.
constexpr int kButtonWidthDu = 117, kButtonHeightDu = 25;
constexpr int kAvrAccessLevelForDefaults = 1;

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

CdlgPermanentMemory::CdlgPermanentMemory(CTesk& tesk, QWidget* parent) : Dialog(parent), tesk_(tesk) {
    setWindowTitle("Permanent memory");
    for (const auto& b : kButtons) CreateControl(ItemKind::PushButton, b.id, b.text, ItemHidden);
}

// Kinds 1, 7 and 8 have their topic in one help file and all other kinds in the second; kind 7
// gives the SolvaneHV topic, kind 2 the TeskDrive one.
std::string CdlgPermanentMemory::HelpTopic(int deviceKind) {
    return deviceKind == 1 || deviceKind == 7 || deviceKind == 8 ? "SolvaneHV.chm::/ID_SEZ_PermanentMemory.html"
                                                                 : "TeskDrive.chm::/ID_PARPermanentMemory.html";
}

bool CdlgPermanentMemory::OnHelpInfo() {
    OpenHelpTopic(HelpTopic(tesk_.m_deviceKind));
    return true;
}

// The order of the push_back calls is the order of the buttons on screen, so IDC_CLOSE has to be
// added last.
bool CdlgPermanentMemory::OnInitDialog() {
    shown_ = {IDC_SAVE_PARAMETERS, IDC_RESTORE_DEFAULTS};
    const int kind = tesk_.m_deviceKind;
    if (kind == CTesk::kKindAvr) {
        shown_.push_back(IDC_RELOAD_ALL);
        shown_.push_back(IDC_SAVE_PROGRAM);
        // The same button serves another purpose on this kind, so it is renamed here, before the
        // widths are measured below. OnCommand tests the kind again to run the matching command.
        SetItemText(IDC_SAVE_PROGRAM, "Save defaults");
        // Below access level 1 the button is still shown, but greyed.
        EnableItem(IDC_SAVE_PROGRAM, tesk_.m_accessLevel >= kAvrAccessLevelForDefaults);
    } else {
        if (tesk_.m_hasSystemManager && kind != CTesk::kKindSupply && kind != CTesk::kKindProgrammableUnit) {
            shown_.push_back(IDC_RELOAD_ALL);
            shown_.push_back(IDC_RELOAD_LOOPS);
            ITeskOwner* owner = tesk_.Owner();
            // Deleting the motor is offered only while the host link is open and the host online;
            // a device without an owner does not get the button.
            if (owner && owner->HostLinkOpen() && owner->HostOnline()) shown_.push_back(IDC_DELETE_MOTOR);
        }
        if (tesk_.m_programInFlash && tesk_.VmChannel().ExtraWord() < 1) {
            shown_.push_back(IDC_SAVE_PROGRAM);
            EnableItem(IDC_SAVE_PROGRAM, true);
        }
    }
    shown_.push_back(IDC_CLOSE);
    // One row per shown button, Close last, the dialog fitted to them.
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(7);
    const QRect size = MapDialogRect(QRect(0, 0, kButtonWidthDu, kButtonHeightDu));
    // All buttons share one width: the template width, or the longest caption plus 24 pixels if
    // that is larger. With a template width of 200 pixels and a 210 pixel caption, every button
    // becomes 234 wide.
    int width = size.width();
    for (int id : shown_)
        width = std::max(width, GetItem(id)->fontMetrics().horizontalAdvance(Q(GetItemText(id))) + 24);
    for (int id : shown_) {
        QWidget* button = GetItem(id);
        button->setFixedSize(width, size.height());
        layout->addWidget(button);
        button->show();
    }
    // Makes the dialog take the layout's size, so its height follows the number of buttons shown
    // and the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    return true;
}

// Returns the command's result for use as the dialog's result. The completion message appears only
// for 0; any other value is passed on without a message from here.
int CdlgPermanentMemory::RunSystemCommand(const char* command, const char* done, const char* caption) {
    const int result = tesk_.SystemManager().Execute(command, false, 0, false, nullptr);
    if (result == 0) platform::messageBox(done, caption, platform::MB_OK | platform::MB_ICONINFORMATION, GetSafeHwnd());
    return result;
}

bool CdlgPermanentMemory::OnCommand(int id, int notification) {
    if (notification != BN_CLICKED) return Dialog::OnCommand(id, notification);
    switch (id) {
    case IDC_SAVE_PARAMETERS:
        // The outcome is not passed on: the dialog ends with 0 whatever the save returns, unlike
        // the restore and reload buttons.
        tesk_.SaveParametersToEeprom(GetSafeHwnd());
        EndDialog(0);
        return true;
    case IDC_RESTORE_DEFAULTS: EndDialog(tesk_.RestoreDefaultParameters(GetSafeHwnd())); return true;
    case IDC_RELOAD_ALL:
        EndDialog(RunSystemCommand("SYS_CV_EE_LOAD", "Reload all parameters completed", "Reload all"));
        return true;
    case IDC_RELOAD_LOOPS:
        EndDialog(RunSystemCommand("SYS_CV_EE_LOAD_INIT_REG", "Reload loops parameters completed", "Reload loops"));
        return true;
    case IDC_DELETE_MOTOR:
        EndDialog(RunSystemCommand("SYS_CV_EE_RESTORE_NO_MOTOR",
                                   "Delete motor and restore all default parameters completed", "Restore no motor"));
        return true;
    case IDC_SAVE_PROGRAM:
        if (tesk_.m_deviceKind == CTesk::kKindAvr) {
            tesk_.UnlockDevice();  // its outcome shows in the command's own result
            // Success and failure are both reported here, since the dialog ends with 0 in either
            // case and the caller cannot tell them apart.
            const bool ok = tesk_.SystemManager().Execute("SYS_CV_EE_SAVE_DEFAULTS", false, 0, false, nullptr) == 0;
            platform::messageBox(
                std::string("Save current values as default") + (ok ? " completed" : " failed. "), "Save defaults",
                platform::MB_OK | (ok ? platform::MB_ICONINFORMATION : platform::MB_ICONEXCLAMATION), GetSafeHwnd());
        } else {
            const bool ok = tesk_.SaveProgramToEeprom() == 0;
            platform::messageBox(ok ? "Program successfully saved" : "Save program error", "Permanent memory",
                                 platform::MB_OK | (ok ? platform::MB_ICONINFORMATION : platform::MB_ICONEXCLAMATION),
                                 GetSafeHwnd());
        }
        EndDialog(0);
        return true;
    case IDC_CLOSE: EndDialog(0); return true;
    default: return Dialog::OnCommand(id, notification);
    }
}

}  // namespace app
