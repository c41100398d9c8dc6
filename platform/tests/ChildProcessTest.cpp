/*
 * Starts a helper executable with a list of step words and checks its output, exit code and error
 * codes. Most output checks go through run(), which starts the child, closes its input, reads its
 * output to the end and only then waits for the exit. The other tests drive a ChildProcess step by
 * step, because input, signals, failed starts or wake-ups must come at a chosen moment.
 */
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ChildProcess.h"

using platform::ChildProcess;
using namespace std::chrono_literals;

namespace {

ChildProcess::Options childOptions(std::vector<std::string> steps, std::string folder = {}) {
    ChildProcess::Options o;
    o.program = TEST_CHILD_EXE;
    // The fixed word goes first, so the steps {"out", "65536"} become the arguments child, out,
    // 65536.
    o.arguments = {"child"};
    o.arguments.insert(o.arguments.end(), steps.begin(), steps.end());
    o.workingFolder = std::move(folder);
    return o;
}

// Everything the child writes until its output ends.
std::string readAll(ChildProcess& child) {
    std::string text;
    char buffer[4096];
    for (;;) {
        size_t got = 0;
        int error = 0;
        auto status = child.readOutput(buffer, sizeof buffer, got, 10000, error);
        if (status == ChildProcess::ReadStatus::Data) {
            // A read can bring fewer bytes than the buffer holds, so only the first got bytes
            // count.
            text.append(buffer, got);
            continue;
        }
        // Any status but Data ends the loop, so a timeout or a read error fails here instead of
        // looping on.
        EXPECT_EQ(status, ChildProcess::ReadStatus::EndOfOutput);
        return text;
    }
}

std::string run(std::vector<std::string> steps, int* exitCode = nullptr, std::string folder = {}) {
    ChildProcess child;
    int error = 0;
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function giving
    // back a string can't do.
    EXPECT_TRUE(child.start(childOptions(std::move(steps), std::move(folder)), error)) << error;
    child.closeInput();
    // Output is drained before the wait. A child that writes more than the channel can hold could
    // block, and would then never exit.
    std::string text = readAll(child);
    EXPECT_TRUE(child.waitForExit(10000));
    if (exitCode) *exitCode = child.exitCode();
    return text;
}

}  // namespace

TEST(ChildProcess, OutputArrivesWholeInOrderWithBothStreamsInWriteOrder) {
    std::string expected;
    // A period of 26 doesn't divide the usual block sizes: 4096 % 26 is 14, so a lost or swapped
    // block shifts the letters and shows.
    for (size_t k = 0; k < 65536; ++k) expected += char('a' + k % 26);
    std::string got = run({"out", "65536"});
    EXPECT_EQ(got.size(), expected.size());
    // Compared as a bool, so a mismatch doesn't print two texts of 65536 bytes.
    EXPECT_TRUE(got == expected);

    std::string mixed;
    // Expected are "o0", "e1", "o2" and so on, one per line: even numbers with o, odd ones with e.
    for (int k = 0; k < 200; ++k) mixed += (k % 2 ? "e" : "o") + std::to_string(k) + "\n";
    EXPECT_EQ(run({"mixed", "200"}), mixed);

    int code = 0;
    EXPECT_EQ(run({"sleep", "20", "partial", "last words", "exit", "7"}, &code), "last words");
    EXPECT_EQ(code, 7);
}

TEST(ChildProcess, InputReachesTheChildUntilClosed) {
    ChildProcess child;
    int error = 0;
    ASSERT_TRUE(child.start(childOptions({"stdin"}), error));
    // More than the 65536 bytes a Linux pipe holds by default, so one partial write would not be
    // enough.
    std::string data(100000, 'x');
    ASSERT_TRUE(child.writeInput(data.data(), data.size(), error)) << error;
    // Closing gives the child its end of input; it must come before readAll, which waits for the
    // output to end.
    child.closeInput();
    EXPECT_EQ(readAll(child), "stdin 100000\n");
    EXPECT_TRUE(child.waitForExit(10000));
    EXPECT_EQ(child.exitCode(), 0);
    // The input is closed now: writing fails instead of raising SIGPIPE.
    EXPECT_FALSE(child.writeInput("y", 1, error));
}

TEST(ChildProcess, WritingToAChildThatEndedFailsWithoutSignal) {
    ChildProcess child;
    int error = 0;
    ASSERT_TRUE(child.start(childOptions({"exit", "0"}), error));
    ASSERT_TRUE(child.waitForExit(10000));
    // The child is already gone, so nobody reads this. An unhandled SIGPIPE would end the whole
    // test program before the EPIPE check.
    std::string data(1 << 20, 'x');
    EXPECT_FALSE(child.writeInput(data.data(), data.size(), error));
    EXPECT_EQ(error, EPIPE);
}

