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
#include "tools/devsim/DeviceSimulator.h"

namespace {

constexpr uint16_t kDomainRegister = 500;
constexpr double kBitsPerByte = 11.0;

// The simulator's device logic behind a pseudo-terminal of our own that holds every answer back for
// the time the request and the answer take on a line of `baud` (0: no pacing).
class PacedLine {
public:
    PacedLine(devsim::DeviceSimulator& sim, uint32_t baud) : sim_(sim), baud_(baud) {
        char name[256] = {};
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
        struct termios tio {};
        ::tcgetattr(slave_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(slave_, TCSANOW, &tio);
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        path_ = name;
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        running_ = true;
        thread_ = std::thread([this] { Serve(); });
    }
    ~PacedLine() {
        running_ = false;
        uint64_t one = 1;
        [[maybe_unused]] ssize_t r = ::write(wake_, &one, sizeof one);
        if (thread_.joinable()) thread_.join();
        for (int fd : {wake_, master_, slave_})
            if (fd >= 0) ::close(fd);
    }
    const std::string& path() const { return path_; }

private:
    void Serve() {
        std::vector<uint8_t> buffer;
        while (running_) {
            struct pollfd fds[2] = {{master_, POLLIN, 0}, {wake_, POLLIN, 0}};
            const int r = ::poll(fds, 2, buffer.empty() ? -1 : 20);
            if (!running_) break;
            if (r == 0) {
                buffer.clear();
                continue;
            }
            if (r < 0 || !(fds[0].revents & POLLIN)) continue;
            uint8_t chunk[512];
            const ssize_t n = ::read(master_, chunk, sizeof chunk);
            if (n > 0) buffer.insert(buffer.end(), chunk, chunk + n);
            while (buffer.size() >= 2) {
                size_t need = 8;
                if (buffer[1] == 16) {
                    if (buffer.size() < 7) break;
                    need = 9u + buffer[6];
                }
                if (buffer.size() < need) break;
                std::vector<uint8_t> frame(buffer.begin(), buffer.begin() + static_cast<long>(need));
                buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(need));
                int delayMs = 0;
                const std::vector<uint8_t> answer = sim_.HandleFrame(frame, &delayMs);
                if (baud_) {
                    const double seconds = static_cast<double>(frame.size() + answer.size()) * kBitsPerByte / baud_;
                    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
                }
                for (size_t off = 0; off < answer.size();) {
                    const ssize_t k = ::write(master_, answer.data() + off, answer.size() - off);
                    if (k <= 0) break;
                    off += static_cast<size_t>(k);
                }
            }
        }
    }

    devsim::DeviceSimulator& sim_;
    uint32_t baud_;
    int master_ = -1, slave_ = -1, wake_ = -1;
    std::string path_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

struct Rig {
    Rig(uint32_t baud, bool blockProtocol) {
        auto brand = std::make_unique<CBrand>();
        brand->m_strName = "Veltrane";
        brand->m_strSelected = (root.path() / "Xml").string();
        brand->m_strDataFolder = (root.path() / "common").string();
        std::filesystem::create_directories(brand->m_strSelected);
        const std::string file = brand->m_strSelected + "/Bench_1201.xml";
        packages.m_arrBrands.push_back(std::move(brand));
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
        sim.SetComponentTree(
            {SimComponent{120, 2, 1, 0, 0, 0, {{1, 1}}, {}}, SimComponent{1201, 3, 0, 0, 0, 0, {{1, 3}}, {}}});
        devsim::BlockOptions options;
        options.supported = blockProtocol;
        sim.SetBlockOptions(options);
        line = std::make_unique<PacedLine>(sim, baud);
        api = std::make_unique<CMainApi>(platform::WindowHandle{}, &packages);
        CMain* core = api->Core();
        channel = core->AddChannel(line->path(), kChannelSerial, line->path());
        api->SelectChannel(channel);
        SerialChannelBlock block;
        block.baudRate = baud ? baud : 115200;
        block.timeoutMs = 2000;
        api->ChannelConfigure(block.Pack().data());
        std::string text;
        uint32_t key = 0;
        ok = core->NodeConnect(&identity, &text, &key, 1, channel) == 0;
        sim.ClearRequests();
    }
    ~Rig() {
        api.reset();
        line.reset();
    }

    // One transfer on the worker thread, pumped to its final message; false when it failed.
    bool Transfer(bool download, size_t size) {
        CMain* core = api->Core();
        bool done = false, failed = false;
        platform::FunctionTarget window([&](platform::UINT, platform::WPARAM code, platform::LPARAM) {
            if (code == kDownloadCompleted || code == kUploadCompleted) done = true;
            if (code == kDownloadFailed || code == kUploadFailed) done = failed = true;
            return platform::LRESULT{0};
        });
        int started = 0;
        std::vector<uint8_t> buffer(size);
        if (download) {
            const std::string file = (root.path() / "image.bin").string();
            std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(buffer.data()), size);
            const _CELLITEM* item = core->GetVocabulary(core->GetNode(core->FindNode(1, channel))->dictionary)
                                        ->FindItem("PE_user_program_ram");
            started = core->StartDomainDownload(item, core->FindNode(1, channel), file, window.handle(), channel);
        } else {
            sim.SetWindowBytes(kDomainRegister, std::vector<uint8_t>(size, 0x5A));
            started = core->StartDomainUpload("PE_user_program_ram", buffer.data(), window.handle(),
                                              static_cast<uint32_t>(size));
        }
        if (started != 0) return false;
        loop.pumpUntil([&] { return done; }, std::chrono::minutes(30));
        // The thread ends just after its final message; nothing wakes the loop for that.
        while (core->DownloadRunning() || core->UploadRunning()) loop.pumpFor(std::chrono::milliseconds(1));
        return done && !failed;
    }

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
        state.counters["of_line"] = benchmark::Counter(
            static_cast<double>(state.iterations() * size) / (baud / kBitsPerByte), benchmark::Counter::kIsRate);
    }
    state.SetLabel(std::string(download ? "download " : "upload ") + (block ? "block" : "sdo"));
}

constexpr int64_t k64K = 64 * 1024;
constexpr int64_t k1M = 1024 * 1024;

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
