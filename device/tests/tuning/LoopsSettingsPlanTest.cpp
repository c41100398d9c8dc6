// The Loops settings page's writes and sliders without the page: the two groups in order with their
// conditions, texts refused before anything is sent, and the slider rules.
#include <gtest/gtest.h>

#include <set>

#include "device/tuning/LoopSettingsPlan.h"

namespace {

using device::LoopWrite;

// Exercises PlanLoopWrites, which turns the page's texts and choices into two ordered lists of
// cell writes, or into a refusal with both lists empty. The fixture fills the controls with
// acceptable entries and describes the drive through a context: a lookup for a cell's size and
// sign, the device kind, the inertia unit and the position conversion. The tests vary these and
// compare the cells, their order and the scaled values. The slider functions at the end need no
// fixture, since they only convert between field text and slider position.
std::vector<std::string> Cells(const std::vector<LoopWrite>& writes) {
    std::vector<std::string> cells;
    for (const auto& w : writes) cells.push_back(w.cell);
    return cells;
}

class LoopsSettingsPlan : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* cell : {"KP_IQ", "KP_ID", "KI_IQ", "KI_ID", "KP_High_Speed", "KP_High_Position",
                                 "KFF_Velocity", "KP_Low_Position", "KI_High_Speed", "LowSpeedGain", "SpeedFreqFilter",
                                 "SpeedFreqFilter2", "SpeedFreqFilter3", "KFF_Acceleration", "KC_FreqFilter",
                                 "ATONaturalFrequency", "SensorFreqFilter", "FilterFactorSpeedD", "SpeedGainKD"})
            controls.texts[cell] = "12";
        // Fractions are used where a scale applies, so that a lost factor shows: 3.5 must become
        // 35 tenths, and the 0.25 below must become 250 thousandths.
        controls.texts["Estimated_Inertia"] = "3.5";
        controls.texts["PositionErrorDeadBand"] = "4";
        controls.texts["Estimated_Inertia_Reduction"] = "0.25";
        controls.texts["KCq_Reduction"] = "1";
        for (const char* cell :
             {"Enable_Switch_KPP", "Enable_KPP", "Enable_Switch_KV", "SpeedTypeFilter", "SpeedTypeFilter2",
              "SpeedTypeFilter3", "EnableAccelerationLimit", "KC_TypeFilter", "SensorTypeFilter", "DegaussTypeFilter"})
            controls.choices[cell] = 1;
        // Looks into `missing` at each call, so a test can take cells away after SetUp and the
        // next plan follows. An empty result means that the drive does not have the cell.
        context.cell = [this](const std::string& name) -> std::optional<device::LoopCellShape> {
            if (missing.count(name)) return std::nullopt;
            // The size in bytes, then whether the cell is signed. Two bytes limit KFF_Velocity to
            // 65535, and SpeedGainKD is the one cell here that may go below 0.
            return device::LoopCellShape{name == "KFF_Velocity" ? 2u : 4u, name == "SpeedGainKD"};
        };
        // Kind 1 gets neither KP_I_open nor KI_I_open, so the indexes other tests use into the
        // first list hold.
        context.deviceKind = 1;
        context.relativeInertia = true;
        // The position unit here is a plain factor of 100, so the dead band text 4 has to arrive
        // as 400.
        context.positionToRaw = [](const std::string& text, int32_t* raw) {
            *raw = std::atoi(text.c_str()) * 100;
            return true;
        };
    }
    device::LoopSettingsControls controls;
    device::LoopPlanContext context;
    std::set<std::string> missing;
};

