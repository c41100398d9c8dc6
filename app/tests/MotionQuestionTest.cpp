// Questions whose Yes moves a motor: the real dialogs under the Qt prompt handler, played with the
// keyboard, the close box, silence and a worker's time-out; the answer each gives and whether its
// "Don't show this message again" tick may be stored.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <chrono>
#include <thread>

#include "app/DlgSysSafePlc.h"
#include "app/QtPromptHandler.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "testsupport/gui/GuiTest.h"
#include "widgets/DlgMessageBox.h"
#include "widgets/DlgMsgSafePlc.h"

namespace {

using namespace app;
using namespace platform;
using widgets::CdlgMessageBox;

// Runs a table of questions: a row becomes a PromptRequest, one act is played on it, and both the
// returned code and the verdict on storing the tick are compared with the row. The suite's dialogs
// are played through the static modal hook of ui::Dialog, which shows the window, acts and hands
// back its result; the system box is built and polled directly. Silence and time-outs go through
// ask() for all kinds of question, the time-out from a worker thread while this thread keeps
// waiting. A second test looks at the default buttons themselves and saves pictures.
enum class Act { Enter, Escape, Close, Unattended, TimeOut, YesTicked, NoTicked };

constexpr const char* ActName(Act act) {
    switch (act) {
    case Act::Enter: return "Enter";
    case Act::Escape: return "Escape";
    case Act::Close: return "close box";
    case Act::Unattended: return "unattended";
    case Act::TimeOut: return "time-out";
    case Act::YesTicked: return "Yes with tick";
    case Act::NoTicked: return "No with tick";
    }
    // Reached only by a value outside the enum; the switch has a case for each act.
    return "";
}

// The type is set for the suite's message box and the callbacks for the safe-state choice; other
// kinds keep 0 and the defaults. Table rows pass their own flags, often 0, in place of the default
// ones.
PromptRequest Question(PromptKind kind, bool motion, unsigned flags = MB_YESNO | MB_ICONWARNING) {
    PromptRequest request;
    request.kind = kind;
    request.caption = "Function generator";
    request.text = "The motor will move. Start the movement?";
    request.flags = flags;
    request.type = kind == PromptKind::MessageBox ? kMessageTypeYesNo : 0;
    request.motion = motion;
    if (kind == PromptKind::SysSafePlc) {
        request.safeState.showForceButton = true;
        // The step never reports an end, so the answer cannot come from a finished procedure, only
        // from the act or the time-out.
        request.safeState.step = [](std::string&) { return SafeStateProcedure::kInProgress; };
        request.safeState.abort = [] {};
    }
    return request;
}

// Sends the key where a user's key press would land, the focused control. Without focus, or with
// the focus in another window, the key goes to the window itself, so the act is not lost when the
// desktop withholds activation.
void PressKey(QWidget& window, Qt::Key key) {
    QWidget* target = QApplication::focusWidget();
    if (!target || target->window() != &window) target = &window;
    QTest::keyClick(target, key);
}

class MotionQuestionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testsupport::App(); }
    // The hook is static and outlives the test that set it; left in place, it would play an old
    // act on the next dialog.
    void TearDown() override { ui::Dialog::SetModalHook(nullptr); }

    // Plays the act on the suite's own dialog that the Qt handler shows.
    static int PlayDialog(const PromptRequest& request, Act act) {
        // The act is captured by value because the hook stays installed after this function has
        // returned, until TearDown or the next row replaces it.
        ui::Dialog::SetModalHook([act](ui::Dialog& d) {
            d.show();
            d.activateWindow();
            // Showing and activating are handled as events, so they are processed before a key
            // looks for the focused control.
            QCoreApplication::processEvents();
            switch (act) {
            case Act::Enter: PressKey(d, Qt::Key_Return); break;
            case Act::Escape: PressKey(d, Qt::Key_Escape); break;
            case Act::Close: d.close(); break;
            case Act::YesTicked:
            case Act::NoTicked:
                // The tick comes before the button, since the button ends the dialog. The click
                // toggles, so these two acts belong to rows that start unticked; with a tick set
                // at the start it would be removed.
                QTest::mouseClick(d.Item<QAbstractButton>(CdlgMessageBox::IDC_DONT_SHOW), Qt::LeftButton);
                QTest::mouseClick(
                    d.Item<QAbstractButton>(act == Act::YesTicked ? CdlgMessageBox::IDC_YES : CdlgMessageBox::IDC_NO),
                    Qt::LeftButton);
                break;
            default: break;
            }
            // A withdrawn prompt ends meanwhile.
            testsupport::WaitFor([&] { return d.HasEnded(); });
            return d.Result();
        });
        return ask(request);
    }

    // Plays the act on the system message box.
    static int PlaySystemBox(const PromptRequest& request, Act act) {
        // The modal hook reaches ui::Dialog windows only, so this box is shown without a modal
        // loop and its answer read afterwards.
        QtPromptHandler::SystemBox box = QtPromptHandler::BuildSystemMessageBox(request);
        box.box->show();
        box.box->activateWindow();
        QCoreApplication::processEvents();
        switch (act) {
        case Act::Enter: PressKey(*box.box, Qt::Key_Return); break;
        case Act::Escape: PressKey(*box.box, Qt::Key_Escape); break;
        case Act::Close: box.box->close(); break;
        default: break;
        }
        // Closing may hide the box without a clicked button being recorded, so either sign ends
        // the wait. Answer() then turns the outcome into an ID code.
        testsupport::WaitFor([&] { return box.box->clickedButton() != nullptr || !box.box->isVisible(); }, 1000);
        return box.Answer();
    }

    // A worker's bounded question that nobody answers.
    static int TimeOut(const PromptRequest& request) {
        ui::Dialog::SetModalHook([](ui::Dialog& d) {
            d.show();
            // The limit is far above the 200 ms given to ask(), so the dialog should end by the
            // question's own time-out and not by this wait.
            testsupport::WaitFor([&] { return d.HasEnded(); }, 10000);
            return d.Result();
        });
        std::atomic<bool> done{false};
        int answer = -1;
        // Qt widgets belong to the GUI thread, so the question is asked elsewhere and this thread
        // waits in WaitFor. Joining at once would block the very thread that has to show the
        // dialog.
        std::thread worker([&] {
            answer = ask(request, std::chrono::milliseconds(200));
            done = true;
        });
        testsupport::WaitFor([&] { return done.load(); }, 10000);
        // The answer is a plain int: the worker writes it before setting the flag, and join()
        // comes before it is read here.
        worker.join();
        return answer;
    }
};

