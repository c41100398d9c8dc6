/*
 * Implements an editable grid on top of QTableWidget, with an optional header row, fixed columns,
 * check and drop-down cells, and a first column that can show a collapsible tree. Callers use grid
 * rows, which count the header, while Qt's own calls use view rows, which do not, so each crossing
 * goes through ToGrid or ToView. An edit runs from OnEditCell through StartInPlaceEditor to the
 * delegate's editor, and the delegate hands the text to OnEndEditCell instead of writing the
 * model. The parent hears of edits, check clicks and mouse clicks through SendMessageToParent, and
 * a negative answer can refuse an edit or undo it. The editing_, editOriginal_, editEnded_ and
 * pendingCharacter_ members link the grid and the delegate during one edit.
 */
#include "ui/GridCtrl.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <algorithm>

namespace ui {

namespace {
// Everything the grid knows about a cell beyond its text is kept in the item under these roles. A
// row's data, state, type, options and tree level therefore travel with its items when SortItems
// moves them.
constexpr int kDataRole = Qt::UserRole;
constexpr int kStateRole = Qt::UserRole + 1;
constexpr int kTypeRole = Qt::UserRole + 2;
constexpr int kLevelRole = Qt::UserRole + 3;
constexpr int kCollapsedRole = Qt::UserRole + 4;
constexpr int kOptionsRole = Qt::UserRole + 5;
constexpr int kIndent = 14;  // pixels per tree level
constexpr int kBox = 9;      // the expand box
}  // namespace

// Paints the tree indentation and expand box, and supplies the in-place editors. It reads the
// grid's edit state directly, so its editor methods depend on the order in which
// StartInPlaceEditor sets that state.
class CGridCtrl::Delegate final : public QStyledItemDelegate {
public:
    // The grid is the QObject parent and so deletes the delegate; setItemDelegate does not take
    // ownership.
    explicit Delegate(CGridCtrl* grid) : QStyledItemDelegate(grid), grid_(grid) {}

    // Pixels between the cell's left edge and its text. Zero means the cell is not in a tree
    // column, because a tree cell gets at least 15. Level 1 gives 0 * 14 + 9 + 6 = 15 and level 3
    // gives 2 * 14 + 9 + 6 = 43; a cell with no stored level counts as level 1.
    int TreeOffset(const QModelIndex& index) const {
        if (!grid_->tree_ || index.column() != 0) return 0;
        const int level = std::max(1, index.data(kLevelRole).isValid() ? index.data(kLevelRole).toInt() : 1);
        return (level - 1) * kIndent + kBox + 6;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const int offset = TreeOffset(index);
        if (!offset) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        const int row = grid_->ToGrid(index.row());
        QStyleOptionViewItem textOption = option;
        textOption.rect.setLeft(option.rect.left() + offset);
        // The indentation and box share the cell's background.
        painter->fillRect(QRect(option.rect.left(), option.rect.top(), offset, option.rect.height()),
                          (option.state & QStyle::State_Selected) ? option.palette.highlight() : option.palette.base());
        // The base class paints only the shifted rectangle, which is why the strip to its left was
        // filled by hand above. The box has to come after that fill or it would be covered.
        QStyledItemDelegate::paint(painter, textOption, index);
        if (grid_->HasChildren(row)) {
            const QRect box = grid_->TreeBoxRect(row);
            painter->save();
            painter->setPen(option.palette.color(QPalette::Dark));
            painter->setBrush(option.palette.base());
            // A one-pixel pen draws a rectangle one pixel wider and taller than its size, so the
            // box is shrunk by one to stay within its 9 by 9 pixels.
            painter->drawRect(box.adjusted(0, 0, -1, -1));
            painter->setPen(option.palette.color(QPalette::Text));
            const int midY = box.top() + box.height() / 2, midX = box.left() + box.width() / 2;
            painter->drawLine(box.left() + 2, midY, box.right() - 2, midY);
            // The horizontal bar alone reads as a minus; the vertical bar turns it into a plus for
            // a collapsed row.
            if (!grid_->IsExpanded(row)) painter->drawLine(midX, box.top() + 2, midX, box.bottom() - 2);
            painter->restore();
        }
    }

    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override {
        // The editor starts where the text starts, so the indentation and the expand box stay
        // uncovered while editing.
        QStyleOptionViewItem moved = option;
        moved.rect.setLeft(option.rect.left() + TreeOffset(index));
        QStyledItemDelegate::updateEditorGeometry(editor, moved, index);
    }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        if (index.data(kTypeRole).toInt() != static_cast<int>(GridCellType::Combo))
            return QStyledItemDelegate::createEditor(parent, option, index);
        auto* combo = new QComboBox(parent);
        combo->addItems(index.data(kOptionsRole).toStringList());
        // A current text that is not among the options gives -1 from findText, and the list then
        // opens with nothing chosen.
        combo->setCurrentIndex(combo->findText(index.data(Qt::DisplayRole).toString()));
        // A choice ends the edit at once, as the drop-down cell of the grid kit does.
        connect(combo, &QComboBox::activated, combo, [this, combo] {
            auto* self = const_cast<Delegate*>(this);
            // Committing must come before closing: commitData leads to setModelData, which sets
            // editEnded_. If the close came first, closeEditor would treat the edit as abandoned
            // and end it with the original text.
            emit self->commitData(combo);
            emit self->closeEditor(combo);
        });
        return combo;
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        // createEditor has already selected the current text in a drop-down list.
        if (qobject_cast<QComboBox*>(editor)) return;
        auto* line = qobject_cast<QLineEdit*>(editor);
        // An edit started by typing opens with the typed character in place of the old text.
        // StartInPlaceEditor keeps pendingCharacter_ set only around its edit() call, so a later
        // refresh of the editor takes the cell's text again.
        if (line && grid_->pendingCharacter_) {
            line->setText(QString(QChar(grid_->pendingCharacter_)));
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }

