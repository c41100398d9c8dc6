// Status groups, tuning and I/O-list groups, the watch-and-data thread and the background pause.
#include <chrono>
#include <utility>
#include <vector>

#include "device/tesk/Tesk.h"
#include "device/tuning/TuningCells.h"
#include "platform/CrashHandler.h"
#include "platform/UserPrompt.h"

namespace {

using CellList = std::vector<std::pair<std::string, uint32_t>>;

}  // namespace

// Looks a dictionary name up and returns the address of its cell in readData, or null for a name
// it does not know. The group builders test for null and leave such a name out. m_parameters is
// used unchecked, so it has to be set before the call.
CParamDw* CTesk::ReadSetCell(const std::string& name) {
    CParamData& d = *m_parameters->readData;
    // The cells that the status, tuning and first-read groups fill, by the name the dictionary gives.
    if (name == m_dynamicAlarmCell) return &d.StepperMotor.DriveDynamicAlarm;
    // The names compared up here come from members, not literals, and they win over an equal name
    // in the table below.
    if (name == m_statusWordCellName) return &d.DeviceProfile.statusword;
    if (name == m_modeCellName) return &d.Movement.ModeOfOperation;
    struct Entry {
        const char* name;
        CParamDw* cell;
    };
    CParamAutoCalibration& t = d.AutoCalibration;
    // Built afresh on each call because it holds addresses inside the current readData. A static
    // table would keep pointing at the first object it was built from.
    const Entry entries[] = {
        {"DriveAlarm", &d.StepperMotor.DriveAlarm},
        {"DriveWarning", &d.StepperMotor.DriveWarning},
        {"DriveDynamicWarning", &d.StepperMotor.DriveDynamicWarning},
        {"vm_StatusRunStop", &d.Program.vm_StatusRunStop},
        {"CurrentLoopType", &d.ManufacturerData.CurrentLoopType},
        {"ActualPosition", &d.Movement.ActualPosition},
        {"ActualVelocity", &d.Movement.ActualVelocity},
        {"VelocityUnit", &d.StepperMotor.VelocityUnit},
        {"PositionResolution", &d.StepperMotor.PositionResolution},
        {"HoldCurrent", &d.ManufacturerData.HoldCurrent},
        {"Polarity", &d.DeviceProfile.Polarity},
        {"MotorType", &d.ManufacturerData.MotorType},
        {"PolePitch", &d.ManufacturerData.PolePitch},
        {"KP_IQ", &t.KP_IQ},
        {"KI_IQ", &t.KI_IQ},
        {"KP_ID", &t.KP_ID},
        {"KI_ID", &t.KI_ID},
        {"KP_High_Speed", &t.KP_High_Speed},
        {"KI_High_Speed", &t.KI_High_Speed},
        {"KP_High_Position", &t.KP_High_Position},
        {"KP_Low_Position", &t.KP_Low_Position},
        {"LowSpeedGain", &t.LowSpeedGain},
        {"KFF_Velocity", &t.KFF_Velocity},
        {"SpeedTypeFilter", &t.SpeedTypeFilter},
        {"SpeedFreqFilter", &t.SpeedFreqFilter},
        {"Enable_Switch_KPP", &t.Enable_Switch_KPP},
        {"Enable_KPP", &t.Enable_KPP},
        {"SpeedTypeFilter2", &t.SpeedTypeFilter2},
        {"SpeedFreqFilter2", &t.SpeedFreqFilter2},
        {"SpeedTypeFilter3", &t.SpeedTypeFilter3},
        {"SpeedFreqFilter3", &t.SpeedFreqFilter3},
        {"PositionErrorDeadBand", &d.Movement.PositionErrorDeadBand},
        {"KFF_Acceleration", &t.KFF_Acceleration},
        {"Enable_Switch_KV", &t.Enable_Switch_KV},
        {"EnableAccelerationLimit", &t.EnableAccelerationLimit},
        {"Estimated_Inertia", &t.Estimated_Inertia},
        {"CurrentLoopPeriod", &t.CurrentLoopPeriod},
        {"PositionLoopBWEstimated", &t.PositionLoopBWEstimated},
        {"SpeedLoopBWEstimated", &t.SpeedLoopBWEstimated},
        {"CurrentLoopBWEstimated", &t.CurrentLoopBWEstimated},
        {"Estimated_Inertia_IU", &t.Estimated_Inertia_IU},
        {"EncoderIncrements", &t.EncoderIncrements},
        {"Inductance", &t.Inductance},
        {"Resistance", &t.Resistance},
        {"Estimated_Inertia_Reduction", &t.Estimated_Inertia_Reduction},
        {"KC_FreqFilter", &t.KC_FreqFilter},
        {"KC_TypeFilter", &t.KC_TypeFilter},
        {"KCq_Reduction", &t.KCq_Reduction},
        {"EnableCrossDecoupling", &t.EnableCrossDecoupling},
        {"ATONaturalFrequency", &t.ATONaturalFrequency},
        {"SensorFreqFilter", &t.SensorFreqFilter},
        {"SensorTypeFilter", &t.SensorTypeFilter},
        {"FilterFactorSpeedD", &t.FilterFactorSpeedD},
        {"SpeedGainKD", &t.SpeedGainKD},
        {"DegaussTypeFilter", &t.DegaussTypeFilter},
    };
    for (const Entry& e : entries)
        if (name == e.name) return e.cell;
    return nullptr;
}

