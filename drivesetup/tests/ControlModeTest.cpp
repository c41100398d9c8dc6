/*
 * Exercises the control mode page: the link between input reference and operating mode, the checks
 * before a Write, the question before an enabled drive is disabled, and the dead band. The base
 * fixture adds a simulated drive machine, which keeps its own record of control and mode writes
 * beside the simulator's register record. Derived fixtures change the device description and
 * repeat the opening steps with a cell their variant has. Each waits until the page shows the
 * seeded mode before a test begins.
 */
#include "drivesetup/PP_ControlMode.h"
#include "testsupport/gui/SheetFixture.h"
#include "tools/devsim/DriveMachine.h"

namespace {

using device::SetupPage;
using drivesetup::CPP_ControlMode;
using drivesetup::CPS_DriveSetup;

class ControlMode : public SheetTest {
protected:
    void SetUp() override {
        SheetTest::SetUp();
        drive = sim.EnableDrive({});
        ASSERT_NE(drive, nullptr);
        sim.SetItem("ModeOfOperation", 1);
        sim.SetItem("ModeOfOperationDisplay", 1);
        sim.SetItem("ProfileAcceleration", 1000);
        sim.SetItem("QuickStopConfiguration", 2);
        Open();
    }
    void Open() {
        ASSERT_EQ(Connect(), 0);
        OpenSheet();
        page = static_cast<CPP_ControlMode*>(sheet->Page(SetupPage::ControlMode));
        ASSERT_NE(page, nullptr);
        ShowPage(SetupPage::ControlMode);
        ASSERT_TRUE(Refreshed(*page, "ProfileAcceleration", 1000));
        // The mode may arrive later than the acceleration, so ticks are run until the page shows
        // it; a test starting earlier could find no mode selected.
        ASSERT_TRUE(testsupport::WaitFor([&] {
            page->RunRefresh();
            return page->ShownMode() == 1;
        }));
        sim.ClearRequests();
        // The drive machine's record is separate from the simulator's and has to be cleared as
        // well.
        drive->ClearWrites();
    }
    // Finding entries by title keeps the tests independent of their position in the list.
    int IndexOf(int list, const std::string& text) const { return page->FindStringExact(list, -1, text); }
    devsim::DriveMachine* drive = nullptr;
    CPP_ControlMode* page = nullptr;
};

TEST_F(ControlMode, ShowsTheModeAndANewReferenceLeavesNoMode) {
    EXPECT_EQ(page->GetLBText(CPP_ControlMode::kInputReference, page->GetCurSel(CPP_ControlMode::kInputReference)),
              "Fieldbus");
    EXPECT_EQ(page->GetLBText(CPP_ControlMode::kOperatingMode, page->GetCurSel(CPP_ControlMode::kOperatingMode)),
              "Profile position");
    EXPECT_EQ(page->GetLBText(CPP_ControlMode::kQuickStopConfiguration,
                              page->GetCurSel(CPP_ControlMode::kQuickStopConfiguration)),
              "Slow down on quick stop ramp");
    EXPECT_FALSE(page->IsItemVisible(CPP_ControlMode::kReferenceBox)) << "kind 1 has no analog reference group";

    // A new reference clears the operating mode, since the old mode belonged to the previous
    // reference. Write then has no mode to send and is refused with a message, leaving the page in
    // edit mode.
    Choose(*page, CPP_ControlMode::kInputReference, IndexOf(CPP_ControlMode::kInputReference, "Analog input"));
    EXPECT_TRUE(page->IsEditing());
    EXPECT_EQ(page->GetCurSel(CPP_ControlMode::kOperatingMode), -1);
    prompts->answer(platform::IDOK);
    Click(CPS_DriveSetup::kWrite);
    EXPECT_EQ(prompts->texts(), std::vector<std::string>{"Operating mode: nonexistent item"});
    EXPECT_TRUE(page->IsEditing());
    EXPECT_EQ(WrittenRegisters(), std::vector<uint16_t>{});
}

TEST_F(ControlMode, TorqueIsRefusedInMicroStepMode) {
    sim.SetItem("CurrentLoopType", 1);
    // The device has to have read the new loop type before the Write; otherwise the test could run
    // against the old value and see no refusal.
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            const CParamDw& loop = device->ReadSet().ManufacturerData.CurrentLoopType;
            return loop.IsValid() && loop.GetValue() == 1;
        },
        8000));
    Choose(*page, CPP_ControlMode::kInputReference, IndexOf(CPP_ControlMode::kInputReference, "Analog input"));
    Choose(*page, CPP_ControlMode::kOperatingMode, IndexOf(CPP_ControlMode::kOperatingMode, "Analog torque"));
    prompts->answer(platform::IDOK);
    Click(CPS_DriveSetup::kWrite);
    ASSERT_EQ(prompts->texts().size(), 1u);
    // Searching from position 0 and expecting 0 tests the start of the message, so the text after
    // it may vary.
    EXPECT_EQ(prompts->texts()[0].rfind("Incompatible Torque mode with Micro step mode!", 0), 0u);
    EXPECT_EQ(page->GetCurSel(CPP_ControlMode::kOperatingMode), -1);
    EXPECT_EQ(WrittenRegisters(), std::vector<uint16_t>{});
}

