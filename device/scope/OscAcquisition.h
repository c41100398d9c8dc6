#pragma once
// The oscilloscope's acquisition on the drive's data logger: arms the logger with the channels'
// signals, polls its status within named bounds, uploads one buffer per channel and converts the
// samples into user units. One Step is one turn of the watch-and-data thread's oscilloscope part and
// does at most one status read or starts or collects one upload, so the thread keeps its rhythm.
// The engine owns the buffers it fills; the windows take a finished acquisition as a snapshot.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "device/scope/OscVars.h"
#include "platform/Clock.h"
#include "platform/Messages.h"

class CTesk;

class COscAcquisition {
public:
    // Messages to the oscilloscope sheet.
    static constexpr platform::UINT kStateMessage = platform::WM_USER + 0x1C;      // 0x41C
    static constexpr platform::UINT kDataReadyMessage = platform::WM_USER + 0x17;  // 0x417
    static constexpr platform::UINT kUploadMessage = platform::WM_USER + 0x9B;     // 0x49B
    // States and requests.
    enum : uint32_t { kArm = 1, kSuspended = 2, kStopped = 3, kRunning = 4 };
    // Sub-states of the state message.
    enum : uint32_t { kWaitingTrigger = 4, kAcquiring = 5, kPreTriggerFilling = 6, kProgressTick = 7 };
    // The logger's "Trigger_Status": written 0 stop, 1 Normal, 2 Auto; read 3 buffer complete.
    enum : uint32_t { kLoggerStop = 0, kLoggerNormal = 1, kLoggerAuto = 2, kLoggerTriggered = 2, kLoggerReady = 3 };
    // The pre-trigger part is shown filling only when it lasts longer than this.
    static constexpr uint32_t kPreTriggerShownMs = 100;
    // An upload whose thread ended without telling its result counts as failed after this long.
    static constexpr uint64_t kUploadSilenceMs = 1000;
    // Used when the prescaler or pre-trigger read fails, and when the buffer has no points.
    static constexpr uint32_t kDefaultPrescaler = 100, kDefaultPretrigger = 10, kDefaultPoints = 512;
    static constexpr double kTorqueScale = 7071.07;
    static constexpr uint32_t kInvertedPolarity = 0xC0;

    // What the windows read after a data-ready message.
    struct Snapshot {
        int32_t channelCount = 0, pointsPerChannel = 0;
        std::array<int32_t, osc_vars::kChannels> slotChannel{};
        std::array<bool, osc_vars::kChannels> uploadOk{};
        // Per channel; an empty vector with uploadOk false keeps the channel's previous values.
        std::array<std::vector<double>, osc_vars::kChannels> values;
        std::array<bool, osc_vars::kChannels> acquired{};
        uint32_t preTriggerMs = 0, postTriggerMs = 0;
        int32_t loggerScanTime = osc_vars::kDefaultScanTime;
        int32_t prescaler = 1;
        uint64_t sequence = 0;
    };
    using Notify = std::function<void(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam)>;

    COscAcquisition(CTesk& device, osc_vars& vars, platform::Clock& clock = platform::SystemClock());
    ~COscAcquisition();
    COscAcquisition(const COscAcquisition&) = delete;
    COscAcquisition& operator=(const COscAcquisition&) = delete;

    // The sheet's messages (empty: no sheet) and the window that receives the upload's progress and
    // hands it to UploadProgress.
    void SetSheet(Notify notify, platform::WindowHandle uploadWindow);
    void Step();
    // The receiver of the upload's progress (kDomainUploadMessage codes).
    void UploadProgress(platform::WPARAM code);
    // The thread ends: a running upload stops at the next step.
    void SetThreadEnding(bool ending) { threadEnding_ = ending; }

    std::atomic<uint32_t> scopeRequest{kStopped};
    std::atomic<uint32_t> scopeState{kStopped};
    std::atomic<bool> acquisitionActive{false};
    std::string ThreadError() const;
    int Slot() const { return slot_; }
    int32_t TriggerStatus() const { return triggerStatus_; }
    Snapshot TakeSnapshot() const;
    // Copies the last snapshot into the record's traces and time axis (the windows' thread).
    uint64_t ApplySnapshot(osc_vars& vars) const;

    double ChannelUnitFactor(const ComboChannelsTypes* variable, double value) const;
    double RawToUserValue(uint32_t raw, const ComboChannelsTypes* variable) const;
    bool ConvertChannelBuffer(int slot);

private:
    struct Setup {
        int32_t channelCount = 0;
        std::array<int32_t, osc_vars::kChannels> slotChannel{};
        std::array<ComboChannelsTypes, osc_vars::kChannels> variable;
        std::array<bool, osc_vars::kChannels> hasVariable{};
        std::string triggerMode;
        bool singleShot = false;
    };
    void Post(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam);
    void Fail(const std::string& text);
    void Arm();
    void Poll();
    bool StartUpload();
    void CollectUpload();
    void Finish();
    int CellSize(const char* cell, int fallback);

    CTesk& device_;
    osc_vars& vars_;
    platform::Clock& clock_;
    mutable std::mutex lock_;  // the error text, the sheet and the snapshot
    Notify notify_;
    platform::WindowHandle uploadWindow_;
    std::string threadError_;
    std::atomic<bool> threadEnding_{false};

    Setup setup_;
    int slot_ = -1;
    bool uploading_ = false;
    uint64_t uploadSilentSince_ = 0;
    uint32_t uploadBytes_ = 0;
    uint64_t timingStart_ = 0;
    bool timing_ = false;
    int32_t triggerStatus_ = 0;
    int32_t loggerScanTime_ = osc_vars::kDefaultScanTime;
    int32_t prescaler_ = 1;
    int32_t points_ = 0;
    uint32_t preMs_ = 0, postMs_ = 0;
    std::array<std::vector<uint32_t>, osc_vars::kChannels> raw_;
    Snapshot pending_;
    Snapshot published_;
};
