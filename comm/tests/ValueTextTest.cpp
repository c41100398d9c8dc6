/*
 * Checks the conversions between typed text and raw bytes, plus the bus type names. A table of
 * texts runs through one parameterized test, which asks for each result as a vector and then as a
 * length alone. Separate tests cover short output buffers, the byte order of UUID text, and the
 * round trip from bytes to text and back.
 */
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <ostream>

#include <vector>

#include "comm/ValueText.h"
#include "platform/Guid.h"

namespace {

struct TextCase {
    const char* text;
    std::vector<uint8_t> bytes;  // the whole value
};

// Test names carry the case's text, every character that a test name cannot hold written as _XX.
void PrintTo(const TextCase& c, std::ostream* os) {
    // Without this an empty text would add nothing to the name.
    if (!*c.text) *os << "empty";
    for (const char* p = c.text; *p; ++p) {
        // The cast keeps a char above 0x7F from reaching isalnum as a negative value, which is
        // undefined. For example, " 12 " prints as _2012_20.
        if (std::isalnum(static_cast<unsigned char>(*p)))
            *os << *p;
        else
            *os << '_' << std::hex << std::uppercase << (static_cast<unsigned>(static_cast<unsigned char>(*p)) >> 4)
                << (static_cast<unsigned>(static_cast<unsigned char>(*p)) & 15) << std::dec;
    }
}

class ValueTextCases : public ::testing::TestWithParam<TextCase> {};

TEST_P(ValueTextCases, GivesTheBytesAndTheLengthNeeded) {
    const TextCase& c = GetParam();
    EXPECT_EQ(ParseValueText(c.text), c.bytes) << c.text;
    // A null buffer of size 0 only asks how many bytes the value needs.
    EXPECT_EQ(ParseValueText(c.text, nullptr, 0), c.bytes.size()) << c.text;
}

// Hex digits give bytes in written order and an odd last digit is dropped, so 0x123 gives 12.
// Decimal text gives four bytes, lowest first: 4660 is 0x1234, hence 34 12 00 00. Text of no known
// form counts as zero.
INSTANTIATE_TEST_SUITE_P(
    Forms, ValueTextCases,
    ::testing::Values(TextCase{"", {0, 0, 0, 0}}, TextCase{"   ", {0, 0, 0, 0}}, TextCase{"0x1234", {0x12, 0x34}},
                      TextCase{"0x123", {0x12}}, TextCase{"0X00ff10", {0x00, 0xFF, 0x10}}, TextCase{"0x", {}},
                      TextCase{"  0xAB", {0xAB}}, TextCase{"'AB'", {0x41, 0x42}}, TextCase{"'it''s'", {'i', 't', 's'}},
                      TextCase{"''", {0}}, TextCase{"'", {0}}, TextCase{"4660", {0x34, 0x12, 0, 0}},
                      TextCase{"4294967295", {0xFF, 0xFF, 0xFF, 0xFF}}, TextCase{"-2", {0xFE, 0xFF, 0xFF, 0xFF}},
                      TextCase{"abc", {0, 0, 0, 0}}, TextCase{" 12 ", {12, 0, 0, 0}}));

TEST(ValueText, WritesNoMoreThanTheBufferHolds) {
    // The 0xEE filler shows which bytes the call left alone.
    uint8_t buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(ParseValueText("0x11223344", buffer, 2), 4u);
    EXPECT_EQ(buffer[0], 0x11);
    EXPECT_EQ(buffer[1], 0x22);
    EXPECT_EQ(buffer[2], 0xEE);

    uint8_t one[2] = {0xEE, 0xEE};
    EXPECT_EQ(ParseValueText("'HELLO'", one, 1), 5u);
    EXPECT_EQ(one[0], 'H');
    EXPECT_EQ(one[1], 0xEE);

    uint8_t value[2] = {0xEE, 0xEE};
    // 258 is 0x102, so the one byte that fits is the low one, 2, while the result still reports
    // all four.
    EXPECT_EQ(ParseValueText("258", value, 1), 4u);
    EXPECT_EQ(value[0], 2);
    EXPECT_EQ(value[1], 0xEE);
}

TEST(ValueText, UuidInThePlatformLayout) {
    uint8_t out[16];
    ASSERT_TRUE(ParseUuidText("00112233-4455-6677-8899-aabbccddeeff", out));
    // The first three groups are stored lowest byte first, the last two as written.
    const std::vector<uint8_t> expected = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                           0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    EXPECT_EQ(std::vector<uint8_t>(out, out + 16), expected);

    for (const char* bad : {"{00112233-4455-6677-8899-aabbccddeeff}", "00112233-4455-6677-8899-aabbccddeef",
                            "0011223344556677-8899-aabbccddeeff0", "00112233-4455-6677-8899-aabbccddeegg", ""}) {
        // A nonzero fill proves that a failed parse itself clears the output.
        std::fill(std::begin(out), std::end(out), 0x5A);
        EXPECT_FALSE(ParseUuidText(bad, out)) << bad;
        EXPECT_EQ(std::vector<uint8_t>(out, out + 16), std::vector<uint8_t>(16, 0)) << bad;
    }
}

TEST(ValueText, UuidTextIsTheInverseOfItsParse) {
    uint8_t out[16];
    ASSERT_TRUE(ParseUuidText("00112233-4455-6677-8899-AABBCCDDEEFF", out));
    EXPECT_EQ(FormatUuidText(out), "00112233-4455-6677-8899-aabbccddeeff");

    for (int i = 0; i < 8; ++i) {
        const std::array<uint8_t, 16> guid = platform::NewGuid();
        const std::string text = FormatUuidText(guid.data());
        // Must hold before positions 14 and 19 are indexed.
        ASSERT_EQ(text.size(), 36u);
        EXPECT_EQ(text[14], '4') << text;  // version 4
        // The variant bits 10 leave only 8, 9, a or b as this digit.
        EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
        EXPECT_EQ(text.find_first_not_of("0123456789abcdef-"), std::string::npos) << text;
        ASSERT_TRUE(ParseUuidText(text, out)) << text;
        EXPECT_EQ(std::vector<uint8_t>(out, out + 16), std::vector<uint8_t>(guid.begin(), guid.end()));
    }
}

TEST(ValueText, BusTypeNames) {
    struct Bus {
        int type;
        const char* name;
        const char* shortName;
    };
    // Types 0 and 5 lie just outside the named range and give empty names.
    for (const Bus& bus : {Bus{1, "Modbus", "COM"}, Bus{2, "CANopen", "CAN"}, Bus{3, "Profibus", "PRO"},
                           Bus{4, "Ethercat", "ETH"}, Bus{0, "", ""}, Bus{5, "", ""}}) {
        EXPECT_EQ(BusTypeName(bus.type), bus.name) << bus.type;
        EXPECT_EQ(BusTypeShortName(bus.type), bus.shortName) << bus.type;
    }
}

}  // namespace
