/*
 * Checks the prompts put to a user: which answers a dialog offers, what Enter gives, and what is
 * taken when nobody answers. A request goes to the installed PromptHandler, on that handler's
 * thread if it had a message loop when installed, otherwise on the asking thread; with no handler
 * the console reports the unattended answer. ScriptedPrompt supplies prepared answers and records
 * the prompts, while ModalPrompt and Blocking imitate a dialog that stays open. The handler is
 * shared by the whole process, so a test that installs one has to put back or clear it before the
 * next test runs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/Event.h"
#include "platform/Messages.h"
#include "platform/UserPrompt.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Builds a request with a fixed text that the console check searches for. The type selects the
// buttons of the program's own boxes, while a SystemMessageBox takes them from the flags.
PromptRequest request(PromptKind kind, int type = 0, unsigned flags = MB_OK, bool dontShowAgain = false) {
    PromptRequest r;
    r.kind = kind;
    r.type = type;
    r.flags = flags;
    r.dontShowAgain = dontShowAgain;
    r.text = "question";
    return r;
}

}  // namespace

TEST(UserPrompt, AnswersDefaultButtonsAndUnattendedAnswersOfEveryDialog) {
    struct Case {
        const char* name;
        PromptRequest request;
        std::vector<int> answers;
        int byEnter;     // the default button a person presses with Enter
        int unattended;  // what nobody answering takes
        const char* console;
    };
    // Putting the procedure first moves only the Enter answer, from kSafeStateForce to
    // kSafeStateReached. The unattended answer stays kSafeStateAbort.
    PromptRequest safePlcFirst = request(PromptKind::SysSafePlc);
    safePlcFirst.safeState.safePlcProcedure = true;
    // Motion questions: whatever the caller's default button, Enter and silence take the No.
    const auto motion = [](PromptRequest r) {
        r.motion = true;
        return r;
    };
    // Where the program's own boxes carry a tick, the code of a button is one higher with the tick
    // set: 4 and 5 for OK, 6 and 7 for Yes, 8 and 9 for No. A ticked Yes/No box thus gives 7 on
    // Enter but still 8 when unattended, and the motion variant gives 8 for both because a No
    // there carries no tick.
    const Case cases[] = {
        {"motion MB_YESNO",
         motion(request(PromptKind::SystemMessageBox, 0, MB_YESNO | MB_ICONWARNING)),
         {IDYES, IDNO},
         IDNO,
         IDNO,
         "No"},
        {"motion MB_YESNOCANCEL",
         motion(request(PromptKind::SystemMessageBox, 0, MB_YESNOCANCEL)),
         {IDYES, IDNO, IDCANCEL},
         IDNO,
         IDNO,
         "No"},
        {"motion message box ticked",
         motion(request(PromptKind::MessageBox, kMessageTypeYesNo, 0, true)),
         {6, 7, 8, 9},
         8,
         8,
         "No"},
        {"motion strong", motion(request(PromptKind::MessageStrong, kMessageTypeYesNo)), {6, 8, IDCANCEL}, 8, 8, "No"},
        {"motion forcing question",
         motion(request(PromptKind::MsgSafePlc)),
         {IDOK, IDCANCEL},
         IDCANCEL,
         IDCANCEL,
         "Cancel"},
        {"motion safe state, procedure first",
         motion(safePlcFirst),
         {1, 1057, 2},
         kSafeStateAbort,
         kSafeStateAbort,
         "Abort the command"},
        {"MB_OK", request(PromptKind::SystemMessageBox, 0, MB_OK | MB_ICONHAND), {IDOK}, IDOK, IDOK, "OK"},
        {"MB_YESNO",
         request(PromptKind::SystemMessageBox, 0, MB_YESNO | MB_ICONWARNING),
         {IDYES, IDNO},
         IDYES,
         IDNO,
         "No"},
        {"MB_YESNO second default",
         request(PromptKind::SystemMessageBox, 0, MB_YESNO | MB_DEFBUTTON2),
         {IDYES, IDNO},
         IDNO,
         IDNO,
         "No"},
        {"MB_YESNOCANCEL",
         request(PromptKind::SystemMessageBox, 0, MB_YESNOCANCEL | MB_DEFBUTTON3),
         {IDYES, IDNO, IDCANCEL},
         IDCANCEL,
         IDCANCEL,
         "Cancel"},
        {"MB_YESNOCANCEL first default",
         request(PromptKind::SystemMessageBox, 0, MB_YESNOCANCEL),
         {IDYES, IDNO, IDCANCEL},
         IDYES,
         IDCANCEL,
         "Cancel"},
        {"MB_ABORTRETRYIGNORE",
         request(PromptKind::SystemMessageBox, 0, MB_ABORTRETRYIGNORE | MB_DEFBUTTON2),
         {IDABORT, IDRETRY, IDIGNORE},
         IDRETRY,
         IDABORT,
         "Abort"},
        {"MB_OKCANCEL",
         request(PromptKind::SystemMessageBox, 0, MB_OKCANCEL),
         {IDOK, IDCANCEL},
         IDOK,
         IDCANCEL,
         "Cancel"},
        {"MB_RETRYCANCEL",
         request(PromptKind::SystemMessageBox, 0, MB_RETRYCANCEL),
         {IDRETRY, IDCANCEL},
         IDRETRY,
         IDCANCEL,
         "Cancel"},
        {"unknown button type", request(PromptKind::SystemMessageBox, 0, 0xE), {IDOK}, IDOK, IDOK, "OK"},
        {"message box Yes/No", request(PromptKind::MessageBox, kMessageTypeYesNo), {6, 7, 8, 9}, 6, 8, "No"},
        {"message box Yes/No ticked",
         request(PromptKind::MessageBox, kMessageTypeYesNo, 0, true),
         {6, 7, 8, 9},
         7,
         8,
         "No"},
        // Enter ends an Ok box like Yes and Esc like No, so those codes can come back too.
        {"message box Ok", request(PromptKind::MessageBox, kMessageTypeOk), {4, 5, 6, 7, 8, 9}, 4, 4, "OK"},
        {"message box Ok ticked",
         request(PromptKind::MessageBox, kMessageTypeOk, 0, true),
         {4, 5, 6, 7, 8, 9},
         5,
         4,
         "OK"},
        {"details", request(PromptKind::MessageDetails, 1), {IDOK, IDCANCEL}, IDOK, IDOK, "OK"},
        {"strong Yes/No", request(PromptKind::MessageStrong, kMessageTypeYesNo), {6, 8, IDCANCEL}, 8, 8, "No"},
        {"strong Ok", request(PromptKind::MessageStrong, 1), {4, IDCANCEL}, 4, 4, "OK"},
        {"write question",
         request(PromptKind::MessageNB, kIconKindWarning),
         {IDOK, kMessageWriteOnly, IDCANCEL},
         IDOK,
         IDCANCEL,
         "Cancel"},
        {"forcing question", request(PromptKind::MsgSafePlc), {IDOK, IDCANCEL}, IDOK, IDCANCEL, "Cancel"},
        {"connect retry", request(PromptKind::ConnectRetry), {1, 2, 3, 4}, kConnectRetry, kConnectOffline, "Offline"},
        {"safe state",
         request(PromptKind::SysSafePlc),
         {1, 1057, 2},
         kSafeStateForce,
         kSafeStateAbort,
         "Abort the command"},
        {"safe state, procedure first",
         safePlcFirst,
         {1, 1057, 2},
         kSafeStateReached,
         kSafeStateAbort,
         "Abort the command"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The vectors are compared element by element, so the order of the buttons counts as well
        // as the set.
        EXPECT_EQ(possibleAnswers(c.request), c.answers);
        EXPECT_EQ(defaultButton(c.request), c.byEnter);
        EXPECT_EQ(defaultAnswer(c.request), c.unattended);
        // An unattended answer must not carry the tick, or one prompt that nobody saw would
        // silence the later ones.
        EXPECT_FALSE(isDontShowAgainAnswer(c.request.kind, c.unattended));

        // With no handler: the console prints the question and the answer it took.
        testing::internal::CaptureStderr();
        // Relies on no handler being installed here, which is why the scope further down ends
        // before the next row starts.
        EXPECT_EQ(ask(c.request), c.unattended);
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_NE(printed.find("question"), std::string::npos) << printed;
        // For a Yes/No question the output has to contain "answered No: nobody to ask", so the log
        // names the button and not just its number.
        EXPECT_NE(printed.find(std::string("answered ") + c.console + ": nobody to ask"), std::string::npos) << printed;

        // An unscripted answerer gives the same and records the prompt as unanswered.
        auto scripted = std::make_shared<ScriptedPrompt>();
        {
            ScopedPromptHandler scope(scripted);
            EXPECT_EQ(ask(c.request), c.unattended);
        }
        ASSERT_EQ(scripted->count(), 1u);
        EXPECT_FALSE(scripted->records()[0].scripted);
        EXPECT_FALSE(scripted->unexpectedUnanswered().empty());
        // Declares the one unanswered prompt as intended; otherwise the scripted object would
        // report it as a failure when it is destroyed.
        scripted->expectUnanswered();
    }
    // Every row of the table answers with one of the answers its prompt offers, and no row is ticked.
    for (const UnattendedAnswer& row : kUnattendedAnswers) {
        PromptRequest r = request(row.kind, row.buttons == kAnyButtons ? 0 : row.buttons);
        // A system box carries its buttons in the flags, so for such a row the request is built
        // again with row.buttons as flags instead of type.
        if (row.kind == PromptKind::SystemMessageBox && row.buttons != kAnyButtons)
            r = request(row.kind, 0, static_cast<unsigned>(row.buttons));
        const auto answers = possibleAnswers(r);
        EXPECT_NE(std::find(answers.begin(), answers.end(), row.answer), answers.end()) << promptKindName(row.kind);
        EXPECT_FALSE(isDontShowAgainAnswer(row.kind, row.answer)) << promptKindName(row.kind);
    }
    for (int code : {5, 7, 9}) EXPECT_TRUE(isDontShowAgainAnswer(code)) << code;
    // IDOK, IDCANCEL and IDABORT are the system codes 1, 2 and 3, which never mean a tick; 4, 6
    // and 8 are the unticked forms of OK, Yes and No.
    for (int code : {IDOK, IDCANCEL, IDABORT, 4, 6, 8}) EXPECT_FALSE(isDontShowAgainAnswer(code)) << code;
    EXPECT_TRUE(isDontShowAgainAnswer(PromptKind::MessageBox, kMessageNoChecked));
    // IDNO has the value 7, the same as kMessageYesChecked. The code alone cannot tell them apart,
    // so the kind of the prompt has to decide.
    EXPECT_FALSE(isDontShowAgainAnswer(PromptKind::SystemMessageBox, IDNO));
    // A motion question's tick stands only with Yes.
    PromptRequest moving = request(PromptKind::MessageBox, kMessageTypeYesNo);
    moving.motion = true;
    // Even 9, a ticked No, does not count here: remembering it would settle later motion questions
    // without asking.
    for (int code : {4, 5, 6, 8, 9}) EXPECT_FALSE(isDontShowAgainAnswer(moving, code)) << code;
    EXPECT_TRUE(isDontShowAgainAnswer(moving, kMessageYesChecked));
    moving.kind = PromptKind::SystemMessageBox;
    EXPECT_FALSE(isDontShowAgainAnswer(moving, IDNO)) << "IDNO is 7 too";
}

TEST(UserPrompt, UnscriptedPromptsAreReportedUnlessExpected) {
    std::vector<std::string> reports;
    // The reporter is static and so shared by the whole process. Here it collects the texts
    // instead of failing the test.
    ScriptedPrompt::setUnansweredReporter([&](const std::string& problem) { reports.push_back(problem); });
    // Puts back a reporter that fails the running test. It is destroyed before reports, which was
    // declared earlier, so the collecting function is gone before the vector it refers to.
    struct Restore {
        ~Restore() {
            ScriptedPrompt::setUnansweredReporter([](const std::string& problem) { ADD_FAILURE() << problem; });
        }
    } restore;
    {
        auto scripted = std::make_shared<ScriptedPrompt>();
        ScopedPromptHandler scope(scripted);
        // One answer for two questions: the first takes it, and the second falls back to the
        // unattended No.
        scripted->answer(kMessageYes);
        EXPECT_EQ(askMessageBox(kMessageTypeYesNo, "Start the movement?", "Question", true), kMessageYes);
        EXPECT_EQ(askMessageBox(kMessageTypeYesNo, "Start the movement again?", "Question", true), kMessageNo);
        EXPECT_NE(scripted->unexpectedUnanswered().find("Start the movement again?"), std::string::npos);
    }
    // The report is made when the scripted object dies at the end of the block above, so it can be
    // checked only from here.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("1 prompts nobody scripted an answer for, 0 expected"), std::string::npos) << reports[0];
    EXPECT_NE(reports[0].find("\"Start the movement again?\" (Question): took No"), std::string::npos) << reports[0];
    // The prompt that had a scripted answer must not show up among the unanswered ones.
    EXPECT_EQ(reports[0].find("\"Start the movement?\""), std::string::npos) << reports[0];

    reports.clear();
    {
        // Declared: exactly that many unanswered prompts pass; a declared one that never came is reported.
        auto expected = std::make_shared<ScriptedPrompt>();
        auto missing = std::make_shared<ScriptedPrompt>();
        auto any = std::make_shared<ScriptedPrompt>();
        expected->expectUnanswered(2);
        // Never installed as a handler, so it sees 0 prompts where 1 was declared. That is the
        // single report expected below.
        missing->expectUnanswered();
        any->allowUnanswered();
        // Both handlers get two prompts without an answer: exactly the number declared for the
        // first, and any number allowed for the second.
        for (const auto& prompt : {expected, any}) {
            ScopedPromptHandler scope(prompt);
            messageBox("Under construction");
            messageBox("Save?", "", MB_YESNO);
        }
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("0 prompts nobody scripted an answer for, 1 expected"), std::string::npos) << reports[0];
}

TEST(UserPrompt, ScriptedAnswersInOrderAndRecordsEveryPrompt) {
    auto scripted = std::make_shared<ScriptedPrompt>();
    ScopedPromptHandler scope(scripted);
    // Answers are used up in the order given, whatever kind of prompt asks: the first goes to the
    // program's own box, the second to a system box.
    scripted->answer({kMessageYesChecked, IDNO});
    EXPECT_EQ(askMessageBox(kMessageTypeYesNo, "Save all parameters in permanent memory. Confirm?", "Parameters"),
              kMessageYesChecked);
    EXPECT_EQ(messageBox("Save all parameters. Confirm?", "Save parameters file", MB_YESNO | MB_ICONWARNING), IDNO);
    // An unscripted prompt gets the unattended answer and is counted, so a test can spot it.
    EXPECT_EQ(messageBox("Under construction"), IDOK);
    scripted->expectUnanswered();

    EXPECT_EQ(scripted->texts(), (std::vector<std::string>{"Save all parameters in permanent memory. Confirm?",
                                                           "Save all parameters. Confirm?", "Under construction"}));
    const auto records = scripted->records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].request.kind, PromptKind::MessageBox);
    EXPECT_EQ(records[0].request.caption, "Parameters");
    EXPECT_EQ(records[1].request.flags, MB_YESNO | MB_ICONWARNING);
    EXPECT_TRUE(records[1].scripted);
    EXPECT_FALSE(records[2].scripted);
    // Declaring the prompt as expected only prevents the report; the count still includes it.
    EXPECT_EQ(scripted->unscriptedCount(), 1u);
    // Nothing left over means that both scripted answers were really asked for.
    EXPECT_EQ(scripted->pendingAnswers(), 0u);
}

TEST(UserPrompt, WorkerPromptIsAnsweredOnTheHandlersThread) {
    MessageLoop loop;
    auto scripted = std::make_shared<ScriptedPrompt>();
    // Installed on a thread that has a loop, so prompts from other threads are brought over to
    // this one.
    ScopedPromptHandler scope(scripted);
    scripted->answer({IDYES, kMessageNo});
    const auto guiThread = std::this_thread::get_id();

    // On the handler's own thread the prompt is answered at once, without pumping.
    EXPECT_EQ(messageBox("here", "", MB_YESNO), IDYES);

    std::atomic<bool> done{false};
    int answer = 0;
    std::thread worker([&] {
        answer = askMessageBox(kMessageTypeYesNo, "from the worker", "Tuning");
        done = true;
        loop.wake();
    });
    // The worker waits inside its prompt until this thread pumps; joining it without pumping would
    // block both.
    EXPECT_TRUE(loop.pumpUntil([&] { return done.load(); }, 10s));
    worker.join();
    EXPECT_EQ(answer, kMessageNo);
    const auto records = scripted->records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].thread, guiThread);
    // The second prompt was asked by the worker but still recorded on the thread that installed
    // the handler.
    EXPECT_EQ(records[1].thread, guiThread);
    EXPECT_EQ(records[1].request.text, "from the worker");
}

TEST(UserPrompt, PromptFailsWithZeroWhenTheHandlersLoopIsGone) {
    auto scripted = std::make_shared<ScriptedPrompt>();
    std::shared_ptr<PromptHandler> previous;
    std::thread gui([&] {
        MessageLoop loop;
        // The handler is tied to the loop of the installing thread. What was installed before is
        // kept so that the test can restore it.
        previous = installPromptHandler(scripted);
    });  // the loop ends with the thread; the handler stays installed
    gui.join();
    // The answer 0 is neither IDYES nor IDNO, so a caller can tell a failed prompt from a real
    // choice, and the call returns instead of waiting for a loop that has ended.
    EXPECT_EQ(messageBox("nobody is there", "", MB_YESNO), 0);
    EXPECT_EQ(scripted->count(), 0u);
    installPromptHandler(previous);
}

TEST(UserPrompt, HandlerWithoutALoopAnswersOnTheAskingThread) {
    auto scripted = std::make_shared<ScriptedPrompt>();
    // Without a loop there is no thread to bring a prompt over to, so the handler runs wherever
    // the question is asked.
    std::thread installer([&] { installPromptHandler(scripted); });  // no loop on that thread
    installer.join();
    scripted->answer(IDOK);
    std::thread::id asker;
    std::thread worker([&] {
        asker = std::this_thread::get_id();
        messageBox("console");
    });
    worker.join();
    ASSERT_EQ(scripted->count(), 1u);
    // The record names the asking thread, not the installer, which had already ended.
    EXPECT_EQ(scripted->records()[0].thread, asker);
    installPromptHandler(nullptr);
    EXPECT_EQ(currentPromptHandler(), nullptr);
}

namespace {

// Stands for a modal dialog: runs the loop until it is withdrawn or answered.
class ModalPrompt final : public PromptHandler {
public:
    // Keeps only a reference, so the loop has to outlive the prompt. The tests ensure this by
    // creating the loop first.
    explicit ModalPrompt(MessageLoop& loop) : loop_(loop) {}
    // Pumps a nested loop on the handler's thread, so messages, a withdrawal among them, are still
    // handled while the dialog is open. Returns -1 after a withdrawal and the prepared answer
    // otherwise; the 10 s limit keeps a missed withdrawal from hanging the run.
    int prompt(const PromptRequest& request) override {
        shown_ = &request;
        ++shownCount;
        loop_.pumpUntil([&] { return withdrawn_ == &request || answerNow.load(); }, 10s);
        shown_ = nullptr;
        return withdrawn_ == &request ? -1 : answer;
    }
    // Compares addresses, so only the request now on show can be withdrawn, and it has to be the
    // same object that prompt received. The call is counted even when nothing matches.
    void withdraw(const PromptRequest& request) override {
        if (shown_ == &request) withdrawn_ = &request;
        ++withdrawCount;
    }
    int answer = 0;
    // Set before the question is asked, it ends the dialog at the first check, like a user who
    // answers at once.
    std::atomic<bool> answerNow{false};
    int shownCount = 0;
    int withdrawCount = 0;

private:
    MessageLoop& loop_;
    const PromptRequest* shown_ = nullptr;
    const PromptRequest* withdrawn_ = nullptr;
};

}  // namespace

TEST(UserPrompt, BoundedWorkerPromptIsWithdrawnAndGivesTheUnattendedAnswer) {
    struct Case {
        const char* name;
        PromptRequest request;
        int unattended;
    };
    PromptRequest retry = request(PromptKind::ConnectRetry);
    retry.retryAllowed = true;
    PromptRequest safe = request(PromptKind::SysSafePlc);
    safe.safeState.showForceButton = true;
    const Case cases[] = {
        {"connect retry", retry, kConnectOffline},
        {"safe state", safe, kSafeStateAbort},
    };
    for (const Case& c : cases) {
        // A fresh loop for each row. The locals go in reverse order, so the handler is removed and
        // the modal prompt released before the loop they depend on.
        MessageLoop loop;
        auto modal = std::make_shared<ModalPrompt>(loop);
        ScopedPromptHandler scope(modal);
        std::atomic<bool> done{false};
        int answer = 0;
        std::thread worker([&] {
            answer = ask(c.request, 50ms);
            done = true;
            loop.wake();
        });
        // Shown, then withdrawn while it shows: the dialog's loop ends it.
        EXPECT_TRUE(loop.pumpUntil([&] { return done.load() && modal->withdrawCount > 0; }, 10s)) << c.name;
        worker.join();
        // The dialog itself returned -1, but the asker gets the unattended answer of its question:
        // offline for the connection, abort for the safe state.
        EXPECT_EQ(answer, c.unattended) << c.name;
        // Shown once and withdrawn once: the time limit must neither open the dialog again nor
        // withdraw it twice.
        EXPECT_EQ(modal->shownCount, 1) << c.name;
        EXPECT_EQ(modal->withdrawCount, 1) << c.name;
    }
}

TEST(UserPrompt, BoundedPromptNotShownInTimeIsNeverShown) {
    MessageLoop loop;
    auto modal = std::make_shared<ModalPrompt>(loop);
    ScopedPromptHandler scope(modal);
    int answer = 0;
    // The handler's thread is busy (it does not pump) for the whole wait.
    std::thread worker([&] { answer = ask(request(PromptKind::ConnectRetry), 20ms); });
    // Joining without pumping works only because the question has a time limit; an unbounded one
    // would wait for this thread for good.
    worker.join();
    EXPECT_EQ(answer, kConnectOffline);
    // Gives a request left in the queue the chance to appear. It must not, since its asker has
    // already gone on with the unattended answer.
    loop.pumpFor(50ms);
    EXPECT_EQ(modal->shownCount, 0);
}

TEST(UserPrompt, BoundedPromptAnsweredInTimeGivesTheAnswer) {
    MessageLoop loop;
    auto modal = std::make_shared<ModalPrompt>(loop);
    ScopedPromptHandler scope(modal);
    modal->answer = kConnectReconnect;
    // The dialog is answered as soon as it opens, far inside the 10 s limit, so no withdrawal may
    // follow.
    modal->answerNow = true;
    std::atomic<bool> done{false};
    int answer = 0;
    std::thread worker([&] {
        answer = ask(request(PromptKind::ConnectRetry), 10s);
        done = true;
        loop.wake();
    });
    EXPECT_TRUE(loop.pumpUntil([&] { return done.load(); }, 10s));
    worker.join();
    EXPECT_EQ(answer, kConnectReconnect);
    EXPECT_EQ(modal->withdrawCount, 0);

    // Without a loop the prompt is answered on the asking thread, at once.
    auto scripted = std::make_shared<ScriptedPrompt>();
    // Replaces the modal prompt while its scope is still open, this time from a thread that has no
    // loop.
    std::thread installer([&] { installPromptHandler(scripted); });
    installer.join();
    scripted->answer(kSafeStateForce);
    EXPECT_EQ(ask(request(PromptKind::SysSafePlc), 1s), kSafeStateForce);
    // Puts back the handler that the scope installed, so that the scope ends in the state it began
    // with.
    installPromptHandler(modal);
}

TEST(UserPrompt, BoundedPromptBehindABusyLooplessHandlerGivesTheUnattendedAnswer) {
    // A handler without a loop answers one prompt at a time on the asking threads.
    struct Blocking final : PromptHandler {
        std::atomic<bool> inside{false}, release{false};
        int prompt(const PromptRequest&) override {
            inside = true;
            while (!release) std::this_thread::sleep_for(1ms);
            return kConnectReconnect;
        }
    };
    auto blocking = std::make_shared<Blocking>();
    std::thread installer([&] { installPromptHandler(blocking); });
    installer.join();
    int first = 0;
    // This question has no time limit and keeps the handler occupied until release is set.
    std::thread asker([&] { first = ask(request(PromptKind::ConnectRetry)); });
    while (!blocking->inside) std::this_thread::sleep_for(1ms);
    // The handler is still busy with the first question, so the 20 ms run out while this one waits
    // for its turn and it falls back to offline.
    EXPECT_EQ(ask(request(PromptKind::ConnectRetry), 20ms), kConnectOffline);
    blocking->release = true;
    asker.join();
    // The second asker giving up must not disturb the first, which still gets the handler's own
    // answer.
    EXPECT_EQ(first, kConnectReconnect);
    // Clears the handler for the tests that follow, which may count on none being installed.
    installPromptHandler(nullptr);
}
