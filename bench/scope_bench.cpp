// Drawing speed of the plot control with long traces: four elements of a million points into a
// 1920 x 1080 image, the X window moved every frame so that nothing cached can help; beside it the
// full polyline drawing of the same points, the fill time, and the bytes held per sample.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <random>
#include <vector>

#include "scope/ScopeCtrl.h"

namespace {

constexpr int kPoints = 1000000;
constexpr int kElements = 4;

QApplication& app() {
    static int argc = 1;
    static char name[] = "scope_bench";
    static char* argv[] = {name, nullptr};
    static QApplication* a = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *a;
}

// The samples of the four traces, made once.
const std::vector<double>& samples() {
    static const std::vector<double> values = [] {
        std::vector<double> v(static_cast<size_t>(kPoints) * kElements);
        std::mt19937 random(1);
        std::normal_distribution<double> step(0, 0.01);
        for (int k = 0; k < kElements; ++k) {
            double y = 0;
            for (int i = 0; i < kPoints; ++i) {
                y += step(random);
                v[static_cast<size_t>(k) * kPoints + i] = std::sin(i * 1e-4 * (k + 1)) + y;
            }
        }
        return v;
    }();
    return values;
}

void fill(CScopeCtrlModel& m) {
    while (static_cast<int>(m.Elements.size()) < kElements) m.AddElement();
    const std::vector<double>& v = samples();
    for (int k = 0; k < kElements; ++k) {
        const int id = m.Elements[static_cast<size_t>(k)]->ID;
        m.ClearElementPoints(id);
        for (int i = 0; i < kPoints; ++i) m.AddPoint(id, i * 1e-5, v[static_cast<size_t>(k) * kPoints + i]);
    }
}

struct Scene {
    Scene() {
        fill(ctrl.Model());
        ctrl.Model().SetRange(0, 10, -5, 5, true);
    }
    QApplication& application = app();  // before any widget
    CScopeCtrl ctrl;
    QImage image{1920, 1080, QImage::Format_RGB32};
};

Scene& scene() {
    static Scene s;
    return s;
}

void drawFrames(benchmark::State& state, bool decimate) {
    Scene& s = scene();
    CScopeCtrlModel& m = s.ctrl.Model();
    m.Decimate = decimate;
    double start = 0;
    for (auto _ : state) {
        start = start > 2 ? 0 : start + 0.013;  // a pan: a new window every frame
        m.SetRange(start, start + 8, -5, 5);
        QPainter p(&s.image);
        s.ctrl.DrawControl(p, ScopeRect{0, 0, 1920, 1080});
    }
    m.Decimate = true;
    state.counters["points"] = kPoints * kElements;
}

void BM_DrawDecimated(benchmark::State& state) { drawFrames(state, true); }
void BM_DrawFullPolyline(benchmark::State& state) { drawFrames(state, false); }

void BM_Fill(benchmark::State& state) {
    app();
    CScopeCtrl ctrl;
    samples();
    for (auto _ : state) fill(ctrl.Model());
    state.counters["samples"] = kPoints * kElements;
    // Points are the only storage per sample: the decimation works per frame and caches nothing.
    size_t bytes = 0;
    for (const auto& e : ctrl.Model().Elements) bytes += e->Points.capacity() * sizeof(CElementPoint);
    state.counters["bytes_per_sample"] = static_cast<double>(bytes) / (kPoints * kElements);
}

}  // namespace

BENCHMARK(BM_DrawDecimated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawFullPolyline)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Fill)->Unit(benchmark::kMillisecond)->Iterations(3);
