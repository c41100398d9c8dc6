/*
 * Checks the texts made from raw drive values and the way back from a typed value. Time stamps,
 * CiA 402 states, integers and IEC binary literals are decoded from bit patterns, while scaled
 * values go through a multiplier or divisor chosen by a type text. UnscaleValue reverses that
 * scaling and refuses what does not fit 32 bits. ReadVariableDescription fills the scaling fields
 * of a channel from XML. The functions are called on their own, so the tests need no order.
 */
#include "device/values/ValueText.h"

#include <limits>
#include <gtest/gtest.h>

#include <cmath>

#include "xml/XmlDocument.h"

namespace {

// Bit 31 marks a time stamp; the months since January 2001 start at bit 22, the day at bit 17, and
// the seconds of the day fill the low 17 bits. Nothing is masked, so a day above 31 or seconds
// above 131071 would spill into the next field.
uint32_t TimeStamp(uint32_t months, uint32_t day, uint32_t seconds) {
    return 0x80000000u | (months << 22) | (day << 17) | seconds;
}

}  // namespace

TEST(ValueText, TimeStampsAndPlainNumbers) {
    struct Case {
        uint32_t value;
        const char* text;
    } cases[] = {
        {0x1234, "4660"},
        {0x7FFFFFFF, "2147483647"},
        {0x80000000u, "00/01/2001 00:00:00"},
        {TimeStamp(12, 15, 3661), "15/01/2002 01:01:01"},
        {TimeStamp(11, 31, 86399), "31/12/2001 23:59:59"},
        // Fields are not range-tested.
        {TimeStamp(0, 0, 100000), "00/01/2001 27:46:40"},
    };
    // Month 12 is January 2002 and 3661 s is 01:01:01. 100000 s runs past a day and shows as
    // 27:46:40, without carrying into the date.
    for (const Case& c : cases) EXPECT_EQ(FormatValueOrTimeStamp(c.value), c.text) << std::hex << c.value;
}

TEST(ValueText, Cia402States) {
    struct Case {
        uint32_t statusword;
        int state;
        const char* name;
    } cases[] = {
        {0x0237, 4, "Operation Enable"},       {0x0250, 1, "Switch On Disabled"},
        {0x0000, 0, "Not Ready to Switch On"}, {0x0008, 7, "Fault"},
        {0x0021, 2, "Ready to Switch On"},     {0x0023, 3, "Switched On"},
        {0x0007, 5, "Quick Stop Active"},      {0x000F, 6, "Fault Reaction Active"},
    };
    // Bits that do not belong to the state are ignored: 0x0237 is state 4 by its 0x27, and 0x0250
    // is state 1 by its 0x40. Bit 5 separates 0x0007, a quick stop, from an enabled drive.
    for (const Case& c : cases) {
        EXPECT_EQ(Cia402StateFromStatusword(c.statusword), c.state) << std::hex << c.statusword;
        std::string name;
        Cia402StateName(c.state, name);
        EXPECT_EQ(name, c.name);
    }
    // The text is filled beforehand to show that a state outside 0..7 empties it and does not
    // leave the old name.
    std::string name = "x";
    Cia402StateName(8, name);
    EXPECT_EQ(name, "");
    Cia402StateName(-1, name);
    EXPECT_EQ(name, "");
}

