/*
 * Runs the main window around a single device object and carries calls both ways between the two.
 * The constructor makes the empty frame and the device object, then posts the start-up step. That
 * step connects and, on success, builds the menus, tool bar and pages that suit the device found.
 * Commands from the menus, tool bar and help key meet in one dispatcher, which offers them in turn
 * to dialogs, panel, program page and page windows. Requests that may come from worker threads are
 * handed to the GUI thread. A new connection empties the frame and posts the start-up step again,
 * while the device object stays the same until the destructor.
 */
#include "app/MainFrame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDockWidget>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLabel>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <utility>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QScrollArea>
#include <QVBoxLayout>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "app/AboutDlg.h"
#include "widgets/Bitmaps.h"
#include "app/DlgConnect.h"
#include "app/FrameDialogs.h"
#include "app/PageWindows.h"
#include "app/DlgErrors.h"
#include "app/DlgErrorsReport.h"
#include "app/DlgSysInfo.h"
#include "app/TesksetupDlg.h"
#include "tuning/DlgMotorRecalculation.h"
#include "tuning/DlgMotorSelection.h"
#include "widgets/EditOutput.h"
#include "plcui/ArchivioDlg.h"
#include "plcui/DlgProgram.h"
#include "widgets/FileChooser.h"
#include "app/DlgPathModule.h"
#include "app/DlgSelectConfigurationFile.h"
#include "app/Help.h"
#include "app/TeskSetupApp.h"
#include "avrsupply/BusPages.h"
#include "device/tesk/Tesk.h"
#include "drivesetup/DriveSetup.h"
#include "plcui/UserFirmwareDlg.h"
#include "platform/AppFolders.h"
#include "platform/Registry.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"

using widgets::IDI_FRAME;

namespace app {

namespace {

// The archive's program object takes the page's file and builds through the page. The archive
// dialog is modal: the build's end is awaited in a local event loop, so the page's worker still
// reports on the GUI thread.
void SetProgramArchiveHooks(CdlgProgram* page) {
    plcui::ArchiveHooks& hooks = plcui::ProgramPageArchiveHooks();
    // The hooks stay set after the page is deleted. The guarded pointer is null by then, and the
    // hooks answer with an empty path, no open program and a failed build.
    QPointer<CdlgProgram> guarded(page);
    hooks.program.programFile = [guarded] { return guarded ? guarded->FilePath() : std::string(); };
    hooks.program.programOpen = [guarded] { return guarded && !guarded->FilePath().empty(); };
    hooks.program.compile = [guarded] {
        if (!guarded) return false;
        QEventLoop loop;
        bool ended = false;
        int result = -1;
        const bool started = guarded->Compile([&](int code) {
            result = code;
            ended = true;
            loop.quit();
        });
        // The build may report its end before Compile returns. Quitting a loop that does not run
        // yet has no effect, so entering it then would wait for an end that has already passed.
        if (started && !ended) loop.exec();
        // A build that did not start leaves ended false and counts as failed, as does an end with
        // a code other than 0.
        return ended && result == 0;
    };
}

// ReconnectNode: another device answers at the node.
constexpr int kReconnectNewConnection = -310;

// Used with reset settings, on a first run without a stored placement, and again by
// ApplyDefaultSize once the device kind is known.
constexpr int kDefaultX = 100, kDefaultY = 100, kDefaultWidth = 996, kDefaultHeight = 501;
constexpr int kAvrWidth = 808, kAvrHeight = 482;
// The result of ConnectAndInitialize on which OnStartup closes the program instead of building the
// menus.
constexpr int kConnectionGivenUp = 7;
constexpr const char* kProgramHelpFile = "Morvel.chm";
// F1 and ShowHelp use the topic of this command, which depends on the page shown.
constexpr int kCommandContextHelp = 0x8043;
constexpr const char* kWebPrefix = "http://";
// The fieldbus page exists for fieldbus types below this one.
constexpr int kBusPageBelowType = 5;
// How long a worker waits for a page call it hands to the GUI thread.
constexpr int kGuiCallWaitMs = 2000;

QString Q(const std::string& text) { return QString::fromStdString(text); }

// RestorePlacement and SavePlacement must use the same key, or a stored placement is not found at
// the next start.
std::string AspectKey() { return strprintf("Software\\%s\\%s\\Aspect", platform::kMakerName, platform::kProductTitle); }

// A picture for the buttons that have a fitting one among the style's own.
QIcon ToolBarIcon(int id) {
    // This table also decides where a button goes. BuildMenu puts a command without a picture into
    // the "More" menu, so adding or removing an entry here moves the command between that menu and
    // the bar.
    static const std::map<int, QStyle::StandardPixmap> kPictures = {
        {0x8013, QStyle::SP_DriveNetIcon},
        {0x8049, QStyle::SP_DialogOpenButton},
        {0x8048, QStyle::SP_DialogSaveButton},
        {0x804A, QStyle::SP_ArrowDown},
        {0x8024, QStyle::SP_MediaPlay},
        {0x804C, QStyle::SP_MediaStop},
        {0x8016, QStyle::SP_FileDialogDetailedView},
        {0x8025, QStyle::SP_FileDialogListView},
        {0x8026, QStyle::SP_ComputerIcon},
        {0x8011, QStyle::SP_DriveHDIcon},
        {0x8010, QStyle::SP_ArrowUp},
        {0x8043, QStyle::SP_MessageBoxQuestion},
        {0x8014, QStyle::SP_FileIcon},
        {0x8029, QStyle::SP_DirOpenIcon},
        {0x802A, QStyle::SP_DialogSaveButton},
        {0x8021, QStyle::SP_MediaSeekForward},
        {0x8022, QStyle::SP_BrowserReload},
        {0x8023, QStyle::SP_ArrowDown},
        {0x801F, QStyle::SP_TitleBarNormalButton},
        {0x8067, QStyle::SP_MediaPlay},
        {0x8068, QStyle::SP_MediaStop},
        {0x802F, QStyle::SP_ArrowBack},
        {0x8030, QStyle::SP_ArrowForward},
    };
    auto it = kPictures.find(id);
    return it == kPictures.end() ? QIcon() : QApplication::style()->standardIcon(it->second);
}

std::function<QRect()>& VirtualScreenSource() {
    // While this function is empty, VirtualScreen asks Qt for the real screens.
    static std::function<QRect()> source;
    return source;
}

// The union of all screens, as window positions are checked against it.
QRect VirtualScreen() {
    if (VirtualScreenSource()) return VirtualScreenSource()();
    QRect all;
    // Uniting with the empty start rectangle gives the first screen itself. Two screens of 1920 x
    // 1080 side by side give 3840 x 1080, and a screen to the left of the primary one makes the
    // left edge negative.
    for (QScreen* screen : QGuiApplication::screens()) all = all.united(screen->geometry());
    return all;
}

// Wayland lets no client place its windows: only sizes are restored there.
bool PlatformPlacesWindows() { return !QGuiApplication::platformName().startsWith("wayland"); }

}  // namespace

void SetVirtualScreenSource(std::function<QRect()> source) { VirtualScreenSource() = std::move(source); }

// Ctrl with a right double click anywhere in the program: the communication core's dump of its read
// groups into the temporary folder (Shift as well: its deeper level). The event goes on as it came.
class DiagnosticDumpFilter final : public QObject {
public:
    explicit DiagnosticDumpFilter(CMainFrame* frame) : QObject(frame), m_frame(frame) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::MouseButtonDblClick) return false;
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::RightButton || !(mouse->modifiers() & Qt::ControlModifier)) return false;
        // An event a widget passes to its parent comes here again: one dump per double click.
        if (mouse->timestamp() == m_lastTimestamp && m_seen) return false;
        // Without this flag a first double click whose timestamp is 0 would match the initial
        // value and be taken for a repeat.
        m_seen = true;
        m_lastTimestamp = mouse->timestamp();
        CTesk& device = m_frame->Device();
        // The communication window and its core may each be missing, for example before a
        // connection. The double click then dumps nothing.
        if (device.CommWindow() && device.CommWindow()->Core())
            device.CommWindow()->Core()->DumpCyclicGroups(mouse->modifiers() & Qt::ShiftModifier ? kDeepDump : 0);
        return false;
    }

