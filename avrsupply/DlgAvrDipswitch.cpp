/*
 * Shows a switch picture inside a group box and, beside it, a title and a value label for each
 * function that the layout places. LoadFunctions must come before CreateChild, because
 * OnInitDialog builds the labels once from the functions stored by then. SetValue then turns a
 * number into switch positions and label texts, and OnDestroy removes the labels.
 */
#include "avrsupply/DlgAvrDipswitch.h"

#include <QGroupBox>

namespace avrsupply {

namespace {

const ui::DialogItem kDipItems[] = {
    {CDlgAvrDipswitch::IDC_GROUP, ui::ItemKind::GroupBox, "", 0, 2, 225, 78},
    {CDlgAvrDipswitch::IDC_BAND, ui::ItemKind::Static, "Output voltage:", 5, 15, 215, 11, ui::ItemHidden},
    {CDlgAvrDipswitch::IDC_COLUMN, ui::ItemKind::Static, "External reference:", 128, 28, 92, 11,
     ui::ItemHidden | ui::ItemCenter},
};
const ui::DialogTemplate kDipTemplate = {CDlgAvrDipswitch::IDD, "", 225, 82, "MS Shell Dlg", 8, false, kDipItems};

// Right and bottom lie one past the last pixel, unlike QRect::right(): left 5 and width 215 give
// 220 here, where QRect::right() returns 219.
dipswitch::Rect ToRect(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }
QRect ToQRect(const dipswitch::Rect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

}  // namespace

CDlgAvrDipswitch::CDlgAvrDipswitch(QWidget* parent) : ui::Dialog(parent) {}

CDlgAvrDipswitch::~CDlgAvrDipswitch() = default;

void CDlgAvrDipswitch::LoadFunctions(const std::string& title, const CXmlNode* dipSwitch) {
    m_title = title;
    m_functions = dipswitch::LoadFunctions(dipSwitch);
}

void CDlgAvrDipswitch::CreateChild(QWidget* parent) {
    CreateFromTemplate(kDipTemplate);
    // After the template, which makes a window of it.
    MakeChildOf(parent);
    Create();
}

bool CDlgAvrDipswitch::OnInitDialog() {
    auto* group = Item<QGroupBox>(IDC_GROUP);
    group->setTitle(QString::fromStdString(m_title));
    m_picture.LoadImages();
    const QRect box = group->geometry();
    m_picture.Create(this, QPoint(box.left() + 5, box.top() + box.height() - 5 - m_picture.m_nBlockHeight));
    // The picture shows the value 0 until the first value comes.
    m_picture.DrawSwitches(0);
    // Built on the first creation and kept for later ones; the pixel size set here replaces the 8
    // points of the dialog font.
    if (m_font.family().isEmpty() || m_font.pixelSize() != 14) {
        m_font = ui::DialogFont("MS Shell Dlg", 8);
        m_font.setPixelSize(14);
        m_font.setWeight(QFont::Normal);
    }
    const QRect band = GetItem(IDC_BAND)->geometry(), column = GetItem(IDC_COLUMN)->geometry();
    const std::vector<dipswitch::LabelPlace> places =
        dipswitch::LayoutLabels(m_functions, ToRect(band), ToRect(column));
    // Label i belongs to m_functions[i]; SetValue relies on this shared index.
    for (size_t i = 0; i < places.size(); ++i) {
        Labels labels;
        labels.title = new QLabel(QString::fromStdString(m_functions[i].title), this);
        labels.title->setGeometry(ToQRect(places[i].title));
        labels.title->setAlignment(i == 0 ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
        labels.title->setFont(m_font);
        labels.title->show();
        labels.value = new widgets::CStaticColor(this);
        labels.value->m_crBkColor = kValueBack;
        labels.value->m_crTextColor = kValueText;
        labels.value->setGeometry(ToQRect(places[i].value));
        labels.value->setAlignment(Qt::AlignCenter);
        labels.value->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        labels.value->setFont(m_font);
        labels.value->show();
        m_labels.push_back(labels);
    }
    return true;
}

void CDlgAvrDipswitch::SetValue(uint32_t value) {
    // m_drawn lets the first call through even for 0, which already equals the initial m_value.
    if (value != m_value || !m_drawn) {
        m_value = value;
        m_drawn = true;
        m_picture.DrawSwitches(value);
    }
    for (size_t i = 0; i < m_labels.size(); ++i) {
        // With no text for the value, the label keeps its last one.
        const std::string* text = dipswitch::TextFor(m_functions[i], value);
        if (text && m_labels[i].value->text().toStdString() != *text)
            m_labels[i].value->setText(QString::fromStdString(*text));
    }
}

void CDlgAvrDipswitch::OnDestroy() {
    // The labels are children of the dialog, but may be deleted ahead of it: Qt takes a deleted
    // child off its parent's list. Clearing m_labels then makes TitleLabel and ValueLabel return
    // null.
    for (Labels& labels : m_labels) {
        delete labels.title;
        delete labels.value;
    }
    m_labels.clear();
}

}  // namespace avrsupply
