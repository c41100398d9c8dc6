/*
 * Reads which program a drive holds, and takes a program download through its phases.
 * StartConfirmed asks the user, pauses polling, unlocks the program memory and begins the
 * transfer; OnProgress then receives the progress codes, and Tick, called repeatedly, probes the
 * restarting drive until it answers or time runs out. The phase decides which events count: Idle,
 * Transfer, Restarting, Probing and back to Idle. Once the memory is unlocked, a failed start, a
 * failed transfer and Finish all lead to LockProgramMemory and resume the paused polling.
 */
#include "device/firmware/ProgramDownload.h"

#include <cstdlib>
#include <vector>

#include "device/tesk/Tesk.h"
#include "device/values/ValueText.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"

namespace {

constexpr const char* kDownloadCaption = "Download IEC program";
constexpr const char* kProgramCaption = "Download program";
constexpr int kCia402OperationEnabled = 4;
constexpr uint8_t kIdentityRequest = 2;
constexpr int kErrorIcon = 1;

}  // namespace

// A message size above 0 selects the VM request; otherwise the name and version come from two
// cells, and the parameter set's program number is left alone. A failure on either path clears the
// identity and returns a nonzero code.
int ReadDriveProgramIdentity(CTesk& device, DriveProgramIdentity* identity) {
    CVMComm& vm = device.VmChannel();
    const uint32_t maxMessage = vm.MaxMessageSize();
    if (maxMessage > 0) {
        std::vector<uint8_t> answer(maxMessage, 0);
        const uint8_t request = 0;
        uint32_t received = 0;
        const int code = vm.Request(kIdentityRequest, &request, 1, answer.data(), maxMessage, &received);
        if (code != CVMComm::kOk || !DecodeProgramIdentity(answer.data(), received, maxMessage - 4, identity)) {
            identity->Clear();
            // The channel's own code goes out when the request failed; -1 means that an answer
            // came but could not be decoded.
            return code != CVMComm::kOk ? code : -1;
        }
        // The version is also the parameter set's program number.
        device.ReadSet().Program.ProgramNumber.SetValue(
            static_cast<uint32_t>(std::strtoul(identity->versionText.c_str(), nullptr, 10)));
        return 0;
    }
    std::string name;
    uint32_t version = 0;
    int code = device.ReadString("PE_user_program_name", name);
    // The version is read only after the name succeeded, so the code returned is that of the first
    // failure.
    if (code == 0) code = device.ReadValue("PE_data_key", &version);
    if (code != 0) {
        identity->Clear();
        return code;
    }
    // Without a VM channel the signature and file time are not known here.
    identity->name = name;
    identity->versionText = FormatValueOrTimeStamp(version);
    return 0;
}

CProgramDownload::CProgramDownload(CTesk& device, IProgramDownloadHost& host, platform::Clock& clock)
    : m_device(device), m_host(host), m_clock(clock) {}

// Any nonzero code counts as "no such cell", so a failed query also makes callers skip the
// optional cell.
bool CProgramDownload::HasCell(const char* cell) {
    bool isSigned = false, writable = false;
    uint32_t size = 0;
    return m_device.GetCellInfo(cell, &isSigned, &size, &writable) == 0;
}

// A program goes into an enabled drive only after a Yes, and only once the drive is disabled. A
// statusword that cannot be read counts as enabled.
bool CProgramDownload::DriveDisabledOrAgreed() {
    // Run before the question and again after DisableOperation, whose call gives no result here:
    // the statusword read back is what proves the drive disabled.
    auto enabled = [&] {
        uint32_t word = 0;
        return m_device.ReadValue(m_device.m_statusWordCellName.c_str(), &word) != 0 ||
               Cia402StateFromStatusword(word) == kCia402OperationEnabled;
    };
    if (!enabled()) return true;
    platform::PromptRequest question;
    question.caption = kDownloadCaption;
    question.text = "The drive will be disabled. Continue?";
    // The second button, No, is the default, so a hasty Enter does not disable the drive.
    question.flags = platform::MB_YESNO | platform::MB_ICONEXCLAMATION | platform::MB_DEFBUTTON2;
    question.motion = true;
    if (platform::ask(question) != platform::IDYES) return false;
    m_device.DisableOperation();
    if (enabled()) {
        platform::messageBox("The drive could not be disabled: download not started.", kDownloadCaption,
                             platform::MB_OK | platform::MB_ICONEXCLAMATION);
        return false;
    }
    return true;
}

