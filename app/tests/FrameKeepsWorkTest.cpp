// The frame keeps what the engineer did: the parameters files go through the file chooser (scripted
// here, the desktop's dialog in the program), a cancelled or failed save keeps the edits and the
// connection.
#include <gtest/gtest.h>

#include <QDockWidget>
#include <QFileDialog>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "app/DlgConnect.h"
#include "app/DlgErrorsReport.h"
#include "app/FileSave.h"
#include "app/TesksetupDlg.h"
#include "testsupport/gui/FrameFixture.h"
#include "widgets/FileChooser.h"

namespace {

using namespace app;
using testsupport::ActingPrompt;
using testsupport::MainFrameTest;

// Drives a main frame on the simulated drive through its save, import, connection and page-change
// commands, and checks what is kept when a step is cancelled, fails or is followed by a restart.
// Answers are scripted before each command, since a command asks its questions while it runs: the
// choosers give the file paths, the modal hook stands in for modal dialogs, and `prompts` or a
// scoped ActingPrompt answers the messages. A test starts the frame first, may take it offline,
// then runs menu commands by number and looks at the requests, the files and the device object.
// The restart tests destroy the frame and build a second one, so that what they find there must
// have been stored outside it. The chooser test at the middle needs no frame and looks at the file
// dialog itself.
class FrameKeepsWorkTest : public MainFrameTest {
protected:
    // The choosers and the hook are set through free functions and hold references to the fixture
    // or to locals of the test body, which are gone by now. They are cleared before the base class
    // takes the frame down, so that nothing run by that teardown can call them.
    void TearDown() override {
        SetFileSaveChooser(nullptr);
        SetFileOpenChooser(nullptr);
        ui::Dialog::SetModalHook(nullptr);
        MainFrameTest::TearDown();
    }
    // Answers every save with the next path of `saves` (empty: cancelled) and records the requests.
    void ScriptSaves() {
        // The lambda looks at `saves` when a save is requested, not when it is installed, so a
        // test may refill the list between commands. With one path in it, the first request gets
        // that path and the second gets the empty string, which counts as cancelled.
        SetFileSaveChooser([this](const FileOpenRequest& request) {
            // Recorded before the answer is chosen, so that a cancelled request is counted as
            // well.
            saveRequests.push_back(request);
            if (saves.empty()) return std::string();
            std::string next = saves.front();
            saves.erase(saves.begin());
            return next;
        });
    }
    // Gives a folder under the test's temporary root. It may exist already: create_directories
    // accepts that.
    std::filesystem::path Folder(const char* name) {
        const std::filesystem::path folder = root.path() / name;
        std::filesystem::create_directories(folder);
        return folder;
    }
    // Goes offline after a lost link, the panel's values kept.
    void GoOffline(ActingPrompt& acting) {
        // The fault makes the simulated drive disappear from the link. The frame finds this out by
        // itself while WaitFor runs, so the answers below have to be in place before the fault is
        // injected.
        devsim::Fault gone;
        gone.kind = devsim::FaultKind::Vanish;
        // The first answer chooses offline instead of a retry, the second confirms the notice that
        // follows. The notice is also the sign that the change is through.
        acting.steps = {{"Target disconnected", platform::kConnectOffline, {}},
                        {"Offline mode activated", platform::IDOK, {}}};
        sim.InjectFault(gone);
        // ASSERT returns from the function it stands in, so the helper is void and a failure
        // leaves just the helper, not the calling test.
        ASSERT_TRUE(testsupport::WaitFor([&] { return acting.Seen("Offline mode activated"); }, 20000))
            << ::testing::PrintToString(acting.texts);
        ASSERT_TRUE(frame->Device().IsOffline());
    }

