/*
 * Trims values read to an item's size and sign, and records core results as the last error.
 */
#include "comm/Channel.h"

#include "comm/LastError.h"
#include "model/Vocabolario.h"

uint32_t ApplyReadWidth(uint32_t value, const _CELLITEM* item) {
    const uint8_t rule = item->SignMode();
    // Rule 0 zero-extends, 1 sign-extends: 0xFFFE in a 2-byte item gives 0xFFFFFFFE under rule 1.
    // Higher rules keep all bits.
    if (rule >= 2) return value;
    if (item->size == 1) {
        value &= 0xFF;
        if (rule == 1) value = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(value)));
    } else if (item->size == 2) {
        value &= 0xFFFF;
        if (rule == 1) value = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(value)));
    }
    return value;
}

int FailCore(CLastError* error, CoreResult result) {
    if (error) error->Set(CoreResultCode(result), CoreResultText(result));
    return CoreResultCode(result);
}