    // The owner decides what becomes of the text: the grid's end-of-edit, not the model directly.
    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
        if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            // The flag goes up before the handler runs, so the closeEditor that follows knows the
            // edit has been reported and does not end it a second time.
            grid_->editEnded_ = true;
            grid_->OnEndEditCell(grid_->ToGrid(index.row()), index.column(), combo->currentText().toStdString());
            return;
        }
        auto* line = qobject_cast<QLineEdit*>(editor);
        if (!line) return;
        grid_->editEnded_ = true;
        const int row = grid_->ToGrid(index.row()), col = index.column();
        grid_->OnEndEditCell(row, col, line->text().toStdString());
    }

private:
    CGridCtrl* grid_;
};

CGridCtrl::CGridCtrl(QWidget* parent) : QTableWidget(parent), delegate_(new Delegate(this)) {
    setItemDelegate(delegate_);
    // Qt must not open editors by itself, because that would bypass the checks and the
    // GVN_BEGINLABELEDIT question in OnEditCell.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    verticalHeader()->hide();
    horizontalHeader()->hide();
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    setWordWrap(false);
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this](int action) {
        int code = -1;
        switch (action) {
        case QAbstractSlider::SliderSingleStepAdd: code = SB_LINEDOWN; break;
        case QAbstractSlider::SliderSingleStepSub: code = SB_LINEUP; break;
        case QAbstractSlider::SliderPageStepAdd: code = SB_PAGEDOWN; break;
        case QAbstractSlider::SliderPageStepSub: code = SB_PAGEUP; break;
        case QAbstractSlider::SliderToMinimum: code = SB_TOP; break;
        case QAbstractSlider::SliderToMaximum: code = SB_BOTTOM; break;
        case QAbstractSlider::SliderMove: code = SB_THUMBTRACK; break;
        default: break;
        }
        // The scroll bar applies the action after this signal; report once it has.
        if (code >= 0) QTimer::singleShot(0, this, [this, code] { OnVScroll(code); });
    });
    // The release is deferred in the same way as the scroll actions above. Having the grid as the
    // timer's context drops a pending report when the grid is destroyed first.
    connect(verticalScrollBar(), &QScrollBar::sliderReleased, this,
            [this] { QTimer::singleShot(0, this, [this] { OnVScroll(SB_THUMBPOSITION); }); });
}

CGridCtrl::~CGridCtrl() = default;

void CGridCtrl::SetListMode(bool rows) {
    setSelectionBehavior(rows ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
}

// Changes only how many items can be selected at once. Whole rows are selected only when
// SetListMode(true) is in force too; without it the single selection is one cell.
void CGridCtrl::SetSingleRowSelection(bool single) {
    setSelectionMode(single ? QAbstractItemView::SingleSelection : QAbstractItemView::ExtendedSelection);
}

// Returns grid row numbers in ascending order. One selected cell is enough for a row to count, and
// the break keeps a row with several selected cells from being listed twice.
std::vector<int> CGridCtrl::GetSelectedRows() const {
    std::vector<int> rows;
    for (int viewRow = 0; viewRow < rowCount(); ++viewRow)
        for (int c = 0; c < columnCount(); ++c)
            if (selectionModel()->isSelected(model()->index(viewRow, c))) {
                rows.push_back(ToGrid(viewRow));
                break;
            }
    return rows;
}

void CGridCtrl::SetHeaderSort(bool sort) {
    if (sort && !headerSort_)
        connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int col) {
            if (!headerSort_) return;
            // A click on the column sorted last reverses the direction, and any other column
            // starts ascending. The rows are already in their new order when the parent gets
            // NM_CLICK, which carries row 0 and the clicked column.
            SortItems(col, col == sortColumn_ ? !sortAscending_ : true);
            SendMessageToParent(0, col, NM_CLICK);
        });
    headerSort_ = sort;
    horizontalHeader()->setSectionsClickable(sort);
}

