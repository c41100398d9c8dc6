// The device object's small operations shared by the pages: edit texts written to cells, stopping
// a tuning procedure or the PLC program, the EtherCAT ESI memory, the unlock of protected
// operations, and the watcher of a running tuning-command procedure.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "comm/BridgeCodesys.h"
#include "device/tesk/Tesk.h"
#include "device/values/ValueText.h"
#include "platform/CrashHandler.h"
#include "platform/Helpers.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"

namespace {

using Clock = std::chrono::steady_clock;
// Compared with CachedCia402State() to tell whether the drive must be disabled before its mode is
// changed.
constexpr int kEnabledState = 4;

}  // namespace

// Turns an edit text into the whole number a cell takes, and leaves out untouched when it returns
// false. With divMult 10, "25" becomes 2.5 and then 3 for a type starting with 'M', and 250 for
// any other type; a null type leaves the number unscaled.
bool CTesk::ScaledEditValue(const std::string& text, const char* divMultType, int divMult, int32_t* out) {
    double value = std::atof(text.c_str());
    if (divMultType) {
        // A zero divisor or multiplier is a broken description: nothing to write.
        if (divMult == 0) return false;
        value = divMultType[0] == 'M' ? value / divMult : value * divMult;
    }
    // Needed before the range test: a NaN compares false with both bounds and would reach the
    // cast, whose result is then undefined.
    if (!std::isfinite(value)) return false;
    // The cast below cuts towards zero, so half a unit is added away from zero first: 2.5 becomes
    // 3.0 and gives 3, -2.5 becomes -3.0 and gives -3, and 0 becomes -0.5 and gives 0.
    value = value > 0 ? value + 0.5 : value - 0.5;
    // The bounds apply to the value with its half already added. 2147483647.4 becomes 2147483647.9
    // and still fits, while 2147483647.5 reaches 2147483648 and is refused.
    if (value >= 2147483648.0 || value <= -2147483649.0) return false;
    *out = static_cast<int32_t>(value);
    return true;
}

// Converts the text by the unit of the quantity and writes it at once. Returns 0 or the error
// code, and has already reported an error to the parent when it returns one.
int CTesk::WriteEditValue(int quantity, platform::WindowHandle parent, const char* cell, const std::string& text) {
    int code = 0;
    {
        // The scope ends before ReportWriteError below, so m_lock is not held while the error is
        // reported.
        std::lock_guard lock(m_lock);
        m_lastErrorCode = 0;
        int32_t raw = 0;
        if (!m_wnd) {
            code = FinishLocked(kNoCore);
        } else if (!m_units.TextToRaw(quantity, text, &raw)) {
            m_lastErrorCode = code = kValueRefused;
            m_lastErrorText = strprintf("Value out of range for '%s'", cell ? cell : "");
        } else {
            // The signed number travels as its 32-bit pattern: -1 is written as 0xFFFFFFFF.
            code = FinishLocked(m_wnd->WriteCell(cell, static_cast<uint32_t>(raw)));
        }
    }
    if (code != 0) ReportWriteError(parent, 0, strprintf("%s write error - WriteEditValue", cell ? cell : ""), 2);
    return code;
}

// Queues a write instead of doing it. A refused text adds no item, leaves the target as it was and
// shows only in itemResult, so a caller that passes null there does not learn of it.
void CTesk::AddEditValueWrite(int quantity, const char* cell, const std::string& text, CParamDw* target,
                              int* itemResult) {
    int32_t raw = 0;
    if (!m_units.TextToRaw(quantity, text, &raw)) {
        if (itemResult) *itemResult = kValueRefused;
        return;
    }
    target->SetStatus(kStatusValid);
    target->SetValue(static_cast<uint32_t>(raw));
    m_editWriteValues.push_back(static_cast<uint32_t>(raw));
    // The item gets the address of the stored element, because raw ends with this call.
    AddWriteItem(cell, &m_editWriteValues.back(), 4, itemResult);
}

// The same queuing as AddEditValueWrite, but the number comes from ScaledEditValue and its divisor
// or multiplier instead of from m_units. The target must not be null.
void CTesk::AddScaledEditValueWrite(int* itemResult, const char* cell, const std::string& text, CParamDw* target,
                                    const char* divMultType, int divMult) {
    int32_t raw = 0;
    if (!ScaledEditValue(text, divMultType, divMult, &raw)) {
        if (itemResult) *itemResult = kValueRefused;
        return;
    }
    target->SetStatus(kStatusValid);
    target->SetValue(static_cast<uint32_t>(raw));
    m_editWriteValues.push_back(static_cast<uint32_t>(raw));
    AddWriteItem(cell, &m_editWriteValues.back(), 4, itemResult);
}

