/*
 * Asks how to go on once the link to the device is lost and ends with one result code for the
 * button chosen. OnInitDialog greys Retry from the constructor's flag and OnOK reads that button
 * state back, so the flag is applied in one place. OnCommand ends the dialog for Reconnect and for
 * a confirmed Close, and hands other commands, Offline among them, to the base class.
 */
#include "app/DlgConnectRetry.h"

#include "app/Help.h"
#include "platform/AppFolders.h"
#include "platform/UserPrompt.h"

namespace app {

using namespace ui;

namespace {
const DialogItem kItems[] = {
    {CDlgConnectRetry::IDC_TEXT, ItemKind::Static, "", 7, 7, 226, 62},
    {CDlgConnectRetry::IDC_RETRY, ItemKind::DefPushButton, "Retry", 7, 76, 53, 14},
    {CDlgConnectRetry::IDC_OFFLINE, ItemKind::PushButton, "Offline", 64, 76, 53, 14},
    {CDlgConnectRetry::IDC_RECONNECT, ItemKind::PushButton, "Reconnect", 121, 76, 53, 14},
    {CDlgConnectRetry::IDC_CLOSE, ItemKind::PushButton, "Close", 180, 76, 53, 14},
};
const DialogTemplate kTemplate{
    CDlgConnectRetry::IDD, "Target disconnected", 240, 97, "Microsoft Sans Serif", 8, true, kItems};
}  // namespace

CDlgConnectRetry::CDlgConnectRetry(bool retryAllowed, QWidget* parent, int deviceKind)
    : Dialog(parent), retryAllowed_(retryAllowed), deviceKind_(deviceKind) {
    CreateFromTemplate(kTemplate);
}

// Kinds 1, 7 and 8 share one help file; other kinds, the default 0 included, get the second.
std::string CDlgConnectRetry::HelpTopic(int deviceKind) {
    return deviceKind == 1 || deviceKind == 7 || deviceKind == 8 ? "SolvaneHV.chm::/ch08s06.html"
                                                                 : "TeskDrive.chm::/ID_SECT_Sconnessione.html";
}

bool CDlgConnectRetry::OnHelpInfo() {
    OpenHelpTopic(HelpTopic(deviceKind_));
    return true;
}

bool CDlgConnectRetry::OnInitDialog() {
    SetItemText(IDC_TEXT, kText);
    EnableItem(IDC_RETRY, retryAllowed_);
    return true;
}

// A disabled Retry keeps the dialog open even when this is reached without a click on the button.
void CDlgConnectRetry::OnOK() {
    if (IsItemEnabled(IDC_RETRY)) EndDialog(platform::kConnectRetry);
}

bool CDlgConnectRetry::OnCommand(int id, int notification) {
    if (notification == BN_CLICKED && id == IDC_RECONNECT) {
        EndDialog(platform::kConnectReconnect);
        return true;
    }
    // No is the preselected answer, and true is returned for it too, so the click counts as
    // handled.
    if (notification == BN_CLICKED && id == IDC_CLOSE) {
        if (platform::messageBox("Exit program!", platform::kProductTitle,
                                 platform::MB_YESNO | platform::MB_ICONQUESTION | platform::MB_DEFBUTTON2,
                                 GetSafeHwnd()) == platform::IDYES)
            EndDialog(platform::kConnectClose);
        return true;
    }
    return Dialog::OnCommand(id, notification);
}

}  // namespace app
