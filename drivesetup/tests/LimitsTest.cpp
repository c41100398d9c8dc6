/*
 * Drives the limits page of the setup sheet against a simulated drive and checks what the page
 * shows, asks and writes. Start seeds the drive's cells, connects, opens the sheet, waits for the
 * first refresh and clears the logs, so a test sees only the traffic it causes. Tests then type or
 * choose on the page, queue the answers to the expected prompts, click Write and compare the
 * prompt texts, the drive's cells and the page's edit state. Answers have to be queued before the
 * click that raises the prompt. The derived fixtures rename dictionary entries or change the
 * drive's group to reach the page's other layouts and its failure path.
 */
#include "drivesetup/PP_Limits.h"
#include "testsupport/gui/SheetFixture.h"
#include "tools/devsim/DriveMachine.h"

namespace {

using device::SetupPage;
using drivesetup::CPP_Limits;
using drivesetup::CPS_DriveSetup;

// Base fixture for the family layout. Derived fixtures call SheetTest::SetUp and Start themselves
// instead of Limits::SetUp, because they have to set replacements before the first and may seed
// more cells before the second.
class Limits : public SheetTest {
protected:
    void SetUp() override {
        SheetTest::SetUp();
        Start();
    }
    // The argument names the cell whose arrival on the page proves the first refresh. It has to
    // exist in the dictionary in use: for a missing cell sim.Item gives nothing, and -1 is awaited
    // instead.
    void Start(const char* shown = "MaxProfileVelocity") {
        drive = sim.EnableDrive({});
        ASSERT_NE(drive, nullptr);
        // Cells that a derived fixture has renamed have no address and are passed over, so one
        // list serves each dictionary.
        for (const auto& [cell, value] : std::vector<std::pair<const char*, int>>{{"MaxProfileVelocity", 3000},
                                                                                  {"MaxTorque", 800},
                                                                                  {"EnableSwPositionLimit", 1},
                                                                                  {"MaxPositionLimit", 50000},
                                                                                  {"MinPositionLimit", -50000},
                                                                                  {"I2tTimeLimit", 2000},
                                                                                  {"I2tMaxVal", 12345},
                                                                                  {"FollowingErrorTimeOut", 40}})
            if (sim.ItemAddress(cell)) sim.SetItem(cell, value);
        ASSERT_EQ(Connect(), 0);
        OpenSheet();
        page = static_cast<CPP_Limits*>(sheet->Page(SetupPage::Limits));
        ASSERT_NE(page, nullptr);
        ShowPage(SetupPage::Limits);
        ASSERT_TRUE(Refreshed(*page, shown, sim.Item(shown).value_or(-1)));
        // Both logs are emptied after the page has settled; otherwise the tests that expect empty
        // write lists would also see the traffic of connecting and opening.
        sim.ClearRequests();
        drive->ClearWrites();
    }
    // Returns once the host has read the enabled state, not merely once the simulator is in it.
    // The mask 0x6F keeps bits 0 to 3, 5 and 6 of the status word, and 0x27 means operation
    // enabled. For example 0x0637 & 0x6F is 0x27, because bit 4 and the high byte are ignored.
    void Enable() {
        sim.SetItem("TestEnableHw", 1);
        drive->SetState(4);
        ASSERT_TRUE(testsupport::WaitFor(
            [&] { return (device->ReadSet().DeviceProfile.statusword.GetValue() & 0x6F) == 0x27; }, 8000));
    }
    devsim::DriveMachine* drive = nullptr;
    CPP_Limits* page = nullptr;
};

TEST_F(Limits, TheFamilyLayoutShowsTheTorqueChainAndSplitsItsCells) {
    EXPECT_TRUE(page->FamilyLayout());
    for (int id : {CPP_Limits::kSelector0, CPP_Limits::kSelector1, CPP_Limits::kMaxTorque, CPP_Limits::kPositiveTorque,
                   CPP_Limits::kNegativeTorque, CPP_Limits::kSpeedBox})
        EXPECT_TRUE(page->IsItemVisible(id)) << id;
    for (int id : {CPP_Limits::kSelector, CPP_Limits::kSelectorTorque, CPP_Limits::kActualLimit})
        EXPECT_FALSE(page->IsItemVisible(id)) << id;
    // This selector is shown only when the device has an analog input type other than 0, so the
    // expectation is taken from the device and not fixed.
    EXPECT_EQ(page->IsItemVisible(CPP_Limits::kSelector2), device->m_analogInputType != 0);
    EXPECT_EQ(page->GetItemText(CPP_Limits::kI2tTime), "2000");
    // The cell holds 12345 and the page shows it in thousands without decimals, hence 12. The time
    // above it is shown unscaled.
    EXPECT_EQ(page->GetItemText(CPP_Limits::kI2tMax), "12");
    EXPECT_EQ(page->IsItemChecked(CPP_Limits::kEnableLimits), 1);
    EXPECT_TRUE(page->IsItemEnabled(CPP_Limits::kMaxPosition));
    // Every window cell is known: more than 23 cells, so the last two go to their own group.
    EXPECT_EQ(page->SecondGroupCells(), (std::vector<std::string>{"ThresholdVelocity", "ThresholdVelocityTimeOut"}));
    EXPECT_NE(page->SecondGroupId(), CPP_Limits::kNoGroup);
}

TEST_F(Limits, PositionLimitsCompareAsTheDriveHoldsThem) {
    // In whole increments 10.9 is 11 and 10.2 is 10: the minimum passes the maximum.
    Type(*page, CPP_Limits::kMinPosition, "10.9");
    Type(*page, CPP_Limits::kMaxPosition, "10.2");
    ASSERT_TRUE(page->IsEditing());
    prompts->answer(platform::IDOK);
    Click(CPS_DriveSetup::kWrite);
    EXPECT_EQ(prompts->texts(), std::vector<std::string>{"Position limits: incompatible values!"});
    // The pair is compared before anything is sent, so a refused pair leaves the drive untouched
    // and the edit open for correction.
    EXPECT_EQ(WrittenRegisters(), std::vector<uint16_t>{});
    EXPECT_TRUE(page->IsEditing());
    EXPECT_FALSE(sheet->m_bParamsWritten);

    // Unchecked, the limits are neither checked nor written, but the switch is written as 0.
    prompts->clear();
    // The fields still hold 10.9 and 10.2, the pair that was just refused. That Write now passes
    // without a prompt shows that the comparison depends on the check box.
    page->Item<QAbstractButton>(CPP_Limits::kEnableLimits)->click();
    EXPECT_FALSE(page->IsItemEnabled(CPP_Limits::kMaxPosition));
    Click(CPS_DriveSetup::kWrite);
    EXPECT_EQ(prompts->texts(), std::vector<std::string>{});
    EXPECT_EQ(sim.Item("EnableSwPositionLimit"), 0);
    // Still the value seeded by Start: the typed 10.9 was not sent.
    EXPECT_EQ(sim.Item("MinPositionLimit"), -50000);
    EXPECT_FALSE(page->IsEditing());
    EXPECT_TRUE(sheet->m_bParamsWritten);
}

TEST_F(Limits, AWriteSendsThePageAndAnEnabledDriveIsAskedOnlyForTheLimits) {
    Enable();
    Type(*page, CPP_Limits::kMaxProfileVelocity, "2500");
    Type(*page, CPP_Limits::kI2tTime, "1500");
    Click(CPS_DriveSetup::kWrite);
    EXPECT_EQ(prompts->texts(), std::vector<std::string>{}) << "nothing that needs the drive disabled changed";
    // The expected raw value comes from the device's own unit conversion, so the check does not
    // depend on the units in which the velocity is typed.
    EXPECT_EQ(sim.Item("MaxProfileVelocity"), device->Units().TextToRaw(1, "2500"));
    EXPECT_EQ(sim.Item("I2tTimeLimit"), 1500);
    // An empty list means that the enabled drive got no control word at all during this write.
    EXPECT_EQ(drive->ControlWrites(), std::vector<uint16_t>{});
    EXPECT_FALSE(page->IsEditing());

    // A new position limit disables the drive for the write and enables it again after.
    Refreshed(*page, "MaxProfileVelocity", device->Units().TextToRaw(1, "2500"));
    Type(*page, CPP_Limits::kMaxPosition, "60000");
    prompts->answer(platform::IDNO);
    Click(CPS_DriveSetup::kWrite);
    EXPECT_EQ(prompts->texts(), std::vector<std::string>{"The drive will be momentarily disabled.Continue?"});
    // No cancels the whole write, yet the typed 60000 stays on the page, so the next Write can
    // send it without typing it again.
    EXPECT_EQ(sim.Item("MaxPositionLimit"), 50000);
    EXPECT_TRUE(page->IsEditing());

    prompts->clear();
    prompts->answer(platform::IDYES);
    Click(CPS_DriveSetup::kWrite);
    EXPECT_EQ(sim.Item("MaxPositionLimit"), device->Units().TextToRaw(0, "60000"));
    // The first control word has to be the 0 that disables the drive. The later ones are not
    // compared one by one; the drive's state after the write shows that they enabled it again.
    const std::vector<uint16_t> control = drive->ControlWrites();
    ASSERT_FALSE(control.empty());
    EXPECT_EQ(control.front(), 0) << "disabled before the write";
    EXPECT_EQ(drive->State(), 4) << "enabled again after it";
    EXPECT_FALSE(page->IsEditing());
    EXPECT_EQ(device->m_nDisableRequest, 1);
}

// The message quotes the refused text. The fields with good numbers are not sent either, which
// shows that the page converts its input before the first write.
TEST_F(Limits, ANonNumberSendsNothing) {
    Type(*page, CPP_Limits::kMaxAcceleration, "fast");
    prompts->answer(platform::IDOK);
    Click(CPS_DriveSetup::kWrite);
    EXPECT_EQ(prompts->texts(), std::vector<std::string>{"Invalid number 'fast'"});
    EXPECT_EQ(WrittenRegisters(), std::vector<uint16_t>{});
    EXPECT_TRUE(page->IsEditing());
}

// A drive whose dictionary lacks a cell the write always sends: its item fails after the others.
class LimitsWithoutProfileVelocity : public Limits {
protected:
    // Limits::SetUp cannot be used here, since it waits for MaxProfileVelocity and this dictionary
    // has no such name. The time limit is awaited instead.
    void SetUp() override {
        replacements = {{"name=\"MaxProfileVelocity\"", "name=\"MaxProfileVelocityOther\""}};
        SheetTest::SetUp();
        Start("I2tTimeLimit");
    }
};

// A failure in the middle of a write does not take back what went before it. The time limit stays
// at 1800 and the sheet counts as written, while the page stays in edit because the write did not
// complete.
TEST_F(LimitsWithoutProfileVelocity, TheFailedItemIsNamedAfterTheValuesBeforeItWent) {
    Type(*page, CPP_Limits::kI2tTime, "1800");
    Type(*page, CPP_Limits::kMaxProfileVelocity, "2000");
    prompts->answer(platform::IDOK);
    Click(CPS_DriveSetup::kWrite);
    EXPECT_EQ(prompts->texts(), std::vector<std::string>{"Error writing MaxProfileVelocity"});
    EXPECT_EQ(sim.Item("I2tTimeLimit"), 1800);
    EXPECT_TRUE(sheet->m_bParamsWritten);
    EXPECT_TRUE(page->IsEditing());
}

// A drive of the family whose dictionary lacks the separate torque limits.
class LimitsWithoutTorqueLimits : public Limits {
protected:
    void SetUp() override {
        // Each pattern includes the closing quote, so it matches the full name only:
        // ActualTorqueLimitN is renamed, while ActualTorqueLimit stays and supplies the 750 seeded
        // below.
        replacements = {{"name=\"PositiveTorqueLimitValue\"", "name=\"PositiveTorqueLimitValueOther\""},
                        {"name=\"ActualTorqueLimitN\"", "name=\"ActualTorqueLimitNOther\""}};
        SheetTest::SetUp();
        sim.SetItem("ActualTorqueLimit", 750);
        Start();
    }
};

TEST_F(LimitsWithoutTorqueLimits, OneLimitIsShownTwiceAndNoneIsWritten) {
    EXPECT_FALSE(page->IsItemVisible(CPP_Limits::kPositiveTorque));
    EXPECT_FALSE(page->IsItemVisible(CPP_Limits::kNegativeTorque));
    // Refreshes until the actual limit has a text. Without the wait the comparison below could
    // pass on two empty fields.
    ASSERT_TRUE(testsupport::WaitFor([&] {
        page->RunRefresh();
        return !page->GetItemText(CPP_Limits::kActualTorque).empty();
    }));
    EXPECT_EQ(page->GetItemText(CPP_Limits::kActualTorqueN), page->GetItemText(CPP_Limits::kActualTorque));
    // Typing the text that is already shown starts an edit without changing the value, so Write
    // runs over a page whose torque limit is still 800.
    Type(*page, CPP_Limits::kMaxTorque, page->GetItemText(CPP_Limits::kMaxTorque));
    Click(CPS_DriveSetup::kWrite);
    EXPECT_EQ(prompts->texts(), std::vector<std::string>{});
    EXPECT_FALSE(page->IsEditing());
    EXPECT_EQ(sim.Item("MaxTorque"), 800);
}

// The selector layout of the other kinds; this drive lacks four of the first window cells.
class LimitsSelector : public Limits {
protected:
    void SetUp() override {
        // Group 2 selects the other layout. The closing quotes matter again: the pattern for
        // WindowVelocity does not match WindowVelocityTimeOut, which therefore has an entry of its
        // own.
        replacements = {{"<Type group=\"1\"", "<Type group=\"2\""},
                        {"name=\"FollowingErrorTimeOut\"", "name=\"FollowingErrorTimeOutOther\""},
                        {"name=\"PositionWindowValue\"", "name=\"PositionWindowValueOther\""},
                        {"name=\"WindowVelocity\"", "name=\"WindowVelocityOther\""},
                        {"name=\"WindowVelocityTimeOut\"", "name=\"WindowVelocityTimeOutOther\""}};
        SheetTest::SetUp();
        // Set before Start connects, so the first refresh already finds selection 0 and the tests
        // can change it to 1.
        sim.SetItem("TorqueLimitSelector", 0);
        Start();
    }
};

TEST_F(LimitsSelector, TheSelectorLayoutKeepsItsCellsInOneGroup) {
    EXPECT_FALSE(page->FamilyLayout());
    EXPECT_TRUE(page->IsItemVisible(CPP_Limits::kSelector));
    for (int id : {CPP_Limits::kSelector0, CPP_Limits::kMaxTorque, CPP_Limits::kChainPicture, CPP_Limits::kSpeedBox})
        EXPECT_FALSE(page->IsItemVisible(id)) << id;
    // 9 + 8 + 4 window cells: 21, so the threshold cells stay in the first group.
    EXPECT_EQ(page->SecondGroupCells(), std::vector<std::string>{});
    EXPECT_EQ(page->SecondGroupId(), CPP_Limits::kNoGroup);
    EXPECT_FALSE(page->IsItemVisible(CPP_Limits::kFollowingBox)) << "its time-out is missing";
    EXPECT_TRUE(page->IsItemVisible(CPP_Limits::kFollowingFault));
    EXPECT_FALSE(page->IsItemVisible(CPP_Limits::kVelocityBox));

    EXPECT_EQ(page->GetCurSel(CPP_Limits::kSelector), 0);
    EXPECT_FALSE(page->IsItemEnabled(CPP_Limits::kSelectorTorque)) << "selection 0 has no torque field";
    // Entry 1 brings the torque field to life at once, before any write, and gives it its label.
    Choose(*page, CPP_Limits::kSelector, 1);
    EXPECT_TRUE(page->IsEditing());
    EXPECT_TRUE(page->IsItemEnabled(CPP_Limits::kSelectorTorque));
    EXPECT_EQ(page->GetItemText(CPP_Limits::kSelectorTorqueLabel), "Torque limit:");
}

// The selector counts among the values that need the drive disabled, like the position limits in
// the family layout. The first control word is 0, and the drive is back in state 4 at the end.
TEST_F(LimitsSelector, ANewSelectionOnAnEnabledDriveAsksDisablesAndEnablesAgain) {
    Enable();
    Choose(*page, CPP_Limits::kSelector, 1);
    prompts->answer(platform::IDYES);
    Click(CPS_DriveSetup::kWrite);
    EXPECT_EQ(prompts->texts(), std::vector<std::string>{"The drive will be momentarily disabled.Continue?"});
    EXPECT_EQ(sim.Item("TorqueLimitSelector"), 1);
    const std::vector<uint16_t> control = drive->ControlWrites();
    ASSERT_FALSE(control.empty());
    EXPECT_EQ(control.front(), 0);
    EXPECT_EQ(drive->State(), 4);
    EXPECT_FALSE(page->IsEditing());
}

TEST_F(LimitsSelector, NoSelectionIsAnEmptyValue) {
    sim.SetItem("TorqueLimitSelector", 7);
    // Ends when the sheet's own copy of the cell is valid and reads 7. After that the list is set
    // to no entry by hand.
    ASSERT_TRUE(testsupport::WaitFor([&] {
        const CParamDw& cell = sheet->Cells().Read("TorqueLimitSelector");
        return cell.IsValid() && cell.GetValue() == 7;
    }));
    page->SetCurSel(CPP_Limits::kSelector, -1);
    // A valid time is typed so that the page is in edit when Write is clicked. The empty list then
    // stops the write as a whole, and the 100 is not sent either.
    Type(*page, CPP_Limits::kI2tTime, "100");
    prompts->answer(platform::IDOK);
    Click(CPS_DriveSetup::kWrite);
    EXPECT_EQ(prompts->texts(), std::vector<std::string>{"Empty value"});
    // The message itself names no field; the caption tells the user which input is empty.
    EXPECT_EQ(prompts->records()[0].request.caption, "Torque limit input - error");
    EXPECT_EQ(WrittenRegisters(), std::vector<uint16_t>{});
}

}  // namespace
