/*
 * Runs tuning procedures on a worker thread, while the end of a run may be asked for from another
 * thread at any time. Start hands Worker to run_, Worker calls the derived class's Run, and the
 * text that Run returns, empty for success, goes through Finish to ErrorText. Procedure commands
 * go out through Send, which counts them and refuses once the scope is over, so that Finish can
 * tell whether one slipped past the end. The derived runs chain Execute, WaitCommand and WaitText
 * with group writes and the acquisition. A wait cut short by a stop gives an empty text just as
 * success does, so a run with further steps has to look at the stop token between them.
 */
#include "device/tuning/TuningProcedures.h"

#include <cmath>
#include <cstring>

#include "comm/Group.h"
#include "comm/Main.h"
#include "comm/MainApi.h"
#include "device/motion/MotionScope.h"
#include "device/tesk/SystemManager.h"
#include "device/tesk/Tesk.h"
#include "device/tuning/TuningScope.h"
#include "platform/StrPrintf.h"

using namespace tuning_texts;

namespace {

// What a step refused after the end began returns; the run's text is dropped then.
const char* const kEndedText = "The procedure has ended";

// Falls back to the cell's own name when there is no API, the lookup fails or the title is null or
// empty, so an error text always names something.
std::string CellTitle(CTesk& device, const std::string& cell) {
    CMainApi* api = device.Api();
    _CELLITEM item;
    if (api && api->GetCellInfo(cell.c_str(), &item) == 0 && item.title && *item.title) return item.title;
    return cell;
}

}  // namespace

// Goes to the system manager directly and not through Send: Finish calls it when the end has
// already begun, and Send would refuse it then. Returns empty on success, else the manager's
// message or a fixed text when it gave none.
std::string SendTuningMoveEnd(CTesk& device) {
    std::string message;
    if (device.SystemManager().Execute(CMotionScope::kMoveEndCommand, true, 0, true, &message, true) == 0) return {};
    return message.empty() ? std::string("Error sending ") + CMotionScope::kMoveEndCommand : message;
}

// ---------------------------------------------------------------------------------------------
// The frame of a run

CTuningProcedure::CTuningProcedure(CTesk& device, ITuningScope* scope, TeskPage page, platform::Clock& clock)
    : device_(device), tuningScope_(scope), clock_(clock), run_(device, page, clock) {}

// The derived destructors have already called Stop, so it runs a second time here and must bear
// being repeated.
CTuningProcedure::~CTuningProcedure() { Stop(); }

std::string CTuningProcedure::TimeOutText(const std::string& command) { return strprintf(kTimeOut, command.c_str()); }

// Clears what the last run left in the prepare callback, so the counters that Send and Finish
// compare start afresh with each run.
bool CTuningProcedure::Start(std::string* error) {
    CMotionRun::StartOptions options;
    options.prepare = [this](CMotionScope* scope, bool) {
        scope->SetSystemManager(true);
        ended_ = false;
        error_.clear();
        sent_ = 0;
        // -1 means that no end has been marked. 0 is a real mark: an end that came before the
        // first command.
        sentAtEnd_ = -1;
        lateSend_ = false;
        // Called on the ending thread once the end is through: the end came from elsewhere (a lost
        // link, a disconnection) and the worker stops.
        scope->SetEndedCallback([this](MotionEnd) { run_.StopWorker(); });
    };
    return run_.Start(
        error, [this](std::stop_token stop) { Worker(stop); }, options);
}

// The count rises before the command leaves, which closes the gap after the first check. Say three
// commands have gone out and the end marks 3 just after that check: the fourth makes the count 4,
// and Finish sees 4 > 3. If the end comes after the increment the mark is 4 and the counts agree,
// so the second look at the scope sets lateSend_ instead.
int CTuningProcedure::Send(const std::function<int()>& command) {
    if (Scope().Over()) return CMotionScope::kEnded;
    ++sent_;
    const int result = command();
    if (Scope().Over()) lateSend_ = true;
    return result;
}

// A finished run stays Ended until Acknowledge or the next Start, so a page that polls slowly
// still sees it.
CTuningProcedure::State CTuningProcedure::GetState() const {
    if (run_.Busy()) return State::Running;
    std::lock_guard lock(run_.Mutex());
    return ended_ ? State::Ended : State::Idle;
}

