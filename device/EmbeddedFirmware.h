#pragma once
// The firmware image that a firmware file or a device description carries inside an XML text, as the
// device object hands it out. The extraction itself is the model's.
#include <cstdint>
#include <vector>

#include "model/EmbeddedFirmware.h"

using model::ExtractEmbeddedFirmware;

// Result codes besides 0 and zlib's own codes.
inline constexpr int kFirmwareNoStartTag = model::kEmbeddedNoStartTag;
inline constexpr int kFirmwareNoEndTag = model::kEmbeddedNoEndTag;
inline constexpr int kFirmwareCorrupted = model::kEmbeddedCorrupted;  // no data, under 4 bytes, another size
inline constexpr int kFirmwareTooLarge = model::kEmbeddedTooLarge;    // announced above the cap
inline constexpr uint32_t kMaxEmbeddedFirmwareSize = model::kMaxEmbeddedImageBytes;

// The image of the FIRMWARE element in the first `length` bytes of the text: 0 and the image, else a
// code with `data` empty. The text is not changed.
int ReadEmbeddedFirmware(const char* xmlText, uint32_t length, std::vector<uint8_t>& data);
