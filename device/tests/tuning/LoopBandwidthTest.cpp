// The loop bandwidth estimates: worked values, the two current-loop sets, the estimates that cannot
// be given, the choice between the drive's own cells and the estimate, and the table the numeric
// check evaluates on its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "device/tuning/LoopBandwidth.h"
#include "model/ParamData.h"

namespace {

using device::LoopBandwidthInputs;

// Compares the estimated loop bandwidths, as texts, with worked numbers. Worked() builds one set
// of inputs, With() changes one field of a copy, and the table sends each variant through
// EstimateLoopBandwidths and BandwidthText, where "---" stands for an estimate that cannot be
// given. The fixture puts the same numbers into parameter cells, so that LoopBandwidthTexts can be
// tried with cell statuses and device kinds as well. The last test writes a grid of inputs and
// results to a file named by an environment variable.
LoopBandwidthInputs Worked(bool firstSet) {
    LoopBandwidthInputs in;
    in.inertia = 100;
    in.speedGain = 1000;
    in.positionGain = 100;
    in.encoder = 10000;
    in.inductance = 1000;
    in.resistance = 100;
    in.currentKp = 1000;
    in.currentKi = 300;
    in.firstCurrentSet = firstSet;
    in.currentPeriod = firstSet ? 100 : 0;
    return in;
}

struct EstimateCase {
    const char* name;
    LoopBandwidthInputs in;
    const char *position, *velocity, *current;
};

// Takes the inputs by value, so calls can be nested: the inner result is the outer argument, and
// the caller's own inputs stay as they were.
LoopBandwidthInputs With(LoopBandwidthInputs in, double LoopBandwidthInputs::*field, double value) {
    in.*field = value;
    return in;
}

TEST(LoopBandwidthEstimate, Table) {
    const double max32 = 4294967295.0;
    // The velocity estimate grows with speedGain / inertia, the position estimate with the root of
    // that ratio. Going from 1000 / 100 to 1e8 / 1 raises the ratio 1e7 times: the position rises
    // about 3162 times to 634900, while the velocity, near 1.6e10, no longer fits 32 bits and
    // becomes "---".
    const EstimateCase cases[] = {
        {"worked, second set", Worked(false), "201", "1592", "154"},
        {"worked, first set", Worked(true), "201", "1592", "24"},
        {"Kv four times: fv four times, fp twice", With(Worked(false), &LoopBandwidthInputs::speedGain, 4000), "402",
         "6366", "154"},
        {"J 0", With(Worked(false), &LoopBandwidthInputs::inertia, 0), "---", "---", "154"},
        {"L 0, second set", With(Worked(false), &LoopBandwidthInputs::inductance, 0), "201", "1592", "---"},
        {"L 0, first set", With(Worked(true), &LoopBandwidthInputs::inductance, 0), "201", "1592", "---"},
        {"T 0, first set", With(Worked(true), &LoopBandwidthInputs::currentPeriod, 0), "201", "1592", "---"},
        {"T 0 does not matter to the second set", With(Worked(false), &LoopBandwidthInputs::currentPeriod, 0), "201",
         "1592", "154"},
        {"fv beyond 32 bits, fp not",
         With(With(Worked(false), &LoopBandwidthInputs::inertia, 1), &LoopBandwidthInputs::speedGain, 1e8), "634900",
         "---", "154"},
        {"both beyond 32 bits", LoopBandwidthInputs{1, max32, max32, 1048576, 1000, 300, 0, 1000, 100, false}, "---",
         "---", "154"},
        {"no current gains: the root at 0",
         With(With(Worked(false), &LoopBandwidthInputs::currentKi, 0), &LoopBandwidthInputs::currentKp, 0), "201",
         "1592", "0"},
        {"all gains 0", LoopBandwidthInputs{1, 0, 0, 0, 0, 0, 0, 1, 0, false}, "0", "0", "0"},
    };
    for (const auto& c : cases) {
        // The three results fail separately: inertia 0 takes away position and velocity but leaves
        // the current at 154, and inductance 0 does the reverse.
        const device::LoopBandwidths hz = device::EstimateLoopBandwidths(c.in);
        EXPECT_EQ(device::BandwidthText(hz.position), c.position) << c.name;
        EXPECT_EQ(device::BandwidthText(hz.velocity), c.velocity) << c.name;
        EXPECT_EQ(device::BandwidthText(hz.current), c.current) << c.name;
    }
}

TEST(LoopBandwidthEstimate, FirstSetForKinds178Only) {
    for (int kind = 1; kind <= 10; ++kind)
        EXPECT_EQ(device::UsesFirstCurrentSet(kind), kind == 1 || kind == 7 || kind == 8) << kind;
}

class LoopBandwidthTexts : public ::testing::Test {
protected:
    void SetUp() override {
        auto valid = [](CParamDw& cell, uint32_t value) {
            cell.SetValue(value);
            cell.SetStatus(kStatusValid);
        };
        // With this cell missing the texts come from the estimate. The last test of this fixture
        // shows that valid, read error and not read select the drive's own cells instead.
        c.PositionLoopBWEstimated.SetStatus(kStatusMissing);
        valid(c.Estimated_Inertia_IU, 100);
        valid(c.KP_High_Speed, 1000);
        valid(c.KP_High_Position, 100);
        valid(c.EncoderIncrements, 10000);
        valid(c.Inductance, 1000);
        valid(c.Resistance, 100);
        valid(c.KP_IQ, 1000);
        valid(c.KI_IQ, 300);
        valid(c.CurrentLoopPeriod, 100);
    }
    using Texts = std::array<std::string, 3>;
    CParamAutoCalibration c;
};

TEST_F(LoopBandwidthTexts, EstimatedByKind) {
    EXPECT_EQ(device::LoopBandwidthTexts(c, 1), (Texts{"201", "1592", "24"}));
    EXPECT_EQ(device::LoopBandwidthTexts(c, 2), (Texts{"201", "1592", "154"}));
    // The other kinds do not read the period: its cached value does not matter.
    c.CurrentLoopPeriod.SetValue(0);
    EXPECT_EQ(device::LoopBandwidthTexts(c, 2), (Texts{"201", "1592", "154"}));
    // Kind 7 uses the first set, which has no current estimate when the period is 0; position and
    // velocity do not depend on it.
    EXPECT_EQ(device::LoopBandwidthTexts(c, 7), (Texts{"201", "1592", "---"}));
}

// An empty result is not the same as "---": it gives the caller no texts at all, so nothing is
// replaced.
TEST_F(LoopBandwidthTexts, FieldsKeepTheirTextUntilTheFourInputsAreValid) {
    for (CParamDw* cell : {&c.Estimated_Inertia_IU, &c.EncoderIncrements, &c.Inductance, &c.Resistance}) {
        for (uint8_t status : {kStatusReadError, kStatusNotRead, kStatusMissing}) {
            cell->SetStatus(status);
            EXPECT_FALSE(device::LoopBandwidthTexts(c, 2).has_value()) << int(status);
        }
        // Valid again before the next cell, so that each pass has just one bad input.
        cell->SetStatus(kStatusValid);
    }
    // The gains' statuses are not looked at.
    c.KP_High_Speed.SetStatus(kStatusReadError);
    EXPECT_TRUE(device::LoopBandwidthTexts(c, 2).has_value());
}

TEST_F(LoopBandwidthTexts, TheDrivesOwnCellsAsCached) {
    c.PositionLoopBWEstimated.SetValue(12);
    // The largest 32-bit number and the 0 below are printed as they stand; neither is turned into
    // "---".
    c.SpeedLoopBWEstimated.SetValue(4294967295u);
    c.CurrentLoopBWEstimated.SetValue(0);
    // This status would leave the estimate without a result, so the texts below can only come from
    // the drive's cells.
    c.Estimated_Inertia_IU.SetStatus(kStatusReadError);
    for (uint8_t status : {kStatusValid, kStatusReadError, kStatusNotRead}) {
        c.PositionLoopBWEstimated.SetStatus(status);
        EXPECT_EQ(device::LoopBandwidthTexts(c, 2), (Texts{"12", "4294967295", "0"})) << int(status);
    }
}

// The table the numeric check evaluates on its own: a grid over both sets, zeros and extremes
// included. Written when the check asks for it.
TEST(LoopBandwidthEstimate, TableForTheNumericCheck) {
    const char* out = std::getenv("LOOP_BANDWIDTH_TABLE");
    // Without the variable there is no file to write, and the test is reported as skipped.
    if (!out) GTEST_SKIP() << "run by tuning_bandwidth_check";
    std::ofstream table(out);
    table << "set J Kv Kp E Kpi Kii T L R fp fv fc\n";
    const double inertias[] = {0, 1, 37, 100, 4000, 4294967295.0};
    const double speedGains[] = {0, 126, 1000, 65535, 4294967295.0};
    const double positionGains[] = {100, 3000};
    const double encoders[] = {10000, 1048576};
    const double currentKps[] = {0, 400, 1000, 30000};
    const double currentKis[] = {0, 300, 5000};
    const double periods[] = {0, 62.5, 100};
    const double inductances[] = {0, 1, 1000, 45000};
    const double resistances[] = {0, 100, 1250};
    int rows = 0;
    for (bool first : {false, true})
        for (double j : inertias)
            for (double kv : speedGains)
                for (double kp : positionGains)
                    for (double e : encoders)
                        for (double kpi : currentKps)
                            for (double kii : currentKis)
                                for (double t : periods)
                                    for (double l : inductances)
                                        for (double r : resistances) {
                                            // The second set does not use the period, so it is
                                            // written for one of the three periods only: 17280
                                            // rows, against 51840 for the first set.
                                            if (!first && t != 0) continue;
                                            LoopBandwidthInputs in{j, kv, kp, e, kpi, kii, t, l, r, first};
                                            const device::LoopBandwidths hz = device::EstimateLoopBandwidths(in);
                                            // With 17 significant digits a double can be read back
                                            // exactly, so the numeric check starts from the same
                                            // inputs.
                                            table.precision(17);
                                            table << (first ? 1 : 2) << ' ' << j << ' ' << kv << ' ' << kp << ' ' << e
                                                  << ' ' << kpi << ' ' << kii << ' ' << t << ' ' << l << ' ' << r << ' '
                                                  << device::BandwidthText(hz.position) << ' '
                                                  << device::BandwidthText(hz.velocity) << ' '
                                                  << device::BandwidthText(hz.current) << '\n';
                                            ++rows;
                                        }
    // The full grid has 69120 rows; the bound only notices a grid that has shrunk a great deal.
    EXPECT_GT(rows, 10000);
}

}  // namespace
