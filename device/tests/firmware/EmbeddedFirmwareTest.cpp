/*
 * Builds firmware files in memory and checks that the image comes back out, or that the expected
 * code does. The helpers nest: image bytes are compressed, prefixed with an announced size,
 * encoded as Base64 and wrapped in a FIRMWARE element. The announced size and the kept stream
 * length are chosen apart from the image, so a case can spoil one part alone. The string and the
 * pointer-with-length entry points run over the same texts and must agree.
 */
#include "device/firmware/EmbeddedFirmware.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "xml/Base64.h"

namespace {

std::vector<uint8_t> Image(size_t size) {
    std::vector<uint8_t> image(size);
    // The shifted term makes each block of 256 bytes differ from the one before: byte 0 is 0,
    // while byte 256 is 1792 + 1, which is 1 modulo 256.
    for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    return image;
}

// The Base64 text of an announced size followed by the zlib stream of the image.
std::string Payload(uint32_t announced, const std::vector<uint8_t>& image, size_t keepStream = SIZE_MAX) {
    uLongf length = compressBound(image.size());
    std::vector<uint8_t> stream(length);
    // compress() replaces the bound in length with the real stream size, which the resize below
    // needs.
    compress(stream.data(), &length, image.data(), image.size());
    stream.resize(std::min<size_t>(length, keepStream));
    // Lowest byte first: 5000 is 0x1388 and becomes 88 13 00 00.
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(announced), static_cast<uint8_t>(announced >> 8),
                                  static_cast<uint8_t>(announced >> 16), static_cast<uint8_t>(announced >> 24)};
    bytes.insert(bytes.end(), stream.begin(), stream.end());
    std::string text;
    Base64Encode(bytes.data(), bytes.size(), text);
    // Line breaks as the files carry them: skipped by the decoder.
    for (size_t at = 60; at < text.size(); at += 62) text.insert(at, "\r\n");
    return text;
}

// An announced size of 16 followed by bytes that are no zlib stream.
std::string NotAStream() {
    const uint8_t bytes[] = {16, 0, 0, 0, 'g', 'a', 'r', 'b', 'a', 'g', 'e', '!'};
    std::string text;
    Base64Encode(bytes, sizeof bytes, text);
    return text;
}

std::string File(const std::string& payload) {
    return "<?xml version=\"1.0\"?>\r\n<FW><FIRMWARE version=\"3\">\r\n" + payload + "\r\n</FIRMWARE></FW>";
}

}  // namespace

TEST(EmbeddedFirmware, ImageOfTheText) {
    const std::vector<uint8_t> image = Image(5000);
    const std::string text = File(Payload(5000, image));
    const std::string before = text;
    std::vector<uint8_t> data;
    EXPECT_EQ(ExtractEmbeddedFirmware(text, data), 0);
    EXPECT_EQ(data, image);
    EXPECT_EQ(text, before) << "the caller's text stays as it was";
    data.clear();
    EXPECT_EQ(ReadEmbeddedFirmware(text.c_str(), static_cast<uint32_t>(text.size()), data), 0);
    EXPECT_EQ(data, image);
}

TEST(EmbeddedFirmware, Failures) {
    const std::vector<uint8_t> image = Image(3000);
    struct Case {
        const char* what;
        std::string text;
        int code;
    } cases[] = {
        {"no start tag", "<FW><FIRM>abc</FIRM></FW>", kFirmwareNoStartTag},
        {"no end tag", "<FIRMWARE>" + Payload(3000, image), kFirmwareNoEndTag},
        {"start tag never closed", "<FIRMWARE version=\"1\"", kFirmwareNoEndTag},
        {"no data", "<FIRMWARE></FIRMWARE>", kFirmwareNoData},
        {"fewer than 4 bytes", "<FIRMWARE>AAA=</FIRMWARE>", kFirmwareNoData},
        {"size 0", File(Payload(0, image)), kFirmwareNoData},
        {"size above the cap", File(Payload(kMaxEmbeddedFirmwareSize + 1, image)), kFirmwareTooLarge},
        {"announced larger", File(Payload(3001, image)), kFirmwareSizeMismatch},
        {"announced smaller", File(Payload(2999, image)), Z_BUF_ERROR},
        {"cut stream", File(Payload(3000, image, 30)), Z_DATA_ERROR},
        {"not a stream", File(NotAStream()), Z_DATA_ERROR},
    };
    for (const Case& c : cases) {
        // Filled beforehand to prove that a failure empties the output.
        std::vector<uint8_t> data = {1, 2, 3};
        EXPECT_EQ(ExtractEmbeddedFirmware(c.text, data), c.code) << c.what;
        EXPECT_TRUE(data.empty()) << c.what;
        data = {1};
        EXPECT_EQ(ReadEmbeddedFirmware(c.text.data(), static_cast<uint32_t>(c.text.size()), data), c.code) << c.what;
        EXPECT_TRUE(data.empty()) << c.what;
    }
    // Only the given length is read.
    const std::string text = File(Payload(3000, image));
    std::vector<uint8_t> data;
    // Ten bytes fewer leave "</FIRM" at the end, so the end tag is not found although it follows
    // in memory.
    EXPECT_EQ(ReadEmbeddedFirmware(text.data(), static_cast<uint32_t>(text.size() - 10), data), kFirmwareNoEndTag);
    EXPECT_EQ(ReadEmbeddedFirmware(nullptr, 0, data), kFirmwareNoStartTag);
}
