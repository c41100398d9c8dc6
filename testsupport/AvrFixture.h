#pragma once
// The device object against the simulated voltage regulator over a real pseudo-terminal: the AVR
// panel profile and its description (or a test's variant of it) in a brand folder of the test's own.
#include "testsupport/TeskFixture.h"

class AvrDeviceBase : public ::testing::Test, public testsupport::SimulatedDevice {
protected:
    // The shipped AVR description; a test may change it before the simulator starts.
    static std::string AvrDescription() { return testsupport::ShippedText("PanelAvr_1001.xml"); }
    // Starts the simulator on the profile with the description text and makes the device object.
    void StartAvr(const std::string& description = AvrDescription()) {
        AddDescription("PanelAvr_1001.xml", description);
        ASSERT_NO_FATAL_FAILURE(Play("run_panel_avr.txt"));
        ASSERT_NO_FATAL_FAILURE(StartDevice());
    }
    void TearDown() override {
        StopDevice();
        EXPECT_EQ(prompts->unexpectedUnanswered(), "");
    }
    // The index of the first write that reaches a cell in the simulator's request log, -1 when none.
    int FirstWrite(const std::string& cell) {
        const auto address = sim.ItemAddress(cell);
        if (!address) return -1;
        int at = 0;
        for (const devsim::WireRequest& r : sim.Requests()) {
            if (testsupport::IsWriteOf(r, *address)) return at;
            ++at;
        }
        return -1;
    }
    bool Written(const std::string& cell) { return FirstWrite(cell) >= 0; }
};
