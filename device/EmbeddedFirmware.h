#pragma once
// The firmware image that a firmware file or a device description carries inside an XML text: the
// FIRMWARE element's Base64 content is a little-endian 32-bit size followed by a zlib stream.
#include <cstdint>
#include <string_view>
#include <vector>

// Result codes besides 0 and zlib's own (negative) codes.
inline constexpr int kFirmwareNoStartTag = 16;
inline constexpr int kFirmwareNoEndTag = 17;
inline constexpr int kFirmwareNoData = 20;        // fewer than 4 decoded bytes
inline constexpr int kFirmwareTooLarge = 21;      // the announced size is 0 or above the cap
inline constexpr int kFirmwareSizeMismatch = 22;  // the stream inflates to another size

// Largest image an XML firmware text may announce.
inline constexpr uint32_t kMaxEmbeddedFirmwareSize = 64u * 1024 * 1024;

// The image of the text's FIRMWARE element into `data`; 0 on success, else a code above (data empty).
// The text is not changed.
int ExtractEmbeddedFirmware(std::string_view xmlText, std::vector<uint8_t>& data);
// The same over the first `length` bytes of the text.
int ReadEmbeddedFirmware(const char* xmlText, uint32_t length, std::vector<uint8_t>& data);
