// The system-manager tuning on a serial line paced at 115200 baud, the simulated drive running its
// own routines in real time:
// - Fast tuning from the page, with the page's cyclic group, the command watch and the device's
//   status polling: the bytes the run puts on the wire per second against what the line carries
//   (baud / 11 bytes a second);
// - Disable during the resistance estimation to "controlword" 0 on the wire, beside one write;
// - the upload of a 4096-point spectrum beside the line's floor for its bytes, and the chart's plot
//   of it with one repaint.
#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "device/tesk/SystemManager.h"
#include "device/tuning/TuningProcedures.h"
#include "device/tuning/TuningScope.h"
#include "testsupport/PacedDevice.h"
#include "testsupport/gui/GuiTest.h"
#include "tools/devsim/Motion.h"
#include "tuning/FastTuning.h"
#include "tuning/ResonanceChart.h"
#include "widgets/SheetHost.h"

namespace {

constexpr uint32_t kBaud = 115200;
constexpr uint32_t kSpectrumPoints = 4096;
using Clock = std::chrono::steady_clock;

bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The sheet's oscilloscope as the procedures use it: always armed at once; the command watch is the
// system manager's own.
class BenchScope final : public ITuningScope {
public:
    explicit BenchScope(CTesk& device) : device_(device) {}
    bool StartAcquisition(std::stop_token) override { return armed = true; }
    void StopAcquisition(std::stop_token) override { armed = false; }
    uint32_t AcquisitionState() const override { return armed ? kArmedState : 3; }
    uint32_t PretriggerMs() const override { return 0; }
    void SetNegateOnce(bool, bool) override {}
    void ApplyPreset(const std::string&) override {}
    void ApplyCommandPreset(const std::string&, bool, bool) override {}
    void ClearTraces() override {}
    void StartCommandWatch() override {
        if (watches++ == 0) device_.SystemManager().SetStatusWatch(true);
    }
    void StopCommandWatch(bool) override {
        if (--watches == 0) device_.SystemManager().SetStatusWatch(false);
    }
    int CommandWatchCount() const override { return watches; }
    uint32_t RefSelector() const override { return 0; }
    void SetRefSelector(uint32_t) override {}

private:
    CTesk& device_;
    std::atomic<bool> armed{false};
    int watches = 0;
};

class BenchHost final : public ISheetHost {
public:
    explicit BenchHost(CTesk& device) : scope(device) {}
    void ShowWrite(bool) override {}
    void ShowCancel(bool) override {}
    void SetWriteCaption(const std::string&) override {}
    void LockSheet(bool lock) override { locked = lock; }
    bool SheetLocked() const override { return locked; }
    void SetParametersModified(bool value) override { modified = value; }
    bool ParametersModified() const override { return modified; }
    int ActivePageIndex() const override { return 0; }
    ITuningScope& TuningScope() override { return scope; }
    BenchScope scope;
    bool locked = false, modified = false;
};

// The shipped drive of the tuning profile on a paced line.
struct Rig : testsupport::PacedDevice {
    explicit Rig(const std::string& extra = {}) : PacedDevice(kBaud, false) {
        testsupport::BenchApp("tuning_bench");
        Brand({"ServoDrive_1201.xml"});
        ok = Play("ServoDrive_1201_tuning.scenario") &&
             (extra.empty() || sim.ApplyScenario(extra, testsupport::Profile("").string(), &error));
        Start();
    }
    ~Rig() { Stop(); }
    bool Connect() {
        if (!ok) return false;
        return PacedDevice::Connect() == 0 && device->m_hasSystemManager;
    }
    bool Logged(const std::string& cell, int64_t value) const {
        const auto log = sim.Motion()->Log();
        return std::any_of(log.begin(), log.end(),
                           [&](const devsim::MotionLogEntry& e) { return e.cell == cell && e.value == value; });
    }

