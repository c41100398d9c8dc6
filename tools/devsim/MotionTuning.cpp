// The drive's own tuning routines on the motor model: defaults, loop gains from the tuning options,
// the winding's resistance and inductances, the inertia from a torque step, the frequency response
// of the mechanics under white-noise torque, and the manual velocity movement. Each routine enables
// the drive itself where it moves, and ends its system-manager command with its status.
#include <algorithm>
#include <climits>
#include <cmath>
#include <complex>
#include <cstring>

#include "tools/devsim/Motion.h"
#include "tools/devsim/SystemManagerMachine.h"

namespace devsim {

namespace {

// Carries a tuning command from its start to its end on the motor model. EnableTuning ties command
// values to routines and installs the hook through which RoutineStartedLocked records a start.
// RoutineStepLocked then acts once per simulated step, before the model moves, and
// RoutineSampleLocked adds the resulting velocity afterwards. All progress sits in routine_, which
// FinishRoutineLocked clears before it reports to the system manager. Functions ending in Locked
// expect the simulator's lock to be held, while EnableTuning and the readouts take it themselves.
enum : int { kSwitchOnDisabled = 1, kOperationEnabled = 4 };
// The description's errors of a routine that cannot run or was cut short.
constexpr uint32_t kNoHardwareEnable = 40, kRoutineAborted = 41;
// 1500 is reported while the manual velocity routine is still running; 1307 is the status with
// which the resonance estimation ends.
constexpr uint16_t kReadyForReference = 1500, kEstimationDone = 1307;
// Compared with "TuningDirection"; any other value there means forward.
constexpr uint32_t kNegativeDirection = 192;
// The torque of the estimators when "Estimator_Torque" is 0, per mille of the current limit.
constexpr int64_t kDefaultEstimatorTorque = 50;
// Loop bandwidths of the dynamic responses (Hz) and the integral ratio of the stiffness choices.
constexpr double kResponseHz[] = {25, 50, 100, 200};
// Divisors of the bandwidth, so a higher stiffness choice gives a stronger integral part: at 50 Hz
// (314.16 rad/s) the choices 0, 1 and 2 give 39, 79 and 157.
constexpr double kStiffnessRatio[] = {8, 4, 2};
// The current step of the resistance estimation: this share of the current limit, for ten time
// constants, sampled a thousand times per time constant.
constexpr double kStepShare = 0.5;
// After ten time constants the current is within e^-10, about 0.005 %, of its final value, so the
// last sample can stand for the steady state.
constexpr int kStepTimeConstants = 10, kSamplesPerTimeConstant = 1000;

// The discrete Fourier transform X[k] = sum x[n] e^(-2 pi i k n / N) in place, for any length: split by
// its smallest factor each time (a prime length is summed directly).
void Transform(std::vector<std::complex<double>>& a) {
    // A transform of length 0 or 1 is its own input, which also ends the recursion.
    const size_t n = a.size();
    if (n < 2) return;
    size_t p = 2;
    while (p * p <= n && n % p != 0) ++p;
    // No divisor up to the square root means that n is prime: p becomes n, m becomes 1, and the
    // loops below are then the direct sum. For n = 12 the splits are 2, 2 and 3.
    if (n % p != 0) p = n;
    const size_t m = n / p;
    std::vector<std::vector<std::complex<double>>> parts(p, std::vector<std::complex<double>>(m));
    // Part r takes every p-th sample starting at r, so each part is an evenly spaced series of
    // length m that can be transformed by itself.
    for (size_t r = 0; r < p; ++r)
        for (size_t j = 0; j < m; ++j) parts[r][j] = a[j * p + r];
    if (m > 1)
        for (auto& part : parts) Transform(part);
    std::vector<std::complex<double>> twiddle(n);
    // One full turn of factors is enough for all products r * k, because the exponential repeats
    // after n; hence the modulo at its use.
    for (size_t t = 0; t < n; ++t) twiddle[t] = std::polar(1.0, -2 * M_PI * static_cast<double>(t) / n);
    for (size_t k = 0; k < n; ++k) {
        std::complex<double> sum = 0.0;
        // A part's transform repeats every m values. With n = 12 and p = 2, output 7 uses value 1
        // of each part and turns the second one by twiddle[7].
        for (size_t r = 0; r < p; ++r) sum += twiddle[(r * k) % n] * parts[r][k % m];
        a[k] = sum;
    }
}

}  // namespace

// Call it without the simulator's lock, since the lookups take it. Returns false, with nothing
// changed, when there is no system manager; commands that the description lacks are skipped and do
// not make it fail.
bool MotionEngine::EnableTuning(const TuningOptions& options) {
    SystemManagerMachine* manager = sim_.SystemManager();
    if (!manager) return false;
    const DescriptionFacts facts = sim_.Facts();
    using R = Routine;
    // Both inertia commands share one routine; extendedCommand_ later tells the long movement from
    // the short one.
    const std::pair<const char*, R> names[] = {
        {"SYS_CV_TN_FACTORY_LOOP_TUNING", R::Defaults},  {"SYS_CV_TN_FACTORY_LOOP", R::Loop},
        {"SYS_CV_TN_STIMATORE_RL", R::Resistance},       {"SYS_CV_TN_STIMATORE_J", R::Inertia},
        {"SYS_CV_TN_STIMATORE_B", R::Inertia},           {"SYS_CV_TN_STIMATORE_F", R::Resonance},
        {"SYS_CV_TN_MANUAL_VELOCITY", R::ManualVelocity}};
    std::map<uint32_t, Routine> routines;
    for (const auto& [name, kind] : names) {
        auto found = facts.commands.find(name);
        if (found == facts.commands.end()) continue;
        routines[found->second.value] = kind;
        SystemCommandScript script;
        // No duration is given because the routine decides when it is over and ends the command
        // through FinishRunning.
        script.durationMs = -1;
        script.routine = true;
        // The status the description waits for; the defaults, loop and inertia routines fetch it
        // through ScriptStatus when they succeed.
        script.finalStatus = static_cast<uint16_t>(found->second.waitStatus);
        manager->SetScript(found->second.value, script);
    }
    const uint32_t extended =
        facts.commands.count("SYS_CV_TN_STIMATORE_B") ? facts.commands.at("SYS_CV_TN_STIMATORE_B").value : 0;
    // The cells the routines read and write, resolved without the lock (a lookup takes it).
    std::map<std::string, Cell> cells;
    for (const char* name : {"Estimator_Torque",
                             "Estimator_Speed",
                             "TuningDirection",
                             "RefSpeedAmplitude",
                             "StimulusAcceleration",
                             "StimulusStepTime",
                             "TO_SpeedResponse",
                             "TO_Stiffness",
                             "TO_Filtro1",
                             "TO_Filtro2",
                             "TuningEndOption",
                             "TuningEndDeceleration",
                             "Estimated_Inertia",
                             "Estimated_Inertia_Reduction",
                             "Estimated_Resonance_Frequency",
                             "LoopConfiguration",
                             "KP_High_Position",
                             "KFF_Velocity",
                             "KP_High_Speed",
                             "KI_High_Speed",
                             "EstimatedResistance",
                             "EstimatedInductanceNominalPD",
                             "EstimatedInductanceNominalND",
                             "EstimatedInductancePeakPD",
                             "EstimatedInductancePeakND",
                             "EstimatedInductanceNominalPQ",
                             "EstimatedInductanceNominalNQ",
                             "EstimatedInductancePeakPQ",
                             "EstimatedInductancePeakNQ",
                             "Estimator_UploadF",
                             "Estimator_Sample",
                             "Estimator_Resolution"})
        cells[name] = Find(name);
    // Stays empty when the item has no address; the spectrum is then still computed and kept for
    // LastSpectrum, but not placed in a window.
    const std::optional<uint16_t> upload = sim_.ItemAddress("Estimator_UploadF");
    // The tables and cells change together under one lock, so a step cannot see new routines with
    // old cells. The returned 0 has no meaning.
    sim_.WithLock([&] {
        tuning_ = options;
        routines_ = routines;
        extendedCommand_ = extended;
        tuningCells_ = cells;
        uploadAddress_ = upload;
        estimatorTorque_ = cells["Estimator_Torque"];
        estimatorSpeed_ = cells["Estimator_Speed"];
        tuningDirection_ = cells["TuningDirection"];
        manualSpeed_ = cells["RefSpeedAmplitude"];
        manualAcceleration_ = cells["StimulusAcceleration"];
        manualTime_ = cells["StimulusStepTime"];
        return 0;
    });
    // Installed after routines_ is filled, because RoutineStartedLocked ignores a command it
    // cannot find there. The hook holds a bare pointer to this engine and must not be called once
    // the engine is gone.
    manager->SetRoutineHook([this](uint32_t command) { RoutineStartedLocked(command); });
    return true;
}

// Only records the start. The drive is not enabled and nothing moves until the next
// RoutineStepLocked, which sees started still false.
void MotionEngine::RoutineStartedLocked(uint32_t command) {
    auto found = routines_.find(command);
    if (found == routines_.end()) return;
    // A fresh record also drops the samples and flags of the previous run, so that no old data
    // enters the new estimate.
    routine_ = RoutineRun{};
    routine_.kind = found->second;
    routine_.command = command;
    routine_.startUs = timeUs_;
    routine_.extended = command == extendedCommand_;
    routine_.rng = tuning_.noiseSeed;
    AddLogLocked("routine start", command);
}

// An unknown name, or a call before EnableTuning, gives a default cell with present false.
MotionEngine::Cell MotionEngine::TuningCell(const std::string& name) const {
    auto found = tuningCells_.find(name);
    return found == tuningCells_.end() ? Cell{} : found->second;
}

uint32_t MotionEngine::RunningRoutine() const {
    return sim_.WithLock([&] { return routine_.kind == Routine::None ? 0u : routine_.command; });
}

// Returns a copy. It is empty before the first estimation and otherwise keeps the latest result,
// whichever routines run later.
std::vector<float> MotionEngine::LastSpectrum() const {
    return sim_.WithLock([&] { return spectrum_; });
}

// The one way out for every routine, successful or not. Callers must have stored their results and
// read what they need from routine_ first, because it is reset here.
void MotionEngine::FinishRoutineLocked(uint16_t status, uint32_t error, bool disable) {
    // Saved before the reset, since the log entry below still needs it.
    const uint32_t command = routine_.command;
    routine_ = RoutineRun{};
    if (disable) {
        // The drive machine and the engine's own copy of the state have to change together: the
        // rest of the current step reads state_.
        drive_.SetState(kSwitchOnDisabled);
        state_ = kSwitchOnDisabled;
    }
    if (SystemManagerMachine* manager = sim_.SystemManager()) manager->FinishRunning(status, error);
    // Success logs the command's value, failure the negated error, such as -41 for an aborted run.
    // The cast comes before the minus because negating the unsigned value would wrap to a large
    // positive number.
    AddLogLocked("routine end", error == 0 ? command : -static_cast<int64_t>(error));
}

// Writes the results of the two routines that only compute; the estimators write their own.
void MotionEngine::RoutineResultsLocked() {
    auto set = [&](const char* name, int64_t value) { Set(TuningCell(name), value); };
    if (routine_.kind == Routine::Defaults) {
        for (const auto& [name, value] :
             std::initializer_list<std::pair<const char*, int64_t>>{{"TO_SpeedResponse", 1},
                                                                    {"TO_Stiffness", 1},
                                                                    {"TO_Filtro1", 0},
                                                                    {"TO_Filtro2", 0},
                                                                    {"TuningEndOption", 0},
                                                                    {"TuningEndDeceleration", 0},
                                                                    {"TuningDirection", 0},
                                                                    {"Estimated_Inertia", 10},
                                                                    {"Estimated_Inertia_Reduction", 1000},
                                                                    {"Estimated_Resonance_Frequency", 0},
                                                                    {"Estimator_Torque", kDefaultEstimatorTorque},
                                                                    {"LoopConfiguration", 0},
                                                                    {"KP_High_Position", 300},
                                                                    {"KFF_Velocity", 100},
                                                                    {"KP_High_Speed", 126},
                                                                    {"KI_High_Speed", 150}})
            set(name, value);
    } else if (routine_.kind == Routine::Loop) {
        // The closed forms of the drive's loop calculation (README).
        const double ratio = std::max<int64_t>(Get(TuningCell("Estimated_Inertia")), 1) / 10.0;
        // "Estimated_Inertia" counts tenths of the rotor's inertia, the scale the inertia routine
        // writes: 10 is the rotor alone, 25 is two and a half times that. Values below 1 are
        // raised to 1, so the velocity gain cannot be computed from a zero or negative inertia.
        const double inertia = ratio * model_.Parameters().inertia;
        // The clamps here and below keep cell values inside the two tables they index.
        const int64_t response = std::clamp<int64_t>(Get(TuningCell("TO_SpeedResponse")), 0, 3);
        const int64_t stiffness = std::clamp<int64_t>(Get(TuningCell("TO_Stiffness")), 0, 2);
        // In rad/s. With the defaults, response 1 and stiffness 1, this is 314.16, which gives
        // "KI_High_Speed" 79 and "KP_High_Position" 785.
        const double bandwidth = 2 * M_PI * kResponseHz[response];
        set("KP_High_Speed", std::llround(1000 * bandwidth * inertia / model_.Parameters().torqueConstant));
        set("KI_High_Speed", std::llround(bandwidth / kStiffnessRatio[stiffness]));
        set("KP_High_Position", std::llround(10 * bandwidth / 4));
    }
}

void MotionEngine::EstimateResistanceLocked() {
    const MotorParameters& p = model_.Parameters();
    const double current = kStepShare * p.currentLimit;
    // Chosen so that the current settles at the intended share of the limit.
    const double voltage = p.resistance * current;
    // The drive applies a voltage step and measures: the final current gives R, the time to 63.2 %
    // of it the time constant.
    auto measure = [&](double inductance, double* resistance) {
        // The sample time scales with the winding, so fast and slow windings are resolved equally
        // well. With 2 mH and 0.5 ohm the time constant is 4 ms, a sample 4 µs and the whole
        // record 40 ms.
        const double tau = inductance / p.resistance;
        const double dt = tau / kSamplesPerTimeConstant;
        std::vector<double> samples;
        samples.reserve(kStepTimeConstants * kSamplesPerTimeConstant + 1);
        double i = 0;
        samples.push_back(0);
        for (int n = 0; n < kStepTimeConstants * kSamplesPerTimeConstant; ++n) {
            // Exact for a step held over the sample: what a drive's current sampling sees.
            i = voltage / p.resistance + (i - voltage / p.resistance) * std::exp(-dt / tau);
            samples.push_back(i);
        }
        *resistance = voltage / samples.back();
        const double mark = (1 - std::exp(-1.0)) * samples.back();
        // Finds the first sample at or above the mark and interpolates linearly between it and the
        // one before. The mark is taken from the last sample, slightly below the true final
        // current, so the crossing falls just before sample 1000, at about 999.9. Resistance times
        // that time is the inductance.
        for (size_t n = 1; n < samples.size(); ++n) {
            if (samples[n] < mark) continue;
            const double t = (n - 1 + (mark - samples[n - 1]) / (samples[n] - samples[n - 1])) * dt;
            return *resistance * t;
        }
        return 0.0;
    };
    double resistance = 0;
    const double ld = measure(p.inductanceD, &resistance);
    // Overwrites the resistance of the first measurement with the same value: the decay per sample
    // depends only on the ratio of dt to tau, which is equal for both axes.
    const double lq = measure(p.inductanceQ, &resistance);
    // Stored in milliohms. The inductances below count 0.01 mH, so 2 mH is written as 200.
    Set(TuningCell("EstimatedResistance"), std::llround(resistance * 1000));
    // 0.01 mH; the model's winding is linear, so nominal and peak, positive and negative agree.
    for (const char* name : {"EstimatedInductanceNominalPD", "EstimatedInductanceNominalND",
                             "EstimatedInductancePeakPD", "EstimatedInductancePeakND"})
        Set(TuningCell(name), std::llround(ld * 1e5));
    for (const char* name : {"EstimatedInductanceNominalPQ", "EstimatedInductanceNominalNQ",
                             "EstimatedInductancePeakPQ", "EstimatedInductancePeakNQ"})
        Set(TuningCell(name), std::llround(lq * 1e5));
}

// Needs one velocity for each torque sample, which RoutineSampleLocked provides. It divides the
// averaged cross spectrum by the torque's power spectrum, so velocity that is unrelated to the
// torque tends to average out.
void MotionEngine::EstimateSpectrumLocked() {
    const double dt = model_.StepSeconds();
    // The number of model steps in one second, which makes neighbouring bins of the transform 1 Hz
    // apart.
    const size_t segment = static_cast<size_t>(std::llround(1.0 / dt));
    // Welch's averaging: segments of one second, a quarter of a second apart.
    const size_t hop = segment / 4;
    // Only whole segments count. Two seconds of samples give (2 - 1) / 0.25 + 1 = 5 overlapping
    // segments; less than one second gives none, and the spectrum is then all zeros.
    const size_t segments = routine_.torque.size() >= segment ? (routine_.torque.size() - segment) / hop + 1 : 0;
    const uint32_t points = tuning_.points;
    const double resolution = tuning_.resolutionMilliHz / 1000.0;
    std::vector<std::complex<double>> cross(points);
    std::vector<double> power(points, 0.0);
    std::vector<double> window(segment);
    // A Hann window: it fades each segment in and out, so that its cut ends do not smear one
    // frequency over the others.
    for (size_t n = 0; n < segment; ++n) window[n] = 0.5 - 0.5 * std::cos(2 * M_PI * n / segment);
    // The drive's serving thread waits for this under the simulator's lock, so that it must stay short
    // in an unoptimised build too: points on the segment's own frequencies (whole multiples of one over
    // its length, as the 1 Hz grid of one-second segments) come from one fast transform of it, others
    // from a Goertzel recurrence each.
    std::vector<size_t> bins(points);
    bool onBins = true;
    // A single point off the grid sends all points to the recurrence. With one-second segments and
    // 0.5 Hz resolution, the second point at 1.5 Hz already does so.
    for (uint32_t i = 0; i < points && onBins; ++i) {
        const double k = (1.0 + i * resolution) * static_cast<double>(segment) * dt;
        // The modulo keeps the index inside the segment, where the transform's values repeat, and
        // its lower bound of 1 avoids a division by zero.
        bins[i] = static_cast<size_t>(std::llround(k)) % std::max<size_t>(segment, 1);
        onBins = std::fabs(k - std::round(k)) < 1e-6;
    }
    std::vector<double> torque(segment), velocity(segment);
    std::vector<std::complex<double>> torqueBins(segment), velocityBins(segment);
    for (size_t s = 0; s < segments; ++s) {
        for (size_t n = 0; n < segment; ++n) {
            torque[n] = window[n] * routine_.torque[s * hop + n];
            velocity[n] = window[n] * routine_.velocity[s * hop + n];
        }
        if (onBins) {
            std::copy(torque.begin(), torque.end(), torqueBins.begin());
            std::copy(velocity.begin(), velocity.end(), velocityBins.begin());
            Transform(torqueBins);
            Transform(velocityBins);
            for (uint32_t i = 0; i < points; ++i) {
                // Sums over the segments are enough here: the number of segments and the window's
                // scale appear in both cross and power and cancel in the division.
                cross[i] += std::conj(torqueBins[bins[i]]) * velocityBins[bins[i]];
                power[i] += std::norm(torqueBins[bins[i]]);
            }
            continue;
        }
        for (uint32_t i = 0; i < points; ++i) {
            const double f = 1.0 + i * resolution;
            const double w = 2 * M_PI * f * dt;
            // The recurrence needs this one cosine per frequency and two stored values per signal,
            // so a point costs one pass over the segment.
            const double c = 2 * std::cos(w);
            double t1 = 0, t2 = 0, v1 = 0, v2 = 0;
            for (size_t n = 0; n < segment; ++n) {
                const double t0 = torque[n] + c * t1 - t2;
                const double v0 = velocity[n] + c * v1 - v2;
                t2 = t1;
                t1 = t0;
                v2 = v1;
                v1 = v0;
            }
            // Both transforms carry the same phase of the segment's last sample, which the cross and
            // power spectra cancel.
            const std::complex<double> back = std::polar(1.0, -w);
            const std::complex<double> t = t1 - back * t2, v = v1 - back * v2;
            cross[i] += std::conj(t) * v;
            power[i] += std::norm(t);
        }
    }
    // The acceleration per torque, relative to the rotor alone: 1 / (total inertia ratio) at low
    // frequencies, its peak at the resonance of rotor and load.
    spectrum_.assign(points, 0.0f);
    uint32_t peak = 0;
    for (uint32_t i = 0; i < points; ++i) {
        const double f = 1.0 + i * resolution;
        // A point without torque power reads 0 instead of dividing by zero; this also covers a run
        // too short for one segment.
        const double h = power[i] > 0 ? std::abs(cross[i] / power[i]) : 0.0;
        // Multiplying by the angular frequency turns velocity per torque into acceleration per
        // torque, and the rotor's inertia makes it a plain ratio. A rigid load four times the
        // rotor's inertia would read about 1 / 5 = 0.2.
        spectrum_[i] = static_cast<float>(h * 2 * M_PI * f * model_.Parameters().inertia);
        // The strict comparison keeps the lowest frequency when several points are equally high.
        if (spectrum_[i] > spectrum_[peak]) peak = i;
    }
    // The window receives the raw 4-byte floats in the host's byte order, 4000 bytes for 1000
    // points.
    std::vector<uint8_t> bytes(points * sizeof(float));
    std::memcpy(bytes.data(), spectrum_.data(), bytes.size());
    if (uploadAddress_) sim_.SetWindowBytesLocked(*uploadAddress_, std::move(bytes));
    // A faked count changes only this cell; the uploaded spectrum keeps its true length.
    Set(TuningCell("Estimator_Sample"), tuning_.reportedPoints ? tuning_.reportedPoints : points);
    Set(TuningCell("Estimator_Resolution"), tuning_.resolutionMilliHz);
    // Converts the index back to a frequency and rounds to whole hertz: index 149 at 1 Hz
    // resolution is 150 Hz.
    Set(TuningCell("Estimated_Resonance_Frequency"), std::llround(1.0 + peak * resolution));
}

// Any code but 0 starts the timed velocity movement or restarts it with the cells' present values;
// 0 ends it early, using the profile's deceleration.
void MotionEngine::ManualReferenceLocked(int64_t code) {
    if (code == 0) {
        routine_.manualActive = false;
        StopLocked(profileD_);
        return;
    }
    const double k = IncToRad();
    routine_.manualActive = true;
    // The cast to 32 bits restores the sign if the cell is read as unsigned: 4294966296 becomes
    // -1000.
    routine_.manualSpeed = static_cast<int32_t>(Get(manualSpeed_)) * k * VelocitySign();
    const int64_t acceleration = Get(manualAcceleration_);
    // Zero or a negative value means that the profile's acceleration applies.
    routine_.manualAcceleration = acceleration > 0 ? acceleration * k : profileA_;
    const int64_t time = Get(manualTime_);
    // The cell counts milliseconds. The lower bound of 1 is applied before the unsigned cast, so
    // that a negative time cannot turn into an enormous one.
    routine_.manualEndUs = timeUs_ + static_cast<uint64_t>(std::max<int64_t>(time, 1)) * 1000;
    // Outside the position loop the profile may not match the rotor, so it is first set to the
    // actual position. Otherwise the ramp would start with a jump. If the loop is already closed,
    // the ramp continues from the profile's present velocity.
    if (model_.Mode() != LoopMode::Position) profile_.Hold(model_.Position());
    profile_.RampTo(profile_.Position(), profile_.Velocity(), routine_.manualSpeed, routine_.manualAcceleration,
                    routine_.manualAcceleration);
    phase_ = Phase::Profile;
    StartMoveLocked();
}

// True means that *loop and commandCurrent are set for this step, which happens only while the
// inertia and resonance routines drive a current. On false, *loop is left untouched, even though a
// routine may be running or may just have ended.
bool MotionEngine::RoutineStepLocked(LoopMode* loop) {
    if (routine_.kind == Routine::None) return false;
    const uint64_t elapsedUs = timeUs_ - routine_.startUs;
    // These routines need an enabled drive and are aborted without it; the defaults and loop
    // calculations also run on a disabled one.
    const bool moving = routine_.kind == Routine::Resistance || routine_.kind == Routine::Inertia ||
                        routine_.kind == Routine::Resonance || routine_.kind == Routine::ManualVelocity;
    const bool on = state_ == kOperationEnabled && hardwareEnable_;
    SystemManagerMachine* manager = sim_.SystemManager();
    // The first step only prepares. It must come before the check for a disabled drive below,
    // which would otherwise abort a routine before it had enabled the drive.
    if (!routine_.started) {
        routine_.started = true;
        if (moving) {
            if (!hardwareEnable_) {
                FinishRoutineLocked(0, kNoHardwareEnable, false);
                return false;
            }
            // The routine enables the drive itself.
            if (state_ != kOperationEnabled) {
                drive_.SetState(kOperationEnabled);
                state_ = kOperationEnabled;
            }
            // The inertia routine measures its travel from here.
            routine_.origin = model_.Position();
            // A move for the motion faults (the hardware enable dropping, the link vanishing).
            StartMoveLocked();
            routine_.negative = Get(tuningDirection_) == kNegativeDirection;
            int64_t torque = static_cast<int64_t>(Get(estimatorTorque_));
            if (torque <= 0) torque = kDefaultEstimatorTorque;
            // Per mille of the current limit: 50 with a limit of 10 A gives 0.5 A.
            routine_.currentA = torque / 1000.0 * model_.Parameters().currentLimit;
        }
        return false;
    }
    if (moving && !on) {
        // Disabled under the routine (controlword 0, the hardware enable gone).
        FinishRoutineLocked(0, kRoutineAborted, false);
        return false;
    }
    const uint64_t ms = elapsedUs / 1000;
    switch (routine_.kind) {
    case Routine::Defaults:
    case Routine::Loop: {
        const int limit = routine_.kind == Routine::Defaults ? tuning_.defaultsMs : tuning_.loopMs;
        if (ms < static_cast<uint64_t>(limit)) return false;
        RoutineResultsLocked();
        // Read before FinishRoutineLocked, which clears the command along with the rest of the
        // record.
        const uint16_t done = manager ? manager->ScriptStatus(routine_.command) : 0;
        FinishRoutineLocked(done, 0, false);
        return false;
    }
    case Routine::Resistance:
        // The rotor stays where it is while the current steps.
        if (ms < static_cast<uint64_t>(tuning_.rlMs)) return false;
        EstimateResistanceLocked();
        // Success is status 0 with error 0, and this is the one routine that leaves the drive
        // disabled.
        FinishRoutineLocked(0, 0, true);
        return false;
    case Routine::Inertia: {
        const double direction = routine_.negative ? -1 : 1;
        // The extended command turns the shaft ten times (62.8 rad), the other a quarter turn
        // (1.57 rad).
        const double distance = routine_.extended ? 10 * 2 * M_PI : M_PI / 2;
        // Multiplying by the direction makes travel and velocity positive for both directions, so
        // the checks below need no second case.
        const double travelled = direction * (model_.Position() - routine_.origin);
        const double t = elapsedUs * 1e-6;
        if (!routine_.decelerating) {
            // A least-squares slope of the velocity over the acceleration: the rotor's swing against
            // the load averages out.
            routine_.torque.push_back(t);
            routine_.velocity.push_back(direction * model_.Velocity());
            // The current reverses at half the distance. An equal opposite torque then takes about
            // as far to stop the rotor, so it comes to rest near the full distance.
            if (travelled >= distance / 2) routine_.decelerating = true;
        }
        const bool stopped = routine_.decelerating && direction * model_.Velocity() <= 0;
        if (stopped || ms >= static_cast<uint64_t>(tuning_.inertiaLimitMs)) {
            const size_t n = routine_.torque.size();
            double st = 0, sv = 0, stt = 0, stv = 0;
            for (size_t i = 0; i < n; ++i) {
                st += routine_.torque[i];
                sv += routine_.velocity[i];
                stt += routine_.torque[i] * routine_.torque[i];
                stv += routine_.torque[i] * routine_.velocity[i];
            }
            // Zero when all sample times are equal, as with a single sample; the slope is then
            // taken as 0 and the run is aborted.
            const double denominator = n * stt - st * st;
            const double acceleration = denominator > 0 ? (n * stv - st * sv) / denominator : 0;
            // A run that hits the time limit before stopping, or shows no acceleration, leaves
            // "Estimated_Inertia" as it was.
            if (!stopped || acceleration <= 0) {
                FinishRoutineLocked(0, kRoutineAborted, false);
                return false;
            }
            // Torque divided by acceleration. For example 0.5 A at 0.1 N·m/A and 500 rad/s² give
            // 0.0001 kg·m²; with a rotor of 0.00005 the ratio is 2, stored as 20.
            const double inertia = routine_.currentA * model_.Parameters().torqueConstant / acceleration;
            Set(TuningCell("Estimated_Inertia"), std::llround(inertia / model_.Parameters().inertia * 10));
            // The drive stays enabled after this routine, so the profile must hold the place where
            // the rotor stopped, not an older target.
            profile_.Hold(model_.Position());
            FinishRoutineLocked(manager ? manager->ScriptStatus(routine_.command) : 0, 0, false);
            return false;
        }
        *loop = LoopMode::Current;
        routine_.commandCurrent = direction * (routine_.decelerating ? -routine_.currentA : routine_.currentA);
        return true;
    }
    case Routine::Resonance: {
        if (ms < static_cast<uint64_t>(tuning_.noiseMs)) {
            // xorshift: the same noise on every run of a scenario.
            uint64_t& x = routine_.rng;
            // The seed must not be 0: this generator would then stay at 0 and the noise would be a
            // constant.
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            // The top 53 bits fill a double exactly and give a value from -1 up to, but not
            // including, 1, so the current stays within the estimator's limit.
            const double u = static_cast<double>(x >> 11) / static_cast<double>(1ull << 53) * 2 - 1;
            const double current = u * routine_.currentA;
            routine_.torque.push_back(current * model_.Parameters().torqueConstant);
            // The velocity this torque produces, one step later: the model steps after this.
            *loop = LoopMode::Current;
            routine_.commandCurrent = current;
            return true;
        }
        // The flag lets the costly estimate run once. With noEstimationStatus set the routine
        // stays active afterwards, and later steps must not compute it again.
        if (!routine_.computed) {
            routine_.computed = true;
            EstimateSpectrumLocked();
            profile_.Hold(model_.Position());
            if (tuning_.noEstimationStatus) return false;
            FinishRoutineLocked(kEstimationDone, 0, false);
        }
        return false;
    }
    case Routine::ManualVelocity:
        // Repeated on each step once the delay has passed; a negative delay suppresses it. This
        // case never ends the routine itself: that comes from the check for a disabled drive
        // above.
        if (tuning_.readyDelayMs >= 0 && ms >= static_cast<uint64_t>(tuning_.readyDelayMs) && manager)
            manager->SetRunningStatus(kReadyForReference);
        // When the time is up the speed ramps down at the movement's own acceleration.
        // "RefSelector" returns to 0 as this ramp begins, not when the motor has stopped.
        if (routine_.manualActive && timeUs_ >= routine_.manualEndUs) {
            routine_.manualActive = false;
            StopLocked(routine_.manualAcceleration);
            if (!tuning_.keepReference) {
                Set(refSelector_, 0);
                AddLogLocked("reference end", 0);
            }
        }
        return false;
    case Routine::None: break;
    }
    return false;
}

void MotionEngine::RoutineSampleLocked() {
    // Adds a velocity only when the current step added a torque, which keeps both lists paired
    // index by index. The inertia routine fills its lists itself and is left out here.
    if (routine_.kind == Routine::Resonance && !routine_.computed && routine_.velocity.size() < routine_.torque.size())
        routine_.velocity.push_back(model_.Velocity());
}

}  // namespace devsim
