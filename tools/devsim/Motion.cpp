/*
 * Moves a simulated motor and answers the cells that show or steer it. Commands arrive as writes
 * to owned registers, as control words and as finished requests, and change the phase, the profile
 * or the running procedure. CatchUpLocked and RunFor advance time in fixed steps; StepLocked picks
 * the control loop, gives the motor model its reference and steps it. SourceLocked converts the
 * model's radians and amperes into cell units for registers, captures and log alike. Attach comes
 * first, and the methods ending in Locked expect the simulator's lock, which guards the engine's
 * state.
 */
#include "tools/devsim/Motion.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "tools/devsim/SystemManagerMachine.h"

namespace devsim {
namespace {

// These have to agree with the state numbers of DriveMachine, which are passed in and out as plain
// integers.
enum : int { kSwitchOnDisabled = 1, kOperationEnabled = 4, kFaultState = 7 };
// Bits 4, 6 and 8 of the control word; the next line has bits 10, 11 and 12 of the status word, as
// CiA 402 places them for the profile modes.
enum : uint16_t { kNewSetpoint = 0x10, kRelative = 0x40, kHalt = 0x100 };
enum : uint16_t { kTargetReached = 0x400, kInternalLimit = 0x800, kSetpointAcknowledge = 0x1000 };
// The first three are CiA 402 modes. -127 is the signed reading of 0x81 in the display's low byte,
// in the negative range the standard leaves to manufacturers.
constexpr int kProfilePosition = 1, kProfileVelocity = 3, kTorque = 4, kProcedure = -127;
// The loops the procedure mode's "TuningRegulatorCommand" applies its reference to.
constexpr int64_t kSpeedLoop = 10, kTorqueLoop = 20, kPositionLoop = 30;
// The drive's own procedures, by their "TuningRegulatorCommand" number.
constexpr int64_t kAutoTuneExtended = 1, kAutoTuneShort = 2, kDirectionForward = 91, kDirectionBack = 92;
constexpr int64_t kLoopsAll = 100, kLoopsSpeed = 110, kLoopsCurrent = 120, kLoopsPosition = 130;
// "GestEEprom": the loop gains back from the permanent memory.
constexpr int64_t kLoadLoops = 50;
// Auto tune: torque steps there and back, within a quarter turn or ten turns; where its cells are
// 0, a share of the current limit and two revolutions a second.
constexpr int kAutoTuneCycles = 2;
constexpr double kAutoTuneCurrentShare = 0.2, kAutoTuneSpeedRevS = 2;
// The direction test's move may take this much longer than distance over speed (a blocked motor).
constexpr double kDirectionSlackS = 2;
// An auto tune that finds no acceleration ends failed after this.
constexpr uint64_t kAutoTuneBoundUs = 20'000'000;
// The loop recalculations aim at this bandwidth of the velocity loop.
constexpr double kVelocityBandwidthHz = 40;
// "Inertia" and absolute "Estimated_Inertia" in 10 g·cm²; relative ones in tenths of the motor's.
constexpr double kInertiaUnit = 1e-6;
constexpr double kRelativeScale = 10;
// The drive's defaults of the loop gains, as its permanent memory gives them back.
constexpr int64_t kDefaultPositionKp = 300, kDefaultVelocityFf = 100, kDefaultVelocityKp = 126,
                  kDefaultVelocityKi = 150;

// Procedures that turn the shaft. They need the hardware enable, switch the drive on themselves
// and are run step by step in ProcedureStepLocked.
bool Moves(int64_t code) {
    return code == kAutoTuneShort || code == kAutoTuneExtended || code == kDirectionForward || code == kDirectionBack;
}
// Procedures that merely recalculate gains. They run without a power stage and finish in
// StepLocked after their computing time.
bool Computes(int64_t code) {
    return code == kLoopsAll || code == kLoopsCurrent || code == kLoopsSpeed || code == kLoopsPosition;
}

// A clock that jumped (a process stopped for long) is not caught up beyond this.
constexpr uint64_t kMaxCatchUpUs = 120'000'000;
constexpr size_t kMaxLogEntries = 1'000'000;
// What an owned register shows. The value identifiers advance by 2 per slot: unit A has 13, 15 and
// 17, unit B 19, 21 and 23, so kActualPositionClosed starts at 25. An entry inserted before them
// shifts the rest without harm, as long as the gaps of 6 stay.
enum Owned : int {
    kActualPosition = 1,
    kActualVelocity,
    kActualCurrent,
    kFollowingError,
    kEnableHw,
    kInputs,
    kRefSelector,
    kLoggerCell,
    kCaptureSettingsA,
    kCaptureSettingsB,
    kCaptureStateA,
    kCaptureStateB,
    kCaptureValueA,  // + 2 × slot
    kCaptureValueB = kCaptureValueA + 6,
    kActualPositionClosed = kCaptureValueB + 6,
};

}  // namespace

// Time is printed as seconds with six decimals: 1234567 µs becomes 1.234567. The zero padding
// matters, as 1000005 would otherwise read 1.5.
std::string MotionLogEntry::Text() const {
    char line[256];
    std::snprintf(line, sizeof line, "%llu.%06llu %s=%lld mode=%d state=%d position=%lld",
                  static_cast<unsigned long long>(timeUs / 1000000), static_cast<unsigned long long>(timeUs % 1000000),
                  cell.c_str(), static_cast<long long>(value), mode, state, static_cast<long long>(position));
    return line;
}

MotionEngine::MotionEngine(DeviceSimulator& sim, DriveMachine& drive) : sim_(sim), drive_(drive) {}

MotionEngine::~MotionEngine() {
    // The machine holds a plain pointer to this engine and calls it on control words and status
    // reads, so it is unhooked before the members go.
    drive_.SetMotion(nullptr);
    if (logFile_) std::fclose(logFile_);
}

// An item that is missing, has no Modbus address or is not 1 to 4 bytes long gives an absent cell.
// Get then reads 0 and Set does nothing, which lets the rest of the code use optional cells
// without asking first.
MotionEngine::Cell MotionEngine::Find(const std::string& name) const {
    Cell c;
    if (auto item = sim_.FindItem(name); item && item->hasModbusAddress && item->size >= 1 && item->size <= 4) {
        c.address = item->modbusAddress;
        c.size = item->size;
        c.isSigned = item->isSigned;
        c.present = true;
    }
    return c;
}

// Widens the raw bits by the cell's own size and sign: 0xFFF6 in a signed 2-byte cell is 65526 -
// 65536 = -10, in an unsigned one 65526.
int64_t MotionEngine::Get(const Cell& cell) const {
    if (!cell.present) return 0;
    const uint32_t raw = sim_.CellLocked(cell.address, cell.size);
    if (!cell.isSigned) return raw;
    const unsigned bits = 8 * cell.size;
    // The subtraction covers 1 to 3 bytes; with 4 bytes the cast to int32_t below does the same.
    if (bits < 32 && (raw >> (bits - 1)) & 1) return static_cast<int64_t>(raw) - (int64_t{1} << bits);
    return bits == 32 ? static_cast<int32_t>(raw) : static_cast<int64_t>(raw);
}

void MotionEngine::Set(const Cell& cell, int64_t value) {
    if (cell.present) sim_.SetCellLocked(cell.address, cell.size, static_cast<uint32_t>(value));
}

// Looks up the cells, claims the registers the engine answers, fills in defaults and finally
// connects to the drive. The lookups run before WithLock is entered, and the other methods depend
// on the cells found here.
void MotionEngine::Attach() {
    facts_ = sim_.Facts();
    actualPosition_ = Find("ActualPosition");
    // The feedback sensor is the motor's own encoder here.
    actualPositionClosed_ = Find("ActualPositionClosed");
    actualVelocity_ = Find("ActualVelocity");
    actualCurrent_ = Find("CurrentActualValue");
    followingError_ = Find("FollowingErrorActualValue");
    enableHw_ = Find("TestEnableHw");
    inputs_ = Find("PhisicalDigitalInputStatus");
    targetPosition_ = Find("TargetPosition");
    targetVelocity_ = Find("TargetVelocity");
    targetTorque_ = Find("TargetTorque");
    profileVelocity_ = Find("ProfileVelocity");
    profileAcceleration_ = Find("ProfileAcceleration");
    profileDeceleration_ = Find("ProfileDeceleration");
    positionWindow_ = Find("PositionWindowValue");
    velocityWindow_ = Find("WindowVelocity");
    resolution_ = Find("PositionResolution");
    polarityCell_ = Find("Polarity");
    kpPosition_ = Find("KP_High_Position");
    kffVelocity_ = Find("KFF_Velocity");
    kpVelocity_ = Find("KP_High_Speed");
    kiVelocity_ = Find("KI_High_Speed");
    tuningCommand_ = Find("TuningRegulatorCommand");
    refSelector_ = Find("RefSelector");
    refAmplitude_ = Find("RefAmpiezza");
    refFrequency_ = Find("RefFrequenza");
    endOption_ = Find("TuningEndOption");
    endDeceleration_ = Find("TuningEndDeceleration");
    estimatedInertia_ = Find("Estimated_Inertia");
    autotuningState_ = Find("Autotuning_State");
    autotuneSpeed_ = Find("BEstimator_Speed");
    autotuneCurrent_ = Find("JEstimator_Current");
    maxMovement_ = Find("Max_Movement");
    directionSpeed_ = Find("Direction_Speed");
    directionCurrent_ = Find("Direction_Current");
    motorInertia_ = Find("Inertia");
    currentKp_ = Find("KP_IQ");
    currentKi_ = Find("KI_IQ");
    inductance_ = Find("Inductance");
    resistance_ = Find("Resistance");
    eepromCommand_ = Find("GestEEprom");
    relativeInertia_ = facts_.relativeInertia;
    // The first parameter with the position unit family is the travel of the polarity test.
    // Without one the cell stays absent and the travel is 0.
    for (const auto& [name, ua] : facts_.polarityParameters) {
        if (ua != "PositionUnits") continue;
        polarityDistance_ = Find(name);
        break;
    }
    for (int u = 0; u < 2; ++u) {
        const std::string p = u == 0 ? "CptA" : "CptB";
        Capture& c = captures_[u];
        c.settings = Find(p + "Settings");
        c.state = Find(p + "State");
        c.triggerIn = Find(p + "TriggerIn");
        c.edge = Find(p + "TriggerEdge");
        c.inhibit = Find(p + "InhibitTime");
        for (int k = 0; k < 3; ++k) {
            c.vars[k] = Find(p + "Var" + std::to_string(k));
            c.values[k] = Find(p + "Value" + std::to_string(k));
        }
    }
    auto logger = std::make_unique<DataLogger>();
    // The logger stays local until the lock is held below; when it does not attach, logger_
    // remains empty and the logger calls return false.
    const bool haveLogger = logger->Attach(sim_, facts_);

    // The deleter does nothing: the simulator gets a shared pointer but no ownership, so the
    // engine has to live as long as its registers may be used.
    std::shared_ptr<RegisterBehaviour> self(this, [](RegisterBehaviour*) {});
    // Registers are 16 bits wide, so a cell of more than 2 bytes claims two, and both lead to the
    // same identifier. Read tells the halves apart by the address.
    auto own = [&](const Cell& cell, int what) {
        if (!cell.present) return;
        owned_[cell.address] = what;
        if (cell.size > 2) owned_[static_cast<uint16_t>(cell.address + 1)] = what;
    };
    own(actualPosition_, kActualPosition);
    own(actualPositionClosed_, kActualPositionClosed);
    own(actualVelocity_, kActualVelocity);
    own(actualCurrent_, kActualCurrent);
    own(followingError_, kFollowingError);
    own(enableHw_, kEnableHw);
    own(inputs_, kInputs);
    own(refSelector_, kRefSelector);
    for (int u = 0; u < 2; ++u) {
        own(captures_[u].settings, u == 0 ? kCaptureSettingsA : kCaptureSettingsB);
        own(captures_[u].state, u == 0 ? kCaptureStateA : kCaptureStateB);
        for (int k = 0; k < 3; ++k) own(captures_[u].values[k], (u == 0 ? kCaptureValueA : kCaptureValueB) + 2 * k);
    }
    if (haveLogger)
        for (uint16_t reg : logger->OwnedRegisters()) owned_[reg] = kLoggerCell;
    for (const auto& [reg, what] : owned_) sim_.AddBehaviour(reg, reg, self);

    sim_.WithLock([&] {
        // The drive's own defaults for cells a description leaves at 0.
        auto preset = [&](const Cell& cell, int64_t value) {
            // A value the description sets is kept; only 0 is replaced.
            if (cell.present && Get(cell) == 0) Set(cell, value);
        };
        preset(kpPosition_, kDefaultPositionKp);   // 30 /s
        preset(kffVelocity_, kDefaultVelocityFf);  // %
        preset(kpVelocity_, kDefaultVelocityKp);   // mA per rad/s
        preset(kiVelocity_, kDefaultVelocityKi);   // /s
        // In increments: at the default resolution of 4096 this is 10 revolutions a second, and
        // the two accelerations below are 100 revolutions per second squared.
        preset(profileVelocity_, 40960);
        preset(profileAcceleration_, 409600);
        preset(profileDeceleration_, 409600);
        preset(positionWindow_, 20);
        preset(velocityWindow_, 20);
        preset(resolution_, 4096);
        if (haveLogger) {
            logger_ = std::move(logger);
            logger_->SetOptions({});
        }
        // Has to follow the presets, as it turns the cells into the gains and limits the steps
        // use.
        ReadParametersLocked();
        return 0;
    });
    // Comes last: from here on the machine calls StatusBits and ControlWritten, which use the
    // cells found above.
    drive_.SetMotion(this);
}

void MotionEngine::SetParameters(const MotorParameters& parameters) {
    sim_.WithLock([&] {
        model_.SetParameters(parameters);
        return 0;
    });
}

MotorParameters MotionEngine::Parameters() const {
    return sim_.WithLock([&] { return model_.Parameters(); });
}

void MotionEngine::SetManualPositioning(SystemManagerMachine* manager, uint32_t command) {
    sim_.WithLock([&] {
        manager_ = manager;
        manualCommand_ = command;
        return 0;
    });
}

// Arms each timed fault once. Forgetting the last move's start makes the delays count from the
// next move and not from one already under way.
void MotionEngine::SetFaults(const MotionFaults& faults) {
    sim_.WithLock([&] {
        faults_ = faults;
        dropArmed_ = faults.enableDropAfterMs >= 0;
        vanishArmed_ = faults.vanishAfterMs >= 0;
        moveStartUs_.reset();
        return 0;
    });
}

void MotionEngine::SetProcedureOptions(const ProcedureOptions& options) {
    sim_.WithLock([&] {
        procedureOptions_ = options;
        return 0;
    });
}

int64_t MotionEngine::ProcedureRunning() const {
    return sim_.WithLock([&] { return procedure_ ? procedure_->code : int64_t{0}; });
}

// Losing the enable in Operation Enabled drops the drive to Switch On Disabled. Giving it back
// does not switch the drive on again; the master has to step through the control words.
void MotionEngine::SetHardwareEnable(bool on) {
    const bool drop = sim_.WithLock([&] {
        const bool was = hardwareEnable_;
        hardwareEnable_ = on;
        AddLogLocked("hardware enable", on ? 1 : 0);
        return was && !on;
    });
    if (drop && drive_.State() == kOperationEnabled) drive_.SetState(kSwitchOnDisabled);
}

void MotionEngine::SetInput(int input, bool level) {
    sim_.WithLock([&] {
        SetInputLocked(input, level);
        return 0;
    });
}

// atUs counts on the engine's own simulated time, as TimeUs gives it. The change happens in the
// first step that begins at or after it, so a time already past takes effect with the next step.
void MotionEngine::ScheduleInput(int input, bool level, uint64_t atUs) {
    sim_.WithLock([&] {
        scheduled_.push_back({atUs, input, level});
        return 0;
    });
}

// Inputs count from 1, so input 3 is bit 2 (0x4); numbers outside 1 to 32 are ignored. A changed
// level can trigger each armed capture unit.
void MotionEngine::SetInputLocked(int input, bool level) {
    if (input < 1 || input > 32) return;
    const uint32_t bit = 1u << (input - 1);
    const bool was = digitalInputs_ & bit;
    digitalInputs_ = level ? digitalInputs_ | bit : digitalInputs_ & ~bit;
    // Setting the level it already has is no edge, so it is neither logged nor captured.
    if (was == level) return;
    AddLogLocked("input " + std::to_string(input), level ? 1 : 0);
    for (Capture& unit : captures_) {
        // Only a single run (1) and a repetitive run (2) wait for an edge.
        if (unit.command != 1 && unit.command != 2) continue;
        if (Get(unit.triggerIn) != input) continue;
        // A non-zero edge cell selects the rising edge, 0 the falling one.
        if ((Get(unit.edge) != 0) != level) continue;
        // The inhibit time is in milliseconds, hence the factor, and counts from the last capture.
        // The first trigger after arming is exempt, because latched is still false.
        if (unit.latched && timeUs_ - unit.lastUs < static_cast<uint64_t>(Get(unit.inhibit)) * 1000) continue;
        CaptureLocked(unit, false);
    }
}

// Follows each slot from its variable code to a name and from there to the current value. A code
// without a name, or a name SourceLocked does not know, stores 0.
void MotionEngine::CaptureLocked(Capture& unit, bool now) {
    for (int k = 0; k < 3; ++k) {
        auto name = facts_.captureVariables.find(Get(unit.vars[k]));
        std::optional<double> value;
        if (name != facts_.captureVariables.end()) value = SourceLocked(name->second);
        Set(unit.values[k], value ? std::llround(*value) : 0);
    }
    unit.latched = true;
    unit.lastUs = timeUs_;
    // A single run and "capture now" idle after their capture; a repetitive run stays armed.
    if (now || unit.command == 1) unit.command = 0;
    // The state cell shows the command still in force, so a master sees 0 once a single capture is
    // done.
    Set(unit.state, unit.command);
}

// Advances by a given time regardless of the clock. A rest shorter than one step is dropped: 1050
// µs at steps of 100 µs run 10 steps. The catch-up position is not moved, so CatchUpLocked later
// adds its own share on top.
void MotionEngine::RunFor(std::chrono::microseconds duration) {
    sim_.WithLock([&] {
        // Asked once for the whole run; within it StepLocked keeps state_ current where it changes
        // the drive itself.
        state_ = drive_.State();
        mode_ = drive_.DisplayedMode();
        control_ = drive_.Controlword();
        ReadParametersLocked();
        for (int64_t n = duration.count() / model_.Parameters().stepUs; n > 0; --n) StepLocked();
        return 0;
    });
}

uint64_t MotionEngine::TimeUs() const {
    return sim_.WithLock([&] { return timeUs_; });
}

// At 4096 increments per turn one increment is about 0.00153 rad. Multiplying by it leads into the
// model, dividing leads out.
double MotionEngine::IncToRad() const { return 2 * M_PI / resolutionInc_; }

int64_t MotionEngine::ActualPosition() const {
    // Dereferencing needs no check for names SourceLocked lists.
    return sim_.WithLock([&] { return std::llround(*SourceLocked("ActualPosition")); });
}

int64_t MotionEngine::ActualVelocity() const {
    return sim_.WithLock([&] { return std::llround(*SourceLocked("ActualVelocity")); });
}

double MotionEngine::ShaftAngle() const {
    return sim_.WithLock([&] { return model_.Position(); });
}

bool MotionEngine::TargetReached() const {
    // Judges with the state and mode last taken over from the drive, and does not ask the drive
    // again.
    return sim_.WithLock([&] { return (StatusBits(state_, mode_) & kTargetReached) != 0; });
}

// The one place where model quantities become cell units: angles are divided by the increment size
// and given the configured sign, currents go from A to mA. An unknown name gives no value, which
// lets callers tell it from a real 0.
std::optional<double> MotionEngine::SourceLocked(const std::string& name) const {
    const double k = IncToRad();
    // Without the encoder's signal the drive sees the motor stand where it was.
    if (name == "ActualPosition") return frozenPosition_ ? *frozenPosition_ : model_.Position() / k * PositionSign();
    if (name == "ActualVelocity") return frozenPosition_ ? 0.0 : model_.Velocity() / k * VelocitySign();
    if (name == "PositionDemand") return profile_.Position() / k * PositionSign();
    if (name == "VelocityReference") return model_.VelocityReference() / k * VelocitySign();
    if (name == "CurrentActualValue") return model_.Current() * 1000;
    // The torque the current loop is asked for, in its current (mA): what auto tune records.
    if (name == "TorqueDemand") return model_.Current() * 1000;
    if (name == "FollowingErrorActualValue") return (profile_.Position() - model_.Position()) / k * PositionSign();
    if (name == "LoadPosition") return model_.LoadPosition() / k * PositionSign();
    return std::nullopt;
}

// Runs before each batch of steps, so a parameter written over the bus takes effect with the next
// batch and stays constant within one. The resolution has to be read first, as the speeds and
// accelerations are scaled by it.
void MotionEngine::ReadParametersLocked() {
    polarity_ = static_cast<uint32_t>(Get(polarityCell_));
    const int64_t resolution = Get(resolution_);
    // A resolution of 0 or less would break the division in IncToRad, so 4096 stands in.
    resolutionInc_ = resolution > 0 ? static_cast<double>(resolution) : 4096.0;
    const double k = IncToRad();
    // At least one increment, so a cell holding 0 still gives a ramp that ends.
    profileV_ = std::max<int64_t>(Get(profileVelocity_), 1) * k;
    profileA_ = std::max<int64_t>(Get(profileAcceleration_), 1) * k;
    profileD_ = std::max<int64_t>(Get(profileDeceleration_), 1) * k;
    LoopGains gains;
    // With the default cells, 300 becomes 30 per second, 100 % becomes a factor of 1 and 126 mA
    // becomes 0.126 A per rad/s.
    gains.positionKp = Get(kpPosition_) * 0.1;
    gains.velocityFeedForward = Get(kffVelocity_) / 100.0;
    gains.velocityKp = Get(kpVelocity_) * 0.001;
    gains.velocityKi = static_cast<double>(Get(kiVelocity_));
    model_.SetGains(gains);
}

// Runs as many whole steps as the simulator's clock has moved on since the last call. clockDoneMs_
// holds microseconds, like nowUs.
void MotionEngine::CatchUpLocked() {
    const uint64_t nowUs = sim_.SimClock().NowMs() * 1000;
    if (clockOriginMs_ == 0) {
        // The added 1 keeps the mark non-zero even when the clock starts at 0, so this branch runs
        // once. The first call sets the starting point and has nothing to catch up.
        clockOriginMs_ = nowUs / 1000 + 1;
        clockDoneMs_ = nowUs;
    }
    const uint32_t step = model_.Parameters().stepUs;
    uint64_t behind = nowUs > clockDoneMs_ ? nowUs - clockDoneMs_ : 0;
    if (behind > kMaxCatchUpUs) {
        // The excess is skipped, not postponed: 130 s behind, the mark moves on by 10 s and the
        // remaining 120 s are simulated.
        clockDoneMs_ += behind - kMaxCatchUpUs;
        behind = kMaxCatchUpUs;
    }
    const uint64_t steps = behind / step;
    // Advances by whole steps and leaves the rest for the next call: 2500 µs behind with steps of
    // 1000 gives 2 steps and keeps 500, so no time is lost through rounding.
    clockDoneMs_ += steps * step;
    state_ = drive_.State();
    mode_ = drive_.DisplayedMode();
    control_ = drive_.Controlword();
    ReadParametersLocked();
    for (uint64_t n = 0; n < steps; ++n) StepLocked();
}

// Marks the moment from which the timed faults count.
void MotionEngine::StartMoveLocked() {
    moveStartUs_ = timeUs_;
    AddLogLocked("move start", std::llround(targetRad_ / IncToRad() * PositionSign()));
}

// Starts from where the motor really is and how fast it turns, because in a current or velocity
// loop the profile has not followed it. StepLocked leaves the phase when the ramp is done.
void MotionEngine::StopLocked(double deceleration) {
    phase_ = Phase::Stopping;
    profile_.RampTo(model_.Position(), model_.Velocity(), 0, profileA_, deceleration);
}

// Starts a waveform reference, or stops one for code 0 and the "Stop" entry. stop keeps its preset
// of 1 when the list has no such entry.
void MotionEngine::StartReferenceLocked(int64_t code) {
    int64_t stop = 1;
    facts_.ListValue("RefSelector", "Stop", &stop);
    if (code == 0 || code == stop) {
        // Without a running reference or polarity move there is nothing to brake, and another
        // motion goes on undisturbed.
        if (phase_ == Phase::Reference || polarityMove_) StopLocked(profileD_);
        polarityMove_ = false;
        Set(refSelector_, 0);
        return;
    }
    referenceCode_ = code;
    // Loop, time and position are frozen at the start: the waveform is computed from them, and a
    // later write to the tuning command does not switch the loop of a running reference.
    referenceLoop_ = Get(tuningCommand_);
    referenceStartUs_ = timeUs_;
    referenceOrigin_ = model_.Position();
    phase_ = Phase::Reference;
    StartMoveLocked();
}

// Returns false when the manual positioning command is not the one running, and the caller then
// treats the code as an ordinary reference. True means the code is used up, even if nothing moves.
bool MotionEngine::StartPolarityMoveLocked() {
    if (!manager_ || manualCommand_ == 0 || manager_->Running() != manualCommand_) return false;
    // Without the hardware enable the command is accepted but the motor stays put.
    if (!hardwareEnable_) return true;
    if (drive_.State() != kOperationEnabled) drive_.SetState(kOperationEnabled);
    state_ = kOperationEnabled;
    ReadParametersLocked();
    // The same entry as in StepLocked, needed here because MoveTo below plans from the profile,
    // which has to start at the motor's position.
    if (!enabled_) {
        enabled_ = true;
        profile_.Hold(model_.Position());
        model_.SetMode(LoopMode::Position);
        // No 32-bit target equals this value, so the next target velocity is taken as new.
        lastTargetVelocity_ = LLONG_MIN;
    }
    const double distance = static_cast<int32_t>(Get(polarityDistance_)) * IncToRad() * PositionSign();
    // The travel is relative to the motor's position at this moment.
    targetRad_ = model_.Position() + distance;
    profile_.MoveTo(profile_.Position(), profile_.Velocity(), targetRad_, profileV_, profileA_, profileD_);
    phase_ = Phase::Profile;
    polarityMove_ = true;
    StartMoveLocked();
    return true;
}

// Brakes after a routine has ended its movement and remembers whether the power stage has to go
// off at standstill.
void MotionEngine::MoveEndLocked() {
    // The end of movement ends the running routine's command itself.
    if (routine_.kind != Routine::None) AddLogLocked("routine end", routine_.command);
    routine_ = RoutineRun{};
    polarityMove_ = false;
    Set(refSelector_, 0);
    const int64_t endDeceleration = Get(endDeceleration_);
    // "TuningEndDeceleration" in revolutions per second squared; 0: the profile's deceleration.
    StopLocked(endDeceleration > 0 ? endDeceleration * 2 * M_PI : profileD_);
    int64_t disable = -1;
    // The drive is not switched off here, where the motor may still turn: StepLocked does it when
    // the braking ramp is done. Without a "Disable" entry the drive stays enabled.
    disableAtStandstill_ = facts_.ListValue("TuningEndOption", "Disable", &disable) && Get(endOption_) == disable;
    AddLogLocked("move end", Get(endOption_));
}

// One step of simulated time. The order counts: timed faults and inputs due now come first, then
// routines and calculations, then the choice of the loop, and last the model and the logger. Where
// several want the loop, the later one wins: profile or reference, then routine, then procedure.
void MotionEngine::StepLocked() {
    const double dt = model_.StepSeconds();
    const double k = IncToRad();
    if (moveStartUs_) {
        const uint64_t since = timeUs_ - *moveStartUs_;
        // Disarmed on firing, so enabling the hardware again during the same move is not undone in
        // the next step.
        if (dropArmed_ && since >= static_cast<uint64_t>(faults_.enableDropAfterMs) * 1000) {
            dropArmed_ = false;
            hardwareEnable_ = false;
            AddLogLocked("hardware enable", 0);
            drive_.SetState(kSwitchOnDisabled);
            state_ = kSwitchOnDisabled;
        }
        if (vanishArmed_ && since >= static_cast<uint64_t>(faults_.vanishAfterMs) * 1000) {
            vanishArmed_ = false;
            sim_.VanishLocked();
        }
    }
    for (size_t i = 0; i < scheduled_.size();) {
        if (scheduled_[i].atUs > timeUs_) {
            ++i;
            continue;
        }
        // Copied before the erase, which would leave a reference dangling. The index stays, as the
        // next entry moves into its place; inputs due in the same step act in the order they were
        // scheduled.
        const ScheduledInput due = scheduled_[i];
        scheduled_.erase(scheduled_.begin() + static_cast<long>(i));
        SetInputLocked(due.input, due.level);
    }
    LoopMode routineLoop = LoopMode::Position;
    const bool routineControls = RoutineStepLocked(&routineLoop);
    if (procedure_ && Computes(procedure_->code) &&
        timeUs_ - procedure_->startUs >= static_cast<uint64_t>(procedureOptions_.computeMs) * 1000 &&
        !procedure_->held) {
        // Calculated once, when the time is up. A procedure that is made never to end is then
        // marked held, which keeps it busy without calculating again.
        ComputeLoopsLocked(procedure_->code);
        if (faults_.procedureNeverEnds)
            procedure_->held = true;
        else
            EndProcedureLocked(false, "done");
    }
    // Both are needed: the drive's state can still say enabled in the step where the hardware
    // enable is gone.
    const bool on = state_ == kOperationEnabled && hardwareEnable_;
    // A procedure that turns the shaft cannot go on without power. The drive is off already, so
    // ending it does not switch it again.
    if (!on && procedure_ && Moves(procedure_->code)) EndProcedureLocked(false, "disabled");
    if (!on) {
        enabled_ = false;
        polarityMove_ = false;
        phase_ = Phase::Idle;
        setpointAck_ = false;
        model_.SetMode(LoopMode::Off);
    } else {
        // On becoming enabled the profile is placed at the motor's position, so the position loop
        // starts without a jump.
        if (!enabled_) {
            enabled_ = true;
            phase_ = Phase::Idle;
            profile_.Hold(model_.Position());
            model_.SetMode(LoopMode::Position);
            targetRad_ = model_.Position();
            lastTargetVelocity_ = LLONG_MIN;
        }
        LoopMode loop = LoopMode::Position;
        if (mode_ == kProfileVelocity && !(control_ & kHalt)) {
            const int64_t target = Get(targetVelocity_);
            // The ramp is planned anew only when the target changes; planning it in each step
            // would restart it forever.
            if (target != lastTargetVelocity_) {
                lastTargetVelocity_ = target;
                // After another loop the profile is out of date, so it first takes over the
                // motor's position. Profile velocity itself runs in the position loop, with the
                // profile moving the reference.
                if (model_.Mode() != LoopMode::Position) profile_.Hold(model_.Position());
                profile_.RampTo(profile_.Position(), profile_.Velocity(), target * k * VelocitySign(), profileA_,
                                profileD_);
                phase_ = Phase::Profile;
                if (target != 0) StartMoveLocked();
            }
        } else if (mode_ == kProfileVelocity) {
            // During a halt the remembered target is forgotten, so the same target is taken up
            // again when the halt ends.
            lastTargetVelocity_ = LLONG_MIN;
        }
        if (mode_ == kTorque) {
            loop = LoopMode::Current;
            // The target is in thousandths of the current limit: 500 asks for half of it.
            model_.SetCurrentReference(Get(targetTorque_) / 1000.0 * model_.Parameters().currentLimit);
        } else if (phase_ == Phase::Reference) {
            const double t = (timeUs_ - referenceStartUs_) * 1e-6;
            const double f = std::max<int64_t>(Get(refFrequency_), 0);
            const double amplitude = static_cast<int16_t>(Get(refAmplitude_));
            // Compares the running code with the number the description gives a waveform. A name
            // missing from the list matches nothing, and with no match the reference stays 0.
            auto is = [&](const char* name) {
                int64_t v = 0;
                return facts_.ListValue("RefSelector", name, &v) && v == referenceCode_;
            };
            // A frequency of 0 is treated as one second per period, which avoids the division and
            // gives a step a length.
            const double period = f > 0 ? 1 / f : 1;
            const double phase = std::fmod(t, period) / period;
            double r = 0;
            bool finished = false;
            if (is("Step") || is("StepReverse")) {
                r = is("Step") ? amplitude : -amplitude;
                // A step lasts one period and ends itself; the waves run until they are stopped.
                finished = t >= period;
            } else if (is("SquareWave")) {
                r = phase < 0.5 ? amplitude : -amplitude;
            } else if (is("SineWave")) {
                r = amplitude * std::sin(2 * M_PI * phase);
            } else if (is("TriangleWave")) {
                // Rises to +1 at a quarter, falls through 0 at a half to -1 at three quarters and
                // returns to 0: phase 0.125 gives 0.5, phase 0.75 gives 3 - 4 = -1.
                r = amplitude * (phase < 0.25 ? 4 * phase : phase < 0.75 ? 2 - 4 * phase : 4 * phase - 4);
            }
            if (finished) {
                Set(refSelector_, 0);
                AddLogLocked("reference end", referenceCode_);
                // loop is still Position here, so the braking ramp takes over in this same step.
                StopLocked(profileD_);
            } else if (referenceLoop_ == kTorqueLoop) {
                loop = LoopMode::Current;
                model_.SetCurrentReference(r / 1000.0 * model_.Parameters().currentLimit);
            } else if (referenceLoop_ == kSpeedLoop) {
                loop = LoopMode::Velocity;
                model_.SetVelocityReference(r * k * VelocitySign());
            } else {
                // The waveform swings around the position where the reference started, not around
                // zero.
                profile_.Hold(referenceOrigin_ + r * k * PositionSign());
            }
        }
        if (routineControls) {
            loop = routineLoop;
            if (loop == LoopMode::Current) model_.SetCurrentReference(routine_.commandCurrent);
        }
        // Decides last. It sets the model's references itself and may end the procedure in this
        // call.
        if (procedure_ && Moves(procedure_->code)) loop = ProcedureStepLocked(dt);
        if (loop == LoopMode::Position) {
            // Back from another loop, the motor is held where it is. A stop is left alone, as
            // StopLocked has already started its ramp from the motor's true position and speed.
            if (model_.Mode() != LoopMode::Position && phase_ != Phase::Stopping) profile_.Hold(model_.Position());
            profile_.Step(dt);
            if (polarityMove_ && profile_.Done()) {
                polarityMove_ = false;
                phase_ = Phase::Idle;
                // The cell going back to 0 is how a master sees the end of the move; the simulated
                // fault leaves it set.
                if (!faults_.referenceStaysSet) Set(refSelector_, 0);
                AddLogLocked("reference end", facts_.polarityReference);
            }
            if (phase_ == Phase::Stopping && profile_.Done()) {
                phase_ = Phase::Idle;
                profile_.Hold(profile_.Position());
                if (disableAtStandstill_) {
                    disableAtStandstill_ = false;
                    AddLogLocked("disabled at the end", 0);
                    drive_.SetState(kSwitchOnDisabled);
                    // The loop chosen for this step still applies; the next step finds the drive
                    // off and switches the model off.
                    state_ = kSwitchOnDisabled;
                }
            }
            model_.SetPositionReference(profile_.Position(), profile_.Velocity());
        }
        // Set after the decisions above, which compare with the loop of the previous step to
        // notice a change.
        model_.SetMode(loop);
    }
    model_.Step();
    RoutineSampleLocked();
    // Time moves on before the logger runs, so a sample carries the time at the end of the step it
    // shows.
    timeUs_ += model_.Parameters().stepUs;
    if (logger_)
        logger_->StepLocked(timeUs_, model_.Parameters().stepUs,
                            [this](const std::string& name) { return SourceLocked(name); });
    (void)k;
}

// Called by the drive with its own lock held, so it works from the values passed in and asks the
// drive nothing. Outside Operation Enabled it adds no bits.
uint16_t MotionEngine::StatusBits(int state, int mode) const {
    if (state != kOperationEnabled || !hardwareEnable_) return 0;
    uint16_t bits = model_.CurrentLimited() ? kInternalLimit : 0;
    const double k = IncToRad();
    if (mode == kProfilePosition) {
        if (setpointAck_) bits |= kSetpointAcknowledge;
        // A halt asks for standstill, a move for closeness to the target: with a window of 20,
        // being 15 increments away counts as reached.
        const bool still = halted_ ? std::fabs(model_.Velocity()) < Get(velocityWindow_) * k
                                   : std::fabs(targetRad_ - model_.Position()) <= Get(positionWindow_) * k;
        // The finished profile is required too, or passing the target during a move would report
        // it as reached.
        if (profile_.Done() && phase_ != Phase::Stopping && still) bits |= kTargetReached;
    } else if (mode == kProfileVelocity) {
        const double target = Get(targetVelocity_) * k * VelocitySign();
        const double window = Get(velocityWindow_) * k;
        // Under a halt the speed to reach is 0 and not the target cell's.
        if (profile_.Done() && std::fabs(model_.Velocity() - ((control_ & kHalt) ? 0 : target)) <= window)
            bits |= kTargetReached;
    } else if (mode == kProcedure) {
        // No reference runs and the motor stands: what a stop of the reference waits for.
        if (phase_ == Phase::Idle && std::fabs(model_.Velocity()) < std::max<int64_t>(Get(velocityWindow_), 1) * k)
            bits |= kTargetReached;
    }
    return bits;
}

// Turns the edges of the control word into moves. The drive's lock is held and is not recursive,
// so nothing here may call the drive back.
void MotionEngine::ControlWritten(uint16_t previous, uint16_t value, int state, int mode) {
    // Controlword 0 ends a procedure at once (the machine disables the drive itself).
    if (value == 0 && procedure_) EndProcedureLocked(false, "stopped");
    control_ = value;
    state_ = state;
    mode_ = mode;
    const bool on = state == kOperationEnabled && hardwareEnable_;
    if (!on) return;
    // A setpoint can arrive before the first step after enabling, so the entry of StepLocked is
    // repeated here.
    if (!enabled_) {
        enabled_ = true;
        phase_ = Phase::Idle;
        profile_.Hold(model_.Position());
        model_.SetMode(LoopMode::Position);
        targetRad_ = model_.Position();
        lastTargetVelocity_ = LLONG_MIN;
    }
    // Only the edge starts a move; a word repeated with the bit still set changes nothing.
    const bool rising = (value & kNewSetpoint) && !(previous & kNewSetpoint);
    if (mode == kProfilePosition) {
        // Clearing the bit withdraws the acknowledgement, which completes the handshake for the
        // next setpoint.
        if (!(value & kNewSetpoint)) setpointAck_ = false;
        if (rising && !faults_.noSetpointAck) {
            const double target = static_cast<int32_t>(Get(targetPosition_)) * IncToRad() * PositionSign();
            // A relative move adds to the last target and not to the actual position: after a
            // target of 1000, +500 leads to 1500 even if the motor stands at 990.
            targetRad_ = (value & kRelative) ? targetRad_ + target : target;
            halted_ = (value & kHalt) != 0;
            setpointAck_ = true;
            // With halt set the target is taken and acknowledged, but no move starts.
            if (!halted_) {
                profile_.MoveTo(profile_.Position(), profile_.Velocity(), targetRad_, profileV_, profileA_, profileD_);
                phase_ = Phase::Profile;
                StartMoveLocked();
            }
        }
    }
    // In profile position, releasing the halt does not resume the move; it takes a new setpoint.
    if ((mode == kProfilePosition || mode == kProfileVelocity) && (value & kHalt) && !(previous & kHalt)) {
        halted_ = true;
        profile_.RampTo(profile_.Position(), profile_.Velocity(), 0, profileA_, profileD_);
    }
}

// Live cells are computed from the model at the moment of reading, so their stored registers are
// not consulted.
uint8_t MotionEngine::Read(uint16_t reg, uint16_t* value) {
    auto it = owned_.find(reg);
    if (it == owned_.end()) return 2;
    const int what = it->second;
    int64_t v = 0;
    const Cell* cell = nullptr;
    auto from = [&](const Cell& c, double x) {
        cell = &c;
        v = std::llround(x);
    };
    if (what == kActualPosition)
        from(actualPosition_, *SourceLocked("ActualPosition"));
    else if (what == kActualPositionClosed)
        from(actualPositionClosed_, *SourceLocked("ActualPosition"));
    else if (what == kActualVelocity)
        from(actualVelocity_, *SourceLocked("ActualVelocity"));
    else if (what == kActualCurrent)
        from(actualCurrent_, *SourceLocked("CurrentActualValue"));
    else if (what == kFollowingError)
        from(followingError_, *SourceLocked("FollowingErrorActualValue"));
    else if (what == kEnableHw)
        from(enableHw_, hardwareEnable_ ? 1 : 0);
    else if (what == kInputs)
        from(inputs_, digitalInputs_);
    else if (what == kLoggerCell)
        return logger_->ReadLocked(reg, value) ? 0 : 2;
    else if (what == kCaptureSettingsA || what == kCaptureSettingsB)
        from(captures_[what == kCaptureSettingsB].settings, 0);
    else {
        // Cells kept in the registers (the reference selector, the capture units' states and values).
        *value = sim_.CellLocked(reg, 2) & 0xFFFF;
        return 0;
    }
    // The low word is at the cell's address and the high word behind it: 70000 (0x11170) reads as
    // 0x1170, then 0x0001. The cast keeps negative values in two's complement, so -1 reads as
    // 0xFFFF twice.
    const uint32_t raw = static_cast<uint32_t>(v);
    *value = static_cast<uint16_t>(reg == cell->address ? raw & 0xFFFF : raw >> 16);
    return 0;
}

// Returns 0 or a Modbus exception: 2 for a register that is not the engine's, 3 for a value out of
// range.
uint8_t MotionEngine::Write(uint16_t reg, uint16_t value) {
    auto it = owned_.find(reg);
    if (it == owned_.end()) return 2;
    const int what = it->second;
    if (what == kLoggerCell) {
        uint8_t exception = 0;
        logger_->WriteLocked(reg, value, &exception);
        return exception;
    }
    if (what == kRefSelector) {
        int64_t stop = 1;
        facts_.ListValue("RefSelector", "Stop", &stop);
        // Read as signed, so negative selector codes compare correctly with those of the
        // description.
        const int64_t code = static_cast<int16_t>(value);
        // A system manager's stimulus takes its reference only once it is ready for it.
        if (code != 0 && code != stop && referenceRefused_ && referenceRefused_()) {
            AddLogLocked("reference refused", code);
            return 4;
        }
        // Stored before the reference starts, because starting code 0 or "Stop" clears the cell
        // again.
        sim_.SetCellLocked(reg, 2, value);
        // The same code can also be an ordinary reference; it falls through when no manual
        // positioning runs.
        if (code != 0 && code == facts_.polarityReference && StartPolarityMoveLocked()) return 0;
        if (routine_.kind == Routine::ManualVelocity)
            ManualReferenceLocked(static_cast<int16_t>(code));
        else
            StartReferenceLocked(static_cast<int16_t>(code));
        return 0;
    }
    if (what == kCaptureSettingsA || what == kCaptureSettingsB) {
        Capture& unit = captures_[what == kCaptureSettingsB];
        // 0 disarms, 1 arms a single run, 2 a repetitive one, 3 captures at once.
        if (value > 3) return 3;
        unit.command = value;
        // A newly armed unit takes its first trigger without regard to the inhibit time.
        unit.latched = false;
        if (value == 3)
            CaptureLocked(unit, true);
        else
            Set(unit.state, value);
        return 0;
    }
    return 4;  // actual values and states are read-only
}

// Looks at a request after it was answered, logs each item written and starts the commands that
// act on the stored value. An answer with the top bit of its function code set is an exception, so
// nothing was written and nothing is done.
void MotionEngine::RequestDoneLocked(const std::vector<uint8_t>& frame, const std::vector<uint8_t>& answer) {
    if (frame.size() < 8 || answer.size() < 4 || (answer[1] & 0x80)) return;
    const uint8_t function = frame[1];
    // Write single register and write multiple registers; reads change nothing.
    if (function != 6 && function != 16) return;
    const uint16_t address = static_cast<uint16_t>(frame[2] << 8 | frame[3]);
    const uint16_t count = function == 6 ? 1 : static_cast<uint16_t>(frame[4] << 8 | frame[5]);
    // Seven bytes stand before the data and two checksum bytes after it: 2 registers need 9 + 4 =
    // 13 bytes.
    if (function == 16 && frame.size() < 9u + 2u * count) return;
    const uint8_t* data = function == 6 ? frame.data() + 4 : frame.data() + 7;
    auto word = [&](uint16_t r) -> uint32_t {
        const size_t i = 2u * (r - address);
        // A register beyond the request reads as 0, so a 4-byte item of which just the low word
        // was sent does not run over the data.
        return r < address + count ? static_cast<uint32_t>(data[i] << 8 | data[i + 1]) : 0;
    };
    // Refreshed so that the log entries carry the state and mode after this write.
    state_ = drive_.State();
    mode_ = drive_.DisplayedMode();
    // Counts in 32 bits, so a request ending at register 65535 does not wrap around and repeat.
    for (uint32_t r = address; r < static_cast<uint32_t>(address) + count; ++r) {
        const DictionaryItem* item = sim_.ItemAtLocked(static_cast<uint16_t>(r));
        if (!item) continue;
        if (item->size == 0 || item->size > 4) {
            AddLogLocked(item->name, 2 * count);  // a transfer window: the bytes of this request
            break;
        }
        // What was written, low word first, as the cell's type reads it.
        uint32_t raw = word(static_cast<uint16_t>(r));
        if (item->size > 2) raw |= word(static_cast<uint16_t>(r + 1)) << 16;
        const unsigned bits = 8 * std::min<uint32_t>(item->size, 4);
        // A 1-byte item uses the low half of its register: 0x0081 keeps 0x81, which a signed item
        // then reads as 129 - 256 = -127.
        if (bits < 32) raw &= (1u << bits) - 1;
        int64_t value = raw;
        if (item->isSigned && bits < 32 && (raw >> (bits - 1)) & 1) value -= int64_t{1} << bits;
        if (item->isSigned && bits == 32) value = static_cast<int32_t>(raw);
        AddLogLocked(item->name, value);
        // Acts here and not in Write, as this cell is not among the owned registers.
        if (tuningCommand_.present && r == tuningCommand_.address) ProcedureCommandLocked(value);
        if (eepromCommand_.present && r == eepromCommand_.address && value == kLoadLoops) {
            Set(kpPosition_, kDefaultPositionKp);
            Set(kffVelocity_, kDefaultVelocityFf);
            Set(kpVelocity_, kDefaultVelocityKp);
            Set(kiVelocity_, kDefaultVelocityKi);
        }
    }
}

// A cell value of 120 means 1.2e-4 kg·m². Without one the model's own inertia is used, so callers
// can divide by the result.
double MotionEngine::MotorInertiaLocked() const {
    const int64_t raw = Get(motorInertia_);
    return raw > 0 ? raw * kInertiaUnit : model_.Parameters().inertia;
}

// Starts a procedure or, with 0, stops the running one and switches the drive off. Refusals are
// only logged; the write itself has already been answered.
void MotionEngine::ProcedureCommandLocked(int64_t code) {
    if (code == 0) {
        if (procedure_) EndProcedureLocked(true, "stopped");
        return;
    }
    if (!Moves(code) && !Computes(code)) return;  // the loops a reference runs in, or unknown
    // One procedure at a time: a second command does not replace the first.
    if (procedure_) {
        AddLogLocked("procedure busy", code);
        return;
    }
    mode_ = drive_.DisplayedMode();
    // Outside the procedure mode, without the hardware enable or in Fault, nothing starts.
    if (mode_ != kProcedure || (Moves(code) && (!hardwareEnable_ || drive_.State() == kFaultState))) {
        AddLogLocked("procedure refused", code);
        return;
    }
    Procedure p;
    p.code = code;
    p.startUs = p.stageUs = timeUs_;
    p.origin = model_.Position();
    // Kept because the direction test lowers the limit; EndProcedureLocked puts it back.
    p.savedLimit = model_.Parameters().currentLimit;
    if (Moves(code)) {
        if (code == kDirectionForward || code == kDirectionBack) {
            // Swapped phases turn the motor against the command, which is what the direction test
            // is there to show.
            p.direction = (code == kDirectionForward ? 1 : -1) * (faults_.swappedPhases ? -1 : 1) * VelocitySign();
            if (const int64_t limit = Get(directionCurrent_); limit > 0) {
                MotorParameters limited = model_.Parameters();
                // The smaller of both, so the cell can lower the limit but not raise it.
                limited.currentLimit = std::min(limited.currentLimit, limit / 1000.0);
                model_.SetParameters(limited);
            }
        }
        int64_t running = 1;
        facts_.ListValue("AutotuningState", "Running", &running);
        if (code == kAutoTuneShort || code == kAutoTuneExtended) Set(autotuningState_, running);
        // Taken while the position is still live. From here on SourceLocked reports this value and
        // speed 0 until the procedure ends.
        if (faults_.noEncoderSignal) frozenPosition_ = *SourceLocked("ActualPosition");
        phase_ = Phase::Idle;
        // The procedure switches the power stage on itself, without the control word sequence.
        drive_.SetState(kOperationEnabled);
        state_ = kOperationEnabled;
    }
    procedure_ = p;
    AddLogLocked("procedure start", code);
}

// Runs one step of a moving procedure, sets the reference it needs and returns the loop to use.
// Ending the procedure destroys what p refers to, so each path that ends it returns at once
// without touching p again.
LoopMode MotionEngine::ProcedureStepLocked(double dt) {
    Procedure& p = *procedure_;
    // A held procedure stays in place under position control until it is stopped.
    if (p.held) return LoopMode::Position;
    // No signal, no commutation: the motor gets no torque.
    if (faults_.noEncoderSignal && p.code != kDirectionForward && p.code != kDirectionBack) {
        // Without an encoder auto tune finds no acceleration, so it waits out its 20 s and fails.
        if (timeUs_ - p.startUs >= kAutoTuneBoundUs) EndProcedureLocked(true, "failed");
        return LoopMode::Off;
    }
    const double k = IncToRad();
    const double elapsed = (timeUs_ - p.startUs) * 1e-6;
    // Positive in the direction of the procedure, whichever way the shaft turns.
    const double moved = (model_.Position() - p.origin) * p.direction;
    auto finish = [&](const char* why) {
        if (faults_.procedureNeverEnds) {
            p.held = true;
            profile_.Hold(model_.Position());
            return LoopMode::Position;
        }
        EndProcedureLocked(true, why);
        return LoopMode::Off;
    };
    if (p.code == kDirectionForward || p.code == kDirectionBack) {
        const double speed = std::max<int64_t>(Get(directionSpeed_), 1) * k;
        const double distance = std::llabs(Get(maxMovement_)) * k;
        if (moved >= distance) return finish("done");
        // For 4096 increments at 2048 a second the move should take 2 s and is given 4.
        if (elapsed > distance / speed + kDirectionSlackS) return finish("blocked");
        // No torque, so the distance is not reached and the time limit above ends the test as
        // blocked.
        if (faults_.noEncoderSignal) return LoopMode::Off;
        model_.SetVelocityReference(p.direction * speed);
        return LoopMode::Velocity;
    }
    // Auto tune.
    const double limit = model_.Parameters().currentLimit;
    double current = Get(autotuneCurrent_) / 1000.0;
    // An empty cell gives a share of the limit: 20 % of 5 A is 1 A.
    if (current <= 0) current = kAutoTuneCurrentShare * limit;
    current = std::min(current, limit);
    double speed = Get(autotuneSpeed_) * k;
    if (speed <= 0) speed = kAutoTuneSpeedRevS * 2 * M_PI;
    // The whole swing in radians. Half of it is for speeding up, which leaves the other half for
    // slowing down.
    const double excursion = p.code == kAutoTuneShort ? M_PI / 2 : 20 * M_PI;
    const double omega = model_.Velocity() * p.direction;
    // At least one step, as it divides the speed change below.
    const double stageS = std::max((timeUs_ - p.stageUs) * 1e-6, dt);
    if (elapsed * 1e6 >= kAutoTuneBoundUs) return finish("failed");
    if (p.stage == 0) {
        if (omega >= speed || moved >= excursion / 2) {
            // The mean acceleration of the stage, speed gained over time taken. The stage ends at
            // the wanted speed or at half the swing, whichever comes first.
            p.speedingUp.push_back((omega - p.stageOmega) / stageS);
            p.stage = 1;
            p.stageUs = timeUs_;
            p.stageOmega = omega;
        }
    } else if (omega <= 0) {
        p.slowingDown.push_back((p.stageOmega - omega) / stageS);
        if (++p.cycles >= kAutoTuneCycles) {
            // Friction slows the one and speeds the other: their mean is the torque's alone.
            double sum = 0;
            // Speeding up gives (T - F) / J and slowing down (T + F) / J, so their sum is 2T / J
            // and J = 2T / sum. With 0.1 Nm/A, 1 A and rates of 900 and 1100 rad/s², J is 0.2 /
            // 2000 = 1e-4 kg·m².
            for (int i = 0; i < p.cycles; ++i)
                sum += 2 * model_.Parameters().torqueConstant * current / (p.speedingUp[i] + p.slowingDown[i]);
            const double inertia = sum / p.cycles;
            const double raw =
                relativeInertia_ ? inertia / MotorInertiaLocked() * kRelativeScale : inertia / kInertiaUnit;
            // That 1e-4 is stored as 100 in absolute units, or as 20 when relative to a motor of
            // 5e-5, as the cell counts tenths.
            Set(estimatedInertia_, std::llround(raw));
            return finish("done");
        }
        // The next cycle swings back the other way, so the shaft ends near where it began. Speed
        // and travel are measured anew in the new direction.
        p.direction = -p.direction;
        p.origin = model_.Position();
        p.stage = 0;
        p.stageUs = timeUs_;
        p.stageOmega = model_.Velocity() * p.direction;
    }
    // The torque is reversed to slow down, with the same current in both stages, which the inertia
    // formula requires.
    model_.SetCurrentReference((p.stage == 0 ? 1 : -1) * p.direction * current);
    return LoopMode::Current;
}

// Derives gains from inertia and motor data and writes them to their cells; the model uses them
// after the next ReadParametersLocked. Without an estimate the inertia of the model and its load
// is taken.
void MotionEngine::ComputeLoopsLocked(int64_t code) {
    const double kt = model_.Parameters().torqueConstant;
    const int64_t estimated = Get(estimatedInertia_);
    double inertia = model_.Parameters().inertia + model_.Parameters().loadInertia;
    if (estimated > 0)
        inertia = relativeInertia_ ? estimated / kRelativeScale * MotorInertiaLocked() : estimated * kInertiaUnit;
    const double w = 2 * M_PI * kVelocityBandwidthHz;
    if (code == kLoopsAll || code == kLoopsCurrent) {
        // Capped at 5000, which an inductance cell of 300 reaches exactly; 60 gives 1000.
        Set(currentKp_, std::min<int64_t>(std::llround(Get(inductance_) * 500.0 / 30.0), 5000));
        Set(currentKi_, std::llround((Get(resistance_) + 170) * 0.5));
    }
    if (code == kLoopsAll || code == kLoopsSpeed) {
        // w is about 251 rad/s. With 1e-4 kg·m² and 0.1 Nm/A this gives 0.251 A, stored as 251 mA
        // per rad/s; the integral gain w / 4 is stored as 63.
        Set(kpVelocity_, std::llround(w * inertia / kt * 1000));
        Set(kiVelocity_, std::llround(w / 4));
    }
    // The cell counts tenths per second: w / 4 = 62.8 is stored as 628.
    if (code == kLoopsAll || code == kLoopsPosition) Set(kpPosition_, std::llround(w / 4 * 10));
}

// Ends the running procedure, if there is one, and undoes what it changed. disable also switches
// the drive off and calls into it, so it has to be false where the drive's lock is held.
void MotionEngine::EndProcedureLocked(bool disable, const char* why) {
    if (!procedure_) return;
    // Copied, because the reset below removes the original while its code and limit are still
    // needed.
    const Procedure p = *procedure_;
    procedure_.reset();
    frozenPosition_.reset();
    if (Moves(p.code)) {
        // Starts from the present parameters and restores the limit alone, so other parameters
        // changed meanwhile are kept.
        MotorParameters restored = model_.Parameters();
        restored.currentLimit = p.savedLimit;
        model_.SetParameters(restored);
        if (p.code == kAutoTuneShort || p.code == kAutoTuneExtended) {
            // Anything but "done" counts as failed, including a stop or a lost enable. 2 and 3
            // apply when the description does not list the states.
            int64_t state = std::string(why) == "done" ? 2 : 3;
            facts_.ListValue("AutotuningState", std::string(why) == "done" ? "Completed" : "Failed", &state);
            Set(autotuningState_, state);
        }
        profile_.Hold(model_.Position());
        phase_ = Phase::Idle;
        if (disable) {
            drive_.SetState(kSwitchOnDisabled);
            state_ = kSwitchOnDisabled;
        }
    }
    // Going back to 0 shows the master that the procedure is over and frees the cell for the next
    // command.
    Set(tuningCommand_, 0);
    AddLogLocked(std::string("procedure ") + why, p.code);
}

// Stamps the entry with the simulated time, mode, state and position of this moment.
void MotionEngine::AddLogLocked(const std::string& cell, int64_t value) {
    MotionLogEntry entry;
    entry.timeUs = timeUs_;
    entry.cell = cell;
    entry.value = value;
    entry.mode = mode_;
    entry.state = state_;
    entry.position = std::llround(*SourceLocked("ActualPosition"));
    // A simulator left running for days keeps the latest entries; the file keeps them all.
    if (log_.size() >= kMaxLogEntries) log_.erase(log_.begin(), log_.begin() + kMaxLogEntries / 2);
    // When the limit is reached the older half goes at once, so the costly shift of the vector
    // happens once in 500000 entries and not with each new one.
    log_.push_back(entry);
    if (logFile_) {
        std::fprintf(logFile_, "%s\n", entry.Text().c_str());
        // Flushed per entry, so the file is complete up to the last line even if the process is
        // killed.
        std::fflush(logFile_);
    }
}

std::vector<MotionLogEntry> MotionEngine::Log() const {
    return sim_.WithLock([&] { return log_; });
}

void MotionEngine::ClearLog() {
    sim_.WithLock([&] {
        log_.clear();
        return 0;
    });
}

// An empty path closes the file and succeeds. A new path empties an existing file; if it cannot be
// opened, the previous file is closed already and the log goes on in memory.
bool MotionEngine::SetLogFile(const std::string& path) {
    return sim_.WithLock([&] {
        if (logFile_) std::fclose(logFile_);
        logFile_ = path.empty() ? nullptr : std::fopen(path.c_str(), "w");
        return path.empty() || logFile_ != nullptr;
    });
}

bool MotionEngine::ConfigureLogger(const LoggerOptions& options) {
    return sim_.WithLock([&] {
        // Without a logger in the dictionary there is nothing to configure, which the caller
        // learns from the result.
        if (!logger_) return false;
        logger_->SetOptions(options);
        return true;
    });
}

bool MotionEngine::AddLoggerSignal(int32_t code, const LoggerSignal& signal) {
    return sim_.WithLock([&] {
        if (!logger_) return false;
        logger_->AddSignal(code, signal);
        return true;
    });
}

}  // namespace devsim