// Builds a group, fills it and starts it in one go. Without a core it returns -1, the same value
// that marks an empty slot, so a slot that stores the result can be tried again later.
int CTesk::CreateCyclicGroup(uint32_t periodMs, const std::vector<std::pair<std::string, uint32_t>>& cells) {
    if (!HasCore()) return -1;
    const int group = CreateGroup();
    // A name that ReadSetCell cannot resolve is dropped without a message, and the group still
    // runs with the remaining cells.
    for (const auto& [name, code] : cells)
        if (CParamDw* cell = ReadSetCell(name)) AddCyclicItem(group, name.c_str(), cell, code);
    ExecuteGroup(group, periodMs);
    return group;
}

// Destroys the group and puts -1 back in the slot. The reset makes a second call harmless and lets
// the create methods, which test for -1, fill the slot again.
void CTesk::DestroyGroup(int* group) {
    if (*group == -1) return;
    DestroyGroup(*group);
    *group = -1;
}

// Fills only the slots that hold -1, so it can be called again while some groups run. Before the
// parameters exist it does nothing.
void CTesk::CreateStatusGroups() {
    if (!m_parameters) return;
    // For the supply and AVR kinds the run state, loop type, position and velocity cells are left
    // out of the groups.
    const bool motion = m_deviceKind != kKindSupply && m_deviceKind != kKindAvr;
    if (m_statusGroups[0] == -1) {
        CellList cells = {{m_dynamicAlarmCell, 0}};
        if (motion) {
            cells.push_back({"vm_StatusRunStop", 0});
            cells.push_back({"CurrentLoopType", 0});
        }
        cells.push_back({m_modeCellName, CTesksWnd::kNotifyMode});
        // This group is not made through CreateCyclicGroup because the capacity must be fetched
        // and the mode flag cleared between creation and start.
        CMainApi* api = Api();
        if (!api) {
            m_statusGroups[0] = -1;
        } else {
            m_statusGroups[0] = CreateGroup();
            // Zero or a negative answer keeps the capacity known so far.
            if (const int capacity = api->GroupCapacity(); capacity > 0) m_groupCapacity = capacity;
            for (const auto& [name, code] : cells)
                if (CParamDw* cell = ReadSetCell(name)) AddCyclicItem(m_statusGroups[0], name.c_str(), cell, code);
            // Cleared before the group starts, so that the first mode notification of the new
            // group is the one ModeOfOperationNotified accepts. Cleared later, it could let a
            // second one through.
            m_firstModeNotice = false;
            ExecuteGroup(m_statusGroups[0], kStatusPeriodAms);
        }
    }
    if (m_statusGroups[1] == -1) {
        CellList cells = {{m_statusWordCellName, CTesksWnd::kNotifyStatus}};
        if (motion) {
            cells.push_back({"ActualPosition", 0});
            cells.push_back({"ActualVelocity", 0});
        }
        m_statusGroups[1] = CreateCyclicGroup(kStatusPeriodBms, cells);
    }
    if (m_statusGroups[2] == -1) {
        m_statusGroups[2] = CreateCyclicGroup(kStatusPeriodCms, {{"VelocityUnit", CTesksWnd::kNotifyUnits},
                                                                 {"PositionResolution", CTesksWnd::kNotifyUnits},
                                                                 {"HoldCurrent", 0},
                                                                 {"Polarity", 0},
                                                                 {"MotorType", CTesksWnd::kNotifyMotorType},
                                                                 {"PolePitch", CTesksWnd::kNotifyUnits}});
    }
}

