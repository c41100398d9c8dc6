/*
 * Runs a console program as a child process and passes its output, in pieces of at most 255 bytes,
 * to virtual text handlers. Open starts the child and then a reader thread, which loops on the
 * output pipe until the output ends, a read fails, or a quiet period shows that the child has
 * exited. Close stops the child and joins that thread; Open calls it first, so one object can run
 * several programs in turn. CSpawn's handlers append output and error text to one string.
 */
#include "plc/Redirector.h"

#include <cstdarg>

#include "platform/CrashHandler.h"
#include "platform/Helpers.h"
#include "platform/StrPrintf.h"

namespace {
constexpr std::chrono::milliseconds kCloseGrace{2000};
}

CRedirector::CRedirector() = default;

// The call names this class's own Close because a derived override is out of reach during base
// destruction. A derived class whose handlers use its own members must therefore close in its own
// destructor.
CRedirector::~CRedirector() { CRedirector::Close(); }

bool CRedirector::Open(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& workingFolder) {
    Close();
    m_readerDone = false;
    platform::ChildProcess::Options options;
    options.program = program;
    options.arguments = arguments;
    options.workingFolder = workingFolder;
    int error = 0;
    m_process = std::make_unique<platform::ChildProcess>();
    if (!m_process->start(options, error)) {
        WriteStdError(strprintf("\r\nCRedirector Open error n. %ld\r\n%s\r\n%s\r\n", long(error),
                                platform::GetSystemErrorString(uint32_t(error)).substr(0, 500).c_str(),
                                platform::commandLineText(arguments).c_str())
                          .c_str());
        m_process.reset();
        m_readerDone = true;
        return false;
    }
    // Started last, because the thread uses m_process at once. On the failure path above no thread
    // exists, so m_readerDone is set there by hand.
    m_thread = std::thread(platform::withCrashStack([this] { OutputThread(); }));
    return true;
}

int CRedirector::Printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = platform::vstrprintf(format, args);
    va_end(args);
    if (!HasProcess()) return 0;
    int error = 0;
    return m_process->writeInput(text.data(), text.size(), error) ? int(text.size()) : 0;
}

int CRedirector::ReadStdOut() {
    if (!m_process) return 0;
    char buffer[256];
    for (;;) {
        size_t got = 0;
        int error = 0;
        // 255 leaves room for the terminating zero. The zero timeout makes an empty pipe end the
        // drain instead of waiting for more.
        switch (m_process->readOutput(buffer, 255, got, 0, error)) {
        case platform::ChildProcess::ReadStatus::Data:
            buffer[got] = '\0';
            // Text holding NUL bytes is cut there by the handlers, as a C string is.
            WriteStdOut(buffer);
            break;
        case platform::ChildProcess::ReadStatus::EndOfOutput: return 0;
        case platform::ChildProcess::ReadStatus::TimedOut:
        case platform::ChildProcess::ReadStatus::Woken: return 1;
        case platform::ChildProcess::ReadStatus::Error: WriteStdError("Read stdout pipe error\r\n"); return -1;
        }
    }
}

int CRedirector::OutputThread() {
    int result = 0;
    char buffer[256];
    for (;;) {
        size_t got = 0;
        int error = 0;
        auto status = m_process->readOutput(buffer, 255, got, int(m_pollPeriodMs), error);
        if (status == platform::ChildProcess::ReadStatus::Data) {
            buffer[got] = '\0';
            WriteStdOut(buffer);
            continue;
        }
        if (status == platform::ChildProcess::ReadStatus::EndOfOutput) break;
        if (status == platform::ChildProcess::ReadStatus::Error) {
            WriteStdError("Read stdout pipe error\r\n");
            result = -1;
            break;
        }
        if (status == platform::ChildProcess::ReadStatus::Woken) continue;
        // Quiet for a poll period: a child that ended while something it started still holds the
        // pipe gives no end of output, so look at the child itself.
        if (m_process->hasExited()) {
            int last = ReadStdOut();
            result = last < 1 ? last : 0;
            break;
        }
    }
    // Set before the callback, so a ReaderFinished override already sees ReaderDone() return true.
    m_readerDone = true;
    ReaderFinished();
    return result;
}

void CRedirector::Close() {
    // A child still running is ended first; the reader then drains the pipe and ends by itself, so
    // nothing the child wrote before it ended is lost.
    if (HasProcess() && !m_process->hasExited()) m_process->stop(kCloseGrace);
    if (m_thread.joinable()) {
        // A handler may call Close on the reader thread itself, and a thread cannot join itself.
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
}

void CRedirector::WriteStdOut(const char*) {}
void CRedirector::WriteStdError(const char*) {}

// Joins the reader while m_text still exists, since the reader's handlers append to it.
CSpawn::~CSpawn() { CRedirector::Close(); }

void CSpawn::WriteStdOut(const char* text) { m_text += text; }
void CSpawn::WriteStdError(const char* text) { m_text += text; }