    // Paths still to be given out, the front one first; each answered save takes one away.
    std::vector<std::string> saves;
    // Grows over the whole test and is not cleared between commands, so the indexes count from the
    // test's start.
    std::vector<FileOpenRequest> saveRequests;
};

// Exports once with a path and once cancelled, then sends the exported file back to the same
// drive. The export therefore also supplies the input of the download.
TEST_F(FrameKeepsWorkTest, SaveExportAndDownloadGoThroughTheChooser) {
    ASSERT_TRUE(StartFrame());
    CTesk& tesk = frame->Device();
    const std::filesystem::path file = Folder("exports") / "drive.xml";
    ScriptSaves();

    // "Save/Export parameters...": the request the Parts give, the file written, the success said.
    saves = {file.string()};
    // Queued first, because the success message appears inside OnMenuCommand, before it returns.
    prompts->answer(platform::IDOK);
    frame->SetCommandState(0x8048, 0);
    frame->OnMenuCommand(0x8048);
    ASSERT_EQ(saveRequests.size(), 1u);
    EXPECT_EQ(saveRequests[0].title, "Export parameters");
    EXPECT_EQ(saveRequests[0].filterName, "Parameters file (*.xml)");
    EXPECT_EQ(saveRequests[0].defaultExtension, "xml");
    // Despite its name, `folder` carries a full path whose last part is the proposed file name;
    // its parent is the folder where the dialog starts.
    EXPECT_EQ(std::filesystem::path(saveRequests[0].folder).filename().string(), "Solvane DE RodarParameters.xml");
    ASSERT_TRUE(std::filesystem::exists(file));
    ASSERT_FALSE(prompts->texts().empty());
    EXPECT_EQ(prompts->texts().back(), "Parameters file successfully exported");
    // The folder is stored without the file name, so the next proposal can add the default name to
    // it.
    EXPECT_EQ(tesk.m_lastParamsFolder, file.parent_path().string());
    // The next save starts where the last one went.
    const size_t said = prompts->count();
    // The one path was used up by the first save, so this request is answered with the empty
    // string.
    frame->OnMenuCommand(0x8048);
    ASSERT_EQ(saveRequests.size(), 2u);
    // Just the parent is compared, since the last part is again the proposed name.
    EXPECT_EQ(std::filesystem::path(saveRequests[1].folder).parent_path(), file.parent_path());
    EXPECT_EQ(prompts->count(), said) << "a cancelled save says nothing";

    // "Download parameters file...": the question, then the open dialog, then the file goes to the drive.
    FileOpenRequest openRequest;
    SetFileOpenChooser([&](const FileOpenRequest& request) {
        openRequest = request;
        return file.string();
    });
    // Points the stored folder elsewhere. After the export it already equals the folder of `file`,
    // and the last check of this test would pass without the download having stored anything.
    tesk.m_lastParamsFolder = root.path().string();
    auto acting = std::make_shared<ActingPrompt>();
    // From here to the end of the test the messages go to `acting`, not to `prompts`.
    platform::ScopedPromptHandler actingScope(acting);
    acting->steps = {{"This operation will", platform::IDYES, {}},
                     {"Parameters download succesfully completed!", platform::IDOK, {}}};
    std::vector<std::string> reported;
    // A download with refused parameters would show them in the report dialog. Its lines are
    // copied out, to be checked when the dialog is gone; other dialogs are just confirmed with
    // IDOK.
    ui::Dialog::SetModalHook([&](ui::Dialog& d) {
        if (auto* report = dynamic_cast<CdlgErrorsReport*>(&d)) reported = *report->m_pLines;
        return ui::IDOK;
    });
    frame->SetCommandState(0x804A, 0);
    frame->OnMenuCommand(0x804A);
    // Empty means either that no report was opened or that it had no lines.
    EXPECT_TRUE(reported.empty()) << ::testing::PrintToString(reported);
    EXPECT_EQ(openRequest.title, "Download parameters file");
    EXPECT_TRUE(openRequest.mustExist);
    EXPECT_EQ(std::filesystem::path(openRequest.folder).filename().string(), "Solvane DE RodarParameters.xml");
    EXPECT_TRUE(acting->Seen("Parameters download succesfully completed!")) << ::testing::PrintToString(acting->texts);
    EXPECT_EQ(tesk.m_lastParamsFolder, file.parent_path().string()) << "the chosen folder is kept";
}

// Takes a file from the drive while online, goes offline, then runs the same import command on a
// good file, a wrong file and a cancelled chooser.
TEST_F(FrameKeepsWorkTest, ImportParametersFile) {
    ASSERT_TRUE(StartFrame());
    CTesk& tesk = frame->Device();
    const std::filesystem::path file = Folder("imports") / "drive.xml";
    // Written straight through the device, without the menu, while the drive still answers. The
    // result 0 is success.
    ASSERT_EQ(tesk.ExportParametersFile({}, file.string().c_str(), true, false, true), 0);
    // The parameters file goes back into the drive's offline image (online, the file's read-only
    // identity cells are refused by the drive).
    auto acting = std::make_shared<ActingPrompt>();
    {
        // The block ends the scope, so that the import messages below go to `prompts` again, where
        // the loop reads them.
        platform::ScopedPromptHandler actingScope(acting);
        GoOffline(*acting);
    }
    const std::filesystem::path broken = file.parent_path() / "broken.xml";
    // The unnamed stream is destroyed at the end of this statement, which closes the file before
    // the import opens it.
    std::ofstream(broken) << "<NOT_PARAMETERS/>";
    FileOpenRequest openRequest;
    std::string chosen;
    // `chosen` is captured by reference: each case sets its own path and the chooser stays
    // installed.
    SetFileOpenChooser([&](const FileOpenRequest& request) {
        openRequest = request;
        return chosen;
    });
    std::vector<std::string> reported;
    ui::Dialog::SetModalHook([&](ui::Dialog& d) {
        if (auto* report = dynamic_cast<CdlgErrorsReport*>(&d)) reported = *report->m_pLines;
        return ui::IDOK;
    });
    // A wrong file gives two messages, the cause with the path and then the general failure. The
    // empty path is the cancelled dialog and gives none.
    struct Case {
        std::string file;
        std::vector<std::string> texts;
    } cases[] = {
        {file.string(), {"Parameters file succesfully imported!"}},
        {broken.string(),
         {"Missing or wrong Solvane DE Rodar parameters file!\r\n" + broken.string(), "Parameters file import error!"}},
        {"", {}},
    };
    frame->SetCommandState(0x8049, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        prompts->clear();
        // Two answers cover the longest case. The good file uses one and the cancelled one uses
        // none; the clear at the end of the loop drops what is left, so it cannot answer the next
        // case.
        prompts->answer({platform::IDOK, platform::IDOK});
        chosen = c.file;
        frame->OnMenuCommand(0x8049);
        EXPECT_EQ(prompts->texts(), c.texts);
        EXPECT_TRUE(reported.empty()) << ::testing::PrintToString(reported);
        // back() needs at least one record, and the cancelled case has none.
        if (!c.texts.empty()) {
            EXPECT_EQ(prompts->records().back().request.caption, "Import file parameters");
        }
        prompts->clear();
    }
    // Holds the request of the last case, which shows that the chooser was asked there too.
    EXPECT_EQ(openRequest.title, "Import parameters file");
    EXPECT_EQ(openRequest.filterName, "Parameters file (*.xml)");
    EXPECT_TRUE(openRequest.mustExist);
}

// Goes through two places where offline changes could be lost, the closing of the setup sheet and
// a new connection, each first with a cancelled save and then with a chosen file.
TEST_F(FrameKeepsWorkTest, OfflineEditsAreSavedOrKept) {
    ASSERT_TRUE(StartFrame());
    CTesk& tesk = frame->Device();
    auto acting = std::make_shared<ActingPrompt>();
    // Stays in force for the whole test; each part below replaces `steps` with the messages it
    // expects.
    platform::ScopedPromptHandler actingScope(acting);
    GoOffline(*acting);
    ScriptSaves();
    const std::filesystem::path folder = Folder("offline");

    // A sheet closed after writing offline: "Save it?" Yes, the dialog cancelled: the mark stays.
    tesk.m_parametersModified = true;
    acting->steps = {{"One or more parameters has been modified. Save it?", platform::IDYES, {}}};
    // Sends the message of a closed sheet straight to the panel, so no sheet has to be opened.
    // `saves` is empty here, hence the save that follows the Yes is cancelled.
    frame->Panel()->SendMessage(CTesksetupDlg::WM_SETUP_CLOSED, 1);
    ASSERT_EQ(saveRequests.size(), 1u);
    EXPECT_EQ(saveRequests[0].title, "Save parameters");
    EXPECT_TRUE(tesk.m_parametersModified);
    // ... and chosen: the file is written, the mark clears.
    saves = {(folder / "setup.xml").string()};
    // The second message comes after the file is written, so it had no place in the cancelled
    // round.
    acting->steps = {{"One or more parameters has been modified. Save it?", platform::IDYES, {}},
                     {"Parameters file successfully saved", platform::IDOK, {}}};
    frame->Panel()->SendMessage(CTesksetupDlg::WM_SETUP_CLOSED, 1);
    EXPECT_TRUE(std::filesystem::exists(folder / "setup.xml"));
    EXPECT_FALSE(tesk.m_parametersModified);
    // Collects messages that no step matched; this covers the change to offline and both closings.
    EXPECT_TRUE(acting->unexpected.empty()) << ::testing::PrintToString(acting->unexpected);

    // A new connection from offline with modified parameters: a cancelled save keeps the connection.
    ui::Dialog::SetModalHook([](ui::Dialog& d) {
        if (d.TemplateId() == CDlgConnectOnline::IDD) return CDlgConnectOnline::kResultNewConnection;
        return CdlgConnectDrive::kResultEndProgram;
    });
    tesk.m_parametersModified = true;
    // The list of paths is empty again after setup.xml, so this save is cancelled and the command
    // has to stop before it touches the connection.
    acting->steps = {{"One or more parameters has been modified. Save it?", platform::IDYES, {}}};
    frame->OnMenuCommand(0x8013);
    EXPECT_TRUE(tesk.m_identified) << "the connection is kept";
    EXPECT_TRUE(tesk.IsOffline());
    EXPECT_TRUE(tesk.m_parametersModified);
    // Chosen this time: saved once, before the connection ends, and not asked again as the panel goes.
    saves = {(folder / "before-new.xml").string()};
    acting->steps = {{"One or more parameters has been modified. Save it?", platform::IDYES, {}},
                     {"Parameters file successfully saved", platform::IDOK, {}}};
    // The texts pile up over the test, and the same question has been asked before. The position
    // is kept so that the count below covers this command alone.
    const size_t asked = acting->texts.size();
    frame->OnMenuCommand(0x8013);
    EXPECT_TRUE(std::filesystem::exists(folder / "before-new.xml"));
    const std::vector<std::string> after(acting->texts.begin() + static_cast<long>(asked), acting->texts.end());
    // A count of 2 would mean that the panel asked again while it was being removed.
    EXPECT_EQ(std::count(after.begin(), after.end(), "One or more parameters has been modified. Save it?"), 1)
        << ::testing::PrintToString(after);
    // The saved file holds the drive's parameters.
    std::ifstream in(folder / "before-new.xml");
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("<DEVICE_PARAMETER"), std::string::npos);
}

