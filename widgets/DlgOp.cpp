/*
 * Runs a progress window beside a long operation without blocking its caller. The status text is
 * stored first and reaches the screen when the window initialises or when a progress message
 * arrives, so the text must be set before the message that shows it. Completion closes the window
 * through OnOK, while Abort goes through a confirmation.
 */
#include "widgets/DlgOp.h"

#include "platform/UserPrompt.h"

namespace widgets {

using namespace ui;

namespace {
const DialogItem kItems[] = {
    {CDlgOp::IDC_PROGRESS, ItemKind::ProgressBar, "", 0, 33, 359, 9},
    {CDlgOp::IDC_STATUS, ItemKind::Static, "...", 0, 13, 359, 8, ItemCenter | ItemNoWrap},
    {IDCANCEL, ItemKind::PushButton, "Abort", 149, 48, 50, 14},
};
const DialogTemplate kTemplate{CDlgOp::IDD, "...", 360, 68, "Microsoft Sans Serif", 8, true, kItems};
}  // namespace

CDlgOp::CDlgOp(const std::string& title, QWidget* parent) : Dialog(parent), m_strTitle(title) {
    CreateFromTemplate(kTemplate);
    setModal(false);
}

void CDlgOp::CreateAndShow() {
    Create();
    show();
}

// Shows a status text stored before creation; a title of "Download" reads "Download... please
// wait".
bool CDlgOp::OnInitDialog() {
    SetItemText(IDC_STATUS, m_strStatus);
    setWindowTitle(QString::fromStdString(m_strTitle + "... please wait"));
    SetProgressPos(IDC_PROGRESS, 0);
    return true;
}

// Any other lParam changes nothing but still counts as handled with 1.
LRESULT CDlgOp::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_OP_PROGRESS) return Dialog::OnMessage(message, wParam, lParam);
    if (lParam == 0) {
        SetItemText(IDC_STATUS, m_strStatus);
        SetProgressPos(IDC_PROGRESS, static_cast<int>(wParam));
    } else if (lParam == 1) {
        OnOK();
    }
    return 1;
}

// Anything but Yes leaves the window open.
void CDlgOp::OnCancel() {
    const int answer = platform::messageBox("Abort all pending operations; confirm?", "Close",
                                            platform::MB_YESNO | platform::MB_ICONWARNING, GetSafeHwnd());
    if (answer == platform::IDYES) EndDialog(IDCANCEL);
}

}  // namespace widgets
