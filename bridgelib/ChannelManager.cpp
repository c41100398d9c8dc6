/*
 * Turns configuration texts into channels and owns them under integer handles. CreateChannel first
 * looks for a channel with the same text, then splits the text at colons, classifies the fields
 * and builds the class chosen by the fourth recognised kind. Lookup and destruction share the rule
 * that handle 0 stands for the default channel.
 */
#include "bridgelib/ChannelManager.h"

#include <algorithm>
#include <cctype>

#include "bridgelib/CanOpenChannel.h"
#include "bridgelib/EtherCatChannel.h"

namespace tavrix {

namespace {

// Tests run from top to bottom and the first match wins: a field holding both "tcp/ip" and
// "modbus" becomes kFieldTcpIp.
bool ClassifyField(const std::string& field, int32_t& kind) {
    if (field.find("tcp/ip") != std::string::npos)
        kind = kFieldTcpIp;
    else if (field.find("canopen") != std::string::npos)
        kind = kFieldCanOpen;
    else if (field.find("nodeid") != std::string::npos)
        kind = kFieldCanOpen;
    else if (field.find("modbus") != std::string::npos)
        kind = kFieldModbus;
    else if (field.find("ethercat") != std::string::npos)
        kind = kFieldEtherCat;
    else
        return false;
    return true;
}

}  // namespace

CChannelManager::~CChannelManager() { DestroyAll(); }

CBusChannel* CChannelManager::CreateChannel(const std::string& configuration, int32_t& handle) {
    // The comparison uses the unchanged text, so a difference in letter case alone makes a second
    // channel.
    for (auto& [number, channel] : channels_)
        if (channel->Configuration() == configuration) {
            handle = number;
            return channel.get();
        }
    if (configuration.empty()) return nullptr;
    std::string lower = configuration;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::vector<std::string> fields;
    std::vector<int32_t> kinds;
    size_t position = 0;
    while (fields.size() < kMaxFields && position <= lower.size()) {
        size_t colon = lower.find(':', position);
        // An empty field ends the split and takes the rest with its colon: "a:b::c" gives "a", "b"
        // and ":c".
        bool last = colon == std::string::npos || colon == position;
        std::string field = last ? lower.substr(position) : lower.substr(position, colon - position);
        int32_t kind = 0;
        if (ClassifyField(field, kind)) kinds.push_back(kind);
        fields.push_back(std::move(field));
        if (last) break;
        position = colon + 1;
    }
    if (fields.size() < 4) return nullptr;
    int32_t number = lastHandle_ + 1;
    // Zero is kept for the default channel, so no channel may get it.
    if (number == 0) number = 1;
    lastHandle_ = number;
    if (kinds.size() < 4 || (kinds[3] != kFieldCanOpen && kinds[3] != kFieldEtherCat)) return nullptr;
    std::unique_ptr<CBusChannel> channel;
    if (kinds[3] == kFieldCanOpen)
        channel = std::make_unique<CCanOpenChannel>(number, configuration, std::move(fields), std::move(kinds));
    else
        channel = std::make_unique<CEtherCatChannel>(number, configuration, std::move(fields), std::move(kinds));
    CBusChannel* result = channel.get();
    channels_[number] = std::move(channel);
    handle = number;
    return result;
}

void CChannelManager::DestroyChannel(int32_t handle) {
    if (handle == 0) handle = defaultHandle_;
    // Erasing an unknown handle does nothing. defaultHandle_ keeps its value.
    channels_.erase(handle);
}

void CChannelManager::DestroyAll() { channels_.clear(); }

CBusChannel* CChannelManager::GetChannel(int32_t handle) const {
    if (handle == 0) handle = defaultHandle_;
    auto it = channels_.find(handle);
    return it == channels_.end() ? nullptr : it->second.get();
}

}  // namespace tavrix
