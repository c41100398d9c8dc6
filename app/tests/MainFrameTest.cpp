// The configurator's start-up and main frame: the command line, the frame connected to the simulated
// drive over a pseudo-terminal with the menus, tool bar and tabs of its kind, the command states, the
// later windows, and the program itself run end to end (help, no display, the screenshot run).
#include <gtest/gtest.h>

#include "scope/OscSheet.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QTreeWidget>
#include <QMenuBar>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPointer>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "app/CmdLineInfo.h"
#include "testsupport/gui/FrameFixture.h"
#include "app/DlgConnect.h"
#include "app/DlgSelectConfigurationFile.h"
#include "widgets/EditOutput.h"
#include "app/Help.h"
#include "app/MainFrame.h"
#include "app/MenuTable.h"
#include "app/PageWindows.h"
#include "app/TeskSetupApp.h"
#include "app/TesksetupDlg.h"
#include "device/tesk/Tesk.h"
#include "drivesetup/DriveSetup.h"
#include "model/XmlPackageList.h"
#include "plcui/ArchivioDlg.h"
#include "plcui/DlgProgram.h"
#include "plcui/StEditor.h"
#include "plcui/WatchVar.h"
#include "tools/devsim/PlcMachine.h"
#include "widgets/FileChooser.h"
#include "platform/AppFolders.h"
#include "platform/Folders.h"
#include "platform/Registry.h"
#include "platform/UserPrompt.h"
#include "tools/devsim/DeviceSimulator.h"
#include "testsupport/gui/GuiTest.h"

