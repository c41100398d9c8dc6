/*
 * Shows the firmware modules of one brand at a time and lets the user activate, add or remove
 * them, working directly on the package list it is given. The brand tabs move that list's
 * m_nCurrent, the handlers act on whichever brand is then current, and FillList redraws the rows
 * from the model after each change. The brand meant to stay current is held apart in m_nDefault
 * and written back when the dialog ends. RunFirmwarePaths runs the dialog and then, from
 * m_bChanged and the result, drops stale indexes, forgets the scan and saves.
 */
#include "app/DlgPathModule.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>

#include "app/DlgConnect.h"
#include "app/TeskSetupApp.h"
#include "device/tesk/Tesk.h"
#include "model/XmlPackageList.h"
#include "platform/AppFolders.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "ui/TabControl.h"

namespace app {

using namespace ui;

namespace {

// Column positions match the order of the header labels and of the strings FillList gives each
// row. OnSelect and OnRemove read the folder back through kColumnPath, so a reordering must change
// all three places.
constexpr int kColumnInstalledBy = 0, kColumnVersion = 1, kColumnPath = 2;
constexpr int kColumnWidths[] = {120, 100, 200};
// The active module's row.
const QColor kSelectedText(0, 0, 255);
const QColor kSelectedBackground(240, 240, 240);

// The brand tabs and "Set default brand" start hidden and are shown by OnInitDialog only for two
// or more brands. The module list is not in this table: the constructor places it by hand at y 24
// to 124, between the tabs and the path line.
const DialogItem kItems[] = {
    {CPathModuleDlg::IDC_BRANDS, ItemKind::Tab, "", 7, 7, 300, 14, ItemHidden},
    {CPathModuleDlg::IDC_SELECTED_LABEL, ItemKind::Static, "Selected path:", 7, 132, 50, 8},
    {CPathModuleDlg::IDC_SELECTED_PATH, ItemKind::Edit, "", 60, 130, 247, 12, ItemReadOnly},
    {CPathModuleDlg::IDC_ADD, ItemKind::PushButton, "Add", 315, 24, 70, 14},
    {CPathModuleDlg::IDC_REMOVE, ItemKind::PushButton, "Remove", 315, 42, 70, 14},
    {CPathModuleDlg::IDC_SELECT, ItemKind::PushButton, "Select", 315, 60, 70, 14},
    {CPathModuleDlg::IDC_SET_DEFAULT, ItemKind::PushButton, "Set default brand", 315, 78, 70, 14, ItemHidden},
    {IDOK, ItemKind::DefPushButton, "OK", 315, 110, 70, 14},
    {IDCANCEL, ItemKind::PushButton, "Cancel", 315, 128, 70, 14},
};
const DialogTemplate kTemplate{
    CPathModuleDlg::IDD, "Firmware paths", 392, 150, "Microsoft Sans Serif", 8, true, kItems};

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

CPathModuleDlg::CPathModuleDlg(CXmlPackageList* packages, QWidget* parent) : Dialog(parent), m_pPackages(packages) {
    CreateFromTemplate(kTemplate);
    m_list = new QTreeWidget(this);
    m_list->setObjectName("modules");
    m_list->setGeometry(MapDialogRect(QRect(7, 24, 300, 100)));
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setHeaderLabels({"Installed by", "Version", "Path"});
    for (int column = 0; column < 3; ++column) m_list->setColumnWidth(column, kColumnWidths[column]);
    m_list->header()->setStretchLastSection(false);
    RegisterItem(IDC_LIST, m_list);
    // A double click acts like the Select button, on the row that the click has just selected.
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] {
        OnSelect();
        SetFocusItem(IDC_SELECT);
    });
}

bool CPathModuleDlg::OnInitDialog() {
    // Remembered because browsing the tabs overwrites m_nCurrent. With brand 0 current, opening
    // tab 2 makes m_nCurrent 2, and closing the dialog puts 0 back unless "Set default brand" was
    // pressed on tab 2.
    m_nDefault = m_pPackages->m_nCurrent;
    const bool brands = m_pPackages->m_arrBrands.size() >= 2;
    auto* tabs = Item<TabControl>(IDC_BRANDS);
    if (brands) {
        // Tabs are inserted without text, in the order of m_arrBrands, so that a tab's index is
        // also its brand's index. WriteTabNames then gives them their names.
        for (size_t i = 0; i < m_pPackages->m_arrBrands.size(); ++i) tabs->InsertItem(static_cast<int>(i), "");
        WriteTabNames();
        tabs->SetCurSel(m_pPackages->m_nCurrent);
    }
    ShowItem(IDC_BRANDS, brands);
    ShowItem(IDC_SET_DEFAULT, brands);
    FillList();
    return true;
}

