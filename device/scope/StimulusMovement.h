#pragma once
// The drive side of the function generator for drives without a system manager: the reference on a
// loop, the velocity profile, single and repeated positioning moves, and their stop. A run takes the
// page's values as one record at its start, holds the device's one safe end from its first write and
// reports to the page window only by posted messages.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "device/motion/MotionRun.h"
#include "platform/Clock.h"
#include "platform/Messages.h"

class CTesk;
class CUnitConversion;

// What a start writes, in drive units, taken from the page once.
struct StimulusStart {
    int32_t applyTo = 0;  // the TuningRegulatorCommand code
    // Reference on a loop (codes other than 40 and 50).
    int32_t referenceCode = 0;
    int32_t amplitude = 0;
    bool writeFrequency = false;  // periodic and step references
    bool stepReference = false;
    int32_t frequency = 0;
    // Profiles (40, 50).
    int32_t acceleration = 0, deceleration = 0, profileMotionType = 0;
    int32_t targetVelocity = 0;         // 40
    bool writeProfileVelocity = false;  // 50 with presets loaded
    int32_t profileVelocity = 0;
    int32_t targetPosition = 0;
    bool relative = true, repetitive = false;
    int direction = 0;  // repeated moves: 0 forward, 1 backward, 2 forward and backward
    uint32_t delayMs = 0;
};

// The page's fields as typed, and what a start needs of them.
struct StimulusFields {
    int32_t applyTo = 0;
    int32_t referenceCode = 0;
    std::string referenceName;  // "SineWave", "SquareWave", "Step", "StepReverse" or another
    std::string amplitude, frequency, duration;
    std::string acceleration, deceleration, velocity, targetPosition, delay;
    int32_t profileMotionType = 0;
    bool loadPresets = false, relative = true, repetitive = false;
    int direction = 0;
};

class CStimulusMovement {
public:
    // Posted to the page: show the stored error text; the run has ended.
    static constexpr platform::UINT kThreadErrorMessage = 0x415;
    static constexpr platform::UINT kStopFinishedMessage = 0x416;

    // Named bounds of the waits.
    static constexpr uint32_t kStandstillMs = 10000;      // standstill after a stop write
    static constexpr uint32_t kTargetSlackMs = 5000;      // beyond a repeated move's computed time
    static constexpr uint32_t kTargetFallbackMs = 60000;  // a move whose time cannot be computed
    static constexpr uint32_t kSetpointAckMs = 2000;
    static constexpr uint32_t kGoWaitMs = 30000;  // the page's pre-trigger timer (20 s at most) and its start
    static constexpr int kFailedReadsInARow = 3;
    static constexpr uint32_t kStatusPollMs = 500, kAckPollMs = 100;
    static constexpr uint16_t kStatusTargetReached = 1u << 10, kStatusSetpointAck = 1u << 12;

    // The required mode of operation of an "Apply to" code; false when the code needs none.
    static bool RequiredMode(int32_t applyTo, int8_t* mode);
    static bool IsPeriodic(const std::string& referenceName);
    static bool IsStep(const std::string& referenceName);
    // The fields parsed whole and converted: false with "Invalid number '%s'" or "Value out of range
    // for '%s'" (the field's label) in `error`; nothing is written then.
    static bool MakeStart(const StimulusFields& fields, const CUnitConversion& units, StimulusStart* start,
                          std::string* error);

    // The start questions of the two function generator pages.
    static constexpr const char* kStartQuestion =
        "The motor will be moved according to the page settings. If it is necessary, activate the position "
        "limits.\r\nOn close window the drive will be disabled! Continue?";
    static constexpr const char* kStartQuestionSM =
        "The motor will be moved according to the page settings. If it is necessary, activate the position "
        "limits.\r\nClosing the oscilloscope window, End options are applied. Continue?";
    // The start's motion question: true only for Yes; Yes with its tick sets `silenced` (the device
    // object's m_stimulusConsent, which lives until the program ends and is never stored).
    // Anything else (No, Escape, the close box, no answer) starts nothing and stores nothing.
    static bool AskConsent(std::atomic<bool>& silenced, const char* question, platform::WindowHandle owner = {});

    CStimulusMovement(CTesk& device, platform::WindowHandle page, platform::Clock& clock = platform::SystemClock());
    ~CStimulusMovement();
    CStimulusMovement(const CStimulusMovement&) = delete;
    CStimulusMovement& operator=(const CStimulusMovement&) = delete;

    // A run exists: started and not yet through its end (a new start is refused meanwhile).
    bool Busy() const;
    // Starts a run: the safe end is taken, then the mode and the setup cells are written on a worker;
    // the motion itself waits for Go. False with the reason ("A procedure is still running on this
    // drive.") when a run or another procedure has not ended.
    bool Start(const StimulusStart& start, std::string* error);
    // The pre-trigger part has been recorded: the motion may begin.
    void Go();
    // Stop: the stop value, standstill, then the safe end. The close does the same.
    void Stop();
    void Close();
    // Disable: the safe end at once.
    void Disable();
    // The text the last 0x415 stands for.
    std::string ErrorText() const;
    // The run's progress, for tests and the page: the motion has been commanded.
    bool MotionCommanded() const;

private:
    using EndKind = CMotionRun::EndKind;
    void MovementThread(std::stop_token stop, StimulusStart start);
    void StopThread(std::stop_token stop, EndKind kind);
    // The worker's own end on a failure: the message, the safe end, 0x416.
    void Fail(const std::string& text);
    void Finish(int reason, const std::string& text);
    void PostError(const std::string& text);
    bool WaitGo(std::stop_token& stop);
    // A command that moves or enables: sent only while the run's scope has not begun its end.
    int Command(const std::function<int()>& command);
    int WriteCell(const char* cell, int32_t value);
    int ReadStatus(uint32_t* word);
    std::string EnableText(int code) const;
    bool Configure(std::stop_token& stop, const StimulusStart& start);
    bool RunMotion(std::stop_token& stop, const StimulusStart& start);
    bool SingleMove(std::stop_token& stop, const StimulusStart& start);
    bool RepeatedMoves(std::stop_token& stop, const StimulusStart& start);
    uint32_t MoveBoundMs(int32_t distance) const;
    void RequestEnd(EndKind kind);

    CTesk& device_;
    const platform::WindowHandle page_;
    platform::Clock& clock_;
    // Under the run's lock.
    bool go_ = false, commanded_ = false;
    int32_t runningCode_ = 0;
    std::string error_;
    // Last: its threads are joined before the members they use go.
    CMotionRun run_;
};
