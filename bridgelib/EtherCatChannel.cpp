/*
 * Keeps the bookkeeping of groups and variables in memory, with slot positions serving as the
 * numbers given to callers. FindGroup and FindVariable check those numbers for the other methods.
 * Removal empties a slot instead of closing the gap, so the remaining numbers stay valid, and the
 * next addition fills the lowest free slot.
 */
#include "bridgelib/EtherCatChannel.h"

#include "platform/StrPrintf.h"

namespace tavrix {

CEtherCatChannel::~CEtherCatChannel() {
    // A virtual call from the base destructor would no longer reach this class's Logout, so it is
    // made here.
    if (IsLoggedIn()) Logout(lastError_);
    GroupRemoveAll();
}

CEtherCatChannel::Group* CEtherCatChannel::FindGroup(int32_t group) {
    if (group < 0 || static_cast<size_t>(group) >= groups_.size()) return nullptr;
    return groups_[static_cast<size_t>(group)].get();
}

// Accepts a null group, so the result of FindGroup can be passed straight in. The pointer returned
// points into the vector and must not be kept across a VariableAdd, which may move the elements.
CEtherCatChannel::Variable* CEtherCatChannel::FindVariable(Group* group, int32_t variable) {
    if (!group || variable < 0 || static_cast<size_t>(variable) >= group->variables.size()) return nullptr;
    Variable& v = group->variables[static_cast<size_t>(variable)];
    return v.index == 0xFFFFFFFFu ? nullptr : &v;
}

bool CEtherCatChannel::IsGroupValid(int32_t group) { return FindGroup(group) != nullptr; }

int32_t CEtherCatChannel::GroupCreate(TavrixGroupCallback callback, void* context) {
    // With groups 0, 1 and 2 and group 1 removed, the search stops at 1 and the new group gets
    // that number again.
    size_t slot = 0;
    while (slot < groups_.size() && groups_[slot]) ++slot;
    if (slot == groups_.size()) groups_.emplace_back();
    auto group = std::make_unique<Group>();
    group->number = static_cast<int32_t>(slot);
    group->callback = callback;
    group->context = context;
    groups_[slot] = std::move(group);
    // Counted last, so a failed allocation above leaves the count right and at most an empty slot,
    // which the next call reuses.
    ++groupCount_;
    return static_cast<int32_t>(slot);
}

int32_t CEtherCatChannel::GroupRemove(int32_t group) {
    // Removing a group that does not exist counts as success.
    if (!FindGroup(group)) return 0;
    groups_[static_cast<size_t>(group)].reset();
    --groupCount_;
    return 0;
}

int32_t CEtherCatChannel::GroupRemoveAll() {
    groups_.clear();
    groupCount_ = 0;
    return 0;
}

int32_t CEtherCatChannel::VariableAdd(int32_t group, const char* address, int direction, void* buffer, int size,
                                      uint32_t* status, int*) {
    Group* g = FindGroup(group);
    // Success returns a slot number from 0 upwards, so errors here are negative. VariableSet,
    // VariableGet and VariableRemove return 0 on success and use positive codes.
    if (!g) return -11;
    // Tests the used slots, not the vector's size, which also includes emptied ones.
    if (g->count >= kMaxVariables) return -1;
    uint32_t index = 0, subindex = 0;
    if (!ParseAddress(address, index, subindex)) return -2;
    size_t slot = 0;
    while (slot < g->variables.size() && g->variables[slot].index != 0xFFFFFFFFu) ++slot;
    if (slot == g->variables.size()) g->variables.emplace_back();
    g->variables[slot] = Variable{index, subindex, direction, buffer, size, status};
    ++g->count;
    return static_cast<int32_t>(slot);
}

int32_t CEtherCatChannel::VariableSet(int32_t group, int32_t variable, int direction, void* buffer, int size,
                                      uint32_t* status, int*) {
    Group* g = FindGroup(group);
    if (!g) return 11;
    Variable* v = FindVariable(g, variable);
    if (!v) return 10;
    v->direction = direction;
    v->buffer = buffer;
    v->size = size;
    v->status = status;
    return 0;
}

int32_t CEtherCatChannel::VariableGet(int32_t group, int32_t variable, std::string& address, int* direction,
                                      void** buffer, int* size) {
    Group* g = FindGroup(group);
    if (!g) return 11;
    Variable* v = FindVariable(g, variable);
    if (!v) return 10;
    // Both parts are written in hexadecimal without a prefix: index 0x6041 with subindex 0 gives
    // "6041.0".
    address = strprintf("%x.%x", v->index, v->subindex);
    if (direction) *direction = v->direction;
    if (buffer) *buffer = v->buffer;
    if (size) *size = v->size;
    return 0;
}

int32_t CEtherCatChannel::VariableRemove(int32_t group, int32_t variable) {
    Group* g = FindGroup(group);
    if (!g) return 11;
    if (Variable* v = FindVariable(g, variable)) {
        *v = Variable{};
        --g->count;
    }
    return 0;
}

int32_t CEtherCatChannel::VariableRemoveAll(int32_t group) {
    Group* g = FindGroup(group);
    if (!g) return 11;
    g->variables.clear();
    g->count = 0;
    return 0;
}

int32_t CEtherCatChannel::VariableGetCount(int32_t group) {
    Group* g = FindGroup(group);
    return g ? g->count : -11;
}

int32_t CEtherCatChannel::VariableGetMaxCount(int32_t group) { return FindGroup(group) ? kMaxVariables : -11; }

}  // namespace tavrix
