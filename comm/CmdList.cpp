/*
 * Builds bridge messages from lists of commands and hands out such lists as numbered groups. A
 * list gives its commands ids, and Serialize lays them one after another behind a header; changing
 * the commands or the time-out through its methods drops the built bytes, so Serialize has to run
 * again. The array links its unused slots in a chain: destroying a group marks its list as freed
 * and leaves it for the next creation, until the trim deletes the surplus. The counters and the
 * chain must agree with the slots.
 */
#include "comm/CmdList.h"

#include <algorithm>
#include <cstring>

#include "comm/BridgeBrask.h"
#include "platform/StrPrintf.h"

CCmdList::~CCmdList() { Clear(); }

uint32_t CCmdList::Add(std::unique_ptr<CCmd> command) {
    DropMessage();
    // Counting goes on after a Remove, so an id is not given out twice until Clear resets the
    // counter.
    const uint32_t id = command->id = ++counter;
    commands.push_back(std::move(command));
    return id;
}

void CCmdList::Clear() {
    commands.clear();
    DropMessage();
    counter = 0;
    timeout = kDefaultTimeoutMs;
}

bool CCmdList::Remove(uint32_t id) {
    for (auto it = commands.begin(); it != commands.end(); ++it) {
        if ((*it)->id == id) {
            commands.erase(it);
            DropMessage();
            return true;
        }
    }
    return false;
}

void CCmdList::RaiseTimeout(uint32_t timeoutMs) {
    if (timeoutMs > timeout) {
        timeout = timeoutMs;
        DropMessage();
    }
}

std::string CCmdList::Serialize(int protocolVersion, uint32_t maxMessageSize) {
    // Dropped first, so a failure leaves no stale message. An empty list also returns an empty
    // text; HasMessage tells it from success.
    DropMessage();
    if (commands.empty()) return {};
    // Summed in 64 bits, so a 32-bit total cannot wrap and pass the limit check.
    uint64_t length = HeaderSize(protocolVersion);
    uint64_t response = kResponseHeaderSize;
    for (const auto& c : commands) {
        length += c->RequestSize();
        response += c->ResponseSize();
    }
    if (length > maxMessageSize)
        return strprintf("Message to send too big: %lu bytes", static_cast<unsigned long>(length));
    if (response > maxMessageSize)
        return strprintf("Response message will be too big for the target bridge: %lu bytes",
                         static_cast<unsigned long>(response));
    message.assign(length, 0);
    const CCmd& first = *commands.front();
    // The first command's owner decides the byte order of the whole header.
    const bool swapped = first.owner->Swapped();
    uint8_t* p = message.data();
    p[0] = swapped ? 'C' : 'B';
    p[1] = swapped ? 'B' : 'C';
    // 0x1234 is stored as 34 12, or as 12 34 when swapped.
    auto put16 = [&](uint8_t* at, uint16_t v) {
        at[swapped ? 0 : 1] = uint8_t(v >> 8);
        at[swapped ? 1 : 0] = uint8_t(v);
    };
    auto put32 = [&](uint8_t* at, uint32_t v) {
        put16(at + (swapped ? 0 : 2), uint16_t(v >> 16));
        put16(at + (swapped ? 2 : 0), uint16_t(v));
    };
    put32(p + 4, static_cast<uint32_t>(length));
    // From version 3 on the time-out takes 32 bits in milliseconds. Before, it takes 16 bits in
    // units of 10 ms: 1000 gives 100, and 700000 is capped at 65535.
    if (protocolVersion >= 3)
        put32(p + 8, timeout);
    else
        put16(p + 8, static_cast<uint16_t>(std::min<uint32_t>(timeout / 10, 65535)));
    uint32_t at = HeaderSize(protocolVersion);
    for (const auto& c : commands) {
        c->Serialize(p + at);
        at += c->RequestSize();
    }
    return {};
}

std::string CCmdList::Describe() const {
    std::string text;
    for (const auto& c : commands) {
        if (!text.empty()) text += "\r\n";
        text += c->Describe();
        if (text.size() >= kDescribeLimit) {
            text.resize(kDescribeLimit);
            break;
        }
    }
    return text;
}