void CTesk::DeleteStatusGroups() {
    for (int& group : m_statusGroups) DestroyGroup(&group);
}

// Each user owns one bit and the groups are shared. The first user creates them; a later one only
// adds its bit, because slot 0 is then taken.
void CTesk::StartTuningGroups(uint32_t userBit) {
    m_tuningUsers |= userBit;
    if (m_tuningGroups[0] != -1) return;
    CellList first;
    for (const char* name : device::kTuningFirstCells) first.push_back({name, 0});
    if (m_family178) first.push_back({"CurrentLoopPeriod", 0});
    m_tuningGroups[0] = CreateCyclicGroup(kTuningPeriod1Ms, first);

    CellList second;
    CParamAutoCalibration& t = m_parameters->readData->AutoCalibration;
    _CELLITEM item;
    CMainApi* api = Api();
    // A result of 0 counts as the drive offering its own bandwidth cells, and those are read.
    // Otherwise, or without an API, the inputs for an estimation are read instead, and the status
    // of PositionLoopBWEstimated records which case applies.
    if (!api || api->GetCellInfo("PositionLoopBWEstimated", &item) != 0) {
        for (const char* name : device::kTuningEstimationInputs) second.push_back({name, 0});
        t.PositionLoopBWEstimated.SetStatus(kStatusMissing);
    } else {
        for (const char* name : device::kTuningDriveBandwidths) second.push_back({name, 0});
        t.PositionLoopBWEstimated.SetStatus(kStatusValid);
    }
    for (const char* name : device::kTuningSecondCells) second.push_back({name, 0});
    m_tuningGroups[1] = CreateCyclicGroup(kTuningPeriod2Ms, second);
}

// Takes bits away and destroys the groups once none is left. With users 0b11, stopping 0b01 leaves
// 0b10 and the groups go on; stopping 0b10 then ends them.
void CTesk::StopTuningGroups(uint32_t userBits) {
    m_tuningUsers &= ~userBits;
    // kAllUsers ends the groups without regard to who still uses them.
    if (m_tuningUsers != 0 && userBits != kAllUsers) return;
    m_tuningUsers = 0;
    for (int& group : m_tuningGroups) DestroyGroup(&group);
}

// Shares one group among users by bits, as the tuning groups do. The bit is recorded even without
// a core; the group is then created by a later call that finds one.
void CTesk::StartIoListGroup(uint32_t userBit) {
    m_ioUsers |= userBit;
    if (m_ioGroup != -1) return;
    if (!HasCore()) return;
    m_ioGroup = CreateGroup();
    // The group receives the address of the cell inside each list, so the lists must stay in place
    // while the group exists.
    for (const auto& list : m_parameters->ioLists)
        AddCyclicItem(m_ioGroup, list->vocabularyName.c_str(), &list->cell, 0);
    ExecuteGroup(m_ioGroup, kIoListPeriodMs);
}

