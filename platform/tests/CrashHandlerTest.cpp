// The crash report of a process that dies: each case runs in a child (a death test) that installs
// the handler, sets a stub reporter and crashes; the parent reads what it left behind.
#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/CrashHandler.h"
#include "platform/Folders.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SOLVANE_CRASH_TESTS_SKIPPED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Nested, because a compiler without __has_feature could not parse the call in the same #elif.
#define SOLVANE_CRASH_TESTS_SKIPPED 1
#endif
#endif

namespace {

namespace fs = std::filesystem;

// A missing file gives an empty string, so the comparison in the test fails instead of an
// exception ending it.
std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Polls every 20 ms until the time is up. The reporter is a process of its own and can still be
// running when the crashed child has been reaped.
bool WaitForFile(const fs::path& path, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Whole once it is there: the stub renames it into place.
    return true;
}

// Uses up the stack: each call holds at least 2048 bytes, so 8 MiB are gone after at most 4096
// calls, long before the depth limit. The volatile write touches the frame, and adding frame[0]
// after the call keeps the compiler from turning the recursion into a loop.
[[gnu::noinline]] int Recurse(int depth) {
    volatile char frame[2048];
    frame[0] = static_cast<char>(depth);
    if (depth < 1000000000) return Recurse(depth + 1) + frame[0];
    return frame[0];
}

// std::terminate with an exception in flight, as when one leaves a thread's function.
[[noreturn]] void TerminateWithException() {
    try {
        throw std::runtime_error("runtime boom");
    } catch (...) {
        // Called inside the catch block, where the exception is still the current one and a
        // terminate handler can look at it.
        std::terminate();
    }
}

enum class Crash { Read, Write, Divide, Overflow, ThreadOverflow, Terminate, Trap };

// Crashes in the chosen way. The operands are volatile, so the compiler can't see the bad address
// or the zero divisor and must emit the real access or division.
void Die(Crash crash) {
    // 16 is 0x10, the location 0000000000000010 that the expected report lines name.
    volatile uintptr_t address = 16;
    volatile int zero = 0;
    volatile int dividend = 7;
    switch (crash) {
    case Crash::Read: {
        const int value = *reinterpret_cast<volatile int*>(address);
        std::printf("%d\n", value);
        break;
    }
    case Crash::Write: *reinterpret_cast<volatile int*>(address) = 1; break;
    case Crash::Divide: {
        const int value = dividend / zero;
        std::printf("%d\n", value);
        break;
    }
    case Crash::Overflow: Recurse(0); break;
    case Crash::ThreadOverflow: {
        // A handler can't run on a stack that is full. The wrapper gives this thread an alternate
        // signal stack, without which the overflow would leave no report.
        std::thread worker(platform::withCrashStack([] { Recurse(0); }));
        worker.join();
        break;
    }
    // Needs no break, since TerminateWithException doesn't return.
    case Crash::Terminate: TerminateWithException();
    case Crash::Trap: std::raise(SIGTRAP); break;
    }
}

// The child's whole life: no core file, the handler with a stub reporter, then the crash.
void CrashChild(const std::string& reporter, int monitors, Crash crash) {
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    platform::setCrashReporterOverride(reporter);
    platform::installCrashHandler();
    platform::setCrashMonitorCount(monitors);
    // If Die came back, the death test would fail, because its statement must end the process.
    Die(crash);
}

// root is built before SetUp runs, so crashFolder() already answers with a path below the
// temporary root, and the forked children inherit the same one.
class CrashHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef SOLVANE_CRASH_TESTS_SKIPPED
        // Skipping leaves SetUp at once and the test body doesn't run; TearDown still does, and
        // unsetting variables that were never set does no harm.
        GTEST_SKIP() << "the sanitizer owns the fatal signals";
#endif
        // A forked child keeps this test's folders (a re-run child would make its own).
        GTEST_FLAG_SET(death_test_style, "fast");
        folder = fs::path(platform::crashFolder());
        stub = root.path() / "stub-reporter";
        // The script writes its own path and its first argument, one per line, so the test can
        // tell which program was started and with which list.
        std::ofstream(stub) << "#!/bin/sh\nprintf '%s\\n%s\\n' \"$0\" \"$1\" > \"$1.reporter.tmp\"\n"
                               "mv \"$1.reporter.tmp\" \"$1.reporter\"\n";
        fs::permissions(stub, fs::perms::owner_all);
        // Set in the parent so that the forked child inherits them. The first name looks secret
        // and its value must be masked; the second must appear as it is.
        setenv("SOLVANE_TEST_ACCESS_TOKEN", "hunter2-value", 1);
        setenv("SOLVANE_TEST_PLAIN", "plain-value", 1);
    }
    void TearDown() override {
        unsetenv("SOLVANE_TEST_ACCESS_TOKEN");
        unsetenv("SOLVANE_TEST_PLAIN");
    }

    // Runs one crash with three monitors. The child must die by the given signal itself, so a
    // handler that wrote its report and then exited normally would fail; the empty pattern accepts
    // any error output.
    void RunChild(Crash crash, int signal) {
        const std::string reporter = stub.string();
        EXPECT_EXIT(CrashChild(reporter, 3, crash), ::testing::KilledBySignal(signal), "");
    }

    // Declared first and therefore destroyed last of the three; the folder and the stub lie below
    // it and go with it.
    platform::TemporaryRoot root;
    fs::path folder, stub;
};

