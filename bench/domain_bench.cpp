// Domain download and upload through the core's transfer threads: the block protocol against the
// SDO tunnel, over a simulated line that paces bytes at the serial rate (8 data bits, even parity,
// one stop bit: 11 bits per byte), and unpaced for the large sizes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/MainApi.h"
#include "comm/TransferCodes.h"
#include "model/DeviceIdentity.h"
#include "model/XmlPackageList.h"
#include "platform/Folders.h"
#include "platform/Messages.h"
#include "platform/StrPrintf.h"
#include "testsupport/Brand.h"
#include "tools/devsim/DeviceSimulator.h"
#include "tools/devsim/PacedLine.h"

namespace {

// Measures whole domain transfers between the core behind CMainApi and a simulated device. Each
// BM_Domain run builds a Rig, which writes a one-item device description, gives it to the
// simulator, opens a channel on the paced line and connects node 1. Each iteration then starts one
// transfer on the core's worker thread and pumps the message loop until the final message arrives.
// The simulator must have its dictionary, components and block options before the node connects.
// The rates come from wall time and, on a paced line, are also set against what the line can
// carry.
constexpr uint16_t kDomainRegister = 500;
// 57600 baud gives about 5236 bytes per second, so 64 KiB needs at least 12.5 s; 115200 baud gives
// about 10473 and 6.3 s.
constexpr double kBitsPerByte = 11.0;

using devsim::PacedLine;

struct Rig {
    Rig(uint32_t baud, bool blockProtocol) {
        const std::string file = (testsupport::AddBrand(packages, root.path()) / "Bench_1201.xml").string();
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // when LoadDictionary reads it.
        std::ofstream(file, std::ios::binary) << strprintf(
            "<DEVICE hw=\"120\" sw=\"1201\" sw_ver=\"3\" version=\"1\" xml_ver=\"3\"><Description>Bench</Description>"
            "<Identity><Product code=\"1201\"/><Version major=\"3\" minor=\"0\" patch=\"0\"/>"
            "<Attributes><Attribute code=\"1\" value=\"3\"/></Attributes></Identity>"
            "<ClientList oem=\"%ld\"><Client name=\"Hollet\"/></ClientList><ITEMS>"
            "<ITEM id=\"1\" name=\"PE_user_program_ram\" modbusaddress=\"%d\" size=\"0\" read=\"1\" write=\"1\"/>"
            "</ITEMS></DEVICE>",
            ComputeOemProof(1201, 3), kDomainRegister);
        sim.LoadDictionary(file);
        using devsim::SimComponent;
        // The second component repeats the product code 1201, the major version 3 and the
        // attribute pair 1 and 3 from the description above; change them together.
        sim.SetComponentTree(
            {SimComponent{120, 2, 1, 0, 0, 0, {{1, 1}}, {}}, SimComponent{1201, 3, 0, 0, 0, 0, {{1, 3}}, {}}});
        devsim::BlockOptions options;
        options.supported = blockProtocol;
        sim.SetBlockOptions(options);
        line = std::make_unique<PacedLine>(sim, baud);
        api = std::make_unique<CMainApi>(platform::WindowHandle{}, &packages);
        CMain* core = api->Core();
        channel = core->AddChannel(line->path(), kChannelSerial, line->path());
        // ChannelConfigure takes no channel number, so the channel has to be selected first.
        api->SelectChannel(channel);
        SerialChannelBlock block;
        // Baud 0 leaves the line unpaced, but the serial settings still get a real rate.
        block.baudRate = baud ? baud : 115200;
        block.timeoutMs = 2000;
        api->ChannelConfigure(block.Pack().data());
        std::string text;
        uint32_t key = 0;
        ok = core->NodeConnect(&identity, &text, &key, 1, channel) == 0;
        sim.ClearRequests();
    }
    // The API goes first, while the line its channel uses still exists; the line goes next, before
    // the simulator it was built on.
    ~Rig() {
        api.reset();
        line.reset();
    }

