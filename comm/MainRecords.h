#pragma once
// The core's records of channels and nodes, private to CMain's own sources (and white-box tests):
// everyone else reads them through CMain's accessors, which take the node lock.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "comm/Main.h"

struct _CHANNELENTRY {
    std::string name;  // at most 49 characters
    uint16_t type = 0;
    std::unique_ptr<CChannel> channel;  // none for a kind without an object on this system
    uint8_t nodeCount = 0;
    uint8_t available = 0;
    uint8_t visible = 0;
};

struct _NODEINFO;

// A call on one cell: its channel resolved, its node locked (for as long as `lock` lives), the
// item of the node's dictionary.
struct CCellCall {
    int channel = -1;
    uint8_t nodeId = 0;
    _NODEINFO* node = nullptr;
    std::unique_lock<CPortMutex> lock;
    const _CELLITEM* item = nullptr;
};

struct _NODEINFO {
    int channel = -1;
    uint32_t nodeKey = 0;
    int dictionary = -1;
    CNodeKey identityKey;
    uint16_t build = 0;
    uint32_t lockTimeoutMs = 4000;
    // Timed, and visible to race checkers (a timed pthread lock is not to all of them).
    CPortMutex mutex;
    std::atomic<uint8_t> transferBusy{0};
    uint8_t offline = 0;
    // Last value written or read per cell name; touched only with `mutex` held.
    std::unordered_map<std::string, uint32_t> cache;
    uint8_t linkOpen = 0;
    std::atomic<uint8_t> state{kNodeConnected};
    uint8_t reportedState = kNodeConnected;
    uint16_t guardPeriodMs = 2000;
    uint8_t lifeFactor = 3;
    uint8_t options = 0;
    // Domain cells of the cache (dictionary size 0 or above 4): owned blocks by cell name; touched
    // only with `mutex` held.
    std::unordered_map<std::string, std::vector<uint8_t>> blocks;
    // Node guard times, milliseconds of the core's clock.
    uint64_t lastPollMs = 0;
    uint64_t lastAliveMs = 0;

    uint8_t NodeId() const { return static_cast<uint8_t>(identityKey.nodeId & 0xFF); }
    bool WordSwap() const { return (options & kNodeWordSwap) != 0; }
};
