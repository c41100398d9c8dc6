// The device object's drive operations: the power stage along the CiA 402 state machine, the mode
// of operation, and the drive's permanent memory.
#include <chrono>
#include <thread>

#include "comm/ModbusChannel.h"
#include "device/tesk/Tesk.h"
#include "device/values/ValueText.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"

namespace {

// Steps the power stage by writing controlword and then reading the status word until the wanted
// state shows, changes the mode of operation in the same write-then-watch way, and runs the
// permanent memory commands through one command cell that is polled to its end. The waits that
// read the device directly run under a PollingPause; DisableOperation watches the cached status
// word instead and needs the polling to go on. Results travel as small integer codes, while the
// cause stays in the last error text and code that the message methods show.
enum : int { kNotReady = 0, kDisabled = 1, kReady = 2, kSwitchedOn = 3, kEnabled = 4 };

void Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

using Clock = std::chrono::steady_clock;
// The budget is an open limit: with 500 ms, 499 ms after the start is still within it and 500 ms
// is not. The steady clock keeps a change of the system time from stretching or cutting a wait.
bool Within(Clock::time_point start, uint32_t budgetMs) {
    return Clock::now() - start < std::chrono::milliseconds(budgetMs);
}

void ErrorBox(const std::string& text, const std::string& caption, platform::WindowHandle owner = {}) {
    platform::messageBox(text, caption, platform::MB_OK | platform::MB_ICONERROR, owner);
}

void InformationBox(const std::string& text, const std::string& caption, platform::WindowHandle owner = {}) {
    platform::messageBox(text, caption, platform::MB_OK | platform::MB_ICONINFORMATION, owner);
}

// Pauses the background polling for a scope; a sequence that must leave it paused releases it.
class PollingPause {
public:
    explicit PollingPause(CTesk& device) : device_(device) { device_.PauseBackgroundPolling(); }
    ~PollingPause() {
        if (active_) device_.ResumeBackgroundPolling();
    }
    // A copy would resume the polling a second time from its own destructor.
    PollingPause(const PollingPause&) = delete;
    PollingPause& operator=(const PollingPause&) = delete;
    // Ends the pause before the scope does, so that polling runs again while a modal box is open.
    // Clearing active_ keeps the destructor from resuming twice.
    void Resume() {
        if (active_) device_.ResumeBackgroundPolling();
        active_ = false;
    }
    // Drops the duty to resume without resuming: after this the polling stays paused beyond the
    // scope.
    void LeavePaused() { active_ = false; }

private:
    CTesk& device_;
    bool active_ = true;
};

const char* const kEnabledDuringWrite =
    "Write error: the drive has been enabled during the write procedure. Stop all enable operations before "
    "continuing";
const char* const kModeChangedDuringWrite =
    "Write error: change of operating mode not allowed during the write procedure. Stop all the operations that "
    "changes the operating mode and write again.";

}  // namespace

// Builds the details from the last error through the error tables and shows them under the given
// text. An empty text makes the details the headline too, and a null defaultDetails counts as an
// empty one.
void CTesk::ShowErrorMessage(platform::WindowHandle parent, const std::string& text, int kind,
                             const char* defaultDetails, const std::string& caption) {
    ErrorDetailsContext context;
    // The last error is copied before the lookup, because readCell below lets the lookup issue
    // reads of its own.
    context.lastErrorText = LastErrorText();
    context.lastErrorCode = LastErrorCode();
    context.serialModbus = m_serialConnection;
    context.readCell = [this](const std::string& name, int64_t& value) {
        uint32_t word = 0;
        const int code = ReadValue(name.c_str(), &word);
        // Widened as unsigned: 0xFFFFFFFF reaches the tables as 4294967295, not as -1.
        value = word;
        return code;
    };
    std::string details;
    m_tables.GetErrorDetails(defaultDetails ? defaultDetails : "", details, context);
    platform::PromptRequest request;
    request.kind = platform::PromptKind::MessageDetails;
    request.caption = caption;
    request.text = text.empty() ? details : text;
    request.details = details;
    request.type = kind;
    request.owner = parent;
    platform::ask(request);
}

