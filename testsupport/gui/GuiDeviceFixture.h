#pragma once
// A device object on the GUI thread's Qt loop, against the simulated drive over a real
// pseudo-terminal: the shipped servo drive description (a test may change it) in a brand folder of
// the test's own.
#include "testsupport/TeskFixture.h"
#include "testsupport/gui/GuiTest.h"

class GuiDeviceTest : public ::testing::Test, public testsupport::SimulatedDevice {
protected:
    static void SetUpTestSuite() { testsupport::App(); }
    void SetUp() override {
        const std::filesystem::path description =
            AddDescription(testsupport::ShippedDescription().filename().string(), DescriptionText());
        ASSERT_NO_FATAL_FAILURE(testsupport::LoadServoDrive(sim, description));
        testsupport::SetOrderCode(sim);
        ASSERT_NO_FATAL_FAILURE(StartDevice());
    }
    void TearDown() override {
        StopDevice();
        EXPECT_EQ(prompts->unexpectedUnanswered(), "");
    }
    // The shipped servo drive's description; a test may add to it.
    virtual std::string DescriptionText() { return testsupport::ShippedText(testsupport::ShippedDescription()); }
};
