// The build runner's own cost: the shipped servo drive's build script on a generated 10,000-line
// program through CCompileIEC::Build, beside the compiler and the assembler started directly with the
// same arguments. The ratio of the two wall times is the runner's overhead (goal: at most 1.05).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ChildProcess.h"
#include "plc/CompileIEC.h"

namespace {

namespace fs = std::filesystem;

const std::string kDevice = std::string(SOLVANE_SOURCE_DIR) + "/data/devices/ServoDrive_1201.xml";

// 2,000 global declarations and 8,000 assignments between them.
std::string Program() {
    std::string s = "VAR_GLOBAL\n";
    for (int i = 0; i < 2000; ++i) s += "    v" + std::to_string(i) + " : INT;\n";
    s += "END_VAR\nPROGRAM MAIN\n";
    // Line i = 3 reads "v3 := v22 + 1;" (3 * 7 + 1 = 22). The modulo keeps both names within the
    // declared v0 to v1999.
    for (int i = 0; i < 7995; ++i)
        s += "    v" + std::to_string(i % 2000) + " := v" + std::to_string((i * 7 + 1) % 2000) + " + 1;\n";
    s += "END_PROGRAM\n";
    return s;
}

// Drops the text and keeps a count, so that displaying the output adds nothing to the build's
// time.
class NullOutput : public IBuildOutput {
public:
    // Leaves the count alone: it runs on over all builds, and the benchmark divides it by the
    // iterations.
    void ClearText() override {}
    void AppendLine(const std::string&) override { ++lines; }
    long lines = 0;
};

struct Setup {
    fs::path folder;
    std::string source;
    CXmlDocument device;
    Setup() {
        // mkdtemp writes the final name over the X's, so this has to be a writable array.
        char pattern[] = "/tmp/plc_bench.XXXXXX";
        if (!::mkdtemp(pattern)) std::abort();
        folder = pattern;
        source = (folder / "main.st").string();
        // Closed at the end of the statement, so the tools read a complete program.
        std::ofstream(source) << Program();
        if (FAILED(device.Load(kDevice))) std::abort();
    }
    ~Setup() { fs::remove_all(folder); }
    // The node belongs to `device` and is valid only as long as this Setup.
    const CXmlNode* Build() const { return device.GetRoot().FindChild("ClientList\\Client\\Data\\Program\\Build"); }
};

// Built on the first call, which Configure makes before any timed loop, then shared by both
// benchmarks. The folder is removed when the program exits.
Setup& Files() {
    static Setup s;
    return s;
}

void Configure(CCompileIEC& compile) {
    compile.SetDeviceConfiguration(kDevice, Files().Build());
    compile.SetProgramFile(Files().source);
}

void BM_BuildThroughTheRunner(benchmark::State& state) {
    CCompileIEC compile;
    Configure(compile);
    NullOutput output;
    for (auto _ : state) {
        if (compile.Build(&output) != 0) state.SkipWithError("build failed");
    }
    state.counters["lines"] = double(output.lines) / double(state.iterations());
}
BENCHMARK(BM_BuildThroughTheRunner)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

// The same two children with the same arguments, started and waited for directly.
void BM_ToolsStartedDirectly(benchmark::State& state) {
    // Never built: it only supplies the script, the variables and the tools' paths.
    CCompileIEC compile;
    Configure(compile);
    std::vector<std::vector<std::string>> commands;
    const CXmlNode* target = compile.Script().FindChild("target");
    for (const auto& task : target->Children()) {
        if (task->GetName() != "exec") continue;
        std::vector<std::string> arguments = CCompileIEC::SplitArguments(task->GetValue());
        // Split first, expanded second: a path with a space in it stays one argument.
        for (std::string& a : arguments) a = compile.ExpandVariables(a);
        arguments[0] = compile.ToolFile(CCompileIEC::ToolOf(arguments[0]));
        commands.push_back(arguments);
    }
    // The command lines are ready by now, so the loop times the processes alone.
    for (auto _ : state) {
        for (const auto& arguments : commands) {
            platform::ChildProcess child;
            platform::ChildProcess::Options options{arguments[0], arguments, Files().folder.string()};
            int error = 0;
            if (!child.start(options, error)) state.SkipWithError("start failed");
            // A tool that reads its input gets one empty line and then the end of input, instead
            // of waiting for ever.
            child.writeInput("\n", 1, error);
            child.closeInput();
            char buffer[4096];
            size_t got = 0;
            // The output is read to its end before the wait below; a child with a full pipe would
            // block and never exit.
            while (child.readOutput(buffer, sizeof buffer, got, -1, error) ==
                   platform::ChildProcess::ReadStatus::Data) {}
            child.waitForExit(-1);
            if (child.exitCode() != 0) state.SkipWithError("tool failed");
        }
    }
}
// Wall time, because the work is done in the child processes and not in this thread.
BENCHMARK(BM_ToolsStartedDirectly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

}  // namespace