std::string CTuningProcedure::ErrorText() const {
    std::lock_guard lock(run_.Mutex());
    return error_;
}

// Ignored while the run is busy. The error text is left in place and stays readable until the next
// Start clears it.
void CTuningProcedure::Acknowledge() {
    if (run_.Busy()) return;
    std::lock_guard lock(run_.Mutex());
    ended_ = false;
}

void CTuningProcedure::RequestEnd() { EndNow(MotionEnd::Stopped); }

// The callback notes how many commands had been sent when the end came; Finish holds the final
// count against it.
void CTuningProcedure::EndNow(MotionEnd reason) {
    // The end runs at once beside the worker: its end of movement makes a command the worker waits
    // for give way.
    run_.RequestEnd(reason, [this] { sentAtEnd_ = sent_.load(); });
}

// Writes the control word first and without Send, so the write goes out even when the scope is
// already over. The end is asked for whether or not the write succeeded, and the caller gets the
// write's own result.
int CTuningProcedure::Disable() {
    const int written = device_.WriteValue("controlword", 0);
    EndNow(MotionEnd::Stopped);
    return written;
}

// The end is asked for before the run is closed, so that a command the worker is waiting for gives
// way first.
void CTuningProcedure::Stop() {
    EndNow(MotionEnd::WindowClosed);
    run_.Close();
}

void CTuningProcedure::Worker(std::stop_token stop) {
    std::string text;
    {
        // The registration lives only as long as this block: Run's pauses can be woken by a stop,
        // and it is gone again before Finish starts.
        const auto wake = run_.WakeOnStop(stop);
        text = Run(stop);
    }
    // What failed because of the stop (a command that gave way to the end), or of an end that came from
    // elsewhere (a lost link tells of itself), is no failure of its own.
    if (stop.stop_requested() || Scope().Over()) text.clear();
    // The text was cleared above for a stop or a foreign end, so one that is left is a true
    // failure and takes precedence. A foreign end without a stop request is passed on as Done with
    // no text.
    Finish(text, !text.empty() ? MotionEnd::Failed : stop.stop_requested() ? MotionEnd::Stopped : MotionEnd::Done);
}

// The first callback may add to the text, the second publishes it. error_ and ended_ are set
// together, so whoever sees Ended finds the matching text.
void CTuningProcedure::Finish(const std::string& text, MotionEnd reason) {
    std::string end = text;
    run_.Finish(
        reason,
        [&](CMotionScope& scope, int result) {
            // A command that left after the end had begun gets the end once more.
            long mark = -1;
            {
                std::lock_guard lock(run_.Mutex());
                mark = sentAtEnd_;
            }
            // With a mark of 3 and a final count of 4, one command left after the end and may have
            // set the drive going again, so the move end and the disable are repeated. With the
            // mark at -1 the end did not come through EndNow, and only lateSend_ can tell of such
            // a command.
            if ((mark >= 0 && sent_.load() > mark) || lateSend_.load()) {
                SendTuningMoveEnd(device_);
                if (device_.DisableOperation() != 0) result = CMotionScope::kDisableFailed;
            }
            // True for the scope's own failed disable as well as for the repeated one above. The
            // note is added on a new line after the run's text, or stands alone, so even a run
            // that succeeded reports a drive that could not be disabled.
            if (result == CMotionScope::kDisableFailed) {
                const std::string why = scope.EndError().empty() ? device_.LastErrorText() : scope.EndError();
                end += (end.empty() ? "" : "\n") + strprintf(kNotDisabled, why.c_str());
            }
        },
        [&] {
            error_ = end;
            ended_ = true;
        });
}

bool CTuningProcedure::Pause(std::stop_token stop, uint32_t ms) { return run_.Pause(stop, ms); }

// An empty text means only that the command was started; WaitCommand has to find out when it is
// over.
std::string CTuningProcedure::Execute(const char* command) {
    std::string message;
    const int result = Send([&] { return device_.SystemManager().Execute(command, true, 0, true, &message); });
    // Checked before the message, which is still empty here because the command never ran; it
    // would otherwise read as a start error. Worker drops this text since the scope is over.
    if (result == CMotionScope::kEnded) return kEndedText;
    if (result == 0) return {};
    return message.empty() ? strprintf("Error starting %s", command) : message;
}

