/*
 * Shows the firmware files found in one brand's folder and runs the user's commands on them.
 * Choosing a tab sets folder_ and calls StartScan, whose worker puts rows into rows_ under
 * rowsMutex_ and posts a message; OnMessage then moves them into the list on the dialog's thread.
 * StartScan raises generation_, and the number travels with the rows and messages, so that what an
 * earlier scan left behind is ignored. Commands that alter the folder end in Changed, which drops
 * the folder index held by tesk_ before scanning again. StopScan has to run before the members
 * used by the worker are cleared or destroyed.
 */
#include "plcui/UserFirmwareDlg.h"

#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMimeData>
#include <QTabBar>
#include <QTreeWidget>
#include <QUrl>

#include "device/tesk/Tesk.h"
#include "model/XmlPackageList.h"
#include "platform/AppFolders.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"

namespace plcui {

using namespace ui;
using platform::strprintf;

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Starting widths only: when a scan ends, OnMessage fits the columns to their content.
constexpr int kColumnWidths[] = {140, 55, 38, 100, 182};
// lParam of the scan's message.
constexpr platform::LPARAM kRowsPending = 0, kScanEnded = 1;

}  // namespace

// Only builds the controls. The brands, the folder and the first scan wait for OnInitDialog,
// because the scan needs the window handle and the state of the details box.
CUserFirmwareDlg::CUserFirmwareDlg(CTesk& tesk, UserFirmwareHooks hooks, QWidget* parent)
    : Dialog(parent), tesk_(tesk), hooks_(std::move(hooks)) {
    setWindowTitle("Additional firmwares");
    setAcceptDrops(true);
    tabs_ = new QTabBar(this);
    RegisterItem(IDC_TABS, tabs_);
    // This signal comes from a click and not from addTab or setCurrentIndex, so filling the tabs
    // in OnInitDialog starts no scan. A click beside the tabs gives -1. Clicking the current tab
    // again reads its folder again.
    connect(tabs_, &QTabBar::tabBarClicked, this, [this](int tab) {
        if (tab >= 0) SelectBrand(tab);
    });
    list_ = new QTreeWidget(this);
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setHeaderLabels({"File", "Hw", "Sw", "Ver.", "Description"});
    for (int column = 0; column < 5; ++column) list_->setColumnWidth(column, kColumnWidths[column]);
    RegisterItem(IDC_LIST, list_);

    auto* grid = new QGridLayout(this);
    grid->addWidget(tabs_, 0, 0, 1, 3);
    grid->addWidget(CreateControl(ItemKind::Static, IDC_EXPERT_TEXT, "", ItemHidden), 1, 0, 1, 3);
    grid->addWidget(CreateControl(ItemKind::Edit, IDC_FOLDER, "", ItemReadOnly), 2, 0, 1, 2);
    grid->addWidget(CreateControl(ItemKind::PushButton, IDC_OPEN_FOLDER, "..."), 2, 2);
    grid->addWidget(list_, 3, 0, 1, 3);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(CreateControl(ItemKind::CheckBox, IDC_DETAILS, "View details"));
    buttons->addStretch(1);
    for (auto [id, text] :
         {std::pair{IDC_ADD, "Add..."}, std::pair{IDC_REMOVE, "Remove"}, std::pair{IDC_REMOVE_ALL, "Remove all"},
          std::pair{IDC_REFRESH, "Refresh"}, std::pair{IDC_EXPORT, "Export..."}})
        buttons->addWidget(CreateControl(ItemKind::PushButton, id, text));
    buttons->addWidget(CreateControl(ItemKind::DefPushButton, IDC_OK, "OK"));
    grid->addLayout(buttons, 4, 0, 1, 3);
    grid->setColumnStretch(0, 1);
    GetItem(IDC_OPEN_FOLDER)->setMaximumWidth(MapDialogRect(QRect(0, 0, 16, 12)).width());
    resize(MapDialogRect(QRect(0, 0, 380, 220)).size());
}

// The worker uses rows_ and rowsMutex_, which are declared after scan_ and so destroyed before it.
// Leaving the join to the destructor of scan_ would let the worker touch members that are already
// gone.
CUserFirmwareDlg::~CUserFirmwareDlg() { StopScan(); }

