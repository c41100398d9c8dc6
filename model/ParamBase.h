#pragma once
#include <atomic>
#include <cstdint>

// Read status of a parameter cell. Only kStatusValid marks a value that may be shown or compared.
enum : uint8_t {
    kStatusValid = 0,
    kStatusMissing = 1,  // the cell does not exist in the device's dictionary
    kStatusReadError = 2,
    kStatusNotRead = 3,
};

// Base of every parameter cell. The status is written by the cyclic-read thread and by the
// user-interface thread, so it is an atomic byte: a reader never sees a torn or stale-forever value.
class CParamBase {
public:
    CParamBase() = default;
    CParamBase(const CParamBase& other) : m_status(other.GetStatus()) {}
    CParamBase& operator=(const CParamBase& other) {
        SetStatus(other.GetStatus());
        return *this;
    }
    virtual ~CParamBase() = default;

    uint8_t GetStatus() const { return m_status.load(std::memory_order_acquire); }
    void SetStatus(uint8_t status) { m_status.store(status, std::memory_order_release); }
    bool IsValid() const { return GetStatus() == kStatusValid; }

private:
    std::atomic<uint8_t> m_status{kStatusNotRead};
};
