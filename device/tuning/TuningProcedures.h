#pragma once
// The system-manager tuning procedures: fast tuning, the inertia, resonance and resistance /
// inductance estimators. Each run takes its options at the start, holds the device's one safe end
// from its first command, runs on a worker thread with every wait bounded and waking on stop, and
// ends through the safe end on every path (success included: the drive is left disabled). The page
// sees only the run's state and its text; nothing here waits on a window.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device/motion/MotionRun.h"
#include "device/tesk/TeskOwner.h"
#include "device/tuning/TuningValues.h"
#include "platform/Clock.h"

class CTesk;
class CMotionScope;
class ITuningScope;

// Named bounds of the waits.
struct TuningWaits {
    // A command's start: the drive shows it within 30 polls of 100 ms.
    static constexpr int kStartPolls = 30;
    static constexpr uint32_t kStartPollMs = 100;
    // A command's end, in polls of 333 ms.
    static constexpr uint32_t kEndPollMs = 333;
    static constexpr int kFastTuningEndPolls = 180, kInertiaEndPolls = 90, kResonanceEndPolls = 30;
    static constexpr int kResistanceEndPolls = 180;
    // The acquisition armed: fast tuning 300 x 10 ms, the inertia estimator 200 x 20 ms.
    static constexpr int kFastArmPolls = 300, kInertiaArmPolls = 200;
    static constexpr uint32_t kFastArmPollMs = 10, kInertiaArmPollMs = 20;
    // A pre-trigger time longer than this is waited for before the motor moves.
    static constexpr uint32_t kPretriggerMinMs = 20;
    // "Ready for the reference" (1500): 10 reads 300 ms apart.
    static constexpr int kReadyPolls = 10;
    static constexpr uint32_t kReadyPollMs = 300;
    static constexpr uint32_t kReadyStatus = 1500;
    // The resonance estimation's status "done".
    static constexpr uint32_t kEstimationDone = 1307;
    // The manual reference back to 0 within a minute.
    static constexpr uint32_t kReferenceEndMs = 60000, kReferencePollMs = 250;
    static constexpr int kFailedReadsInARow = 3;
};

// The texts of the ends that are failures.
namespace tuning_texts {
inline constexpr const char* kTimeOut = "Time out waiting for the end of %s; the drive has been disabled";
inline constexpr const char* kNotDisabled = "The drive could not be disabled: %s";
inline constexpr const char* kNotArmed = "Acquisition not armed within %lu ms; the motor was not moved";
inline constexpr const char* kNotReady = "Drive not ready for the stimulus (SystemManagerStatus %lu); movement aborted";
inline constexpr const char* kWriteTuning = "Error writing tuning parameters";
inline constexpr const char* kStimulusWrite = "Error %ld(0x%x) writing Stimulus parameters";
}  // namespace tuning_texts

// One cell written by a procedure.
struct TuningRecord {
    std::string cell;
    uint32_t value = 0;
};

class CTuningProcedure {
public:
    enum class State { Idle, Running, Ended };

    CTuningProcedure(CTesk& device, ITuningScope* scope, TeskPage page, platform::Clock& clock);
    virtual ~CTuningProcedure();
    CTuningProcedure(const CTuningProcedure&) = delete;
    CTuningProcedure& operator=(const CTuningProcedure&) = delete;

    // Takes the safe end and starts the worker; false with the reason when a run or another
    // procedure has not ended. Nothing is sent before the worker runs.
    bool Start(std::string* error);
    // End: the worker stops at its next check and ends through the safe end (the end of movement
    // and controlword 0). The GUI thread does not wait.
    void RequestEnd();
    // Disable: controlword 0 at once, then the worker's stop; the write's result.
    int Disable();
    // The close and the destruction: stop, safe end, join; bounded by the waits' own bounds.
    void Stop();

    State GetState() const;
    bool Running() const { return GetState() == State::Running; }
    // The run's end text ("" when it passed); valid once the state is Ended.
    std::string ErrorText() const;
    // The end has been seen by the page: the state goes back to Idle.
    void Acknowledge();
    // Name of the command a wait is on, for the texts.
    static std::string TimeOutText(const std::string& command);

protected:
    // The procedure's steps on the worker thread: "" on success, else the text to show.
    virtual std::string Run(std::stop_token stop) = 0;

    // Helpers for the steps.
    bool Pause(std::stop_token stop, uint32_t ms);
    // The command through the system manager; "" when it was taken, else its text.
    std::string Execute(const char* command);
    enum class Wait { Done, Stopped, TimedOut, ReadFailed };
    // The two-phase wait on "SystemManagerCommand": start, then end (or `doneStatus` reached).
    Wait WaitCommand(std::stop_token stop, int endPolls, uint32_t doneStatus = 0);
    // The text of the drive's error after a command, "" for none (messages and warnings pass).
    std::string DriveError();
    // One group of 4-byte writes in the procedure's own group: "" or the failure's text.
    std::string WriteGroup(const std::vector<TuningRecord>& records, int* groupResult = nullptr);
    // The usual failure of a wait: the text of its kind ("" when stopped).
    std::string WaitText(Wait wait, const std::string& command);
    // The acquisition armed within `polls` x `pollMs`, then the pre-trigger time when it is longer
    // than the minimum; "" or the failure's text.
    std::string ArmAcquisition(std::stop_token stop, int polls, uint32_t pollMs, bool waitPretrigger);
    void StopAcquisition(std::stop_token stop);
    // The run's scope: held from the start until the worker's end.
    CMotionScope& Scope() { return *run_.Scope(); }