// Asks only while online, with the question still switched on and the program kept in flash;
// otherwise the stored setting is the answer. Ticking "don't show again" stores the choice just
// made, Yes or No, for later downloads.
bool CProgramDownload::AskFlash() {
    TeskSettings& settings = m_device.Settings();
    if (!m_device.IsOffline() && settings.ProgramAskSavePermanentMemory && m_device.m_programInFlash) {
        const int answer = platform::askMessageBox(2, "Save program(s) in Flash EEPROM?", kProgramCaption);
        settings.ProgramSavePermanentMemory = answer == platform::kMessageYes || answer == platform::kMessageYesChecked;
        if (platform::isDontShowAgainAnswer(answer)) settings.ProgramAskSavePermanentMemory = false;
    }
    return settings.ProgramSavePermanentMemory;
}

bool CProgramDownload::Start(const std::string& binaryPath, bool binaryOnly, platform::WindowHandle notify) {
    return StartConfirmed(binaryPath, binaryOnly, false, notify);
}

// Passes the restart question as already asked, so the caller has to get that consent itself.
bool CProgramDownload::StartBinary(const std::string& binaryPath, platform::WindowHandle notify) {
    return StartConfirmed(binaryPath, true, true, notify);
}

bool CProgramDownload::StartConfirmed(const std::string& binaryPath, bool binaryOnly, bool restartAsked,
                                      platform::WindowHandle notify) {
    if (m_device.IsOffline() || Busy()) return false;
    m_notify = notify;
    CSystemManager& manager = m_device.SystemManager();
    // With a system manager that offers the command, Execute replaces the restart question, the
    // flash question and StopPlc of the other branch.
    const bool systemDownload =
        !binaryOnly && m_device.m_hasSystemManager && manager.GetCommandValue("SYS_CV_DOWNLOAD_PLC") != 0;
    if (systemDownload) {
        if (!DriveDisabledOrAgreed()) return false;
        // Runs before anything is paused, so a failure can return without resuming the polling.
        if (manager.Execute("SYS_CV_DOWNLOAD_PLC", true, CTesk::kSystemCommandTimeoutMs, false, nullptr) != 0)
            return false;
        m_device.PauseWatch(kPauseWatchMs);
        m_host.ShowProgramOutput();
        m_device.PauseBackgroundPolling();
        m_pollingPaused = true;
    } else {
        platform::PromptRequest restart;
        restart.caption = kDownloadCaption;
        restart.text = "This operation will restart firmware. Continue?";
        restart.flags = platform::MB_YESNO | platform::MB_ICONEXCLAMATION | platform::MB_DEFBUTTON2;
        restart.motion = true;
        if (!restartAsked && platform::ask(restart) != platform::IDYES) return false;
        // The questions come before the pauses, so a No leaves the watch and the polling running.
        m_saveToEeprom = AskFlash();
        if (!DriveDisabledOrAgreed()) return false;
        if (!binaryOnly) {
            m_device.PauseWatch(kPauseWatchMs);
            m_host.ShowProgramOutput();
        }
        m_device.PauseBackgroundPolling();
        m_pollingPaused = true;
        if (!binaryOnly) {
            m_host.AppendOutput("Program stopping...");
            if (!m_device.StopPlc()) {
                m_host.AppendOutput("Error on stopping program!");
                m_device.ResumeBackgroundPolling();
                m_pollingPaused = false;
                return false;
            }
        }
    }
    UnlockProgramMemory();
    if (m_device.DownloadProgram(binaryPath, notify) != 0) {
        // Takes back the unlocking just done, since no progress code will follow to do it.
        LockProgramMemory();
        m_device.ShowErrorMessage(platform::WindowHandle{}, "Error on downloading program", kErrorIcon, "");
        // The polling that this download paused goes on again.
        m_device.ResumeBackgroundPolling();
        m_pollingPaused = false;
        return false;
    }
    // Set only once the transfer has begun; OnProgress drops completion, failure and program start
    // in any other phase.
    m_phase = Phase::Transfer;
    return true;
}

void CProgramDownload::UnlockProgramMemory() {
    // The CAN port is off while the program memory takes the transfer.
    if (m_device.m_programInFlash && HasCell("CanPortStatus")) m_device.WriteValue("CanPortStatus", 0);
    // The caller gets no result: a failed key write is shown to the user and the download goes on.
    if (m_device.WriteValue("PE_enabling_key", CTesk::kProgramUnlockKey) != 0)
        m_device.ShowErrorMessage(platform::WindowHandle{}, "Enabling key write error", kErrorIcon);
}

