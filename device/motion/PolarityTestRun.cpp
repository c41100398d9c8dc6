/*
 * Carries out the motor polarity test on a worker thread. TestThread notes the drive's mode, runs
 * the system manager command, writes the parameters, waits for the ready status, writes the
 * reference and polls until the reference cell reads 0. Once it holds a scope, its exits go
 * through Finish, which stores outcome_ and then posts kEndedMessage for the page to fetch it with
 * TakeOutcome. Stop and Disable work from outside by requesting the end, which TestThread notices
 * between its steps and in its pauses.
 */
#include "device/motion/PolarityTestRun.h"

#include "device/motion/MotionScope.h"
#include "device/scope/Stimulus.h"
#include "device/scope/StimulusGenerator.h"
#include "device/tesk/Tesk.h"
#include "device/values/ValueText.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"

namespace {

constexpr int kOperationEnabled = 4, kFault = 7;

}  // namespace

bool CPolarityTestRun::AskMotionConsent(std::atomic<bool>& silenced, const char* what, const char* caption,
                                        platform::WindowHandle owner) {
    // An earlier Yes with the tick answers for the caller, without a prompt.
    if (silenced) return true;
    platform::PromptRequest request;
    request.kind = platform::PromptKind::MessageBox;
    request.type = platform::kMessageTypeYesNo;
    request.caption = caption;
    request.text = strprintf(kMotionQuestion, what);
    request.owner = owner;
    request.dontShowAgain = true;
    request.motion = true;
    const int answer = platform::ask(request);
    if (answer == platform::kMessageYesChecked) silenced = true;
    return answer == platform::kMessageYes || answer == platform::kMessageYesChecked;
}

bool CPolarityTestRun::ParamValue(const StParam& p, const CUnitConversion& units, int32_t* value, std::string* error) {
    // This false leaves *error untouched, unlike the one for a bad value, so a caller must not
    // count on a text.
    if (!p.parameter) return false;
    if (CStimulusGenerator::ParamDriveValue(p, units, value, nullptr)) return true;
    if (error) *error = strprintf("Value out of range for '%s'", p.parameter->title.c_str());
    return false;
}

CPolarityTestRun::CPolarityTestRun(CTesk& device, platform::WindowHandle page, platform::Clock& clock)
    : device_(device), page_(page), clock_(clock), run_(device, TeskPage::Other, clock) {}

CPolarityTestRun::~CPolarityTestRun() {
    run_.RequestEnd(MotionEnd::Destroyed);
    run_.Close();
}

bool CPolarityTestRun::Busy() const { return run_.Busy(); }

PolarityTestOutcome CPolarityTestRun::TakeOutcome() {
    std::lock_guard lock(run_.Mutex());
    return std::exchange(outcome_, PolarityTestOutcome{});
}

bool CPolarityTestRun::Start(const PolarityTestStart& start, std::string* error) {
    CMotionRun::StartOptions options;
    // Clears what the last run left, so that an outcome never taken cannot pass for this run's.
    options.prepare = [this](CMotionScope*, bool) { outcome_ = {}; };
    return run_.Start(
        error, [this, start](std::stop_token stop) { TestThread(stop, start); }, options);
}

// The end runs beside the worker: a command the worker waits for gives way to its end of movement.
void CPolarityTestRun::Stop() { run_.RequestEnd(MotionEnd::Stopped); }

void CPolarityTestRun::Disable() {
    if (Busy()) {
        run_.RequestEnd(MotionEnd::Stopped);
        return;
    }
    // No run of this page: the drive is disabled all the same.
    device_.DisableOperation();
}

void CPolarityTestRun::Finish(MotionEnd reason, bool failed, const std::string& error,
                              const std::string& commandMessage) {
    std::string text = error;
    MotionEnd ended = reason;
    run_.Finish(
        reason,
        [&](CMotionScope& scope, int result) {
            // The scope's reason is the one reported; the worker's own is only the starting value.
            ended = scope.Reason();
            // The text of an earlier failure is kept, and the end's error fills in only where
            // there is none. A refused command arrives with an empty error, so its outcome can
            // carry both texts.
            if (result != 0 && text.empty()) text = scope.EndError();
            // A failed end makes the run a failed one, even when the test itself reached Done.
            if (result != 0) failed = true;
        },
        [&] {
            outcome_.failed = failed;
            outcome_.error = text;
            outcome_.commandMessage = commandMessage;
            outcome_.reason = ended;
        },
        [&] { platform::postMessage(page_, kEndedMessage); });
}

