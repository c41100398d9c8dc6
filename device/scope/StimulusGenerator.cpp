/*
 * Drives one stimulus movement from a worker thread and brings it to its end, and holds the page's
 * rules for control states and parameter conversion. Start launches GeneratorThread, which sends
 * the command, writes the parameters, waits for the ready status, has the page start the
 * acquisition and writes the reference last. RequestEnd hands over to EndThread, which joins that
 * worker before it touches the drive. The page's answer and the status text are shared under the
 * run's mutex, and the page hears of progress only through posted messages.
 */
#include "device/scope/StimulusGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "device/motion/MotionScope.h"
#include "device/values/NumberText.h"
#include "device/scope/Stimulus.h"
#include "device/values/UnitConversion.h"
#include "device/tesk/Tesk.h"
#include "platform/StrPrintf.h"

namespace {

constexpr uint32_t kOperationEnableMask = 0x6F, kOperationEnable = 0x27, kTargetReached = 1u << 10;

// The quantity of a unit family, -1 for a plain number.
int QuantityOf(const std::string& ua) {
    if (ua == "PositionUnits") return kQuantityPosition;
    if (ua == "VelocityUnits") return kQuantityVelocity;
    if (ua == "AccelerationUnits") return kQuantityAcceleration;
    if (ua == "TorqueUnits") return kQuantityTorque;
    return -1;
}

}  // namespace

// Starts from a result with its buttons locked and opens only what the state permits, so a state
// that matches no unlocking case stays locked.
GeneratorControls CStimulusGenerator::UpdateControls(const GeneratorControlInputs& in, bool* clearEndRequested) {
    GeneratorControls c;
    if (clearEndRequested) *clearEndRequested = false;
    if (in.editMode) {
        c.endOptionsTouched = false;
        return c;
    }
    c.disable = c.end = true;
    bool endRequested = in.endRequested;
    // With the manager idle, a pending end request no longer blocks. The local copy is dropped as
    // well, so this same call can already unlock the page.
    if (in.currentCommand == 0 && endRequested) {
        endRequested = false;
        if (clearEndRequested) *clearEndRequested = true;
    }
    if (in.refSelector != 0 || in.startRequested || endRequested) {
        // everything that chooses or starts stays locked
    } else if (in.currentCommand != 0 && in.currentCommand == in.selectedCommand) {
        // The page's own command is running: another reference may be started under it, but the
        // command choice and the end options stay locked.
        c.start = c.reference = c.loadPresets = c.gridEditable = true;
    } else if (in.currentCommand != 0) {
        // A different command is running. Only the choice stays open, and selecting the running
        // command leads to the case above on the next update.
        c.command = true;
    } else {
        c.start = c.command = c.reference = c.loadPresets = c.gridEditable = c.endOptions = true;
    }
    // Depends on the running command alone, so Stop remains available while a start or an end
    // request locks the rest.
    c.stop = in.stimulusCommands.count(in.currentCommand) != 0;
    return c;
}

// Text without a leading number becomes 0 rather than an error. With no decimals "12.7" is cut to
// 12, not rounded; with two decimals "5" becomes "5.00", and if that was already shown the result
// is false.
bool CStimulusGenerator::FormatParamValue(StParam& p, const std::string& text, const CUnitConversion& units) {
    if (!p.parameter) return false;
    const int quantity = QuantityOf(p.parameter->ua);
    const int decimals = quantity >= 0 ? units.GetQuantity(quantity).decimals : p.parameter->dec;
    const std::string shown =
        decimals < 1 ? strprintf("%ld", std::atol(text.c_str())) : strprintf("%.*f", decimals, std::atof(text.c_str()));
    if (shown == p.valueText) return false;
    p.valueText = shown;
    return true;
}