// False means either another mode or an unknown one; the unknown case has already been shown to
// the user here.
bool CTesk::IsProcedureMode(platform::WindowHandle parent) {
    const CParamDw& mode = ReadSet().Movement.ModeOfOperation;
    if (!mode.IsValid()) {
        ShowErrorMessage(parent, "Mode of operation display read error!", 1);
        return false;
    }
    // The mode is a signed byte inside a 32-bit cell: a raw 0x81 becomes -127, which a comparison
    // of the whole word would miss.
    return static_cast<int8_t>(mode.GetValue()) == kProcedureMode;
}

// Picks the most telling cause for a failed write. A check of 1 looks for a drive enabled
// meanwhile, 2 looks for that and then for a changed mode, and other values go straight to the
// caller's text.
void CTesk::ReportWriteError(platform::WindowHandle parent, int check, const std::string& text, int kind) {
    if (m_messagesMuted) return;
    // Copied before anything else so that the message describes the failed write; the details are
    // cut to 1000 bytes.
    std::string details = LastErrorText();
    if (details.size() > 1000) details.resize(1000);
    if ((check == 1 || check == 2) && CachedCia402State() == kEnabled) {
        ErrorBox(kEnabledDuringWrite, "Write error", parent);
        return;
    }
    if (check == 2) {
        const CParamDw& mode = ReadSet().Movement.ModeOfOperation;
        if (!mode.IsValid()) {
            ShowErrorMessage(parent, "Drive read error!", 2, details.c_str());
            return;
        }
        if (static_cast<int8_t>(mode.GetValue()) != kProcedureMode) {
            ErrorBox(kModeChangedDuringWrite, "Write error", parent);
            return;
        }
        // Still in the procedure mode: the write failed for a reason of its own.
    }
    ShowErrorMessage(parent, text, kind, details.c_str());
}

// An invalid status word gives -1, which equals no state of the enum: tests for kEnabled fail and
// DisableOperation keeps waiting until its budget ends.
int CTesk::CachedCia402State() const {
    const CParamDw& status = m_parameters->readData->DeviceProfile.statusword;
    return status.IsValid() ? Cia402StateFromStatusword(status.GetValue()) : -1;
}

bool CTesk::IsHardwareEnableOn() {
    uint32_t value = 1;
    if (ReadValue("TestEnableHw", &value) == kCellMissing) {
        // An unreadable input cell keeps the preset too.
        uint32_t inputs = 1;
        // Bit 22 of the input word carries the enable: 0x00400000 shifted right by 22 gives 1,
        // while 0x00200000 gives 0.
        if (ReadValue(m_inputCellName.c_str(), &inputs) == 0) return (inputs >> 22) & 1;
        return inputs != 0;
    }
    // An unreadable cell keeps its preset: the enable counts as on.
    return value != 0;
}

// Reads the device itself, not the cached word. Returns 0 once the state shows, 1 on the first
// failed read and 2 when the budget runs out. The clock is checked after the read, so there is at
// least one read and a state reached on the last one still counts.
int CTesk::WaitCia402State(int state) {
    const auto start = Clock::now();
    for (;;) {
        uint32_t word = 0;
        if (ReadValue(m_statusWordCellName.c_str(), &word) != 0) return 1;
        if (Cia402StateFromStatusword(word) == state) return 0;
        if (!Within(start, kCia402WaitMs)) return 2;
        Sleep(kWaitStepMs);
    }
}

// Returns 0 when the drive is enabled, 1 for a failed read or write, 2 for a state not reached in
// time, 3 offline, 4 without the hardware enable and 13 with an active alarm. The cheap refusals
// come first, before the polling is paused or anything is written.
int CTesk::EnableOperation() {
    if (IsOffline()) return 3;
    const CParamDw& alarm = ReadSet().StepperMotor.DriveDynamicAlarm;
    if (alarm.IsValid() && alarm.GetValue() != 0) {
        ErrorBox("Reset alarms before continuing!", "Set operation enable");
        return 13;
    }
    if (!IsHardwareEnableOn()) return 4;
    PollingPause pause(*this);
    uint32_t word = 0;
    if (ReadValue(m_statusWordCellName.c_str(), &word) != 0) return 1;
    const int state = Cia402StateFromStatusword(word);
    if (state == kEnabled) return 0;
    // States outside the normal ladder, kNotReady included, have no step to continue from, so they
    // are first brought down to kDisabled.
    if (state != kDisabled && state != kReady && state != kSwitchedOn) return EnableFromFault();

    struct Step {
        uint32_t control;
        int wanted;
    };
    // The CiA 402 commands shutdown, switch on and enable operation, each with the state that
    // confirms it. The order matters: the next command goes out only after that state was read
    // back.
    static const Step steps[] = {{6, kReady}, {7, kSwitchedOn}, {15, kEnabled}};
    for (const Step& step : steps) {
        // Steps already behind the drive are skipped: from kReady (2) the 6 is left out and 7 and
        // 15 are written; from kSwitchedOn (3) only 15.
        if (step.wanted <= state) continue;
        // A write without an answer may still have reached the drive, and a stage left half way may
        // still switch on later: either way the drive is taken back down.
        if (WriteValue("controlword", step.control) != 0) return AbandonEnable(1);
        if (const int code = WaitCia402State(step.wanted); code != 0) return AbandonEnable(code);
    }
    return 0;
}

