/*
 * Parses typed numbers strictly and reduces doubles to whole or integer values with defined
 * results for extreme input. Parsing and truncation are separate steps, so that a caller can scale
 * the number between them.
 */
#include "device/values/NumberText.h"

#include <charconv>
#include <cmath>
#include <system_error>

bool ParseNumberText(std::string_view text, double* value) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    bool negative = false;
    // The sign is taken off by hand because from_chars does not accept a leading plus.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // from_chars would take "inf", "nan" and a second sign; a number starts with a digit or the mark.
    if (text.empty() || !(text.front() == '.' || (text.front() >= '0' && text.front() <= '9'))) return false;
    double parsed = 0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), parsed, std::chars_format::general);
    // Stopping before the end of the text counts as failure, and the caller's value is written
    // only after this check.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(parsed)) return false;
    if (negative) parsed = -parsed;
    if (value) *value = parsed;
    return true;
}

double TruncateToWhole(double value) {
    if (!std::isfinite(value)) return value;
    const double nearest = std::round(value);
    // The slack grows with the value but never drops below 1e-12: near 29 it is about 2.9e-11, so
    // 28.999999999999996 gives 29 while 28.9 gives 28.
    if (std::fabs(value - nearest) <= kWholeNumberSlack * std::fmax(1.0, std::fabs(value))) return nearest;
    return std::trunc(value);
}

int64_t PinnedInt64(double value) {
    if (std::isnan(value)) return 0;
    // 2^63 is the first double beyond the range; every double below it converts exactly.
    if (value >= 9223372036854775808.0) return INT64_MAX;
    if (value <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(value);
}

int32_t PinnedInt32(double value) {
    const int64_t v = PinnedInt64(value);
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}