bool CStimulusGenerator::ParamDriveValue(const StParam& p, const CUnitConversion& units, int32_t* value,
                                         std::string* error) {
    // The one refusal that leaves the error text untouched.
    if (!p.parameter) return false;
    double number = 0;
    if (!ParseNumberText(p.valueText, &number)) {
        if (error) *error = strprintf("Invalid number '%s'", p.valueText.c_str());
        return false;
    }
    const int quantity = QuantityOf(p.parameter->ua);
    const int decimals = quantity >= 0 ? units.GetQuantity(quantity).decimals : p.parameter->dec;
    // User units per drive unit; a plain number's k 0 counts as 1.
    const double k = p.parameter->k == 0.0 ? 1.0 : p.parameter->k;
    const double factor = quantity >= 0 ? units.GetQuantity(quantity).factor : 1.0 / k;
    // Cuts the fraction just as FormatParamValue does for display, so the drive gets the number
    // the user sees.
    if (decimals < 1) number = std::trunc(number);
    // A zero factor turns into NAN and is refused by the range check below. For a plain number
    // with k 10 the factor is 0.1, so a text of 12.5 with one decimal gives 125.
    const double raw = factor != 0.0 ? TruncateToWhole(number / factor) : NAN;
    // Tested while still a double, because converting an out-of-range double to int32_t is
    // undefined. The upper bound is excluded since 2147483648 is one above the largest int32_t.
    if (!std::isfinite(raw) || raw >= 2147483648.0 || raw < -2147483648.0) {
        if (error) *error = strprintf("Value out of range for '%s'", p.parameter->title.c_str());
        return false;
    }
    *value = static_cast<int32_t>(raw);
    return true;
}

CStimulusGenerator::CStimulusGenerator(CTesk& device, platform::WindowHandle page, platform::Clock& clock)
    : device_(device), page_(page), clock_(clock), run_(device, TeskPage::Other, clock) {}

// The end is requested before the run is closed, while the members its threads use still exist.
CStimulusGenerator::~CStimulusGenerator() {
    RequestEnd(EndKind::Destroy);
    run_.Close();
}

bool CStimulusGenerator::StartRequested() const { return run_.Busy(); }

bool CStimulusGenerator::OwnRun() const { return run_.HoldsScope(); }

bool CStimulusGenerator::Busy() const { return run_.BusyOrEnding(); }

std::string CStimulusGenerator::Text() const {
    std::lock_guard lock(run_.Mutex());
    return text_;
}

bool CStimulusGenerator::Start(const GeneratorStart& start, std::string* error) {
    // Whether the start took the scope (else it goes on with the one its last start left held); set
    // before the worker starts.
    const auto fresh = std::make_shared<bool>(false);
    CMotionRun::StartOptions options;
    // The reference runs only from a selector at 0: otherwise nothing is sent.
    options.precondition = [this](std::string* refused) {
        uint32_t selector = 0;
        // A failed read refuses the start just like an active reference; in both cases the error
        // is left empty.
        if (device_.ReadValue(CMotionScope::kReferenceCell, &selector) == 0 && selector == 0) return true;
        if (refused) refused->clear();
        return false;
    };
    options.prepare = [this, fresh](CMotionScope* scope, bool taken) {
        *fresh = taken;
        // Registered only when the scope is newly taken; one kept from the previous start already
        // carries the callback.
        if (taken) scope->SetEndedCallback([this](MotionEnd) { RequestEnd(EndKind::Lost); });
        // A leftover answer from the previous start would otherwise satisfy the acquisition wait
        // at once.
        answered_ = acquisition_ = false;
        text_.clear();
    };
    // The start data is copied because the worker outlives this call. The flag is read when the
    // worker begins, since prepare has not yet run when this lambda is built.
    return run_.Start(
        error, [this, start, fresh](std::stop_token stop) { GeneratorThread(stop, start, *fresh); }, options);
}

// Supplies the answer GeneratorThread waits for. The wait is capped, so a request of 30000 ms
// becomes 20000 ms.
void CStimulusGenerator::AcquisitionStarted(bool started, uint32_t preTriggerWaitMs) {
    std::lock_guard lock(run_.Mutex());
    answered_ = true;
    acquisition_ = started;
    preTriggerMs_ = std::min(preTriggerWaitMs, kPreTriggerMaxMs);
    run_.Wake().notify_all();
}

// The message carries no text: the page fetches it through Text(), so two posts in quick
// succession may both show the later one. The lock is released before posting.
void CStimulusGenerator::Post(const std::string& text) {
    if (text.empty()) return;
    {
        std::lock_guard lock(run_.Mutex());
        text_ = text;
    }
    platform::postMessage(page_, kTextMessage);
}

