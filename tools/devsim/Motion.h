#pragma once
// The simulated drive's motion: the motor model under the CiA 402 machine in profile position (1),
// profile velocity (3), torque (4) and the procedure mode (-127), the system manager's end of
// movement, the data logger, the two capture units and the motion log. It lives under the
// simulator's lock: the simulator steps it up to its clock before each request it serves, and a
// test can step it on its own (RunFor) so that a long move takes no test time.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/devsim/DataLogger.h"
#include "tools/devsim/DeviceSimulator.h"
#include "tools/devsim/DriveMachine.h"
#include "tools/devsim/MotorModel.h"

namespace devsim {

class SystemManagerMachine;

// One write the device took, as the safety checks read them.
struct MotionLogEntry {
    uint64_t timeUs = 0;  // simulated time
    std::string cell;     // the item's name, or "register N"
    int64_t value = 0;
    int mode = 0;          // the mode the display showed
    int state = 0;         // the CiA 402 state after the write
    int64_t position = 0;  // "ActualPosition" at the time
    std::string Text() const;
};

// The drive's own tuning routines behind their system-manager commands (the "tuning" directive):
// each one enables the drive itself, runs on the motor model for a while of simulated time, writes
// its results into the cells and ends its command.
struct TuningOptions {
    int defaultsMs = 1000;      // SYS_CV_TN_FACTORY_LOOP_TUNING
    int loopMs = 1000;          // SYS_CV_TN_FACTORY_LOOP
    int rlMs = 1500;            // SYS_CV_TN_STIMATORE_RL
    int noiseMs = 2000;         // SYS_CV_TN_STIMATORE_F: one segment of the transform per second
    int inertiaLimitMs = 3000;  // SYS_CV_TN_STIMATORE_J or _B give up after this
    int readyDelayMs = 200;     // SYS_CV_TN_MANUAL_VELOCITY reports 1500 after this
    // Faults: the resonance estimation never reports 1307; the manual reference is never cleared;
    // the point count reported instead of the true one (0: the true one).
    bool noEstimationStatus = false, keepReference = false;
    uint32_t reportedPoints = 0;
    uint32_t points = 1000;  // spectrum points from 1 Hz
    uint32_t resolutionMilliHz = 1000;
    uint64_t noiseSeed = 12345;
};

// Faults of the moving drive.
struct MotionFaults {
    bool noSetpointAck = false;      // profile position set-points are ignored: bit 12 never comes
    int enableDropAfterMs = -1;      // the hardware enable drops this long after the next move starts
    int vanishAfterMs = -1;          // the link vanishes this long after the next move starts
    bool referenceStaysSet = false;  // the polarity test's movement ends without "RefSelector" back at 0
    // The drive's own procedures ("TuningRegulatorCommand" in the procedure mode): the command
    // never goes back to 0 (the drive holds, enabled); the motor's phases are swapped (the direction
    // test's forward move runs back); the encoder gives no signal (the position does not change).
    bool procedureNeverEnds = false;
    bool swappedPhases = false;
    bool noEncoderSignal = false;
};

// How long the drive's computing procedures (the loop recalculations) take.
struct ProcedureOptions {
    int computeMs = 1500;
};

class MotionEngine final : public RegisterBehaviour, public DriveMotion {
public:
    MotionEngine(DeviceSimulator& sim, DriveMachine& drive);
    ~MotionEngine() override;
    // Resolves the cells and takes over the ones the motion answers (without the lock).
    void Attach();

    void SetParameters(const MotorParameters& parameters);
    MotorParameters Parameters() const;
    void SetFaults(const MotionFaults& faults);
    void SetProcedureOptions(const ProcedureOptions& options);
    // The running procedure's number (0: none).
    int64_t ProcedureRunning() const;
    void SetHardwareEnable(bool on);
    // A digital input (1-based) to a level now; an edge reaches the capture units.
    void SetInput(int input, bool level);
    // The same at a simulated time (µs since the motion was enabled).
    void ScheduleInput(int input, bool level, uint64_t atUs);
    // The simulated time goes on by `duration` in whole steps (on top of the simulator's clock).
    void RunFor(std::chrono::microseconds duration);
    uint64_t TimeUs() const;

    // Readouts in drive units (increments, increments per second, mA) and the motor's own angle.
    int64_t ActualPosition() const;
    int64_t ActualVelocity() const;
    double ShaftAngle() const;
    bool TargetReached() const;