CCmdArray::CCmdArray() { SetSize(kInitialCapacity); }

CCmdArray::~CCmdArray() { DeleteAll(); }

void CCmdArray::DeleteAll() {
    for (Slot& s : slots_) {
        delete s.list;
        s.list = nullptr;
    }
    RebuildFreeList();
}

CCmdList* CCmdArray::Get(int group) const {
    if (group < 1 || group > Capacity()) return nullptr;
    CCmdList* list = slots_[group - 1].list;
    return list && !list->freed ? list : nullptr;
}

int CCmdArray::Create(platform::WindowHandle window, platform::UINT message) {
    if (firstFree_ < 0) {
        if (used_ >= Capacity()) {
            SetSize(Capacity() + kGrowth);
        } else {
            RebuildFreeList();
            if (firstFree_ < 0) SetSize(Capacity() + kGrowth);
        }
    }
    const int slot = firstFree_;
    Slot& s = slots_[slot];
    firstFree_ = s.nextFree;
    s.nextFree = -1;
    // A freed list is reused, so its old commands, id counter and time-out must go first.
    if (s.list) {
        s.list->Clear();
        s.list->freed = 0;
    } else {
        s.list = new CCmdList();
        ++allocated_;
    }
    s.list->cyclic = 0;
    ++used_;
    s.list->notifyWindow = window;
    s.list->notifyMessage = message;
    s.list->groupId = static_cast<uint32_t>(slot + 1);
    return slot + 1;
}

bool CCmdArray::Destroy(int group, const CCmdList* busy) {
    CCmdList* list = Get(group);
    if (!list) return false;
    list->freed = 1;
    list->cyclic = 0;
    slots_[group - 1].nextFree = firstFree_;
    firstFree_ = group - 1;
    --used_;
    Trim(busy);
    return true;
}

void CCmdArray::Trim(const CCmdList* busy) {
    // With 25 lists allocated and 10 used, 15 are idle and 5 are surplus. The walk skips the first
    // ten chain links, then visits at most 5 slots.
    int surplus = (allocated_ - used_) - kSpareLists;
    if (surplus <= 0) return;
    int at = firstFree_;
    for (int i = 0; i < kSpareLists && at >= 0; ++i) at = slots_[at].nextFree;
    for (; surplus > 0 && at >= 0; --surplus) {
        Slot& s = slots_[at];
        if (s.list && s.list->freed && s.list != busy) {
            delete s.list;
            s.list = nullptr;
            --allocated_;
        }
        at = s.nextFree;
    }
}

void CCmdArray::RebuildFreeList() {
    used_ = 0;
    allocated_ = 0;
    std::vector<int> freedSlots, emptySlots;
    for (int i = 0; i < Capacity(); ++i) {
        CCmdList* list = slots_[i].list;
        if (list) {
            ++allocated_;
            if (list->freed)
                freedSlots.push_back(i);
            else
                ++used_;
        } else {
            emptySlots.push_back(i);
        }
    }
    // Slots that still own a list come first, so Create reuses lists before it allocates new ones.
    freedSlots.insert(freedSlots.end(), emptySlots.begin(), emptySlots.end());
    firstFree_ = freedSlots.empty() ? -1 : freedSlots.front();
    for (size_t i = 0; i < freedSlots.size(); ++i)
        slots_[freedSlots[i]].nextFree = i + 1 < freedSlots.size() ? freedSlots[i + 1] : -1;
    for (int i = 0; i < Capacity(); ++i)
        if (slots_[i].list && !slots_[i].list->freed) slots_[i].nextFree = -1;
}

void CCmdArray::SetSize(int capacity) {
    int highest = -1;
    for (int i = 0; i < Capacity(); ++i)
        if (slots_[i].list && !slots_[i].list->freed) highest = i;
    // A live group is never cut off: with group 57 live, a request for 50 becomes 57. Above that
    // only freed or empty slots remain.
    capacity = std::max(capacity, highest + 1);
    for (int i = capacity; i < Capacity(); ++i) delete slots_[i].list;
    slots_.resize(capacity);
    RebuildFreeList();
}
