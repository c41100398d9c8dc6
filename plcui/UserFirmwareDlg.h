#pragma once
// `CUserFirmwareDlg` "Additional firmwares": the user firmware files of each brand (one tab per
// brand when there are several), imported, dropped, removed and exported. The folder is read on a
// worker thread that posts its rows to the dialog; a new request or the dialog's end stops the
// running read between two files and joins it.
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/firmware/UserFirmwareFolder.h"
#include "ui/Dialog.h"

class CTesk;
class QMimeData;
class QTabBar;
class QTreeWidget;

namespace plcui {

struct UserFirmwareHooks {
    // The destination folder of "Export..." (empty: cancelled); null: the system's folder dialog.
    std::function<std::string(const std::string& title)> chooseFolder;
    // Opens the folder in the desktop's file manager; null: the desktop service.
    std::function<void(const std::string& folder)> openFolder;
};

class CUserFirmwareDlg : public ui::Dialog {
    Q_OBJECT
public:
    static constexpr int IDD = 164;
    enum : int {
        IDC_TABS = 1093,
        IDC_EXPERT_TEXT = 1150,
        IDC_FOLDER = 1268,
        IDC_OPEN_FOLDER = 1270,
        IDC_LIST = 663,
        IDC_DETAILS = 516,
        IDC_ADD = 1140,
        IDC_REMOVE = 1256,
        IDC_REMOVE_ALL = 1266,
        IDC_REFRESH = 2001,
        IDC_EXPORT = 1272,
        IDC_OK = 1269,
    };
    static constexpr platform::UINT WM_SCAN_ROWS = platform::WM_USER + 0x60;

    CUserFirmwareDlg(CTesk& tesk, UserFirmwareHooks hooks = {}, QWidget* parent = nullptr);
    ~CUserFirmwareDlg() override;

    QTreeWidget* List() const { return list_; }
    QTabBar* Tabs() const { return tabs_; }
    const std::string& Folder() const { return folder_; }
    // No scan runs and every row it found is shown.
    bool ScanIdle() const;
    // Imports the files (as a drop does).
    void ImportFiles(const std::vector<std::string>& paths);
    // Imports the local files of a drop's data.
    void DropFiles(const QMimeData& dropped);
    // Selects the rows of these file names.
    void SelectFiles(const std::vector<std::string>& names);

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int notification) override;
    void OnOK() override;
    void OnCancel() override;
    ui::LRESULT OnMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void SelectBrand(int tab);
    void StartScan();
    void StopScan();
    std::vector<std::string> SelectedFiles() const;
    void Changed();
    void ShowError(const std::string& text);

    CTesk& tesk_;
    UserFirmwareHooks hooks_;
    std::vector<std::string> brands_;
    std::string folder_;
    QTabBar* tabs_ = nullptr;
    QTreeWidget* list_ = nullptr;
    std::jthread scan_;
    mutable std::mutex rowsMutex_;
    std::deque<std::pair<int, UserFirmwareRow>> rows_;
    int generation_ = 0;
    bool scanDone_ = true;
};

}  // namespace plcui