TEST_F(CrashHandlerTest, FatalSignalsLeaveAReportAndStartTheReporter) {
    const struct {
        Crash crash;
        int signal;
        const char* text;
        const char* accessLine;  // null: none expected
    } cases[] = {
        {Crash::Read, SIGSEGV, "an Access Violation",
         "\r\nRead from location 0000000000000010 caused an access violation.\r\n"},
        {Crash::Write, SIGSEGV, "an Access Violation",
         "\r\nWrite to location 0000000000000010 caused an access violation.\r\n"},
        {Crash::Divide, SIGFPE, "an Integer Divide by Zero", nullptr},
        {Crash::Overflow, SIGSEGV, "a Stack Overflow", nullptr},
        {Crash::ThreadOverflow, SIGSEGV, "a Stack Overflow", nullptr},
        {Crash::Terminate, SIGABRT, "an Unhandled C++ Exception", nullptr},
    };
    const fs::path program = platform::programFile();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Removes the previous case's report, which could otherwise satisfy the checks. The child
        // also has to make the folder again.
        fs::remove_all(folder);
        RunChild(c.crash, c.signal);
        const std::string log = ReadFile(folder / "Errorlog.txt");
        char code[16];
        // The code is the signal number in eight hex digits: SIGSEGV, 11, gives 0000000b.
        std::snprintf(code, sizeof code, "%08x", c.signal);
        // rfind with position 0 looks only at the start, so this checks that the log begins with
        // the text.
        EXPECT_EQ(log.rfind(program.stem().string() + " caused " + c.text + " (0x" + code + ") \r\nin module ", 0), 0u)
            << log.substr(0, 200);
        for (const char* section : {"\r\nError occurred at ", "\r\nOperating system:  ", " memory in use:\r\n",
                                    "\r\nCompiler Options:\r\n", "Context:\r\nRDI:    0x", "\r\nBytes at CS:EIP:\r\n",
                                    "\r\n\r\nStack:\r\n", "Environment Variables:\r\n", "\r\nModule 1\r\n"})
            EXPECT_NE(log.find(section), std::string::npos) << section;
        if (c.accessLine)
            EXPECT_NE(log.find(c.accessLine), std::string::npos);
        else
            EXPECT_EQ(log.find("caused an access violation"), std::string::npos);
        EXPECT_NE(log.find(":  <SOLVANE_TEST_ACCESS_TOKEN=********>\n"), std::string::npos);
        // The value may not appear anywhere in the log, not just in the environment section.
        EXPECT_EQ(log.find("hunter2"), std::string::npos);
        EXPECT_NE(log.find(":  <SOLVANE_TEST_PLAIN=plain-value>\n"), std::string::npos);
        EXPECT_NE(log.find(program.string() + "\r\nImage Base: 0x"), std::string::npos);
        const std::string end = "\r\n===== [end of Errorlog.txt] =====\r\n";
        // Guards the subtraction below, which would wrap around for a log shorter than the end
        // mark.
        ASSERT_GE(log.size(), end.size());
        EXPECT_EQ(log.substr(log.size() - end.size()), end);

        const std::string dir = folder.string() + "/";
        // The three screenshots follow from the monitor count RunChild passes; the dump and the
        // log come before them.
        const std::string expectedList = "<Xml module=\"" + program.string() + "\" zippath=\"" + dir +
                                         "\" sendtoname=\"\" sendtoaddr=\"\">\r\n<File name=\"" + dir +
                                         "Crash.dmp\" descr=\"Crash dump\"/>\r\n<File name=\"" + dir +
                                         "Errorlog.txt\" descr=\"Crash log\"/>\r\n<File name=\"" + dir +
                                         "Crash_mon1.bmp\" descr=\"Screenshot\"/>\r\n<File name=\"" + dir +
                                         "Crash_mon2.bmp\" descr=\"Screenshot\"/>\r\n<File name=\"" + dir +
                                         "Crash_mon3.bmp\" descr=\"Screenshot\"/>\r\n</Xml>";
        EXPECT_EQ(ReadFile(folder / "Crash.xml"), expectedList);
        // The child's death doesn't mean the reporter is done, so its file has to be waited for.
        ASSERT_TRUE(WaitForFile(folder / "Crash.xml.reporter", 5000));
        EXPECT_EQ(ReadFile(folder / "Crash.xml.reporter"), stub.string() + "\n" + dir + "Crash.xml\n");
    }
}