// Sorts the data rows by one column and leaves the header alone. Items are moved, not copied, so
// whatever a cell holds stays with it. The sort is stable, so rows that compare equal keep their
// order in both directions.
bool CGridCtrl::SortItems(int col, bool ascending) {
    if (col < 0 || col >= columnCount()) return false;
    sortColumn_ = col;
    sortAscending_ = ascending;
    // Qt ties a selection to positions, not contents, so keeping it would leave other rows
    // selected after the move.
    clearSelection();
    const int rows = rowCount(), columns = columnCount();
    std::vector<std::vector<QTableWidgetItem*>> items(static_cast<size_t>(rows));
    // takeItem passes ownership to this function and leaves the table cells empty. Each item has
    // to be put back below, so an early return between the two loops would leak items and lose the
    // contents.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) items[static_cast<size_t>(r)].push_back(takeItem(r, c));
    auto key = [col](const std::vector<QTableWidgetItem*>& row) {
        const QTableWidgetItem* cell = row[static_cast<size_t>(col)];
        return std::make_pair(cell ? cell->text().toStdString() : std::string(),
                              cell ? static_cast<intptr_t>(cell->data(kDataRole).toLongLong()) : intptr_t(0));
    };
    std::stable_sort(items.begin(), items.end(), [&](const auto& a, const auto& b) {
        const auto [textA, dataA] = key(a);
        const auto [textB, dataB] = key(b);
        // A negative result places the first row before the second in ascending order. Without
        // compare_ the text is compared byte by byte, so "10" comes before "9"; the item data is
        // passed on to compare_ only.
        const int order = compare_ ? compare_(textA, dataA, textB, dataB) : textA.compare(textB);
        return ascending ? order < 0 : order > 0;
    });
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            if (QTableWidgetItem* cell = items[static_cast<size_t>(r)][static_cast<size_t>(c)]) setItem(r, c, cell);
    return true;
}

// --- shape -----------------------------------------------------------------------------------------

bool CGridCtrl::SetRowCount(int rows) {
    if (rows < fixedRows_) return false;
    // The argument counts the header: with one fixed row, SetRowCount(5) gives four view rows.
    setRowCount(rows - fixedRows_);
    ApplyTreeVisibility();
    return true;
}

int CGridCtrl::GetRowCount() const { return rowCount() + fixedRows_; }

bool CGridCtrl::SetColumnCount(int columns) {
    if (columns < 0) return false;
    setColumnCount(columns);
    return true;
}

bool CGridCtrl::SetFixedRowCount(int rows) {
    if (rows < 0 || rows > 1) return false;
    if (rows == fixedRows_) return true;
    // The first data row becomes the header, or the header a data row.
    if (rows == 1) {
        // An empty grid first gets a blank row, so that there is a row to turn into the header.
        // The total row count then goes from 0 to 1; for a grid with rows it does not change.
        if (rowCount() == 0) insertRow(0);
        for (int c = 0; c < columnCount(); ++c) {
            QTableWidgetItem* first = item(0, c);
            // Only the text crosses between the header and a data row. Item data, state, type and
            // tree level of the converted cells are dropped.
            setHorizontalHeaderItem(c, new QTableWidgetItem(first ? first->text() : QString()));
        }
        removeRow(0);
        horizontalHeader()->show();
    } else {
        insertRow(0);
        for (int c = 0; c < columnCount(); ++c)
            if (QTableWidgetItem* header = horizontalHeaderItem(c)) setItem(0, c, new QTableWidgetItem(header->text()));
        horizontalHeader()->hide();
    }
    // Set last, because the code above works purely in view rows. Helpers such as Cell and
    // GetRowCount would misread the rows halfway through the change.
    fixedRows_ = rows;
    return true;
}

bool CGridCtrl::SetFixedColumnCount(int columns) {
    if (columns < 0) return false;
    fixedColumns_ = columns;
    // Cells without an item are passed over here; Cell applies the flags when it creates one.
    for (int r = fixedRows_; r < GetRowCount(); ++r)
        for (int c = 0; c < columnCount(); ++c)
            if (ExistingCell(r, c)) ApplyCellFlags(r, c);
    return true;
}

// Inserts before a grid row and returns the new row's grid number. With a header and four data
// rows, before = 3 inserts at view row 2 and returns 3, while -1 or 5 appends and returns 5.
int CGridCtrl::InsertRow(const std::string& heading, int before) {
    int viewRow = (before < fixedRows_ || before >= GetRowCount()) ? rowCount() : ToView(before);
    // A position inside the header means the first data row: before = 0 with one fixed row inserts
    // at view row 0 and returns 1.
    if (before >= 0 && before < fixedRows_) viewRow = 0;
    insertRow(viewRow);
    const int row = ToGrid(viewRow);
    if (columnCount() > 0) SetItemText(row, 0, heading);
    ApplyTreeVisibility();
    return row;
}

bool CGridCtrl::DeleteRow(int row) {
    if (row < fixedRows_ || row >= GetRowCount()) return false;
    removeRow(ToView(row));
    ApplyTreeVisibility();
    return true;
}

// The lower-case setRowCount is Qt's and counts view rows only, so the header stays.
void CGridCtrl::DeleteNonFixedRows() { setRowCount(0); }

bool CGridCtrl::IsValid(int row, int col) const {
    return row >= 0 && row < GetRowCount() && col >= 0 && col < columnCount();
}

// --- cells -----------------------------------------------------------------------------------------

