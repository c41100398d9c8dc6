#pragma once
// A cyclic notification carries the address of the cell it announces, and one window takes the
// notifications of every group of a device. A notification still queued when its group is destroyed
// must not reach the cell, which its owner may free right after: groups enter their cells here while
// they may notify them, and the window asks before it touches one.
#include "platform/Messages.h"

namespace notify_targets {

// Counted: a cell may be in several groups of one window.
void Enter(platform::WindowHandle window, const void* target);
void Leave(platform::WindowHandle window, const void* target);
bool IsLive(platform::WindowHandle window, const void* target);

}  // namespace notify_targets

// An entry that leaves with its owner; empty when there is no window or no target.
class CNotifyTargetEntry {
public:
    CNotifyTargetEntry() = default;
    CNotifyTargetEntry(platform::WindowHandle window, const void* target);
    CNotifyTargetEntry(const CNotifyTargetEntry&) = delete;
    CNotifyTargetEntry& operator=(const CNotifyTargetEntry&) = delete;
    ~CNotifyTargetEntry() { Reset(); }
    void Set(platform::WindowHandle window, const void* target);
    void Reset();

private:
    platform::WindowHandle window_;
    const void* target_ = nullptr;
};