// Waits in two phases: first for the command cell to become nonzero, then for it to return to 0.
// Without the first phase, a 0 read before the drive had taken up the command would pass for its
// end. Both phases share one failure counter, which any successful read resets, so only an
// unbroken row of failures gives ReadFailed.
CTuningProcedure::Wait CTuningProcedure::WaitCommand(std::stop_token stop, int endPolls, uint32_t doneStatus) {
    int failed = 0;
    auto read = [&](const char* cell, uint32_t* value) {
        if (device_.ReadValue(cell, value) == 0) {
            failed = 0;
            return true;
        }
        ++failed;
        return false;
    };
    for (int poll = 0;; ++poll) {
        uint32_t command = 0;
        if (read("SystemManagerCommand", &command) && command != 0) break;
        if (failed >= TuningWaits::kFailedReadsInARow) return Wait::ReadFailed;
        // A short command may have ended before it was seen: the end wait tells.
        if (poll >= TuningWaits::kStartPolls) break;
        if (!Pause(stop, TuningWaits::kStartPollMs)) return Wait::Stopped;
    }
    for (int poll = 0;; ++poll) {
        uint32_t command = 0, status = 0;
        const bool haveCommand = read("SystemManagerCommand", &command);
        // The status is read only when the caller named a done status and the command cell could
        // be read; with 0 the command cell alone decides.
        const bool haveStatus = doneStatus != 0 && haveCommand && read("SystemManagerStatus", &status);
        // Tested before the failure and time limits, so the last read still counts. With endPolls
        // at 2 there are three reads and two pauses before TimedOut. A matching status ends the
        // wait even while the command cell is still nonzero.
        if (haveCommand && (command == 0 || (haveStatus && status == doneStatus))) return Wait::Done;
        if (failed >= TuningWaits::kFailedReadsInARow) return Wait::ReadFailed;
        if (poll >= endPolls) return Wait::TimedOut;
        if (!Pause(stop, TuningWaits::kEndPollMs)) return Wait::Stopped;
    }
}

// Done says only that the command is over, so the drive's error cell decides whether it succeeded.
// Stopped gives an empty text too, which is why callers check the stop token as well.
std::string CTuningProcedure::WaitText(Wait wait, const std::string& command) {
    switch (wait) {
    case Wait::Done: return DriveError();
    case Wait::Stopped: return {};
    case Wait::TimedOut: return TimeOutText(command);
    case Wait::ReadFailed: return "Error reading SystemManagerCommand: " + device_.LastErrorText();
    }
    return {};
}

std::string CTuningProcedure::DriveError() {
    uint32_t error = 0;
    if (device_.ReadValue("SystemManagerError", &error) != 0)
        return "Error reading SystemManagerError: " + device_.LastErrorText();
    if (error == 0) return {};
    std::string text;
    // Starts at the failing level, so an error whose severity is not filled in counts as a
    // failure. A severity of 1 gives an empty text and the run goes on.
    int severity = 2;
    device_.SystemManager().GetErrorText(&text, error, &severity);
    return severity >= 2 ? text : std::string();
}

