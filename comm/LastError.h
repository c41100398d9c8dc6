#pragma once
#include <cstdint>
#include <mutex>
#include <string>

// The communication core's last error: a signed code (0 none) and a text of at most 255
// characters. Every failing operation of the core and of its channels fills it; the facade clears
// it before each call. Guarded, since the cyclic reader, the node guard and the transfer threads
// fail on their own threads too.
class CLastError {
public:
    static constexpr size_t kMaxText = 255;

    // Shared: one code and text for all threads. PerThread: each thread sees only what it stored
    // itself, so a synchronous call reads its own failure even while worker threads fail too.
    enum class Scope { Shared, PerThread };
    explicit CLastError(Scope scope = Scope::Shared);
    ~CLastError();
    CLastError(const CLastError&) = delete;
    CLastError& operator=(const CLastError&) = delete;

    void Set(int code, std::string text);
    void SetCode(int code);
    void Clear();
    int Code() const;
    std::string Text() const;

    struct Snapshot {
        int code = 0;
        std::string text;
        bool operator==(const Snapshot&) const = default;
    };
    Snapshot Get() const;
    void Restore(const Snapshot& snapshot);

private:
    Snapshot* ThreadSlot() const;

    Scope scope_;
    uint64_t id_;
    mutable std::mutex mutex_;
    int code_ = 0;
    std::string text_;
};
