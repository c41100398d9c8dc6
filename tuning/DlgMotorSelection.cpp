/*
 * Lists motors in a sortable grid and returns the chosen ones as indices into the caller's vector.
 * RunMotorSelection fills the dialog's members before DoModal, because the table is built from
 * them once, during initialisation. m_result serves both ways: it brings the preselected index in,
 * BuildTable uses and clears it, and OnOK fills it from the selected rows. The item data of a cell
 * packs the motor's index with the cell's type, so a row still identifies its motor after sorting.
 */
#include "tuning/DlgMotorSelection.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QMouseEvent>
#include <QTimer>

namespace tuning {

using namespace ui;

namespace {

const DialogItem kItems[] = {
    {CDlgMotorSelection::IDC_GRID, ItemKind::Static, "", 7, 7, 406, 184},
    {CDlgMotorSelection::IDC_SELECT_ALL, ItemKind::PushButton, "Select all", 7, 199, 55, 14},
    {CDlgMotorSelection::IDC_UNSELECT_ALL, ItemKind::PushButton, "Unselect all", 66, 199, 55, 14},
    {IDOK, ItemKind::DefPushButton, "Select", 309, 199, 50, 14},
    {IDCANCEL, ItemKind::PushButton, "Cancel", 363, 199, 50, 14},
};
const DialogTemplate kTemplate{
    CDlgMotorSelection::IDD, "Motor selection", 420, 220, "Microsoft Sans Serif", 8, true, kItems};

// Layout of a cell's item data: the motor index in the low 16 bits, the cell type above them. Type
// 2 and motor 5 give 0x20005; masking returns 5 and shifting right returns 2. An index has to fit
// in 16 bits, or it would run into the type.
constexpr int kTypeShift = 16;
constexpr intptr_t kIndexMask = 0xFFFF;
constexpr int kCellMargin = 6;

// A double click on a data row chooses it, as Select does.
class SelectionGrid : public CGridCtrl {
public:
    using CGridCtrl::CGridCtrl;
    std::function<void()> onDoubleClick;

protected:
    // Header rows and points outside the cells are ignored. The event is accepted in either case
    // and not passed to the base class.
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        const CCellID cell = GetCellFromPt(event->position().toPoint());
        if (cell.IsValid() && cell.row >= GetFixedRowCount() && onDoubleClick) onDoubleClick();
        event->accept();
    }
};

Qt::Alignment AlignmentOf(int align) {
    const Qt::Alignment horizontal = align == 1 ? Qt::AlignHCenter : align == 2 ? Qt::AlignRight : Qt::AlignLeft;
    return horizontal | Qt::AlignVCenter;
}

}  // namespace

CDlgMotorSelection::CDlgMotorSelection(QWidget* parent) : Dialog(parent) {
    CreateFromTemplate(kTemplate);
    auto* grid = new SelectionGrid;
    // The zero timer lets the grid's mouse handler return before Select is carried out, so the
    // dialog does not end inside it.
    grid->onDoubleClick = [this] { QTimer::singleShot(0, this, [this] { SendCommand(IDOK, BN_CLICKED); }); };
    m_grid = grid;
    ReplaceItem(IDC_GRID, m_grid);
    setSizeGripEnabled(true);
}

