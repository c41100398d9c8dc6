#pragma once
// The oscilloscope of a sheet as the tuning procedures and pages see it, without a window: it answers
// an acquisition's start as told and records the presets, the trigger's negation and the command
// watch's holds.
#include <atomic>
#include <string>
#include <vector>

#include "device/tuning/TuningScope.h"

namespace testsupport {

class TuningScopeDouble final : public ITuningScope {
public:
    explicit TuningScopeDouble(uint32_t pretrigger = 0) : pretriggerMs(pretrigger) {}
    bool StartAcquisition(std::stop_token) override {
        ++starts;
        armed = arms.load();
        return accepts;
    }
    void StopAcquisition(std::stop_token) override {
        ++stops;
        armed = false;
    }
    uint32_t AcquisitionState() const override { return armed ? kArmedState : 3; }
    uint32_t PretriggerMs() const override { return pretriggerMs; }
    void SetNegateOnce(bool level, bool edge) override { negated = level && edge; }
    void ApplyPreset(const std::string& name) override { presets.push_back(name); }
    void ApplyCommandPreset(const std::string&, bool, bool) override {}
    void ClearTraces() override {}
    void StartCommandWatch() override { ++watches; }
    void StopCommandWatch(bool) override { --watches; }
    int CommandWatchCount() const override { return watches; }
    uint32_t RefSelector() const override { return reference; }
    void SetRefSelector(uint32_t value) override { reference = value; }

    // A start is taken (`accepts`) and arms the acquisition (`arms`).
    std::atomic<bool> accepts{true}, arms{true};
    const uint32_t pretriggerMs;
    std::atomic<bool> armed{false};
    std::atomic<int> starts{0}, stops{0};
    std::vector<std::string> presets;
    bool negated = false;
    int watches = 0;
    std::atomic<uint32_t> reference{0};
};

}  // namespace testsupport
