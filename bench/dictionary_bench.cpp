// Object dictionary: loading a 20,000-item dictionary file and looking up every name.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "model/Vocabolario.h"

namespace {

// Times CVocabolario on one generated XML file: loading it with the hardware filter off and on,
// then finding names from one thread or several. The first benchmark to run has Generated() write
// the file; later ones share the same folder and name list and only read them. The lookup
// benchmarks load their dictionary before the timed loop, so their figures hold FindItem alone.
// Each load is checked against kItems, the count the generator wrote, and a mismatch marks the run
// as an error.
constexpr int kItems = 20000;

struct GeneratedDictionary {
    std::filesystem::path folder;
    std::string fileName = "Generated_20000.xml";
    std::vector<std::string> names;

    GeneratedDictionary() {
        // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to
        // a literal. The unique folder keeps two processes from overwriting each other's file.
        char pattern[] = "/tmp/dictbenchXXXXXX";
        folder = mkdtemp(pattern);
        std::ofstream out(folder / fileName, std::ios::binary);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<DEVICE hw=\"120,121\" sw=\"1201\" sw_ver=\"3\">\r\n"
               "\t<Modbus compact=\"40\"/>\r\n\t<ITEMS>\r\n";
        for (int i = 0; i < kItems; ++i) {
            // Names shaped like real ones: a family prefix and an index, some under a hardware condition.
            std::string name = "Param_" + std::to_string(i / 100) + "_Cell" + std::to_string(i);
            names.push_back(name);
            // Item 12345 is Param_123_Cell12345 with canaddress 0x2030.39 (12345 = 48 * 256 + 57,
            // both parts in hex), modbusaddress 12645, size 2, signed 1 and write 0. The std::dec
            // is needed because std::hex sticks to the stream and would turn the following numbers
            // into hex.
            out << "\t\t<ITEM id=\"" << i << "\" name=\"" << name << "\" title=\"Title " << i
                << "\" descr=\"Description of " << name << "\" canaddress=\"0x" << std::hex << (0x2000 + i / 256) << "."
                << (i % 256) << std::dec << "\" modbusaddress=\"" << (300 + i) << "\" size=\"" << (1 + i % 4)
                << "\" signed=\"" << (i % 2) << "\" read=\"1\" write=\"" << (i % 3 != 0) << "\" Restore=\"1\""
                << (i % 10 == 0 ? " _cond=\"hw='120,121'\"" : "") << "/>\r\n";
        }
        out << "\t</ITEMS>\r\n</DEVICE>\r\n";
    }
    ~GeneratedDictionary() { std::filesystem::remove_all(folder); }
};

// The local static is built on the first call, and C++ makes other threads wait for it, so the
// threaded benchmark may call this at once from each thread. Its destructor deletes the folder at
// process exit.
GeneratedDictionary& Generated() {
    static GeneratedDictionary generated;
    return generated;
}

void BM_DictionaryLoad(benchmark::State& state) {
    const bool filtered = state.range(0) != 0;
    GeneratedDictionary& g = Generated();
    for (auto _ : state) {
        // Built inside the loop so that each pass parses into a new object; construction and
        // destruction are part of the time.
        CVocabolario dictionary("Veltrane", 0, g.fileName, kMakerIdentityNumber, filtered, g.folder.string());
        dictionary.hardwareFilter = filtered;
        dictionary.hardware = 120;
        const uint32_t count = dictionary.Load();
        // Both variants expect the full count: the condition on every tenth item lists 120 and
        // 121, and the hardware is set to 120, so the filter has conditions to test but drops
        // nothing.
        if (count != kItems) state.SkipWithError("wrong item count");
        benchmark::DoNotOptimize(count);
    }
    state.SetItemsProcessed(state.iterations() * kItems);
    state.SetLabel(filtered ? "hardware filter" : "unfiltered");
}
BENCHMARK(BM_DictionaryLoad)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DictionaryLookupEveryName(benchmark::State& state) {
    GeneratedDictionary& g = Generated();
    CVocabolario dictionary("Veltrane", 0, g.fileName, kMakerIdentityNumber, false, g.folder.string());
    dictionary.hardwareFilter = false;
    if (dictionary.Load() != kItems) state.SkipWithError("load failed");
    for (auto _ : state) {
        for (const std::string& name : g.names) benchmark::DoNotOptimize(dictionary.FindItem(name));
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_DictionaryLookupEveryName);

// The cyclic pattern: the same few names again and again.
void BM_DictionaryLookupHotNames(benchmark::State& state) {
    GeneratedDictionary& g = Generated();
    CVocabolario dictionary("Veltrane", 0, g.fileName, kMakerIdentityNumber, false, g.folder.string());
    dictionary.hardwareFilter = false;
    if (dictionary.Load() != kItems) state.SkipWithError("load failed");
    // Sixteen neighbours, Param_50_Cell5000 to Param_50_Cell5015: equal in length and different
    // only in their last two digits.
    std::vector<std::string> hot(g.names.begin() + 5000, g.names.begin() + 5016);
    for (auto _ : state) {
        for (const std::string& name : hot) benchmark::DoNotOptimize(dictionary.FindItem(name));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(hot.size()));
}
BENCHMARK(BM_DictionaryLookupHotNames);

// One dictionary shared by several threads (nodes of one device kind, the cyclic thread and the
// windows), each looking up every name; the figures are per thread.
void BM_DictionaryLookupShared(benchmark::State& state) {
    GeneratedDictionary& g = Generated();
    // The first thread to arrive loads the dictionary while the others wait, so none looks up in a
    // half-filled one. It is kept for the later thread counts and never deleted.
    static CVocabolario* shared = [&] {
        auto* dictionary = new CVocabolario("Veltrane", 0, g.fileName, kMakerIdentityNumber, false, g.folder.string());
        dictionary->hardwareFilter = false;
        dictionary->Load();
        return dictionary;
    }();
    if (shared->GetItemCount() != kItems) state.SkipWithError("load failed");
    for (auto _ : state) {
        for (const std::string& name : g.names) benchmark::DoNotOptimize(shared->FindItem(name));
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_DictionaryLookupShared)->Threads(1)->Threads(2)->Threads(4)->UseRealTime();

}  // namespace
