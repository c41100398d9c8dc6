/*
 * Builds the cell lists and the write order for a limits page from facts about the drive and the
 * page. The first read and the monitor share the same I2t, torque, profile and window cell names.
 * The write plan is a filtered copy of a fixed table: it sends nothing itself, but tells the
 * caller which control feeds which cell, how to convert its content and which error goes with it.
 */
#include "device/drivesetup/DriveSetupLimits.h"

namespace device {

using namespace limits_ids;

// Order matters: LimitsMonitorCells treats indexes 0 to 7 and 8 to 9 separately, so moving a name
// can change its group.
const char* const kLimitsWindowCells[10] = {"FollowingErrorDisable",   "FollowingErrorFault",   "FollowingErrorWarning",
                                            "FollowingErrorTimeOut",   "PositionWindowValue",   "PositionWindowTimeOut",
                                            "WindowVelocity",          "WindowVelocityTimeOut", "ThresholdVelocity",
                                            "ThresholdVelocityTimeOut"};

namespace {

const char* const kProfileCells[] = {"MaxTorque",
                                     "TorqueLimitSelector",
                                     "MaxProfileVelocity",
                                     "MaxProfileAcceleration",
                                     "MaxProfileDeceleration",
                                     "EnableSwPositionLimit",
                                     "MaxPositionLimit",
                                     "MinPositionLimit"};
const char* const kI2tCells[] = {"I2tTimeLimit", "I2tThreshold", "I2tCurrentVal", "I2tMaxVal"};
const char* const kSelectorAnalogCells[] = {"AIVMaxLevel", "AIVSettings", "AIV0Zona", "AITMaxValue"};

// The torque chain cells both the read and the monitor take, in their order.
void TorqueCells(const LimitsFacts& facts, std::vector<std::string>& out) {
    if (facts.driveFamily) {
        if (facts.known("AI0TMaxValue")) out.emplace_back("AI0TMaxValue");
        // One lookup stands for the pair: the negative limit is taken whenever the positive one is
        // known.
        if (facts.known("PositiveTorqueLimitValue")) {
            out.emplace_back("PositiveTorqueLimitValue");
            out.emplace_back("NegativeTorqueLimitValue");
        }
        out.emplace_back("ActualTorqueLimit");
        for (const char* cell : {"ActualTorqueLimitN", "RequestedTorque"})
            if (facts.known(cell)) out.emplace_back(cell);
    } else {
        if (facts.analog)
            for (const char* cell : kSelectorAnalogCells) out.emplace_back(cell);
        out.emplace_back("ActualTorqueLimit");
    }
}

}  // namespace

std::vector<std::vector<std::string>> LimitsFirstRead(const LimitsFacts& facts) {
    std::vector<std::vector<std::string>> transfers(1);
    std::vector<std::string>* cells = &transfers.back();
    for (const char* cell : kI2tCells) cells->emplace_back(cell);
    TorqueCells(facts, *cells);
    for (const char* cell : kProfileCells) cells->emplace_back(cell);
    if (facts.bridgeChannel) {
        transfers.emplace_back();
        // Adding a transfer may move the vector's elements, which would leave the old pointer
        // dangling, so it is taken again. The cells from here on go to the second transfer.
        cells = &transfers.back();
    }
    if (facts.driveFamily) cells->emplace_back("MaxMotorSpeed");
    for (const char* cell : kLimitsWindowCells)
        if (facts.known(cell)) cells->emplace_back(cell);
    if (facts.analog && !facts.analogCellsValid)
        for (const char* cell : {"AI0VSettings", "AI0VPolarity", "AI0RSettings", "AI0RPolarity"})
            cells->emplace_back(cell);
    return transfers;
}

LimitsMonitor LimitsMonitorCells(const LimitsFacts& facts) {
    LimitsMonitor monitor;
    std::vector<std::string>& first = monitor.first;
    for (const char* cell : kI2tCells) first.emplace_back(cell);
    // Must run before count is taken below: for the family, first.size() then covers the 4 I2t
    // cells and the torque cells, while the other layout uses 4 + 4 + 1 = 9.
    TorqueCells(facts, first);
    // The selector layout counts its analog cells whether or not it has them.
    int count = facts.driveFamily ? static_cast<int>(first.size()) : 9;
    for (const char* cell : kProfileCells) first.emplace_back(cell);
    // The profile cells were added after count was taken, so their number is added by hand; a
    // change to the 8 names in kProfileCells needs the same change here.
    count += 8;
    if (facts.driveFamily) {
        first.emplace_back("MaxMotorSpeed");
        ++count;
    }
    for (int i = 0; i < 8; ++i) {
        if (facts.known(kLimitsWindowCells[i])) {
            first.emplace_back(kLimitsWindowCells[i]);
            ++count;
        } else {
            monitor.missing.emplace_back(kLimitsWindowCells[i]);
        }
    }
    // Decided before the last two window cells are counted. With all cells known the family
    // reaches 10 + 8 + 1 + 8 = 27 and the other layout 9 + 8 + 8 = 25, both above 23, so those two
    // go to the second group. At exactly 23 they stay in the first.
    std::vector<std::string>& last = count > kLimitsGroupCapacity ? monitor.second : first;
    for (int i = 8; i < 10; ++i) {
        if (facts.known(kLimitsWindowCells[i]))
            last.emplace_back(kLimitsWindowCells[i]);
        else
            monitor.missing.emplace_back(kLimitsWindowCells[i]);
    }
    return monitor;
}

bool PositionLimitsCompatible(int32_t minimum, int32_t maximum) { return minimum <= maximum; }

int AnalogCharacteristicPicture(bool vs, bool rs, bool vp, bool rp) {
    (void)rp;
    // rp does not affect the result, and neither does vp once vs and rs are both set: the eight
    // combinations of the other three flags give seven pictures.
    if (vs) return rs ? 1780 : (vp ? 1786 : 1782);
    if (rs) return vp ? 1784 : 1783;
    return vp ? 1785 : 1781;
}

std::vector<LimitsWriteItem> LimitsWritePlan(const LimitsWriteFacts& facts) {
    using K = LimitsWriteKind;
    const LimitsFacts& page = facts.page;
    const bool family = page.driveFamily;
    std::vector<LimitsWriteItem> plan;
    // The plan follows the order of these calls. Item numbers are fixed, so gaps appear: outside
    // the family with selection 1 the plan starts 5, 8, 9.
    const auto add = [&](bool condition, LimitsWriteItem item) {
        if (condition) plan.push_back(item);
    };
    add(family, {1, "MaxTorque", K::UserUnit, kMaxTorque, 3, 1, "Error writing MaxTorque"});
    // The positive and negative limits go out only after their cells were read, so unread fields
    // are not written to the drive.
    add(family && facts.positiveTorqueRead,
        {2, "PositiveTorqueLimitValue", K::UserUnit, kPositiveTorque, 3, 1, "Error writing PositiveTorqueLimitValue"});
    add(family && facts.positiveTorqueRead,
        {3, "NegativeTorqueLimitValue", K::UserUnit, kNegativeTorque, 3, 1, "Error writing NegativeTorqueLimitValue"});
    add(family && page.analog, {4, "AI0TMaxValue", K::UserUnit, kAnalogTorqueMax, 3, 1, "Error writing AI0TRefValue"});
    // Outside the family one edit, kSelectorTorque, serves two cells: selection 1 sends it to
    // MaxTorque, any other to AITMaxValue if the dictionary has it.
    add(!family && facts.selection == 1,
        {5, "MaxTorque", K::UserUnit, kSelectorTorque, 3, 1, "Error writing MaxTorque"});
    add(!family && facts.selection != 1 && page.known("AITMaxValue"),
        {6, "AITMaxValue", K::UserUnit, kSelectorTorque, 3, 1, "Error writing AI0TRefValue"});
    add(!family && facts.selection == 2, {7, "AIV0Zona", K::Number, kDeadBand, 0, 1, "Error writing AI0V0Zona"});
    add(true, {8, "I2tTimeLimit", K::Number, kI2tTime, 0, 1, "Error writing I2TTime"});
    add(true, {9, "I2tThreshold", K::Number, kI2tThreshold, 0, 1, "Error writing I2TWarningThreshold"});
    // A changed selection goes out after the torque values above it.
    add(facts.selectionChanged,
        {10, "TorqueLimitSelector", K::Selection, kSelector, 0, 1, "Error writing TorqueLimitSelector"});
    add(true, {11, "MaxProfileVelocity", K::UserUnit, kMaxProfileVelocity, 1, 1, "Error writing MaxProfileVelocity"});
    // A linear motor's entry is scaled by 1000, so 1.5 is sent as 1500.
    add(family, {12, "MaxMotorSpeed", K::Number, kMaxMotorSpeed, 0, page.linearMotor ? 1000 : 1,
                 "Error writing MaxMotorSpeed"});
    add(true, {13, "MaxProfileAcceleration", K::UserUnit, kMaxAcceleration, 2, 1, "Error writing MaxAcceleration"});
    add(true, {14, "MaxProfileDeceleration", K::UserUnit, kMaxDeceleration, 2, 1, "Error writing MaxDeceleration"});
    add(page.known("EnableSwPositionLimit"),
        {15, "EnableSwPositionLimit", K::Check, kEnableLimits, 0, 1, "Error writing PositionLimitEnable"});
    // The two limits follow the enable flag and are left out while limits are off, so the plan
    // then leaves the drive's limit values alone.
    add(facts.limitsEnabled,
        {16, "MaxPositionLimit", K::UserUnit, kMaxPosition, 0, 1, "Error writing PositionLimitPositive"});
    add(facts.limitsEnabled,
        {17, "MinPositionLimit", K::UserUnit, kMinPosition, 0, 1, "Error writing PositionLimitNegative"});
    // The same cells in the same order as kLimitsWindowCells, numbered index + 18; keep the two
    // lists in step.
    const LimitsWriteItem windows[] = {
        {18, "FollowingErrorDisable", K::Check, kFollowingDisable, 0, 1, "Error writing FollowingErrorDisableFault"},
        {19, "FollowingErrorFault", K::UserUnit, kFollowingFault, 0, 1, "Error writing FollowingErrorWindow"},
        {20, "FollowingErrorWarning", K::UserUnit, kFollowingWarning, 0, 1, "Error writing FollowingErrorWindowWarn"},
        {21, "FollowingErrorTimeOut", K::Number, kFollowingTime, 0, 1, "Error writing FollowingErrorTimeOut"},
        {22, "PositionWindowValue", K::UserUnit, kPositionWindow, 0, 1, "Error writing PositionWindow"},
        {23, "PositionWindowTimeOut", K::Number, kPositionWindowTime, 0, 1, "Error writing PositionWindowTime"},
        {24, "WindowVelocity", K::UserUnit, kVelocityWindow, 1, 1, "Error writing VelocityWindow"},
        {25, "WindowVelocityTimeOut", K::Number, kVelocityWindowTime, 0, 1, "Error writing VelocityWindowTime"},
        {26, "ThresholdVelocity", K::UserUnit, kVelocityThreshold, 1, 1, "Error writing VelocityThreshold"},
        {27, "ThresholdVelocityTimeOut", K::Number, kVelocityThresholdTime, 0, 1,
         "Error writing VelocityThresholdTime"},
    };
    for (const LimitsWriteItem& item : windows) add(page.known(item.cell), item);
    return plan;
}

}  // namespace device
