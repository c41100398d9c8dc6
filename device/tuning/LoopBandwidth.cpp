/*
 * Produces the three bandwidth texts for the position, velocity and current loops. Where the drive
 * has its own estimates they are formatted directly; otherwise the cached cells are copied into
 * plain doubles, run through the formulas and rounded. Each of the three results can be empty on
 * its own and is then shown as dashes, whereas an empty overall result tells the page to leave its
 * fields alone.
 */
#include "device/tuning/LoopBandwidth.h"

#include <cmath>
#include <cstdio>

#include "model/ParamData.h"

namespace device {
namespace {

constexpr double kVelocityFactor = 159.15;
constexpr double kPositionFactor = 0.06349;
constexpr double kTwoPi = 6.283185307179586;
// The second set's fixed sample time and the period it uses in place of the cell's.
constexpr double kSecondSetSampleTime = 0.00003;
constexpr double kSecondSetPeriod = 30;
// The largest unsigned 32-bit value. Checking against it before the cast matters because
// converting a double that does not fit the integer type is undefined.
constexpr double kLargestEstimate = 4294967295.0;

// Half up, toward zero; nothing for a value that is not finite or that leaves 32 bits.
std::optional<unsigned long> Rounded(double hz) {
    if (!std::isfinite(hz)) return std::nullopt;
    // 49.5 becomes 50 and 49.4 becomes 49. A slightly negative -0.3 becomes 0 and is kept, while
    // -1.6 becomes -1 and is refused below.
    const double shown = std::trunc(hz + 0.5);
    if (shown < 0 || shown > kLargestEstimate) return std::nullopt;
    return static_cast<unsigned long>(shown);
}

double Square(double x) { return std::pow(x, 2.0); }

}  // namespace

bool UsesFirstCurrentSet(int deviceKind) { return deviceKind == 1 || deviceKind == 7 || deviceKind == 8; }

LoopBandwidths EstimateLoopBandwidths(const LoopBandwidthInputs& in) {
    LoopBandwidths out;
    // Without an inertia both quotients would divide by zero, so velocity and position stay empty;
    // the current loop does not depend on it and is still estimated.
    if (in.inertia != 0) {
        out.velocity = Rounded(in.speedGain / in.inertia * kVelocityFactor);
        // With encoder 4000, position gain 10, speed gain 100 and inertia 50 the root is that of
        // 80000, about 282.8, which gives 18 Hz; the velocity line above gives 318 Hz.
        out.position = Rounded(std::sqrt(in.encoder * in.positionGain * in.speedGain / in.inertia) * kPositionFactor);
    }
    double ts = 0, a = 0, b = 0, d = 0;
    if (in.firstCurrentSet) {
        // The period divides d itself: no estimate without it.
        if (in.currentPeriod == 0) return out;
        // A period of 50 becomes 0.00005 here, the same scale as the second set's fixed sample
        // time.
        ts = in.currentPeriod / 1000000;
        a = Square(in.inductance / 15000);
        b = Square((in.resistance + 30) / 2000) - Square(in.currentKp / 100);
        d = -Square(in.currentKi / in.currentPeriod);
    } else {
        ts = kSecondSetSampleTime;
        a = Square(in.inductance / 100000);
        b = Square((in.resistance + 170) / 1000) - Square(in.currentKp / 100);
        d = -Square(in.currentKi / kSecondSetPeriod);
    }
    if (a == 0) return out;
    // The square of w is the larger root of a*x*x + b*x + d = 0. Since a is positive and d is
    // never above zero, the inner root is at least as large as b in magnitude, so x is not
    // negative and w is real.
    const double w = std::sqrt((std::sqrt(Square(b) - 4 * a * d) - b) / (2 * a));
    // The sample time lowers the result: w = 10000 with ts = 0.00005 gives 10000 / 1.5 / 2 pi,
    // about 1061 Hz.
    out.current = Rounded(w / ((w * ts + 1) * kTwoPi));
    return out;
}

std::string BandwidthText(const std::optional<unsigned long>& hz) {
    if (!hz) return kNoBandwidth;
    char text[24];
    std::snprintf(text, sizeof text, "%lu", *hz);
    return text;
}

std::optional<std::array<std::string, 3>> LoopBandwidthTexts(const CParamAutoCalibration& cells, int deviceKind) {
    // The position cell alone decides for all three: when its status is not missing, the speed and
    // current cells are taken from the drive as well.
    if (cells.PositionLoopBWEstimated.GetStatus() != kStatusMissing) {
        auto text = [](const CParamDw& cell) { return BandwidthText(static_cast<unsigned long>(cell.GetValue())); };
        return std::array<std::string, 3>{text(cells.PositionLoopBWEstimated), text(cells.SpeedLoopBWEstimated),
                                          text(cells.CurrentLoopBWEstimated)};
    }
    for (const CParamDw* cell :
         {&cells.Estimated_Inertia_IU, &cells.EncoderIncrements, &cells.Inductance, &cells.Resistance})
        if (!cell->IsValid()) return std::nullopt;
    LoopBandwidthInputs in;
    in.inertia = cells.Estimated_Inertia_IU.GetValue();
    in.speedGain = cells.KP_High_Speed.GetValue();
    in.positionGain = cells.KP_High_Position.GetValue();
    in.encoder = cells.EncoderIncrements.GetValue();
    in.currentKp = cells.KP_IQ.GetValue();
    in.currentKi = cells.KI_IQ.GetValue();
    in.firstCurrentSet = UsesFirstCurrentSet(deviceKind);
    in.currentPeriod = in.firstCurrentSet ? cells.CurrentLoopPeriod.GetValue() : 0;
    in.inductance = cells.Inductance.GetValue();
    in.resistance = cells.Resistance.GetValue();
    const LoopBandwidths hz = EstimateLoopBandwidths(in);
    return std::array<std::string, 3>{BandwidthText(hz.position), BandwidthText(hz.velocity),
                                      BandwidthText(hz.current)};
}

}  // namespace device
