/*
 * Holds the oscilloscope's shared record: which channel shows which variable, the order of the
 * channels in the logger, the raw buffers and the traces drawn from them. BuildChannelOrder
 * assigns logger slots to channels, and SetBufferSize then divides the logger's points among them,
 * so it has to run after the order is built. Raw buffers are indexed by slot but traces by
 * channel; slotChannel and the trace's m_id link the two. SetTimeAxis depends on the point count,
 * prescaler and scan time being up to date.
 */
#include "device/scope/OscVars.h"

#include <new>

#include "xml/XmlDocument.h"

// The text lists pairs of a value and its label. The count attribute equals the number of pairs,
// so both must change together.
const char* const osc_vars::kTimeScale =
    "<Scale count=\"25\">0.000001,1 &#181;,0.000002,2 &#181;,0.000005,5 &#181;,0.00001,10 &#181;,"
    "0.00002,20 &#181;,0.00005,50 &#181;,0.0001,100 &#181;,0.0002,200 &#181;,0.0005,500 &#181;,"
    "0.001,1 m,0.002,2 m,0.005,5 m,0.01,10 m,0.02,20 m,0.05,50 m,0.1,100 m,0.2,200 m,0.5,500 m,"
    "1,1 ,2,2 ,5,5 ,10,10 ,20,20 ,50,50 ,100,100 </Scale>";
const char* const osc_vars::kAmplitudeScale =
    "<Scale count=\"34\">0.00001,10 u,0.00002,20 u,0.00005,50 u,0.0001,100 u,0.0002,200 u,0.0005,500 u,"
    "0.001,1 m,0.002,2 m,0.005,5 m,0.01,10 m,0.02,20 m,0.05,50 m,0.1,100 m,0.2,200 m,0.5,500 m,"
    "1,1 ,2,2 ,5,5 ,10,10 ,20,20 ,50,50 ,100,100 ,200,200 ,500,500 ,1000,1 k,2000,2 k,5000,5 k,"
    "10000,10 k,20000,20 k,50000,50 k,100000,100 k,200000,200 k,500000,500 k,1000000,1 M</Scale>";

namespace {

std::unique_ptr<CGraphScale> ScaleFrom(const char* text, const std::string& unit) {
    auto scale = std::make_unique<CGraphScale>();
    CXmlDocument document;
    // Text that does not parse leaves the scale as constructed, so callers still get an object and
    // not null.
    if (document.LoadXml(text) == S_OK) scale->ReadXml(document.DocumentElement(), unit);
    return scale;
}

}  // namespace

// AllocBuffers and SetTimeAxis cast m_values without checking, so the time trace has to keep a
// linear value set and the channel traces have to keep lists.
osc_vars::osc_vars() {
    timeTrace.m_id = -1;
    timeTrace.m_unit = "s";
    timeTrace.m_values = std::make_unique<CGraphValuesLinear>();
    timeTrace.m_scale = ScaleFrom(kTimeScale, "s");
    for (CGraphTrace& trace : channelTrace) {
        trace.m_values = std::make_unique<CGraphValuesList>();
        trace.m_scale = std::make_unique<CGraphScale>();
    }
}

osc_vars::~osc_vars() { FreeBuffers(); }

void osc_vars::SetChannelUnit(int channel, const std::string& unit) {
    if (channel < 0 || channel >= kChannels) return;
    channelTrace[channel].m_unit = unit;
    channelTrace[channel].m_scale = ScaleFrom(kAmplitudeScale, unit);
}

void osc_vars::SetChannelVariable(int channel, const std::string& title, bool validate) {
    if (channel < 0 || channel >= kChannels || title == channelTitle[channel]) return;
    // With validation, a title missing from channelVars becomes empty, which switches the channel
    // off at the next BuildChannelOrder unless it is the trigger channel.
    const std::string chosen = validate && FindVariable(title) < 0 ? std::string() : title;
    channelTitle[channel] = chosen;
    channelTrace[channel].m_title = chosen;
}

// The trigger channel takes slot 0 and the other channels with a title follow in ascending order:
// with trigger 2 and titles on 0, 2 and 3 the slots hold 2, 0, 3. The trigger channel gets its
// slot even when its title is empty. Freeing the buffers first sets the point count to 0, so the
// next AllocBuffers does not take its shortcut with buffers sized for the old order.
void osc_vars::BuildChannelOrder() {
    FreeBuffers();
    channelCount = 0;
    if (triggerChannel >= 0 && triggerChannel < kChannels) {
        slotChannel[0] = triggerChannel;
        channelTrace[triggerChannel].m_id = 0;
        channelCount = 1;
    }
    for (int channel = 0; channel < kChannels; ++channel) {
        if (channel == triggerChannel) continue;
        if (channelTitle[channel].empty()) {
            channelTrace[channel].m_id = -1;
            continue;
        }
        slotChannel[channelCount] = channel;
        channelTrace[channel].m_id = channelCount;
        ++channelCount;
    }
}

