/*
 * Paints labels, a frame and a read-only line edit in colours given as COLORREF values. A control
 * can take over a dialog placeholder: takePlaceholder hides it and yields its rectangle, and the
 * new control is registered under the same id. The labels and the frame read their colours while
 * painting, whereas CEditColor carries them in its palette and has to refresh that through
 * ApplyColours. CEditColor consists of two sibling widgets, m_frame and the edit above it, which
 * must be placed and moved together. When disabled, the controls other than CLabelColor fall back
 * to the standard look.
 */
#include "widgets/ColorControls.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

namespace widgets {

using ui::ToQColor;

namespace {
constexpr COLORREF kWhite = ui::RGB(255, 255, 255);
constexpr COLORREF kBlue = ui::RGB(0, 0, 255);

// The placeholder's rectangle in its parent, hidden; the placeholder stays in the dialog.
bool takePlaceholder(ui::Dialog* parent, int id, QRect* rect) {
    // A null parent is treated like an unknown id: the result is false and the rectangle stays
    // untouched.
    QWidget* placeholder = parent ? parent->GetItem(id) : nullptr;
    if (!placeholder) return false;
    *rect = placeholder->geometry();
    placeholder->hide();
    return true;
}
}  // namespace

// --- CLabelColor ---------------------------------------------------------------------------------

CLabelColor::CLabelColor(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }

bool CLabelColor::Create(const std::string& text, Qt::Alignment alignment, const QRect& rect, QWidget* parent, int id) {
    if (!parent) return false;
    setParent(parent);
    setText(QString::fromStdString(text));
    setAlignment(alignment);
    setGeometry(rect);
    // Painting uses this copy, so assigning m_crBrushColor afterwards does not by itself change
    // the background.
    brush_ = m_crBrushColor;
    m_nId = id;
    // Any widget may be the parent, but the id is registered only with a Dialog.
    if (auto* dialog = dynamic_cast<ui::Dialog*>(parent)) dialog->RegisterItem(id, this);
    // Qt hides a widget when setParent is called, so it has to be shown again.
    show();
    return true;
}

void CLabelColor::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), ToQColor(brush_));
    painter.setPen(ToQColor(m_crTextColor));
    // Opaque mode paints m_crBkColor behind the characters only; the rest of the label keeps the
    // brush colour filled in above.
    painter.setBackgroundMode(Qt::OpaqueMode);
    painter.setBackground(ToQColor(m_crBkColor));
    int flags = static_cast<int>(alignment());
    if (wordWrap()) flags |= Qt::TextWordWrap;
    painter.drawText(contentsRect(), flags, text());
}

// --- CStColor ------------------------------------------------------------------------------------

CStColor::CStColor(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(1);
}

void CStColor::paintEvent(QPaintEvent* event) {
    if (isEnabled()) {
        // The inner scope ends this painter before the base class opens its own on the same
        // widget. The frame is drawn afterwards, so the fill does not cover it.
        QPainter painter(this);
        painter.fillRect(rect(), ToQColor(m_crBkColor));
    }
    QFrame::paintEvent(event);
}

// --- CStaticColor --------------------------------------------------------------------------------

CStaticColor::CStaticColor(QWidget* parent) : QLabel(parent) {
    // The enabled state draws the text literally with drawText; plain format makes QLabel do the
    // same when disabled, instead of interpreting markup.
    setTextFormat(Qt::PlainText);
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(1);
    setAlignment(Qt::AlignCenter);
}

// Common last step of the CreateAt methods. The parent must not be null, which they know from a
// successful takePlaceholder.
bool CStaticColor::CreateOver(ui::Dialog* parent, int id, const QRect& rect, COLORREF text, COLORREF back) {
    m_crTextColor = text;
    m_crBkColor = back;
    setParent(parent);
    setGeometry(rect);
    setText(QString());
    parent->RegisterItem(id, this);
    show();
    return true;
}

bool CStaticColor::CreateAtDlgItem(ui::Dialog* parent, int id, COLORREF text, COLORREF back) {
    QRect rect;
    if (!takePlaceholder(parent, id, &rect)) return false;
    return CreateOver(parent, id, rect, text, back);
}

bool CStaticColor::CreateAtPosition(ui::Dialog* parent, int id, int x, int y) {
    QRect rect;
    if (!takePlaceholder(parent, id, &rect)) return false;
    // Moving, unlike setTopLeft, keeps the placeholder's size.
    rect.moveTopLeft(QPoint(x, y));
    return CreateOver(parent, id, rect, kBlue, kWhite);
}

bool CStaticColor::CreateAtTop(ui::Dialog* parent, int id, int top) {
    QRect rect;
    if (!takePlaceholder(parent, id, &rect)) return false;
    rect.moveTop(top);
    return CreateOver(parent, id, rect, kBlue, kWhite);
}

