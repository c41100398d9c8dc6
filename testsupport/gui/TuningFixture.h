#pragma once
// The tuning windows' drive: the shipped servo drive with its system manager, playing the drive's
// own tuning routines on a motor with a resonating load, connected over a pseudo-terminal on the GUI
// thread's Qt loop.
#include <chrono>
#include <functional>

#include "testsupport/TeskFixture.h"
#include "testsupport/gui/GuiTest.h"
#include "tools/devsim/Motion.h"
#include "tools/devsim/SystemManagerMachine.h"

class TuningDriveTest : public ::testing::Test, public testsupport::SimulatedDevice {
protected:
    void SetUp() override {
        testsupport::App();
        Brand({"ServoDrive_1201.xml"});
        ASSERT_NO_FATAL_FAILURE(testsupport::LoadServoDrive(sim));
        sim.SetItem("SystemManagerCommand", 0);
        sim.SetItem("PositionResolution", 4096);
        ASSERT_NO_FATAL_FAILURE(
            Apply("drive step=0 mode-delay=0\n"
                  "motor inertia=1e-4 load=2.5e-4 stiffness=91.37 damping=0.008 kt=0.5 limit=10 r=1.25 ld=4.0 "
                  "lq=5.0 step=100\n"
                  "item Estimator_Torque 50\nitem Estimated_Inertia 35\nitem MaxMotorSpeed 3000\n"
                  "sysman\n"
                  "tuning\n"));
        ASSERT_NO_FATAL_FAILURE(StartDevice(false));
        ASSERT_EQ(Connect(), 0);
        ASSERT_TRUE(device->m_hasSystemManager);
        device->SystemManager().SetStatusWaitLimit(1500);
        sim.Motion()->ClearLog();
        sim.SystemManager()->ClearWrites();
    }
    void TearDown() override { StopDevice(); }
    bool Pump(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        return testsupport::WaitFor(done, static_cast<int>(timeout.count()));
    }
};