// Direct write of a scaled text, the counterpart of AddScaledEditValueWrite. Here the target may
// be null, and check is handed on to the error report.
int CTesk::WriteScaledEditValue(platform::WindowHandle parent, int check, const char* cell, const std::string& text,
                                CParamDw* target, const char* divMultType, int divMult) {
    int code = 0;
    {
        std::lock_guard lock(m_lock);
        m_lastErrorCode = 0;
        int32_t raw = 0;
        // The text is tested before the connection, so a bad text gives kValueRefused even without
        // m_wnd; WriteEditValue tests in the other order.
        if (!ScaledEditValue(text, divMultType, divMult, &raw)) {
            m_lastErrorCode = code = kValueRefused;
            m_lastErrorText = strprintf("Value out of range for '%s'", cell ? cell : "");
        } else if (!m_wnd) {
            code = FinishLocked(kNoCore);
        } else {
            if (target) {
                target->SetStatus(kStatusValid);
                target->SetValue(static_cast<uint32_t>(raw));
            }
            code = FinishLocked(m_wnd->WriteCell(cell, static_cast<uint32_t>(raw)));
        }
    }
    if (code != 0) ReportWriteError(parent, check, strprintf("%s write error - WriteEditValue", cell ? cell : ""), 2);
    return code;
}

// Returns true when the procedure was stopped or there was nothing to stop, and false when a step
// failed.
bool CTesk::StopTuningProcedure(platform::WindowHandle parent) {
    // A procedure of a page ends through its own end: the command back to 0, the drive disabled, the
    // mode as it was. Putting the drive into the procedure mode again after that would undo the end.
    if (ProcedureRunning()) {
        EndProcedure(MotionEnd::Stopped);
        return true;
    }
    // Without a visible tuning window there is no procedure to stop, and nothing is written to the
    // drive.
    if (!m_owner || !m_owner->TuningWindowVisible()) return true;
    if (!IsProcedureMode(parent)) {
        // An enabled drive is disabled before the mode change. A failed DisableOperation() ends
        // the stop only if the state still reads enabled afterwards; a drive that left that state
        // anyway may go on.
        if (CachedCia402State() == kEnabledState && DisableOperation() != 0 && CachedCia402State() == kEnabledState)
            return false;
        if (SetModeOfOperation(parent, kProcedureMode, true) != 0) return false;
    }
    // Reached only with the drive in the procedure mode, either found so or just set.
    if (WriteValue("TuningRegulatorCommand", 0) != 0) {
        ShowErrorMessage(parent, "Stop write error", 2);
        return false;
    }
    return true;
}

// Folds the outcomes of the other overload into one bool: a failed read, a failed write and a
// program still running all give false.
bool CTesk::StopPlc() { return StopPlc(platform::SystemClock()) == PlcStop::Stopped; }

// Asks for the stop, then polls the run state until it reads 0 or kPlcStopWaitMs has passed.
// Taking the clock as a parameter lets the caller decide how the time runs.
CTesk::PlcStop CTesk::StopPlc(platform::Clock& clock) {
    // Offline there is no program to wait for, so this counts as stopped.
    if (IsOffline()) return PlcStop::Stopped;
    uint32_t state = 0;
    if (ReadValue("vm_StatusRunStop", &state) != 0) return PlcStop::ReadFailed;
    if (state == 0) return PlcStop::Stopped;
    // The system manager is used only if it knows the command, that is, gives it a value other
    // than 0; otherwise the stop goes through the cell.
    if (m_hasSystemManager && m_systemManager.GetCommandValue("SYS_CV_STOP_PLC") != 0) {
        if (m_systemManager.Execute("SYS_CV_STOP_PLC", true, 0, false, nullptr) != 0) return PlcStop::WriteFailed;
    } else if (WriteValue("vm_CommandRunStop", 1) != 0) {
        return PlcStop::WriteFailed;
    }
    // The last read falls on the bound itself.
    const uint64_t deadline = clock.NowMs() + kPlcStopWaitMs;
    for (;;) {
        const uint64_t readAt = clock.NowMs();
        // A failed read is not final here, unlike the first one above: polling goes on, and if no
        // 0 arrives in time the result is StillRunning.
        if (ReadValue("vm_StatusRunStop", &state) == 0 && state == 0) return PlcStop::Stopped;
        if (readAt >= deadline) return PlcStop::StillRunning;
        // The difference cannot wrap below zero, because readAt is before the deadline here. With
        // 30 ms left and a longer poll interval, the sleep is 30 ms.
        clock.SleepFor(std::chrono::milliseconds(std::min<uint64_t>(kPlcStopPollMs, deadline - readAt)));
    }
}

