/*
 * Plays the host's side of a shared-memory link on one thread: once Create has started it, Serve
 * alone exchanges texts with the configurator. Callers queue an Outgoing and sleep until Serve
 * marks it done; in between, Serve polls for the configurator's own texts and answers them from
 * the script. A text is written to its block first and the semaphore raised after it. m_mutex
 * guards the script, the queue, the logs and m_running, and is not held while Serve sleeps or
 * waits for a semaphore. Script and logs survive Destroy, so a second Create carries on with them.
 */
#include "tools/hostsim/HostSimulator.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace hostsim {

namespace {

// The longest idle wait on the semaphore. Neither Enqueue nor Destroy raises it, so a queued text
// or a stop may go unnoticed this long.
constexpr unsigned kPollMs = 20;

// Out and In are seen from the configurator: it writes Out, the host writes In. The name "a" gives
// "/a.f.s", "/a.f.m", "/a.m" and "/a.s".
std::string BlockOut(const std::string& name) { return "/" + name + ".f.s"; }
std::string BlockIn(const std::string& name) { return "/" + name + ".f.m"; }
std::string EventOut(const std::string& name) { return "/" + name + ".m"; }
std::string EventIn(const std::string& name) { return "/" + name + ".s"; }

void UnlinkAll(const std::string& name) {
    platform::SharedMemoryBlock::unlink(BlockOut(name));
    platform::SharedMemoryBlock::unlink(BlockIn(name));
    platform::NamedSemaphore::unlink(EventOut(name));
    platform::NamedSemaphore::unlink(EventIn(name));
}

}  // namespace

// The process id separates processes, the atomic counter the calls within one: the first call in
// process 4711 gives "solvane-host-4711-0".
std::string HostSimulator::UniqueName() {
    static std::atomic<unsigned> counter{0};
    return "solvane-host-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

HostSimulator::~HostSimulator() { Destroy(); }

bool HostSimulator::Create(const Options& options, std::string* error) {
    // Ends an earlier run while m_name still holds the old name, so that its objects are the ones
    // unlinked.
    Destroy();
    m_name = options.name.empty() ? UniqueName() : options.name;
    m_blockSize = options.blockSize;
    const size_t objectSize = options.objectSize ? options.objectSize : options.blockSize;
    // A host that died leaves its objects behind; a new one starts clean.
    UnlinkAll(m_name);
    // Set before the first object exists, so that the Destroy in fail() also unlinks a half-made
    // set.
    m_created = true;
    auto fail = [&](const char* what, int code) {
        if (error) *error = std::string(what) + ": " + std::strerror(code);
        Destroy();
        return false;
    };
    if (int code = m_out.create(BlockOut(m_name), objectSize)) return fail("shared memory .f.s", code);
    if (int code = m_in.create(BlockIn(m_name), objectSize)) return fail("shared memory .f.m", code);
    if (int code = m_eventOut.create(EventOut(m_name))) return fail("semaphore .m", code);
    if (int code = m_eventIn.create(EventIn(m_name))) return fail("semaphore .s", code);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Must be true before the thread starts, since Serve leaves its loop as soon as it sees
        // false.
        m_running = true;
    }
    m_thread = std::thread(&HostSimulator::Serve, this);
    return true;
}

void HostSimulator::Destroy() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
    }
    m_changed.notify_all();
    // Serve uses the objects until it returns, so the join comes before the closes. It can last as
    // long as a running answer delay or reply timeout.
    if (m_thread.joinable()) m_thread.join();
    m_out.close();
    m_in.close();
    m_eventOut.close();
    m_eventIn.close();
    if (m_created) UnlinkAll(m_name);
    m_created = false;
}

// Tells the announced block size even where the objects have another: "a:4096" with objects of
// 1024 bytes.
std::string HostSimulator::Argument() const { return m_name + ":" + std::to_string(m_blockSize); }

void HostSimulator::Answer(long code, const std::string& reply, int delayMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers[code] = {reply, delayMs};
}

void HostSimulator::SetSilent(bool silent) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_silent = silent;
}

bool HostSimulator::ShrinkObjects(size_t size) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_out.resize(size) == 0 && m_in.resize(size) == 0;
}

void HostSimulator::KeepAliveAfterAnswer(long code, int delayMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_keepAliveAfter[code] = delayMs;
}

void HostSimulator::WriteIn(const std::string& text) {
    // The smaller size bounds the write: a block of 4096 in an object of 1024 gives a limit of
    // 1024.
    const size_t limit = std::min(m_blockSize, m_in.size());
    m_in.writeText(text, limit);
}

std::string HostSimulator::ReadOut() const {
    const size_t limit = std::min(m_blockSize, m_out.size());
    std::string text;
    // An unreadable block and an empty text look the same to the caller.
    if (limit == 0 || !m_out.readText(limit, &text)) return {};
    return text;
}

