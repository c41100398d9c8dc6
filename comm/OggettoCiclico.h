#pragma once
// The cyclic table's entries and the blocks the cyclic-read thread executes.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Messages.h"

class CParamDw;

// What a registration asks of the cyclic reader.
struct CyclicRecord {
    uint32_t rateSelectedMs = 0;
    uint32_t rateNotSelectedMs = 0;
    uint16_t notifyMessage = 0;
    platform::WindowHandle notifyWindow;
    void* target = nullptr;  // posted as the notification's parameter
};

// Flags of `_ITEMCICLICO::flags`.
inline constexpr uint8_t kCyclicNotNotified = 0x01;
inline constexpr uint8_t kCyclicWrite = 0x02;

struct _ITEMCICLICO {
    uint8_t nodeId = 0;
    uint32_t channel = 0;
    void* target = nullptr;
    uint32_t itemId = 0;
    std::string name;
    uint16_t modbusAddress = 0;
    bool hasModbusAddress = false;
    void* value = nullptr;
    uint32_t valueSize = 4;
    CParamDw* param = nullptr;
    uint8_t size = 0;  // the cell's dictionary size
    uint8_t flags = 0;
    uint8_t signRule = 0;
    uint8_t references = 0;  // 0: free entry
    uint64_t dueMs = 0;      // since the core's start
    uint32_t rateSelectedMs = 0;
    uint32_t rateNotSelectedMs = 0;
    uint16_t notifyMessage = 0;
    platform::WindowHandle notifyWindow;

    bool InUse() const { return references != 0; }
    bool IsWrite() const { return (flags & kCyclicWrite) != 0; }
    uint32_t CurrentValue() const;
    void StoreValue(uint32_t value) const;
};

class COggettoCiclico {
public:
    virtual ~COggettoCiclico() = default;

    uint8_t nodeId = 0;
    uint32_t channel = 0;
    uint16_t start = 0;
    uint8_t byteCount = 0;
    uint8_t write = 0;
    uint64_t dueMs = 0;
    uint32_t rateSelectedMs = 0;
    uint32_t rateNotSelectedMs = 0;
    std::vector<_ITEMCICLICO*> entries;
};
