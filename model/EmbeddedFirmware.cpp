/*
 * Finds the FIRMWARE element by plain text search, without an XML parser, then decodes its Base64
 * content and inflates it. The result is built in a local buffer and moved to the caller's vector
 * at the very end, so an early return leaves that vector empty.
 */
#include "model/EmbeddedFirmware.h"

#include <zlib.h>

#include <string>

#include "xml/Base64.h"

namespace model {

int ExtractEmbeddedFirmware(std::string_view xmlText, std::vector<uint8_t>& image) {
    image.clear();
    const size_t start = xmlText.find("<FIRMWARE");
    if (start == std::string_view::npos) return kEmbeddedNoStartTag;
    const size_t close = xmlText.find('>', start);
    const size_t end = xmlText.find("</FIRMWARE>", start);
    if (close == std::string_view::npos || end == std::string_view::npos || end < close) return kEmbeddedNoEndTag;

    std::vector<uint8_t> packed;
    Base64Decode(xmlText.substr(close + 1, end - close - 1), packed);
    if (packed.size() < 4) return kEmbeddedCorrupted;
    // Assembled byte by byte, so the host's byte order plays no part: bytes 00 10 00 00 announce
    // 0x1000 = 4096 bytes of image.
    const uint32_t announced =
        uint32_t(packed[0]) | uint32_t(packed[1]) << 8 | uint32_t(packed[2]) << 16 | uint32_t(packed[3]) << 24;
    if (announced > kMaxEmbeddedImageBytes) return kEmbeddedTooLarge;
    if (announced == 0) return kEmbeddedCorrupted;

    std::vector<uint8_t> out(announced);
    uLongf length = announced;
    const int result = uncompress(out.data(), &length, packed.data() + 4, static_cast<uLong>(packed.size() - 4));
    if (result != Z_OK) return result;
    // A stream shorter than announced would leave bytes nobody wrote.
    if (length != announced) return kEmbeddedCorrupted;
    image = std::move(out);
    return 0;
}

}  // namespace model