// The bytes of the report's raw stack rows ("0x<address>: <words> <text>"), rebuilt from the words.
std::string StackDumpBytes(const std::string& log) {
    const size_t from = log.find("\r\n\r\nStack:\r\n");
    const size_t to = log.find("Environment Variables:\r\n");
    std::string bytes;
    // A missing section gives an empty result, which the caller must check before it searches the
    // bytes.
    if (from == std::string::npos || to == std::string::npos) return bytes;
    // Only the part between the two headings is read, so rows starting with 0x elsewhere in the
    // log don't get in.
    std::istringstream rows(log.substr(from, to - from));
    for (std::string row; std::getline(rows, row);) {
        if (row.rfind("0x", 0) != 0) continue;
        // Skips the row's address; the words begin after the first colon and blank.
        std::istringstream words(row.substr(row.find(": ") + 2));
        for (int i = 0; i < 4; ++i) {
            std::string word;
            // A short row ends at the first piece that isn't eight characters long, which keeps
            // its text column out.
            if (!(words >> word) || word.size() != 8) break;
            const uint32_t value = static_cast<uint32_t>(std::stoul(word, nullptr, 16));
            // Puts the low byte first, as it lay in memory: the word 64636261 gives 61 62 63 64,
            // the text "abcd".
            for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<char>((value >> (8 * b)) & 0xFF));
        }
    }
    return bytes;
}

// A program started with a secret in its environment crashes on its main thread: the texts the
// kernel put above that stack never reach the report, and the environment's section masks it.
TEST_F(CrashHandlerTest, TheStackDumpStopsBelowTheProgramsEnvironment) {
    fs::remove_all(folder);
    const std::string secret = "planted-secret-4711";
    // execve replaces the whole environment, so the root must be handed on, or the child would not
    // write its report into this test's folder.
    std::string rootEntry = std::string(platform::kRootVariable) + "=" + std::getenv(platform::kRootVariable);
    std::string tokenEntry = "MY_API_TOKEN=" + secret;
    std::string program = CRASH_CHILD_EXE, reporter = stub.string();
    // execve takes arrays of writable pointers ended by null. The strings behind them must stay
    // alive and unchanged until the call.
    char* arguments[] = {program.data(), reporter.data(), nullptr};
    char* environment[] = {rootEntry.data(), tokenEntry.data(), nullptr};
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execve(program.c_str(), arguments, environment);
        // Reached only if execve fails. _exit leaves without running the test program's exit
        // handlers a second time, and 127 then fails the WIFSIGNALED check.
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    const std::string log = ReadFile(folder / "Errorlog.txt");
    const std::string dumped = StackDumpBytes(log);
    // With nothing rebuilt, the searches below would succeed without having checked anything.
    ASSERT_FALSE(dumped.empty()) << log.substr(0, 400);
    // The dump shows memory as hex words, where a search of the log for the plain text could miss
    // the secret; hence the search in the rebuilt bytes.
    EXPECT_EQ(dumped.find(secret), std::string::npos);
    EXPECT_EQ(dumped.find("MY_API_TOKEN"), std::string::npos);
    EXPECT_EQ(log.find(secret), std::string::npos);
    EXPECT_NE(log.find(":  <MY_API_TOKEN=********>\n"), std::string::npos);
    ASSERT_TRUE(WaitForFile(folder / "Crash.xml.reporter", 5000));
}

TEST_F(CrashHandlerTest, TwentyMonitorsListSixteenAndAStartWithoutReporterStillEnds) {
    fs::remove_all(folder);
    // The reporter's path doesn't exist. The failed start must not keep the process from dying by
    // its own signal.
    EXPECT_EXIT(CrashChild((folder / "no-such-reporter").string(), 20, Crash::Trap), ::testing::KilledBySignal(SIGTRAP),
                "");
    const std::string list = ReadFile(folder / "Crash.xml");
    size_t screenshots = 0;
    for (size_t at = list.find("descr=\"Screenshot\""); at != std::string::npos;
         at = list.find("descr=\"Screenshot\"", at + 1))
        ++screenshots;
    // Twenty monitors were announced, but the list stops at 16, and the last entry is number 16.
    EXPECT_EQ(screenshots, 16u);
    EXPECT_NE(list.find("Crash_mon16.bmp"), std::string::npos);
    // The phrase is found exactly one program name into the log, so the name alone stands before
    // it. SIGTRAP is 5, hence 0x00000005.
    EXPECT_EQ(ReadFile(folder / "Errorlog.txt").find(" caused a Breakpoint (0x00000005) "),
              platform::programFile().stem().string().size());
}

