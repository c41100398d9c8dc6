/*
 * Tests the message dialogs and the prompt calls that raise them, checking which code each user
 * answer produces. Requests go through platform::ask to the handler a test has installed:
 * QtPromptHandler, which runs real dialogs, or a ScriptedPrompt, which hands back queued answers.
 * Other tests build CDlgConnectRetry and CDlgSysSafePlc directly and drive them with clicks, keys
 * and commands. The modal hook, the help opener, the program folders and LC_ALL outlive a single
 * test, so the tests that set them clear them again at their end. Two tests ask from a worker
 * thread while the test's own thread waits for the answer.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <filesystem>
#include <thread>

#include "app/DlgConnectRetry.h"
#include "app/DlgSysSafePlc.h"
#include "app/Help.h"
#include "app/QtPromptHandler.h"
#include "platform/AppFolders.h"
#include "platform/UserPrompt.h"
#include "ui/QtMessageLoop.h"
#include "testsupport/gui/GuiTest.h"
#include "widgets/DlgMessageBox.h"
#include "widgets/DlgMessageDetails.h"
#include "widgets/DlgMessageNB.h"
#include "widgets/DlgMessageStrong.h"
#include "widgets/DlgMsgSafePlc.h"

namespace {

using namespace app;
using namespace widgets;
using ui::IDCANCEL;
using ui::IDOK;

class MessageDialogsTest : public ::testing::Test {
protected:
    // Runs once, before the suite's first test, because Qt needs its application object before any
    // widget is built.
    static void SetUpTestSuite() { testsupport::App(); }
    // Presses a dialog's button by control id. ASSERT_NE returns from this helper alone, so a
    // missing button is recorded as a failure while the calling test carries on.
    static void Click(ui::Dialog& d, int id) {
        auto* button = d.Item<QAbstractButton>(id);
        ASSERT_NE(button, nullptr) << id;
        QTest::mouseClick(button, Qt::LeftButton);
    }
};

// Pictures of the shell's own message dialogs, for a person to look at.
TEST_F(MessageDialogsTest, ShellMessageDialogScreenshots) {
    // Shows the widget and drains the pending events before the shot, since a window that was just
    // shown has not been painted yet. The check covers a non-empty file, not what the picture
    // looks like.
    auto Shoot = [](QWidget& widget, const std::string& name) {
        widget.show();
        QCoreApplication::processEvents();
        const QString path = testsupport::SaveShot(widget, name);
        EXPECT_TRUE(QFileInfo(path).size() > 0) << path.toStdString();
    };
    CDlgConnectRetry retry(false);
    Shoot(retry, "CDlgConnectRetry");
    platform::SafeStateProcedure procedure;
    procedure.showForceButton = true;
    procedure.safePlcProcedure = true;
    // Fails on the first step, so a single press of the first button is enough to bring up the
    // error layout for the last shot.
    procedure.step = [](std::string& error) {
        error = "The PLC program did not stop in time.";
        return 8;
    };
    CDlgSysSafePlc safeState("Save parameters in permanent memory", procedure);
    Shoot(safeState, "CDlgSysSafePlc");
    // With safePlcProcedure set, the first button starts the procedure; its step returns 8 with a
    // text, and the next shot shows that text.
    safeState.SendCommand(CDlgSysSafePlc::IDC_FIRST, ui::BN_CLICKED);
    Shoot(safeState, "CDlgSysSafePlc_error");
}

// The Qt prompt handler runs the real dialogs; the modal hook plays the user instead of a modal loop.
TEST_F(MessageDialogsTest, QtPromptHandlerRunsEachDialogWithItsCodes) {
    ui::QtMessageLoop::Instance();
    platform::ScopedPromptHandler scoped(std::make_shared<QtPromptHandler>());
    // One row: the request, the dialog template it must open, the controls to press and the code
    // that ask() must return.
    struct Case {
        platform::PromptRequest request;
        int expectedTemplate;
        // Pressed from left to right; the MessageStrong row needs this, as it ticks IDC_CONFIRM
        // before it presses IDC_YES.
        std::vector<int> clicks;
        int expected;
    };
    auto req = [](platform::PromptKind kind, int type, bool tick = false) {
        platform::PromptRequest r;
        r.kind = kind;
        r.type = type;
        r.caption = "Caption";
        r.text = "Text";
        r.details = "Details";
        r.dontShowAgain = tick;
        return r;
    };
    using K = platform::PromptKind;
    // The same dialog gives different codes depending on button and tick: MessageBox type 1 with
    // dontShowAgain set and OK pressed must give 5, while type 2 without it and No pressed must
    // give 8.
    const Case cases[] = {
        {req(K::MessageBox, 1, true), CdlgMessageBox::IDD, {CdlgMessageBox::IDC_OK}, 5},
        {req(K::MessageBox, 2), CdlgMessageBox::IDD, {CdlgMessageBox::IDC_NO}, 8},
        {req(K::MessageDetails, 3), CdlgMessageDetails::IDD, {IDOK}, IDOK},
        {req(K::MessageStrong, 2),
         CdlgMessageStrong::IDD,
         {CdlgMessageStrong::IDC_CONFIRM, CdlgMessageStrong::IDC_YES},
         6},
        {req(K::MessageNB, 48), CDlgMessageNB::IDD, {CDlgMessageNB::IDC_WRITE_ONLY}, 6},
        {req(K::MsgSafePlc, 1), CDlgMsgSafePlc::IDD, {IDCANCEL}, IDCANCEL},
        {req(K::ConnectRetry, 0, false),
         CDlgConnectRetry::IDD,
         {CDlgConnectRetry::IDC_RECONNECT},
         platform::kConnectReconnect},
        // Without the safe-PLC option the first button forces.
        {req(K::SysSafePlc, 0, false), CDlgSysSafePlc::IDD, {CDlgSysSafePlc::IDC_FIRST}, platform::kSafeStateForce},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expectedTemplate);
        // Starts afresh for each row, so a template seen in the previous row cannot satisfy the
        // check of this one.
        int seenTemplate = 0;
        // Stands in for the modal loop: it notes the template, shows the dialog so that the clicks
        // have a visible target, presses the row's controls and returns the dialog's result, which
        // ask() then passes back. It captures this iteration's locals by reference, so it is valid
        // only until the next iteration replaces it.
        ui::Dialog::SetModalHook([&](ui::Dialog& d) {
            seenTemplate = d.TemplateId();
            d.show();
            for (int id : c.clicks) Click(d, id);
            return d.Result();
        });
        EXPECT_EQ(platform::ask(c.request), c.expected);
        EXPECT_EQ(seenTemplate, c.expectedTemplate);
    }
    // The hook is static and still refers to locals of the finished loop; left in place, the next
    // modal dialog would call it with dangling references.
    ui::Dialog::SetModalHook(nullptr);
}

TEST_F(MessageDialogsTest, SystemMessageBoxButtonsAndAnswers) {
    using platform::IDCANCEL;
    // One combination of MB_ flags, with the buttons, default, Esc behaviour and icon the built
    // box must have.
    struct Case {
        unsigned flags;
        std::vector<int> answers;  // in button order
        int defaultAnswer;
        bool escapes;  // Esc answers (Cancel, or Ok alone)
        QMessageBox::Icon icon;
    };
    // Without a default-button flag the first button is the default. MB_DEFBUTTON2 moves it from
    // Yes to No, and MB_DEFBUTTON3 moves it to Cancel. Yes/No and Abort/Retry/Ignore have no
    // Cancel, so Esc must not answer them.
    const Case cases[] = {
        {platform::MB_OK, {platform::IDOK}, platform::IDOK, true, QMessageBox::NoIcon},
        {platform::MB_YESNO | platform::MB_ICONWARNING,
         {platform::IDYES, platform::IDNO},
         platform::IDYES,
         false,
         QMessageBox::Warning},
        {platform::MB_YESNO | platform::MB_DEFBUTTON2 | platform::MB_ICONQUESTION,
         {platform::IDYES, platform::IDNO},
         platform::IDNO,
         false,
         QMessageBox::Question},
        {platform::MB_OKCANCEL | platform::MB_ICONERROR,
         {platform::IDOK, IDCANCEL},
         platform::IDOK,
         true,
         QMessageBox::Critical},
        {platform::MB_YESNOCANCEL | platform::MB_DEFBUTTON3,
         {platform::IDYES, platform::IDNO, IDCANCEL},
         IDCANCEL,
         true,
         QMessageBox::NoIcon},
        {platform::MB_ABORTRETRYIGNORE,
         {platform::IDABORT, platform::IDRETRY, platform::IDIGNORE},
         platform::IDABORT,
         false,
         QMessageBox::NoIcon},
        {platform::MB_RETRYCANCEL | platform::MB_ICONINFORMATION,
         {platform::IDRETRY, IDCANCEL},
         platform::IDRETRY,
         true,
         QMessageBox::Information},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        platform::PromptRequest request;
        request.text = "Remove all variables; confirm?";
        request.caption = "Watch variables";
        request.flags = c.flags;
        // Builds a new box for every answer, so each click is read from a box that has not been
        // answered before; MB_YESNOCANCEL, for example, takes three boxes.
        for (size_t i = 0; i < c.answers.size(); ++i) {
            QtPromptHandler::SystemBox box = QtPromptHandler::BuildSystemMessageBox(request);
            // Fatal on purpose: the index i used for the click below is in range only if both
            // lists have the same length.
            ASSERT_EQ(box.answers.size(), c.answers.size());
            EXPECT_EQ(box.box->text(), QString("Remove all variables; confirm?"));
            EXPECT_EQ(box.box->windowTitle(), QString("Watch variables"));
            EXPECT_EQ(box.box->icon(), c.icon);
            // Compares whether an escape button exists, not which one it is.
            EXPECT_EQ(box.box->escapeButton() != nullptr, c.escapes);
            for (const auto& [button, answer] : box.answers) {
                // The answers within a row differ, so at most one button matches and is compared
                // with the box's default.
                if (answer == c.defaultAnswer) {
                    EXPECT_EQ(box.box->defaultButton(), button);
                }
            }
            // The box is neither shown nor executed; click() alone has to be enough for Answer()
            // to find the pressed button.
            box.answers[i].first->click();
            EXPECT_EQ(box.Answer(), c.answers[i]);
        }
    }
}

TEST_F(MessageDialogsTest, ScriptedAnswererAnswersEveryDialogWithoutAModalLoop) {
    auto script = std::make_shared<platform::ScriptedPrompt>();
    platform::ScopedPromptHandler scoped(script);
    using K = platform::PromptKind;
    // The scripted handler returns the queued number as it is, whatever the kind, so each pair
    // simply holds a kind and the code to expect for it.
    const std::pair<K, int> kinds[] = {{K::SystemMessageBox, platform::IDYES},
                                       {K::MessageBox, 7},
                                       {K::MessageDetails, IDOK},
                                       {K::MessageStrong, 8},
                                       {K::MessageNB, 6},
                                       {K::MsgSafePlc, IDCANCEL}};
    // All answers are queued before the first question and handed out in the same order: the third
    // ask, MessageDetails, gets the third entry, IDOK.
    for (const auto& [kind, answer] : kinds) script->answer(answer);
    for (const auto& [kind, answer] : kinds) {
        platform::PromptRequest r;
        r.kind = kind;
        r.text = "question";
        EXPECT_EQ(platform::ask(r), answer);
    }
    // Six questions were asked and six answers queued, so the count is six and no question went
    // without a scripted answer.
    EXPECT_EQ(script->count(), std::size(kinds));
    EXPECT_EQ(script->unscriptedCount(), 0u);

    // A worker's prompt is answered on the GUI thread while the worker waits.
    script->answer(platform::kMessageNoChecked);
    // Zero means "not answered yet", which works because the queued answer is not zero. It is
    // atomic because the worker writes it while this thread polls it.
    std::atomic<int> workerAnswer{0};
    std::thread worker([&] { workerAnswer = platform::askMessageBox(2, "Overwrite?", "File", false); });
    // This thread must wait here before it joins: the worker blocks until its prompt is answered
    // on this thread, so joining first would leave both waiting for each other.
    EXPECT_TRUE(testsupport::WaitFor([&] { return workerAnswer.load() != 0; }));
    worker.join();
    EXPECT_EQ(workerAnswer.load(), platform::kMessageNoChecked);
    // The recorded thread is this one and not the worker, which proves that the question was
    // carried over before it was answered.
    EXPECT_EQ(script->records().back().thread, std::this_thread::get_id());
    EXPECT_EQ(script->records().back().request.kind, platform::PromptKind::MessageBox);
}

// F1 opens the disconnection topic of the device kind's help and leaves the dialog open.
TEST_F(MessageDialogsTest, ConnectRetryF1OpensTheKindsTopic) {
    QTemporaryDir root;
    const std::filesystem::path program = std::filesystem::path(root.path().toStdString()) / "program",
                                help = program / "Help" / "1033";
    // Creates the two book folders but no pages, so the dialog has to hand over the page's path
    // even though no such file exists.
    for (const char* book : {"SolvaneHV", "TeskDrive"}) std::filesystem::create_directories(help / book);
    // Points the program folder at the temporary tree: release, then set, then init, so that the
    // help paths expected below begin under root.
    platform::ReleaseProgramFolders();
    platform::SetProgramFolder(program.string());
    platform::InitProgramFolders();
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
    std::vector<std::string> opened;
    // Records the pages instead of opening them. The lambda refers to the local vector, so it has
    // to be removed before the test returns.
    SetHelpOpener([&opened](const std::string& page) { opened.push_back(page); });
    const std::string family = (help / "SolvaneHV" / "ch08s06.html").string(),
                      other = (help / "TeskDrive" / "ID_SECT_Sconnessione.html").string();
    // Kinds 1, 7 and 8 share one page in the first book, and kinds 4 and 10 share one in the
    // second.
    const std::pair<int, std::string> cases[] = {{1, family}, {7, family}, {8, family}, {4, other}, {10, other}};
    for (const auto& [kind, page] : cases) {
        SCOPED_TRACE(kind);
        // Emptied for each kind, because the comparison below expects exactly one page; F1 handled
        // twice would fail it.
        opened.clear();
        CDlgConnectRetry dialog(false, nullptr, kind);
        dialog.show();
        // The key goes to a button rather than to the dialog, so this covers F1 pressed while a
        // control inside the dialog receives the keys.
        QTest::keyClick(dialog.GetItem(CDlgConnectRetry::IDC_OFFLINE), Qt::Key_F1);
        EXPECT_EQ(opened, std::vector<std::string>{page});
        EXPECT_FALSE(dialog.HasEnded());
    }
    SetHelpOpener(nullptr);
    ::unsetenv("LC_ALL");
    // The temporary directory is deleted when the test returns, so the folders must not go on
    // pointing into it.
    platform::ReleaseProgramFolders();
}

TEST_F(MessageDialogsTest, ConnectRetryAnswers) {
    // Answers the question that the Close button raises, so no real message box opens.
    auto script = std::make_shared<platform::ScriptedPrompt>();
    platform::ScopedPromptHandler scoped(script);
    {
        // Retry not allowed: disabled, and Enter does not retry either.
        CDlgConnectRetry dialog(false);
        dialog.show();
        EXPECT_EQ(dialog.windowTitle(), QString("Target disconnected"));
        EXPECT_EQ(dialog.GetItemText(CDlgConnectRetry::IDC_TEXT), CDlgConnectRetry::kText);
        EXPECT_FALSE(dialog.IsItemEnabled(CDlgConnectRetry::IDC_RETRY));
        QTest::keyClick(&dialog, Qt::Key_Return);
        EXPECT_FALSE(dialog.HasEnded());
        // Escape counts as the choice to go offline, not as a retry or as closing the program.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_EQ(dialog.Result(), platform::kConnectOffline);
    }
    {
        CDlgConnectRetry dialog(true);
        dialog.show();
        Click(dialog, CDlgConnectRetry::IDC_RETRY);
        EXPECT_EQ(dialog.Result(), platform::kConnectRetry);
    }
    {
        // Close asks first: No leaves the dialog open, Yes closes.
        CDlgConnectRetry dialog(true);
        dialog.show();
        // One answer for each press of Close below: the first press takes IDNO, the second IDYES.
        script->answer({platform::IDNO, platform::IDYES});
        Click(dialog, CDlgConnectRetry::IDC_CLOSE);
        EXPECT_FALSE(dialog.HasEnded());
        Click(dialog, CDlgConnectRetry::IDC_CLOSE);
        EXPECT_EQ(dialog.Result(), platform::kConnectClose);
        const auto records = script->records();
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].request.text, "Exit program!");
        EXPECT_EQ(records[0].request.caption, "Solvane DE Rodar");
        // With MB_DEFBUTTON2 the default is No, so a stray Enter does not exit the program.
        EXPECT_EQ(records[0].request.flags, platform::MB_YESNO | platform::MB_ICONQUESTION | platform::MB_DEFBUTTON2);
    }
}

TEST_F(MessageDialogsTest, SafeStateButtonsFollowTheOptions) {
    // The three options and the layout they must give. safePlc decides which action sits on the
    // first button, force whether the forcing button is shown, and canReach whether the safe-state
    // button is shown and which message appears.
    struct Case {
        const char* what;
        bool force, safePlc, canReach;
        int safeButton;  // 0: no button starts the procedure
        // Texts of IDC_FIRST and IDC_FORCE, in that order. IDC_FORCE names a position and not an
        // action: with safePlc off it carries the safe-state text, and IDC_FIRST does the forcing.
        const char* first;
        const char* second;
        bool firstShown, secondShown;
        const char* message;
    };
    const char* reach = "Reach a safe state";
    const char* forceText = "Force command without any safe conditions";
    // In the last row, for example, safePlc is off, so IDC_FIRST carries the force text and is
    // shown, while IDC_FORCE carries the safe-state text and is hidden because that state cannot
    // be reached.
    const Case cases[] = {
        {"safe procedure first", true, true, true, CDlgSysSafePlc::IDC_FIRST, reach, forceText, true, true,
         "The PLC needs to reach a safe condition."},
        {"force first", true, false, true, CDlgSysSafePlc::IDC_FORCE, forceText, reach, true, true,
         "The PLC needs to reach a safe condition."},
        {"no force button", false, true, true, CDlgSysSafePlc::IDC_FIRST, reach, forceText, true, false,
         "The PLC needs to reach a safe condition."},
        {"cannot reach, procedure first", true, true, false, 0, reach, forceText, false, true,
         "The PLC can not reach a safe condition."},
        {"cannot reach, force first", true, false, false, 0, forceText, reach, true, false,
         "The PLC can not reach a safe condition."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::SafeStateProcedure procedure;
        procedure.showForceButton = c.force;
        procedure.safePlcProcedure = c.safePlc;
        procedure.canReachSafeState = c.canReach;
        CDlgSysSafePlc dialog("SYS_CV_EE_SAVE (12)", procedure);
        dialog.show();
        EXPECT_EQ(dialog.windowTitle(), QString("SYS_CV_EE_SAVE (12)"));
        EXPECT_EQ(dialog.GetItemText(CDlgSysSafePlc::IDC_FIRST), c.first);
        EXPECT_EQ(dialog.GetItemText(CDlgSysSafePlc::IDC_FORCE), c.second);
        EXPECT_EQ(dialog.IsItemVisible(CDlgSysSafePlc::IDC_FIRST), c.firstShown);
        EXPECT_EQ(dialog.IsItemVisible(CDlgSysSafePlc::IDC_FORCE), c.secondShown);
        EXPECT_EQ(dialog.GetItemText(CDlgSysSafePlc::IDC_MESSAGE), c.message);
        // Rows with 0 leave SafeButton() unchecked, as no button starts the procedure there.
        if (c.safeButton) {
            EXPECT_EQ(dialog.SafeButton(), c.safeButton);
        }
        // The other button forces the command.
        const int other =
            dialog.SafeButton() == CDlgSysSafePlc::IDC_FIRST ? CDlgSysSafePlc::IDC_FORCE : CDlgSysSafePlc::IDC_FIRST;
        // Sent as a command because a mouse click needs a visible button, and in the "no force
        // button" row the other one is hidden.
        dialog.SendCommand(other, ui::BN_CLICKED);
        EXPECT_EQ(dialog.Result(), platform::kSafeStateForce);
    }
}

TEST_F(MessageDialogsTest, SafeStateProcedureSteps) {
    // Return codes for the successive steps, with steps as the index of the next one. The
    // procedure's lambdas refer to both, so each block sets results and resets steps before it
    // builds its dialog. The aborts counter is not reset and adds up over the blocks.
    std::vector<int> results;
    int steps = 0, aborts = 0;
    auto makeProcedure = [&] {
        platform::SafeStateProcedure p;
        p.safePlcProcedure = true;
        p.showForceButton = true;
        p.step = [&](std::string& error) {
            // at() throws if the dialog takes more steps than the block has listed, instead of
            // reading past the end.
            const int r = results.at(static_cast<size_t>(steps++));
            if (r != platform::SafeStateProcedure::kReached && r != platform::SafeStateProcedure::kInProgress)
                error = "Drive error " + std::to_string(r);
            return r;
        };
        p.abort = [&] { ++aborts; };
        return p;
    };
    // Delivers the step timer's message by hand, so the next step runs at once without waiting for
    // the real interval.
    auto tick = [](CDlgSysSafePlc& d) { d.SendMessage(platform::WM_TIMER, CDlgSysSafePlc::kStepTimer); };
    {
        // Two steps in progress, then reached.
        results = {14, 14, 0};
        steps = 0;
        CDlgSysSafePlc dialog("Save", makeProcedure());
        dialog.show();
        // The click itself takes the first step, so progress is already 1 before any tick. The
        // first tick takes the second 14 and moves it to 2; the second tick takes the 0, which
        // ends the dialog.
        Click(dialog, CDlgSysSafePlc::IDC_FIRST);
        EXPECT_TRUE(dialog.ProcedureRunning());
        EXPECT_FALSE(dialog.IsItemVisible(CDlgSysSafePlc::IDC_FIRST));
        EXPECT_TRUE(dialog.IsItemVisible(CDlgSysSafePlc::IDC_PROGRESS));
        EXPECT_EQ(dialog.GetItemText(CDlgSysSafePlc::IDC_MESSAGE), "The PLC is reaching a safe condition...");
        EXPECT_EQ(dialog.GetProgressPos(CDlgSysSafePlc::IDC_PROGRESS), 1);
        tick(dialog);
        EXPECT_EQ(dialog.GetProgressPos(CDlgSysSafePlc::IDC_PROGRESS), 2);
        tick(dialog);
        EXPECT_EQ(dialog.Result(), platform::kSafeStateReached);
        EXPECT_EQ(steps, 3);
        EXPECT_EQ(aborts, 0);
    }
    {
        // An error grows the dialog once and shows its text; a second one only replaces the text.
        results = {14, 8, 9};
        steps = 0;
        CDlgSysSafePlc dialog("Save", makeProcedure());
        dialog.show();
        // Lets the shown dialog settle first, so that the height taken next is a sound base for
        // measuring the growth.
        QCoreApplication::processEvents();
        const int height = dialog.height();
        Click(dialog, CDlgSysSafePlc::IDC_FIRST);
        // Takes the 8, which is neither "reached" nor "in progress": the procedure stops, but the
        // dialog stays open so the user can try again.
        tick(dialog);
        EXPECT_FALSE(dialog.ProcedureRunning());
        EXPECT_TRUE(dialog.IsItemVisible(CDlgSysSafePlc::IDC_ERROR));
        EXPECT_EQ(dialog.GetItemText(CDlgSysSafePlc::IDC_ERROR), "Drive error 8");
        const int grown = dialog.height();
        EXPECT_GT(grown, height);
        tick(dialog);  // a stopped procedure takes no more steps
        EXPECT_EQ(steps, 2);
        // Starts the procedure again and takes the third code, 9. The error area is already open,
        // so the height must stay as it was.
        dialog.SendCommand(CDlgSysSafePlc::IDC_FIRST, ui::BN_CLICKED);
        EXPECT_EQ(dialog.GetItemText(CDlgSysSafePlc::IDC_ERROR), "Drive error 9");
        EXPECT_EQ(dialog.height(), grown);
        EXPECT_FALSE(dialog.HasEnded());
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_EQ(dialog.Result(), platform::kSafeStateAbort);
        EXPECT_EQ(aborts, 0) << "nothing runs, so nothing is aborted";
    }
    {
        // Aborted while it runs: stopped on the device too.
        results = {14, 14};
        steps = 0;
        CDlgSysSafePlc dialog("Save", makeProcedure());
        dialog.show();
        Click(dialog, CDlgSysSafePlc::IDC_FIRST);
        // Cancel while a step is still in progress must call the abort callback, which raises the
        // counter from 0 to 1.
        Click(dialog, IDCANCEL);
        EXPECT_EQ(dialog.Result(), platform::kSafeStateAbort);
        EXPECT_EQ(aborts, 1);
    }
    {
        // Don't ask for safety with a reachable safe state: the procedure starts without a click.
        results = {14};
        steps = 0;
        platform::SafeStateProcedure p = makeProcedure();
        p.dontAskSafety = true;
        CDlgSysSafePlc dialog("Save", p);
        dialog.show();
        // Waits rather than checking right after show(), since the automatic start may come only
        // once events are processed.
        EXPECT_TRUE(testsupport::WaitFor([&] { return dialog.ProcedureRunning(); }));
        EXPECT_EQ(steps, 1);
        dialog.Abort();
        // Two, because the counter still holds the abort from the previous block.
        EXPECT_EQ(aborts, 2);
    }
}

// A worker asks with a time limit and the procedure never finishes, so the prompt is withdrawn
// while its dialog is still running. The worker must get the abort answer, and the procedure must
// be aborted exactly once.
TEST_F(MessageDialogsTest, WithdrawnSafeStatePromptAbortsTheRunningProcedure) {
    ui::QtMessageLoop::Instance();
    platform::ScopedPromptHandler scoped(std::make_shared<QtPromptHandler>());
    std::atomic<int> steps{0}, aborts{0};
    platform::PromptRequest request;
    request.kind = platform::PromptKind::SysSafePlc;
    request.caption = "Save";
    request.safeState.dontAskSafety = true;
    // Never reports success or an error, so the procedure cannot end the dialog by itself before
    // the time limit.
    request.safeState.step = [&](std::string&) {
        ++steps;
        return platform::SafeStateProcedure::kInProgress;
    };
    request.safeState.abort = [&] { ++aborts; };
    std::atomic<int> answer{0};
    std::thread worker([&] { answer = platform::ask(request, std::chrono::milliseconds(300)); });
    // Waits for both, because the worker's answer and the abort callback may arrive in either
    // order; checking the answer alone could read aborts too early.
    EXPECT_TRUE(testsupport::WaitFor([&] { return answer.load() != 0 && aborts.load() == 1; }, 10000));
    // The worker refers to request and answer on this stack, so it has to finish before they go
    // out of scope.
    worker.join();
    EXPECT_EQ(answer.load(), platform::kSafeStateAbort);
    // Just a lower limit, as the number of steps that fit into 300 ms depends on timing.
    EXPECT_GE(steps.load(), 1);
    EXPECT_EQ(aborts.load(), 1);
}

}  // namespace
