/*
 * Runs a message dialog whose result joins the chosen button and the state of the tick box in one
 * number. The constructor builds the controls, SetMessage stores the texts, and initialisation and
 * showing copy them into the window. Buttons, Enter and Escape all finish through EndWith, so the
 * box is read in one place.
 */
#include "widgets/DlgMessageBox.h"

#include <QPushButton>

#include "widgets/Bitmaps.h"
#include "platform/UserPrompt.h"

namespace widgets {

using namespace ui;

namespace {
// Ok overlaps both Yes and No in this layout, so it must not be visible together with them;
// OnShowWindow makes the choice.
const DialogItem kItems[] = {
    {CdlgMessageBox::IDC_PICTURE, ItemKind::Picture, "", 8, 6, 21, 20},
    {CdlgMessageBox::IDC_MESSAGE, ItemKind::Edit, "", 42, 4, 272, 43, ItemMultiLine | ItemReadOnly | ItemVScroll},
    {CdlgMessageBox::IDC_DONT_SHOW, ItemKind::CheckBox, "Don't show this message again", 11, 51, 150, 10},
    {CdlgMessageBox::IDC_YES, ItemKind::DefPushButton, "Yes", 190, 50, 50, 14},
    {CdlgMessageBox::IDC_OK, ItemKind::PushButton, "Ok", 224, 50, 50, 14, ItemHidden},
    {CdlgMessageBox::IDC_NO, ItemKind::PushButton, "No", 256, 50, 50, 14},
};
const DialogTemplate kTemplate{CdlgMessageBox::IDD, "Message Title", 323, 66, "Microsoft Sans Serif", 8, true, kItems};
}  // namespace

CdlgMessageBox::CdlgMessageBox(unsigned type, QWidget* parent) : Dialog(parent), type_(type) {
    CreateFromTemplate(kTemplate);
}

// Only stores the values. The message and tick are copied at initialisation and the caption at
// showing, so call this before the dialog runs.
void CdlgMessageBox::SetMessage(const std::string& text, const std::string& caption, bool dontShowAgain) {
    message_ = text;
    caption_ = caption;
    dontShowAgain_ = dontShowAgain;
}

bool CdlgMessageBox::OnInitDialog() {
    SetItemPicture(IDC_PICTURE, LoadResourcePng(IDB_WARNING));
    SetItemText(IDC_MESSAGE, message_);
    CheckItem(IDC_DONT_SHOW, dontShowAgain_ ? BST_CHECKED : BST_UNCHECKED);
    return true;
}

void CdlgMessageBox::OnShowWindow(bool show) {
    if (!show) return;
    const bool yesNo = type_ == static_cast<unsigned>(platform::kMessageTypeYesNo);
    ShowItem(IDC_OK, !yesNo);
    ShowItem(IDC_YES, yesNo);
    ShowItem(IDC_NO, yesNo);
    setWindowTitle(QString::fromStdString(caption_));
    // This comes after the buttons were shown or hidden, so focus goes to a No button already in
    // its final state.
    if (motion_) {
        SetDefID(IDC_NO);
        SetFocusItem(IDC_NO);
        // Drawn as the default only: Enter is routed by the dialog.
        if (auto* no = Item<QPushButton>(IDC_NO)) no->setDefault(true);
    }
}

void CdlgMessageBox::EndWith(int clearCode) {
    dontShowAgain_ = IsItemChecked(IDC_DONT_SHOW) == BST_CHECKED;
    // The button codes are even, which leaves the lowest bit for the tick: Yes is 6, and 7 when
    // ticked.
    EndDialog(clearCode + (dontShowAgain_ ? 1 : 0));
}

bool CdlgMessageBox::OnCommand(int id, int notification) {
    if (notification == BN_CLICKED) {
        switch (id) {
        case IDC_YES: EndWith(platform::kMessageYes); return true;
        case IDC_NO: EndWith(platform::kMessageNo); return true;
        case IDC_OK: EndWith(platform::kMessageOk); return true;
        default: break;
        }
    }
    return Dialog::OnCommand(id, notification);
}

// In a motion question Enter must not confirm, so it gives the No code there.
void CdlgMessageBox::OnOK() { EndWith(motion_ ? platform::kMessageNo : platform::kMessageYes); }
void CdlgMessageBox::OnCancel() { EndWith(platform::kMessageNo); }

}  // namespace widgets