namespace {

using namespace app;
using testsupport::ActingPrompt;
using testsupport::MainFrameTest;
using widgets::CEditOutput;

// Rows pair an argument list with the complete result expected from it, so a switch that spills
// into another field fails as well. Together they require names to match whatever their case, with
// "/", "-", "--" or nothing in front, and to match whole: "goonlineX" and "debugging" set nothing.
TEST(CommandLine, Switches) {
    struct Case {
        std::vector<std::string> arguments;
        std::string goOnline, loadConfig, batch;
        bool debug, resetGui, extended;
    } cases[] = {
        {{"goonline=COM1"}, "COM1", "", "", false, false, false},
        {{"/GOONLINE=COM1"}, "COM1", "", "", false, false, false},
        {{"--goonline=COM1"}, "COM1", "", "", false, false, false},
        {{"-goonline=/dev/pts/3:rate115200 node1"}, "/dev/pts/3:rate115200 node1", "", "", false, false, false},
        {{"goonlineX"}, "", "", "", false, false, false},
        {{"debugging"}, "", "", "", false, false, false},
        {{"/debug", "ResetGUI"}, "", "", "", true, true, false},
        {{"batch=x", "loadconfig=a.xml"}, "", "a.xml", "x", false, false, false},
        {{"extended"}, "", "", "", false, false, true},
    };
    for (const Case& c : cases) {
        // A fresh object per row keeps one row's result from satisfying the next. The empty
        // strings and false flags of a row therefore check the defaults too.
        CCmdLineInfo info;
        info.ParseCommandLine(c.arguments);
        // The message shows the first argument of the row, which is enough to find it because no
        // two rows begin alike.
        EXPECT_EQ(info.GoOnline, c.goOnline) << c.arguments[0];
        EXPECT_EQ(info.LoadConfig, c.loadConfig) << c.arguments[0];
        EXPECT_EQ(info.Batch, c.batch) << c.arguments[0];
        EXPECT_EQ(info.Debug, c.debug) << c.arguments[0];
        EXPECT_EQ(info.ResetGui, c.resetGui) << c.arguments[0];
        EXPECT_EQ(info.Extended, c.extended) << c.arguments[0];
    }
    // An empty value gives the same result as a missing switch. With "a" and "b" around it the
    // switch is still found, and what follows "=" comes back whole, colon included.
    EXPECT_EQ(FindHostArgument({"CwP="}), "");
    EXPECT_EQ(FindHostArgument({"a", "CwP=host:4096", "b"}), "host:4096");
    EXPECT_EQ(FindHostArgument({"cwp=host:1"}), "") << "the host switch is case-sensitive";
}

// Needs neither frame nor drive: the device kind and three flags alone choose the menu id, the
// tool-bar id and the popups. Kinds 1 and 5 stand here twice: without a program the menu id stays
// (604, 1072), but the tool bar changes (1310 to 602, 1311 to 1069) and "&Program" and "&Edit"
// drop out.
TEST(MenuTable, MenusAndToolBarsPerKind) {
    // Reduces the built menu to its titles in their order, so the comparison below also catches
    // popups that change places.
    auto titles = [](const DeviceMenuChoice& choice) {
        std::vector<std::string> out;
        for (const MenuPopup& popup : BuildDeviceMenu(choice)) out.push_back(popup.title);
        return out;
    };
    struct Case {
        int kind;
        bool supply, unit, programmable;
        int menu, toolBar;
        std::vector<std::string> popups;
    } cases[] = {
        {1, false, false, true, 604, 1310, {"&File", "User motors", "&Drive", "&Program", "&Edit", "&View", "&Help"}},
        {1, false, false, false, 604, 602, {"&File", "User motors", "&Drive", "&View", "&Help"}},
        {4, true, false, false, 1071, 1068, {"&File", "&Supply", "&View", "&Help"}},
        {5, false, true, true, 1072, 1311, {"&File", "&Wexa710", "&Program", "&Edit", "&View", "&Help"}},
        {5, false, true, false, 1072, 1069, {"&File", "&Wexa710", "&View", "&Help"}},
        {10, false, false, false, 1073, 1317, {"&File", "&AVR", "&View", "&Help"}},
    };
    for (const Case& c : cases) {
        const DeviceMenuChoice choice = ChooseDeviceMenu(c.kind, c.supply, c.unit, c.programmable);
        EXPECT_EQ(choice.menuId, c.menu) << c.kind;
        EXPECT_EQ(choice.toolBarId, c.toolBar) << c.kind;
        EXPECT_EQ(titles(choice), c.popups) << c.kind;
    }
    // The list is compared whole, zeros included. A zero stands for no command; code that looks up
    // a text or an action for the ids has to skip it, as the loop below does.
    const std::vector<int> drive = ToolBarButtons(ChooseDeviceMenu(1, false, false, false));
    EXPECT_EQ(drive, (std::vector<int>{0x8013, 0, 0x8049, 0x8048, 0x804A, 0, 0x8024, 0x804C, 0x8016, 0x8027, 0x8025, 0,
                                       0x8026, 0, 0x8011, 0, 0x8010, 0, 0x8043}));
    const std::vector<int> programmable = ToolBarButtons(ChooseDeviceMenu(1, false, false, true));
    // The plain drive's list has 19 entries, zeros counted, so the programmable one must have 19 +
    // 26 = 45. Both end with 0x8043, so a command added for programs belongs before it.
    EXPECT_EQ(programmable.size(), drive.size() + 26);
    EXPECT_EQ(programmable.back(), 0x8043);
    EXPECT_EQ(PlainCommandText(0x8026), "Oscilloscope");
    EXPECT_EQ(PlainCommandText(0x8010), "Download firmware");
    // Every id a menu or tool bar places has a text.
    for (const Case& c : cases) {
        const DeviceMenuChoice choice = ChooseDeviceMenu(c.kind, c.supply, c.unit, c.programmable);
        for (int id : ToolBarButtons(choice)) {
            if (id) {
                EXPECT_FALSE(CommandText(id).empty()) << std::hex << id;
            }
        }
    }
}

TEST_F(MainFrameTest, ConnectsToTheDriveAndBuildsItsMenus) {
    ASSERT_TRUE(StartFrame());
    CTesk& tesk = frame->Device();
    EXPECT_TRUE(tesk.m_identified);
    EXPECT_EQ(prompts->count(), 0u) << "goonline connects without a dialog";
    EXPECT_EQ(Popups(),
              (std::vector<std::string>{"&File", "User motors", "&Drive", "&Program", "&Edit", "&View", "&Help"}));
    EXPECT_EQ(frame->ToolBarId(), 1310);
    std::vector<std::string> tabs;
    for (int i = 0; i < frame->PageTabs()->count(); ++i) tabs.push_back(frame->PageTabs()->tabText(i).toStdString());
    std::vector<std::string> expected = {"Main", "Program"};
    // Whether there is a "Bus" page depends on the bus type read from the connected drive. It goes
    // in front, so the tabs are "Main", "Program" or "Bus", "Main", "Program", and "Main" is at
    // index 0 or 1.
    if (tesk.m_busType < 5) expected.insert(expected.begin(), "Bus");
    EXPECT_EQ(tabs, expected);
    // The page selected at start is checked by its text, because its index shifts with the "Bus"
    // tab.
    EXPECT_EQ(frame->PageTabs()->tabText(frame->PageTabs()->currentIndex()), "Main");
    EXPECT_NE(frame->windowTitle().toStdString().find("Solvane DE Rodar - "), std::string::npos)
        << frame->windowTitle().toStdString();
}

// The longest tool bar (a programmable drive's) fits a 1280-pixel screen: every button on it shows
// a picture, the buttons without one wait in its "More" menu in the bar's order, none hides behind
// the bar's edge.
TEST_F(MainFrameTest, TheToolBarFitsWithAPictureOnEachButton) {
    ASSERT_TRUE(StartFrame());
    // The width is the limit under test. Handling the pending events lets the bar lay itself out
    // at that width before its buttons are examined.
    frame->resize(1280, 900);
    QCoreApplication::processEvents();
    QToolBar* bar = frame->ToolBar();
    ASSERT_NE(frame->ToolBarMore(), nullptr);
    // An action's command id from its name ("command_8013").
    auto idOf = [](const QAction* a) { return a->objectName().mid(8).toInt(nullptr, 16); };
    std::vector<int> onBar, inMore;
    for (QAction* a : bar->actions()) {
        // Separators and actions that wrap a widget have no place in the command list; their ids
        // would spoil the comparison with it.
        if (a->isSeparator() || qobject_cast<QWidgetAction*>(a)) continue;
        EXPECT_FALSE(a->icon().isNull()) << a->text().toStdString();
        onBar.push_back(idOf(a));
    }
    for (QAction* a : frame->ToolBarMore()->actions())
        if (!a->isSeparator()) inMore.push_back(idOf(a));
    EXPECT_FALSE(inMore.empty());
    // Each button of the bar's list is in one of the two places, in the list's order.
    std::vector<int> listed;
    // The expected list is built from the connected device's own fields, so the test follows the
    // simulated drive's kind instead of repeating a table of ids.
    const CTesk& tesk = frame->Device();
    for (int id : ToolBarButtons(
             ChooseDeviceMenu(tesk.m_deviceKind, tesk.m_supply, tesk.m_programmableUnit, tesk.m_programmable)))
        if (id != 0) listed.push_back(id);
    // Sorting the listed ids by where their action sits gives the expected content of bar and
    // menu. As the loop follows the list, the two comparisons prove the order and show that
    // neither place holds anything extra.
    std::vector<int> barPart, morePart;
    for (int id : listed) {
        QAction* a = frame->Action(id);
        ASSERT_NE(a, nullptr) << id;
        (bar->actions().contains(a) ? barPart : morePart).push_back(id);
    }
    EXPECT_EQ(onBar, barPart);
    EXPECT_EQ(inMore, morePart);
    EXPECT_TRUE(bar->actions().contains(frame->Action(0x8043))) << "Help keeps its button";
    EXPECT_LE(bar->sizeHint().width(), 1280);
    // Qt gives this object name to the button it shows at the end of a tool bar when some actions
    // do not fit. If it is visible, the bar has overflowed.
    for (QToolButton* extension : bar->findChildren<QToolButton*>(QStringLiteral("qt_toolbar_ext_button")))
        EXPECT_FALSE(extension->isVisible()) << "a button hides behind the bar's edge";
}

TEST_F(MainFrameTest, CommandStatesAndLaterWindows) {
    ASSERT_TRUE(StartFrame());
    // One action stands for the menu item and the tool-bar button.
    QAction* setup = frame->Action(0x8016);
    ASSERT_NE(setup, nullptr);
    EXPECT_TRUE(frame->ToolBar()->actions().contains(setup));
    // State 1 greys the action, 2 enables and checks it. State 0 is the one the tests set when a
    // command has to run.
    frame->SetCommandState(0x8016, 1);
    EXPECT_FALSE(setup->isEnabled());
    frame->SetCommandState(0x8016, 2);
    EXPECT_TRUE(setup->isEnabled());
    EXPECT_TRUE(setup->isChecked());

    const size_t before = prompts->count();
    std::vector<std::string> texts = prompts->texts();
    // The oscilloscope has its window now, and tuning opens it on the function generator: no such message.
    for (int id : {0x8026, 0x8027}) {
        // The state is set by hand so that the command runs whatever state the device has given
        // it.
        frame->SetCommandState(id, 0);
        frame->OnMenuCommand(id);
    }
    texts = prompts->texts();
    EXPECT_EQ(texts.size(), before);
    // Closes the window the loop opened, so the disabled command below starts with no oscilloscope
    // on screen.
    scope::CloseOscilloscope();

    frame->SetCommandState(0x8026, 1);
    // The direct call goes round the greyed action, which would not fire by itself. It shows that
    // OnMenuCommand checks the command's state on its own.
    frame->OnMenuCommand(0x8026);
    EXPECT_EQ(prompts->count(), before) << "a disabled command does nothing";

    // The flag is cleared on the live device object after the menus were built, so the refusal
    // must come from the command itself. The reply is queued beforehand because the prompt is
    // raised and answered inside OnMenuCommand.
    frame->Device().m_programmable = false;
    prompts->answer(platform::IDOK);
    frame->OnMenuCommand(0x8021);
    EXPECT_EQ(prompts->texts().back(), "This is not a programmable drive!");
}

// Each window that a page folder builds later has one row, which the frame reaches, and a text.
TEST_F(MainFrameTest, EveryPageWindowRowAnswersUntilItsWindowIsBuilt) {
    ASSERT_TRUE(StartFrame());
    // Inserting an id a second time returns false, which is how a command listed in two rows is
    // found.
    std::set<int> seen;
    for (const PageWindowRow& row : PageWindowRows()) {
        SCOPED_TRACE(row.command);
        EXPECT_TRUE(seen.insert(row.command).second) << "one row per command";
        ASSERT_FALSE(PlainCommandText(row.command).empty());
        // A row with an opener has its window already and is passed over. The others must give
        // exactly one message, made of the command's own text and " is not available yet.", which
        // is why an empty text stops the test above.
        if (row.open) continue;
        frame->SetCommandState(row.command, 0);
        prompts->answer(platform::IDOK);
        const size_t before = prompts->count();
        frame->OnMenuCommand(row.command);
        ASSERT_EQ(prompts->count(), before + 1);
        EXPECT_EQ(prompts->texts().back(), PlainCommandText(row.command) + " is not available yet.");
    }
}

// On the run profile's drive: a program typed on the "Program" page, saved, built and downloaded by
// the frame's commands, then watched.
TEST_F(MainFrameTest, ProgramPageBuildsAndDownloadsByTheFramesCommands) {
    ASSERT_TRUE(StartFrame());
    // Programs go to the test's temporary folder, so nothing is written to the folder of the user
    // who runs the tests.
    frame->Device().Settings().programsPath = root.path().string();
    // "Program" is the last tab whether or not there is a "Bus" tab, so it is reached by count
    // rather than by a number.
    frame->PageTabs()->setCurrentIndex(frame->PageTabs()->count() - 1);
    CdlgProgram* page = frame->ProgramPage();
    ASSERT_NE(page, nullptr);
    // The page's two output tabs need not be there as soon as the page is selected, so the test
    // waits for them before reading their titles.
    ASSERT_TRUE(testsupport::WaitFor([&] { return frame->OutputTabs()->count() == 2; }));
    EXPECT_EQ(frame->OutputTabs()->tabText(0), "Program");
    EXPECT_EQ(frame->OutputTabs()->tabText(1), "Watch");
    page->Editor().setText("VAR_GLOBAL a : INT; END_VAR\nPROGRAM MAIN\n  a := a + 1;\nEND_PROGRAM\n");
    const std::string file = (root.path() / "count.st").string();
    // Stands in for the file dialog, which would wait for a person. It refers to the local file
    // name, so it is taken off again right after the command.
    widgets::SetFileSaveChooser([&](const widgets::FileOpenRequest&) { return file; });
    frame->OnMenuCommand(CdlgProgram::kSaveAs);
    widgets::SetFileSaveChooser(nullptr);
    ASSERT_EQ(page->FilePath(), file);
    frame->OnMenuCommand(CdlgProgram::kCompile);
    // The compile command returns while the build is still going on. The result may be read only
    // after BuildRunning turns false, hence the wait of up to 60 seconds.
    EXPECT_TRUE(page->BuildRunning());
    ASSERT_TRUE(testsupport::WaitFor([&] { return !page->BuildRunning(); }, 60000));
    ASSERT_EQ(page->LastBuildResult(), 0) << page->Output()->toPlainText().toStdString();
    // The drive is enabled: Yes to disabling it first.
    prompts->answer(platform::IDYES);
    frame->OnMenuCommand(CdlgProgram::kDownload);
    ASSERT_TRUE(testsupport::WaitFor([&] { return !page->DownloadBusy(); }, 30000));
    // The count comes from the simulated controller, so it proves that the program arrived there
    // and not merely that the page reports an end.
    EXPECT_EQ(sim.Plc()->Downloads(), 1) << page->Output()->toPlainText().toStdString();
    EXPECT_NE(page->Output()->toPlainText().indexOf("End download operation."), -1);
    // The watch is filled after the download, when the drive holds the program that declares "a".
    // The first variable added is looked for in row 1 of the grid, and its quality must become
    // "Good" within 15 seconds.
    CWatchVar& watch = *page->WatchTabs().at(0);
    watch.AddVariable("a");
    frame->OutputTabs()->setCurrentIndex(1);
    ASSERT_TRUE(
        testsupport::WaitFor([&] { return watch.Grid().GetItemText(1, CWatchVar::kQuality) == "Good"; }, 15000));
    testsupport::SaveShot(*frame, "frame_program_page");
}

// A program page that cannot be made is told once; the frame goes on without it and the device
// object does not learn a page.
TEST_F(MainFrameTest, AProgramPageThatCannotBeMadeIsTold) {
    // The message comes up while the frame starts, so its reply has to be queued before
    // StartFrame.
    prompts->answer(platform::IDOK);
    // The callback replaces the frame's page factory with one that returns null. It has to take
    // effect before the frame makes its pages.
    ASSERT_TRUE(StartFrame([](CMainFrame& f) { f.makeProgramPage = [](CTesk&) { return nullptr; }; }));
    EXPECT_EQ(frame->ProgramPage(), nullptr);
    const auto texts = prompts->texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), CMainFrame::kProgramPageFailed), 1)
        << ::testing::PrintToString(texts);
    // The flags carry the buttons as well as the icon. Masking with MB_ICONMASK leaves the icon
    // bits, so the check does not depend on which buttons the message offers.
    for (const auto& record : prompts->records())
        if (record.request.text == CMainFrame::kProgramPageFailed) {
            EXPECT_EQ(record.request.flags & platform::MB_ICONMASK, platform::MB_ICONWARNING);
        }
    // The missing page must show in both places: no tab is titled "Program", and the frame, when
    // asked for the page, says that it does not exist.
    for (int i = 0; i < frame->PageTabs()->count(); ++i) EXPECT_NE(frame->PageTabs()->tabText(i), "Program");
    EXPECT_FALSE(frame->PageExists(TeskPage::Program));
}

