/*
 * Turns the values typed on a function generator page into drive units and runs them on the drive
 * as a reference on a loop, a velocity profile or a positioning move. MakeStart checks and
 * converts the fields, Start hands the record to a worker, and the worker sets the mode and setup
 * cells, waits for Go and then commands the motion. Stop, Close, Disable and destruction go
 * through RequestEnd to StopThread, which joins the worker before it writes to the drive itself.
 * The shared flags and the error text belong under the run's lock.
 */
#include "device/scope/StimulusMovement.h"

#include <cmath>
#include <limits>

#include "device/motion/MotionScope.h"
#include "device/values/NumberText.h"
#include "device/tesk/Tesk.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"

namespace {

// The "Apply to" codes. A loop code is also written as it stands to TuningRegulatorCommand, while
// 40 and 50 select the profile branches in Configure and RunMotion.
constexpr int32_t kSpeedLoop = 10, kTorqueLoop = 20, kPositionLoop = 30;
constexpr int32_t kVelocityProfile = 40, kPositionProfile = 50;
// Signed 8-bit values, because the reference mode is negative; a mode cell has to be cut to int8_t
// before it is compared with these.
constexpr int8_t kModeReference = -127, kModeProfileVelocity = 3, kModeProfilePosition = 1;
// CiA 402 controlwords of the moves.
constexpr uint32_t kCwEnable = 0x0F, kCwNewSetpoint = 0x10, kCwImmediate = 0x20, kCwRelative = 0x40;
constexpr uint32_t kCwHalt = 0x100;
// Operation Enable in the status word, under its mask.
constexpr uint32_t kOperationEnableMask = 0x6F, kOperationEnable = 0x27;
// The reference selector's stop and the reference's own code.
constexpr int32_t kReferenceStop = 1;
const char* const kThreadSuffix = " (thread multi-movement)";

bool ParseField(const std::string& text, const char* label, double* value, std::string* error) {
    if (!ParseNumberText(text, value)) {
        // This message quotes the typed text, while the range errors of the callers name the field
        // by its label.
        if (error) *error = strprintf("Invalid number '%s'", text.c_str());
        return false;
    }
    (void)label;
    return true;
}

std::string OutOfRange(const char* label) { return strprintf("Value out of range for '%s'", label); }

// A user value of a quantity in drive units.
bool FieldToRaw(const std::string& text, const char* label, const CUnitConversion& units, int quantity, int32_t* raw,
                std::string* error) {
    double value = 0;
    if (!ParseField(text, label, &value, error)) return false;
    if (!units.ToRaw(quantity, value, raw)) {
        if (error) *error = OutOfRange(label);
        return false;
    }
    return true;
}

// A whole number of at least 0 (a fraction is cut, as the drive takes whole units).
bool FieldToCount(const std::string& text, const char* label, int64_t max, int64_t* out, std::string* error) {
    double value = 0;
    if (!ParseField(text, label, &value, error)) return false;
    // The range is checked before the fraction is cut, so -0.5 is refused rather than taken as 0,
    // while 12.9 passes and becomes 12. The bound also keeps the callers' narrower casts from
    // overflowing.
    if (value < 0 || value > static_cast<double>(max)) {
        if (error) *error = OutOfRange(label);
        return false;
    }
    *out = static_cast<int64_t>(value);
    return true;
}

}  // namespace

bool CStimulusMovement::RequiredMode(int32_t applyTo, int8_t* mode) {
    switch (applyTo) {
    case kSpeedLoop:
    case kTorqueLoop:
    case kPositionLoop: *mode = kModeReference; return true;
    case kVelocityProfile: *mode = kModeProfileVelocity; return true;
    case kPositionProfile: *mode = kModeProfilePosition; return true;
    // False leaves *mode untouched, and Configure then keeps the mode it found on the drive.
    default: return false;
    }
}

bool CStimulusMovement::IsPeriodic(const std::string& name) { return name == "SineWave" || name == "SquareWave"; }

bool CStimulusMovement::IsStep(const std::string& name) { return name == "Step" || name == "StepReverse"; }