QTableWidgetItem* CGridCtrl::ExistingCell(int row, int col) const {
    // Looks a cell up without creating it. Null means either a position outside the grid or a cell
    // that nothing has been stored in, which is why the getters turn null into a default value.
    if (!IsValid(row, col)) return nullptr;
    if (row < fixedRows_) return horizontalHeaderItem(col);
    return item(ToView(row), col);
}

// Like ExistingCell, but fills an empty position with a new item that the table owns, so the
// setters can store something there. Null now means only that the position is outside the grid.
QTableWidgetItem* CGridCtrl::Cell(int row, int col) const {
    if (!IsValid(row, col)) return nullptr;
    auto* self = const_cast<CGridCtrl*>(this);
    if (row < fixedRows_) {
        if (!horizontalHeaderItem(col)) self->setHorizontalHeaderItem(col, new QTableWidgetItem);
        return horizontalHeaderItem(col);
    }
    if (!item(ToView(row), col)) {
        self->setItem(ToView(row), col, new QTableWidgetItem);
        // A fresh item is selectable and editable by Qt's defaults, which would be wrong in a
        // fixed column.
        self->ApplyCellFlags(row, col);
    }
    return item(ToView(row), col);
}

void CGridCtrl::ApplyCellFlags(int row, int col) {
    QTableWidgetItem* cell = ExistingCell(row, col);
    if (!cell || row < fixedRows_) return;
    // Qt starts no edit by itself (no edit triggers) and toggles no check box (not user-checkable):
    // both are the grid's own business.
    Qt::ItemFlags flags = Qt::ItemIsEnabled;
    // Fixed columns get neither flag, so they cannot be selected, and Qt refuses to open an editor
    // on them.
    if (col >= fixedColumns_) flags |= Qt::ItemIsSelectable | Qt::ItemIsEditable;
    cell->setFlags(flags);
    if (col < fixedColumns_) cell->setBackground(palette().button());
}

// Writes whatever the cell's read-only state is and sends no notification. Paths that act for the
// user, such as PasteTextToGrid, test GVIS_READONLY themselves before calling it.
bool CGridCtrl::SetItemText(int row, int col, const std::string& text) {
    QTableWidgetItem* cell = Cell(row, col);
    if (!cell) return false;
    cell->setText(QString::fromStdString(text));
    return true;
}

std::string CGridCtrl::GetItemText(int row, int col) const {
    // Without a header, and with no row or no column, cell (0, 0) does not exist, and cornerText_
    // answers for it.
    if (row == 0 && col == 0 && fixedRows_ == 0 && !IsValid(row, col)) return cornerText_;
    QTableWidgetItem* cell = ExistingCell(row, col);
    return cell ? cell->text().toStdString() : std::string();
}

bool CGridCtrl::SetItemData(int row, int col, intptr_t itemData) {
    QTableWidgetItem* cell = Cell(row, col);
    if (!cell) return false;
    cell->setData(kDataRole, QVariant::fromValue<qlonglong>(itemData));
    return true;
}

intptr_t CGridCtrl::GetItemData(int row, int col) const {
    QTableWidgetItem* cell = ExistingCell(row, col);
    return cell ? static_cast<intptr_t>(cell->data(kDataRole).toLongLong()) : 0;
}

bool CGridCtrl::SetItemState(int row, int col, unsigned state) {
    QTableWidgetItem* cell = Cell(row, col);
    if (!cell) return false;
    cell->setData(kStateRole, state);
    return true;
}

unsigned CGridCtrl::GetItemState(int row, int col) const {
    QTableWidgetItem* cell = ExistingCell(row, col);
    return cell ? cell->data(kStateRole).toUInt() : 0;
}

// Check cells are excluded because a click in mouseReleaseEvent toggles them; they have no editor.
bool CGridCtrl::IsCellEditable(int row, int col) const {
    return IsValid(row, col) && editable_ && row >= fixedRows_ && col >= fixedColumns_ &&
           !(GetItemState(row, col) & GVIS_READONLY) && GetCellType(row, col) != GridCellType::Check;
}

bool CGridCtrl::SetCellType(int row, int col, GridCellType type) {
    QTableWidgetItem* cell = Cell(row, col);
    if (!cell || row < fixedRows_) return false;
    cell->setData(kTypeRole, static_cast<int>(type));
    if (type == GridCellType::Check) {
        // Qt draws a check box when this role holds a value. An existing state is kept, so setting
        // the Check type again does not clear the tick, and the other branch removes the value so
        // the box disappears.
        if (!cell->data(Qt::CheckStateRole).isValid()) cell->setData(Qt::CheckStateRole, Qt::Unchecked);
    } else {
        cell->setData(Qt::CheckStateRole, QVariant());
    }
    return true;
}

GridCellType CGridCtrl::GetCellType(int row, int col) const {
    QTableWidgetItem* cell = ExistingCell(row, col);
    if (!cell) return GridCellType::Text;
    const int type = cell->data(kTypeRole).toInt();
    if (type == static_cast<int>(GridCellType::Check)) return GridCellType::Check;
    if (type == static_cast<int>(GridCellType::Combo)) return GridCellType::Combo;
    return GridCellType::Text;
}