// Either the whole group is sent or nothing is: a cell that cannot be added drops the group before
// any write. groupResult is set only once the group has been sent, so a caller that starts it at 0
// can tell a group error code from the other failures.
std::string CTuningProcedure::WriteGroup(const std::vector<TuningRecord>& records, int* groupResult) {
    CMain* core = device_.CommWindow() ? device_.CommWindow()->Core() : nullptr;
    if (!core) return kWriteTuning;
    // The group keeps pointers into both vectors, so they get their full size here and must not
    // grow until the group is destroyed.
    std::vector<uint32_t> values(records.size());
    std::vector<int> results(records.size(), 0);
    // Held from the creation of the group to its destruction and the check of the results, so
    // other users of this lock cannot come in between.
    std::lock_guard lock(device_.Lock());
    const int group = core->GroupCreate();
    if (group < 0) return kWriteTuning;
    std::string failed;
    for (size_t i = 0; i < records.size() && failed.empty(); ++i) {
        uint32_t size = 4;
        // The item is written with the cell's own size, not a fixed 4 bytes. Sizes of 0 or above 4
        // are refused because the source is a single uint32_t, and a larger item would reach into
        // the next value.
        if (device_.GetCellInfo(records[i].cell.c_str(), nullptr, &size, nullptr) != 0 || size == 0 || size > 4) {
            failed = "Error writing " + CellTitle(device_, records[i].cell);
            break;
        }
        values[i] = records[i].value;
        if (core->GroupAddItem(group, records[i].cell.c_str(), kAccessWrite, &values[i], size, &results[i]) < 0)
            failed = "Error writing " + CellTitle(device_, records[i].cell);
    }
    if (!failed.empty()) {
        core->GroupDestroy(group);
        return failed;
    }
    // The items were added with write access, so this call carries out the writes despite its
    // name.
    const int result = Send([&] { return core->GroupReadNow(group); });
    core->GroupDestroy(group);
    if (result == CMotionScope::kEnded) return kEndedText;
    if (groupResult) *groupResult = result;
    if (result != 0) return kWriteTuning;
    // The group as a whole can succeed while a single item is refused; the first such item is
    // named.
    for (size_t i = 0; i < records.size(); ++i)
        if (results[i] != 0) return "Error writing " + CellTitle(device_, records[i].cell);
    return {};
}

// An empty text means armed or stopped, so callers check the stop token too. Without a scope the
// procedure counts as not armed, and nothing that depends on the recording goes ahead.
std::string CTuningProcedure::ArmAcquisition(std::stop_token stop, int polls, uint32_t pollMs, bool waitPretrigger) {
    // Only for the message: 100 polls of 20 ms, for example, are reported as 2000 ms.
    const unsigned long boundMs = static_cast<unsigned long>(polls) * pollMs;
    if (!tuningScope_) return strprintf(kNotArmed, boundMs);
    if (!tuningScope_->StartAcquisition(stop)) return stop.stop_requested() ? "" : strprintf(kNotArmed, boundMs);
    for (int poll = 0; tuningScope_->AcquisitionState() != ITuningScope::kArmedState; ++poll) {
        if (poll >= polls) {
            // An acquisition that did not arm in time is stopped, so it cannot arm later with no
            // procedure behind it.
            StopAcquisition(stop);
            return strprintf(kNotArmed, boundMs);
        }
        if (!Pause(stop, pollMs)) return {};
    }
    const uint32_t pretrigger = tuningScope_->PretriggerMs();
    // Lets the pretrigger span fill up before the caller starts a movement. A stop during this
    // pause returns the same empty text as success.
    if (waitPretrigger && pretrigger > TuningWaits::kPretriggerMinMs && !Pause(stop, pretrigger)) return {};
    return {};
}

void CTuningProcedure::StopAcquisition(std::stop_token stop) {
    if (tuningScope_) tuningScope_->StopAcquisition(stop);
}

// ---------------------------------------------------------------------------------------------
// Fast tuning

const char* const CFastTuningProcedure::kRecordCells[9] = {
    "TuningDirection", "TO_SpeedResponse",      "TO_Stiffness",    "TO_Filtro1",      "TO_Filtro2",
    "TuningEndOption", "TuningEndDeceleration", "Estimator_Speed", "Estimator_Torque"};

CFastTuningProcedure::CFastTuningProcedure(CTesk& device, ITuningScope* scope, platform::Clock& clock)
    : CTuningProcedure(device, scope, TeskPage::Other, clock) {}

// Stops the worker while this class still exists whole: Run is virtual and uses members such as
// options_ and passed_, which are gone by the time the base destructor runs.
CFastTuningProcedure::~CFastTuningProcedure() { Stop(); }

// Run replaces the list only after all its estimation steps have passed, so a run that fails
// earlier leaves the previous one in place.
std::vector<TuningRecord> CFastTuningProcedure::PassedChoices() const {
    std::lock_guard lock(choicesMutex_);
    return passed_;
}

