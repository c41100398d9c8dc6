/*
 * Run starts the simulator, puts the proxy on its path and opens the channel on the proxy's path,
 * in that order, since each needs the path before it. It then draws random operations and compares
 * the data of those that return 0 with what the simulator holds. A mismatch goes to BeyondLimits,
 * which searches the recorded frames and requests for a fault that accounts for it, and Trail adds
 * the traffic to the report. An operation that returns an error is only counted and timed, because
 * failing is allowed on such a line.
 */
#pragma once
// A seeded soak of the serial channel through a faulty line: mixed operations against the device
// simulator behind a fault proxy, every result compared with the device's true state. The comm
// tests run a short one; bench/line_soak runs the long one by hand.
#include <algorithm>
#include <chrono>
#include <map>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "comm/LastError.h"
#include "comm/ModbusChannel.h"
#include "platform/StrPrintf.h"
#include "tools/devsim/DeviceSimulator.h"
#include "tools/devsim/FaultProxy.h"

namespace linesoak {

struct Config {
    double probability = 0.05;
    // Feeds both the choice of operations and data and the proxy. No draw in Run depends on an
    // operation's outcome, so the same configuration repeats the same operations, though not their
    // timing.
    uint32_t seed = 1;
    uint32_t replyTimeoutMs = 150;
    int operations = 100;
    // Both the largest transfer and the upload buffer's size, in bytes. It must be at least 1, as
    // it is used as a divisor.
    uint32_t maxDomain = 600;
    int holdMs = 300;
    bool sdoWrites = false;  // each raises the reply time-out to 6 s: long runs only
};

// `successes` and `failures` add up to `operations`. An operation with wrong data returned 0, so
// it is among the successes as well as under `wrongSuccesses` or `beyondLimits`.
struct Result {
    int operations = 0, successes = 0, failures = 0;
    // Successes with wrong data that no fault beyond the channel's limits explains.
    int wrongSuccesses = 0, overBound = 0;
    // Those that one does, by cause.
    std::map<std::string, int> beyondLimits;
    int64_t longestMs = 0;
    // Also receives the operations that took longer than their bound, so it can have entries while
    // `wrongSuccesses` is 0.
    std::vector<std::string> wrong;      // what went wrong, for the report
    std::vector<std::string> explained;  // the same for those beyond the limits
    devsim::FaultProxy::Counts line;
    // Not empty when the setup failed; no operation has run then and the counts stay 0.
    std::string setupError;
};

constexpr uint16_t kRegisters = 0x2000;
constexpr int kRegisterCount = 48;
constexpr uint16_t kCell = 0x3000;  // 16 bytes through the SDO tunnel
constexpr uint32_t kCellSize = 16;
constexpr uint16_t kDomain = 0x4000;  // a domain with the block protocol

using Clock = std::chrono::steady_clock;

// True when the frame's bytes appear in one piece anywhere in the burst, which may carry more than
// one frame. An empty frame is refused first, because std::search finds an empty pattern at the
// start of any burst.
inline bool Holds(const std::vector<uint8_t>& burst, const std::vector<uint8_t>& frame) {
    return !frame.empty() && std::search(burst.begin(), burst.end(), frame.begin(), frame.end()) != burst.end();
}

// The fault beyond the channel's limits that explains a wrong success of the operation between
// `from` and `to`, from what the line did to its frames and what the device took; empty when none does.
inline std::string BeyondLimits(const std::vector<devsim::FaultProxy::Frame>& line,
                                const std::vector<devsim::WireRequest>& requests, Clock::time_point from,
                                Clock::time_point to, uint32_t timeoutMs) {
    using Frame = devsim::FaultProxy::Frame;
    // Frames of earlier operations still on the way reach into this one.
    const Clock::time_point since = from - std::chrono::milliseconds(8 * timeoutMs);
    // A request the device accepted during the operation, though no burst sent towards it contains
    // those bytes, must have been altered on the way and still matched its 16-bit checksum.
    for (const auto& request : requests) {
        if (request.time < from || request.time > to || !request.crcOk) continue;
        const bool sent = std::any_of(line.begin(), line.end(),
                                      [&](const Frame& f) { return f.toDevice && Holds(f.sent, request.frame); });
        if (!sent) return "a corrupted request that passed the CRC";
    }
    for (const auto& request : requests) {
        if (request.time < since || request.time > to || request.reply.empty()) continue;
        const Frame* asked = nullptr;
        // No break here: a request may have been repeated with the same bytes, and the last
        // matching burst gathered before the device took it is the one kept.
        for (const auto& f : line)
            if (f.toDevice && f.gathered <= request.time && Holds(f.sent, request.frame)) asked = &f;
        if (!asked) continue;
        // Only the first burst that carries the reply after the request is judged, hence the
        // break. With a time-out of 150 ms it explains the error if it arrived more than 300 ms
        // after the question was gathered, and not before this operation began.
        for (const auto& f : line) {
            if (f.toDevice || f.gathered < request.time || !Holds(f.sent, request.reply)) continue;
            if (f.delivered >= from && f.delivered - asked->gathered > std::chrono::milliseconds(2 * timeoutMs))
                return "an answer more than twice the time-out late (held both ways or twice)";
            break;
        }
    }
    // The caller takes an empty cause as a real error of the channel.
    return {};
}

// The line's frames around one operation, for a wrong success that nothing explains.
inline std::string Trail(const std::vector<devsim::FaultProxy::Frame>& line, Clock::time_point from,
                         Clock::time_point to, uint32_t timeoutMs) {
    // Indexed by the numeric value of a frame's fault, so the order of the texts has to follow
    // that enumeration.
    static const char* const kFaults[] = {"", " flipped", " dropped", " cut", " twice", " held"};
    std::string out;
    const Clock::time_point since = from - std::chrono::milliseconds(8 * timeoutMs);
    for (const auto& f : line) {
        if (f.gathered < since || f.gathered > to) continue;
        // Times are in milliseconds from the operation's start, so frames left over from earlier
        // operations show negative ones.
        const auto at = [&](Clock::time_point t) {
            return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(t - from).count());
        };
        out += strprintf("\n    %+6lld %s%s ->%+lld:", at(f.gathered), f.toDevice ? "to device" : "to master",
                         kFaults[static_cast<int>(f.fault)], f.delivered == Clock::time_point{} ? 0 : at(f.delivered));
        for (size_t i = 0; i < f.sent.size() && i < 24; ++i) out += strprintf(" %02X", f.sent[i]);
    }
    return out;
}