TEST_F(LoopsSettingsPlan, TwoGroupsInOrder) {
    const auto plan = device::PlanLoopWrites(controls, context);
    EXPECT_EQ(plan.refusal, "");
    EXPECT_EQ(Cells(plan.first), (std::vector<std::string>{"KP_IQ",
                                                           "KP_ID",
                                                           "KI_IQ",
                                                           "KI_ID",
                                                           "KP_High_Speed",
                                                           "KP_High_Position",
                                                           "KFF_Velocity",
                                                           "KP_Low_Position",
                                                           "KI_High_Speed",
                                                           "LowSpeedGain",
                                                           "Estimated_Inertia",
                                                           "Enable_Switch_KPP",
                                                           "Enable_KPP",
                                                           "Enable_Switch_KV",
                                                           "SpeedTypeFilter",
                                                           "SpeedFreqFilter",
                                                           "SpeedTypeFilter2",
                                                           "SpeedFreqFilter2",
                                                           "SpeedTypeFilter3",
                                                           "SpeedFreqFilter3",
                                                           "PositionErrorDeadBand",
                                                           "KFF_Acceleration",
                                                           "EnableAccelerationLimit"}));
    // EnableCrossDecoupling has neither a text nor a choice in the controls: its value is put
    // together from three flags and the cached cell.
    EXPECT_EQ(Cells(plan.second), (std::vector<std::string>{
                                      "Estimated_Inertia_Reduction", "KC_FreqFilter", "KC_TypeFilter", "KCq_Reduction",
                                      "EnableCrossDecoupling", "ATONaturalFrequency", "SensorFreqFilter",
                                      "SensorTypeFilter", "FilterFactorSpeedD", "SpeedGainKD", "DegaussTypeFilter"}));
    // Searches both lists. A cell that was not planned gives 0xDEAD, which equals none of the
    // expected numbers, so a dropped write fails the comparison.
    auto value = [&](const std::string& cell) {
        for (const auto* group : {&plan.first, &plan.second})
            for (const auto& w : *group)
                if (w.cell == cell) return w.value;
        return 0xDEADu;
    };
    EXPECT_EQ(value("Estimated_Inertia"), 35u) << "relative: tenths of the motor's";
    EXPECT_EQ(value("Estimated_Inertia_Reduction"), 250u);
    EXPECT_EQ(value("KCq_Reduction"), 1000u);
    EXPECT_EQ(value("KFF_Velocity"), 12000u) << "the feed-forwards are thousandths too";
    EXPECT_EQ(value("KFF_Acceleration"), 12000u);
    EXPECT_EQ(value("PositionErrorDeadBand"), 400u) << "through the position unit";
}

TEST_F(LoopsSettingsPlan, OpenLoopGainsOnKinds236) {
    // 41 and 42 differ from each other and from the 12 in the IQ fields, which shows that the open
    // loop gains are taken from the ID fields.
    controls.texts["KP_ID"] = "41";
    controls.texts["KI_ID"] = "42";
    for (int kind = 1; kind <= 8; ++kind) {
        context.deviceKind = kind;
        const auto plan = device::PlanLoopWrites(controls, context);
        const auto cells = Cells(plan.first);
        const bool open = kind == 2 || kind == 3 || kind == 6;
        ASSERT_EQ(cells[2] == "KP_I_open", open) << kind;
        if (!open) continue;
        EXPECT_EQ(plan.first[2], (LoopWrite{"KP_I_open", 41})) << kind;
        // KP_I_open goes in after KP_ID and moves the KI cells back by one, so the order is KP_IQ,
        // KP_ID, KP_I_open, KI_IQ, KI_ID and then KI_I_open at index 5.
        EXPECT_EQ(plan.first[5], (LoopWrite{"KI_I_open", 42})) << kind;
    }
}