// Only Serve sets done while running, so a call from its own thread would wait for itself. Shared
// ownership keeps the Outgoing alive when a stop releases the caller while Serve still works on
// it.
bool HostSimulator::Enqueue(const std::shared_ptr<Outgoing>& outgoing) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_running) return false;
    m_queue.push_back(outgoing);
    m_changed.wait(lock, [&] { return outgoing->done || !m_running; });
    return outgoing->answered;
}

bool HostSimulator::Send(long code, const std::string& payload, std::string* reply, int timeoutMs) {
    return SendText(std::to_string(code) + "," + payload, reply, timeoutMs);
}

bool HostSimulator::SendText(const std::string& text, std::string* reply, int timeoutMs) {
    auto outgoing = std::make_shared<Outgoing>();
    outgoing->text = text;
    outgoing->wantReply = reply != nullptr;
    outgoing->timeoutMs = timeoutMs;
    const bool answered = Enqueue(outgoing);
    if (reply) *reply = outgoing->reply;
    return reply ? answered : outgoing->done;
}

void HostSimulator::Exchange(Outgoing& outgoing) {
    WriteIn(outgoing.text);
    // Drops a leftover signal that would pass for the answer. It has to come before the set below,
    // or a quick answer could be wiped out.
    if (outgoing.wantReply) m_eventOut.reset();
    m_eventIn.set();
    if (outgoing.wantReply &&
        m_eventOut.wait(static_cast<unsigned>(outgoing.timeoutMs)) == platform::NamedSemaphore::WaitResult::Signalled) {
        outgoing.reply = ReadOut();
        outgoing.answered = true;
    }
}

void HostSimulator::AnswerRequest(const std::string& text) {
    // Takes the leading number, 12 from "12,abc"; a text without one, such as ",x", counts as code
    // 0.
    const long code = std::strtol(text.c_str(), nullptr, 10);
    std::string reply;
    int delayMs = 0;
    std::optional<int> keepAliveDelay;
    {
        // The entry is copied under the lock and the delay slept without it, so other threads can
        // still read the logs or change the script.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_silent) return;
        if (auto found = m_answers.find(code); found != m_answers.end()) {
            reply = found->second.first;
            delayMs = found->second.second;
        }
        if (auto found = m_keepAliveAfter.find(code); found != m_keepAliveAfter.end()) keepAliveDelay = found->second;
    }
    if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    WriteIn(reply);
    m_eventIn.set();
    if (keepAliveDelay) {
        std::this_thread::sleep_for(std::chrono::milliseconds(*keepAliveDelay));
        Outgoing keepAlive;
        keepAlive.text = "C6";
        keepAlive.wantReply = true;
        // Called directly because this already runs on Serve's thread; SendText would queue the
        // text and never return.
        Exchange(keepAlive);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (keepAlive.answered) m_replies.push_back({keepAlive.reply, Clock::now()});
        m_changed.notify_all();
    }
}

void HostSimulator::Serve() {
    for (;;) {
        std::shared_ptr<Outgoing> outgoing;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_running) break;
            if (!m_queue.empty()) {
                outgoing = m_queue.front();
                m_queue.pop_front();
            }
        }
        if (outgoing) {
            Exchange(*outgoing);
            std::lock_guard<std::mutex> lock(m_mutex);
            if (outgoing->answered) m_replies.push_back({outgoing->reply, Clock::now()});
            // Set without an answer too, so the sender wakes after a timeout; answered tells the
            // two apart.
            outgoing->done = true;
            m_changed.notify_all();
            continue;
        }
        if (m_eventOut.wait(kPollMs) != platform::NamedSemaphore::WaitResult::Signalled) continue;
        const std::string text = ReadOut();
        bool silent = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Logged before any answer, so waiting tests see the text even from a silent or
            // delayed host.
            m_received.push_back({text, Clock::now()});
            silent = m_silent;
            m_changed.notify_all();
        }
        if (text == "C6") {
            if (!silent) {
                WriteIn("Ok");
                m_eventIn.set();
            }
        } else if (text != "Close") {
            AnswerRequest(text);
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Nothing can join the queue once m_running is false. Clearing it keeps old texts out of a
    // later run.
    for (auto& outgoing : m_queue) outgoing->done = true;
    m_queue.clear();
    m_changed.notify_all();
}

std::vector<HostSimulator::Message> HostSimulator::Received() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

std::vector<HostSimulator::Message> HostSimulator::Replies() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_replies;
}

// The predicate is tried at once, so earlier texts count. It runs with m_mutex held and must not
// call methods that lock it, such as Received.
bool HostSimulator::WaitForReceived(const std::function<bool(const std::vector<Message>&)>& done, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done(m_received); });
}

bool HostSimulator::WaitForReply(const std::function<bool(const std::vector<Message>&)>& done, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done(m_replies); });
}

}  // namespace hostsim
