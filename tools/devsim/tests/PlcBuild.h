#pragma once
// Builds a PLC image for a test with the real tools: Quillet, then the Assembler, in a folder of the
// test's own, against the shipped VM target. The image, its debug information and where each global
// variable lies come back.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/vmsim/VmDebugInfo.h"

namespace plcbuild {

struct Built {
    bool ok = false;
    std::string messages;  // what the tools printed
    std::string folder, binPath, dbiPath;
    std::vector<uint8_t> image;
    vmsim::VmDebugInfo dbi;

    const vmsim::VmDbiVariable& Var(const std::string& name) const {
        static const vmsim::VmDbiVariable none;
        const vmsim::VmDbiVariable* v = dbi.FindVariable(name);
        return v ? *v : none;
    }
};

inline int Run(const std::vector<std::string>& args, const std::string& folder, std::string& out) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        if (chdir(folder.c_str()) != 0) _exit(127);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// `name` is the program name the image carries (Quillet's -n), `version` its version (-v).
inline Built Build(const std::filesystem::path& folder, const std::string& source, const std::string& name = "prog",
                   int version = 1, const std::string& file = "prog") {
    Built b;
    std::filesystem::create_directories(folder);
    b.folder = folder.string();
    const std::string target = std::string(SOLVANE_SOURCE_DIR) + "/data/targets/Compiler.xml";
    std::ofstream(folder / (file + ".st"), std::ios::binary) << source;
    if (Run({QUILLET_EXE, "-i", target, "-n", name, "-v", std::to_string(version), file + ".st"}, b.folder,
            b.messages) != 0)
        return b;
    if (Run({ASSEMBLER_EXE, file + ".asm", "-o", file + ".bin", "-i", target, "-t", "SVM1"}, b.folder, b.messages) != 0)
        return b;
    b.binPath = (folder / (file + ".bin")).string();
    b.dbiPath = (folder / (file + ".dbi")).string();
    std::ifstream in(b.binPath, std::ios::binary);
    b.image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::string error;
    if (!b.dbi.Load(b.dbiPath, error)) {
        b.messages += error;
        return b;
    }
    b.ok = !b.image.empty();
    return b;
}

// The program the tests watch: a counter per scan, a BOOL array, a structure, and a setpoint copied to
// its mirror.
inline const char* kWatchedProgram = R"(TYPE MOTOR : STRUCT pos : DINT; speed : INT; on : BOOL; END_STRUCT; END_TYPE
VAR_GLOBAL
    counter : INT;
    flags : ARRAY[0..9] OF BOOL;
    rec : MOTOR;
    setpoint : DINT;
    mirror : DINT;
    small : BYTE;
    word1 : INT;
END_VAR
VAR_GLOBAL RETAIN
    kept : DINT;
END_VAR
PROGRAM MAIN
    counter := counter + 1;
    flags[3] := TRUE;
    rec.speed := counter * 3;
    mirror := setpoint;
END_PROGRAM
)";

}  // namespace plcbuild
