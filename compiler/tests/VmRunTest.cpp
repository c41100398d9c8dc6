// vmrun on a compiled program: the values after N scans, a fault's text, a debug information of
// another image.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ExecSupport.h"

namespace {

// What one run of the tool left behind. An exit code of -1 means that the pipes could not be made
// or that the child did not exit by itself, for instance after a signal.
struct ToolRun {
    std::string out, err;
    int exitCode = -1;
};

// Returns only when every write end of the pipe is closed, or on a read error. It closes `fd`
// itself, so the caller must not use it again.
std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
    close(fd);
    return text;
}

ToolRun RunVm(const std::vector<std::string>& args) {
    ToolRun run;
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return run;
    pid_t pid = fork();
    if (pid == 0) {
        // The pipes take the place of the child's standard output and error; the original
        // descriptors are then no longer needed.
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
        std::vector<char*> argv{const_cast<char*>(VMRUN_EXE)};
        // The pointers borrow the strings in `args`, which live until execv replaces the process.
        // The array has to end with a null pointer.
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(VMRUN_EXE, argv.data());
        // Reached only if execv fails. _exit leaves without running the exit handlers and stream
        // flushes copied from the test process.
        _exit(127);
    }
    // The parent has to drop its own write ends, or ReadAll would wait forever for the end of the
    // stream.
    close(out[1]);
    close(err[1]);
    // The outputs are small: reading one pipe to its end before the other cannot block the child.
    run.out = ReadAll(out[0]);
    run.err = ReadAll(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

const char* const kCounter = R"(
VAR_GLOBAL a : INT; big : UDINT; on : BOOL; r : REAL; step : INT := 1; q : INT; zero : INT; END_VAR
PROGRAM MAIN
  a := a + step;
  big := 4000000000;
  on := a > 2;
  r := INT_TO_REAL(a) / 4.0;
  IF a > 5 THEN
    q := 100 / zero;
  END_IF;
END_PROGRAM
)";

TEST(VmRun, PrintsTheValuesAfterTheScans) {
    Built b;
    BuildProgram(b, "vmrun-values", kCounter);
    ASSERT_TRUE(b.ok);
    const std::string image = b.folder + "/prog.bin", dbi = b.folder + "/prog.dbi";
    // Three scans of step 1 give a = 3, so 3 > 2 is TRUE and 3 / 4.0 is 0.75. The value of `big`
    // is above the signed 32-bit range and must print unsigned.
    ToolRun run = RunVm({image, dbi, "--scans", "3", "a", "big", "on", "r"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "a=3\nbig=4000000000\non=TRUE\nr=0.75\n");
    // The set value replaces the initial step of 1 before the first scan: a becomes 2, and 2 > 2
    // is FALSE.
    ToolRun set = RunVm({image, dbi, "--set", "step=2", "--scans", "1", "a", "on"});
    EXPECT_EQ(set.exitCode, 0) << set.err;
    EXPECT_EQ(set.out, "a=2\non=FALSE\n");
}

TEST(VmRun, FaultExitsOneWithItsText) {
    Built b;
    BuildProgram(b, "vmrun-fault", kCounter);
    ASSERT_TRUE(b.ok);
    // `a` reaches 6 in the sixth scan, the first one to enter the IF and divide by zero. The fault
    // suppresses the requested value, so standard output stays empty.
    ToolRun run = RunVm({b.folder + "/prog.bin", b.folder + "/prog.dbi", "--scans", "6", "a"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("fault 1 (division by zero"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(" in MAIN, after the statement of prog.st line 9"), std::string::npos) << run.err;
}

// Exit code 2 separates unusable input from a fault of the program, which gives 1. Each case must
// also name its cause on standard error and print no values.
TEST(VmRun, BadInputExitsTwo) {
    Built b, other;
    BuildProgram(b, "vmrun-bad", kCounter);
    BuildProgram(other, "vmrun-other", "VAR_GLOBAL x : DINT; END_VAR\nPROGRAM MAIN\n  x := 1;\nEND_PROGRAM\n");
    ASSERT_TRUE(b.ok && other.ok);
    const std::string image = b.folder + "/prog.bin", dbi = b.folder + "/prog.dbi";
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{image, other.folder + "/prog.dbi", "a"}, "does not describe the image"},
        {{image, dbi, "nosuch"}, "nosuch"},
        {{image, dbi, "--set", "a=x1", "a"}, "\"x1\" is no INT value"},
        {{image, dbi, "--scans"}, "usage: vmrun"},
        {{image + ".missing", dbi, "a"}, "vmrun: "},
    };
    for (const Case& c : cases) {
        ToolRun run = RunVm(c.args);
        EXPECT_EQ(run.exitCode, 2) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace
