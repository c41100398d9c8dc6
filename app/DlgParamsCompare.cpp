/*
 * Lets the user pick two parameter files, or read the device's current parameters into a temporary
 * file, and shows the differences in a three-column grid. Choosing or reading a file goes through
 * SetFile and then Compare, which fills the grid from m_compare. Selecting a row and exporting
 * both use that stored result, so they need an earlier comparison that found differences. The two
 * path edits are the only record of the chosen files, and m_temporary marks those that the dialog
 * must delete. A second small dialog asks for the format and order of an export.
 */
#include "app/DlgParamsCompare.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QTableWidget>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "app/FileSave.h"
#include "device/tesk/Tesk.h"
#include "platform/AppFolders.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "ui/GridCtrl.h"
#include "xml/XmlDocument.h"

namespace app {

using namespace ui;
using platform::strprintf;

namespace {

constexpr int kValueColumnWidth = 130;
constexpr const char* kFileTitle = "Parameters file";
constexpr const char* kFileFilter = "Parameters file (*.xml)";

// The IDC_GRID static only reserves a rectangle; the constructor puts the real grid control in its
// place.
const DialogItem kItems[] = {
    {CDlgParamsCompare::IDC_LABEL1, ItemKind::Static, "File 1:", 7, 9, 28, 8},
    {CDlgParamsCompare::IDC_FILE1, ItemKind::Edit, "", 38, 7, 250, 12, ItemReadOnly},
    {CDlgParamsCompare::IDC_BROWSE1, ItemKind::PushButton, "...", 291, 7, 18, 12},
    {CDlgParamsCompare::IDC_READ1, ItemKind::PushButton, "Read online", 313, 6, 60, 14},
    {CDlgParamsCompare::IDC_LABEL2, ItemKind::Static, "File 2:", 7, 27, 28, 8},
    {CDlgParamsCompare::IDC_FILE2, ItemKind::Edit, "", 38, 25, 250, 12, ItemReadOnly},
    {CDlgParamsCompare::IDC_BROWSE2, ItemKind::PushButton, "...", 291, 25, 18, 12},
    {CDlgParamsCompare::IDC_READ2, ItemKind::PushButton, "Read online", 313, 24, 60, 14},
    {CDlgParamsCompare::IDC_GRID, ItemKind::Static, "", 7, 44, 366, 150},
    {CDlgParamsCompare::IDC_INFO, ItemKind::Edit, "", 7, 198, 296, 44, ItemMultiLine | ItemReadOnly | ItemVScroll},
    {CDlgParamsCompare::IDC_EXPORT, ItemKind::PushButton, "Export", 313, 198, 60, 14},
    {CDlgParamsCompare::IDC_REFRESH, ItemKind::PushButton, "Refresh", 313, 214, 60, 14},
    {IDOK, ItemKind::DefPushButton, "OK", 313, 230, 60, 14},
};
const DialogTemplate kTemplate{
    CDlgParamsCompare::IDD, "Compare parameters files", 380, 249, "Microsoft Sans Serif", 8, true, kItems};

const DialogItem kSelItems[] = {
    {CDlgParamTempSel::IDC_TEMPLATES_LABEL, ItemKind::Static, "File format:", 7, 7, 100, 8},
    {CDlgParamTempSel::IDC_TEMPLATES, ItemKind::ListBox, "", 7, 18, 170, 60},
    {CDlgParamTempSel::IDC_DESCR, ItemKind::Static, "", 7, 82, 170, 26, ItemSunken},
    {CDlgParamTempSel::IDC_ORDER_LABEL, ItemKind::Static, "Ordered by", 7, 114, 60, 8},
    {CDlgParamTempSel::IDC_ORDER, ItemKind::ComboBox, "", 70, 112, 107, 12},
    {IDOK, ItemKind::DefPushButton, "OK", 186, 7, 50, 14},
    {IDCANCEL, ItemKind::PushButton, "Cancel", 186, 25, 50, 14},
};
const DialogTemplate kSelTemplate{
    CDlgParamTempSel::IDD, "Export paramters difference", 243, 132, "Microsoft Sans Serif", 8, true, kSelItems};

QColor Colour(uint32_t colorref) { return ToQColor(colorref); }

// Gives "/data" for "/data/a.xml" and an empty string for a bare "a.xml"; Browse and Export turn
// an empty folder into ".".
std::string FolderOf(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

}  // namespace

CDlgParamsCompare::CDlgParamsCompare(CTesk* device, QWidget* parent) : Dialog(parent), m_pDevice(device) {
    CreateFromTemplate(kTemplate);
    m_grid = new CGridCtrl;
    ReplaceItem(IDC_GRID, m_grid);
}

// Repeats the cleanup of OnDestroy for a dialog whose window was never destroyed that way. After
// OnDestroy both flags are false, so these calls return before they touch the edits.
CDlgParamsCompare::~CDlgParamsCompare() {
    DropTemporary(0);
    DropTemporary(1);
}

bool CDlgParamsCompare::OnInitDialog() {
    m_grid->SetEditable(false);
    m_grid->SetColumnCount(3);
    m_grid->SetFixedRowCount(1);
    m_grid->SetRowCount(1);
    m_grid->SetItemText(0, 0, "Name");
    m_grid->SetItemText(0, 1, "Value 1");
    m_grid->SetItemText(0, 2, "Value 2");
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->verticalHeader()->hide();
    m_grid->SetColumnWidth(1, kValueColumnWidth);
    m_grid->SetColumnWidth(2, kValueColumnWidth);
    // Room for a vertical scroll bar is set aside now, so that a long list doesn't push the value
    // columns out of view. With a viewport of 500 and a bar of 15, the name column gets 500 - 260
    // - 15 = 225; a very narrow viewport still gives 60.
    const int scroll = m_grid->verticalScrollBar()->sizeHint().width();
    m_grid->SetColumnWidth(0, std::max(60, m_grid->viewport()->width() - 2 * kValueColumnWidth - scroll));
    // The signal counts rows without the fixed header, while SelectRow counts it: view row 0
    // becomes grid row 1. A cleared selection (-1) becomes 0, which SelectRow ignores.
    connect(m_grid, &QTableWidget::currentCellChanged, this,
            [this](int viewRow, int, int, int) { SelectRow(viewRow + m_grid->GetFixedRowCount()); });
    // Evaluated once, when the dialog opens; the read buttons don't follow a later change of the
    // connection.
    const bool online = m_pDevice && m_pDevice->CommWindow() && !m_pDevice->IsOffline() && m_pDevice->m_identified;
    EnableItem(IDC_READ1, online);
    EnableItem(IDC_READ2, online);
    return true;
}

bool CDlgParamsCompare::OnCommand(int id, int notification) {
    if (notification != BN_CLICKED) return Dialog::OnCommand(id, notification);
    switch (id) {
    case IDC_BROWSE1: Browse(0); return true;
    case IDC_BROWSE2: Browse(1); return true;
    case IDC_READ1: ReadOnline(0); return true;
    case IDC_READ2: ReadOnline(1); return true;
    case IDC_EXPORT: Export(); return true;
    case IDC_REFRESH: Compare(); return true;
    default: return Dialog::OnCommand(id, notification);
    }
}

void CDlgParamsCompare::OnDestroy() {
    DropTemporary(0);
    DropTemporary(1);
}

// Deletes the file of slot 0 or 1 if the dialog made it; a file picked by the user has no flag and
// is left alone. The path comes from the edit, so this must run before the edit gets a new text.
void CDlgParamsCompare::DropTemporary(int file) {
    if (!m_temporary[file]) return;
    const std::string path = GetItemText(file == 0 ? IDC_FILE1 : IDC_FILE2);
    // The error_code overload doesn't throw on a failed removal, which matters because the
    // destructor calls this too.
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove(path, ignored);
    m_temporary[file] = false;
}

// Records a new file for a slot and removes the temporary one it replaces. When the path is
// unchanged, as when a temporary file is read again, the file is kept, since it holds the new
// data.
void CDlgParamsCompare::SetFile(int file, const std::string& path, bool temporary) {
    const int edit = file == 0 ? IDC_FILE1 : IDC_FILE2;
    if (GetItemText(edit) != path) DropTemporary(file);
    m_temporary[file] = temporary;
    SetItemText(edit, path);
}

void CDlgParamsCompare::Browse(int file) {
    const std::string current = GetItemText(file == 0 ? IDC_FILE1 : IDC_FILE2);
    FileOpenRequest request;
    request.title = kFileTitle;
    request.filterName = kFileFilter;
    request.pattern = "*.xml";
    request.defaultExtension = "xml";
    std::string remembered = m_pDevice ? m_pDevice->Settings().CmpPath : std::string();
    // The dialog starts at the slot's present file, but never at a temporary one, whose folder
    // means nothing to the user. Otherwise it starts in the remembered folder with a suggested
    // name.
    if (!current.empty() && !m_temporary[file])
        request.folder = current;
    else
        request.folder =
            (remembered.empty() ? std::string(".") : remembered) + "/" + platform::kProductTitle + "Parameters.xml";
    const std::string chosen = ChooseFileToOpen(request);
    // A cancelled choice leaves the slot, the remembered folder and the grid as they were.
    if (chosen.empty()) return;
    if (m_pDevice) m_pDevice->Settings().CmpPath = FolderOf(chosen);
    SetFile(file, chosen, false);
    Compare();
}

// Exports the device's parameters to a file and compares again. A slot that already holds a
// temporary file reuses its path, so repeated reads don't pile up files.
void CDlgParamsCompare::ReadOnline(int file) {
    if (!m_pDevice) return;
    std::string path = GetItemText(file == 0 ? IDC_FILE1 : IDC_FILE2);
    bool created = false;
    if (!m_temporary[file] || path.empty()) {
        // A name of our own, made exclusively: a user's file of a similar name is never taken.
        std::string pattern = CTesk::PrivateTempFolder() + "/~teskXXXXXX";
        // mkstemp replaces the XXXXXX in the string itself, so it needs a writable buffer, and
        // pattern afterwards holds the real name.
        const int fd = mkstemp(pattern.data());
        if (fd < 0) {
            platform::messageBox(strprintf("Cannot create a temporary file: %s", std::strerror(errno)),
                                 platform::kProductTitle, platform::MB_OK | platform::MB_ICONERROR);
            return;
        }
        ::close(fd);
        path = pattern;
        created = true;
    }
    if (m_pDevice->ExportParametersFile(GetSafeHwnd(), path.c_str(), true, true, false) != 0) {
        // Only a file made in this call is removed. A reused one still belongs to the slot, and
        // its flag lets DropTemporary delete it later.
        if (created) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
        return;
    }
    // Reached only after a successful export, so a failed read keeps the slot's earlier file.
    SetFile(file, path, true);
    Compare();
}

// Rebuilds the grid from the two paths in the edits. Old rows and info text go first, so every
// early return leaves just the header and no outdated differences.
void CDlgParamsCompare::Compare() {
    m_grid->SetRowCount(1);
    SetItemText(IDC_INFO, "");
    std::vector<CParamsCompare::DictionaryEntry> dictionaries;
    // A dictionaryList callback takes precedence over the device. With neither, the comparison
    // runs with an empty list of dictionaries.
    if (dictionaryList) {
        dictionaries = dictionaryList();
    } else if (m_pDevice && m_pDevice->CommWindow()) {
        // The list's count of dictionaries comes back, not an error code.
        CXmlDocument list;
        if (m_pDevice->GetVocabularyList(list) > 0)
            dictionaries = CParamsCompare::DictionariesFromList(list, m_pDevice->PackageList());
    }
    std::string message;
    const auto outcome = m_compare.Compare(GetItemText(IDC_FILE1), GetItemText(IDC_FILE2), dictionaries, &message);
    if (outcome == CParamsCompare::Outcome::NotValid) {
        platform::messageBox(message, platform::kProductTitle, platform::MB_OK | platform::MB_ICONERROR);
        return;
    }
    if (outcome == CParamsCompare::Outcome::Identical) {
        platform::messageBox("The parameters are identical", platform::kProductTitle,
                             platform::MB_OK | platform::MB_ICONERROR);
        return;
    }
    // Any remaining outcome ends here without a message.
    if (outcome != CParamsCompare::Outcome::Differences) return;
    const auto& diffs = m_compare.Differences();
    m_grid->SetRowCount(static_cast<int>(diffs.size()) + 1);
    for (size_t i = 0; i < diffs.size(); ++i) {
        // Grid row 0 is the header, so difference 0 goes to row 1; SelectRow reverses this shift.
        const int row = static_cast<int>(i) + 1;
        m_grid->SetItemText(row, 0, diffs[i].title);
        m_grid->SetItemText(row, 1, diffs[i].value1);
        m_grid->SetItemText(row, 2, diffs[i].value2);
        auto paint = [&](int col, const CParamsCompare::CellLook& look) {
            // item() is the table widget's own call and doesn't count the header, hence row - 1,
            // whereas SetItemText above takes the grid row.
            QTableWidgetItem* cell = m_grid->item(row - 1, col);
            if (!cell) return;
            cell->setToolTip(QString::fromStdString(look.tip));
            if (look.background != CParamsCompare::kNormalBackground) cell->setBackground(Colour(look.background));
        };
        paint(0, m_compare.NameLook(i));
        paint(1, m_compare.ValueLook(i, 1));
        paint(2, m_compare.ValueLook(i, 2));
    }
    // With no current cell, a click on the first row counts as a change and fills the info text.
    m_grid->setCurrentCell(-1, -1);
}

void CDlgParamsCompare::SelectRow(int gridRow) {
    // Rejects the header, a cleared selection and rows past the last difference; with 3
    // differences, rows 1 to 3 pass.
    if (gridRow < 1 || gridRow > static_cast<int>(m_compare.Differences().size())) return;
    SetItemText(IDC_INFO, m_compare.InfoText(static_cast<size_t>(gridRow - 1)));
}

void CDlgParamsCompare::Export() {
    if (m_compare.Differences().empty()) return;
    const std::string folder = templateFolder.empty() ? platform::ProgramFolder() : templateFolder;
    const auto templates = CParamsCompare::CollectTemplates(folder);
    int chosen = m_pDevice ? m_pDevice->Settings().CmpFormat : 0;
    int order = m_pDevice ? m_pDevice->Settings().CmpSort : 0;
    // The stored index may come from a time when the folder held more templates, so one past the
    // end falls back to the first.
    if (chosen >= static_cast<int>(templates.size())) chosen = 0;
    if (order < 0 || order > 4) order = 0;
    CDlgParamTempSel selection(templates, chosen, order, this);
    if (selection.DoModal() != IDOK) return;
    // The choice is remembered once confirmed, even if the user then cancels the file dialog.
    if (m_pDevice) {
        m_pDevice->Settings().CmpFormat = static_cast<uint8_t>(selection.m_nTemplate);
        m_pDevice->Settings().CmpSort = static_cast<uint8_t>(selection.m_nOrder);
    }
    const std::string file1 = GetItemText(IDC_FILE1);
    FileOpenRequest request;
    request.title = "Differences file";
    request.filterName = "Text file (*.txt)";
    request.pattern = "*.txt";
    request.defaultExtension = "xml";
    // Suggests the folder of file 1, so "/data/a.xml" leads to "/data/Diff.txt". If slot 1 is
    // empty or temporary, the remembered folder is used instead.
    const std::string start =
        file1.empty() || m_temporary[0] ? (m_pDevice ? m_pDevice->Settings().CmpPath : std::string()) : FolderOf(file1);
    request.folder = (start.empty() ? std::string(".") : start) + "/Diff.txt";
    const std::string path = ChooseFileToSave(request);
    if (path.empty()) return;
    std::string error;
    // Writes the result held by m_compare from the last comparison; the files aren't compared
    // again here.
    if (!m_compare.Export(templates[static_cast<size_t>(selection.m_nTemplate)], selection.m_nOrder, path, &error))
        platform::messageBox(error, platform::kProductTitle, platform::MB_OK | platform::MB_ICONERROR);
}

// ---- CDlgParamTempSel

CDlgParamTempSel::CDlgParamTempSel(const std::vector<CParamsCompare::ExportTemplate>& templates, int chosen, int order,
                                   QWidget* parent)
    : Dialog(parent), m_nTemplate(chosen), m_nOrder(order), m_templates(templates) {
    CreateFromTemplate(kSelTemplate);
}

bool CDlgParamTempSel::OnInitDialog() {
    for (const auto& t : m_templates) AddString(IDC_TEMPLATES, t.title);
    // The position in this list is the order number given to CParamsCompare::Export, so the
    // sequence must stay in step with it and with the 0 to 4 range checks.
    for (const char* text : {"Name", "Modbus address 1", "Can address 1", "Modbus address 2", "Can address 2"})
        AddString(IDC_ORDER, text);
    if (m_nTemplate < 0 || m_nTemplate >= static_cast<int>(m_templates.size())) m_nTemplate = 0;
    if (m_nOrder < 0 || m_nOrder > 4) m_nOrder = 0;
    SetCurSel(IDC_TEMPLATES, m_nTemplate);
    SetCurSel(IDC_ORDER, m_nOrder);
    if (!m_templates.empty()) SetItemText(IDC_DESCR, m_templates[static_cast<size_t>(m_nTemplate)].descr);
    return true;
}

// Keeps the description in step with the highlighted template; m_nTemplate itself changes only in
// OnOK.
bool CDlgParamTempSel::OnCommand(int id, int notification) {
    if (id == IDC_TEMPLATES && notification == LBN_SELCHANGE) {
        const int sel = GetCurSel(IDC_TEMPLATES);
        if (sel >= 0 && sel < static_cast<int>(m_templates.size()))
            SetItemText(IDC_DESCR, m_templates[static_cast<size_t>(sel)].descr);
        return true;
    }
    return Dialog::OnCommand(id, notification);
}

void CDlgParamTempSel::OnOK() {
    // Without a selection GetCurSel is negative, and max turns that into the first entry. Both
    // members must be set before EndDialog, because the caller reads them once DoModal returns
    // IDOK.
    m_nTemplate = std::max(0, GetCurSel(IDC_TEMPLATES));
    m_nOrder = std::max(0, GetCurSel(IDC_ORDER));
    EndDialog(IDOK);
}

}  // namespace app