    std::vector<MotionLogEntry> Log() const;
    void ClearLog();
    // Every later entry also goes to this file, a line each ("" stops).
    bool SetLogFile(const std::string& path);

    DataLogger* Logger() { return logger_ ? logger_.get() : nullptr; }
    // The logger's settings and extra signals (false without the logger's cells).
    bool ConfigureLogger(const LoggerOptions& options);
    bool AddLoggerSignal(int32_t code, const LoggerSignal& signal);

    // The simulator's hooks, its lock held.
    void CatchUpLocked();
    void RequestDoneLocked(const std::vector<uint8_t>& frame, const std::vector<uint8_t>& answer);
    // The system manager ended a movement (the lock held).
    void MoveEndLocked();
    // The tuning routines take their commands (without the lock; after the system manager exists).
    bool EnableTuning(const TuningOptions& options);
    // A routine's command was taken (the lock and the system manager's lock held).
    void RoutineStartedLocked(uint32_t command);
    // The routine running (its command's value), 0 when none.
    uint32_t RunningRoutine() const;
    // The spectrum the last resonance estimation computed (Hz of its peak and its amplitudes).
    std::vector<float> LastSpectrum() const;
    // Asked (the lock held) before a reference code starts: true refuses it with exception 4.
    void SetReferenceGate(std::function<bool()> refused) { referenceRefused_ = std::move(refused); }
    // The manual positioning command under which the polarity test's reference code moves the motor
    // by the test's distance (forward at "Polarity" 0, back at 192) and "RefSelector" reads 0 after.
    void SetManualPositioning(SystemManagerMachine* manager, uint32_t command);

    uint8_t Read(uint16_t reg, uint16_t* value) override;
    uint8_t Write(uint16_t reg, uint16_t value) override;
    void ControlWritten(uint16_t previous, uint16_t value, int state, int mode) override;
    uint16_t StatusBits(int state, int mode) const override;

private:
    struct Cell {
        uint16_t address = 0;
        uint32_t size = 0;
        bool isSigned = false;
        bool present = false;
    };
    struct Capture {
        Cell settings, state, triggerIn, edge, inhibit, vars[3], values[3];
        int command = 0;
        uint64_t lastUs = 0;
        bool latched = false;
    };
    enum class Phase { Idle, Profile, Reference, Stopping };

    Cell Find(const std::string& name) const;
    int64_t Get(const Cell& cell) const;
    void Set(const Cell& cell, int64_t value);
    void ReadParametersLocked();
    void StepLocked();
    void StartMoveLocked();
    void StartReferenceLocked(int64_t code);
    void StopLocked(double deceleration);
    bool StartPolarityMoveLocked();
    void CaptureLocked(Capture& unit, bool now);
    void SetInputLocked(int input, bool level);
    std::optional<double> SourceLocked(const std::string& name) const;
    double IncToRad() const;
    double PositionSign() const { return (polarity_ & 0x80) ? -1 : 1; }
    double VelocitySign() const { return (polarity_ & 0x40) ? -1 : 1; }
    void AddLogLocked(const std::string& cell, int64_t value);
    // The routine's step before the model's; true when it set the loop itself.
    bool RoutineStepLocked(LoopMode* loop);
    void FinishRoutineLocked(uint16_t status, uint32_t error, bool disable);
    void RoutineResultsLocked();
    void EstimateResistanceLocked();
    void EstimateSpectrumLocked();
    void ManualReferenceLocked(int64_t code);
    // The routine's samples after the model stepped.
    void RoutineSampleLocked();
    // A cell the routines use, resolved when they were enabled (absent otherwise).
    Cell TuningCell(const std::string& name) const;
    // The drive's own procedures.
    void ProcedureCommandLocked(int64_t code);
    // One step of a moving procedure: the loop it closes.
    LoopMode ProcedureStepLocked(double dt);
    void ComputeLoopsLocked(int64_t code);
    void EndProcedureLocked(bool disable, const char* why);
    double MotorInertiaLocked() const;

    DeviceSimulator& sim_;
    DriveMachine& drive_;
    MotorModel model_;
    ProfileGenerator profile_;
    std::unique_ptr<DataLogger> logger_;
    DescriptionFacts facts_;
    MotionFaults faults_;