bool CGridCtrl::SetCellOptions(int row, int col, const std::vector<std::string>& options) {
    QTableWidgetItem* cell = Cell(row, col);
    if (!cell || row < fixedRows_) return false;
    QStringList list;
    for (const std::string& option : options) list << QString::fromStdString(option);
    cell->setData(kOptionsRole, list);
    return true;
}

std::vector<std::string> CGridCtrl::GetCellOptions(int row, int col) const {
    std::vector<std::string> out;
    if (QTableWidgetItem* cell = ExistingCell(row, col))
        for (const QString& option : cell->data(kOptionsRole).toStringList()) out.push_back(option.toStdString());
    return out;
}

bool CGridCtrl::SetItemFormat(int row, int col, Qt::Alignment alignment) {
    QTableWidgetItem* cell = Cell(row, col);
    if (!cell) return false;
    cell->setTextAlignment(alignment);
    return true;
}

Qt::Alignment CGridCtrl::GetItemFormat(int row, int col) const {
    QTableWidgetItem* cell = ExistingCell(row, col);
    return cell ? Qt::Alignment(cell->textAlignment()) : Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter);
}

bool CGridCtrl::SetItemBkColour(int row, int col, COLORREF colour) {
    QTableWidgetItem* cell = Cell(row, col);
    if (!cell || row < fixedRows_) return false;
    cell->setBackground(ToQColor(colour));
    return true;
}

COLORREF CGridCtrl::GetItemBkColour(int row, int col) const {
    QTableWidgetItem* cell = ExistingCell(row, col);
    const QBrush brush = cell ? cell->background() : QBrush();
    // A cell that was never given a background reports the palette's base colour.
    return FromQColor(brush.style() == Qt::NoBrush ? palette().base().color() : brush.color());
}

void CGridCtrl::SetRedraw(bool redraw) {
    setUpdatesEnabled(redraw);
    if (redraw) viewport()->update();
}

bool CGridCtrl::SetCheck(int row, int col, bool checked) {
    if (GetCellType(row, col) != GridCellType::Check) return false;
    // GetCellType answers Check only for a cell that has an item, so the pointer cannot be null
    // here.
    ExistingCell(row, col)->setData(Qt::CheckStateRole, checked ? Qt::Checked : Qt::Unchecked);
    return true;
}

bool CGridCtrl::GetCheck(int row, int col) const {
    QTableWidgetItem* cell = ExistingCell(row, col);
    return cell && cell->data(Qt::CheckStateRole).toInt() == Qt::Checked;
}

void CGridCtrl::SetDragAndDrop(bool allow) {
    dragAndDrop_ = allow;
    setAcceptDrops(allow);
    viewport()->setAcceptDrops(allow);
    setDragDropMode(allow ? QAbstractItemView::DropOnly : QAbstractItemView::NoDragDrop);
}

// --- focus, selection, view --------------------------------------------------------------------------

CCellID CGridCtrl::GetFocusCell() const {
    const QModelIndex index = currentIndex();
    if (!index.isValid()) return {};
    return {ToGrid(index.row()), index.column()};
}

void CGridCtrl::SetFocusCell(int row, int col) {
    if (!IsValid(row, col) || row < fixedRows_) {
        setCurrentIndex(QModelIndex());
        return;
    }
    // NoUpdate moves the focus and leaves the selection as it is.
    selectionModel()->setCurrentIndex(model()->index(ToView(row), col), QItemSelectionModel::NoUpdate);
}

// Gives the smallest rectangle around everything selected, in grid rows. With only (1, 4) and (3,
// 1) selected it returns rows 1 to 3 and columns 1 to 4, so cells inside it, the top left one
// included, need not be selected.
CCellRange CGridCtrl::GetSelectedCellRange() const {
    const QList<QTableWidgetSelectionRange> ranges = selectedRanges();
    if (ranges.isEmpty()) return {};
    CCellRange r{ToGrid(ranges[0].topRow()), ranges[0].leftColumn(), ToGrid(ranges[0].bottomRow()),
                 ranges[0].rightColumn()};
    for (const auto& range : ranges) {
        r.minRow = std::min(r.minRow, ToGrid(range.topRow()));
        r.maxRow = std::max(r.maxRow, ToGrid(range.bottomRow()));
        r.minCol = std::min(r.minCol, range.leftColumn());
        r.maxCol = std::max(r.maxCol, range.rightColumn());
    }
    return r;
}

void CGridCtrl::SetSelectedRange(int minRow, int minCol, int maxRow, int maxCol) {
    // The old selection goes even when the new range is then rejected.
    clearSelection();
    if (minRow < fixedRows_ || !IsValid(minRow, minCol) || !IsValid(maxRow, maxCol)) return;
    setRangeSelected(QTableWidgetSelectionRange(ToView(minRow), minCol, ToView(maxRow), maxCol), true);
}