void CProgramDownload::LockProgramMemory() {
    if (HasCell("CanPortStatus")) m_device.WriteValue("CanPortStatus", 1);
    if (m_device.WriteValue("PE_enabling_key", 0) != 0)
        m_device.ShowErrorMessage(platform::WindowHandle{}, "Enabling key write error", kErrorIcon);
}

void CProgramDownload::OnProgress(uint32_t code, uint32_t value) {
    switch (code) {
    case kDownloadStarted: m_host.AppendOutput("Program download..."); break;
    case kDownloadCompleted:
        if (m_phase != Phase::Transfer) return;
        m_host.AppendOutput("Download completed");
        // The start step goes through the window's message queue and takes effect when OnProgress
        // is called with kProgramStart. The phase stays Transfer until then, otherwise that call
        // would be dropped.
        platform::postMessage(m_notify, kProgressMessage, kProgramStart, 0);
        break;
    case kDownloadFailed:
        if (m_phase != Phase::Transfer) return;
        m_host.AppendOutput("Download error");
        platform::messageBox(
            strprintf("Download interrupted: error %lu(0x%x)", static_cast<unsigned long>(value), value),
            kProgramCaption, platform::MB_OK | platform::MB_ICONEXCLAMATION);
        LockProgramMemory();
        m_device.ResumeBackgroundPolling();
        m_pollingPaused = false;
        m_phase = Phase::Idle;
        break;
    case kProgramStart:
        if (m_phase != Phase::Transfer) return;
        m_host.AppendOutput("Program starting...");
        m_phase = Phase::Restarting;
        m_nextProbeMs = m_clock.NowMs() + kStartWaitMs;
        // 0 means that no probe has run yet.
        m_firstProbeMs = 0;
        break;
    default: break;
    }
}

void CProgramDownload::Tick() {
    if (m_phase != Phase::Restarting && m_phase != Phase::Probing) return;
    const uint64_t now = m_clock.NowMs();
    if (now < m_nextProbeMs) return;
    // The time limit counts from the first probe and not from the restart, so neither the start
    // wait nor a late first Tick uses it up.
    if (m_firstProbeMs == 0) m_firstProbeMs = now;
    m_phase = Phase::Probing;
    uint32_t deviceType = 0;
    if (m_device.ReadValue("device_type", &deviceType) == 0) {
        Finish(true);
    } else if (m_clock.NowMs() - m_firstProbeMs >= kBackWithinMs) {
        // The clock is read again because the failed read may itself have taken long; a drive that
        // answers is accepted even after the limit.
        Finish(false);
    } else {
        m_nextProbeMs = m_clock.NowMs() + kRetryMs;
    }
}

void CProgramDownload::Finish(bool back) {
    // Idle comes before the message boxes, so a Tick that arrives while one is open returns at
    // once and does not finish twice.
    m_phase = Phase::Idle;
    if (back) {
        LockProgramMemory();
        // The EEPROM copy needs all three: a protocol version below 1, the user's Yes from
        // AskFlash and a drive that has the cell. A failed copy is reported, but the download
        // still ends normally.
        if (m_device.VmChannel().ProtocolVersion() < 1 && m_saveToEeprom && HasCell("PE_user_program_ram_eeprom")) {
            if (m_device.SaveProgramToEeprom() != 0) {
                m_host.AppendOutput("Error in EEPROM storing");
                m_device.ShowErrorMessage(platform::WindowHandle{}, "EEPROM write error", kErrorIcon);
            } else {
                m_host.AppendOutput("Program stored in EEPROM");
            }
        }
    } else {
        platform::messageBox(
            "Download IEC program error: command not completed! Restart the drive, reconnect and then retry.", "",
            platform::MB_OK | platform::MB_ICONEXCLAMATION);
        // Tried even so: a drive that answers again later must not keep its program memory open.
        LockProgramMemory();
    }
    m_host.DownloadEnded();
    // Reached whether or not the drive came back, so polling does not stay paused after a failed
    // restart.
    if (m_pollingPaused) m_device.ResumeBackgroundPolling();
    m_pollingPaused = false;
    m_host.AppendOutput("End download operation.");
}
