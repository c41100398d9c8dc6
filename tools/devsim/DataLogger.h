#pragma once
// The drive's data logger: a memory of "MaxBufferDimension" 32-bit words shared by up to four
// channels (Max, Max/2, Max/4, Max/4 points for 1-4 channels), each slot sampling the signal its
// "Indir_canale_k" code names every "Logger_Scan_Time" x "Prescaler_buffer" µs. "Trigger_Status"
// written 2 acquires at once, 1 fills the pre-trigger part (reading 1), waits for slot 0 to cross
// "Trigger_value" in the "Pendenza_trigger" direction, reads 2 while the rest fills, then 3; 0 idles.
// The domain "Buffer_k" holds quarter k-1 of the memory onwards, as many points as a channel has,
// 32-bit little-endian as the serial channel's domain upload carries them.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/devsim/DictionaryReader.h"

namespace devsim {

class DeviceSimulator;

// A signal that a scenario adds to the logger's sources.
struct LoggerSignal {
    enum class Kind { Sine, Square, Ramp, FloatSine, Spike };
    Kind kind = Kind::Sine;
    double amplitude = 1000;
    double periodMs = 100;
    double atMs = 0;  // Spike: when (simulated time since the logger was enabled)
};

struct LoggerOptions {
    uint32_t maxBuffer = 1024;  // "MaxBufferDimension"
    uint32_t scanUs = 250;      // "Logger_Scan_Time"
    uint32_t initError = 0;     // "Cod_err_iniz_osc"
    bool neverTriggers = false;
};

class DataLogger {
public:
    static constexpr int kChannels = 4;

    // Resolves the cells; false when the dictionary has no "Trigger_Status".
    bool Attach(DeviceSimulator& sim, const DescriptionFacts& facts);
    void SetOptions(const LoggerOptions& options);
    const LoggerOptions& Options() const { return options_; }
    void AddSignal(int32_t code, const LoggerSignal& signal);

    // The sources of the model by their description names; `model(name)` gives the present raw value
    // (integer) or nullopt when the name is not the model's.
    using Source = std::function<std::optional<double>(const std::string& name)>;
    // One step of simulated time of `stepUs` (the lock held).
    void StepLocked(uint64_t timeUs, uint32_t stepUs, const Source& source);
    // The status as "Trigger_Status" reads, and the words of one channel acquired.
    int Status() const { return status_; }
    std::vector<uint32_t> ChannelWords(int slot) const;
    uint16_t TriggerStatusAddress() const { return triggerStatus_.address; }

    // Register access for the cells the logger owns (the lock held). False: not the logger's.
    bool ReadLocked(uint16_t reg, uint16_t* value);
    bool WriteLocked(uint16_t reg, uint16_t value, uint8_t* exception);
    std::vector<uint16_t> OwnedRegisters() const;

private:
    struct Cell {
        uint16_t address = 0;
        uint32_t size = 0;
        bool present = false;
    };
    uint32_t CellValue(const Cell& cell) const;
    int Channels() const;
    uint32_t PointsPerChannel() const;
    uint32_t SampleOf(int slot, uint64_t timeUs, const Source& source) const;
    void Start(int request, uint64_t timeUs);
    void Publish();

    DeviceSimulator* sim_ = nullptr;
    LoggerOptions options_;
    Cell triggerStatus_, channels_, maxBuffer_, prescaler_, pretrigger_, triggerValue_, edge_, initError_, scanTime_;
    Cell slots_[kChannels];
    Cell buffers_[kChannels];
    std::map<int32_t, DescriptionFacts::Signal> described_;
    std::map<int32_t, LoggerSignal> signals_;
    std::vector<uint32_t> memory_;
    int status_ = 0;
    int request_ = 0;
    uint32_t filled_ = 0;                       // points written since the start
    uint32_t pre_ = 0;                          // pre-trigger points
    uint32_t afterTrigger_ = 0;                 // points written since the trigger (Auto: since the start)
    uint64_t timeUs_ = 0;                       // of the last step
    std::vector<std::vector<uint32_t>> rings_;  // per slot, circular
    uint64_t nextSampleUs_ = 0;
    std::optional<uint32_t> lastSlot0_;
    uint64_t originUs_ = 0;
};

}  // namespace devsim
