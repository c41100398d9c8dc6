/*
 * Shows a message with a second text that can be folded away by changing the window's height.
 * Initialisation measures the two heights and fills the controls, then uses ToggleDetails to reach
 * the folded state. The Details button later calls the same method, so caption, flag and height
 * change together.
 */
#include "widgets/DlgMessageDetails.h"

#include "widgets/Bitmaps.h"

namespace widgets {

using namespace ui;

namespace {
const DialogItem kItems[] = {
    {IDOK, ItemKind::DefPushButton, "OK", 123, 36, 50, 14},
    {CdlgMessageDetails::IDC_DETAILS_BUTTON, ItemKind::PushButton, "Details", 239, 36, 50, 14},
    {CdlgMessageDetails::IDC_PICTURE, ItemKind::Picture, "", 8, 7, 21, 20},
    {CdlgMessageDetails::IDC_MESSAGE, ItemKind::Edit, "", 37, 5, 249, 29, ItemMultiLine | ItemReadOnly},
    {CdlgMessageDetails::IDC_DETAILS, ItemKind::Edit, "", 6, 58, 281, 37, ItemMultiLine | ItemReadOnly},
};
const DialogTemplate kTemplate{CdlgMessageDetails::IDD, "Title", 293, 97, "Microsoft Sans Serif", 8, false, kItems};
}  // namespace

CdlgMessageDetails::CdlgMessageDetails(const std::string& caption, const std::string& message,
                                       const std::string& details, int kind, QWidget* parent)
    : Dialog(parent), caption_(caption), message_(message), details_(details), kind_(kind) {
    CreateFromTemplate(kTemplate);
}

bool CdlgMessageDetails::OnInitDialog() {
    const QRect button = GetItem(IDC_DETAILS_BUTTON)->geometry();
    // Both heights must be known before the ToggleDetails call below, which sizes the window from
    // them.
    collapsedBottom_ = button.y() + button.height() + 8;
    // 293 by 97 repeats the template's size in dialog units; change the two together, or the open
    // pane is cut off or leaves a gap.
    fullHeight_ = MapDialogRect(QRect(0, 0, 293, 97)).height();
    setWindowTitle(QString::fromStdString(caption_));
    SetItemText(IDC_MESSAGE, message_);
    SetItemText(IDC_DETAILS, details_);
    // The information picture whatever the kind.
    SetItemPicture(IDC_PICTURE, LoadResourcePng(IDB_INFORMATION));
    // Starting from true makes the toggle end at false, which sets the folded height and the
    // "Details" caption.
    expanded_ = true;
    ToggleDetails();
    return true;
}

void CdlgMessageDetails::ToggleDetails() {
    expanded_ = !expanded_;
    SetItemText(IDC_DETAILS_BUTTON, expanded_ ? "Close details" : "Details");
    // The width stays; the window keeps its place.
    setFixedSize(width(), expanded_ ? fullHeight_ : collapsedBottom_);
}

bool CdlgMessageDetails::OnCommand(int id, int notification) {
    if (id == IDC_DETAILS_BUTTON && notification == BN_CLICKED) {
        ToggleDetails();
        return true;
    }
    return Dialog::OnCommand(id, notification);
}

}  // namespace widgets