    bool ok = false;
};

// Fast tuning started from its page (Yes to the question) to its end, the page shown all along.
void BM_FastTuningWireLoad(benchmark::State& state) {
    Rig rig;
    if (!rig.Connect()) {
        state.SkipWithError("connection failed");
        return;
    }
    BenchHost host(*rig.device);
    CPP_FastTuning page(*rig.device, host);
    page.resize(640, 560);
    page.show();
    PumpUntil([] { return false; }, 1500);
    double bytesPerSecond = 0, requestsPerSecond = 0;
    int runs = 0;
    for (auto _ : state) {
        rig.line->ResetCounters();
        const auto started = Clock::now();
        rig.prompts->answer(platform::kMessageYes);
        auto* start = qobject_cast<QAbstractButton*>(page.GetItem(CPP_FastTuning::kStart));
        if (!start) {
            state.SkipWithError("no Start button");
            break;
        }
        start->click();
        if (!page.Procedure() ||
            !PumpUntil([&] { return page.Procedure()->GetState() != CTuningProcedure::State::Running; }, 120000)) {
            state.SkipWithError("fast tuning did not end");
            break;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        state.SetIterationTime(seconds);
        bytesPerSecond += static_cast<double>(rig.line->Bytes()) / seconds;
        requestsPerSecond += static_cast<double>(rig.line->Requests()) / seconds;
        ++runs;
        page.Tick();
        PumpUntil([] { return false; }, 500);
    }
    if (runs) {
        state.counters["bytes_per_s"] = bytesPerSecond / runs;
        state.counters["requests_per_s"] = requestsPerSecond / runs;
        state.counters["line_share"] = bytesPerSecond / runs / (kBaud / devsim::PacedLine::kBitsPerByte);
    }
}
BENCHMARK(BM_FastTuningWireLoad)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

// Disable while the drive estimates R and L: from the press to "controlword" 0 on the wire.
void BM_DisableToControlwordZero(benchmark::State& state) {
    Rig rig;
    if (!rig.Connect()) {
        state.SkipWithError("connection failed");
        return;
    }
    for (auto _ : state) {
        rig.sim.Motion()->ClearLog();
        CRlEstimation run(*rig.device);
        std::string error;
        if (!run.Start(&error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        if (!PumpUntil([&] { return rig.sim.Motion()->RunningRoutine() != 0; }, 20000)) {
            state.SkipWithError("the estimation did not start");
            break;
        }
        const auto pressed = Clock::now();
        run.Disable();
        if (!PumpUntil([&] { return rig.Logged("controlword", 0); }, 20000)) {
            state.SkipWithError("no disable on the wire");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - pressed).count());
        PumpUntil([&] { return run.GetState() != CTuningProcedure::State::Running; }, 30000);
    }
}
BENCHMARK(BM_DisableToControlwordZero)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// One write of a 4-byte cell: the yardstick of the disable above.
void BM_OneWrite(benchmark::State& state) {
    Rig rig;
    if (!rig.Connect()) {
        state.SkipWithError("connection failed");
        return;
    }
    for (auto _ : state) rig.device->WriteValue("Estimator_Torque", 50);
}
BENCHMARK(BM_OneWrite)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

// The drive's 4096-point spectrum (after one resonance estimation) uploaded from its domain cell;
// the floor is the time its bytes alone take on the line.
void BM_SpectrumUpload(benchmark::State& state) {
    Rig rig(
        "tuning defaults=1000 loop=1000 rl=1500 noise=2000 inertia-limit=3000 ready-delay=200 points=4096 "
        "resolution=500\n");
    if (!rig.Connect()) {
        state.SkipWithError("connection failed");
        return;
    }
    {
        CResonanceEstimation estimation(*rig.device);
        estimation.SetTorque(50);
        std::string error;
        if (!estimation.Start(&error) ||
            !PumpUntil([&] { return estimation.GetState() != CTuningProcedure::State::Running; }, 60000) ||
            !estimation.ErrorText().empty()) {
            state.SkipWithError(("the estimation failed: " + estimation.ErrorText()).c_str());
            return;
        }
    }
    std::vector<float> amplitudes(kSpectrumPoints);
    double wire = 0;
    int runs = 0;
    for (auto _ : state) {
        rig.line->ResetCounters();
        const int received = rig.device->ReadDomain("Estimator_UploadF", amplitudes.data(), kSpectrumPoints * 4);
        if (received != static_cast<int>(kSpectrumPoints * 4)) {
            state.SkipWithError("short upload");
            break;
        }
        wire += rig.line->WireSeconds();
        ++runs;
    }
    if (runs) {
        state.counters["wire_ms"] = wire / runs * 1000.0;
        state.counters["payload_floor_ms"] = kSpectrumPoints * 4 * devsim::PacedLine::kBitsPerByte / kBaud * 1000.0;
    }
}
BENCHMARK(BM_SpectrumUpload)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// The chart's plot of 4096 points and the one repaint that shows it.
void BM_SpectrumPlot(benchmark::State& state) {
    testsupport::BenchApp("tuning_bench");
    CResonanceChart chart;
    chart.resize(640, 400);
    chart.show();
    std::vector<float> amplitudes(kSpectrumPoints);
    for (size_t i = 0; i < amplitudes.size(); ++i) {
        const double f = 1.0 + i * 0.5, r = f / 180.0;
        amplitudes[i] = static_cast<float>(1.0 / std::sqrt(std::pow(1 - r * r, 2) + std::pow(0.05 * r, 2)));
    }
    const tuning_values::Spectrum spectrum = tuning_values::MakeSpectrum(amplitudes, 500);
    QCoreApplication::processEvents();
    for (auto _ : state) {
        chart.Plot(spectrum, 180);
        chart.repaint();
    }
    state.counters["points"] = chart.PointCount();
}
BENCHMARK(BM_SpectrumPlot)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
