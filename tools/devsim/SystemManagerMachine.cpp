/*
 * Simulates the system manager's registers: a written command starts a scripted run, whose status
 * and errors are then read back. No timer drives a run; SettleLocked works out from the clocks
 * what has happened by the time a register is accessed or the state is queried. It leaves an ended
 * run in endedCommand_, and Read and Write pass that to the end hook through RunEndHookLocked. The
 * state is guarded by mutex_, which is taken after the simulator's lock, so calls that take the
 * simulator's lock have to stay outside it.
 */
#include "tools/devsim/SystemManagerMachine.h"

#include <algorithm>
#include <string>

namespace devsim {

// The move-end command gets a script with endsRunning set, which lets Write accept it while
// another command is running.
SystemManagerMachine::SystemManagerMachine() {
    SystemCommandScript moveEnd;
    moveEnd.endsRunning = true;
    scripts_[kMoveEndCommand] = moveEnd;
}

bool SystemManagerMachine::Attach(DeviceSimulator& sim) {
    // Every lookup takes the simulator's lock, which its serving thread holds while it calls in.
    const auto command = sim.ItemAddress("SystemManagerCommand");
    // Only the command register is required; without it nothing is registered, while the other
    // items may be absent.
    if (!command) return false;
    const auto status = sim.ItemAddress("SystemManagerStatus");
    const auto error = sim.ItemAddress("SystemManagerError");
    const auto forcing = sim.ItemAddress("SystemManagerEnableForcing");
    const auto watchdog = sim.ItemAddress("ResetWatchDogTimeOut");
    const auto modbusError = sim.ItemAddress("ModbusError");
    {
        std::lock_guard lock(mutex_);
        sim_ = &sim;
        commandReg_ = command;
        statusReg_ = status;
        errorReg_ = error;
        forcingReg_ = forcing;
        watchdogReg_ = watchdog;
        modbusErrorReg_ = modbusError;
    }
    // shared_from_this needs this machine to be owned by a shared_ptr before Attach is called.
    for (const auto& reg : {command, status, forcing, watchdog, modbusError})
        if (reg) sim.AddBehaviour(*reg, *reg, shared_from_this());
    // The error is a 32-bit value spread over two registers, low word first.
    if (error) sim.AddBehaviour(*error, static_cast<uint16_t>(*error + 1), shared_from_this());
    return true;
}

void SystemManagerMachine::SetScript(uint32_t command, const SystemCommandScript& script) {
    std::lock_guard lock(mutex_);
    scripts_[command] = script;
}

// Each command's next run uses the first entry of its script's runs again; the write log is kept.
void SystemManagerMachine::ResetRuns() {
    std::lock_guard lock(mutex_);
    runCount_.clear();
}

std::vector<SystemManagerMachine::WriteRecord> SystemManagerMachine::Writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

// Zeros and refused commands are included, because Write logs a value before it checks it.
std::vector<uint32_t> SystemManagerMachine::Commands() const {
    std::lock_guard lock(mutex_);
    std::vector<uint32_t> out;
    for (const auto& write : writes_)
        if (write.cell == std::string("SystemManagerCommand")) out.push_back(write.value);
    return out;
}

int SystemManagerMachine::ForcingWrites() const {
    std::lock_guard lock(mutex_);
    int count = 0;
    for (const auto& write : writes_)
        if (write.cell == std::string("SystemManagerEnableForcing")) ++count;
    return count;
}

void SystemManagerMachine::ClearWrites() {
    std::lock_guard lock(mutex_);
    writes_.clear();
}

// Settling first keeps a run whose time is up from being reported as running. Its end hook stays
// pending until the next register access.
uint32_t SystemManagerMachine::Running() const {
    std::lock_guard lock(mutex_);
    const_cast<SystemManagerMachine*>(this)->SettleLocked();
    return running_;
}

bool SystemManagerMachine::WatchdogExpired() const {
    std::lock_guard lock(mutex_);
    const_cast<SystemManagerMachine*>(this)->SettleLocked();
    return expired_;
}

// With no duration left and the watchdog off, SettleLocked finishes the run at once by the normal
// path, with the script's final status and errors.
void SystemManagerMachine::EndRunning() {
    std::lock_guard lock(mutex_);
    if (running_ == 0) return;
    script_.durationMs = 0;
    script_.watchdog = false;
    SettleLocked();
}

void SystemManagerMachine::SetMoveEnd(uint32_t command, std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    moveEndCommand_ = command;
    moveEnd_ = std::move(hook);
}

void SystemManagerMachine::SetRoutineHook(std::function<void(uint32_t command)> hook) {
    std::lock_guard lock(mutex_);
    routineHook_ = std::move(hook);
}

// Ends the run with the caller's status and error in place of the script's. The single entry in
// errors_ is returned by repeated reads.
void SystemManagerMachine::FinishRunning(uint16_t status, uint32_t error) {
    std::lock_guard lock(mutex_);
    if (running_ == 0) return;
    running_ = 0;
    status_ = status;
    errors_ = {error};
}

// A status other than kRunningStatus also holds back the script's ready status, which SettleLocked
// sets only while status_ is still kRunningStatus.
void SystemManagerMachine::SetRunningStatus(uint16_t status) {
    std::lock_guard lock(mutex_);
    if (running_ != 0) status_ = status;
}

uint16_t SystemManagerMachine::ScriptStatus(uint32_t command) const {
    std::lock_guard lock(mutex_);
    auto found = scripts_.find(command);
    return found == scripts_.end() ? 0 : found->second.finalStatus;
}

// True while the current run has a ready status and has not reached it; a readyStatus of 0 means
// the run never refuses.
bool SystemManagerMachine::ReferenceRefusedLocked() {
    std::lock_guard lock(mutex_);
    SettleLocked();
    return running_ != 0 && script_.readyStatus != 0 && status_ != script_.readyStatus;
}

void SystemManagerMachine::SetRunHooks(uint32_t command, std::function<void()> onStart,
                                       std::function<void(bool completed)> onEnd) {
    std::lock_guard lock(mutex_);
    runHooks_[command] = {std::move(onStart), std::move(onEnd)};
}

bool SystemManagerMachine::HasScript(uint32_t command) const {
    std::lock_guard lock(mutex_);
    return scripts_.count(command) != 0;
}

void SystemManagerMachine::RunEndHookLocked() {
    if (endedCommand_ == 0) return;
    const uint32_t command = endedCommand_;
    // Cleared before the hook is called, so that an ended run is reported only once.
    endedCommand_ = 0;
    auto hooks = runHooks_.find(command);
    if (hooks != runHooks_.end() && hooks->second.onEnd) hooks->second.onEnd(endedCompleted_);
}

void SystemManagerMachine::Log(const char* cell, uint32_t value) { writes_.push_back({cell, value, Clock::now()}); }

void SystemManagerMachine::SettleLocked() {
    if (running_ == 0) return;
    const auto now = Clock::now();
    // Tested before the duration, so a run that is past both limits ends as a watchdog failure.
    // status_ keeps its last value; only the error tells of the expiry.
    if (script_.watchdog && now - fed_ >= std::chrono::milliseconds(kWatchdogLimitMs)) {
        expired_ = true;
        endedCommand_ = running_;
        endedCompleted_ = false;
        running_ = 0;
        errors_ = {kWatchdogError};
        return;
    }
    // The ready delay counts on the simulator's clock, unlike the duration and the watchdog. With
    // a negative delay the ready status does not come by itself.
    if (script_.readyStatus != 0 && script_.readyDelayMs >= 0 && status_ == kRunningStatus && sim_ &&
        sim_->SimClock().NowMs() - readyStartMs_ >= static_cast<uint64_t>(script_.readyDelayMs))
        status_ = script_.readyStatus;
    // A negative duration keeps the run going until something else ends it.
    if (script_.durationMs < 0 || now - started_ < std::chrono::milliseconds(script_.durationMs)) return;
    endedCommand_ = running_;
    endedCompleted_ = true;
    running_ = 0;
    status_ = script_.finalStatus;
    static const std::vector<uint32_t> none;
    // run_ is the number of earlier starts, capped at the last entry: with two entries, the third
    // start has run_ 2 and uses entry 1. A forced run takes forcedErrors instead.
    const auto& errors = forcedRun_             ? script_.forcedErrors
                         : script_.runs.empty() ? none
                                                : script_.runs[std::min(run_, script_.runs.size() - 1)];
    errors_.assign(errors.begin(), errors.end());
    if (errors_.empty()) errors_.push_back(0);
    // Only the first error decides whether the end hook sees a completed run.
    endedCompleted_ = errors_.front() == 0;
}

uint8_t SystemManagerMachine::Read(uint16_t reg, uint16_t* value) {
    std::lock_guard lock(mutex_);
    SettleLocked();
    RunEndHookLocked();
    if (reg == commandReg_) {
        *value = static_cast<uint16_t>(running_);
    } else if (reg == statusReg_) {
        *value = status_;
    } else if (errorReg_ && reg == *errorReg_) {
        // The low word comes first: it takes the next value of the sequence.
        if (running_ == 0 && !errors_.empty()) {
            // Reading the low word latches the whole value in error_, so a high-word read that
            // follows belongs to the same error. With errors 5 and 0, the first low read gives 5
            // and later ones 0, because the last entry is never popped.
            error_ = errors_.front();
            if (errors_.size() > 1) errors_.pop_front();
        } else if (running_ != 0) {
            error_ = 0;
        }
        *value = static_cast<uint16_t>(error_ & 0xFFFF);
    } else if (errorReg_ && reg == *errorReg_ + 1) {
        *value = static_cast<uint16_t>(error_ >> 16);
    } else if (reg == forcingReg_) {
        *value = forcing_ ? 1 : 0;
    } else if (reg == watchdogReg_) {
        *value = 0;
    } else if (reg == modbusErrorReg_) {
        *value = modbusError_;
    } else {
        return 2;
    }
    return 0;
}

void SystemManagerMachine::SetCommandHook(std::function<void(uint32_t command)> hook) {
    std::lock_guard lock(mutex_);
    commandHook_ = std::move(hook);
}

uint8_t SystemManagerMachine::Write(uint16_t reg, uint16_t value) {
    std::lock_guard lock(mutex_);
    SettleLocked();
    RunEndHookLocked();
    if (reg == commandReg_) {
        Log("SystemManagerCommand", value);
        // A zero starts nothing and leaves a current run alone.
        if (value == 0) return 0;
        const auto found = scripts_.find(value);
        // A command without a script runs with the default one.
        const SystemCommandScript script = found == scripts_.end() ? SystemCommandScript{} : found->second;
        // The current run goes on undisturbed; 6 is the Modbus exception for a busy device.
        if (running_ != 0 && !script.endsRunning) {
            modbusError_ = kBusyModbusError;
            return 6;
        }
        if (script.exception != 0) {
            modbusError_ = script.modbusError;
            return script.exception;
        }
        modbusError_ = 0;
        if (running_ != 0) {
            // The end of movement cuts the running command short.
            endedCommand_ = running_;
            // The end hook has to run before the new command takes over, because endedCommand_
            // holds one command and the new run may itself end below.
            endedCompleted_ = false;
            RunEndHookLocked();
        }
        script_ = script;
        running_ = value;
        started_ = fed_ = Clock::now();
        readyStartMs_ = sim_ ? sim_->SimClock().NowMs() : 0;
        status_ = kRunningStatus;
        errors_.clear();
        error_ = 0;
        expired_ = false;
        // Forcing applies to one run: it is taken over here and then cleared. A refused command
        // has returned above and leaves it set.
        forcedRun_ = forcing_;
        run_ = runCount_[value]++;
        forcing_ = false;
        if (value == moveEndCommand_ && moveEnd_) moveEnd_();
        if (commandHook_) commandHook_(value);
        if (script.routine && routineHook_) routineHook_(value);
        if (auto hooks = runHooks_.find(value); hooks != runHooks_.end() && hooks->second.onStart)
            hooks->second.onStart();
        // A script with duration 0 ends within this same request, after its start hook and before
        // the answer.
        SettleLocked();
        RunEndHookLocked();
        if (!script.sets.empty() && sim_) {
            // The cells are the simulator's: set once the request is answered, outside its lock.
            DeviceSimulator* sim = sim_;
            sim->AfterRequestLocked([sim, sets = script.sets] {
                for (const auto& [cell, set] : sets) sim->SetItem(cell, set);
            });
        }
        return 0;
    }
    if (reg == forcingReg_) {
        Log("SystemManagerEnableForcing", value);
        forcing_ = value != 0;
        return 0;
    }
    if (reg == watchdogReg_) {
        Log("ResetWatchDogTimeOut", value);
        // Only the number of the running command feeds the watchdog; another value is accepted
        // without effect.
        if (running_ != 0 && value == running_) fed_ = Clock::now();
        return 0;
    }
    // Registers that can only be read answer 3, and unknown ones answer 2, as in Read.
    return reg == statusReg_ || reg == modbusErrorReg_ || (errorReg_ && (reg == *errorReg_ || reg == *errorReg_ + 1))
               ? 3
               : 2;
}

}  // namespace devsim
