/*
 * Checks the standard and the least-significant-bits-first Base64 functions against fixed vectors,
 * a small bit-level model and the base64 tool. The functions fill a string or byte vector given by
 * the caller and return a count, so many tests check both. Fixed seeds drive the random data,
 * which makes a failure repeat on the next run. Only the comparison with the tool needs files; the
 * rest works in memory.
 */
#include <cstring>
#include <iterator>
#include <random>
#include <type_traits>

#include "TestUtil.h"
#include "xml/Base64.h"

using namespace xmltest;

namespace {

// An independent model of the least-significant-bits-first variant: the bits of the input, taken from
// bit 0 of the first byte upwards, are cut into 6-bit groups whose own bit 0 comes first.
std::string lsbReference(const std::string& data) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t g = 0; g < data.size(); g += 3) {
        const size_t n = std::min<size_t>(3, data.size() - g);
        uint32_t bits = 0;
        for (size_t i = 0; i < n; ++i)
            bits |= static_cast<uint32_t>(static_cast<unsigned char>(data[g + i])) << (8 * i);
        // n input bytes fill n + 1 characters and the rest of the four is padding. For 01 02 03
        // bits is 0x030201, whose groups 1, 8, 48 and 0 give BIwA; for FF alone they are 63 and 3,
        // so /D==.
        for (size_t k = 0; k < 4; ++k) out += k <= n ? alphabet[(bits >> (6 * k)) & 0x3F] : '=';
    }
    return out;
}

std::string randomBytes(std::mt19937& rng, size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

}  // namespace

TEST(Base64, Rfc4648Vectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        std::string text, back;
        // The encoder's count is the input length rounded up to a multiple of three, not the
        // length of the text: foob gives (4 + 2) / 3 * 3 = 6 although its text has 8 characters.
        EXPECT_EQ(Base64EncodeString(plain, text), static_cast<size_t>((std::strlen(plain) + 2) / 3 * 3));
        EXPECT_EQ(text, encoded);
        EXPECT_EQ(Base64DecodeString(encoded, back), static_cast<size_t>(std::strlen(plain)));
        EXPECT_EQ(back, plain);
    }
    std::string text;
    // A null pointer must give 0 and no text even when the length says 5.
    EXPECT_EQ(Base64Encode(nullptr, 5, text), 0u);
    EXPECT_EQ(text, "");
}

// The counts are sizes: an int count turns negative for data above 2 GiB. (A buffer of that size is
// too much for a unit test, so the test holds the types.)
TEST(Base64, CountsAreSizes) {
    std::string text;
    std::vector<uint8_t> bytes;
    // decltype never evaluates its operand, so the calls with null data are not run; only their
    // return types count.
    const bool sizes[] = {
        std::is_same_v<decltype(Base64Encode(nullptr, 0, text)), size_t>,
        std::is_same_v<decltype(Base64EncodeString("", text)), size_t>,
        std::is_same_v<decltype(Base64Decode("", bytes)), size_t>,
        std::is_same_v<decltype(Base64DecodeString("", text)), size_t>,
        std::is_same_v<decltype(Base64LsbEncode(nullptr, 0, text)), size_t>,
        std::is_same_v<decltype(Base64LsbEncodeString("", text)), size_t>,
        std::is_same_v<decltype(Base64LsbDecode("", bytes)), size_t>,
        std::is_same_v<decltype(Base64LsbDecodeString("", text)), size_t>,
    };
    for (size_t i = 0; i < std::size(sizes); ++i) EXPECT_TRUE(sizes[i]) << "function " << i;
}

