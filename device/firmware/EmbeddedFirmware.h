#pragma once
// The firmware image that a firmware file or a device description carries inside an XML text: the
// FIRMWARE element's Base64 content is a little-endian 32-bit size followed by a zlib stream. The
// extraction itself lives with the firmware container in model/.
#include <cstdint>
#include <string_view>
#include <vector>

#include "model/EmbeddedFirmware.h"

// Result codes besides 0 and zlib's own (negative) codes.
inline constexpr int kFirmwareNoStartTag = model::kEmbeddedNoStartTag;
inline constexpr int kFirmwareNoEndTag = model::kEmbeddedNoEndTag;
inline constexpr int kFirmwareNoData = model::kEmbeddedCorrupted;        // fewer than 4 decoded bytes, or size 0
inline constexpr int kFirmwareTooLarge = model::kEmbeddedTooLarge;       // the announced size is above the cap
inline constexpr int kFirmwareSizeMismatch = model::kEmbeddedCorrupted;  // the stream inflates to another size
inline constexpr int kFirmwareCorrupted = model::kEmbeddedCorrupted;     // any of these three

// Largest image an XML firmware text may announce.
inline constexpr uint32_t kMaxEmbeddedFirmwareSize = model::kMaxEmbeddedImageBytes;

// The image of the text's FIRMWARE element into `data`; 0 on success, else a code above (data empty).
// The text is not changed.
inline int ExtractEmbeddedFirmware(std::string_view xmlText, std::vector<uint8_t>& data) {
    return model::ExtractEmbeddedFirmware(xmlText, data);
}
// The same over the first `length` bytes of the text.
int ReadEmbeddedFirmware(const char* xmlText, uint32_t length, std::vector<uint8_t>& data);
