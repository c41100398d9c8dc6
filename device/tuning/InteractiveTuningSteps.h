#pragma once
// The fixed sequence of interactive tuning for drives without a system manager: each step's
// progress position, the text the progress shows, the cell it acts on and the value it writes.
#include <cstdint>
#include <string>
#include <vector>

namespace device {

struct InteractiveTuningStep {
    enum class Action {
        Write,         // write the value
        StartCommand,  // write the procedure number into "TuningRegulatorCommand"
        WaitCommand,   // wait for the drive to clear "TuningRegulatorCommand"
        RaiseTo,       // read the cell; below the value, write the value
    };
    int position;
    const char* cell;
    Action action;
    uint32_t value;
    bool skippedWhenMissing;  // left out (its position still reported) when the dictionary lacks the cell
    bool operator==(const InteractiveTuningStep&) const = default;
};

const std::vector<InteractiveTuningStep>& InteractiveTuningSteps();
// The progress dialog's detail line for a position; "" for one that is no step's.
std::string InteractiveTuningText(int position);
// "<cell> write error (thread interactive tuning)".
std::string InteractiveTuningWriteError(const char* cell);

// The drive's procedure the sequence runs, the wait for its end (34 reads 300 ms apart), and the
// reference code the function generator page is prepared with afterwards.
inline constexpr uint32_t kInteractiveTuningProcedure = 2;
inline constexpr int kInteractiveTuningReads = 34;
inline constexpr uint32_t kInteractiveTuningPollMs = 300;
inline constexpr int kInteractiveTuningGeneratorCode = 10;
inline constexpr const char* kInteractiveTuningReadError =
    "TuningRegulatorCommand read error (thread interactive tuning)";
inline constexpr const char* kInteractiveTuningTimeOut =
    "TuningRegulatorCommand time out error; expected value 0: not reached! (thread interactive tuning)";

}  // namespace device
