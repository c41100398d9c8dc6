#pragma once
// The oscilloscope of the connected device: the variables its data logger offers, which of them the
// four channels show, the order in which the logger stores them, the raw samples and the traces the
// screen draws. It talks to no device; the acquisition and the windows work on the one instance the
// device object holds.
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "device/values/ValueText.h"
#include "graph/GraphTrace.h"

class CXmlNode;

class osc_vars {
public:
    static constexpr int kChannels = 4;
    static constexpr uint32_t kGrey = 0xC0C0C0;
    static constexpr int32_t kDefaultScanTime = 30;
    // The sampling-time and amplitude steps as <Scale> texts.
    static const char* const kTimeScale;
    static const char* const kAmplitudeScale;

    osc_vars();
    virtual ~osc_vars();
    osc_vars(const osc_vars&) = delete;
    osc_vars& operator=(const osc_vars&) = delete;

    void SetChannelUnit(int channel, const std::string& unit);
    void SetChannelVariable(int channel, const std::string& title, bool validate);
    void BuildChannelOrder();
    int FindVariable(const std::string& title) const;
    const ComboChannelsTypes* GetSlotVariable(int slot) const;
    int SetBufferSize(int maxBufferDimension);
    bool AllocBuffers(int points);
    void FreeBuffers();
    void Reset();
    void ResetTriggerState();
    void SetTimeAxis();
    // The OSCILLOSCOPE element's CHANNEL entries, in order.
    void ReadChannelVariables(const CXmlNode* oscilloscope);

    CGraphTrace timeTrace;
    std::array<CGraphTrace, kChannels> channelTrace;
    uint32_t preTriggerMs = 0, postTriggerMs = 0;
    uint64_t autoStartTime = 0;
    int32_t loggerScanTime = kDefaultScanTime;
    int32_t prescaler = 1;
    std::vector<ComboChannelsTypes> channelVars;
    std::array<std::string, kChannels> channelTitle;
    int32_t triggerStatus = 0;
    // Written by whoever receives the upload's progress, polled by the acquisition.
    std::atomic<uint16_t> uploadResult{0};
    std::string triggerMode = "Stop";
    bool singleShot = false;
    int32_t triggerChannel = -1;
    // Raw samples per buffer slot, pointsPerChannel words each (empty when not allocated).
    std::array<std::vector<uint32_t>, kChannels> rawBuffer;
    std::array<bool, kChannels> uploadOk{};
    std::array<uint32_t, kChannels> savedColor{kGrey, kGrey, kGrey, kGrey};
    bool viewMode = false;
    std::array<int32_t, kChannels> slotChannel{};
    int32_t pointsPerChannel = 0;
    int32_t channelCount = 0;
};
