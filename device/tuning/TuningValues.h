#pragma once
// What the system-manager tuning pages compute besides moving values between controls and cells:
// the estimator's speed and torque from the description's defaults and the drive's limits, the
// scalings of inertia and reduction factor, the rule for a typed field, the spectrum of the
// resonance estimation with its axis ranges and the cursor rule.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CUnitConversion;

namespace tuning_values {

// The texts of a refused field: its whole text not one finite number, or a value beyond its cell.
inline constexpr const char* kInvalidNumber = "Invalid number '%s'";
inline constexpr const char* kOutOfRange = "Value out of range for '%s'";

// A typed field's drive value for a cell of `size` bytes (signed or not). `label` names the field in
// the message. False with the message in `error`: nothing is written then.
bool FieldValue(const std::string& text, const std::string& label, double scale, uint32_t size, bool isSigned,
                uint32_t* raw, std::string* error);
// The same in a quantity's user unit (position, velocity, acceleration, torque).
bool UnitFieldValue(const std::string& text, const std::string& label, const CUnitConversion& units, int quantity,
                    uint32_t size, bool isSigned, uint32_t* raw, std::string* error);

// The estimator's speed: with no default the drive's own value; with a default S: the smaller of
// the motor's top speed and S (rad/s) in increments per second, or S when the top speed is unknown.
uint32_t EstimatorSpeed(uint32_t defaultSpeed, std::optional<uint32_t> driveSpeed,
                        std::optional<uint32_t> maxMotorSpeed, uint32_t positionResolution);
// The estimator's torque: with a default T the smallest of T and both limits less 100 (0 below),
// T when a limit is unknown.
uint32_t EstimatorTorque(uint32_t defaultTorque, std::optional<uint32_t> driveTorque,
                         std::optional<uint32_t> positiveLimit, std::optional<uint32_t> negativeLimit);
inline constexpr uint32_t kTorqueLimitMargin = 100;

// Inertias: relative ones in tenths of the motor's (shown raw / 10, one decimal), absolute ones
// raw x 10 (no decimals); the motor's own inertia x 10 for a rotary motor, x 0.01 for a linear one.
std::string FormatInertia(uint32_t raw, bool relative);
bool InertiaValue(const std::string& text, const std::string& label, bool relative, uint32_t* raw, std::string* error);
std::string FormatMotorInertia(uint32_t raw, bool linear);
// The reduction factor: raw / 1000 with three decimals; the slider follows the text within 0..1000.
inline constexpr int kReductionSliderMax = 1000;
std::string FormatReduction(uint32_t raw);
int ReductionSlider(const std::string& text);

// The resonance estimation's spectrum: N points from 1 Hz in steps of the resolution.
struct Spectrum {
    std::vector<double> x, y;
    double resolutionHz = 0;
    double minimum = 0, maximum = 0;  // over the finite amplitudes; both 0 when none
};
// A cap on the points an upload may announce: what a buffer is sized by.
inline constexpr uint32_t kMaxSpectrumPoints = 65536;
inline constexpr const char* kTooManyPoints = "Estimator FFT samples %lu above the maximum %lu";
Spectrum MakeSpectrum(const std::vector<float>& amplitudes, uint32_t resolutionMilliHz);
struct AxisRanges {
    double bottomMin = 1, bottomMax = 1000, leftMin = 0, leftMax = 10;
};
inline constexpr double kAxisMargin = 0.02;
AxisRanges SpectrumAxes(const Spectrum& spectrum);
// Where the cursor stands after a plot: at the estimate when it lies below the axis end, else at 1.1.
inline constexpr double kCursorFallbackHz = 1.1;
double CursorStart(uint32_t estimateHz, double bottomMax);
// The whole hertz the cursor text shows.
uint32_t CursorValue(double x);

// The R/L page's fields.
std::string FormatThousandths(uint32_t raw);
std::string FormatHundredths(uint32_t raw);

}  // namespace tuning_values