TEST_F(ControlMode, AnEnabledDriveIsDisabledOnlyAfterYes) {
    drive->SetState(4);
    // The mask drops bit 4 and the higher bits of the statusword, leaving the CiA 402 pattern for
    // operation enabled: 0x37 & 0x6F is 0x27. The page must see this state, or the question would
    // not come up.
    ASSERT_TRUE(testsupport::WaitFor(
        [&] { return (device->ReadSet().DeviceProfile.statusword.GetValue() & 0x6F) == 0x27; }, 8000));
    Choose(*page, CPP_ControlMode::kOperatingMode, IndexOf(CPP_ControlMode::kOperatingMode, "Profile velocity"));
    // No (and Enter or silence, which the question takes as No) sends nothing.
    prompts->answer(platform::IDNO);
    Click(CPS_DriveSetup::kWrite);
    EXPECT_EQ(prompts->texts(), std::vector<std::string>{"The drive will be disabled.Continue?"});
    EXPECT_EQ(WrittenRegisters(), std::vector<uint16_t>{});
    EXPECT_TRUE(page->IsEditing());

    // Without clearing, the question from the first Write would still be in the record and the
    // check for a single prompt would fail.
    prompts->clear();
    prompts->answer(platform::IDYES);
    Click(CPS_DriveSetup::kWrite);
    // The first control write is 0, which disables the drive, and Profile velocity goes out as
    // mode 3. The -1 stands in when nothing was recorded, so the test fails cleanly instead of
    // calling front() on an empty vector.
    EXPECT_EQ(drive->ControlWrites().empty() ? -1 : drive->ControlWrites().front(), 0);
    EXPECT_EQ(drive->ModeWrites(), std::vector<uint16_t>{3});
    EXPECT_EQ(sim.Item("QuickStopConfiguration"), 2);
    EXPECT_EQ(prompts->texts(), std::vector<std::string>{"The drive will be disabled.Continue?"}) << "nothing failed";
    EXPECT_FALSE(page->IsEditing());
    EXPECT_TRUE(sheet->m_bParamsWritten);
}

// The mode chosen here is valid by itself, but the number check covers the page before the first
// write. The drive is therefore never left with a new mode and old ramp values.
TEST_F(ControlMode, ANonNumberSendsNotEvenTheMode) {
    Choose(*page, CPP_ControlMode::kOperatingMode, IndexOf(CPP_ControlMode::kOperatingMode, "Profile velocity"));
    Type(*page, CPP_ControlMode::kAcceleration, "1,5");
    prompts->answer(platform::IDOK);
    Click(CPS_DriveSetup::kWrite);
    EXPECT_EQ(prompts->texts(), std::vector<std::string>{"Invalid number '1,5'"});
    EXPECT_EQ(page->GetFocusItem(), CPP_ControlMode::kAcceleration);
    EXPECT_EQ(WrittenRegisters(), std::vector<uint16_t>{});
    EXPECT_EQ(drive->ModeWrites(), std::vector<uint16_t>{});
}