CCellRange CGridCtrl::GetVisibleNonFixedCellRange() const {
    if (rowCount() == 0 || columnCount() == 0) return {};
    const int firstView = rowAt(0);
    if (firstView < 0) return {};
    int lastView = rowAt(viewport()->height() - 1);
    // rowAt gives -1 when the rows end above the bottom of the viewport, and the last row is then
    // the end of the range. The columns are handled alike.
    if (lastView < 0) lastView = rowCount() - 1;
    // Fixed columns are laid out among the others. With one fixed column, a view starting at
    // column 0 gives 1 and a view scrolled to column 3 gives 3.
    const int firstCol = std::max(fixedColumns_, columnAt(0));
    int lastCol = columnAt(viewport()->width() - 1);
    if (lastCol < 0) lastCol = columnCount() - 1;
    return {ToGrid(firstView), firstCol, ToGrid(lastView), lastCol};
}

CCellID CGridCtrl::GetTopLeftNonFixedCell() const {
    const CCellRange range = GetVisibleNonFixedCellRange();
    return range.IsValid() ? range.GetTopLeft() : CCellID{};
}

void CGridCtrl::EnsureVisible(int row, int col) {
    if (QTableWidgetItem* cell = ExistingCell(row, col); cell && row >= fixedRows_)
        scrollToItem(cell);
    else if (IsValid(row, col) && row >= fixedRows_)
        scrollTo(model()->index(ToView(row), col));
}

bool CGridCtrl::IsItemEditing(int row, int col) const {
    return state() == QAbstractItemView::EditingState && editing_ == CCellID{row, col};
}

CCellID CGridCtrl::GetCellFromPt(const QPoint& point) const {
    const QModelIndex index = indexAt(point);
    if (!index.isValid()) return {};
    return {ToGrid(index.row()), index.column()};
}

QRect CGridCtrl::GetCellRect(int row, int col) const {
    if (!IsValid(row, col) || row < fixedRows_) return {};
    return visualRect(model()->index(ToView(row), col));
}

// --- tree column ----------------------------------------------------------------------------------

void CGridCtrl::SetRowLevel(int row, int level) {
    if (QTableWidgetItem* cell = Cell(row, 0); cell && row >= fixedRows_) {
        cell->setData(kLevelRole, std::max(1, level));
        ApplyTreeVisibility();
    }
}

// A row without a stored level counts as level 1, the top of the tree.
int CGridCtrl::GetRowLevel(int row) const {
    QTableWidgetItem* cell = row >= fixedRows_ ? ExistingCell(row, 0) : nullptr;
    return cell && cell->data(kLevelRole).isValid() ? cell->data(kLevelRole).toInt() : 1;
}

bool CGridCtrl::IsExpanded(int row) const {
    QTableWidgetItem* cell = row >= fixedRows_ ? ExistingCell(row, 0) : nullptr;
    // The stored flag says collapsed, so a row that was never touched counts as expanded.
    return !(cell && cell->data(kCollapsedRole).toBool());
}

void CGridCtrl::Expand(int row, bool expand) {
    if (QTableWidgetItem* cell = Cell(row, 0); cell && row >= fixedRows_) {
        cell->setData(kCollapsedRole, !expand);
        ApplyTreeVisibility();
        viewport()->update();
    }
}

// Children follow their parent directly, so looking at the next row is enough. For levels 1, 2, 2,
// 1 only the first row has children.
bool CGridCtrl::HasChildren(int row) const {
    return row >= fixedRows_ && row + 1 < GetRowCount() && GetRowLevel(row + 1) > GetRowLevel(row);
}

bool CGridCtrl::IsRowTreeVisible(int row) const {
    return row >= fixedRows_ && row < GetRowCount() && !isRowHidden(ToView(row));
}

// Both the painting and the hit test in mousePressEvent use this rectangle, so they agree. At
// level 3 the box starts 2 * 14 + 3 = 31 pixels in and ends at 40, three pixels before the text at
// 43.
QRect CGridCtrl::TreeBoxRect(int row) const {
    const QRect cell = GetCellRect(row, 0);
    if (cell.isNull()) return {};
    const int left = cell.left() + (GetRowLevel(row) - 1) * kIndent + 3;
    return QRect(left, cell.top() + (cell.height() - kBox) / 2, kBox, kBox);
}

void CGridCtrl::ApplyTreeVisibility() {
    // One pass from top to bottom is enough because a branch is a run of deeper rows. For levels 1
    // (collapsed), 2, 3, 1 the limit becomes 1, the next two rows are hidden, and the last row
    // resets the limit and is shown.
    int collapsedLevel = INT_MAX;  // rows deeper than this lie in a collapsed branch
    for (int viewRow = 0; viewRow < rowCount(); ++viewRow) {
        const int row = ToGrid(viewRow);
        const int level = GetRowLevel(row);
        if (level > collapsedLevel) {
            setRowHidden(viewRow, true);
            // The collapsed flag of a hidden row is not looked at but stays stored, so an inner
            // branch is still collapsed when the outer one opens again.
            continue;
        }
        collapsedLevel = INT_MAX;
        // Each row outside a collapsed branch is shown here, so a row hidden by other means
        // reappears the next time rows are added or deleted or a level changes.
        setRowHidden(viewRow, false);
        if (!IsExpanded(row)) collapsedLevel = level;
    }
}

// --- editing ---------------------------------------------------------------------------------------