TEST(ValueText, ScaledValues) {
    std::string text;
    // Size 1 takes the low byte as signed, size 3 the whole word as unsigned.
    EXPECT_DOUBLE_EQ(FormatScaledValue(0xFF, &text, "M", 1, 1, 2.0), -2.0);
    EXPECT_EQ(text, "-2.0");
    EXPECT_DOUBLE_EQ(FormatScaledValue(-1, nullptr, "M", 0, 3, 1.0), 4294967295.0);
    // Size 2 takes the low word as signed: 0x18000 keeps 0x8000, which is -32768.
    EXPECT_DOUBLE_EQ(FormatScaledValue(0x18000, nullptr, "M", 0, 2, 1.0), -32768.0);
    // "D" with a zero divisor gives 0.0, not a division by zero.
    EXPECT_DOUBLE_EQ(FormatScaledValue(5, &text, "D", 2, 4, 0.0), 0.0);
    EXPECT_EQ(text, "0.00");
    EXPECT_DOUBLE_EQ(FormatScaledValue(10, nullptr, "D", 0, 4, 4.0), 2.5);
    // The whole text decides here, the first character in ScaleRawValue.
    EXPECT_DOUBLE_EQ(FormatScaledValue(10, nullptr, "Div", 0, 4, 4.0), 40.0);
    EXPECT_DOUBLE_EQ(ScaleRawValue(10, "Div", 4.0), 2.5);
    EXPECT_DOUBLE_EQ(ScaleRawValue(10, "Mul", 4.0), 40.0);
    // A type starting with neither D nor M leaves the value unscaled.
    EXPECT_DOUBLE_EQ(ScaleRawValue(10, "x", 4.0), 10.0);
    EXPECT_DOUBLE_EQ(ScaleRawValue(10, "D", 0.0), 0.0);
    EXPECT_DOUBLE_EQ(ScaleRawValue(0, "M", 4.0), 0.0);

    // The way back turns the operation round: D multiplies (2.5 * 4 = 10) and M divides (40 / 4 =
    // 10). An M with a factor of 0 leaves the value unscaled, so 7 stays 7. The fraction is
    // dropped before the range is tested, which is why -2147483648.5 still fits.
    struct Case {
        const char* type;
        double value, divMult;
        bool ok;
        int32_t raw;
    } cases[] = {
        {"D", 2.5, 4.0, true, 10},
        {"M", 40.0, 4.0, true, 10},
        {"M", 7.0, 0.0, true, 7},
        {"M", -7.9, 1.0, true, -7},  // truncated toward zero
        {"", 12.7, 3.0, true, 12},
        {"D", 0.0, 3.0, true, 0},
        {"M", 2147483647.0, 1.0, true, 2147483647},
        {"M", -2147483648.5, 1.0, true, -2147483647 - 1},
        // A typed decimal scaled by its factor is the whole number of units it names.
        {"D", 0.29, 100.0, true, 29},
        {"D", -0.29, 100.0, true, -29},
        {"D", 1.001, 1000.0, true, 1001},
        {"M", 0.3, 0.1, true, 3},
        {"M", -0.3, 0.1, true, -3},
        {"M", 0.043, 0.001, true, 43},
        {"M", 0.35, 0.1, true, 3},
        {"D", 0.2999, 10.0, true, 2},
        // Unscaled: the fraction is the user's, however close to the next whole number.
        {"", 2.9999999999999, 1.0, true, 2},
        {"D", 2147483646.999, 1.0, true, 2147483646},
        {"M", -2147483647.999, 1.0, true, -2147483647},
        // Beyond the cell: refused, never wrapped.
        {"M", 3e9, 1.0, false, 0},
        {"D", -2.5e9, 1.0, false, 0},
        {"D", 1e300, 1e300, false, 0},
        {"M", std::numeric_limits<double>::quiet_NaN(), 1.0, false, 0},
    };
    for (const Case& c : cases) {
        int32_t raw = 77;
        EXPECT_EQ(UnscaleValue(c.type, c.value, c.divMult, &raw), c.ok) << c.type << " " << c.value;
        // On a refusal raw must keep its 77, so a caller's old value survives a bad entry.
        EXPECT_EQ(raw, c.ok ? c.raw : 77) << c.type << " " << c.value;
    }
}

TEST(ValueText, RoundedValues) {
    struct Case {
        int decimals;
        double value;
        const char* text;
    } cases[] = {
        {0, 2.5, "3"}, {0, -2.5, "-3"}, {0, 2.49, "2"}, {3, 0.0, "0"}, {2, 1.005, "1.00"}, {1, -0.25, "-0.2"},
    };
    // With 0 decimals a half goes away from zero, so 2.5 gives 3. With decimals the exact tie
    // -0.25 goes to the even digit, -0.2, and 1.005 is stored slightly below its decimal value and
    // gives 1.00. Zero is written as a bare 0 whatever the decimals.
    for (const Case& c : cases) EXPECT_EQ(FormatRoundedValue(c.decimals, c.value), c.text) << c.value;
}