// Title, caption and mode are applied here because the caller sets them after construction. With a
// single choice the two selection buttons are hidden and left out of the resizer.
bool CDlgMotorSelection::OnInitDialog() {
    setWindowTitle(QString::fromStdString(m_title));
    SetItemText(IDOK, m_selectCaption);
    if (m_single) {
        ShowItem(IDC_SELECT_ALL, false);
        ShowItem(IDC_UNSELECT_ALL, false);
    } else {
        m_resizer.AddItem(GetItem(IDC_SELECT_ALL), widgets::CDlgItemResizer::kLeft | widgets::CDlgItemResizer::kBottom);
        m_resizer.AddItem(GetItem(IDC_UNSELECT_ALL),
                          widgets::CDlgItemResizer::kLeft | widgets::CDlgItemResizer::kBottom);
    }
    m_resizer.AddItem(GetItem(IDOK), widgets::CDlgItemResizer::kRight | widgets::CDlgItemResizer::kBottom);
    m_resizer.AddItem(GetItem(IDCANCEL), widgets::CDlgItemResizer::kRight | widgets::CDlgItemResizer::kBottom);
    m_resizer.AddItem(m_grid, widgets::CDlgItemResizer::kLeft | widgets::CDlgItemResizer::kRight |
                                  widgets::CDlgItemResizer::kTop | widgets::CDlgItemResizer::kBottom);
    // Built here already, so that the table is there before the first paint.
    BuildTable();
    return true;
}

void CDlgMotorSelection::OnShowWindow(bool show) {
    if (show) BuildTable();
}

void CDlgMotorSelection::OnSize(int width, int height) {
    Dialog::OnSize(width, height);
    m_resizer.Resize(this);
}

// Both OnInitDialog and OnShowWindow call this; m_built lets only the first call through, so a
// later show keeps the sorting and selection.
void CDlgMotorSelection::BuildTable() {
    if (m_built) return;
    m_built = true;
    const QFont font = DialogFont("Microsoft Sans Serif", kGridFontPoints);
    m_grid->setFont(font);
    m_grid->horizontalHeader()->setFont(font);
    const QFontMetrics metrics(font);
    m_grid->SetEditable(false);
    m_grid->DeleteNonFixedRows();
    m_grid->SetColumnCount(0);
    m_grid->SetFixedRowCount(1);
    m_grid->SetRowCount(1);

    // The text widths are measured with the font given to the grid above, so that the columns suit
    // what is drawn.
    m_table.Build(m_view, m_motors,
                  [&](const std::string& text) { return metrics.horizontalAdvance(QString::fromStdString(text)); });
    const auto& columns = m_table.Columns();
    m_grid->SetColumnCount(static_cast<int>(columns.size()));
    for (size_t c = 0; c < columns.size(); ++c) {
        const int col = static_cast<int>(c);
        m_grid->SetItemText(0, col, columns[c].title);
        m_grid->SetItemFormat(0, col, AlignmentOf(columns[c].align));
        m_grid->SetColumnWidth(col, CMotorView::DisplayWidth(columns[c]));
    }
    m_grid->horizontalHeader()->setFixedHeight(metrics.height() + kCellMargin);
    if (!columns.empty()) {
        const auto& rows = m_table.Rows();
        m_grid->SetRowCount(static_cast<int>(rows.size()) + 1);
        for (size_t r = 0; r < rows.size(); ++r)
            for (size_t c = 0; c < columns.size(); ++c) {
                const CMotorView::Cell& cell = rows[r][c];
                const int row = static_cast<int>(r) + 1, col = static_cast<int>(c);
                m_grid->SetItemText(row, col, cell.text);
                m_grid->SetItemFormat(row, col, AlignmentOf(columns[c].align));
                m_grid->SetItemData(row, col, static_cast<intptr_t>(cell.type) << kTypeShift | cell.motor);
            }
    }
    m_grid->SetListMode(true);
    m_grid->SetSingleRowSelection(m_single);
    // The compare function has to be set before the first sort. Sorting comes before the
    // preselection, so that the motor is scrolled into view at its final row.
    m_grid->SetCompareFunction(CompareCells);
    m_grid->SetHeaderSort(true);
    if (!columns.empty()) m_grid->SortItems(0, true);
    if (!m_result.empty()) {
        m_preselected = m_result.front();
        SelectMotor(m_preselected);
        // Emptied so that the preselected motor is not returned as a choice unless OnOK collects
        // it; m_preselected keeps it for later header clicks.
        m_result.clear();
    }
}

