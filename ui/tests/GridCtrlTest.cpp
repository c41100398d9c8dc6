/*
 * Drives a CGridCtrl through its methods and through simulated mouse and key events, then checks
 * the cell text, the editors it opens and the notifications it sends. Each test builds its own
 * GridHost, whose OnNotify records what arrives and returns the answer the test has chosen. Cells
 * start with their own "row,column" as text, so a shifted or wrongly written cell shows up by its
 * content. Tests that click, type or open an editor show the host first, and a committed edit
 * needs the event loop pumped before its result is checked.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include "ui/GridCtrl.h"
#include "testsupport/gui/GuiTest.h"

namespace {

using namespace ui;

constexpr int kGridId = 4352;

// The defaulted equality lets a test compare a whole vector of notes, which checks codes, cells,
// count and order at once.
struct Note {
    int code, row, col;
    bool operator==(const Note&) const = default;
};

// Owner of the grid under test. It sets up five rows, row 0 being the fixed one, and four columns,
// then stands in for the application when the grid asks whether an edit may begin or end.
class GridHost : public Dialog {
public:
    GridHost() {
        resize(420, 260);
        grid.setParent(this);
        grid.setGeometry(5, 5, 410, 250);
        // OnNotify filters on this same id; a notification carrying another one goes to Dialog and
        // never reaches notes.
        RegisterItem(kGridId, &grid);
        grid.SetColumnCount(4);
        grid.SetRowCount(5);
        grid.SetFixedRowCount(1);
        // Column 2 becomes " ColC", with the leading space the header test expects.
        for (int c = 0; c < 4; ++c) grid.SetItemText(0, c, std::string(" Col") + char('A' + c));
        for (int r = 1; r < 5; ++r)
            for (int c = 0; c < 4; ++c) grid.SetItemText(r, c, std::to_string(r) + "," + std::to_string(c));
    }
    // A member as well as a child widget: members are destroyed before the base class, so the grid
    // has left its parent by the time the parent deletes its children.
    CGridCtrl grid;
    std::vector<Note> notes;
    // With 0 the edit goes ahead; the tests set -1 to refuse its begin or its end.
    LRESULT beginAnswer = 0, endAnswer = 0;

protected:
    LRESULT OnNotify(NotifyHeader& header, bool& handled) override {
        if (header.idFrom != kGridId) return Dialog::OnNotify(header, handled);
        // The cast relies on the id check above, which lets through just the grid's notifications,
        // whose header is the start of an NM_GRIDVIEW.
        auto& nm = reinterpret_cast<NM_GRIDVIEW&>(header);
        // Plain clicks are left out, so the tests that click can compare notes with the exact list
        // of edit and check codes.
        if (header.code != NM_CLICK) notes.push_back({header.code, nm.iRow, nm.iColumn});
        if (header.code == GVN_BEGINLABELEDIT) return beginAnswer;
        if (header.code == GVN_ENDLABELEDIT) return endAnswer;
        return 0;
    }
};

class GridCtrlTest : public ::testing::Test {
protected:
    // Qt needs its application object before the first widget is constructed, so this runs ahead
    // of every GridHost.
    static void SetUpTestSuite() { testsupport::App(); }
    // Gives null when no editor is open. A closed editor that still awaits deletion would be found
    // too, which is why Commit flushes the deferred deletions.
    static QLineEdit* Editor(CGridCtrl& grid) { return grid.viewport()->findChild<QLineEdit*>(); }
    // The delegate commits an Enter from the event loop.
    static void Commit(QLineEdit* editor) {
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();
        // The closed editor goes only with the deferred deletions.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    static void Click(CGridCtrl& grid, int row, int col) {
        // The cell rectangle is used in viewport coordinates, so the event must go to the viewport
        // and not to the grid itself.
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.GetCellRect(row, col).center());
    }
};

TEST_F(GridCtrlTest, FixedRowIsTheHeaderAndRowsCountIt) {
    GridHost host;
    EXPECT_EQ(host.grid.GetRowCount(), 5);
    EXPECT_EQ(host.grid.GetFixedRowCount(), 1);
    EXPECT_EQ(host.grid.GetItemText(0, 2), " ColC");
    EXPECT_EQ(host.grid.GetItemText(1, 2), "1,2");
    EXPECT_FALSE(host.grid.IsCellEditable(0, 1));
    const int row = host.grid.InsertRow("new", 2);
    EXPECT_EQ(row, 2);
    // The insertion at 2 pushes the old row 2 down to 3, and its text moves with it.
    EXPECT_EQ(host.grid.GetItemText(3, 0), "2,0");
    EXPECT_TRUE(host.grid.DeleteRow(2));
    EXPECT_FALSE(host.grid.DeleteRow(0));  // the fixed row stays
    // One row was inserted and one deleted, so five rows remain and an insertion without a
    // position lands at index 5.
    EXPECT_EQ(host.grid.InsertRow("end"), 5);
}

TEST_F(GridCtrlTest, EditingACellAsksTheOwnerAndStoresTheText) {
    GridHost host;
    host.show();
    host.grid.EditCell(2, 1);
    QLineEdit* editor = Editor(host.grid);
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(host.grid.IsItemEditing(2, 1));
    editor->setText("42");
    Commit(editor);
    EXPECT_EQ(host.grid.GetItemText(2, 1), "42");
    EXPECT_EQ(host.notes, (std::vector<Note>{{GVN_BEGINLABELEDIT, 2, 1}, {GVN_ENDLABELEDIT, 2, 1}}));

    // A negative answer at the end puts the old text back; at the begin, no editor opens.
    host.notes.clear();
    host.endAnswer = -1;
    host.grid.EditCell(3, 1);
    Editor(host.grid)->setText("99");
    Commit(Editor(host.grid));
    EXPECT_EQ(host.grid.GetItemText(3, 1), "3,1");
    host.beginAnswer = -1;
    host.grid.EditCell(3, 2);
    EXPECT_FALSE(host.grid.IsItemEditing(3, 2));

    // Escape ends the edit with the text unchanged: no end notification.
    host.beginAnswer = 0;
    host.notes.clear();
    host.grid.EditCell(4, 3);
    Editor(host.grid)->setText("typed");
    QTest::keyClick(Editor(host.grid), Qt::Key_Escape);
    EXPECT_EQ(host.grid.GetItemText(4, 3), "4,3");
    // endAnswer is still -1, which would also restore the text; the missing end note is what shows
    // that Escape never asked the owner.
    EXPECT_EQ(host.notes, (std::vector<Note>{{GVN_BEGINLABELEDIT, 4, 3}}));
}

TEST_F(GridCtrlTest, TypingStartsAnEditWithTheCharacter) {
    GridHost host;
    host.show();
    host.grid.setFocus();
    host.grid.SetFocusCell(1, 3);
    // The key goes to the grid, not to an editor: the grid has to open one on its focus cell.
    QTest::keyClick(&host.grid, Qt::Key_7, Qt::NoModifier);
    ASSERT_NE(Editor(host.grid), nullptr);
    // The cell held "1,3", so a bare "7" shows that the typed character replaces the old text
    // instead of being appended.
    EXPECT_EQ(Editor(host.grid)->text(), "7");
}

TEST_F(GridCtrlTest, ReadOnlyCellsAndReadOnlyGridsRefuseEdits) {
    GridHost host;
    host.show();
    host.grid.SetItemState(2, 2, GVIS_READONLY);
    host.grid.EditCell(2, 2);
    EXPECT_FALSE(host.grid.IsItemEditing(2, 2));
    // The refusal comes before the owner is asked, so not even a begin note may appear.
    EXPECT_TRUE(host.notes.empty());
    host.grid.SetEditable(false);
    host.grid.EditCell(1, 1);
    EXPECT_FALSE(host.grid.IsItemEditing(1, 1));
    EXPECT_TRUE(host.notes.empty());
}

TEST_F(GridCtrlTest, CheckCellReportsTheClick) {
    GridHost host;
    host.show();
    ASSERT_TRUE(host.grid.SetCellType(2, 3, GridCellType::Check));
    host.grid.SetCheck(2, 3, false);
    Click(host.grid, 2, 3);
    EXPECT_TRUE(host.grid.GetCheck(2, 3));
    EXPECT_EQ(host.notes, (std::vector<Note>{{GVN_CHECKCLICKED, 2, 3}}));
    Click(host.grid, 2, 3);
    EXPECT_FALSE(host.grid.GetCheck(2, 3));
    // Programmatic checks do not notify; a read-only check cell does not toggle.
    host.notes.clear();
    host.grid.SetCheck(2, 3, true);
    host.grid.SetItemState(2, 3, GVIS_READONLY);
    Click(host.grid, 2, 3);
    EXPECT_TRUE(host.grid.GetCheck(2, 3));
    EXPECT_TRUE(host.notes.empty());
}

TEST_F(GridCtrlTest, TreeColumnExpandsAndCollapses) {
    GridHost host;
    CGridCtrl& grid = host.grid;
    grid.SetTreeColumn(true);
    // Two more rows make room for the six data rows of the tree.
    grid.SetRowCount(7);
    // 1 Axis (struct), 2 .pos, 3 .limits (array), 4 [0], 5 [1], 6 Speed
    const int levels[] = {0, 1, 2, 2, 3, 3, 1};
    for (int r = 1; r < 7; ++r) grid.SetRowLevel(r, levels[r]);
    host.show();
    EXPECT_TRUE(grid.HasChildren(1));
    EXPECT_TRUE(grid.HasChildren(3));
    EXPECT_FALSE(grid.HasChildren(2));
    for (int r = 1; r < 7; ++r) EXPECT_TRUE(grid.IsRowTreeVisible(r)) << r;

    grid.Expand(3, false);
    EXPECT_FALSE(grid.IsRowTreeVisible(4));
    EXPECT_FALSE(grid.IsRowTreeVisible(5));
    EXPECT_TRUE(grid.IsRowTreeVisible(6));

    // A click on the box of row 1 collapses the whole branch, a second one opens it again with the
    // inner branch still collapsed.
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.TreeBoxRect(1).center());
    EXPECT_FALSE(grid.IsExpanded(1));
    for (int r = 2; r < 6; ++r) EXPECT_FALSE(grid.IsRowTreeVisible(r)) << r;
    // Row 6 is at level 1 like row 1, so it is a sibling and ends the collapsed branch.
    EXPECT_TRUE(grid.IsRowTreeVisible(6));
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.TreeBoxRect(1).center());
    EXPECT_TRUE(grid.IsRowTreeVisible(2));
    EXPECT_TRUE(grid.IsRowTreeVisible(3));
    EXPECT_FALSE(grid.IsRowTreeVisible(4));
    // The editor of a tree cell starts right of the indentation.
    grid.EditCell(4 - 2, 0);
    ASSERT_NE(Editor(grid), nullptr);
    EXPECT_GT(Editor(grid)->geometry().left(), grid.GetCellRect(2, 0).left() + 14);
}

TEST_F(GridCtrlTest, PasteFillsCellsFromTheTarget) {
    GridHost host;
    // The second line starts at column 1 again, so its fields go to columns 1, 2 and 3 and the
    // fourth falls off the grid. The final line break does not start a third line, so row 4 keeps
    // its text.
    host.grid.PasteTextToGrid({2, 1}, "a\tb\r\nc\td\textra\textra\r\n");
    EXPECT_EQ(host.grid.GetItemText(2, 1), "a");
    EXPECT_EQ(host.grid.GetItemText(2, 2), "b");
    EXPECT_EQ(host.grid.GetItemText(3, 3), "extra");
    EXPECT_EQ(host.grid.GetItemText(4, 1), "4,1");
    const CCellRange selected = host.grid.GetSelectedCellRange();
    EXPECT_EQ(selected.minRow, 2);
    EXPECT_EQ(selected.maxRow, 3);
    EXPECT_EQ(selected.maxCol, 3);
}

}  // namespace

namespace {

using namespace ui;

// A drop-down cell offers its options and ends the edit with the chosen text; alignment, background
// and the redraw switch of the AVR grids.
TEST_F(GridCtrlTest, DropDownCellFormatsAndRedraw) {
    GridHost host;
    host.grid.AttachNotify(&host, kGridId);
    host.show();
    CGridCtrl& grid = host.grid;
    ASSERT_TRUE(grid.SetCellType(2, 1, GridCellType::Combo));
    ASSERT_TRUE(grid.SetCellOptions(2, 1, {"Never", "Automatic", "Stop"}));
    EXPECT_EQ(grid.GetCellOptions(2, 1), (std::vector<std::string>{"Never", "Automatic", "Stop"}));
    EXPECT_TRUE(grid.IsCellEditable(2, 1));
    grid.SetItemText(2, 1, "Never");
    grid.EditCell(2, 1);
    // This cell type edits with a combo box, so Editor, which looks for a line edit, does not
    // serve here.
    auto* combo = grid.viewport()->findChild<QComboBox*>();
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->currentText().toStdString(), "Never");
    combo->setCurrentIndex(2);
    // Qt emits activated for a user's choice and not for setCurrentIndex, so the test emits it to
    // play the user.
    emit combo->activated(2);
    QCoreApplication::processEvents();
    EXPECT_EQ(grid.GetItemText(2, 1), "Stop");
    ASSERT_FALSE(host.notes.empty());
    EXPECT_EQ(host.notes.back(), (Note{GVN_ENDLABELEDIT, 2, 1}));
    // Refused by the owner: the old text comes back.
    host.endAnswer = -1;
    grid.EditCell(2, 1);
    combo = grid.viewport()->findChild<QComboBox*>();
    ASSERT_NE(combo, nullptr);
    combo->setCurrentIndex(1);
    emit combo->activated(1);
    QCoreApplication::processEvents();
    // Index 1 is "Automatic"; the refusal leaves the choice of the first edit in place.
    EXPECT_EQ(grid.GetItemText(2, 1), "Stop");
    // A read-only drop-down is not edited.
    grid.SetItemState(3, 1, GVIS_READONLY);
    grid.SetCellType(3, 1, GridCellType::Combo);
    // The read-only state was set before the cell type, so this also checks that changing the type
    // keeps it.
    EXPECT_FALSE(grid.IsCellEditable(3, 1));

    EXPECT_TRUE(grid.SetItemFormat(0, 2, Qt::AlignCenter));
    EXPECT_EQ(grid.GetItemFormat(0, 2), Qt::AlignCenter);
    EXPECT_TRUE(grid.SetItemBkColour(1, 0, 0x00C0C0C0));
    EXPECT_EQ(grid.GetItemBkColour(1, 0), 0x00C0C0C0u);
    EXPECT_EQ(grid.GetItemBkColour(1, 3), FromQColor(grid.palette().base().color())) << "no colour of its own";
    EXPECT_FALSE(grid.SetItemBkColour(0, 0, 0)) << "header cells keep the header's look";
    grid.SetRedraw(false);
    EXPECT_FALSE(grid.IsRedraw());
    grid.SetRedraw(true);
    EXPECT_TRUE(grid.IsRedraw());
}

}  // namespace
