// The dictionary browser's rows from item elements, their order, and the value normaliser.
#include <gtest/gtest.h>

#include "device/description/DictionaryBrowser.h"

namespace {

TEST(DictionaryBrowserTest, ValueNormaliser) {
    // Signed objects wrap to their size: 200 in one byte is C8, or -56, and 40000 in two bytes is
    // 9C40, or -25536. Unsigned two-byte objects are clamped instead, 70000 to 65535 and -5 to 0.
    // Text without a leading number stays as typed with an empty hex field.
    struct Case {
        const char* text;
        int size;
        bool isSigned;
        const char* decimal;
        const char* hex;
    };
    const Case cases[] = {
        {"200", 1, true, "-56", "C8"},
        {"-1", 1, true, "-1", "FF"},
        {"70000", 2, false, "65535", "FFFF"},
        {"-5", 2, false, "0", "0"},
        {"-", 2, true, "-", ""},
        {"", 4, false, "", ""},
        {"4294967295", 2, true, "-1", "FFFF"},  // the hex edit's FFFFFFFF on a signed 2-byte object
        {"123", 2, false, "123", "7B"},
        {"4294967296", 4, false, "4294967296", "0"},  // wraps to 32 bits; the text is left as typed
        {"300", 0, true, "300", "12C"},               // no current row: 4 bytes unsigned
        {"-2147483648", 4, true, "-2147483648", "80000000"},
        {"40000", 2, true, "-25536", "9C40"},
        {"12", 3, true, "12", "C"},   // any other size as 4
        {"abc", 1, true, "abc", ""},  // no number: left for the write to refuse
        {"x-1", 2, false, "x-1", ""},
        {"12abc", 1, true, "12", "C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const NormalisedValue v = NormaliseDictValue(c.text, c.size, c.isSigned);
        EXPECT_EQ(v.decimal, c.decimal);
        EXPECT_EQ(v.hex, c.hex);
    }
    // The hex text is read without a sign. The object's size and sign are applied only by
    // NormaliseDictValue, which turns this same 4294967295 into -1 for a signed two-byte object.
    EXPECT_EQ(DictHexToDecimal("FFFFFFFF"), "4294967295");
    EXPECT_EQ(DictHexToDecimal("c8"), "200");
}

TEST(DictionaryBrowserTest, WriteValueRefusesWhatDoesNotParse) {
    // Stricter than the normaliser: "12x" is refused here, while NormaliseDictValue takes the 12
    // from "12abc". Surrounding blanks are allowed, negative numbers become their 32-bit pattern,
    // and 4294967296 is refused as one more than fits.
    struct Case {
        const char* text;
        std::optional<uint32_t> value;
    };
    const Case cases[] = {
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"abc", std::nullopt},
        {"12x", std::nullopt},
        {"-", std::nullopt},
        {"read error", std::nullopt},
        {"4294967296", std::nullopt},
        {"0", 0u},
        {"42", 42u},
        {" 7 ", 7u},
        {"-56", 0xFFFFFFC8u},
        {"4294967295", 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseDictWriteValue(c.text), c.value);
    }
}

TEST(DictionaryBrowserTest, RowsFromItems) {
    // Access starts as "rw" and loses a letter when read or write is "0" or "false". A signed
    // object shows its size with a minus, a missing size shows as 0. The CAN address is padded to
    // four and two hex digits, with sub-index 00 if absent; without an index, as in ".5", all of
    // it is 0. Modbus addresses keep 16 bits, so 70000 becomes 4464. Items without a name are not
    // listed, debug items only in debug mode.
    struct Case {
        const char* xml;
        bool debugMode;
        bool listed;
        const char* title;
        const char* access;
        const char* size;
        const char* can;
        uint16_t modbus;
    };
    const Case cases[] = {
        {R"(<ITEM name="Mode" title="Mode" canaddress="0x6040.0x00" modbusaddress="42" size="1" signed="1"/>)", false,
         true, "Mode", "rw", "-1", "6040.00", 42},
        {R"(<ITEM name="Plain" canaddress="0x2001" size="2" read="0"/>)", false, true, "Plain", "wo", "2", "2001.00",
         0},
        {R"(<ITEM name="Ro" canaddress="2002.1A" write="false" modbusaddress="70000"/>)", false, true, "Ro", "ro", "0",
         "2002.1A", 70000 & 0xFFFF},
        {R"(<ITEM name="None" read="0" write="0" canaddress=".5"/>)", false, true, "None", "", "0", "0000.00", 0},
        {R"(<ITEM name="Dbg" debug="True"/>)", false, false, "", "", "", "", 0},
        {R"(<ITEM name="Dbg" debug="True"/>)", true, true, "Dbg", "rw", "0", "0000.00", 0},
        {R"(<ITEM title="No name"/>)", true, false, "", "", "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        const auto row = DictionaryRowFromXml(c.xml, c.debugMode);
        ASSERT_EQ(row.has_value(), c.listed);
        if (!row) continue;
        EXPECT_EQ(row->title, c.title);
        EXPECT_EQ(row->access, c.access);
        EXPECT_EQ(row->size, c.size);
        EXPECT_EQ(row->CanAddressText(), c.can);
        EXPECT_EQ(row->modbusAddress, c.modbus);
    }
    const auto a = DictionaryRowFromXml(R"(<ITEM name="a" title="b" modbusaddress="2" canaddress="0x10.2"/>)", false);
    const auto b = DictionaryRowFromXml(R"(<ITEM name="b" title="B" modbusaddress="10" canaddress="0x9.3"/>)", false);
    // Compared as texts, "10" would come before "2" and the result would be reversed. The same
    // holds for the CAN index, where 0x10 must follow 0x9.
    EXPECT_LT(CompareDictRows(*a, *b, kColModbus), 0);  // numbers, not texts
    EXPECT_GT(CompareDictRows(*a, *b, kColCanIndex), 0);
    // The name attributes, a and b, would give the opposite result, so this also shows that the
    // column compares titles.
    EXPECT_GT(CompareDictRows(*a, *b, kColName), 0);  // case-sensitive: "B" before "b"
    // Four bytes count as numeric; 8 bytes and size 0 do not.
    EXPECT_TRUE(DictionaryRowFromXml(R"(<ITEM name="s" size="4" signed="1"/>)", false)->IsNumeric());
    EXPECT_FALSE(DictionaryRowFromXml(R"(<ITEM name="d" size="8"/>)", false)->IsNumeric());
    EXPECT_FALSE(DictionaryRowFromXml(R"(<ITEM name="d" size="0"/>)", false)->IsNumeric());
}

}  // namespace
