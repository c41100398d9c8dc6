// The status panel shown on a simulated drive whose line is paced at its baud rate: the share of the
// line's capacity (baud / 11 bytes per second) that the panel's and the device object's groups take,
// and the GUI thread's CPU time per second of refresh.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <filesystem>

#include "app/MainFrame.h"
#include "app/TesksetupDlg.h"
#include "testsupport/ThreadCpu.h"
#include "testsupport/gui/FrameFixture.h"
#include "testsupport/gui/GuiTest.h"

namespace {

void BM_PanelRefresh(benchmark::State& state) {
    testsupport::BenchApp("panel_bench");
    const uint32_t baud = static_cast<uint32_t>(state.range(0));
    testsupport::PacedFrame rig;
    if (const std::string failed = rig.Start("PanelDrive_1202.xml", "run_panel_drive.txt", baud); !failed.empty()) {
        state.SkipWithError(failed.c_str());
        return;
    }
    testsupport::RunFor(2000);  // the first reads settle
    double wireShare = 0, cpuPerSecond = 0;
    for (auto _ : state) {
        rig.line->ResetCounters();
        const double cpu = testsupport::ThreadCpuSeconds();
        QElapsedTimer measured;
        measured.start();
        testsupport::RunFor(5000);
        const double seconds = static_cast<double>(measured.elapsed()) / 1000.0;
        wireShare = rig.line->WireSeconds() / seconds;
        cpuPerSecond = (testsupport::ThreadCpuSeconds() - cpu) / seconds;
    }
    state.counters["wire_share"] = wireShare;
    state.counters["gui_cpu_s_per_s"] = cpuPerSecond;
}
BENCHMARK(BM_PanelRefresh)->Arg(57600)->Arg(115200)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