bool CStimulusMovement::MakeStart(const StimulusFields& f, const CUnitConversion& units, StimulusStart* s,
                                  std::string* error) {
    // Built in a local record and copied to *s at the very end, so a field that fails halfway
    // leaves the caller's record as it was.
    StimulusStart out;
    out.applyTo = f.applyTo;
    if (f.applyTo <= 0) {
        if (error) *error = "Please select a valid 'Apply to' item!";
        return false;
    }
    if (f.applyTo == kVelocityProfile || f.applyTo == kPositionProfile) {
        // The || chain stops at the first field that fails, so the error text is about that field
        // and a later one cannot overwrite it.
        if (!FieldToRaw(f.acceleration, "Profile acceleration", units, kQuantityAcceleration, &out.acceleration,
                        error) ||
            !FieldToRaw(f.deceleration, "Profile deceleration", units, kQuantityAcceleration, &out.deceleration, error))
            return false;
        if (f.profileMotionType < 0) {
            if (error) *error = OutOfRange("Velocity profile type");
            return false;
        }
        out.profileMotionType = f.profileMotionType;
        if (f.applyTo == kVelocityProfile) {
            if (!FieldToRaw(f.velocity, "Target velocity", units, kQuantityVelocity, &out.targetVelocity, error))
                return false;
        } else {
            // Without loaded presets the velocity field is not even parsed: odd text in it cannot
            // block the start, and SingleMove leaves the drive's own profile velocity in place.
            out.writeProfileVelocity = f.loadPresets;
            if (f.loadPresets &&
                !FieldToRaw(f.velocity, "Profile velocity", units, kQuantityVelocity, &out.profileVelocity, error))
                return false;
            if (!FieldToRaw(f.targetPosition, "Target position", units, kQuantityPosition, &out.targetPosition, error))
                return false;
            out.repetitive = f.repetitive;
            // Repeated moves are relative whatever the page says, because RepeatedMoves sends the
            // relative bit with each set-point.
            out.relative = f.repetitive || f.relative;
            out.direction = f.direction;
            if (f.repetitive) {
                double seconds = 0;
                if (!ParseField(f.delay, "Delay time", &seconds, error)) return false;
                if (seconds < 0 || seconds > 3600) {
                    if (error) *error = OutOfRange("Delay time");
                    return false;
                }
                // Seconds become whole milliseconds by rounding: 1.5 gives 1500. The limit of 3600
                // s keeps the result at 3600000 at most, well inside uint32_t.
                out.delayMs = static_cast<uint32_t>(std::lround(seconds * 1000));
            }
        }
    } else {
        out.referenceCode = f.referenceCode;
        // The amplitude is converted in the quantity of the loop it drives. For another code the
        // field is not read and the amplitude stays 0, which Configure still writes.
        if (f.applyTo == kSpeedLoop || f.applyTo == kTorqueLoop || f.applyTo == kPositionLoop) {
            const int quantity = f.applyTo == kSpeedLoop    ? kQuantityVelocity
                                 : f.applyTo == kTorqueLoop ? kQuantityTorque
                                                            : kQuantityPosition;
            if (!FieldToRaw(f.amplitude, "Amplitude", units, quantity, &out.amplitude, error)) return false;
        }
        if (IsPeriodic(f.referenceName)) {
            int64_t hz = 0;
            // The upper limit is that of int32_t, so the cast two lines on keeps the value.
            if (!FieldToCount(f.frequency, "Frequency", std::numeric_limits<int32_t>::max(), &hz, error)) return false;
            out.writeFrequency = true;
            out.frequency = static_cast<int32_t>(hz);
        } else if (IsStep(f.referenceName)) {
            int64_t ms = 0;
            if (!FieldToCount(f.duration, "Duration", std::numeric_limits<uint32_t>::max(), &ms, error)) return false;
            // A step lasts one period: its duration in ms becomes a frequency in Hz.
            out.writeFrequency = out.stepReference = true;
            // Whole-number division: 250 ms gives 4 and 300 ms gives 3. A duration of 0 is caught
            // first, as it would divide by zero, and yields 0.
            out.frequency = ms != 0 ? static_cast<int32_t>(1000 / ms) : 0;
        }
    }
    *s = out;
    return true;
}

