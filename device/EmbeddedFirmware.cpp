/*
 * Takes a compressed firmware image out of XML text: it finds the FIRMWARE element, decodes its
 * Base64 content, reads a four-byte size and inflates the rest with zlib. ReadEmbeddedFirmware
 * only adapts a pointer and a length to ExtractEmbeddedFirmware. The caller's vector is emptied
 * first and filled only after the last check.
 */
#include "device/EmbeddedFirmware.h"

#include <zlib.h>

#include <string>

#include "xml/Base64.h"

namespace {

// Left without its ">" so that a tag with attributes matches too.
constexpr std::string_view kStartTag = "<FIRMWARE";
constexpr std::string_view kEndTag = "</FIRMWARE>";

}  // namespace

int ExtractEmbeddedFirmware(std::string_view xmlText, std::vector<uint8_t>& data) {
    data.clear();
    const size_t start = xmlText.find(kStartTag);
    if (start == std::string_view::npos) return kFirmwareNoStartTag;
    // The content starts after the start tag's ">"; a start tag that never closes has no content.
    const size_t close = xmlText.find('>', start + kStartTag.size());
    if (close == std::string_view::npos) return kFirmwareNoEndTag;
    const size_t end = xmlText.find(kEndTag, close + 1);
    if (end == std::string_view::npos) return kFirmwareNoEndTag;

    std::vector<uint8_t> decoded;
    Base64Decode(xmlText.substr(close + 1, end - close - 1), decoded);
    if (decoded.size() < 4) return kFirmwareNoData;
    // The size is stored low byte first: 00 01 00 00 means 256. It is checked against the cap
    // before any memory is reserved for it.
    const uint32_t size = static_cast<uint32_t>(decoded[0]) | (static_cast<uint32_t>(decoded[1]) << 8) |
                          (static_cast<uint32_t>(decoded[2]) << 16) | (static_cast<uint32_t>(decoded[3]) << 24);
    if (size == 0 || size > kMaxEmbeddedFirmwareSize) return kFirmwareTooLarge;

    std::vector<uint8_t> image(size);
    uLongf imageSize = size;
    // `imageSize` goes in as the room available and comes back as the bytes written. A longer
    // stream fails inside zlib; a shorter one succeeds and is caught by the comparison below.
    const int code = uncompress(image.data(), &imageSize, decoded.data() + 4, static_cast<uLong>(decoded.size() - 4));
    if (code != Z_OK) return code;
    if (imageSize != size) return kFirmwareSizeMismatch;
    data = std::move(image);
    return 0;
}

int ReadEmbeddedFirmware(const char* xmlText, uint32_t length, std::vector<uint8_t>& data) {
    data.clear();
    if (!xmlText) return kFirmwareNoStartTag;
    return ExtractEmbeddedFirmware(std::string_view(xmlText, length), data);
}
