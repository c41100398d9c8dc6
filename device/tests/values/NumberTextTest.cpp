/*
 * Checks how typed text becomes a number and how a number becomes a whole one. ParseNumberText
 * accepts one decimal number with blanks around it or refuses the whole text; TruncateToWhole
 * drops a fraction without losing a unit to binary rounding; PinnedInt64 and PinnedInt32 hold what
 * is too large at the ends of the integer range. The tables share no state, so a case can be added
 * anywhere.
 */
#include <gtest/gtest.h>

#include "device/values/NumberText.h"

#include <cmath>
#include <limits>

namespace {

struct NumberCase {
    const char* text;
    bool accepted;
    double value;
};

const NumberCase kNumberCases[] = {
    {"5", true, 5},      {"+5", true, 5},     {"5.", true, 5},     {" 5 ", true, 5},     {"\t-7.5 ", true, -7.5},
    {".25", true, 0.25}, {"-0", true, 0},     {"1e3", true, 1000}, {"2500", true, 2500}, {"", false, 0},
    {"   ", false, 0},   {"abc", false, 0},   {"1,5", false, 0},   {"12abc", false, 0},  {"0x10", false, 0},
    {"inf", false, 0},   {"-inf", false, 0},  {"nan", false, 0},   {"+-5", false, 0},    {"--5", false, 0},
    {"5 5", false, 0},   {"1e999", false, 0}, {"-", false, 0},     {".", false, 0},      {"+", false, 0},
    {"1e", false, 0},
};

TEST(NumberText, AcceptsOnlyOneDecimalNumberBetweenBlanks) {
    for (const auto& c : kNumberCases) {
        // No accepted case has the value -12345, so finding it afterwards shows that a refusal
        // wrote nothing.
        double value = -12345;
        EXPECT_EQ(ParseNumberText(c.text, &value), c.accepted) << '"' << c.text << '"';
        if (c.accepted)
            EXPECT_DOUBLE_EQ(value, c.value) << '"' << c.text << '"';
        else
            EXPECT_EQ(value, -12345) << "a refused text left a value: \"" << c.text << '"';
    }
}

// A scaled decimal a few units in the last place beside a whole number is that number; a true
// fraction is dropped toward zero, on either side of zero.
TEST(NumberText, TruncatesToWholeUnitsWithoutLosingOneToRounding) {
    const struct {
        double value, whole;
    } cases[] = {
        {0.29 * 100, 29},
        {-0.29 * 100, -29},
        {0.3 / 0.1, 3},
        {-0.3 / 0.1, -3},
        {1.001 * 1000, 1001},
        {-16.38 * 1000, -16380},
        {0.043 / 0.001, 43},
        {2.01 * 1000, 2010},
        {28.5, 28},
        {-28.5, -28},
        {0.99999999999, 0},
        {-0.99999999999, 0},
        {1234.5, 1234},
        {7, 7},
        {0, 0},
        {1e-13, 0},
        {2147483646.9999995, 2147483647},
        {2147483646.5, 2147483646},
        {-2147483647.9999995, -2147483648},
        {4294967294.99, 4294967294},
    };
    // The comparison has to be exact. 0.29 * 100 is 28.999999999999996, which EXPECT_DOUBLE_EQ,
    // with its four units in the last place, would take for 29 even if nothing had been corrected.
    for (const auto& c : cases) EXPECT_EQ(TruncateToWhole(c.value), c.whole) << std::hexfloat << c.value;
    // NaN is unequal even to itself, so it needs isnan.
    EXPECT_TRUE(std::isnan(TruncateToWhole(std::numeric_limits<double>::quiet_NaN())));
    EXPECT_EQ(TruncateToWhole(std::numeric_limits<double>::infinity()), std::numeric_limits<double>::infinity());
    EXPECT_EQ(TruncateToWhole(-std::numeric_limits<double>::infinity()), -std::numeric_limits<double>::infinity());
}

// Typed numbers far beyond any cell reach the cells' range checks as the nearest end of the range.
TEST(NumberText, PinnedWholeValues) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        int64_t wide;
        int32_t narrow;
    } cases[] = {
        {0, 0, 0},
        {-1, -1, -1},
        {1e20, INT64_MAX, INT32_MAX},
        {-1e20, INT64_MIN, INT32_MIN},
        {9223372036854775808.0, INT64_MAX, INT32_MAX},
        {-9223372036854775808.0, INT64_MIN, INT32_MIN},
        {2147483648.0, 2147483648, INT32_MAX},
        {-2147483649.0, -2147483649, INT32_MIN},
        {inf, INT64_MAX, INT32_MAX},
        {-inf, INT64_MIN, INT32_MIN},
        {nan, 0, 0},
    };
    for (const auto& c : cases) {
        // 2^63 is one above INT64_MAX, and a plain cast of it is undefined, so the value must be
        // pinned before it is converted. 2147483648 still fits the wide type but pins the narrow
        // one; NaN gives 0.
        EXPECT_EQ(PinnedInt64(c.value), c.wide) << c.value;
        EXPECT_EQ(PinnedInt32(c.value), c.narrow) << c.value;
    }
}

}  // namespace
