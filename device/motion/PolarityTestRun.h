#pragma once
// The drive side of the motor polarity test: the system manager's manual positioning command, the
// test parameters, the drive's "ready for the reference" status, the test reference, and the wait
// until the drive's reference selector reads 0 again. A run takes its values once at its start,
// holds the device's one safe end from its first command and tells the page only by posted messages.
#include <atomic>
#include <cstdint>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "device/motion/MotionRun.h"
#include "device/tesk/TeskOwner.h"
#include "platform/Clock.h"
#include "platform/Messages.h"

class CTesk;
class CUnitConversion;
struct StParam;

struct PolarityTestStart {
    std::vector<std::pair<std::string, int32_t>> parameters;  // drive cell and drive value, in order
    int32_t referenceCode = 0;
};

// How a run ended, for the page.
struct PolarityTestOutcome {
    bool failed = false;
    std::string error;           // shown in the page's information field
    std::string commandMessage;  // the system manager's refusal of the command, shown in a box
    MotionEnd reason = MotionEnd::Done;
};

class CPolarityTestRun {
public:
    static constexpr const char* kCommand = "SYS_CV_TN_MANUAL_PRF_POS_OL";
    static constexpr uint32_t kReadyStatus = 1500;
    // Named bounds of the waits.
    static constexpr int kReadyPolls = 100;
    static constexpr uint32_t kPollMs = 100;
    static constexpr uint32_t kSettleMs = 500;  // after the reference, before its first poll
    static constexpr uint32_t kPolarityTestBoundMs = 60000;
    static constexpr int kFailedReadsInARow = 3;
    // Posted to the page when the run has ended (its end through the scope done).
    static constexpr platform::UINT kEndedMessage = 0x417;

    static constexpr const char* kNotReady = "System manager not ready: test aborted";
    static constexpr const char* kTimeOut = "Test time out: drive disabled";
    static constexpr const char* kNoParameter = "error accessing parameter ";
    static constexpr const char* kReferenceError = "error writing reference";
    static constexpr const char* kReadError = "RefSelector read error: drive disabled";
    static constexpr const char* kDriveFault = "Drive fault during the test: drive disabled";
    static constexpr const char* kDriveDisabled = "The drive left Operation Enable during the test";

    // The motion question of the phasing and polarity starts ("%s": what moves the motor): true
    // only for Yes; Yes with its tick sets `silenced`, which lives as long as the page. No, Escape,
    // the close box and no answer start nothing and store nothing.
    static constexpr const char* kMotionQuestion =
        "The motor will be moved for the %s.\r\nAt the end of movement the drive will be disabled! Continue?";
    static bool AskMotionConsent(std::atomic<bool>& silenced, const char* what, const char* caption,
                                 platform::WindowHandle owner = {});

    // A parameter's value text as a drive value, parsed whole: false with "Value out of range for
    // '%s'" (its title) for a text that is no number, out of range or not finite.
    static bool ParamValue(const StParam& p, const CUnitConversion& units, int32_t* value, std::string* error);

    CPolarityTestRun(CTesk& device, platform::WindowHandle page, platform::Clock& clock = platform::SystemClock());
    // Ends a run still going (through its scope) and joins its threads.
    ~CPolarityTestRun();
    CPolarityTestRun(const CPolarityTestRun&) = delete;
    CPolarityTestRun& operator=(const CPolarityTestRun&) = delete;

    // Starts a run: false with the reason when a run of this page or another procedure has not ended.
    bool Start(const PolarityTestStart& start, std::string* error);
    // Stop and Disable end the run through its scope at once, from a thread of their own, so that a
    // command still running gives way; the run's own end follows.
    void Stop();
    void Disable();
    // A run exists: started and its end not yet through.
    bool Busy() const;
    // The outcome of the run that ended last (once).
    PolarityTestOutcome TakeOutcome();

private:
    void TestThread(std::stop_token stop, PolarityTestStart start);
    void Finish(MotionEnd reason, bool failed, const std::string& error, const std::string& commandMessage = {});

    CTesk& device_;
    const platform::WindowHandle page_;
    platform::Clock& clock_;
    PolarityTestOutcome outcome_;
    // Last: its threads are joined before the members they use go.
    CMotionRun run_;
};