// Reads the package list again at each showing, so that changes made to it while the dialog was
// hidden appear.
void CPathModuleDlg::OnShowWindow(bool show) {
    if (show) FillList();
}

// Marks the default brand with a star: with m_nDefault 1, brands A and B read "A" and "*B". Both
// bounds are needed, since with a single brand no tabs exist and the loop must do nothing.
void CPathModuleDlg::WriteTabNames() {
    auto* tabs = Item<TabControl>(IDC_BRANDS);
    for (int i = 0; i < tabs->count() && i < static_cast<int>(m_pPackages->m_arrBrands.size()); ++i) {
        const std::string& name = m_pPackages->m_arrBrands[static_cast<size_t>(i)]->m_strName;
        tabs->setTabText(i, Q(i == m_nDefault ? "*" + name : name));
    }
}

// Rebuilds the rows from the current brand; without one the list stays empty. Clearing drops the
// selection, so the active module's row is coloured and selected again. Callers that need the
// selected row must read it before they call this.
void CPathModuleDlg::FillList() {
    m_list->setUpdatesEnabled(false);
    m_list->clear();
    const CBrand* brand = m_pPackages->GetCurrentBrand();
    if (brand) {
        for (const auto& [path, module] : brand->m_mapModules) {
            auto* item = new QTreeWidgetItem(
                m_list, {Q(module->m_strInstalledBy), Q(module->m_strVersion), Q(module->m_strXmlFolder)});
            // The active module is found by its map key, while the row shows the module's own
            // folder text.
            if (path == brand->m_strSelected) {
                for (int column = 0; column < 3; ++column) {
                    item->setForeground(column, kSelectedText);
                    item->setBackground(column, kSelectedBackground);
                }
                m_list->setCurrentItem(item);
                item->setSelected(true);
                SetItemText(IDC_SELECTED_PATH, module->m_strXmlFolder);
            }
        }
    }
    // Each column as wide as the wider of its content and its header.
    for (int column = 0; column < 3; ++column) {
        m_list->resizeColumnToContents(column);
        const int header = m_list->header()->sectionSizeHint(column);
        if (m_list->columnWidth(column) < header) m_list->setColumnWidth(column, header);
    }
    m_list->setUpdatesEnabled(true);
}

// A row outside the list gives an empty string, as topLevelItem returns null for it.
std::string CPathModuleDlg::RowText(int row, int column) const {
    const QTreeWidgetItem* item = m_list->topLevelItem(row);
    return item ? item->text(column).toStdString() : std::string();
}

int CPathModuleDlg::SelectedRow() const {
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    return selected.isEmpty() ? -1 : m_list->indexOfTopLevelItem(selected.front());
}

// The old selection is cleared before the row is checked, so an invalid row leaves nothing
// selected and SelectedRow returns -1.
void CPathModuleDlg::SelectRow(int row) {
    QTreeWidgetItem* item = m_list->topLevelItem(row);
    m_list->clearSelection();
    if (!item) return;
    m_list->setCurrentItem(item);
    item->setSelected(true);
}

bool CPathModuleDlg::OnCommand(int id, int notification) {
    if (notification == BN_CLICKED) {
        switch (id) {
        case IDC_SELECT: OnSelect(); return true;
        case IDC_ADD: OnAdd(); return true;
        case IDC_REMOVE: OnRemove(); return true;
        case IDC_SET_DEFAULT: {
            const int shown = Item<TabControl>(IDC_BRANDS)->GetCurSel();
            // A negative index means that no tab is selected; the default then stays as it was.
            if (shown >= 0) m_nDefault = shown;
            WriteTabNames();
            return true;
        }
        default: break;
        }
    }
    return Dialog::OnCommand(id, notification);
}

