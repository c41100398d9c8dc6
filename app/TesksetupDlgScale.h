#pragma once
// The status panel's analog views: how a raw analog value maps to the shown number and back. Kept
// apart from the widgets so that the arithmetic is tested on its own.
#include <cstdint>
#include <optional>
#include <string>

namespace app {

struct AnalogScale {
    int64_t rawMin = 0, rawMax = 0;
    double step = 1.0;  // display units per raw count
    double displayMin = 0.0, displayMax = 0.0;
    int decimals = 0;
    uint32_t sizeBytes = 4;
    bool isSigned = false;
    // False when the scale divides by zero or makes no number (equal raw limits, k <= 0, step 0):
    // such a view shows nothing and is never written.
    bool usable = true;
};

// `scaleText`: "D..." divides by `number`, "M..." multiplies by it; any other text starts with the
// display minimum and `number` is the display maximum.
AnalogScale MakeAnalogScale(int32_t rawMin, int32_t rawMax, const std::string& scaleText, double number,
                            uint32_t sizeBytes, bool isSigned);

// The raw cell value taken by the view's size and sign.
int64_t AnalogRawValue(uint32_t raw, const AnalogScale& scale);
std::string FormatAnalogValue(uint32_t raw, const AnalogScale& scale);

// The raw value to write for the typed text: limited to the raw range; nothing for a text that is
// not a number or an unusable scale.
std::optional<uint32_t> AnalogRawFromText(const std::string& text, const AnalogScale& scale);

}  // namespace app
