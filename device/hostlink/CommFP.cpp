/*
 * Runs one side of a two-way text link over two shared-memory blocks and two named semaphores.
 * Open attaches to objects that already exist and starts the listener thread, which serves the
 * host's texts and sends a keep-alive when its wait times out. Request waits on the same incoming
 * semaphore, so it parks the listener first and resumes it afterwards. Acquire and Release keep
 * exchanges one at a time, while m_lifeMutex orders opening and closing. When the link ends from
 * inside, a separate closer thread tears it down, because the listener cannot join itself.
 */
#include "device/hostlink/CommFP.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/CrashHandler.h"
#include "platform/Helpers.h"
#include "platform/UserPrompt.h"

namespace device {

namespace {

using std::chrono::milliseconds;

constexpr int kSpinSleepMs = 6;
constexpr int kBusySleepMs = 5;
// Applied to each of the two waits in Acquire, so a caller can be held for about 5 seconds before
// it gives up.
constexpr int kAcquireLimitMs = 2500;
constexpr int kPauseLimitMs = 500;
constexpr int kPausePollMs = 10;
constexpr int kResumePollMs = 6;
constexpr int kPausedSleepMs = 10;

// Polls `done` every `stepMs` for at most `limitMs`; true when it became true.
template <typename Done>
bool PollFor(Done done, int stepMs, int limitMs) {
    // The condition is tested before the deadline, so it gets a last look after the final sleep.
    const auto deadline = std::chrono::steady_clock::now() + milliseconds(limitMs);
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(milliseconds(stepMs));
    }
}

}  // namespace

CCommFP::CCommFP() = default;

CCommFP::~CCommFP() {
    {
        std::lock_guard<std::recursive_mutex> lock(m_lifeMutex);
        // The listener is stopped first so that nothing else writes the block.
        const bool open = m_bOpen.load();
        // The open flag was read before this call, because stopping can clear it.
        StopListenerLocked();
        if (open && WriteOut("Close")) m_hEventOut.set();
        CloseLocked();
    }
    // Joined without m_lifeMutex: the closer's own Close takes that mutex, and waiting for it
    // under the lock would never end.
    JoinCloser();
    Close();
}

// The listener and the closer read these fields without this lock, so they belong in place before
// Open.
void CCommFP::SetCallbacks(void* context, HostRequestFn request, HostClosedFn closed) {
    std::lock_guard<std::recursive_mutex> lock(m_lifeMutex);
    m_pContext = context;
    m_pfnRequest = request;
    m_pfnClosed = closed;
}