// Leaving a cell out is not a refusal: the rest of the plan must stay complete. A missing cell can
// take its partner along, as SpeedTypeFilter2 does with SpeedFreqFilter2, while a type without a
// selection drops only itself. DegaussTypeFilter depends on its selection alone and is planned
// even if the drive lacks the cell.
TEST_F(LoopsSettingsPlan, ConditionsLeaveCellsOut) {
    // `missing` lists cells the drive lacks, `unselected` the choices without a selection, and
    // `gone` the cells that must then be absent from the plan.
    struct Case {
        const char* name;
        std::vector<std::string> missing;
        std::vector<std::string> unselected;
        std::vector<std::string> gone;
    } cases[] = {
        {"no Enable_KPP", {"Enable_KPP"}, {}, {"Enable_KPP"}},
        {"no second filter: neither of its cells", {"SpeedTypeFilter2"}, {}, {"SpeedTypeFilter2", "SpeedFreqFilter2"}},
        {"filter type not chosen: its frequency still", {}, {"SpeedTypeFilter3"}, {"SpeedTypeFilter3"}},
        {"no KC filter", {"KC_FreqFilter"}, {}, {"KC_FreqFilter", "KC_TypeFilter"}},
        {"no sensor filter", {"SensorFreqFilter"}, {}, {"SensorFreqFilter", "SensorTypeFilter"}},
        {"no reduction, dead band, cross decoupling",
         {"Estimated_Inertia_Reduction", "PositionErrorDeadBand", "EnableCrossDecoupling"},
         {},
         {"Estimated_Inertia_Reduction", "PositionErrorDeadBand", "EnableCrossDecoupling"}},
        {"degauss filter: a selection is enough", {"DegaussTypeFilter"}, {}, {}},
        {"degauss filter not chosen", {}, {"DegaussTypeFilter"}, {"DegaussTypeFilter"}},
    };
    // Planned while `missing` is still empty, as the base from which each row's `gone` cells are
    // taken away.
    const auto full = device::PlanLoopWrites(controls, context);
    for (const auto& c : cases) {
        missing = {c.missing.begin(), c.missing.end()};
        auto changed = controls;
        for (const auto& cell : c.unselected) changed.choices[cell] = std::nullopt;
        const auto plan = device::PlanLoopWrites(changed, context);
        EXPECT_EQ(plan.refusal, "") << c.name;
        // Filtering the full plan keeps its order, so a cell that has moved fails the comparison
        // just as a dropped one does.
        std::vector<std::string> want;
        for (const auto* group : {&full.first, &full.second})
            for (const auto& w : *group)
                if (std::find(c.gone.begin(), c.gone.end(), w.cell) == c.gone.end()) want.push_back(w.cell);
        std::vector<std::string> got = Cells(plan.first);
        for (const auto& cell : Cells(plan.second)) got.push_back(cell);
        EXPECT_EQ(got, want) << c.name;
    }
}

// There are two refusals: one for a text that is not a number, the empty text and a decimal comma
// included, and one for a number the cell cannot hold once scaled. 65.536 is one thousandth too
// much, since it becomes 65536 and two bytes end at 65535.
TEST_F(LoopsSettingsPlan, RefusedTextsSendNothing) {
    struct Case {
        const char* cell;
        const char* text;
        const char* refusal;
    } cases[] = {
        {"KP_IQ", "abc", "Invalid number 'KP_IQ'"},
        {"KP_IQ", "", "Invalid number 'KP_IQ'"},
        {"SpeedGainKD", "1,5", "Invalid number 'SpeedGainKD'"},
        {"Estimated_Inertia_Reduction", "-0.5", "Value out of range for 'Estimated_Inertia_Reduction'"},
        {"Estimated_Inertia", "-1", "Value out of range for 'Estimated_Inertia'"},
        {"KP_IQ", "-3", "Value out of range for 'KP_IQ'"},
        {"KFF_Velocity", "65.536", "Value out of range for 'KFF_Velocity'"},
        {"KFF_Acceleration", "-0.003", "Value out of range for 'KFF_Acceleration'"},
        {"KP_High_Speed", "4294967296", "Value out of range for 'KP_High_Speed'"},
        {"PositionErrorDeadBand", "x", "Invalid number 'PositionErrorDeadBand'"},
    };
    for (const auto& c : cases) {
        auto changed = controls;
        changed.texts[c.cell] = c.text;
        const auto plan = device::PlanLoopWrites(changed, context);
        EXPECT_EQ(plan.refusal, c.refusal) << c.cell << " " << c.text;
        // One bad field empties both lists, so a caller cannot send some of the settings before it
        // meets the bad one.
        EXPECT_TRUE(plan.first.empty() && plan.second.empty()) << c.cell << " " << c.text;
    }
    // What stays accepted: a signed cell below 0, the last value of a 2-byte cell, digits after a point.
    controls.texts["SpeedGainKD"] = "-3";
    controls.texts["KFF_Velocity"] = "65.535";
    // An integer field is truncated, not rounded: 12.9 is written as 12.
    controls.texts["KP_IQ"] = "12.9";
    const auto plan = device::PlanLoopWrites(controls, context);
    EXPECT_EQ(plan.refusal, "");
    EXPECT_EQ(plan.first[0], (LoopWrite{"KP_IQ", 12}));
}

