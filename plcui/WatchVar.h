#pragma once
// `CWatchVar`: one watch tab of the program page. Names typed by the user become rows through the
// device object's debug information; the visible elementary rows form the tab's watch list, which the
// device's watch step serves while the tab is shown; a timer shows the values and their quality, and
// a value edited in the grid goes to the drive once, while the debug information matches.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plc/DBI.h"
#include "plc/WatchFile.h"
#include "plc/WatchVarActive.h"
#include "ui/Dialog.h"
#include "widgets/MyGridCtrl.h"

class CTesk;

class CWatchVar : public ui::Dialog, public IWatchRows {
    Q_OBJECT
public:
    static constexpr int kGridId = 4352;
    static constexpr uintptr_t kRefreshTimer = 1234;
    static constexpr uint32_t kRefreshMs = 300;
    enum Column { kName = 0, kType = 1, kValue = 2, kQuality = 3 };

    CWatchVar(CTesk& device, const std::string& name, QWidget* parent = nullptr);
    ~CWatchVar() override;

    const std::string& WatchName() const { return m_name; }
    void SetWatchName(const std::string& name) { m_name = name; }
    widgets::CMyGridCtrl& Grid() { return *m_grid; }
    std::shared_ptr<CWatchVarActive> List() const { return m_list; }

    // Set by the program page for every tab: value edits only while the debug information matches.
    void SetEditPermission(bool permitted) { m_editPermitted = permitted; }
    bool EditPermitted() const { return m_editPermitted; }
    // The grid's marker colour and debug-information text.
    void SetMarker(ui::COLORREF colour, const std::string& text);

    // Context-menu commands.
    enum MenuCommand : int {
        kDec = 32770,
        kHex = 32771,
        kBin = 32772,
        kString = 32828,
        kAddVariable = 32774,
        kRemoveSelected = 32781,
        kRemoveAll = 32776,
        kRowInfo = 32829,
    };
    // The watch commands the tab passes on to the program page (new, delete, rename watch; save and
    // load variables), by the frame's command ids.
    std::function<void(int command)> pageCommand;
    // Carries out a context-menu command for the row (false: not one of the tab's).
    bool OnMenuCommand(int command, int row);
    // Removes the selected rows that stand for typed names, with the rows below them.
    int RemoveSelectedVariables();
    // The row information text of a location record.
    static std::string RowInfoText(const CVarRowData& record);

    // Asked before names are resolved: the page makes sure debug information is loaded (`quiet`: no
    // file dialog). Empty: nothing is asked.
    std::function<bool(bool quiet)> ensureDbi;

    // A typed name appended as a row and resolved; the list is rebuilt.
    int AddVariable(const std::string& name);
    // Dropped or pasted text: in each line the first letter starts a name that ends at a blank, tab or
    // line end. The number of names added.
    int AddVariablesFromText(const std::string& text);
    void RemoveAllVariables();
    // Every top-level row removed and added again by name (new debug information).
    void ReloadAll();
    void UpdateActiveList();
    // One refresh tick.
    void Refresh();
    // A value edit of a row: begin stops its polling; end parses the text and queues the write.
    bool BeginValueEdit(int row);
    bool EndValueEdit(int row, const std::string& text);
    void SetRowFormat(int row, int format);

    WatchFileTab SaveTab() const;
    void LoadTab(const WatchFileTab& tab);

    // IWatchRows
    void SetRow(int row, const std::string& name, const std::string& typeText, bool readOnly, const CVarRowData& record,
                const std::string& quality) override;
    void InsertRow(const std::string& name, const std::string& typeText, bool readOnly, const CVarRowData& record,
                   int position, int level, bool expanded, int flags) override;
    void SetRowError(int row, const std::string& name, const std::string& errorText) override;
    void Redraw() override;

    const CVarRowData& Record(int row) const;

protected:
    void OnTimer(uintptr_t timerId) override;
    void OnShowWindow(bool show) override;
    ui::LRESULT OnNotify(ui::NotifyHeader& header, bool& handled) override;
    void OnSize(int width, int height) override;

private:
    void SetCell(int row, int col, const std::string& text);
    int RowOfItem(size_t slot) const;
    // The name typed into a new row's name cell.
    void NameTyped(int row, const std::string& text);
    void ShowContextMenu(const QPoint& point);

    CTesk& m_device;
    std::string m_name;
    widgets::CMyGridCtrl* m_grid = nullptr;
    std::shared_ptr<CWatchVarActive> m_list = std::make_shared<CWatchVarActive>();
    std::vector<std::unique_ptr<CVarRowData>> m_records;  // slots; a row's data holds its slot + 1
    bool m_editPermitted = false;
    bool m_shown = false;
};
