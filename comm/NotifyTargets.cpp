/*
 * Keeps a process-wide count for each pair of window and target address, guarded by one mutex.
 * Enter and Leave raise and lower the count, and IsLive tells whether the pair still has one.
 * CNotifyTargetEntry pairs its Enter with a Leave through Set, Reset and the destructor.
 */
#include "comm/NotifyTargets.h"

#include <map>
#include <mutex>
#include <utility>

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::pair<uint64_t, const void*>, int> counts;
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

namespace notify_targets {

void Enter(platform::WindowHandle window, const void* target) {
    if (!window || !target) return;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    ++r.counts[{window.value(), target}];
}

void Leave(platform::WindowHandle window, const void* target) {
    if (!window || !target) return;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.counts.find({window.value(), target});
    // A target entered twice stays live after the first Leave (2 to 1) and goes with the second.
    if (it != r.counts.end() && --it->second <= 0) r.counts.erase(it);
}

bool IsLive(platform::WindowHandle window, const void* target) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.counts.contains({window.value(), target});
}

}  // namespace notify_targets

CNotifyTargetEntry::CNotifyTargetEntry(platform::WindowHandle window, const void* target)
    : window_(window), target_(window ? target : nullptr) {
    notify_targets::Enter(window_, target_);
}

void CNotifyTargetEntry::Set(platform::WindowHandle window, const void* target) {
    Reset();
    window_ = window;
    target_ = window ? target : nullptr;
    notify_targets::Enter(window_, target_);
}

void CNotifyTargetEntry::Reset() {
    notify_targets::Leave(window_, target_);
    // With a null target a second Reset, such as the destructor's, does nothing, so another
    // owner's count is not lowered.
    target_ = nullptr;
}
