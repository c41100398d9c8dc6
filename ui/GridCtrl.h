#pragma once
// The grid of the pages and windows (`CGridCtrl`): cells addressed by grid row and column, fixed
// rows and columns, in-place editors that ask the owner first, check-box cells that report a click
// with GVN_CHECKCLICKED, read-only cells, and an optional tree column on column 0 (rows with levels
// that expand and collapse). Notifications go to the dialog the grid is registered with.
//
// Grid rows count the fixed rows: with one fixed row, row 0 is the header and row 1 the first data
// row. At most one fixed row and one fixed column are kept; they are the frozen headers of the view.
#include <QTableWidget>
#include <functional>
#include <string>
#include <vector>

#include "ui/Dialog.h"

class QMimeData;

namespace ui {

// Notification codes of the grid.
constexpr int GVN_BEGINLABELEDIT = -105;
constexpr int GVN_ENDLABELEDIT = -106;
constexpr int GVN_SELCHANGED = -110;
constexpr int GVN_CHECKCLICKED = -302;

// Cell states.
constexpr unsigned GVIS_READONLY = 0x0040;

// Scroll codes handed to OnVScroll.
constexpr int SB_LINEUP = 0, SB_LINEDOWN = 1, SB_PAGEUP = 2, SB_PAGEDOWN = 3, SB_THUMBPOSITION = 4, SB_THUMBTRACK = 5,
              SB_TOP = 6, SB_BOTTOM = 7, SB_ENDSCROLL = 8;

// The grid's notification record. Text handed over by a notification (dropped or pasted) is in
// `text`, valid during the call only.
struct NM_GRIDVIEW {
    NotifyHeader hdr;
    int iRow = -1;
    int iColumn = -1;
    const char* text = nullptr;
};

struct CCellID {
    int row = -1, col = -1;
    bool IsValid() const { return row >= 0 && col >= 0; }
    bool operator==(const CCellID&) const = default;
};

struct CCellRange {
    int minRow = -1, minCol = -1, maxRow = -1, maxCol = -1;
    bool IsValid() const {
        return minRow >= 0 && minCol >= 0 && maxRow >= 0 && maxCol >= 0 && minRow <= maxRow && minCol <= maxCol;
    }
    CCellID GetTopLeft() const { return {minRow, minCol}; }
};

// Combo: a drop-down list of the cell's options; choosing one ends the edit with its text.
enum class GridCellType { Text, Check, Combo };

class CGridCtrl : public QTableWidget, public NotifySource {
    Q_OBJECT
public:
    explicit CGridCtrl(QWidget* parent = nullptr);
    ~CGridCtrl() override;

    // --- shape ---------------------------------------------------------------------------------
    bool SetRowCount(int rows);  // grid rows, fixed ones included
    int GetRowCount() const;
    bool SetColumnCount(int columns);
    int GetColumnCount() const { return columnCount(); }
    bool SetFixedRowCount(int rows);  // 0 or 1
    int GetFixedRowCount() const { return fixedRows_; }
    bool SetFixedColumnCount(int columns);  // 0 or 1
    int GetFixedColumnCount() const { return fixedColumns_; }
    // Inserts a data row before grid row `before` (-1 appends); returns its grid row.
    int InsertRow(const std::string& heading, int before = -1);
    bool DeleteRow(int row);
    void DeleteNonFixedRows();
    bool IsValid(int row, int col) const;
    bool IsValid(const CCellID& cell) const { return IsValid(cell.row, cell.col); }

    // --- cells ---------------------------------------------------------------------------------
    bool SetItemText(int row, int col, const std::string& text);
    std::string GetItemText(int row, int col) const;
    bool SetItemData(int row, int col, intptr_t data);
    intptr_t GetItemData(int row, int col) const;
    bool SetItemState(int row, int col, unsigned state);
    unsigned GetItemState(int row, int col) const;
    bool IsCellEditable(int row, int col) const;
    bool SetCellType(int row, int col, GridCellType type);
    GridCellType GetCellType(int row, int col) const;
    // The options of a drop-down cell, in the order offered.
    bool SetCellOptions(int row, int col, const std::vector<std::string>& options);
    std::vector<std::string> GetCellOptions(int row, int col) const;
    // Horizontal and vertical alignment of a cell's text (header cells too).
    bool SetItemFormat(int row, int col, Qt::Alignment alignment);
    Qt::Alignment GetItemFormat(int row, int col) const;
    // Background of a data cell; GetItemBkColour gives the base colour for a cell without its own.
    bool SetItemBkColour(int row, int col, COLORREF colour);
    COLORREF GetItemBkColour(int row, int col) const;
    // Off: the grid is not repainted while many cells change; on again repaints it once.
    void SetRedraw(bool redraw);
    bool IsRedraw() const { return updatesEnabled(); }
    bool SetCheck(int row, int col, bool checked);  // no notification
    bool GetCheck(int row, int col) const;
    void SetEditable(bool editable) { editable_ = editable; }
    bool IsEditable() const { return editable_; }
    void SetDragAndDrop(bool allow);
    bool GetDragAndDrop() const { return dragAndDrop_; }
    void SetColumnWidth(int col, int width) { setColumnWidth(col, width); }
    int GetColumnWidth(int col) const { return columnWidth(col); }

