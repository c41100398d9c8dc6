#pragma once
// The value texts of a watch row: a value in its row's display format, and a typed text back to the
// bytes that go to the drive. Values are `size` bytes, multi-byte numbers in the host's order.
#include <cstdint>
#include <string>
#include <vector>

enum WatchFormat : int { kWatchDec = 0, kWatchHex = 1, kWatchBin = 2, kWatchString = 3 };

// The value as the row shows it; empty where the format has no text for the type or size.
std::string FormatWatchValue(const std::string& typeText, int format, const std::vector<uint8_t>& value);

// The whole text (blanks removed) must be a number in the row's format that fits the variable;
// else false with "Invalid value '%s' for %s" (the text, the type) and no bytes.
bool ParseWatchValue(const std::string& text, const std::string& typeText, int format, uint32_t size,
                     std::vector<uint8_t>* bytes, std::string* error);
