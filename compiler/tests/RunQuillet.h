/*
 * Supports tests that need the compiler as a separate process, with POSIX fork, exec and a pipe. A
 * test makes an empty folder, writes its sources there, runs the program in it and compares the
 * returned text and exit code, or files read back from the folder. Files are handled as binary, so
 * comparisons are exact to the byte.
 */
#pragma once
// Runs the built Quillet program in a folder of its own and collects what it prints.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

struct QuilletRun {
    std::string out;
    // Stays -1 if no pipe could be made, and is also -1 when a signal ended the program.
    int exitCode = -1;
};

inline QuilletRun RunQuillet(const std::vector<std::string>& args, const std::string& folder) {
    int fds[2];
    QuilletRun run;
    if (pipe(fds) != 0) return run;
    pid_t pid = fork();
    if (pid == 0) {
        // Standard output alone is collected; standard error stays that of the test.
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        // Relative paths in the arguments are resolved from this folder.
        if (chdir(folder.c_str()) != 0) _exit(127);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(QUILLET_EXE));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(QUILLET_EXE, argv.data());
        // Reached when execv fails; _exit leaves the stdio buffers copied from the test unflushed.
        _exit(127);
    }
    // While the parent held this end open, read would not see the end of the output.
    close(fds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) run.out.append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    // Waiting comes after reading, because a child with a full pipe would block and not exit.
    waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// A fresh, empty folder under the build tree for one test.
inline std::string FreshFolder(const std::string& name) {
    std::filesystem::path p = std::filesystem::path(SOLVANE_BINARY_DIR) / "compiler-test-runs" / name;
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return p.string();
}

inline void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as empty text.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string FixtureTarget() { return std::string(TEST_DATA_DIR) + "/target.xml"; }
