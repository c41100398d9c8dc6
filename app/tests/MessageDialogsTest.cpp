#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <filesystem>
#include <thread>

#include "app/DlgMessageBox.h"
#include "app/DlgMessageDetails.h"
#include "app/DlgMessageNB.h"
#include "app/DlgMessageStrong.h"
#include "app/DlgConnectRetry.h"
#include "app/DlgMsgSafePlc.h"
#include "app/DlgSysSafePlc.h"
#include "app/DlgOp.h"
#include "app/Help.h"
#include "app/QtPromptHandler.h"
#include "app/controls/ColorControls.h"
#include "platform/AppFolders.h"
#include "platform/UserPrompt.h"
#include "ui/QtMessageLoop.h"
#include "ui/tests/TestSupport.h"

namespace {

using namespace app;
using ui::BST_CHECKED;
using ui::IDCANCEL;
using ui::IDOK;

class MessageDialogsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ui::test::App(); }
    static void Click(ui::Dialog& d, int id) {
        auto* button = d.Item<QAbstractButton>(id);
        ASSERT_NE(button, nullptr) << id;
        QTest::mouseClick(button, Qt::LeftButton);
    }
};

enum class Act { Enter, Escape, CloseBox, ClickYes, ClickNo, ClickOk };

TEST_F(MessageDialogsTest, MessageBoxCodes) {
    struct Case {
        unsigned type;
        bool startTicked;
        bool userToggles;
        Act act;
        int expected;
    };
    const Case cases[] = {
        {2, false, false, Act::Enter, 6},    {2, false, true, Act::Enter, 7},    {1, false, false, Act::Enter, 6},
        {1, true, false, Act::Enter, 7},     {2, false, false, Act::Escape, 8},  {2, true, false, Act::Escape, 9},
        {2, false, false, Act::CloseBox, 8}, {1, true, false, Act::CloseBox, 9}, {1, false, false, Act::ClickOk, 4},
        {1, false, true, Act::ClickOk, 5},   {2, true, true, Act::ClickYes, 6},  {2, false, false, Act::ClickNo, 8},
        {2, true, false, Act::ClickNo, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " ticked " << c.startTicked << " toggled "
                                        << c.userToggles << " act " << static_cast<int>(c.act));
        CdlgMessageBox box(c.type);
        box.SetMessage("Save the parameters?", "Parameters", c.startTicked);
        box.show();
        EXPECT_EQ(box.windowTitle(), QString("Parameters"));
        EXPECT_EQ(box.GetItemText(CdlgMessageBox::IDC_MESSAGE), "Save the parameters?");
        const bool yesNo = c.type == 2;
        EXPECT_EQ(box.IsItemVisible(CdlgMessageBox::IDC_YES), yesNo);
        EXPECT_EQ(box.IsItemVisible(CdlgMessageBox::IDC_NO), yesNo);
        EXPECT_EQ(box.IsItemVisible(CdlgMessageBox::IDC_OK), !yesNo);
        if (c.userToggles) Click(box, CdlgMessageBox::IDC_DONT_SHOW);
        switch (c.act) {
        case Act::Enter: QTest::keyClick(&box, Qt::Key_Return); break;
        case Act::Escape: QTest::keyClick(&box, Qt::Key_Escape); break;
        case Act::CloseBox: box.close(); break;
        case Act::ClickYes: Click(box, CdlgMessageBox::IDC_YES); break;
        case Act::ClickNo: Click(box, CdlgMessageBox::IDC_NO); break;
        case Act::ClickOk: Click(box, CdlgMessageBox::IDC_OK); break;
        }
        EXPECT_TRUE(box.HasEnded());
        EXPECT_EQ(box.Result(), c.expected);
        EXPECT_FALSE(box.isVisible());
    }
}

