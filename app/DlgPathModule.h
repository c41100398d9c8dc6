#pragma once
// "Firmware paths": the active module of each brand, and the modules the user adds or removes.
// Works on the package list it is given (the application's in the program).
#include <string>

#include "ui/Dialog.h"

class CTesk;
class CXmlPackageList;
class QTreeWidget;

namespace app {

struct CAppGlobals;

class CPathModuleDlg : public ui::Dialog {
    Q_OBJECT
public:
    static constexpr int IDD = 129;
    enum : int {
        IDC_LIST = 1001,
        IDC_ADD = 1003,
        IDC_REMOVE = 1004,
        IDC_SELECT = 1008,
        IDC_SELECTED_PATH = 1010,
        IDC_SELECTED_LABEL = 1011,
        IDC_BRANDS = 1093,
        IDC_SET_DEFAULT = 1262,
    };
    explicit CPathModuleDlg(CXmlPackageList* packages, QWidget* parent = nullptr);

    bool m_bChanged = false;
    int m_nDefault = 0;

    QTreeWidget* List() const { return m_list; }
    // The list's rows as shown: "Installed by", "Version", "Path".
    std::string RowText(int row, int column) const;
    int SelectedRow() const;
    void SelectRow(int row);

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int notification) override;
    ui::LRESULT OnNotify(ui::NotifyHeader& header, bool& handled) override;
    void OnShowWindow(bool show) override;
    void OnOK() override;
    void OnCancel() override;

private:
    void FillList();
    void WriteTabNames();
    void OnSelect();
    void OnAdd();
    void OnRemove();

    CXmlPackageList* m_pPackages;
    QTreeWidget* m_list = nullptr;
};

// Runs the dialog on the application's package list. A changed choice of modules invalidates the
// dictionary index and the device's motor index whichever way the dialog ends; OK stores the user
// modules. Returns the dialog's result.
int RunFirmwarePaths(CAppGlobals& globals, CTesk* device, QWidget* parent);

}  // namespace app
