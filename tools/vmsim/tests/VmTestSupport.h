/*
 * Turns assembly text and a description of its variables into a program that a test can run and
 * inspect by name. A test builds the source with Lines, often wrapped by MainProgram, and chains
 * calls on a Dbi; Loaded then writes both texts into a ScratchDir, assembles them and loads the
 * image with its debug information into a runner. Failures there are recorded as test expectations
 * without ending the test, so ok() must be checked before the runner is started. A test that loads
 * several images into one runner calls Assemble directly.
 */
#pragma once
// Helpers of the interpreter tests: a debug-information builder, and hand-written assembly run
// through the real Assembler into an image that the interpreter loads.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assembler/AsmDriver.h"
#include "platform/StrPrintf.h"
#include "tools/vmsim/VmRunner.h"

namespace vmtest {

inline std::string ShippedTarget() { return std::string(SOLVANE_SOURCE_DIR) + "/data/targets/Compiler.xml"; }
inline std::string FixtureTarget() { return std::string(SOLVANE_SOURCE_DIR) + "/data/targets/CompilerFixture.xml"; }

// Binary mode keeps the line ends as given, and the stream closes on return, so the text is on
// disk before the assembler opens it.
inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A fresh folder under the build tree per test, removed at its end.
class ScratchDir {
public:
    ScratchDir() {
        // Outside a running test there is no test info, and the fixed fallback name is used.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "vmsim";
        // Parameterised tests have slashes in their names, which would otherwise turn into nested
        // folders.
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        // The process id keeps test processes that run side by side apart. Two instances in one
        // test get the same path, and the second would erase the files of the first, so a test
        // holds one at a time.
        m_path = std::filesystem::path(SOLVANE_BINARY_DIR) / "vmsim-test-scratch" /
                 (name + "." + std::to_string(::getpid()));
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~ScratchDir() {
        std::error_code ec;
        // The overload with an error code does not throw on a file system error, which a
        // destructor must not let out.
        std::filesystem::remove_all(m_path, ec);
    }
    // A copy would remove the folder while the other object still uses it.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// The .dbi the compiler would write, with only what a test needs.
struct Dbi {
    std::vector<std::string> pous, globals, types;
    int returnStack = 256;
    int parameterStack = 256;
    // Also written as the dbisign, in both SIGN and AREAS.
    int globalSign = 4660;
    int retainSign = 65535;
    // False leaves out both stack elements, and the two stack sizes above then have no effect.
    bool stacks = true;

    // Returning the object lets calls chain on a temporary, which lives until the end of the
    // expression that hands it to Loaded. Names go into the XML unescaped.
    Dbi& Program(const std::string& name, int id, int localSize) {
        pous.push_back(
            platform::strprintf("<POU name=\"%s\" type=\"PROGRAM\" id=\"%d\" localsize=\"%d\" used=\"False\"/>",
                                name.c_str(), id, localSize));
        return *this;
    }
    Dbi& Function(const std::string& name, int localSize = 0) {
        pous.push_back(platform::strprintf("<POU name=\"%s\" type=\"FUNCTION\" localsize=\"%d\" used=\"True\"/>",
                                           name.c_str(), localSize));
        return *this;
    }
    // segment 1 global, 2 retain, 0 absolute
    Dbi& Var(const std::string& name, const std::string& datatype, int offset, int bit = -1, int segment = 1,
             const std::string& displacement = "") {
        // A BOOL at byte 4, bit 1 is written with offset="4" bit="1"; the default bit of -1 leaves
        // the attribute out, as for an INT. Bit 0 is a real bit number, hence the test for >= 0
        // further down.
        std::string v = "<VARIABLE name=\"" + name + "\" datatype=\"" + datatype + "\"";
        if (!displacement.empty()) v += " displacement=\"" + displacement + "\"";
        v += segment == 2 ? " type=\"VAR_GLOBAL_RETAIN\"" : " type=\"VAR_GLOBAL\"";
        v += platform::strprintf(" segment=\"%d\" offset=\"%d\"", segment, offset);
        if (bit >= 0) v += platform::strprintf(" bit=\"%d\"", bit);
        v += " constant=\"False\"/>";
        globals.push_back(v);
        return *this;
    }
    // Takes a complete TYPE element, which is inserted as it stands.
    Dbi& Type(const std::string& element) {
        types.push_back(element);
        return *this;
    }
    std::string Text() const {
        std::string text =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DBI>\n<INFO><SOURCEFILE>test.st</SOURCEFILE>"
            "<PROGRAM name=\"TEST\" version=\"1\" filetime=\"0\"/>" +
            platform::strprintf("<SIGN globalsign=\"%d\" retainsign=\"%d\" dbisign=\"%d\"/></INFO>\n", globalSign,
                                retainSign, globalSign) +
            "<POU_LIST>";
        for (const auto& p : pous) text += p;
        text += "</POU_LIST>\n";
        if (stacks) {
            text += platform::strprintf(
                "<RETURNSTACK maxsize=\"4096\" size=\"%d\" maxdepth=\"0\" maxnesteddepth=\"0\"/>\n"
                "<PARAMETERSTACK maxsize=\"2048\" size=\"%d\"/>\n",
                returnStack, parameterStack);
        }
        text += "<GLOBAL>";
        for (const auto& g : globals) text += g;
        text += "</GLOBAL>\n";
        text += platform::strprintf(
            "<AREAS globalused=\"64\" retainused=\"16\" globalsign=\"%d\" retainsign=\"%d\" "
            "dbisign=\"%d\"/>\n",
            globalSign, retainSign, globalSign);
        text += "<DATATYPE>";
        for (const auto& t : types) text += t;
        text += "</DATATYPE>\n</DBI>\n";
        return text;
    }
};

// Assembles `source` with its .dbi in `dir` under `name`; the assembler's messages on failure.
inline bool Assemble(const ScratchDir& dir, const std::string& name, const std::string& source, const Dbi& dbi,
                     std::string& messages, const std::string& target = ShippedTarget()) {
    WriteFile(dir / (name + ".asm"), source);
    WriteFile(dir / (name + ".dbi"), dbi.Text());
    // The arguments name just the source and the target, so the .dbi has to lie beside the .asm
    // under the same base name before this call.
    std::ostringstream out, err;
    const int code = RunAssembler({(dir / (name + ".asm")).string(), "-i", target}, out, err);
    messages = out.str() + err.str();
    return code == 0;
}

// Joins lines into an assembly text (every line ends with a line end, as the grammar wants).
inline std::string Lines(std::initializer_list<std::string> lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// A MAIN program around the body; the INIT program is left out unless given.
inline std::string MainProgram(const std::string& body) {
    // The body must end with a line end, as Lines leaves it; otherwise its last instruction and
    // RTS would run together on one line.
    return "PROGRAM_MAIN:\nDBI POU_BEGIN\nLOCALSET 1\n" + body + "RTS\nDBI POU_END\n";
}

// An image assembled and loaded: the common case of the tests.
class Loaded {
public:
    Loaded(const std::string& source, const Dbi& dbi, const std::string& target = ShippedTarget()) {
        std::string messages;
        assembled = Assemble(dir, "prog", source, dbi, messages, target);
        // An ASSERT macro returns from its function and cannot be used in a constructor, so the
        // outcome is kept in the two flags for ok().
        EXPECT_TRUE(assembled) << messages << "\n" << source;
        if (!assembled) return;
        std::string error;
        loaded = runner.Load((dir / "prog.bin").string(), (dir / "prog.dbi").string(), error);
        EXPECT_TRUE(loaded) << error;
    }
    bool ok() const { return assembled && loaded; }
    // Declared before the runner and therefore destroyed after it, so the folder outlasts the
    // runner that loaded from it.
    ScratchDir dir;
    vmsim::VmRunner runner;
    bool assembled = false, loaded = false;
};

}  // namespace vmtest
