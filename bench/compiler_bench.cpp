// Front end, and the whole way to the image (code generation, debug information, assembler), over a
// generated 100,000-line program: lines per second and peak memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "assembler/AsmDriver.h"
#include "compiler/Quillet.h"

namespace {
// Builds one Structured Text program in memory and measures it along two paths. FrontEnd parses it
// against this small built-in target; CompileAndAssemble uses the adapted shipped target, writes
// assembly and debug files to a temporary folder and runs the assembler on them. Both make a new
// CQuillet for each iteration, so no declarations from the previous round remain, and its
// construction and target loading are part of the measured time.
const char* const kTarget = R"(<COMPILER><TARGET name="BENCH">
<IEC AllowedDataTypes="BOOL SINT USINT BYTE INT UINT WORD DINT UDINT DWORD REAL LREAL" PointerType="UDINT"/>
<COMPILER><DATAFORMAT>
<DATATYPE name="BOOL" size="1" align="1"/><DATATYPE name="INT" size="16" align="2"/>
<DATATYPE name="DINT" size="32" align="4"/><DATATYPE name="UDINT" size="32" align="4"/>
<DATATYPE name="REAL" size="32" align="4"/><DATATYPE name="LREAL" size="64" align="4"/>
</DATAFORMAT></COMPILER>
<VM><AREA name="GLOBAL" size="1048576" code="1"/><AREA name="RETAIN" size="1024" code="2"/>
<PROGRAM name="MAIN" id="1"/></VM></TARGET></COMPILER>)";

// Functions of 20 lines each and a program that calls them: about `lines` lines in all.
std::string Program(int lines) {
    std::string s = "VAR_GLOBAL g : DINT; r : REAL; END_VAR\n";
    int n = 0;
    // The argument only sets the number of functions: 100000 gives 5000 of them at 18 newlines
    // each, and with 504 lines around them the text has 90504 lines. The benchmarks therefore
    // count the newlines for their rates.
    int functions = lines / 20;
    for (int f = 0; f < functions; ++f) {
        std::string name = "F" + std::to_string(f);
        s +=
            "FUNCTION " + name + " : DINT\nVAR_INPUT a, b : DINT; END_VAR\nVAR i : DINT; x : REAL; t : BOOL; END_VAR\n";
        s += "  " + name + " := 0;\n  FOR i := 1 TO 10 DO\n    " + name + " := " + name + " + a * i - b;\n  END_FOR;\n";
        s += "  IF a > b THEN\n    x := DINT_TO_REAL(a) * 2.5;\n    t := x > 10.0;\n  ELSIF a = b THEN\n    t := "
             "FALSE;\n";
        s += "  ELSE\n    x := 0.0;\n  END_IF;\n  CASE a OF 1: g := 1; 2..5: g := 2; ELSE g := 3; END_CASE;\n";
        s += "  WHILE i > 0 DO i := i - 1; END_WHILE;\nEND_FUNCTION\n";
        n += 20;
    }
    s += "PROGRAM MAIN\nVAR k : DINT; END_VAR\n";
    // Every tenth function is called, which makes 500 calls for 5000 functions, with k handed from
    // one call to the next.
    for (int f = 0; f < functions; f += 10) s += "  k := F" + std::to_string(f) + "(k, 2);\n";
    s += "END_PROGRAM\n";
    return s;
}

void FrontEnd(benchmark::State& state) {
    const int lines = 100000;
    std::string source = Program(lines);
    int actualLines = 0;
    for (char c : source) actualLines += c == '\n';
    for (auto _ : state) {
        // Declared before q, so the captured text outlives the object that writes to it.
        std::string diagnostics;
        CQuillet q;
        q.Errors().SetCapture(&diagnostics);
        q.LoadTargetText(kTarget);
        q.ParseSource(source, "bench.st");
        if (q.Errors().GetErrorCount()) state.SkipWithError(diagnostics.substr(0, 200).c_str());
    }
    state.counters["lines_per_s"] =
        benchmark::Counter(double(actualLines) * double(state.iterations()), benchmark::Counter::kIsRate);
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MiB"] = double(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(FrontEnd)->Unit(benchmark::kMillisecond);

// The shipped target with room for a large image.
std::string LargeTarget(const std::string& folder) {
    std::ifstream in(std::string(SOLVANE_SOURCE_DIR) + "/data/targets/Compiler.xml", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The search text is exactly 16 characters long, the length given to replace. Without a match
    // the target is copied unchanged.
    size_t at = text.find("maxsize=\"262144\"");
    if (at != std::string::npos) text.replace(at, 16, "maxsize=\"67108864\"");
    std::string path = folder + "/target.xml";
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

void CompileAndAssemble(benchmark::State& state) {
    std::string source = Program(100000);
    int actualLines = 0;
    for (char c : source) actualLines += c == '\n';
    // mkdtemp replaces the X characters in place, so this must be a writable array.
    char folder[] = "/tmp/compiler_bench.XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    std::string target = LargeTarget(folder);
    std::string asmPath = std::string(folder) + "/bench.asm";
    for (auto _ : state) {
        std::string diagnostics;
        CQuillet q;
        q.Errors().SetCapture(&diagnostics);
        if (!q.LoadTarget(target).empty()) {
            state.SkipWithError("target not usable");
            // Failures inside the loop leave it with break, not return, so that the cleanup at the
            // end still runs.
            break;
        }
        std::FILE* out = std::fopen(asmPath.c_str(), "wb");
        q.CodeGen().SetOutput(out);
        q.CodeGen().WriteDbiHeader("bench", 0, 0, -1);
        q.SourceList().push_back("bench.st");
        q.ParseSource(source, "bench.st");
        q.Pous().CheckRequiredPrograms();
        q.CodeGen().EmitProgramEntry();
        q.CodeGen().EmitGlobalInit();
        q.CodeGen().EmitRetainInit();
        // Closing flushes the text, which the assembler later reads by its path; the generator
        // then drops its pointer to the closed file.
        std::fclose(out);
        q.CodeGen().SetOutput(nullptr);
        // The debug information is written only if the error count is zero, and before the
        // assembler runs.
        if (q.Errors().GetErrorCount() || !q.CodeGen().WriteDbi(asmPath)) {
            state.SkipWithError(diagnostics.substr(0, 200).c_str());
            break;
        }
        std::ostringstream messages, errors;
        if (RunAssembler({asmPath, "-i", target}, messages, errors) != 0) {
            state.SkipWithError((messages.str() + errors.str()).substr(0, 300).c_str());
            break;
        }
    }
    state.counters["lines_per_s"] =
        benchmark::Counter(double(actualLines) * double(state.iterations()), benchmark::Counter::kIsRate);
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    // The peak belongs to the whole process, so FrontEnd's memory counts here if it ran earlier in
    // the same process.
    state.counters["peak_rss_MiB"] = double(usage.ru_maxrss) / 1024.0;
    for (const char* name : {"/bench.asm", "/bench.dbi", "/bench.bin", "/bench.out", "/target.xml"})
        std::remove((std::string(folder) + name).c_str());
    // rmdir removes only an empty folder, so a new output file has to be added to the list above.
    rmdir(folder);
}
BENCHMARK(CompileAndAssemble)->Unit(benchmark::kMillisecond);
}  // namespace