private:
    static constexpr int kDeepDump = 100;
    CMainFrame* m_frame;
    quint64 m_lastTimestamp = 0;
    bool m_seen = false;
};

// The tabs, output bar and status label are made before the device object receives the frame, so
// that calls back into the frame find them. The connection is left to a timer, because it can open
// dialogs and should run after construction, from the event loop.
CMainFrame::CMainFrame(CAppGlobals& globals) : m_globals(globals) {
    setWindowTitle(Q(globals.Title));
    SetSmallIcon(IDI_FRAME);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName("pageTabs");
    setCentralWidget(m_tabs);
    // The tabs refuse a change of page while a page is in edit mode.
    connect(m_tabs->tabBar(), &QTabBar::tabBarClicked, this, [this](int index) {
        // A click beside the tabs gives a negative index, and a click on the current tab changes
        // nothing. Neither needs the warning.
        if (index < 0 || index == m_tabs->currentIndex()) return;
        if (m_nEditingPage != -1) {
            platform::messageBox("Please write or cancel data before of change page.", "Changed data",
                                 platform::MB_OK | platform::MB_ICONWARNING);
            const int keep = m_tabs->currentIndex();
            // The page is set again on the next turn of the event loop, when the click has been
            // dealt with. A call made here could be followed by the change it is meant to undo.
            QTimer::singleShot(0, this, [this, keep] { m_tabs->setCurrentIndex(keep); });
            return;
        }
    });
    // Both objects are watched because page-changing keys can arrive at the tab widget, while
    // clicks and the wheel arrive at its bar.
    m_tabs->installEventFilter(this);
    m_tabs->tabBar()->installEventFilter(this);
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        const QString text = index >= 0 ? m_tabs->tabText(index) : QString();
        // The page is recognised by its tab text, so these words must match the titles BuildMenu
        // gives to addTab. A tab with another title counts as None, which changes the help topic
        // and page-dependent steps.
        m_activePage = static_cast<int>(text == "Main"      ? TeskPage::Panel
                                        : text == "Program" ? TeskPage::Program
                                        : text == "Bus"     ? TeskPage::Bus
                                                            : TeskPage::None);
        // BuildMenu also changes the current tab, but m_startupDone is still false then, and it
        // updates the command states itself at its end.
        if (m_startupDone && m_pDevice && m_nEditingPage == -1) m_pDevice->UpdateCommandStates();
    });

    m_outputBar = new QDockWidget("Output", this);
    m_outputBar->setObjectName("outputBar");
    m_outputTabs = new QTabWidget(m_outputBar);
    m_outputTabs->setTabPosition(QTabWidget::South);
    m_outputBar->setWidget(m_outputTabs);
    addDockWidget(Qt::BottomDockWidgetArea, m_outputBar);
    // The bar stays hidden until a first output tab is added, see AddOutputTab and
    // InsertOutputTab.
    m_outputBar->hide();

    m_lineColumn = new QLabel(this);
    // The label reserves the width of a long sample text plus 40 percent, for example 140 pixels
    // for a text of 100, so that it does not change size as the caret moves.
    m_lineColumn->setMinimumWidth(fontMetrics().horizontalAdvance(" Ln 9999, Col 9999 ") * 14 / 10);
    statusBar()->addPermanentWidget(m_lineColumn);

    m_pDevice = std::make_unique<CTesk>(this);
    RestorePlacement();
    if (!globals.GoOnline.empty()) {
        // The command line's connection serves the first connection only.
        m_pDevice->EnsureCommWindow().SetPendingConnectionString(globals.GoOnline);
        globals.GoOnline.clear();
    }
    // Posted, so the window's construction is complete before the connection step runs.
    QTimer::singleShot(0, this, &CMainFrame::OnStartup);

    connect(new QShortcut(QKeySequence(Qt::Key_F1), this), &QShortcut::activated, this, &CMainFrame::OnHelpCommand);
    m_dumpFilter = new DiagnosticDumpFilter(this);
    qApp->installEventFilter(m_dumpFilter);
    // A modal dialog blocks the frame's F1 shortcut, so dialogs reach the same command through
    // this callback. The guarded pointer turns it into a no-op once the frame is gone.
    ui::Dialog::SetHelpCommand([frame = QPointer<CMainFrame>(this)] {
        if (frame) frame->OnHelpCommand();
    });
}

CMainFrame::~CMainFrame() {
    // The filter reaches the device object through the frame on a double click, so it goes before
    // anything it uses.
    delete m_dumpFilter;
    ui::Dialog::SetHelpCommand(nullptr);
    // OnStartup and the update check's result return early once this is set, should a posted call
    // still run while the windows close.
    m_closing = true;
    CloseFrameDialogs();
    drivesetup::DeleteDriveSetup();
    // The panel works on the device object: it goes first.
    delete m_setupDlg;
    m_setupDlg = nullptr;
    // Just the pointer is cleared. The scroll area around the panel is still a tab page or a child
    // of the tab widget, and goes with it.
    m_panel = nullptr;
    // The program page ends its work on the device object before it goes.
    plcui::ProgramPageArchiveHooks() = {};
    if (m_programPage) m_programPage->Shutdown();
    // The pages stop their groups as they hide: they go while the device object is still there, not
    // with the frame's own children after it.
    m_tabs->blockSignals(true);
    // removeTab takes the page off the tabs but does not delete it, hence the separate delete.
    // Signals are blocked because each removal can change the current tab and would run the
    // currentChanged handler.
    while (m_tabs->count()) {
        QWidget* page = m_tabs->widget(0);
        m_tabs->removeTab(0);
        delete page;
    }
    // Done here rather than left to the members' destruction, so that the device object ends while
    // the frame it points to is still whole.
    m_pDevice.reset();
}

