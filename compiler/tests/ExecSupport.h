#pragma once
// Compiles a source with the built Quillet, assembles the result with the Assembler and loads the
// image with its debug information into the interpreter.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "RunQuillet.h"
#include "assembler/AsmDriver.h"
#include "tools/vmsim/VmRunner.h"

inline std::string VmTarget() { return std::string(SOLVANE_SOURCE_DIR) + "/data/targets/CompilerFixture.xml"; }
inline std::string ShippedVmTarget() { return std::string(SOLVANE_SOURCE_DIR) + "/data/targets/Compiler.xml"; }

struct Built {
    std::string folder;
    QuilletRun compile;
    std::string assemblerOutput;
    bool ok = false;
    vmsim::VmRunner runner;

    std::string Asm() const { return ReadText(folder + "/prog.asm"); }
    std::string Dbi() const { return ReadText(folder + "/prog.dbi"); }
    // Starts the image (INIT once) and runs the cyclic program for the given number of scans.
    bool Run(int scans = 1) {
        if (!runner.Start()) return false;
        return scans == 0 || runner.RunCycles(scans);
    }
};

// Compile -> assemble -> load. Failures are reported with what each tool printed.
inline void BuildProgram(Built& b, const std::string& name, const std::string& source,
                         std::vector<std::string> options = {}, const std::string& target = VmTarget()) {
    std::string folder = FreshFolder("exec-" + name);
    b.folder = folder;
    WriteText(folder + "/prog.st", source);
    options.insert(options.end(), {"-i", target, "prog.st"});
    b.compile = RunQuillet(options, folder);
    if (b.compile.exitCode != 0) {
        ADD_FAILURE() << "compile failed:\n" << b.compile.out;
        return;
    }
    std::ostringstream out, err;
    int code = RunAssembler({folder + "/prog.asm", "-i", target}, out, err);
    b.assemblerOutput = out.str() + err.str();
    if (code != 0) {
        ADD_FAILURE() << "assembly failed:\n" << b.assemblerOutput << "\n" << b.Asm();
        return;
    }
    std::string error;
    if (!b.runner.Load(folder + "/prog.bin", folder + "/prog.dbi", error)) {
        ADD_FAILURE() << "load failed: " << error;
        return;
    }
    b.ok = true;
}
