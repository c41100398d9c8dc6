// Pictures of the drive setup sheet and each of its pages on the simulated drive, for a person to
// look at (build folder, screenshots/). Run under xvfb-run for the real X platform.
#include <QFileInfo>

#include "device/drivesetup/DriveSetupMotor.h"
#include "drivesetup/PP_Digital_IO.h"
#include "drivesetup/PP_Motor.h"
#include "testsupport/gui/SheetFixture.h"

namespace {

using device::SetupPage;

// Base of the picture tests. It leaves Connect and OpenSheet to each test, so that a test or a
// derived fixture can set more drive items first.
class Screenshot : public SheetTest {
protected:
    // The base setup has to run first, since the copy goes into the folder tree under root. The
    // GUID is put on the drive in its byte form, converted from the text constant.
    void SetUp() override {
        SheetTest::SetUp();
        // The motor page shows the catalogue motor whose GUID the drive holds.
        std::filesystem::copy_file(std::filesystem::path(SOLVANE_SOURCE_DIR) / "data/motors/Motors.xml",
                                   std::filesystem::path(root.path()) / "common" / "Motors.xml");
        device::MotorGuid guid{};
        device::GuidFromText(device::kOfflineMotorGuid, &guid);
        sim.SetItemBytes("MotorGuid", {guid.begin(), guid.end()});
    }
    // Saves one picture of the sheet as it stands. The only check is that the file is not empty;
    // what the picture shows is left to the person looking.
    void Shoot(const std::string& name) {
        // A few group reads in, so the page shows the drive's values.
        testsupport::WaitFor([] { return false; }, 1500);
        // The visible page may be null, in which case the sheet is pictured without a refresh.
        for (const auto& page : {sheet->VisiblePage()})
            if (page) page->RunRefresh();
        // Lets Qt handle the pending repaints, so the picture has the refreshed values and not the
        // earlier ones.
        QCoreApplication::processEvents();
        const QString file = testsupport::SaveShot(*sheet, name);
        EXPECT_GT(QFileInfo(file).size(), 0) << file.toStdString();
    }
    // Pictures each page of the sheet's page set. The name ends in the page's enum value, so with
    // the prefix "drivesetup_kind1" a page of value 3 gives "drivesetup_kind1_3"; renumbering the
    // enum renames the pictures.
    void ShootPages(const std::string& prefix) {
        for (SetupPage kind : sheet->PageSet()) {
            drivesetup::CSetupPage& page = ShowPage(kind);
            testsupport::WaitFor([&] { return page.IsReady(); });
            page.RunRefresh();
            Shoot(prefix + "_" + std::to_string(static_cast<int>(kind)));
        }
    }
    // Values for the analog input and the alarm masks, to be set before Connect. The raw and the
    // filtered input differ, 2345 and 2301, so the two can be told apart in the picture. As bit
    // masks, 9 sets bits 0 and 3, and 2 sets bit 1.
    void Preset() {
        sim.SetItem("AI0VSettings", 1);
        sim.SetItem("AI0VMaxLevel", 10000);
        sim.SetItem("AI0FreqFilter", 500);
        sim.SetItem("AI0Value", 2345);
        sim.SetItem("AI0FilterdValue", 2301);
        sim.SetItem("DriveAlarmEnableFaultMask", 9);
        sim.SetItem("DriveAlarmAutoEraseMask", 2);
    }
};

TEST_F(Screenshot, KindOneWithTheSecondAnalogVariant) {
    Preset();
    ASSERT_EQ(Connect(), 0);
    OpenSheet();
    ShootPages("drivesetup_kind1");
    // The function settings tab and a page in edit mode.
    auto& io = static_cast<drivesetup::CPP_Digital_IO&>(ShowPage(SetupPage::DigitalIo));
    io.ShowInnerTab(1);
    // The inner tab is a dialog with a ready state of its own, so the page being ready is not
    // enough.
    testsupport::WaitFor([&] { return io.m_dlgFunctionSettings.IsReady(); });
    Shoot("drivesetup_kind1_functions");
    drivesetup::CSetupPage& errors = ShowPage(SetupPage::Errors);
    errors.SetEditMode(true);
    Shoot("drivesetup_kind1_errors_editing");
}

class ScreenshotFirstVariant : public Screenshot {
protected:
    // The replacements must be in place before the base setup uses them. The last one adds an
    // element by replacing the opening DRIVE_SETUP tag with the new element followed by the same
    // tag.
    void SetUp() override {
        replacements = {{"<AnalogInput Type=\"1\"/>", "<AnalogInput Type=\"0\"/>"},
                        {"<Type group=\"1\"", "<Type group=\"2\""},
                        {"<DRIVE_SETUP>", "<Homing Available=\"1\"/><DRIVE_SETUP>"}};
        Screenshot::SetUp();
    }
};

TEST_F(ScreenshotFirstVariant, KindTwoWithTheFirstAnalogVariant) {
    Preset();
    ASSERT_EQ(Connect(), 0);
    OpenSheet();
    ShootPages("drivesetup_kind2");
    // A stepper drive's motor page asking for the recalculation.
    auto& motor = static_cast<drivesetup::CPP_Motor&>(ShowPage(SetupPage::Motor));
    motor.SetEditMode(true, true);
    Shoot("drivesetup_kind2_motor_prompt");
    motor.SetEditMode(false, true);
}

}  // namespace

// The Phasing page per sensor kind and the Polarity page of a kind 7 drive, with the sensor's values.
class ScreenshotPhasing : public Screenshot, public ::testing::WithParamInterface<int> {
protected:
    // Runs once per sensor code, which comes from the test parameter; the other values are the
    // same in each run. They are set after the base setup and before the test connects.
    void SetUp() override {
        replacements = {{"<Type group=\"1\"", "<Type group=\"7\""}};
        Screenshot::SetUp();
        for (const auto& [cell, value] :
             std::vector<std::pair<const char*, int64_t>>{{"SensorCode", GetParam()},
                                                          {"SensorPhasingStatus", 2},
                                                          {"HallActualStatus", 5},
                                                          {"HallAlignmentStatus", 1},
                                                          {"SensorPhasingAngleError", 25},
                                                          {"SensorResolutionExtern", 2000},
                                                          {"SensorPhasingOffsetExtern", 125},
                                                          {"PulseAlignWindowExtern", 10},
                                                          {"EncoderIncrements", 4096},
                                                          {"PulseAlignWindow", 8},
                                                          {"SensorElectricAngle", 900},
                                                          {"MicroStepElectricAngle", 450},
                                                          {"SensorPhasingAngleTest", 300},
                                                          {"Polarity", 0},
                                                          {"PositionResolution", 4096}})
            sim.SetItem(cell, value);
    }
};

TEST_P(ScreenshotPhasing, PhasingAndPolarity) {
    ASSERT_EQ(Connect(), 0);
    OpenSheet();
    ShowPage(SetupPage::Phasing);
    Shoot("drivesetup_phasing_sensor" + std::to_string(GetParam()));
    // The polarity picture has one fixed name, so it is taken in a single run, the one for sensor
    // code 3, and the other runs do not write it again.
    if (GetParam() != 3) return;
    ShowPage(SetupPage::Polarity);
    Shoot("drivesetup_polarity");
}

// Gives four runs, and so four phasing pictures and one polarity picture.
INSTANTIATE_TEST_SUITE_P(SensorKinds, ScreenshotPhasing, ::testing::Values(1, 2, 3, 4));
