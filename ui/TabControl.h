#pragma once
// The tab control of dialogs and sheets: a tab bar that reports TCN_SELCHANGING / TCN_SELCHANGE to
// its dialog when the user changes the tab (click, arrow keys), and not when the program selects one.
// A click is refused when the control itself (OnSelChanging) or the dialog answers non-zero.
#include <QTabBar>
#include <string>

#include "ui/Dialog.h"

namespace ui {

class TabControl : public QTabBar, public NotifySource {
    Q_OBJECT
public:
    explicit TabControl(QWidget* parent = nullptr);

    int InsertItem(int index, const std::string& text);
    bool DeleteItem(int index);
    void DeleteAllItems();
    int GetItemCount() const { return count(); }
    std::string GetItemText(int index) const;
    int GetCurSel() const { return currentIndex(); }
    // Programmatic selection: no notification. Returns the previous selection, -1 for a bad index.
    int SetCurSel(int index);
    // The tab under a point in client coordinates, -1 for none.
    int HitTest(const QPoint& point) const { return tabAt(point); }
    QRect GetItemRect(int index) const { return tabRect(index); }
    // Owner drawing: the frame of each tab is drawn by the style, its caption by DrawItem.
    void SetOwnerDraw(bool ownerDraw);
    bool IsOwnerDraw() const { return ownerDraw_; }

    // Asks the dialog: TCN_SELCHANGING, then selects and sends TCN_SELCHANGE. `vetoBelowZeroOnly`
    // makes only a negative answer stop the change (programmatic requests), otherwise any non-zero.
    bool RequestSelect(int index, bool vetoBelowZeroOnly);
    LRESULT NotifyParent(int code);

protected:
    // The control's own answer to a selection change the user asked for (the reflected
    // TCN_SELCHANGING): true refuses. `point` is the mouse position, or (-1,-1) for the keyboard.
    virtual bool OnSelChanging(const QPoint& point) {
        (void)point;
        return false;
    }
    // A key that reaches the control; true when consumed. The default moves to the next or
    // previous tab for the right and left arrows.
    virtual bool OnKeyDown(int key);
    // Caption of one owner-drawn tab.
    virtual void DrawItem(QPainter& painter, int index, const QRect& rect, bool selected);

    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool ownerDraw_ = false;
    int programSelect_ = 0;
};

}  // namespace ui
