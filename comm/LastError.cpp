#include "comm/LastError.h"

#include <atomic>
#include <unordered_map>

namespace {
// Instances are told apart by a serial number, never by address: a new holder at the address of a
// destroyed one must not inherit its texts.
std::atomic<uint64_t> g_nextId{1};
thread_local std::unordered_map<uint64_t, CLastError::Snapshot> t_slots;
}  // namespace

CLastError::CLastError(Scope scope) : scope_(scope), id_(g_nextId.fetch_add(1)) {}

CLastError::~CLastError() { t_slots.erase(id_); }

CLastError::Snapshot* CLastError::ThreadSlot() const { return scope_ == Scope::PerThread ? &t_slots[id_] : nullptr; }

void CLastError::Set(int code, std::string text) {
    if (text.size() > kMaxText) text.resize(kMaxText);
    if (Snapshot* slot = ThreadSlot()) {
        slot->code = code;
        slot->text = std::move(text);
        return;
    }
    std::lock_guard lock(mutex_);
    code_ = code;
    text_ = std::move(text);
}

void CLastError::SetCode(int code) {
    if (Snapshot* slot = ThreadSlot()) {
        slot->code = code;
        return;
    }
    std::lock_guard lock(mutex_);
    code_ = code;
}

void CLastError::Clear() { Set(0, {}); }

int CLastError::Code() const { return Get().code; }

std::string CLastError::Text() const { return Get().text; }

CLastError::Snapshot CLastError::Get() const {
    if (Snapshot* slot = ThreadSlot()) return *slot;
    std::lock_guard lock(mutex_);
    return {code_, text_};
}

void CLastError::Restore(const Snapshot& snapshot) { Set(snapshot.code, snapshot.text); }
