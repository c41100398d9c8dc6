/*
 * Shows a titled warning with OK, Cancel and a Help button. The help functions are not held by the
 * dialog but in one shared pair that SetHelpHooks installs, so the program can set them once
 * before dialogs are used. Initialisation fills the controls, and showing moves the default to
 * Cancel for a motion question.
 */
#include "widgets/DlgMsgSafePlc.h"

#include <QPushButton>

#include "widgets/Bitmaps.h"
#include "platform/StrPrintf.h"

namespace widgets {

using namespace ui;

namespace {
const DialogItem kItems[] = {
    {IDOK, ItemKind::DefPushButton, "OK", 91, 90, 50, 14},
    {IDCANCEL, ItemKind::PushButton, "Cancel", 155, 90, 50, 14},
    {CDlgMsgSafePlc::IDC_HELP_BUTTON, ItemKind::PushButton, "Help", 7, 90, 50, 14},
    {CDlgMsgSafePlc::IDC_PICTURE, ItemKind::Picture, "", 7, 7, 21, 20},
    {CDlgMsgSafePlc::IDC_TITLE, ItemKind::Static, "", 51, 7, 202, 8, ItemNoWrap},
    {CDlgMsgSafePlc::IDC_TEXT, ItemKind::Static, "", 51, 18, 202, 71},
};
const DialogTemplate kTemplate{
    CDlgMsgSafePlc::IDD, "System manager", 260, 111, "Microsoft Sans Serif", 8, false, kItems};

struct HelpHooks {
    std::function<std::string()> currentHelpFile;
    std::function<void(const std::string&)> showTopic;
};
// The function-local static is created at first use, so the hooks can be set during start-up
// whatever the order of other static objects.
HelpHooks& helpHooks() {
    static HelpHooks hooks;
    return hooks;
}
}  // namespace

CDlgMsgSafePlc::CDlgMsgSafePlc(int kind, const std::string& title, const std::string& text, QWidget* parent)
    : Dialog(parent), kind_(kind), title_(title), text_(text) {
    CreateFromTemplate(kTemplate);
}

void CDlgMsgSafePlc::SetHelpHooks(std::function<std::string()> currentHelpFile,
                                  std::function<void(const std::string&)> showTopic) {
    // Both hooks are replaced together; passing an empty function removes that one.
    helpHooks() = {std::move(currentHelpFile), std::move(showTopic)};
}

bool CDlgMsgSafePlc::OnInitDialog() {
    SetItemPicture(IDC_PICTURE, LoadResourcePng(IDB_WARNING));
    SetItemText(IDC_TITLE, title_);
    SetItemText(IDC_TEXT, text_);
    return true;
}

void CDlgMsgSafePlc::OnShowWindow(bool show) {
    // Without the motion flag the template's default, OK, stays in place.
    if (!show || !motion_) return;
    SetDefID(IDCANCEL);
    SetFocusItem(IDCANCEL);
    // Drawn as the default only: Enter is routed by the dialog.
    if (auto* cancel = Item<QPushButton>(IDCANCEL)) cancel->setDefault(true);
}

bool CDlgMsgSafePlc::OnCommand(int id, int notification) {
    if (id == IDC_HELP_BUTTON && notification == BN_CLICKED) {
        const HelpHooks& hooks = helpHooks();
        // With no topic function the click is still handled but shows nothing. A missing file
        // function only leaves the file name in the topic empty. The dialog stays open either way.
        if (hooks.showTopic) {
            const std::string file = hooks.currentHelpFile ? hooks.currentHelpFile() : std::string();
            hooks.showTopic(strprintf(kHelpTopic, file.c_str()));
        }
        return true;
    }
    return Dialog::OnCommand(id, notification);
}

}  // namespace widgets
