/*
 * Converts between a cell's 32-bit raw value and the scaled text of a grid row. For display, the
 * raw value is sign-extended, multiplied by K and printed with the decimals K implies. For an
 * edit, the typed number is divided by K, rounded and clamped to the cell's range. The functions
 * keep no state.
 */
#include "device/files/ParamRow.h"

#include <cmath>
#include <cstdlib>

#include "device/values/NumberText.h"
#include "platform/StrPrintf.h"

namespace {

uint32_t EffectiveSize(uint32_t size) { return size == 0 || size > 4 ? 4 : size; }

}  // namespace

int RowDecimals(double k) {
    if (!RowScaleUsable(k)) return 0;
    const double exponent = std::log10(std::fabs(k));
    if (!(exponent < 0)) return 0;
    double d = -exponent;
    // A scale that is no power of ten needs the next decimal as well.
    if (d - std::floor(d) > 0.0001) d += 1;
    // The cut drops the fraction: 0.05 has d 1.301, raised to 2.301, so 2. The 0.0001 tolerance
    // absorbs log10 noise: 3.0000000001 stays 3, and 2.9999999999 is raised and cut to 3 as well.
    return static_cast<int>(d);
}

std::string RowFormat(double k) {
    const int decimals = RowDecimals(k);
    return decimals > 0 ? strprintf("%%.0%df", decimals) : std::string("%.0f");
}

bool RowScaleUsable(double k) { return std::isfinite(k) && k != 0; }

double RowRawNumber(uint32_t raw, uint32_t size, bool isSigned) {
    if (!isSigned) return static_cast<double>(raw);
    if (size >= 1 && size <= 3) {
        const unsigned bits = 8 * size;
        const uint32_t mask = (1u << bits) - 1;
        const uint32_t low = raw & mask;
        const bool negative = (low >> (bits - 1)) & 1u;
        // Size 2 with raw 0xFFFE: low is 65534, bit 15 is set, and 65534 - 65536 gives -2.
        return negative ? static_cast<double>(static_cast<int64_t>(low) - (int64_t{1} << bits))
                        : static_cast<double>(low);
    }
    return static_cast<double>(static_cast<int32_t>(raw));
}

std::string FormatRowValue(uint32_t raw, uint32_t size, bool isSigned, double k) {
    return strprintf(RowFormat(k).c_str(), RowRawNumber(raw, size, isSigned) * k);
}

bool CommitRowText(const std::string& text, uint32_t size, bool isSigned, double k, uint32_t* raw) {
    if (!RowScaleUsable(k)) return false;
    double typed = 0;
    if (!ParseNumberText(text, &typed)) return false;
    const double v = typed / k;
    if (!std::isfinite(v)) return false;
    const unsigned bits = 8 * EffectiveSize(size);
    double low = 0, high = 0;
    if (isSigned) {
        low = -std::ldexp(1.0, static_cast<int>(bits) - 1);
        high = std::ldexp(1.0, static_cast<int>(bits) - 1) - 1;
    } else {
        high = std::ldexp(1.0, static_cast<int>(bits)) - 1;
    }
    // Clamped before the conversion, so that no value outside 64 bits is ever converted.
    const double rounded = v >= 0 ? std::floor(v + 0.5) : std::ceil(v - 0.5);
    // "20" with K 0.1 on a signed 1-byte cell gives 200, clamped to 127.
    const double clamped = std::fmin(std::fmax(rounded, low), high);
    *raw = static_cast<uint32_t>(static_cast<int64_t>(clamped));
    return true;
}

uint32_t ParseDescriptionInteger(const std::string& text, uint32_t fallback) {
    if (text.empty()) return fallback;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    // Text without leading digits gives 0, not the fallback.
    return static_cast<uint32_t>(std::strtoul(text.c_str() + (hex ? 2 : 0), nullptr, hex ? 16 : 10));
}