// One question, the act played on it and the outcome. The answer is in the codes of its kind:
// kMessage values for the suite's box, ID values for the system box and the forcing question,
// kSafeStateAbort for the safe-state choice.
struct Row {
    PromptKind kind;
    unsigned flags;
    bool motion;
    bool initialTick;
    Act act;
    int answer;
    bool stored;  // the tick the caller may keep
};

constexpr unsigned kYesNo = MB_YESNO | MB_ICONWARNING;
// With a Cancel button present, a motion question must still answer IDNO to Enter, Escape and
// silence, not IDCANCEL.
constexpr unsigned kYesNoCancel = MB_YESNOCANCEL | MB_ICONWARNING;
using K = PromptKind;

// With motion set, Yes with tick gives kMessageYesChecked and may be stored, while No with tick
// gives kMessageNoChecked and may not: a stored No would not be a consent to move. A tick set at
// the start shows in the answer when the user leaves the dialog, as in Enter giving
// kMessageNoChecked, but silence and time-out give the bare kMessageNo.
const Row kRows[] = {
    // The suite's message box, without and with the tick set at the start.
    {K::MessageBox, 0, true, false, Act::Enter, kMessageNo, false},
    {K::MessageBox, 0, true, false, Act::Escape, kMessageNo, false},
    {K::MessageBox, 0, true, false, Act::Close, kMessageNo, false},
    {K::MessageBox, 0, true, false, Act::Unattended, kMessageNo, false},
    {K::MessageBox, 0, true, false, Act::TimeOut, kMessageNo, false},
    {K::MessageBox, 0, true, false, Act::YesTicked, kMessageYesChecked, true},
    {K::MessageBox, 0, true, false, Act::NoTicked, kMessageNoChecked, false},
    {K::MessageBox, 0, true, true, Act::Enter, kMessageNoChecked, false},
    {K::MessageBox, 0, true, true, Act::Escape, kMessageNoChecked, false},
    {K::MessageBox, 0, true, true, Act::Close, kMessageNoChecked, false},
    {K::MessageBox, 0, true, true, Act::Unattended, kMessageNo, false},
    {K::MessageBox, 0, true, true, Act::TimeOut, kMessageNo, false},
    // The same box without the mark: Enter is Yes, and a ticked No is a stored tick.
    {K::MessageBox, 0, false, false, Act::Enter, kMessageYes, false},
    {K::MessageBox, 0, false, false, Act::NoTicked, kMessageNoChecked, true},
    // The system message box.
    {K::SystemMessageBox, kYesNo, true, false, Act::Enter, IDNO, false},
    {K::SystemMessageBox, kYesNo, true, false, Act::Escape, IDNO, false},
    {K::SystemMessageBox, kYesNo, true, false, Act::Close, IDNO, false},
    {K::SystemMessageBox, kYesNo, true, false, Act::Unattended, IDNO, false},
    {K::SystemMessageBox, kYesNo, true, false, Act::TimeOut, IDNO, false},
    {K::SystemMessageBox, kYesNoCancel, true, false, Act::Enter, IDNO, false},
    {K::SystemMessageBox, kYesNoCancel, true, false, Act::Escape, IDNO, false},
    {K::SystemMessageBox, kYesNoCancel, true, false, Act::Unattended, IDNO, false},
    {K::SystemMessageBox, kYesNo, false, false, Act::Enter, IDYES, false},
    // The forcing question and the safe-state choice.
    {K::MsgSafePlc, 0, true, false, Act::Enter, IDCANCEL, false},
    {K::MsgSafePlc, 0, true, false, Act::Escape, IDCANCEL, false},
    {K::MsgSafePlc, 0, true, false, Act::Close, IDCANCEL, false},
    {K::MsgSafePlc, 0, true, false, Act::Unattended, IDCANCEL, false},
    {K::MsgSafePlc, 0, true, false, Act::TimeOut, IDCANCEL, false},
    {K::SysSafePlc, 0, true, false, Act::Enter, kSafeStateAbort, false},
    {K::SysSafePlc, 0, true, false, Act::Escape, kSafeStateAbort, false},
    {K::SysSafePlc, 0, true, false, Act::Close, kSafeStateAbort, false},
    {K::SysSafePlc, 0, true, false, Act::Unattended, kSafeStateAbort, false},
    {K::SysSafePlc, 0, true, false, Act::TimeOut, kSafeStateAbort, false},
    // Without the mark Enter confirms the forcing question.
    {K::MsgSafePlc, 0, false, false, Act::Enter, IDOK, false},
};

