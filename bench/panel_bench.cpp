// The status panel shown on a simulated drive whose line is paced at its baud rate: the share of the
// line's capacity (baud / 11 bytes per second) that the panel's and the device object's groups take,
// and the GUI thread's CPU time per second of refresh.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <ctime>
#include <filesystem>

#include "app/MainFrame.h"
#include "app/TeskSetupApp.h"
#include "app/TesksetupDlg.h"
#include "model/XmlPackageList.h"
#include "platform/Folders.h"
#include "platform/UserPrompt.h"
#include "tools/devsim/DeviceSimulator.h"
#include "tools/devsim/PacedLine.h"
#include "ui/QtMessageLoop.h"

namespace {

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs the event loop (sleeping while idle) for that long.
void Pump(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void BM_PanelRefresh(benchmark::State& state) {
    static int argc = 1;
    static char name[] = "panel_bench";
    static char* argv[] = {name, nullptr};
    static QApplication* application = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        auto* created = new QApplication(argc, argv);
        ui::QtMessageLoop::Instance();
        return created;
    }();
    (void)application;
    const uint32_t baud = static_cast<uint32_t>(state.range(0));
    platform::TemporaryRoot root;
    auto prompts = std::make_shared<platform::ScriptedPrompt>();
    prompts->allowUnanswered();
    platform::ScopedPromptHandler scope(prompts);
    auto brand = std::make_unique<CBrand>();
    brand->m_strName = "Veltrane";
    brand->m_strSelected = (root.path() / "modules" / "Xml").string();
    brand->m_strDataFolder = (root.path() / "common").string();
    std::filesystem::create_directories(brand->m_strSelected);
    std::filesystem::create_directories(brand->m_strDataFolder);
    std::filesystem::create_directories(root.path() / "data");
    const std::filesystem::path devices = std::filesystem::path(SOLVANE_SOURCE_DIR) / "data" / "devices";
    std::filesystem::copy_file(devices / "PanelDrive_1202.xml",
                               std::filesystem::path(brand->m_strSelected) / "PanelDrive_1202.xml");
    GlobalPackages().RemoveAll();
    GlobalPackages().m_arrBrands.push_back(std::move(brand));
    devsim::DeviceSimulator sim;
    std::string error;
    if (!sim.LoadScenario(std::string(SOLVANE_SOURCE_DIR) + "/tools/devsim/profiles/run_panel_drive.txt", &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    devsim::PacedLine line(sim, baud);
    app::AppGlobals() = app::CAppGlobals();
    app::AppGlobals().GoOnline = line.path() + ":rate" + std::to_string(baud) + " node1 timeout600";
    auto frame = std::make_unique<app::CMainFrame>(app::AppGlobals());
    bool shown = false;
    frame->onMainShown = [&shown] { shown = true; };
    frame->show();
    QElapsedTimer wait;
    wait.start();
    while (!shown && wait.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!shown || !frame->Panel()) {
        state.SkipWithError("no connected panel");
        return;
    }
    Pump(2000);  // the first reads settle
    double wireShare = 0, cpuPerSecond = 0;
    for (auto _ : state) {
        line.ResetCounters();
        const double cpu = ThreadCpuSeconds();
        QElapsedTimer measured;
        measured.start();
        Pump(5000);
        const double seconds = static_cast<double>(measured.elapsed()) / 1000.0;
        wireShare = line.WireSeconds() / seconds;
        cpuPerSecond = (ThreadCpuSeconds() - cpu) / seconds;
    }
    state.counters["wire_share"] = wireShare;
    state.counters["gui_cpu_s_per_s"] = cpuPerSecond;
    frame.reset();
    GlobalPackages().RemoveAll();
}
BENCHMARK(BM_PanelRefresh)->Arg(57600)->Arg(115200)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