TEST_F(MessageDialogsTest, StrongEnablesYesOnlyWhileTicked) {
    CdlgMessageStrong strong("Firmware", "The drive will be erased.", "Keep the power on.", 2);
    strong.show();
    const int fullHeight = strong.MapDialogRect(QRect(0, 0, 336, 151)).height();
    EXPECT_EQ(strong.height(), fullHeight / 2);
    ASSERT_NE(strong.MessageLabel(), nullptr);
    EXPECT_EQ(strong.GetItemText(CdlgMessageStrong::IDC_MESSAGE), "The drive will be erased.");
    EXPECT_TRUE(strong.MessageLabel()->font().bold());
    EXPECT_EQ(strong.GetItemText(CdlgMessageStrong::IDC_DETAILS), "Keep the power on.");
    EXPECT_FALSE(strong.IsItemEnabled(CdlgMessageStrong::IDC_YES));
    EXPECT_FALSE(strong.IsItemVisible(CdlgMessageStrong::IDC_OK));

    QTest::keyClick(&strong, Qt::Key_Return);  // the default Yes is disabled: nothing happens
    EXPECT_FALSE(strong.HasEnded());
    Click(strong, CdlgMessageStrong::IDC_CONFIRM);
    EXPECT_TRUE(strong.IsItemEnabled(CdlgMessageStrong::IDC_YES));
    Click(strong, CdlgMessageStrong::IDC_CONFIRM);
    EXPECT_FALSE(strong.IsItemEnabled(CdlgMessageStrong::IDC_YES));

    const int half = strong.height();
    Click(strong, CdlgMessageStrong::IDC_DETAILS_OPEN);
    EXPECT_EQ(strong.height(), half * 2);
    EXPECT_FALSE(strong.IsItemEnabled(CdlgMessageStrong::IDC_DETAILS_OPEN));
    Click(strong, CdlgMessageStrong::IDC_DETAILS_CLOSE);
    EXPECT_EQ(strong.height(), half);
    EXPECT_TRUE(strong.IsItemEnabled(CdlgMessageStrong::IDC_DETAILS_OPEN));

    Click(strong, CdlgMessageStrong::IDC_CONFIRM);
    QTest::keyClick(&strong, Qt::Key_Return);
    EXPECT_EQ(strong.Result(), 6);

    struct Case {
        int type;
        Act act;
        int expected;
    };
    for (const Case& c : {Case{2, Act::ClickNo, 8}, Case{2, Act::Escape, IDCANCEL}, Case{2, Act::CloseBox, IDCANCEL},
                          Case{1, Act::ClickOk, 4}}) {
        CdlgMessageStrong other("Firmware", "Message", "", c.type);
        other.show();
        EXPECT_EQ(other.IsItemVisible(CdlgMessageStrong::IDC_CONFIRM), c.type == 2);
        if (c.act == Act::ClickNo) Click(other, CdlgMessageStrong::IDC_NO);
        if (c.act == Act::ClickOk) Click(other, CdlgMessageStrong::IDC_OK);
        if (c.act == Act::Escape) QTest::keyClick(&other, Qt::Key_Escape);
        if (c.act == Act::CloseBox) other.close();
        EXPECT_EQ(other.Result(), c.expected);
    }
}