// Splits at the first colon: "abc:4096" gives "abc" and 4096. A slash is refused because the
// object names add their own leading one, and a NUL would cut the name short.
bool CCommFP::ParseArgument(const std::string& argument, std::string& name, long long& size) {
    const size_t colon = argument.find(':');
    if (colon == std::string::npos) return false;
    name = argument.substr(0, colon);
    if (name.empty() || name.size() > kMaxNameLength || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return false;
    // The host's number is read as a decimal prefix: text after it does not count, no digits give 0.
    size = std::strtoll(argument.c_str() + colon + 1, nullptr, 10);
    return true;
}

int CCommFP::Open(const std::string& argument) {
    // Comes before the lock for the same reason as in the destructor: a closer still at work needs
    // m_lifeMutex to finish.
    JoinCloser();
    std::lock_guard<std::recursive_mutex> lock(m_lifeMutex);
    if (m_bOpen.load()) return kAlreadyOpen;
    std::string name;
    long long size = 0;
    if (!ParseArgument(argument, name, size)) return kBadArgument;
    // The link can be marked closed with its objects still held, when it was closed from the
    // request function. They are released here before new ones are opened.
    CloseLocked();
    // A size above the object would let a text run past its end (SIGBUS), so it is refused here.
    if (size < 0 || m_hMapOut.openExisting(OutBlockName(name)) != 0 ||
        static_cast<unsigned long long>(size) > m_hMapOut.size()) {
        m_hMapOut.close();
        return kMappingFailed;
    }
    // The incoming block must hold the stated size as well; a negative size was already refused
    // above.
    if (m_hMapIn.openExisting(InBlockName(name)) != 0 || static_cast<unsigned long long>(size) > m_hMapIn.size()) {
        m_hMapIn.close();
        m_hMapOut.close();
        return kMappingFailed;
    }
    if (m_hEventOut.openExisting(OutEventName(name)) != 0) {
        m_hMapIn.close();
        m_hMapOut.close();
        return kEventOutFailed;
    }
    if (m_hEventIn.openExisting(InEventName(name)) != 0) {
        CloseLocked();
        return kEventInFailed;
    }
    // A signal left from an earlier link on these objects is no message for this one.
    m_hEventIn.reset();
    // Set before the listener starts, as its reads and writes take their limit from here.
    m_nViewSize = static_cast<size_t>(size);
    m_bShrunk = false;
    m_bOpen = true;
    m_nKeepAlive = kKeepAliveOpenMs;
    if (!StartListener()) {
        CloseLocked();
        return kListenerFailed;
    }
    return kOpened;
}

bool CCommFP::StartListener() {
    std::lock_guard<std::recursive_mutex> lock(m_lifeMutex);
    // A thread that has run out is still joinable, and assigning over a joinable std::thread would
    // terminate the program.
    if (m_hThread.joinable()) {
        if (m_bThreadRunning.load()) return true;
        m_hThread.join();
    }
    // Both are set before the thread exists; a listener that still found kStop would leave its
    // loop at once.
    m_nWantedState = kListen;
    m_bThreadRunning = true;
    try {
        m_hThread = std::thread(platform::withCrashStack(&CCommFP::ListenerThread), this);
    } catch (const std::system_error&) {
        m_bThreadRunning = false;
        m_nWantedState = kStop;
        return false;
    }
    return true;
}

// Takes the link for one exchange. m_nSpin makes the test and the setting of m_nBusy one step, and
// it stays held during the second wait, so later callers queue behind it. It is not recursive: a
// Request made from within the request function waits out the limit and returns kBusy. Each
// success needs exactly one Release.
bool CCommFP::Acquire() {
    const auto spinDeadline = std::chrono::steady_clock::now() + milliseconds(kAcquireLimitMs);
    for (;;) {
        int expected = 0;
        if (m_nSpin.compare_exchange_strong(expected, 1)) break;
        if (std::chrono::steady_clock::now() >= spinDeadline) return false;
        std::this_thread::sleep_for(milliseconds(kSpinSleepMs));
    }
    if (!PollFor([this] { return m_nBusy.load() == 0; }, kBusySleepMs, kAcquireLimitMs)) {
        m_nSpin = 0;
        return false;
    }
    m_nBusy = 1;
    m_nSpin = 0;
    return true;
}

std::string CCommFP::ReadBlock(const char* view, size_t size) {
    if (!view || size == 0) return {};
    return std::string(view, strnlen(view, size));
}

// A link opened with size 0 reads as an empty text, not as a failure.
bool CCommFP::ReadIn(std::string* text) {
    const size_t size = m_nViewSize.load();
    text->clear();
    if (size == 0) return true;
    if (m_hMapIn.readText(size, text)) return true;
    m_bShrunk = true;
    return false;
}

// Splits at the first comma, so "12,a,b" gives code 12 and payload "a,b". Without a comma, or with
// nothing before it, the text is ignored; a head without digits gives code 0.
CCommFP::Incoming CCommFP::ParseIncoming(std::string_view text) {
    Incoming incoming;
    if (text == "C6") {
        incoming.kind = Incoming::KeepAliveText;
    } else if (text == "Close") {
        incoming.kind = Incoming::CloseText;
    } else {
        const size_t comma = text.find(',');
        if (comma == std::string_view::npos || comma == 0) return incoming;
        // The decimal value of the text before the comma, as the host's own reader takes it.
        const std::string head(text.substr(0, comma));
        incoming.kind = Incoming::RequestText;
        incoming.code = std::strtol(head.c_str(), nullptr, 10);
        incoming.payload.assign(text.substr(comma + 1));
    }
    return incoming;
}

bool CCommFP::WriteOut(const std::string& text) {
    const size_t size = m_nViewSize.load();
    // The equal case is refused to leave room for the closing NUL: a block of 64 bytes takes at
    // most 63 characters.
    if (text.size() >= size) return false;
    if (m_hMapOut.writeText(text, size)) return true;
    // A failed write ends the link only when the block really no longer holds the agreed size.
    if (!m_hMapOut.holds(size)) m_bShrunk = true;
    return false;
}

int CCommFP::WaitAnswer() {
    int error = 0;
    switch (m_hEventIn.wait(kAnswerTimeoutMs, &error)) {
    case platform::NamedSemaphore::WaitResult::Signalled: return kAnswered;
    // Takes back our signal, so the host does not find one for an exchange nobody waits for any
    // more.
    case platform::NamedSemaphore::WaitResult::TimedOut: m_hEventOut.reset(); return kNoAnswer;
    case platform::NamedSemaphore::WaitResult::Failed: break;
    }
    m_hEventOut.reset();
    return kWaitFailed;
}

int CCommFP::Request(long code, const std::string& payload, std::string& reply) {
    if (!m_bOpen.load()) return kNotOpen;
    const std::string text = std::to_string(code) + "," + payload;
    if (text.size() >= m_nViewSize) return kTooLong;
    if (!Acquire()) return kBusy;
    // The link may have been closed while this thread waited in Acquire.
    if (!m_bOpen.load()) {
        Release();
        return kNotOpen;
    }
    // The listener waits on the semaphore that also brings the answer and could swallow it, so it
    // must be parked first. The signal wakes it from a wait that could otherwise last the whole
    // keep-alive interval.
    if (m_bThreadRunning.load() && m_nState.load() != kPause) {
        m_nWantedState = kPause;
        m_hEventIn.set();
        if (!PollFor([this] { return m_nState.load() == kPause; }, kPausePollMs, kPauseLimitMs)) {
            m_nWantedState = kListen;
            Release();
            return kListenerNotPaused;
        }
    }
    int error = 0;
    int result = kAnswered;
    if (!WriteOut(text)) {
        result = kBlockShrunk;
    } else {
        // Clears leftovers such as the wake-up above, which would pass for an answer. It must come
        // before the host is signalled, or a quick answer would be lost.
        m_hEventIn.reset();
        m_hEventOut.set();
        switch (m_hEventIn.wait(kAnswerTimeoutMs, &error)) {
        case platform::NamedSemaphore::WaitResult::Signalled:
            if (!ReadIn(&reply)) result = kBlockShrunk;
            break;
        case platform::NamedSemaphore::WaitResult::TimedOut:
            m_hEventOut.reset();
            result = kNoAnswer;
            break;
        case platform::NamedSemaphore::WaitResult::Failed:
            m_hEventOut.reset();
            platform::messageBox(platform::GetSystemErrorString(static_cast<uint32_t>(error)),
                                 "Request: error WaitForSingleObject", platform::MB_ICONINFORMATION);
            result = kWaitFailed;
            break;
        }
    }
    // Lets the listener go back to work before the link is released; the outcome of this wait does
    // not change the result.
    if (m_bThreadRunning.load() && m_nState.load() != kListen) {
        m_nWantedState = kListen;
        PollFor([this] { return m_nState.load() == kListen; }, kResumePollMs, kPauseLimitMs);
    }
    Release();
    // Done after Release, because the closer started here calls Acquire itself.
    if (result == kBlockShrunk) {
        reply.clear();
        EndFromLink(false);
    }
    return result;
}

// Runs on the listener thread, so nobody needs to be parked. The caller ends the link when this
// returns false.
bool CCommFP::KeepAlive() {
    if (!Acquire()) return false;
    bool answered = false;
    // A block too small for "C6" can carry no exchange: that counts as a host that does not answer.
    if (WriteOut("C6")) {
        m_hEventIn.reset();
        m_hEventOut.set();
        answered = WaitAnswer() == kAnswered;
    }
    Release();
    return answered;
}

// Called with the link acquired, so the request function runs inside the exchange and its reply
// cannot be overwritten by another sender.
void CCommFP::ServeIncoming() {
    std::string text;
    if (!ReadIn(&text)) {
        EndFromLink(true);
        return;
    }
    const Incoming incoming = ParseIncoming(text);
    if (incoming.kind == Incoming::KeepAliveText) {
        if (WriteOut("Ok")) m_hEventOut.set();
        if (m_bShrunk.load()) EndFromLink(true);
        return;
    }
    if (incoming.kind == Incoming::CloseText) {
        EndFromLink(true);
        return;
    }
    if (incoming.kind != Incoming::RequestText) return;
    std::string reply;
    if (m_pfnRequest)
        m_pfnRequest(m_pContext, incoming.code, incoming.payload, reply);
    else
        reply = "not implemented";
    // The host is only woken for a text it can read: never for the previous content of the block.
    if (WriteOut(reply) || (!m_bShrunk.load() && WriteOut(kReplyTooLong))) m_hEventOut.set();
    // Either of the two writes may have found the block shrunk.
    if (m_bShrunk.load()) EndFromLink(true);
}

void CCommFP::EndFromLink(bool onListener) {
    // The exchange lets one caller through, so two threads that notice the end together start a
    // single closer.
    if (m_bOpen.exchange(false)) CloseFromLink();
    // The listener's own loop ends here; from another thread the closer stops it.
    if (onListener) m_nWantedState = kStop;
}

void CCommFP::ListenerThread() {
    while (m_nWantedState.load() != kStop) {
        // Publishes the state actually reached; Request polls it to learn that the listener is
        // parked or back.
        m_nState = m_nWantedState.load();
        if (m_nState.load() == kPause) {
            std::this_thread::sleep_for(milliseconds(kPausedSleepMs));
            continue;
        }
        if (m_nState.load() != kListen) break;
        const auto waited = m_hEventIn.wait(static_cast<unsigned>(m_nKeepAlive.load()));
        // Nothing came for a whole interval, so the host is asked whether it is still there.
        if (waited == platform::NamedSemaphore::WaitResult::TimedOut) {
            if (m_bOpen.load() && !KeepAlive()) EndFromLink(true);
            continue;
        }
        if (waited == platform::NamedSemaphore::WaitResult::Failed) {
            std::this_thread::sleep_for(milliseconds(kPausedSleepMs));
            continue;
        }
        // The signal may be the wake-up from Request or StopListenerLocked and not a text from the
        // host.
        if (m_nWantedState.load() != kListen) continue;
        if (!Acquire()) continue;
        ServeIncoming();
        Release();
    }
    m_nState = kStop;
    m_bThreadRunning = false;
}

void CCommFP::CloseFromLink() {
    // Runs on the listener thread, which the closing thread joins: only the closer's own lock here.
    std::thread previous;
    {
        std::lock_guard<std::mutex> lock(m_closerMutex);
        // Moved out and joined after the lock is gone, since the earlier closer's callback may
        // itself need m_closerMutex through Open.
        previous = std::move(m_closer);
        m_closer = std::thread(platform::withCrashStack([this] {
            // Closing comes first, so the callback finds the link down and can open a new one.
            Close();
            if (m_bShrunk.exchange(false))
                platform::messageBox(kShrunkText, kLinkErrorCaption, platform::MB_OK | platform::MB_ICONEXCLAMATION);
            if (m_pfnClosed) m_pfnClosed(m_pContext);
        }));
    }
    if (previous.joinable()) previous.join();
}

void CCommFP::JoinCloser() {
    std::thread closer;
    {
        std::lock_guard<std::mutex> lock(m_closerMutex);
        // A callback that calls Open runs on the closer itself, and a thread cannot join itself.
        if (!m_closer.joinable() || m_closer.get_id() == std::this_thread::get_id()) return;
        closer = std::move(m_closer);
    }
    closer.join();
}

bool CCommFP::StopListenerLocked() {
    if (!m_hThread.joinable()) return true;
    if (m_hThread.get_id() == std::this_thread::get_id()) {
        // Called from the request function: the listener ends by itself; the rest is torn down by the
        // next Open, Close or the destructor.
        m_nWantedState = kStop;
        m_bOpen = false;
        return false;
    }
    m_nWantedState = kStop;
    // Without this signal the join could last until the keep-alive wait runs out.
    if (m_nState.load() == kListen) m_hEventIn.set();
    m_hThread.join();
    // Our own wake-up must not stay behind for the next link on these objects.
    m_hEventIn.reset();
    return true;
}

void CCommFP::CloseLocked() {
    // On the listener's own thread everything stays open, as the listener still uses these objects
    // while it returns.
    if (!StopListenerLocked()) return;
    // A request of another thread still uses the views: it ends within its own time-outs.
    const bool exchanging = Acquire();
    m_hEventIn.close();
    m_hEventOut.close();
    m_hMapOut.close();
    m_hMapIn.close();
    m_nViewSize = 0;
    m_bOpen = false;
    // Released only if it was acquired; otherwise the busy count would drop below the real number
    // of users.
    if (exchanging) Release();
}

int CCommFP::Close() {
    std::lock_guard<std::recursive_mutex> lock(m_lifeMutex);
    CloseLocked();
    return 0;
}

}  // namespace device