void CTesk::StopIoListGroup(uint32_t userBit) {
    m_ioUsers &= ~userBit;
    if (m_ioUsers == 0) DestroyGroup(&m_ioGroup);
}

// Groups and thread are started before the pause is resumed, because the resume hands its saved
// commands over only when the thread is alive. Tuning and I/O groups are not restarted here: their
// users have to ask again after a stop.
void CTesk::StartPolling() {
    bool pauseOpen = false;
    {
        std::lock_guard lock(m_pauseMutex);
        // Either a bracket still open or one noted by StopPolling counts. A depth of 3 becomes 1,
        // so the single resume below brings it to 0 and does the full restore.
        pauseOpen = m_pauseDepth > 0 || m_pauseOpenAtStop;
        m_pauseOpenAtStop = false;
        // A pause left open (a drive that never came back, a stop in the middle of a sequence) is
        // closed as one bracket, so that its resume restores everything it paused.
        m_pauseDepth = pauseOpen ? 1 : 0;
    }
    CreateStatusGroups();
    if (!m_watchThreadAlive) StartWatchThread();
    if (pauseOpen)
        ResumeBackgroundPolling();
    else if (m_cyclicSuspended)
        ResumeCyclicReads();
    if (!m_owner) return;
    // Only the page in view gets its refresh back, whereas StopPolling stops it on the three pages
    // alike.
    switch (m_owner->ActivePage()) {
    case TeskPage::Panel:
    case TeskPage::Program:
    case TeskPage::Bus:
        if (m_owner->PageExists(m_owner->ActivePage())) m_owner->StartPageRefresh(m_owner->ActivePage(), m_busType);
        break;
    default: break;
    }
}

// Ends the thread, the groups and the page refreshes, and forgets the users of the shared groups.
void CTesk::StopPolling() {
    {
        std::lock_guard lock(m_pauseMutex);
        // The open bracket is remembered for StartPolling while the depth goes to 0. A resume that
        // arrives in between finds no bracket and returns at once.
        if (m_pauseDepth > 0) m_pauseOpenAtStop = true;
        m_pauseDepth = 0;
        // The machines stop with the thread: a later resume has no state of theirs to give back.
        m_savedOsc = 0;
        m_savedWatch = 0;
    }
    StopPollingThread();
    DeleteStatusGroups();
    StopTuningGroups(kAllUsers);
    m_ioUsers = 0;
    DestroyGroup(&m_ioGroup);
    if (!m_owner) return;
    for (TeskPage page : {TeskPage::Panel, TeskPage::Program, TeskPage::Bus})
        if (m_owner->PageExists(page)) m_owner->StopPageRefresh(page);
}

int CTesk::PauseDepth() const {
    std::lock_guard lock(m_pauseMutex);
    return m_pauseDepth;
}

// Brackets nest, and only the outermost one acts. Two pauses followed by one resume leave the
// depth at 1 and everything still paused. Each call needs its own ResumeBackgroundPolling.
void CTesk::PauseBackgroundPolling() {
    // Held for the whole pause, so a bracket opened meanwhile from another thread finds it complete.
    std::lock_guard lock(m_pauseMutex);
    if (++m_pauseDepth > 1) return;
    if (m_owner && m_owner->ErrorsTimerRunning()) m_owner->StopErrorsTimer();
    if (m_watchThreadAlive) {
        // A command the thread has not taken yet (the resume of a bracket just closed) is the state
        // the machine is going to: saving the state it leaves would keep it paused after this bracket.
        const uint32_t oscPending = m_oscCommand.load();
        // For example, the state still reads kMachinePause while a kMachineRun command waits:
        // kMachineRun is saved, and the next resume gives that back.
        m_savedOsc = oscPending ? oscPending : m_oscState.load();
        // A machine already stopped or paused gets no command, but its state is saved all the
        // same, so the resume returns it to that state and does not start it.
        if (m_savedOsc != kMachineStop && m_savedOsc != kMachinePause) {
            m_oscCommand = kMachinePause;
            WaitState(m_oscState, kMachinePause, kThreadWaitMs);
        }
        const uint32_t watchPending = m_watchCommand.load();
        m_savedWatch = watchPending ? watchPending : m_watchState.load();
        if (m_savedWatch != kMachineStop && m_savedWatch != kMachinePause) PauseWatch(kThreadWaitMs);
    }
    if (CMain* core = m_wnd ? m_wnd->Core() : nullptr) core->StopNodeGuard();
    PauseCyclicReads();
}