bool CStimulusMovement::AskConsent(std::atomic<bool>& silenced, const char* question, platform::WindowHandle owner) {
    // The flag is shared and outlives the call: once one answer has set it, later starts pass here
    // without a question.
    if (silenced) return true;
    platform::PromptRequest request;
    request.kind = platform::PromptKind::MessageBox;
    request.type = platform::kMessageTypeYesNo;
    request.caption = "Start button";
    request.text = question;
    request.owner = owner;
    request.motion = true;
    const int answer = platform::ask(request);
    if (answer == platform::kMessageYesChecked) silenced = true;
    return answer == platform::kMessageYes || answer == platform::kMessageYesChecked;
}

CStimulusMovement::CStimulusMovement(CTesk& device, platform::WindowHandle page, platform::Clock& clock)
    : device_(device), page_(page), clock_(clock), run_(device, TeskPage::Other, clock) {}

CStimulusMovement::~CStimulusMovement() {
    // The end is requested before the run is closed and before the members go, because StopThread
    // works on this object.
    RequestEnd(EndKind::Destroy);
    run_.Close();
}

bool CStimulusMovement::Busy() const { return run_.HoldsScope(); }

bool CStimulusMovement::MotionCommanded() const {
    std::lock_guard lock(run_.Mutex());
    return commanded_;
}

std::string CStimulusMovement::ErrorText() const {
    std::lock_guard lock(run_.Mutex());
    return error_;
}

bool CStimulusMovement::Start(const StimulusStart& start, std::string* error) {
    CMotionRun::StartOptions options;
    // Resets what the previous run left behind. A go_ still set would let the new worker pass
    // WaitGo at once, before the page has recorded its pre-trigger part, and a stale commanded_
    // would make StopThread write a stop for a motion that never began.
    options.prepare = [this, &start](CMotionScope* scope, bool) {
        // An end from another path (a lost link, a disconnection) ends this run's workers too.
        scope->SetEndedCallback([this](MotionEnd) { RequestEnd(EndKind::Lost); });
        go_ = commanded_ = false;
        // StopThread gets no StimulusStart, so the code is kept here for it to choose the matching
        // stop.
        runningCode_ = start.applyTo;
        error_.clear();
    };
    return run_.Start(
        error, [this, start](std::stop_token stop) { MovementThread(stop, start); }, options);
}

void CStimulusMovement::Go() {
    std::lock_guard lock(run_.Mutex());
    // The flag is set under the lock that WaitGo holds when it tests it. A Go that comes before
    // the worker has reached the wait is therefore not lost: the test finds it set.
    go_ = true;
    run_.Wake().notify_all();
}

void CStimulusMovement::Stop() { RequestEnd(EndKind::Stop); }

void CStimulusMovement::Close() { RequestEnd(EndKind::Close); }

void CStimulusMovement::Disable() { RequestEnd(EndKind::Disable); }

void CStimulusMovement::RequestEnd(EndKind kind) {
    // StopThread joins the worker, so it must never be run on the worker's own thread.
    run_.RequestEnd(kind, [this](std::stop_token stop, EndKind asked) { StopThread(stop, asked); });
}

bool CStimulusMovement::WaitGo(std::stop_token& stop) {
    std::unique_lock lock(run_.Mutex());
    // The test is also true on a stop request, so that an end does not have to sit out the 30 s.
    // The check after the wait turns that case into false; the caller tells it from a time-out by
    // asking the token.
    return clock_.WaitFor(lock, run_.Wake(), std::chrono::milliseconds(kGoWaitMs), [&] {
        return go_ || stop.stop_requested();
    }) && !stop.stop_requested();
}

int CStimulusMovement::Command(const std::function<int()>& command) {
    // The local shared_ptr keeps the scope alive for the length of the command, even if the run
    // lets go of it meanwhile. Without a scope nothing is sent.
    const std::shared_ptr<CMotionScope> scope = run_.Scope();
    return scope ? scope->Command(command) : CMotionScope::kEnded;
}

