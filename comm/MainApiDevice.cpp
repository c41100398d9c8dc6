// The facade's operations that the device object needs beyond cell access.
#include <mutex>

#include "comm/BridgeCodesys.h"
#include "comm/BridgeCoreGroups.h"
#include "comm/MainApi.h"

namespace {

constexpr int kNotConnected = -311;
constexpr int kTcpBridgeGroupCapacity = 100;

int WrongChannel(CMain& core) {
    core.LastError().Set(CoreResultCode(CoreResult::WrongChannel), CoreResultText(CoreResult::WrongChannel));
    return CoreResultCode(CoreResult::WrongChannel);
}

}  // namespace

int CMainApi::CurrentChannelType() {
    const _CHANNELENTRY* entry = m_core->GetChannel(m_core->GetCurrentChannel());
    return entry ? entry->type : WrongChannel(*m_core);
}

int CMainApi::DictionaryItemCount(uint32_t* count) {
    m_core->ClearLastError();
    if (count) *count = 0;
    int code = 0;
    CVocabolario* voc = DefaultDictionary(&code);
    if (!voc) return code;
    if (count) *count = voc->GetItemCount();
    return 0;
}

int CMainApi::NextDictionaryItemXml(bool next, std::string* out) {
    m_core->ClearLastError();
    int code = 0;
    CVocabolario* voc = DefaultDictionary(&code);
    if (!voc) return code;
    std::string text;
    if (voc->GetNextItemXml(next, text) != 0) {
        m_core->LastError().Set(CoreResultCode(CoreResult::CellNotFound), CoreResultText(CoreResult::CellNotFound));
        return CoreResultCode(CoreResult::CellNotFound);
    }
    if (out) *out = std::move(text);
    return 0;
}

int CMainApi::DefaultNodeIndex(bool* offline) {
    const int channel = m_core->GetCurrentChannel();
    if (!m_core->GetChannel(channel)) return WrongChannel(*m_core);
    const int index = m_core->FindNode(m_core->GetDefaultNodeId(), channel);
    const _NODEINFO* node = m_core->GetNode(index);
    if (!node) {
        m_core->LastError().Set(CoreResultCode(CoreResult::NodeNotFound), CoreResultText(CoreResult::NodeNotFound));
        return CoreResultCode(CoreResult::NodeNotFound);
    }
    if (offline) *offline = node->offline != 0;
    return index;
}

bool CMainApi::IsLinkUp() {
    const int channel = m_core->GetCurrentChannel();
    const _CHANNELENTRY* entry = m_core->GetChannel(channel);
    if (!entry) return false;
    switch (entry->type) {
    case kChannelSerial: return entry->modbus && entry->modbus->IsConnected();
    case kChannelTcpBridge: {
        if (!entry->bridge) return false;
        const CBridgeNode* node = entry->bridge->FindNode(entry->bridge->CurrentKey());
        return node && node->bridge && node->bridge->IsConnected();
    }
    default: return false;  // the bridge library is not available here
    }
}

int CMainApi::SetNodeOffline(int channel, uint8_t nodeId) {
    _NODEINFO* node = m_core->GetNode(m_core->FindNode(nodeId, channel));
    if (!node || !CMain::LockNode(node)) {
        m_core->LastError().Set(kNotConnected, "node not found, please use NodeConnect() function");
        return kNotConnected;
    }
    {
        std::unique_lock lock(node->mutex, std::adopt_lock);
        node->offline = 1;
        node->state = static_cast<uint8_t>((node->state.load() & 0x85) | 0x05);
    }
    const _CHANNELENTRY* entry = m_core->GetChannel(channel);
    if (!entry) return 0;
    if (entry->type == kChannelSerial && entry->modbus) {
        const uint32_t code = entry->modbus->Close();
        if (code != 0) {
            m_core->LastError().Set(static_cast<int>(code), entry->modbus->ErrorText(code));
            return static_cast<int>(code);
        }
    } else if (entry->type == kChannelTcpBridge && entry->bridge) {
        entry->bridge->CloseNode(node->nodeKey);
    }
    return 0;
}

int CMainApi::PauseCyclic(uint32_t bridgeWaitMs) {
    const _CHANNELENTRY* entry = m_core->GetChannel(m_core->GetCurrentChannel());
    if (!entry) return WrongChannel(*m_core);
    if (entry->type == kChannelBridgeLibrary) return -10;
    if (entry->type == kChannelTcpBridge) {
        CBridgeBrask* bridge = entry->bridge ? BridgeOfCurrentNode(*entry->bridge) : nullptr;
        if (!bridge) return 0;
        return bridge->PauseCyclic(bridgeWaitMs) ? 0 : 1;
    }
    return m_core->PauseCyclicThread();
}

int CMainApi::ResumeCyclic() {
    const _CHANNELENTRY* entry = m_core->GetChannel(m_core->GetCurrentChannel());
    if (!entry) return WrongChannel(*m_core);
    if (entry->type == kChannelBridgeLibrary) return -10;
    if (entry->type == kChannelTcpBridge) {
        CBridgeBrask* bridge = entry->bridge ? BridgeOfCurrentNode(*entry->bridge) : nullptr;
        if (bridge) bridge->ResumeCyclic();
        return 0;
    }
    return m_core->ResumeCyclicThread();
}

int CMainApi::GroupCapacity() {
    const _CHANNELENTRY* entry = m_core->GetChannel(m_core->GetCurrentChannel());
    if (!entry) return 0;
    if (entry->type == kChannelTcpBridge) return kTcpBridgeGroupCapacity;
    if (entry->type == kChannelSerial || entry->type == kChannelOffline) return static_cast<int>(CGroup::kCapacity);
    return 0;
}
