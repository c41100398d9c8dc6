// The oscilloscope's acquisition on the simulated servo drive, its line paced at 57600 and 115200 baud:
// one single-shot Auto acquisition of 4 x 16383, 1 x 65535 and 4 x 256 points from the logger's full
// buffer to the data-ready message and the sheet's first paint, split into the poll latency (buffer
// full, as the simulated logger's status says, to the first upload), the uploads (bytes per second beside the line's baud / 11), the thread's
// step from the last upload to the data-ready message (its poll and the conversion) and the paint.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "comm/TransferCodes.h"
#include "device/scope/OscAcquisition.h"
#include "device/scope/OscStart.h"
#include "scope/OscSheet.h"
#include "scope/ScopeCtrl.h"
#include "testsupport/PacedDevice.h"
#include "testsupport/gui/GuiTest.h"
#include "tools/devsim/DataLogger.h"
#include "tools/devsim/Motion.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kScanUs = 30;
constexpr int kRunTimeoutMs = 600000;
// In channel order: a run with n channels takes the first n.
const char* const kTitles[] = {"Actual position", "Actual velocity", "Position demand", "Current"};

double Ms(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// What one acquisition took, by the times its messages arrived.
struct Times {
    // A default time_point means "not seen yet"; the handlers in Rig test for it to keep only the
    // first arrival.
    Clock::time_point acquiring, full, firstUpload, lastUpload, dataReady, painted;
    int acquisitionMs = 0;
    uint64_t uploadBytes = 0;
    bool ready = false, failed = false;
};

// A constructor step that fails returns early and leaves its reason in `error`, which the
// benchmark checks before the first run. The destructor therefore has to cope with a Rig that is
// only partly set up.
struct Rig : testsupport::PacedDevice {
    Rig(uint32_t lineBaud, uint32_t maxBuffer) : PacedDevice(lineBaud, false) {
        testsupport::BenchApp("scope_acq_bench");
        Brand({"ServoDrive_1201.xml", "ServoDrive_1301.xml"});
        if (!sim.LoadDictionary(testsupport::ShippedDescription().string(), &error)) return;
        testsupport::DriveComponents(sim);
        sim.SetItem("statusword", 0x237);
        sim.SetItem("ModeOfOperationDisplay", 1);
        testsupport::SetOrderCode(sim);
        const std::string scenario = "drive step=0 mode-delay=0\nmotor\nlogger max=" + std::to_string(maxBuffer) +
                                     " scan=" + std::to_string(kScanUs) +
                                     "\nlogger signal code=1 kind=ramp amplitude=800 period=100\n"
                                     "logger signal code=2 kind=sine amplitude=300 period=50\n"
                                     "logger signal code=3 kind=square amplitude=200 period=40\n"
                                     "logger signal code=5 kind=sine amplitude=500 period=80\n";
        if (!sim.ApplyScenario(scenario, ".", &error)) return;
        Start();
        if (Connect() != 0) {
            error = "no connection";
            return;
        }
        device->m_hasSystemManager = false;
        scope::ShowOscilloscope(device.get(), nullptr);
        sheet = scope::OscilloscopeSheet();
        // The sheet's handlers, timed: the acquisition's messages come from its thread.
        upload = std::make_unique<platform::FunctionTarget>(
            [this](platform::UINT message, platform::WPARAM code, platform::LPARAM value) -> platform::LRESULT {
                if (message != kDomainUploadMessage) return 0;
                // Only the first upload of a run sets the start and clears the line's counters, so
                // the bytes and the time cover the same stretch.
                if (code == kUploadStarted && times.firstUpload == Clock::time_point{}) {
                    times.firstUpload = Clock::now();
                    line->ResetCounters();
                }
                // Each completion overwrites the one before, so after several uploads the last
                // one's time and the byte total since the first start remain. The time is taken
                // before the handlers below, whose work thus falls outside the upload.
                if (code == kUploadCompleted) {
                    times.lastUpload = Clock::now();
                    times.uploadBytes = line->Bytes();
                }
                // Ends the wait in Run, which would otherwise go on until the timeout.
                if (code == kUploadFailed) times.failed = true;
                device->Acquisition().UploadProgress(code);
                sheet->TriggerWindow().UploadProgress(static_cast<int>(code), static_cast<int>(value));
                // Done after a failure as well as after a completion, so neither end leaves the
                // cyclic reads off.
                if (code == kUploadCompleted || code == kUploadFailed) device->ResumeCyclicReads();
                return 1;
            });
        device->Acquisition().SetSheet(
            [this](platform::UINT message, platform::WPARAM w, platform::LPARAM l) {
                // Taken on the acquisition's thread before anything is queued. Time spent waiting
                // in the GUI thread's queue therefore counts towards the paint, not towards the
                // conversion.
                const Clock::time_point at = Clock::now();
                if (message == COscAcquisition::kDataReadyMessage) {
                    // Widgets may be used only on the GUI thread, so the call is queued there and
                    // runs while Run processes events.
                    QMetaObject::invokeMethod(
                        sheet,
                        [this, at] {
                            times.dataReady = at;
                            sheet->OnDataReady();
                            // repaint() paints before it returns, where update() would only
                            // schedule it; the time taken next is thus after the paint.
                            sheet->ScopeWindow().Ctrl().repaint();
                            times.painted = Clock::now();
                            // Set last, since Run stops waiting on it and the other times must be
                            // in place by then.
                            times.ready = true;
                        },
                        Qt::QueuedConnection);
                    return;
                }
                // Only the first status 5 of a run is kept; later ones still reach the sheet
                // below.
                if (w == 5 && times.acquiring == Clock::time_point{}) {
                    times.acquiring = at;
                    times.acquisitionMs = static_cast<int>(l);
                }
                QMetaObject::invokeMethod(
                    sheet, [this, w, l] { sheet->OnTriggerStatus(static_cast<int>(w), static_cast<int>(l)); },
                    Qt::QueuedConnection);
            },
            upload->handle());
    }
    ~Rig() {
        // The callbacks are taken away first, so that no message reaches the sheet once it is
        // closed or the target once it is destroyed.
        if (device) device->Acquisition().SetSheet({}, {});
        scope::CloseOscilloscope();
        if (upload) upload->destroyWindow();
        Stop();
    }

    // One single-shot Auto acquisition of the first `channels` channels.
    bool Run(int channels) {
        osc_vars& vars = device->Oscilloscope();
        // Every channel is set on each run, so none keeps a variable of an earlier one. `channels`
        // must not exceed the four titles.
        for (int c = 0; c < osc_vars::kChannels; ++c) vars.SetChannelVariable(c, c < channels ? kTitles[c] : "", true);
        vars.triggerChannel = 0;
        vars.BuildChannelOrder();
        // Puts all times back to "not seen yet"; without it the first-arrival tests would keep the
        // previous run's values.
        times = Times{};
        OscStartSettings settings;
        settings.prescaler = 1;
        settings.triggerChannel = 0;
        settings.levelText = "0";
        settings.triggerMode = "Auto";
        settings.singleShot = true;
        COscStart start(*device, vars, device->Acquisition());
        // The simulated logger's buffer is full when its status turns 3 after it acquired.
        fullAt = {};
        // Started before the acquisition, so that it sees the status leave its old value. It looks
        // about every 500 µs, which bounds how finely the full time is known.
        std::jthread watcher([this](std::stop_token stop) {
            // Status 3 may still stand from an earlier run. With the readings 3, 3, 1, 3 only the
            // last one counts, because 1 came before it.
            bool acquired = false;
            while (!stop.stop_requested()) {
                // Read under the simulator's lock, since its other threads use it as well. Without
                // a motion engine or a logger the result is -1, which counts neither as acquiring
                // nor as full.
                const int status = sim.WithLock([this] {
                    devsim::MotionEngine* motion = sim.Motion();
                    devsim::DataLogger* logger = motion ? motion->Logger() : nullptr;
                    return logger ? logger->Status() : -1;
                });
                if (status != 3 && status >= 0) acquired = true;
                if (status == 3 && acquired) {
                    fullAt = Clock::now();
                    break;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
        const OscStartResult r = start.Start(settings);
        // On this early return the jthread's destructor requests the stop and joins, so the
        // watcher never outlives the call.
        if (r.code != OscStartResult::kStarted) {
            error = "start refused: " + r.status;
            return false;
        }
        QElapsedTimer wait;
        wait.start();
        // The queued sheet calls run only inside processEvents, so `ready` can turn true only
        // while this loop pumps.
        while (!times.ready && !times.failed && wait.elapsed() < kRunTimeoutMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        watcher.request_stop();
        // Once joined, the watcher can no longer write fullAt, so it is read below without a lock.
        watcher.join();
        times.full = fullAt;
        if (!times.ready) error = times.failed ? "an upload failed" : "no data in time";
        return times.ready;
    }

    std::unique_ptr<platform::FunctionTarget> upload;
    // Not owned: it is the sheet that ShowOscilloscope opened and CloseOscilloscope closes.
    CPS_Osc* sheet = nullptr;
    Times times;
    Clock::time_point fullAt;  // written by the watcher only while it runs
};

void BM_ScopeAcquisition(benchmark::State& state) {
    const auto baud = static_cast<uint32_t>(state.range(0));
    const int channels = static_cast<int>(state.range(1));
    const auto points = static_cast<uint32_t>(state.range(2));
    // The logger shares its memory: one channel has all of it, four a quarter each.
    const uint32_t maxBuffer = channels == 1 ? points : points * 4 + 3;
    Rig rig(baud, maxBuffer);
    if (!rig.error.empty()) {
        state.SkipWithError(rig.error.c_str());
        return;
    }
    for (auto _ : state) {
        if (!rig.Run(channels)) {
            state.SkipWithError(rig.error.c_str());
            return;
        }
    }
    // The times of the last run; the registration below asks for a single iteration.
    const Times& t = rig.times;
    const auto full = t.full;
    const double uploadS = Ms(t.firstUpload, t.lastUpload) / 1000.0;
    const double lineBytesPerS = baud / devsim::PacedLine::kBitsPerByte;
    state.counters["points"] = static_cast<double>(rig.device->Oscilloscope().pointsPerChannel);
    // The sum of the poll latency, the upload, the step to ready and the paint, which follow one
    // another without a gap.
    state.counters["full_to_paint_ms"] = Ms(full, t.painted);
    state.counters["poll_latency_ms"] = Ms(full, t.firstUpload);
    state.counters["upload_ms"] = uploadS * 1000;
    state.counters["upload_bytes_per_s"] = uploadS > 0 ? static_cast<double>(t.uploadBytes) / uploadS : 0;
    // The uploaded rate over the line's capacity: 1 would be a line busy without a pause. Zero
    // stands for an upload that took no measurable time.
    state.counters["upload_share_of_line"] =
        uploadS > 0 ? static_cast<double>(t.uploadBytes) / uploadS / lineBytesPerS : 0;
    // Ends where full_to_paint_ms begins, so it is not part of that sum.
    state.counters["acquisition_ms"] = Ms(t.acquiring, t.full);
    state.counters["upload_end_to_ready_ms"] = Ms(t.lastUpload, t.dataReady);
    state.counters["paint_ms"] = Ms(t.dataReady, t.painted);
}
BENCHMARK(BM_ScopeAcquisition)
    ->ArgNames({"baud", "channels", "points"})
    ->Args({57600, 4, 16383})
    ->Args({57600, 1, 65535})
    ->Args({57600, 4, 256})
    ->Args({115200, 4, 16383})
    ->Args({115200, 1, 65535})
    ->Args({115200, 4, 256})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
