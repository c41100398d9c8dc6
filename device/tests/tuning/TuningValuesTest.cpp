// What the tuning pages compute: estimator limits, scalings, the field rule, the spectrum, its axes
// and the cursor.
#include "device/tuning/TuningValues.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tuning_values;

// A raw inertia of 25 is 2.5 as a ratio and 250 as an absolute figure; for the motor's own, 1234
// is 12.34 or 12340. The way back multiplies a ratio by ten, divides an absolute figure by ten and
// drops the rest, so "2.59" and "259" both give 25.
TEST(GainsCalc, InertiaAndReductionScalings) {
    EXPECT_EQ(FormatInertia(25, true), "2.5");
    EXPECT_EQ(FormatInertia(25, false), "250");
    EXPECT_EQ(FormatMotorInertia(1234, true), "12.34");
    EXPECT_EQ(FormatMotorInertia(1234, false), "12340");
    struct Case {
        const char* text;
        bool relative;
        uint32_t raw;
    } cases[] = {{"2.5", true, 25},     {"250", false, 25}, {" 3.5 ", true, 35}, {"0.3", true, 3},
                 {"999.9", true, 9999}, {"259", false, 25}, {"2.59", true, 25},  {"30", false, 3}};
    for (const Case& c : cases) {
        uint32_t raw = 0;
        std::string error;
        ASSERT_TRUE(InertiaValue(c.text, "Jm", c.relative, &raw, &error)) << c.text << error;
        EXPECT_EQ(raw, c.raw) << c.text;
    }
    // The position is the text times 1000, held to 0..1000: 1.7 stops at 1000 and -0.2 at 0. A
    // text that is no number counts as 0.
    struct Slider {
        const char* text;
        int position;
    } sliders[] = {{"0.5", 500}, {"1.7", 1000}, {"-0.2", 0}, {"abc", 0}};
    for (const Slider& s : sliders) EXPECT_EQ(ReductionSlider(s.text), s.position) << s.text;
    EXPECT_EQ(FormatReduction(500), "0.500");
}

TEST(TuningFrame, FieldsRefusedBeforeAnythingIsSent) {
    struct Case {
        const char* text;
        double scale;
        // Size in bytes and sign together set the range: 2 unsigned takes 0 to 65535, 2 signed
        // starts at -32768. A negative value comes back sign-extended to 32 bits even for size 2,
        // hence 0xFFFF8000.
        uint32_t size;
        bool isSigned;
        const char* error;  // "" when taken
        uint32_t raw;
    } cases[] = {
        {"12", 1, 2, false, "", 12},
        {"", 1, 2, false, "Invalid number ''", 0},
        {"1,5", 1, 2, false, "Invalid number '1,5'", 0},
        {"12abc", 1, 4, false, "Invalid number '12abc'", 0},
        {"nan", 1, 4, false, "Invalid number 'nan'", 0},
        {"-1", 1, 2, false, "Value out of range for 'Hz'", 0},
        {"65536", 1, 2, false, "Value out of range for 'Hz'", 0},
        {"65535", 1, 2, false, "", 65535},
        {"-32768", 1, 2, true, "", 0xFFFF8000u},
        {"1e300", 1, 4, true, "Value out of range for 'Hz'", 0},
        // Scaled texts: the whole number of drive units they name, a true fraction of one dropped.
        {"1.001", 1000, 4, false, "", 1001},
        {"2.01", 1000, 4, false, "", 2010},
        {"1.0019", 1000, 4, false, "", 1001},
        {"-16.38", 1000, 4, true, "", static_cast<uint32_t>(-16380)},
        {"-16.3809", 1000, 4, true, "", static_cast<uint32_t>(-16380)},
        {"0.29", 100, 2, false, "", 29},
        {"4294967.295", 1000, 4, false, "", 4294967295u},
        {"4294967.296", 1000, 4, false, "Value out of range for 'Hz'", 0},
        {"65.535", 1000, 2, false, "", 65535},
        {"-32.768", 1000, 2, true, "", 0xFFFF8000u},
        // A plain number drops its fraction however close to the next whole one it is.
        {"4.9999999999999", 1, 4, false, "", 4},
    };
    for (const Case& c : cases) {
        uint32_t raw = 0;
        std::string error;
        const bool taken = FieldValue(c.text, "Hz", c.scale, c.size, c.isSigned, &raw, &error);
        EXPECT_EQ(error, c.error) << c.text;
        // Result and error text must agree: the text is empty exactly when the value is taken, and
        // raw is compared only then.
        EXPECT_EQ(taken, *c.error == '\0') << c.text;
        if (taken) {
            EXPECT_EQ(raw, c.raw) << c.text;
        }
    }
}

