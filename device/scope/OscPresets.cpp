/*
 * Turns the XML of a device description and of its presets into plain values for the oscilloscope
 * windows. The sampling table has two sources: ReadDescription copies the titles listed in the
 * XML, and when it finds none the caller falls back to Fill, which computes the periods from the
 * logger scan time. The preset functions look up a PRESET by name and read its channel and trigger
 * children without keeping any state.
 */
#include "device/scope/OscPresets.h"

#include <cstdlib>

#include "platform/StrPrintf.h"
#include "xml/XmlDocument.h"

// The limits compare whole microseconds, so 999 stays in µs while 1500 becomes "1.5 ms" and
// 2000000 becomes "2 s".
std::string SamplingTimeText(uint32_t us) {
    if (us < 1000) return strprintf("%lu \xC2\xB5s", static_cast<unsigned long>(us));
    if (us < 1000000) return strprintf("%g ms", us / 1000.0);
    return strprintf("%g s", us / 1000000.0);
}

// The texts come straight from the XML and are not checked against the scan time, which Clear
// leaves as it was. If two entries share a prescaler, both stay in the lists, but Title finds the
// later one.
bool COscSamplingTable::ReadDescription(const CXmlNode* oscilloscope) {
    Clear();
    if (!oscilloscope) return false;
    bool any = false;
    for (const auto& child : oscilloscope->Children()) {
        if (child->GetName() != "SAMPLING_TIME") continue;
        any = true;
        const std::string title = child->GetAttribute("Title", kDefaultTitle);
        const auto prescaler = static_cast<uint32_t>(child->GetAttributeLong("Value", 1));
        m_texts.push_back(title);
        m_prescalers.push_back(prescaler);
        m_byPrescaler[prescaler] = title;
    }
    return any;
}

void COscSamplingTable::SetLoggerScanTime(int32_t scanTime) { m_scanTime = scanTime > 0 ? scanTime : 30; }

// With a scan time of 30 the last entry is prescaler 10000 (300000 µs), because 20000 would give
// 600000 µs, beyond the limit of 500000. The return is the sole way out of the endless loop; it is
// reached because the prescalers keep growing and SetLoggerScanTime keeps the scan time above
// zero. The 64-bit product keeps the comparison from wrapping.
void COscSamplingTable::Fill(int32_t loggerScanTime) {
    Clear();
    SetLoggerScanTime(loggerScanTime);
    static constexpr uint32_t kSteps[] = {1, 2, 5};
    for (uint64_t decade = 1;; decade *= 10) {
        for (const uint32_t step : kSteps) {
            const uint64_t prescaler = step * decade;
            if (static_cast<uint64_t>(m_scanTime) * prescaler > kLongestPeriodUs) return;
            AddSamplingTime(static_cast<uint32_t>(prescaler));
        }
    }
}

void COscSamplingTable::AddSamplingTime(uint32_t prescaler) {
    const auto t = static_cast<uint32_t>(static_cast<uint32_t>(m_scanTime) * prescaler);
    const std::string text = SamplingTimeText(t);
    m_prescalers.push_back(prescaler);
    m_texts.push_back(text);
    m_byPrescaler[prescaler] = text;
}

void COscSamplingTable::Clear() {
    m_texts.clear();
    m_prescalers.clear();
    m_byPrescaler.clear();
}

std::string COscSamplingTable::Title(uint32_t prescaler) const {
    const auto it = m_byPrescaler.find(prescaler);
    return it == m_byPrescaler.end() ? std::string() : it->second;
}

std::array<std::optional<std::string>, 4> PresetChannelNames(const CXmlNode& preset) {
    std::array<std::optional<std::string>, 4> names;
    for (int n = 1; n <= 4; ++n)
        if (const CXmlNode* channel = preset.FindChild(strprintf("CHANNEL%d", n)))
            names[static_cast<size_t>(n - 1)] = channel->GetAttribute("Name");
    return names;
}

std::optional<OscTriggerPreset> ReadTriggerPreset(const CXmlNode& preset, bool negateLevel) {
    const CXmlNode* trigger = preset.FindChild("TRIGGER");
    if (!trigger) return std::nullopt;
    OscTriggerPreset p;
    p.mode = trigger->GetAttribute("Mode", "Normal");
    p.samplingValue = static_cast<uint32_t>(trigger->GetAttributeLong("SamplingValue", 1));
    p.preTrigger = trigger->GetAttribute("PreTrigger", "10");
    p.value = trigger->GetAttributeDouble("Value", 0.0);
    if (negateLevel) p.value = -p.value;
    p.single = trigger->GetAttributeLong("Single", 1) != 0;
    const std::string edge = trigger->GetAttribute("Edge", "Rising");
    // Negating the level mirrors the signal, so a falling edge becomes a rising one and the
    // reverse. Any other text yields rising whether or not the level is negated.
    if (edge == "Falling")
        p.rising = negateLevel;
    else
        p.rising = edge != "Rising" || !negateLevel;
    return p;
}

// The returned node still belongs to the configuration tree, so it must not be used after that
// tree is gone.
const CXmlNode* FindPreset(const CXmlNode* configuration, const std::string& name) {
    if (!configuration) return nullptr;
    for (const auto& child : configuration->Children())
        if (child->GetName() == "PRESET" && child->GetAttribute("Name") == name) return child.get();
    return nullptr;
}

bool PresetLeavesStimulus(const std::string& name) { return name == "AutoTune" || name == "AutoTuneExtended"; }