// The archive's program object builds through the page: a good program leaves its binary, a wrong one
// is a failed build; without the page there is nothing to build.
TEST_F(MainFrameTest, TheArchiveBuildsThroughTheProgramPage) {
    ASSERT_TRUE(StartFrame());
    frame->Device().Settings().programsPath = root.path().string();
    frame->PageTabs()->setCurrentIndex(frame->PageTabs()->count() - 1);
    CdlgProgram* page = frame->ProgramPage();
    ASSERT_NE(page, nullptr);
    const plcui::ArchiveHooks& hooks = plcui::ProgramPageArchiveHooks();
    // The hooks are callables that may be empty; testing the three here keeps a missing one from
    // being called below.
    ASSERT_TRUE(hooks.program.programFile && hooks.program.programOpen && hooks.program.compile);
    EXPECT_FALSE(hooks.program.programOpen()) << "nothing saved yet";
    page->Editor().setText("VAR_GLOBAL a : INT; END_VAR\nPROGRAM MAIN\n  a := a + 1;\nEND_PROGRAM\n");
    const std::string file = (root.path() / "kept.st").string();
    widgets::SetFileSaveChooser([&](const widgets::FileOpenRequest&) { return file; });
    frame->OnMenuCommand(CdlgProgram::kSaveAs);
    widgets::SetFileSaveChooser(nullptr);
    ASSERT_EQ(hooks.program.programFile(), file);
    EXPECT_TRUE(hooks.program.programOpen());
    // Unlike the frame's compile command, the hook returns with the finished result, so there is
    // no wait and the binary can be looked for at once.
    EXPECT_TRUE(hooks.program.compile()) << page->Output()->toPlainText().toStdString();
    // The binary lies beside the source with the extension exchanged: kept.st gives kept.bin.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(file).replace_extension(".bin")));
    // The assignment has no right-hand side and b is not declared. The hook must return this as a
    // failure and leave no build running behind it.
    page->Editor().setText("PROGRAM MAIN\n  b := ;\nEND_PROGRAM\n");
    EXPECT_FALSE(hooks.program.compile());
    EXPECT_FALSE(page->BuildRunning());
    // Destroying the frame takes the page with it. The hooks are then fetched anew, and compile
    // must be empty so that the archive cannot call into a page that is gone.
    frame.reset();
    EXPECT_FALSE(plcui::ProgramPageArchiveHooks().program.compile) << "the hooks go with the page";
}