    // --- focus, selection, view ----------------------------------------------------------------
    CCellID GetFocusCell() const;
    void SetFocusCell(int row, int col);
    CCellRange GetSelectedCellRange() const;
    void SetSelectedRange(int minRow, int minCol, int maxRow, int maxCol);
    // The range of visible non-fixed cells; invalid when none is visible.
    CCellRange GetVisibleNonFixedCellRange() const;
    CCellID GetTopLeftNonFixedCell() const;
    void EnsureVisible(int row, int col);
    bool IsItemEditing(int row, int col) const;
    // The cell under a point in the grid's viewport; invalid outside the cells.
    CCellID GetCellFromPt(const QPoint& point) const;
    QRect GetCellRect(int row, int col) const;  // viewport coordinates of a data cell

    // Whole rows are selected (list mode); `single`: at most one row at a time.
    void SetListMode(bool rows);
    void SetSingleRowSelection(bool single);
    // The selected data rows (grid rows), top to bottom.
    std::vector<int> GetSelectedRows() const;

    // --- sorting -------------------------------------------------------------------------------
    // The order of two cells of a column by their texts and item data: negative, 0 or positive.
    using CompareFunction =
        std::function<int(const std::string& text1, intptr_t data1, const std::string& text2, intptr_t data2)>;
    void SetCompareFunction(CompareFunction compare) { compare_ = std::move(compare); }
    // A header click sorts by its column (ascending, again descending), then notifies NM_CLICK on row 0.
    void SetHeaderSort(bool sort);
    // Sorts the data rows by a column (stable); the selection is cleared.
    bool SortItems(int col, bool ascending);
    int GetSortColumn() const { return sortColumn_; }
    bool GetSortAscending() const { return sortAscending_; }

    // --- tree column ---------------------------------------------------------------------------
    void SetTreeColumn(bool enabled) {
        tree_ = enabled;
        viewport()->update();
    }
    bool HasTreeColumn() const { return tree_; }
    void SetRowLevel(int row, int level);
    int GetRowLevel(int row) const;  // 1 for a top-level row
    bool IsExpanded(int row) const;
    void Expand(int row, bool expand);
    bool HasChildren(int row) const;
    // False while the row lies inside a collapsed branch.
    bool IsRowTreeVisible(int row) const;
    QRect TreeBoxRect(int row) const;  // viewport coordinates of a row's expand box

    // --- editing -------------------------------------------------------------------------------
    // Starts the in-place editor as a double click would (character 0).
    void EditCell(int row, int col) { OnEditCell(row, col, QPoint(-1, -1), 0); }
    LRESULT SendMessageToParent(int row, int col, int code, const char* text = nullptr);

    // The kit's operations a subclass may replace.
    virtual void OnEditCell(int row, int col, QPoint point, unsigned character);
    virtual void OnEndEditCell(int row, int col, const std::string& text);
    virtual void CutSelectedText();
    virtual void OnEditPaste();
    virtual bool OnDrop(const QMimeData* data, const QPoint& point);
    virtual void OnVScroll(int code);
    // Pastes tab- and line-separated text into the grid from the cell on and selects what it filled.
    void PasteTextToGrid(const CCellID& cell, const std::string& text);
    // The cell the last drag was over.
    CCellID LastDragOverCell() const { return lastDragOver_; }

protected:
    // Starts Qt's editor on a data cell; the character, when not 0, replaces the text.
    bool StartInPlaceEditor(int row, int col, unsigned character);

    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    class Delegate;
    friend class Delegate;
    QTableWidgetItem* Cell(int row, int col) const;  // creates a missing data or header item
    QTableWidgetItem* ExistingCell(int row, int col) const;
    int ToView(int row) const { return row - fixedRows_; }
    int ToGrid(int viewRow) const { return viewRow + fixedRows_; }
    void ApplyTreeVisibility();
    void ApplyCellFlags(int row, int col);

    Delegate* delegate_;
    int fixedRows_ = 0;
    int fixedColumns_ = 0;
    bool editable_ = true;
    bool tree_ = false;
    bool dragAndDrop_ = false;
    CCellID editing_;
    std::string editOriginal_;
    unsigned pendingCharacter_ = 0;
    bool editEnded_ = false;
    CCellID lastDragOver_;
    std::string cornerText_;
    CCellID pressCell_;
    CompareFunction compare_;
    bool headerSort_ = false;
    int sortColumn_ = -1;
    bool sortAscending_ = true;
};

}  // namespace ui