int CStimulusMovement::WriteCell(const char* cell, int32_t value) {
    // Cells are written as 32 unsigned bits; a negative value keeps its bit pattern, so -1 goes
    // out as 0xFFFFFFFF.
    return Command([&] { return device_.WriteValue(cell, static_cast<uint32_t>(value)); });
}

int CStimulusMovement::ReadStatus(uint32_t* word) {
    // A plain read that does not go through Command, as it moves nothing; StopThread also relies
    // on it while it waits for standstill.
    return device_.ReadValue(device_.m_statusWordCellName.c_str(), word);
}

void CStimulusMovement::PostError(const std::string& text) {
    // An empty text means that there is nothing to tell: no message is posted and the last stored
    // text stays.
    if (text.empty()) return;
    {
        std::lock_guard lock(run_.Mutex());
        // Stored before the message is posted, so the page finds the text when it handles the
        // message. The lock is released first, because ErrorText takes it too.
        error_ = text;
    }
    platform::postMessage(page_, kThreadErrorMessage);
}

std::string CStimulusMovement::EnableText(int code) const {
    switch (code) {
    case 1: return "Communication error on motor enable operation";
    case 2: return "Time out error; operation aborted";
    case 3: return "Not allowed operation";
    case 4: return "Activate hardware enable before continuing!";
    default: return std::string();  // 13: the device object has told the user itself
    }
}

void CStimulusMovement::Fail(const std::string& text) {
    // A stop already under way ends the run itself.
    run_.Fail(
        text, [this](const std::string& told) { PostError(told); },
        [this] { platform::postMessage(page_, kStopFinishedMessage); });
}

void CStimulusMovement::Finish(int reason, const std::string& text) {
    run_.Finish(
        static_cast<MotionEnd>(reason), text, [this](const std::string& told) { PostError(told); },
        [this] { platform::postMessage(page_, kStopFinishedMessage); });
}

void CStimulusMovement::MovementThread(std::stop_token stop, StimulusStart start) {
    // WaitGo hands the clock no stop token, so a stop has to reach it as a wake-up. The returned
    // object is therefore held until the thread function ends.
    const auto wake = run_.WakeOnStop(stop);
    if (!Configure(stop, start)) return;
    if (!WaitGo(stop)) {
        // WaitGo is false for a stop and for a time-out alike. After a stop StopThread finishes
        // the run; a time-out has nobody else to end it, so it fails here.
        if (!stop.stop_requested()) Fail("The acquisition's pre-trigger wait did not end");
        return;
    }
    RunMotion(stop, start);
}

bool CStimulusMovement::Configure(std::stop_token& stop, const StimulusStart& s) {
    uint32_t display = 0;
    if (device_.ReadValue(device_.m_modeCellName.c_str(), &display) != 0) {
        Fail("ModeOfOperationDisplay read error");
        return false;
    }
    // The mode is the low byte of the cell, read as signed: 0x81 becomes -127, the reference mode.
    // Compared without the cut it would be 129 and never match.
    const int8_t found = static_cast<int8_t>(display);
    const std::shared_ptr<CMotionScope> scope = run_.Scope();
    if (!scope) return false;
    // Recorded before the mode is changed below; afterwards the drive no longer reports the one it
    // was found in.
    scope->SetModeFound(found);
    int8_t required = 0;
    // If the drive is already in the right mode, or the code needs none, neither the power stage
    // nor the mode is touched.
    if (RequiredMode(s.applyTo, &required) && required != found) {
        // The mode changes only with the power stage off.
        if (Command([&] { return device_.DisableOperation(); }) != 0) {
            Fail("The drive could not be disabled to change the mode of operation");
            return false;
        }
        // Code 2 is the time-out and gets its own text; any other non-zero code counts as a write
        // error.
        switch (Command([&] { return device_.SetModeOfOperation({}, required, true); })) {
        case 0: break;
        case 2: Fail("Mode of operation time out - failed restore"); return false;
        default: Fail("Mode of operation write error! - failed restore"); return false;
        }
    }
    if (stop.stop_requested()) return false;
    struct Setup {
        const char* cell;
        int32_t value;
        const char* failure;
    };
    // Each entry carries the text for its own failure, so one loop can write either list and still
    // name the cell that was refused.
    std::vector<Setup> writes;
    if (s.applyTo == kVelocityProfile || s.applyTo == kPositionProfile) {
        writes = {{"ProfileAcceleration", s.acceleration, "Profile acceleration write error"},
                  {"ProfileDeceleration", s.deceleration, "Profile deceleration write error"},
                  {"ProfileMotionType", s.profileMotionType, "Velocity profile type write error"}};
    } else {
        writes = {{"TuningRegulatorCommand", s.applyTo, "'Apply to' write error"},
                  {"RefAmpiezza", s.amplitude, "Amplitude write error"}};
        if (s.writeFrequency)
            writes.push_back(
                {"RefFrequenza", s.frequency, s.stepReference ? "Duration time write error" : "Frequency write error"});
    }
    for (const Setup& w : writes) {
        // Asked before each write, so that an end, which joins this thread, waits for one write at
        // most.
        if (stop.stop_requested()) return false;
        if (WriteCell(w.cell, w.value) != 0) {
            Fail(strprintf("%s: %s", w.failure, device_.LastErrorText().c_str()));
            return false;
        }
    }
    return !stop.stop_requested();
}