TEST_F(MainFrameTest, EditModeKeepsThePage) {
    ASSERT_TRUE(StartFrame());
    QTabWidget* tabs = frame->PageTabs();
    ASSERT_GE(tabs->count(), 2);
    // Setting this member to 111 puts the frame in edit mode, and -1 further down takes it out
    // again.
    frame->m_nEditingPage = 111;
    const int main = tabs->currentIndex();
    // Picks a neighbour that surely exists: there are at least two tabs, so it is index 1 when
    // "Main" is first and index 0 otherwise.
    const int other = main == 0 ? 1 : 0;
    const size_t before = prompts->count();
    prompts->answer(platform::IDOK);
    // setCurrentIndex does not emit tabBarClicked, so the signal is sent by hand to imitate a
    // click on the tab. Click and change together may raise one message, not two.
    emit tabs->tabBar()->tabBarClicked(other);
    tabs->setCurrentIndex(other);
    // The way back to the old page may come later through the event loop, so it gets up to two
    // seconds. The result of the wait is not used because the next line checks the index itself.
    testsupport::WaitFor([&] { return tabs->currentIndex() == main; }, 2000);
    EXPECT_EQ(tabs->currentIndex(), main);
    ASSERT_EQ(prompts->count(), before + 1);
    EXPECT_EQ(prompts->texts().back(), "Please write or cancel data before of change page.");

    // Out of edit mode a change of page recomputes the device's command states: a state the device's map
    // does not hold comes back from it.
    frame->m_nEditingPage = -1;
    frame->SetCommandState(0x8013, 1);
    ASSERT_FALSE(frame->Action(0x8013)->isEnabled());
    tabs->setCurrentIndex(other);
    EXPECT_TRUE(frame->Action(0x8013)->isEnabled());
    EXPECT_TRUE(frame->ToolBar()->actions().contains(frame->Action(0x8013))) << "menu item and button are one action";
}

// The frame closed while the bus page shows: the page stops its groups as it hides, which it must do
// before the device object goes (the address sanitizer configuration sees the freed object otherwise).
TEST_F(MainFrameTest, ClosingOnTheBusPageHidesItWhileTheDeviceIsThere) {
    ASSERT_TRUE(StartFrame());
    QTabWidget* tabs = frame->PageTabs();
    int bus = -1;
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->tabText(i) == "Bus") bus = i;
    ASSERT_GE(bus, 0);
    tabs->setCurrentIndex(bus);
    // A QPointer turns null when its widget is destroyed, so it can still be examined after the
    // frame is gone; a plain pointer would dangle.
    QPointer<QWidget> page = tabs->widget(bus);
    // The page has to be visible here, otherwise closing the frame would not hide it and the case
    // would go untested.
    ASSERT_TRUE(page->isVisible());
    frame.reset();
    EXPECT_TRUE(page.isNull());
}

TEST_F(MainFrameTest, LostLinkOfflineThenReturnOnlineAndNewConnection) {
    ASSERT_TRUE(StartFrame());
    CTesk& tesk = frame->Device();
    // Takes over from the fixture's prompt handler for this test. A step holds a piece of the
    // message, the answer to give and an optional action; messages outside the script are gathered
    // in `unexpected`, which is checked at the end.
    auto acting = std::make_shared<ActingPrompt>();
    platform::ScopedPromptHandler actingScope(acting);
    devsim::Fault gone;
    gone.kind = devsim::FaultKind::Vanish;

    // Offline.
    acting->steps = {{"Target disconnected", platform::kConnectOffline, {}},
                     {"Offline mode activated", platform::IDOK, {}}};
    sim.InjectFault(gone);
    // The test sends no command here: the frame must notice the silent drive by itself, ask, and
    // go offline on the scripted answer. The texts seen so far are printed if that takes over 20
    // seconds.
    ASSERT_TRUE(testsupport::WaitFor([&] { return acting->Seen("Offline mode activated"); }, 20000))
        << ::testing::PrintToString(acting->texts);
    EXPECT_TRUE(tesk.m_userOffline);
    EXPECT_NE(frame->windowTitle().toStdString().find("O F F L I N E"), std::string::npos);

    // "New connection" while offline: "Return online" to the drive, which answers again.
    sim.ClearFaults();
    std::vector<int> dialogs;
    // Runs in place of a dialog's modal loop and records which dialogs open, in order. It presses
    // "Return online" in the first kind; another dialog ends with kResultEndProgram, so the later
    // "Device connection" makes no new link.
    ui::Dialog::SetModalHook([&dialogs](ui::Dialog& d) {
        dialogs.push_back(d.TemplateId());
        if (d.TemplateId() == CDlgConnectOnline::IDD) {
            d.show();
            d.SendCommand(CDlgConnectOnline::IDC_RETURN_ONLINE, ui::BN_CLICKED);
            return d.Result();
        }
        return CdlgConnectDrive::kResultEndProgram;
    });
    acting->steps = {{"Node correctly reconnected", platform::IDOK, {}}};
    frame->OnMenuCommand(0x8013);
    EXPECT_EQ(dialogs, std::vector<int>{CDlgConnectOnline::IDD});
    EXPECT_TRUE(acting->Seen("Node correctly reconnected"));
    EXPECT_FALSE(tesk.m_userOffline);
    EXPECT_FALSE(tesk.IsOffline());

    // Online, "New connection" asks first; OK opens "Device connection" again.
    acting->steps = {{"Would you like to make a new connection?", platform::IDCANCEL, {}}};
    frame->OnMenuCommand(0x8013);
    EXPECT_EQ(dialogs.size(), 1u) << "Cancel keeps the connection";
    acting->steps = {{"Would you like to make a new connection?", platform::IDOK, {}}};
    frame->OnMenuCommand(0x8013);
    // The connection dialog need not be open when the command returns, so the test waits for the
    // second entry in the list.
    EXPECT_TRUE(testsupport::WaitFor([&] { return dialogs.size() == 2; }, 20000));
    // The hook writes to the local list, so it is taken off before that list goes.
    ui::Dialog::SetModalHook(nullptr);
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[1], CdlgConnectDrive::IDD);
    // A condition that stays false makes the call last its full 300 ms, which gives a late message
    // time to appear before the unexpected ones are checked.
    testsupport::WaitFor([] { return false; }, 300);
    EXPECT_EQ(acting->unexpected, std::vector<std::string>{});
}

