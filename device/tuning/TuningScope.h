#pragma once
// What the tuning procedures need of the oscilloscope that records them and of the sheet's command
// watch, without a window: the oscilloscope sheet implements it. The acquisition calls come from a
// worker thread; each one waits for the sheet's answer within a named bound and gives up at once
// when the worker is told to stop. The other calls belong to the GUI thread.
#include <cstdint>
#include <stop_token>
#include <string>

class ITuningScope {
public:
    // The acquisition state that means armed (COscAcquisition's running state).
    static constexpr uint32_t kArmedState = 4;
    // The longest wait for the sheet's answer to a start or a stop of the acquisition.
    static constexpr uint32_t kAnswerBoundMs = 4000;

    virtual ~ITuningScope() = default;

    // Worker thread. Starts an acquisition with the present channels and trigger (a running one is
    // stopped first): true when it started. False when refused, unanswered or stopped.
    virtual bool StartAcquisition(std::stop_token stop) = 0;
    virtual void StopAcquisition(std::stop_token stop) = 0;
    // Any thread.
    virtual uint32_t AcquisitionState() const = 0;
    // The armed acquisition's pre-trigger time.
    virtual uint32_t PretriggerMs() const = 0;

    // GUI thread. The next start negates the trigger level and inverts the edge, once.
    virtual void SetNegateOnce(bool negateLevel, bool invertEdge) = 0;
    // The description's oscilloscope preset of that name (channels and trigger).
    virtual void ApplyPreset(const std::string& name) = 0;
    // A stimulus command's own channels (when `channels`) and trigger, its level negated when asked.
    virtual void ApplyCommandPreset(const std::string& commandCode, bool channels, bool negateLevel) = 0;
    virtual void ClearTraces() = 0;

    // The command watch, counted: while one page holds it the system manager's watcher reads its
    // cells and the sheet keeps "RefSelector" current. `all` ends every hold.
    virtual void StartCommandWatch() = 0;
    virtual void StopCommandWatch(bool all) = 0;
    virtual int CommandWatchCount() const = 0;
    // The watched "RefSelector"; a worker stores what it wrote (any thread).
    virtual uint32_t RefSelector() const = 0;
    virtual void SetRefSelector(uint32_t value) = 0;
};
