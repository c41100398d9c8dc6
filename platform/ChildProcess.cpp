/*
 * Starts one child program with pipes on its standard streams, exchanges data with it, and waits
 * for, signals and reaps it. start makes the pipes, spawns the child and keeps only this side's
 * ends; readOutput then polls the output together with a wake pipe that another thread can write
 * to. Ending is handled by reapLocked, which hasExited and waitForExit call under the mutex and
 * stop builds on. The process id is kept after the child ends, so an object runs a single child in
 * its life.
 */
#include "platform/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace platform {

namespace {

// Resetting to -1 makes a second call on the same variable do nothing, which the clean-up paths
// count on.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// A close-on-exec copy at 3 or above, so the spawn's dup2 onto 0..2 always makes a fresh descriptor.
int highCopy(int fd) {
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return copy;
}

bool makePipe(int ends[2]) {
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    // Both ends are replaced before either is checked, so on failure each is an open descriptor or
    // -1 and closeFd can deal with both.
    ends[0] = highCopy(ends[0]);
    ends[1] = highCopy(ends[1]);
    if (ends[0] < 0 || ends[1] < 0) {
        closeFd(ends[0]);
        closeFd(ends[1]);
        return false;
    }
    return true;
}

// Through the system calls: the C library's wrappers are not declared for C++ everywhere.
int openPidFd(pid_t pid) { return int(::syscall(SYS_pidfd_open, pid, 0)); }
int signalPidFd(int pidFd, int signal) { return int(::syscall(SYS_pidfd_send_signal, pidFd, signal, nullptr, 0)); }

// An exit with status 3 gives 3; an end by SIGKILL, signal 9, gives 128 + 9 = 137, as shells
// report it.
int decodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

ChildProcess::ChildProcess() = default;

// The child is stopped before the descriptors go, because waiting for its end uses the pidfd.
ChildProcess::~ChildProcess() {
    if (started() && !m_reaped) stop(std::chrono::milliseconds(2000));
    closeAll();
}

void ChildProcess::closeAll() {
    std::lock_guard<std::mutex> lock(m_mutex);
    closeFd(m_inputFd);
    closeFd(m_outputFd);
    closeFd(m_pidFd);
    closeFd(m_wakeRead);
    closeFd(m_wakeWrite);
}

bool ChildProcess::start(const Options& options, int& error) {
    error = 0;
    if (started()) {
        error = EBUSY;
        return false;
    }
    if (options.arguments.empty() || options.program.empty()) {
        error = EINVAL;
        return false;
    }
    // The -1 marks let the failure path close whatever was opened, however far the chain of calls
    // below got.
    int input[2] = {-1, -1}, output[2] = {-1, -1}, wake[2] = {-1, -1};
    // The wake pipe is non-blocking at both ends: readOutput empties it until read fails, and
    // wakeReader must not hang on a full pipe.
    if (!makePipe(input) || !makePipe(output) || ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = errno;
        closeFd(input[0]);
        closeFd(input[1]);
        closeFd(output[0]);
        closeFd(output[1]);
        return false;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, output[1], 2);
    // Serial ports, sockets and every other descriptor of the configurator stay out of the child,
    // whether or not whoever opened them asked for close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // File actions run before the program is executed, so a relative program path is looked up
    // from the working folder.
    if (!options.workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder.c_str());

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Ignored signals and the blocked mask would be inherited across exec. Resetting both lets,
    // for example, the SIGTERM sent by stop reach a child whose parent thread had it blocked.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argv;
    argv.reserve(options.arguments.size() + 1);
    // The pointers borrow the strings of options, which outlive the spawn call; the null entry
    // after them ends the vector.
    for (const std::string& a : options.arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, options.program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // This process must drop its copies of the child's ends. While it held a writer of the output
    // pipe itself, readOutput would never see the end of output.
    closeFd(input[0]);
    closeFd(output[1]);
    if (rc != 0) {
        // posix_spawn returns its error code and does not promise to set errno.
        error = rc;
        closeFd(input[1]);
        closeFd(output[0]);
        closeFd(wake[0]);
        closeFd(wake[1]);
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pid = pid;
    m_reaped = false;
    m_exitCode = -1;
    m_inputFd = input[1];
    m_outputFd = output[0];
    m_wakeRead = wake[0];
    m_wakeWrite = wake[1];
    m_pidFd = openPidFd(pid);  // -1 on kernels without pidfds: waits then poll waitpid
    return true;
}

// The mutex stays held while the write blocks on a full pipe. readOutput takes no lock, so another
// thread can drain the output meanwhile and let a child that is stuck on its own output go on
// reading.
bool ChildProcess::writeInput(const void* data, size_t size, int& error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    error = 0;
    if (m_inputFd < 0) {
        error = EBADF;
        return false;
    }
    // A child that closed its input would raise SIGPIPE in the whole configurator: block it for this
    // thread and swallow the one the write raised.
    sigset_t pipeSet, previous;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &previous);
    const char* p = static_cast<const char*>(data);
    bool ok = true;
    // A write may take part of the data, so the loop goes on with the rest; one interrupted before
    // any byte went out is repeated.
    while (size > 0) {
        ssize_t n = ::write(m_inputFd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            ok = false;
            break;
        }
        p += n;
        size -= size_t(n);
    }
    if (error == EPIPE) {
        struct timespec zero = {0, 0};
        // The zero time-out takes the pending signal without waiting. It has to happen before the
        // old mask returns, or SIGPIPE would be delivered at that moment.
        sigtimedwait(&pipeSet, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return ok;
}

void ChildProcess::closeInput() {
    std::lock_guard<std::mutex> lock(m_mutex);
    closeFd(m_inputFd);
}

// Takes no lock, since a long wait would hold up every other member. The descriptors it uses
// change only in start and the destructor. The capacity must be above 0, because a read of 0 bytes
// looks like the end of output.
ChildProcess::ReadStatus ChildProcess::readOutput(char* buffer, size_t capacity, size_t& got, int timeoutMs,
                                                  int& error) {
    got = 0;
    error = 0;
    if (m_outputFd < 0) return ReadStatus::EndOfOutput;
    pollfd fds[2] = {{m_outputFd, POLLIN, 0}, {m_wakeRead, POLLIN, 0}};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        // Worked out anew on each round, so interrupted polls do not stretch the total: with 100
        // ms allowed and 60 gone, the next poll gets 40. Zero and negative time-outs go to poll
        // unchanged.
        int wait = timeoutMs;
        if (timeoutMs > 0) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            wait = left.count() > 0 ? int(left.count()) : 0;
        }
        int n = ::poll(fds, 2, wait);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return ReadStatus::Error;
        }
        if (n == 0) return ReadStatus::TimedOut;
        // Output first: a wake request must not lose what already arrived.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t r = ::read(m_outputFd, buffer, capacity);
            if (r < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                error = errno;
                return ReadStatus::Error;
            }
            if (r == 0) return ReadStatus::EndOfOutput;
            got = size_t(r);
            return ReadStatus::Data;
        }
        if (fds[1].revents & POLLIN) {
            char drain[64];
            // Takes every waiting byte, so several wake requests made before this point give a
            // single Woken.
            while (::read(m_wakeRead, drain, sizeof drain) > 0) {}
            return ReadStatus::Woken;
        }
    }
}

