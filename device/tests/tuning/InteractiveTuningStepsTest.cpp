// The interactive tuning sequence's steps: positions in order, their texts, what each writes.
#include <gtest/gtest.h>

#include "device/tuning/InteractiveTuningSteps.h"

namespace {

// Compares the step list and its two text helpers with one hand-written table, row by row in index
// order. The list gives each step's position, cell, value and whether it may be skipped when its
// cell is missing; InteractiveTuningText finds the progress text from the position alone. The last
// checks cover positions that have no step, the write error text and the longest wait for the
// command.
TEST(InteractiveTuningSteps, PositionsTextsAndValues) {
    struct Case {
        int position;
        const char* text;
        const char* cell;
        uint32_t value;
        bool skipped;
    } cases[] = {
        {5, "Writing TO_SpeedResponse cell item", "TO_SpeedResponse", 150, true},
        {10, "Writing TO_Stiffness cell item", "TO_Stiffness", 150, true},
        {15, "Writing TO_Filtro1 cell item", "TO_Filtro1", 2, true},
        {20, "Writing TO_Filtro2 cell item", "TO_Filtro2", 3, true},
        {40, "Writing TuningRegulatorCommand cell item", "TuningRegulatorCommand", 2, false},
        {50, "Waiting for TuningRegulatorCommand", "TuningRegulatorCommand", 0, false},
        {55, "Writing KI_High_Speed cell item", "KI_High_Speed", 0, false},
        {60, "Checking value for LowSpeedGain cell item", "LowSpeedGain", 5, false},
        {65, "Writing SpeedFreqFilter cell item", "SpeedFreqFilter", 500, true},
        {70, "Writing SpeedTypeFilter cell item", "SpeedTypeFilter", 1, true},
        {75, "Writing SpeedTypeFilter2 cell item", "SpeedTypeFilter2", 0xFFFFFFFFu, true},
        {80, "Writing SpeedTypeFilter3 cell item", "SpeedTypeFilter3", 0xFFFFFFFFu, true},
        {85, "Writing KP_High_Position cell item", "KP_High_Position", 10, true},
        {90, "Writing KFF_Velocity cell item", "KFF_Velocity", 0, true},
        {95, "Writing Enable_Switch_KPP cell item", "Enable_Switch_KPP", 0, true},
        {100, "Writing SensorTypeFilter cell item", "SensorTypeFilter", 0xFFFFFFFFu, true},
    };
    const auto& steps = device::InteractiveTuningSteps();
    // A fatal check: the loop below indexes the table by the list's size, so a longer list would
    // read past its end.
    ASSERT_EQ(steps.size(), std::size(cases));
    for (size_t i = 0; i < steps.size(); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(steps[i].position, c.position);
        EXPECT_STREQ(steps[i].cell, c.cell) << c.position;
        EXPECT_EQ(steps[i].value, c.value) << c.position;
        EXPECT_EQ(steps[i].skippedWhenMissing, c.skipped) << c.position;
        EXPECT_EQ(device::InteractiveTuningText(c.position), c.text);
    }
    // A position without a step gives an empty text, not the nearest step's: 30 and 45 lie in gaps
    // of the table, 0 and 101 beyond its ends.
    for (int position : {0, 1, 30, 45, 99, 101}) EXPECT_EQ(device::InteractiveTuningText(position), "") << position;
    EXPECT_EQ(device::InteractiveTuningWriteError("KFF_Velocity"),
              "KFF_Velocity write error (thread interactive tuning)");
    // The wait's bound: 34 reads 300 ms apart, about 10.2 s.
    EXPECT_EQ(device::kInteractiveTuningReads * device::kInteractiveTuningPollMs, 10200u);
}

}  // namespace
