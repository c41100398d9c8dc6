// Parameters files of a generated 5,000-item dictionary over the simulated serial line, unpaced and
// at 115200 baud: the export and the download (blocks of the default group), beside the same cells read
// one by one with CTesk::ReadValue. Items per second and wire requests per item.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/StrPrintf.h"
#include "testsupport/PacedDevice.h"

namespace {

constexpr int kItems = 5000;
constexpr int kFirstAddress = 2000;  // clear of the identification registers

// The small test drive of the parameters-file tests with 5,000 generated 2-byte items in four write
// groups of consecutive registers each.
std::string GeneratedDescription() {
    const std::filesystem::path source =
        std::filesystem::path(SOLVANE_SOURCE_DIR) / "device" / "tests" / "data" / "ParamsDrive_1401.xml";
    std::ifstream in(source, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string description = text.str();
    std::string items;
    for (int i = 0; i < kItems; ++i)
        items += strprintf(
            "\t\t<ITEM id=\"%d\" name=\"p%04d\" modbusaddress=\"%d\" size=\"2\" read=\"1\" write=\"1\" "
            "Restore=\"%d\"/>\n",
            10000 + i, i, kFirstAddress + i, 1 + i / (kItems / 4));
    description.insert(description.find("\t</ITEMS>"), items);
    return description;
}

struct Rig : testsupport::PacedDevice {
    explicit Rig(uint32_t lineBaud) : PacedDevice(lineBaud) {
        const std::string file = (Brand() / "ParamsDrive_1401.xml").string();
        std::ofstream(file, std::ios::binary) << GeneratedDescription();
        sim.LoadDictionary(file, &error);
        using devsim::SimComponent;
        sim.SetComponentTree(
            {SimComponent{111, 5, 0, 0, 0, 0, {{1, 1}}, {}}, SimComponent{1401, 2, 0, 0, 0, 0, {{1, 3}}, {}}});
        for (int i = 0; i < kItems; ++i) sim.SetItem(strprintf("p%04d", i), i);
        sim.SetItemBytes("MotorGuid", std::vector<uint8_t>(16, 0x42));
        Start();
        exported = (root.path() / "params.xml").string();
    }

    std::string exported;
};

// Runs `work` over the items and puts its rate and wire requests beside the others.
template <typename Work>
void Measure(benchmark::State& state, Rig& rig, const char* name, Work&& work) {
    rig.line->ResetCounters();
    const auto start = std::chrono::steady_clock::now();
    work();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters[std::string(name) + "_items_per_s"] = kItems / seconds;
    state.counters[std::string(name) + "_requests_per_item"] = static_cast<double>(rig.line->Requests()) / kItems;
    state.counters[std::string(name) + "_s"] = seconds;
}

void BM_ParametersFile(benchmark::State& state) {
    const uint32_t baud = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        Rig rig(baud);
        if (rig.Connect() != 0) {
            state.SkipWithError("connection failed");
            return;
        }
        Measure(state, rig, "export", [&] {
            if (rig.device->ExportParametersFile({}, rig.exported.c_str(), true, false, true) != 0)
                state.SkipWithError("export failed");
        });
        // A download: an import writes the information cells too, which a connected drive refuses.
        Measure(state, rig, "download", [&] {
            const int result = rig.device->ImportParametersFile({}, rig.exported.c_str(), false, true);
            if (result != 0) state.SkipWithError(strprintf("import failed: %d", result).c_str());
        });
        rig.device->PauseBackgroundPolling();
        Measure(state, rig, "readvalue", [&] {
            uint32_t value = 0;
            for (int i = 0; i < kItems; ++i) rig.device->ReadValue(strprintf("p%04d", i).c_str(), &value);
        });
        rig.device->ResumeBackgroundPolling();
        state.SetIterationTime(1);
    }
}
BENCHMARK(BM_ParametersFile)->Arg(0)->Arg(115200)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