TEST_F(MessageDialogsTest, DetailsOpensCollapsedAndToggles) {
    CdlgMessageDetails details("Write error", "Write error on 'MaxTorque'", "(-306): node busy", 2);
    details.show();
    const QRect button = details.GetItem(CdlgMessageDetails::IDC_DETAILS_BUTTON)->geometry();
    EXPECT_FALSE(details.IsExpanded());
    EXPECT_EQ(details.height(), button.y() + button.height() + 8);
    EXPECT_EQ(details.GetItemText(CdlgMessageDetails::IDC_DETAILS_BUTTON), "Details");
    EXPECT_EQ(details.windowTitle(), QString("Write error"));
    EXPECT_EQ(details.GetItemText(CdlgMessageDetails::IDC_DETAILS), "(-306): node busy");
    const int width = details.width();

    Click(details, CdlgMessageDetails::IDC_DETAILS_BUTTON);
    EXPECT_TRUE(details.IsExpanded());
    EXPECT_EQ(details.height(), details.FullHeight());
    EXPECT_EQ(details.GetItemText(CdlgMessageDetails::IDC_DETAILS_BUTTON), "Close details");
    Click(details, CdlgMessageDetails::IDC_DETAILS_BUTTON);
    EXPECT_EQ(details.height(), details.CollapsedHeight());
    EXPECT_EQ(details.width(), width);

    QTest::keyClick(&details, Qt::Key_Return);
    EXPECT_EQ(details.Result(), IDOK);
    CdlgMessageDetails escaped("t", "m", "d", 0);
    escaped.show();
    QTest::keyClick(&escaped, Qt::Key_Escape);
    EXPECT_EQ(escaped.Result(), IDCANCEL);
}

TEST_F(MessageDialogsTest, MessageNBAnswersAndPictures) {
    struct Case {
        int id;
        int expected;
    };
    for (const Case& c : {Case{IDOK, IDOK}, Case{CDlgMessageNB::IDC_WRITE_ONLY, 6}, Case{IDCANCEL, IDCANCEL}}) {
        CDlgMessageNB nb;
        nb.m_strMessage = "The motor changed.";
        nb.m_nIconKind = 48;
        nb.show();
        EXPECT_EQ(nb.windowTitle(), QString("Write"));
        EXPECT_EQ(nb.GetItemText(CDlgMessageNB::IDC_TEXT), "The motor changed.");
        Click(nb, c.id);
        EXPECT_EQ(nb.Result(), c.expected);
    }
    for (int kind : {16, 48, 64, 0}) {
        CDlgMessageNB nb;
        nb.m_nIconKind = kind;
        nb.Create();
        const QLabel* picture = nb.Item<QLabel>(CDlgMessageNB::IDC_PICTURE);
        EXPECT_EQ(picture->pixmap().isNull(), kind == 0) << kind;
        if (kind) {
            EXPECT_EQ(picture->pixmap().size(), QSize(32, 32));
        }
    }
}

TEST_F(MessageDialogsTest, SafePlcHelpStaysOpen) {
    std::string topic;
    CDlgMsgSafePlc::SetHelpHooks([] { return std::string("Servo.chm"); }, [&](const std::string& t) { topic = t; });
    CDlgMsgSafePlc safe(1, "Force command", "The drive is enabled.");
    safe.show();
    EXPECT_EQ(safe.GetItemText(CDlgMsgSafePlc::IDC_TITLE), "Force command");
    EXPECT_EQ(safe.GetItemText(CDlgMsgSafePlc::IDC_TEXT), "The drive is enabled.");
    Click(safe, CDlgMsgSafePlc::IDC_HELP_BUTTON);
    EXPECT_EQ(topic, "Servo.chm::/ID_SEZ_SystemManager.html#ID_PAR_SafetyCondition");
    EXPECT_FALSE(safe.HasEnded());
    QTest::keyClick(&safe, Qt::Key_Escape);
    EXPECT_EQ(safe.Result(), IDCANCEL);
    CDlgMsgSafePlc::SetHelpHooks(nullptr, nullptr);
}

