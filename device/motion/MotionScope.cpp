/*
 * Keeps one procedure at a time registered on the device and takes the drive through one shared
 * end, whichever thread asks first. Begin registers a scope, the setters record what the procedure
 * is about to change, and Command lets its writes through only while the state is Running. End
 * moves the state to Ending, waits for a command under way, undoes in RunSteps what was recorded,
 * then frees the device and wakes the waiters. The registration is guarded by the device's
 * m_procedureLock, the scope's own state by mutex_, and running commands by commandMutex_. The
 * CTesk methods at the bottom are the device's way into the same end.
 */
#include "device/motion/MotionScope.h"

#include <chrono>
#include <thread>

#include "device/tesk/Tesk.h"
#include "platform/StrPrintf.h"

namespace {

// The output tab where the end's failures go.
const char* const kLogTab = "Status";

}  // namespace

// The active flag decides, not the weak reference: that one already yields nothing while the last
// holder's destructor is still running the end steps, and a new procedure must not start then.
std::shared_ptr<CMotionScope> CMotionScope::Begin(CTesk& device, TeskPage page, std::string* error) {
    std::lock_guard lock(device.m_procedureLock);
    if (device.m_procedureActive) {
        if (error) *error = kStillRunning;
        return nullptr;
    }
    std::shared_ptr<CMotionScope> scope(new CMotionScope(device, page));
    device.m_procedure = scope;
    // Kept beside the weak reference so that EndProcedure and ReleaseProcedure can still identify
    // a scope that is being destroyed.
    device.m_procedureRaw = scope.get();
    device.m_procedureActive = true;
    return scope;
}

CMotionScope::CMotionScope(CTesk& device, TeskPage page) : device_(device), page_(page) {}

// After an earlier End this returns at once; otherwise the drive steps run here, so dropping the
// last reference can block that thread.
CMotionScope::~CMotionScope() { End(MotionEnd::Destroyed); }

// Until this is called modeFound_ stays empty and the end leaves the mode of operation alone.
void CMotionScope::SetModeFound(int8_t display) {
    std::lock_guard lock(mutex_);
    modeFound_ = display;
}

void CMotionScope::SetSystemManager(bool throughSystemManager) {
    std::lock_guard lock(mutex_);
    systemManager_ = throughSystemManager;
}

void CMotionScope::SetReferenceWritten() {
    std::lock_guard lock(mutex_);
    referenceWritten_ = true;
}

int CMotionScope::StartProcedureMode(std::string* error) { return StartProcedureMode(error, ProcedureModeOptions{}); }

// Reads the mode and records what to restore before anything is written, so an end that begins at
// any later point knows what to put back. The device calls made through Command yield kEnded once
// the end has begun, which is returned with an empty text.
int CMotionScope::StartProcedureMode(std::string* error, const ProcedureModeOptions& options) {
    const auto fail = [&](int code, const std::string& text) {
        if (error) *error = text;
        return code;
    };
    uint32_t display = 0;
    if (device_.ReadValue(device_.m_modeCellName.c_str(), &display) != 0)
        return fail(kModeReadFailed, "Mode of operation display read error!");
    // The mode is a signed byte in a 32-bit cell: 0xFE read here becomes -2.
    const int8_t found = static_cast<int8_t>(display);
    const int8_t restored = options.modeToRestore.value_or(found);
    SetModeFound(restored);
    if (options.stop.stop_requested()) return fail(kEnded, "");
    const bool inMode = found == CTesk::kProcedureMode;
    // Recorded before the write it stands for: an end that slips in between then writes one 0 too
    // many rather than leaving a procedure going.
    if (options.commandEndFromStart || (inMode && options.stopRunningProcedure)) SetProcedureCommandWritten();
    if (inMode) {
        if (!options.stopRunningProcedure) return 0;
        switch (Command([&] { return device_.WriteValue(kProcedureCommandCell, 0); })) {
        case 0: return 0;
        case kEnded: return fail(kEnded, "");
        default: return fail(kCommandWriteFailed, strprintf("%s write error", kProcedureCommandCell));
        }
    }
    // The mode changes only with the power stage off.
    const int disabled = Command([&] { return device_.DisableOperation(); });
    if (disabled == kEnded) return fail(kEnded, "");
    // By default a failed disable is tolerated unless the cached state is still 4: code 2 with
    // state 4 refuses, code 2 with another state goes on to the mode change.
    if (disabled != 0 && (options.anyDisableFailureRefuses || device_.CachedCia402State() == 4))
        return fail(kNotDisabled, "The drive could not be disabled to change the mode of operation");
    switch (Command([&] { return device_.SetModeOfOperation({}, CTesk::kProcedureMode, true); })) {
    case 0: return 0;
    case kEnded: return fail(kEnded, "");
    case 2:
        if (options.withdrawUnfollowedRequest)
            device_.WriteValue(kModeRequestCell, static_cast<uint32_t>(static_cast<uint8_t>(restored)));
        return fail(kModeTimedOut, "mode of operation time out");
    default: return fail(kModeWriteFailed, "mode of operation write error!");
    }
}

