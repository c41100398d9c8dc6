#pragma once
// Random identifiers in the 16-byte GUID layout of the platform the files come from.
#include <array>
#include <cstdint>

namespace platform {

// A version-4 GUID from the kernel's random source, in memory layout: Data1 to Data3 little-endian,
// so the version nibble sits in byte 7 and the variant bits in byte 8.
std::array<uint8_t, 16> NewGuid();

}  // namespace platform
