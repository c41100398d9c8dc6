// Status groups, tuning groups and the background pause brackets against the simulated drive.
#include <map>

#include "testsupport/TeskFixture.h"
#include "comm/Group.h"

namespace {

using namespace std::chrono_literals;

class TeskPollingTest : public TeskTest {
protected:
    void SetUp() override {
        TeskTest::SetUp();
        ASSERT_EQ(Connect(), 0);
        ASSERT_TRUE(device->WatchThreadRunning());
    }

    // Both machines running, as an open oscilloscope and watch window would have them.
    void RunMachines() {
        device->SetOscilloscopeCommand(CTesk::kMachineRun);
        ASSERT_TRUE(device->StartWatch(2000));
        ASSERT_TRUE(Pump([&] { return device->OscilloscopeState() == CTesk::kMachineRun; }));
    }

    // No request reaches the drive for a while longer than the fastest status group's period.
    bool WireQuiet(std::chrono::milliseconds span = 900ms) {
        sim.ClearRequests();
        std::this_thread::sleep_for(span);
        return sim.RequestCount() == 0;
    }
    bool WireBusy() {
        sim.ClearRequests();
        return Pump([&] { return sim.RequestCount() > 0; }, 3s);
    }
    size_t ItemCount(int group) { return device->Api()->Core()->GetGroup(group)->itemCount; }
};

TEST_F(TeskPollingTest, NestedBracketsRestoreOnlyAtTheOuterResume) {
    RunMachines();
    owner.errorsVisible = true;
    owner.errorsTimer = true;

    device->PauseBackgroundPolling();
    EXPECT_EQ(device->PauseDepth(), 1);
    EXPECT_EQ(device->OscilloscopeState(), CTesk::kMachinePause);
    EXPECT_EQ(device->WatchState(), CTesk::kMachinePause);
    EXPECT_FALSE(owner.errorsTimer);
    EXPECT_FALSE(device->Api()->Core()->NodeGuardRunning());
    EXPECT_TRUE(WireQuiet());

    // An inner bracket from another thread: its resume restarts nothing.
    std::thread inner([&] {
        device->PauseBackgroundPolling();
        device->ResumeBackgroundPolling();
    });
    inner.join();
    EXPECT_EQ(device->PauseDepth(), 1);
    EXPECT_TRUE(WireQuiet());
    EXPECT_FALSE(owner.errorsTimer);
    EXPECT_FALSE(device->Api()->Core()->NodeGuardRunning());
    EXPECT_EQ(device->OscilloscopeState(), CTesk::kMachinePause);

    device->ResumeBackgroundPolling();
    EXPECT_EQ(device->PauseDepth(), 0);
    EXPECT_TRUE(Pump([&] { return device->OscilloscopeState() == CTesk::kMachineRun; }));
    EXPECT_TRUE(Pump([&] { return device->WatchState() == CTesk::kMachineRun; }));
    EXPECT_TRUE(owner.errorsTimer);
    EXPECT_TRUE(owner.Called("errors timer 2000"));
    EXPECT_TRUE(device->Api()->Core()->NodeGuardRunning());
    EXPECT_TRUE(WireBusy());
    // A resume without a bracket changes nothing.
    device->ResumeBackgroundPolling();
    EXPECT_EQ(device->PauseDepth(), 0);
}

// A connection's acquisition steps from the start, before any window commands it: a bracket (an
// enable, a mode change) pauses it and its resume lets it step again.
TEST_F(TeskPollingTest, TheAcquisitionStepsAgainAfterABracketOnAFreshConnection) {
    EXPECT_EQ(device->OscilloscopeState(), CTesk::kMachineRun);
    device->PauseBackgroundPolling();
    EXPECT_EQ(device->OscilloscopeState(), CTesk::kMachinePause);
    device->ResumeBackgroundPolling();
    EXPECT_TRUE(Pump([&] { return device->OscilloscopeState() == CTesk::kMachineRun; }));
}

// A bracket opened right after another one closed, before the thread has taken the resume: its own
// resume gives the machines back as the first one found them.
TEST_F(TeskPollingTest, BracketsBackToBackRestoreTheMachines) {
    RunMachines();
    for (int i = 0; i < 3; ++i) {
        device->PauseBackgroundPolling();
        device->ResumeBackgroundPolling();
    }
    EXPECT_TRUE(Pump([&] { return device->OscilloscopeState() == CTesk::kMachineRun; }));
    EXPECT_TRUE(Pump([&] { return device->WatchState() == CTesk::kMachineRun; }));
}

TEST_F(TeskPollingTest, BracketsInterleavedFromTwoThreads) {
    RunMachines();
    std::atomic<int> step{0};
    auto waitStep = [&](int n) {
        while (step.load() < n) std::this_thread::sleep_for(1ms);
    };
    // A: pause ........ resume
    // B:     pause ........... resume
    std::thread a([&] {
        device->PauseBackgroundPolling();
        step = 1;
        waitStep(2);
        device->ResumeBackgroundPolling();
        step = 3;
    });
    std::thread b([&] {
        waitStep(1);
        device->PauseBackgroundPolling();
        step = 2;
        waitStep(3);
    });
    a.join();
    b.join();
    EXPECT_EQ(device->PauseDepth(), 1);
    EXPECT_EQ(device->OscilloscopeState(), CTesk::kMachinePause);
    EXPECT_TRUE(WireQuiet());
    std::thread([&] { device->ResumeBackgroundPolling(); }).join();
    EXPECT_EQ(device->PauseDepth(), 0);
    EXPECT_TRUE(Pump([&] { return device->OscilloscopeState() == CTesk::kMachineRun; }));
    EXPECT_TRUE(WireBusy());
}

TEST_F(TeskPollingTest, ABracketLeftOpenIsResetByPolling) {
    device->PauseBackgroundPolling();
    device->PauseBackgroundPolling();
    EXPECT_EQ(device->PauseDepth(), 2);
    device->StopPolling();
    EXPECT_EQ(device->PauseDepth(), 0);
    EXPECT_FALSE(device->WatchThreadRunning());
    device->StartPolling();
    EXPECT_TRUE(device->WatchThreadRunning());
    EXPECT_TRUE(WireBusy()) << "the cyclic reads stayed paused";
    EXPECT_TRUE(device->Api()->Core()->NodeGuardRunning());
}

// A sequence that left its pause open (a drive that never came back) is resumed all the way by the
// next start: cyclic reads, the node guard and the machines, and the cached status word is fresh.
TEST_F(TeskPollingTest, StartResumesAPauseLeftOpen) {
    RunMachines();
    device->PauseBackgroundPolling();
    ASSERT_FALSE(device->Api()->Core()->NodeGuardRunning());
    device->StartPolling();
    EXPECT_EQ(device->PauseDepth(), 0);
    EXPECT_TRUE(device->Api()->Core()->NodeGuardRunning());
    EXPECT_TRUE(Pump([&] { return device->OscilloscopeState() == CTesk::kMachineRun; }));
    sim.SetItem("statusword", 0x250);
    EXPECT_TRUE(Pump([&] { return device->ReadSet().DeviceProfile.statusword.GetValue() == 0x250; }))
        << "the cached status word stays stale";
}

TEST_F(TeskPollingTest, StoppedMachinesStayStopped) {
    device->SetOscilloscopeCommand(CTesk::kMachineStop);
    device->SetWatchCommand(CTesk::kMachineStop);
    ASSERT_TRUE(Pump([&] { return device->OscilloscopeState() == CTesk::kMachineStop; }));
    ASSERT_TRUE(Pump([&] { return device->WatchState() == CTesk::kMachineStop; }));
    device->PauseBackgroundPolling();
    device->ResumeBackgroundPolling();
    loop.pumpFor(200ms);
    EXPECT_EQ(device->OscilloscopeState(), CTesk::kMachineStop);
    EXPECT_EQ(device->WatchState(), CTesk::kMachineStop);

    // Without the thread, a pause only stops the guard, the cyclic reads and the errors timer.
    device->StopPollingThread();
    owner.errorsTimer = true;
    device->PauseBackgroundPolling();
    EXPECT_FALSE(owner.errorsTimer);
    EXPECT_FALSE(device->Api()->Core()->NodeGuardRunning());
    EXPECT_TRUE(device->PauseWatch(10));
    EXPECT_FALSE(device->StartWatch(10));
    device->ResumeBackgroundPolling();
}

TEST_F(TeskPollingTest, StatusGroupsByDeviceKind) {
    EXPECT_EQ(ItemCount(device->StatusGroup(0)), 4u);
    EXPECT_EQ(ItemCount(device->StatusGroup(1)), 3u);
    EXPECT_EQ(ItemCount(device->StatusGroup(2)), 6u);
    EXPECT_EQ(device->ReadSet().ManufacturerData.MotorType.GetNotifyCode(), 148u);
    EXPECT_EQ(device->ReadSet().Movement.ModeOfOperation.GetNotifyCode(), 147u);
    EXPECT_EQ(device->ReadSet().DeviceProfile.statusword.GetNotifyCode(), 149u);
    EXPECT_EQ(device->ReadSet().StepperMotor.VelocityUnit.GetNotifyCode(), 145u);
    for (int kind : {CTesk::kKindSupply, CTesk::kKindAvr}) {
        device->DeleteStatusGroups();
        device->m_deviceKind = kind;
        device->CreateStatusGroups();
        EXPECT_EQ(ItemCount(device->StatusGroup(0)), 2u) << kind;
        EXPECT_EQ(ItemCount(device->StatusGroup(1)), 1u) << kind;
    }
}

TEST_F(TeskPollingTest, StatusCellsAtTheirGroupsRates) {
    CMain* core = device->Api()->Core();
    ASSERT_EQ(core->PauseCyclicThread(), 0);
    std::map<std::string, uint32_t> rates;
    for (int i = 0; i < core->CyclicCapacity(); ++i)
        if (const _ITEMCICLICO* entry = core->GetCyclicEntry(i); entry && entry->references)
            rates[entry->name] = entry->rateSelectedMs;
    core->ResumeCyclicThread();
    const std::map<std::string, uint32_t> expected = {{"DriveDynamicAlarm", 997},   {"vm_StatusRunStop", 997},
                                                      {"CurrentLoopType", 997},     {"ModeOfOperationDisplay", 997},
                                                      {"statusword", 639},          {"ActualPosition", 639},
                                                      {"ActualVelocity", 639},      {"VelocityUnit", 5260},
                                                      {"PositionResolution", 5260}, {"HoldCurrent", 5260},
                                                      {"Polarity", 5260},           {"MotorType", 5260},
                                                      {"PolePitch", 5260}};
    for (const auto& [name, rate] : expected) EXPECT_EQ(rates[name], rate) << name;

    // The motor type's notice (148) makes the motor linear; the status word's (149) and the mode's
    // (147) land in the read set.
    sim.SetItem("MotorType", 1);
    EXPECT_TRUE(Pump([&] { return device->m_linearMotor; }, 8s));
    sim.SetItem("statusword", 0x1237);
    EXPECT_TRUE(Pump([&] { return device->ReadSet().DeviceProfile.statusword.GetValue() == 0x1237; }));
}

TEST_F(TeskPollingTest, TuningGroupsCountTheirUsers) {
    device->StartTuningGroups(1);
    const int first = device->TuningGroup(0), second = device->TuningGroup(1);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    device->StartTuningGroups(2);
    EXPECT_EQ(device->TuningGroup(0), first);
    // Kind 1 polls "CurrentLoopPeriod" too; the shipped drive has the three bandwidths.
    EXPECT_EQ(ItemCount(first), 24u);
    EXPECT_EQ(ItemCount(second), 14u);
    EXPECT_EQ(device->ReadSet().AutoCalibration.PositionLoopBWEstimated.GetStatus(), kStatusValid);
    device->StopTuningGroups(1);
    EXPECT_EQ(device->TuningGroup(0), first);
    device->StopTuningGroups(2);
    EXPECT_EQ(device->TuningGroup(0), -1);
    EXPECT_EQ(device->TuningGroup(1), -1);
}

}  // namespace
