#pragma once
// The motor page without its window: the motor GUID in its text form and back, the write of a cell
// that needs a longer reply time-out than the channel's, and the page's scaled fields.
#include <array>
#include <cstdint>
#include <string>

class CTesk;

namespace device {

using MotorGuid = std::array<uint8_t, 16>;

// The identifier offline drives follow when they have no motor GUID of their own.
inline constexpr const char* kOfflineMotorGuid = "4adba9a8-8eb1-4ceb-9b44-db306fdbad84";

// The standard text form (8-4-4-4-12 hexadecimal digits, either case, without braces) in the
// platform's GUID layout: the first three groups little-endian, the last two as written.
bool GuidFromText(const std::string& text, MotorGuid* guid);
// Lower-case text form of a GUID.
std::string GuidToText(const MotorGuid& guid);

// The sensor code's write waits this long for the drive, which checks the sensor before it answers.
inline constexpr uint32_t kSensorCodeReplyTimeoutMs = 3000;

// Writes the cell with a reply time-out of at least `timeoutMs` on the current channel, and gives
// the channel its own time-out back afterwards, whatever the write gave; the write's result.
int WriteValueWithReplyTimeout(CTesk& device, const char* cell, uint32_t value, uint32_t timeoutMs);

}  // namespace device