    // One transfer on the worker thread, pumped to its final message; false when it failed.
    bool Transfer(bool download, size_t size) {
        CMain* core = api->Core();
        bool done = false, failed = false;
        // A failure sets done as well, so the wait below ends at once and does not run to its time
        // limit.
        platform::FunctionTarget window([&](platform::UINT, platform::WPARAM code, platform::LPARAM) {
            if (code == kDownloadCompleted || code == kUploadCompleted) done = true;
            if (code == kDownloadFailed || code == kUploadFailed) done = failed = true;
            return platform::LRESULT{0};
        });
        int started = 0;
        // Content of the image file for a download, destination for an upload. The worker writes
        // into it during an upload, so this function must not return before the thread has ended.
        std::vector<uint8_t> buffer(size);
        if (download) {
            const std::string file = (root.path() / "image.bin").string();
            std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(buffer.data()), size);
            CNodeSummary node;
            core->GetNodeSummary(core->FindNode(1, channel), &node);
            // The item is taken from the dictionary the core chose for the connected node, reached
            // through the node's summary.
            const _CELLITEM* item = core->GetVocabulary(node.dictionary)->FindItem("PE_user_program_ram");
            started = core->StartDomainDownload(item, core->FindNode(1, channel), file, window.handle(), channel);
        } else {
            // The register's window is filled with exactly the number of bytes the upload asks
            // for.
            sim.SetWindowBytes(kDomainRegister, std::vector<uint8_t>(size, 0x5A));
            started = core->StartDomainUpload("PE_user_program_ram", buffer.data(), window.handle(),
                                              static_cast<uint32_t>(size));
        }
        if (started != 0) return false;
        // If the limit passes without a final message, done stays false and the transfer counts as
        // failed.
        loop.pumpUntil([&] { return done; }, std::chrono::minutes(30));
        // The thread ends just after its final message; nothing wakes the loop for that.
        while (core->DownloadRunning() || core->UploadRunning()) loop.pumpFor(std::chrono::milliseconds(1));
        return done && !failed;
    }

    // Declared first and so destroyed last: the files stay on disk until the other members are
    // gone.
    platform::TemporaryRoot root;
    platform::MessageLoop loop;
    CXmlPackageList packages;
    devsim::DeviceSimulator sim;
    std::unique_ptr<PacedLine> line;
    std::unique_ptr<CMainApi> api;
    CDeviceIdentity identity;
    int channel = -1;
    bool ok = false;
};

// Arguments: download (1) or upload (0), block protocol (1) or SDO tunnel (0), baud (0 unpaced), size.
void BM_Domain(benchmark::State& state) {
    const bool download = state.range(0) != 0;
    const bool block = state.range(1) != 0;
    const auto baud = static_cast<uint32_t>(state.range(2));
    const auto size = static_cast<size_t>(state.range(3));
    // Built outside the timed loop, so writing the package and connecting the node are not
    // measured.
    Rig rig(baud, block);
    if (!rig.ok) {
        state.SkipWithError("node not connected");
        return;
    }
    for (auto _ : state) {
        if (!rig.Transfer(download, size)) {
            state.SkipWithError("transfer failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.counters["bytes_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * size), benchmark::Counter::kIsRate);
    if (baud) {
        // The line's limit in payload bytes per second.
        state.counters["line_limit"] = baud / kBitsPerByte;
        // Bytes divided by the line's limit are the seconds the line needs at best; as a rate they
        // are divided by the seconds taken. For 64 KiB at 57600 baud, 12.5 s needed and 15.6 s
        // taken show as 0.80.
        state.counters["of_line"] = benchmark::Counter(
            static_cast<double>(state.iterations() * size) / (baud / kBitsPerByte), benchmark::Counter::kIsRate);
    }
    state.SetLabel(std::string(download ? "download " : "upload ") + (block ? "block" : "sdo"));
}

constexpr int64_t k64K = 64 * 1024;
constexpr int64_t k1M = 1024 * 1024;

// The order of the arguments must match the state.range indexes in BM_Domain. One iteration is
// enough where a paced transfer lasts seconds, and wall time is used because the work runs on
// other threads while this one waits.
BENCHMARK(BM_Domain)
    ->ArgNames({"download", "block", "baud", "bytes"})
    ->Args({1, 1, 57600, k64K})
    ->Args({1, 0, 57600, k64K})
    ->Args({0, 1, 57600, k64K})
    ->Args({0, 0, 57600, k64K})
    ->Args({1, 1, 115200, k64K})
    ->Args({1, 0, 115200, k64K})
    ->Args({0, 1, 115200, k64K})
    ->Args({0, 0, 115200, k64K})
    ->Args({1, 1, 0, k1M})
    ->Args({1, 0, 0, k1M})
    ->Args({0, 1, 0, k1M})
    ->Args({0, 0, 0, k1M})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