// The desktop's dialog that the choosers run: the request's title, filters, suffix and proposed name.
TEST(FileChooser, DialogOfARequest) {
    // Widgets need the application object, and this test has no fixture that would create it.
    testsupport::App();
    platform::TemporaryRoot root;
    FileOpenRequest request;
    request.title = "Save configuration file";
    // The file does not exist: the path gives the dialog its folder and a name to propose.
    request.folder = (root.path() / "Solvane DE RodarParameters.xml").string();
    // Text and pattern come in pairs split by bars. The two pairs here become two name filters,
    // and the patterns are not repeated because the texts already show them.
    request.filterName = widgets::DialogFilter("Configuration file (*.xml)|*.xml|All files (*.*)|*.*");
    request.defaultExtension = "xml";
    // The second argument picks the kind: true gives the save dialog, false the open dialog.
    std::unique_ptr<QFileDialog> save = widgets::MakeFileDialog(request, true, nullptr);
    EXPECT_EQ(save->windowTitle().toStdString(), request.title);
    EXPECT_EQ(save->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(save->nameFilters(), (QStringList{"Configuration file (*.xml)", "All files (*.*)"}));
    EXPECT_EQ(save->defaultSuffix(), "xml");
    EXPECT_EQ(save->directory().absolutePath().toStdString(), std::filesystem::canonical(root.path()).string());
    EXPECT_TRUE(save->testOption(QFileDialog::DontUseNativeDialog));
    // For opening, a plain folder is passed, with no file name at its end.
    request.folder = root.path().string();
    std::unique_ptr<QFileDialog> open = widgets::MakeFileDialog(request, false, nullptr);
    EXPECT_EQ(open->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(open->fileMode(), QFileDialog::ExistingFile);
    // The text already ends in its pattern, so nothing is added and the blank before the bar is
    // dropped. In the next line "Firmware" lacks it, so the pattern is appended in brackets.
    EXPECT_EQ(widgets::DialogFilter("Parameters file (*.xml) |*.xml"), "Parameters file (*.xml)");
    EXPECT_EQ(widgets::DialogFilter("Firmware|*.bin"), "Firmware (*.bin)");
}

}  // namespace

namespace {

using namespace app;

// What the user set lives on in the configuration file, written at the end of the run without Options → Write.
// A user's walk on the drive ./run.sh opens: the parameters exported to a file, one changed offline,
// the file imported back (the value returns), a question's tick given up, a restart: the tick and
// the connection record are kept.
TEST_F(FrameKeepsWorkTest, UserWalkExportChangeImportRestart) {
    ASSERT_TRUE(StartFrame());
    CTesk& tesk = frame->Device();
    const std::filesystem::path file = Folder("walk") / "drive.xml";
    ScriptSaves();
    saves = {file.string()};
    prompts->answer(platform::IDOK);
    frame->SetCommandState(0x8048, 0);
    frame->OnMenuCommand(0x8048);
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(prompts->texts().back(), "Parameters file successfully exported");
    // Copied now, as the frame and its connection are destroyed before the comparison.
    const std::string channel = tesk.CommWindow()->Connection().channelName;
    // The wait after the restart ends on a name that is not empty, so an empty one here could not
    // be compared.
    ASSERT_FALSE(channel.empty());
    auto acting = std::make_shared<ActingPrompt>();
    {
        platform::ScopedPromptHandler actingScope(acting);
        GoOffline(*acting);
    }
    uint32_t exported = 0, changed = 0;
    // If the exported value is 20, the offline image must hold 27 after the write and 20 again
    // after the import. Reading 27 back matters: otherwise the last check would also pass if the
    // write had done nothing.
    ASSERT_EQ(tesk.ReadValue("BrakeDelayTime", &exported), 0);
    ASSERT_EQ(tesk.WriteValue("BrakeDelayTime", exported + 7), 0);
    ASSERT_EQ(tesk.ReadValue("BrakeDelayTime", &changed), 0);
    ASSERT_EQ(changed, exported + 7);
    SetFileOpenChooser([&](const FileOpenRequest&) { return file.string(); });
    prompts->clear();
    prompts->answer({platform::IDOK, platform::IDOK});
    frame->SetCommandState(0x8049, 0);
    frame->OnMenuCommand(0x8049);
    EXPECT_EQ(prompts->texts(), std::vector<std::string>{"Parameters file succesfully imported!"});
    uint32_t back = 0;
    ASSERT_EQ(tesk.ReadValue("BrakeDelayTime", &back), 0);
    EXPECT_EQ(back, exported);
    // "Save all parameters in permanent memory?" with its "Don't show again" ticked.
    tesk.Settings().ParamAskSavePermanentMemory = false;
    // Closing may ask questions that are not the subject here, so they may stay without a scripted
    // answer.
    prompts->allowUnanswered();
    frame->close();
    frame.reset();

    // The first frame is destroyed before this, and the fresh globals carry none of its start
    // options. The second frame can know the channel and the tick just from what was stored.
    AppGlobals() = CAppGlobals();
    std::string offered;
    frame = std::make_unique<CMainFrame>(AppGlobals());
    // Notes the channel at the moment the connection dialog would open, then ends the program in
    // place of connecting.
    ui::Dialog::SetModalHook([&](ui::Dialog& d) {
        if (d.TemplateId() == CdlgConnectDrive::IDD) offered = frame->Device().CommWindow()->Connection().channelName;
        return CdlgConnectDrive::kResultEndProgram;
    });
    frame->show();
    ASSERT_TRUE(testsupport::WaitFor([&] { return !offered.empty(); }, 20000));
    EXPECT_EQ(offered, channel);
    EXPECT_FALSE(frame->Device().Settings().ParamAskSavePermanentMemory);
}

// Changes values in several places of the first frame, restarts without its globals and compares.
// It covers the settings object, two flags of the device object, a shown variable and the place of
// the output bar.
TEST_F(FrameKeepsWorkTest, SettingsSurviveARestart) {
    ASSERT_TRUE(StartFrame());
    CTesk& tesk = frame->Device();
    TeskSettings& settings = tesk.Settings();
    settings.ParamAskSavePermanentMemory = false;
    settings.ParamSavePermanentMemory = false;
    settings.DontAskSafety = true;
    settings.EthUseFoExFw = true;
    settings.ShowAddressColumn = 2;
    settings.OrderColumnNumber = 3;
    settings.orderAscending = false;
    // These two are members of the device, not of its settings, and have to be stored as well.
    tesk.m_wizShowBus = false;
    tesk.m_wizAutoScan = true;
    auto& variables = tesk.Parameters().variables;
    // The second variable is used below, so the list needs two entries.
    ASSERT_GE(variables.size(), 2u);
    // The panel is given the title but the settings keep the name; the check two lines down holds
    // this difference.
    frame->Panel()->SetShownVariable(0, variables[1]->title);
    const std::string shown = settings.variables[0];
    ASSERT_EQ(shown, variables[1]->name);
    const std::string channel = tesk.CommWindow()->Connection().channelName;
    ASSERT_FALSE(channel.empty());
    // The output bar moved to the left side at its own width.
    frame->OutputLine("Build", "main.st(12): error");
    // The line sent to the output above brings the bar up, and the wait makes sure it is visible
    // before it is moved and measured.
    QDockWidget* bar = frame->findChild<QDockWidget*>("outputBar");
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(testsupport::WaitFor([&] { return bar->isVisible(); }));
    frame->addDockWidget(Qt::LeftDockWidgetArea, bar);
    // 300 is a request that the layout may adjust. The real width is read after the events have
    // run, and that width is expected after the restart.
    frame->resizeDocks({bar}, {300}, Qt::Horizontal);
    QCoreApplication::processEvents();
    const int barWidth = bar->width();
    prompts->allowUnanswered();
    frame->close();
    frame.reset();

    // The next run, without a command line: the connection dialog opens on the kept record.
    AppGlobals() = CAppGlobals();
    std::string offered;
    frame = std::make_unique<CMainFrame>(AppGlobals());
    // Set before show(), as the dialog comes up during the start of the frame.
    ui::Dialog::SetModalHook([&](ui::Dialog& d) {
        if (d.TemplateId() == CdlgConnectDrive::IDD) offered = frame->Device().CommWindow()->Connection().channelName;
        return CdlgConnectDrive::kResultEndProgram;
    });
    frame->show();
    ASSERT_TRUE(testsupport::WaitFor([&] { return !offered.empty(); }, 20000));
    EXPECT_EQ(offered, channel);
    // `tesk` and `settings` referred to the first frame's device, which is gone, so new references
    // are taken.
    CTesk& next = frame->Device();
    const TeskSettings& kept = next.Settings();
    EXPECT_FALSE(kept.ParamAskSavePermanentMemory);
    EXPECT_FALSE(kept.ParamSavePermanentMemory);
    EXPECT_TRUE(kept.DontAskSafety);
    EXPECT_TRUE(kept.EthUseFoExFw);
    EXPECT_EQ(kept.ShowAddressColumn, 2);
    EXPECT_EQ(kept.OrderColumnNumber, 3);
    EXPECT_FALSE(kept.orderAscending);
    EXPECT_EQ(kept.variables[0], shown);
    EXPECT_FALSE(next.m_wizShowBus);
    EXPECT_TRUE(next.m_wizAutoScan);
    EXPECT_EQ(kept.output.Dock, kDockLeft);
    EXPECT_EQ(kept.output.Width, barWidth);
}

}  // namespace

namespace {

using namespace app;

// The drive comes back on a new terminal behind the same name (the simulator restarted with its link):
// Retry reaches it again.
TEST_F(FrameKeepsWorkTest, RetryReopensThePortByItsName) {
    // The frame gets the link's name, not the terminal's own, so the drive can move while the name
    // stays the same.
    const std::filesystem::path link = root.path() / "drive";
    std::filesystem::create_symlink(path, link);
    // Has to be set before StartFrame, which builds the connection from it.
    AppGlobals().GoOnline = link.string() + ":rate115200 node1 timeout300";
    ASSERT_TRUE(StartFrame());
    auto acting = std::make_shared<ActingPrompt>();
    platform::ScopedPromptHandler actingScope(acting);
    std::string second;
    // The first step's action runs as part of answering Retry and prepares the new terminal for
    // it. The last two steps serve a retry that fails: they let the frame finish with a message,
    // so the test reports that and does not sit until the time limit.
    acting->steps = {{"Target disconnected", platform::kConnectRetry,
                      [&] {
                          second = sim.Start();
                          // create_symlink fails on a name that exists, so the old link goes
                          // first.
                          std::filesystem::remove(link);
                          std::filesystem::create_symlink(second, link);
                      }},
                     {"Node correctly reconnected", platform::IDOK, {}},
                     {"Node not found.", platform::IDOK, {}},
                     {"Target disconnected", platform::kConnectClose, {}}};
    sim.Stop();
    // Waits for either outcome; the check after it tells which one came.
    ASSERT_TRUE(testsupport::WaitFor(
        [&] { return acting->Seen("Node correctly reconnected") || acting->Seen("Node not found."); }, 30000))
        << ::testing::PrintToString(acting->texts);
    EXPECT_TRUE(acting->Seen("Node correctly reconnected")) << ::testing::PrintToString(acting->texts);
    // With the same terminal name the test would not show that the link was followed again.
    EXPECT_NE(second, path) << "a new terminal";
    EXPECT_TRUE(frame->Device().m_identified);
    EXPECT_FALSE(frame->Device().IsOffline());
}

}  // namespace

namespace {

using namespace app;

// In edit mode no path changes the page: the mouse, the wheel and the keys are refused before it changes.
TEST_F(FrameKeepsWorkTest, EditModeRefusesEveryWayToAnotherPage) {
    ASSERT_TRUE(StartFrame());
    QTabWidget* tabs = frame->PageTabs();
    ASSERT_GE(tabs->count(), 2);
    const int main = tabs->currentIndex();
    // A neighbour that surely exists: with page 0 shown it is 1, otherwise it is 0.
    const int other = main == 0 ? 1 : 0;
    int changes = 0;
    // Counts each change signal, so a page that switches and is put back at once is noticed, which
    // currentIndex() alone would miss.
    QObject::connect(tabs, &QTabWidget::currentChanged, [&changes] { ++changes; });
    // Puts the frame in edit mode directly, without opening an editor; -1 further down ends it.
    frame->m_nEditingPage = 111;
    const std::string refusal = "Please write or cancel data before of change page.";
    struct Way {
        const char* name;
        std::function<void()> act;
    } ways[] = {
        {"Ctrl+Tab", [&] { QTest::keyClick(tabs, Qt::Key_Tab, Qt::ControlModifier); }},
        {"Ctrl+PgDown", [&] { QTest::keyClick(tabs, Qt::Key_PageDown, Qt::ControlModifier); }},
        {"Right on the bar", [&] { QTest::keyClick(tabs->tabBar(), Qt::Key_Right); }},
        {"click",
         [&] { QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(other).center()); }},
    };
    // Each way gets one answer and must use exactly one: none would mean it was ignored silently,
    // two that it was refused twice.
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        prompts->clear();
        prompts->answer(platform::IDOK);
        way.act();
        // Lets queued events run first, so a delayed page change would show in the checks.
        QCoreApplication::processEvents();
        EXPECT_EQ(tabs->currentIndex(), main);
        EXPECT_EQ(changes, 0) << "the page never changed, not even for a moment";
        ASSERT_EQ(prompts->count(), 1u);
        EXPECT_EQ(prompts->texts()[0], refusal);
    }
    // Out of edit mode the same key changes the page.
    frame->m_nEditingPage = -1;
    // Ctrl+Tab now has to work. This also proves that the key reaches the tabs, so the refusals
    // above came from the edit mode.
    prompts->clear();
    QTest::keyClick(tabs, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_NE(tabs->currentIndex(), main);
}

}  // namespace
