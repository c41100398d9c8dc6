/*
 * Plays the power stage of a drive: control words choose a target state, and the state shown
 * follows after a configured delay. No timer runs; SettleLocked compares the clock with the time
 * of the last change whenever a register or the state is asked for. The mode display and the
 * permanent memory command work the same way. Attach finds the registers, after which Read and
 * Write answer them, and an attached DriveMotion hears of control words and adds its bits to the
 * status word. One mutex guards the shared state.
 */
#include "tools/devsim/DriveMachine.h"

namespace devsim {
namespace {

// The numbers index the table in StatusWord. 5 and 6 have no name here; their patterns are those
// of Quick Stop Active and Fault Reaction Active in CiA 402.
enum : int { kNotReady = 0, kDisabled = 1, kReady = 2, kSwitchedOn = 3, kEnabled = 4, kFault = 7 };
constexpr uint16_t kFaultReset = 0x80;
// "GestEEprom": the loop gains back from the permanent memory.
constexpr uint16_t kLoadLoops = 50;

}  // namespace

// State 4 gives 0x237, the remote bit plus 0x37 for Operation Enabled. A number outside 0 to 7
// gives the bare remote bit.
uint16_t DriveMachine::StatusWord(int state) {
    // Bit 9 (remote) is always set; the low bits are the state's pattern.
    static const uint16_t words[] = {0x200, 0x240, 0x221, 0x223, 0x237, 0x217, 0x20F, 0x208};
    return state >= 0 && state < 8 ? words[state] : 0x200;
}

bool DriveMachine::Attach(DeviceSimulator& sim) {
    // The simulator's own lock is taken by every lookup here, and its serving thread calls into this
    // machine with that lock held: ask it everything first, then take the machine's lock.
    const auto control = sim.ItemAddress("controlword");
    const auto status = sim.ItemAddress("statusword");
    if (!control || !status) return false;
    const auto mode = sim.ItemAddress("ModeOfOperation");
    const auto display = sim.ItemAddress("ModeOfOperationDisplay");
    const auto eeprom = sim.ItemAddress("GestEEprom");
    const auto eepromStatus = sim.ItemAddress("EEpromCommandStatus");
    const auto displayValue = display ? sim.Register(*display) : std::nullopt;
    const auto modeValue = mode ? sim.Register(*mode) : std::nullopt;
    {
        std::lock_guard lock(mutex_);
        // Kept as a plain pointer and used as the clock from now on, so the simulator has to
        // outlive the machine.
        sim_ = &sim;
        controlReg_ = control;
        statusReg_ = status;
        modeReg_ = mode;
        displayReg_ = display;
        eepromReg_ = eeprom;
        eepromStatusReg_ = eepromStatus;
        // What the display showed before becomes the mode the machine runs in.
        if (displayValue)
            display_ = mode_ = *displayValue;
        else if (modeValue)
            mode_ = *modeValue;
    }
    // Runs after the registers are stored and the lock is released, so a first call finds them.
    // shared_from_this needs the machine to be owned by a shared_ptr already.
    for (const auto& reg : {control, status, mode, display, eeprom, eepromStatus})
        if (reg) sim.AddBehaviour(*reg, *reg, shared_from_this());
    return true;
}

void DriveMachine::SetOptions(const DriveOptions& options) {
    std::lock_guard lock(mutex_);
    options_ = options;
}

// Sets state and target together, so no pending transition overrides it later and the change shows
// without the step delay.
void DriveMachine::SetState(int state) {
    std::lock_guard lock(mutex_);
    state_ = target_ = state;
}

int DriveMachine::State() const {
    std::lock_guard lock(mutex_);
    // Settling changes members, hence the cast; without it a transition already due would be
    // missed.
    const_cast<DriveMachine*>(this)->SettleLocked();
    return state_;
}

void DriveMachine::RaiseFault() { SetState(kFault); }

std::vector<uint16_t> DriveMachine::ControlWrites() const {
    std::lock_guard lock(mutex_);
    return controlWrites_;
}

std::vector<uint16_t> DriveMachine::EepromCommands() const {
    std::lock_guard lock(mutex_);
    return eepromCommands_;
}

std::vector<uint16_t> DriveMachine::ModeWrites() const {
    std::lock_guard lock(mutex_);
    return modeWrites_;
}

void DriveMachine::ClearWrites() {
    std::lock_guard lock(mutex_);
    controlWrites_.clear();
    eepromCommands_.clear();
    modeWrites_.clear();
}

uint64_t DriveMachine::NowMs() const { return sim_ ? sim_->SimClock().NowMs() : platform::SystemClock().NowMs(); }

// A negative delay never passes, which is how the options express "never"; 0 passes at once.
bool DriveMachine::Passed(uint64_t since, int delayMs) const {
    return delayMs >= 0 && NowMs() - since >= static_cast<uint64_t>(delayMs);
}

int DriveMachine::DisplayedMode() const {
    std::lock_guard lock(mutex_);
    const_cast<DriveMachine*>(this)->SettleLocked();
    // The low byte is read as signed: 0x81 gives -127.
    return static_cast<int8_t>(display_ & 0xFF);
}

uint16_t DriveMachine::Controlword() const {
    std::lock_guard lock(mutex_);
    return control_;
}

void DriveMachine::SetMotion(DriveMotion* motion) {
    std::lock_guard lock(mutex_);
    motion_ = motion;
}

void DriveMachine::SettleLocked() {
    // The states between are not shown: 6, 7 and 15 written within one delay lead from 1 directly
    // to 4.
    if (target_ != state_ && Passed(stepTime_, options_.stepDelayMs)) state_ = target_;
    if (display_ != mode_ && Passed(modeTime_, options_.modeDelayMs)) display_ = mode_;
    // A save and a load of the loop gains read back 0 once done.
    if ((eepromCommand_ == 1 || eepromCommand_ == kLoadLoops) && Passed(eepromTime_, options_.eepromDelayMs))
        eepromCommand_ = 0;
}

// A register the dictionary lacks is an empty optional and equals no number. Exception 2 is
// Modbus's illegal data address.
uint8_t DriveMachine::Read(uint16_t reg, uint16_t* value) {
    std::lock_guard lock(mutex_);
    SettleLocked();
    if (reg == statusReg_)
        *value = static_cast<uint16_t>(
            StatusWord(state_) | (motion_ ? motion_->StatusBits(state_, static_cast<int8_t>(display_ & 0xFF)) : 0));
    else if (reg == controlReg_)
        *value = control_;
    else if (reg == modeReg_)
        *value = mode_;
    else if (reg == displayReg_)
        *value = display_;
    else if (reg == eepromReg_)
        *value = eepromCommand_;
    else if (reg == eepromStatusReg_)
        *value = eepromStatus_;
    else
        return 2;
    return 0;
}

uint8_t DriveMachine::Write(uint16_t reg, uint16_t value) {
    std::lock_guard lock(mutex_);
    SettleLocked();
    if (reg == controlReg_) {
        const uint16_t previous = control_;
        control_ = value;
        controlWrites_.push_back(value);
        // Decisions rest on the target and not on the state shown, so a master may send its next
        // step early. The mask 0x8F below keeps bits 0 to 3 and the fault reset: 0x1F still counts
        // as 15. A word that matches no case, such as 2, keeps the target.
        int next = target_;
        if (target_ == kFault || target_ == 6) {
            // Controlword 0 leaves a fault as a fault reset does.
            if (value == 0 || (value & kFaultReset)) next = kDisabled;
        } else if (value == 0) {
            next = kDisabled;
        } else if ((value & 0x8F) == 6) {
            if (target_ != kNotReady) next = kReady;
        } else if ((value & 0x8F) == 7) {
            // Up from Ready or back down from Enabled; in Disabled a 7 is ignored, as the 6 has to
            // come first.
            if (target_ == kReady || target_ == kEnabled) next = kSwitchedOn;
        } else if ((value & 0x8F) == 15) {
            if (target_ == kSwitchedOn) next = kEnabled;
        }
        // Blocks steps upwards only: stuck at 3, a 15 does nothing while 0 still leads to 1.
        if (options_.stuckState >= 0 && target_ == options_.stuckState && next > target_) next = target_;
        if (next != target_) {
            target_ = next;
            stepTime_ = NowMs();
        }
        // The state passed on is the one before this write's transition, which shows at a later
        // settling. Both words are given so that the motion can detect edges.
        if (motion_) motion_->ControlWritten(previous, value, state_, static_cast<int8_t>(display_ & 0xFF));
        return 0;
    }
    if (reg == modeReg_) {
        mode_ = value;
        modeWrites_.push_back(value);
        modeTime_ = NowMs();
        return 0;
    }
    if (reg == eepromReg_) {
        eepromCommands_.push_back(value);
        if (value == 2) {
            // The restart: the drive falls silent, then comes back with its power stage off.
            sim_->SilenceFor(options_.restartSilenceMs);
            eepromCommand_ = 0;
            state_ = target_ = kDisabled;
        } else {
            // SettleLocked turns 1 and 50 back to 0 after the delay; other commands stay readable
            // as written.
            eepromCommand_ = value;
            eepromTime_ = NowMs();
        }
        eepromStatus_ = options_.eepromStatus;
        return 0;
    }
    // Exception 4 marks a known cell that takes no writes, 2 a register that is not the machine's.
    return reg == statusReg_ || reg == displayReg_ || reg == eepromStatusReg_ ? 4 : 2;
}

}  // namespace devsim
