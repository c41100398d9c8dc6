/*
 * Routes every prompt to one process-wide handler and works out which answers a prompt can have,
 * which one Enter gives and which one stands when nobody answers. Both ask() forms copy the
 * handler, its message target and its thread from PromptState under the mutex, then either call
 * the handler directly or hand the prompt to its thread. The unbounded form sends a pointer to a
 * job on its own stack, while the bounded form posts the id of a shared job that may outlive the
 * wait. The mutex is released before a handler runs, so a handler may itself ask. ScriptedPrompt
 * is a handler that plays queued answers and reports unplanned prompts when it is destroyed.
 */
#include "platform/UserPrompt.h"

#include <condition_variable>
#include <cstdio>
#include <map>

#include "platform/StrPrintf.h"

namespace platform {

std::vector<int> possibleAnswers(const PromptRequest& request) {
    switch (request.kind) {
    case PromptKind::SystemMessageBox:
        // The mask drops icon and default-button bits: MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2
        // is 0x124, leaves 0x4 and gives Yes and No. An unlisted type counts as a plain OK box.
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
    case PromptKind::ConnectRetry: return {kConnectRetry, kConnectOffline, kConnectReconnect, kConnectClose};
    case PromptKind::SysSafePlc: return {kSafeStateReached, kSafeStateForce, kSafeStateAbort};
    }
    // Reached only by a value outside the enumeration, since each enumerator returns above.
    return {IDOK};
}

const UnattendedAnswer& unattendedAnswer(const PromptRequest& request) {
    // Kinds whose table rows do not depend on a button set keep kAnyButtons and so match only
    // their catch-all row.
    int buttons = kAnyButtons;
    switch (request.kind) {
    case PromptKind::SystemMessageBox: buttons = static_cast<int>(request.flags & MB_TYPEMASK); break;
    case PromptKind::MessageBox:
    case PromptKind::MessageStrong: buttons = request.type; break;
    default: break;
    }
    // The first match wins, so table order matters: a Yes/No/Cancel system box gives No for a
    // motion question because that row comes first, and otherwise falls through to the later row
    // with Cancel.
    for (const UnattendedAnswer& row : kUnattendedAnswers)
        if (row.kind == request.kind && (!row.motionOnly || request.motion) &&
            (row.buttons == kAnyButtons || row.buttons == buttons))
            return row;
    // unattendedAnswersComplete() guarantees a catch-all row for every kind.
    return kUnattendedAnswers[0];
}

int defaultAnswer(const PromptRequest& request) { return unattendedAnswer(request).answer; }

// Differs from defaultAnswer() in assuming a person at the dialog: a plain Yes/No MessageBox gives
// Yes here but No when unattended. Motion questions give the unattended answer in both.
int defaultButton(const PromptRequest& request) {
    if (request.motion) return defaultAnswer(request);
    switch (request.kind) {
    case PromptKind::SystemMessageBox: {
        const auto answers = possibleAnswers(request);
        // MB_DEFBUTTON2 is 0x100 and becomes index 1, which is No in a Yes/No box. MB_DEFBUTTON3
        // on an OK/Cancel box gives index 2, past the two answers, so the first button is taken.
        // This relies on possibleAnswers() listing the answers in button order.
        const size_t index = (request.flags & MB_DEFMASK) >> 8;
        return index < answers.size() ? answers[index] : answers.front();
    }
    case PromptKind::MessageBox: {
        const int button = request.type == kMessageTypeYesNo ? kMessageYes : kMessageOk;
        // Each ticked code is its button's code plus one, so Yes (6) with the box initially ticked
        // becomes 7.
        return button + (request.dontShowAgain ? 1 : 0);
    }
    case PromptKind::MessageStrong:
        // Yes stays disabled until the user confirms, so Enter never answers Yes.
        return request.type == kMessageTypeYesNo ? kMessageNo : kMessageOk;
    case PromptKind::MessageDetails:
    case PromptKind::MessageNB:
    case PromptKind::MsgSafePlc: return IDOK;
    case PromptKind::ConnectRetry: return kConnectRetry;
    case PromptKind::SysSafePlc: return request.safeState.safePlcProcedure ? kSafeStateReached : kSafeStateForce;
    }
    return IDOK;
}

PromptHandler::~PromptHandler() = default;

void PromptHandler::withdraw(const PromptRequest&) {}

namespace {

// Without a GUI the prompt goes to stderr with the unattended answer it takes.
class ConsolePrompt final : public PromptHandler {
public:
    int prompt(const PromptRequest& request) override {
        const UnattendedAnswer& answer = unattendedAnswer(request);
        std::fprintf(stderr, "%s%s%s\n", request.caption.c_str(), request.caption.empty() ? "" : ": ",
                     request.text.c_str());
        if (!request.details.empty()) std::fprintf(stderr, "%s\n", request.details.c_str());
        std::fprintf(stderr, "answered %s: nobody to ask\n", answer.name);
        return answer.answer;
    }
};

// Guards unansweredReporter(). Both objects are allocated once and never freed, so a
// ScriptedPrompt destroyed during static destruction can still use them.
std::mutex& reporterMutex() {
    static std::mutex* instance = new std::mutex;
    return *instance;
}

ScriptedPrompt::Reporter& unansweredReporter() {
    static auto* instance = new ScriptedPrompt::Reporter;
    return *instance;
}

PromptHandler& consolePrompt() {
    static ConsolePrompt console;
    return console;
}

// wParam carries a PromptJob pointer. That works only because the message is sent, not posted: the
// sender's stack frame lives until the reply. The two messages below are posted and therefore
// carry ids.
constexpr UINT kPromptMessage = WM_APP + 0x3F00;
constexpr UINT kTimedPromptMessage = WM_APP + 0x3F01;  // wParam: the job's id
constexpr UINT kWithdrawMessage = WM_APP + 0x3F02;     // wParam: the job's id

// Lives on the asking thread's stack and owns nothing; ask() holds the shared_ptr that keeps the
// handler alive during the call.
struct PromptJob {
    const PromptRequest* request;
    PromptHandler* handler;
    int answer;
};

// A prompt of a worker that waits a bounded time; it outlives that wait when it is shown meanwhile.
struct TimedJob {
    // A copy, because the worker may have returned and dropped its own request while the dialog is
    // still up.
    PromptRequest request;
    // Shared ownership keeps the handler alive until its prompt ends, even if another one is
    // installed meanwhile.
    std::shared_ptr<PromptHandler> handler;
    bool started = false;  // fields under PromptState::mutex
    bool finished = false;
    int answer = 0;
    // Waited on with PromptState::mutex, the same lock that guards the flags above.
    std::condition_variable done;
};

// The mutex covers the fields except `direct`, which is a lock of its own and is held for the
// whole length of a prompt answered on the asking thread.
struct PromptState {
    std::mutex mutex;
    std::shared_ptr<PromptHandler> handler;
    // Lives on the thread that installed the handler, when that thread has a loop.
    std::unique_ptr<FunctionTarget> marshal;
    // Recorded at each install, loop or not; ask() gives it weight only when there is a marshal.
    std::thread::id thread;
    // Serialises prompts of a handler that has no thread of its own (recursive: a handler may ask).
    std::recursive_mutex direct;
    // Bounded prompts not yet shown or still showing, by id.
    std::map<uint64_t, std::shared_ptr<TimedJob>> timed;
    uint64_t nextTimed = 1;
};

PromptState& state() {
    static PromptState* instance = new PromptState;
    return *instance;
}

// On the handler's thread: shows a bounded prompt unless its worker gave up before.
void runTimedJob(uint64_t id) {
    PromptState& s = state();
    std::shared_ptr<TimedJob> job;
    {
        std::lock_guard lock(s.mutex);
        auto it = s.timed.find(id);
        // The worker timed out before the prompt was shown and removed the entry, so nothing must
        // appear.
        if (it == s.timed.end()) return;
        job = it->second;
        // Set under the same lock as the lookup, which settles the race with the time-out: the
        // worker either erased the job first or sees it started and has to withdraw it.
        job->started = true;
    }
    // Runs without the lock, because the prompt's own loop may deliver a withdraw message that
    // needs the mutex, and other threads must still be able to ask.
    const int answer = job->handler->prompt(job->request);
    std::lock_guard lock(s.mutex);
    job->finished = true;
    job->answer = answer;
    // Once erased, a withdraw message that arrives late finds no job and cannot touch a later
    // prompt, as ids are not reused.
    s.timed.erase(id);
    job->done.notify_all();
}

// On the handler's thread, from the loop of the prompt that is showing.
void withdrawTimedJob(uint64_t id) {
    PromptState& s = state();
    std::shared_ptr<TimedJob> job;
    {
        std::lock_guard lock(s.mutex);
        auto it = s.timed.find(id);
        // Acts only on a prompt that is still running; one answered between the time-out and this
        // message is already gone from the map.
        if (it == s.timed.end() || !it->second->started || it->second->finished) return;
        job = it->second;
    }
    job->handler->withdraw(job->request);
}

}  // namespace

std::shared_ptr<PromptHandler> installPromptHandler(std::shared_ptr<PromptHandler> handler) {
    PromptState& s = state();
    std::unique_ptr<FunctionTarget> marshal;
    // Without a handler or a loop there is no target, and ask() then answers on the asking thread.
    if (handler && MessageLoopBackend::current()) {
        marshal = std::make_unique<FunctionTarget>([](UINT message, WPARAM wParam, LPARAM) -> LRESULT {
            switch (message) {
            case kPromptMessage: {
                auto* job = reinterpret_cast<PromptJob*>(wParam);
                job->answer = job->handler->prompt(*job->request);
                // The 1 tells ask() that the prompt really ran; any other result of the send makes
                // it return 0.
                return 1;
            }
            case kTimedPromptMessage: runTimedJob(wParam); return 1;
            case kWithdrawMessage: withdrawTimedJob(wParam); return 1;
            default: return 0;
            }
        });
    }
    std::unique_ptr<FunctionTarget> oldMarshal;
    std::shared_ptr<PromptHandler> previous;
    {
        // Handler, target and thread change together, so ask() can never pair a new handler with
        // the old one's target.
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

// Goes through a normal install, so the destroying thread becomes the one that answers for the
// restored handler. End the scope on the thread whose loop should serve it.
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
        // The console takes the same lock as a handler without a loop, so the output of prompts
        // from several threads does not mix.
        std::lock_guard lock(s.direct);
        return consolePrompt().prompt(request);
    }
    if (!marshal) {
        std::lock_guard lock(s.direct);
        return handler->prompt(request);
    }
    PromptJob job{&request, handler.get(), 0};
    // On the handler's own thread the call is direct, which also lets a handler ask a further
    // question from inside a prompt.
    if (thread == std::this_thread::get_id()) return handler->prompt(request);
    // A worker never shows a prompt itself: the handler's thread answers while the worker waits. When
    // that thread's loop is gone the prompt cannot be shown and, like a failed system box, gives 0.
    if (sendMessage(marshal, kPromptMessage, reinterpret_cast<WPARAM>(&job), 0) != 1) return 0;
    return job.answer;
}

int ask(const PromptRequest& request, std::chrono::milliseconds timeout) {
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
    // The time-out has no effect here: the prompt runs on this very thread, so nobody is left to
    // end the wait.
    if (marshal && thread == std::this_thread::get_id()) return handler->prompt(request);
    if (!marshal) {
        // Answered on this thread: only the wait for another thread's prompt can be bounded. (Polled:
        // the timed lock of a recursive mutex is not seen by the thread sanitizer.)
        std::unique_lock lock(s.direct, std::defer_lock);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // The lock is tried before the deadline is checked, so even a zero time-out asks when no
        // other prompt is running. Once it is taken, the prompt itself may last as long as it
        // likes.
        while (!lock.try_lock()) {
            if (std::chrono::steady_clock::now() >= deadline) return defaultAnswer(request);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return handler ? handler->prompt(request) : consolePrompt().prompt(request);
    }
    auto job = std::make_shared<TimedJob>();
    job->request = request;
    job->handler = handler;
    uint64_t id;
    {
        // Registered before posting, because the handler's thread may process the message at once
        // and would drop an id it cannot find.
        std::lock_guard lock(s.mutex);
        id = s.nextTimed++;
        s.timed.emplace(id, job);
    }
    const bool posted = postMessage(marshal, kTimedPromptMessage, id);
    std::unique_lock lock(s.mutex);
    if (!posted) {
        // No message will ever claim the job, so it is removed here, or it would stay in the map.
        s.timed.erase(id);
        return defaultAnswer(request);
    }
    // The wait releases the mutex, which runTimedJob() needs to mark the job. The flag is tested
    // once more at the deadline, so an answer that arrives just in time still counts.
    if (job->done.wait_for(lock, timeout, [&] { return job->finished; })) return job->answer;
    if (!job->started) {
        s.timed.erase(id);  // never shown: the handler's thread finds nothing
        return defaultAnswer(request);
    }
    lock.unlock();
    // The worker does not wait for the dialog to close. Whatever it still answers is stored in the
    // job and ignored, so the caller has exactly one result, the unattended one.
    postMessage(marshal, kWithdrawMessage, id);
    return defaultAnswer(request);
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

// dontShowAgain only sets the initial tick; the final tick comes back in the answer, for example 8
// for No and 9 for a ticked No. Use isDontShowAgainAnswer() to read it.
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

// The code is later returned as it is, without a check against possibleAnswers(), so take it from
// the constants of the expected prompt's kind: No is 7 in a system box but 8 in a MessageBox.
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

// The lock covers both taking the answer and recording it, so records stay in the order in which
// answers were used, even with several asking threads.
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

// Returns a copy, so a test can walk it while other threads go on prompting.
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

ScriptedPrompt::~ScriptedPrompt() {
    const std::string problem = unexpectedUnanswered();
    if (problem.empty()) return;
    // Copied under the lock and called outside it, so a reporter may call setUnansweredReporter()
    // without a deadlock.
    Reporter reporter;
    {
        std::lock_guard lock(reporterMutex());
        reporter = unansweredReporter();
    }
    if (reporter)
        reporter(problem);
    else
        std::fprintf(stderr, "%s\n", problem.c_str());
}

void ScriptedPrompt::setUnansweredReporter(Reporter reporter) {
    std::lock_guard lock(reporterMutex());
    unansweredReporter() = std::move(reporter);
}

// Calls add up: two calls with the default count expect two unanswered prompts.
ScriptedPrompt& ScriptedPrompt::expectUnanswered(size_t count) {
    std::lock_guard lock(mutex_);
    expectedUnanswered_ += count;
    return *this;
}

// Overrides any expected count until clear() resets it.
ScriptedPrompt& ScriptedPrompt::allowUnanswered() {
    std::lock_guard lock(mutex_);
    anyUnanswered_ = true;
    return *this;
}

std::string ScriptedPrompt::unexpectedUnanswered() const {
    std::lock_guard lock(mutex_);
    return clearedProblems_ + unexpectedUnansweredLocked();
}

// The caller must hold mutex_; it is not recursive, so locking it here again would deadlock.
std::string ScriptedPrompt::unexpectedUnansweredLocked() const {
    std::string texts;
    size_t unanswered = 0;
    for (const auto& record : records_) {
        if (record.scripted) continue;
        ++unanswered;
        texts +=
            strprintf("\n  %s \"%s\" (%s): took %s", promptKindName(record.request.kind), record.request.text.c_str(),
                      record.request.caption.c_str(), unattendedAnswer(record.request).name);
    }
    // The count must match exactly, so too few is a problem as well: expecting 2 and seeing 1 is
    // reported. The listed texts then name the one that came.
    if (anyUnanswered_ || unanswered == expectedUnanswered_) return {};
    return strprintf("%zu prompts nobody scripted an answer for, %zu expected:%s\n", unanswered, expectedUnanswered_,
                     texts.c_str());
}

// Leftover answers play no part in unexpectedUnanswered(), so a test that cares about them must
// check this count itself.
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
    // Must run before the resets below, since it judges the records against the expectations they
    // erase. Problems pile up over several clears and reach the destructor's report.
    clearedProblems_ += unexpectedUnansweredLocked();
    answers_.clear();
    records_.clear();
    expectedUnanswered_ = 0;
    anyUnanswered_ = false;
}

}  // namespace platform
