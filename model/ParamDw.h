#pragma once
#include <atomic>
#include <cstdint>

#include "model/ParamBase.h"

// The 32-bit parameter cell. A cyclic group stores the value from its own thread and then posts
// the notification; every word is atomic with release stores and acquire loads, so whoever handles
// the notification sees the value stored before it was posted.
class CParamDw : public CParamBase {
public:
    CParamDw() = default;
    CParamDw(const CParamDw& other);
    CParamDw& operator=(const CParamDw& other);
    ~CParamDw() override = default;

    // Raw value: 1- and 2-byte cells arrive sign- or zero-extended.
    uint32_t GetValue() const { return m_value.load(std::memory_order_acquire); }
    int32_t GetSignedValue() const { return static_cast<int32_t>(GetValue()); }
    void SetValue(uint32_t value) { m_value.store(value, std::memory_order_release); }

    // User code of the cyclic item that fills this cell (0 = none).
    uint32_t GetNotifyCode() const { return m_notifyCode.load(std::memory_order_acquire); }
    void SetNotifyCode(uint32_t code) { m_notifyCode.store(code, std::memory_order_release); }

    // Size-and-sign byte: bit 0 signed, bits 1-7 the size in bytes.
    uint8_t GetSizeSign() const { return m_sizeSign.load(std::memory_order_acquire); }
    void SetSizeSign(uint8_t sizeSign) { m_sizeSign.store(sizeSign, std::memory_order_release); }
    void SetSizeSign(uint32_t sizeBytes, bool isSigned);
    uint32_t GetSize() const { return GetSizeSign() >> 1; }
    bool IsSigned() const { return (GetSizeSign() & 1) != 0; }

private:
    std::atomic<uint32_t> m_value{0};
    std::atomic<uint32_t> m_notifyCode{0};
    std::atomic<uint8_t> m_sizeSign{0};
};