// Both results are ignored, and the loop command is not waited for. With no last good choices only
// that command is sent.
void CFastTuningProcedure::Restore() {
    // The last good choices and their loops back; the failure's own text stays the message.
    if (!options_.lastGood.empty()) WriteGroup(options_.lastGood);
    Execute(kLoop);
}

std::string CFastTuningProcedure::Run(std::stop_token stop) {
    const int end = TuningWaits::kFastTuningEndPolls;
    if (std::string text = Execute(kDefaults); !text.empty()) return text;
    // The wait's text is empty on a stop as well, so the token is checked before anything is
    // written.
    if (std::string text = WaitText(WaitCommand(stop, end), kDefaults); !text.empty() || stop.stop_requested())
        return text;
    if (std::string text = WriteGroup(options_.records); !text.empty()) return text;
    if (stop.stop_requested()) return {};

    // From here a failure writes the last good choices back.
    std::vector<const char*> steps = {kLoop};
    // The order is fixed and the inertia step comes last. With both options and the long movement
    // chosen the list is kLoop, kResistance, kResonance, kInertiaExtended; with none of them it is
    // kLoop, kInertia.
    if (options_.tuneCurrentLoop) steps.push_back(kResistance);
    if (options_.resonanceEstimation) steps.push_back(kResonance);
    steps.push_back(options_.longMovement ? kInertiaExtended : kInertia);
    for (const char* step : steps) {
        std::string text = Execute(step);
        if (text.empty()) text = WaitText(WaitCommand(stop, end), step);
        // Checked before the text, so a stopped run does not write the last good choices back
        // while its end is under way.
        if (stop.stop_requested()) return {};
        if (!text.empty()) {
            Restore();
            return text;
        }
    }
    {
        // Keeps just the four choices named below and drops the other records. This happens before
        // the movement, so a movement that fails does not take them back.
        std::lock_guard lock(choicesMutex_);
        passed_.clear();
        for (const TuningRecord& r : options_.records)
            for (const char* cell : {"TO_SpeedResponse", "TO_Stiffness", "TO_Filtro1", "TO_Filtro2"})
                if (r.cell == cell) passed_.push_back(r);
    }
    if (options_.longMovement && !options_.movementCommand.empty()) return Movement(stop);
    return {};
}