TEST(ValueText, Integers) {
    // The low byte comes first, so the same bytes read as -2 at sizes 1, 2 and 4. Other sizes,
    // even 8 with enough bytes there, give an empty text.
    const uint8_t bytes[8] = {0xFE, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4};
    EXPECT_EQ(FormatInteger(bytes, 1, true), "-2");
    EXPECT_EQ(FormatInteger(bytes, 1, false), "254");
    EXPECT_EQ(FormatInteger(bytes, 2, true), "-2");
    EXPECT_EQ(FormatInteger(bytes, 2, false), "65534");
    EXPECT_EQ(FormatInteger(bytes, 4, true), "-2");
    EXPECT_EQ(FormatInteger(bytes, 4, false), "4294967294");
    EXPECT_EQ(FormatInteger(bytes, 8, true), "");
    EXPECT_EQ(FormatInteger(bytes, 3, false), "");
}

TEST(ValueText, IecBinaryLiterals) {
    struct Case {
        uint32_t value;
        uint32_t format;
        const char* text;
    } cases[] = {
        {0x1F, 8, "2#00000000 00011111 "},
        {0xA5, 9, "2#1010 0101 "},
        {0xA5, 10, "ERROR"},
        {0x12345, 1, "2#0010001101000101"},
        {0x1FF, 2, "2#11111111"},
        {0x80000001u, 0, "2#10000000000000000000000000000001"},
        {0xF00F, 7, "2#1111 0000 0000 1111 "},
        {0x0001FFFF, 6, "2#0000000000000001 1111111111111111 "},
        {0x01020304, 5, "2#00000001 00000010 00000011 00000100 "},
    };
    // The format picks width and grouping: 0, 1 and 2 write 32, 16 and 8 bits without gaps, and 5
    // to 9 write groups, each followed by a blank, hence the blank at the end. Higher bits are cut
    // off: 0x12345 in format 1 shows only 0x2345.
    for (const Case& c : cases) EXPECT_EQ(FormatIecBinaryLiteral(c.value, c.format), c.text) << c.format;
}

TEST(ValueText, VariableDescription) {
    CXmlDocument document;
    ASSERT_EQ(document.LoadXml("<OSCILLOSCOPE>"
                               "<CHANNEL Title='Speed' Name='ActualVelocity' ua='  rpm ' DivMult='0.5' "
                               "DivMultType='D' NumDec='2' Polarity='1' Code='7' Type='float'/>"
                               "<CHANNEL Name='A'/>"
                               "<CHANNEL Name='B' Type='int16'/>"
                               "</OSCILLOSCOPE>"),
              S_OK);
    const CXmlNode& root = document.GetRoot();
    ComboChannelsTypes speed;
    ReadVariableDescription(root.GetChild(0), speed);
    EXPECT_EQ(speed.Title, "Speed");
    EXPECT_EQ(speed.Name, "ActualVelocity");
    // The blanks around the unit in the XML are trimmed.
    EXPECT_EQ(speed.ua, "rpm");
    EXPECT_DOUBLE_EQ(speed.DivMult, 0.5);
    EXPECT_EQ(speed.DivMultType, "D");
    EXPECT_EQ(speed.NumDec, 2);
    EXPECT_EQ(speed.Polarity, 1);
    EXPECT_EQ(speed.Code, 7);
    EXPECT_EQ(speed.integer, 0);

    ComboChannelsTypes plain;
    // Set to 0 beforehand, so the 1 found afterwards must come from the missing Type.
    plain.integer = 0;
    ReadVariableDescription(root.GetChild(1), plain);
    EXPECT_EQ(plain.integer, 1);  // no Type: integer samples
    // A missing DivMult reads as 1.0, which leaves a value as it is whether multiplied or divided.
    EXPECT_DOUBLE_EQ(plain.DivMult, 1.0);
    EXPECT_EQ(plain.DivMultType, "");

    ComboChannelsTypes other;
    // Preset to the opposite of what a missing Type would give, so that an int16 treated as
    // missing would show.
    other.integer = 0;
    ReadVariableDescription(root.GetChild(2), other);
    EXPECT_EQ(other.integer, 0);  // an unknown Type leaves the caller's value
}
