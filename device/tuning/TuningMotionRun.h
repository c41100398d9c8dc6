#pragma once
// The tuning procedures of drives without a system manager: the drive's own auto tune and the
// interactive tuning sequence, both run by the drive in the procedure mode (-127) through
// "TuningRegulatorCommand". A run holds the device's one safe end from its start: every path out of
// it (the drive's end included) writes the command back to 0, disables the drive and puts the mode
// of operation back as it was. And the configuration writes of the two tuning pages, with the
// written values taken back when one of them is refused.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "device/tuning/TuningProcedures.h"
#include "platform/Messages.h"

// A run that puts the drive into the procedure mode before its first movement.
class CProcedureModeRun : public CTuningProcedure {
public:
    static constexpr const char* kCommandCell = "TuningRegulatorCommand";
    static constexpr const char* kModeReadError = "Mode of operation display read error!";
    static constexpr const char* kModeWriteError = "Mode of operation -127 write error: %s";
    static constexpr const char* kModeNotShown = "The mode of operation display did not show -127 in time";
    // The wait for the drive's end of its procedure: the command read every 500 ms for 10 s.
    static constexpr uint32_t kEndWaitMs = 10000, kEndPollMs = 500;
    static constexpr const char* kEndReadError = "TuningRegulatorCommand read error: %s";
    static constexpr const char* kInFault = "The drive is in Fault: reset the fault before tuning";
    static constexpr const char* kFaultDuring = "The drive went to Fault during %s; the drive has been disabled";
    static constexpr const char* kStatusReadError = "Status word read error: %s";

protected:
    CProcedureModeRun(CTesk& device, ITuningScope* scope, platform::Clock& clock);
    // The mode found (or the one an earlier procedure saved) goes to the safe end; a drive in the
    // procedure mode gets the command 0, another one is disabled and put into it. "" or the text.
    std::string EnterProcedureMode(std::stop_token stop);
    // The procedure's number, through the scope (nothing once the end has begun): 0, the write's
    // code, or CMotionScope::kEnded.
    int WriteCommand(uint32_t code);
    // The drive in Fault (or its status word unreadable): the text, else "".
    std::string FaultText(const std::string& during);
    // Somebody else ended the procedure (a lost link, "End actual tuning command").
    bool EndedElsewhere();
};

// Auto tune: 2 moves the motor about a quarter of a revolution, 1 (extended) about ten. The
// acquisition that records it is armed first; refused or not armed, nothing moves.
class CAutoTuneRun final : public CProcedureModeRun {
public:
    static constexpr uint32_t kShortCommand = 2, kExtendedCommand = 1;
    static constexpr int kArmPolls = 200;
    static constexpr uint32_t kArmPollMs = 10;
    static constexpr const char* kWriteError = "Auto tune write error";
    static constexpr const char* kExtendedWriteError = "Extended auto tune write error";

    CAutoTuneRun(CTesk& device, ITuningScope* scope, bool extended, platform::Clock& clock = platform::SystemClock());
    ~CAutoTuneRun() override;
    bool Extended() const { return extended_; }
    // The procedure's name in the time-out text.
    std::string Name() const { return extended_ ? "Extended auto tune" : "Auto tune"; }

private:
    std::string Run(std::stop_token stop) override;
    const bool extended_;
};

// Interactive tuning: the drive prepared, the acquisition stopped, the PLC program stopped, then the
// fixed sequence of device/tuning/InteractiveTuningSteps.h. Each step's position is posted to the page
// (kProgressMessage, wParam the position); the page looks at Passed() once the run has ended.
class CInteractiveTuningRun final : public CProcedureModeRun {
public:
    static constexpr platform::UINT kProgressMessage = platform::WM_USER + 9;
    static constexpr const char* kPlcReadError = "PLC program status read error!";
    static constexpr const char* kPlcWriteError = "PLC program command write error!";
    static constexpr const char* kPlcRunning = "PLC program not stopped; interactive tuning not started";
    static constexpr const char* kLowSpeedGainReadError = "LowSpeedGain read error (thread interactive tuning)";

    CInteractiveTuningRun(CTesk& device, ITuningScope* scope, platform::WindowHandle progress,
                          platform::Clock& clock = platform::SystemClock());
    ~CInteractiveTuningRun() override;
    // The whole sequence ran (valid once the run has ended).
    bool Passed() const { return passed_; }
    // A failure the sequence went on after ("" for none).
    std::string Warning() const;

private:
    std::string Run(std::stop_token stop) override;
    std::string Steps(std::stop_token stop);
    bool Missing(const char* cell);
    const platform::WindowHandle progress_;
    std::atomic<bool> passed_{false};
    mutable std::mutex warningMutex_;
    std::string warning_;
};

// ---------------------------------------------------------------------------------------------
// The pages' writes

struct TuningWrite {
    std::string cell;
    uint32_t value = 0;
};

namespace tuning_writes {
inline constexpr const char* kGroupError = "Error %d writing data";
inline constexpr const char* kItemError = "Error 0x%x writing %s";
inline constexpr const char* kInertiaReadError = "Error x%x writing %s";
}  // namespace tuning_writes

// The writes as one group of the device's default one-shot kind: "" or the first failure's text
// (kGroupError, or kItemError with the first refused item). `written` gets the items the drive took.
std::string WriteTuningGroup(CTesk& device, const std::vector<TuningWrite>& writes,
                             std::vector<TuningWrite>* written = nullptr);

// The Tuning configuration page's Write: each choice whose value differs from the drive's is
// written; a refused one takes the written ones back to their old values. After a change the drive's
// "Used_Inertia" is read and written again so that the drive computes its gains from it. `changed`
// tells whether anything was written; "" or the text to show.
struct ConfigurationChoice {
    std::string cell;
    uint32_t oldValue = 0, newValue = 0;
};
std::string WriteTuningConfiguration(CTesk& device, const std::vector<ConfigurationChoice>& choices,
                                     bool* changed = nullptr);