bool CUserFirmwareDlg::OnInitDialog() {
    // Set before SelectBrand below, since StartScan reads this box to choose the kind of scan.
    CheckItem(IDC_DETAILS, 1);
    const CXmlPackageList& packages = tesk_.PackageList();
    const CBrand* current = packages.GetCurrentBrand();
    int currentTab = 0;
    for (const auto& brand : packages.m_arrBrands) {
        if (!brand) continue;
        // The tab number counts the brands kept, not the places in m_arrBrands. With a null entry
        // followed by brands A and B, and B current, currentTab is 1 and not 2.
        if (brand.get() == current) currentTab = static_cast<int>(brands_.size());
        brands_.push_back(brand->m_strName);
    }
    // With one brand or none there is nothing to choose, so a line of text takes the place of the
    // tabs.
    if (brands_.size() >= 2) {
        for (const std::string& brand : brands_) tabs_->addTab(Q(brand));
        tabs_->setCurrentIndex(currentTab);
    } else {
        tabs_->hide();
        ShowItem(IDC_EXPERT_TEXT, true);
        SetItemText(IDC_EXPERT_TEXT, strprintf("List of additional firmwares to use with %s. Only for expert users.",
                                               platform::kProductTitle));
    }
    SelectBrand(currentTab);
    return true;
}

void CUserFirmwareDlg::SelectBrand(int tab) {
    // Without any brand, OnInitDialog still passes tab 0; the range check turns that into an empty
    // brand name instead of reading past the end of brands_.
    const std::string brand = tab < static_cast<int>(brands_.size()) ? brands_[static_cast<size_t>(tab)] : "";
    folder_ = CUserFirmwareFolder::FolderOf(tesk_.PackageList(), brand);
    std::string error;
    // The folder is made when its tab is first shown.
    if (!folder_.empty() && !CUserFirmwareFolder(folder_).Ensure(error)) ShowError(error);
    SetItemText(IDC_FOLDER, folder_);
    StartScan();
}

// Blocks until the worker has returned. The caller must not hold rowsMutex_, because the worker
// may need it to store its current row before it sees the stop request. Calling this with no scan
// started, or twice in a row, does nothing.
void CUserFirmwareDlg::StopScan() {
    if (scan_.joinable()) {
        scan_.request_stop();
        scan_.join();
    }
}

// The old worker is joined first, so it can't add rows after the list and queue are emptied.
// Messages it has already posted may still arrive; they carry the old generation and OnMessage
// drops them.
void CUserFirmwareDlg::StartScan() {
    StopScan();
    list_->clear();
    const int generation = ++generation_;
    {
        std::lock_guard lock(rowsMutex_);
        rows_.clear();
    }
    scanDone_ = false;
    // The box and the window handle are read here, on the dialog's thread, and handed to the
    // worker by value. The folder is copied too, because SelectBrand assigns folder_ while the
    // previous worker may still be running.
    const bool details = IsItemChecked(IDC_DETAILS) != 0;
    const platform::WindowHandle self = GetSafeHwnd();
    scan_ = std::jthread([this, generation, details, self, folder = folder_](std::stop_token stop) {
        // Each row goes to the dialog's thread by message; the list control is the dialog's alone.
        CUserFirmwareFolder(folder).Scan(stop, details, [&](const UserFirmwareRow& row) {
            {
                std::lock_guard lock(rowsMutex_);
                rows_.emplace_back(generation, row);
            }
            platform::postMessage(self, WM_SCAN_ROWS, static_cast<WPARAM>(generation), kRowsPending);
        });
        // Posted after the last row was queued, so the handler of this message finds every row
        // still waiting and can end the scan.
        platform::postMessage(self, WM_SCAN_ROWS, static_cast<WPARAM>(generation), kScanEnded);
    });
}

// Both conditions are needed: scanDone_ is set only when the end message is handled, and rows_
// holds what has not reached the list.
bool CUserFirmwareDlg::ScanIdle() const {
    std::lock_guard lock(rowsMutex_);
    return scanDone_ && rows_.empty();
}

// A message announces rows but doesn't carry them: each one empties the whole queue. If three rows
// are queued before the first message is handled, that message adds all three and the next two add
// none.
LRESULT CUserFirmwareDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_SCAN_ROWS) return Dialog::OnMessage(message, wParam, lParam);
    if (static_cast<int>(wParam) != generation_) return 0;
    std::deque<std::pair<int, UserFirmwareRow>> rows;
    {
        // The lock covers only the swap, so the worker doesn't wait while list items are created.
        std::lock_guard lock(rowsMutex_);
        rows.swap(rows_);
    }
    for (const auto& [generation, row] : rows) {
        if (generation != generation_) continue;
        new QTreeWidgetItem(list_, {Q(row.file), Q(row.hardware), Q(row.software), Q(row.version), Q(row.description)});
    }
    if (lParam != kScanEnded) return 0;
    // Columns as wide as the wider of their content and their header.
    for (int column = 0; column < 5; ++column) list_->resizeColumnToContents(column);
    scanDone_ = true;
    return 0;
}

// Names are returned in list order, taken from the File column, which is also the column
// SelectFiles compares.
std::vector<std::string> CUserFirmwareDlg::SelectedFiles() const {
    std::vector<std::string> names;
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        if (list_->topLevelItem(i)->isSelected()) names.push_back(list_->topLevelItem(i)->text(0).toStdString());
    return names;
}

