// The bridge library's groups as the core's groups: the library runs them on its executor; the cells
// of the device object take their values in the core's callback.
#include "comm/Group.h"
#include "comm/LastError.h"
#include "comm/Main.h"
#include "comm/Tavrix.h"
#include "model/ParamBase.h"
#include "model/ParamDw.h"

namespace {

// Both refusals are decided from the dictionary item alone, before the lock is taken or the
// library is called.
constexpr int kNotWritable = -309;
constexpr int kNotReadable = -308;

// The dictionary's size when it fits the requested one and the value is plain or signed.
uint32_t VariableSize(const _CELLITEM* item, uint32_t requested) {
    // With 4 bytes requested, a 2-byte item of sign mode 0 or 1 gives 2. The same item with sign
    // mode 2 gives 4, and so does an item of size 0 or 8.
    if (item->size >= 1 && item->size <= requested && item->SignMode() <= 1) return item->size;
    return requested;
}

}  // namespace

// DllGroupCallback holds the same mutex for its whole pass, so once this returns no pass touches
// the cells, and later passes skip the null targets. The variables themselves stay, because the
// library still has the addresses of their buffers.
void CTavrix::ReleaseCells(CGroupBridge& record) {
    std::lock_guard lock(record.mutex);
    for (auto& variable : record.variables) {
        variable->target = nullptr;
        variable->notifyEntry.Reset();
    }
}

// Callers hold calls_. The pointer lasts until the group is erased from groups_.
CGroupBridge* CTavrix::FindGroup(int group) {
    auto it = groups_.find(group);
    return it == groups_.end() ? nullptr : it->second.get();
}

int CTavrix::OwnGroupCreate(platform::WindowHandle window, platform::UINT message) {
    std::lock_guard lock(calls_);
    if (!bound_) return kNotLoaded;
    auto record = std::make_unique<CGroupBridge>();
    record->window = window;
    record->message = message;
    // The record's address becomes the callback's context. Moving the unique_ptr into the map
    // leaves the record where it is; a refused group frees it on return.
    const int group = fn_.GroupCreate(handle_, &CMain::DllGroupCallback, record.get());
    if (group < 0) return group;
    groups_[group] = std::move(record);
    lastGroup_ = group;
    return group;
}

int CTavrix::OwnGroupDestroy(int group) {
    std::lock_guard lock(calls_);
    if (!bound_) return kNotLoaded;
    fn_.GroupStop(handle_, group);
    const int result = fn_.GroupRemove(handle_, group);
    // A group the library still holds may still call back: its record stays, but its cells are the
    // owner's again and may be freed, so the record lets go of them.
    if (CGroupBridge* record = FindGroup(group)) ReleaseCells(*record);
    // Only a confirmed removal frees the buffers that the library was given.
    if (result == 0) groups_.erase(group);
    if (lastGroup_ == group) lastGroup_ = -1;
    return result;
}

void CTavrix::OwnGroupDestroyAll() {
    std::lock_guard lock(calls_);
    if (!bound_) return;
    for (auto& [id, record] : groups_) ReleaseCells(*record);
    // Without a channel handle there is no library group to remove, so the records go at once.
    // Otherwise they go only when the library reports success.
    if (handle_ == 0 || fn_.GroupRemoveAll(handle_) == 0) groups_.clear();
    lastGroup_ = -1;
}

// The library works directly on the caller's memory here: no CVariableBridge is made, so the
// callback stores nothing for this item.
int CTavrix::OwnGroupAddItem(int group, const _CELLITEM* item, bool write, void* value, uint32_t size, int* status,
                             uint32_t* sizeOut) {
    if (write && !item->IsWritable()) return kNotWritable;
    if (!write && !item->IsReadable()) return kNotReadable;
    std::lock_guard lock(calls_);
    if (!bound_) return kNotLoaded;
    const std::string address = GetItemAddress(item);
    if (address.empty()) return core_ ? core_->Code() : kCellNotFound;
    // Preset to a failure, so that a caller looking before the library has written a result does
    // not see 0.
    if (status) *status = kCellNotFound;
    // The library's result word and length land in the caller's int status and size.
    return fn_.VariableAdd(handle_, group, address.c_str(), write ? 1 : 0, value,
                           static_cast<int>(VariableSize(item, size)), nullptr, reinterpret_cast<uint32_t*>(status),
                           reinterpret_cast<int*>(sizeOut));
}

