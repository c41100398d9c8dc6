// Communication core: reading 200 cells through groups, one-shot and cyclic, against the device
// simulator on a pseudo-terminal.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "comm/Main.h"
#include "model/DeviceIdentity.h"
#include "model/ParamDw.h"
#include "model/XmlPackageList.h"
#include "platform/Folders.h"
#include "platform/Messages.h"
#include "platform/StrPrintf.h"
#include "testsupport/Brand.h"
#include "tools/devsim/DeviceSimulator.h"

namespace {

// Each benchmark builds its own Rig: a generated device description with 200 two-byte cells, a
// simulator that loads it and a CMain connected to that simulator. The one-shot benchmark calls
// GroupReadNow from its own thread, while the cyclic one changes the simulator's registers and
// polls until the core's thread has brought in the new values. In both, the core writes into
// memory that the benchmark owns, so that memory must stay in place while items are registered. If
// the connection fails, ok is false and the benchmark is skipped.
constexpr int kCells = 200;
constexpr uint16_t kFirstRegister = 1000;

struct Rig {
    explicit Rig(int compact) {
        // The core finds this file through packages and the simulator loads it directly, so both
        // sides agree on names and registers.
        const std::string file = (testsupport::AddBrand(packages, root.path()) / "Bench_1201.xml").string();
        {
            std::ofstream out(file, std::ios::binary);
            out << strprintf(
                "<DEVICE hw=\"120\" sw=\"1201\" sw_ver=\"3\" version=\"1\" "
                "xml_ver=\"3\"><Description>Bench</Description>"
                "<Identity><Product code=\"1201\"/><Version major=\"3\" minor=\"0\" patch=\"0\"/>"
                "<Attributes><Attribute code=\"1\" value=\"3\"/></Attributes></Identity>"
                "<ClientList oem=\"%ld\"><Client name=\"Hollet\"/></ClientList><Modbus compact=\"%d\"/><ITEMS>",
                ComputeOemProof(1201, 3), compact);
            // Cell i gets id i + 1 and register 1000 + i, so the cells fill registers 1000 to 1199
            // without a gap and can be read in blocks.
            for (int i = 0; i < kCells; ++i)
                out << strprintf(
                    "<ITEM id=\"%d\" name=\"Cell%d\" modbusaddress=\"%d\" size=\"2\" read=\"1\" write=\"1\"/>", i + 1,
                    i, kFirstRegister + i);
            out << "</ITEMS></DEVICE>";
        }
        sim.LoadDictionary(file);
        using devsim::SimComponent;
        sim.SetComponentTree(
            {SimComponent{120, 2, 1, 0, 0, 0, {{1, 1}}, {}}, SimComponent{1201, 3, 0, 0, 0, 0, {{1, 3}}, {}}});
        const std::string path = sim.Start();
        core = std::make_unique<CMain>(platform::WindowHandle{}, &packages);
        channel = core->AddChannel(path, kChannelSerial, path);
        std::string text;
        uint32_t key = 0;
        ok = core->NodeConnect(&identity, &text, &key, 1, channel) == 0;
        for (int i = 0; i < kCells; ++i) names.push_back("Cell" + std::to_string(i));
    }
    // The core goes first, so that the simulator's end of the line is still open while it shuts
    // down.
    ~Rig() {
        core.reset();
        sim.Stop();
    }

    // Declared first and so destroyed last. In the same way packages outlives core, which was
    // given a pointer to it.
    platform::TemporaryRoot root;
    CXmlPackageList packages;
    devsim::DeviceSimulator sim;
    CDeviceIdentity identity;
    std::unique_ptr<CMain> core;
    std::vector<std::string> names;
    int channel = -1;
    bool ok = false;
};

// One execution of a group of 200 cells: with the dictionary's block size the cells travel in a
// few register blocks, without it one request each.
void BM_GroupReadNow200(benchmark::State& state) {
    Rig rig(static_cast<int>(state.range(0)));
    if (!rig.ok) {
        state.SkipWithError("no connection to the simulator");
        return;
    }
    const int group = rig.core->GroupCreate();
    std::vector<uint16_t> values(kCells);
    for (int i = 0; i < kCells; ++i) rig.core->GroupAddItem(group, rig.names[i].c_str(), 0, &values[i], 2);
    // A group holds 50 cells: four groups cover the 200.
    std::vector<int> groups{group};
    // g = 1 adds cells 50 to 99 and g = 3 cells 150 to 199, each with the slot of values that has
    // the cell's own index.
    for (int g = 1; g < 4; ++g) {
        groups.push_back(rig.core->GroupCreate());
        for (int i = 50 * g; i < 50 * (g + 1); ++i)
            rig.core->GroupAddItem(groups.back(), rig.names[i].c_str(), 0, &values[i], 2);
    }
    for (auto _ : state)
        for (int g : groups) rig.core->GroupReadNow(g);
    state.SetItemsProcessed(state.iterations() * kCells);
    state.counters["requests"] = static_cast<double>(rig.sim.RequestCount()) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_GroupReadNow200)->Arg(200)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The cyclic thread keeps 200 cells current: each iteration changes every cell on the device and
// waits until the core has read them all.
void BM_CyclicRead200(benchmark::State& state) {
    Rig rig(200);
    if (!rig.ok) {
        state.SkipWithError("no connection to the simulator");
        return;
    }
    std::vector<CParamDw> cells(kCells);
    for (int i = 0; i < kCells; ++i) {
        const _CELLITEM* item = rig.core->GetVocabulary(0)->FindItem(rig.names[i]);
        CyclicRecord record;
        record.rateSelectedMs = 1;
        rig.core->AddCyclicItem(item, nullptr, 4, &cells[i], record, 1, static_cast<uint32_t>(rig.channel), false);
    }
    rig.core->ResumeCyclicThread();
    uint32_t round = 0;
    for (auto _ : state) {
        // Each round writes a number the registers did not hold in the round before, so a cell
        // still showing the old one is recognised as not yet read.
        ++round;
        for (int i = 0; i < kCells; ++i)
            rig.sim.SetRegister(static_cast<uint16_t>(kFirstRegister + i), static_cast<uint16_t>(round));
        // Bounds the wait: after five seconds the iteration ends even if some cells are still
        // behind.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            bool all = true;
            for (const CParamDw& cell : cells)
                if (cell.GetValue() != round) {
                    all = false;
                    break;
                }
            if (all || std::chrono::steady_clock::now() > giveUp) break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    state.SetItemsProcessed(state.iterations() * kCells);
    // The cells are declared after rig and so destroyed before it; the thread must stop first, or
    // it could write into freed memory.
    rig.core->StopCyclicThread();
}
BENCHMARK(BM_CyclicRead200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