TEST_F(MotionQuestionTest, EveryWayOutOfAMotionQuestionIsNo) {
    ui::QtMessageLoop::Instance();
    platform::ScopedPromptHandler scoped(std::make_shared<QtPromptHandler>());
    for (const Row& row : kRows) {
        PromptRequest request = Question(row.kind, row.motion, row.flags);
        request.dontShowAgain = row.initialTick;
        SCOPED_TRACE(strprintf("%s%s%s, %s", promptKindName(row.kind), row.motion ? " (motion)" : "",
                               row.initialTick ? " ticked" : "", ActName(row.act)));
        int answer = -1;
        // Silence and time-out are sorted out before the kind is looked at, because they go
        // through ask() for the system box as well.
        if (row.act == Act::Unattended) {
            // A test that scripted nothing gets the unattended answer.
            auto script = std::make_shared<ScriptedPrompt>();
            script->allowUnanswered();
            // Stands in front of the Qt handler for this one question; its scope ends with the
            // branch, so the next row meets the real dialogs again.
            platform::ScopedPromptHandler silent(script);
            answer = ask(request);
        } else if (row.act == Act::TimeOut) {
            answer = TimeOut(request);
        } else if (row.kind == K::SystemMessageBox) {
            answer = PlaySystemBox(request, row.act);
        } else {
            answer = PlayDialog(request, row.act);
        }
        EXPECT_EQ(answer, row.answer);
        EXPECT_EQ(isDontShowAgainAnswer(request, answer), row.stored);
        if (row.motion) {
            // Ties Enter to silence: the button Enter would press must carry the same answer that
            // an unattended question gets.
            EXPECT_EQ(defaultButton(request), defaultAnswer(request));
        }
    }
}

// Reads the default buttons without playing an act, so a wrong one is found even where focus would
// hide it from the Enter rows.
TEST_F(MotionQuestionTest, TheDefaultButtonIsNo) {
    PromptRequest request = Question(K::MessageBox, true);
    CdlgMessageBox dialog(kMessageTypeYesNo);
    dialog.SetMessage(request.text, request.caption, false);
    dialog.SetMotion(true);
    dialog.show();
    QCoreApplication::processEvents();
    auto* no = dialog.Item<QPushButton>(CdlgMessageBox::IDC_NO);
    ASSERT_NE(no, nullptr);
    EXPECT_TRUE(no->isDefault());
    EXPECT_EQ(dialog.GetDefID(), CdlgMessageBox::IDC_NO);
    const QString path = testsupport::SaveShot(dialog, "CdlgMessageBox_motion");
    // A size above 0 shows that the picture was really written; the path is printed if not.
    EXPECT_GT(QFileInfo(path).size(), 0) << path.toStdString();

    QtPromptHandler::SystemBox box = QtPromptHandler::BuildSystemMessageBox(Question(K::SystemMessageBox, true));
    // The answers pair a button with its ID code. The button for IDNO must be both the default,
    // taken by Enter, and the escape button, taken by Escape and the close box.
    for (const auto& [button, answer] : box.answers) {
        if (answer == IDNO) {
            EXPECT_EQ(box.box->defaultButton(), button);
            EXPECT_EQ(box.box->escapeButton(), button);
        }
    }
    box.box->show();
    QCoreApplication::processEvents();
    EXPECT_GT(QFileInfo(testsupport::SaveShot(*box.box, "SystemMessageBox_motion")).size(), 0);

    // The safe-state choice: without the safe-PLC option its first button forces; Abort takes Enter.
    const PromptRequest safe = Question(K::SysSafePlc, true);
    CDlgSysSafePlc choice("Erase the PLC program", safe.safeState);
    choice.SetMotion(true);
    choice.show();
    QCoreApplication::processEvents();
    // IDCANCEL is the button here; the table expects kSafeStateAbort as the answer when Enter
    // presses it.
    EXPECT_EQ(choice.GetDefID(), IDCANCEL);
    EXPECT_TRUE(choice.Item<QPushButton>(IDCANCEL)->isDefault());
    EXPECT_GT(QFileInfo(testsupport::SaveShot(choice, "CDlgSysSafePlc_motion")).size(), 0);
}

}  // namespace