// Under a tracer (a debugger) the log is written, but no list and no reporter.
void TracedCrashChild(const std::string& reporter) {
    // Runs inside the death test's child and forks once more: the new process crashes while this
    // one traces it.
    const pid_t traced = fork();
    if (traced == 0) {
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        // Stops the process so that the tracer sees it once before the crash; the loop below lets
        // it go on.
        raise(SIGSTOP);
        CrashChild(reporter, 1, Crash::Read);
        _exit(0);
    }
    // The tracer passes every signal on, as a debugger told to continue does.
    for (;;) {
        int status = 0;
        if (waitpid(traced, &status, 0) != traced) _exit(90);
        if (WIFSIGNALED(status)) {
            // Dies by the same signal as the traced process, so that EXPECT_EXIT sees it. The
            // default action is restored first, so no handler can step in.
            signal(WTERMSIG(status), SIG_DFL);
            raise(WTERMSIG(status));
        }
        // 90 and 91 are plain exits, not deaths by a signal, so either one fails the test.
        if (WIFEXITED(status)) _exit(91);
        const int stop = WSTOPSIG(status);
        // The last argument is the signal to deliver. SIGSTOP becomes 0, since passing it on would
        // stop the process again; SIGSEGV goes through as 11 and reaches the crash handler.
        ptrace(PTRACE_CONT, traced, nullptr,
               reinterpret_cast<void*>(static_cast<intptr_t>(stop == SIGSTOP ? 0 : stop)));
    }
}

TEST_F(CrashHandlerTest, UnderATracerOnlyTheLogIsWritten) {
    fs::remove_all(folder);
    EXPECT_EXIT(TracedCrashChild(stub.string()), ::testing::KilledBySignal(SIGSEGV), "");
    const std::string log = ReadFile(folder / "Errorlog.txt");
    EXPECT_NE(log.find(" caused an Access Violation "), std::string::npos);
    EXPECT_FALSE(fs::exists(folder / "Crash.xml"));
    // A file's absence says something only after a reporter would have had time to write it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(folder / "Crash.xml.reporter"));
}

// Thread bodies of every form run through the wrapper with their arguments, on a thread that has its
// alternate signal stack.
TEST(CrashHandler, WrappedThreadBodiesGetTheirStack) {
    auto hasAltStack = [] {
        stack_t current{};
        // With a null first argument sigaltstack changes nothing and only reports the calling
        // thread's stack; SS_DISABLE means it has none.
        return sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) && current.ss_size > 0;
    };
    struct Adder {
        int base;
        void Add(int value, int* out) { *out = base + value; }
    } adder{40};
    int sum = 0;
    bool lambdaStack = false, stoppedStack = false;
    // A member function takes its object first, then the arguments: 40 + 2 is the 42 checked
    // below.
    std::thread(platform::withCrashStack(&Adder::Add), &adder, 2, &sum).join();
    std::thread(platform::withCrashStack([&] { lambdaStack = hasAltStack(); })).join();
    {
        // jthread hands over its stop token only if the callable accepts one, so the wrapper must
        // pass that ability on. The end of the block requests the stop and joins, so stoppedStack
        // is written before it is read.
        std::jthread worker(platform::withCrashStack([&](std::stop_token stop) {
            while (!stop.stop_requested()) std::this_thread::yield();
            stoppedStack = hasAltStack();
        }));
    }
    EXPECT_EQ(sum, 42);
    EXPECT_TRUE(lambdaStack);
    EXPECT_TRUE(stoppedStack);
}

TEST(CrashHandler, SecretLookingNamesAndTheFolder) {
    const struct {
        const char* entry;
        bool secret;
    } cases[] = {
        {"GITHUB_TOKEN=x", true},       {"api_key=x", true}, {"MY_SECRET=x", true},    {"PGPASSWORD=x", true},
        {"HTTP_AUTHORIZATION=x", true}, {"Cookie=x", true},  {"PATH=/usr/bin", false}, {"HOME=/home/a", false},
        {"LANG=TOKEN", false},  // only the name counts
    };
    for (const auto& c : cases) {
        const std::string entry = c.entry;
        // The second argument is the length of the name: 7 for "api_key=x", and 4 for
        // "LANG=TOKEN", which leaves TOKEN out.
        EXPECT_EQ(platform::crashEnvironmentNameIsSecret(entry.c_str(), entry.find('=')), c.secret) << c.entry;
    }
    platform::TemporaryRoot root;
    EXPECT_EQ(fs::path(platform::crashFolder()), root.path() / "state" / "Veltrane" / "Solvane DE Rodar" / "Crash");
}

}  // namespace
