#pragma once
// Fixed-colour captions and value fields: `CLabelColor`, `CStColor`, `CStaticColor`, `CEditColor`
// and `PCtrlEdit`. Colours are colour references (0x00BBGGRR).
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <string>

#include "ui/Dialog.h"
#include "ui/TextSink.h"
#include "ui/WinTypes.h"

namespace widgets {

using ui::COLORREF;

// A caption label painted in its own colours, also while disabled.
class CLabelColor : public QLabel {
    Q_OBJECT
public:
    explicit CLabelColor(QWidget* parent = nullptr);

    int m_nId = 1001;
    COLORREF m_crBkColor = 0;                          // text background, set by the owner
    COLORREF m_crTextColor = 0;                        // text colour, set by the owner
    COLORREF m_crBrushColor = ui::RGB(255, 255, 255);  // the brush made at creation
    COLORREF m_crText = 0;                             // kept for the owner; the label's drawing does not read it

    // Creates the label over the rectangle (parent client coordinates) and registers it under `id`
    // when the parent is a dialog. The brush colour is taken now; later changes do not remake it.
    bool Create(const std::string& text, Qt::Alignment alignment, const QRect& rect, QWidget* parent, int id);
    COLORREF BrushColor() const { return brush_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    COLORREF brush_ = ui::RGB(255, 255, 255);
};

// The coloured frame that `CEditColor` draws around its edit. Its colour applies only while enabled.
class CStColor : public QFrame {
    Q_OBJECT
public:
    explicit CStColor(QWidget* parent = nullptr);
    COLORREF m_crBkColor = ui::RGB(255, 255, 255);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A sunken value field centred both ways that takes the place of a placeholder item.
class CStaticColor : public QLabel {
    Q_OBJECT
public:
    explicit CStaticColor(QWidget* parent = nullptr);

    bool CreateAtDlgItem(ui::Dialog* parent, int id, COLORREF text, COLORREF back);
    // The placeholder's size with its top-left corner at (x, y); blue on white.
    bool CreateAtPosition(ui::Dialog* parent, int id, int x, int y);
    // The placeholder's left, width and height with the top at `top`; blue on white.
    bool CreateAtTop(ui::Dialog* parent, int id, int top);

    COLORREF m_crBkColor = ui::RGB(255, 255, 255);
    COLORREF m_crTextColor = ui::RGB(0, 0, 255);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool CreateOver(ui::Dialog* parent, int id, const QRect& rect, COLORREF text, COLORREF back);
};

// A read-only centred value field inside a sunken white frame; when its text does not fit, the
// pointer resting on it shows the whole text as a tooltip. The frame has the placeholder's id, the
// edit that id + 1234.
class CEditColor : public QLineEdit, public ui::TextSink {
    Q_OBJECT
public:
    static constexpr int kEditIdOffset = 1234;

    explicit CEditColor(QWidget* parent = nullptr);

    bool Create(const QRect& rect, ui::Dialog* parent, int id);
    bool CreateAtDlgItem(ui::Dialog* parent, int placeholderId);
    // Moves frame and edit together so that the edit's top-left lands on (x, y); sizes are kept.
    void SetWindowPos(int x, int y);

    void SetWindowText(const std::string& text) override;
    std::string GetWindowText() const override { return text().toStdString(); }

    bool IsOverflowing() const { return m_bOverflow; }
    CStColor& Frame() { return m_frame; }
    QSize FrameSize() const { return m_frameSize; }
    // The tooltip the pointer at `point` (edit coordinates) would show; empty for none.
    QString ToolTipAt(const QPoint& point) const;

    COLORREF m_crBkColor = ui::RGB(255, 255, 255);
    COLORREF m_crTextColor = ui::RGB(0, 0, 255);

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void ApplyColours();

    CStColor m_frame;
    QSize m_frameSize;
    bool m_bOverflow = false;
};

// An edit with a sunken client edge (the fieldbus layout pages).
class PCtrlEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit PCtrlEdit(QWidget* parent = nullptr) : QLineEdit(parent) { setFrame(true); }
};

}  // namespace widgets