// Tries three ways in turn: the drive updates the memory itself, the bridge lends it the access
// for the time of the command, or the user is told to do it by hand.
int CTesk::UpdateEsiEeprom(platform::WindowHandle parent) {
    uint32_t byDrive = 0;
    if (const int code = ReadValue("EtcRegEEpromConfiguration", &byDrive); code != 0) return code;
    if (byDrive == 1) return WriteValue("SystemManagerCommand", kEsiUpdateCommand);
    CBridgeCodesys* bridge = m_tcpBridgeConnection && m_wnd ? m_wnd->BridgeChannel() : nullptr;
    if (bridge) {
        // The lock covers the two bridge calls and is let go while WriteValue runs between them.
        std::unique_lock lock(m_lock);
        uint8_t access = 1;
        // -1: the node is no EtherCAT slave.
        if (bridge->SetEepromPdiAccess(0, &access) == 0) {
            // The call has replaced the requested 1 by the former setting, which is kept for
            // putting it back.
            const uint8_t previous = access;
            lock.unlock();
            const int written = WriteValue("SystemManagerCommand", kEsiUpdateCommand);
            lock.lock();
            access = previous;
            // The former access is put back even if the command failed; the error of the command
            // then takes precedence over that of this call.
            const int restored = bridge->SetEepromPdiAccess(0, &access);
            return written == 0 ? restored : written;
        }
    }
    return platform::messageBox("The ESI eeprom of this EtherCAT slave must be updated manually.", "ESI eeprom update",
                                platform::MB_OK | platform::MB_ICONEXCLAMATION, parent);
}

uint32_t CTesk::AccessLevelKey(int level) {
    return level == 1 ? kIntegratorUnlockKey : level == 2 ? kFactoryUnlockKey : 0;
}

// Returns an empty string on success, otherwise the error text. The level and word are set first
// because UnlockDevice() works from these members, and both go back to their old values if it
// fails.
std::string CTesk::SetAccessLevel(int level) {
    const int oldLevel = m_accessLevel;
    const uint32_t oldWord = m_accessWord;
    m_accessLevel = level;
    m_accessWord = AccessLevelKey(level);
    std::string failure = UnlockDevice();
    if (!failure.empty()) {
        m_accessLevel = oldLevel;
        m_accessWord = oldWord;
        return failure;
    }
    UpdateTitle();
    return {};
}

// Brings the enabling cell to the key of the current level; an empty result means success or
// nothing to do.
std::string CTesk::UnlockDevice() {
    // A supply has its own guard around its writes.
    if (m_deviceKind == kKindSupply) return {};
    // The word follows the level for callers that set only the level.
    if (m_accessWord != AccessLevelKey(m_accessLevel)) m_accessWord = AccessLevelKey(m_accessLevel);
    const uint32_t key = m_accessWord;
    uint32_t present = 0;
    const int read = ReadValue("enabling_key", &present);
    // A drive without the cell has nothing to unlock; any other failure is one.
    if (read == kCellMissing) return {};
    if (read != 0) return strprintf("Error %d unlocking device", read);
    // The cell is written only when it differs from the key.
    if (present == key) return {};
    if (const int code = WriteValue("enabling_key", key); code != 0)
        return strprintf("Error %d unlocking device", code);
    return {};
}

// Judges by the statusword held in m_parameters and does not read the device. The whole word must
// equal one of the four values; no bits are masked out.
bool CTesk::IsAvrIdle() const {
    const uint32_t status = m_parameters->readData->DeviceProfile.statusword.GetValue();
    return status == 0 || status == 10 || status == 20 || status == 30;
}

