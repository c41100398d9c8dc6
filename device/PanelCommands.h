#pragma once
// Device calls the status panel needs before the system manager's command runner lands: one system
// command run to its end, and the PLC stop. Both report through the device object's error report.
#include <cstdint>

class CTesk;

namespace panelcmd {

inline constexpr uint32_t kSystemCommandPollMs = 100;
inline constexpr uint32_t kStopPlcWaitMs = 2000, kStopPlcPollMs = 300;

// Writes the command's value to "SystemManagerCommand" and waits until the drive clears it. 0 done,
// 1 unknown command or write error, -2 no answer within the time-out.
int ExecuteSystemCommand(CTesk& tesk, const char* name, uint32_t timeoutMs, bool quiet = false);
// True when the PLC program is (now) stopped; offline: true.
bool StopPlc(CTesk& tesk);

}  // namespace panelcmd
