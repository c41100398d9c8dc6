// Drawing speed of the plot control with long traces: four elements of a million points into a
// 1920 x 1080 image, the X window moved every frame so that nothing cached for a window can help: the
// decimation from the block extremes, the decimation reading every sample, and the full polyline of
// the same points; the fill time, the time to build the block extremes of a million samples, and the
// bytes held per sample.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <random>
#include <vector>

#include "graph/ScopePath.h"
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

void drawFrames(benchmark::State& state, bool decimate, bool pyramid) {
    Scene& s = scene();
    CScopeCtrlModel& m = s.ctrl.Model();
    m.Decimate = decimate;
    m.DecimateFromPyramid = pyramid;
    double start = 0;
    for (auto _ : state) {
        start = start > 2 ? 0 : start + 0.013;  // a pan: a new window every frame
        m.SetRange(start, start + 8, -5, 5);
        QPainter p(&s.image);
        s.ctrl.DrawControl(p, ScopeRect{0, 0, 1920, 1080});
    }
    m.Decimate = true;
    m.DecimateFromPyramid = true;
    state.counters["points"] = kPoints * kElements;
}

void BM_DrawFromPyramid(benchmark::State& state) { drawFrames(state, true, true); }
void BM_DrawDecimatedEverySample(benchmark::State& state) { drawFrames(state, true, false); }
void BM_DrawFullPolyline(benchmark::State& state) { drawFrames(state, false, true); }

// The path building alone, for the four traces of one frame.
void pathFrames(benchmark::State& state, bool pyramid) {
    Scene& s = scene();
    CScopeCtrlModel& m = s.ctrl.Model();
    m.DecimateFromPyramid = pyramid;
    {
        QPainter p(&s.image);  // the layout of the 1920 x 1080 frame
        s.ctrl.DrawControl(p, ScopeRect{0, 0, 1920, 1080});
    }
    ElementPath path;
    double start = 0;
    for (auto _ : state) {
        start = start > 2 ? 0 : start + 0.013;
        m.SetRange(start, start + 8, -5, 5);
        for (const auto& e : m.Elements) BuildElementPath(m, *e, true, path);
        benchmark::DoNotOptimize(path.points.data());
    }
    m.DecimateFromPyramid = true;
}

void BM_PathFromPyramid(benchmark::State& state) { pathFrames(state, true); }
void BM_PathEverySample(benchmark::State& state) { pathFrames(state, false); }

// Building the block extremes of a million samples at once.
void BM_PyramidBuild(benchmark::State& state) {
    const std::vector<double>& v = samples();
    std::vector<CElementPoint> points(kPoints);
    for (int i = 0; i < kPoints; ++i) points[static_cast<size_t>(i)] = {i * 1e-5, v[static_cast<size_t>(i)]};
    ScopePyramid pyramid;
    for (auto _ : state) {
        pyramid.Clear();
        pyramid.Update(points);
        benchmark::DoNotOptimize(pyramid.Covered());
    }
    state.counters["samples"] = kPoints;
    state.counters["pyramid_bytes_per_sample"] = static_cast<double>(pyramid.Bytes()) / kPoints;
}

void BM_Fill(benchmark::State& state) {
    app();
    CScopeCtrl ctrl;
    samples();
    for (auto _ : state) fill(ctrl.Model());
    state.counters["samples"] = kPoints * kElements;
    // Per sample the points and the block extremes, which AddPoint keeps up to date.
    size_t bytes = 0, pyramid = 0;
    for (const auto& e : ctrl.Model().Elements) {
        bytes += e->Points.capacity() * sizeof(CElementPoint);
        pyramid += e->Pyramid.Bytes();
    }
    state.counters["bytes_per_sample"] = static_cast<double>(bytes + pyramid) / (kPoints * kElements);
    state.counters["pyramid_bytes_per_sample"] = static_cast<double>(pyramid) / (kPoints * kElements);
}

}  // namespace

BENCHMARK(BM_DrawFromPyramid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawDecimatedEverySample)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawFullPolyline)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PathFromPyramid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PathEverySample)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PyramidBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fill)->Unit(benchmark::kMillisecond)->Iterations(3);
