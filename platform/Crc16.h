#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

// CRC-16, initial value 0xFFFF, reflected polynomial 0xA001, no final XOR. Modbus RTU frames,
// archive files, debug-information signatures and the assembler's image all use it.
uint16_t Crc16Modbus(const void* data, size_t length, uint16_t crc = 0xFFFF);

}  // namespace platform

using platform::Crc16Modbus;
