// The node guard: a background pass over the node table that probes each guarded node's link,
// re-arms it, declares a silent node lost and posts every change of a node's state.
#include <system_error>

#include "comm/Main.h"
#include "comm/MainRecords.h"
#include "platform/CrashHandler.h"
#include "platform/UserPrompt.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kPassPause = 200ms;
constexpr auto kNodePause = 10ms;
constexpr auto kStopWait = 2000ms;
constexpr auto kLockSlice = 20ms;
constexpr auto kTableSlice = 10ms;
constexpr uint8_t kCreatedBit = 0x80;

enum : uint32_t { kStateChanged = 4, kLostSilent = 1001, kLostRearm = 1002, kLostChannel = 1003 };

uint8_t LowState(const _NODEINFO* node) { return node->state.load() & 0x7F; }

void SetState(_NODEINFO* node, uint8_t state) {
    node->state = static_cast<uint8_t>((node->state.load() & kCreatedBit) | state);
}

}  // namespace

bool CMain::StartNodeGuard() {
    {
        std::lock_guard lock(m_guardWakeMutex);
        m_guardRun = true;
        // A thread that is still running sees the flag again at the end of its pass and goes on.
        if (m_guardThreadAlive.load()) return true;
    }
    if (m_guardThread.joinable()) m_guardThread.join();
    m_guardThreadAlive = true;
    try {
        m_guardThread = std::thread(platform::withCrashStack(&CMain::NodeGuardThread), this);
    } catch (const std::system_error&) {
        m_guardThreadAlive = false;
        m_guardRun = false;
        platform::messageBox("creating nodeguard thread", "error");
        return false;
    }
    return true;
}

bool CMain::StopNodeGuard() {
    {
        std::lock_guard lock(m_guardWakeMutex);
        m_guardRun = false;
    }
    m_guardWake.notify_all();
    {
        // The thread says it ended on the same signal.
        std::unique_lock lock(m_guardWakeMutex);
        m_guardWake.wait_for(lock, kStopWait, [this] { return !m_guardThreadAlive.load(); });
    }
    if (m_guardThreadAlive.load()) return false;
    if (m_guardThread.joinable()) m_guardThread.join();
    return true;
}

void CMain::JoinNodeGuard() {
    // The guard's waits all watch the run flag, so this returns within one exchange on the line.
    StopNodeGuard();
    if (m_guardThread.joinable()) m_guardThread.join();
}

// The table lock, polled: the guard never blocks on a caller that is adding or removing nodes.
static bool TryLockFor(std::recursive_mutex& mutex, std::chrono::milliseconds duration) {
    const auto giveUp = std::chrono::steady_clock::now() + duration;
    for (;;) {
        if (mutex.try_lock()) return true;
        if (std::chrono::steady_clock::now() >= giveUp) return false;
        std::this_thread::sleep_for(1ms);
    }
}

bool CMain::GuardSleep(std::chrono::milliseconds duration) {
    std::unique_lock lock(m_guardWakeMutex);
    const uint64_t deadlineMs = m_clock.NowMs() + static_cast<uint64_t>(duration.count());
    ++m_guardWaits;
    m_clock.WaitUntil(lock, m_guardWake, deadlineMs, [this] { return !m_guardRun.load(); });
    return m_guardRun.load();
}

bool CMain::GuardLockNode(_NODEINFO* node) {
    // As LockNode, but a stop request ends the waits at once.
    const auto busyUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTransferWaitMs);
    while (node->transferBusy.load()) {
        if (!m_guardRun.load() || std::chrono::steady_clock::now() >= busyUntil) return false;
        std::this_thread::sleep_for(5ms);
    }
    const auto lockUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(node->lockTimeoutMs);
    while (m_guardRun.load()) {
        if (node->mutex.try_lock_for(kLockSlice)) return true;
        if (std::chrono::steady_clock::now() >= lockUntil) return false;
    }
    return false;
}

void CMain::GuardPost(uint32_t code, const _NODEINFO* node) {
    if (!m_notifyWindow) return;
    const auto lParam = static_cast<platform::LPARAM>(static_cast<uint32_t>(node->channel) << 16 |
                                                      static_cast<uint32_t>(node->NodeId()) << 8 | LowState(node));
    platform::postMessage(m_notifyWindow, m_notifyMessage, code, lParam);
}

void CMain::GuardDeclareLost(_NODEINFO* node, uint32_t code) {
    SetState(node, kNodeLost);
    node->linkOpen = 0;
    GuardPost(code, node);
}

int CMain::OpenNodeLink(_CHANNELENTRY* entry, _NODEINFO* node) {
    if (node->offline) return 0;
    int result = CoreResultCode(CoreResult::ChannelNotAvailable);
    CChannel* channel = entry ? entry->channel.get() : nullptr;
    const CChannel::GuardKind kind = channel ? channel->Guard() : CChannel::GuardKind::None;
    if (kind == CChannel::GuardKind::Traffic) {
        result = channel->GuardOpen(node->NodeId(), node->guardPeriodMs);
        if (result == 0) {
            GuardChannelState& guard = m_guardChannels[node->channel];
            guard.waitMs = node->guardPeriodMs;
            guard.dueMs = NowMs() + node->guardPeriodMs;
        }
    } else if (kind == CChannel::GuardKind::Status) {
        result = channel->GuardOpenStatus(node->guardPeriodMs, NowMs());
    }
    node->lastPollMs = NowMs();
    SetState(node, kNodeChecking);
    node->linkOpen = 1;
    node->lastAliveMs = node->lastPollMs;
    return result;
}