// The library fills a buffer inside a heap-allocated variable, whose address stays the same when
// the record's vector grows.
int CTavrix::OwnGroupAddCell(int group, const _CELLITEM* item, CParamDw* target, uint32_t size) {
    if (!item->IsReadable()) return kNotReadable;
    std::lock_guard lock(calls_);
    if (!bound_) return kNotLoaded;
    CGroupBridge* record = FindGroup(group);
    if (!record) return CoreResultCode(CoreResult::UnknownGroup);
    const std::string address = GetItemAddress(item);
    if (address.empty()) return core_ ? core_->Code() : kCellNotFound;
    auto variable = std::make_unique<CVariableBridge>();
    variable->target = target;
    variable->size = VariableSize(item, size);
    variable->signRule = item->SignMode();
    // Adding stops the group: the executor is not reading the record meanwhile.
    const int id = fn_.VariableAdd(handle_, group, address.c_str(), 0, &variable->buffer,
                                   static_cast<int>(variable->size), nullptr, &variable->error, nullptr);
    // A refused variable is freed here and the record is unchanged.
    if (id < 0) return id;
    variable->id = id;
    // The entry is what OnCyclicNotify checks before it touches a cell named by a queued message.
    if (record->message != 0) variable->notifyEntry.Set(record->window, target);
    std::lock_guard records(record->mutex);
    record->variables.push_back(std::move(variable));
    return id;
}

bool CTavrix::OwnGroupRemoveItem(int group, int item) {
    std::lock_guard lock(calls_);
    if (!bound_) return false;
    // VariableRemove takes no channel handle, so this channel is made the default first.
    fn_.ChannelDefault(handle_);
    if (fn_.VariableRemove(group, item) != 0) return false;
    if (CGroupBridge* record = FindGroup(group)) {
        // The library has let go of the variable by now, so its buffer can be freed; the mutex
        // keeps a running callback off the vector.
        std::lock_guard records(record->mutex);
        std::erase_if(record->variables, [&](const auto& v) { return v->id == item; });
    }
    return true;
}

int CTavrix::OwnGroupExecute(int group, bool cyclic, int rateMs) {
    // Rate 0 means a single execution: cyclic with 50 passes 50, while cyclic with -5 or a
    // non-cyclic call passes 0.
    return GroupExecute(group, cyclic && rateMs > 0 ? static_cast<uint32_t>(rateMs) : 0);
}

int CTavrix::OwnGroupStop(int group) { return GroupStop(group); }

int CTavrix::OwnGroupClear(int group) {
    std::lock_guard lock(calls_);
    if (!bound_) return kNotLoaded;
    // A group that did not stop keeps its variables, since their buffers may still be in use.
    if (const int stopped = fn_.GroupStop(handle_, group); stopped != 0) return stopped;
    fn_.ChannelDefault(handle_);
    const int result = fn_.VariableRemoveAll(group);
    if (result == 0)
        if (CGroupBridge* record = FindGroup(group)) {
            std::lock_guard records(record->mutex);
            record->variables.clear();
        }
    return result;
}

// Takes only the record's mutex and not calls_, so it can run while another thread is inside a
// library call.
void CMain::DllGroupCallback(uint32_t, uint32_t result, void* context) {
    auto* record = static_cast<CGroupBridge*>(context);
    if (!record) return;
    std::lock_guard lock(record->mutex);
    for (const auto& variable : record->variables) {
        CParamDw* target = variable->target;
        if (!target) continue;
        // A failed execution marks every cell of the group, a failed variable only its own.
        if (result != 0 || variable->error != 0) {
            target->SetStatus(kStatusReadError);
            continue;
        }
        target->SetStatus(kStatusValid);
        const uint32_t value = WidenGroupValue(variable->buffer, variable->size, variable->signRule);
        const bool changed = target->GetValue() != value;
        if (changed) target->SetValue(value);
        // Leaving here keeps `first` set, so a cell that gets a notify code later is still posted
        // once even if its value has not changed.
        if (!record->window || record->message == 0 || target->GetNotifyCode() == 0) continue;
        // Readings of 7, 7 and 9 post for the first and the third.
        if (changed || variable->first)
            platform::postMessage(record->window, record->message, reinterpret_cast<platform::WPARAM>(target), 0);
        variable->first = false;
    }
}