// The local shared pointer keeps the scope alive during the call. Without a scope the command is
// not run and kEnded is returned.
int CStimulusGenerator::Command(const std::function<int()>& command) {
    const std::shared_ptr<CMotionScope> scope = run_.Scope();
    return scope ? scope->Command(command) : CMotionScope::kEnded;
}

void CStimulusGenerator::Fail(const std::string& text) {
    // An end already under way ends the run itself.
    if (!run_.Fail(
            text, [this](const std::string& told) { Post(told); },
            [this] { platform::postMessage(page_, kEndedMessage); }))
        run_.ClearBusy();
}

void CStimulusGenerator::Finish(int reason, const std::string& text) {
    run_.Finish(
        static_cast<MotionEnd>(reason), text, [this](const std::string& told) { Post(told); },
        [this] { platform::postMessage(page_, kEndedMessage); });
}

void CStimulusGenerator::GeneratorThread(std::stop_token stop, GeneratorStart start, bool fresh) {
    // Held until the function returns so that a stop request can wake the waits below, although
    // nothing reads it.
    const auto wake = run_.WakeOnStop(stop);
    const std::shared_ptr<CMotionScope> scope = run_.Scope();
    if (!scope) return;
    if (fresh) {
        uint32_t display = 0;
        if (device_.ReadValue(device_.m_modeCellName.c_str(), &display) != 0) {
            Fail("ModeOfOperationDisplay read error");
            return;
        }
        // Recorded before the command below is sent; a continued run keeps what its first start
        // stored. The low byte is taken as signed, so 0xFF becomes -1.
        scope->SetModeFound(static_cast<int8_t>(display));
        scope->SetSystemManager(true);
    }
    // A command already running (this run's, its reference ended) is not sent again.
    uint32_t running = 0;
    if (device_.ReadValue("SystemManagerCommand", &running) != 0) {
        Fail("SystemManagerCommand read error");
        return;
    }
    if (running == 0) {
        std::string message;
        if (Command([&] { return device_.SystemManager().Execute(start.command.c_str(), true, 0, true, &message); }) !=
            0) {
            Fail(message.empty() ? "Error starting " + start.command : message);
            return;
        }
    }
    for (const auto& parameter : start.parameters) {
        const std::string& cell = parameter.first;
        const auto value = parameter.second;
        if (stop.stop_requested()) return;
        // The cast keeps the bit pattern of negative values: -5 goes out as 0xFFFFFFFB.
        if (Command([&] { return device_.WriteValue(cell.c_str(), static_cast<uint32_t>(value)); }) != 0) {
            Fail("Error accessing parameter " + cell);
            return;
        }
    }
    // Ready for the reference.
    const uint64_t deadline = clock_.NowMs() + kReadyWaitMs;
    // Only consecutive failures count: two failed reads followed by a good one start again from 0.
    int failedReads = 0;
    for (;;) {
        uint32_t status = 0;
        if (device_.ReadValue("SystemManagerStatus", &status) != 0) {
            if (++failedReads >= kFailedReadsInARow) {
                Fail("SystemManagerStatus read error");
                return;
            }
        } else {
            failedReads = 0;
            if (status == kReadyStatus) break;
        }
        // Tested after the read, so a status that became ready during the last pause is still
        // accepted.
        if (clock_.NowMs() >= deadline) {
            Fail(strprintf("The drive did not report status %u (ready for the reference) within %u ms", kReadyStatus,
                           kReadyWaitMs));
            return;
        }
        if (!run_.Pause(stop, kStatusPollMs)) return;
    }
    // The acquisition that records the reference comes first; a refused one moves nothing.
    platform::postMessage(page_, kAcquisitionMessage);
    uint32_t preTrigger = 0;
    {
        std::unique_lock lock(run_.Mutex());
        // The predicate looks at the flags, so an answer that arrived before this lock was taken
        // still counts.
        clock_.WaitFor(lock, run_.Wake(), std::chrono::milliseconds(kAcquisitionAnswerMs),
                       [&] { return answered_ || stop.stop_requested(); });
        if (stop.stop_requested()) return;
        if (!answered_ || !acquisition_) {
            // Released first, because Fail can reach Post, which locks the same mutex.
            lock.unlock();
            Fail("The acquisition did not start: no reference was applied");
            return;
        }
        preTrigger = preTriggerMs_;
    }
    // Gives the recording its pre-trigger part before anything moves. A stop during this wait
    // returns with the reference still unwritten.
    if (preTrigger > 0 && !run_.Pause(stop, preTrigger)) return;
    // Marked before the write, so an end that arrives in between, or a write that reports failure,
    // already treats the reference as possibly applied.
    scope->SetReferenceWritten();
    if (Command([&] {
            return device_.WriteValue(CMotionScope::kReferenceCell, static_cast<uint32_t>(start.referenceCode));
        }) != 0) {
        Fail("Error writing RefSelector");
        return;
    }
    run_.ClearBusy();
}

