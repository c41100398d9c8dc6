/*
 * Drives a page's polling through callbacks: Show starts the group and schedules steps, RunDue
 * runs a step once its time has come, and Hide ends both. Show can be repeated without a second
 * group or timer.
 */
#include "device/avrsupply/AvrPageCycle.h"

#include <utility>

CAvrPageCycle::CAvrPageCycle(platform::Clock& clock, Steps steps, bool pausable, Periods periods)
    : m_clock(clock), m_steps(std::move(steps)), m_pausable(pausable), m_periods(periods) {}

CAvrPageCycle::~CAvrPageCycle() { Hide(); }

void CAvrPageCycle::Show() {
    if (m_firstShow) {
        m_firstShow = false;
        if (m_steps.readOnce) m_steps.readOnce();
        Step();
    }
    if (m_group == -1 && m_steps.startGroup) m_group = m_steps.startGroup(m_periods.groupMs);
    if (!m_timer) {
        m_skip = 0;
        m_timer = true;
        m_dueMs = m_clock.NowMs() + m_periods.stepMs;
    }
}

void CAvrPageCycle::Hide() {
    m_timer = false;
    if (m_group != -1) {
        const int group = m_group;
        // The id is forgotten before the callback runs, so a nested Hide cannot stop the same
        // group twice.
        m_group = -1;
        if (m_steps.stopGroup) m_steps.stopGroup(group);
    }
}

void CAvrPageCycle::RunDue() {
    if (!m_timer) return;
    const uint64_t now = m_clock.NowMs();
    if (now < m_dueMs) return;
    // Due at 1000 with a 319 ms period, a call at 1100 schedules 1319, but one at 1500 schedules
    // 1819.
    m_dueMs += m_periods.stepMs;
    // After a stall the steps do not run in a burst to catch up.
    if (m_dueMs <= now) m_dueMs = now + m_periods.stepMs;
    Step();
}

int64_t CAvrPageCycle::MsUntilDue() const {
    if (!m_timer) return -1;
    const uint64_t now = m_clock.NowMs();
    return now >= m_dueMs ? 0 : static_cast<int64_t>(m_dueMs - now);
}

void CAvrPageCycle::Step() {
    if (m_pausable) {
        if (m_editMode) return;
        if (m_skip > 0) {
            --m_skip;
            return;
        }
    }
    if (m_steps.refresh) m_steps.refresh();
}
