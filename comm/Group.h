#pragma once
// A serial read group: up to 50 variables, each a dictionary cell and where its value goes.
#include <cstdint>
#include <vector>

#include "model/Vocabolario.h"
#include "platform/Messages.h"

class CParamDw;

inline constexpr uint32_t kAccessWrite = 1;

// A value of `size` bytes widened to 32 bits: sign rule 0 zero-extends, the others sign-extend.
uint32_t WidenGroupValue(uint32_t value, uint32_t size, uint8_t signRule);

struct _Variable {
    const _CELLITEM* item = nullptr;  // null: free slot
    uint32_t access = 0;              // 1 write, else read
    void* value = nullptr;            // the caller's buffer of `size` bytes (unused with `param`)
    uint32_t size = 0;
    CParamDw* param = nullptr;    // a parameter cell that takes the value and the status
    int* status = nullptr;        // one-shot result of the item
    uint32_t* sizeOut = nullptr;  // one-shot size transferred
    // The device's "ModbusError" value read after an exception (129), 0 when none.
    uint32_t deviceError = 0;

    bool IsWrite() const { return access == kAccessWrite; }
    // The variable's value as 32 bits, extended from its size by the cell's sign rule.
    uint32_t Load() const;
    // Stores a 32-bit value: the low `size` bytes, or the whole value into the parameter cell.
    void Store(uint32_t value) const;
    void SetResult(int result, uint32_t transferred) const;
};

class CGroup {
public:
    static constexpr uint32_t kCapacity = 50;

    CGroup(platform::WindowHandle window, platform::UINT message) : notifyWindow(window), notifyMessage(message) {}
    CGroup(const CGroup&) = delete;
    CGroup& operator=(const CGroup&) = delete;
    virtual ~CGroup();

    // The slot index, or -1 when the group is full.
    int AddItem(const _Variable& variable);
    bool RemoveItem(int slot);
    void Clear();
    // The parameter cell that takes the slot's value (and its notifications).
    void SetCell(int slot, CParamDw* cell);

    uint32_t rateMs = 0;
    platform::WindowHandle notifyWindow;
    platform::UINT notifyMessage = 0;
    std::vector<_Variable> items;
    uint32_t itemCount = 0;

private:
    // The cell a variable's notifications name, null when it has none.
    const void* NotifiedCell(const _Variable& variable) const;
};
