#pragma once
// The refresh protocol of the AVR and supply setup pages: at the first show one synchronous read of
// every cell and one refresh step; while shown a cyclic group reads the cells and a refresh step runs
// every 319 ms (other pages give their own periods); a write skips the next steps so that the group
// reads the new values first; edit mode freezes the shown values; hiding stops group and steps. The page's timer calls `RunDue`; the time
// comes from the clock, so tests step it by hand.
#include <cstdint>
#include <functional>
#include <utility>

#include "platform/Clock.h"

class CAvrPageCycle {
public:
    static constexpr uint32_t kStepPeriodMs = 319;
    static constexpr uint32_t kGroupPeriodMs = 639;
    static constexpr int kStepsSkippedAfterWrite = 2;

    // What the page does at each point of the protocol.
    struct Steps {
        std::function<void()> readOnce;                    // the synchronous read of all cells
        std::function<int(uint32_t periodMs)> startGroup;  // the group's id, -1 when none was made
        std::function<void(int group)> stopGroup;
        std::function<void()> refresh;  // the step's own work
    };

    struct Periods {
        uint32_t stepMs = kStepPeriodMs;
        uint32_t groupMs = kGroupPeriodMs;
    };

    // `pausable` false: no edit mode and no skipped steps (a read-only page).
    CAvrPageCycle(platform::Clock& clock, Steps steps, bool pausable, Periods periods);
    CAvrPageCycle(platform::Clock& clock, Steps steps, bool pausable = true)
        : CAvrPageCycle(clock, std::move(steps), pausable, Periods{kStepPeriodMs, kGroupPeriodMs}) {}
    ~CAvrPageCycle();
    CAvrPageCycle(const CAvrPageCycle&) = delete;
    CAvrPageCycle& operator=(const CAvrPageCycle&) = delete;

    void Show();
    // Stops the group and the steps (`StopPolling`); also on destruction.
    void Hide();
    // Runs the step when it is due; the page's timer calls it.
    void RunDue();
    // Milliseconds until the next step is due (0 when due now); -1 while no step is scheduled.
    int64_t MsUntilDue() const;
    // One refresh step now, as the timer would run it.
    void Step();

    bool EditMode() const { return m_editMode; }
    void SetEditMode(bool on) { m_editMode = m_pausable && on; }
    void SkipSteps(int count) { m_skip = m_pausable ? count : 0; }
    int SkipCount() const { return m_skip; }
    // After a write: leave edit mode and let the group read the new values first.
    void AfterWrite(int skipped = kStepsSkippedAfterWrite) {
        SkipSteps(skipped);
        m_editMode = false;
    }
    // The window's Cancel: the device values come back at the next step.
    void Cancel() {
        m_skip = 0;
        m_editMode = false;
    }
    bool Polling() const { return m_timer; }
    int Group() const { return m_group; }
    bool FirstShowDone() const { return !m_firstShow; }
    const Periods& GetPeriods() const { return m_periods; }

private:
    platform::Clock& m_clock;
    Steps m_steps;
    bool m_pausable;
    Periods m_periods;
    bool m_firstShow = true;
    bool m_editMode = false;
    bool m_timer = false;
    int m_skip = 0;
    int m_group = -1;
    uint64_t m_dueMs = 0;
};
