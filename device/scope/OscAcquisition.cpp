/*
 * Runs oscilloscope acquisitions as a state machine that Step moves on a little with each call.
 * Arm configures the drive, Poll waits for the recorded data, StartUpload and CollectUpload fetch
 * one buffer per slot, and Finish publishes the result. Callers steer it through scopeRequest,
 * while scopeState holds the state taken over. Results grow in pending_ and are copied to
 * published_ under lock_, from where ApplySnapshot carries them into a caller's variables. The
 * upload's outcome arrives separately through UploadProgress. Unless single shot is set, the
 * machine arms itself again after each record.
 */
#include "device/scope/OscAcquisition.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "comm/TransferCodes.h"
#include "device/tesk/Tesk.h"
#include "platform/StrPrintf.h"

namespace {

constexpr const char* kLoggerScanTime = "Logger_Scan_Time";
constexpr const char* kTriggerStatus = "Trigger_Status";
constexpr const char* kMaxBuffer = "MaxBufferDimension";
constexpr const char* kPrescaler = "Prescaler_buffer";
constexpr const char* kPretrigger = "Pretrigger_Value";
constexpr size_t kErrorRoom = 500;

}  // namespace

COscAcquisition::COscAcquisition(CTesk& device, osc_vars& vars, platform::Clock& clock)
    : device_(device), vars_(vars), clock_(clock) {}

COscAcquisition::~COscAcquisition() {
    // The upload thread writes into raw_: it ends before they go.
    if (uploading_) device_.StopUploadThread();
}

// Both values are also read under this lock by Post and StartUpload, so receiver and window change
// together. A window set during an upload counts from the next StartUpload on.
void COscAcquisition::SetSheet(Notify notify, platform::WindowHandle uploadWindow) {
    std::lock_guard guard(lock_);
    notify_ = std::move(notify);
    uploadWindow_ = uploadWindow;
}

std::string COscAcquisition::ThreadError() const {
    std::lock_guard guard(lock_);
    return threadError_;
}

COscAcquisition::Snapshot COscAcquisition::TakeSnapshot() const {
    std::lock_guard guard(lock_);
    return published_;
}

// Works on its own copy, so the lock is not held while the traces are filled. uploadOk is indexed
// by slot, but acquired and values by channel: if slot 0 shows channel 2, uploadOk[0] goes with
// values[2]. The returned sequence grows by one per finished record, which lets a caller tell a
// new record from one already applied.
uint64_t COscAcquisition::ApplySnapshot(osc_vars& vars) const {
    const Snapshot s = TakeSnapshot();
    vars.pointsPerChannel = s.pointsPerChannel;
    vars.loggerScanTime = s.loggerScanTime;
    vars.prescaler = s.prescaler;
    vars.preTriggerMs = s.preTriggerMs;
    vars.postTriggerMs = s.postTriggerMs;
    for (int slot = 0; slot < s.channelCount && slot < osc_vars::kChannels; ++slot)
        vars.uploadOk[slot] = s.uploadOk[slot];
    for (int slot = 0; slot < s.channelCount && slot < osc_vars::kChannels; ++slot) {
        const int channel = s.slotChannel[slot];
        if (channel < 0 || channel >= osc_vars::kChannels || !s.acquired[channel]) continue;
        // A failed upload of a single shot keeps the channel's previous values.
        if (s.values[channel].empty() && !s.uploadOk[slot]) continue;
        static_cast<CGraphValuesList*>(vars.channelTrace[channel].m_values.get())->Assign(s.values[channel]);
    }
    // Comes last, after the points and times it follows from have been replaced.
    vars.SetTimeAxis();
    return s.sequence;
}

// The receiver is copied under the lock and called outside it, so it may itself call SetSheet,
// TakeSnapshot or ThreadError without waiting for a lock its own thread holds.
void COscAcquisition::Post(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) {
    Notify notify;
    {
        std::lock_guard guard(lock_);
        notify = notify_;
    }
    if (notify) notify(message, wParam, lParam);
}

