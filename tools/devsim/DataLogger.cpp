/*
 * Simulates a triggered recorder whose samples go through one ring per slot into a shared memory,
 * and from there into the simulator's buffer windows. Attach resolves the cells and SetOptions
 * sizes the memory; a write to the status register then calls Start, and StepLocked takes the
 * samples until the window is complete. The channel count, prescaler, trigger level and slot codes
 * are read from the simulator's registers when needed, so the client's writes take effect without
 * being copied here. Access to the cells goes through the simulator's Locked methods, so its lock
 * must be held around these calls.
 */
#include "tools/devsim/DataLogger.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tools/devsim/DeviceSimulator.h"

namespace devsim {
namespace {

uint32_t floatBits(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float bitsFloat(uint32_t bits) {
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace

bool DataLogger::Attach(DeviceSimulator& sim, const DescriptionFacts& facts) {
    auto cell = [&](const std::string& name) {
        Cell c;
        if (auto item = sim.FindItem(name); item && item->hasModbusAddress) {
            c.address = item->modbusAddress;
            c.size = item->size;
            c.present = true;
        }
        return c;
    };
    triggerStatus_ = cell("Trigger_Status");
    // Without the status cell nothing else is resolved and sim_ stays null, which SetOptions and
    // Publish check before touching the simulator.
    if (!triggerStatus_.present) return false;
    sim_ = &sim;
    channels_ = cell("Numero_Canali");
    maxBuffer_ = cell("MaxBufferDimension");
    prescaler_ = cell("Prescaler_buffer");
    pretrigger_ = cell("Pretrigger_Value");
    triggerValue_ = cell("Trigger_value");
    edge_ = cell("Pendenza_trigger");
    initError_ = cell("Cod_err_iniz_osc");
    scanTime_ = cell("Logger_Scan_Time");
    for (int k = 0; k < kChannels; ++k) {
        slots_[k] = cell("Indir_canale_" + std::to_string(k + 1));
        buffers_[k] = cell("Buffer_" + std::to_string(k + 1));
    }
    // Where two described signals share a code, the later one wins.
    for (const auto& signal : facts.loggerSignals) described_[signal.code] = signal;
    return true;
}

void DataLogger::SetOptions(const LoggerOptions& options) {
    options_ = options;
    if (!sim_) return;
    for (const auto& [c, value] : {std::pair{maxBuffer_, options.maxBuffer}, std::pair{scanTime_, options.scanUs},
                                   std::pair{initError_, options.initError}})
        if (c.present) sim_->SetCellLocked(c.address, c.size, value);
    // A prescaler of 0 would read as a meaningless period, so the cell starts at 1; a value
    // already set is kept.
    if (prescaler_.present && CellValue(prescaler_) == 0) sim_->SetCellLocked(prescaler_.address, prescaler_.size, 1);
    // New options discard what was acquired: the memory is zeroed at its new size and the windows
    // are refilled from it.
    memory_.assign(options.maxBuffer, 0);
    Publish();
}

void DataLogger::AddSignal(int32_t code, const LoggerSignal& signal) { signals_[code] = signal; }

uint32_t DataLogger::CellValue(const Cell& cell) const {
    return cell.present ? sim_->CellLocked(cell.address, cell.size) : 0;
}

// A missing or zero channel count works as one channel and a count above four as four, which keeps
// the index into the divisor and offset tables in range.
int DataLogger::Channels() const { return std::clamp(static_cast<int>(CellValue(channels_)), 1, kChannels); }

// With 1024 words, one channel gets 1024 points, two get 512 each, and three or four get 256 each.
uint32_t DataLogger::PointsPerChannel() const {
    static const uint32_t divisor[] = {1, 2, 4, 4};
    return options_.maxBuffer / divisor[Channels() - 1];
}

std::vector<uint16_t> DataLogger::OwnedRegisters() const { return {triggerStatus_.address}; }

bool DataLogger::ReadLocked(uint16_t reg, uint16_t* value) {
    if (reg != triggerStatus_.address) return false;
    *value = static_cast<uint16_t>(status_);
    return true;
}

// The result tells whether the register belongs to the logger, not whether the write succeeded: a
// value above 2 returns true with exception 3 and leaves a running acquisition alone.
bool DataLogger::WriteLocked(uint16_t reg, uint16_t value, uint8_t* exception) {
    if (reg != triggerStatus_.address) return false;
    *exception = 0;
    if (value > 2) {
        *exception = 3;
        return true;
    }
    // The status changes at once; sampling starts with the next step.
    Start(value, timeUs_);
    return true;
}

void DataLogger::Start(int request, uint64_t timeUs) {
    request_ = request;
    filled_ = afterTrigger_ = 0;
    lastSlot0_.reset();
    // The rings are emptied and sized for the channel count read now, so that count has to be
    // written before the start command.
    rings_.assign(kChannels, std::vector<uint32_t>(PointsPerChannel(), 0));
    const uint32_t points = PointsPerChannel();
    // The cell holds a percentage, capped at 100: 25 with 256 points gives 64 points before the
    // trigger. An immediate start has none.
    pre_ = request == 1 ? std::min(points, points * std::min<uint32_t>(CellValue(pretrigger_), 100) / 100) : 0;
    // The first sample one period after the start, the last one at the window's end.
    nextSampleUs_ = timeUs + static_cast<uint64_t>(options_.scanUs) * std::max<uint32_t>(CellValue(prescaler_), 1);
    status_ = request == 0 ? 0 : request == 1 ? 1 : 2;
}

uint32_t DataLogger::SampleOf(int slot, uint64_t timeUs, const Source& source) const {
    const int32_t code = static_cast<int32_t>(CellValue(slots_[slot]));
    // A signal added by the scenario takes precedence over a described one with the same code. A
    // code found in neither, or a name the source does not know, samples as 0.
    if (auto it = signals_.find(code); it != signals_.end()) {
        const LoggerSignal& s = it->second;
        const double t = (timeUs - originUs_) / 1000.0;
        const double phase = s.periodMs > 0 ? std::fmod(t, s.periodMs) / s.periodMs : 0;
        switch (s.kind) {
        case LoggerSignal::Kind::Sine:
            return static_cast<uint32_t>(static_cast<int32_t>(std::lround(s.amplitude * std::sin(2 * M_PI * phase))));
        case LoggerSignal::Kind::Square:
            return static_cast<uint32_t>(static_cast<int32_t>(phase < 0.5 ? s.amplitude : -s.amplitude));
        case LoggerSignal::Kind::Ramp:
            return static_cast<uint32_t>(static_cast<int32_t>(std::lround(s.amplitude * phase)));
        case LoggerSignal::Kind::FloatSine:
            return floatBits(static_cast<float>(s.amplitude * std::sin(2 * M_PI * phase)));
        case LoggerSignal::Kind::Spike: {
            // The spike is one sampling period wide and its end is exclusive, so samples exactly
            // one period apart meet it once. A scan time of 250 µs with prescaler 4 makes it 1 ms
            // wide.
            const double step = options_.scanUs * std::max<uint32_t>(CellValue(prescaler_), 1) / 1000.0;
            return static_cast<uint32_t>(static_cast<int32_t>(t >= s.atMs && t < s.atMs + step ? s.amplitude : 0));
        }
        }
    }
    auto described = described_.find(code);
    if (described == described_.end()) return 0;
    const std::optional<double> value = source(described->second.name);
    if (!value) return 0;
    if (described->second.isFloat) return floatBits(static_cast<float>(*value));
    return static_cast<uint32_t>(static_cast<int32_t>(std::llround(*value)));
}

void DataLogger::StepLocked(uint64_t timeUs, uint32_t stepUs, const Source& source) {
    (void)stepUs;
    timeUs_ = timeUs;
    if (status_ == 0 || status_ == 3 || timeUs < nextSampleUs_) return;
    // The next time is counted from the time that was due, not from the present step, so a late
    // step does not shift the later samples. One call takes at most one sample.
    nextSampleUs_ += static_cast<uint64_t>(options_.scanUs) * std::max<uint32_t>(CellValue(prescaler_), 1);
    const uint32_t points = PointsPerChannel();
    const int channels = Channels();
    uint32_t samples[kChannels] = {};
    for (int slot = 0; slot < channels; ++slot) samples[slot] = SampleOf(slot, timeUs, source);
    const uint32_t at = filled_ % points;
    for (int slot = 0; slot < channels; ++slot) rings_[slot][at] = samples[slot];
    ++filled_;
    if (request_ == 1 && status_ == 1) {
        // Armed once the pre-trigger part is full: slot 0 crossing the level in the chosen direction.
        bool crossed = false;
        // With 64 pre-trigger points the 65th sample is the first that can trigger, so 64 older
        // ones are there to keep. A crossing also needs a previous sample to compare with.
        if (filled_ > pre_ && lastSlot0_ && !options_.neverTriggers) {
            const bool isFloat = [&] {
                auto it = described_.find(static_cast<int32_t>(CellValue(slots_[0])));
                if (auto s = signals_.find(static_cast<int32_t>(CellValue(slots_[0]))); s != signals_.end())
                    return s->second.kind == LoggerSignal::Kind::FloatSine;
                return it != described_.end() && it->second.isFloat;
            }();
            const uint32_t level = CellValue(triggerValue_);
            const bool rising = CellValue(edge_) != 0;
            const double prev = isFloat ? bitsFloat(*lastSlot0_) : static_cast<int32_t>(*lastSlot0_);
            const double now = isFloat ? bitsFloat(samples[0]) : static_cast<int32_t>(samples[0]);
            const double lv = isFloat ? bitsFloat(level) : static_cast<int32_t>(level);
            // The previous value must lie strictly beyond the level while the new one may equal
            // it: rising through 100, the pair 90 and 100 triggers, and the following pair 100 and
            // 110 does not.
            crossed = rising ? (prev < lv && now >= lv) : (prev > lv && now <= lv);
        }
        lastSlot0_ = samples[0];
        if (!crossed) return;
        status_ = 2;
        // The sample that crossed the level counts as the first one after the trigger.
        afterTrigger_ = 1;
    } else {
        ++afterTrigger_;
    }
    // With 256 points and 64 before the trigger, 192 samples are wanted from the trigger on, so
    // the ring ends up holding exactly the 64 before it and these 192.
    const uint32_t wanted = request_ == 1 ? points - pre_ : points;
    if (afterTrigger_ < wanted) return;
    // Complete: each channel's last `points` samples in time order into its part of the memory.
    const uint32_t offsets[][kChannels] = {{0}, {0, 2}, {0, 1, 2}, {0, 1, 2, 3}};
    // Offsets count in quarters of the memory: two channels start at quarters 0 and 2, because
    // each takes half.
    const uint32_t quarter = options_.maxBuffer / 4;
    for (int slot = 0; slot < channels; ++slot) {
        const uint32_t base = offsets[channels - 1][slot] * quarter;
        // The slot at filled_ % points holds the oldest sample, so copying starts there: after 300
        // samples in a ring of 256 that is index 44.
        for (uint32_t i = 0; i < points && base + i < memory_.size(); ++i)
            memory_[base + i] = rings_[slot][(filled_ + i) % points];
    }
    status_ = 3;
    Publish();
}

// Uses the same layout as the copy at the end of StepLocked; the two offset tables must stay
// alike. A slot outside the active channels gives an empty vector.
std::vector<uint32_t> DataLogger::ChannelWords(int slot) const {
    const int channels = Channels();
    const uint32_t offsets[][kChannels] = {{0}, {0, 2}, {0, 1, 2}, {0, 1, 2, 3}};
    if (slot < 0 || slot >= channels) return {};
    const uint32_t base = offsets[channels - 1][slot] * (options_.maxBuffer / 4);
    const uint32_t points = PointsPerChannel();
    return std::vector<uint32_t>(memory_.begin() + base,
                                 memory_.begin() + std::min<size_t>(base + points, memory_.size()));
}

void DataLogger::Publish() {
    if (!sim_) return;
    const uint32_t points = PointsPerChannel();
    const uint32_t quarter = options_.maxBuffer / 4;
    for (int k = 0; k < kChannels; ++k) {
        if (!buffers_[k].present) continue;
        std::vector<uint8_t> bytes;
        // A window starts at its own quarter whatever the channel count, so with two channels the
        // second one's words are found in "Buffer_3". A window reaching past the end of the memory
        // is cut short.
        for (uint32_t i = 0; i < points && k * quarter + i < memory_.size(); ++i) {
            const uint32_t word = memory_[k * quarter + i];
            for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<uint8_t>(word >> (8 * b)));
        }
        sim_->SetWindowBytesLocked(buffers_[k].address, std::move(bytes));
    }
}

}  // namespace devsim