TEST_F(MessageDialogsTest, ProcessingWindowAbortAsksAndWorkerDrivesIt) {
    auto script = std::make_shared<platform::ScriptedPrompt>();
    platform::ScopedPromptHandler scoped(script);
    CDlgOp op("Export");
    op.CreateAndShow();
    EXPECT_EQ(op.windowTitle(), QString("Export... please wait"));
    EXPECT_EQ(op.GetItemText(CDlgOp::IDC_STATUS), "Processing...");
    EXPECT_EQ(op.GetProgressPos(CDlgOp::IDC_PROGRESS), 0);

    op.SetProgressRange(CDlgOp::IDC_PROGRESS, 0, 200);
    op.SetStatusText("Reading MaxTorque");
    const platform::WindowHandle handle = op.GetSafeHwnd();
    std::thread worker([handle] { platform::postMessage(handle, CDlgOp::WM_OP_PROGRESS, 120, 0); });
    worker.join();
    ASSERT_TRUE(ui::test::WaitFor([&] { return op.GetProgressPos(CDlgOp::IDC_PROGRESS) == 120; }));
    EXPECT_EQ(op.GetItemText(CDlgOp::IDC_STATUS), "Reading MaxTorque");

    script->answer(platform::IDNO);
    Click(op, IDCANCEL);
    EXPECT_TRUE(op.isVisible());
    ASSERT_EQ(script->count(), 1u);
    const platform::PromptRequest asked = script->records()[0].request;
    EXPECT_EQ(asked.text, "Abort all pending operations; confirm?");
    EXPECT_EQ(asked.caption, "Close");
    EXPECT_EQ(asked.flags, platform::MB_YESNO | platform::MB_ICONWARNING);

    script->answer(platform::IDYES);
    QTest::keyClick(&op, Qt::Key_Escape);
    EXPECT_FALSE(op.isVisible());
    EXPECT_EQ(op.Result(), IDCANCEL);

    CDlgOp closing("Download");
    closing.CreateAndShow();
    platform::postMessage(closing.GetSafeHwnd(), CDlgOp::WM_OP_PROGRESS, 0, 1);
    ASSERT_TRUE(ui::test::WaitFor([&] { return !closing.isVisible(); }));
    EXPECT_EQ(closing.Result(), IDOK);
    EXPECT_EQ(script->count(), 2u);
}

// The Qt prompt handler runs the real dialogs; the modal hook plays the user instead of a modal loop.
TEST_F(MessageDialogsTest, QtPromptHandlerRunsEachDialogWithItsCodes) {
    ui::QtMessageLoop::Instance();
    platform::ScopedPromptHandler scoped(std::make_shared<QtPromptHandler>());
    struct Case {
        platform::PromptRequest request;
        int expectedTemplate;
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
        int seenTemplate = 0;
        ui::Dialog::SetModalHook([&](ui::Dialog& d) {
            seenTemplate = d.TemplateId();
            d.show();
            for (int id : c.clicks) Click(d, id);
            return d.Result();
        });
        EXPECT_EQ(platform::ask(c.request), c.expected);
        EXPECT_EQ(seenTemplate, c.expectedTemplate);
    }
    ui::Dialog::SetModalHook(nullptr);
}

TEST_F(MessageDialogsTest, SystemMessageBoxButtonsAndAnswers) {
    using platform::IDCANCEL;
    struct Case {
        unsigned flags;
        std::vector<int> answers;  // in button order
        int defaultAnswer;
        bool escapes;  // Esc answers (Cancel, or Ok alone)
        QMessageBox::Icon icon;
    };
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
        for (size_t i = 0; i < c.answers.size(); ++i) {
            QtPromptHandler::SystemBox box = QtPromptHandler::BuildSystemMessageBox(request);
            ASSERT_EQ(box.answers.size(), c.answers.size());
            EXPECT_EQ(box.box->text(), QString("Remove all variables; confirm?"));
            EXPECT_EQ(box.box->windowTitle(), QString("Watch variables"));
            EXPECT_EQ(box.box->icon(), c.icon);
            EXPECT_EQ(box.box->escapeButton() != nullptr, c.escapes);
            for (const auto& [button, answer] : box.answers) {
                if (answer == c.defaultAnswer) {
                    EXPECT_EQ(box.box->defaultButton(), button);
                }
            }
            box.answers[i].first->click();
            EXPECT_EQ(box.Answer(), c.answers[i]);
        }
    }
}