TEST(ChildProcess, SeesOnlyItsThreeStandardDescriptors) {
    int master = -1, slave = -1;
    // Opens two more descriptors in the parent, which the child's own list must not show.
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(run({"fds"}), "fds 0 1 2\n");
    close(master);
    close(slave);
}

TEST(ChildProcess, RunsInTheGivenFolder) {
    std::filesystem::path folder = std::filesystem::temp_directory_path() / ("child-cwd-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::string before = std::filesystem::current_path();
    EXPECT_EQ(run({"cwd"}, nullptr, folder.string()), folder.string() + "\n");
    // The current folder belongs to the whole process, so starting a child must not change it in
    // the parent.
    EXPECT_EQ(std::filesystem::current_path().string(), before);
    std::filesystem::remove_all(folder);
}

TEST(ChildProcess, StartFailuresGiveTheSystemCode) {
    // An executable text without "#!" is not handed to a shell.
    std::filesystem::path text = std::filesystem::temp_directory_path() / ("child-text-" + std::to_string(getpid()));
    { std::ofstream(text) << "echo hello\n"; }
    // Without execute permission the start would fail with EACCES and never get as far as ENOEXEC.
    std::filesystem::permissions(text, std::filesystem::perms::owner_all);
    struct Case {
        const char* name;
        std::string program;
        std::string folder;
        int code;
    };
    const Case cases[] = {
        {"missing program", "/nonexistent/solvane-tool", "", ENOENT},
        {"missing folder", TEST_CHILD_EXE, "/nonexistent/folder", ENOENT},
        {"not a program", text.string(), "", ENOEXEC},
    };
    for (const Case& c : cases) {
        ChildProcess child;
        ChildProcess::Options o = childOptions({});
        o.program = c.program;
        o.workingFolder = c.folder;
        int error = 0;
        EXPECT_FALSE(child.start(o, error)) << c.name;
        EXPECT_EQ(error, c.code) << c.name;
        EXPECT_FALSE(child.started()) << c.name;
    }
    std::filesystem::remove(text);
}

TEST(ChildProcess, StopKillsAChildThatIgnoresTerminate) {
    ChildProcess child;
    int error = 0;
    ASSERT_TRUE(child.start(childOptions({"ignoreterm", "text", "ready", "sleep", "60000"}), error));
    char buffer[64];
    size_t got = 0;
    // Waiting for "ready" makes sure the earlier ignoreterm step is done; a terminate sent sooner
    // could still end the child.
    ASSERT_EQ(child.readOutput(buffer, sizeof buffer, got, 10000, error), ChildProcess::ReadStatus::Data);
    EXPECT_TRUE(child.stop(200ms));
    EXPECT_TRUE(child.hasExited());
    // Death by a signal is reported as 128 plus its number: SIGKILL is 9, so 137.
    EXPECT_EQ(child.exitCode(), 128 + SIGKILL);
    EXPECT_FALSE(child.sendSignal(SIGTERM));  // reaped: nothing is signalled any more
}

TEST(ChildProcess, StopEndsAnOrdinaryChildWithTerminate) {
    ChildProcess child;
    int error = 0;
    ASSERT_TRUE(child.start(childOptions({"sleep", "60000"}), error));
    // stop() returns true when it had to kill, as in the test above, and false when terminate was
    // enough within the time.
    EXPECT_FALSE(child.stop(5000ms));
    EXPECT_EQ(child.exitCode(), 128 + SIGTERM);
}

TEST(ChildProcess, AWaitingReaderIsWokenFromAnotherThread) {
    ChildProcess child;
    int error = 0;
    ASSERT_TRUE(child.start(childOptions({"sleep", "60000"}), error));
    std::thread waker([&] {
        std::this_thread::sleep_for(50ms);
        child.wakeReader();
    });
    char buffer[16];
    size_t got = 0;
    EXPECT_EQ(child.readOutput(buffer, sizeof buffer, got, -1, error), ChildProcess::ReadStatus::Woken);
    waker.join();
    // One wake ends one read: the next read, with no time to wait, finds neither data nor a wake
    // left over.
    EXPECT_EQ(child.readOutput(buffer, sizeof buffer, got, 0, error), ChildProcess::ReadStatus::TimedOut);
    EXPECT_FALSE(child.waitForExit(10));
    child.stop(2000ms);
}

TEST(ChildProcess, CommandLineTextQuotesWhatHoldsBlanks) {
    EXPECT_EQ(platform::commandLineText({"/bin/Quillet", "-i", "/a b/c.xml", ""}),
              "/bin/Quillet -i \"/a b/c.xml\" \"\"");
}