// Takes the drive down after a failed enable and hands the code back unchanged, so callers can
// return it directly. The first failure stays the reported cause, with the outcome of the disable
// appended to its text.
int CTesk::AbandonEnable(int code) {
    // Held over the copy, the write and the restore, so that no other holder of the lock changes
    // the last error in between.
    std::lock_guard lock(m_lock);
    const std::string cause = m_lastErrorText;
    const int causeCode = m_lastErrorCode;
    const bool disabled = WriteValue("controlword", 0) == 0;
    m_lastErrorCode = causeCode;
    m_lastErrorText = cause.empty() ? std::string("Enable failed") : cause;
    m_lastErrorText += disabled
                           ? "; the drive was disabled (controlword 0)"
                           : "; disabling the drive failed too: " + (m_wnd ? m_wnd->CellErrorText() : std::string());
    return code;
}

// Runs inside EnableOperation's polling pause. Controlword 0 has to bring the drive to kDisabled
// before the three steps start; until then nothing was switched on, so a failure returns plainly
// without AbandonEnable.
int CTesk::EnableFromFault() {
    if (WriteValue("controlword", 0) != 0) return 1;
    if (const int code = WaitCia402State(kDisabled); code != 0) return code;
    struct Step {
        uint32_t control;
        int wanted;
    };
    static const Step steps[] = {{6, kReady}, {7, kSwitchedOn}, {15, kEnabled}};
    for (const Step& step : steps) {
        const int code = WriteValue("controlword", step.control) != 0 ? 1 : WaitCia402State(step.wanted);
        if (code != 0) return AbandonEnable(code);
    }
    return 0;
}

// Sends the disable and does not wait for it; 3 means offline, 1 a failed write. DisableOperation
// adds the wait.
int CTesk::RequestDisable() {
    if (IsOffline()) return 3;
    return WriteValue("controlword", 0) != 0 ? 1 : 0;
}

int CTesk::DisableOperation() {
    if (const int written = RequestDisable(); written != 0) return written;
    // The cached word: status group B keeps it fresh, polling goes on meanwhile.
    const auto start = Clock::now();
    for (;;) {
        const int state = CachedCia402State();
        // kSwitchedOn does not count as down yet, and neither does an unknown state (-1); both are
        // watched until the budget ends in code 2.
        if (state == kNotReady || state == kDisabled || state == kReady) return 0;
        if (!Within(start, kDisableWatchMs)) return 2;
        Sleep(kWatchStepMs);
    }
}

// Lets a write procedure go ahead with 0. Code 7 means the user declined, 3 that the drive is
// still enabled; a drive not shown as enabled needs no question.
int CTesk::ConfirmDisable(platform::WindowHandle parent, bool momentary, bool noQuestion) {
    if (CachedCia402State() != kEnabled) return 0;
    if (!noQuestion) {
        const char* text =
            momentary ? "The drive will be momentarily disabled.Continue?" : "The drive will be disabled.Continue?";
        // No is the default button, so a stray Enter does not disable the drive.
        const int answer = platform::messageBox(
            text, "Write values", platform::MB_YESNO | platform::MB_ICONWARNING | platform::MB_DEFBUTTON2, parent);
        if (answer != platform::IDYES) return 7;
    }
    // A failed disable counts only while the drive still shows enabled: one that stops at
    // kSwitchedOn (3) makes DisableOperation time out with 2, yet the caller may go on.
    if (DisableOperation() != 0 && CachedCia402State() == kEnabled) return 3;
    return 0;
}