inline Result Run(const Config& config) {
    Result result;
    devsim::DeviceSimulator sim;
    sim.AddWindow(kCell, kCellSize);
    // Gets its contents from the operations: an upload sets them first, a download writes them
    // through the channel.
    sim.AddWindow(kDomain, 0);
    std::mt19937 random(config.seed);
    for (int i = 0; i < kRegisterCount; ++i)
        sim.SetRegister(static_cast<uint16_t>(kRegisters + i), static_cast<uint16_t>(random()));
    const std::string devicePath = sim.Start();
    if (devicePath.empty()) {
        result.setupError = "no simulator";
        return result;
    }
    devsim::FaultProxy proxy(devicePath, config.probability, config.seed, config.holdMs);
    if (!proxy.ok()) {
        result.setupError = "no proxy";
        return result;
    }
    CLastError core;
    CModbusChannel channel(proxy.path(), &core);
    CModbusChannel::Settings settings;
    settings.portName = proxy.path();
    settings.replyTimeoutMs = config.replyTimeoutMs;
    channel.SetRequestedSettings(settings);
    if (channel.EnsureOpen() != 0) {
        result.setupError = channel.ErrorText(0);
        return result;
    }
    channel.SetDefaultSlave(1);

    auto bytes = [&](size_t n) {
        std::vector<uint8_t> out(n);
        for (auto& b : out) b = static_cast<uint8_t>(random());
        return out;
    };
    // Outside the loop because `wrong` captures it by reference and needs the start of the
    // operation now running.
    Clock::time_point start;
    // Sorts a mismatch: with a known cause it is counted under that cause and does not add to
    // `wrongSuccesses`, otherwise it does.
    auto wrong = [&](int op, const std::string& what) {
        const auto line = proxy.frames();
        const std::string cause = BeyondLimits(line, sim.Requests(), start, Clock::now(), config.replyTimeoutMs);
        const std::string text = strprintf("operation %d: %s%s", op, what.c_str(),
                                           Trail(line, start, Clock::now(), config.replyTimeoutMs).c_str());
        if (!cause.empty()) {
            ++result.beyondLimits[cause];
            result.explained.push_back(cause + ": " + text);
            return;
        }
        ++result.wrongSuccesses;
        result.wrong.push_back(text);
    };
    const int kinds = config.sdoWrites ? 7 : 6;
    for (int op = 0; op < config.operations; ++op) {
        const int kind = static_cast<int>(random() % kinds);
        // An estimate of the request and answer pairs the operation needs, used only for the time
        // bound below; the longer transfers raise it.
        uint32_t exchanges = 2;
        int64_t code = 0;
        start = Clock::now();
        switch (kind) {
        case 0: {  // read
            const auto count = static_cast<uint16_t>(1 + random() % 16);
            // The start is limited so that the range stays within the registers set up above: 16
            // words can begin at offset 0 to 32 of the 48.
            const auto reg = static_cast<uint16_t>(kRegisters + random() % (kRegisterCount - count + 1));
            uint16_t words[16] = {};
            code = channel.ReadRegisters(reg, count, words, 0);
            for (uint16_t i = 0; code == 0 && i < count; ++i)
                if (words[i] != sim.Register(static_cast<uint16_t>(reg + i)).value_or(0xFFFF)) {
                    wrong(op, strprintf("read of %u at %u: word %u differs", count, reg, i));
                    // Leaves the word loop, so that one operation is reported once however many
                    // words differ.
                    break;
                }
            break;
        }
        case 1:    // write of several registers
        case 2: {  // write of one
            const auto count = static_cast<uint16_t>(kind == 2 ? 1 : 1 + random() % 8);
            const auto reg = static_cast<uint16_t>(kRegisters + random() % (kRegisterCount - count + 1));
            uint16_t words[8];
            for (auto& w : words) w = static_cast<uint16_t>(random());
            code = kind == 2 ? channel.WriteSingleRegister(reg, words[0], 0)
                             : channel.WriteRegisters(reg, count, words, 0);
            for (uint16_t i = 0; code == 0 && i < count; ++i)
                if (sim.Register(static_cast<uint16_t>(reg + i)).value_or(0) != words[i]) {
                    wrong(op, strprintf("write of %u at %u: the device lacks word %u", count, reg, i));
                    break;
                }
            break;
        }
        case 3: {  // SDO read
            // New contents each time, so bytes left from an earlier read cannot pass for this
            // one's; the 0xEE fill makes bytes that were never delivered stand out.
            sim.SetWindowBytes(kCell, bytes(kCellSize));
            std::vector<uint8_t> buffer(kCellSize, 0xEE);
            exchanges = 5;
            code = channel.ReadByAddress(1, kCell, kCellSize, buffer.data());
            if (code == 0 && buffer != sim.WindowBytes(kCell)) wrong(op, "SDO read: other bytes than the device's");
            break;
        }
        case 4: {  // block upload
            const auto truth = bytes(1 + random() % config.maxDomain);
            sim.SetWindowBytes(kDomain, truth);
            std::vector<uint8_t> buffer(config.maxDomain, 0xEE);
            // Goes in as the room in the buffer and comes back as the number of bytes read, which
            // must equal the true length, not just fit.
            uint32_t size = config.maxDomain;
            // Grows with the number of blocks: 600 bytes give 4 + 2 = 6 exchanges.
            exchanges = 4 + static_cast<uint32_t>(truth.size() / 249);
            code = channel.UploadBlocks(kDomain, buffer.data(), &size, 0, nullptr, {}, 0, 0, 0);
            if (code == 0 && (size != truth.size() || !std::equal(truth.begin(), truth.end(), buffer.begin())))
                wrong(op, strprintf("block upload: %u bytes of %zu, or other bytes", size, truth.size()));
            break;
        }
        case 5: {  // block download
            const auto data = bytes(1 + random() % config.maxDomain);
            uint32_t size = static_cast<uint32_t>(data.size());
            exchanges = 4 + size / 245;
            code = channel.DownloadBlocks(kDomain, data.data(), &size, 0, nullptr, {}, 0, 0, 0);
            if (code == 0 && sim.WindowBytes(kDomain) != data)
                wrong(op, strprintf("block download of %zu bytes: the device holds others", data.size()));
            break;
        }
        // Kind 6, drawn only when `sdoWrites` is set.
        default: {  // SDO write
            const auto data = bytes(kCellSize);
            exchanges = 6;
            code = channel.WriteByAddress(1, kCell, kCellSize, data.data());
            if (code == 0 && sim.WindowBytes(kCell) != data) wrong(op, "SDO write: the device holds other bytes");
            break;
        }
        }
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        // Per exchange at most: the quiet-line wait, two attempts and the pause (the SDO write
        // runs its initiate at 6 s).
        const int64_t timeout = kind == 6 ? std::max<uint32_t>(config.replyTimeoutMs, 6000) : config.replyTimeoutMs;
        // A register read at a 150 ms time-out may take 3 * (750 + 100) + 1000 = 3550 ms. An SDO
        // write, counted at 6000 ms, may take 7 * 30100 + 1000 = 211700 ms.
        const int64_t bound = static_cast<int64_t>(exchanges + 1) * (5 * timeout + 100) + 1000;
        // Applies to failures too: an operation may fail on a bad line, but it must not hang.
        if (ms > bound) {
            ++result.overBound;
            result.wrong.push_back(
                strprintf("operation %d (kind %d) took %lld ms", op, kind, static_cast<long long>(ms)));
        }
        result.longestMs = std::max<int64_t>(result.longestMs, ms);
        ++result.operations;
        ++(code == 0 ? result.successes : result.failures);
    }
    result.line = proxy.counts();
    channel.Close();
    sim.Stop();
    return result;
}

}  // namespace linesoak