// Only records the text and asks for the stop; the next Step writes the stop to the drive and
// posts the new state. The text stays readable until the next arming clears it.
void COscAcquisition::Fail(const std::string& text) {
    {
        std::lock_guard guard(lock_);
        threadError_ = text;
    }
    // The error is in place before the stopped state reports it.
    scopeRequest = kStopped;
}

// Hands the outcome to CollectUpload: 0 is still open, 1 completed, 2 failed. Other codes leave it
// unchanged.
void COscAcquisition::UploadProgress(platform::WPARAM code) {
    if (code == kUploadCompleted)
        vars_.uploadResult = 1;
    else if (code == kUploadFailed)
        vars_.uploadResult = 2;
}

// The values are held in uint32_t variables, so only sizes from 1 to 4 bytes are accepted. A cell
// reported with 8 bytes, or one whose query fails, gets the fallback instead of overrunning the
// variable.
int COscAcquisition::CellSize(const char* cell, int fallback) {
    uint32_t size = 0;
    if (device_.GetCellInfo(cell, nullptr, &size, nullptr) == 0 && size >= 1 && size <= 4)
        return static_cast<int>(size);
    return fallback;
}

// slot_ holds the position in the sequence: -1 is waiting to arm, 0 is waiting for data or
// uploading the first buffer, higher values are the following buffers. One call does one stage,
// and stages that have to wait return and are tried again by the next call.
void COscAcquisition::Step() {
    if (threadEnding_) {
        if (uploading_) CollectUpload();
        return;
    }
    const uint32_t request = scopeRequest.load();
    if (request != scopeState.load()) {
        // An arm request restarts the sequence even in the middle of a record.
        if (request == kArm) slot_ = -1;
        uint32_t taken = request;
        if (request == kStopped) {
            uint32_t zero = kLoggerStop;
            device_.WriteValue(kTriggerStatus, zero);
            // Read again because another request may have come in while the stop was being
            // written; the state posted is then the newer one.
            taken = scopeRequest.load();
        }
        scopeState = taken;
        Post(kStateMessage, taken, 0);
    }
    const uint32_t state = scopeState.load();
    if (state != kArm && state != kRunning) {
        acquisitionActive = false;
        return;
    }
    acquisitionActive = true;
    if (slot_ == -1) {
        // The buffers of a stopped upload stay until its thread has ended.
        CMain* core = device_.CommWindow() ? device_.CommWindow()->Core() : nullptr;
        // Arm resizes the raw buffers, which would pull the memory away from an upload thread
        // still writing to it.
        if (core && core->UploadRunning()) return;
        {
            std::lock_guard guard(lock_);
            threadError_.clear();
        }
        Arm();
    } else if (slot_ >= setup_.channelCount) {
        Finish();
    } else if (uploading_) {
        // Tested before slot 0, because the first buffer's upload runs with slot_ still at 0; in
        // the other order the drive would be polled and the same upload started again.
        CollectUpload();
    } else if (slot_ == 0) {
        Poll();
    } else {
        // Poll has already seen the data ready for slot 0, and the other buffers belong to the
        // same record, so they need no polling.
        StartUpload();
    }
}

