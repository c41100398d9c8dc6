/*
 * Keeps the variables of a read group in reusable slots and keeps the notification targets in step
 * with them. AddItem, SetCell, RemoveItem and Clear tell notify_targets which parameter cell a
 * window starts or stops following. Load and Store move one value between 32 bits and either the
 * parameter cell or the caller's buffer.
 */
#include "comm/Group.h"

#include <algorithm>
#include <cstring>

#include "comm/NotifyTargets.h"
#include "model/ParamDw.h"
#include "model/Vocabolario.h"

// A value of `size` bytes widened to 32 bits: sign rule 0 zero-extends, the others sign-extend.
uint32_t WidenGroupValue(uint32_t value, uint32_t size, uint8_t signRule) {
    const bool extend = signRule != 0;
    switch (size) {
    case 1: return extend ? static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(value))) : value & 0xFF;
    case 2: return extend ? static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(value))) : value & 0xFFFF;
    case 3: {
        value &= 0xFFFFFF;
        return extend && (value & 0x800000) ? value | 0xFF000000u : value;
    }
    default: return value;
    }
}

uint32_t _Variable::Load() const {
    if (param) return param->GetValue();
    uint32_t raw = 0;
    // The low bytes are copied first and widened after, on a little-endian host: a signed 2-byte
    // FE FF becomes 0x0000FFFE, then 0xFFFFFFFE.
    std::memcpy(&raw, value, std::min<uint32_t>(size, 4));
    return WidenGroupValue(raw, size, item ? item->SignMode() : 0);
}

void _Variable::Store(uint32_t v) const {
    if (param) {
        param->SetValue(v);
        return;
    }
    if (value) std::memcpy(value, &v, std::min<uint32_t>(size, 4));
}

void _Variable::SetResult(int result, uint32_t transferred) const {
    if (status) *status = result;
    if (sizeOut) *sizeOut = transferred;
    if (param) param->SetStatus(result == 0 ? kStatusValid : kStatusReadError);
}

CGroup::~CGroup() { Clear(); }

const void* CGroup::NotifiedCell(const _Variable& variable) const {
    return variable.item && notifyMessage != 0 ? variable.param : nullptr;
}

int CGroup::AddItem(const _Variable& variable) {
    if (itemCount >= kCapacity) return -1;
    // A freed slot is refilled before the vector grows, which is why itemCount and not
    // items.size() is held against kCapacity.
    size_t slot = 0;
    while (slot < items.size() && items[slot].item) ++slot;
    if (slot == items.size())
        items.push_back(variable);
    else
        items[slot] = variable;
    ++itemCount;
    notify_targets::Enter(notifyWindow, NotifiedCell(variable));
    return static_cast<int>(slot);
}

bool CGroup::RemoveItem(int slot) {
    if (slot < 0 || slot >= static_cast<int>(items.size()) || !items[slot].item) return false;
    // Leave needs the param that the next line wipes. The emptied slot stays in the vector so that
    // the other slot indexes remain valid.
    notify_targets::Leave(notifyWindow, NotifiedCell(items[slot]));
    items[slot] = _Variable{};
    --itemCount;
    return true;
}

void CGroup::SetCell(int slot, CParamDw* cell) {
    // A slot outside the vector, a negative one included, throws std::out_of_range here.
    _Variable& variable = items.at(static_cast<size_t>(slot));
    notify_targets::Leave(notifyWindow, NotifiedCell(variable));
    variable.param = cell;
    notify_targets::Enter(notifyWindow, NotifiedCell(variable));
}

void CGroup::Clear() {
    for (const _Variable& variable : items) notify_targets::Leave(notifyWindow, NotifiedCell(variable));
    items.clear();
    itemCount = 0;
}

// ---------------------------------------------------------------------------------------------