    Cell actualPosition_, actualPositionClosed_, actualVelocity_, actualCurrent_, followingError_, enableHw_, inputs_;
    Cell targetPosition_, targetVelocity_, targetTorque_, profileVelocity_, profileAcceleration_, profileDeceleration_,
        positionWindow_, velocityWindow_, resolution_, polarityCell_;
    Cell kpPosition_, kffVelocity_, kpVelocity_, kiVelocity_;
    Cell estimatedInertia_, autotuningState_, autotuneSpeed_, autotuneCurrent_, maxMovement_, directionSpeed_,
        directionCurrent_, motorInertia_, currentKp_, currentKi_, inductance_, resistance_, eepromCommand_;
    bool relativeInertia_ = false;
    Cell polarityDistance_;
    SystemManagerMachine* manager_ = nullptr;
    uint32_t manualCommand_ = 0;
    bool polarityMove_ = false;
    Cell tuningCommand_, refSelector_, refAmplitude_, refFrequency_, endOption_, endDeceleration_;
    Capture captures_[2];
    std::map<uint16_t, int> owned_;  // register -> what it is
    std::function<bool()> referenceRefused_;

    uint64_t timeUs_ = 0;
    uint64_t clockOriginMs_ = 0;
    uint64_t clockDoneMs_ = 0;
    bool enabled_ = false;  // Operation Enable with the hardware enable at the last step
    int state_ = 1, mode_ = 0;
    uint16_t control_ = 0;
    bool hardwareEnable_ = true;
    uint32_t digitalInputs_ = 0;
    uint32_t polarity_ = 0;
    double resolutionInc_ = 4096;
    double profileV_ = 0, profileA_ = 0, profileD_ = 0;
    Phase phase_ = Phase::Idle;
    bool setpointAck_ = false, halted_ = false, disableAtStandstill_ = false;
    double targetRad_ = 0, demandRad_ = 0;
    int64_t lastTargetVelocity_ = 0;
    int64_t referenceCode_ = 0, referenceLoop_ = 0;
    uint64_t referenceStartUs_ = 0;
    double referenceOrigin_ = 0;
    std::optional<uint64_t> moveStartUs_;
    bool dropArmed_ = false, vanishArmed_ = false;

    // The running procedure.
    struct Procedure {
        int64_t code = 0;
        uint64_t startUs = 0;
        double origin = 0, direction = 1;
        // Auto tune: the torque step's stage (0 speeding up, 1 slowing down), where and when it
        // began, and the accelerations measured.
        int stage = 0, cycles = 0;
        uint64_t stageUs = 0;
        double stageOmega = 0;
        std::vector<double> speedingUp, slowingDown;
        double savedLimit = 0;
        bool held = false;
    };
    std::optional<Procedure> procedure_;
    ProcedureOptions procedureOptions_;
    std::optional<double> frozenPosition_;

    struct ScheduledInput {
        uint64_t atUs;
        int input;
        bool level;
    };
    std::vector<ScheduledInput> scheduled_;

    enum class Routine { None, Defaults, Loop, Resistance, Inertia, Resonance, ManualVelocity };
    struct RoutineRun {
        Routine kind = Routine::None;
        uint32_t command = 0;
        uint64_t startUs = 0;
        bool started = false, extended = false, negative = false, decelerating = false, computed = false;
        double commandCurrent = 0;
        double currentA = 0, origin = 0, accelerationSum = 0, accelerationTime = 0;
        uint64_t rng = 0;
        std::vector<double> torque, velocity;  // the noise run's samples (N·m, rad/s)
        bool manualActive = false;
        uint64_t manualEndUs = 0;
        double manualSpeed = 0, manualAcceleration = 0;
    };
    std::map<uint32_t, Routine> routines_;
    TuningOptions tuning_;
    RoutineRun routine_;
    std::vector<float> spectrum_;
    Cell estimatorTorque_, estimatorSpeed_, tuningDirection_, manualSpeed_, manualAcceleration_, manualTime_;
    uint32_t extendedCommand_ = 0;
    std::map<std::string, Cell> tuningCells_;
    std::optional<uint16_t> uploadAddress_;  // the spectrum's domain
    std::vector<MotionLogEntry> log_;
    std::FILE* logFile_ = nullptr;
};

}  // namespace devsim