// Configures the drive in a fixed order: channel codes first, then the trigger mode, then the
// buffer sizes from which the number of points and the times follow. Any failing step ends in Fail
// and leaves slot_ at -1, so nothing is polled or uploaded.
void COscAcquisition::Arm() {
    // The channel setup is taken here, so a change while acquiring waits for the next arming.
    setup_ = Setup{};
    setup_.channelCount = std::min(vars_.channelCount, osc_vars::kChannels);
    setup_.slotChannel = vars_.slotChannel;
    for (int slot = 0; slot < setup_.channelCount; ++slot)
        if (const ComboChannelsTypes* v = vars_.GetSlotVariable(slot)) {
            setup_.variable[slot] = *v;
            setup_.hasVariable[slot] = true;
        }
    setup_.triggerMode = vars_.triggerMode;
    setup_.singleShot = vars_.singleShot;

    // The queued items keep the addresses of these locals until ExecuteDefaultGroup has run, so
    // they must not go out of scope or move before that.
    std::array<uint32_t, osc_vars::kChannels> codes{};
    std::array<int, osc_vars::kChannels> writeResult{};
    int scanResult = 0;
    uint32_t scan = 0;
    device_.ClearDefaultGroup();
    for (int slot = 0; slot < setup_.channelCount; ++slot) {
        const std::string cell = strprintf("Indir_canale_%d", slot + 1);
        if (!setup_.hasVariable[slot]) {
            // A slot without a variable has nothing to sample: it is refused, nothing is written.
            device_.ClearDefaultGroup();
            Fail(strprintf("Indir_canale_%d write error", slot + 1));
            return;
        }
        codes[slot] = static_cast<uint32_t>(setup_.variable[slot].Code);
        device_.AddWriteItem(cell.c_str(), &codes[slot], CellSize(cell.c_str(), 4), &writeResult[slot]);
    }
    device_.AddReadItem(kLoggerScanTime, &scan, CellSize(kLoggerScanTime, 2), &scanResult);
    if (device_.ExecuteDefaultGroup() != 0) return Fail("Communication error");
    // The group can succeed as a whole while a single item fails, so each item's own result is
    // tested as well.
    for (int slot = 0; slot < setup_.channelCount; ++slot)
        if (writeResult[slot] != 0) return Fail(strprintf("Indir_canale_%d write error", slot + 1));
    if (scanResult != 0) return Fail("Logger_Scan_Time read error");
    loggerScanTime_ = static_cast<int32_t>(scan);

    // A trigger mode other than "Auto" or "Normal" writes the stop value.
    uint32_t mode = kLoggerStop;
    if (setup_.triggerMode == "Auto") {
        mode = kLoggerAuto;
        vars_.autoStartTime = clock_.NowMs();
    } else if (setup_.triggerMode == "Normal") {
        mode = kLoggerNormal;
    }
    // Written after the channel codes, so the recording starts with the channels just chosen.
    if (device_.WriteValue(kTriggerStatus, mode) != 0) return Fail("Trigger_Status write error");

    uint32_t maxBuffer = 0, prescaler = kDefaultPrescaler, pretrigger = kDefaultPretrigger;
    int maxResult = 0, prescalerResult = 0, pretriggerResult = 0;
    device_.ClearDefaultGroup();
    device_.AddReadItem(kMaxBuffer, &maxBuffer, CellSize(kMaxBuffer, 2), &maxResult);
    device_.AddReadItem(kPrescaler, &prescaler, CellSize(kPrescaler, 2), &prescalerResult);
    device_.AddReadItem(kPretrigger, &pretrigger, CellSize(kPretrigger, 2), &pretriggerResult);
    if (device_.ExecuteDefaultGroup() != 0) return Fail("Communication error");
    if (maxResult != 0) return Fail("MaxBufferDimension read error");
    // Prescaler and pre-trigger have defaults, set again here in case the failed read changed the
    // variable. The buffer size has none, since the upload length depends on it.
    if (prescalerResult != 0) prescaler = kDefaultPrescaler;
    if (pretriggerResult != 0) pretrigger = kDefaultPretrigger;
    prescaler_ = static_cast<int32_t>(prescaler);

    const int count = setup_.channelCount;
    // Three channels share the buffer as four would. With a maximum of 4096, one channel gets 4096
    // points, two get 2048 each and three get 1024 each. No channels gives 0 without a division.
    points_ = count < 1 ? 0 : static_cast<int32_t>(maxBuffer) / (count == 3 ? 4 : count);
    if (count >= 1 && points_ < 1) return Fail("MaxBufferDimension too small");
    // Each sample is uploaded as four bytes, the size of one raw_ element.
    uploadBytes_ = static_cast<uint32_t>(points_) * 4;
    for (int slot = 0; slot < osc_vars::kChannels; ++slot) {
        if (slot < count)
            raw_[slot].assign(static_cast<size_t>(points_), 0);
        else
            std::vector<uint32_t>().swap(raw_[slot]);
    }

    const double n = points_ < 1 ? kDefaultPoints : points_;
    // t is the number of milliseconds per percent of the record, with the scan time taken as
    // microseconds. Scan time 100, prescaler 2 and 1000 points give t = 2; a pre-trigger of 25
    // percent then makes 50 ms before and 150 ms after the trigger.
    const double t = static_cast<double>(loggerScanTime_) * prescaler * n / 100000.0;
    preMs_ = static_cast<uint32_t>(pretrigger * t);
    postMs_ = static_cast<uint32_t>((100.0 - pretrigger) * t);

    // Starting from an empty snapshot clears the acquired marks of the previous record.
    pending_ = Snapshot{};
    pending_.channelCount = count;
    pending_.pointsPerChannel = points_;
    pending_.slotChannel = setup_.slotChannel;
    pending_.preTriggerMs = preMs_;
    pending_.postTriggerMs = postMs_;
    pending_.loggerScanTime = loggerScanTime_;
    pending_.prescaler = prescaler_;

    // Both are set, so the next Step sees no difference between request and state and does not
    // post the change again.
    scopeState = kRunning;
    scopeRequest = kRunning;
    if (setup_.triggerMode == "Auto") {
        triggerStatus_ = 2;
        Post(kStateMessage, kAcquiring, static_cast<platform::LPARAM>(preMs_ + postMs_));
    } else if (setup_.triggerMode == "Normal") {
        // Poll tests for this 1 to tell when the pre-trigger part is filled and the wait for the
        // trigger begins.
        triggerStatus_ = 1;
        if (preMs_ > kPreTriggerShownMs)
            Post(kStateMessage, kPreTriggerFilling, static_cast<platform::LPARAM>(preMs_));
        else
            Post(kStateMessage, kWaitingTrigger, 0);
    }
    timing_ = true;
    timingStart_ = clock_.NowMs();
    slot_ = 0;
    uploading_ = false;
    // Without channels there is nothing to wait for, so an empty record is published at once.
    if (count == 0) Finish();
}