TEST_F(MessageDialogsTest, ScriptedAnswererAnswersEveryDialogWithoutAModalLoop) {
    auto script = std::make_shared<platform::ScriptedPrompt>();
    platform::ScopedPromptHandler scoped(script);
    using K = platform::PromptKind;
    const std::pair<K, int> kinds[] = {{K::SystemMessageBox, platform::IDYES},
                                       {K::MessageBox, 7},
                                       {K::MessageDetails, IDOK},
                                       {K::MessageStrong, 8},
                                       {K::MessageNB, 6},
                                       {K::MsgSafePlc, IDCANCEL}};
    for (const auto& [kind, answer] : kinds) script->answer(answer);
    for (const auto& [kind, answer] : kinds) {
        platform::PromptRequest r;
        r.kind = kind;
        r.text = "question";
        EXPECT_EQ(platform::ask(r), answer);
    }
    EXPECT_EQ(script->count(), std::size(kinds));
    EXPECT_EQ(script->unscriptedCount(), 0u);

    // A worker's prompt is answered on the GUI thread while the worker waits.
    script->answer(platform::kMessageNoChecked);
    std::atomic<int> workerAnswer{0};
    std::thread worker([&] { workerAnswer = platform::askMessageBox(2, "Overwrite?", "File", false); });
    EXPECT_TRUE(ui::test::WaitFor([&] { return workerAnswer.load() != 0; }));
    worker.join();
    EXPECT_EQ(workerAnswer.load(), platform::kMessageNoChecked);
    EXPECT_EQ(script->records().back().thread, std::this_thread::get_id());
    EXPECT_EQ(script->records().back().request.kind, platform::PromptKind::MessageBox);
}

// F1 opens the disconnection topic of the device kind's help and leaves the dialog open.
TEST_F(MessageDialogsTest, ConnectRetryF1OpensTheKindsTopic) {
    QTemporaryDir root;
    const std::filesystem::path program = std::filesystem::path(root.path().toStdString()) / "program",
                                help = program / "Help" / "1033";
    for (const char* book : {"SolvaneHV", "TeskDrive"}) std::filesystem::create_directories(help / book);
    platform::ReleaseProgramFolders();
    platform::SetProgramFolder(program.string());
    platform::InitProgramFolders();
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
    std::vector<std::string> opened;
    SetHelpOpener([&opened](const std::string& page) { opened.push_back(page); });
    const std::string family = (help / "SolvaneHV" / "ch08s06.html").string(),
                      other = (help / "TeskDrive" / "ID_SECT_Sconnessione.html").string();
    const std::pair<int, std::string> cases[] = {{1, family}, {7, family}, {8, family}, {4, other}, {10, other}};
    for (const auto& [kind, page] : cases) {
        SCOPED_TRACE(kind);
        opened.clear();
        CDlgConnectRetry dialog(false, nullptr, kind);
        dialog.show();
        QTest::keyClick(dialog.GetItem(CDlgConnectRetry::IDC_OFFLINE), Qt::Key_F1);
        EXPECT_EQ(opened, std::vector<std::string>{page});
        EXPECT_FALSE(dialog.HasEnded());
    }
    SetHelpOpener(nullptr);
    ::unsetenv("LC_ALL");
    platform::ReleaseProgramFolders();
}

TEST_F(MessageDialogsTest, ConnectRetryAnswers) {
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
        script->answer({platform::IDNO, platform::IDYES});
        Click(dialog, CDlgConnectRetry::IDC_CLOSE);
        EXPECT_FALSE(dialog.HasEnded());
        Click(dialog, CDlgConnectRetry::IDC_CLOSE);
        EXPECT_EQ(dialog.Result(), platform::kConnectClose);
        const auto records = script->records();
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].request.text, "Exit program!");
        EXPECT_EQ(records[0].request.caption, "Solvane DE Rodar");
        EXPECT_EQ(records[0].request.flags, platform::MB_YESNO | platform::MB_ICONQUESTION | platform::MB_DEFBUTTON2);
    }
}