bool CTesk::WaitModeDisplay(int8_t mode) {
    PollingPause pause(*this);
    // The display read here is also the one the status group keeps: what checks the mode after the
    // change (a write's error, a page's refresh) sees it at once, not a pass of the group later.
    CParamDw* const targets[] = {&ReadSet().Movement.ModeOfOperation,
                                 &m_parameters->editData->Movement.ModeOfOperation};
    const auto start = Clock::now();
    for (;;) {
        uint32_t value = 0;
        // A failed read is not final here, unlike in WaitCia402State: it is tried again until the
        // budget ends.
        if (ReadValue(m_modeCellName.c_str(), &value) == 0) {
            for (CParamDw* target : targets) {
                target->SetValue(value);
                target->SetStatus(kStatusValid);
            }
            if (static_cast<int8_t>(value) == mode) return true;
        }
        if (!Within(start, kModeWaitMs)) return false;
        Sleep(kModePollMs);
    }
}

// Returns 0 when the display shows the mode, 5 for a failed write and 2 for a time-out. The
// requested mode is remembered first, even if the write then fails. With a system manager the
// procedure mode is not written at all.
int CTesk::SetModeOfOperation(platform::WindowHandle parent, int8_t mode, bool quiet) {
    m_requestedMode = mode;
    if (mode == kProcedureMode && m_hasSystemManager) return 0;
    // Through uint8_t first, so that a negative mode fills one byte only: -1 is sent as 255, not
    // as 0xFFFFFFFF.
    if (WriteValue("ModeOfOperation", static_cast<uint32_t>(static_cast<uint8_t>(mode))) != 0) {
        if (!quiet) ShowErrorMessage(parent, "mode of operation write error! - failed restore", 2);
        return 5;
    }
    if (!WaitModeDisplay(mode)) {
        if (!quiet) ShowErrorMessage(parent, "mode of operation time out - failed restore", 2);
        return 2;
    }
    return 0;
}

// Here 1 is success and 0 failure. With a system manager nothing is saved, and m_modeSaved is
// cleared to say so.
int CTesk::SaveModeOfOperation(platform::WindowHandle parent) {
    if (m_hasSystemManager) {
        m_modeSaved = false;
        return 1;
    }
    const CParamDw& mode = ReadSet().Movement.ModeOfOperation;
    if (!mode.IsValid()) {
        ShowErrorMessage(parent, "Save mode of operation read error! -  mode of operation save failed", 2);
        return 0;
    }
    m_savedMode = static_cast<int8_t>(mode.GetValue());
    m_modeSaved = true;
    return 1;
}

// Writes m_savedMode as it stands, so SaveModeOfOperation has to come first. Returns 0 only when
// the present mode is unknown; 1 does not tell that the display followed.
int CTesk::RestoreModeOfOperation() {
    if (!ReadSet().Movement.ModeOfOperation.IsValid()) return 0;
    const int8_t mode = m_savedMode;
    if (mode == kProcedureMode && m_hasSystemManager) return 1;
    if (WriteValue("ModeOfOperation", static_cast<uint32_t>(static_cast<uint8_t>(mode))) != 0) return 1;
    WaitModeDisplay(mode);
    return 1;
}

// A Modbus channel simply takes the given time-out, for raising and for giving back alike; the
// restore flag matters for the other channels, where an override of 0 ends the raise.
void CTesk::SetReplyTimeout(uint32_t timeoutMs, bool restore) {
    CMain* core = m_wnd ? m_wnd->Core() : nullptr;
    if (!core) return;
    std::lock_guard lock(m_lock);
    if (CModbusChannel* channel = core->GetModbusChannel(core->GetCurrentChannel())) {
        channel->SetTimeout(timeoutMs);
        return;
    }
    // The bridges keep their own time-out: theirs is raised for a while and then given back.
    if (CChannel* channel = core->GetChannelObject(core->GetCurrentChannel()))
        channel->SetReplyTimeoutOverride(restore ? 0 : timeoutMs);
}

