// The device object against the simulator's two drive profiles, as the README's run command starts
// them.
#include "testsupport/TeskFixture.h"

namespace {

// Connects the device to each of the two simulated drives and checks what the connection learned
// about it: codes, order code, names and the settings of its VM channel. The test parameter is the
// scenario's file name, which LoadSimulator loads for the fixture and the test body uses to choose
// the expected values.
class TeskProfileTest : public TeskTest, public ::testing::WithParamInterface<const char*> {
protected:
    void LoadSimulator() override {
        std::string error;
        ASSERT_TRUE(sim.LoadScenario(testsupport::Profile(GetParam()).string(), &error)) << error;
        vm = sim.Vm();
        // Both profiles must bring a virtual machine, since the channel's settings are checked for
        // each.
        ASSERT_NE(vm, nullptr);
    }
};

TEST_P(TeskProfileTest, ConnectsAsTheShippedDescription) {
    ASSERT_EQ(Connect(), 0) << ::testing::PrintToString(prompts->texts());
    EXPECT_TRUE(device->m_identified);
    EXPECT_EQ(device->m_deviceKind, 1);
    const std::string profile = GetParam();
    // The VS-130's power stage follows the control words of the connection; the VS-120's word stays.
    EXPECT_TRUE(Pump([&] {
        const CParamDw& word = device->ReadSet().DeviceProfile.statusword;
        // One profile must reach exactly 0x237; for the other a valid polled word is enough.
        return profile == "ServoDrive_1201.scenario" ? word.GetValue() == 0x237 : word.IsValid();
    }));
    if (profile == "ServoDrive_1201.scenario") {
        EXPECT_EQ(device->m_softwareCode, 1201);
        EXPECT_TRUE(device->m_hasSystemManager);
        EXPECT_EQ(device->m_orderCode, "VS120.AB");
        EXPECT_EQ(device->m_userDriveName, "Axis 1");
        EXPECT_EQ(device->m_hardwareRevision, 2);
        EXPECT_EQ(device->m_encoderResolutionIndex, 5);
        EXPECT_EQ(device->VmChannel().MaxMessageSize(), 128u);
    } else {
        EXPECT_EQ(device->m_softwareCode, 1301);
        EXPECT_FALSE(device->m_hasSystemManager);
        // Option bytes that are not printable give "??" each.
        EXPECT_EQ(device->m_orderCode, "VS130/4.????");
        EXPECT_EQ(device->m_systemDigit, 3);
        EXPECT_EQ(device->m_optionDigit, 1);
        EXPECT_EQ(device->m_userDriveName, "");
        EXPECT_EQ(device->VmChannel().MaxMessageSize(), 200u);
        EXPECT_TRUE(device->VmChannel().IsBigEndian());
        EXPECT_EQ(device->VmChannel().ProtocolVersion(), 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(Profiles, TeskProfileTest,
                         ::testing::Values("ServoDrive_1201.scenario", "ServoDrive_1301.scenario"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             const std::string name = param.param;
                             // Test names may not contain a dot, so "ServoDrive_1201.scenario" is
                             // cut to "ServoDrive_1201".
                             return name.substr(0, name.find('.'));
                         });

}  // namespace
