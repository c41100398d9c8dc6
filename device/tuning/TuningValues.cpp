/*
 * Turns typed text into raw cell values and raw values back into text, and computes the
 * estimators' starting speed and torque and the geometry of the spectrum plot. The functions share
 * no state. Typed text is parsed by ParseNumberText, scaled, checked against the width of its cell
 * and only then stored, so a refused field leaves the caller's raw value as it was. For the plot,
 * MakeSpectrum's result feeds SpectrumAxes, whose bottomMax is the kind of limit CursorStart
 * expects.
 */
#include "device/tuning/TuningValues.h"

#include <algorithm>
#include <cmath>

#include "device/values/NumberText.h"
#include "device/values/UnitConversion.h"
#include "platform/StrPrintf.h"

namespace tuning_values {

namespace {

// The upper bound is exclusive: a signed 2-byte cell takes -32768 to 32767, an unsigned one 0 to
// 65535. Sizes outside 1 to 4 count as the nearer of the two.
bool InRange(double value, uint32_t size, bool isSigned) {
    const int bits = 8 * static_cast<int>(std::clamp<uint32_t>(size, 1, 4));
    const double top = std::ldexp(1.0, isSigned ? bits - 1 : bits);
    return isSigned ? value >= -top && value < top : value >= 0 && value < top;
}

// The step through int64_t matters: converting a negative double straight to an unsigned type is
// undefined, while this way -1 becomes 0xFFFFFFFF, the cell's two's complement pattern. The caller
// must have checked the range first.
uint32_t Raw(double value) { return static_cast<uint32_t>(static_cast<int64_t>(value)); }

}  // namespace

bool FieldValue(const std::string& text, const std::string& label, double scale, uint32_t size, bool isSigned,
                uint32_t* raw, std::string* error) {
    double number = 0;
    if (!ParseNumberText(text, &number)) {
        if (error) *error = strprintf(kInvalidNumber, text.c_str());
        return false;
    }
    // A plain number drops its fraction as typed; a scaled one may land a hair below the whole it names.
    const double value = scale == 1.0 ? std::trunc(number) : TruncateToWhole(number * scale);
    if (!std::isfinite(value) || !InRange(value, size, isSigned)) {
        if (error) *error = strprintf(kOutOfRange, label.c_str());
        return false;
    }
    *raw = Raw(value);
    return true;
}

bool UnitFieldValue(const std::string& text, const std::string& label, const CUnitConversion& units, int quantity,
                    uint32_t size, bool isSigned, uint32_t* raw, std::string* error) {
    double number = 0;
    if (!ParseNumberText(text, &number)) {
        if (error) *error = strprintf(kInvalidNumber, text.c_str());
        return false;
    }
    // The range is checked on the exact drive value, before any narrowing to the cell.
    const double factor = units.GetQuantity(quantity).factor;
    // A zero factor becomes NAN, which the finite check below refuses. ToRaw has its own 32-bit
    // signed limit, so an unsigned 4-byte field is still refused above 2147483647.
    const double exact = factor != 0.0 ? std::round(number / factor) : NAN;
    int32_t drive = 0;
    if (!std::isfinite(exact) || !InRange(exact, size, isSigned) || !units.ToRaw(quantity, number, &drive)) {
        if (error) *error = strprintf(kOutOfRange, label.c_str());
        return false;
    }
    *raw = static_cast<uint32_t>(drive);
    return true;
}

uint32_t EstimatorSpeed(uint32_t defaultSpeed, std::optional<uint32_t> driveSpeed,
                        std::optional<uint32_t> maxMotorSpeed, uint32_t positionResolution) {
    if (defaultSpeed == 0) return driveSpeed.value_or(0);
    if (!maxMotorSpeed) return defaultSpeed;
    const double r = positionResolution;
    // Both candidates are in increments per second. With 4096 increments, a top speed of 3000 rpm
    // gives 204800 and a default of 100 rad/s gives 65189, so 65189 is returned.
    const double top = std::trunc(*maxMotorSpeed * r / 60.0);
    const double wanted = std::trunc(defaultSpeed * r / 6.28318530717958);
    return static_cast<uint32_t>(std::min(top, wanted));
}

uint32_t EstimatorTorque(uint32_t defaultTorque, std::optional<uint32_t> driveTorque,
                         std::optional<uint32_t> positiveLimit, std::optional<uint32_t> negativeLimit) {
    if (defaultTorque == 0) return driveTorque.value_or(0);
    if (!positiveLimit || !negativeLimit) return defaultTorque;
    // The test before the subtraction stops an unsigned wrap: a limit of 50 gives 0, not a huge
    // torque. With a default of 500 and limits of 550 and 900 the result is 450.
    auto less = [](uint32_t limit) { return limit < kTorqueLimitMargin ? 0u : limit - kTorqueLimitMargin; };
    return std::min({less(*negativeLimit), less(*positiveLimit), defaultTorque});
}

std::string FormatInertia(uint32_t raw, bool relative) {
    return relative ? strprintf("%.1f", raw / 10.0) : strprintf("%.0f", raw * 10.0);
}

bool InertiaValue(const std::string& text, const std::string& label, bool relative, uint32_t* raw, std::string* error) {
    // These scales undo FormatInertia. The absolute form keeps whole tens only: "155" is stored as
    // 15 and shown again as "150".
    return FieldValue(text, label, relative ? 10.0 : 0.1, 4, false, raw, error);
}

std::string FormatMotorInertia(uint32_t raw, bool linear) {
    return linear ? strprintf("%.2f", raw * 0.01) : strprintf("%.0f", raw * 10.0);
}

std::string FormatReduction(uint32_t raw) { return strprintf("%.3f", raw / 1000.0); }

int ReductionSlider(const std::string& text) {
    double value = 0;
    if (!ParseNumberText(text, &value)) return 0;
    // Clamping happens while the value is still a double, so a huge typed number ends at 1000
    // instead of overflowing the int conversion.
    return static_cast<int>(std::clamp(TruncateToWhole(value * 1000.0), 0.0, static_cast<double>(kReductionSliderMax)));
}

Spectrum MakeSpectrum(const std::vector<float>& amplitudes, uint32_t resolutionMilliHz) {
    Spectrum s;
    s.resolutionHz = resolutionMilliHz / 1000.0;
    s.x.reserve(amplitudes.size());
    s.y.reserve(amplitudes.size());
    bool any = false;
    double f = 1.0;
    for (const float a : amplitudes) {
        s.x.push_back(f);
        s.y.push_back(a);
        f += s.resolutionHz;
        // A non-finite amplitude keeps its point, so x and y stay the same length, but it must not
        // reach the minimum and maximum that set the axis.
        if (!std::isfinite(a)) continue;
        // The first finite amplitude sets both ends. Starting from the initial 0 would pull 0 into
        // the range of a spectrum that lies wholly above or below it.
        s.minimum = any ? std::min<double>(s.minimum, a) : a;
        s.maximum = any ? std::max<double>(s.maximum, a) : a;
        any = true;
    }
    return s;
}

AxisRanges SpectrumAxes(const Spectrum& spectrum) {
    AxisRanges r;
    r.bottomMax = spectrum.x.size() * spectrum.resolutionHz * 1.02 + 1.0;
    const double span = spectrum.maximum - spectrum.minimum;
    // A flat spectrum still gets an axis: one unit on either side.
    const double margin = span > 0 ? span * kAxisMargin : 1.0;
    r.leftMin = spectrum.minimum - margin;
    r.leftMax = spectrum.maximum + margin;
    return r;
}

double CursorStart(uint32_t estimateHz, double bottomMax) {
    // The estimate is compared with the whole part of the axis end: with 523.24, an estimate of
    // 522 is kept and 523 falls back.
    return estimateHz < static_cast<uint32_t>(bottomMax) ? estimateHz : kCursorFallbackHz;
}

uint32_t CursorValue(double x) { return x <= 0 ? 0 : static_cast<uint32_t>(x + 0.5); }

std::string FormatThousandths(uint32_t raw) { return strprintf("%.3f", raw / 1000.0); }

std::string FormatHundredths(uint32_t raw) { return strprintf("%.2f", raw / 100.0); }

}  // namespace tuning_values
