/*
 * Maps a mode of operation to what the page shows and to what it writes. LayoutOfMode and
 * ControlModeWritePlan each switch on the same mode values, so a mode added to one needs its case
 * in the other, or the page would show rows it does not write or the reverse. The plan is only
 * data: each entry names the cell, the control its value comes from and the conversion, and the
 * caller carries it out in the order given. ReferenceDiagramPicture stands apart and picks an
 * image for the reference diagram.
 */
#include "device/drivesetup/DriveSetupControlMode.h"

namespace device {

namespace {

// Control ids of the page.
enum : int {
    kQuickStopConfiguration = 1042,
    kQuickStopDeceleration = 1076,
    kProfileType = 1045,
    kStartVelocity = 1088,
    kStartEndVelocity = 1085,
    kProfileVelocity = 1084,
    kDeceleration = 1086,
    kAcceleration = 1087,
    kEndIncrements = 1083,
    kDeadBand = 1452,
    kSpeedReference = 1197,
    kTorqueReference = 1046,
    kMaxAnalogIn = 508,
    // One field serves both analog modes: the plan writes it to AIWMaxValue in speed mode and to
    // AITMaxValue in torque mode.
    kMaxReference = 1081,
    kDiagramValue = 1185,
};

// The numbers follow the same order as the unit names in DriveSetupCaptures.cpp: position,
// velocity, acceleration, torque.
constexpr int kPositionUnit = 0, kVelocityUnit = 1, kAccelerationUnit = 2, kTorqueUnit = 3;

}  // namespace

ControlModeLayout LayoutOfMode(int mode) {
    // The defaults have the profiler rows off, the minimum reference on and the reference group
    // off. The cases change only what differs, and an unlisted mode keeps these defaults.
    ControlModeLayout layout;
    switch (mode) {
    case kModeInternal:
        layout.unchanged = true;
        layout.reference = ReferenceLayout::Unchanged;
        break;
    case kModeAnalogSpeed:
        layout.profiler = layout.start = layout.startEnd = layout.deceleration = layout.acceleration = true;
        layout.reference = ReferenceLayout::Speed;
        break;
    // The profiler rows stay off in torque mode, in line with the write plan, which adds no
    // profile items for it.
    case kModeAnalogTorque: layout.reference = ReferenceLayout::Torque; break;
    case 1:
    case -124:
        layout.profiler = layout.start = layout.startEnd = layout.deceleration = layout.acceleration = true;
        // Only these two modes use the profile velocity and the end increments; the plan matches
        // this with profile(true).
        layout.profileVelocity = layout.endIncrements = true;
        layout.reference = ReferenceLayout::Cleared;
        break;
    case 3:
    case -113:
    case -115:
        layout.profiler = layout.start = layout.startEnd = layout.deceleration = layout.acceleration = true;
        layout.minimumReference = false;
        layout.reference = ReferenceLayout::Cleared;
        break;
    default: break;
    }
    return layout;
}

std::vector<ControlModeWrite> ControlModeWritePlan(const ControlModePlanFacts& facts) {
    // The quick stop items open the plan in every mode, including those without a case below.
    std::vector<ControlModeWrite> plan = {
        {"QuickStopDeceleration", WriteKind::UserUnit, kQuickStopDeceleration, kAccelerationUnit, "", 1,
         "Error writing QuickStopDeceleration"},
        {"QuickStopConfiguration", WriteKind::List, kQuickStopConfiguration, 0, "", 1,
         "Error writing QuickStopConfiguration"},
    };
    // Appends the motion profile items. With a start velocity, mode 1 gives nine entries in all,
    // counting the two quick stop ones, and mode 3 gives seven, since it leaves out the profile
    // velocity and the end increments.
    const auto profile = [&](bool withVelocity) {
        plan.push_back(
            {"ProfileMotionType", WriteKind::List, kProfileType, 0, "", 1, "Error writing MotionProfileType"});
        plan.push_back({"ProfileAcceleration", WriteKind::UserUnit, kAcceleration, kAccelerationUnit, "", 1,
                        "Error writing ProfileAcceceleration"});
        plan.push_back({"ProfileDeceleration", WriteKind::UserUnit, kDeceleration, kAccelerationUnit, "", 1,
                        "Error writing ProfileDeceleration"});
        // Without a start velocity only this entry drops out; the end velocity is still written.
        if (facts.hasStartVelocity)
            plan.push_back({"StartProfileVelocity", WriteKind::UserUnit, kStartVelocity, kVelocityUnit, "", 1,
                            "Error writing StartVelocity"});
        plan.push_back({"EndProfileVelocity", WriteKind::UserUnit, kStartEndVelocity, kVelocityUnit, "", 1,
                        "Error writing EndVelocity"});
        if (withVelocity) {
            plan.push_back({"ProfileVelocity", WriteKind::UserUnit, kProfileVelocity, kVelocityUnit, "", 1,
                            "Error writing ProfileVelocity"});
            plan.push_back({"DQ_EndProfile", WriteKind::UserUnit, kEndIncrements, kPositionUnit, "", 1,
                            "Error writing EndIncrements"});
        }
    };
    // The analog reference of the first model: kinds of the drive family have no such controls.
    const bool analogControls = !facts.smVariant && !facts.driveFamily;
    switch (facts.mode) {
    case kModeAnalogSpeed:
        // The reference items go in before the profile items. A drive family device that is not
        // the smVariant matches neither branch and gets the profile alone.
        if (analogControls) {
            plan.push_back({"AIV0Zona", WriteKind::Scaled, kDeadBand, 0, "", 1, "Error writing AI0V0Zona"});
            plan.push_back({"AIRSettings", WriteKind::List, kSpeedReference, 0, "", 1, "Error writing AI0RSettings"});
            // The factor turns the typed number into the cell's finer unit: 2.5 is written as
            // 2500. The dead band above has no type and goes out as typed, rounded.
            plan.push_back(
                {"AIVMaxLevel", WriteKind::Scaled, kMaxAnalogIn, 0, "D", 1000, "Error writing AI0VRefLevel"});
            plan.push_back({"AIWMaxValue", WriteKind::UserUnit, kMaxReference, kVelocityUnit, "", 1,
                            "Error writing AI0WRefValue"});
        } else if (facts.smVariant && facts.diagramShown) {
            plan.push_back({"AI0WMaxValue", WriteKind::UserUnit, kDiagramValue, kVelocityUnit, "", 1,
                            "Error writing AI0WRefValue"});
        }
        profile(false);
        break;
    case kModeAnalogTorque:
        if (analogControls) {
            plan.push_back({"AIV0Zona", WriteKind::Scaled, kDeadBand, 0, "", 1, "Error writing AI0V0Zone"});
            plan.push_back({"AIRSettings", WriteKind::List, kTorqueReference, 0, "", 1, "Error writing AI0RSettings"});
            plan.push_back(
                {"AIVMaxLevel", WriteKind::Scaled, kMaxAnalogIn, 0, "D", 1000, "Error writing AI0VRefLevel"});
            // A typed 1.5 is written as 15. The speed counterpart goes through the user's velocity
            // unit instead.
            if (facts.hasTorqueMaximum)
                plan.push_back(
                    {"AITMaxValue", WriteKind::Scaled, kMaxReference, 0, "D", 10, "Error writing AI0TRefValue"});
        } else if (facts.smVariant && facts.diagramShown) {
            plan.push_back(
                {"AI0TMaxValue", WriteKind::UserUnit, kDiagramValue, kTorqueUnit, "", 1, "Error writing AI0TRefValue"});
        }
        break;
    case 1:
    case -124: profile(true); break;
    case 3:
    case -113:
    case -115: profile(false); break;
    // Other modes, kModeInternal among them, write just the two quick stop items.
    default: break;
    }
    return plan;
}

int ReferenceDiagramPicture(bool vs, bool rs, bool vp, bool rp, int mode) {
    // Rows by VS, RS, VP, RP; the speed pictures, the torque ones 27 further.
    static const int kSpeed[16] = {1787, 1788, 1800, 1789, 1790, 1791, 1792, 1793,
                                   1794, 1795, 1796, 1797, 1799, 1798, 1798, 1799};
    // The four choices form an index from 0 to 15 with VS as the highest bit. VS and RP alone give
    // 8 + 1 = 9, so picture 1795, or 1822 in torque mode. The numbers do not rise with the index
    // (index 2 gives 1800), so a formula cannot replace the table.
    const int picture = kSpeed[(vs ? 8 : 0) | (rs ? 4 : 0) | (vp ? 2 : 0) | (rp ? 1 : 0)];
    return mode == kModeAnalogTorque ? picture + 27 : picture;
}

}  // namespace device
