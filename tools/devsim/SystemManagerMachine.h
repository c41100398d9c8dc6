#pragma once
// The drive's system manager behind "SystemManagerCommand": a command written runs for a while and
// the cell reads 0 again; "SystemManagerStatus" reaches the command's final status then, and
// "SystemManagerError" gives a scripted sequence of values, read by read. Watchdog commands stop
// when "ResetWatchDogTimeOut" is not written for 2 s; "SystemManagerEnableForcing" makes the next run
// the forced one. A command written while another runs is refused as busy, with "ModbusError" set,
// except the end of movement, which ends the running command and runs itself.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/devsim/DeviceSimulator.h"

namespace devsim {

struct SystemCommandScript {
    int durationMs = 100;      // the command cell reads 0 after this; -1: never
    uint16_t finalStatus = 0;  // "SystemManagerStatus" once the command ended
    // "SystemManagerError" read by read after the end of each run (the last value stays); the last
    // run's sequence serves every later run. Empty: 0.
    std::vector<std::vector<uint32_t>> runs;
    std::vector<uint32_t> forcedErrors = {0};           // the sequence of a forced run
    bool watchdog = false;                              // aborted with `watchdogError` when not fed for 2 s
    uint8_t exception = 0;                              // the command write is refused with this exception
    uint16_t modbusError = 0;                           // "ModbusError" after a refused write
    bool endsRunning = false;                           // taken while another command runs, which it ends
    std::vector<std::pair<std::string, int64_t>> sets;  // cells the command sets when it starts
    // A motion command: while it runs the status reaches `readyStatus` after `readyDelayMs` of the
    // simulator's clock (-1: never). 0: no such status.
    uint16_t readyStatus = 0;
    int readyDelayMs = 0;
    // One of the drive's own tuning routines: the motion runs it and ends the command (FinishRunning).
    bool routine = false;
};

class SystemManagerMachine final : public RegisterBehaviour, public std::enable_shared_from_this<SystemManagerMachine> {
public:
    static constexpr uint16_t kBusyModbusError = 0x20;
    static constexpr uint16_t kRunningStatus = 1;
    static constexpr uint32_t kWatchdogError = 0x55;
    static constexpr int kWatchdogLimitMs = 2000;
    // The shipped descriptions' end of tuning movement.
    static constexpr uint32_t kMoveEndCommand = 1099;

    SystemManagerMachine();

    // Takes over the system-manager cells the dictionary has; false without "SystemManagerCommand".
    bool Attach(DeviceSimulator& sim);
    // Commands without a script end after 100 ms with error 0.
    void SetScript(uint32_t command, const SystemCommandScript& script);
    // Called with the simulator's lock held each time a command starts (the PLC's own commands).
    void SetCommandHook(std::function<void(uint32_t command)> hook);
    // Every command's next run is its first again.
    void ResetRuns();

    struct WriteRecord {
        const char* cell;
        uint32_t value;
        std::chrono::steady_clock::time_point time;
    };
    // The writes to the command, forcing and watchdog cells, in order.
    std::vector<WriteRecord> Writes() const;
    std::vector<uint32_t> Commands() const;
    int ForcingWrites() const;
    void ClearWrites();
    // The command running (0 when none) and whether a watchdog command was aborted.
    uint32_t Running() const;
    bool WatchdogExpired() const;
    // The running command ends now, as its script says.
    void EndRunning();
    // `hook` runs (the simulator's lock held) whenever a routine's command is taken.
    void SetRoutineHook(std::function<void(uint32_t command)> hook);
    // The running command ends now with this status and error (the simulator's lock held, never from a
    // hook).
    void FinishRunning(uint16_t status, uint32_t error);
    // While a routine runs, the status it reports (the "ready" of a movement).
    void SetRunningStatus(uint16_t status);
    // The final status of a command's script (0 when it has none).
    uint16_t ScriptStatus(uint32_t command) const;
    // A motion command runs and has not reached its ready status yet: the drive takes no reference
    // (the simulator's lock held).
    bool ReferenceRefusedLocked();
    // `hook` runs (the simulator's lock held) whenever `command`, the end of movement, is taken.
    void SetMoveEnd(uint32_t command, std::function<void()> hook);
    // What a command does to the drive: `onStart` when it is taken, `onEnd` when its run is over
    // (`completed` false: cut short by the end of movement or its watchdog), both with the
    // simulator's lock held.
    void SetRunHooks(uint32_t command, std::function<void()> onStart, std::function<void(bool completed)> onEnd);
    // The script of a command, when one was set.
    bool HasScript(uint32_t command) const;

    uint8_t Read(uint16_t reg, uint16_t* value) override;
    uint8_t Write(uint16_t reg, uint16_t value) override;

private:
    using Clock = std::chrono::steady_clock;
    void SettleLocked();
    // The end hook of a run that settled, once the simulator's lock is known to be held.
    void RunEndHookLocked();
    void Log(const char* cell, uint32_t value);

    mutable std::mutex mutex_;
    std::optional<uint16_t> commandReg_, statusReg_, errorReg_, forcingReg_, watchdogReg_, modbusErrorReg_;
    std::map<uint32_t, SystemCommandScript> scripts_;
    std::map<uint32_t, size_t> runCount_;
    uint32_t running_ = 0;
    SystemCommandScript script_;
    bool forcedRun_ = false;
    size_t run_ = 0;
    Clock::time_point started_{}, fed_{};
    uint16_t status_ = 0;
    uint16_t modbusError_ = 0;
    bool forcing_ = false;
    bool expired_ = false;
    std::deque<uint32_t> errors_;
    uint32_t error_ = 0;
    std::vector<WriteRecord> writes_;
    DeviceSimulator* sim_ = nullptr;
    uint64_t readyStartMs_ = 0;
    uint32_t moveEndCommand_ = 0;
    std::function<void()> moveEnd_;
    std::function<void(uint32_t)> commandHook_;
    std::function<void(uint32_t)> routineHook_;
    struct RunHooks {
        std::function<void()> onStart;
        std::function<void(bool)> onEnd;
    };
    std::map<uint32_t, RunHooks> runHooks_;
    uint32_t endedCommand_ = 0;  // a run over whose end hook has not run yet
    bool endedCompleted_ = false;
};

}  // namespace devsim
