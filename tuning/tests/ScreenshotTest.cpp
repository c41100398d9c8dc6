// Pictures of the motor windows on the simulated stepper drive, for a person to look at (build folder,
// screenshots/). Run under xvfb-run for the real X platform.
#include <gtest/gtest.h>

#include <QFileInfo>

#include "tuning/DlgMotorRecalculation.h"
#include "tuning/DlgMotorSelection.h"
#include "tuning/DlgNewUserMotor.h"
#include "tuning/DlgUserMotors.h"
#include "tuning/DlgUserMotorsBl.h"
#include "testsupport/gui/MotorWindowsFixture.h"
#include "xml/XmlDocument.h"

namespace {

// Opens each motor dialog on a connected simulated drive, brings it into a chosen state and saves
// a picture of it. The only check on a picture is that its file is not empty; how it looks is left
// to the person. The tests connect first, since the dialogs and the motor database both hang on
// the device, then create, show and shoot. Later pictures of the same window follow a selection
// made through its controls.
class MotorScreenshot : public MotorWindowsTest {
protected:
    // The condition is never true, so the wait runs its full 300 ms before the picture is taken.
    // An empty file is a non-fatal failure, so the remaining pictures of the test are still made.
    void Shoot(QWidget& window, const std::string& name) {
        testsupport::WaitFor([] { return false; }, 300);
        const QString file = testsupport::SaveShot(window, name);
        EXPECT_GT(QFileInfo(file).size(), 0) << file.toStdString();
    }
    // Reloads the database for the connected device and returns the motors not marked hidden; one
    // without the attribute counts as visible. The pointers are borrowed from the device's motor
    // index, so they must not be deleted or outlive it.
    std::vector<const CXmlNode*> Motors() {
        device->Motors().LoadMotorDatabase(device->m_deviceKind, device->m_motorClass);
        std::vector<const CXmlNode*> motors;
        for (const auto& [id, motor] : device->Motors().index)
            if (!motor->GetAttributeBool("hidden", false)) {
                CMotorCatalogue::ExpandMotorComponents(motor, &device->Motors().catalogue);
                motors.push_back(motor);
            }
        return motors;
    }
    void Recalculation(const std::string& name) {
        ConnectStepper();
        const MotorRecalculationLists lists = PageLists(0);
        tuning::CdlgMotorRecalculation dialog(*device, lists);
        dialog.Create();
        dialog.show();
        // The first picture has to wait until no recalculation is pending. After 5 s the assertion
        // leaves this helper and neither picture is taken.
        ASSERT_TRUE(testsupport::WaitFor([&] { return !dialog.Recalculation().Pending(); }, 5000));
        Shoot(dialog, name);
        Choose(dialog, tuning::CdlgMotorRecalculation::IDC_MOTOR, 1);
        Shoot(dialog, name + "_changed");
    }
};

// The order within a group matters, because the test picks motors by index: in the brushless group
// 0 is the rotary servo, 1 the linear motor and 2 the servo with BrakeType 1.
const char* const kUserFile = R"(<?xml version="1.0" encoding="UTF-8"?>
<Motors version="1">
	<Group id="stepper">
		<Motor Title="Bench stepper" id="7a1b2c3d-0000-1111-2222-333344445555" Manufacturer="Acme" Model="S1" Inertia="120" Inductance="3.3" Resistance="0.9" RatedCurrent="2.0" HoldTorque="0.8" DetentTorque="0.02" MotorSensor="1" Sensorresolution="4000"/>
	</Group>
	<Group id="brushless">
		<Motor Title="Bench servo" id="6f9619ff-8b86-d011-b42d-00c04fc964ff" Manufacturer="Acme" Model="B1" MotorType="0" Poles="8" StallCurrent="2.1" MotorPeakCurrent="6.3" Inertia="40" Inductance="4.4" Resistance="1.3" TorqueConstant="0.5" CoggingTorque="0.01" RatedSpeed="3000" FaultTemperatureThrs="120" MotorTemperatureSensorType="2" MotorFaultTemperatureThrsOhm="1500" SensorCode="1" BrakeDelayTime="80" BrakeResponseTime="40" BrakeType="0" CCWRotation="1"/>
		<Motor Title="Bench linear" id="11111111-2222-4333-8444-555555555555" Manufacturer="Acme" Model="L1" MotorType="1" PolePitch="32" Poles="2" StallCurrent="3" MotorPeakCurrent="9" Inertia="2.5" Inductance="8" Resistance="4" TorqueConstant="30" CoggingTorque="3" RatedSpeed="0" FaultTemperatureThrs="100" MotorTemperatureSensorType="1" SensorCode="2" BrakeType="0" CCWRotation="0"/>
		<Motor Title="Bench servo with brake" id="22222222-2222-4333-8444-555555555555" Manufacturer="Acme" Model="B2" MotorType="0" Poles="8" StallCurrent="2.1" MotorPeakCurrent="6.3" Inertia="40" Inductance="4.4" Resistance="1.3" TorqueConstant="0.5" CoggingTorque="0.01" RatedSpeed="3000" FaultTemperatureThrs="120" MotorTemperatureSensorType="3" SensorCode="2" BrakeDelayTime="80" BrakeResponseTime="40" BrakeType="1" CCWRotation="0"/>
	</Group>
</Motors>
)";

}  // namespace