// Ready data starts the first upload within the same call. Otherwise an unchanged status reports
// the elapsed time, and a change to triggered restarts the clock for the part after the trigger.
// Any other change is only remembered.
void COscAcquisition::Poll() {
    uint32_t status = 0;
    if (device_.ReadValue(kTriggerStatus, &status) != 0) return Fail("Trigger_Status read error, waiting data");
    const int32_t previous = triggerStatus_;
    triggerStatus_ = static_cast<int32_t>(status);
    if (status == kLoggerReady) {
        timing_ = false;
        StartUpload();
        return;
    }
    if (triggerStatus_ == previous) {
        if (!timing_) return;
        const uint64_t elapsed = clock_.NowMs() - timingStart_;
        // Posted once, as timing_ then ends. With preMs_ at 500, a poll at 480 ms reports
        // progress, one at 510 ms reports waiting, and later polls stay silent until the status
        // changes.
        if (previous == 1 && elapsed > preMs_) {
            Post(kStateMessage, kWaitingTrigger, 0);
            timing_ = false;
        } else {
            Post(kStateMessage, kProgressTick, static_cast<platform::LPARAM>(elapsed));
        }
    } else if (triggerStatus_ == static_cast<int32_t>(kLoggerTriggered)) {
        Post(kStateMessage, kAcquiring, static_cast<platform::LPARAM>(postMs_));
        timing_ = true;
        timingStart_ = clock_.NowMs();
    }
}

