#include <gtest/gtest.h>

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

TEST(UserPrompt, AnswersAndDefaultsOfEveryDialog) {
    struct Case {
        const char* name;
        PromptRequest request;
        std::vector<int> answers;
        int byDefault;
    };
    const Case cases[] = {
        {"MB_OK", request(PromptKind::SystemMessageBox, 0, MB_OK | MB_ICONHAND), {IDOK}, IDOK},
        {"MB_YESNO", request(PromptKind::SystemMessageBox, 0, MB_YESNO | MB_ICONWARNING), {IDYES, IDNO}, IDYES},
        {"MB_YESNO second default",
         request(PromptKind::SystemMessageBox, 0, MB_YESNO | MB_DEFBUTTON2),
         {IDYES, IDNO},
         IDNO},
        {"MB_YESNOCANCEL",
         request(PromptKind::SystemMessageBox, 0, MB_YESNOCANCEL | MB_DEFBUTTON3),
         {IDYES, IDNO, IDCANCEL},
         IDCANCEL},
        {"MB_ABORTRETRYIGNORE",
         request(PromptKind::SystemMessageBox, 0, MB_ABORTRETRYIGNORE),
         {IDABORT, IDRETRY, IDIGNORE},
         IDABORT},
        {"MB_OKCANCEL", request(PromptKind::SystemMessageBox, 0, MB_OKCANCEL), {IDOK, IDCANCEL}, IDOK},
        {"MB_RETRYCANCEL", request(PromptKind::SystemMessageBox, 0, MB_RETRYCANCEL), {IDRETRY, IDCANCEL}, IDRETRY},
        {"message box Yes/No", request(PromptKind::MessageBox, kMessageTypeYesNo), {6, 7, 8, 9}, 6},
        {"message box Yes/No ticked", request(PromptKind::MessageBox, kMessageTypeYesNo, 0, true), {6, 7, 8, 9}, 7},
        // Enter ends an Ok box like Yes and Esc like No, so those codes can come back too.
        {"message box Ok", request(PromptKind::MessageBox, kMessageTypeOk), {4, 5, 6, 7, 8, 9}, 4},
        {"message box Ok ticked", request(PromptKind::MessageBox, kMessageTypeOk, 0, true), {4, 5, 6, 7, 8, 9}, 5},
        {"details", request(PromptKind::MessageDetails, 1), {IDOK, IDCANCEL}, IDOK},
        {"strong Yes/No", request(PromptKind::MessageStrong, kMessageTypeYesNo), {6, 8, IDCANCEL}, 8},
        {"strong Ok", request(PromptKind::MessageStrong, 1), {4, IDCANCEL}, 4},
        {"write question", request(PromptKind::MessageNB, kIconKindWarning), {IDOK, kMessageWriteOnly, IDCANCEL}, IDOK},
        {"safe PLC", request(PromptKind::MsgSafePlc), {IDOK, IDCANCEL}, IDOK},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(possibleAnswers(c.request), c.answers) << c.name;
        EXPECT_EQ(defaultAnswer(c.request), c.byDefault) << c.name;
    }
    for (int code : {5, 7, 9}) EXPECT_TRUE(isDontShowAgainAnswer(code)) << code;
    for (int code : {IDOK, IDCANCEL, IDABORT, 4, 6, 8}) EXPECT_FALSE(isDontShowAgainAnswer(code)) << code;
}

TEST(UserPrompt, ScriptedAnswersInOrderAndRecordsEveryPrompt) {
    auto scripted = std::make_shared<ScriptedPrompt>();
    ScopedPromptHandler scope(scripted);
    scripted->answer({kMessageYesChecked, IDNO});
    EXPECT_EQ(askMessageBox(kMessageTypeYesNo, "Save all parameters in permanent memory. Confirm?", "Parameters"),
              kMessageYesChecked);
    EXPECT_EQ(messageBox("Save all parameters. Confirm?", "Save parameters file", MB_YESNO | MB_ICONWARNING), IDNO);
    // An unscripted prompt gets the default button and is counted, so a test can spot it.
    EXPECT_EQ(messageBox("Under construction"), IDOK);

    EXPECT_EQ(scripted->texts(), (std::vector<std::string>{"Save all parameters in permanent memory. Confirm?",
                                                           "Save all parameters. Confirm?", "Under construction"}));
    const auto records = scripted->records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].request.kind, PromptKind::MessageBox);
    EXPECT_EQ(records[0].request.caption, "Parameters");
    EXPECT_EQ(records[1].request.flags, MB_YESNO | MB_ICONWARNING);
    EXPECT_TRUE(records[1].scripted);
    EXPECT_FALSE(records[2].scripted);
    EXPECT_EQ(scripted->unscriptedCount(), 1u);
    EXPECT_EQ(scripted->pendingAnswers(), 0u);
}

TEST(UserPrompt, WorkerPromptIsAnsweredOnTheHandlersThread) {
    MessageLoop loop;
    auto scripted = std::make_shared<ScriptedPrompt>();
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
    EXPECT_TRUE(loop.pumpUntil([&] { return done.load(); }, 10s));
    worker.join();
    EXPECT_EQ(answer, kMessageNo);
    const auto records = scripted->records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].thread, guiThread);
    EXPECT_EQ(records[1].thread, guiThread);
    EXPECT_EQ(records[1].request.text, "from the worker");
}

TEST(UserPrompt, PromptFailsWithZeroWhenTheHandlersLoopIsGone) {
    auto scripted = std::make_shared<ScriptedPrompt>();
    std::shared_ptr<PromptHandler> previous;
    std::thread gui([&] {
        MessageLoop loop;
        previous = installPromptHandler(scripted);
    });  // the loop ends with the thread; the handler stays installed
    gui.join();
    EXPECT_EQ(messageBox("nobody is there", "", MB_YESNO), 0);
    EXPECT_EQ(scripted->count(), 0u);
    installPromptHandler(previous);
}

TEST(UserPrompt, HandlerWithoutALoopAnswersOnTheAskingThread) {
    auto scripted = std::make_shared<ScriptedPrompt>();
    std::thread installer([&] { installPromptHandler(scripted); });  // no loop on that thread
    installer.join();
    std::thread::id asker;
    std::thread worker([&] {
        asker = std::this_thread::get_id();
        messageBox("console");
    });
    worker.join();
    ASSERT_EQ(scripted->count(), 1u);
    EXPECT_EQ(scripted->records()[0].thread, asker);
    installPromptHandler(nullptr);
    EXPECT_EQ(currentPromptHandler(), nullptr);
}
