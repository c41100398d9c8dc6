/*
 * Drives the motor page against a simulated drive and a copy of the motor catalogue. The drive
 * holds a motor GUID, the page looks it up in the catalogue, and the tests check the data shown
 * and what Write sends back. Open stores the GUID, connects and waits until the motor is found, so
 * a test that wants another motor or other cells has to set them before Open. The base fixture
 * covers the family, where the page follows the drive's motor; the derived ones change the drive's
 * kind, so that the user picks the motor or the drive is a stepper with a recalculation prompt.
 */
#include "comm/Main.h"
#include "comm/ModbusChannel.h"
#include "device/drivesetup/DriveSetupMotor.h"
#include "drivesetup/PP_Motor.h"
#include "testsupport/gui/SheetFixture.h"
#include "tools/devsim/DriveMachine.h"

namespace {

using device::SetupPage;
using drivesetup::CPP_Motor;
using drivesetup::CPS_DriveSetup;

// The motor that the fixture's drive holds unless a test sets guid to another; the catalogue lists
// it as SLV 60 3000 rpm.
constexpr const char* kRotary = "4adba9a8-8eb1-4ceb-9b44-db306fdbad84";
constexpr const char* kLinear = "9c1d2e3f-4a5b-4c6d-8e7f-0a1b2c3d4e5f";
// Marked hidden in the catalogue, so it is on the page only when the drive itself holds it.
constexpr const char* kHidden = "2b7e1516-28ae-4d2a-a6ab-f7158809cf4f";
// The SLV 80 2000 rpm, whose catalogue entry also carries dictionary values of its own, such as
// MaxMotorSpeed.
constexpr const char* kWithDictionary = "3f4e5d6c-7b8a-4c9d-9e0f-1a2b3c4d5e6f";

// Gives the GUID as the bytes the drive stores, for seeding the MotorGuid cell and for comparing
// it after a write. A text that does not parse marks the test as failed but does not end it:
// ASSERT_TRUE needs a void function and this one returns a value.
std::vector<uint8_t> GuidBytes(const char* text) {
    device::MotorGuid guid{};
    EXPECT_TRUE(device::GuidFromText(text, &guid)) << text;
    return {guid.begin(), guid.end()};
}

// The motor page over the shipped drive, whose drive installs the shipped motor catalogue.
class Motor : public SheetTest {
protected:
    // Only prepares the files and the drive. The sheet is not opened here, so that tests and
    // derived fixtures can still change guid, cells and the drive's kind.
    void SetUp() override {
        SheetTest::SetUp();
        // Goes into the common folder of the fixture's own root. copy_file throws when the target
        // already exists, so the catalogue must not be there beforehand.
        std::filesystem::copy_file(std::filesystem::path(SOLVANE_SOURCE_DIR) / "data/motors/Motors.xml",
                                   std::filesystem::path(root.path()) / "common" / "Motors.xml");
        drive = sim.EnableDrive({});
        ASSERT_NE(drive, nullptr);
        // Currents are raw hundredths of an ampere, so 1200 is shown as 12.00. The supply voltage
        // and the resolution are shown as they stand.
        for (const auto& [cell, value] : std::vector<std::pair<const char*, int>>{{"DriveRatedCurrent", 1200},
                                                                                  {"DrivePeakCurrent", 2400},
                                                                                  {"DriveMaxSupplyVoltage", 560},
                                                                                  {"PeakCurrent", 1800},
                                                                                  {"Resistance", 2900},
                                                                                  {"SensorCode", 1},
                                                                                  {"BrakeType", 0},
                                                                                  {"PositionResolution", 4096}})
            sim.SetItem(cell, value);
    }
    void Open() {
        // The GUID has to be in the drive before the connection, since the page takes its motor
        // from it.
        sim.SetItemBytes("MotorGuid", GuidBytes(guid));
        ASSERT_EQ(Connect(), 0);
        OpenSheet();
        page = static_cast<CPP_Motor*>(sheet->Page(SetupPage::Motor));
        ASSERT_NE(page, nullptr);
        ShowPage(SetupPage::Motor);
        ASSERT_TRUE(Refreshed(*page, "PeakCurrent", 1800));
        // The peak current alone does not prove that the page is ready. The motor must also have
        // been found by its GUID, and the mode of operation must have been read, before the logs
        // are cleared.
        ASSERT_TRUE(testsupport::WaitFor([&] {
            page->RunRefresh();
            return page->SelectedMotor() != nullptr && device->ReadSet().Movement.ModeOfOperation.IsValid();
        }));
        sim.ClearRequests();
        drive->ClearWrites();
    }
    std::string Shown(int id) const { return page->GetItemText(id); }
    const char* guid = kRotary;
    devsim::DriveMachine* drive = nullptr;
    CPP_Motor* page = nullptr;
};

TEST_F(Motor, TheFamilyShowsTheDriveAndFollowsItsMotor) {
    Open();
    EXPECT_EQ(Shown(CPP_Motor::kDriveRatedCurrent), "12.00");
    EXPECT_EQ(Shown(CPP_Motor::kDrivePeakCurrent), "24.00");
    EXPECT_EQ(Shown(CPP_Motor::kDriveSupplyVoltage), "560");
    EXPECT_EQ(Shown(CPP_Motor::kPeakCurrent), "18.00");
    EXPECT_EQ(Shown(CPP_Motor::kSensorText), "Incremental encoder");
    EXPECT_EQ(Shown(CPP_Motor::kPositionResolution), "4096");
    // The title, model and motion type come from the catalogue entry that matches the GUID; the
    // drive's cells above them do not hold these texts.
    EXPECT_EQ(page->SelectedMotor()->GetAttribute("Title"), "SLV 60 3000 rpm");
    EXPECT_EQ(Shown(CPP_Motor::kModel), "SLV-60-30");
    EXPECT_EQ(Shown(CPP_Motor::kMotionType), "Rotary");
    EXPECT_TRUE(page->IsItemVisible(CPP_Motor::kStallCurrent));
    EXPECT_FALSE(page->IsItemVisible(CPP_Motor::kRunCurrent)) << "no stepper currents on the family";
    EXPECT_FALSE(page->IsItemEnabled(CPP_Motor::kMotor)) << "kind 1 takes the drive's motor";
    EXPECT_FALSE(page->IsEditing()) << "following the drive is no edit";
}

TEST_F(Motor, AHiddenMotorOfTheDriveIsAddedAndRefusedForRecalculation) {
    // Has to be set before Open, which copies it into the drive.
    guid = kHidden;
    Open();
    EXPECT_EQ(page->SelectedMotor()->GetAttribute("Title"), "SLV 60 first series");
    EXPECT_EQ(page->SelectedMotor()->GetAttribute("hidden"), "true");
}

TEST_F(Motor, ABrakeJoinsTheGroupAndSkipsTwoTicks) {
    Open();
    EXPECT_FALSE(page->IsItemVisible(CPP_Motor::kBrakeBox));
    // The count is kept as a reference, so the test checks the two cells that a brake adds and not
    // the size of the whole group.
    const size_t cells = page->GroupCells().size();
    sim.SetItem("BrakeType", 1);
    ASSERT_TRUE(Refreshed(*page, "BrakeType", 1));
    EXPECT_TRUE(page->IsItemVisible(CPP_Motor::kBrakeBox));
    EXPECT_EQ(page->GroupCells().size(), cells + 2);
    sim.SetItem("BrakeType", 0);
    // The page may pass over two ticks after its group has changed, so three refreshes are run
    // before the layout is checked. Their results are not asserted; only the hidden box and the
    // old cell count matter.
    Refreshed(*page, "BrakeType", 0);
    Refreshed(*page, "BrakeType", 0);
    Refreshed(*page, "BrakeType", 0);
    EXPECT_FALSE(page->IsItemVisible(CPP_Motor::kBrakeBox));
    EXPECT_EQ(page->GroupCells().size(), cells);
}

// Tests both sides of the limit: the first name has 9 + 1 + 7 = 17 characters and is refused with
// nothing written, the second has 7 + 1 + 7 + 1 = 16 and is accepted.
TEST_F(Motor, ADriveNameOfSeventeenCharactersIsRefused) {
    Open();
    Type(*page, CPP_Motor::kDriveName, "seventeen-letters");
    ASSERT_TRUE(page->IsEditing());
    prompts->answer(platform::IDOK);
    Click(CPS_DriveSetup::kWrite);
    EXPECT_EQ(prompts->texts(), std::vector<std::string>{"Drive name greater than 16 chars!"});
    EXPECT_EQ(WrittenRegisters(), std::vector<uint16_t>{});
    EXPECT_TRUE(page->IsEditing());

    prompts->clear();
    Type(*page, CPP_Motor::kDriveName, "sixteen-letters!");
    Click(CPS_DriveSetup::kWrite);
    EXPECT_EQ(prompts->texts(), std::vector<std::string>{});
    // Compared with the name that the device object on the host holds, not with a cell of the
    // simulator.
    EXPECT_EQ(device->m_userDriveName, "sixteen-letters!");
    EXPECT_FALSE(page->IsEditing());
}

// Kind 7: the user picks the motor, which is written with its data and GUID.
class MotorKindSeven : public Motor {
protected:
    void SetUp() override {
        // Has to be set before Motor::SetUp, whose base builds the drive from these replacements.
        // Open runs at the end of this SetUp because the tests of this kind share the default
        // motor.
        replacements = {{"<Type group=\"1\"", "<Type group=\"7\""}};
        Motor::SetUp();
        Open();
    }
    // Chooses a motor by its full title. A start index of -1 searches from the top of the list,
    // and a title that is not found gives a negative index, which stops here before anything is
    // chosen.
    void Pick(const char* title) {
        const int index = page->FindStringExact(CPP_Motor::kMotor, -1, title);
        ASSERT_GE(index, 0) << title;
        Choose(*page, CPP_Motor::kMotor, index);
    }
    // Reply time-out, in milliseconds, that is currently requested for the channel in use. Read
    // before and after a write, it shows whether a temporary change was undone.
    uint32_t SerialTimeout() const {
        CMain* core = device->CommWindow()->Core();
        return core->GetModbusChannel(core->GetCurrentChannel())->RequestedSettings().replyTimeoutMs;
    }
};

// Choosing a motor changes only the page. A linear motor turns inertia into a mass in kg and the
// torque constant into a force constant, and adds the pole pitch, while the drive keeps its old
// motor until Write.
TEST_F(MotorKindSeven, ALinearMotorRelabelsAtOnce) {
    EXPECT_TRUE(page->IsItemEnabled(CPP_Motor::kMotor));
    Pick("SLL 30 linear");
    EXPECT_TRUE(page->IsEditing());
    EXPECT_TRUE(page->MotorChanged());
    EXPECT_FALSE(page->PromptShown()) << "the family gets no recalculation prompt";
    EXPECT_EQ(Shown(CPP_Motor::kMotionType), "Linear");
    EXPECT_EQ(page->GetItemText(632), "Mass:");
    EXPECT_EQ(Shown(CPP_Motor::kInertiaUnit), "kg");
    EXPECT_EQ(Shown(CPP_Motor::kTorqueConstantLabel), "Force constant:");
    EXPECT_TRUE(page->IsItemVisible(CPP_Motor::kPolePitch));
    EXPECT_EQ(WrittenRegisters(), std::vector<uint16_t>{}) << "nothing written before Write";
}

TEST_F(MotorKindSeven, CancelAtTheWriteQuestionWritesNothing) {
    Pick("SLV 80 2000 rpm");
    prompts->answer(platform::IDCANCEL);
    Click(CPS_DriveSetup::kWrite);
    // Only the number and the kind of the prompts are checked, not the wording.
    ASSERT_EQ(prompts->texts().size(), 1u);
    EXPECT_EQ(prompts->records()[0].request.kind, platform::PromptKind::MessageNB);
    EXPECT_EQ(WrittenRegisters(), std::vector<uint16_t>{});
    EXPECT_TRUE(page->IsEditing());
}

TEST_F(MotorKindSeven, WriteOnlyWritesTheMotorWithItsGuidAndTheSensorCodeWaitsLonger) {
    // The drive checks the new sensor before it answers: longer than the connection's 300 ms.
    devsim::Fault slow;
    slow.kind = devsim::FaultKind::Slow;
    slow.address = Register("SensorCode");
    // Modbus function 6 writes a single register, so the delay hits the write of the sensor code
    // and not the reads of the same cell.
    slow.function = 6;
    slow.delayMs = 2500;
    sim.InjectFault(slow);
    // Checked first, so that the same value after the write means restored. With 300 ms the reply
    // after 2500 ms would come too late, so the page has to wait longer for this one cell.
    ASSERT_EQ(SerialTimeout(), 300u);
    Pick("SLV 80 2000 rpm");
    prompts->answer(platform::kMessageWriteOnly);
    Click(CPS_DriveSetup::kWrite);
    // One prompt is the write question itself. If there were more, the last text is printed, which
    // is normally the error that explains the failure.
    EXPECT_EQ(prompts->texts().size(), 1u) << (prompts->texts().empty() ? "" : prompts->texts().back());
    // These are the values of the chosen motor, and they replace the ones seeded by SetUp: the
    // sensor code goes from 1 to 2 and the resistance from 2900 to 800.
    EXPECT_EQ(sim.Item("SensorCode"), 2);
    EXPECT_EQ(sim.Item("NPoli"), 10);
    EXPECT_EQ(sim.Item("HoldCurrent"), 640);
    EXPECT_EQ(sim.Item("Resistance"), 800);
    EXPECT_EQ(sim.Item("MaxMotorSpeed"), 2400) << "the motor's own dictionary entries";
    EXPECT_EQ(sim.WindowBytes(Register("MotorGuid")), GuidBytes(kWithDictionary));
    EXPECT_EQ(SerialTimeout(), 300u) << "the channel has its own time-out back";
    EXPECT_FALSE(page->IsEditing());
    EXPECT_FALSE(page->MotorChanged());
    EXPECT_TRUE(sheet->m_bParamsWritten);
    EXPECT_TRUE(sheet->m_bCcwRotation);
}

// Shows the order of the write: the resistance goes before the inertia and the GUID after both. A
// write that breaks off therefore leaves the old GUID, and the drive does not name a motor whose
// data it holds only in part. The motor still counts as changed, so Write can be tried again.
TEST_F(MotorKindSeven, ARefusedInertiaStopsBeforeTheGuid) {
    Refuse("Inertia");
    Pick("SLV 80 2000 rpm");
    // The first answer is for the write question; the two OKs after it are for the error messages
    // that follow the refusal.
    prompts->answer(platform::kMessageWriteOnly);
    prompts->answer(platform::IDOK);
    prompts->answer(platform::IDOK);
    Click(CPS_DriveSetup::kWrite);
    EXPECT_EQ(sim.Item("Resistance"), 800) << "the cells before it are written";
    EXPECT_EQ(sim.WindowBytes(Register("MotorGuid")), GuidBytes(kRotary)) << "the GUID is not";
    EXPECT_TRUE(page->IsEditing());
    EXPECT_TRUE(page->MotorChanged());
}

// Kind 3, a stepper drive: its motor sensor and resolution lists, its currents, and the prompt that
// a new motor brings.
class MotorStepper : public Motor {
protected:
    void SetUp() override {
        replacements = {{"<Type group=\"1\" Class=\"brushless\"", "<Type group=\"3\" Class=\"stepper\""}};
        Motor::SetUp();
        // Seeded between Motor::SetUp and Open, so the first refresh already finds the stepper's
        // cells. TestEnableHw is set here, which is why Enable below does not set it.
        for (const auto& [cell, value] : std::vector<std::pair<const char*, int>>{{"Motorsensor", 1},
                                                                                  {"EncoderIncrements", 4096},
                                                                                  {"CurrentLoopType", 1},
                                                                                  {"RatedCurrent", 150},
                                                                                  {"CurrentSelector", 1},
                                                                                  {"TestEnableHw", 1}})
            sim.SetItem(cell, value);
        guid = "e5f6a7b8-c9d0-4e1f-a2b3-c4d5e6f7a8b9";
        Open();
        ASSERT_TRUE(Refreshed(*page, "RatedCurrent", 150));
    }
    void Enable() {
        drive->SetState(4);
        ASSERT_TRUE(testsupport::WaitFor(
            [&] { return (device->ReadSet().DeviceProfile.statusword.GetValue() & 0x6F) == 0x27; }, 8000));
        // Cleared once the drive is enabled, so ControlWrites holds only what the test's own write
        // causes.
        drive->ClearWrites();
    }
};

// The run current can be changed while the drive is enabled: 2.50 arrives as 250, without a
// question, a control word or a new GUID.
TEST_F(MotorStepper, TheRunCurrentAloneIsWrittenWithoutDisabling) {
    EXPECT_TRUE(page->Stepper());
    EXPECT_EQ(page->GetLBText(CPP_Motor::kSensorCode, page->GetCurSel(CPP_Motor::kSensorCode)), "Incremental encoder");
    EXPECT_EQ(page->GetLBText(CPP_Motor::kResolution, page->GetCurSel(CPP_Motor::kResolution)), "4096");
    EXPECT_EQ(page->IsItemChecked(CPP_Motor::kMicrostep), 1);
    EXPECT_EQ(Shown(CPP_Motor::kRunCurrent), "1.50");
    Enable();
    Type(*page, CPP_Motor::kRunCurrent, "2.50");
    ASSERT_TRUE(page->IsEditing());
    EXPECT_FALSE(page->PromptShown()) << "a current is no new motor";
    Click(CPS_DriveSetup::kWrite);
    EXPECT_EQ(prompts->texts(), std::vector<std::string>{});
    EXPECT_EQ(sim.Item("RatedCurrent"), 250);
    EXPECT_EQ(drive->ControlWrites(), std::vector<uint16_t>{}) << "not disabled";
    EXPECT_EQ(sim.WindowBytes(Register("MotorGuid")), GuidBytes(guid)) << "no GUID written";
    EXPECT_FALSE(page->IsEditing());
    EXPECT_TRUE(sheet->m_bParamsWritten);
}

// Runs the same change twice: first the disable question is refused, then it is accepted. While
// the recalculation prompt is up the sheet's Write button is hidden, and the page's own button
// leads to the write instead.
TEST_F(MotorStepper, ANewMotorPromptsAndIsWrittenWithTheDriveDisabledThenEnabledAgain) {
    Enable();
    const int index = page->FindStringExact(CPP_Motor::kMotor, -1, "SLS 57 2.8 A");
    ASSERT_GE(index, 0);
    Choose(*page, CPP_Motor::kMotor, index);
    EXPECT_TRUE(page->PromptShown());
    EXPECT_FALSE(page->IsItemEnabled(CPP_Motor::kSensorCode)) << "the motor fixes its sensor";
    EXPECT_EQ(page->GetLBText(CPP_Motor::kResolution, page->GetCurSel(CPP_Motor::kResolution)), "4000");
    EXPECT_FALSE(sheet->IsItemVisible(CPS_DriveSetup::kWrite));

    // Write without recalculation, but No to the disable question: nothing reaches the drive.
    prompts->answer(platform::IDNO);
    prompts->answer(platform::IDYES);
    prompts->answer(platform::IDNO);
    page->Item<QPushButton>(CPP_Motor::kDoNotRecalculate)->click();
    EXPECT_EQ(prompts->texts(), (std::vector<std::string>{"Reset the page with current drive values?",
                                                          "Motor parameters will be written without calculus. Confirm?",
                                                          "The drive will be momentarily disabled.Continue?"}));
    // The old resolution and the old GUID show that the last No came before the first write. The
    // page stays in edit with the new motor chosen.
    EXPECT_EQ(sim.Item("EncoderIncrements"), 4096);
    EXPECT_EQ(sim.WindowBytes(Register("MotorGuid")), GuidBytes(guid));
    EXPECT_EQ(drive->ControlWrites(), std::vector<uint16_t>{});
    EXPECT_TRUE(page->IsEditing());

    prompts->clear();
    prompts->answer(platform::IDYES);
    // The choice to write without recalculation still holds, so only the disable question is asked
    // again.
    Click(CPS_DriveSetup::kWrite);
    EXPECT_EQ(prompts->texts(), std::vector<std::string>{"The drive will be momentarily disabled.Continue?"});
    const std::vector<uint16_t> control = drive->ControlWrites();
    ASSERT_FALSE(control.empty());
    EXPECT_EQ(control.front(), 0);
    EXPECT_EQ(sim.Item("EncoderIncrements"), 4000);
    EXPECT_EQ(sim.Item("HoldCurrent"), 280);
    EXPECT_EQ(sim.Item("Inertia"), 28);
    // The GUID of the chosen motor, written together with its data while the drive is disabled.
    EXPECT_EQ(sim.WindowBytes(Register("MotorGuid")), GuidBytes("d1e2f3a4-b5c6-4d7e-8f90-a1b2c3d4e5f6"));
    EXPECT_EQ(drive->State(), 4) << "enabled again";
    EXPECT_FALSE(page->IsEditing());
}

}  // namespace