// One loss per frame: after a reconnection the node guard reports no second loss (noticed, left to the
// node guard's owners).
TEST_F(MainFrameTest, LostLinkRetryWithTheDriveBack) {
    ASSERT_TRUE(StartFrame());
    auto acting = std::make_shared<ActingPrompt>();
    platform::ScopedPromptHandler actingScope(acting);
    devsim::Fault gone;
    gone.kind = devsim::FaultKind::Vanish;
    // The action of the first step brings the drive back while the loss message is being answered,
    // so the retry finds it there.
    acting->steps = {{"Target disconnected", platform::kConnectRetry, [&] { sim.ClearFaults(); }},
                     {"Node correctly reconnected", platform::IDOK, {}}};
    sim.InjectFault(gone);
    ASSERT_TRUE(testsupport::WaitFor([&] { return acting->Seen("Node correctly reconnected"); }, 20000));
    EXPECT_FALSE(frame->Device().IsOffline());
    EXPECT_FALSE(frame->Device().m_userOffline);
    // The flags alone do not show that the link works. A value read from the drive with result 0
    // does.
    uint32_t value = 0;
    EXPECT_EQ(frame->Device().ReadValue("statusword", &value), 0);
    EXPECT_EQ(acting->unexpected, std::vector<std::string>{});
}

TEST_F(MainFrameTest, PlacementRoundTrip) {
    // A given screen size makes the placement independent of the machine the test runs on.
    SetVirtualScreenSource([] { return QRect(0, 0, 1280, 1024); });
    // The registry keeps unsigned 32-bit numbers: the X of -3000 is stored as 4294964296 and has
    // to be taken as signed when it is read back.
    platform::Registry& user = platform::Registry::hive(platform::RegistryHive::CurrentUser);
    const std::string key = "Software\\Veltrane\\Solvane DE Rodar\\Aspect";
    // An X beyond the virtual screen goes to its left edge.
    user.setInteger(key, "X", static_cast<uint32_t>(-3000));
    user.setInteger(key, "Y", 150);
    user.setInteger(key, "Width", 900);
    user.setInteger(key, "Height", 460);
    ASSERT_TRUE(StartFrame());
    // At X = -3000 and 900 pixels wide the frame would end at -2100, left of the 1280 by 1024
    // screen, so X becomes 0. Y and the size are kept as stored.
    EXPECT_EQ(frame->pos(), QPoint(0, 150));
    EXPECT_EQ(frame->size(), QSize(900, 460));
    frame->move(120, 130);
    frame->resize(940, 480);
    // Closing writes the placement, before the object is destroyed; the values are therefore read
    // while the frame still exists.
    frame->close();
    EXPECT_EQ(user.getInteger(key, "X"), 120u);
    EXPECT_EQ(user.getInteger(key, "Width"), 940u);
    frame.reset();

    AppGlobals().GoOnline = path + ":rate115200 node1 timeout300";
    ASSERT_TRUE(StartFrame());
    EXPECT_EQ(frame->pos(), QPoint(120, 130)) << "the next start restores it";
    EXPECT_EQ(frame->size(), QSize(940, 480));
    // Closed minimised, nothing is written.
    frame->move(300, 300);
    frame->setWindowState(Qt::WindowMinimized);
    frame->close();
    EXPECT_EQ(user.getInteger(key, "X"), 120u);
    EXPECT_EQ(user.getInteger(key, "Height"), 480u);
    // The screen source is shared by the whole program, so it is given back for the tests that
    // follow.
    SetVirtualScreenSource(nullptr);
}

TEST_F(MainFrameTest, OutputBarTabsAndSourceLines) {
    ASSERT_TRUE(StartFrame());
    // The bar is still empty because the "Program" page, which brings its own two output tabs, has
    // not been shown. The call returns the index of the new tab, or -1 when the title is taken.
    EXPECT_EQ(frame->AddOutputTab("Build"), 0);
    EXPECT_EQ(frame->AddOutputTab("Program"), 1);
    EXPECT_EQ(frame->AddOutputTab("Build"), -1) << "a title once";
    EXPECT_EQ(frame->OutputTabs()->count(), 2);
    EXPECT_EQ(frame->AddOutputTab("Search"), 2);
    frame->SelectOutputTab(10);
    EXPECT_EQ(frame->OutputTabs()->currentIndex(), 2) << "beyond the last: the last";
    frame->SelectOutputTab(0);
    EXPECT_EQ(frame->OutputTabs()->currentIndex(), 0);
    // The tab is addressed by its title and not by the one selected. The text must match exactly,
    // so no line break may follow a single line.
    frame->OutputLine("Build", "main.st(12): error");
    auto* edit = qobject_cast<CEditOutput*>(frame->OutputTabs()->widget(0));
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->toPlainText().toStdString(), "main.st(12): error");
    testsupport::WaitFor([] { return false; }, 100);
    testsupport::SaveShot(*frame, "frame_output_bar");
}

// Looks at the topic strings without opening a page, so no help book has to be installed. A topic
// is the book's file name, "::/" and the page; that of 0x8043 changes with the tab shown.
TEST_F(MainFrameTest, HelpCommandsOpenTheKindsPages) {
    ASSERT_TRUE(StartFrame());
    EXPECT_EQ(frame->HelpFile(), "SolvaneHV.chm");
    EXPECT_EQ(frame->HelpTopicOf(0x800E), "SolvaneHV.chm::/index.html");
    EXPECT_EQ(frame->HelpTopicOf(0x8041), "SolvaneHV.chm::/ID_CAP_GeneralTeskSetup.html");
    EXPECT_EQ(frame->HelpTopicOf(0x8043), "SolvaneHV.chm::/ID_SEZ_TeskSMappa.html") << "the main page";
    frame->PageTabs()->setCurrentIndex(frame->PageTabs()->count() - 1);  // "Program"
    EXPECT_EQ(frame->HelpTopicOf(0x8043), "Morvel.chm::/index.html");
}

// "&Drive setup..." opens the one sheet on the panel; commands that change the drive behind it ask
// first; F1 goes to the sheet's page; a new connection's closing of the windows deletes it.
// A program folder with the drive family's English help book; the help opener records the pages.
struct FamilyHelpBook {
    // The order matters: the book's folder is made and the program folder set before
    // InitProgramFolders, and what an earlier test set up is released first. The locale is forced
    // to English so that the machine's own language does not choose the folder.
    explicit FamilyHelpBook(const std::filesystem::path& root)
        : book(root / "program" / "Help" / "1033" / "SolvaneHV") {
        std::filesystem::create_directories(book);
        platform::ReleaseProgramFolders();
        platform::SetProgramFolder((root / "program").string());
        platform::InitProgramFolders();
        ::setenv("LC_ALL", "en_US.UTF-8", 1);
        // The opener keeps a pointer to this object, so the object must stay where it was built
        // and outlive the opener; the destructor takes the opener off first.
        SetHelpOpener([this](const std::string& page) { opened.push_back(page); });
    }
    ~FamilyHelpBook() {
        SetHelpOpener(nullptr);
        ::unsetenv("LC_ALL");
        platform::ReleaseProgramFolders();
    }
    std::filesystem::path book;
    std::vector<std::string> opened;
};

