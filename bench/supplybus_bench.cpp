// The fieldbus pages: the EtherCAT layout of 52 edits from the description, and a refresh step of
// those edits with no value and with every value changed; and the RS485 page's group (nine cells
// and four counters) beside the device object's status groups on the simulated drive, on a line
// paced at 57600 baud, as a share of the line's baud / 11 bytes per second.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <filesystem>
#include <memory>

#include "device/avrsupply/BusDescription.h"
#include "device/files/ParamRowSet.h"
#include "testsupport/PacedDevice.h"
#include "testsupport/gui/GuiTest.h"
#include "xml/XmlDocument.h"

namespace {

constexpr int kEdits = 52;

std::string EtherCatDescription() {
    std::string edits;
    for (int i = 0; i < kEdits; ++i) {
        edits += "<Edit title=\"Value " + std::to_string(i) + "\" address=\"Cell" + std::to_string(i) + "\">";
        if (i % 4 == 0) edits += "<Item title=\"Op\" mask=\"0x0F\" value=\"8\"/><Item title=\"Init\" value=\"1\"/>";
        edits += "</Edit>";
    }
    return "<BUS Type=\"ETHERCAT\" format=\"1\"><Group title=\"All\" column=\"4\">" + edits + "</Group></BUS>";
}

void BM_EtherCatLayout(benchmark::State& state) {
    CXmlDocument doc;
    doc.LoadXml(EtherCatDescription());
    for (auto _ : state) {
        bus::CEtherCatLayout layout;
        layout.Build(doc.DocumentElement());
        benchmark::DoNotOptimize(layout.LayoutGroups({7, 7, 900, 500}));
    }
}
BENCHMARK(BM_EtherCatLayout)->Unit(benchmark::kMicrosecond);

// 52 shown edits over their cells, refreshed as the page does: a text set only when it differs.
struct EditRig {
    EditRig() {
        doc.LoadXml(EtherCatDescription());
        layout.Build(doc.DocumentElement());
        layout.LayoutGroups({7, 7, 900, 500});
        window.resize(1000, 600);
        for (auto& group : layout.groups)
            for (auto& edit : group->edits) {
                cells.push_back(std::make_unique<CParamDw>());
                cells.back()->SetStatus(kStatusValid);
                edit->param = cells.back().get();
                auto* line = new QLineEdit(&window);
                line->setGeometry(edit->editRect.left, edit->editRect.top, edit->editRect.Width(), 20);
                lines.push_back(line);
                edits.push_back(edit.get());
            }
        window.show();
        Refresh();
        QCoreApplication::processEvents();
    }
    void Refresh() {
        for (size_t i = 0; i < edits.size(); ++i) {
            const QString text = QString::fromStdString(edits[i]->ValueText(edits[i]->param->GetValue()));
            if (lines[i]->text() != text) lines[i]->setText(text);
        }
    }
    QApplication& application = testsupport::BenchApp("supplybus_bench", false);  // before any widget
    CXmlDocument doc;
    bus::CEtherCatLayout layout;
    QWidget window;
    std::vector<std::unique_ptr<CParamDw>> cells;
    std::vector<bus::PEdit*> edits;
    std::vector<QLineEdit*> lines;
};

void BM_EtherCatRefreshNoneChanged(benchmark::State& state) {
    EditRig rig;
    for (auto _ : state) {
        rig.Refresh();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_EtherCatRefreshNoneChanged)->Unit(benchmark::kMicrosecond);

void BM_EtherCatRefreshAllChanged(benchmark::State& state) {
    EditRig rig;
    uint32_t step = 1;
    for (auto _ : state) {
        for (auto& cell : rig.cells) cell->SetValue(step);
        ++step;
        rig.Refresh();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_EtherCatRefreshAllChanged)->Unit(benchmark::kMicrosecond);

// The simulated drive on a paced line: the RS485 page's group against the device's own status groups.
void BM_Rs485GroupShare(benchmark::State& state) {
    constexpr uint32_t kBaud = 57600;
    testsupport::PacedDevice rig(kBaud);
    if (const std::string failed = rig.Open("ServoDrive_1201.xml", "run_servo_drive.txt"); !failed.empty()) {
        state.SkipWithError(failed.c_str());
        return;
    }
    const bus::FixedBusDescription description =
        bus::ReadFixedBus(rig.device->Description().dataElement, bus::FixedPage::MB485, bus::kBusMb485);
    CParamDeviceProfile& profile = rig.device->ReadSet().DeviceProfile;
    CParamDw counters[bus::kMaxCounters];
    std::vector<avrcells::CellTarget> cells = {
        {bus::kDipSwitchCell, &profile.DipSwitches},  {description.setupCell, &profile.Bus[0]},
        {description.addressCell, &profile.Bus[1]},   {description.baud.cell, &profile.Bus[2]},
        {description.timeOutCell, &profile.Bus[3]},   {description.txDelayCell, &profile.Bus[4]},
        {description.parity.cell, &profile.Bus[5]},   {description.stopBit.cell, &profile.Bus[6]},
        {description.wordOrder.cell, &profile.Bus[7]}};
    for (size_t i = 0; i < description.counters.size(); ++i)
        cells.emplace_back(description.counters[i].cell, &counters[i]);
    const auto span = std::chrono::milliseconds(9970);
    for (auto _ : state) {
        const double base = rig.WireShare(span);
        const int group = avrcells::StartGroup(*rig.device, cells, 997);
        const double withGroup = rig.WireShare(span);
        avrcells::StopGroup(*rig.device, group);
        state.counters["cells"] = static_cast<double>(cells.size());
        state.counters["status_groups_share"] = base;
        state.counters["bus_group_share"] = withGroup - base;
    }
}
BENCHMARK(BM_Rs485GroupShare)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