// The default of 10 rad/s becomes increments per second, 10 / (2 * pi) * 10000 = 15915, and is
// capped by the top speed, 3000 / 60 * 10000 = 500000. Where the default or the top speed is
// lacking, the value comes back unconverted.
TEST(FastTuning, EstimatorSpeedAndTorqueFromDefaultsAndLimits) {
    // Default 10 rad/s, top speed 3000 rpm, 10000 increments: min(500000, 15915).
    EXPECT_EQ(EstimatorSpeed(10, 77, 3000, 10000), 15915u);
    EXPECT_EQ(EstimatorSpeed(0, 77, 3000, 10000), 77u) << "no default: the drive's own value";
    EXPECT_EQ(EstimatorSpeed(10, 77, std::nullopt, 10000), 10u) << "top speed unknown: the default";
    EXPECT_EQ(EstimatorTorque(300, 5, 80, 1000), 0u) << "a limit of 80 leaves nothing";
    // The expected values fit the smaller limit less 100, not below 0: 350 brings the default of
    // 300 down to 250. With one limit unknown the full 300 is expected, although 350 is still
    // given.
    EXPECT_EQ(EstimatorTorque(300, 5, 1000, 350), 250u);
    EXPECT_EQ(EstimatorTorque(300, 5, std::nullopt, 350), 300u);
    EXPECT_EQ(EstimatorTorque(0, 5, 1000, 1000), 5u);
}

TEST(ResonanceEstimation, SpectrumAxesAndCursor) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<float> y;
        double min, max, leftMin, leftMax;
    } cases[] = {
        {"first smallest", {1, 3, 2}, 1, 3, 1 - 0.04, 3 + 0.04},
        {"all negative", {-4, -2}, -4, -2, -4.04, -1.96},
        {"flat", {2, 2, 2}, 2, 2, 1, 3},
        {"not finite skipped", {nan, 1, 5}, 1, 5, 0.92, 5.08},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Points lie 0.5 apart from 1.0 on. A value that is not finite is left out of the minimum
        // and maximum but keeps its place in x, so the case with a NaN also ends at 2.0 for its
        // three values.
        const Spectrum s = MakeSpectrum(c.y, 500);
        EXPECT_DOUBLE_EQ(s.minimum, c.min);
        EXPECT_DOUBLE_EQ(s.maximum, c.max);
        const AxisRanges r = SpectrumAxes(s);
        // The margin is 2% of the span on either side: 1 to 5 gives 0.08. A flat spectrum has no
        // span and gets 1 each way, so the axis does not collapse to a point.
        EXPECT_NEAR(r.leftMin, c.leftMin, 1e-9);
        EXPECT_NEAR(r.leftMax, c.leftMax, 1e-9);
        EXPECT_DOUBLE_EQ(s.x.front(), 1.0);
        EXPECT_DOUBLE_EQ(s.x.back(), 1.0 + 0.5 * (c.y.size() - 1));
        EXPECT_DOUBLE_EQ(r.bottomMax, c.y.size() * 0.5 * 1.02 + 1.0);
    }
    EXPECT_DOUBLE_EQ(CursorStart(180, 1021.0), 180);
    EXPECT_DOUBLE_EQ(CursorStart(1021, 1021.9), kCursorFallbackHz) << "at the truncated axis end";
    EXPECT_EQ(CursorValue(99.6), 100u);
    EXPECT_EQ(CursorValue(99.4), 99u);
    EXPECT_EQ(CursorValue(kCursorFallbackHz), 1u);
}
