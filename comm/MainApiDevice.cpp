// The facade's operations that the device object needs beyond cell access.
#include <mutex>

#include "comm/MainApi.h"

namespace {

// Records the error and returns its code, so a caller can report and leave in one statement.
int WrongChannel(CMain& core) {
    core.LastError().Set(CoreResultCode(CoreResult::WrongChannel), CoreResultText(CoreResult::WrongChannel));
    return CoreResultCode(CoreResult::WrongChannel);
}

}  // namespace

// A negative type means the current index names no channel. On success the last error of an
// earlier call stays.
int CMainApi::CurrentChannelType() {
    const int type = m_core->GetChannelType(m_core->GetCurrentChannel());
    return type >= 0 ? type : WrongChannel(*m_core);
}

int CMainApi::DictionaryItemCount(uint32_t* count) {
    m_core->ClearLastError();
    // Zeroed before the lookup, so a failed call leaves 0 rather than an old count. A null pointer
    // is accepted.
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
    // Written only on success. With a null pointer the walk still takes its step and only the text
    // is dropped.
    if (out) *out = std::move(text);
    return 0;
}

// Returns an index or a negative code in the same int, so callers test the sign. *offline is
// written only when the node was found.
int CMainApi::DefaultNodeIndex(bool* offline) {
    const int channel = m_core->GetCurrentChannel();
    if (m_core->GetChannelType(channel) < 0) return WrongChannel(*m_core);
    const int index = m_core->FindNode(m_core->GetDefaultNodeId(), channel);
    CNodeSummary node;
    if (!m_core->GetNodeSummary(index, &node)) {
        m_core->LastError().Set(CoreResultCode(CoreResult::NodeNotFound), CoreResultText(CoreResult::NodeNotFound));
        return CoreResultCode(CoreResult::NodeNotFound);
    }
    if (offline) *offline = node.offline;
    return index;
}

// This call and the four below pass straight to the core, without clearing the last error here.
bool CMainApi::IsLinkUp() { return m_core->CurrentLinkUp(); }

int CMainApi::SetNodeOffline(int channel, uint8_t nodeId) { return m_core->SetNodeOffline(channel, nodeId); }

int CMainApi::PauseCyclic(uint32_t bridgeWaitMs) { return m_core->PauseCurrentCyclic(bridgeWaitMs); }

int CMainApi::ResumeCyclic() { return m_core->ResumeCurrentCyclic(); }

int CMainApi::GroupCapacity() { return m_core->CurrentGroupCapacity(); }
