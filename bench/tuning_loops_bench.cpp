// The tuning pages on the simulated drive without a system manager, its line paced at 115200 baud.
// Loops settings: the share of the line's capacity (baud / 11 bytes per second) that the device
// object's two tuning groups take while the page is shown, and the GUI time of one refresh tick,
// which formats cached cells only.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <filesystem>

#include "QuietOwner.h"
#include "device/TuningScope.h"
#include "model/XmlPackageList.h"
#include "platform/Folders.h"
#include "platform/UserPrompt.h"
#include "tools/devsim/DeviceSimulator.h"
#include "tools/devsim/PacedLine.h"
#include "tuning/LoopSettingsTuning.h"
#include "ui/QtMessageLoop.h"
#include "widgets/SheetHost.h"

namespace {

constexpr uint32_t kBaud = 115200;
constexpr int kSpanMs = 5000;

void Pump(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

class NoScope final : public ITuningScope {
public:
    bool StartAcquisition(std::stop_token) override { return false; }
    void StopAcquisition(std::stop_token) override {}
    uint32_t AcquisitionState() const override { return 0; }
    uint32_t PretriggerMs() const override { return 0; }
    void SetNegateOnce(bool, bool) override {}
    void ApplyPreset(const std::string&) override {}
    void ApplyCommandPreset(const std::string&, bool, bool) override {}
    void ClearTraces() override {}
    void StartCommandWatch() override {}
    void StopCommandWatch(bool) override {}
    int CommandWatchCount() const override { return 0; }
    uint32_t RefSelector() const override { return 0; }
    void SetRefSelector(uint32_t) override {}
};

// The page's host as a sheet without buttons.
class Host final : public ISheetHost {
public:
    void ShowWrite(bool) override {}
    void ShowCancel(bool) override {}
    void SetWriteCaption(const std::string&) override {}
    void LockSheet(bool) override {}
    bool SheetLocked() const override { return false; }
    void SetParametersModified(bool) override {}
    bool ParametersModified() const override { return false; }
    int ActivePageIndex() const override { return 0; }
    ITuningScope& TuningScope() override { return scope; }
    NoScope scope;
};

struct Rig {
    Rig() {
        static int argc = 1;
        static char name[] = "tuning_loops_bench";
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
        brand->m_strSelected = (root.path() / "Xml").string();
        brand->m_strDataFolder = (root.path() / "common").string();
        std::filesystem::create_directories(brand->m_strSelected);
        std::filesystem::create_directories(brand->m_strDataFolder);
        const std::filesystem::path devices = std::filesystem::path(SOLVANE_SOURCE_DIR) / "data" / "devices";
        std::filesystem::copy_file(devices / "ServoDrive_1301.xml",
                                   std::filesystem::path(brand->m_strSelected) / "ServoDrive_1301.xml");
        packages.m_arrBrands.push_back(std::move(brand));
        std::string failure;
        if (!sim.LoadScenario(std::string(SOLVANE_SOURCE_DIR) + "/tools/devsim/profiles/ServoDrive_1301.scenario",
                              &failure)) {
            error = failure;
            return;
        }
        line = std::make_unique<devsim::PacedLine>(sim, kBaud);
        device = std::make_unique<CTesk>(&owner, &packages);
        device->EnsureCommWindow().Core()->AddChannel(line->path(), kChannelSerial, line->path());
        device->CommWindow()->SetPendingConnectionString(line->path() + ":rate115200 node1 timeout1000");
        if (device->ConnectAndInitialize() != 0) error = "connection failed";
    }
    ~Rig() {
        device.reset();
        line.reset();
    }
    platform::TemporaryRoot root;
    std::shared_ptr<platform::ScriptedPrompt> prompts = std::make_shared<platform::ScriptedPrompt>();
    platform::ScopedPromptHandler promptScope{prompts};
    CXmlPackageList packages;
    devsim::DeviceSimulator sim;
    std::unique_ptr<devsim::PacedLine> line;
    QuietOwner owner;
    std::unique_ptr<CTesk> device;
    Host host;
    std::string error;
};

Rig& SharedRig() {
    static Rig* rig = new Rig;
    return *rig;
}

double WireShare(Rig& rig) {
    rig.line->ResetCounters();
    QElapsedTimer measured;
    measured.start();
    Pump(kSpanMs);
    return rig.line->WireSeconds() / (static_cast<double>(measured.elapsed()) / 1000.0);
}

// The tuning groups' load: the page shown beside the line with nothing of the page.
void BM_LoopsSettingsWire(benchmark::State& state) {
    Rig& rig = SharedRig();
    if (!rig.error.empty()) {
        state.SkipWithError(rig.error.c_str());
        return;
    }
    const double idle = WireShare(rig);
    CPP_LoopSettingsTuning page(*rig.device, rig.host);
    page.show();
    Pump(1500);  // the first read
    double shown = 0;
    for (auto _ : state) shown = WireShare(rig);
    state.counters["wire_share"] = shown;
    state.counters["groups_wire_share"] = shown - idle;
    state.counters["idle_wire_share"] = idle;
}
BENCHMARK(BM_LoopsSettingsWire)->Iterations(1)->Unit(benchmark::kSecond);

// One refresh tick on a shown page: cached cells formatted, nothing on the line.
void BM_LoopsSettingsRefreshTick(benchmark::State& state) {
    Rig& rig = SharedRig();
    if (!rig.error.empty()) {
        state.SkipWithError(rig.error.c_str());
        return;
    }
    CPP_LoopSettingsTuning page(*rig.device, rig.host);
    page.show();
    Pump(1500);
    // A value that changes on every other tick, so that a field is written as the drive's would be.
    CParamDw* gain = rig.device->ReadSetCell("KP_High_Speed");
    uint32_t value = 0;
    for (auto _ : state) {
        gain->SetValue(++value / 2);
        page.Tick();
    }
}
BENCHMARK(BM_LoopsSettingsRefreshTick)->Unit(benchmark::kMicrosecond);

// (The STOP-in-a-direction-move figures of the Phase / Direction page join this file as a benchmark
// function of their own.)

}  // namespace
