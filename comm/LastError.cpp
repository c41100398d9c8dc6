#include "comm/LastError.h"

void CLastError::Set(int code, std::string text) {
    if (text.size() > kMaxText) text.resize(kMaxText);
    std::lock_guard lock(mutex_);
    code_ = code;
    text_ = std::move(text);
}

void CLastError::SetCode(int code) {
    std::lock_guard lock(mutex_);
    code_ = code;
}

void CLastError::Clear() { Set(0, {}); }

int CLastError::Code() const {
    std::lock_guard lock(mutex_);
    return code_;
}

std::string CLastError::Text() const {
    std::lock_guard lock(mutex_);
    return text_;
}

CLastError::Snapshot CLastError::Get() const {
    std::lock_guard lock(mutex_);
    return {code_, text_};
}

void CLastError::Restore(const Snapshot& snapshot) { Set(snapshot.code, snapshot.text); }