int osc_vars::FindVariable(const std::string& title) const {
    for (size_t i = 0; i < channelVars.size(); ++i)
        if (channelVars[i].Title == title) return static_cast<int>(i);
    return -1;
}

// The pointer leads into channelVars and becomes invalid when ReadChannelVariables refills that
// vector.
const ComboChannelsTypes* osc_vars::GetSlotVariable(int slot) const {
    if (slot < 0 || slot >= channelCount || slot >= kChannels) return nullptr;
    const int channel = slotChannel[slot];
    if (channel < 0 || channel >= kChannels) return nullptr;
    const int index = FindVariable(channelTitle[channel]);
    return index < 0 ? nullptr : &channelVars[index];
}

int osc_vars::SetBufferSize(int maxBufferDimension) {
    if (channelCount < 1) return pointsPerChannel;
    // Three channels are counted as four: 1024 points give 256 for each of three channels and 512
    // for each of two.
    const int points = maxBufferDimension / (channelCount == 3 ? 4 : channelCount);
    AllocBuffers(points);
    return pointsPerChannel;
}

bool osc_vars::AllocBuffers(int points) {
    // An unchanged point count keeps the buffers and their contents.
    if (points == pointsPerChannel) return true;
    FreeBuffers();
    pointsPerChannel = points < 0 ? 0 : points;
    try {
        for (int slot = 0; slot < channelCount && slot < kChannels; ++slot)
            rawBuffer[slot].assign(static_cast<size_t>(pointsPerChannel), 0);
    } catch (const std::bad_alloc&) {
        // Drops the partly filled set, which also returns the point count to 0, so SetBufferSize
        // reports 0 points to its caller.
        FreeBuffers();
        return false;
    }
    // Channels without a slot lose their values. A list that already has the right length keeps
    // its old curve, and others start from zeros.
    for (int channel = 0; channel < kChannels; ++channel) {
        auto* list = static_cast<CGraphValuesList*>(channelTrace[channel].m_values.get());
        if (channelTrace[channel].m_id < 0)
            list->Clear();
        else if (list->GetCount() != static_cast<uint32_t>(pointsPerChannel))
            list->Assign(std::vector<double>(static_cast<size_t>(pointsPerChannel), 0.0));
    }
    return true;
}

void osc_vars::FreeBuffers() {
    // Swapping with an empty temporary releases the memory; clear would keep the capacity.
    for (auto& buffer : rawBuffer) std::vector<uint32_t>().swap(buffer);
    pointsPerChannel = 0;
}

// The channel titles, units and known variables survive; buffers, curves, slot count and trigger
// state do not.
void osc_vars::Reset() {
    ResetTriggerState();
    FreeBuffers();
    for (CGraphTrace& trace : channelTrace) trace.m_values->Clear();
    timeTrace.m_values->Clear();
    pointsPerChannel = 0;
    channelCount = 0;
}

void osc_vars::ResetTriggerState() {
    triggerStatus = 0;
    loggerScanTime = kDefaultScanTime;
    prescaler = 1;
    triggerMode = "Stop";
    singleShot = false;
}

void osc_vars::SetTimeAxis() {
    // The step is in microseconds: prescaler 100 with a scan time of 30 gives 3000, which is 0.003
    // s between points.
    const int32_t stepUs = prescaler * loggerScanTime;
    auto* linear = static_cast<CGraphValuesLinear*>(timeTrace.m_values.get());
    linear->Set(static_cast<uint32_t>(pointsPerChannel < 0 ? 0 : pointsPerChannel), 0.0, stepUs / 1000000.0);
    linear->Seek(0);
}

// The old variables go even when there is no node to read. The order of the CHANNEL elements fixes
// the indices FindVariable returns, so an index from before the call must not be reused.
void osc_vars::ReadChannelVariables(const CXmlNode* oscilloscope) {
    channelVars.clear();
    if (!oscilloscope) return;
    for (const auto& child : oscilloscope->Children()) {
        const CXmlNode* node = child.get();
        if (node->GetName() != "CHANNEL") continue;
        ComboChannelsTypes v;
        ReadVariableDescription(node, v);
        channelVars.push_back(std::move(v));
    }
}
