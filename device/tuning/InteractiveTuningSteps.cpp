/*
 * Holds the fixed step table of interactive tuning and the texts derived from it. The tuning run
 * walks the table from top to bottom, and a reported position is turned back into a progress line
 * by searching the same table, so the sequence and its display stay in step.
 */
#include "device/tuning/InteractiveTuningSteps.h"

#include "platform/StrPrintf.h"

namespace device {

const std::vector<InteractiveTuningStep>& InteractiveTuningSteps() {
    using A = InteractiveTuningStep::Action;
    // Built on the first call and shared by reference afterwards. Order counts: the rows above
    // StartCommand are written before the procedure starts, and those below WaitCommand once the
    // drive has cleared the command. Positions must stay unique, because the text lookup takes the
    // first match.
    static const std::vector<InteractiveTuningStep> steps = {
        {5, "TO_SpeedResponse", A::Write, 150, true},
        {10, "TO_Stiffness", A::Write, 150, true},
        {15, "TO_Filtro1", A::Write, 2, true},
        {20, "TO_Filtro2", A::Write, 3, true},
        {40, "TuningRegulatorCommand", A::StartCommand, kInteractiveTuningProcedure, false},
        {50, "TuningRegulatorCommand", A::WaitCommand, 0, false},
        {55, "KI_High_Speed", A::Write, 0, false},
        {60, "LowSpeedGain", A::RaiseTo, 5, false},
        {65, "SpeedFreqFilter", A::Write, 500, true},
        {70, "SpeedTypeFilter", A::Write, 1, true},
        {75, "SpeedTypeFilter2", A::Write, 0xFFFFFFFFu, true},
        {80, "SpeedTypeFilter3", A::Write, 0xFFFFFFFFu, true},
        {85, "KP_High_Position", A::Write, 10, true},
        {90, "KFF_Velocity", A::Write, 0, true},
        {95, "Enable_Switch_KPP", A::Write, 0, true},
        {100, "SensorTypeFilter", A::Write, 0xFFFFFFFFu, true},
    };
    return steps;
}

std::string InteractiveTuningText(int position) {
    for (const auto& step : InteractiveTuningSteps()) {
        if (step.position != position) continue;
        switch (step.action) {
        case InteractiveTuningStep::Action::WaitCommand: return strprintf("Waiting for %s", step.cell);
        case InteractiveTuningStep::Action::RaiseTo: return strprintf("Checking value for %s cell item", step.cell);
        // StartCommand lands here too: position 40 gives "Writing TuningRegulatorCommand cell
        // item", while position 50, on the same cell, gives the waiting text.
        default: return strprintf("Writing %s cell item", step.cell);
        }
    }
    return {};
}

std::string InteractiveTuningWriteError(const char* cell) {
    return strprintf("%s write error (thread interactive tuning)", cell);
}

}  // namespace device