// A drive without the cell: its item fails and the page says which, staying in edit mode.
class ControlModeWithoutAcceleration : public ControlMode {
protected:
    void SetUp() override {
        replacements = {
            {"<ITEM id=\"167\" name=\"ProfileAcceleration\"", "<ITEM id=\"167\" name=\"ProfileAccelerationOther\""}};
        // The base SheetTest is set up directly: ControlMode's own SetUp waits for
        // ProfileAcceleration, which this description no longer has. ProfileDeceleration serves as
        // the sign of a refresh instead.
        SheetTest::SetUp();
        drive = sim.EnableDrive({});
        sim.SetItem("ModeOfOperationDisplay", 1);
        sim.SetItem("ModeOfOperation", 1);
        sim.SetItem("ProfileDeceleration", 1000);
        ASSERT_EQ(Connect(), 0);
        OpenSheet();
        page = static_cast<CPP_ControlMode*>(sheet->Page(SetupPage::ControlMode));
        ShowPage(SetupPage::ControlMode);
        ASSERT_TRUE(Refreshed(*page, "ProfileDeceleration", 1000));
        ASSERT_TRUE(testsupport::WaitFor([&] {
            page->RunRefresh();
            return page->ShownMode() == 1;
        }));
    }
};

TEST_F(ControlModeWithoutAcceleration, TheFirstFailedItemIsNamed) {
    EXPECT_EQ(page->GetItemText(CPP_ControlMode::kAcceleration), "");
    // 10 is a valid number, so the Write passes the number check and fails later, at the item
    // itself.
    Type(*page, CPP_ControlMode::kAcceleration, "10");
    prompts->answer(platform::IDOK);
    Click(CPS_DriveSetup::kWrite);
    EXPECT_EQ(prompts->texts(), std::vector<std::string>{"Error writing ProfileAcceceleration"});
    EXPECT_TRUE(page->IsEditing());
}

// Kinds outside the drive family have the analog reference with its dead band.
class ControlModeKindTwo : public ControlMode {
protected:
    void SetUp() override {
        replacements = {{"<Type group=\"1\"", "<Type group=\"2\""}};
        // No drive machine is enabled in this fixture, so the inherited drive pointer stays null
        // and tests based on it must not use it.
        SheetTest::SetUp();
        sim.SetItem("ModeOfOperation", -111);
        sim.SetItem("ModeOfOperationDisplay", -111);
        sim.SetItem("AIV0Zona", 100);
        ASSERT_EQ(Connect(), 0);
        OpenSheet();
        page = static_cast<CPP_ControlMode*>(sheet->Page(SetupPage::ControlMode));
        ShowPage(SetupPage::ControlMode);
        ASSERT_TRUE(Refreshed(*page, "AIV0Zona", 100));
        ASSERT_TRUE(testsupport::WaitFor([&] {
            page->RunRefresh();
            // The mode is negative, so this also requires the page to read the cell as a signed
            // number.
            return page->ShownMode() == -111;
        }));
    }
};

TEST_F(ControlModeKindTwo, TheDeadBandIsKeptInRange) {
    EXPECT_TRUE(page->IsItemVisible(CPP_ControlMode::kReferenceBox));
    EXPECT_TRUE(page->IsItemEnabled(CPP_ControlMode::kDeadBand));
    EXPECT_EQ(page->GetItemText(CPP_ControlMode::kDeadBand), "100");
    struct Case {
        const char* typed;
        const char* message;
        const char* bound;
    };
    // The range runs from 0 to 10000. Typing 12000 and leaving the field reports the upper bound
    // and sets 10000; -5 reports the lower one and sets 0.
    for (const Case& c : {Case{"12000", "12000 greater then 10000;", "10000"}, Case{"-5", "-5 less then 0;", "0"}}) {
        prompts->clear();
        prompts->answer(platform::IDOK);
        Type(*page, CPP_ControlMode::kDeadBand, c.typed);
        page->SendCommand(CPP_ControlMode::kDeadBand, ui::EN_KILLFOCUS);
        EXPECT_EQ(prompts->texts(), std::vector<std::string>{c.message});
        EXPECT_EQ(prompts->records()[0].request.caption, "Dead band value error");
        EXPECT_EQ(page->GetItemText(CPP_ControlMode::kDeadBand), c.bound);
    }
}

}  // namespace