void CStimulusGenerator::RequestEnd(EndKind kind) {
    run_.RequestEnd(kind, [this](std::stop_token stop, EndKind asked) { EndThread(stop, asked); });
}

void CStimulusGenerator::EndThread(std::stop_token stop, EndKind kind) {
    // The worker must be gone before the selector is zeroed, or it could still write the reference
    // afterwards.
    run_.StopAndJoinWorker();
    std::string text;
    const std::shared_ptr<CMotionScope> scope = run_.Scope();
    if (CMotionRun::StopsFirst(kind) && scope && !scope->Over()) {
        const auto wake = run_.WakeOnStop(stop);
        // The result is not checked: the loop below judges by the status word and is bounded in
        // time.
        Command([&] { return device_.WriteValue(CMotionScope::kReferenceCell, 0); });
        const uint64_t deadline = clock_.NowMs() + kStandstillMs;
        int failedReads = 0;
        for (;;) {
            uint32_t word = 0;
            if (device_.ReadValue(device_.m_statusWordCellName.c_str(), &word) != 0) {
                if (++failedReads >= kFailedReadsInARow) {
                    text = "statusword read error";
                    break;
                }
            } else {
                failedReads = 0;
                // Ends the wait once the drive has left operation enabled or reports the target
                // reached. A word of 0x0237 masks to 0x27 with bit 10 clear, so polling goes on;
                // 0x0637 has bit 10 set and ends it.
                if ((word & kOperationEnableMask) != kOperationEnable || (word & kTargetReached)) break;
            }
            if (clock_.NowMs() >= deadline) {
                text = "Stop time out: drive disabled";
                break;
            }
            if (!run_.Pause(stop, kStandstillPollMs)) break;
        }
    }
    // Read errors, the time-out and an interrupted pause all arrive here too, so the run is
    // finished whatever the standstill wait gave.
    Finish(static_cast<int>(CMotionRun::ReasonOf(kind)), text);
}

void CStimulusGenerator::Stop() { RequestEnd(EndKind::Stop); }

void CStimulusGenerator::Disable() {
    if (OwnRun()) {
        RequestEnd(EndKind::Disable);
        return;
    }
    // Nothing of this page runs: the drive is disabled all the same.
    device_.DisableOperation();
}

// Goes straight to the system manager, since Command would send nothing without a scope. End and
// Close call it only when this page holds no run.
void CStimulusGenerator::SendMoveEnd() {
    std::string message;
    if (device_.SystemManager().Execute(CMotionScope::kMoveEndCommand, true, 0, true, &message, true) != 0)
        Post(message.empty() ? std::string("Error sending ") + CMotionScope::kMoveEndCommand : message);
}

void CStimulusGenerator::End() {
    if (OwnRun()) {
        RequestEnd(EndKind::Disable);
        return;
    }
    SendMoveEnd();
}

void CStimulusGenerator::Close(const std::set<uint32_t>& stimulusCommands) {
    if (OwnRun()) {
        RequestEnd(EndKind::Close);
        return;
    }
    uint32_t guard = 0;
    // Only a successful non-zero read leaves the command running; a failed read goes on to the
    // checks below.
    if (device_.ReadValue(kGuardCell, &guard) == 0 && guard != 0) return;
    uint32_t running = 0;
    if (device_.ReadValue("SystemManagerCommand", &running) != 0) running = device_.SystemManager().CommandValue();
    CSystemManager& manager = device_.SystemManager();
    // The test for non-zero keeps an idle drive from matching an estimation command whose
    // looked-up value is 0.
    const bool ours = stimulusCommands.count(running) != 0 ||
                      (running != 0 && (running == manager.GetCommandValue(kSecondEstimation) ||
                                        running == manager.GetCommandValue(kInertiaEstimation)));
    if (ours) SendMoveEnd();
}
