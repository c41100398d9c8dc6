#include "platform/UserPrompt.h"

#include <cstdio>

namespace platform {

std::vector<int> possibleAnswers(const PromptRequest& request) {
    switch (request.kind) {
    case PromptKind::SystemMessageBox:
        switch (request.flags & MB_TYPEMASK) {
        case MB_OKCANCEL: return {IDOK, IDCANCEL};
        case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
        case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
        case MB_YESNO: return {IDYES, IDNO};
        case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
        default: return {IDOK};
        }
    case PromptKind::MessageBox:
        // Enter ends like Yes and Esc like No even when only Ok is shown.
        if (request.type == kMessageTypeYesNo) return {kMessageYes, kMessageYesChecked, kMessageNo, kMessageNoChecked};
        return {kMessageOk, kMessageOkChecked, kMessageYes, kMessageYesChecked, kMessageNo, kMessageNoChecked};
    case PromptKind::MessageDetails: return {IDOK, IDCANCEL};
    case PromptKind::MessageStrong:
        if (request.type == kMessageTypeYesNo) return {kMessageYes, kMessageNo, IDCANCEL};
        return {kMessageOk, IDCANCEL};
    case PromptKind::MessageNB: return {IDOK, kMessageWriteOnly, IDCANCEL};
    case PromptKind::MsgSafePlc: return {IDOK, IDCANCEL};
    }
    return {IDOK};
}

int defaultAnswer(const PromptRequest& request) {
    switch (request.kind) {
    case PromptKind::SystemMessageBox: {
        const auto answers = possibleAnswers(request);
        const size_t index = (request.flags & MB_DEFMASK) >> 8;
        return index < answers.size() ? answers[index] : answers.front();
    }
    case PromptKind::MessageBox: {
        const int button = request.type == kMessageTypeYesNo ? kMessageYes : kMessageOk;
        return button + (request.dontShowAgain ? 1 : 0);
    }
    case PromptKind::MessageStrong:
        // Yes stays disabled until the user confirms, so nobody answers Yes by default.
        return request.type == kMessageTypeYesNo ? kMessageNo : kMessageOk;
    case PromptKind::MessageDetails:
    case PromptKind::MessageNB:
    case PromptKind::MsgSafePlc: return IDOK;
    }
    return IDOK;
}

PromptHandler::~PromptHandler() = default;

namespace {

// Without a GUI the prompt goes to stderr and the default button answers.
class ConsolePrompt final : public PromptHandler {
public:
    int prompt(const PromptRequest& request) override {
        std::fprintf(stderr, "%s%s%s\n", request.caption.c_str(), request.caption.empty() ? "" : ": ",
                     request.text.c_str());
        if (!request.details.empty()) std::fprintf(stderr, "%s\n", request.details.c_str());
        return defaultAnswer(request);
    }
};

constexpr UINT kPromptMessage = WM_APP + 0x3F00;

struct PromptJob {
    const PromptRequest* request;
    PromptHandler* handler;
    int answer;
};

struct PromptState {
    std::mutex mutex;
    std::shared_ptr<PromptHandler> handler;
    // Lives on the thread that installed the handler, when that thread has a loop.
    std::unique_ptr<FunctionTarget> marshal;
    std::thread::id thread;
    // Serialises prompts of a handler that has no thread of its own (recursive: a handler may ask).
    std::recursive_mutex direct;
};

PromptState& state() {
    static PromptState* instance = new PromptState;
    return *instance;
}

}  // namespace

std::shared_ptr<PromptHandler> installPromptHandler(std::shared_ptr<PromptHandler> handler) {
    PromptState& s = state();
    std::unique_ptr<FunctionTarget> marshal;
    if (handler && MessageLoopBackend::current()) {
        marshal = std::make_unique<FunctionTarget>([](UINT message, WPARAM wParam, LPARAM) -> LRESULT {
            if (message != kPromptMessage) return 0;
            auto* job = reinterpret_cast<PromptJob*>(wParam);
            job->answer = job->handler->prompt(*job->request);
            return 1;
        });
    }
    std::unique_ptr<FunctionTarget> oldMarshal;
    std::shared_ptr<PromptHandler> previous;
    {
        std::lock_guard lock(s.mutex);
        previous = std::move(s.handler);
        s.handler = std::move(handler);
        oldMarshal = std::move(s.marshal);
        s.marshal = std::move(marshal);
        s.thread = std::this_thread::get_id();
    }
    oldMarshal.reset();  // outside the lock: it may wait for a prompt running on its thread
    return previous;
}

std::shared_ptr<PromptHandler> currentPromptHandler() {
    PromptState& s = state();
    std::lock_guard lock(s.mutex);
    return s.handler;
}

ScopedPromptHandler::ScopedPromptHandler(std::shared_ptr<PromptHandler> handler)
    : previous_(installPromptHandler(std::move(handler))) {}

ScopedPromptHandler::~ScopedPromptHandler() { installPromptHandler(std::move(previous_)); }

int ask(const PromptRequest& request) {
    PromptState& s = state();
    std::shared_ptr<PromptHandler> handler;
    WindowHandle marshal;
    std::thread::id thread;
    {
        std::lock_guard lock(s.mutex);
        handler = s.handler;
        if (s.marshal) marshal = s.marshal->handle();
        thread = s.thread;
    }
    if (!handler) {
        static ConsolePrompt console;
        std::lock_guard lock(s.direct);
        return console.prompt(request);
    }
    if (!marshal) {
        std::lock_guard lock(s.direct);
        return handler->prompt(request);
    }
    PromptJob job{&request, handler.get(), 0};
    if (thread == std::this_thread::get_id()) return handler->prompt(request);
    // A worker never shows a prompt itself: the handler's thread answers while the worker waits. When
    // that thread's loop is gone the prompt cannot be shown and, like a failed system box, gives 0.
    if (sendMessage(marshal, kPromptMessage, reinterpret_cast<WPARAM>(&job), 0) != 1) return 0;
    return job.answer;
}

int messageBox(const std::string& text, const std::string& caption, unsigned flags, WindowHandle owner) {
    PromptRequest request;
    request.kind = PromptKind::SystemMessageBox;
    request.text = text;
    request.caption = caption;
    request.flags = flags;
    request.owner = owner;
    return ask(request);
}

int askMessageBox(int type, const std::string& text, const std::string& caption, bool dontShowAgain,
                  WindowHandle owner) {
    PromptRequest request;
    request.kind = PromptKind::MessageBox;
    request.type = type;
    request.text = text;
    request.caption = caption;
    request.dontShowAgain = dontShowAgain;
    request.owner = owner;
    return ask(request);
}

ScriptedPrompt& ScriptedPrompt::answer(int code) {
    std::lock_guard lock(mutex_);
    answers_.push_back(code);
    return *this;
}

ScriptedPrompt& ScriptedPrompt::answer(std::initializer_list<int> codes) {
    std::lock_guard lock(mutex_);
    answers_.insert(answers_.end(), codes.begin(), codes.end());
    return *this;
}

int ScriptedPrompt::prompt(const PromptRequest& request) {
    std::lock_guard lock(mutex_);
    Record record{request, 0, !answers_.empty(), std::this_thread::get_id()};
    if (record.scripted) {
        record.answer = answers_.front();
        answers_.pop_front();
    } else {
        record.answer = defaultAnswer(request);
    }
    records_.push_back(record);
    return record.answer;
}

std::vector<ScriptedPrompt::Record> ScriptedPrompt::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

std::vector<std::string> ScriptedPrompt::texts() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& record : records_) out.push_back(record.request.text);
    return out;
}

size_t ScriptedPrompt::count() const {
    std::lock_guard lock(mutex_);
    return records_.size();
}

size_t ScriptedPrompt::pendingAnswers() const {
    std::lock_guard lock(mutex_);
    return answers_.size();
}

size_t ScriptedPrompt::unscriptedCount() const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& record : records_) n += record.scripted ? 0 : 1;
    return n;
}

void ScriptedPrompt::clear() {
    std::lock_guard lock(mutex_);
    answers_.clear();
    records_.clear();
}

}  // namespace platform
