// Assembles a generated program of 200 000 lines with the shipped target: lines per second, and the
// process's peak resident memory as a counter.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "assembler/AsmDriver.h"

namespace fs = std::filesystem;

namespace {

// Writes the assembly text, a matching DBI list and an adapted target to a temporary folder once,
// then times repeated RunAssembler calls over those same files. GenerateProgram reports how many
// function units it wrote, and the DBI list is built from that number so that both files name the
// same functions. Rates, memory and image size are read after the timed loop.
constexpr int kLines = 200000;

// Two parents up from bench/assembler_bench.cpp is the folder that holds bench and data, so the
// path given to the compiler must still lead there at run time.
fs::path SourceRoot() { return fs::path(__FILE__).parent_path().parent_path(); }

// Units shaped like the compiler's output: a label line, frame, statement markers, loads and stores,
// arithmetic, compares, forward and backward jumps, CASE selections and calls.
std::string GenerateProgram(int lines, int* units) {
    std::string text = "\nDBI FILENAME BENCH\nDBI FILETIME 1\nDBI FILEVERSION 1\nDBI COMPILERBUILDNUMBER 1\n";
    int count = 5;
    int unit = 0;
    int label = 0;
    char buffer[256];
    // A full unit takes 5 + 12 * 10 + 2 = 127 lines. With 200000 lines the loop makes 1575 units,
    // and the inner test of count ends the last one after 10 statements.
    while (count < lines) {
        std::snprintf(buffer, sizeof buffer, "\n; unit %d\nFUNCTION_F%d:\n\tDBI POU_BEGIN\n\tLOCALDATA 16\n", unit,
                      unit);
        text += buffer;
        count += 5;
        for (int s = 0; s < 12 && count < lines; ++s, count += 9) {
            // JC and CASE refer to b before it is defined further down. label runs on across
            // units, so no label is defined twice.
            int a = label++, b = label++;
            std::snprintf(buffer, sizeof buffer,
                          "\tDBI FILE 0 LINE %d\n\tPUSH(INT)\t[local+%d]\t;x\n\tPUSH(INT)\t%d\n\tADD(INT)\n"
                          "\tCMP LT(INT)\n\tJC LABEL%04d\n\tPOP(REAL)\t[global+%d]\t;r\n\tLABEL%04d:\n"
                          "\tCASE (INT) %d LABEL%04d\n",
                          s + 1, (s % 8) * 2, s - 6, b, (s % 16) * 4, a, s, b);
            text += buffer;
            std::snprintf(buffer, sizeof buffer, "\tLABEL%04d:\n", b);
            text += buffer;
            ++count;
        }
        text += "\tRTS\n\tDBI POU_END\n";
        count += 2;
        ++unit;
    }
    *units = unit;
    text += "PROGRAM_MAIN:\n\tLOCALSET 1 ; 4 bytes size\n\tJSR FUNCTION_F0\n\tRTS\n";
    return text;
}

void BM_AssembleGeneratedProgram(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / "assembler_bench";
    fs::create_directories(dir);
    // The shipped target with room for the large image.
    std::string target;
    {
        std::ifstream in(SourceRoot() / "data" / "targets" / "Compiler.xml", std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        target = std::regex_replace(all.str(), std::regex("maxsize=\"[0-9]+\""), "maxsize=\"2147483647\"");
    }
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // assembler opens it.
    std::ofstream(dir / "Compiler.xml", std::ios::binary) << target;
    int units = 0;
    const std::string program = GenerateProgram(kLines, &units);
    std::ofstream(dir / "bench.asm", std::ios::binary) << program;
    std::string dbi = "<DBI><POU_LIST>";
    for (int unit = 0; unit < units; ++unit) dbi += "<POU name=\"F" + std::to_string(unit) + "\" type=\"FUNCTION\"/>";
    dbi += "<POU name=\"MAIN\" type=\"PROGRAM\" localsize=\"4\"/></POU_LIST></DBI>";
    std::ofstream(dir / "bench.dbi", std::ios::binary) << dbi;
    const std::vector<std::string> args = {(dir / "bench.asm").string(), "-i", (dir / "Compiler.xml").string()};

    for (auto _ : state) {
        std::ostringstream out, err;
        int code = RunAssembler(args, out, err);
        if (code != 0) {
            state.SkipWithError(err.str().substr(0, 300).c_str());
            break;
        }
    }
    state.counters["lines_per_second"] = benchmark::Counter(
        static_cast<double>(kLines) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in KiB, as the peak since the process started, so building the input
    // counts too.
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.counters["image_bytes"] = static_cast<double>(fs::file_size(dir / "bench.bin"));
}

}  // namespace

BENCHMARK(BM_AssembleGeneratedProgram)->Unit(benchmark::kMillisecond)->Iterations(3);