void CUserFirmwareDlg::SelectFiles(const std::vector<std::string>& names) {
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list_->topLevelItem(i);
        item->setSelected(std::find(names.begin(), names.end(), item->text(0).toStdString()) != names.end());
    }
}

void CUserFirmwareDlg::ShowError(const std::string& text) {
    platform::messageBox(text, "Error", platform::MB_OK | platform::MB_ICONWARNING, GetSafeHwnd());
}

// The removal commands call this even after an error, so that the list shows what the folder
// really holds.
void CUserFirmwareDlg::Changed() {
    // The index reads the folder again before its next use.
    tesk_.ForgetFolderScan();
    StartScan();
}

// A file that fails shows its own error and doesn't stop the others. With three paths and one
// failure there is one message and one new scan; if all fail, the list is left alone.
void CUserFirmwareDlg::ImportFiles(const std::vector<std::string>& paths) {
    bool any = false;
    for (const std::string& path : paths) {
        const std::string error = CUserFirmwareFolder(folder_).Import(path);
        if (error.empty())
            any = true;
        else
            ShowError(error);
    }
    if (any) Changed();
}

bool CUserFirmwareDlg::OnCommand(int id, int notification) {
    const CUserFirmwareFolder folder(folder_);
    switch (id) {
    case IDC_OPEN_FOLDER:
        if (hooks_.openFolder)
            hooks_.openFolder(folder_);
        else
            QDesktopServices::openUrl(QUrl::fromLocalFile(Q(folder_)));
        return true;
    case IDC_REFRESH: StartScan(); return true;
    // The details flag is fixed when a scan starts, so a change of the box needs a new scan.
    case IDC_DETAILS: StartScan(); return true;
    case IDC_ADD: {
        ITeskOwner* owner = tesk_.Owner();
        // Without an owner there is no file chooser, and the empty path is treated like a
        // cancelled choice.
        const std::string path =
            owner ? owner->ChooseFile(false, "Select firmware file to import", "", "Firmware files (*.xml)|*.xml")
                  : std::string();
        if (!path.empty()) ImportFiles({path});
        return true;
    }
    case IDC_REMOVE: {
        const std::vector<std::string> names = SelectedFiles();
        if (names.empty()) return true;
        // No and Cancel both leave the files alone; only Yes goes on.
        if (platform::messageBox("Confirm deleting file(s)?", "Remove", platform::MB_YESNOCANCEL, GetSafeHwnd()) !=
            platform::IDYES)
            return true;
        const std::string error = folder.Remove(names);
        if (!error.empty()) ShowError(error);
        Changed();
        return true;
    }
    case IDC_REMOVE_ALL: {
        if (platform::messageBox("Confirm deleting all files?", "Remove all", platform::MB_YESNOCANCEL,
                                 GetSafeHwnd()) != platform::IDYES)
            return true;
        const std::string error = folder.RemoveAll();
        if (!error.empty()) ShowError(error);
        Changed();
        return true;
    }
    case IDC_EXPORT: {
        const std::vector<std::string> names = SelectedFiles();
        if (names.empty()) {
            platform::messageBox("Empty selection", "Export", platform::MB_OK, GetSafeHwnd());
            return true;
        }
        const std::string destination =
            hooks_.chooseFolder ? hooks_.chooseFolder("Select destination folder")
                                : QFileDialog::getExistingDirectory(this, "Select destination folder").toStdString();
        if (destination.empty()) return true;
        const std::string error = folder.Export(names, destination);
        if (!error.empty()) {
            ShowError(error);
            return true;
        }
        platform::messageBox("File(s) successfully copied.", "Export", platform::MB_OK | platform::MB_ICONINFORMATION,
                             GetSafeHwnd());
        return true;
    }
    case IDC_OK: OnOK(); return true;
    default: return Dialog::OnCommand(id, notification);
    }
}

// The worker is joined before the dialog ends, so it posts nothing to a closed dialog.
void CUserFirmwareDlg::OnOK() {
    StopScan();
    EndDialog(IDOK);
}

void CUserFirmwareDlg::OnCancel() {
    StopScan();
    EndDialog(IDCANCEL);
}

void CUserFirmwareDlg::dragEnterEvent(QDragEnterEvent* event) {
    // Accepts any drag with URLs; DropFiles sorts out the local ones later. A drop of web links
    // alone therefore gives an empty list and imports nothing.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CUserFirmwareDlg::dropEvent(QDropEvent* event) {
    DropFiles(*event->mimeData());
    event->acceptProposedAction();
}

void CUserFirmwareDlg::DropFiles(const QMimeData& dropped) {
    std::vector<std::string> paths;
    for (const QUrl& url : dropped.urls())
        if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
    ImportFiles(paths);
}

}  // namespace plcui
