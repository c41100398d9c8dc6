// The drive setup sheet's pages on the simulated servo drive, its line paced at 115200 baud, beside the
// status panel's and the device object's groups: for each page shown, the share of the line's capacity
// (baud / 11 bytes per second) that everything takes, the page's own part of it over the panel alone,
// and the GUI thread's CPU time per second.
#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <ctime>
#include <filesystem>

#include "app/MainFrame.h"
#include "app/TeskSetupApp.h"
#include "device/drivesetup/DriveSetup.h"
#include "drivesetup/DriveSetup.h"
#include "drivesetup/SetupPage.h"
#include "model/XmlPackageList.h"
#include "platform/Folders.h"
#include "platform/UserPrompt.h"
#include "tools/devsim/DeviceSimulator.h"
#include "tools/devsim/PacedLine.h"
#include "ui/QtMessageLoop.h"

namespace {

constexpr uint32_t kBaud = 115200;
constexpr int kSpanMs = 5000;

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void Pump(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Share {
    double wire = 0;
    double cpu = 0;
};

Share Measure(devsim::PacedLine& line) {
    line.ResetCounters();
    const double cpu = ThreadCpuSeconds();
    QElapsedTimer measured;
    measured.start();
    Pump(kSpanMs);
    const double seconds = static_cast<double>(measured.elapsed()) / 1000.0;
    return {line.WireSeconds() / seconds, (ThreadCpuSeconds() - cpu) / seconds};
}

// One frame connected to the simulated drive, kept for every page's run.
struct Rig {
    Rig() {
        static int argc = 1;
        static char name[] = "drivesetup_bench";
        static char* argv[] = {name, nullptr};
        static QApplication* application = [] {
            qputenv("QT_QPA_PLATFORM", "offscreen");
            auto* created = new QApplication(argc, argv);
            ui::QtMessageLoop::Instance();
            return created;
        }();
        (void)application;
        prompts->allowUnanswered();
        auto brand = std::make_unique<CBrand>();
        brand->m_strName = "Veltrane";
        brand->m_strSelected = (root.path() / "modules" / "Xml").string();
        brand->m_strDataFolder = (root.path() / "common").string();
        std::filesystem::create_directories(brand->m_strSelected);
        std::filesystem::create_directories(brand->m_strDataFolder);
        std::filesystem::create_directories(root.path() / "data");
        const std::filesystem::path devices = std::filesystem::path(SOLVANE_SOURCE_DIR) / "data" / "devices";
        std::filesystem::copy_file(devices / "ServoDrive_1201.xml",
                                   std::filesystem::path(brand->m_strSelected) / "ServoDrive_1201.xml");
        GlobalPackages().RemoveAll();
        GlobalPackages().m_arrBrands.push_back(std::move(brand));
        std::string failure;
        if (!sim.LoadScenario(std::string(SOLVANE_SOURCE_DIR) + "/tools/devsim/profiles/run_servo_drive.txt",
                              &failure)) {
            error = failure;
            return;
        }
        line = std::make_unique<devsim::PacedLine>(sim, kBaud);
        app::AppGlobals() = app::CAppGlobals();
        app::AppGlobals().GoOnline = line->path() + ":rate" + std::to_string(kBaud) + " node1 timeout600";
        frame = std::make_unique<app::CMainFrame>(app::AppGlobals());
        bool shown = false;
        frame->onMainShown = [&shown] { shown = true; };
        frame->show();
        QElapsedTimer wait;
        wait.start();
        while (!shown && wait.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (!shown || !frame->Panel()) {
            error = "no connected panel";
            return;
        }
        Pump(2000);  // the first reads settle
        panelAlone = Measure(*line);
        if (QAction* open = frame->Action(0x8016)) open->trigger();
        sheet = drivesetup::DriveSetupSheet();
        if (!sheet) error = "no drive setup sheet";
    }
    ~Rig() {
        frame.reset();
        GlobalPackages().RemoveAll();
    }
    platform::TemporaryRoot root;
    std::shared_ptr<platform::ScriptedPrompt> prompts = std::make_shared<platform::ScriptedPrompt>();
    platform::ScopedPromptHandler scope{prompts};
    devsim::DeviceSimulator sim;
    std::unique_ptr<devsim::PacedLine> line;
    std::unique_ptr<app::CMainFrame> frame;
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
    Pump(1500);  // the page's first show reads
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