void CStaticColor::paintEvent(QPaintEvent* event) {
    if (!isEnabled()) {
        // Disabled: the system's colours.
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.fillRect(rect(), ToQColor(m_crBkColor));
    // Must follow the fill, which covers the whole widget including the border.
    drawFrame(&painter);
    painter.setPen(ToQColor(m_crTextColor));
    painter.drawText(contentsRect(), static_cast<int>(alignment()), text());
}

// --- CEditColor ----------------------------------------------------------------------------------

CEditColor::CEditColor(QWidget* parent) : QLineEdit(parent), m_frame(parent) {
    setReadOnly(true);
    setFrame(false);
    setAlignment(Qt::AlignCenter);
    // Both parts stay hidden until Create has given them a place.
    m_frame.hide();
    hide();
}

bool CEditColor::Create(const QRect& rect, ui::Dialog* parent, int id) {
    if (!parent) return false;
    m_frameSize = rect.size();
    m_crBkColor = kWhite;
    m_crTextColor = kBlue;
    m_frame.m_crBkColor = kWhite;

    m_frame.setParent(parent);
    m_frame.setGeometry(rect);
    m_frame.show();
    parent->RegisterItem(id, &m_frame);

    const QFontMetrics metrics(m_frame.font());
    const int textHeight = metrics.height();
    const QRect client = m_frame.contentsRect();
    // Border thickness per side: a 100 by 24 frame with a client area of 98 by 22 gives 1 both
    // ways.
    const int borderX = (rect.width() - client.width()) / 2;
    const int borderY = (rect.height() - client.height()) / 2;
    // Centres the text line, rounding half up: a client height of 22 and a text height of 15 give
    // 3.5 + 0.5 = 4. The cast truncates toward zero, so the gap turns negative only once the text
    // is at least 3 pixels too tall.
    const int gap = static_cast<int>((client.height() - textHeight) * 0.5 + 0.5);
    QRect edit;
    edit.setLeft(rect.left() + borderX);
    // QRect's right edge is inclusive, hence the -1: for width 100 and border 1 the edit spans
    // offsets 1 to 98.
    edit.setRight(rect.x() + rect.width() - borderX - 1);
    if (gap >= 0) {
        edit.setTop(rect.top() + gap + borderY);
        edit.setHeight(textHeight);
    } else {
        // The font is taller than the frame: fill it from the top border down.
        edit.setTop(rect.top() + borderY);
        edit.setBottom(rect.bottom());
    }
    setParent(parent);
    setGeometry(edit);
    ApplyColours();
    // The frame is a sibling covering the same area, so the edit has to lie above it.
    raise();
    show();
    // The plain id already belongs to the frame, so the edit needs one of its own.
    parent->RegisterItem(id + kEditIdOffset, this);
    return true;
}

bool CEditColor::CreateAtDlgItem(ui::Dialog* parent, int placeholderId) {
    QRect rect;
    if (!takePlaceholder(parent, placeholderId, &rect)) return false;
    return Create(rect, parent, placeholderId);
}

// The position is that of the edit; the frame keeps its offset. With the frame at (10,20) and the
// edit at (11,25), moving to (50,60) puts the frame at (49,55). Both old positions must be read
// before either widget moves.
void CEditColor::SetWindowPos(int x, int y) {
    const QPoint frameTopLeft = m_frame.geometry().topLeft();
    const QPoint editTopLeft = geometry().topLeft();
    m_frame.move(x + frameTopLeft.x() - editTopLeft.x(), y + frameTopLeft.y() - editTopLeft.y());
    move(x, y);
}

void CEditColor::SetWindowText(const std::string& text) {
    const QString q = QString::fromStdString(text);
    // Measured before the text is stored, on the edit's whole client width.
    m_bOverflow = QFontMetrics(font()).horizontalAdvance(q) > width();
    setText(q);
    // setText leaves the cursor at the end, which would scroll a long text to its tail; this shows
    // its beginning.
    setCursorPosition(0);
}

QString CEditColor::ToolTipAt(const QPoint& point) const {
    const bool inside =
        point.x() > 0 && point.x() < m_frameSize.width() && point.y() > 0 && point.y() < m_frameSize.height();
    // An empty result means no tip. The comparisons are strict, so for a width of 100 x must be 1
    // to 99.
    return m_bOverflow && inside ? text() : QString();
}

bool CEditColor::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        const QString tip = ToolTipAt(help->pos());
        if (tip.isEmpty()) {
            QToolTip::hideText();
            // Ignoring the event lets Qt offer it to the parent widget, even though true is
            // returned.
            e->ignore();
        } else {
            QToolTip::showText(help->globalPos(), tip, this);
        }
        return true;
    }
    return QLineEdit::event(e);
}

void CEditColor::changeEvent(QEvent* e) {
    QLineEdit::changeEvent(e);
    // setPalette raises a change event too; testing for EnabledChange keeps that from calling
    // ApplyColours again.
    if (e->type() == QEvent::EnabledChange) ApplyColours();
}

void CEditColor::ApplyColours() {
    // Starting from the default palette drops colours set earlier, so a disabled edit returns to
    // the standard ones.
    QPalette pal = QPalette();
    if (isEnabled()) {
        pal.setColor(QPalette::Base, ToQColor(m_crBkColor));
        pal.setColor(QPalette::Text, ToQColor(m_crTextColor));
    }
    setPalette(pal);
}

}  // namespace widgets
