#pragma once
// A console program run as a child process: started with posix_spawn from an argument vector (never
// through a shell), its standard input a pipe, its standard output and standard error one shared pipe
// (so their order is kept), and no other descriptor of this process. Output is read with poll.
//
// Threads: one thread may read the output while another writes the input, waits, signals or stops
// the child; every member is safe for that. start() and the destructor need the object to themselves.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

class ChildProcess {
public:
    struct Options {
        std::string program;                 // the program file (a path: no search along PATH)
        std::vector<std::string> arguments;  // argv, the first one included
        std::string workingFolder;           // empty: the caller's own
    };

    enum class ReadStatus {
        Data,         // `got` bytes were read
        EndOfOutput,  // every writer of the output pipe has closed it
        TimedOut,     // nothing arrived within the time-out
        Woken,        // wakeReader() was called
        Error,        // the read failed (errno in `error`)
    };

    ChildProcess();
    // A child still running is stopped (SIGTERM, SIGKILL after a grace period) and reaped.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts the child. False with the system error code (errno) when the pipes cannot be made or the
    // program cannot be started (a missing program gives ENOENT, an unusable working folder its own code).
    bool start(const Options& options, int& error);
    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

    // Writes the whole buffer to the child's standard input. False (errno in `error`) when the input is
    // closed or the child stopped reading; never raises SIGPIPE.
    bool writeInput(const void* data, size_t size, int& error);
    // Closes the input so the child reads its end.
    void closeInput();

    // Reads what the child wrote. Waits up to timeoutMs (negative: without limit) for output.
    ReadStatus readOutput(char* buffer, size_t capacity, size_t& got, int timeoutMs, int& error);
    // Makes a readOutput that waits (or the next one) return Woken.
    void wakeReader();

    // Whether the child has ended; reaps it when it has. Never blocks.
    bool hasExited();
    // Waits up to timeoutMs (negative: without limit) for the child to end and reaps it.
    bool waitForExit(int timeoutMs);
    // The exit status, or 128 + the signal that ended the child; -1 before it ended.
    int exitCode() const;
    // Sends a signal unless the child has been reaped.
    bool sendSignal(int signal);
    // SIGTERM, SIGKILL when the child has not ended after `grace`, then reaps it. True when it had to
    // be killed.
    bool stop(std::chrono::milliseconds grace);

private:
    bool reapLocked(bool block);
    void closeAll();

    pid_t m_pid = -1;
    int m_pidFd = -1;     // pidfd of the child, -1 when the kernel has none
    int m_inputFd = -1;   // our end of the child's stdin
    int m_outputFd = -1;  // our end of the child's stdout and stderr
    int m_wakeRead = -1, m_wakeWrite = -1;
    mutable std::mutex m_mutex;  // reaping and the input descriptor
    std::atomic<bool> m_reaped{false};
    std::atomic<int> m_exitCode{-1};
};

// The argument vector as one text, as a user would type it: arguments with blanks or quotes in double
// quotes. For messages only; nothing ever parses it.
std::string commandLineText(const std::vector<std::string>& arguments);

}  // namespace platform