// Cyclic reads stay paused from here until CollectUpload ends the upload, or until the failure
// branch below resumes them. On success the upload thread writes into raw_[slot], which must not
// be resized while it runs.
bool COscAcquisition::StartUpload() {
    const int slot = slot_;
    // With two channels the second one is read from Buffer_3; otherwise the buffer number is the
    // slot plus one.
    const int bufferNumber = setup_.channelCount == 2 && slot == 1 ? 3 : slot + 1;
    if (raw_[slot].size() != static_cast<size_t>(points_)) raw_[slot].assign(static_cast<size_t>(points_), 0);
    device_.PauseCyclicReads();
    // Reset before the upload starts, because its outcome can arrive as soon as the thread runs
    // and would otherwise be wiped out.
    vars_.uploadResult = 0;
    platform::WindowHandle window;
    {
        std::lock_guard guard(lock_);
        window = uploadWindow_;
    }
    CMain* core = device_.CommWindow() ? device_.CommWindow()->Core() : nullptr;
    const std::string name = strprintf("Buffer_%d", bufferNumber);
    const int result = core ? core->StartDomainUpload(name.c_str(), raw_[slot].data(), window, uploadBytes_) : -1;
    if (result != 0) {
        char text[kErrorRoom] = {};
        device_.GetLastErrorText(text, sizeof text);
        device_.ResumeCyclicReads();
        Fail(strprintf("upload starting error = %d: %s", result, text));
        return false;
    }
    uploading_ = true;
    // 0 means that no silence is being timed yet.
    uploadSilentSince_ = 0;
    return true;
}

// Returns without a change while the upload is open, so Step calls it again. Once the outcome is
// known, or the thread has been silent too long, the slot is closed and the next one can start.
void COscAcquisition::CollectUpload() {
    uint16_t result = vars_.uploadResult.load();
    if (result == 0) {
        if (threadEnding_ || scopeRequest.load() == kStopped) {
            device_.StopUploadThread();
            uploading_ = false;
            scopeRequest = kStopped;
            device_.ResumeCyclicReads();
            return;
        }
        CMain* core = device_.CommWindow() ? device_.CommWindow()->Core() : nullptr;
        if (core && core->UploadRunning()) return;
        // The upload thread ended; its last word may still be on its way to the receiver.
        const uint64_t now = clock_.NowMs();
        // The waiting time starts at the first call that finds the thread ended without an
        // outcome. When kUploadSilenceMs has passed, the upload counts as failed, so a lost
        // message cannot hold up the acquisition for good.
        if (uploadSilentSince_ == 0) uploadSilentSince_ = now;
        if (now - uploadSilentSince_ < kUploadSilenceMs) return;
        result = 2;
    }
    uploading_ = false;
    device_.ResumeCyclicReads();
    const int slot = slot_;
    const int channel = setup_.slotChannel[slot];
    // Set for failed uploads too, so that ApplySnapshot looks at the channel and decides by
    // uploadOk and values.
    pending_.acquired[channel] = true;
    if (result == 1) {
        pending_.uploadOk[slot] = true;
        ConvertChannelBuffer(slot);
    } else if (setup_.singleShot) {
        // The channel keeps its previous values, marked failed.
        pending_.uploadOk[slot] = false;
        pending_.values[channel].clear();
    } else {
        // In continuous mode an empty list marked as good makes ApplySnapshot clear the trace,
        // whereas the single shot above leaves the old trace in place.
        pending_.uploadOk[slot] = true;
        pending_.values[channel].clear();
    }
    ++slot_;
    if (slot_ >= setup_.channelCount) Finish();
}

// Setting slot_ to -1 lets the next Step arm again in continuous mode; a single shot asks for the
// stop instead.
void COscAcquisition::Finish() {
    slot_ = -1;
    if (setup_.singleShot) {
        scopeRequest = kStopped;
        device_.ResumeCyclicReads();
    }
    {
        std::lock_guard guard(lock_);
        // Numbered under the lock from the record it replaces. The message is posted only
        // afterwards, so its receiver already finds the new data.
        pending_.sequence = published_.sequence + 1;
        published_ = pending_;
    }
    Post(kDataReadyMessage, 0, 0);
}