// Arms the recording, makes sure the drive is idle, sends the movement command and its parameters,
// waits for the ready status and only then writes the reference. A failure between arming and that
// write stops the acquisition, since there will be no movement to record; after the write it is
// left running.
std::string CFastTuningProcedure::Movement(std::stop_token stop) {
    if (std::string text = ArmAcquisition(stop, TuningWaits::kFastArmPolls, TuningWaits::kFastArmPollMs, true);
        !text.empty() || stop.stop_requested())
        return text;
    // Nothing moves while the drive still runs a command.
    uint32_t running = 0;
    if (device_.ReadValue("SystemManagerCommand", &running) != 0) {
        StopAcquisition(stop);
        return "Error reading SystemManagerCommand: " + device_.LastErrorText();
    }
    if (running != 0) {
        StopAcquisition(stop);
        const CSystemManagerCommand* command = device_.SystemManager().FindCommandByValue(running);
        // A command value the system manager does not know is shown as a number, such as "command
        // 12".
        return TimeOutText(command ? command->name : strprintf("command %u", running));
    }
    if (std::string text = Execute(options_.movementCommand.c_str()); !text.empty()) {
        StopAcquisition(stop);
        return text;
    }
    int groupResult = 0;
    if (std::string text = WriteGroup(options_.movementParameters, &groupResult); !text.empty()) {
        StopAcquisition(stop);
        // A nonzero code means the group itself failed and is shown with its number; otherwise
        // WriteGroup's text already says which cell was refused.
        return groupResult != 0 ? strprintf(kStimulusWrite, static_cast<long>(groupResult), groupResult) : text;
    }
    // Ready for the reference, or no movement.
    uint32_t status = 0;
    int failed = 0;
    for (int poll = 0;; ++poll) {
        if (!Pause(stop, TuningWaits::kReadyPollMs)) {
            StopAcquisition(stop);
            return {};
        }
        if (device_.ReadValue("SystemManagerStatus", &status) == 0) {
            failed = 0;
            if (status == TuningWaits::kReadyStatus) break;
        } else if (++failed >= TuningWaits::kFailedReadsInARow) {
            StopAcquisition(stop);
            return "Error reading SystemManagerStatus: " + device_.LastErrorText();
        }
        // Counts reads, failed ones included: with a limit of 3 the polls 0, 1 and 2 are made and
        // the third gives up. The message shows the last status that could be read, or 0 if there
        // was none.
        if (poll + 1 >= TuningWaits::kReadyPolls) {
            StopAcquisition(stop);
            return strprintf(kNotReady, static_cast<unsigned long>(status));
        }
    }
    if (stop.stop_requested()) return {};
    // Set before the write and not after it, so an end that begins while the write is under way
    // already finds it set.
    Scope().SetReferenceWritten();
    if (Send([&] {
            return device_.WriteValue(CMotionScope::kReferenceCell, static_cast<uint32_t>(options_.referenceCode));
        }) != 0) {
        StopAcquisition(stop);
        return "Error writing RefSelector: " + device_.LastErrorText();
    }
    if (tuningScope_) tuningScope_->SetRefSelector(static_cast<uint32_t>(options_.referenceCode));
    // The drive clears the reference at the movement's end.
    const uint64_t deadline = clock_.NowMs() + TuningWaits::kReferenceEndMs;
    failed = 0;
    for (;;) {
        if (!Pause(stop, TuningWaits::kReferencePollMs)) return {};
        uint32_t reference = 0;
        if (device_.ReadValue(CMotionScope::kReferenceCell, &reference) == 0) {
            failed = 0;
            if (tuningScope_) tuningScope_->SetRefSelector(reference);
            // Zero is checked before the deadline, so a movement whose end shows in the last read
            // still counts as finished.
            if (reference == 0) return {};
        } else if (++failed >= TuningWaits::kFailedReadsInARow) {
            return "Error reading RefSelector: " + device_.LastErrorText();
        }
        if (clock_.NowMs() >= deadline) return TimeOutText(CMotionScope::kReferenceCell);
    }
}

// ---------------------------------------------------------------------------------------------
// The inertia estimator

CInertiaEstimation::CInertiaEstimation(CTesk& device, ITuningScope* scope, platform::Clock& clock)
    : CTuningProcedure(device, scope, TeskPage::Other, clock) {}

CInertiaEstimation::~CInertiaEstimation() { Stop(); }

// Writes the parameters, arms the recording and only then starts the estimator, so the movement is
// recorded from its beginning. A command that fails to start stops the acquisition again.
std::string CInertiaEstimation::Run(std::stop_token stop) {
    const InertiaOptions& o = options_;
    const std::vector<TuningRecord> records = {
        {"TuningEndOption", o.endOption},
        {"TuningEndDeceleration", o.endDeceleration},
        {"Estimator_Torque", o.torque},
        {"Estimator_Speed", o.speed},
        {"TuningDirection", o.negative ? CFastTuningProcedure::kNegativeDirection : 0u}};
    if (std::string text = WriteGroup(records); !text.empty()) return text;
    if (stop.stop_requested()) return {};
    if (std::string text = ArmAcquisition(stop, TuningWaits::kInertiaArmPolls, TuningWaits::kInertiaArmPollMs, true);
        !text.empty() || stop.stop_requested())
        return text;
    const char* command = o.extended ? CFastTuningProcedure::kInertiaExtended : CFastTuningProcedure::kInertia;
    if (std::string text = Execute(command); !text.empty()) {
        StopAcquisition(stop);
        return text;
    }
    // The acquisition completes on its own.
    return WaitText(WaitCommand(stop, TuningWaits::kInertiaEndPolls), command);
}

// ---------------------------------------------------------------------------------------------
// The resonance estimator

CResonanceEstimation::CResonanceEstimation(CTesk& device, platform::Clock& clock)
    : CTuningProcedure(device, nullptr, TeskPage::Other, clock) {}

CResonanceEstimation::~CResonanceEstimation() { Stop(); }

// Returns a copy under the lock, because the worker may replace the spectrum while a page is
// drawing the old one.
tuning_values::Spectrum CResonanceEstimation::Result() const {
    std::lock_guard lock(resultMutex_);
    return spectrum_;
}