TEST_F(MainFrameTest, DriveSetupSheetIsOneToolWindow) {
    FamilyHelpBook help(root.path());
    std::vector<std::string>& opened = help.opened;
    ASSERT_TRUE(StartFrame());
    frame->SetCommandState(0x8016, 0);
    frame->OnMenuCommand(0x8016);
    drivesetup::CPS_DriveSetup* sheet = drivesetup::DriveSetupSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->parentWidget(), static_cast<QWidget*>(frame->Panel()));
    EXPECT_TRUE(sheet->isVisible());
    // Hiding does not end the sheet. The second command must bring back the same object, which the
    // pointer comparison shows.
    sheet->hide();
    frame->OnMenuCommand(0x8016);
    EXPECT_EQ(drivesetup::DriveSetupSheet(), sheet);
    EXPECT_TRUE(sheet->isVisible());

    frame->OnHelpCommand();
    EXPECT_TRUE(testsupport::WaitFor([&] { return opened.size() == 1; }, 5000));
    // A failed EXPECT does not stop the test, so the list is checked again before its first entry
    // is read.
    if (!opened.empty()) {
        EXPECT_NE(opened[0].find("ID_CAP_MotorSensorBrakeConfig.html"), std::string::npos) << opened[0];
    }

    const size_t before = prompts->count();
    // The refusal is queued first. "Download firmware" must then ask exactly once, and the sheet
    // stays open.
    prompts->answer(platform::IDNO);
    frame->SetCommandState(0x8010, 0);
    frame->OnMenuCommand(0x8010);
    ASSERT_EQ(prompts->count(), before + 1);
    EXPECT_EQ(prompts->texts().back(), "Close Drive Setup; confirm?");
    EXPECT_TRUE(sheet->isVisible()) << "the window itself is not closed here";

    frame->CloseAllWindows();
    // The sheet may be deleted later through the event loop, so the test waits until the global
    // pointer to it is null.
    EXPECT_TRUE(testsupport::WaitFor([&] { return drivesetup::DriveSetupSheet() == nullptr; }, 5000));
    // The frame belongs to the fixture and would outlive the local help book. It goes first so
    // that it does not run on with the program folders released and the opener gone.
    frame.reset();
}

// The oscilloscope opened from the menu opens its help topics from the program's help books.
TEST_F(MainFrameTest, OscilloscopeHelpOpensTheProgramsBooks) {
    FamilyHelpBook help(root.path());
    ASSERT_TRUE(StartFrame());
    frame->SetCommandState(0x8026, 0);
    frame->OnMenuCommand(0x8026);
    CPS_Osc* sheet = scope::OscilloscopeSheet();
    ASSERT_NE(sheet, nullptr);
    // click() runs the connected handler before it returns, so the opened page can be checked
    // without waiting.
    static_cast<QAbstractButton*>(sheet->Button(CPS_Osc::kHelp))->click();
    ASSERT_EQ(help.opened.size(), 1u);
    EXPECT_EQ(help.opened[0], (help.book / "ID_SEZ_OscChannel.html").string());
    scope::CloseOscilloscope();
    frame.reset();
}

// Ctrl with a right double click anywhere asks the communication core for its dump of the read
// groups, once per double click.
TEST_F(MainFrameTest, ControlRightDoubleClickDumpsTheReadGroups) {
    ASSERT_TRUE(StartFrame());
    const std::filesystem::path folder = platform::tempFolder();
    // Counts the dump files by a part of their name. With the error code a missing folder counts
    // as 0 instead of throwing.
    auto dumps = [&] {
        int count = 0;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
            if (entry.path().filename().string().find("CyclicC") != std::string::npos) ++count;
        return count;
    };
    ASSERT_EQ(dumps(), 0);
    // The click goes to the panel inside the frame, not to the frame itself, so a double click on
    // a child widget has to be noticed too. This first one, without Ctrl, shows that the modifier
    // is needed.
    QTest::mouseDClick(frame->Panel(), Qt::RightButton, Qt::NoModifier);
    EXPECT_EQ(dumps(), 0) << "without Ctrl nothing";
    QTest::mouseDClick(frame->Panel(), Qt::RightButton, Qt::ControlModifier);
    EXPECT_EQ(dumps(), 1);
}

// Without the help book installed, F1 says so instead of doing nothing.
TEST_F(MainFrameTest, HelpWithoutItsBookSaysSo) {
    const std::filesystem::path program = root.path() / "program";
    // The program folder is made without a Help folder in it, which is the situation of a missing
    // book.
    std::filesystem::create_directories(program);
    platform::ReleaseProgramFolders();
    platform::SetProgramFolder(program.string());
    platform::InitProgramFolders();
    std::vector<std::string> opened;
    SetHelpOpener([&opened](const std::string& page) { opened.push_back(page); });
    ASSERT_TRUE(StartFrame());
    const size_t before = prompts->count();
    prompts->answer(platform::IDOK);
    frame->OnHelpCommand();
    EXPECT_TRUE(testsupport::WaitFor([&] { return prompts->count() == before + 1; }, 5000));
    if (prompts->count() > before) {
        EXPECT_EQ(prompts->texts().back(), "The help file SolvaneHV.chm is not installed.");
    }
    EXPECT_TRUE(opened.empty());
    // The frame goes before the opener and the folders it may still use. The opener refers to the
    // local list, so it must be off before the test returns.
    frame.reset();
    SetHelpOpener(nullptr);
    platform::ReleaseProgramFolders();
}

// F1 in the frame, and in a dialog without help of its own, opens the context help of the page shown.
TEST_F(MainFrameTest, F1OpensTheContextHelp) {
    const std::filesystem::path program = root.path() / "program", help = program / "Help" / "1033";
    // Two books are needed because the topic moves from SolvaneHV to Morvel when the "Program"
    // page is shown.
    for (const char* book : {"SolvaneHV", "Morvel"}) std::filesystem::create_directories(help / book);
    platform::ReleaseProgramFolders();
    platform::SetProgramFolder(program.string());
    platform::InitProgramFolders();
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
    std::vector<std::string> opened;
    SetHelpOpener([&opened](const std::string& page) { opened.push_back(page); });
    ASSERT_TRUE(StartFrame());
    // Activation is asked of the window system and may take a moment, so the test waits for it
    // before sending the key.
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    QTest::keyClick(frame.get(), Qt::Key_F1);
    EXPECT_TRUE(testsupport::WaitFor([&] { return opened.size() == 1; }, 5000));
    {
        // The dialog has no help of its own, so F1 in it must open the page of the frame behind
        // it. The key must not end the dialog either.
        ui::Dialog plain(frame.get());
        plain.show();
        QTest::keyClick(&plain, Qt::Key_F1);
        EXPECT_TRUE(testsupport::WaitFor([&] { return opened.size() == 2; }, 5000));
        EXPECT_FALSE(plain.HasEnded());
    }
    frame->PageTabs()->setCurrentIndex(frame->PageTabs()->count() - 1);  // "Program"
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    QTest::keyClick(frame.get(), Qt::Key_F1);
    EXPECT_TRUE(testsupport::WaitFor([&] { return opened.size() == 3; }, 5000));
    frame.reset();
    SetHelpOpener(nullptr);
    ::unsetenv("LC_ALL");
    platform::ReleaseProgramFolders();
    // The topic "SolvaneHV.chm::/ID_SEZ_TeskSMappa.html" becomes a page in the folder named after
    // the book without its extension. It is expected twice, from the frame and from the dialog,
    // and then the index of Morvel once.
    const std::string main = (help / "SolvaneHV" / "ID_SEZ_TeskSMappa.html").string();
    EXPECT_EQ(opened, (std::vector<std::string>{main, main, (help / "Morvel" / "index.html").string()}));
}