    CTesk& device_;
    ITuningScope* tuningScope_;
    platform::Clock& clock_;

    // Counts what the worker sent, so that a command after the end's start gets the end again.
    std::atomic<long> sent_{0};
    // A drive command of the worker: not sent once the end has begun (kEnded); one still under way
    // when an end from elsewhere (a lost link) began gets the end again at the run's end.
    int Send(const std::function<int()>& command);

private:
    void Worker(std::stop_token stop);
    void Finish(const std::string& text, MotionEnd reason);
    void EndNow(MotionEnd reason);

    // Under the run's lock.
    bool ended_ = false;  // a run ended and the page has not seen it yet
    std::string error_;
    long sentAtEnd_ = -1;
    std::atomic<bool> lateSend_{false};
    // Last: its threads are joined before the members they use go.
    CMotionRun run_;
};

// Fast tuning: defaults, the user's choices, the loop calculation, the estimators and, with the
// long movement allowed, the manual-velocity movement recorded by the oscilloscope.
struct FastTuningOptions {
    bool longMovement = false, tuneCurrentLoop = false, resonanceEstimation = false, negative = false;
    // The nine records in their write order.
    std::vector<TuningRecord> records;
    // The last good choices of TO_SpeedResponse, TO_Stiffness, TO_Filtro1, TO_Filtro2.
    std::vector<TuningRecord> lastGood;
    // The movement: the stimulus command, its reference and the parameters' drive values.
    std::string movementCommand;
    int32_t referenceCode = 0;
    std::vector<TuningRecord> movementParameters;
};

class CFastTuningProcedure final : public CTuningProcedure {
public:
    static constexpr const char* kDefaults = "SYS_CV_TN_FACTORY_LOOP_TUNING";
    static constexpr const char* kLoop = "SYS_CV_TN_FACTORY_LOOP";
    static constexpr const char* kResistance = "SYS_CV_TN_STIMATORE_RL";
    static constexpr const char* kResonance = "SYS_CV_TN_STIMATORE_F";
    static constexpr const char* kInertia = "SYS_CV_TN_STIMATORE_J";
    static constexpr const char* kInertiaExtended = "SYS_CV_TN_STIMATORE_B";
    static constexpr uint32_t kNegativeDirection = 192;
    static constexpr const char* kSpeedParameter = "RefSpeedAmplitude";
    static const char* const kRecordCells[9];

    CFastTuningProcedure(CTesk& device, ITuningScope* scope, platform::Clock& clock = platform::SystemClock());
    ~CFastTuningProcedure() override;
    void SetOptions(const FastTuningOptions& options) { options_ = options; }
    // The choices written by the last run that passed the estimators (empty before).
    std::vector<TuningRecord> PassedChoices() const;

private:
    std::string Run(std::stop_token stop) override;
    std::string Movement(std::stop_token stop);
    void Restore();
    FastTuningOptions options_;
    mutable std::mutex choicesMutex_;
    std::vector<TuningRecord> passed_;
};

struct InertiaOptions {
    bool extended = false, negative = false;
    uint32_t endOption = 0, endDeceleration = 0, torque = 0, speed = 0;
};

class CInertiaEstimation final : public CTuningProcedure {
public:
    CInertiaEstimation(CTesk& device, ITuningScope* scope, platform::Clock& clock = platform::SystemClock());
    ~CInertiaEstimation() override;
    void SetOptions(const InertiaOptions& options) { options_ = options; }

private:
    std::string Run(std::stop_token stop) override;
    InertiaOptions options_;
};

class CResonanceEstimation final : public CTuningProcedure {
public:
    static constexpr const char* kCommand = "SYS_CV_TN_STIMATORE_F";
    CResonanceEstimation(CTesk& device, platform::Clock& clock = platform::SystemClock());
    ~CResonanceEstimation() override;
    void SetTorque(uint32_t raw) { torque_ = raw; }
    // The last run's spectrum and estimate (valid once it ended without a text).
    tuning_values::Spectrum Result() const;
    uint32_t EstimateHz() const;

private:
    std::string Run(std::stop_token stop) override;
    uint32_t torque_ = 0;
    mutable std::mutex resultMutex_;
    tuning_values::Spectrum spectrum_;
    uint32_t estimate_ = 0;
};

class CRlEstimation final : public CTuningProcedure {
public:
    static constexpr const char* kCommand = "SYS_CV_TN_STIMATORE_RL";
    CRlEstimation(CTesk& device, platform::Clock& clock = platform::SystemClock());
    ~CRlEstimation() override;

private:
    std::string Run(std::stop_token stop) override;
};

// End with nothing running: only the end of movement; "" or the system manager's text.
std::string SendTuningMoveEnd(CTesk& device);