uint32_t CResonanceEstimation::EstimateHz() const {
    std::lock_guard lock(resultMutex_);
    return estimate_;
}

std::string CResonanceEstimation::Run(std::stop_token stop) {
    {
        // Emptied at the start, so a run that fails does not show the previous run's spectrum as
        // its own.
        std::lock_guard lock(resultMutex_);
        spectrum_ = {};
    }
    int groupResult = 0;
    if (std::string text = WriteGroup({{"Estimator_Torque", torque_}}, &groupResult); !text.empty())
        return groupResult != 0
                   ? strprintf("Error %ld(0x%x) writing tuning parameters", static_cast<long>(groupResult), groupResult)
                   : text;
    if (stop.stop_requested()) return {};
    if (std::string text = Execute(kCommand); !text.empty()) return text;
    // Passes a done status, so the wait also ends when the drive reports the estimation done while
    // the command cell is still set.
    const Wait wait = WaitCommand(stop, TuningWaits::kResonanceEndPolls, TuningWaits::kEstimationDone);
    if (wait != Wait::Done) return WaitText(wait, kCommand);
    if (std::string text = DriveError(); !text.empty()) return text;

    uint32_t points = 0, resolution = 0;
    if (device_.ReadValue("Estimator_Sample", &points) != 0)
        return "Error reading " + CellTitle(device_, "Estimator_Sample");
    if (device_.ReadValue("Estimator_Resolution", &resolution) != 0)
        return "Error reading " + CellTitle(device_, "Estimator_Resolution");
    // The count comes from the drive and sizes the buffer below, so it is bounded before anything
    // is allocated.
    if (points > tuning_values::kMaxSpectrumPoints)
        return strprintf(tuning_values::kTooManyPoints, static_cast<unsigned long>(points),
                         static_cast<unsigned long>(tuning_values::kMaxSpectrumPoints));
    std::vector<float> amplitudes(points);
    if (points > 0) {
        // Paused for the upload only; each way out of this block has to resume it.
        device_.PauseBackgroundPolling();
        const int received = device_.ReadDomain("Estimator_UploadF", amplitudes.data(), points * 4);
        if (received < 0) {
            // Taken before the polling resumes, since a background read could replace the last
            // error.
            const std::string error = device_.LastErrorText();
            device_.ResumeBackgroundPolling();
            return strprintf("Error reading Estimator FFT data:\r\n%s",
                             error.empty() ? strprintf("error %d", received).c_str() : error.c_str());
        }
        // The cast is sound only because negative results have returned above. 512 points need
        // 2048 bytes; if 2000 arrive, the text reports 512 expected and 500 received.
        if (static_cast<uint32_t>(received) < points * 4) {
            device_.ResumeBackgroundPolling();
            return strprintf(
                "Error read less Estimator FFT data then expected:\r\nSamples expected: %ld, received: %ld",
                static_cast<long>(points), static_cast<long>(received / 4));
        }
        device_.ResumeBackgroundPolling();
    }
    uint32_t estimate = 0;
    // A failed read is not an error of the run: the estimate stays 0 and the spectrum is still
    // delivered.
    device_.ReadValue("Estimated_Resonance_Frequency", &estimate);
    // Taken only now, so a page asking for the result does not wait for the upload, and the
    // spectrum and estimate change together.
    std::lock_guard lock(resultMutex_);
    spectrum_ = tuning_values::MakeSpectrum(amplitudes, resolution);
    estimate_ = estimate;
    return {};
}

// ---------------------------------------------------------------------------------------------
// The resistance and inductance estimator

CRlEstimation::CRlEstimation(CTesk& device, platform::Clock& clock)
    : CTuningProcedure(device, nullptr, TeskPage::Other, clock) {}

CRlEstimation::~CRlEstimation() { Stop(); }

// The wait is the last step, so no stop check is needed: a stop gives an empty text and Worker
// sets the reason.
std::string CRlEstimation::Run(std::stop_token stop) {
    if (std::string text = Execute(kCommand); !text.empty()) return text;
    return WaitText(WaitCommand(stop, TuningWaits::kResistanceEndPolls), kCommand);
}