bool CStimulusMovement::RunMotion(std::stop_token& stop, const StimulusStart& s) {
    const std::shared_ptr<CMotionScope> scope = run_.Scope();
    if (!scope) return false;
    if (s.applyTo == kPositionProfile) return s.repetitive ? RepeatedMoves(stop, s) : SingleMove(stop, s);
    if (s.applyTo == kVelocityProfile) {
        {
            std::lock_guard lock(run_.Mutex());
            // Set before the write: a write whose answer is lost may still have reached the drive,
            // and StopThread sends a stop value only when this flag is set.
            commanded_ = true;
        }
        if (WriteCell("TargetVelocity", s.targetVelocity) != 0) {
            Fail("Target velocity write error");
            return false;
        }
        if (stop.stop_requested()) return false;
        // Enabled after the target has been written. The other way round the motor would start
        // towards whatever target velocity the cell still held.
        if (const int code = Command([&] { return device_.EnableOperation(); }); code != 0) {
            Fail(EnableText(code));
            return false;
        }
        return true;
    }
    // The reference: from here on the end puts the selector back to 0.
    scope->SetReferenceWritten();
    {
        std::lock_guard lock(run_.Mutex());
        commanded_ = true;
    }
    if (WriteCell(CMotionScope::kReferenceCell, s.referenceCode) != 0) {
        Fail("Reference write error");
        return false;
    }
    return true;
}

bool CStimulusMovement::SingleMove(std::stop_token& stop, const StimulusStart& s) {
    if (s.writeProfileVelocity && WriteCell("ProfileVelocity", s.profileVelocity) != 0) {
        Fail("Profile velocity write error");
        return false;
    }
    if (WriteCell("TargetPosition", s.targetPosition) != 0) {
        Fail("Target position write error");
        return false;
    }
    if (stop.stop_requested()) return false;
    if (const int code = Command([&] { return device_.EnableOperation(); }); code != 0) {
        Fail(EnableText(code));
        return false;
    }
    if (stop.stop_requested()) return false;
    // An absolute move gives 0x0F | 0x10 | 0x20 = 0x3F, a relative one 0x7F.
    const uint32_t cw = kCwEnable | kCwNewSetpoint | kCwImmediate | (s.relative ? kCwRelative : 0);
    {
        std::lock_guard lock(run_.Mutex());
        commanded_ = true;
    }
    if (WriteCell("controlword", static_cast<int32_t>(cw)) != 0) {
        Fail("controlword write error");
        return false;
    }
    const uint64_t deadline = clock_.NowMs() + kSetpointAckMs;
    int failedReads = 0;
    for (;;) {
        uint32_t word = 0;
        if (ReadStatus(&word) != 0) {
            // The count starts again after each good read, so single lost answers are forgiven. A
            // failed read still goes on to the deadline check below.
            if (++failedReads >= kFailedReadsInARow) {
                Fail("statusword read error");
                return false;
            }
        } else {
            failedReads = 0;
            if (word & kStatusSetpointAck) break;
        }
        // Checked after the read, so an acknowledgement seen in the last round still counts.
        if (clock_.NowMs() >= deadline) {
            Fail("The drive did not acknowledge the set-point within 2 s");
            return false;
        }
        if (!run_.Pause(stop, kAckPollMs)) return false;
    }
    // Takes the new set-point bit back, 0x3F to 0x2F or 0x7F to 0x6F. In CiA 402 a set-point is
    // taken on the rising edge of this bit, so it has to fall before another one can be given.
    if (WriteCell("controlword", static_cast<int32_t>(cw & ~kCwNewSetpoint)) != 0) {
        Fail("controlword write error");
        return false;
    }
    return true;
}

