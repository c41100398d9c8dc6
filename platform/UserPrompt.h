#pragma once
// Every message box and question of the program goes through one replaceable handler: the system
// message box and the suite's own message dialogs alike. The GUI installs a Qt handler, tests a
// ScriptedPrompt, console programs keep the default (the text on stderr, the default button's answer).
//
// Threads: the handler answers on the thread that installed it when that thread has a message loop
// (the GUI thread). A prompt raised on any other thread is sent there through the message layer and
// the asking thread waits for the answer; it is never shown from a worker. A handler installed on a
// thread without a loop is called on the asking thread, one prompt at a time.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Messages.h"

namespace platform {

// System message box: buttons, icon and default button flags.
inline constexpr unsigned MB_OK = 0x0;
inline constexpr unsigned MB_OKCANCEL = 0x1;
inline constexpr unsigned MB_ABORTRETRYIGNORE = 0x2;
inline constexpr unsigned MB_YESNOCANCEL = 0x3;
inline constexpr unsigned MB_YESNO = 0x4;
inline constexpr unsigned MB_RETRYCANCEL = 0x5;
inline constexpr unsigned MB_TYPEMASK = 0xF;
inline constexpr unsigned MB_ICONHAND = 0x10;
inline constexpr unsigned MB_ICONERROR = MB_ICONHAND;
inline constexpr unsigned MB_ICONSTOP = MB_ICONHAND;
inline constexpr unsigned MB_ICONQUESTION = 0x20;
inline constexpr unsigned MB_ICONEXCLAMATION = 0x30;
inline constexpr unsigned MB_ICONWARNING = MB_ICONEXCLAMATION;
inline constexpr unsigned MB_ICONASTERISK = 0x40;
inline constexpr unsigned MB_ICONINFORMATION = MB_ICONASTERISK;
inline constexpr unsigned MB_ICONMASK = 0xF0;
inline constexpr unsigned MB_DEFBUTTON1 = 0x000;
inline constexpr unsigned MB_DEFBUTTON2 = 0x100;
inline constexpr unsigned MB_DEFBUTTON3 = 0x200;
inline constexpr unsigned MB_DEFMASK = 0xF00;
inline constexpr unsigned MB_APPLMODAL = 0x0000;
inline constexpr unsigned MB_SYSTEMMODAL = 0x1000;
inline constexpr unsigned MB_TASKMODAL = 0x2000;
inline constexpr unsigned MB_SETFOREGROUND = 0x10000;
inline constexpr unsigned MB_TOPMOST = 0x40000;

// Answers of the system message box (also IDOK and IDCANCEL of the suite's dialogs).
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Answers of the suite's own message dialogs: the button, plus one when "Don't show this message
// again" was ticked. They are not the system's IDYES/IDNO values.
inline constexpr int kMessageOk = 4;
inline constexpr int kMessageOkChecked = 5;
inline constexpr int kMessageYes = 6;
inline constexpr int kMessageYesChecked = 7;
inline constexpr int kMessageNo = 8;
inline constexpr int kMessageNoChecked = 9;
// `CDlgMessageNB`'s "Write only" answer ("Write and recalculate" is IDOK, "Cancel" IDCANCEL).
inline constexpr int kMessageWriteOnly = 6;

// Button type of `CdlgMessageBox` and `CdlgMessageStrong` asking Yes and No (any other value: Ok).
inline constexpr int kMessageTypeYesNo = 2;
inline constexpr int kMessageTypeOk = 1;

// Icon kinds of `CDlgMessageNB` (any other value shows no picture).
inline constexpr int kIconKindError = 16;
inline constexpr int kIconKindWarning = 48;
inline constexpr int kIconKindInformation = 64;

enum class PromptKind {
    SystemMessageBox,  // the system message box: `flags` = MB_* buttons, icon, default button
    MessageBox,        // `CdlgMessageBox`: `type` 2 Yes/No, else Ok; `dontShowAgain` = initial tick
    MessageDetails,    // `CdlgMessageDetails`: OK and a details pane; `type` = the caller's kind number
    MessageStrong,     // `CdlgMessageStrong`: Yes only after the confirmation tick; `type` 2 Yes/No, else Ok
    MessageNB,         // `CDlgMessageNB`: "Write and recalculate" / "Write only" / "Cancel"; `type` = icon kind
    MsgSafePlc,        // `CDlgMsgSafePlc`: OK / Cancel / Help; `caption` = the one-line title, `type` = kind
    ConnectRetry,      // `CDlgConnectRetry` "Target disconnected": kConnect*; `retryAllowed`, `type` = device kind
    SysSafePlc,        // `CDlgSysSafePlc`: kSafeState*; `caption` = the command's description, `safeState`
};

// Answers of `CDlgConnectRetry`.
inline constexpr int kConnectRetry = 1;
inline constexpr int kConnectOffline = 2;
inline constexpr int kConnectReconnect = 3;
inline constexpr int kConnectClose = 4;  // only after "Exit program!" was answered Yes

// Answers of `CDlgSysSafePlc`.
inline constexpr int kSafeStateReached = IDOK;
inline constexpr int kSafeStateForce = 1057;
inline constexpr int kSafeStateAbort = IDCANCEL;

// The safe-state procedure a SysSafePlc prompt runs while it is shown. The device layer fills it, so it
// holds no window type; whoever shows the prompt calls `step` about once a second.
struct SafeStateProcedure {
    // Results of one step.
    static constexpr int kReached = 0;
    static constexpr int kInProgress = 14;
    // Runs the safe-state command once: kReached, kInProgress (go on), or any other value, an error
    // whose text goes to `errorText`.
    std::function<int(std::string& errorText)> step;
    // Cancels a procedure that is running (the prompt is aborted or withdrawn meanwhile).
    std::function<void()> abort;
    bool showForceButton = false;
    bool dontAskSafety = false;     // with a reachable safe state the procedure starts at once
    bool safePlcProcedure = false;  // the safe procedure is the dialog's first button
    bool canReachSafeState = true;
};

struct PromptRequest {
    PromptKind kind = PromptKind::SystemMessageBox;
    std::string caption;  // window caption (for MsgSafePlc the title line: its caption is fixed)
    std::string text;
    std::string details;           // MessageDetails, MessageStrong
    unsigned flags = MB_OK;        // SystemMessageBox only
    int type = 0;                  // see PromptKind
    bool dontShowAgain = false;    // MessageBox only
    bool retryAllowed = false;     // ConnectRetry only: Retry is enabled
    SafeStateProcedure safeState;  // SysSafePlc only
    WindowHandle owner;            // owning window, may be empty
    // A motion question: its Yes moves a motor, forces a state or enables a drive. Enter, Escape, the
    // close box, silence and a time-out all answer No (or the prompt's Cancel or Abort), and its
    // "Don't show this message again" tick counts only together with Yes.
    bool motion = false;
};

// True for a `CdlgMessageBox` answer whose "Don't show this message again" box was ticked.
constexpr bool isDontShowAgainAnswer(int answer) {
    return answer >= kMessageOk && answer <= kMessageNoChecked && (answer & 1);
}
// The same for an answer of any kind (only `CdlgMessageBox` has the box: IDNO is 7 too).
constexpr bool isDontShowAgainAnswer(PromptKind kind, int answer) {
    return kind == PromptKind::MessageBox && isDontShowAgainAnswer(answer);
}
// The tick that a caller may store for this request: for a motion question only a ticked Yes, so that
// a ticked No never becomes standing consent.
constexpr bool isDontShowAgainAnswer(const PromptRequest& request, int answer) {
    if (request.motion) return request.kind == PromptKind::MessageBox && answer == kMessageYesChecked;
    return isDontShowAgainAnswer(request.kind, answer);
}

constexpr const char* promptKindName(PromptKind kind) {
    switch (kind) {
    case PromptKind::SystemMessageBox: return "system message box";
    case PromptKind::MessageBox: return "message box";
    case PromptKind::MessageDetails: return "message with details";
    case PromptKind::MessageStrong: return "strong message";
    case PromptKind::MessageNB: return "write question";
    case PromptKind::MsgSafePlc: return "forcing question";
    case PromptKind::ConnectRetry: return "target disconnected";
    case PromptKind::SysSafePlc: return "safe state";
    }
    return nullptr;
}

// The answer of a prompt nobody answers (no GUI, a console run, a test that did not script it, a
// bounded wait that ran out): the one that does nothing. No, Cancel or Abort where the prompt offers
// one, OK only where OK is all it shows; never a ticked "Don't show this message again". Each kind ends
// with a row for any button set; earlier rows of the kind pick a set (the MB_* type of the system box,
// the `type` of the suite's dialogs). Rows marked for motion questions come first and answer only them.
inline constexpr int kAnyButtons = -1;
struct UnattendedAnswer {
    PromptKind kind;
    int buttons;
    int answer;
    const char* name;  // the button, for the console's note
    bool motionOnly = false;
};
inline constexpr UnattendedAnswer kUnattendedAnswers[] = {
    {PromptKind::SystemMessageBox, MB_YESNOCANCEL, IDNO, "No", true},
    {PromptKind::MessageBox, kAnyButtons, kMessageNo, "No", true},
    {PromptKind::SystemMessageBox, MB_OKCANCEL, IDCANCEL, "Cancel"},
    {PromptKind::SystemMessageBox, MB_ABORTRETRYIGNORE, IDABORT, "Abort"},
    {PromptKind::SystemMessageBox, MB_YESNOCANCEL, IDCANCEL, "Cancel"},
    {PromptKind::SystemMessageBox, MB_YESNO, IDNO, "No"},
    {PromptKind::SystemMessageBox, MB_RETRYCANCEL, IDCANCEL, "Cancel"},
    {PromptKind::SystemMessageBox, kAnyButtons, IDOK, "OK"},
    {PromptKind::MessageBox, kMessageTypeYesNo, kMessageNo, "No"},
    {PromptKind::MessageBox, kAnyButtons, kMessageOk, "OK"},
    {PromptKind::MessageDetails, kAnyButtons, IDOK, "OK"},
    {PromptKind::MessageStrong, kMessageTypeYesNo, kMessageNo, "No"},
    {PromptKind::MessageStrong, kAnyButtons, kMessageOk, "OK"},
    {PromptKind::MessageNB, kAnyButtons, IDCANCEL, "Cancel"},
    {PromptKind::MsgSafePlc, kAnyButtons, IDCANCEL, "Cancel"},
    {PromptKind::ConnectRetry, kAnyButtons, kConnectOffline, "Offline"},
    {PromptKind::SysSafePlc, kAnyButtons, kSafeStateAbort, "Abort the command"},
};

// The answers that do something: never the unattended answer of a motion question.
constexpr bool isAffirmativeAnswer(PromptKind kind, int answer) {
    switch (kind) {
    case PromptKind::SystemMessageBox: return answer == IDYES || answer == IDRETRY || answer == IDIGNORE;
    case PromptKind::MessageBox:
    case PromptKind::MessageStrong: return answer == kMessageYes || answer == kMessageYesChecked;
    case PromptKind::MessageNB: return answer == IDOK || answer == kMessageWriteOnly;
    case PromptKind::MsgSafePlc: return answer == IDOK;
    case PromptKind::SysSafePlc: return answer == kSafeStateForce || answer == kSafeStateReached;
    default: return false;
    }
}

constexpr bool unattendedAnswersComplete() {
    // Kinds are numbered from 0 without gaps; promptKindName fails to compile for a kind it lacks.
    for (int k = 0; promptKindName(static_cast<PromptKind>(k)); ++k) {
        bool catchAll = false;
        for (const UnattendedAnswer& row : kUnattendedAnswers) {
            if (row.kind != static_cast<PromptKind>(k)) continue;
            if (isDontShowAgainAnswer(row.kind, row.answer)) return false;
            if (isAffirmativeAnswer(row.kind, row.answer)) return false;
            if (row.motionOnly) continue;
            catchAll = catchAll || row.buttons == kAnyButtons;
        }
        if (!catchAll) return false;
    }
    return true;
}
static_assert(unattendedAnswersComplete(), "every prompt kind needs an unattended answer, never a ticked one");

// The answers a prompt can give, in button order (for MessageBox with the ticked variants).
std::vector<int> possibleAnswers(const PromptRequest& request);
// The row of kUnattendedAnswers that answers the request.
const UnattendedAnswer& unattendedAnswer(const PromptRequest& request);
// The answer when nobody answers: unattendedAnswer(request).answer.
int defaultAnswer(const PromptRequest& request);
// The button Enter presses when a person is there (the default button of a system box). MessageStrong's
// is No: its Yes needs the confirmation tick. A motion question's is its unattended answer.
int defaultButton(const PromptRequest& request);

class PromptHandler {
public:
    virtual ~PromptHandler();
    // Shows the prompt and returns its answer; called on the handler's thread (see above).
    virtual int prompt(const PromptRequest& request) = 0;
    // A worker's bounded wait ran out while prompt(request) runs for this very request: end it now, its
    // answer is not used. Called on the handler's thread, from within that prompt's own loop. The
    // default does nothing (a handler that answers at once has nothing to withdraw).
    virtual void withdraw(const PromptRequest& request);
};

// Installs the handler for the whole process (null restores the default) and returns the previous one.
// The calling thread becomes the thread that answers when it has a message loop.
std::shared_ptr<PromptHandler> installPromptHandler(std::shared_ptr<PromptHandler> handler);
std::shared_ptr<PromptHandler> currentPromptHandler();

// Installs a handler for a scope and puts the previous one back.
class ScopedPromptHandler {
public:
    explicit ScopedPromptHandler(std::shared_ptr<PromptHandler> handler);
    ~ScopedPromptHandler();
    ScopedPromptHandler(const ScopedPromptHandler&) = delete;
    ScopedPromptHandler& operator=(const ScopedPromptHandler&) = delete;

private:
    std::shared_ptr<PromptHandler> previous_;
};

// Raises a prompt through the installed handler from any thread.
int ask(const PromptRequest& request);
// As ask, for a worker that must not wait for ever: when nobody has answered within `timeout` the
// request is withdrawn (a dialog showing it closes) and the answer is unattendedAnswer(request). On
// the handler's own thread it is the plain ask.
int ask(const PromptRequest& request, std::chrono::milliseconds timeout);
// The system message box.
int messageBox(const std::string& text, const std::string& caption = {}, unsigned flags = MB_OK,
               WindowHandle owner = {});
// `CdlgMessageBox`: type 2 Yes/No, else Ok; returns 4..9.
int askMessageBox(int type, const std::string& text, const std::string& caption, bool dontShowAgain = false,
                  WindowHandle owner = {});

// Test answerer: returns queued answers in order and records every prompt. A prompt that finds the
// queue empty is unanswered: it gets defaultAnswer() and, unless the test declared it, is reported when
// the answerer goes away (the test fails through the reporter the test main installs).
class ScriptedPrompt final : public PromptHandler {
public:
    struct Record {
        PromptRequest request;
        int answer = 0;
        bool scripted = false;   // false: unanswered, the queue was empty
        std::thread::id thread;  // where the prompt was answered
    };

