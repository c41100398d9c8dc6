/*
 * Runs the drive's auto tune and interactive tuning procedures and carries out the tuning pages'
 * grouped writes. Both runs enter the procedure mode through the common base, write a command to a
 * cell and poll it until the drive clears it, then look for a fault. They report by text: an error
 * message, or an empty string for success and equally for a stop or an end from elsewhere, so an
 * empty text alone does not prove success. The grouped writes send several cells in one request
 * and can put back what was accepted when another item is refused.
 */
#include "device/tuning/TuningMotionRun.h"

#include <algorithm>

#include "comm/Group.h"
#include "comm/Main.h"
#include "comm/MainApi.h"
#include "device/tuning/InteractiveTuningSteps.h"
#include "device/motion/MotionScope.h"
#include "device/tesk/Tesk.h"
#include "device/tuning/TuningScope.h"
#include "device/values/ValueText.h"
#include "platform/StrPrintf.h"

// ---------------------------------------------------------------------------------------------
// The procedure mode

CProcedureModeRun::CProcedureModeRun(CTesk& device, ITuningScope* scope, platform::Clock& clock)
    : CTuningProcedure(device, scope, TeskPage::Other, clock) {}

// Gives an empty text only when the status word was read and shows no fault. A failed read also
// yields a text, so a drive whose state is unknown is not treated as ready or as finished well.
std::string CProcedureModeRun::FaultText(const std::string& during) {
    uint32_t word = 0;
    if (device_.ReadValue(device_.m_statusWordCellName.c_str(), &word) != 0)
        return strprintf(kStatusReadError, device_.LastErrorText().c_str());
    const int state = Cia402StateFromStatusword(word);
    // Fault reaction active (6) or Fault (7).
    if (state != 6 && state != 7) return {};
    return during.empty() ? std::string(kInFault) : strprintf(kFaultDuring, during.c_str());
}

std::string CProcedureModeRun::EnterProcedureMode(std::stop_token stop) {
    // A drive in Fault is no drive to start a procedure on: nothing is sent.
    if (std::string text = FaultText(""); !text.empty()) return text;
    ProcedureModeOptions options;
    // An earlier procedure that left the drive in the procedure mode saved the mode before it.
    if (device_.ModeSaved()) options.modeToRestore = device_.SavedMode();
    options.stop = stop;
    options.stopRunningProcedure = true;
    options.withdrawUnfollowedRequest = true;
    options.anyDisableFailureRefuses = true;
    // The end stops the procedure command once this run has written one.
    options.commandEndFromStart = false;
    const int code = Scope().StartProcedureMode(nullptr, options);
    // A mode nobody can read cannot be put back: nothing moves then.
    if (code == CMotionScope::kModeReadFailed) return kModeReadError;
    // Reached only when the mode could be read. After a read failure the saved mode stays marked,
    // so a later run can still restore it.
    device_.ClearModeSaved();
    switch (code) {
    case 0:
    // An end from elsewhere is not an error and looks like success here, which is why the callers
    // test EndedElsewhere as well as the text.
    case CMotionScope::kEnded: return {};
    case CMotionScope::kCommandWriteFailed: return strprintf(kEndReadError, device_.LastErrorText().c_str());
    case CMotionScope::kNotDisabled: return strprintf(tuning_texts::kNotDisabled, device_.LastErrorText().c_str());
    case CMotionScope::kModeTimedOut: return kModeNotShown;
    default: return strprintf(kModeWriteError, device_.LastErrorText().c_str());
    }
}

bool CProcedureModeRun::EndedElsewhere() { return Scope().Over(); }

int CProcedureModeRun::WriteCommand(uint32_t code) {
    // Marked before the write, not after it, so that an end arriving while the write is under way
    // already counts the command as written.
    Scope().SetProcedureCommandWritten();
    return Scope().Command([&] { return device_.WriteValue(kCommandCell, code); });
}

// ---------------------------------------------------------------------------------------------
// Auto tune