uint32_t CStimulusMovement::MoveBoundMs(int32_t distance) const {
    uint32_t v = 0, a = 0, d = 0;
    // The values are read back from the drive, so the bound follows what it really uses. A failed
    // read or a zero, which would divide by zero, gives the fallback.
    if (device_.ReadValue("ProfileVelocity", &v) != 0 || device_.ReadValue("ProfileAcceleration", &a) != 0 ||
        device_.ReadValue("ProfileDeceleration", &d) != 0 || v == 0 || a == 0 || d == 0)
        return kTargetFallbackMs;
    // A trapezoid that never reaches its velocity is shorter than this.
    const double vel = v, seconds = std::fabs(static_cast<double>(distance)) / vel + vel / (2.0 * a) + vel / (2.0 * d);
    if (!std::isfinite(seconds) || seconds * 1000 > kTargetFallbackMs) return kTargetFallbackMs;
    return static_cast<uint32_t>(std::ceil(seconds * 1000)) + kTargetSlackMs;
}

bool CStimulusMovement::RepeatedMoves(std::stop_token& stop, const StimulusStart& s) {
    // Direction 1 runs backward each time, and 2 starts forward and flips the sign after each
    // move: a target of 500 gives +500, -500, +500.
    int32_t distance = s.direction == 1 ? -s.targetPosition : s.targetPosition;
    const bool alternate = s.direction == 2;
    const std::string suffix = kThreadSuffix;
    if (WriteCell("TargetPosition", distance) != 0) {
        Fail("TargetPosition write error" + suffix);
        return false;
    }
    if (stop.stop_requested()) return false;
    if (const int code = Command([&] { return device_.EnableOperation(); }); code != 0) {
        static const char* const texts[] = {
            "", "Communication error on motor enable operation", "Time out error; operation aborted - enable motor",
            "Not allowed operation - enable motor", "Activate hardware enable before continuing! - enable motor"};
        // Codes outside 1 to 4 get an empty text, without the suffix, so that PostError stays
        // silent for them.
        Fail(code >= 1 && code <= 4 ? texts[code] + suffix : std::string());
        return false;
    }
    const int32_t base = static_cast<int32_t>(kCwEnable | kCwRelative);
    {
        std::lock_guard lock(run_.Mutex());
        commanded_ = true;
    }
    // Sends 0x4F, with the set-point bit low, so that the 0x5F in the loop makes a rising edge on
    // the first move too.
    if (WriteCell("controlword", base) != 0) {
        Fail("controlword write error" + suffix);
        return false;
    }
    // Computed once for all moves: alternating changes the sign of the distance, and the bound
    // uses its absolute value.
    const uint32_t bound = MoveBoundMs(distance);
    while (!stop.stop_requested()) {
        if (WriteCell("controlword", base | static_cast<int32_t>(kCwNewSetpoint)) != 0) {
            Fail("controlword write error" + suffix);
            return false;
        }
        WriteCell("controlword", base);
        const uint64_t deadline = clock_.NowMs() + bound;
        int failedReads = 0;
        for (;;) {
            // The pause comes before the read, so the first status looked at is 500 ms younger
            // than the set-point.
            if (!run_.Pause(stop, kStatusPollMs)) return false;
            uint32_t word = 0;
            if (ReadStatus(&word) != 0) {
                if (++failedReads >= kFailedReadsInARow) {
                    Fail("statusword read error" + suffix);
                    return false;
                }
                continue;
            }
            failedReads = 0;
            // Tested before target reached: a drive that dropped out of operation could still show
            // that bit, and the loop would command the next move. A word of 0x0637 masked with
            // 0x6F gives 0x27 and passes.
            if ((word & kOperationEnableMask) != kOperationEnable) {
                Fail("The drive left Operation Enable during the movement" + suffix);
                return false;
            }
            if (word & kStatusTargetReached) break;
            if (clock_.NowMs() >= deadline) {
                Fail(strprintf("The target was not reached within %u ms", bound) + suffix);
                return false;
            }
        }
        if (s.delayMs > 0 && !run_.Pause(stop, s.delayMs)) return false;
        if (alternate) {
            distance = -distance;
            if (WriteCell("TargetPosition", distance) != 0) {
                Fail("Distance write error" + suffix);
                return false;
            }
        }
    }
    // The loop has no end of its own; this point is reached through a stop request, and StopThread
    // finishes the run.
    return false;
}

