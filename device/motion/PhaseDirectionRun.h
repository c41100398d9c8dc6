#pragma once
// The drive side of the Phase / Direction page's two movements, which the drive runs on its own
// from "TuningRegulatorCommand" in the procedure mode: the phasing move (watched until the drive
// clears the command) and the direction move (watched while the drive stays in Operation Enable,
// within a bound that follows from the distance and the speed). A run holds the device's one safe
// end from its start: the procedure mode set on the worker, the movement's limits and command
// written, and on every path the command back to 0, the drive disabled and the mode as it was. The
// page hears of the end by a posted message, after the safe end.
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

#include "device/motion/MotionRun.h"
#include "device/tesk/Tesk.h"
#include "device/tesk/TeskOwner.h"
#include "platform/Clock.h"
#include "platform/Messages.h"

// The movement's limits as drive values, in the order they are written.
struct PhaseDirectionLimits {
    int32_t maxMovement = 0;       // "Max_Movement", increments
    int32_t directionSpeed = 0;    // "Direction_Speed", the drive's velocity unit
    int32_t directionCurrent = 0;  // "Direction_Current", thousandths of the rated current
};

struct PhaseDirectionOutcome {
    bool direction = false;  // the direction test (else the phasing move)
    bool failed = false;     // no verdict: the text says why
    bool commanded = false;  // the movement's command reached the drive
    std::string error;       // the failure's text, shown in a box
    std::string details;     // the drive's error behind it
    MotionEnd reason = MotionEnd::Done;
};

class CPhaseDirectionRun {
public:
    // The drive's procedure numbers: the forward move (also the phasing move) and the backward one.
    static constexpr int32_t kForwardCommand = 91, kBackCommand = 92;
    // The direction move: the drive enables itself within the first wait, then the state is polled.
    static constexpr uint32_t kSettleMs = 1000, kPollMs = 1000;
    // Its bound: distance over speed and this much more, at most the longest move.
    static constexpr uint32_t kSlackMs = 5000, kLongestMoveMs = 60000;
    static constexpr int kFailedReadsInARow = 3;
    // To the page when a run has ended (its safe end done): lParam 1 for the direction test.
    static constexpr platform::UINT kEndedMessage = CTesk::kTuningEndMessage;

    static constexpr const char* kHardwareEnable = "Activate hardware enable before continuing!";
    static constexpr const char* kReadError = "statusword read error: drive disabled";
    static constexpr const char* kDriveFault = "Drive fault during the test: drive disabled";
    static constexpr const char* kLinkLost = "The link to the drive was lost during the test";

    // How long the direction move may keep the drive enabled: distance / speed + the slack, at most
    // the longest move (also for a speed of 0 or values that are not finite).
    static uint32_t DirectionBoundMs(double distanceInc, double speedIncPerS);

    CPhaseDirectionRun(CTesk& device, platform::WindowHandle page, platform::Clock& clock = platform::SystemClock());
    // Ends a run still going through its scope and joins its threads.
    ~CPhaseDirectionRun();
    CPhaseDirectionRun(const CPhaseDirectionRun&) = delete;
    CPhaseDirectionRun& operator=(const CPhaseDirectionRun&) = delete;

    // Starts a movement (kForwardCommand or kBackCommand); nothing reaches the drive on this thread.
    // False with the reason while a run of this page or another procedure has not ended.
    bool Start(bool direction, int32_t command, const PhaseDirectionLimits& limits, uint32_t boundMs,
               std::string* error);
    // STOP and the hidden page: the safe end at once, on a thread of its own; the run's end follows.
    void Stop(MotionEnd reason = MotionEnd::Stopped);
    // A run exists: started and its end not yet through.
    bool Busy() const;
    PhaseDirectionOutcome TakeOutcome();

private:
    void Worker(std::stop_token stop, bool direction, int32_t command, PhaseDirectionLimits limits, uint32_t boundMs);
    void Finish(MotionEnd reason, PhaseDirectionOutcome outcome);
    std::string CommandName(int32_t command, bool direction) const;
    // Under the run's lock: the watcher gives up its wait.
    void ReleaseWatch();

    CTesk& device_;
    const platform::WindowHandle page_;
    platform::Clock& clock_;
    std::unique_ptr<CTesk::TuningStopWatch> watch_;
    PhaseDirectionOutcome outcome_;
    // Last: its threads are joined before the members they use go.
    CMotionRun run_;
};
