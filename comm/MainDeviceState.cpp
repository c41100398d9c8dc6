// The current channel's link, offline switch and cyclic pause, as the device object asks for them.
#include <mutex>

#include "comm/Group.h"
#include "comm/Main.h"
#include "comm/MainRecords.h"

namespace {
constexpr int kNotConnected = -311;
}

int CMain::GetChannelType(int index) const {
    // An index without a channel entry gives -1, so a caller can tell it from a real type.
    const _CHANNELENTRY* entry = GetChannel(index);
    return entry ? entry->type : -1;
}

bool CMain::CurrentLinkUp() const {
    CChannel* channel = GetChannelObject(GetCurrentChannel());
    return channel && channel->LinkUp();
}

// A missing node and a node that cannot be locked give the same error. The node is marked offline
// before its line is closed, so the mark stays even when closing fails and that code is returned.
int CMain::SetNodeOffline(int channel, uint8_t nodeId) {
    _NODEINFO* node = GetNode(FindNode(nodeId, channel));
    if (!node || !LockNode(node)) {
        m_lastError.Set(kNotConnected, "node not found, please use NodeConnect() function");
        return kNotConnected;
    }
    uint32_t nodeKey = 0;
    {
        // LockNode has left the mutex held, so the lock adopts it. The block ends before the
        // channel is called, which keeps the node free during that exchange.
        std::unique_lock lock(node->mutex, std::adopt_lock);
        node->offline = 1;
        // Bits 0 and 2 are set, bit 7 is kept and the rest are cleared: 0x83 becomes 0x85, 0x02
        // becomes 0x05.
        node->state = static_cast<uint8_t>((node->state.load() & 0x85) | 0x05);
        nodeKey = node->nodeKey;
    }
    CChannel* line = GetChannelObject(channel);
    if (!line) return 0;
    const int code = line->CloseForOfflineNode(nodeKey);
    if (code != 0) m_lastError.Set(code, line->ResultText(static_cast<uint32_t>(code)));
    return code;
}

int CMain::PauseCurrentCyclic(uint32_t ownWaitMs) {
    if (!GetChannel(GetCurrentChannel())) return Fail(CoreResult::WrongChannel);
    CChannel* channel = GetChannelObject(GetCurrentChannel());
    if (!channel) return CoreResultCode(CoreResult::ChannelNotAvailable);
    // A channel that runs its own groups pauses them itself within ownWaitMs; for the others the
    // core's cyclic thread is paused and ownWaitMs is not used.
    if (channel->RunsOwnGroups()) return channel->PauseOwnCyclic(ownWaitMs);
    return PauseCyclicThread();
}

int CMain::ResumeCurrentCyclic() {
    if (!GetChannel(GetCurrentChannel())) return Fail(CoreResult::WrongChannel);
    CChannel* channel = GetChannelObject(GetCurrentChannel());
    if (!channel) return CoreResultCode(CoreResult::ChannelNotAvailable);
    if (channel->RunsOwnGroups()) {
        channel->ResumeOwnCyclic();
        return 0;
    }
    return ResumeCyclicThread();
}

int CMain::CurrentGroupCapacity() const {
    CChannel* channel = GetChannelObject(GetCurrentChannel());
    if (!channel) return 0;
    if (channel->HasCoreGroups()) return static_cast<int>(CGroup::kCapacity);
    return channel->GroupCapacity();
}