int CTesk::SaveProgramToEeprom() {
    if (WriteValue("PE_enabling_key", kProgramUnlockKey) != 0) return 1;
    SetReplyTimeout(kProgramSaveTimeoutMs, false);
    const int result = WriteValue("PE_user_program_ram_eeprom", 1) != 0 ? 1 : 0;
    // Given back before the closing write, so that only the save itself runs with the long
    // time-out.
    SetReplyTimeout(m_wnd ? m_wnd->Connection().pcTimeoutMs : 1000, true);
    // The key is cleared after a failed save as well, and the outcome of this write does not
    // change the result.
    WriteValue("PE_enabling_key", 0);
    return result;
}

void CTesk::SaveParametersToEeprom(platform::WindowHandle parent) {
    if (m_hasSystemManager) {
        if (m_systemManager.Execute("SYS_CV_EE_SAVE_USER", false, kSystemCommandTimeoutMs, false, nullptr) == 0)
            InformationBox("Save in permanent memory completed", "Save", parent);
        return;
    }
    PollingPause pause(*this);
    if (WriteValue("GestEEprom", 1) != 0) {
        // The box is modal: without resuming first, the polling would stand still until the user
        // closes it.
        pause.Resume();
        ShowErrorMessage(parent, "EEprom write error", 1);
        return;
    }
    Sleep(kEepromFirstWaitMs);
    const auto start = Clock::now();
    for (;;) {
        uint32_t command = 1;
        // The drive sets the command cell back to 0 when it is done. The preset 1 makes an
        // unanswered read count as still busy.
        if (ReadValue("GestEEprom", &command) == 0 && command == 0) break;
        if (!Within(start, kEepromWaitMs)) {
            pause.Resume();
            ErrorBox(
                "Save in permanent memory error: command not completed! Restart the drive, reconnect and then "
                "restore default parameters.",
                "EEPROM TIME OUT", parent);
            return;
        }
        Sleep(kEepromPollMs);
    }
    uint32_t status = 0;
    if (ReadValue("EEpromCommandStatus", &status) != 0) status = 0;
    pause.Resume();
    if (status == 0)
        InformationBox("Save in permanent memory completed", "Save", parent);
    else
        ErrorBox("Save in permanent memory error: command not completed! View details in drive errors window.",
                 "EEPROM ERROR", parent);
}

// Returns kDriveNotBack only when the drive stays silent after the restart; the other outcomes, a
// declined question included, return 0.
int CTesk::RestoreDefaultParameters(platform::WindowHandle parent) {
    if (m_hasSystemManager) {
        if (m_systemManager.Execute("SYS_CV_EE_RESTORE", false, kSystemCommandTimeoutMs, false, nullptr) == 0)
            InformationBox("Restore default parameters completed", "Restore");
        return 0;
    }
    if (!m_settings.DontDisplayPermanent) {
        const int answer =
            platform::askMessageBox(platform::kMessageTypeYesNo, "This operation will restart firmware. Continue?",
                                    "EEprom restore default data", false, parent);
        // Only a ticked Yes stands for later requests; a ticked No is no consent to anything.
        if (answer == platform::kMessageYesChecked)
            m_settings.DontDisplayPermanent = 1;
        else if (answer == platform::kMessageYes || answer == platform::kMessageNo)
            m_settings.DontDisplayPermanent = 0;
        if (answer != platform::kMessageYes && answer != platform::kMessageYesChecked) return 0;
    }
    PollingPause pause(*this);
    if (WriteValue("GestEEprom", 2) != 0) {
        ShowErrorMessage(parent, "EEprom write error", 1);
        return 0;
    }
    // Waits for the restart to begin: a read answered before it would end the loop below at once.
    Sleep(kRestartWaitMs);
    const auto start = Clock::now();
    for (;;) {
        uint32_t type = 0;
        // Any answer shows that the drive is back; the value read is not used.
        if (ReadValue("device_type", &type) == 0) break;
        if (!Within(start, kRestartBackMs)) {
            // The drive must be reconnected: polling stays paused until then.
            pause.LeavePaused();
            ErrorBox(
                "Restore default parameters error: command not completed! Restart the drive, reconnect and then "
                "retry.",
                "", parent);
            return kDriveNotBack;
        }
        Sleep(kRestartPollMs);
    }
    uint32_t status = 0;
    if (ReadValue("EEpromCommandStatus", &status) != 0) status = 0;
    if (status != 0)
        ErrorBox("Restore default parameters not completed! View details in drive errors window.", "EEPROM ERROR",
                 parent);
    else
        InformationBox("Restore default parameters completed", "Restore", parent);
    return 0;
}