TEST_F(MotorScreenshot, RecalculationKind3) { Recalculation("motor_recalculation_kind3"); }

class MotorScreenshotKind2 : public MotorScreenshot {
protected:
    void SetUp() override {
        // Set before the base SetUp so that the value is already in place when the fixture is
        // built up.
        kind = 2;
        MotorScreenshot::SetUp();
    }
};

TEST_F(MotorScreenshotKind2, Recalculation) { Recalculation("motor_recalculation_kind2"); }

TEST_F(MotorScreenshot, Selection) {
    ConnectStepper();
    for (bool single : {true, false}) {
        tuning::CDlgMotorSelection dialog;
        dialog.m_title = single ? "Motor selection" : "Export user motors";
        dialog.m_selectCaption = single ? "Select" : "Export";
        dialog.m_single = single;
        // Motors() loads the database, so it has to come before the View node is looked up in the
        // same catalogue on the next line.
        dialog.m_motors = Motors();
        dialog.m_view = device->Motors().catalogue.GetRoot().FindChild("View");
        dialog.m_result = {1};
        dialog.Create();
        dialog.show();
        Shoot(dialog, single ? "motor_selection_single" : "motor_selection_multiple");
    }
}

TEST_F(MotorScreenshot, UserMotorEditors) {
    ConnectStepper();
    std::filesystem::create_directories(std::filesystem::path(UserFile()).parent_path());
    // The temporary stream closes at the end of this statement, so the whole file is on disk
    // before an editor opens.
    std::ofstream(UserFile(), std::ios::binary) << kUserFile;
    {
        // The inner block destroys the stepper editor before the brushless one is opened on the
        // same device.
        tuning::CdlgUserMotors stepper(*device);
        stepper.Create();
        stepper.show();
        Shoot(stepper, "user_motors_stepper");
    }
    tuning::CDlgUserMotorsBl brushless(*device);
    brushless.Create();
    brushless.show();
    Shoot(brushless, "user_motors_brushless_rotary");
    Choose(brushless, tuning::CDlgUserMotorsBl::IDC_MOTORS, 1);
    Shoot(brushless, "user_motors_brushless_linear");
    Choose(brushless, tuning::CDlgUserMotorsBl::IDC_MOTORS, 2);
    Shoot(brushless, "user_motors_brushless_brake");
    tuning::CdlgNewUserMotor ask;
    ask.Create();
    ask.show();
    ask.SetItemText(tuning::CdlgNewUserMotor::IDC_TITLE, "My new motor");
    Shoot(ask, "new_user_motor");
}
