/*
 * Computes the checksum one byte at a time from a 256-entry table that is built at compile time.
 */
#include "platform/Crc16.h"

#include <array>

namespace platform {
namespace {

constexpr std::array<uint16_t, 256> makeTable() {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
        table[i] = crc;
    }
    return table;
}

constexpr auto kTable = makeTable();

}  // namespace

// Passing an earlier result as crc continues it over the next block; length 0 returns crc
// unchanged. One zero byte from 0xFFFF gives 0x00FF ^ kTable[0xFF] = 0x40BF.
uint16_t Crc16Modbus(const void* data, size_t length, uint16_t crc) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < length; ++i) crc = static_cast<uint16_t>((crc >> 8) ^ kTable[(crc ^ bytes[i]) & 0xFF]);
    return crc;
}

}  // namespace platform
