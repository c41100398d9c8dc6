#pragma once
// The fatal-signal handler: on the first SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT or SIGTRAP of any
// thread it writes "Errorlog.txt" (exception, system, registers, code bytes, stack, environment,
// modules) and "Crash.xml" (the list of report files) into the crash folder, starts the reporter
// "Querrow" beside the program with that list, and lets the signal end the process.
//
// Everything the handler needs that is not async-signal-safe (paths, user, host, processor, local
// time offset) is computed by installCrashHandler; the handler itself only formats into its own
// buffer and uses system calls. Under a tracer it writes the log only: no list, no reporter.
#include <concepts>
#include <functional>
#include <string>
#include <utility>

namespace platform {

// Installs the handler for the process and an alternate signal stack for the calling thread, and
// makes the crash folder. Call first in main. Later calls only refresh the precomputed values.
void installCrashHandler();
// An alternate signal stack for the calling thread, so that a stack overflow can still be reported.
// Every thread the suite starts calls it first; the stack is released when the thread ends.
void crashHandlerThreadStart();
// An alternate signal stack for the calling thread while the object lives, unless the thread has one.
// It keeps no thread-local state, so it also serves threads of a library that is unloaded later.
class CrashStackScope {
public:
    CrashStackScope();
    ~CrashStackScope();
    CrashStackScope(const CrashStackScope&) = delete;
    CrashStackScope& operator=(const CrashStackScope&) = delete;

private:
    void* m_memory = nullptr;
    unsigned long m_size = 0;
};
// A thread body that runs with an alternate signal stack; the suite starts every thread through it:
// std::thread(withCrashStack(&C::Run), this), std::jthread(withCrashStack([] { ... })).
template <typename Body>
class CrashStackBody {
public:
    explicit CrashStackBody(Body body) : m_body(std::move(body)) {}
    template <typename... Args>
    requires std::invocable<Body&, Args...>
    decltype(auto) operator()(Args&&... args) {
        const CrashStackScope stack;
        return std::invoke(m_body, std::forward<Args>(args)...);
    }

private:
    Body m_body;
};
template <typename Body>
CrashStackBody<Body> withCrashStack(Body body) {
    return CrashStackBody<Body>(std::move(body));
}
// The number of monitors the report lists (the GUI sets it; 0 until then, at most 16 are listed).
void setCrashMonitorCount(int count);
int crashMonitorCount();
// Tests: the reporter program to start instead of "Querrow" beside the program (empty: that one).
// Takes effect at the next installCrashHandler.
void setCrashReporterOverride(const std::string& path);
// $XDG_STATE_HOME/Veltrane/Solvane DE Rodar/Crash, or below $SOLVANE_ROOT/state when that is set.
std::string crashFolder();

// Environment names whose values the report masks (TOKEN, KEY, SECRET, PASS, AUTH, COOKIE in any
// case); exposed for its test.
bool crashEnvironmentNameIsSecret(const char* entry, unsigned long nameLength);

}  // namespace platform