// The byte stays in the pipe until it is read, so a request made before readOutput starts still
// counts. A failed write on a full pipe loses nothing, as requests are already waiting there.
void ChildProcess::wakeReader() {
    if (m_wakeWrite < 0) return;
    char one = 1;
    ssize_t ignored = ::write(m_wakeWrite, &one, 1);
    (void)ignored;
}

// The caller holds m_mutex, so two threads cannot collect the same child. When waitpid fails, the
// child counts as ended and the exit code stays -1.
bool ChildProcess::reapLocked(bool block) {
    if (m_reaped) return true;
    if (m_pid <= 0) return false;
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(m_pid, &status, block ? 0 : WNOHANG);
        if (r == m_pid) {
            m_exitCode = decodeStatus(status);
            m_reaped = true;
            return true;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            // Someone else reaped it (a SIGCHLD handler set to ignore): it has ended all the same.
            m_reaped = true;
            return true;
        }
        return false;
    }
}

bool ChildProcess::hasExited() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return reapLocked(false);
}

// The mutex is held just for each check, so another thread can send a signal during the wait. A
// time-out of 0 checks once.
bool ChildProcess::waitForExit(int timeoutMs) {
    if (!started()) return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (reapLocked(false)) return true;
        }
        int wait = -1;
        if (timeoutMs >= 0) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            wait = int(left.count());
        }
        if (m_pidFd >= 0) {
            // A pidfd turns readable when the process ends. The result of poll is not needed, as
            // the next round checks the child and the deadline anyway.
            pollfd fd = {m_pidFd, POLLIN, 0};
            ::poll(&fd, 1, wait);
        } else {
            // Without a pidfd the child is looked at every 5 ms at the latest: 200 ms left sleeps
            // 5, 3 ms left sleeps 3.
            std::this_thread::sleep_for(std::chrono::milliseconds(wait < 0 || wait > 5 ? 5 : wait));
        }
    }
}

int ChildProcess::exitCode() const { return m_exitCode; }

bool ChildProcess::sendSignal(int signal) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // An ended child keeps its pid until it is reaped, and the lock keeps reaping out between this
    // check and the kill below.
    if (m_pid <= 0 || m_reaped) return false;
    // Through the pidfd the signal can never reach a process that took over a reused pid.
    if (m_pidFd >= 0) return signalPidFd(m_pidFd, signal) == 0;
    return ::kill(m_pid, signal) == 0;
}

bool ChildProcess::stop(std::chrono::milliseconds grace) {
    if (!started() || hasExited()) return false;
    sendSignal(SIGTERM);
    if (waitForExit(int(grace.count()))) return false;
    sendSignal(SIGKILL);
    // SIGKILL cannot be caught or ignored, so this wait needs no limit.
    waitForExit(-1);
    return true;
}

// The arguments flash, my file and an empty one give: flash "my file" "". Quotes inside an
// argument are not escaped.
std::string commandLineText(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& a : arguments) {
        if (!text.empty()) text += ' ';
        bool quote = a.empty() || a.find_first_of(" \t\"") != std::string::npos;
        if (quote) text += '"';
        text += a;
        if (quote) text += '"';
    }
    return text;
}

}  // namespace platform
