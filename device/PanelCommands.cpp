/*
 * Sends commands to the drive and polls it until they have taken effect or a time limit has
 * passed. StopPlc prefers the system manager's stop command, run through ExecuteSystemCommand, and
 * falls back to writing the run/stop cell directly.
 */
#include "device/PanelCommands.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "device/Tesk.h"
#include "platform/StrPrintf.h"

namespace panelcmd {

namespace {
using Clock = std::chrono::steady_clock;
// The steady clock keeps the limits independent of changes to the system time.
bool Within(Clock::time_point start, uint32_t ms) { return Clock::now() - start < std::chrono::milliseconds(ms); }
void Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
}  // namespace

int ExecuteSystemCommand(CTesk& tesk, const char* name, uint32_t timeoutMs, bool quiet) {
    const uint32_t value = tesk.SystemManager().GetCommandValue(name);
    if (value == 0 || tesk.WriteValue("SystemManagerCommand", value) != 0) {
        if (!quiet) tesk.ShowErrorMessage({}, "", 2, "System manager command write error");
        return 1;
    }
    const auto start = Clock::now();
    for (;;) {
        uint32_t busy = 0;
        // A failed read counts as "not finished yet" and is tried again. The time limit is tested
        // after the read, so the cell is read at least once even with a limit of 0.
        if (tesk.ReadValue("SystemManagerCommand", &busy) == 0 && busy == 0) return 0;
        if (!Within(start, timeoutMs)) {
            if (!quiet) tesk.ShowErrorMessage({}, strprintf("Drive doesn't respond, %u ms", timeoutMs), 2);
            return -2;
        }
        Sleep(kSystemCommandPollMs);
    }
}

bool StopPlc(CTesk& tesk) {
    if (tesk.IsOffline()) return true;
    uint32_t state = 0;
    {
        std::lock_guard lock(tesk.Lock());
        if (tesk.ReadValue("vm_StatusRunStop", &state) != 0) return false;
    }
    if (state == 0) return true;
    // A command value of 0 means that this drive does not know the command, so the direct write is
    // used instead.
    if (tesk.m_hasSystemManager && tesk.SystemManager().GetCommandValue("SYS_CV_STOP_PLC") != 0) {
        if (ExecuteSystemCommand(tesk, "SYS_CV_STOP_PLC", CTesk::kSystemCommandTimeoutMs) != 0) return false;
    } else if (tesk.WriteValue("vm_CommandRunStop", 1) != 0) {
        return false;
    }
    const auto start = Clock::now();
    while (Within(start, kStopPlcWaitMs)) {
        if (state == 0) return true;
        std::lock_guard lock(tesk.Lock());
        if (tesk.ReadValue("vm_StatusRunStop", &state) != 0) return false;
        Sleep(kStopPlcPollMs);
    }
    // The last read may have shown 0 just as the time ran out; that still counts as stopped.
    return state == 0;
}

}  // namespace panelcmd
