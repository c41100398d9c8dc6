#pragma once
// The drive side of the function generator for drives with a system manager: a stimulus command run
// through the system manager, its parameters, the drive's "ready for the reference" status, the
// acquisition and then the reference. A run holds the device's one safe end from its first write; it
// tells the page window only by posted messages and never waits on a prompt.
#include <cstdint>
#include <functional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "device/motion/MotionRun.h"
#include "platform/Clock.h"
#include "platform/Messages.h"

class CTesk;
class CUnitConversion;
struct StParam;

struct GeneratorStart {
    std::string command;                                      // the system-manager command's name
    std::vector<std::pair<std::string, int32_t>> parameters;  // drive cell and drive value, in order
    int32_t referenceCode = 0;
};

// The enable states of the system-manager page's controls.
struct GeneratorControls {
    bool start = false, command = false, reference = false, loadPresets = false, gridEditable = false;
    bool endOptions = false;        // the end option combo and the end deceleration edit
    bool endOptionsTouched = true;  // false in edit mode: they keep their states
    bool stop = false, disable = false, end = false;
    bool operator==(const GeneratorControls&) const = default;
};

struct GeneratorControlInputs {
    bool editMode = false;
    uint32_t refSelector = 0;  // the sheet's cyclic "RefSelector" value
    bool startRequested = false, endRequested = false;
    uint32_t currentCommand = 0;   // the system manager's running command (0 idle)
    uint32_t selectedCommand = 0;  // the value of the page's command (0 when none or unknown)
    std::set<uint32_t> stimulusCommands;
};

class CStimulusGenerator {
public:
    // The page's control states; `endRequested` is cleared when the system manager is idle.
    static GeneratorControls UpdateControls(const GeneratorControlInputs& in, bool* clearEndRequested);
    // A parameter's text shown with the decimals of its unit: true when the value text changed.
    static bool FormatParamValue(StParam& p, const std::string& text, const CUnitConversion& units);
    // The drive value of a parameter's text, parsed whole and divided by its unit's factor, the
    // fraction of a drive unit dropped (0.3 at a factor of 0.1 is 3, not 2): false with "Invalid
    // number '%s'" or "Value out of range for '%s'" (its title); nothing is written then.
    static bool ParamDriveValue(const StParam& p, const CUnitConversion& units, int32_t* value, std::string* error);

    // Posted to the page: show Text() (nobody waits for it); start the acquisition and answer with
    // AcquisitionStarted; the run has ended.
    static constexpr platform::UINT kTextMessage = 0x415;
    static constexpr platform::UINT kAcquisitionMessage = 0x41A;
    static constexpr platform::UINT kEndedMessage = 0x416;
    static constexpr uint32_t kReadyStatus = 1500;
    // Named bounds of the waits.
    static constexpr uint32_t kReadyWaitMs = 2000, kStatusPollMs = 100;
    static constexpr uint32_t kAcquisitionAnswerMs = 5000, kPreTriggerMaxMs = 20000;
    static constexpr uint32_t kStandstillMs = 10000, kStandstillPollMs = 500;
    static constexpr int kFailedReadsInARow = 3;
    static constexpr const char* kGuardCell = "TestEnablingkey";
    static constexpr const char* kSecondEstimation = "SYS_CV_TN_STIMATORE_B";
    static constexpr const char* kInertiaEstimation = "SYS_CV_TN_STIMATORE_J";

    CStimulusGenerator(CTesk& device, platform::WindowHandle page, platform::Clock& clock = platform::SystemClock());
    ~CStimulusGenerator();
    CStimulusGenerator(const CStimulusGenerator&) = delete;
    CStimulusGenerator& operator=(const CStimulusGenerator&) = delete;

    // Starts the sequence; false when nothing was sent: a reference is still active ("RefSelector"
    // not 0: `error` empty), or a start or another procedure has not ended (`error` says so).
    bool Start(const GeneratorStart& start, std::string* error);
    // The page's answer to kAcquisitionMessage: the acquisition runs, and how long its pre-trigger
    // part still needs.
    void AcquisitionStarted(bool started, uint32_t preTriggerWaitMs);
    // Stop: "RefSelector" 0, standstill, the safe end. The close does the same for its own run; for a
    // command it did not start it ends that command unless the guard cell reads non-zero.
    void Stop();
    void Close(const std::set<uint32_t>& stimulusCommands);
    // End and Disable: the safe end at once (End with no run of its own sends the end of movement).
    void End();
    void Disable();

    bool StartRequested() const;
    // A run of this page holds the drive.
    bool OwnRun() const;
    bool Busy() const;
    std::string Text() const;

private:
    using EndKind = CMotionRun::EndKind;
    void GeneratorThread(std::stop_token stop, GeneratorStart start, bool fresh);
    void EndThread(std::stop_token stop, EndKind kind);
    // A command that moves: sent only while the run's scope has not begun its end.
    int Command(const std::function<int()>& command);
    void Fail(const std::string& text);
    void Finish(int reason, const std::string& text);
    void Post(const std::string& text);
    void RequestEnd(EndKind kind);
    void SendMoveEnd();

    CTesk& device_;
    const platform::WindowHandle page_;
    platform::Clock& clock_;
    // Under the run's lock.
    bool answered_ = false, acquisition_ = false;
    uint32_t preTriggerMs_ = 0;
    std::string text_;
    // Last: its threads are joined before the members they use go. Its busy flag is the start
    // requested: a start whose reference is applied leaves the run held by its scope until its end.
    CMotionRun run_;
};
