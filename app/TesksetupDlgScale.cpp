/*
 * Maps a raw device count to the number shown for it and back, along one straight line: shown =
 * (raw - rawMin) * step + displayMin. MakeAnalogScale works out step, offset and decimals once;
 * FormatAnalogValue and AnalogRawFromText then apply that line in opposite directions. Both return
 * an empty result for a scale marked unusable, so the division by step is never reached with a
 * step of zero.
 */
#include "app/TesksetupDlgScale.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "device/values/NumberText.h"
#include "platform/StrPrintf.h"

namespace app {

AnalogScale MakeAnalogScale(int32_t rawMin, int32_t rawMax, const std::string& scaleText, double number,
                            uint32_t sizeBytes, bool isSigned) {
    AnalogScale s;
    s.rawMin = rawMin;
    s.rawMax = rawMax;
    s.sizeBytes = sizeBytes;
    s.isSigned = isSigned;
    const char first = scaleText.empty() ? '\0' : scaleText[0];
    if (first == 'D' || first == 'M') {
        const double k = number;
        if (!(k > 0.0) || !std::isfinite(k)) {
            s.usable = false;
            return s;
        }
        // "D" with 10 and raw limits 0..1000 gives factor 0.1, shown limits 0..100 and one
        // decimal.
        const double factor = first == 'D' ? 1.0 / k : k;
        s.displayMin = static_cast<double>(rawMin) * factor;
        s.displayMax = static_cast<double>(rawMax) * factor;
        s.step = factor;
        // A multiplier below 1 needs as many decimals as a divider would.
        s.decimals = factor >= 1.0 ? 0 : std::max(0, static_cast<int>(std::lround(std::log10(1.0 / factor))));
    } else {
        s.displayMin = std::strtod(scaleText.c_str(), nullptr);
        s.displayMax = number;
        if (rawMax == rawMin) {
            s.usable = false;
            return s;
        }
        // Widened to 64 bits because the span of two int32 limits can overflow 32. Text "0.00"
        // with number 10 and raw 0..1000 gives step 0.01 and two decimals.
        s.step = (s.displayMax - s.displayMin) / static_cast<double>(static_cast<int64_t>(rawMax) - rawMin);
        const size_t dot = scaleText.rfind('.');
        s.decimals = dot == std::string::npos ? 0 : static_cast<int>(scaleText.size() - dot - 1);
    }
    if (s.step == 0.0 || !std::isfinite(s.step) || !std::isfinite(s.displayMin)) s.usable = false;
    return s;
}

int64_t AnalogRawValue(uint32_t raw, const AnalogScale& scale) {
    switch (scale.sizeBytes) {
    // The cast drops the bits above the cell's size: at size 2, 0xFFFF reads as -1 signed and
    // 65535 unsigned.
    case 1: return scale.isSigned ? static_cast<int8_t>(raw) : static_cast<uint8_t>(raw);
    case 2: return scale.isSigned ? static_cast<int16_t>(raw) : static_cast<uint16_t>(raw);
    default: return scale.isSigned ? static_cast<int64_t>(static_cast<int32_t>(raw)) : static_cast<int64_t>(raw);
    }
}

std::string FormatAnalogValue(uint32_t raw, const AnalogScale& scale) {
    if (!scale.usable) return {};
    const double value = static_cast<double>(AnalogRawValue(raw, scale) - scale.rawMin) * scale.step + scale.displayMin;
    return strprintf("%.*f", scale.decimals, value);
}

std::optional<uint32_t> AnalogRawFromText(const std::string& text, const AnalogScale& scale) {
    if (!scale.usable) return std::nullopt;
    const char* begin = text.c_str();
    while (*begin == ' ' || *begin == '\t') ++begin;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(begin, &end);
    // strtod also accepts "inf" and "nan", so the parsed value must be finite as well as in range.
    if (end == begin || errno == ERANGE || !std::isfinite(value)) return std::nullopt;
    while (*end == ' ' || *end == '\t') ++end;
    if (*end != '\0') return std::nullopt;
    const double q = (value - scale.displayMin) / scale.step;
    // An unsigned view cuts, but a quotient a hair below a whole number (7.26 / 0.01) is that number.
    double whole = scale.isSigned ? std::round(q) : TruncateToWhole(q);
    double raw = static_cast<double>(scale.rawMin) + whole;
    // Limited while still a double, since converting one outside the integer's range is undefined.
    if (!std::isfinite(raw) || raw < static_cast<double>(scale.rawMin)) raw = static_cast<double>(scale.rawMin);
    if (raw > static_cast<double>(scale.rawMax)) raw = static_cast<double>(scale.rawMax);
    // Going through int64_t keeps a negative count's bit pattern: -1 becomes 0xFFFFFFFF.
    return static_cast<uint32_t>(static_cast<int64_t>(raw));
}

}  // namespace app
