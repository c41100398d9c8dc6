/*
 * Shows a small dialog with one title field and repeats it until the title is new. The dialog
 * itself refuses only an empty text; AskNewUserMotorTitle checks the accepted title through
 * `exists` and opens a fresh dialog after a clash.
 */
#include "tuning/DlgNewUserMotor.h"

#include "platform/UserPrompt.h"

namespace tuning {

using namespace ui;

namespace {
const DialogItem kItems[] = {
    {0, ItemKind::Static, "New motor title:", 7, 9, 60, 8},
    {CdlgNewUserMotor::IDC_TITLE, ItemKind::Edit, "", 70, 7, 140, 12},
    {IDOK, ItemKind::DefPushButton, "OK", 104, 28, 50, 14},
    {IDCANCEL, ItemKind::PushButton, "Cancel", 160, 28, 50, 14},
};
const DialogTemplate kTemplate{
    CdlgNewUserMotor::IDD, "New user motor", 217, 48, "Microsoft Sans Serif", 8, true, kItems};
}  // namespace

CdlgNewUserMotor::CdlgNewUserMotor(QWidget* parent) : Dialog(parent) { CreateFromTemplate(kTemplate); }

bool CdlgNewUserMotor::OnInitDialog() {
    SetItemText(IDC_TITLE, m_title);
    // The focus is set by hand here, so false is returned, following the MFC convention for
    // OnInitDialog.
    SetFocusItem(IDC_TITLE);
    return false;
}

void CdlgNewUserMotor::OnOK() {
    m_title = GetItemText(IDC_TITLE);
    if (m_title.empty()) {
        platform::messageBox("Title Missing", "New user motor", platform::MB_OK | platform::MB_ICONERROR,
                             GetSafeHwnd());
        return;
    }
    m_accepted = m_title;
    EndDialog(IDOK);
}

// A cancel returns the empty string, which cannot be mistaken for a title because OnOK refuses
// empty text. The loop has no limit: it ends with a cancel or a title for which `exists` is false.
std::string AskNewUserMotorTitle(QWidget* parent, const std::function<bool(const std::string&)>& exists) {
    std::string text;
    for (;;) {
        CdlgNewUserMotor dialog(parent);
        dialog.m_title = text;
        if (dialog.DoModal() != IDOK) return {};
        if (!exists(dialog.m_accepted)) return dialog.m_accepted;
        platform::messageBox("Existing motor; a different title (name) is required", "Add new motor",
                             platform::MB_OK | platform::MB_ICONEXCLAMATION);
        // Asked again with the entered text in the field.
        text = dialog.m_accepted;
    }
}

}  // namespace tuning