void CStimulusMovement::StopThread(std::stop_token stop, EndKind kind) {
    // The movement's worker goes first: nothing else commands the drive meanwhile.
    run_.StopAndJoinWorker();
    bool commanded = false;
    int32_t runningCode = 0;
    const std::shared_ptr<CMotionScope> scope = run_.Scope();
    {
        std::lock_guard lock(run_.Mutex());
        // Copied under the lock, which is then released: the communication below may take seconds,
        // and ErrorText or MotionCommanded would have to wait for it.
        commanded = commanded_;
        runningCode = runningCode_;
    }
    std::string text;
    const bool stopFirst = CMotionRun::StopsFirst(kind);
    // A kind that does not stop first, a run that commanded nothing or a scope already over skips
    // the stop value and goes straight to Finish.
    if (stopFirst && commanded && scope && !scope->Over()) {
        uint32_t display = 0;
        const bool known = device_.ReadValue(device_.m_modeCellName.c_str(), &display) == 0;
        const int8_t mode = static_cast<int8_t>(display);
        // The numbers match the mode codes: 3 velocity, 1 position, 0 reference. The run's own
        // code is the first choice; a mode read from the drive that is not the reference mode
        // overrules it, so a velocity run found in mode 1 gets the halt.
        int what = runningCode == kVelocityProfile ? 3 : runningCode == kPositionProfile ? 1 : 0;
        if (known && mode != kModeReference)
            what = mode == kModeProfilePosition ? 1 : mode == kModeProfileVelocity ? 3 : 0;
        if (what == 1)
            WriteCell("controlword", static_cast<int32_t>(kCwHalt | kCwEnable));
        else if (what == 3)
            WriteCell("TargetVelocity", 0);
        else
            WriteCell(CMotionScope::kReferenceCell, kReferenceStop);
        // Standstill: the drive reports its target reached.
        const auto wake = run_.WakeOnStop(stop);
        const uint64_t deadline = clock_.NowMs() + kStandstillMs;
        int failedReads = 0;
        for (;;) {
            // Waits before the first read, so that a target-reached bit left from before the stop
            // write is not taken at once for standstill. A stop request ends the wait early.
            if (!run_.Pause(stop, kStatusPollMs)) break;
            uint32_t word = 0;
            if (ReadStatus(&word) != 0) {
                if (++failedReads >= kFailedReadsInARow) {
                    text = "statusword read error";
                    break;
                }
            } else {
                failedReads = 0;
                // A drive out of Operation Enable drives the motor no more.
                if ((word & kOperationEnableMask) != kOperationEnable || (word & kStatusTargetReached)) break;
            }
            if (clock_.NowMs() >= deadline) {
                text = "Stop time out: drive disabled";
                break;
            }
        }
    }
    // Every path above leads here without an early return, because the run stays busy until it has
    // been finished.
    Finish(static_cast<int>(CMotionRun::ReasonOf(kind)), text);
}
