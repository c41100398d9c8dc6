#pragma once
// The control mode page without its window: which controls a mode of operation uses, and what its
// write sends, in which order, converted how, and the text of each item's failure.
#include <string>
#include <vector>

namespace device {

// The modes the page lays out for.
inline constexpr int kModeAnalogSpeed = -111, kModeAnalogTorque = -101, kModeInternal = -127;

enum class ReferenceLayout {
    Unchanged,  // the running procedure's mode: nothing moves
    Speed,      // the analog reference is a speed
    Torque,     // the analog reference is a torque
    Cleared,    // the reference group disabled, its fields editable again, labels emptied
    Off,        // the reference group disabled, labels emptied
};

struct ControlModeLayout {
    bool unchanged = false;
    // The profiler's rows: box and type, start, start/end, deceleration, acceleration, profile velocity,
    // end increments; the minimum reference field.
    bool profiler = false, start = false, startEnd = false, deceleration = false, acceleration = false;
    bool profileVelocity = false, endIncrements = false, minimumReference = true;
    ReferenceLayout reference = ReferenceLayout::Off;
};
ControlModeLayout LayoutOfMode(int mode);

enum class WriteKind {
    UserUnit,  // the text in the quantity's user unit
    Scaled,    // the text times (D) the factor, or as typed (no type), rounded half away from zero
    List,      // the item data of the list's selection
};

struct ControlModeWrite {
    const char* cell;
    WriteKind kind;
    int control;
    int quantity = 0;  // user unit: 0 position, 1 velocity, 2 acceleration, 3 torque
    const char* divMultType = "";
    int divMult = 1;
    const char* error = "";
};

struct ControlModePlanFacts {
    int mode = 0;
    bool smVariant = false;    // the second analog input model
    bool driveFamily = false;  // kinds 1, 7, 8
    bool hasStartVelocity = true;
    bool hasTorqueMaximum = true;
    bool diagramShown = false;  // the reference diagram shows the mode's cell
};
std::vector<ControlModeWrite> ControlModeWritePlan(const ControlModePlanFacts& facts);

// The picture of the reference diagram: the four conversion choices (non-zero each) and the mode.
int ReferenceDiagramPicture(bool vs, bool rs, bool vp, bool rp, int mode);

}  // namespace device