// Undoes the pause when the outermost bracket closes. It posts the saved states as commands and
// does not wait for the thread to take them.
void CTesk::ResumeBackgroundPolling() {
    std::lock_guard lock(m_pauseMutex);
    if (m_pauseDepth == 0) return;  // no bracket open: nothing was saved
    if (--m_pauseDepth > 0) return;
    if (m_watchThreadAlive) {
        // Zero means that no state was saved. It is also the value for "no command", so it must
        // not be posted as one.
        if (const uint32_t saved = m_savedOsc.load()) m_oscCommand = saved;
        if (const uint32_t saved = m_savedWatch.load()) m_watchCommand = saved;
    }
    if (m_wnd) m_wnd->StartNodeGuard();
    // The timer's earlier state is not saved; whether it runs again depends on how the errors
    // window stands now. The last test avoids starting it twice.
    if (m_owner && m_owner->ErrorsWindowVisible() && !m_owner->ErrorsWindowPaused() && !m_owner->ErrorsTimerRunning())
        m_owner->StartErrorsTimer(kErrorsTimerMs);
    ResumeCyclicReads();
}

void CTesk::SignalWatchThread() const {
    // Taking the lock orders the change before a waiter's look at it: no wake-up is lost.
    { std::lock_guard lock(m_watchSignalMutex); }
    // The thread and the callers of WaitState sleep on this same condition, so waking just one
    // could wake the wrong one.
    m_watchSignal.notify_all();
}

// Wakes the thread and waits until the state is reached or the time is up; the result tells which.
// The command must be stored before the call, otherwise the thread wakes with nothing to take.
bool CTesk::WaitState(const std::atomic<uint32_t>& state, uint32_t wanted, uint32_t waitMs) const {
    // The command that asks for the state was just stored: the thread takes it now.
    SignalWatchThread();
    std::unique_lock lock(m_watchSignalMutex);
    // The state is tested before the first sleep, so a state already reached returns without
    // delay.
    m_watchSignal.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return state.load() == wanted; });
    return state.load() == wanted;
}

bool CTesk::StartWatch(uint32_t waitMs) {
    if (!m_watchThreadAlive) return false;
    m_watchCommand = kMachineRun;
    return WaitState(m_watchState, kMachineRun, waitMs);
}

bool CTesk::PauseWatch(uint32_t waitMs) {
    // Without a thread no watch is running, so this counts as paused, whereas StartWatch reports
    // failure in the same case.
    if (!m_watchThreadAlive) return true;
    m_watchCommand = kMachinePause;
    return WaitState(m_watchState, kMachinePause, waitMs);
}

void CTesk::StartWatchThread() {
    // A thread that has ended by itself is still joinable, and assigning a new std::thread over a
    // joinable one terminates the program.
    if (m_watchThread.joinable()) m_watchThread.join();
    m_watchRun = 1;
    // The thread steps the acquisition from its start: a pause bracket then finds the machine
    // running and its resume gives that back, instead of leaving it paused for good.
    m_oscCommand = 0;
    m_oscState = kMachineRun;
    // Set before the thread exists, because the thread clears it as it ends. Set afterwards, it
    // could overwrite that and show a finished thread as alive.
    m_watchThreadAlive = true;
    try {
        m_watchThread = std::thread(platform::withCrashStack(&CTesk::WatchAndDataThread), this);
    } catch (const std::system_error&) {
        // The std::thread constructor throws when the system cannot give a thread. Both flags go
        // back, so pauses and waits do not count on a thread that never ran.
        m_watchThreadAlive = false;
        m_watchRun = 0;
        platform::messageBox("Error", "Error starting watch and data thread",
                             platform::MB_OK | platform::MB_ICONWARNING);
    }
}