LRESULT CPathModuleDlg::OnNotify(NotifyHeader& header, bool& handled) {
    if (header.idFrom == IDC_BRANDS && header.code == TCN_SELCHANGE) {
        // The current brand must move before FillList runs, because FillList asks the package list
        // for it. This is browsing only: m_nDefault does not change here.
        m_pPackages->m_nCurrent = Item<TabControl>(IDC_BRANDS)->GetCurSel();
        FillList();
        handled = true;
        return 0;
    }
    return Dialog::OnNotify(header, handled);
}

void CPathModuleDlg::OnSelect() {
    CBrand* brand = m_pPackages->GetCurrentBrand();
    const int row = SelectedRow();
    if (!brand || row < 0) return;
    const std::string path = RowText(row, kColumnPath);
    // Choosing the module that is already active must not set m_bChanged, or RunFirmwarePaths
    // would discard the indexes for nothing.
    if (path == brand->m_strSelected) return;
    brand->m_strSelected = path;
    SetItemText(IDC_SELECTED_PATH, path);
    m_bChanged = true;
    FillList();
}

void CPathModuleDlg::OnAdd() {
    CBrand* brand = m_pPackages->GetCurrentBrand();
    if (!brand) return;
    FileOpenRequest request;
    request.title = "Select patch cdi file (there must be a subdir 'Xml' with data)";
    request.filterName = "cdi file (*.cdi)";
    request.pattern = "*.cdi";
    request.defaultExtension = "cdi";
    request.mustExist = true;
    const std::string file = ChooseFileToOpen(request);
    if (file.empty()) return;
    // The list is redrawn only when the folder was registered; a cancelled file choice has already
    // left the method above.
    if (RegisterConfigFolder(brand, file, "user", 1)) FillList();
}

void CPathModuleDlg::OnRemove() {
    CBrand* brand = m_pPackages->GetCurrentBrand();
    const int row = SelectedRow();
    if (!brand || row < 0) return;
    const std::string path = RowText(row, kColumnPath);
    // The folder shown in the row serves as the map key. When no module has that key, erase
    // returns 0 and neither the selection nor the list is touched.
    if (!brand->m_mapModules.erase(path)) return;
    if (path == brand->m_strSelected) {
        // The first module left in the map takes over when the active one goes: with /a and /b and
        // /b active, removing /b activates /a. Removing the last module leaves the selection
        // empty. Removing an inactive module does not count as a change of choice.
        brand->m_strSelected = brand->m_mapModules.empty() ? std::string() : brand->m_mapModules.begin()->first;
        SetItemText(IDC_SELECTED_PATH, brand->m_strSelected);
        m_bChanged = true;
    }
    FillList();
}

// Whichever way the dialog ends, the brand chosen as default becomes the current one.
void CPathModuleDlg::OnOK() {
    m_pPackages->m_nCurrent = m_nDefault;
    EndDialog(IDOK);
}

void CPathModuleDlg::OnCancel() {
    m_pPackages->m_nCurrent = m_nDefault;
    EndDialog(IDCANCEL);
}

// Added modules do not mark a change (the active folder stays), yet OK must keep them: the save runs
// on every OK.
int RunFirmwarePaths(CAppGlobals& globals, CTesk* device, QWidget* parent) {
    CPathModuleDlg dialog(&GlobalPackages(), parent);
    const int result = dialog.DoModal();
    // Checked apart from the result, because OnSelect and OnRemove write straight into the package
    // list and Cancel does not undo them. An index built from the former module would no longer
    // fit.
    if (dialog.m_bChanged) {
        globals.IndexValid = false;
        if (device) device->Motors().ClearIndex();
    }
    // Added or changed modules: the next list, tree or dictionary choice scans the folders again.
    if ((dialog.m_bChanged || result == IDOK) && device && device->CommWindow() && device->CommWindow()->Core())
        device->CommWindow()->Core()->ForgetScan();
    // By now OnOK has already restored the current brand, so the save sees the chosen default and
    // not the last tab viewed. A failed save only warns; the caller still gets IDOK.
    if (result == IDOK && !GlobalPackages().SavePatchFolders())
        platform::messageBox("The firmware paths could not be saved.", platform::kProductTitle,
                             platform::MB_OK | platform::MB_ICONWARNING, dialog.GetSafeHwnd());
    return result;
}

}  // namespace app