TEST(Base64, ShapesOfThePart) {
    std::string text, back;
    Base64EncodeString("\x01\x02\x03", text);
    EXPECT_EQ(text, "AQID");
    Base64LsbEncodeString("\x01\x02\x03", text);
    EXPECT_EQ(text, "BIwA");
    Base64EncodeString("\xFF", text);
    EXPECT_EQ(text, "/w==");
    EXPECT_EQ(Base64DecodeString(text, back), 1u);
    EXPECT_EQ(back, "\xFF");
    Base64LsbEncodeString("\xFF", text);
    // The low six bits come first here, so the two left over give 3, or D; the standard form moves
    // them up to 48, or w.
    EXPECT_EQ(text, "/D==");
    EXPECT_EQ(Base64LsbDecodeString(text, back), 1u);
    EXPECT_EQ(back, "\xFF");

    // Sixty bytes make exactly 80 characters, which shows that no line break is put in after 76.
    const std::string sixty(60, 'x');
    Base64EncodeString(sixty, text);
    EXPECT_EQ(text.size(), 80u);
    Base64LsbEncodeString(sixty, text);
    EXPECT_EQ(text.size(), 80u);

    // The vector starts with a byte in it to show that decoding an empty text clears the old
    // content.
    std::vector<uint8_t> bytes{9};
    EXPECT_EQ(Base64Decode("", bytes), 0u);
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(Base64LsbDecode("BIwA", bytes), 3u);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3}));
}

TEST(Base64, DecodingSkipsAndStops) {
    struct Case {
        const char* name;
        const char* text;
        std::string bytes;
    };
    // Each value carries six bits and only whole bytes come out: two values hold 12 bits and give
    // one byte, three hold 18 and give two, one gives none. A pad ends the decoding, so what
    // follows it is lost.
    const Case cases[] = {
        {"blanks and line ends skipped", " Zm9v\r\nYmFy\n", "foobar"},
        {"other characters skipped", "Zm*9v-Y.m?Fy", "foobar"},
        {"text after a padded group ignored", "Zg==Zm9v", "f"},
        {"single pad", "Zm8=Zm9v", "fo"},
        {"missing padding of two values", "Zg", "f"},
        {"missing padding of three values", "Zm8", "fo"},
        {"a lone value gives nothing", "Z", ""},
        {"zero bytes kept", "AAAA", std::string(3, '\0')},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(Base64DecodeString(c.text, out), static_cast<size_t>(c.bytes.size())) << c.name;
        EXPECT_EQ(hex(out), hex(c.bytes)) << c.name;
    }
}

TEST(Base64, LineBrokenTextDecodesLikeTheWholeText) {
    std::mt19937 rng(7);
    const std::string data = randomBytes(rng, 500);
    for (const bool lsb : {false, true}) {
        std::string text, broken, a, b;
        (lsb ? Base64LsbEncodeString : Base64EncodeString)(data, text);
        for (size_t i = 0; i < text.size(); i += 76) broken += text.substr(i, 76) + "\r\n";
        (lsb ? Base64LsbDecodeString : Base64DecodeString)(broken, a);
        (lsb ? Base64LsbDecodeString : Base64DecodeString)(text, b);
        EXPECT_EQ(a, data);
        EXPECT_EQ(b, data);
    }
}

class Base64Tools : public TempDirTest {};

TEST_F(Base64Tools, RandomBuffersMatchCoreutils) {
    std::mt19937 rng(20261216);
    for (size_t n : {1, 2, 3, 4, 5, 57, 58, 59, 1000, 4099}) {
        const std::string data = randomBytes(rng, n);
        writeFile(file("data.bin"), data);
        std::string expected;
        // With -w 0 the tool writes neither line breaks nor a final one, so its output can be
        // compared as it is.
        ASSERT_EQ(run("base64 -w 0 " + quote(file("data.bin")), &expected), 0);
        std::string text, back;
        Base64EncodeString(data, text);
        EXPECT_EQ(text, expected) << n;
        EXPECT_EQ(Base64DecodeString(expected, back), static_cast<size_t>(n));
        EXPECT_EQ(back, data) << n;
    }
}

TEST(Base64Lsb, MatchesTheReferenceAndRoundTrips) {
    std::mt19937 rng(42);
    for (size_t n = 0; n < 70; ++n) {
        const std::string data = randomBytes(rng, n);
        std::string text, back, standard;
        Base64LsbEncodeString(data, text);
        EXPECT_EQ(text, lsbReference(data)) << n;
        EXPECT_EQ(Base64LsbDecodeString(text, back), static_cast<size_t>(n));
        EXPECT_EQ(back, data) << n;
        Base64EncodeString(data, standard);
        // Zero bytes, like no data, encode to the same text in both variants, so they can't show
        // that the two differ.
        if (n > 0 && data != std::string(n, '\0')) {
            EXPECT_NE(text, standard) << n;
        }
    }
}