TEST_F(MessageDialogsTest, SafeStateButtonsFollowTheOptions) {
    struct Case {
        const char* what;
        bool force, safePlc, canReach;
        int safeButton;  // 0: no button starts the procedure
        const char* first;
        const char* second;
        bool firstShown, secondShown;
        const char* message;
    };
    const char* reach = "Reach a safe state";
    const char* forceText = "Force command without any safe conditions";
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
        if (c.safeButton) {
            EXPECT_EQ(dialog.SafeButton(), c.safeButton);
        }
        // The other button forces the command.
        const int other =
            dialog.SafeButton() == CDlgSysSafePlc::IDC_FIRST ? CDlgSysSafePlc::IDC_FORCE : CDlgSysSafePlc::IDC_FIRST;
        dialog.SendCommand(other, ui::BN_CLICKED);
        EXPECT_EQ(dialog.Result(), platform::kSafeStateForce);
    }
}

TEST_F(MessageDialogsTest, SafeStateProcedureSteps) {
    std::vector<int> results;
    int steps = 0, aborts = 0;
    auto makeProcedure = [&] {
        platform::SafeStateProcedure p;
        p.safePlcProcedure = true;
        p.showForceButton = true;
        p.step = [&](std::string& error) {
            const int r = results.at(static_cast<size_t>(steps++));
            if (r != platform::SafeStateProcedure::kReached && r != platform::SafeStateProcedure::kInProgress)
                error = "Drive error " + std::to_string(r);
            return r;
        };
        p.abort = [&] { ++aborts; };
        return p;
    };
    auto tick = [](CDlgSysSafePlc& d) { d.SendMessage(platform::WM_TIMER, CDlgSysSafePlc::kStepTimer); };
    {
        // Two steps in progress, then reached.
        results = {14, 14, 0};
        steps = 0;
        CDlgSysSafePlc dialog("Save", makeProcedure());
        dialog.show();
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
        QCoreApplication::processEvents();
        const int height = dialog.height();
        Click(dialog, CDlgSysSafePlc::IDC_FIRST);
        tick(dialog);
        EXPECT_FALSE(dialog.ProcedureRunning());
        EXPECT_TRUE(dialog.IsItemVisible(CDlgSysSafePlc::IDC_ERROR));
        EXPECT_EQ(dialog.GetItemText(CDlgSysSafePlc::IDC_ERROR), "Drive error 8");
        const int grown = dialog.height();
        EXPECT_GT(grown, height);
        tick(dialog);  // a stopped procedure takes no more steps
        EXPECT_EQ(steps, 2);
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
        EXPECT_TRUE(ui::test::WaitFor([&] { return dialog.ProcedureRunning(); }));
        EXPECT_EQ(steps, 1);
        dialog.Abort();
        EXPECT_EQ(aborts, 2);
    }
}

TEST_F(MessageDialogsTest, WithdrawnSafeStatePromptAbortsTheRunningProcedure) {
    ui::QtMessageLoop::Instance();
    platform::ScopedPromptHandler scoped(std::make_shared<QtPromptHandler>());
    std::atomic<int> steps{0}, aborts{0};
    platform::PromptRequest request;
    request.kind = platform::PromptKind::SysSafePlc;
    request.caption = "Save";
    request.safeState.dontAskSafety = true;
    request.safeState.step = [&](std::string&) {
        ++steps;
        return platform::SafeStateProcedure::kInProgress;
    };
    request.safeState.abort = [&] { ++aborts; };
    std::atomic<int> answer{0};
    std::thread worker([&] { answer = platform::ask(request, std::chrono::milliseconds(300)); });
    EXPECT_TRUE(ui::test::WaitFor([&] { return answer.load() != 0 && aborts.load() == 1; }, 10000));
    worker.join();
    EXPECT_EQ(answer.load(), platform::kSafeStateAbort);
    EXPECT_GE(steps.load(), 1);
    EXPECT_EQ(aborts.load(), 1);
}

}  // namespace
