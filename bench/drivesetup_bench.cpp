// The drive setup sheet's pages on the simulated servo drive, its line paced at 115200 baud, beside the
// status panel's and the device object's groups: for each page shown, the share of the line's capacity
// (baud / 11 bytes per second) that everything takes, the page's own part of it over the panel alone,
// and the GUI thread's CPU time per second.
#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <filesystem>

#include "app/MainFrame.h"
#include "device/drivesetup/DriveSetup.h"
#include "drivesetup/DriveSetup.h"
#include "drivesetup/SetupPage.h"
#include "testsupport/ThreadCpu.h"
#include "testsupport/gui/FrameFixture.h"
#include "testsupport/gui/GuiTest.h"

namespace {

constexpr uint32_t kBaud = 115200;
constexpr int kSpanMs = 5000;

struct Share {
    double wire = 0;
    double cpu = 0;
};

Share Measure(devsim::PacedLine& line) {
    line.ResetCounters();
    const double cpu = testsupport::ThreadCpuSeconds();
    QElapsedTimer measured;
    measured.start();
    testsupport::RunFor(kSpanMs);
    const double seconds = static_cast<double>(measured.elapsed()) / 1000.0;
    return {line.WireSeconds() / seconds, (testsupport::ThreadCpuSeconds() - cpu) / seconds};
}

// One frame connected to the simulated drive, kept for every page's run.
struct Rig : testsupport::PacedFrame {
    Rig() {
        testsupport::BenchApp("drivesetup_bench");
        error = Start("ServoDrive_1201.xml", "run_servo_drive.txt", kBaud);
        if (!error.empty()) return;
        testsupport::RunFor(2000);  // the first reads settle
        panelAlone = Measure(*line);
        if (QAction* open = frame->Action(0x8016)) open->trigger();
        sheet = drivesetup::DriveSetupSheet();
        if (!sheet) error = "no drive setup sheet";
    }
    drivesetup::CPS_DriveSetup* sheet = nullptr;
    Share panelAlone;
    std::string error;
};

Rig& SharedRig() {
    static Rig* rig = new Rig;  // lives to the process's end: the frame outlives every benchmark
    return *rig;
}

void BM_DriveSetupPage(benchmark::State& state) {
    Rig& rig = SharedRig();
    if (!rig.error.empty()) {
        state.SkipWithError(rig.error.c_str());
        return;
    }
    const auto kind = static_cast<device::SetupPage>(state.range(0));
    drivesetup::CSetupPage* page = rig.sheet->Page(kind);
    if (!page) {
        state.SkipWithError("the drive has no such page");
        return;
    }
    rig.sheet->SetActivePage(rig.sheet->GetPageIndex(page));
    testsupport::RunFor(1500);  // the page's first show reads
    Share share;
    for (auto _ : state) share = Measure(*rig.line);
    state.counters["wire_share"] = share.wire;
    state.counters["page_wire_share"] = share.wire - rig.panelAlone.wire;
    state.counters["gui_cpu_s_per_s"] = share.cpu;
    state.counters["panel_alone_wire_share"] = rig.panelAlone.wire;
    state.counters["panel_alone_gui_cpu_s_per_s"] = rig.panelAlone.cpu;
}
// The pages of the shipped drive (its analog inputs are the system-manager variant).
BENCHMARK(BM_DriveSetupPage)
    ->ArgName("page")
    ->Arg(static_cast<int>(device::SetupPage::DigitalIo))
    ->Arg(static_cast<int>(device::SetupPage::AnalogInputSm))
    ->Arg(static_cast<int>(device::SetupPage::Captures))
    ->Arg(static_cast<int>(device::SetupPage::ControlMode))
    ->Arg(static_cast<int>(device::SetupPage::Errors))
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