void CTesk::WatchAndDataThread() {
    while (m_watchRun.load() == 1) {
        // A command is taken into the machine's state; the machines' own work joins them later.
        bool took = false;
        // The exchange reads and clears in one step, so a command posted just after it stays in
        // place for the next round.
        if (const uint32_t command = m_oscCommand.exchange(0)) m_oscState = command, took = true;
        if (const uint32_t command = m_watchCommand.exchange(0)) m_watchState = command, took = true;
        if (took) SignalWatchThread();
        {
            std::unique_lock lock(m_watchSignalMutex);
            // Sleeps for one step at most; a stop or a new command cuts it short. A command that
            // ends the sleep is taken at the top of the next round, after the work below.
            m_watchSignal.wait_for(lock, std::chrono::milliseconds(kWatchStepMs), [this] {
                return m_watchRun.load() != 1 || m_oscCommand.load() != 0 || m_watchCommand.load() != 0;
            });
        }
        // The run flag is tested again after the sleep, so a stop that came meanwhile skips the
        // work of this round.
        if (m_watchRun.load() == 1) RunWatchStep();
        // A pause keeps the acquisition where it is; the resume goes on there.
        if (m_watchRun.load() == 1 && m_oscState.load() != kMachinePause) m_oscAcquisition->Step();
    }
    // An upload still running ends with the thread.
    m_oscAcquisition->SetThreadEnding(true);
    m_oscAcquisition->Step();
    m_oscAcquisition->SetThreadEnding(false);
    // Cleared after the last acquisition step, since StopPollingThread takes it as the sign that
    // the thread's work is done.
    m_watchThreadAlive = false;
    SignalWatchThread();
}

// Asks the thread to end and waits for kThreadWaitMs at most. If it is still busy then, the result
// is false and the thread is not joined, so the caller is not held up without limit.
bool CTesk::StopPollingThread() {
    m_watchRun = 0;
    SignalWatchThread();
    {
        std::unique_lock lock(m_watchSignalMutex);
        m_watchSignal.wait_for(lock, std::chrono::milliseconds(kThreadWaitMs),
                               [this] { return !m_watchThreadAlive.load(); });
    }
    if (m_watchThreadAlive.load()) return false;
    // The thread has little left to do by now, so the join is short. It also collects a thread
    // that had ended earlier.
    if (m_watchThread.joinable()) m_watchThread.join();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Notifications of the status groups

void CTesk::RebuildUnitConversion() {
    CParamData& d = *m_parameters->readData;
    // The values come from the cells that the status groups fill, so the conversion is only as
    // fresh as their last read.
    m_units.SetDriveUnits(d.StepperMotor.VelocityUnit.GetValue(), d.StepperMotor.PositionResolution.GetValue(),
                          d.ManufacturerData.CurrentLoopType.GetValue(), m_motorClass);
}

void CTesk::ModeOfOperationNotified(const CParamDw& cell) {
    // The exchange sets the flag and returns its old value, so just the first notice after
    // CreateStatusGroups clears it passes. Later mode changes on the drive leave the requested
    // mode alone.
    if (m_firstModeNotice.exchange(true)) return;
    // The low byte is taken as a signed number: 0x03 gives 3 and 0xFA gives -6.
    m_requestedMode = static_cast<int8_t>(cell.GetValue() & 0xFF);
}

void CTesk::MotorTypeNotified(uint32_t motorType) {
    // Any value other than 1 counts as not linear. The unit conversion is told as well, so that
    // both agree.
    m_linearMotor = motorType == 1;
    m_units.SetLinearMotor(m_linearMotor);
}
