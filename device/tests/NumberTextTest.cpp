/*
 * Runs a table of typed texts through the number parser, checking acceptance, the parsed value and
 * that a refusal leaves the output untouched.
 */
#include <gtest/gtest.h>

#include "device/NumberText.h"

namespace {

struct NumberCase {
    const char* text;
    bool accepted;
    double value;
};

// Signs, outer blanks and exponents are accepted, but 1e999 is refused because it exceeds the
// range of a double.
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
        // No accepted row yields this value, so it reveals both a missing write and an unwanted
        // one.
        double value = -12345;
        EXPECT_EQ(ParseNumberText(c.text, &value), c.accepted) << '"' << c.text << '"';
        if (c.accepted)
            EXPECT_DOUBLE_EQ(value, c.value) << '"' << c.text << '"';
        else
            EXPECT_EQ(value, -12345) << "a refused text left a value: \"" << c.text << '"';
    }
}

}  // namespace
