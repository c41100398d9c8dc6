#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "bridgelib/BusChannel.h"

namespace tavrix {

constexpr size_t kMaxFields = 10;

class CChannelManager {
public:
    CChannelManager() = default;
    virtual ~CChannelManager();
    CChannelManager(const CChannelManager&) = delete;
    CChannelManager& operator=(const CChannelManager&) = delete;

    CBusChannel* CreateChannel(const std::string& configuration, int32_t& handle);
    void DestroyChannel(int32_t handle);
    void DestroyAll();
    CBusChannel* GetChannel(int32_t handle) const;
    void SetDefault(int32_t handle) { defaultHandle_ = handle; }

private:
    int32_t lastHandle_ = 0;
    std::unordered_map<int32_t, std::unique_ptr<CBusChannel>> channels_;
    int32_t defaultHandle_ = 0;
};

// The process registry: the manager of the calling process (made at load, deleted at unload).
CChannelManager* ProcessManager();

}  // namespace tavrix