// Offline on the small description of each kind: "Device connection", OFFLINE, "Select device..." in
// the family tree, "Go offline"; the frame builds the kind's menus, tool bar and tabs.
class OfflineKindTest : public ::testing::Test {
protected:
    // The four descriptions give one device for each kind under test, and FmwTree.xml is put
    // beside them for the selection dialog's tree. Fresh globals keep an earlier test's command
    // line out of this one.
    void SetUp() override {
        testsupport::App();
        testsupport::InstallBrand(root.path(),
                                  {"ServoDrive_1401.xml", "Supply_4001.xml", "Unit_5001.xml", "Avr_10001.xml"}, false);
        std::filesystem::copy_file(std::filesystem::path(SOLVANE_SOURCE_DIR) / "data" / "FmwTree.xml",
                                   root.path() / "modules" / "FmwTree.xml");
        AppGlobals() = CAppGlobals();
    }
    void TearDown() override {
        // The frame goes first, while the dialog hook and the loaded packages are still there for
        // its closing. The hook refers to this fixture and must be off before the fixture goes.
        frame.reset();
        ui::Dialog::SetModalHook(nullptr);
        GlobalPackages().RemoveAll();
    }
    // Opens the frame offline on the description whose tree item reads `description`.
    bool OpenOffline(const std::string& description) {
        // The hook is entered twice in a run: the "Select device..." command sent from the
        // connection dialog opens the selection dialog, which comes back here and takes the first
        // branch.
        ui::Dialog::SetModalHook([this, description](ui::Dialog& dialog) {
            if (auto* select = dynamic_cast<CdlgSelectConfigurationFile*>(&dialog)) {
                select->FillTree();
                // The search is recursive because the device may sit below a family entry, and
                // exact so that a similar name is not taken. value(0) gives null when nothing is
                // found.
                QTreeWidgetItem* item =
                    select->Tree()
                        ->findItems(QString::fromStdString(description), Qt::MatchExactly | Qt::MatchRecursive)
                        .value(0);
                if (!item) {
                    // Reports the missing entry and cancels, so the test fails with a reason
                    // instead of using a null item.
                    ADD_FAILURE() << "no tree item " << description;
                    return ui::IDCANCEL;
                }
                select->Tree()->setCurrentItem(item);
                select->SendCommand(ui::IDOK, ui::BN_CLICKED);
                return select->Result();
            }
            auto* connect = dynamic_cast<CdlgConnectDrive*>(&dialog);
            if (!connect) return ui::IDCANCEL;
            connect->show();
            auto* list = connect->Item<QComboBox>(CdlgConnectDrive::IDC_CONNECTION);
            const int offline = list->findText("OFFLINE");
            list->setCurrentIndex(offline);
            // Qt emits activated when a person picks an entry, not when code sets the index. It is
            // sent by hand so that the dialog reacts to "OFFLINE".
            emit list->activated(offline);
            connect->SendCommand(CdlgConnectDrive::IDC_SELECT_DEVICE, ui::BN_CLICKED);
            // Gives every screenshot a name of its own and lets the test check how often the
            // connection dialog was opened.
            ++connectRuns;
            testsupport::SaveShot(*connect, "connect_offline_" + std::to_string(connectRuns));
            connect->SendCommand(ui::IDOK, ui::BN_CLICKED);
            return connect->Result();
        });
        frame = std::make_unique<CMainFrame>(AppGlobals());
        return testsupport::ShowFrame(*frame);
    }
    std::vector<std::string> Popups() const {
        std::vector<std::string> out;
        for (QAction* a : frame->menuBar()->actions()) out.push_back(a->text().toStdString());
        return out;
    }
    std::vector<std::string> Tabs() const {
        std::vector<std::string> out;
        for (int i = 0; i < frame->PageTabs()->count(); ++i) out.push_back(frame->PageTabs()->tabText(i).toStdString());
        return out;
    }

    // Members are destroyed in reverse order: the frame goes before the prompt handler it may
    // still ask, and the temporary folder goes last. `prompts` must stand before `promptScope`,
    // which is built from it.
    platform::TemporaryRoot root;
    std::shared_ptr<platform::ScriptedPrompt> prompts = std::make_shared<platform::ScriptedPrompt>();
    platform::ScopedPromptHandler promptScope{prompts};
    std::unique_ptr<CMainFrame> frame;
    int connectRuns = 0;
};

TEST_F(OfflineKindTest, MenusToolBarsAndTabsPerKind) {
    struct Case {
        const char* description;
        const char* shot;
        int kind, toolBar;
        std::vector<std::string> popups, tabs;
        QSize size;  // with resetgui
    } cases[] = {
        {"VS-140 servo drive",
         "frame_drive_without_program",
         1,
         602,
         {"&File", "User motors", "&Drive", "&View", "&Help"},
         {"Main"},
         {996, 501}},
        {"PS-40 power supply",
         "frame_supply",
         4,
         1068,
         {"&File", "&Supply", "&View", "&Help"},
         {"Bus", "Main"},
         {996, 501}},
        {"Wexa710 unit",
         "frame_unit",
         5,
         1311,
         {"&File", "&Wexa710", "&Program", "&Edit", "&View", "&Help"},
         {"Bus", "Main", "Program"},
         {996, 501}},
        {"AV-100 voltage regulator",
         "frame_avr",
         10,
         1317,
         {"&File", "&AVR", "&View", "&Help"},
         {"Bus", "Main"},
         {808, 482}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        // The globals are renewed for each row so that nothing from the last start reaches the
        // next. ResetGui makes the frame ignore a stored placement, so its position and size can
        // be given as numbers.
        AppGlobals() = CAppGlobals();
        AppGlobals().ResetGui = true;
        // A description alone carries no parameter values.
        prompts->answer(platform::IDOK);
        ASSERT_TRUE(OpenOffline(c.description));
        EXPECT_EQ(prompts->texts().back(), "Offline mode is not completely supported for this firmware version");
        CTesk& tesk = frame->Device();
        EXPECT_TRUE(tesk.IsOffline());
        EXPECT_EQ(tesk.m_deviceKind, c.kind);
        EXPECT_EQ(Popups(), c.popups);
        EXPECT_EQ(frame->ToolBarId(), c.toolBar);
        EXPECT_EQ(Tabs(), c.tabs);
        EXPECT_EQ(frame->geometry().topLeft(), QPoint(100, 100));
        EXPECT_EQ(frame->geometry().size(), c.size);
        testsupport::SaveShot(*frame, c.shot);
        frame.reset();
    }
    // Four rows with one connection dialog each make 4; a dialog opened a second time would raise
    // the count.
    EXPECT_EQ(connectRuns, 4);
}

// The program itself, run as a person would.
QProcessEnvironment Environment(const QString& root, bool display) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SOLVANE_ROOT", root);
    // The display variables are removed in both cases, so the run does not depend on the tester's
    // desktop. With `display` set, Qt's offscreen platform serves instead and needs no display
    // server.
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    if (display)
        env.insert("QT_QPA_PLATFORM", "offscreen");
    else
        env.remove("QT_QPA_PLATFORM");
    return env;
}