// Applies the scale, then the user unit, then the sign. ConvertChannelBuffer calls it with 1.0 and
// multiplies every sample by the result, so each step has to stay proportional: an added offset
// would give wrong traces.
double COscAcquisition::ChannelUnitFactor(const ComboChannelsTypes* variable, double value) const {
    if (!variable) return value;
    const double divMult = variable->DivMult;
    // A scale of 0 would turn every sample into infinity: it counts as no scale.
    if (divMult != 0.0) {
        // Only the first letter counts: with DivMult 10, 'D' turns 250 into 25 and 'M' turns it
        // into 2500. Any other type leaves the value alone.
        if (!variable->DivMultType.empty() && variable->DivMultType[0] == 'D')
            value /= divMult;
        else if (!variable->DivMultType.empty() && variable->DivMultType[0] == 'M')
            value *= divMult;
    }
    CParamData& d = device_.ReadSet();
    const uint32_t resolution = d.StepperMotor.PositionResolution.GetValue();
    if (variable->ua == "VelocityUnits")
        value = device_.Units().FormatFromUnit(3, resolution, nullptr, value);
    else if (variable->ua == "AccelerationUnits")
        value = device_.Units().FormatFromUnit(6, resolution, nullptr, value);
    else if (variable->ua == "PositionUnits")
        value = device_.Units().FormatFromUnit(0, resolution, nullptr, value);
    else if (variable->ua == "TorqueUnits") {
        // A hold current left open gives the samples as they come.
        const uint32_t hold = d.ManufacturerData.HoldCurrent.GetValue();
        if (hold != 0) value = value / (static_cast<double>(hold) / kTorqueScale);
    }
    // The sign turns only when the variable is marked as depending on polarity and the device is
    // set to inverted.
    if (variable->Polarity == 1 && d.DeviceProfile.Polarity.GetValue() == kInvertedPolarity) value = -value;
    return value;
}

// Without a variable the word is read as a signed integer, so 0xFFFFFFFF gives -1. For a
// non-integer variable the same 32 bits are a float, so 0x3F800000 gives 1.0 before scaling;
// memcpy takes over the bits without converting the number.
double COscAcquisition::RawToUserValue(uint32_t raw, const ComboChannelsTypes* variable) const {
    double sample = 0.0;
    if (!variable || variable->integer) {
        sample = static_cast<int32_t>(raw);
    } else {
        float f = 0.0f;
        std::memcpy(&f, &raw, sizeof f);
        sample = f;
    }
    return ChannelUnitFactor(variable, sample);
}

// Uses the setup taken at arming, so changing a channel during the record does not affect its
// conversion. An invalid slot or one without a variable returns false and leaves pending_
// untouched.
bool COscAcquisition::ConvertChannelBuffer(int slot) {
    if (slot < 0 || slot >= setup_.channelCount || !setup_.hasVariable[slot]) return false;
    const ComboChannelsTypes& variable = setup_.variable[slot];
    // Worked out once per buffer instead of per sample. With a factor of 0.1 the integer word
    // 0xFFFFFF9C, which is -100, becomes -10.
    const double factor = ChannelUnitFactor(&variable, 1.0);
    std::vector<double>& out = pending_.values[setup_.slotChannel[slot]];
    out.resize(static_cast<size_t>(points_));
    const std::vector<uint32_t>& raw = raw_[slot];
    for (size_t i = 0; i < out.size() && i < raw.size(); ++i) {
        // The domain upload's bytes are little-endian, as is this machine's memory.
        const uint32_t word = raw[i];
        if (variable.integer) {
            out[i] = static_cast<int32_t>(word) * factor;
        } else {
            float f = 0.0f;
            std::memcpy(&f, &word, sizeof f);
            out[i] = f * factor;
        }
    }
    return true;
}