void CMotionScope::SetProcedureCommandWritten() {
    std::lock_guard lock(mutex_);
    procedureMode_ = true;
}

bool CMotionScope::Ended() const {
    std::lock_guard lock(mutex_);
    return state_ == State::Ended;
}

MotionEnd CMotionScope::Reason() const {
    std::lock_guard lock(mutex_);
    return reason_;
}

std::string CMotionScope::EndError() const {
    std::lock_guard lock(mutex_);
    return log_.empty() ? std::string() : log_.front();
}

std::vector<std::string> CMotionScope::EndLog() const {
    std::lock_guard lock(mutex_);
    return log_;
}

bool CMotionScope::DisableFailed() const {
    std::lock_guard lock(mutex_);
    return disableFailed_;
}

bool CMotionScope::Over() const {
    std::lock_guard lock(mutex_);
    return state_ != State::Running;
}

void CMotionScope::SetEndedCallback(std::function<void(MotionEnd)> ended) {
    std::lock_guard lock(mutex_);
    endedCallback_ = std::move(ended);
}

// Over() is checked with commandMutex_ already held; checked before, the end could pass its own
// wait in between and the command would follow the end's steps. The mutex is not recursive, so a
// command must not call Command again.
int CMotionScope::Command(const std::function<int()>& command) {
    std::lock_guard guard(commandMutex_);
    if (Over()) return kEnded;
    commandThread_ = std::this_thread::get_id();
    const int result = command();
    commandThread_ = std::thread::id();
    return result;
}

bool CMotionScope::EndingOnThisThread() const { return endingThread_.load() == std::this_thread::get_id(); }

// The first caller runs the whole end on its own thread; the state leaves Running under mutex_, so
// two callers cannot both get past the check.
int CMotionScope::End(MotionEnd reason) {
    {
        std::unique_lock lock(mutex_);
        if (state_ != State::Running) {
            // A second path waits for the first one's end, unless it is that end calling back.
            if (!EndingOnThisThread()) ended_.wait(lock, [this] { return state_ == State::Ended; });
            // For the ending thread calling back this is only the result so far, possibly 0 with
            // steps still to come.
            return result_;
        }
        state_ = State::Ending;
        reason_ = reason;
        endingThread_ = std::this_thread::get_id();
    }
    // A command under way finishes first; none starts after this (the end called from inside one,
    // a lost link seen by its own write, does not wait for itself).
    if (commandThread_.load() != std::this_thread::get_id()) {
        // Locked and released at once, just to wait: the state is already Ending, so whoever gets
        // the mutex later is turned away in Command.
        std::lock_guard wait(commandMutex_);
    }
    const int result = RunSteps(reason);
    std::string error;
    {
        std::lock_guard lock(mutex_);
        error = log_.empty() ? std::string() : log_.front();
    }
    if (ITeskOwner* owner = device_.Owner()) owner->ProcedureEnded(page_, reason, error);
    // After this the device may go: nothing below touches it.
    device_.ReleaseProcedure(this);
    // The holder hears of the end before any waiter returns (it may go once they have).
    std::function<void(MotionEnd)> ended;
    {
        std::lock_guard lock(mutex_);
        // Taken out under the lock but called without it, since the callback may use methods that
        // lock mutex_ themselves.
        ended.swap(endedCallback_);
    }
    if (ended) ended(reason);
    std::lock_guard lock(mutex_);
    // Set last, because waiters test for Ended and must not return before the callback is through.
    state_ = State::Ended;
    endingThread_ = std::thread::id();
    ended_.notify_all();
    return result;
}

// Keeps the first failing step as the result but every text in the log. If the move end fails (2)
// and then the disable (3), the result stays 2 while disableFailed_ still tells of the drive left
// enabled.
void CMotionScope::Fail(int step, const std::string& text) {
    {
        std::lock_guard lock(mutex_);
        log_.push_back(text);
        if (result_ == 0) result_ = step;
        if (step == kDisableFailed) disableFailed_ = true;
    }
    if (ITeskOwner* owner = device_.Owner()) owner->OutputLine(kLogTab, "End of procedure: " + text);
}

