#pragma once
// A small stand-in for the host configuration program at the other end of the host link: it creates
// the two shared-memory blocks and the two named semaphores (removing stale ones of the same name
// first and its own at the end), answers the configurator's requests from a script, answers its
// keep-alive, and sends requests, keep-alives and "Close" of its own.
//
// It follows the link's binding by itself (object names, NUL-ended texts, set = post while the
// value is 0), not through the configurator's code, so the two are checked against each other.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/SharedMemory.h"

namespace hostsim {

class HostSimulator {
public:
    using Clock = std::chrono::steady_clock;

    struct Options {
        std::string name;         // empty: UniqueName()
        size_t blockSize = 4096;  // the size the host tells the configurator
        size_t objectSize = 0;    // the size the objects really have; 0: blockSize
    };
    struct Message {
        std::string text;
        Clock::time_point at;
    };

    // A name no other process (and no other simulator of this one) uses.
    static std::string UniqueName();

    HostSimulator() = default;
    ~HostSimulator();
    HostSimulator(const HostSimulator&) = delete;
    HostSimulator& operator=(const HostSimulator&) = delete;

    // Creates the objects and starts serving. False with a reason when an object cannot be made.
    bool Create(const Options& options, std::string* error = nullptr);
    // Stops serving and removes the objects.
    void Destroy();

    const std::string& Name() const { return m_name; }
    // The text after "CwP=".
    std::string Argument() const;

    // The answer to a request code (delayed by delayMs); codes without one are answered with an
    // empty text.
    void Answer(long code, const std::string& reply, int delayMs = 0);
    // A hostile host: both objects cut to `size` bytes after the configurator opened them.
    bool ShrinkObjects(size_t size);
    // A silent host answers nothing, keep-alives included.
    void SetSilent(bool silent);
    // After answering `code`, the host sends a keep-alive of its own (delayMs later).
    void KeepAliveAfterAnswer(long code, int delayMs);

    // Sends "code,payload" and waits for the configurator's answer. False when none came.
    bool Send(long code, const std::string& payload, std::string* reply, int timeoutMs = 2000);
    // Sends any text; with `reply` null it does not wait for an answer ("Close", ",x").
    bool SendText(const std::string& text, std::string* reply, int timeoutMs = 2000);

    // Texts the configurator wrote on its own (requests, "C6", "Close"), in order.
    std::vector<Message> Received() const;
    // Answers to the host's own texts (a keep-alive's "Ok" included), in order.
    std::vector<Message> Replies() const;
    // Waits until `done` holds for the received texts.
    bool WaitForReceived(const std::function<bool(const std::vector<Message>&)>& done, int timeoutMs) const;
    bool WaitForReply(const std::function<bool(const std::vector<Message>&)>& done, int timeoutMs) const;

private:
    struct Outgoing {
        std::string text;
        bool wantReply = false;
        int timeoutMs = 2000;
        bool done = false;
        bool answered = false;
        std::string reply;
    };

    void Serve();
    void WriteIn(const std::string& text);
    std::string ReadOut() const;
    void Exchange(Outgoing& outgoing);
    void AnswerRequest(const std::string& text);
    bool Enqueue(const std::shared_ptr<Outgoing>& outgoing);

    std::string m_name;
    size_t m_blockSize = 0;
    platform::SharedMemoryBlock m_out;    // ".f.s": written by the configurator
    platform::SharedMemoryBlock m_in;     // ".f.m": written by the host
    platform::NamedSemaphore m_eventOut;  // ".m"
    platform::NamedSemaphore m_eventIn;   // ".s"
    bool m_created = false;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_running = false;
    bool m_silent = false;
    std::map<long, std::pair<std::string, int>> m_answers;
    std::map<long, int> m_keepAliveAfter;
    std::deque<std::shared_ptr<Outgoing>> m_queue;
    std::vector<Message> m_received;
    std::vector<Message> m_replies;
    std::thread m_thread;
};

}  // namespace hostsim
