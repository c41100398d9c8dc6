#pragma once
// What the device description and the presets tell the oscilloscope: the table of sampling times the
// trigger window offers, the variables a preset puts on the four channels and the trigger part of a
// preset. No device access: the logger scan time is handed in by whoever read it.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

class CXmlNode;

// A sampling period in µs as the windows show it: "%lu µs", "%g ms", "%g s".
std::string SamplingTimeText(uint32_t microseconds);

class COscSamplingTable {
public:
    // The list the logger scan time makes ends before a period longer than this.
    static constexpr uint32_t kLongestPeriodUs = 500000;
    static constexpr const char* kDefaultTitle = "30\xC2\xB5s";

    // Reads the SAMPLING_TIME entries of the OSCILLOSCOPE element; true when there were any (the
    // table then holds them and nothing else). False leaves the table empty: the caller reads the
    // logger scan time and calls Fill.
    bool ReadDescription(const CXmlNode* oscilloscope);
    // The prescalers 1, 2, 5, 10, 20, ... as long as scan time x prescaler stays within the longest
    // period; a scan time of 0 counts as the default one.
    void Fill(int32_t loggerScanTime);
    void AddSamplingTime(uint32_t prescaler);
    void Clear();

    // The text of a prescaler (empty when the table has none).
    std::string Title(uint32_t prescaler) const;
    const std::vector<std::string>& Texts() const { return m_texts; }
    const std::vector<uint32_t>& Prescalers() const { return m_prescalers; }
    int32_t LoggerScanTime() const { return m_scanTime; }
    void SetLoggerScanTime(int32_t scanTime);

private:
    std::vector<std::string> m_texts;
    std::vector<uint32_t> m_prescalers;
    std::map<uint32_t, std::string> m_byPrescaler;
    int32_t m_scanTime = 30;
};

// The channel part of a preset: for each channel the variable Name, or nothing (the channel off).
std::array<std::optional<std::string>, 4> PresetChannelNames(const CXmlNode& preset);

// The TRIGGER child of a preset with the defaults of its missing attributes.
struct OscTriggerPreset {
    std::string mode = "Normal";
    uint32_t samplingValue = 1;
    std::string preTrigger = "10";
    double value = 0.0;
    bool single = true;
    bool rising = true;
};
// Empty when the preset has no TRIGGER. `negateLevel` negates the value and swaps "Rising" and
// "Falling" (an edge that is neither stays rising).
std::optional<OscTriggerPreset> ReadTriggerPreset(const CXmlNode& preset, bool negateLevel);

// The first PRESET child of `configuration` whose Name is exactly `name`.
const CXmlNode* FindPreset(const CXmlNode* configuration, const std::string& name);
// "AutoTune" and "AutoTuneExtended" set channels and trigger only, never the function generator.
bool PresetLeavesStimulus(const std::string& name);