// Works on copies of the flags, because Fail locks mutex_ and would deadlock if it were held
// across the steps. The device is called directly, as Command refuses everything by now. The mode
// comes last since it changes only with the power stage off.
int CMotionScope::RunSteps(MotionEnd reason) {
    std::optional<int8_t> modeFound;
    bool systemManager = false, referenceWritten = false, procedureMode = false;
    {
        std::lock_guard lock(mutex_);
        modeFound = modeFound_;
        systemManager = systemManager_;
        referenceWritten = referenceWritten_;
        procedureMode = procedureMode_;
    }
    // Offline nothing was commanded; without a window there is no drive to reach.
    if (!device_.CommWindow() || device_.IsOffline()) return 0;

    // Every step runs even when one before failed: each one makes the drive safer on its own.
    if (procedureMode && device_.WriteValue(kProcedureCommandCell, 0) != 0)
        Fail(kProcedureStopFailed,
             strprintf("%s write error: %s", kProcedureCommandCell, device_.LastErrorText().c_str()));
    if (referenceWritten && device_.WriteValue(kReferenceCell, 0) != 0)
        Fail(kReferenceFailed, strprintf("%s write error: %s", kReferenceCell, device_.LastErrorText().c_str()));

    CSystemManager& manager = device_.SystemManager();
    // A manager that does not know the command is passed over without counting as a failure.
    if (systemManager && device_.m_hasSystemManager && manager.FindCommand(kMoveEndCommand)) {
        std::string message;
        if (manager.Execute(kMoveEndCommand, false, kMoveEndTimeoutMs, true, &message, true) != 0)
            Fail(kMoveEndFailed, strprintf("%s failed: %s", kMoveEndCommand, message.c_str()));
    }

    switch (device_.DisableOperation()) {
    case 0: break;
    case 2: Fail(kDisableFailed, "the drive did not report the disabled state in time"); break;
    default: Fail(kDisableFailed, strprintf("controlword write error: %s", device_.LastErrorText().c_str())); break;
    }

    if (modeFound) {
        uint32_t display = 0;
        // A display that cannot be read counts as different, so the mode is requested again rather
        // than assumed right.
        const bool differs = device_.ReadValue(device_.m_modeCellName.c_str(), &display) != 0 ||
                             static_cast<int8_t>(display) != *modeFound;
        if (differs) {
            const int code = device_.SetModeOfOperation({}, *modeFound, true);
            if (code == 2)
                Fail(kModeFailed, strprintf("the mode of operation display did not return to %d", *modeFound));
            else if (code != 0)
                Fail(kModeFailed, strprintf("mode of operation write error: %s", device_.LastErrorText().c_str()));
        }
    }

    int result = 0;
    std::string first;
    {
        std::lock_guard lock(mutex_);
        result = result_;
        if (!log_.empty()) first = log_.front();
    }
    // Set after the last step, so the first failure's text replaces whatever error the device held
    // from a later one.
    if (result != 0) device_.SetEndError(strprintf("End of procedure (%s): %s", motionEndName(reason), first.c_str()));
    return result;
}

// ---------------------------------------------------------------------------------------------
// The device object's side

bool CTesk::ProcedureRunning() const {
    // Stays true during the end steps, until ReleaseProcedure has run.
    std::lock_guard lock(m_procedureLock);
    return m_procedureActive;
}

void CTesk::EndProcedure(MotionEnd reason) {
    std::shared_ptr<CMotionScope> scope;
    {
        std::lock_guard lock(m_procedureLock);
        if (!m_procedureActive) return;
        // The end calling back into the device (a lost link seen by its own writes) must not wait for
        // itself.
        if (m_procedureRaw && m_procedureRaw->EndingOnThisThread()) return;
        // Null when the last holder is already in the destructor; the wait below covers that case.
        scope = m_procedure.lock();
    }
    // Called without m_procedureLock, which the end itself takes in ReleaseProcedure.
    if (scope) scope->End(reason);
    scope.reset();
    // A scope whose last holder is destroying it ends on that holder's thread.
    std::unique_lock lock(m_procedureLock);
    // Bounded: after kProcedureEndWaitMs this returns even if the procedure is still registered.
    m_procedureDone.wait_for(lock, std::chrono::milliseconds(kProcedureEndWaitMs),
                             [this] { return !m_procedureActive; });
}

void CTesk::ReleaseProcedure(CMotionScope* scope) {
    std::lock_guard lock(m_procedureLock);
    // A scope that is not the registered one must not clear another procedure's registration.
    if (m_procedureRaw != scope) return;
    m_procedureRaw = nullptr;
    m_procedure.reset();
    m_procedureActive = false;
    m_procedureDone.notify_all();
}

void CTesk::SetEndError(const std::string& text) {
    std::lock_guard lock(m_lock);
    m_lastErrorCode = kEndFailed;
    m_lastErrorText = text;
}
