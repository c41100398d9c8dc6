#pragma once
// The bandwidth estimates of the position, velocity and current loops that the Loops settings page
// shows: the drive's own three cells where it has them, else computed from the loop gains and the
// motor and inertia cells the device object keeps cached. No device access.
#include <array>
#include <optional>
#include <string>

struct CParamAutoCalibration;

namespace device {

// The inputs as doubles from their unsigned 32-bit cells.
struct LoopBandwidthInputs {
    double inertia = 0;            // J: Estimated_Inertia_IU
    double speedGain = 0;          // Kv: KP_High_Speed
    double positionGain = 0;       // Kp: KP_High_Position
    double encoder = 0;            // E: EncoderIncrements
    double currentKp = 0;          // Kpi: KP_IQ
    double currentKi = 0;          // Kii: KI_IQ
    double currentPeriod = 0;      // T: CurrentLoopPeriod (kinds 1, 7, 8 only)
    double inductance = 0;         // L
    double resistance = 0;         // R
    bool firstCurrentSet = false;  // the current loop's constants of kinds 1, 7 and 8
};

// One estimate in Hz, rounded half up; empty where it cannot be given (a division by zero, a
// result that is not finite or does not fit 32 bits).
struct LoopBandwidths {
    std::optional<unsigned long> position, velocity, current;
};

// What a field shows for an estimate that cannot be given.
inline constexpr const char* kNoBandwidth = "---";

// Kinds 1, 7 and 8 take the first set of current-loop constants.
bool UsesFirstCurrentSet(int deviceKind);
LoopBandwidths EstimateLoopBandwidths(const LoopBandwidthInputs& in);
// "%lu", or "---".
std::string BandwidthText(const std::optional<unsigned long>& hz);

// The three texts (position, velocity, current) for a refresh, or nothing when the fields keep
// their text: the drive's own cells when its dictionary has them, else the estimate once the four
// motor and inertia cells are valid.
std::optional<std::array<std::string, 3>> LoopBandwidthTexts(const CParamAutoCalibration& cells, int deviceKind);

}  // namespace device
