// The whole compiler over arbitrary source bytes, through code generation and the assembler: whatever
// the front end accepts must assemble (an input that compiles but does not assemble aborts).
// Each input gets a fresh compiler object; the files go to a folder of this process.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "assembler/AsmDriver.h"
#include "compiler/Quillet.h"
#include "compiler/Scanner.h"

namespace {
struct Setup {
    std::string target;      // the text of the fixture target
    std::string targetPath;  // the same on disk, for the assembler
    std::string asmPath;
};

const Setup& Files() {
    static Setup s = [] {
        Setup f;
        f.targetPath = std::string(SOLVANE_SOURCE_DIR) + "/data/targets/CompilerFixture.xml";
        std::ifstream in(f.targetPath, std::ios::binary);
        f.target.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        char folder[] = "/tmp/compiler_fuzz.XXXXXX";
        if (!::mkdtemp(folder)) std::abort();
        f.asmPath = std::string(folder) + "/fuzz.asm";
        return f;
    }();
    return s;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Setup& files = Files();
    std::string diagnostics;
    CQuillet q;
    q.Errors().SetCapture(&diagnostics);
    q.KeepTrees(true);
    if (!q.LoadTargetText(files.target).empty()) return 0;
    std::FILE* out = std::fopen(files.asmPath.c_str(), "wb");
    if (!out) return 0;
    q.CodeGen().SetOutput(out);
    q.CodeGen().WriteDbiHeader("fuzz", 0, 0, -1);
    bool compiled = false;
    try {
        q.SourceList().push_back("fuzz.st");
        q.ParseSource(std::string(reinterpret_cast<const char*>(data), size), "fuzz.st");
        if (q.Errors().GetErrorCount() == 0 && !q.UncountedError()) {
            q.Pous().CheckRequiredPrograms();
            q.CodeGen().EmitProgramEntry();
            q.CodeGen().EmitGlobalInit();
            q.CodeGen().EmitRetainInit();
            compiled = q.Errors().GetErrorCount() == 0;
        }
    } catch (const ScannerFatal&) {}
    std::fclose(out);
    q.CodeGen().SetOutput(nullptr);
    if (!compiled || !q.CodeGen().WriteDbi(files.asmPath) || q.Errors().GetErrorCount() != 0) return 0;
    std::ostringstream messages, errors;
    int code = RunAssembler({files.asmPath, "-i", files.targetPath}, messages, errors);
    if (code != 0) {
        std::fprintf(stderr, "accepted by the compiler, refused by the assembler:\n%s%s\n", messages.str().c_str(),
                     errors.str().c_str());
        std::abort();
    }
    return 0;
}
