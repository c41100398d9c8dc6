/*
 * Checks how the grid shares work with its owner: which keys, pastes, drops, scrolls and finished
 * edits it reports, and which it handles itself. A host dialog fills the grid and records the
 * notifications as comparable notes; the tests act on the grid and compare both the notes and the
 * cell texts. Column 2, the value column, is treated differently from the others when pasting and
 * when an edit ends unchanged.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>

#include "widgets/MyGridCtrl.h"
#include "testsupport/gui/GuiTest.h"

namespace {

using namespace widgets;
using namespace ui;

constexpr int kGridId = 4352;

struct Note {
    int code, row, col;
    std::string text;
    bool operator==(const Note&) const = default;
};

class WatchHost : public Dialog {
public:
    WatchHost() {
        resize(420, 200);
        grid.setParent(this);
        grid.setGeometry(0, 0, 420, 200);
        // Registering the grid gives it the id by which OnNotify tells its messages from others.
        RegisterItem(kGridId, &grid);
        grid.SetColumnCount(4);
        grid.SetRowCount(40);
        grid.SetFixedRowCount(1);
        const char* captions[] = {" Variable", " Type", " Value", " Quality"};
        for (int c = 0; c < 4; ++c) grid.SetItemText(0, c, captions[c]);
        for (int r = 1; r < 40; ++r) {
            grid.SetItemText(r, 0, "var" + std::to_string(r));
            grid.SetItemText(r, 2, std::to_string(r * 10));
        }
    }
    // A member and also a Qt child: it is destroyed before the QWidget base, and so has left the
    // child list before the base deletes its children.
    CMyGridCtrl grid;
    std::vector<Note> notes;
    LRESULT cutAnswer = 0;

protected:
    LRESULT OnNotify(NotifyHeader& header, bool& handled) override {
        if (header.idFrom != kGridId) return Dialog::OnNotify(header, handled);
        // Clicks are left out of the notes and return before the cast below, which holds for the
        // grid's own notifications.
        if (header.code == NM_CLICK) return 0;
        auto& nm = reinterpret_cast<NM_GRIDVIEW&>(header);
        notes.push_back({header.code, nm.iRow, nm.iColumn, nm.text ? nm.text : ""});
        return header.code == kGridCut ? cutAnswer : 0;
    }
};

class MyGridCtrlTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testsupport::App(); }
    void SetUp() override {
        host.show();
        host.grid.setFocus();
    }
    static void Commit(QLineEdit* editor, const QString& text) {
        editor->setText(text);
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();
        // The closed editor goes only with the deferred deletions.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Finds the first line edit under the viewport, so an earlier editor must be gone by then.
    // Commit sees to that; otherwise a second edit in the same test could get the old one.
    QLineEdit* Editor() { return host.grid.viewport()->findChild<QLineEdit*>(); }
    WatchHost host;
};

TEST_F(MyGridCtrlTest, LettersTypedOutsideACellGoToTheOwner) {
    // A digit isn't reported, a letter is. With no cell focused the row is -1, and the column
    // field carries the character, lower case here because Shift isn't pressed.
    QTest::keyClick(&host.grid, Qt::Key_5);
    EXPECT_TRUE(host.notes.empty());
    QTest::keyClick(&host.grid, Qt::Key_X);
    ASSERT_EQ(host.notes.size(), 1u);
    EXPECT_EQ(host.notes[0].code, kGridLetterTyped);
    EXPECT_EQ(host.notes[0].row, -1);
    EXPECT_EQ(host.notes[0].col, 'x');
    EXPECT_TRUE(host.grid.m_bTypedStart);
}

TEST_F(MyGridCtrlTest, PasteHandsTextToTheOwnerOutsideTheValueColumn) {
    QGuiApplication::clipboard()->setText("Axis.pos\nSpeed");
    EXPECT_TRUE(host.grid.CanPaste());
    host.grid.OnEditPaste();  // nothing focused or selected
    EXPECT_EQ(host.notes, (std::vector<Note>{{kGridTextPasted, -1, 0, "Axis.pos\nSpeed"}}));

    host.notes.clear();
    // Being read-only blocks the value column alone; a paste in column 0 is still handed to the
    // owner, with the focused cell.
    host.grid.SetEditable(false);
    host.grid.SetFocusCell(3, 2);
    host.grid.OnEditPaste();  // value column of a read-only grid: nothing
    EXPECT_TRUE(host.notes.empty());
    EXPECT_EQ(host.grid.GetItemText(3, 2), "30");
    host.grid.SetFocusCell(3, 0);
    host.grid.OnEditPaste();
    EXPECT_EQ(host.notes, (std::vector<Note>{{kGridTextPasted, 3, 0, "Axis.pos\nSpeed"}}));

    host.notes.clear();
    host.grid.SetEditable(true);
    QGuiApplication::clipboard()->setText("7\n8");
    // Two clipboard lines go into two selected rows, 7 into row 5 and 8 into row 6, without a word
    // to the owner.
    host.grid.SetSelectedRange(5, 2, 6, 2);
    host.grid.OnEditPaste();  // the value column of an editable grid takes the text itself
    EXPECT_TRUE(host.notes.empty());
    EXPECT_EQ(host.grid.GetItemText(5, 2), "7");
    EXPECT_EQ(host.grid.GetItemText(6, 2), "8");

    QGuiApplication::clipboard()->clear();
    EXPECT_FALSE(host.grid.CanPaste());
}

TEST_F(MyGridCtrlTest, CutAsksTheOwnerFirst) {
    host.grid.SetFocusCell(2, 0);
    host.grid.SetSelectedRange(2, 0, 2, 3);
    // Any answer but 0 is meant as a refusal: the cells stay as they are. Both the Delete key and
    // CutSelectedText ask first.
    host.cutAnswer = 1;
    QTest::keyClick(&host.grid, Qt::Key_Delete);
    EXPECT_EQ(host.notes, (std::vector<Note>{{kGridCut, 2, 0, ""}}));
    EXPECT_EQ(host.grid.GetItemText(2, 0), "var2");
    host.cutAnswer = 0;
    host.grid.CutSelectedText();
    EXPECT_EQ(host.grid.GetItemText(2, 0), "");
    EXPECT_EQ(host.grid.GetItemText(2, 2), "");
}

TEST_F(MyGridCtrlTest, ScrollingNotifiesOnlyForLinesPagesAndTheReleasedThumb) {
    QScrollBar* bar = host.grid.verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    // Neither a thumb in motion nor a jump to the end is reported. Pressing and releasing the
    // thumb gives one note, and the line step and the page step one each, which makes three.
    bar->triggerAction(QAbstractSlider::SliderMove);
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    QCoreApplication::processEvents();
    EXPECT_TRUE(host.notes.empty());
    bar->setSliderDown(true);
    bar->setSliderDown(false);
    QCoreApplication::processEvents();
    ASSERT_EQ(host.notes.size(), 1u);
    EXPECT_EQ(host.notes[0].code, kGridScrolled);
    bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    QCoreApplication::processEvents();
    EXPECT_EQ(host.notes.size(), 3u);
    int first = -1, last = -1;
    host.grid.GetVisibleRowRange(&first, &last);
    EXPECT_GT(first, 1);
    EXPECT_GE(last, first);
}

TEST_F(MyGridCtrlTest, EndOfAnUnchangedEdit) {
    // In the value column: the owner hears of it.
    host.grid.EditCell(4, 2);
    ASSERT_NE(Editor(), nullptr);
    Commit(Editor(), "40");
    EXPECT_EQ(host.notes.back(), (Note{kGridEditUnchanged, 4, 2, ""}));

    // With a restore text the cell gets it back.
    host.grid.m_strRestoreText = "Axis";
    host.grid.EditCell(4, 0);
    Commit(Editor(), "var4");
    EXPECT_EQ(host.grid.GetItemText(4, 0), "Axis");
    // Cleared so that the next unchanged edit isn't overwritten with this text.
    host.grid.m_strRestoreText.clear();

    // After a typed start the unchanged edit ends like a changed one.
    host.notes.clear();
    // Set by hand here; typing a letter outside a cell sets it too. The end of the edit resets it,
    // so it affects one edit.
    host.grid.m_bTypedStart = true;
    host.grid.EditCell(5, 0);
    Commit(Editor(), "var5");
    EXPECT_EQ(host.notes.back(), (Note{GVN_ENDLABELEDIT, 5, 0, ""}));
    EXPECT_FALSE(host.grid.m_bTypedStart);

    // A changed edit is stored and notified by the grid itself.
    host.notes.clear();
    host.grid.EditCell(6, 2);
    Commit(Editor(), "61");
    EXPECT_EQ(host.grid.GetItemText(6, 2), "61");
    EXPECT_EQ(host.notes.back(), (Note{GVN_ENDLABELEDIT, 6, 2, ""}));
}

TEST_F(MyGridCtrlTest, DroppedTextGoesToTheOwner) {
    QMimeData text;
    text.setText("Axis\r\nSpeed");
    EXPECT_FALSE(host.grid.OnDrop(&text, QPoint(5, 5)));  // no drag and drop on this grid
    EXPECT_TRUE(host.notes.empty());
    host.grid.SetDragAndDrop(true);
    EXPECT_TRUE(host.grid.OnDrop(&text, QPoint(5, 5)));
    ASSERT_EQ(host.notes.size(), 1u);
    EXPECT_EQ(host.notes[0].code, kGridTextDropped);
    EXPECT_EQ(host.notes[0].text, "Axis\r\nSpeed");
    // An image carries no text, so the drop is refused even with drag and drop switched on.
    QMimeData image;
    image.setImageData(QImage(2, 2, QImage::Format_RGB32));
    EXPECT_FALSE(host.grid.OnDrop(&image, QPoint(5, 5)));
}

TEST_F(MyGridCtrlTest, CaptionSitsInTheBottomRightCorner) {
    host.grid.m_strCaption = "Offline";
    host.grid.m_crCaption = RGB(255, 0, 0);
    // With two rows left, the bottom of the viewport is free of cells. The caption must then show
    // in the last 60 by 16 pixels, and one reddish pixel anywhere else fails the test.
    host.grid.SetRowCount(2);
    const QImage shot = host.grid.viewport()->grab().toImage();
    const int w = shot.width(), h = shot.height();
    auto reddish = [](QColor c) { return c.red() > 150 && c.green() < 120 && c.blue() < 120; };
    bool nearCorner = false, elsewhere = false;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (reddish(shot.pixelColor(x, y))) (x > w - 60 && y > h - 16 ? nearCorner : elsewhere) = true;
    EXPECT_TRUE(nearCorner);
    EXPECT_FALSE(elsewhere);
}

}  // namespace
