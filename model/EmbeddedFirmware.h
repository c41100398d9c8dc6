#pragma once
// The firmware image that a firmware file or a device description carries inside an XML text: the
// element FIRMWARE holds Base64 of a u32 little-endian length followed by a zlib stream of the image.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace model {

// An announced image larger than this is refused before anything is allocated.
inline constexpr uint32_t kMaxEmbeddedImageBytes = 64u * 1024 * 1024;

// Results besides 0 and zlib's own codes.
inline constexpr int kEmbeddedNoStartTag = 16;
inline constexpr int kEmbeddedNoEndTag = 17;
inline constexpr int kEmbeddedCorrupted = -3;  // no data, under 4 bytes, or a length that does not match
inline constexpr int kEmbeddedTooLarge = -4;   // announced length above kMaxEmbeddedImageBytes

// 0 with the image, or 16, 17, a zlib code, kEmbeddedCorrupted or kEmbeddedTooLarge with image empty.
// The text is not changed.
int ExtractEmbeddedFirmware(std::string_view xmlText, std::vector<uint8_t>& image);

}  // namespace model
