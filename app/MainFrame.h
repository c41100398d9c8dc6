#pragma once
// The configurator's main window: menus and tool bar of the connected device kind, the page tabs,
// the output bar and the status bar. It owns the device object and is its owner port: calls from
// worker threads are queued onto the GUI thread.
#include <QMainWindow>
#include <QPointer>
#include <QRect>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/MenuTable.h"
#include "device/tesk/TeskOwner.h"
#include "plcui/DlgProgram.h"
#include "plcui/ProgramPageHost.h"

class CTesk;
class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QTabWidget;
class QToolBar;
class QDockWidget;

namespace avrsupply {
class CdlgBus;
}

namespace app {

struct CAppGlobals;
class CTesksetupDlg;

// Replaces the virtual screen (the union of all screens) that placements are checked against; null
// restores the real one.
void SetVirtualScreenSource(std::function<QRect()> source);

class CMainFrame final : public QMainWindow, public ITeskOwner, public IProgramPageHost {
    Q_OBJECT
public:
    explicit CMainFrame(CAppGlobals& globals);
    ~CMainFrame() override;

    CTesk& Device() { return *m_pDevice; }
    // The frame's command states: command id to bits (0 disabled, 1 checked, 2 indeterminate).
    void SetCommandState(int id, unsigned bits);
    unsigned CommandState(int id) const;
    // Carries out a menu or tool-bar command.
    void OnMenuCommand(int id);
    QAction* Action(int id) const;
    QTabWidget* PageTabs() const { return m_tabs; }
    QToolBar* ToolBar() const { return m_toolBar; }
    QMenu* ToolBarMore() const { return m_toolBarMore; }
    int ToolBarId() const { return m_toolBarId; }
    // Output bar: a tab per title (an existing title answers -1), and the selection.
    int AddOutputTab(const std::string& title);
    // Runs the start-up step (connection, menus); the frame posts it to itself at creation.
    void OnStartup();
    void ApplyDefaultSize();
    // The help topic a help command opens for the device and the page shown.
    std::string HelpTopicOf(int id) const;
    // The device kind's help file.
    std::string HelpFile() const;
    // The help command of F1 in the frame and in dialogs without help of their own: posts the
    // context help.
    void OnHelpCommand();
    // Before commands that change the drive behind an open setup window: "Close Drive Setup; confirm?".
    bool ConfirmSetupWindowsClosed();
    QTabWidget* OutputTabs() const { return m_outputTabs; }
    // Called once the start-up step ran and "Main" was shown (the screenshot hook listens).
    std::function<void()> onMainShown;
    // The "Program" page (null while the device has no PLC program).
    CdlgProgram* ProgramPage() const { return m_programPage; }
    // Makes the "Program" page; one that gives none leaves the device without the page (tests replace it).
    std::function<CdlgProgram*(CTesk&)> makeProgramPage;
    static constexpr const char* kProgramPageFailed = "Program page: create failed! CodeMax missing?";
    // The "Main" page (null before the first connection).
    CTesksetupDlg* Panel() const { return m_setupDlg; }
    // The resource id of the frame's small icon.
    int SmallIcon() const { return m_smallIcon; }

    int m_nEditingPage = -1;

    // ---- ITeskOwner
    std::string GetFrameTitle() override;
    void SetFrameTitle(const std::string& title) override;
    void OutputLine(const std::string& tab, const std::string& line) override;
    void StoreOutputBarPlacement() override;
    void CloseAllWindows() override;
    void PostStartupMessage() override;
    void PostClose() override;
    TeskPage ActivePage() override;
    bool ScopeWindowOpen() override { return false; }
    bool TuningWindowVisible() override { return false; }
    void SetCommandStates(const std::map<int, bool>& enabled) override;
    bool PageExists(TeskPage page) override;
    void StartPageRefresh(TeskPage page, int busType) override;
    void StopPageRefresh(TeskPage page) override;
    void PanelUpdateDeviceTitle() override;
    void PageDisconnected(TeskPage) override {}
    void ProgramPageReadInfo() override;
    void ProgramPageVmFacts(bool bigEndian, uint32_t maxMessageSize, uint32_t identification) override;
    bool ErrorsWindowVisible() override;
    bool ErrorsWindowPaused() override;
    bool ErrorsTimerRunning() override;
    void StartErrorsTimer(uint32_t periodMs) override;
    void StopErrorsTimer() override;
    void PostPageMessage(TeskPage page, uint32_t message) override;
    bool HostLinkOpen() override;
    bool HostOnline() override;
    TeskHostStartup HostStartup() override;
    bool HostRequest(long code, const std::string& text, std::string* reply) override;
    void ScreenSize(int* width, int* height) override;
    bool ResetGuiRequested() override;
    // The program editor is linked into the program, so it is always there.
    bool EditorAvailable() override { return true; }
    bool DebugMode() override;
    int RunConnectDialog(CTesksWnd& window) override;
    int RunBridgeNodeDialog(CTesksWnd& window) override;
    std::vector<int> RunMotorSelection(const std::string&, bool, const std::string&, const CXmlNode*,
                                       const std::vector<const CXmlNode*>&, const std::vector<int>&) override;

