// The AVR setup pages: a refresh step of a 200-row grid with no value and with every value changed,
// beside setting every text and repainting on every step; and the largest page group of the simulated
// regulator on a line paced at 57600 baud, as a share of the line's baud / 11 bytes per second.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <filesystem>
#include <fstream>

#include "avrsupply/AvrParamPages.h"
#include "device/files/ParamRowSet.h"
#include "testsupport/PacedDevice.h"
#include "testsupport/gui/GuiTest.h"
#include "ui/GridCtrl.h"
#include "xml/XmlDocument.h"

namespace {

constexpr int kRows = 200;

// A shown grid of the page's shape with 200 scaled rows, all read once.
struct GridRig {
    GridRig() {
        grid.SetColumnCount(3);
        grid.SetFixedRowCount(1);
        grid.SetRowCount(kRows + 1);
        grid.resize(400, 600);
        for (int i = 0; i < kRows; ++i) {
            auto row = std::make_unique<_ParamDiag>();
            row->gridRow = i + 1;
            row->size = 2;
            row->isSigned = i % 2 == 0;
            row->K = i % 3 == 0 ? 0.1 : 0.01;
            row->cell.SetValue(static_cast<uint32_t>(i));
            row->cell.SetStatus(kStatusValid);
            grid.SetItemText(row->gridRow, 0, "Parameter " + std::to_string(i));
            rows.push_back(std::move(row));
        }
        grid.show();
        avrsupply::CAvrParamPage::RefreshRowTexts(grid, rows);
        QCoreApplication::processEvents();
    }
    void ChangeAll(uint32_t step) {
        for (size_t i = 0; i < rows.size(); ++i) rows[i]->cell.SetValue(static_cast<uint32_t>(i + step));
    }
    QApplication& application = testsupport::BenchApp("avr_bench", false);  // before any widget
    ui::CGridCtrl grid;
    std::vector<std::unique_ptr<_ParamDiag>> rows;
};

void BM_RefreshStepNoneChanged(benchmark::State& state) {
    GridRig rig;
    for (auto _ : state) {
        if (avrsupply::CAvrParamPage::RefreshRowTexts(rig.grid, rig.rows)) rig.grid.viewport()->repaint();
    }
}
BENCHMARK(BM_RefreshStepNoneChanged)->Unit(benchmark::kMicrosecond);

void BM_RefreshStepAllChanged(benchmark::State& state) {
    GridRig rig;
    uint32_t step = 1;
    for (auto _ : state) {
        rig.ChangeAll(step++);
        if (avrsupply::CAvrParamPage::RefreshRowTexts(rig.grid, rig.rows)) rig.grid.viewport()->repaint();
    }
}
BENCHMARK(BM_RefreshStepAllChanged)->Unit(benchmark::kMicrosecond);

// The plain way: every text set and the grid repainted on every step, changed or not.
void BM_SetAllTextsAndRepaint(benchmark::State& state) {
    GridRig rig;
    for (auto _ : state) {
        for (const auto& row : rig.rows)
            rig.grid.SetItemText(row->gridRow, 1,
                                 FormatRowValue(row->cell.GetValue(), row->size, row->isSigned, row->K));
        rig.grid.viewport()->repaint();
    }
}
BENCHMARK(BM_SetAllTextsAndRepaint)->Unit(benchmark::kMicrosecond);

// The simulated regulator on a paced line; the largest section's cyclic group against the device's own
// status groups.
void BM_LargestGroupShare(benchmark::State& state) {
    constexpr uint32_t kBaud = 57600;
    testsupport::PacedDevice rig(kBaud);
    if (const std::string failed = rig.Open("PanelAvr_1001.xml", "run_panel_avr.txt"); !failed.empty()) {
        state.SkipWithError(failed.c_str());
        return;
    }
    const char* sections[] = {"Extra\\Avr",       "Extra\\Alternator", "Extra\\Control",
                              "Extra\\Regulator", "Extra\\Diagnostic", "Extra\\VF"};
    std::vector<std::unique_ptr<_ParamDiag>> largest;
    for (const char* section : sections) {
        auto rows = avrcells::LoadRows(*rig.device, rig.device->Description().dataElement->FindChild(section));
        if (rows.size() > largest.size()) largest = std::move(rows);
    }
    const auto span = std::chrono::milliseconds(6390);
    for (auto _ : state) {
        const double base = rig.WireShare(span);
        const int group = avrcells::StartGroup(*rig.device, avrcells::RowCells(largest), 639);
        const double withGroup = rig.WireShare(span);
        avrcells::StopGroup(*rig.device, group);
        state.counters["rows"] = static_cast<double>(largest.size());
        state.counters["status_groups_share"] = base;
        state.counters["page_group_share"] = withGroup - base;
    }
}
BENCHMARK(BM_LargestGroupShare)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
