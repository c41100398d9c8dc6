/*
 * Extends the base grid so that its owner can take part in editing, cutting, pasting, dropping and
 * scrolling. User actions arrive in the overrides, which either let the base grid act or send the
 * owner a notification, and some of the answers decide whether the action goes on. An edit runs
 * from OnEditCell to OnEndEditCell, linked by the typed-start flag and the restore text.
 */
#include "widgets/MyGridCtrl.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>

#include "ui/Dialog.h"

namespace widgets {

CMyGridCtrl::CMyGridCtrl(QWidget* parent)
    : CGridCtrl(parent), m_captionFont(ui::DialogFont("Microsoft Sans Serif", 7)) {}

void CMyGridCtrl::GetVisibleRowRange(int* firstRow, int* lastRow) const {
    const ui::CCellRange range = GetVisibleNonFixedCellRange();
    if (firstRow) *firstRow = range.minRow;
    if (lastRow) *lastRow = range.maxRow;
}

bool CMyGridCtrl::CanPaste() const {
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    return mime && mime->hasText();
}

// A valid cell starts an in-place edit unless it is read-only, cannot be brought into view, or the
// owner answers negatively. An invalid cell starts no edit here: an ASCII letter goes to the owner
// with its code in the column argument, so 'A' arrives as column 65.
void CMyGridCtrl::OnEditCell(int row, int col, QPoint point, unsigned character) {
    if (IsValid(row, col)) {
        if (!IsEditable() || (GetItemState(row, col) & ui::GVIS_READONLY) || !IsCellEditable(row, col)) return;
        EnsureVisible(row, col);
        if (GetCellRect(row, col).isNull()) return;
        if (SendMessageToParent(row, col, ui::GVN_BEGINLABELEDIT) < 0) return;
        StartInPlaceEditor(row, col, character);
        return;
    }
    const bool letter = (character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z');
    if (letter) {
        m_bTypedStart = true;
        SendMessageToParent(row, static_cast<int>(character), kGridLetterTyped);
    }
    (void)point;
}

void CMyGridCtrl::OnEndEditCell(int row, int col, const std::string& text) {
    // Compared before the base call, which may store the new text and make every edit look
    // unchanged.
    const bool unchanged = IsValid(row, col) && GetItemText(row, col) == text;
    CGridCtrl::OnEndEditCell(row, col, text);
    if (unchanged) {
        // The order matters for an unchanged text: a typed start reports the end of the edit,
        // otherwise a restore text is put back, and only without either is column 2 reported.
        if (m_bTypedStart) {
            SendMessageToParent(row, col, ui::GVN_ENDLABELEDIT);
        } else if (!m_strRestoreText.empty()) {
            SetItemText(row, col, m_strRestoreText);
        } else if (col == 2) {
            const ui::CCellID focus = GetFocusCell();
            SendMessageToParent(focus.row, focus.col, kGridEditUnchanged);
        }
    }
    // Cleared after every edit so that a typed start affects one edit only.
    m_bTypedStart = false;
}

// The owner is asked first; the base grid cuts only on a zero answer and when the grid is
// editable.
void CMyGridCtrl::CutSelectedText() {
    const ui::CCellID focus = GetFocusCell();
    if (SendMessageToParent(focus.row, focus.col, kGridCut) == 0 && IsEditable()) CGridCtrl::CutSelectedText();
}

void CMyGridCtrl::HandClipboardText(int row) {
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    if (!mime || !mime->hasText()) return;
    // A copy that lives for the call only.
    const std::string copy = mime->text().toStdString();
    SendMessageToParent(row, 0, kGridTextPasted, copy.c_str());
}

// The target is the top-left selected cell, or the focus cell without a selection. No valid target
// hands the text to the owner with row -1, and a cell outside column 2 hands it over with its own
// row. Only column 2 is pasted into the grid directly.
void CMyGridCtrl::OnEditPaste() {
    auto target = [this]() {
        const ui::CCellRange selected = GetSelectedCellRange();
        return selected.IsValid() ? selected.GetTopLeft() : GetFocusCell();
    };
    ui::CCellID cell = target();
    if (!IsValid(cell)) {
        HandClipboardText(-1);
        return;
    }
    // A cell being edited ends the paste here even if the focus widget is not a line edit, so the
    // text is not also sent elsewhere.
    auto pasteIntoEditor = [this](const ui::CCellID& c) {
        if (!IsItemEditing(c.row, c.col)) return false;
        if (auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget())) editor->paste();
        return true;
    };
    if (pasteIntoEditor(cell)) return;
    if (cell.col != 2) {
        HandClipboardText(cell.row);
        return;
    }
    if (!IsEditable()) return;
    cell = target();
    if (!IsValid(cell)) cell = GetTopLeftNonFixedCell();
    if (!IsValid(cell)) return;
    if (pasteIntoEditor(cell)) return;
    const QString text = QGuiApplication::clipboard()->text();
    if (!text.isEmpty()) PasteTextToGrid(cell, text.toStdString());
}

// The row comes from the last drag-over cell, not from the drop point. A negative answer refuses
// the drop.
bool CMyGridCtrl::OnDrop(const QMimeData* mime, const QPoint&) {
    if (!GetDragAndDrop() || !mime || !mime->hasText()) return false;
    const std::string copy = mime->text().toStdString();
    return SendMessageToParent(LastDragOverCell().row, 0, kGridTextDropped, copy.c_str()) >= 0;
}

void CMyGridCtrl::OnVScroll(int code) {
    CGridCtrl::OnVScroll(code);
    // The owner hears of the scroll after the base grid has handled it, and only for codes within
    // this range.
    if (code >= ui::SB_LINEUP && code <= ui::SB_THUMBPOSITION) {
        const ui::CCellID focus = GetFocusCell();
        SendMessageToParent(focus.row, focus.col, kGridScrolled);
    }
}

// Painted after the base grid so that the caption lies over the cells.
void CMyGridCtrl::paintEvent(QPaintEvent* event) {
    CGridCtrl::paintEvent(event);
    if (m_strCaption.empty()) return;
    QPainter painter(viewport());
    painter.setFont(m_captionFont);
    painter.setPen(ui::ToQColor(m_crCaption));
    painter.drawText(viewport()->rect(), Qt::AlignRight | Qt::AlignBottom | Qt::TextSingleLine,
                     QString::fromStdString(m_strCaption));
}

}  // namespace widgets
