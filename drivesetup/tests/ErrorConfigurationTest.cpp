#include "drivesetup/PP_ErrorConfiguration.h"
#include "testsupport/gui/SheetFixture.h"
#include "ui/GridCtrl.h"

namespace {

using device::SetupPage;
using drivesetup::CPP_ErrorConfiguration;
using drivesetup::CPS_DriveSetup;

// The shipped drive's retentive faults: "Encoder fault" (bit 0, alarm can be disabled), "Motor over
// temperature" (bit 1, erased automatically), "I2t fault" (bit 3, both) and "I2t fault, second stage"
// (bit 3 again, alarm); "Drive over temperature" has no flag and "Fan stopped" another cell.
class ErrorConfiguration : public SheetTest {
protected:
    void SetUp() override {
        SheetTest::SetUp();
        sim.SetItem("DriveAlarmEnableFaultMask", 0x101);
        sim.SetItem("DriveAlarmAutoEraseMask", 0x8);
        sim.SetItem("DriveAlarmFaultReactionOptCode", 1);
        ASSERT_EQ(Connect(), 0);
        OpenSheet();
        page = static_cast<CPP_ErrorConfiguration*>(sheet->Page(SetupPage::Errors));
        ASSERT_NE(page, nullptr);
        ShowPage(SetupPage::Errors);
        ASSERT_TRUE(testsupport::WaitFor([&] { return page->DriveAlarmEnableFaultMask.IsValid(); }));
        page->RunRefresh();
        sim.ClearRequests();
    }
    void ClickCheck(int row, int column) {
        ui::CGridCtrl* grid = page->Grid();
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->GetCellRect(row, column).center());
    }
    CPP_ErrorConfiguration* page = nullptr;
};

TEST_F(ErrorConfiguration, RowsShowTheMasksAndAWriteKeepsTheBitsNoRowShows) {
    std::vector<std::string> titles;
    for (const auto& row : page->Rows()) titles.push_back(row.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Encoder fault", "Motor over temperature", "I2t fault",
                                                "I2t fault, second stage"}));
    ui::CGridCtrl* grid = page->Grid();
    EXPECT_TRUE(grid->GetCheck(1, CPP_ErrorConfiguration::kColumnEnabled));
    EXPECT_FALSE(grid->GetCheck(3, CPP_ErrorConfiguration::kColumnEnabled));
    EXPECT_TRUE(grid->GetCheck(3, CPP_ErrorConfiguration::kColumnAutoErase));
    EXPECT_EQ(page->GetCurSel(CPP_ErrorConfiguration::kReaction), 1);

    ClickCheck(1, CPP_ErrorConfiguration::kColumnEnabled);  // bit 0 off
    EXPECT_TRUE(page->IsEditing());
    EXPECT_TRUE(sheet->IsItemVisible(CPS_DriveSetup::kWrite));
    ClickCheck(3, CPP_ErrorConfiguration::kColumnEnabled);  // bit 3 on, but the later row of that bit says off
    Click(CPS_DriveSetup::kWrite);
    EXPECT_FALSE(page->IsEditing());
    EXPECT_EQ(sim.Item("DriveAlarmEnableFaultMask"), 0x100) << "bit 8 has no row and stays";
    EXPECT_EQ(sim.Item("DriveAlarmAutoEraseMask"), 0x8) << "unchanged, not written";
    EXPECT_EQ(sim.Item("DriveAlarmFaultReactionOptCode"), 1);
    EXPECT_TRUE(sheet->m_bParamsWritten);
}

TEST_F(ErrorConfiguration, ARefusedMaskIsSaidAndTheEditStays) {
    Refuse("DriveAlarmEnableFaultMask");
    prompts->answer(platform::IDOK);
    ClickCheck(1, CPP_ErrorConfiguration::kColumnEnabled);
    Click(CPS_DriveSetup::kWrite);
    EXPECT_EQ(prompts->texts(), std::vector<std::string>{"Error writing DriveAlarmEnableFaultMask"});
    EXPECT_TRUE(page->IsEditing());
    EXPECT_TRUE(sheet->IsItemVisible(CPS_DriveSetup::kCancel));

    // Cancel shows the drive's masks again.
    Click(CPS_DriveSetup::kCancel);
    page->RunRefresh();
    EXPECT_TRUE(page->Grid()->GetCheck(1, CPP_ErrorConfiguration::kColumnEnabled));
    EXPECT_FALSE(page->IsEditing());
}

}  // namespace
