#pragma once
// The limits and windows page without its window: the cells its first show reads, the cells its
// cyclic groups watch (split over two groups once they are many), the position-limit check, the
// analog-input characteristic picture, and the items its write sends, in which order and how.
#include <functional>
#include <string>
#include <vector>

namespace device {

// The window cells in the page's order; the last two may go to the second group.
extern const char* const kLimitsWindowCells[10];

struct LimitsFacts {
    bool driveFamily = false;  // kinds 1, 7, 8: the radio buttons and torque edits
    bool analog = false;       // the analog-input type is not 0
    bool linearMotor = false;
    bool bridgeChannel = false;  // the one-shot read is split in two transfers
    bool analogCellsValid = false;
    // The dictionary has the cell (always true without a communication core).
    std::function<bool(const char*)> known = [](const char*) { return true; };
};

// The first show's one-shot read: the cells in order, as one or two transfers.
std::vector<std::vector<std::string>> LimitsFirstRead(const LimitsFacts& facts);

struct LimitsMonitor {
    std::vector<std::string> first, second;
    // The window cells the dictionary lacks, whose controls are hidden.
    std::vector<std::string> missing;
};
// More than this many cells in the first group moves the last two window cells to a second one.
inline constexpr int kLimitsGroupCapacity = 23;
LimitsMonitor LimitsMonitorCells(const LimitsFacts& facts);

// The position limits as raw values in the position unit: the minimum may not pass the maximum.
bool PositionLimitsCompatible(int32_t minimum, int32_t maximum);

// The picture of the analog input's characteristic for the four conversion choices (non-zero each).
int AnalogCharacteristicPicture(bool vs, bool rs, bool vp, bool rp);

enum class LimitsWriteKind {
    UserUnit,   // the field's text in the quantity's user unit
    Number,     // the text times the factor, rounded half away from zero
    Check,      // the check box, 0 or 1
    Selection,  // the torque limit selection
};

struct LimitsWriteItem {
    int order;  // 1 to 27, the row of the write's table
    const char* cell;
    LimitsWriteKind kind;
    int control;
    int quantity = 0;  // user unit: 0 position, 1 velocity, 2 acceleration, 3 torque
    int factor = 1;    // number
    const char* error = "";
};

struct LimitsWriteFacts {
    LimitsFacts page;
    int selection = 0;                // the torque limit selection
    bool selectionChanged = false;    // the current cell is valid and differs
    bool positiveTorqueRead = false;  // the page's torque limit cells were read once
    bool limitsEnabled = false;       // "Enable limits" checked
};

// Control ids of the page the write reads from.
namespace limits_ids {
enum : int {
    kMaxTorque = 1164,
    kPositiveTorque = 1165,
    kNegativeTorque = 1168,
    kAnalogTorqueMax = 1172,
    kSelectorTorque = 1453,
    kDeadBand = 1452,
    kI2tTime = 1456,
    kI2tThreshold = 1457,
    kSelector = 507,
    kMaxProfileVelocity = 665,
    kMaxMotorSpeed = 1813,
    kMaxAcceleration = 504,
    kMaxDeceleration = 505,
    kEnableLimits = 509,
    kMaxPosition = 503,
    kMinPosition = 502,
    kFollowingDisable = 516,
    kFollowingFault = 517,
    kFollowingWarning = 518,
    kFollowingTime = 519,
    kPositionWindow = 520,
    kPositionWindowTime = 521,
    kVelocityWindow = 522,
    kVelocityWindowTime = 523,
    kVelocityThreshold = 524,
    kVelocityThresholdTime = 525,
};
}  // namespace limits_ids

std::vector<LimitsWriteItem> LimitsWritePlan(const LimitsWriteFacts& facts);

}  // namespace device