void CMain::NodeGuardThread() {
    for (;;) {
        while (GuardSleep(kPassPause)) {
            for (int i = 0; m_guardRun.load(); ++i) {
                // Adding or removing a node holds the table: skip the slot this pass rather than wait.
                if (!TryLockFor(m_nodeTableMutex, kTableSlice)) continue;
                std::unique_lock table(m_nodeTableMutex, std::adopt_lock);
                if (i >= m_nodeCount) break;
                _NODEINFO* node = m_nodes[i].get();
                if (!node || node->channel < 0 || node->NodeId() == 0) continue;
                _CHANNELENTRY* entry = node->channel < m_channelCount ? m_channels[node->channel].get() : nullptr;
                if (!entry || !entry->channel || entry->channel->Guard() == CChannel::GuardKind::None ||
                    node->identityKey.softwareCode < 2)
                    continue;
                if (!GuardLockNode(node)) continue;
                const bool pause = GuardVisit(entry, node);
                node->mutex.unlock();
                table.unlock();
                if (pause && !GuardSleep(kNodePause)) break;
            }
        }
        // Stopping: the links are closed, nothing is left armed.
        {
            if (TryLockFor(m_nodeTableMutex, kTableSlice)) {
                std::unique_lock table(m_nodeTableMutex, std::adopt_lock);
                for (int i = 0; i < m_nodeCount; ++i) {
                    _NODEINFO* node = m_nodes[i].get();
                    if (!node || node->channel < 0 || node->NodeId() == 0 || node->channel >= m_channelCount) continue;
                    const _CHANNELENTRY* entry = m_channels[node->channel].get();
                    if (!entry || !entry->channel || entry->channel->Guard() != CChannel::GuardKind::Traffic ||
                        !node->mutex.try_lock())
                        continue;
                    if (!node->offline) node->linkOpen = 0;
                    node->mutex.unlock();
                }
            }
        }
        std::lock_guard lock(m_guardWakeMutex);
        if (!m_guardRun.load()) {
            m_guardThreadAlive = false;
            m_guardWake.notify_all();
            return;
        }
    }
}

bool CMain::GuardVisit(_CHANNELENTRY* entry, _NODEINFO* node) {
    CChannel* channel = entry->channel.get();
    // A status channel is asked through its own connection status, without bus traffic.
    const bool status = channel->Guard() == CChannel::GuardKind::Status;
    GuardChannelState& guard = m_guardChannels[node->channel];
    bool alive = false;
    if (node->offline) {
        alive = true;
    } else if (status) {
        alive = channel->GuardNodeAlive();
    } else {
        const CChannel::LineState line = channel->GuardLineState();
        if (line == CChannel::LineState::Answered) {
            alive = true;
        } else if (line == CChannel::LineState::Idle && NowMs() >= guard.dueMs) {
            // The line has been idle since the re-arm: ask the device once.
            alive = channel->GuardProbe(node->NodeId());
        }
    }
    // A lost node that answers again is alive too: its link is re-opened below.
    if (alive) SetState(node, kNodeAlive);
    if (LowState(node) == kNodeLost) return false;
    if (node->guardPeriodMs != 0) {
        if (!node->linkOpen) {
            // Reported with the next pass, once the link has been looked at again.
            OpenNodeLink(entry, node);
            return true;
        }
        const uint64_t now = NowMs();
        if (alive) {
            node->lastAliveMs = now;
        } else if (now - node->lastAliveMs > static_cast<uint64_t>(node->guardPeriodMs) * node->lifeFactor) {
            if (status ? !channel->GuardNodeAlive() : channel->GuardLineFailed()) {
                GuardDeclareLost(node, kLostChannel);
                if (status) channel->GuardCloseNode();
            } else if (OpenNodeLink(entry, node) == 0) {
                return true;
            } else {
                GuardDeclareLost(node, kLostSilent);
            }
        }
        if (LowState(node) != kNodeLost && now - node->lastPollMs >= node->guardPeriodMs) {
            node->lastPollMs = now;
            if (!node->offline) {
                if (status) {
                    if (!channel->GuardRearmStatus(NowMs())) {
                        GuardDeclareLost(node, kLostRearm);
                        channel->GuardCloseNode();
                    }
                } else if (!channel->GuardRearm()) {
                    GuardDeclareLost(node, kLostRearm);
                } else {
                    guard.dueMs = NowMs() + guard.waitMs;
                }
            }
        }
    }
    if (LowState(node) != (node->reportedState & 0x7F)) {
        GuardPost(kStateChanged, node);
        node->reportedState = node->state.load();
    }
    return true;
}
