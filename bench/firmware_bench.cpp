// The firmware dialogs' lists and the archive file: candidates over a large index, a user folder of
// 500 files read to its first and last row, and a 16 MiB archive written and read back.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stop_token>

#include "device/firmware/FirmwareCandidates.h"
#include "device/firmware/UserFirmwareFolder.h"
#include "model/XmlPackageList.h"
#include "platform/StrPrintf.h"
#include "plc/Archive.h"
#include "xml/XmlDocument.h"

namespace fs = std::filesystem;
using platform::strprintf;

namespace {

// An index of `entries` rows, one in ten for hardware 120; the files are not there, so each matching
// row is read and refused as the dialog does for a missing file.
std::unique_ptr<CXmlDocument> Index(int entries) {
    std::string text = "<Vocabularies>";
    // Row 20 gets hw 120, sw_ver 6 and pver 1201,6,0,0,0,2. The remainders by 7, 5, 4 and 3 repeat
    // together only after 420 rows, which keeps the versions varied. Of 2000 rows, 200 are for
    // hardware 120.
    for (int i = 0; i < entries; ++i)
        text += strprintf(
            "<Voc hw=\"%d\" sw=\"1201\" sw_ver=\"%d\" build=\"0\" descr=\"fw %d\" file=\"Fw_%d.xml\" "
            "brand=\"none\" nFw=\"0\" pver=\"1201,%d,%d,0,%d,%d\"/>",
            i % 10 == 0 ? 120 : 130, i % 7, i, i, i % 7, i % 5, i % 4, i % 3);
    text += "</Vocabularies>";
    auto document = std::make_unique<CXmlDocument>();
    document->LoadXml(text);
    return document;
}

void BM_CandidatesOfALargeIndex(benchmark::State& state) {
    // The index is built and parsed once, before the timing starts; each pass then fills a new
    // candidate list from it.
    const std::unique_ptr<CXmlDocument> list = Index(2000);
    CXmlPackageList packages;
    for (auto _ : state) {
        CFirmwareCandidates candidates;
        candidates.Build(*list, 120, packages, nullptr, {"1.0.0", 1000});
        benchmark::DoNotOptimize(candidates.Shown({}).size());
    }
}
BENCHMARK(BM_CandidatesOfALargeIndex)->Unit(benchmark::kMillisecond);

struct UserFolder {
    UserFolder() {
        // The process id keeps two processes apart, but both benchmarks below use the same path
        // within one process. The second instance writes the same files again with the same
        // content, and the later remove_all finds nothing left, which is not an error.
        folder = fs::temp_directory_path() / strprintf("solvane-fw-bench-%d", static_cast<int>(::getpid()));
        fs::create_directories(folder);
        for (int i = 0; i < 500; ++i)
            std::ofstream(folder / strprintf("Fw_%03d.xml", i)) << strprintf(
                "<DEVICE hw=\"120\" sw=\"2100\" sw_ver=\"%d\"><Identity><Product code=\"1201\"/>"
                "<Version major=\"3\" minor=\"%d\" patch=\"0\"/></Identity><Description>fw %d"
                "</Description></DEVICE>",
                i, i % 50, i);
    }
    ~UserFolder() { fs::remove_all(folder); }
    fs::path folder;
};

void BM_UserFolderFirstRow(benchmark::State& state) {
    // Static, so the 500 files are written once even when the library calls this function several
    // times to settle its iteration count.
    static UserFolder files;
    const CUserFirmwareFolder folder(files.folder.string());
    for (auto _ : state) {
        // A stop request cannot be withdrawn, so each pass needs its own source; a reused one
        // would start the next scan already stopped.
        std::stop_source stop;
        // The callback asks for the stop at the first row, so a pass measures the time to that row
        // plus the time Scan takes to return.
        folder.Scan(stop.get_token(), true, [&](const UserFirmwareRow&) { stop.request_stop(); });
    }
}
BENCHMARK(BM_UserFolderFirstRow)->Unit(benchmark::kMillisecond);

void BM_UserFolderLastRow(benchmark::State& state) {
    static UserFolder files;
    const CUserFirmwareFolder folder(files.folder.string());
    for (auto _ : state) {
        int rows = 0;
        // A default stop token can never be triggered, so nothing cuts this scan short.
        folder.Scan({}, true, [&](const UserFirmwareRow&) { ++rows; });
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_UserFolderLastRow)->Unit(benchmark::kMillisecond);

void BM_Archive16MiB(benchmark::State& state) {
    archive::Layout layout;
    layout.crc = true;
    layout.itemHeaders = true;
    layout.hardwareCode = 120;
    std::vector<archive::Item> items(2);
    // 12 MiB here and 4 MiB in the next item make up the 16 MiB that the byte rate counts.
    items[0] = {archive::kTypeImage, archive::kKindFirmware, std::string(12u << 20, '\x5A')};
    items[1] = {archive::kTypeXml, archive::kKindParameters, std::string(4u << 20, 'p')};
    for (auto _ : state) {
        // Building and reading are both timed, yet the payload is counted once: a pass of 100 ms
        // shows as 160 MiB/s for the round trip.
        const std::string file = archive::BuildArchive(layout, items);
        archive::Contents contents;
        std::string error;
        if (!archive::ReadArchive(file, contents, error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(contents.items.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (16 << 20));
}
BENCHMARK(BM_Archive16MiB)->Unit(benchmark::kMillisecond);

}  // namespace