CAutoTuneRun::CAutoTuneRun(CTesk& device, ITuningScope* scope, bool extended, platform::Clock& clock)
    : CProcedureModeRun(device, scope, clock), extended_(extended) {}

// Stop has to be called at this level: once this destructor has finished, the members and
// overrides that Run relies on are gone, and a base destructor would be too late.
CAutoTuneRun::~CAutoTuneRun() { Stop(); }

std::string CAutoTuneRun::Run(std::stop_token stop) {
    // The recording is armed before the mode change and the command, so it is ready when the motor
    // starts to move.
    if (std::string text = ArmAcquisition(stop, kArmPolls, kArmPollMs, true); !text.empty() || stop.stop_requested())
        return text;
    // Before the motor moves, a failure leaves nothing for the acquisition to record.
    if (std::string text = EnterProcedureMode(stop); !text.empty() || stop.stop_requested() || EndedElsewhere()) {
        StopAcquisition(stop);
        return text;
    }
    const int written = WriteCommand(extended_ ? kExtendedCommand : kShortCommand);
    // The run was ended before the command could go out; that is a quiet end, not a write error.
    if (written == CMotionScope::kEnded) return {};
    if (written != 0) {
        StopAcquisition(stop);
        return extended_ ? kExtendedWriteError : kWriteError;
    }
    // The drive clears the command at its end; the last read falls on the bound itself.
    const uint64_t deadline = clock_.NowMs() + kEndWaitMs;
    for (;;) {
        // A stopped run stops its recording too.
        if (stop.stop_requested() || EndedElsewhere()) {
            StopAcquisition(stop);
            return {};
        }
        // The time is taken before the read, so a slow read cannot by itself use up the wait: the
        // run times out only after a read that began at or past the deadline.
        const uint64_t readAt = clock_.NowMs();
        // Starts as nonzero so that a value left unfilled cannot pass for a finished command.
        uint32_t command = 1;
        if (device_.ReadValue(kCommandCell, &command) != 0)
            return strprintf(kEndReadError, device_.LastErrorText().c_str());
        // A cleared command only says that the procedure is over. The drive may also have ended it
        // in a fault, so the state decides the result. This test precedes the deadline test, so an
        // end seen on the last read still counts.
        if (command == 0) return FaultText(Name());
        if (readAt >= deadline) return TimeOutText(Name());
        // The pause is cut to the time left: with 200 ms to go and a longer poll interval it lasts
        // 200 ms, which puts the final read at the deadline.
        if (!Pause(stop, static_cast<uint32_t>(std::min<uint64_t>(kEndPollMs, deadline - readAt)))) {
            StopAcquisition(stop);
            return {};
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Interactive tuning

CInteractiveTuningRun::CInteractiveTuningRun(CTesk& device, ITuningScope* scope, platform::WindowHandle progress,
                                             platform::Clock& clock)
    : CProcedureModeRun(device, scope, clock), progress_(progress) {}

// Stops here, while progress_ and the warning with its mutex still exist for Run to use.
CInteractiveTuningRun::~CInteractiveTuningRun() { Stop(); }

std::string CInteractiveTuningRun::Warning() const {
    // The lock lets the warning be read while a run is in progress, since Run clears and sets it
    // under the same mutex.
    std::lock_guard lock(warningMutex_);
    return warning_;
}

bool CInteractiveTuningRun::Missing(const char* cell) {
    // Only the explicit missing code counts. After another lookup failure the step is still
    // attempted, and its write reports the error.
    return device_.GetCellInfo(cell, nullptr, nullptr, nullptr) == CTesk::kCellMissing;
}

std::string CInteractiveTuningRun::Run(std::stop_token stop) {
    // Cleared together with the warning, so a repeated run cannot show the result of the one
    // before.
    passed_ = false;
    {
        std::lock_guard lock(warningMutex_);
        warning_.clear();
    }
    if (std::string text = EnterProcedureMode(stop); !text.empty() || stop.stop_requested() || EndedElsewhere())
        return text;
    StopAcquisition(stop);
    if (stop.stop_requested()) return {};
    // A PLC program that still runs may command the drive: the sequence does not start then.
    switch (device_.StopPlc(clock_)) {
    // Only a confirmed stop goes on to the steps; the other outcomes return before the first cell
    // of the sequence is written.
    case CTesk::PlcStop::Stopped: break;
    case CTesk::PlcStop::ReadFailed: return kPlcReadError;
    case CTesk::PlcStop::WriteFailed: return kPlcWriteError;
    case CTesk::PlcStop::StillRunning: return kPlcRunning;
    }
    std::string text = Steps(stop);
    // Steps also returns an empty text when it is stopped or ended, so success needs all three
    // conditions.
    if (text.empty() && !stop.stop_requested() && !EndedElsewhere()) passed_ = true;
    return text;
}

std::string CInteractiveTuningRun::Steps(std::stop_token stop) {
    using Action = device::InteractiveTuningStep::Action;
    bool first = true;
    for (const device::InteractiveTuningStep& step : device::InteractiveTuningSteps()) {
        // Leaving between steps undoes nothing: cells written so far keep their new values.
        if (!first && (stop.stop_requested() || EndedElsewhere())) return {};
        first = false;
        // The drive gets one interval before the first read. With the 33 pauses between the 34
        // reads below, the wait comes to 34 times 300 ms, about 10.2 s plus the reads themselves.
        if (step.action == Action::WaitCommand && !Pause(stop, device::kInteractiveTuningPollMs)) return {};
        // Posted, not sent, so the run does not wait for the window to handle it. It comes before
        // the test for a missing cell, so the progress also advances over skipped steps.
        platform::postMessage(progress_, kProgressMessage, static_cast<platform::WPARAM>(step.position), 0);
        if (step.skippedWhenMissing && Missing(step.cell)) continue;
        switch (step.action) {
        case Action::Write:
            if (device_.WriteValue(step.cell, step.value) != 0) return device::InteractiveTuningWriteError(step.cell);
            break;
        case Action::StartCommand: {
            const int written = WriteCommand(step.value);
            if (written == CMotionScope::kEnded) return {};
            if (written != 0) return device::InteractiveTuningWriteError(step.cell);
            break;
        }
        case Action::WaitCommand: {
            bool ended = false;
            for (int read = 0; read < device::kInteractiveTuningReads && !ended; ++read) {
                if (read > 0 && !Pause(stop, device::kInteractiveTuningPollMs)) return {};
                if (EndedElsewhere()) return {};
                uint32_t command = 1;
                if (device_.ReadValue(step.cell, &command) != 0) return device::kInteractiveTuningReadError;
                ended = command == 0;
            }
            if (!ended) return device::kInteractiveTuningTimeOut;
            // The drive may have cleared the command because of a fault; the remaining gains and
            // filters are not written then.
            if (std::string text = FaultText("interactive tuning"); !text.empty()) return text;
            break;
        }
        case Action::RaiseTo: {
            uint32_t value = 0;
            if (device_.ReadValue(step.cell, &value) != 0) {
                // The step goes on: the fixed value is written as for a value below it.
                std::lock_guard lock(warningMutex_);
                warning_ = kLowSpeedGainReadError;
                // Zero is below the table's 5, so the comparison that follows leads to the write.
                value = 0;
            }
            // Raises but never lowers: a gain of 3 becomes 5, a gain of 8 stays and nothing is
            // written.
            if (value < step.value && device_.WriteValue(step.cell, step.value) != 0)
                return device::InteractiveTuningWriteError(step.cell);
            break;
        }
        }
    }
    return {};
}

// ---------------------------------------------------------------------------------------------
// The pages' writes

std::string WriteTuningGroup(CTesk& device, const std::vector<TuningWrite>& writes, std::vector<TuningWrite>* written) {
    // Emptied first, so that every early return leaves the caller with a list that claims no
    // accepted write.
    if (written) written->clear();
    if (writes.empty()) return {};
    CMain* core = device.CommWindow() ? device.CommWindow()->Core() : nullptr;
    if (!core) return strprintf(tuning_writes::kGroupError, -1);
    // The group is given addresses of elements in both vectors. They are sized once here and must
    // not be resized until the group has run and been destroyed.
    std::vector<uint32_t> values(writes.size());
    std::vector<int> results(writes.size(), 0);
    // Held to the end of the function, so building, running and destroying the group happen under
    // one hold of the device lock.
    std::lock_guard lock(device.Lock());
    const int group = core->GroupCreate();
    if (group < 0) return strprintf(tuning_writes::kGroupError, group);
    for (size_t i = 0; i < writes.size(); ++i) {
        uint32_t size = 4;
        // The item points at a single uint32_t, so a size above 4 would reach past it. An unknown
        // or unusable size falls back to 4.
        if (device.GetCellInfo(writes[i].cell.c_str(), nullptr, &size, nullptr) != 0 || size == 0 || size > 4) size = 4;
        values[i] = writes[i].value;
        // An item that cannot be added is marked as failed, but the others are still sent; it is
        // reported below like an item refused in the transfer.
        if (core->GroupAddItem(group, writes[i].cell.c_str(), kAccessWrite, &values[i], size, &results[i]) < 0)
            results[i] = -1;
    }
    // Despite its name this call performs the writes, because every item was added with
    // kAccessWrite.
    const int result = core->GroupReadNow(group);
    // Destroyed before the result is examined, so the error return does not leave the group
    // behind.
    core->GroupDestroy(group);
    if (result != 0) return strprintf(tuning_writes::kGroupError, result);
    std::string failure;
    for (size_t i = 0; i < writes.size(); ++i) {
        // Accepted items are collected even after a failure, because the caller needs the full
        // list to put them back. Only the first failure makes the text.
        if (results[i] == 0) {
            if (written) written->push_back(writes[i]);
        } else if (failure.empty()) {
            failure = strprintf(tuning_writes::kItemError, static_cast<unsigned>(results[i]), writes[i].cell.c_str());
        }
    }
    return failure;
}

std::string WriteTuningConfiguration(CTesk& device, const std::vector<ConfigurationChoice>& choices, bool* changed) {
    std::vector<TuningWrite> writes;
    for (const ConfigurationChoice& c : choices)
        if (c.newValue != c.oldValue) writes.push_back({c.cell, c.newValue});
    // Tells whether any choice differed, not whether the writes succeeded; it is set before
    // anything is sent.
    if (changed) *changed = !writes.empty();
    if (writes.empty()) return {};
    std::vector<TuningWrite> written;
    if (std::string text = WriteTuningGroup(device, writes, &written); !text.empty()) {
        // A refused item: those the drive took go back, as one group.
        if (written.size() != writes.size() && !written.empty()) {
            // If three cells were sent and the second was refused, the first and third are matched
            // by name to their choices and get their old values back.
            std::vector<TuningWrite> back;
            for (const TuningWrite& w : written)
                for (const ConfigurationChoice& c : choices)
                    if (c.cell == w.cell) back.push_back({c.cell, c.oldValue});
            // The outcome of putting the values back is not reported; the caller gets the text of
            // the original refusal.
            WriteTuningGroup(device, back);
        }
        return text;
    }
    // The drive computes its gains from the inertia when it is written.
    uint32_t inertia = 0;
    // The value is written back unchanged, since the write itself triggers the calculation. This
    // runs only after the whole configuration was accepted.
    const int read = device.ReadValue("Used_Inertia", &inertia);
    if (read != 0) return strprintf(tuning_writes::kInertiaReadError, static_cast<unsigned>(read), "Used_Inertia");
    device.WriteValue("Used_Inertia", inertia);
    return {};
}
