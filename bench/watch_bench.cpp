// The watch step on a serial line paced at 115200 baud: 200 INT, DINT and BOOL variables in GLOBAL
// and 200 in RETAIN of a program the simulated drive runs, read through the VM's read requests and,
// on the same drive without its VM channel, cell by cell; rounds a second, requests and bytes a round,
// beside the line's capacity of 115200 / 11 bytes a second. And the program editor's lexer on a
// 50,000-line program beside the editor without a lexer.
#include <Qsci/qsciscintilla.h>
#include <benchmark/benchmark.h>

#include <QApplication>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/StrPrintf.h"
#include "plc/DBI.h"
#include "plc/WatchVarActive.h"
#include "plcui/StEditor.h"
#include "testsupport/PacedDevice.h"
#include "tools/devsim/PlcMachine.h"
#include "tools/devsim/tests/PlcBuild.h"

namespace {

constexpr uint32_t kBaud = 115200;
constexpr int kPerArea = 200;

// 200 variables of each area, INT, DINT and BOOL in turn.
std::string Source(std::vector<std::string>* names) {
    const char* types[] = {"INT", "DINT", "BOOL"};
    std::string text;
    for (const char* area : {"VAR_GLOBAL", "VAR_GLOBAL RETAIN"}) {
        text += std::string(area) + "\n";
        for (int i = 0; i < kPerArea; ++i) {
            const std::string name = strprintf("%s%d", area[10] ? "r" : "g", i);
            names->push_back(name);
            text += strprintf("    %s : %s;\n", name.c_str(), types[i % 3]);
        }
        text += "END_VAR\n";
    }
    return text + "PROGRAM MAIN\n    g0 := g0 + 1;\nEND_PROGRAM\n";
}

const plcbuild::Built& Program(std::vector<std::string>* names) {
    static platform::TemporaryRoot root;
    static std::vector<std::string> all;
    static const plcbuild::Built built = plcbuild::Build(root.path() / "bench", Source(&all), "Bench", 1);
    *names = all;
    return built;
}

class Rows : public IWatchRows {
public:
    void SetRow(int, const std::string&, const std::string&, bool, const CVarRowData& record,
                const std::string&) override {
        records.push_back(record);
    }
    void InsertRow(const std::string&, const std::string&, bool, const CVarRowData& record, int, int, bool,
                   int) override {
        records.push_back(record);
    }
    void SetRowError(int, const std::string&, const std::string&) override {}
    std::vector<CVarRowData> records;
};

// The servo drive without a system manager on a paced line, running the program, with or without its
// VM channel.
struct Rig : testsupport::PacedDevice {
    explicit Rig(bool vm) : PacedDevice(kBaud) {
        Brand({"ServoDrive_1301.xml"});
        const std::filesystem::path profiles =
            std::filesystem::path(SOLVANE_SOURCE_DIR) / "tools" / "devsim" / "profiles";
        std::istringstream in(testsupport::ShippedText(profiles / "ServoDrive_1301.scenario"));
        std::string text, row;
        while (std::getline(in, row))
            if (vm || row.rfind("vm ", 0) != 0) text += row + "\n";
        ok = sim.ApplyScenario(text + "plc scan=10 restart=0\n", profiles.string(), &error);
        std::vector<std::string> ignored;
        ok = ok && sim.Plc() && sim.Plc()->LoadImage(Program(&ignored).image);
        Start();
        ok = ok && Connect() == 0;
    }
    ~Rig() { Stop(); }
    bool Watch(const std::vector<std::string>& names) {
        std::vector<std::string> ignored;
        if (dbi.Load(Program(&ignored).dbiPath.c_str()) != S_OK) return false;
        Rows rows;
        for (const std::string& name : names)
            if (dbi.AddVariable(name, 1, &rows) != 0) return false;
        std::vector<std::pair<int, CVarRowData>> items;
        for (size_t i = 0; i < rows.records.size(); ++i) items.emplace_back(static_cast<int>(i + 1), rows.records[i]);
        CVMComm& vmChannel = device->VmChannel();
        list->SetChannel(vmChannel.IsBigEndian(), static_cast<int>(vmChannel.IdentificationByte()),
                         static_cast<int>(vmChannel.MaxMessageSize()));
        if (!list->Rebuild(items)) return false;
        device->SetActiveWatchList(list);
        if (!device->StartWatch(2000)) return false;
        // The rounds run here, not on the device's thread: its watch machine is left running.
        device->StopPollingThread();
        return device->WatchState() != 0;
    }

    bool ok = false;
    CDBI dbi;
    std::shared_ptr<CWatchVarActive> list = std::make_shared<CWatchVarActive>();
};

// Rounds of the watch step over the 400 variables; range 1: through the VM, 0: cell by cell.
void BM_WatchRounds(benchmark::State& state) {
    const bool vm = state.range(0) != 0;
    std::vector<std::string> names;
    if (!Program(&names).ok) {
        state.SkipWithError("the program did not build");
        return;
    }
    Rig rig(vm);
    if (!rig.ok || !rig.Watch(names)) {
        state.SkipWithError("the drive or the list could not be set up");
        return;
    }
    const int rounds = vm ? 10 : 1;
    double seconds = 0, requests = 0, bytes = 0;
    for (auto _ : state) {
        rig.line->ResetCounters();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < rounds; ++i) rig.device->RunWatchStep();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        seconds += elapsed.count();
        requests += static_cast<double>(rig.line->Requests());
        bytes += static_cast<double>(rig.line->Bytes());
        state.SetIterationTime(elapsed.count());
    }
    const double total = static_cast<double>(state.iterations()) * rounds;
    state.counters["variables"] = static_cast<double>(names.size());
    state.counters["rounds_per_s"] = total / seconds;
    state.counters["requests_per_round"] = requests / total;
    state.counters["bytes_per_round"] = bytes / total;
    state.counters["bytes_per_s"] = bytes / seconds;
    state.counters["line_bytes_per_s"] = kBaud / devsim::PacedLine::kBitsPerByte;
}
BENCHMARK(BM_WatchRounds)->Arg(1)->Arg(0)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

QApplication& App() {
    static int argc = 1;
    static char name[] = "watch_bench";
    static char* argv[] = {name, nullptr};
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication app(argc, argv);
    return app;
}

std::string LongProgram() {
    std::string text = "VAR_GLOBAL\n";
    for (int i = 0; i < 10000; ++i) text += strprintf("    v%d : DINT; (* a\n comment *)\n", i);
    text += "END_VAR\nPROGRAM MAIN\n";
    while (std::count(text.begin(), text.end(), '\n') < 50000) text += "    IF v1 > 16#10 THEN v2 := v2 + 1; END_IF;\n";
    return text + "END_PROGRAM\n";
}

// A 50,000-line program set and styled whole; range 1: the IEC lexer, 0: no lexer.
void BM_EditorLoad(benchmark::State& state) {
    App();
    const QString text = QString::fromStdString(LongProgram());
    for (auto _ : state) {
        CStEditor editor;
        if (state.range(0) == 0) editor.setLexer(nullptr);
        editor.resize(800, 600);
        const auto start = std::chrono::steady_clock::now();
        editor.setText(text);
        editor.SendScintilla(QsciScintilla::SCI_COLOURISE, 0UL, -1L);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count());
    }
    state.counters["lines"] = 50000;
}
BENCHMARK(BM_EditorLoad)->Arg(1)->Arg(0)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
