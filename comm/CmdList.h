#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "comm/Cmd.h"
#include "platform/Messages.h"

// The commands of one message to the bridge, and the message once serialised.
class CCmdList {
public:
    static constexpr uint32_t kDefaultTimeoutMs = 1000;
    static constexpr size_t kDescribeLimit = 5000;

    CCmdList() = default;
    virtual ~CCmdList();
    CCmdList(const CCmdList&) = delete;
    CCmdList& operator=(const CCmdList&) = delete;

    // Returns the command's id (1, 2, ... in order of adding).
    uint32_t Add(std::unique_ptr<CCmd> command);
    // The same for a command just created with new: ownership passes.
    uint32_t Add(CCmd* command) { return Add(std::unique_ptr<CCmd>(command)); }
    void Clear();
    // Deletes the command with that id; false when there is none.
    bool Remove(uint32_t id);
    // Builds the message for the protocol version; an empty text on success.
    std::string Serialize(int protocolVersion, uint32_t maxMessageSize);
    std::string Describe() const;
    void DropMessage() { message.clear(); }
    bool HasMessage() const { return !message.empty(); }
    // Raises the time-out (and drops the message, whose header carries it) when the value is larger.
    void RaiseTimeout(uint32_t timeoutMs);

    // Header length of a message for the protocol version.
    static uint32_t HeaderSize(int protocolVersion) { return protocolVersion >= 3 ? 12 : 10; }
    static constexpr uint32_t kResponseHeaderSize = 8;

    std::vector<std::unique_ptr<CCmd>> commands;
    std::vector<uint8_t> message;
    uint8_t freed = 0;
    std::atomic<uint8_t> cyclic{0};
    uint32_t timeout = kDefaultTimeoutMs;
    uint32_t rate = 0;
    int64_t nextDue = 0;
    platform::WindowHandle notifyWindow;
    platform::UINT notifyMessage = 0;
    uint32_t groupId = 0;
    uint32_t counter = 0;
};

// The group slots of a connection: slot i holds group i + 1. Not locked itself: the connection
// guards it.
class CCmdArray {
public:
    static constexpr int kInitialCapacity = 50;
    static constexpr int kSpareLists = 10;
    static constexpr int kGrowth = 10;

    struct Slot {
        CCmdList* list = nullptr;
        int nextFree = -1;
    };

    CCmdArray();
    virtual ~CCmdArray();
    CCmdArray(const CCmdArray&) = delete;
    CCmdArray& operator=(const CCmdArray&) = delete;

    // Takes a free slot (growing when none is left) and gives it a live, empty list; the group id.
    int Create(platform::WindowHandle window, platform::UINT message);
    // Frees the group's slot; false for an invalid id.
    // `busy` (a list being executed) is never deleted by the trim.
    bool Destroy(int group, const CCmdList* busy = nullptr);
    CCmdList* Get(int group) const;  // the live list of a valid group, else null
    void Trim(const CCmdList* busy = nullptr);
    void RebuildFreeList();
    void SetSize(int capacity);
    void DeleteAll();

    int Capacity() const { return static_cast<int>(slots_.size()); }
    int Used() const { return used_; }
    int Allocated() const { return allocated_; }
    int FirstFree() const { return firstFree_; }
    const std::vector<Slot>& Slots() const { return slots_; }

private:
    std::vector<Slot> slots_;
    int used_ = 0;
    int allocated_ = 0;
    int firstFree_ = -1;
};
