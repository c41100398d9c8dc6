#pragma once
// The one end of every procedure that enables the drive or moves the motor. A procedure takes the
// scope from the device object before its first command to the drive and tells it what it changes;
// the end runs once, on whichever path comes first (the procedure's own call, the scope's
// destruction, a lost link, a disconnection, the device object's end), from any thread, and puts
// the drive back in a safe state: the drive's own procedure stopped where the procedure mode was
// started, the reference to 0 where one was written, the system manager's end of movement, the drive
// disabled, the mode of operation back as it was.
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
#include <vector>

#include "device/tesk/TeskOwner.h"

class CTesk;

// How a procedure puts the drive into the procedure mode (CMotionScope::StartProcedureMode). The
// defaults are those of a procedure that commands the drive's own procedure itself right after.
struct ProcedureModeOptions {
    // The mode the end puts back instead of the one read (an earlier procedure that left the drive
    // in the procedure mode saved the mode before it).
    std::optional<int8_t> modeToRestore;
    // Looked at once the mode is recorded: a stopped run sends nothing (kEnded, no text).
    std::stop_token stop;
    // A drive already in the procedure mode gets 0 in the procedure command first: whatever an
    // earlier run left going there stops before this run's own command.
    bool stopRunningProcedure = false;
    // A display that never showed the procedure mode: the mode request goes back to the mode found
    // at once, since the end compares only the display and the drive could still follow it later.
    bool withdrawUnfollowedRequest = false;
    // Any failed disable refuses the mode change (else only a drive still in Operation Enable does).
    bool anyDisableFailureRefuses = false;
    // The end writes 0 into the procedure command from the mode's start on (else only once the
    // procedure command has been written).
    bool commandEndFromStart = true;
};

class CMotionScope {
public:
    static constexpr const char* kStillRunning = "A procedure is still running on this drive.";
    static constexpr const char* kMoveEndCommand = "SYS_CV_TUNING_MOVE_END";
    static constexpr const char* kReferenceCell = "RefSelector";
    // The drive's own procedures run from this cell in the procedure mode; 0 stops them.
    static constexpr const char* kProcedureCommandCell = "TuningRegulatorCommand";
    // The mode of operation's request, beside the display the device object reads.
    static constexpr const char* kModeRequestCell = "ModeOfOperation";
    // The end's system-manager command waits no longer than one request's time-out.
    static constexpr uint32_t kMoveEndTimeoutMs = 2000;
    // Results of End besides 0: the step that failed first.
    enum : int {
        kReferenceFailed = 1,
        kMoveEndFailed = 2,
        kDisableFailed = 3,
        kModeFailed = 4,
        kProcedureStopFailed = 5
    };

    // The device's one running procedure, or null with `error` set while another one runs or ends.
    // The device keeps only a weak reference: the procedure's holders own the scope.
    static std::shared_ptr<CMotionScope> Begin(CTesk& device, TeskPage page, std::string* error = nullptr);
    ~CMotionScope();
    CMotionScope(const CMotionScope&) = delete;
    CMotionScope& operator=(const CMotionScope&) = delete;

    // What the procedure changes, told before the command that changes it.
    void SetModeFound(int8_t display);
    void SetSystemManager(bool throughSystemManager);
    void SetReferenceWritten();
    // A procedure number was written into the procedure command (the mode set elsewhere): the end
    // writes 0 there first, as after StartProcedureMode.
    void SetProcedureCommandWritten();

    // The procedure mode for a procedure the drive runs on its own: the mode found kept for the end,
    // and from here on the end writes 0 into the procedure command before it disables the drive; a
    // drive in another mode is disabled and put into the procedure mode (both as commands of the
    // procedure). 0, or a failure with its text (kEnded when the end began meanwhile or the run was
    // told to stop).
    enum : int {
        kModeReadFailed = 1,
        kNotDisabled = 2,
        kModeWriteFailed = 3,
        kModeTimedOut = 4,
        kCommandWriteFailed = 5
    };
    int StartProcedureMode(std::string* error);
    int StartProcedureMode(std::string* error, const ProcedureModeOptions& options);

    // A command of the procedure to the drive (a write that moves or enables): it runs only while the
    // procedure runs, and an end that begins meanwhile waits for it, so nothing the procedure commands
    // follows the end's steps. kEnded when the end has begun (nothing was sent).
    static constexpr int kEnded = -1000;
    int Command(const std::function<int()>& command);
    // Called once, on the ending thread, after the end whatever path took it (a lost link, a
    // disconnection); the procedure's holder ends its own run then.
    void SetEndedCallback(std::function<void(MotionEnd)> ended);
    // The end has begun or is done.
    bool Over() const;

    // Runs the end steps the first time; any later call waits for that end and returns its result:
    // 0, or the first step that failed.
    int End(MotionEnd reason);
    bool Ended() const;
    MotionEnd Reason() const;
    // The first failure's text ("" when every step passed) and every failure, in order.
    std::string EndError() const;
    std::vector<std::string> EndLog() const;
    // The end could not disable the drive (whatever failed before it).
    bool DisableFailed() const;
    TeskPage Page() const { return page_; }

private:
    CMotionScope(CTesk& device, TeskPage page);
    friend class CTesk;
    int RunSteps(MotionEnd reason);
    bool EndingOnThisThread() const;
    void Fail(int step, const std::string& text);

    CTesk& device_;
    const TeskPage page_;
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    enum class State { Running, Ending, Ended } state_ = State::Running;
    std::optional<int8_t> modeFound_;
    bool systemManager_ = false, referenceWritten_ = false, procedureMode_ = false;
    MotionEnd reason_ = MotionEnd::Done;
    int result_ = 0;
    bool disableFailed_ = false;
    std::vector<std::string> log_;
    std::atomic<std::thread::id> endingThread_{};
    // Held while a command runs; the end takes it once before its steps.
    std::mutex commandMutex_;
    std::atomic<std::thread::id> commandThread_{};
    std::function<void(MotionEnd)> endedCallback_;
};