LRESULT CGridCtrl::SendMessageToParent(int row, int col, int code, const char* text) {
    NM_GRIDVIEW nm;
    nm.hdr.code = code;
    nm.iRow = row;
    nm.iColumn = col;
    // The text is borrowed from the caller for the length of the call, so a receiver that needs it
    // later must copy it.
    nm.text = text;
    return SendNotify(nm.hdr, this);
}

void CGridCtrl::OnEditCell(int row, int col, QPoint, unsigned character) {
    if (!IsCellEditable(row, col)) return;
    EnsureVisible(row, col);
    // The parent is asked before an editor exists, and a negative answer refuses the edit. A grid
    // without an owner gets 0 from SendNotify, so its edits go ahead.
    if (SendMessageToParent(row, col, GVN_BEGINLABELEDIT) < 0) return;
    StartInPlaceEditor(row, col, character);
}

// Opens the editor without asking the parent or testing IsCellEditable; OnEditCell does both
// first. Returns whether Qt opened an editor.
bool CGridCtrl::StartInPlaceEditor(int row, int col, unsigned character) {
    if (!IsValid(row, col) || row < fixedRows_) return false;
    // Makes sure the cell has an item, so that the flags edit() looks at are the grid's own and
    // not Qt's defaults for an empty cell.
    Cell(row, col);
    editing_ = {row, col};
    editOriginal_ = GetItemText(row, col);
    editEnded_ = false;
    pendingCharacter_ = character;
    const QModelIndex index = model()->index(ToView(row), col);
    setCurrentIndex(index);
    // AllEditTriggers forces the edit despite the NoEditTriggers setting. Qt creates and fills the
    // editor inside this call, so the members above must be set before it.
    const bool started = edit(index, QAbstractItemView::AllEditTriggers, nullptr);
    pendingCharacter_ = 0;
    // With no editor open there will be no closeEditor, so the cell is forgotten here.
    if (!started) editing_ = {};
    return started;
}

void CGridCtrl::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    const CCellID cell = editing_;
    const bool ended = editEnded_;
    // The edit state is copied and cleared before the calls below, so an edit started from within
    // them is not wiped out afterwards.
    editing_ = {};
    editEnded_ = false;
    QTableWidget::closeEditor(editor, hint);
    // Leaving the editor without committing (Escape) still ends the edit, with the text unchanged.
    if (!ended && cell.IsValid()) OnEndEditCell(cell.row, cell.col, editOriginal_);
}

// Stores the text before telling the parent, so its handler reads the new value through
// GetItemText. If "5" becomes "7" and the parent answers -1, "5" is put back. Unchanged text
// returns early, so an abandoned edit normally sends nothing.
void CGridCtrl::OnEndEditCell(int row, int col, const std::string& text) {
    const std::string current = GetItemText(row, col);
    if (current == text) return;
    SetItemText(row, col, text);
    // A drop-down cell hands over the chosen text.
    const char* chosen = GetCellType(row, col) == GridCellType::Combo ? text.c_str() : nullptr;
    if (SendMessageToParent(row, col, GVN_ENDLABELEDIT, chosen) < 0) SetItemText(row, col, current);
}

void CGridCtrl::CutSelectedText() {
    if (!editable_) return;
    // Only cells that have an item are listed, and read-only ones are skipped. The parent is not
    // notified.
    for (QTableWidgetItem* cell : selectedItems())
        if (!(cell->data(kStateRole).toUInt() & GVIS_READONLY)) cell->setText(QString());
}

void CGridCtrl::OnEditPaste() {
    if (!editable_) return;
    // The paste starts at the top left of the selection, else at the focus cell, else at the first
    // visible non-fixed cell.
    CCellRange selected = GetSelectedCellRange();
    CCellID cell = selected.IsValid() ? selected.GetTopLeft() : GetFocusCell();
    if (!IsValid(cell)) cell = GetTopLeftNonFixedCell();
    if (!IsValid(cell)) return;
    const QString text = QGuiApplication::clipboard()->text();
    if (!text.isEmpty()) PasteTextToGrid(cell, text.toStdString());
}

// Tabs separate columns and line ends separate rows. Pasting "a\tb\r\nc\td\r\n" at (2, 1) fills
// rows 2 and 3 in columns 1 and 2. What lies beyond the last row or column is dropped; the grid
// does not grow.
void CGridCtrl::PasteTextToGrid(const CCellID& cell, const std::string& text) {
    QString q = QString::fromStdString(text);
    q.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QStringList lines = q.split(QLatin1Char('\n'));
    // Text copied from a table usually ends with a line end, which would otherwise blank a cell in
    // the row below. Only one such line is removed; an empty line further up does clear its cell.
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
    int lastRow = cell.row, lastCol = cell.col;
    for (int l = 0; l < lines.size(); ++l) {
        const int row = cell.row + l;
        if (row >= GetRowCount()) break;
        const QStringList values = lines[l].split(QLatin1Char('\t'));
        for (int v = 0; v < values.size(); ++v) {
            const int col = cell.col + v;
            if (col >= columnCount()) break;
            // A read-only cell keeps its text but still uses up its value, so the values after it
            // stay in their columns, and it still belongs to the range selected at the end.
            if (!(GetItemState(row, col) & GVIS_READONLY)) SetItemText(row, col, values[v].toStdString());
            lastCol = std::max(lastCol, col);
        }
        lastRow = row;
    }
    SetSelectedRange(cell.row, cell.col, lastRow, lastCol);
}