// Returns the program's exit code, -1 if it does not finish in time and -2 if it crashes, so
// neither failure can pass for an expected code. On -1 the output argument is left as it was.
int RunProgram(const QStringList& arguments, const QProcessEnvironment& env, QByteArray* out = nullptr,
               int timeoutMs = 60000) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(SOLVANE_SUITE_EXE, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    // Standard output comes first and standard error after it, so the text does not show how the
    // two were mixed in time.
    if (out) *out = process.readAllStandardOutput() + process.readAllStandardError();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
}

TEST(Program, HelpAndNoDisplay) {
    QTemporaryDir root;
    QByteArray out;
    // Help has to work where no display exists, so it must be handled before a window is needed.
    // The plain start in the same environment ends with code 2 and names xvfb-run as a way out.
    EXPECT_EQ(RunProgram({"--help"}, Environment(root.path(), false), &out), 0);
    EXPECT_TRUE(out.contains("goonline=")) << out.toStdString();
    EXPECT_EQ(RunProgram({}, Environment(root.path(), false), &out), 2);
    EXPECT_TRUE(out.contains("xvfb-run")) << out.toStdString();
}

TEST(Program, ScreenshotRunOnTheSimulator) {
    QTemporaryDir root;
    const QString link = root.filePath("drive");
    QProcess devsim;
    devsim.start(DEVSIM_EXE, {"--scenario", QString(SOLVANE_SOURCE_DIR) + "/tools/devsim/profiles/run_servo_drive.txt",
                              "--link", link});
    ASSERT_TRUE(devsim.waitForStarted());
    // The simulator runs as a process of its own and may be up before its link exists. The loop
    // looks every 50 ms for up to 30 seconds; starting the program earlier would leave it without
    // a port.
    for (const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !QFileInfo::exists(link) && std::chrono::steady_clock::now() < giveUp;)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(QFileInfo::exists(link));
    const QString shot = root.filePath("frame.png");
    QProcessEnvironment env = Environment(root.path(), true);
    // With this variable set the program is expected to write the picture and end by itself;
    // RunProgram would otherwise give up after its 60 seconds.
    env.insert("SOLVANE_SCREENSHOT", shot);
    QByteArray out;
    const int code = RunProgram({"goonline=" + link + ":rate115200 node1"}, env, &out);
    devsim.terminate();
    devsim.waitForFinished();
    EXPECT_EQ(code, 0) << out.toStdString();
    // QFileInfo reports size 0 for a file that does not exist, so this catches a missing picture
    // as well as an empty one.
    EXPECT_GT(QFileInfo(shot).size(), 0);
}

}  // namespace

namespace {

// The installed copy: program, data, the machine hive and the desktop entry under a prefix of the test's
// own; run there on the simulator, it keeps its index in the user's folder, not below share/.
TEST(Program, InstalledCopyRunsAndKeepsItsIndexPerUser) {
    QTemporaryDir work;
    const QString prefix = work.filePath("prefix");
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    // Installs from the build folder into the temporary prefix, so neither the system nor an
    // installed copy is touched. Both output channels are merged to show the whole text on
    // failure.
    install.start(CMAKE_EXE, {"--install", SOLVANE_BINARY_DIR, "--prefix", prefix, "--component", "Unspecified"});
    ASSERT_TRUE(install.waitForFinished(120000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();
    const std::filesystem::path root = prefix.toStdString();
    for (const char* file :
         {"bin/SolvaneHVSuite", "share/Veltrane/machine-registry.xml",
          "share/Veltrane/SolvaneHVPatch/SolvaneHVPatch.cdi", "share/Veltrane/SolvaneHVPatch/FmwTree.xml",
          "share/Veltrane/SolvaneHVPatch/Xml/ServoDrive_1201.xml", "share/Veltrane/Solvane DE Rodar/motors/Motors.xml",
          "share/applications/solvane-hv-suite.desktop", "share/icons/hicolor/scalable/apps/solvane-hv-suite.svg"})
        EXPECT_TRUE(std::filesystem::exists(root / file)) << file;
    platform::Registry machine(root / "share" / "Veltrane" / "machine-registry.xml");
    EXPECT_TRUE(machine.keyExists("SOFTWARE\\Veltrane\\Solvane DE Rodar")) << "marks the copy installed";
    // The path must name the prefix chosen for this run and end with a slash, so it cannot be a
    // constant from the build.
    EXPECT_EQ(machine.getString("SOFTWARE\\Veltrane\\SolvaneHVPatch", "InstallPath"),
              (root / "share" / "Veltrane" / "SolvaneHVPatch").string() + "/");
    QProcess validate;
    validate.start("desktop-file-validate", {prefix + "/share/applications/solvane-hv-suite.desktop"});
    // The validator is optional: where it is not installed it does not start, and the check is
    // passed over.
    if (validate.waitForStarted()) {
        validate.waitForFinished();
        EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();
    }

    const QString link = work.filePath("drive");
    QProcess devsim;
    devsim.start(DEVSIM_EXE, {"--scenario", QString(SOLVANE_SOURCE_DIR) + "/tools/devsim/profiles/run_servo_drive.txt",
                              "--link", link});
    ASSERT_TRUE(devsim.waitForStarted());
    for (const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !QFileInfo::exists(link) && std::chrono::steady_clock::now() < giveUp;)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // SOLVANE_ROOT is removed so that the copy must find its data from its own place. Without the
    // two XDG variables the user's folders follow HOME, which is set to a folder of the test.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"SOLVANE_ROOT", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(name);
    env.insert("HOME", work.filePath("home"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("SOLVANE_SCREENSHOT", work.filePath("frame.png"));
    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(prefix + "/bin/SolvaneHVSuite", {"goonline=" + link + ":rate115200 node1"});
    // The result is kept until the simulator is stopped, because the assertion after it may leave
    // the test at once.
    const bool finished = program.waitForFinished(60000);
    devsim.terminate();
    devsim.waitForFinished();
    ASSERT_TRUE(finished);
    EXPECT_EQ(program.exitCode(), 0) << program.readAll().toStdString();
    EXPECT_GT(QFileInfo(work.filePath("frame.png")).size(), 0);
    // Counts index files at any depth. The error codes make a missing folder count as 0 instead of
    // throwing, so the first check below also proves that the user's folder was made.
    auto indexes = [](const std::filesystem::path& folder) {
        int count = 0;
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
             it != std::filesystem::recursive_directory_iterator(); it.increment(error))
            if (it->path().extension() == ".idx") ++count;
        return count;
    };
    EXPECT_GT(indexes(work.filePath("home/.config/Veltrane/Solvane DE Rodar").toStdString()), 0);
    EXPECT_EQ(indexes(root / "share"), 0) << "share/ stays as installed";
}

}  // namespace
