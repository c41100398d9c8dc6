/*
 * Shows a warning that, as a question, can be answered Yes only after a box is ticked.
 * Initialisation prepares the picture, the bold font, the folded height and the label that stands
 * in for the hidden message edit. Showing the dialog then picks the buttons for its type and fills
 * in the texts. The details pane opens and closes by doubling and halving the window's height, so
 * those two steps have to alternate.
 */
#include "widgets/DlgMessageStrong.h"

#include "widgets/Bitmaps.h"
#include "widgets/ColorControls.h"
#include "platform/UserPrompt.h"

namespace widgets {

using namespace ui;

namespace {
// Yes starts disabled to match the unticked box. Ok overlaps Yes and No, so OnShowWindow shows
// either Ok or the other two.
const DialogItem kItems[] = {
    {CdlgMessageStrong::IDC_CONFIRM, ItemKind::CheckBox,
     "I have understood this message and agree to continue (check me to enable the yes button)", 10, 44, 169, 21,
     ItemMultiLine},
    {CdlgMessageStrong::IDC_YES, ItemKind::DefPushButton, "Yes", 190, 50, 37, 14, ItemDisabled},
    {CdlgMessageStrong::IDC_NO, ItemKind::PushButton, "No", 238, 50, 37, 14},
    {CdlgMessageStrong::IDC_OK, ItemKind::PushButton, "Ok", 224, 50, 37, 14, ItemHidden},
    {CdlgMessageStrong::IDC_DETAILS_OPEN, ItemKind::PushButton, "Details...", 291, 50, 37, 14},
    {CdlgMessageStrong::IDC_DETAILS_CLOSE, ItemKind::PushButton, "Close details", 146, 128, 51, 18},
    {CdlgMessageStrong::IDC_MESSAGE, ItemKind::Edit, "", 42, 8, 293, 36,
     ItemMultiLine | ItemReadOnly | ItemCenter | ItemHidden},
    {CdlgMessageStrong::IDC_PICTURE, ItemKind::Picture, "", 11, 16, 21, 20},
    {CdlgMessageStrong::IDC_DETAILS, ItemKind::Edit, "", 14, 76, 312, 44, ItemMultiLine | ItemReadOnly | ItemCenter},
};
const DialogTemplate kTemplate{
    CdlgMessageStrong::IDD, "Message title", 336, 151, "Microsoft Sans Serif", 8, true, kItems};
}  // namespace

CdlgMessageStrong::CdlgMessageStrong(const std::string& caption, const std::string& message, const std::string& details,
                                     int type, QWidget* parent)
    : Dialog(parent), caption_(caption), message_(message), details_(details), type_(type) {
    CreateFromTemplate(kTemplate);
}

CdlgMessageStrong::~CdlgMessageStrong() = default;

bool CdlgMessageStrong::OnInitDialog() {
    SetItemPicture(IDC_PICTURE, LoadResourcePng(IDB_WARNING));
    // Arial bold of cell height 14: its character height is about 12 pixels.
    bold_ = DialogFont("Arial", 9);
    // A pixel size replaces the point size given above, so the text height no longer follows the
    // screen's resolution.
    bold_.setPixelSize(12);
    bold_.setBold(true);
    setWindowTitle(QString::fromStdString(caption_));
    // Half the template's height hides the details; a second initialisation starts again from it.
    setFixedSize(width(), MapDialogRect(QRect(0, 0, 336, 151)).height() / 2);
    // Goes with the folded height: the button has to work again if an earlier run ended with the
    // pane open.
    EnableItem(IDC_DETAILS_OPEN, true);

    // The hidden edit marks the place of the message; a white label with black text shows it.
    QWidget* placeholder = GetItem(IDC_MESSAGE);
    // Made only once, so a second initialisation reuses the label instead of stacking another on
    // top. The dialog is its Qt parent and deletes it.
    if (!label_) {
        label_ = new CLabelColor(this);
        label_->m_nId = IDC_MESSAGE;
        // The colours are set before Create because the brush colour is read there and not again.
        label_->m_crBkColor = RGB(255, 255, 255);
        label_->m_crTextColor = RGB(0, 0, 0);
        label_->m_crBrushColor = RGB(255, 255, 255);
        label_->m_crText = RGB(0, 0, 0);
        // "Message" is just a first text; OnShowWindow replaces it with the real one.
        label_->Create("Message", Qt::AlignHCenter | Qt::AlignTop, placeholder->geometry(), this, IDC_MESSAGE);
        label_->setWordWrap(true);
    }
    label_->setFont(bold_);
    label_->show();
    return true;
}

void CdlgMessageStrong::OnShowWindow(bool show) {
    if (!show) return;
    const bool yesNo = type_ == platform::kMessageTypeYesNo;
    ShowItem(IDC_OK, !yesNo);
    ShowItem(IDC_NO, yesNo);
    ShowItem(IDC_YES, yesNo);
    // The confirmation box serves only to unlock Yes, so it is hidden along with it in a notice.
    ShowItem(IDC_CONFIRM, yesNo);
    if (label_) label_->setText(QString::fromStdString(message_));
    setWindowTitle(QString::fromStdString(caption_));
    SetItemText(IDC_DETAILS, details_);
}

bool CdlgMessageStrong::OnCommand(int id, int notification) {
    if (notification != BN_CLICKED) return Dialog::OnCommand(id, notification);
    switch (id) {
    // Unticking the box disables Yes again, so the button follows the current state, not the first
    // tick.
    case IDC_CONFIRM: EnableItem(IDC_YES, IsItemChecked(IDC_CONFIRM) == BST_CHECKED); return true;
    case IDC_YES: EndDialog(platform::kMessageYes); return true;
    case IDC_NO: EndDialog(platform::kMessageNo); return true;
    case IDC_OK: EndDialog(platform::kMessageOk); return true;
    case IDC_DETAILS_OPEN:
        setFixedSize(width(), height() * 2);
        // Disabled while the pane is open, since another click would double the height again.
        EnableItem(IDC_DETAILS_OPEN, false);
        return true;
    case IDC_DETAILS_CLOSE:
        // Halving undoes the doubling exactly: a folded height of 120 opens to 240 and returns to
        // 120. The close button sits at 128 of 151 units, in the lower half that opening reveals.
        setFixedSize(width(), height() / 2);
        EnableItem(IDC_DETAILS_OPEN, true);
        return true;
    default: return Dialog::OnCommand(id, notification);
    }
}

}  // namespace widgets