    ScriptedPrompt() = default;
    ~ScriptedPrompt() override;

    // Queues answers; returns *this so answers chain.
    ScriptedPrompt& answer(int code);
    ScriptedPrompt& answer(std::initializer_list<int> codes);

    int prompt(const PromptRequest& request) override;

    std::vector<Record> records() const;
    std::vector<std::string> texts() const;
    size_t count() const;
    // Answers queued but not used yet.
    size_t pendingAnswers() const;
    // Prompts that found the queue empty.
    size_t unscriptedCount() const;
    // The test expects that many more unanswered prompts (in total, since construction or clear).
    ScriptedPrompt& expectUnanswered(size_t count = 1);
    // Any number of unanswered prompts is fine (a question that may or may not come).
    ScriptedPrompt& allowUnanswered();
    // Empty when the unanswered prompts are the ones expected, else what went wrong, with their texts.
    std::string unexpectedUnanswered() const;
    // Forgets answers, records and expectations; unexpected unanswered prompts are still reported.
    void clear();

    // Called with unexpectedUnanswered() by the destructor when it is not empty; tests install one that
    // fails the running test. Without one the text goes to stderr.
    using Reporter = std::function<void(const std::string& problem)>;
    static void setUnansweredReporter(Reporter reporter);

private:
    std::string unexpectedUnansweredLocked() const;

    mutable std::mutex mutex_;
    std::deque<int> answers_;
    std::vector<Record> records_;
    size_t expectedUnanswered_ = 0;
    bool anyUnanswered_ = false;
    std::string clearedProblems_;  // unexpected unanswered prompts that clear() dropped
};

}  // namespace platform
