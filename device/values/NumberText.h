#pragma once

#include <cstdint>
#include <string_view>

// The one check for a number the user typed: blanks around it are ignored, the rest must be one
// decimal number ("+5", "5.", "-0.25", "1e3"). Whatever else atof would have turned into a value
// ("", "abc", "1,5", "12abc", "0x10", "inf", "nan", a value out of double's range) is refused, so
// a page never writes a value nobody gave. Independent of the locale: the decimal mark is '.'.
bool ParseNumberText(std::string_view text, double* value);

// A typed decimal scaled to whole drive units and truncated toward zero. A decimal text multiplied
// or divided by a binary factor lands a few units in the last place beside the whole number it names
// (0.29 x 100 is 28.999999999999996, 0.3 / 0.1 is 2.9999999999999996): within this share of the
// value's size it is that number, so the truncation drops only a true fraction of a unit.
inline constexpr double kWholeNumberSlack = 1e-12;
// A value that is not finite is given back as it is, for the caller's range check to refuse.
double TruncateToWhole(double value);
// A whole value pinned to the 64-bit range (not a number gives 0), so that a typed number far beyond
// any cell converts without undefined behaviour and the caller's range check refuses it.
int64_t PinnedInt64(double value);
// The same, pinned to the 32-bit range of a signed cell.
int32_t PinnedInt32(double value);
