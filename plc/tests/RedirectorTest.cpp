/*
 * Runs a real child program through CSpawn and a recording CRedirector, then checks the text, the
 * exit code and the chunk sizes that come back. The child's behaviour is given as step words on
 * its command line. spawn() drives one whole run for the text tests, while the others call Open,
 * CloseInput, WaitForExit and Close themselves. The text of a run is compared after Close.
 */
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "plc/Redirector.h"

namespace {

// The program path is also the first argument, as a child expects, so its steps begin at index 1.
std::vector<std::string> childArguments(std::vector<std::string> steps) {
    std::vector<std::string> a{TEST_CHILD_EXE};
    a.insert(a.end(), steps.begin(), steps.end());
    return a;
}

// Runs the child as the build runner does: Open, a line end on its input, wait, Close.
std::string spawn(std::vector<std::string> steps, int* exitCode = nullptr) {
    CSpawn s;
    s.SetPollPeriod(20);
    if (s.Open(TEST_CHILD_EXE, childArguments(std::move(steps)))) {
        s.Printf("\n");
        s.CloseInput();
        EXPECT_TRUE(s.WaitForExit(20000));
    }
    if (exitCode) *exitCode = s.ExitCode();
    s.Close();
    return s.Text();
}

// Records what reaches each handler, and the size of every chunk.
class RecordingRedirector : public CRedirector {
public:
    // Close runs here, before the mutex and strings below are destroyed, so that output still
    // arriving cannot call a handler of an object half gone.
    ~RecordingRedirector() override { CRedirector::Close(); }
    void WriteStdOut(const char* text) override {
        std::lock_guard<std::mutex> lock(mutex);
        out += text;
        chunks.push_back(std::string(text).size());
    }
    void WriteStdError(const char* text) override {
        std::lock_guard<std::mutex> lock(mutex);
        err += text;
    }
    std::mutex mutex;
    std::string out, err;
    std::vector<size_t> chunks;
};

}  // namespace

TEST(CSpawn, CollectsEverythingTheChildWrites) {
    std::string pattern;
    // 65536 is 26 * 2520 + 16, so the pattern ends in 'p'; a lost or moved burst breaks the
    // alphabet.
    for (size_t k = 0; k < 65536; ++k) pattern += char('a' + k % 26);
    std::string mixed;
    for (int k = 0; k < 50; ++k) mixed += (k % 2 ? "e" : "o") + std::to_string(k) + "\n";
    struct Case {
        const char* name;
        std::vector<std::string> steps;
        std::string text;
        int exitCode;
    };
    const Case cases[] = {
        {"nothing", {}, "", 0},
        {"64 KB in bursts", {"out", "65536"}, pattern, 0},
        {"stdout and stderr in write order", {"mixed", "50"}, mixed, 0},
        {"output just before exit", {"sleep", "50", "partial", "bye", "exit", "3"}, "bye", 3},
        {"input read to its end", {"stdin"}, "stdin 1\n", 0},
    };
    for (const Case& c : cases) {
        int code = -1;
        std::string text = spawn(c.steps, &code);
        EXPECT_EQ(text.size(), c.text.size()) << c.name;
        // A plain bool keeps a mismatch from printing 64 KB.
        EXPECT_TRUE(text == c.text) << c.name;
        EXPECT_EQ(code, c.exitCode) << c.name;
    }
}

TEST(CRedirector, OutputMovesInChunksOfAtMost255BytesThroughTheOutputHandler) {
    RecordingRedirector r;
    ASSERT_TRUE(r.Open(TEST_CHILD_EXE, childArguments({"out", "4000", "mixed", "4"})));
    r.CloseInput();
    ASSERT_TRUE(r.WaitForExit(20000));
    r.Close();
    EXPECT_EQ(r.out.size(), 4000u + 12u);
    // Four lines of three bytes make the 12 above. The e lines went to stderr, yet they come
    // through WriteStdOut in write order.
    EXPECT_EQ(r.out.substr(4000), "o0\ne1\no2\ne3\n");
    EXPECT_TRUE(r.err.empty());
    for (size_t size : r.chunks) EXPECT_LE(size, 255u);
    EXPECT_TRUE(r.ReaderDone());
}

TEST(CRedirector, AMissingProgramReportsTheSystemErrorAndTheCommandLine) {
    RecordingRedirector r;
    EXPECT_FALSE(r.Open("/nonexistent/Quillet", {"/nonexistent/Quillet", "-i", "a b.xml"}));
    EXPECT_EQ(
        r.err,
        "\r\nCRedirector Open error n. 2\r\nNo such file or directory\r\n/nonexistent/Quillet -i \"a b.xml\"\r\n");
    EXPECT_FALSE(r.HasProcess());
    EXPECT_EQ(r.Printf("\n"), 0);
    r.Close();
    r.Close();  // safe twice
}

TEST(CRedirector, CloseStopsAChildStillRunning) {
    CSpawn s;
    ASSERT_TRUE(s.Open(TEST_CHILD_EXE, childArguments({"text", "started", "sleep", "60000"})));
    s.Close();
    // A zero wait succeeds because Close has already ended the child, long before its 60 s sleep
    // is over.
    EXPECT_TRUE(s.WaitForExit(0));
    EXPECT_NE(s.ExitCode(), 0);
}

TEST(CSpawn, TheChildGetsNoneOfTheCallersDescriptors) {
    int master = -1, slave = -1;
    // The pair stays open in this process during the run; an inherited end would add its number to
    // the child's list.
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(spawn({"fds"}), "fds 0 1 2\n");
    close(master);
    close(slave);
}
