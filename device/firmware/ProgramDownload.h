#pragma once
// A PLC program download into the drive, from the restart question to the end of the program start:
// the drive disabled first when it is enabled, the PLC stopped, the program memory unlocked, the
// image transferred as a domain, the drive's restart awaited on the clock, the memory locked again on
// every ending, the optional store in flash, then the identity read again. The page runs it on its
// GUI thread: it forwards the transfer's progress messages and ticks it from a timer.
#include <cstdint>
#include <string>

#include "platform/Clock.h"
#include "platform/Messages.h"
#include "plc/ProgramIdentity.h"

class CTesk;

// What the download needs of the program page.
class IProgramDownloadHost {
public:
    virtual ~IProgramDownloadHost() = default;
    virtual void AppendOutput(const std::string& line) = 0;
    // The frame's output bar shows its "Program" tab.
    virtual void ShowProgramOutput() = 0;
    // After the program start: the identity read again and the debug information of the downloaded
    // program kept; the watch started again when a watch tab is shown.
    virtual void DownloadEnded() = 0;
};

// The identity of the program in the drive: VM request 2 with a VM channel, else the name and
// version cells. A failure leaves the identity not read. 0 or the failure's code.
int ReadDriveProgramIdentity(CTesk& device, DriveProgramIdentity* identity);

class CProgramDownload {
public:
    static constexpr uint32_t kProgressMessage = 0x0400 + 158;  // WM_USER + 158
    static constexpr uint32_t kDownloadStarted = 10, kDownloadCompleted = 12, kDownloadFailed = 13;
    static constexpr uint32_t kProgramStart = 113;
    static constexpr uint32_t kPauseWatchMs = 20;
    static constexpr uint64_t kStartWaitMs = 2000, kRetryMs = 500, kBackWithinMs = 4500;

    CProgramDownload(CTesk& device, IProgramDownloadHost& host, platform::Clock& clock);

    // Download steps 6 to 11 (a source's binary) or Download binary's (`binaryOnly`: no PLC stop, no
    // system-manager command). Asks the restart and flash questions itself. `notify` receives the
    // transfer's progress messages. False when nothing was started (offline, No, a refusal, a failure).
    bool Start(const std::string& binaryPath, bool binaryOnly, platform::WindowHandle notify);
    // Download binary's, after its restart question was answered Yes (the file chosen then).
    bool StartBinary(const std::string& binaryPath, platform::WindowHandle notify);
    // A progress message of the transfer (codes 10, 12, 13) or the page's own program start (113).
    void OnProgress(uint32_t code, uint32_t value);
    // The program start's waits: call from a timer while Busy().
    void Tick();
    bool Busy() const { return m_phase != Phase::Idle; }
    // The flash answer the last download used.
    bool SaveToEeprom() const { return m_saveToEeprom; }

private:
    enum class Phase { Idle, Transfer, Restarting, Probing };
    bool DriveDisabledOrAgreed();
    bool StartConfirmed(const std::string& binaryPath, bool binaryOnly, bool restartAsked,
                        platform::WindowHandle notify);
    bool AskFlash();
    void UnlockProgramMemory();
    void LockProgramMemory();
    void Finish(bool back);
    bool HasCell(const char* cell);

    CTesk& m_device;
    IProgramDownloadHost& m_host;
    platform::Clock& m_clock;
    Phase m_phase = Phase::Idle;
    bool m_saveToEeprom = false;
    bool m_pollingPaused = false;
    uint64_t m_nextProbeMs = 0, m_firstProbeMs = 0;
    platform::WindowHandle m_notify;
};
