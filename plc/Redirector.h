#pragma once
// A console program run as a hidden child whose output moves, on a reader thread of the object's own,
// to two overridable text handlers. CSpawn collects it all into one text.
//
// Calling order: Open, Printf for the child's input, CloseInput, WaitForExit, ExitCode, Close. Close
// is safe in every state and also runs from the destructor.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ChildProcess.h"

class CRedirector {
public:
    // Wait between two looks at whether the child ended while its output pipe stays quiet.
    static constexpr uint32_t kDefaultPollPeriodMs = 100;

    CRedirector();
    virtual ~CRedirector();
    CRedirector(const CRedirector&) = delete;
    CRedirector& operator=(const CRedirector&) = delete;

    void SetPollPeriod(uint32_t ms) { m_pollPeriodMs = ms; }

    // Starts `program` with the argument vector (the first one included) in `workingFolder` (empty:
    // this process's) and the reader thread. On failure reports
    // "\r\nCRedirector Open error n. <code>\r\n<system text>\r\n<command line>\r\n" through
    // WriteStdError and leaves the object idle.
    bool Open(const std::string& program, const std::vector<std::string>& arguments,
              const std::string& workingFolder = {});
    // Formats the text and writes it to the child's input: the bytes written, 0 without an input.
    int Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void CloseInput() {
        if (m_process) m_process->closeInput();
    }

    // Moves what the child has written so far to WriteStdOut: 1 drained, 0 pipe closed, -1 read error.
    int ReadStdOut();

    // True once a child was started (and until the next Open).
    bool HasProcess() const { return m_process && m_process->started(); }
    // Waits up to timeoutMs (negative: without limit) for the child to end.
    bool WaitForExit(int timeoutMs) { return HasProcess() && m_process->waitForExit(timeoutMs); }
    // The exit code, or 128 + the signal that ended the child; -1 when none ended.
    int ExitCode() const { return m_process ? m_process->exitCode() : -1; }
    // Ends the child: SIGTERM, SIGKILL after the grace period; true when it had to be killed.
    bool Terminate(std::chrono::milliseconds grace) { return HasProcess() && m_process->stop(grace); }
    // True once the reader thread has ended (the child ended and its output was drained, or it failed).
    bool ReaderDone() const { return m_readerDone.load(); }

    // Ends the reader thread, stops a child still running and closes everything.
    virtual void Close();

    // Handlers, called on the reader thread; they do nothing here.
    virtual void WriteStdOut(const char* text);
    virtual void WriteStdError(const char* text);
    // Called on the reader thread as it ends.
    virtual void ReaderFinished() {}

private:
    int OutputThread();

    std::unique_ptr<platform::ChildProcess> m_process;
    std::thread m_thread;
    std::atomic<bool> m_readerDone{false};
    uint32_t m_pollPeriodMs = kDefaultPollPeriodMs;
};

// Collects everything the child writes. The text is appended on the reader thread: read it after
// Close.
class CSpawn : public CRedirector {
public:
    ~CSpawn() override;
    void WriteStdOut(const char* text) override;
    void WriteStdError(const char* text) override;
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
};