    MotorRecalculationResult RunMotorRecalculation(const MotorRecalculationLists&) override;
    void RunSystemInfo(const std::string& title, const CDeviceIdentity& identity) override;
    void Progress(const std::string&, const std::string&, uint32_t, uint32_t) override {}
    void Report(const std::string& title, const std::vector<std::string>& lines) override;
    // From the update check's thread: shown by the panel on the GUI thread.
    void UpdateCheckResult(const std::string& text, int available) override;
    std::string ChooseFile(bool save, const std::string& title, const std::string& folder,
                           const std::string& filter) override;

    // ---- IProgramPageHost
    QWidget* OutputBarArea() override;
    int InsertOutputTab(int index, QWidget* window, const std::string& title) override;
    void RemoveOutputTab(QWidget* window) override;
    void RenameOutputTab(QWidget* window, const std::string& title) override;
    void SelectOutputTab(int index) override;
    void ShowOutputBar(bool show) override;
    bool OutputBarWanted() override { return m_bOutputVisible; }
    void SetCaretPosition(int line, int column) override;
    void ShowHelp() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    // Edit mode keeps the page: a click, the wheel or a key that would change it is refused first.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Runs `call` on the GUI thread: at once when already there, else queued.
    void OnGuiThread(std::function<void()> call);
    // The same from a worker, waiting at most 2 s for the GUI thread to have run it.
    void OnGuiThreadWaiting(std::function<void()> call);
    // The parent of the motor windows: the open modal window, else the panel, else the frame.
    QWidget* MotorWindowParent();
    void BuildMenu();
    void ApplyCommandState(int id);
    void NotAvailable(int id);
    void NewConnection();
    void OnAbout();
    void RestorePlacement();
    void SavePlacement();
    // ---- started by the host program (MainFrameHosted.cpp)
    // The hosted steps of the start-up; false when the program ends.
    bool StartHosted();
    void CloseHosted();
    // "New connection" while the host link is open; false when the link is not open.
    bool HostedNewConnection();
    void SetSmallIcon(int id);

    CAppGlobals& m_globals;
    std::unique_ptr<CTesk> m_pDevice;
    QTabWidget* m_tabs = nullptr;
    QWidget* m_panel = nullptr;
    CTesksetupDlg* m_setupDlg = nullptr;
    QPointer<avrsupply::CdlgBus> m_busPage;
    QPointer<CdlgProgram> m_programPage;
    QToolBar* m_toolBar = nullptr;
    // The tool bar's buttons without a picture, in the bar's order, behind its last button.
    QMenu* m_toolBarMore = nullptr;
    int m_toolBarId = 0;
    QDockWidget* m_outputBar = nullptr;
    QObject* m_dumpFilter = nullptr;  // the diagnostic dump's watch of the whole program
    bool m_outputBarPlaced = false;
    bool m_returnOffline =
        false;  // the connection dialog asked to return to hosted offline mode  // shown once at the stored placement: its place is worth keeping
    void PlaceOutputBar();
    QTabWidget* m_outputTabs = nullptr;
    QLabel* m_lineColumn = nullptr;
    std::map<int, QAction*> m_actions;
    std::map<int, unsigned> m_mapCommandState;
    mutable std::mutex m_titleLock;
    std::string m_title;
    std::atomic<int> m_activePage{static_cast<int>(TeskPage::None)};
    bool m_bOutputVisible = true;
    bool m_bDefaultSize = false;
    bool m_startupDone = false;
    bool m_closing = false;
    int m_smallIcon = 0;
};

}  // namespace app
