/*
 * A test makes a ScratchDir, writes its inputs there and passes the folder to RunAssemblerProgram,
 * which starts the built program in it and waits for the end. The child's streams go through two
 * files in that folder, which are read into the RunResult and then removed. Files the program
 * produced have to be checked before the ScratchDir goes out of scope.
 */
#pragma once
// Helpers of the assembler tests: a scratch folder, file helpers and a run of the Assembler program
// with its output streams captured.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace asmtest {

inline std::string ShippedTarget() { return std::string(SOLVANE_SOURCE_DIR) + "/data/targets/Compiler.xml"; }

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A fresh folder under the build tree, removed again at the end of the test.
class ScratchDir {
public:
    ScratchDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "asm";
        for (char& c : name) {
            // Names of parameterized tests contain '/', which would make nested folders.
            if (c == '/') c = '_';
        }
        path_ = std::filesystem::path(SOLVANE_BINARY_DIR) / "assembler-test-scratch" /
                (name + "." + std::to_string(::getpid()));
        // Several ScratchDir objects in one test get the same path, so each starts by emptying it;
        // two of them must not be alive at once. The process id in the name keeps parallel test
        // processes apart.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        // With an error_code a failed removal does not throw out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

struct RunResult {
    // Stays -1 when the program could not be started, a value no finished child gives.
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs the Assembler program in `folder` with the given arguments.
inline RunResult RunAssemblerProgram(const std::filesystem::path& folder, const std::vector<std::string>& args) {
    RunResult result;
    const std::filesystem::path outFile = folder / ".stdout";
    const std::filesystem::path errFile = folder / ".stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Makes relative arguments such as "p.asm" resolve inside the folder.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    std::string program = ASSEMBLER_EXE;
    argv.push_back(program.data());
    // argv needs writable pointers, so the arguments are copied; the copies must not be resized or
    // destroyed before the spawn call.
    std::vector<std::string> copies = args;
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return result;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gives 128 plus the signal number, for example 139 for signal 11.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = ReadFile(outFile);
    result.err = ReadFile(errFile);
    std::filesystem::remove(outFile);
    std::filesystem::remove(errFile);
    return result;
}

}  // namespace asmtest
