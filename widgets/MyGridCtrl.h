#pragma once
// `CMyGridCtrl`: the watch window's grid. It draws a small caption in its bottom-right corner, hands
// dropped and pasted text, cuts, scrolling and typed letters to its owner as numbered
// notifications, and restores a cell's text or reports an unchanged edit at the end of editing.
#include <QFont>
#include <string>

#include "ui/GridCtrl.h"
#include "ui/WinTypes.h"

namespace widgets {

// Notification codes to the owner.
enum : int {
    kGridTextDropped = 101,    // row: last drag-over row; text: the dropped text
    kGridTextPasted = 102,     // row: target row or -1; text: the clipboard text
    kGridCut = 103,            // focus cell; a non-zero answer keeps the texts
    kGridScrolled = 104,       // focus cell
    kGridEditUnchanged = 105,  // focus cell, after an unchanged edit of column 2
    kGridLetterTyped = 106,    // row passed to the edit request; column: the character code
};

class CMyGridCtrl : public ui::CGridCtrl {
    Q_OBJECT
public:
    explicit CMyGridCtrl(QWidget* parent = nullptr);

    std::string m_strRestoreText;
    bool m_bTypedStart = false;
    ui::COLORREF m_crCaption = ui::RGB(100, 100, 100);
    std::string m_strCaption;

    void GetVisibleRowRange(int* firstRow, int* lastRow) const;
    // State of the Edit-Paste command: enabled exactly when the clipboard offers text.
    bool CanPaste() const;
    const QFont& CaptionFont() const { return m_captionFont; }

    void OnEditCell(int row, int col, QPoint point, unsigned character) override;
    void OnEndEditCell(int row, int col, const std::string& text) override;
    void CutSelectedText() override;
    void OnEditPaste() override;
    bool OnDrop(const QMimeData* data, const QPoint& point) override;
    void OnVScroll(int code) override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void HandClipboardText(int row);
    QFont m_captionFont;
};

}  // namespace widgets
