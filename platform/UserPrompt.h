#pragma once
// Every message box and question of the program goes through one replaceable handler: the system
// message box and the suite's own message dialogs alike. The GUI installs a Qt handler, tests a
// ScriptedPrompt, console programs keep the default (the text on stderr, the default button's answer).
//
// Threads: the handler answers on the thread that installed it when that thread has a message loop
// (the GUI thread). A prompt raised on any other thread is sent there through the message layer and
// the asking thread waits for the answer; it is never shown from a worker. A handler installed on a
// thread without a loop is called on the asking thread, one prompt at a time.
#include <cstdint>
#include <deque>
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
};

struct PromptRequest {
    PromptKind kind = PromptKind::SystemMessageBox;
    std::string caption;  // window caption (for MsgSafePlc the title line: its caption is fixed)
    std::string text;
    std::string details;         // MessageDetails, MessageStrong
    unsigned flags = MB_OK;      // SystemMessageBox only
    int type = 0;                // see PromptKind
    bool dontShowAgain = false;  // MessageBox only
    WindowHandle owner;          // owning window, may be empty
};

// The answers a prompt can give, in button order (for MessageBox with the ticked variants), and the
// answer of the default button shown, which the console handler gives. MessageStrong defaults to No:
// its Yes needs the confirmation tick.
std::vector<int> possibleAnswers(const PromptRequest& request);
int defaultAnswer(const PromptRequest& request);
// True for a `CdlgMessageBox` answer whose "Don't show this message again" box was ticked.
constexpr bool isDontShowAgainAnswer(int answer) {
    return answer >= kMessageOk && answer <= kMessageNoChecked && (answer & 1);
}

class PromptHandler {
public:
    virtual ~PromptHandler();
    // Shows the prompt and returns its answer; called on the handler's thread (see above).
    virtual int prompt(const PromptRequest& request) = 0;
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
// The system message box.
int messageBox(const std::string& text, const std::string& caption = {}, unsigned flags = MB_OK,
               WindowHandle owner = {});
// `CdlgMessageBox`: type 2 Yes/No, else Ok; returns 4..9.
int askMessageBox(int type, const std::string& text, const std::string& caption, bool dontShowAgain = false,
                  WindowHandle owner = {});

// Test answerer: returns queued answers in order and records every prompt.
class ScriptedPrompt final : public PromptHandler {
public:
    struct Record {
        PromptRequest request;
        int answer = 0;
        bool scripted = false;   // false when the queue was empty and the default answer was given
        std::thread::id thread;  // where the prompt was answered
    };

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
    void clear();

private:
    mutable std::mutex mutex_;
    std::deque<int> answers_;
    std::vector<Record> records_;
};

}  // namespace platform