// Thousandths and relative inertias reach the drive as the whole units their text names; a true
// fraction of a unit, and an integer field's decimals, are still dropped.
TEST_F(LoopsSettingsPlan, ScaledTextsKeepEveryUnitTheyName) {
    // In binary floating point 2.01 * 1000 comes out just below 2010, and plain truncation would
    // write 2009. Rounding everything is no way out either: 1.0019 must stay 1001, 2.59 must give
    // 25 tenths, and 4.9999999999999 in an integer field must give 4.
    const struct {
        const char* cell;
        const char* text;
        uint32_t value;
    } cases[] = {
        {"KFF_Velocity", "1.001", 1001},
        {"KFF_Velocity", "2.01", 2010},
        {"KFF_Velocity", "1.0019", 1001},
        {"KFF_Velocity", "65.535", 65535},
        {"Estimated_Inertia_Reduction", "1.013", 1013},
        {"Estimated_Inertia", "0.3", 3},
        {"Estimated_Inertia", "2.59", 25},
        {"KP_IQ", "4.9999999999999", 4},
    };
    for (const auto& c : cases) {
        auto changed = controls;
        changed.texts[c.cell] = c.text;
        const auto plan = device::PlanLoopWrites(changed, context);
        ASSERT_EQ(plan.refusal, "") << c.cell << " " << c.text;
        // Stays empty when the cell is not in the plan, and the comparison then fails instead of
        // meeting a default value by chance.
        std::optional<uint32_t> written;
        for (const auto* part : {&plan.first, &plan.second})
            for (const LoopWrite& w : *part)
                if (w.cell == c.cell) written = w.value;
        EXPECT_EQ(written, c.value) << c.cell << " " << c.text;
    }
}

TEST_F(LoopsSettingsPlan, CrossDecouplingKeepsTheDrivesOtherBits) {
    // All bits start set, so clearing one that does not belong to the three flags would show in
    // the result.
    controls.cachedCrossDecoupling = 0xFF;
    controls.emfCompensation = false;
    controls.predictiveMeasure = true;
    controls.kcqReduction = false;
    const auto plan = device::PlanLoopWrites(controls, context);
    for (const auto& w : plan.second)
        if (w.cell == "EnableCrossDecoupling") {
            // The mask 0x19 covers the bits of the three flags. They are cleared first, 0xFF to
            // 0xE6, and then only the 0x08 of predictiveMeasure is set again, which gives 0xEE.
            EXPECT_EQ(w.value, (0xFFu & ~0x19u) | 0x08u);
        }
    // A relative inertia is multiplied by ten, an absolute one divided by ten and truncated, so
    // 355 becomes 35. Index 10 is where Estimated_Inertia stands on kind 1.
    context.relativeInertia = false;
    controls.texts["Estimated_Inertia"] = "355";
    EXPECT_EQ(device::PlanLoopWrites(controls, context).first[10], (LoopWrite{"Estimated_Inertia", 35}))
        << "absolute: in 10 g·cm²";
}

// A number outside the range is moved to its nearest end, but a text that is not a number gives no
// slider position. The velocity slider takes its upper end from another field, so an empty KVp
// gives no position even for a good velocity. Reductions count in thousandths from 0 to 1000.
TEST(LoopsSettingsSliders, FollowTheirFields) {
    struct Case {
        const char* what;
        std::optional<int> got, want;
    } cases[] = {
        {"position within", device::PositionStandStillSlider("120", 500), 120},
        {"position above the maximum", device::PositionStandStillSlider("900", 500), 500},
        {"position negative", device::PositionStandStillSlider("-4", 500), 0},
        {"position not a number", device::PositionStandStillSlider("abc", 500), std::nullopt},
        {"velocity below KVp", device::VelocityStandStillSlider("80", "126"), 80},
        {"velocity limited by KVp", device::VelocityStandStillSlider("300", "126"), 126},
        {"velocity negative", device::VelocityStandStillSlider("-1", "126"), 0},
        {"velocity with KVp empty", device::VelocityStandStillSlider("80", ""), std::nullopt},
        {"reduction", device::ReductionSlider("0.25"), 250},
        {"reduction negative", device::ReductionSlider("-0.5"), 0},
        {"reduction above 1", device::ReductionSlider("2"), 1000},
        {"reduction truncated", device::ReductionSlider("0.0009"), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    EXPECT_EQ(device::StandStillText(42), "42");
    // The way back from slider to text always has three decimals here, and ReductionSlider turns
    // 0.250 into 250 again.
    EXPECT_EQ(device::ReductionText(250), "0.250");
    EXPECT_EQ(device::ReductionText(1000), "1.000");
}

}  // namespace