void CPolarityTestRun::TestThread(std::stop_token stop, PolarityTestStart start) {
    const auto wake = run_.WakeOnStop(stop);
    const std::shared_ptr<CMotionScope> scope = run_.Scope();
    if (!scope) return;
    const auto ended = [&] { return run_.Ending(stop); };
    uint32_t display = 0;
    if (device_.ReadValue(device_.m_modeCellName.c_str(), &display) != 0) {
        Finish(MotionEnd::Failed, true, device_.m_modeCellName + " read error");
        return;
    }
    // Handed to the scope before the command runs, while the value read is still the mode from
    // before the test. The cast keeps the low byte as signed: 0xFF becomes -1.
    scope->SetModeFound(static_cast<int8_t>(display));
    scope->SetSystemManager(true);
    if (ended()) return Finish(MotionEnd::Stopped, false, {});

    std::string message;
    const int executed = device_.SystemManager().Execute(kCommand, true, 0, true, &message);
    if (executed != 0) {
        // Asked before the result is judged: a command that gave way to a Stop also returns an
        // error, and it must be reported as stopped, not as failed.
        if (ended()) return Finish(MotionEnd::Stopped, false, {});
        // The command taken, its "ready" status never came.
        if (executed == CSystemManager::kNoAnswer) return Finish(MotionEnd::Failed, true, kNotReady);
        // The text goes into commandMessage with the error left empty, because the page shows the
        // two in different places.
        return Finish(MotionEnd::Failed, true, {},
                      message.empty() ? std::string("Error starting ") + kCommand : message);
    }
    // The cells are written in the order given, and the first failure ends the run with the
    // earlier cells already written.
    for (const auto& [cell, value] : start.parameters) {
        if (ended()) return Finish(MotionEnd::Stopped, false, {});
        const int result = device_.WriteValue(cell.c_str(), static_cast<uint32_t>(value));
        if (result == CTesk::kCellMissing) return Finish(MotionEnd::Failed, true, kNoParameter + cell);
        // The code is shown in both forms: -5 reads "error -5(0xfffffffb) writing parameters".
        if (result != 0)
            return Finish(MotionEnd::Failed, true,
                          strprintf("error %ld(0x%x) writing parameters", static_cast<long>(result),
                                    static_cast<unsigned>(result)));
    }
    // Ready for the reference; a status that never comes aborts before the reference is written.
    bool ready = false;
    int failedReads = 0;
    // With 100 polls and a pause of 100 ms after each one that is not ready, the wait lasts about
    // 10 s plus the time of the reads.
    for (int poll = 0; poll < kReadyPolls && !ready; ++poll) {
        uint32_t status = 0;
        if (device_.ReadValue("SystemManagerStatus", &status) != 0) {
            // Only consecutive failures count: two failed reads, a good one and another failure
            // leave the counter at 1.
            if (++failedReads >= kFailedReadsInARow) return Finish(MotionEnd::Failed, true, kNotReady);
        } else {
            failedReads = 0;
            ready = status == kReadyStatus;
        }
        if (!ready && !run_.PauseUnlessEnding(stop, kPollMs)) return Finish(MotionEnd::Stopped, false, {});
    }
    if (!ready) return Finish(MotionEnd::Failed, true, kNotReady);

    // Told to the scope before the write, so that an end arriving during the write, or after one
    // that failed, already reckons with a reference in the drive.
    scope->SetReferenceWritten();
    if (device_.WriteValue(CMotionScope::kReferenceCell, static_cast<uint32_t>(start.referenceCode)) != 0) {
        const std::string details = device_.LastErrorText();
        return Finish(MotionEnd::Failed, true, details.empty() ? kReferenceError : details);
    }
    if (!run_.PauseUnlessEnding(stop, kSettleMs)) return Finish(MotionEnd::Stopped, false, {});
    // The bound starts after the settling pause, so the 60 s do not include those 500 ms.
    const uint64_t deadline = clock_.NowMs() + kPolarityTestBoundMs;
    failedReads = 0;
    for (;;) {
        uint32_t selector = 0, word = 0;
        // Both cells must be read in the same poll; if the first read fails the second is skipped,
        // and the poll counts as one failure.
        const bool read = device_.ReadValue(CMotionScope::kReferenceCell, &selector) == 0 &&
                          device_.ReadValue(device_.m_statusWordCellName.c_str(), &word) == 0;
        if (!read) {
            if (++failedReads >= kFailedReadsInARow) return Finish(MotionEnd::Failed, true, kReadError);
        } else {
            failedReads = 0;
            const int state = Cia402StateFromStatusword(word);
            // The drive state is checked before the selector: a selector of 0 on a drive that has
            // faulted or left Operation Enable must not count as a finished test.
            if (state == kFault) return Finish(MotionEnd::Failed, true, kDriveFault);
            if (state != kOperationEnabled) return Finish(MotionEnd::Failed, true, kDriveDisabled);
            if (selector == 0) return Finish(MotionEnd::Done, false, {});
        }
        // Checked after the readings, so a test that finishes in the last poll still counts as
        // done. Failed reads come through here too and cannot extend the wait.
        if (clock_.NowMs() >= deadline) return Finish(MotionEnd::Failed, true, kTimeOut);
        if (!run_.PauseUnlessEnding(stop, kPollMs)) return Finish(MotionEnd::Stopped, false, {});
    }
}