// The type packed in data1 is used for both texts, and the motor indices take no part in the
// order.
int CDlgMotorSelection::CompareCells(const std::string& text1, intptr_t data1, const std::string& text2, intptr_t) {
    return CMotorView::Compare(CMotorView::Cell{text1, static_cast<int>(data1 >> kTypeShift), 0},
                               CMotorView::Cell{text2, static_cast<int>(data1 >> kTypeShift), 0});
}

// Searches by the index in the item data, since sorting separates row numbers from motor indices.
// An index that is not found leaves the selection as it was.
void CDlgMotorSelection::SelectMotor(uint16_t index) {
    for (int row = 1; row < m_grid->GetRowCount(); ++row) {
        if ((m_grid->GetItemData(row, 0) & kIndexMask) != index) continue;
        m_grid->SetSelectedRange(row, 0, row, m_grid->GetColumnCount() - 1);
        m_grid->EnsureVisible(row, 0);
        return;
    }
}

bool CDlgMotorSelection::OnCommand(int id, int notification) {
    // With only the header row there is nothing to select, and the range from row 1 to row 0 would
    // be reversed; the click is still consumed.
    if (notification == BN_CLICKED && id == IDC_SELECT_ALL) {
        if (m_grid->GetRowCount() > 1 && m_grid->GetColumnCount() > 0)
            m_grid->SetSelectedRange(1, 0, m_grid->GetRowCount() - 1, m_grid->GetColumnCount() - 1);
        return true;
    }
    if (notification == BN_CLICKED && id == IDC_UNSELECT_ALL) {
        m_grid->clearSelection();
        return true;
    }
    return Dialog::OnCommand(id, notification);
}

LRESULT CDlgMotorSelection::OnNotify(NotifyHeader& header, bool& handled) {
    if (header.from == m_grid && header.code == NM_DBLCLK) {
        // A double click on a data row selects as the Select button does.
        if (reinterpret_cast<NM_GRIDVIEW&>(header).iRow > 0)
            QMetaObject::invokeMethod(
                this, [this] { SendCommand(IDOK, BN_CLICKED); }, Qt::QueuedConnection);
        handled = true;
        return 0;
    }
    if (header.from == m_grid && header.code == NM_CLICK) {
        const auto& view = reinterpret_cast<NM_GRIDVIEW&>(header);
        // A header click sorted the rows: the preselected motor is selected again.
        if (view.iRow == 0 && m_preselected != kNoPreselection) SelectMotor(m_preselected);
        handled = true;
        return 0;
    }
    return Dialog::OnNotify(header, handled);
}

// The indices follow the order of GetSelectedRows(), not that of the caller's vector. With no row
// selected the window still ends, with an empty result.
void CDlgMotorSelection::OnOK() {
    m_result.clear();
    for (int row : m_grid->GetSelectedRows())
        m_result.push_back(static_cast<uint16_t>(m_grid->GetItemData(row, 0) & kIndexMask));
    EndDialog(IDOK);
}

// Only the first entry of preselected is considered, and one out of range is ignored: with 5
// motors, {7, 2} preselects nothing.
std::vector<int> RunMotorSelection(QWidget* parent, const std::string& title, bool single, const std::string& caption,
                                   CXmlNode* view, const std::vector<const CXmlNode*>& motors,
                                   const std::vector<int>& preselected) {
    CDlgMotorSelection dialog(parent);
    dialog.m_title = title;
    dialog.m_selectCaption = caption;
    dialog.m_single = single;
    dialog.m_motors = motors;
    dialog.m_view = view;
    // The window selects one motor at its start: the first one asked for.
    if (!preselected.empty() && preselected.front() >= 0 && preselected.front() < static_cast<int>(motors.size()))
        dialog.m_result.push_back(static_cast<uint16_t>(preselected.front()));
    dialog.DoModal();
    return std::vector<int>(dialog.m_result.begin(), dialog.m_result.end());
}

}  // namespace tuning