// On the GUI thread the call runs before this returns. From a worker it is queued and runs later,
// so it must capture its data by value and the caller cannot count on its effect yet.
void CMainFrame::OnGuiThread(std::function<void()> call) {
    if (QThread::currentThread() == thread())
        call();
    else
        QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

// For workers that need the effect before they go on. The wait ends after kGuiCallWaitMs, so a GUI
// thread that is itself busy or waiting cannot hold the worker for ever. After such a timeout the
// call can still run later, so it must not refer to the caller's locals.
void CMainFrame::OnGuiThreadWaiting(std::function<void()> call) {
    if (QThread::currentThread() == thread()) {
        call();
        return;
    }
    // Shared by the caller and the queued call, because after a timeout either of them may be the
    // last to use it.
    struct Done {
        std::mutex lock;
        std::condition_variable changed;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    QMetaObject::invokeMethod(
        this,
        [call = std::move(call), done] {
            call();
            // The flag is set under the lock. Otherwise the notification could fall between the
            // waiter's test of the flag and its sleep, and be missed.
            std::lock_guard lock(done->lock);
            done->done = true;
            done->changed.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(done->lock);
    // The condition covers a call that ended before the wait began, as well as wake-ups without a
    // notification.
    done->changed.wait_for(lock, std::chrono::milliseconds(kGuiCallWaitMs), [&] { return done->done; });
}

// Runs once after construction and again for each new connection, through PostStartupMessage. It
// goes on only if the frame is not closing and StartHosted agrees.
void CMainFrame::OnStartup() {
    if (m_closing || !StartHosted()) return;
    const int result = m_pDevice->ConnectAndInitialize();
    // The connection dialog's way back into the host: hosted offline mode instead of the end.
    if (std::exchange(m_returnOffline, false) && HostLinkOpen()) {
        // The wish is cleared as it is read, so it holds for one start-up only. This path leaves
        // without BuildMenu.
        m_pDevice->SwitchHostMode(false);
        return;
    }
    if (result == kConnectionGivenUp) {
        // Posted, so this step has returned before the close event runs.
        PostClose();
        return;
    }
    BuildMenu();
    m_outputBar->hide();
    m_startupDone = true;
    // Once: the first time "Main" is shown after the start-up step.
    if (onMainShown)
        QTimer::singleShot(0, this, [this] {
            // The callback is moved out and cleared before it runs, so it cannot run twice, even
            // if it starts a new connection itself. The test below covers a second timer that
            // finds it already taken.
            std::function<void()> call = std::move(onMainShown);
            onMainShown = nullptr;
            if (call) call();
        });
}

// Runs after each successful connection. The actions, the tool bar, the "More" menu and the panel
// are made once and used again, while the bus and program pages are made anew for the device now
// connected.
void CMainFrame::BuildMenu() {
    CTesk& tesk = *m_pDevice;
    const DeviceMenuChoice choice =
        ChooseDeviceMenu(tesk.m_deviceKind, tesk.m_supply, tesk.m_programmableUnit, tesk.m_programmable);
    // The actions belong to the frame and not to the menu bar, so clearing it leaves them alive
    // for use below.
    menuBar()->clear();
    // Gives one action per command id, made at first use. The menu item and the tool-bar button
    // share it, and so share its state. The object name holds the id in hexadecimal: 0x8013
    // becomes "command_8013".
    auto action = [this](int id) {
        auto it = m_actions.find(id);
        if (it != m_actions.end()) return it->second;
        auto* created = new QAction(Q(CommandText(id)), this);
        created->setObjectName(QString("command_%1").arg(id, 0, 16));
        created->setToolTip(Q(PlainCommandText(id)));
        connect(created, &QAction::triggered, this, [this, id] { OnMenuCommand(id); });
        m_actions.emplace(id, created);
        // Must follow the emplace, because ApplyCommandState looks the action up in m_actions. A
        // state that was set before the action existed takes effect here.
        ApplyCommandState(id);
        return created;
    };
    for (const MenuPopup& popup : BuildDeviceMenu(choice)) {
        QMenu* menu = menuBar()->addMenu(Q(popup.title));
        for (const MenuCommand& command : popup.commands) {
            if (command.id == 0)
                menu->addSeparator();
            else
                menu->addAction(action(command.id));
        }
    }
    if (!m_toolBar) {
        m_toolBar = addToolBar("Tool bar");
        m_toolBar->setObjectName("toolBar");
        // Buttons without a picture of their own show their short text.
        m_toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    }
    m_toolBar->clear();
    if (!m_toolBarMore) m_toolBarMore = new QMenu(QStringLiteral("More"), this);
    m_toolBarMore->clear();
    m_toolBarId = choice.toolBarId;
    // Buttons with a picture stand on the bar; the others follow in its "More" menu in the bar's
    // order, so that the bar fits a 1280-pixel screen and no button hides behind its edge.
    bool barGroup = false, menuGroup = false;
    // A separator is remembered and drawn only when a later button lands in the same place, so
    // that a group moved away leaves no double line. For picture button A, separator, plain button
    // B, separator, picture button C, the bar shows A, line, C, and the menu shows just B.
    for (int id : ToolBarButtons(choice)) {
        if (id == 0) {
            barGroup = menuGroup = true;
            continue;
        }
        QAction* a = action(id);
        // Tool-bar buttons show the short text; the menu keeps its own.
        if (a->iconText().isEmpty()) a->setIconText(Q(PlainCommandText(id)));
        if (a->icon().isNull()) a->setIcon(ToolBarIcon(id));
        if (a->icon().isNull()) {
            if (menuGroup && !m_toolBarMore->isEmpty()) m_toolBarMore->addSeparator();
            menuGroup = false;
            m_toolBarMore->addAction(a);
            continue;
        }
        if (barGroup && !m_toolBar->actions().isEmpty()) m_toolBar->addSeparator();
        barGroup = false;
        m_toolBar->addAction(a);
    }
    if (!m_toolBarMore->isEmpty()) {
        m_toolBar->addSeparator();
        auto* more = new QToolButton(m_toolBar);
        more->setText(QStringLiteral("More"));
        more->setToolTip(QStringLiteral("More commands"));
        more->setMenu(m_toolBarMore);
        // The button has no action of its own, so a click opens the menu at once.
        more->setPopupMode(QToolButton::InstantPopup);
        more->setToolButtonStyle(Qt::ToolButtonTextOnly);
        m_toolBar->addWidget(more);
    }
    // CloseAllWindows hides the bar when a connection ends, so it has to be shown again here.
    m_toolBar->show();

    // Page tabs: "Bus" for fieldbus types below 5, "Main", "Program" when programmable.
    m_tabs->blockSignals(true);
    while (m_tabs->count()) {
        QWidget* page = m_tabs->widget(0);
        m_tabs->removeTab(0);
        // The panel is kept for the next connection. Deleting the other pages clears the guarded
        // pointers m_busPage and m_programPage, on which PageExists relies.
        if (page != m_panel) delete page;
    }
    if (tesk.m_busType < kBusPageBelowType) {
        avrsupply::BusPageHooks hooks;
        // The page reports here when it enters or leaves edit mode. The marker -1 means that no
        // page is being edited; with any other value the tabs refuse to change page.
        hooks.setEditingPage = [this](int marker) { m_nEditingPage = marker; };
        auto* busPage = new avrsupply::CdlgBus(&tesk, std::move(hooks));
        busPage->MakeChildOf(nullptr);
        busPage->Create();
        m_busPage = busPage;
        m_tabs->addTab(busPage, "Bus");
    }
    if (!m_panel) {
        // Made once. It keeps a reference to the device object, which is the same for all
        // connections of this frame.
        m_setupDlg = new CTesksetupDlg(tesk);
        m_setupDlg->MakeChildOf(nullptr);
        m_setupDlg->closeProgram = [this] { PostClose(); };
        m_setupDlg->loadConfigPath = m_globals.LoadConfig;
        // The panel's groups may be taller than the frame's default size: it scrolls instead of
        // growing the frame.
        auto* scroller = new QScrollArea;
        scroller->setFrameShape(QFrame::NoFrame);
        scroller->setWidgetResizable(true);
        scroller->setWidget(m_setupDlg);
        m_panel = scroller;
    }
    const int mainIndex = m_tabs->addTab(m_panel, "Main");
    if (tesk.m_programmable) {
        CdlgProgram* program = nullptr;
        // A program page that throws while being constructed costs only its tab: the user gets a
        // message and the rest of the frame is built as usual.
        try {
            program = makeProgramPage ? makeProgramPage(tesk) : new CdlgProgram(tesk, *this);
        } catch (const std::exception&) {
            program = nullptr;
        }
        if (program) {
            program->MakeChildOf(nullptr);
            program->Create();
            m_programPage = program;
            SetProgramArchiveHooks(program);
            m_tabs->addTab(program, "Program");
        } else {
            platform::messageBox(kProgramPageFailed, platform::kProductTitle,
                                 platform::MB_OK | platform::MB_ICONWARNING);
        }
    }
    m_tabs->blockSignals(false);
    m_tabs->setCurrentIndex(mainIndex);
    // Set by hand because currentChanged does not fire when "Main" is already current. Without a
    // bus page it is the first tab, and it became current while signals were blocked.
    m_activePage = static_cast<int>(TeskPage::Panel);
    PanelUpdateDeviceTitle();
    // The default size depends on the device kind, which is known only after the connection.
    ApplyDefaultSize();
    tesk.UpdateCommandStates();
}

void CMainFrame::PanelUpdateDeviceTitle() {
    OnGuiThread([this] {
        if (m_setupDlg) m_setupDlg->UpdateDeviceTitle();
    });
}

// The bus page is waited for, up to the limit of OnGuiThreadWaiting; the panel's refresh is just
// posted. Other pages have nothing to start here.
void CMainFrame::StartPageRefresh(TeskPage page, int) {
    if (page == TeskPage::Bus) {
        OnGuiThreadWaiting([this] {
            if (m_busPage) m_busPage->StartPolling();
        });
        return;
    }
    OnGuiThread([this, page] {
        // Visibility is tested when the call runs, not when it was asked for. A panel that is
        // hidden by then starts no cyclic reading.
        if (page == TeskPage::Panel && m_setupDlg && m_setupDlg->isVisible()) m_setupDlg->StartCyclicRefresh();
    });
}

void CMainFrame::StopPageRefresh(TeskPage page) {
    if (page == TeskPage::Bus) {
        // The caller goes on to a procedure that must not meet the page's group.
        OnGuiThreadWaiting([this] {
            if (m_busPage) m_busPage->StopPolling();
        });
        return;
    }
    OnGuiThread([this, page] {
        if (page == TeskPage::Panel && m_setupDlg) m_setupDlg->StopCyclicRefresh();
    });
}

// The errors window belongs to the panel, and either may be missing. This and the two queries
// below then answer false.
bool CMainFrame::ErrorsWindowVisible() {
    return m_setupDlg && m_setupDlg->ErrorsWindow() && m_setupDlg->ErrorsWindow()->isVisible();
}

bool CMainFrame::ErrorsWindowPaused() {
    return m_setupDlg && m_setupDlg->ErrorsWindow() && m_setupDlg->ErrorsWindow()->Paused();
}

bool CMainFrame::ErrorsTimerRunning() {
    return m_setupDlg && m_setupDlg->ErrorsWindow() && m_setupDlg->ErrorsWindow()->TimerRunning();
}

void CMainFrame::StartErrorsTimer(uint32_t) {
    OnGuiThread([this] {
        // Tested again at the time the call runs: the window may have been closed or paused since
        // a worker asked.
        if (ErrorsWindowVisible() && !ErrorsWindowPaused()) m_setupDlg->ErrorsWindow()->StartRefreshTimer();
    });
}

void CMainFrame::StopErrorsTimer() {
    OnGuiThread([this] {
        if (m_setupDlg && m_setupDlg->ErrorsWindow()) m_setupDlg->ErrorsWindow()->StopRefreshTimer();
    });
}

void CMainFrame::ApplyDefaultSize() {
    // A placement restored from the registry leaves the flag unset, and the user's size is then
    // kept.
    if (!m_bDefaultSize) return;
    const bool avr = m_pDevice && m_pDevice->m_deviceKind == 10;
    setGeometry(kDefaultX, kDefaultY, avr ? kAvrWidth : kDefaultWidth, avr ? kAvrHeight : kDefaultHeight);
}

QAction* CMainFrame::Action(int id) const {
    auto it = m_actions.find(id);
    return it == m_actions.end() ? nullptr : it->second;
}

// The bits are remembered even when the id has no action yet. BuildMenu applies them when it makes
// the action.
void CMainFrame::SetCommandState(int id, unsigned bits) {
    m_mapCommandState[id] = bits;
    ApplyCommandState(id);
}

unsigned CMainFrame::CommandState(int id) const {
    auto it = m_mapCommandState.find(id);
    // An id that was never set counts as 0: enabled and without a tick.
    return it == m_mapCommandState.end() ? 0 : it->second;
}

void CMainFrame::ApplyCommandState(int id) {
    QAction* a = Action(id);
    if (!a) return;
    // Bit 0 disables the command, and bits 1 and 2 tick it. So 0 is enabled and plain, 2 or 4 is
    // enabled with a tick, and 3 is disabled with no tick shown.
    const unsigned bits = CommandState(id);
    // One action serves the menu item and the tool-bar button, so both follow at once.
    a->setEnabled(!(bits & 1));
    a->setCheckable(!(bits & 1) && (bits & 6));
    a->setChecked(!(bits & 1) && (bits & 6));
}

void CMainFrame::SetCommandStates(const std::map<int, bool>& enabled) {
    OnGuiThread([this, enabled] {
        // Only the disable bit changes, the tick bits stay: a state of 3 becomes 2 when enabled
        // and returns to 3 when disabled. Ids that are not in the map keep their state.
        for (const auto& [id, on] : enabled)
            SetCommandState(id, on ? (CommandState(id) & ~1u) : (CommandState(id) | 1u));
    });
}

void CMainFrame::NotAvailable(int id) {
    platform::messageBox(strprintf("%s is not available yet.", PlainCommandText(id).c_str()), platform::kProductTitle,
                         platform::MB_OK | platform::MB_ICONINFORMATION);
}

void CMainFrame::OnMenuCommand(int id) {
    // The help key calls this directly and not through an action, so a disabled command has to be
    // stopped here too.
    if (CommandState(id) & 1) return;
    switch (id) {
    case 0x800F: OnAbout(); return;
    case 0x800E:
    case 0x8041:
    case 0x8042:
    case 0x8043: OpenHelpTopic(HelpTopicOf(id)); return;
    case 0x8040:
        if (!m_globals.WebSite.empty()) QDesktopServices::openUrl(QUrl(Q(std::string(kWebPrefix) + m_globals.WebSite)));
        return;
    case 0x8013: NewConnection(); return;
    case 0x801F:
        // The user's choice is kept even when there is no output tab. The bar then appears with
        // the first tab added.
        m_bOutputVisible = !m_bOutputVisible;
        m_outputBar->setVisible(m_bOutputVisible && m_outputTabs->count() > 0);
        return;
    case 0x8005:
        m_pDevice->ResetWindowLayout();
        if (m_outputTabs->count()) m_outputBar->setVisible(m_bOutputVisible);
        return;
    case 0x8021:
        if (!m_pDevice->m_programmable) {
            platform::messageBox("This is not a programmable drive!", "Run/stop PLC program",
                                 platform::MB_OK | platform::MB_ICONWARNING);
            return;
        }
        // Leaves the switch for a programmable drive, so the command goes on to the handlers
        // below.
        break;
    case kCommandExit: close(); return;
    default: break;
    }
    if ((id == 0x8010 || id == 0x8049 || id == 0x804A) && !ConfirmSetupWindowsClosed()) return;
    const FrameDialogContext context{m_pDevice.get(), this, m_globals.Debug, drivesetup::DriveSetupSheet() != nullptr,
                                     m_setupDlg};
    // The handlers are asked in this order, and the first that returns true ends the search. An id
    // that two of them know goes to the earlier one, so the order matters when a command is added.
    if (RunFrameDialog(id, context)) return;
    if (m_setupDlg && m_setupDlg->OnFrameCommand(id)) return;
    if (m_programPage && m_programPage->OnPageCommand(id)) return;
    if (OpenPageWindow(id, context)) return;
    NotAvailable(id);
}

// Two ways lead here. A user who went offline from an identified device may return to it or ask
// for a new connection; otherwise a plain question is asked. Each path that goes on meets again at
// the offer to save.
void CMainFrame::NewConnection() {
    if (HostedNewConnection()) return;
    CTesk& tesk = *m_pDevice;
    CTesksWnd* window = tesk.CommWindow();
    if (tesk.m_userOffline && tesk.m_identified && window) {
        CDlgConnectOnline dialog(this);
        const int result = dialog.DoModal();
        bool renew = result == CDlgConnectOnline::kResultNewConnection;
        if (result == CDlgConnectOnline::kResultReturnOnline) {
            // The node is compared with the identity already known. 0 means the same drive
            // answered and work goes on online, kReconnectNewConnection leads to a new connection,
            // and any other code leaves the program offline.
            const int code = window->ReconnectNode(&tesk.Identity());
            if (code == 0) {
                // The communication window and the device object each hold an offline state. Both
                // change before the command states are worked out again.
                window->SetOffline(false);
                tesk.m_userOffline = false;
                tesk.UpdateCommandStates();
                if (ActivePage() == TeskPage::Panel) PanelUpdateDeviceTitle();
                platform::messageBox("Node correctly reconnected", "Node reconnected",
                                     platform::MB_OK | platform::MB_ICONINFORMATION);
            } else if (code == kReconnectNewConnection) {
                renew = true;
            } else {
                platform::messageBox("Error reconnecting the drive.", "Connection error",
                                     platform::MB_OK | platform::MB_ICONERROR);
            }
        }
        tesk.UpdateTitle();
        // Back online, failed or cancelled: the present configuration and its pages stay as they
        // are.
        if (!renew) return;
    } else {
        const int answer =
            platform::messageBox("Would you like to make a new connection?\r\nThe actual configuration will be lost.",
                                 "New connection", platform::MB_OKCANCEL | platform::MB_ICONQUESTION);
        if (answer != platform::IDOK) return;
    }
    // Asked before anything is taken down, so a refusal leaves the connection and the pages
    // untouched.
    if (m_setupDlg && !m_setupDlg->OfferSaveModified()) return;
    m_pDevice->Disconnect(false);
    CloseAllWindows();
    // Posted, so the menu command that led here has returned before the frame is built again.
    PostStartupMessage();
}

void CMainFrame::OnAbout() {
    CAboutDlg about(strprintf("About %s", m_globals.Title.c_str()), GetComponentsText(), m_globals.ProductTitle,
                    m_globals.LegalText, m_globals.PrivateBuild, this);
    about.DoModal();
}

std::string CMainFrame::HelpFile() const {
    const int kind = m_pDevice ? m_pDevice->m_deviceKind : 0;
    // The kind is tested before the supply flag, so a supply of kind 1, 7 or 8 still gets the
    // family's book. Without a device object the kind is 0 and the general book is chosen.
    if (kind == 1 || kind == 7 || kind == 8) return "SolvaneHV.chm";
    if (m_pDevice && m_pDevice->m_supply) return "Grenn.chm";
    return "TeskDrive.chm";
}

bool CMainFrame::ConfirmSetupWindowsClosed() {
    drivesetup::CPS_DriveSetup* sheet = drivesetup::DriveSetupSheet();
    // Without a visible setup window there is nothing to confirm, and the command may go on.
    if (!sheet || !sheet->isVisible()) return true;
    return platform::messageBox("Close Drive Setup; confirm?", platform::kProductTitle,
                                platform::MB_YESNO | platform::MB_ICONWARNING) == platform::IDYES;
}

void CMainFrame::OnHelpCommand() {
    // A visible setup window answers the help key with its own Help command, and the frame's topic
    // is not opened.
    if (drivesetup::CPS_DriveSetup* sheet = drivesetup::DriveSetupSheet(); sheet && sheet->isVisible()) {
        sheet->PostMessage(drivesetup::CPS_DriveSetup::WM_COMMAND, drivesetup::CPS_DriveSetup::kHelp);
        return;
    }
    // Queued, because a dialog may have called this through the help callback and should finish
    // handling the key first.
    QMetaObject::invokeMethod(
        this, [this] { OnMenuCommand(kCommandContextHelp); }, Qt::QueuedConnection);
}

std::string CMainFrame::HelpTopicOf(int id) const {
    const std::string file = HelpFile();
    // The two cases are told apart by the names HelpFile returns, so a book renamed there must be
    // renamed here as well.
    const bool family = file == "SolvaneHV.chm", supply = file == "Grenn.chm";
    switch (id) {
    case 0x800E: return strprintf("%s::/index.html", file.c_str());
    case 0x8041:
        return family || supply ? strprintf("%s::/ID_CAP_GeneralTeskSetup.html", file.c_str())
                                : "TeskDrive.chm::/ID_CAP_Tesksetup.html";
    case 0x8042: return strprintf("%s::/index.html", kProgramHelpFile);
    case 0x8043: {
        // The topic follows the active page. The panel and an unknown page both end at the general
        // map topic below.
        const TeskPage page = static_cast<TeskPage>(m_activePage.load());
        if (page == TeskPage::Program) return strprintf("%s::/index.html", kProgramHelpFile);
        if (page == TeskPage::Bus)
            return family   ? "SolvaneHV.chm::/ID_CAP_DriveComunication.html"
                   : supply ? "Grenn.chm::/ID_CAP_TeskSetupDriveComunication.html"
                            : "TeskDrive.chm::/ID_PAR_NodoCAN.html";
        return family || supply ? strprintf("%s::/ID_SEZ_TeskSMappa.html", file.c_str())
                                : "TeskDrive.chm::/ID_SECT_MappaDiTeskSetup.html";
    }
    // An id without a topic gives an empty string, for which OpenHelpTopic does nothing.
    default: return {};
    }
}

int CMainFrame::AddOutputTab(const std::string& title) {
    // Titles are unique among the tabs added here, because OutputLine finds its tab by title. A
    // title already present gives -1 and adds nothing.
    for (int i = 0; i < m_outputTabs->count(); ++i)
        if (m_outputTabs->tabText(i) == Q(title)) return -1;
    auto* edit = new widgets::CEditOutput;
    const int index = m_outputTabs->addTab(edit, Q(title));
    if (m_bOutputVisible && m_outputBar->isHidden()) PlaceOutputBar();
    return index;
}

// The bar where the configuration file last had it: a dock side at its width or height, or floating.
void CMainFrame::PlaceOutputBar() {
    const TeskSettings::Output placement = m_pDevice ? m_pDevice->Settings().output : TeskSettings::Output{};
    // StoreOutputBarPlacement writes nothing until this is set. Otherwise the initial dock of a
    // bar never shown would overwrite the user's stored placement.
    m_outputBarPlaced = true;
    if (placement.Dock == kDockFloating) {
        m_outputBar->setFloating(true);
        m_outputBar->setGeometry(placement.X, placement.Y, placement.Width, placement.Height);
        m_outputBar->show();
        return;
    }
    // A stored value that is none of the known sides falls to the bottom.
    const Qt::DockWidgetArea area = placement.Dock == kDockLeft    ? Qt::LeftDockWidgetArea
                                    : placement.Dock == kDockRight ? Qt::RightDockWidgetArea
                                    : placement.Dock == kDockTop   ? Qt::TopDockWidgetArea
                                                                   : Qt::BottomDockWidgetArea;
    // A bar at the left or right is sized by its width, one at the top or bottom by its height.
    const bool side = area == Qt::LeftDockWidgetArea || area == Qt::RightDockWidgetArea;
    m_outputBar->setFloating(false);
    if (dockWidgetArea(m_outputBar) != area) addDockWidget(area, m_outputBar);
    m_outputBar->show();
    // Once the bar is laid out: before, the layout gives it half the frame.
    const int size = side ? placement.Width : placement.Height;
    QTimer::singleShot(
        0, this, [this, size, side] { resizeDocks({m_outputBar}, {size}, side ? Qt::Horizontal : Qt::Vertical); });
}

void CMainFrame::StoreOutputBarPlacement() {
    if (!m_pDevice || !m_outputBarPlaced) return;
    OnGuiThread([this] {
        // Tested again, because from a worker this runs later and the device object may be gone by
        // then.
        if (!m_pDevice) return;
        TeskSettings::Output& placement = m_pDevice->Settings().output;
        const QRect r = m_outputBar->geometry();
        if (m_outputBar->isFloating()) {
            placement.Dock = kDockFloating;
            placement.X = r.x();
            placement.Y = r.y();
            placement.Width = r.width();
            placement.Height = r.height();
            return;
        }
        // A docked bar stores only the side and the one size that counts there. The other values
        // stay, so the last floating position is not lost by docking.
        switch (dockWidgetArea(m_outputBar)) {
        case Qt::LeftDockWidgetArea:
            placement.Dock = kDockLeft;
            placement.Width = r.width();
            break;
        case Qt::RightDockWidgetArea:
            placement.Dock = kDockRight;
            placement.Width = r.width();
            break;
        case Qt::TopDockWidgetArea:
            placement.Dock = kDockTop;
            placement.Height = r.height();
            break;
        case Qt::BottomDockWidgetArea:
            placement.Dock = kDockBottom;
            placement.Height = r.height();
            break;
        default: break;
        }
    });
}

void CMainFrame::SelectOutputTab(int index) {
    // Needed before the clamp, whose upper limit would be -1 without tabs. With three tabs, index
    // 7 selects the last one and -1 the first.
    if (m_outputTabs->count() == 0) return;
    m_outputTabs->setCurrentIndex(std::clamp(index, 0, m_outputTabs->count() - 1));
}

QWidget* CMainFrame::OutputBarArea() { return m_outputTabs; }

int CMainFrame::InsertOutputTab(int index, QWidget* window, const std::string& title) {
    const int at = m_outputTabs->insertTab(index, window, Q(title));
    if (m_bOutputVisible && m_outputBar->isHidden()) PlaceOutputBar();
    return at;
}

// The window is only taken off the tabs, not deleted. The bar hides when its last tab has gone.
void CMainFrame::RemoveOutputTab(QWidget* window) {
    const int index = m_outputTabs->indexOf(window);
    if (index >= 0) m_outputTabs->removeTab(index);
    if (m_outputTabs->count() == 0) m_outputBar->hide();
}

void CMainFrame::RenameOutputTab(QWidget* window, const std::string& title) {
    const int index = m_outputTabs->indexOf(window);
    if (index >= 0) m_outputTabs->setTabText(index, Q(title));
}

void CMainFrame::ShowOutputBar(bool show) {
    if (!show) {
        // The placement is read before the bar is hidden, while its geometry is still the one the
        // user left.
        StoreOutputBarPlacement();
        m_outputBar->hide();
        return;
    }
    if (!m_bOutputVisible || m_outputTabs->count() == 0 || !m_outputBar->isHidden()) return;
    // Once placed, the bar returns to where the user moved it. Only its first showing takes the
    // position from the settings.
    if (m_outputBarPlaced)
        m_outputBar->show();
    else
        PlaceOutputBar();
}

void CMainFrame::SetCaretPosition(int line, int column) {
    // A negative line clears the display.
    m_lineColumn->setText(line < 0 ? QString() : QString(" Ln %1, Col %2 ").arg(line).arg(column));
}

void CMainFrame::ShowHelp() { OpenHelpTopic(HelpTopicOf(0x8043)); }

void CMainFrame::ProgramPageReadInfo() {
    // Posted: the page reads the identity again and, when the drive's program changed, looks for
    // its debug information.
    OnGuiThread([this] {
        if (m_programPage) m_programPage->PostMessage(CdlgProgram::kReadIdentityMessage);
    });
}

void CMainFrame::ProgramPageVmFacts(bool bigEndian, uint32_t maxMessageSize, uint32_t identification) {
    OnGuiThread([this, bigEndian, maxMessageSize, identification] {
        if (m_programPage) m_programPage->SetVmFacts(bigEndian, maxMessageSize, identification);
    });
}

std::string CMainFrame::GetFrameTitle() {
    // The title can be set and read from different threads, so a copy is returned under the lock.
    std::lock_guard<std::mutex> lock(m_titleLock);
    return m_title;
}

void CMainFrame::SetFrameTitle(const std::string& title) {
    {
        // The stored title changes at once, even when a worker sets it, and GetFrameTitle sees it
        // before the window does. The lock is released before the call below, which may run
        // directly and need not hold it.
        std::lock_guard<std::mutex> lock(m_titleLock);
        m_title = title;
    }
    OnGuiThread([this, title] { setWindowTitle(Q(title)); });
}

void CMainFrame::OutputLine(const std::string& tab, const std::string& line) {
    OnGuiThread([this, tab, line] {
        int index = -1;
        for (int i = 0; i < m_outputTabs->count(); ++i)
            if (m_outputTabs->tabText(i) == Q(tab)) index = i;
        // AddOutputTab cannot answer -1 here, as the title was just found missing.
        if (index < 0) index = AddOutputTab(tab);
        // A tab inserted through InsertOutputTab may carry this title and hold another kind of
        // window. The cast then gives null and the line is dropped.
        if (auto* edit = qobject_cast<widgets::CEditOutput*>(m_outputTabs->widget(index))) edit->AppendLine(line);
    });
}

// Takes the frame back to its empty state at the end of a connection or of the program. Dialogs
// close and settings are stored before the pages go, and the panel is kept for BuildMenu. From a
// worker all of it is queued.
void CMainFrame::CloseAllWindows() {
    OnGuiThread([this] {
        CloseFrameDialogs();
        drivesetup::DeleteDriveSetup();
        // The program page is asked while it still exists; the loop below deletes it.
        if (m_programPage) m_programPage->OfferSave();
        if (m_setupDlg) m_setupDlg->DestroyPanelWindow();
        // What the user set during the connection (ticks, the connection record, the shown variables,
        // the windows' choices, stored as they closed) is kept for the next one and the next run.
        StoreOutputBarPlacement();
        // Follows StoreOutputBarPlacement, whose values are part of the settings written here.
        // Without a settings path nothing is saved.
        if (m_pDevice && !m_pDevice->SettingsPath().empty()) m_pDevice->SaveConfigurationFile({});
        m_tabs->blockSignals(true);
        while (m_tabs->count()) {
            QWidget* page = m_tabs->widget(0);
            m_tabs->removeTab(0);
            if (page != m_panel) delete page;
        }
        m_tabs->blockSignals(false);
        if (m_toolBar) m_toolBar->hide();
        m_outputBar->hide();
        menuBar()->clear();
        // Until the next start-up ends, a change of tab does not work out the command states.
        m_startupDone = false;
    });
}

// Unlike OnGuiThread this is queued even on the GUI thread, so the caller finishes first.
void CMainFrame::PostStartupMessage() {
    QMetaObject::invokeMethod(
        this, [this] { OnStartup(); }, Qt::QueuedConnection);
}

void CMainFrame::PostClose() {
    QMetaObject::invokeMethod(
        this, [this] { close(); }, Qt::QueuedConnection);
}

TeskPage CMainFrame::ActivePage() { return static_cast<TeskPage>(m_activePage.load()); }

bool CMainFrame::PageExists(TeskPage page) {
    // The bus and program pages are guarded pointers that become null when BuildMenu or
    // CloseAllWindows deletes the pages. The panel is kept between connections and so still counts
    // as existing.
    if (page == TeskPage::Bus) return !m_busPage.isNull();
    if (page == TeskPage::Program) return !m_programPage.isNull();
    return page == TeskPage::Panel && m_panel != nullptr;
}

void CMainFrame::ScreenSize(int* width, int* height) {
    const QRect all = VirtualScreen();
    if (width) *width = all.width();
    if (height) *height = all.height();
}

bool CMainFrame::ResetGuiRequested() { return m_globals.ResetGui; }

bool CMainFrame::DebugMode() { return m_globals.Debug; }

int CMainFrame::RunConnectDialog(CTesksWnd& window) {
    CdlgConnectDrive dialog(&window, &window.Channels(), &window.Connection(), m_pDevice.get());
    dialog.extendedMode = m_globals.ExtendedMode;
    dialog.selectModules = [this, &dialog] { RunFirmwarePaths(m_globals, m_pDevice.get(), &dialog); };
    dialog.selectDevice = [this, &dialog](CdlgConnectDrive::DeviceChoice* choice) {
        return RunConfigurationFileChoice(m_pDevice.get(), choice, &dialog);
    };
    dialog.showHelp = [](const std::string& topic) { OpenHelpTopic(topic); };
    dialog.additionalFirmwares = [this, &dialog] {
        plcui::CUserFirmwareDlg firmwares(*m_pDevice, {}, &dialog);
        firmwares.DoModal();
    };
    if (HostLinkOpen()) {
        dialog.hosted = true;
        dialog.hostTitle = m_pDevice->HostLink().NodeTitle();
        // Only records the wish. OnStartup acts on it after ConnectAndInitialize has returned and
        // the dialog is gone.
        dialog.returnOffline = [this] { m_returnOffline = true; };
    }
    return dialog.DoModal();
}

void CMainFrame::UpdateCheckResult(const std::string& text, int available) {
    QMetaObject::invokeMethod(
        this,
        [frame = QPointer<CMainFrame>(this), text, available] {
            // A result that arrives without a panel or while the frame is closing is dropped.
            if (frame && frame->m_setupDlg && !frame->m_closing)
                frame->m_setupDlg->OnUpdateCheckResult(text, available);
        },
        Qt::QueuedConnection);
}

int CMainFrame::RunBridgeNodeDialog(CTesksWnd& window) {
    return app::RunBridgeNodeDialog(window, m_pDevice.get(), this, m_globals.ExtendedMode);
}

std::vector<int> CMainFrame::RunMotorSelection(const std::string& title, bool motorPage, const std::string& buttonText,
                                               const CXmlNode* view, const std::vector<const CXmlNode*>& candidates,
                                               const std::vector<int>& preselected) {
    // The window only reads the catalogue's View.
    return tuning::RunMotorSelection(MotorWindowParent(), title, motorPage, buttonText, const_cast<CXmlNode*>(view),
                                     candidates, preselected);
}

MotorRecalculationResult CMainFrame::RunMotorRecalculation(const MotorRecalculationLists& lists) {
    return tuning::RunMotorRecalculation(*m_pDevice, lists, MotorWindowParent());
}

QWidget* CMainFrame::MotorWindowParent() {
    // A window opened from a modal dialog must belong to that dialog, or it would be blocked by
    // it. Otherwise the panel is the parent, and the frame when there is no panel.
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    return m_setupDlg ? static_cast<QWidget*>(m_setupDlg) : static_cast<QWidget*>(this);
}

void CMainFrame::RunSystemInfo(const std::string& title, const CDeviceIdentity&) {
    OnGuiThread([this, title] {
        // The identity is taken from the device object when the dialog opens, which from a worker
        // is later than the request.
        CDlgSysInfo dialog(m_pDevice->Identity(), title, m_globals.Debug, this);
        dialog.DoModal();
    });
}

void CMainFrame::Report(const std::string& title, const std::vector<std::string>& lines) {
    OnGuiThread([this, title, lines] {
        CdlgErrorsReport report(this);
        report.m_strCaption = title;
        // Points to the copy held by the call itself, which lives until the dialog has closed. The
        // caller's list may be gone by then.
        report.m_pLines = &lines;
        report.DoModal();
    });
}

std::string CMainFrame::ChooseFile(bool save, const std::string& title, const std::string& folder,
                                   const std::string& filter) {
    widgets::FileOpenRequest request;
    request.title = title;
    request.folder = folder;
    request.filterName = widgets::DialogFilter(filter);
    // The filter is a row of name and pattern pairs parted by bars, and the first pattern is
    // taken. In "Text|*.txt|All|*.*" the bars stand at 4 and 10, which gives "*.txt". With a
    // single bar the rest of the string is taken.
    const size_t bar = filter.find('|');
    request.pattern =
        bar == std::string::npos ? std::string() : filter.substr(bar + 1, filter.find('|', bar + 1) - bar - 1);
    // Only a plain pattern gives a default extension: "*.txt" gives "txt", while "*.*" and
    // "*.a;*.b" give none.
    if (request.pattern.rfind("*.", 0) == 0 && request.pattern.find_first_of("*?;", 2) == std::string::npos)
        request.defaultExtension = request.pattern.substr(2);
    request.mustExist = !save;
    // A worker waits until the dialog has closed, so the call may fill this variable by reference.
    // The thread test below is needed because a blocking call to one's own thread would never
    // return.
    std::string chosen;
    // The device object may ask from a worker: the dialog is the GUI thread's.
    if (QThread::currentThread() == thread())
        chosen = save ? widgets::ChooseFileToSave(request) : widgets::ChooseFileToOpen(request);
    else
        QMetaObject::invokeMethod(
            this, [&] { chosen = save ? widgets::ChooseFileToSave(request) : widgets::ChooseFileToOpen(request); },
            Qt::BlockingQueuedConnection);
    return chosen;
}

void CMainFrame::RestorePlacement() {
    const QRect screen = VirtualScreen();
    if (m_globals.ResetGui) {
        setGeometry(kDefaultX, kDefaultY, kDefaultWidth, kDefaultHeight);
        m_bDefaultSize = true;
        return;
    }
    platform::Registry& registry = platform::Registry::hive(platform::RegistryHive::CurrentUser);
    const std::string key = AspectKey();
    // Missing values read as 0. A negative coordinate survives the unsigned registry value: -8 is
    // stored as 4294967288 and this cast turns it back into -8.
    int x = static_cast<int>(registry.getInteger(key, "X").value_or(0));
    int y = static_cast<int>(registry.getInteger(key, "Y").value_or(0));
    const int width = static_cast<int>(registry.getInteger(key, "Width").value_or(0));
    const int height = static_cast<int>(registry.getInteger(key, "Height").value_or(0));
    // Taken as a first run with nothing stored. A screen 800 wide gives a window of 800, one of
    // 320 gives the minimum of 400, and one of 996 or more gives the default width.
    if (x < 1 && y < 1 && width < 1 && height < 1) {
        const int w = screen.width() > kDefaultWidth - 1 ? kDefaultWidth : std::max(screen.width(), 400);
        const int h = screen.height() > kDefaultHeight - 1 ? kDefaultHeight : std::max(screen.height(), 300);
        setGeometry(kDefaultX, kDefaultY, w, h);
        m_bDefaultSize = true;
        return;
    }
    // A position outside the screens, for example after one was unplugged, goes back to the edge.
    // With screens from 0 to 1919 a stored x of 2500 becomes 0.
    if (x < screen.left() || x >= screen.left() + screen.width()) x = screen.left();
    if (y < screen.top() || y >= screen.top() + screen.height()) y = screen.top();
    // The position is the window's outer corner, as stored; the size is its client area.
    resize(std::max(width, 200), std::max(height, 150));
    if (PlatformPlacesWindows()) move(x, y);
    const uint32_t show = registry.getInteger(key, "ShowCmd").value_or(0);
    // Set after size and position, so that leaving the maximized state returns to the stored ones.
    if (show == 3) setWindowState(Qt::WindowMaximized);
}

void CMainFrame::SavePlacement() {
    // A minimized window has no useful position, so the values stored earlier stay.
    if (isMinimized()) return;
    platform::Registry& registry = platform::Registry::hive(platform::RegistryHive::CurrentUser);
    const std::string key = AspectKey();
    // For a maximized window the normal geometry is stored, so the next start knows the size to
    // return to as well.
    const QRect r = isMaximized() ? normalGeometry() : geometry();
    // The outer corner: the client area less the window frame's own margin.
    const QPoint margin = geometry().topLeft() - pos();
    // The stored value is what move() expects at the next start. With the client area at x 108 and
    // the window at 100 the margin is 8, and 100 is stored.
    registry.setInteger(key, "X", static_cast<uint32_t>(r.x() - margin.x()));
    registry.setInteger(key, "Y", static_cast<uint32_t>(r.y() - margin.y()));
    registry.setInteger(key, "Width", static_cast<uint32_t>(r.width()));
    registry.setInteger(key, "Height", static_cast<uint32_t>(r.height()));
    registry.setInteger(key, "ShowCmd", static_cast<uint32_t>(isMaximized() ? 3 : 1));
}

// Stops whatever would change the page while one is being edited. Without an edited page it lets
// each event through at once.
bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
    if (m_nEditingPage == -1 || (watched != m_tabs && watched != m_tabs->tabBar())) return false;
    bool changes = false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        if (watched != m_tabs->tabBar()) break;
        const int index = m_tabs->tabBar()->tabAt(static_cast<QMouseEvent*>(event)->position().toPoint());
        // A click on the current tab or beside the tabs changes nothing and passes.
        changes = index >= 0 && index != m_tabs->currentIndex();
        break;
    }
    case QEvent::Wheel: changes = watched == m_tabs->tabBar(); break;
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride: {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool control = key->modifiers() & Qt::ControlModifier;
        switch (key->key()) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_PageUp:
        // These keys change the page only together with Ctrl; alone they belong to the page's own
        // fields.
        case Qt::Key_PageDown: changes = control; break;
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Home:
        // Arrow, Home and End keys select tabs only when the tab bar itself has the focus. Coming
        // from elsewhere they may be moving a caret.
        case Qt::Key_End: changes = watched == m_tabs->tabBar(); break;
        default: break;
        }
        if (changes && event->type() == QEvent::ShortcutOverride) {
            // Taken here so that the key itself comes as a key press, which is refused below.
            event->accept();
            return true;
        }
        break;
    }
    default: break;
    }
    if (!changes) return false;
    platform::messageBox("Please write or cancel data before of change page.", "Changed data",
                         platform::MB_OK | platform::MB_ICONWARNING);
    // The event ends here, so the tab widget does not see it and the page stays.
    return true;
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // Refusing the offer to save keeps the window open with nothing taken down. Once m_closing is
    // set, a repeated close event does not ask again.
    if (!m_closing && m_setupDlg && !m_setupDlg->OfferSaveModified()) {
        event->ignore();
        return;
    }
    // Saved first, while the window still has the place and state the user gave it.
    SavePlacement();
    CloseHosted();
    m_closing = true;
    CloseFrameDialogs();
    // As in NewConnection, the device is disconnected before the windows close. The flag is true
    // here, where the program ends, and false there.
    if (m_pDevice) m_pDevice->Disconnect(true);
    CloseAllWindows();
    event->accept();
}

}  // namespace app
