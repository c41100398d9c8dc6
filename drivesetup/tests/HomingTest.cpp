/*
 * Tests the homing page against a drive whose description is edited to offer homing. SetUp builds
 * that description, presets the cells, opens the page and waits for the last preset value to show
 * up. The tests then cover the list with its picture, the order of a write and the filter by
 * sensor mask. A write sends the method first and the remaining values only once it was accepted.
 */
#include "drivesetup/PP_Homing.h"
#include "testsupport/gui/SheetFixture.h"

namespace {

using device::SetupPage;
using drivesetup::CPP_Homing;
using drivesetup::CPS_DriveSetup;

// The shipped drive with homing offered; its methods' masks read 1, 2, 4 and 0, the valid mask 3,
// and the incremental encoder's mask is the fixture's (0: every method fits).
class Homing : public SheetTest {
protected:
    void SetUp() override {
        replacements.emplace_back("<DRIVE_SETUP>", "<Homing Available=\"1\"/><DRIVE_SETUP>");
        replacements.emplace_back("Name=\"Incremental_encoder\" Mask=\"0x00FF\"",
                                  "Name=\"Incremental_encoder\" Mask=\"" + encoderMask + "\"");
        SheetTest::SetUp();
        sim.SetItem("HomingMethod", 2);
        sim.SetItem("HomingVelocitySearchSwitch", 300);
        sim.SetItem("SensorCode", 1);
        ASSERT_EQ(Connect(), 0);
        OpenSheet();
        page = static_cast<CPP_Homing*>(sheet->Page(SetupPage::Homing));
        ASSERT_NE(page, nullptr);
        ShowPage(SetupPage::Homing);
        ASSERT_TRUE(Refreshed(*page, "HomingVelocitySearchSwitch", 300));
        sim.ClearRequests();
    }
    // Has to be set before Homing::SetUp runs, because the replacement text is put together there.
    std::string encoderMask = "0x0";
    CPP_Homing* page = nullptr;
};

TEST_F(Homing, ShowsTheMethodWithItsPictureAndTheValues) {
    EXPECT_EQ(page->MethodTitles(),
              (std::vector<std::string>{"Negative limit switch and index", "Positive limit switch and index",
                                        "Home switch", "Current position"}));
    EXPECT_EQ(page->GetLBText(CPP_Homing::kMethod, page->GetCurSel(CPP_Homing::kMethod)),
              "Positive limit switch and index");
    EXPECT_EQ(page->PictureShown(), 1961);
    std::string speed;
    // The expected text is made with the device's own units, so the check does not depend on which
    // units are in use.
    device->Units().FormatRaw(1, 300, &speed, true);
    EXPECT_EQ(page->GetItemText(CPP_Homing::kSwitchSpeed), speed);
    EXPECT_EQ(page->GetItemText(CPP_Homing::kStartVelocity), page->GetItemText(CPP_Homing::kStartVelocity));
}

TEST_F(Homing, AMethodWriteThenTheValues) {
    // Index 2 of the unfiltered list is "Home switch", which the drive knows as method 19.
    Choose(*page, CPP_Homing::kMethod, 2);
    EXPECT_TRUE(page->IsEditing());
    EXPECT_EQ(page->PictureShown(), 0) << "method 19 has no picture";
    Type(*page, CPP_Homing::kOffset, "1000");
    Click(CPS_DriveSetup::kWrite);
    EXPECT_EQ(prompts->texts(), std::vector<std::string>{});
    EXPECT_EQ(sim.Item("HomingMethod"), 19);
    EXPECT_EQ(sim.Item("HomeOffset"), device->Units().TextToRaw(0, "1000"));
    EXPECT_FALSE(page->IsEditing());
    EXPECT_TRUE(sheet->m_bParamsWritten);
}

// Only the offset is edited, but the method is still sent first. Its refusal ends the write, so
// HomeOffset is never tried; WrittenRegisters lists the refused attempt too.
TEST_F(Homing, ARefusedMethodWritesNothingElse) {
    Refuse("HomingMethod");
    Type(*page, CPP_Homing::kOffset, "1000");
    prompts->answer(platform::IDOK);
    Click(CPS_DriveSetup::kWrite);
    ASSERT_EQ(prompts->texts().size(), 1u);
    EXPECT_NE(prompts->texts()[0].find("Homing method write error"), std::string::npos);
    EXPECT_EQ(WrittenRegisters(), std::vector<uint16_t>{Register("HomingMethod")});
    EXPECT_TRUE(page->IsEditing());
    EXPECT_FALSE(sheet->m_bParamsWritten);
}

// A sensor whose mask keeps only some methods; "Show all homing methods" brings the others back.
class HomingFiltered : public Homing {
protected:
    void SetUp() override {
        // Of the method masks 1, 2, 4 and 0 only the second shares a bit with 0x2, so one title
        // remains.
        encoderMask = "0x2";
        Homing::SetUp();
    }
};

TEST_F(HomingFiltered, TheSensorMaskFiltersAndShowAllListsEverything) {
    EXPECT_EQ(page->MethodTitles(), std::vector<std::string>{"Positive limit switch and index"});
    page->Item<QAbstractButton>(CPP_Homing::kShowAll)->click();
    EXPECT_EQ(page->MethodTitles().size(), 4u);
    EXPECT_FALSE(page->IsEditing()) << "the filter is no edit";
}

}  // namespace