bool CGridCtrl::OnDrop(const QMimeData* mime, const QPoint& point) {
    if (!dragAndDrop_ || !mime || !mime->hasText()) return false;
    const CCellID cell = GetCellFromPt(point);
    if (!IsValid(cell)) return false;
    PasteTextToGrid(cell, mime->text().toStdString());
    return true;
}

void CGridCtrl::OnVScroll(int) {}

// --- input ------------------------------------------------------------------------------------------

void CGridCtrl::mousePressEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    // Remembered so that mouseReleaseEvent can tell a click from a press that was dragged to
    // another cell.
    pressCell_ = GetCellFromPt(point);
    // The margin of two pixels on each side makes the 9 pixel box a 13 pixel target.
    if (tree_ && event->button() == Qt::LeftButton && pressCell_.IsValid() && pressCell_.col == 0 &&
        HasChildren(pressCell_.row) && TreeBoxRect(pressCell_.row).adjusted(-2, -2, 2, 2).contains(point)) {
        Expand(pressCell_.row, !IsExpanded(pressCell_.row));
        // The box click never reaches Qt, so focus and selection stay put. Clearing the pressed
        // cell keeps the release from counting as a click on a check cell.
        pressCell_ = {};
        event->accept();
        return;
    }
    QTableWidget::mousePressEvent(event);
}

void CGridCtrl::mouseReleaseEvent(QMouseEvent* event) {
    QTableWidget::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton) return;
    const CCellID cell = GetCellFromPt(event->position().toPoint());
    if (cell.IsValid() && cell == pressCell_ && GetCellType(cell.row, cell.col) == GridCellType::Check && editable_ &&
        !(GetItemState(cell.row, cell.col) & GVIS_READONLY)) {
        // The state changes before GVN_CHECKCLICKED goes out, so the handler reads the new value
        // with GetCheck. NM_CLICK follows for the same click, and it is also sent for a release
        // over no cell.
        SetCheck(cell.row, cell.col, !GetCheck(cell.row, cell.col));
        SendMessageToParent(cell.row, cell.col, GVN_CHECKCLICKED);
    }
    SendMessageToParent(cell.row, cell.col, NM_CLICK);
}

void CGridCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    const CCellID cell = GetCellFromPt(event->position().toPoint());
    if (cell.IsValid()) SendMessageToParent(cell.row, cell.col, NM_DBLCLK);
    // NM_DBLCLK has already gone out when a text cell starts its edit. Other cell types are left
    // to Qt's handling, so a drop-down cell does not open by double click here.
    if (cell.IsValid() && GetCellType(cell.row, cell.col) == GridCellType::Text) {
        OnEditCell(cell.row, cell.col, event->position().toPoint(), 0);
        return;
    }
    QTableWidget::mouseDoubleClickEvent(event);
}

void CGridCtrl::keyPressEvent(QKeyEvent* event) {
    // While an editor is open, keys must not act on the grid: Delete, for one, would blank the
    // selected cells.
    if (state() == QAbstractItemView::EditingState) {
        QTableWidget::keyPressEvent(event);
        return;
    }
    if (event->matches(QKeySequence::Cut) || event->key() == Qt::Key_Delete) {
        CutSelectedText();
        return;
    }
    if (event->matches(QKeySequence::Paste)) {
        OnEditPaste();
        return;
    }
    const CCellID focus = GetFocusCell();
    if (event->key() == Qt::Key_F2 && IsValid(focus)) {
        OnEditCell(focus.row, focus.col, QPoint(-1, -1), 0);
        return;
    }
    const QString text = event->text();
    // A single printable character starts an edit with that character as the text. Enter and
    // similar keys fail isPrint, and Ctrl or Alt combinations go on to Qt. The key is consumed
    // even if the cell refuses the edit, so Qt's search by typing does not run.
    if (!(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) && text.size() == 1 && text[0].isPrint()) {
        OnEditCell(IsValid(focus) ? focus.row : -1, IsValid(focus) ? focus.col : -1, QPoint(-1, -1), text[0].unicode());
        return;
    }
    QTableWidget::keyPressEvent(event);
}

void CGridCtrl::dragEnterEvent(QDragEnterEvent* event) {
    if (dragAndDrop_ && event->mimeData()->hasText())
        event->acceptProposedAction();
    else
        event->ignore();
}

void CGridCtrl::dragMoveEvent(QDragMoveEvent* event) {
    // The cell is recorded even when the drag is refused below.
    lastDragOver_ = GetCellFromPt(event->position().toPoint());
    if (dragAndDrop_ && event->mimeData()->hasText())
        event->acceptProposedAction();
    else
        event->ignore();
}

// Does not call the base class, which would put the dropped data into the model its own way. The
// drop is accepted only when OnDrop found text and a cell under the pointer.
void CGridCtrl::dropEvent(QDropEvent* event) {
    if (OnDrop(event->mimeData(), event->position().toPoint()))
        event->acceptProposedAction();
    else
        event->ignore();
}

}  // namespace ui
