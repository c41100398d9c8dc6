#pragma once
// White-box access to the core's records for the tests that check them.
#include "comm/Main.h"
#include "comm/MainRecords.h"

struct CMainTestProbe {
    static auto* Node(const CMain& core, int index) { return core.GetNode(index); }
    static auto* Channel(const CMain& core, int index) { return core.GetChannel(index); }
    static uint64_t GuardWaits(const CMain& core) { return core.m_guardWaits.load(); }
    static int AddNode(CMain& core, uint32_t nodeKey, const CNodeKey& key, uint16_t build, bool* isNew, bool* changed,
                       int channel) {
        return core.AddNode(nodeKey, key, build, isNew, changed, channel);
    }
};
