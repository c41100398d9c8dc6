/*
 * Asks whether to write and recalculate, only write, or cancel, with a picture chosen by the icon
 * kind. The owner fills the public message and icon fields before the dialog runs, because
 * initialisation copies them into the controls once. The write-only button ends the dialog here
 * with its own code, while other commands go to the base class.
 */
#include "widgets/DlgMessageNB.h"

#include "widgets/Bitmaps.h"
#include "platform/UserPrompt.h"

namespace widgets {

using namespace ui;

namespace {
const DialogItem kItems[] = {
    {IDOK, ItemKind::DefPushButton, "Write and recalculate", 7, 45, 89, 14},
    {CDlgMessageNB::IDC_WRITE_ONLY, ItemKind::PushButton, "Write only", 117, 45, 89, 14},
    {IDCANCEL, ItemKind::PushButton, "Cancel", 227, 45, 89, 14},
    {CDlgMessageNB::IDC_PICTURE, ItemKind::Picture, "", 7, 7, 21, 20},
    {CDlgMessageNB::IDC_TEXT, ItemKind::Edit, "", 40, 7, 277, 35, ItemMultiLine | ItemReadOnly},
};
const DialogTemplate kTemplate{CDlgMessageNB::IDD, "Write", 324, 66, "MS Sans Serif", 8, true, kItems};

int pictureOfIconKind(int kind) {
    switch (kind) {
    case platform::kIconKindError: return IDB_ERROR;
    case platform::kIconKindWarning: return IDB_WARNING;
    case platform::kIconKindInformation: return IDB_INFORMATION;
    // Zero stands for no picture, so an unknown kind passes a null image on instead of loading a
    // resource.
    default: return 0;
    }
}
}  // namespace

CDlgMessageNB::CDlgMessageNB(QWidget* parent) : Dialog(parent) { CreateFromTemplate(kTemplate); }

bool CDlgMessageNB::OnInitDialog() {
    SetItemText(IDC_TEXT, m_strMessage);
    const int picture = pictureOfIconKind(m_nIconKind);
    SetItemPicture(IDC_PICTURE, picture ? LoadResourcePng(picture) : QImage());
    return true;
}

bool CDlgMessageNB::OnCommand(int id, int notification) {
    if (id == IDC_WRITE_ONLY && notification == BN_CLICKED) {
        EndDialog(platform::kMessageWriteOnly);
        return true;
    }
    return Dialog::OnCommand(id, notification);
}

}  // namespace widgets
