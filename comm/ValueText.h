#pragma once
// Value texts of parameters files, and the names of the bus types.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Bytes of a value text (leading blanks ignored):
//  - empty: 0 as a 32-bit little-endian value (4 bytes);
//  - from an apostrophe on: the characters with every apostrophe removed (none left: one zero byte);
//  - "0x" and hex digits: one byte per pair, first pair first (text length / 2 - 1 bytes);
//  - otherwise an unsigned, else signed, decimal as a 32-bit little-endian value.
// Writes at most `size` bytes into `buffer` and returns the length the text needs.
uint32_t ParseValueText(std::string_view text, void* buffer, uint32_t size);
// The whole value, as long as the text needs.
std::vector<uint8_t> ParseValueText(std::string_view text);

// A UUID in the 8-4-4-4-12 hex form (no braces) into 16 bytes in the platform's memory layout: the
// first three fields little-endian, the last eight bytes in text order. False, and 16 zero bytes,
// when the text is not one.
bool ParseUuidText(std::string_view text, uint8_t out[16]);
// Its inverse: 16 bytes in that layout as 36 lower-case characters in the 8-4-4-4-12 form.
std::string FormatUuidText(const uint8_t in[16]);

// 1 Modbus, 2 CANopen, 3 Profibus, 4 Ethercat; empty for any other type.
std::string BusTypeName(int busType);
std::string BusTypeShortName(int busType);