// Must be called straight after the failed operation, before another call can change errno.
void CTesk::ShowLastSystemError(platform::WindowHandle parent, const char* text, const char* suffix,
                                const char* title) {
    // Taken first: building the text may change it.
    const int error = errno;
    platform::messageBox(
        strprintf("%s\n%s%s", text ? text : "", platform::GetSystemErrorString(error).c_str(), suffix ? suffix : ""),
        title ? title : "Error", platform::MB_OK | platform::MB_ICONEXCLAMATION, parent);
}

void CTesk::StartTuningStopWatch(TuningStopWatch& watch) {
    // The old thread must have ended before waiting is set: its last step clears that flag and
    // would otherwise clear it for the new watch.
    if (watch.thread.joinable()) {
        watch.thread.request_stop();
        watch.thread.join();
    }
    watch.waiting = true;
    // The thread uses this object and the watch by reference, so both must outlive it.
    watch.thread = std::jthread(platform::withCrashStack(
        [this, &watch](std::stop_token stop) { Thread_TuningRegulatorCommandStop(watch, stop); }));
}

void CTesk::Thread_TuningRegulatorCommandStop(TuningStopWatch& watch, std::stop_token stop) {
    platform::Clock& clock = watch.clock ? *watch.clock : platform::SystemClock();
    // Abandoned is the starting value, so leaving the loop on a stop request or a cleared
    // keepWaiting needs no assignment.
    enum class Outcome { Ended, Abandoned, TimedOut, ReadError } outcome = Outcome::Abandoned;
    std::mutex sleepLock;
    std::condition_variable wake;
    std::stop_callback onStop(stop, [&] {
        // Taking the lock closes the gap between the waiter's test of its condition and its sleep;
        // a notification in that gap would be lost.
        std::lock_guard lock(sleepLock);
        wake.notify_all();
    });
    // The last read falls on the bound itself: a 0 read then still counts as the drive's end.
    const uint64_t deadline = clock.NowMs() + kTuningStopWaitMs;
    for (;;) {
        if (!watch.keepWaiting || stop.stop_requested()) break;
        // The time of the read, not of its answer, tells whether it was within the bound.
        const uint64_t readAt = clock.NowMs();
        uint32_t value = 1;
        if (ReadValue("TuningRegulatorCommand", &value) != 0) {
            outcome = Outcome::ReadError;
            break;
        }
        if (value == 0) {
            outcome = Outcome::Ended;
            break;
        }
        if (readAt >= deadline) {
            outcome = Outcome::TimedOut;
            break;
        }
        std::unique_lock lock(sleepLock);
        // Wakes at the next poll or at the deadline, whichever comes first, and earlier on a stop
        // request.
        clock.WaitUntil(lock, wake, std::min(readAt + kTuningStopPollMs, deadline),
                        [&] { return stop.stop_requested() || !watch.keepWaiting; });
    }
    if (outcome == Outcome::TimedOut || outcome == Outcome::ReadError) {
        // The drive may still be moving: stop the procedure, disable, put the mode back, then tell.
        std::string endError;
        if (WriteValue("TuningRegulatorCommand", 0) != 0) endError = LastErrorText();
        bool disabled = true;
        // With a scope, its End() does the disabling and its error replaces that of the write
        // above; without one, the drive is disabled directly.
        if (watch.scope) {
            watch.scope->End(MotionEnd::Failed);
            if (watch.scope->DisableFailed()) {
                disabled = false;
                endError = watch.scope->EndError();
            }
        } else if (DisableOperation() != 0) {
            disabled = false;
            endError = LastErrorText();
        }
        if (!m_hasSystemManager && m_modeSaved) {
            RestoreModeOfOperation();
            m_modeSaved = false;
        }
        // The texts are stored before the message is posted, so the page finds them when it
        // handles it.
        watch.failure = disabled ? strprintf(kTuningStopTimeOut, watch.procedure.c_str())
                                 : strprintf(kTuningStopNotDisabled, endError.c_str());
        watch.detail = outcome == Outcome::ReadError ? kTuningStopReadError : endError;
        platform::postMessage(watch.page, kTuningEndMessage, kTuningEndNoVerdict);
    } else {
        // An abandoned watch posts nothing.
        if (outcome == Outcome::Ended) platform::postMessage(watch.page, kTuningEndMessage, 0);
        if (!m_hasSystemManager && m_modeSaved) {
            RestoreModeOfOperation();
            m_modeSaved = false;
        }
    }
    // Cleared on both paths, after the mode has been restored.
    watch.waiting = false;
}
