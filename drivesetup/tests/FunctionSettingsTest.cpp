/*
 * Exercises the function settings inside the digital I/O page, from the simulated drive's cells to
 * the grid and back through the sheet's Write button. Open loads the cells, connects, brings up
 * the inner tab and waits until its controls are shown; tests call it first. The derived fixtures
 * change the drive's description before the base SetUp, so each gets a drive that lacks one thing.
 */
#include "drivesetup/PP_Digital_IO.h"
#include "testsupport/gui/SheetFixture.h"
#include "ui/GridCtrl.h"

namespace {

using device::SetupPage;
using drivesetup::CdlgFunctionSettings;
using drivesetup::CPP_Digital_IO;
using drivesetup::CPS_DriveSetup;

class FunctionSettings : public SheetTest {
protected:
    void Open() {
        // 0x81 sets bit 0, which grid row 1 shows, and bit 7, which no row shows.
        sim.SetItem("DisableDriveOkFaultMask", 0x81);
        sim.SetItem("MasterEncInPolarity", 1);
        sim.SetItem("IngHwDisableOptCode", 2);
        ASSERT_EQ(Connect(), 0);
        OpenSheet();
        page = static_cast<CPP_Digital_IO*>(sheet->Page(SetupPage::DigitalIo));
        ASSERT_NE(page, nullptr);
        ShowPage(SetupPage::DigitalIo);
        page->ShowInnerTab(1);
        functions = &page->m_dlgFunctionSettings;
        ASSERT_TRUE(testsupport::WaitFor(
            [&] { return functions->isVisible() && functions->IsReady() && ControlsShown(*sheet); }));
        // Requests made while the page was loading are dropped, so that later checks see what the
        // test itself caused.
        sim.ClearRequests();
    }
    // Row 1 stands for bit 0 and row 2 for bit 1; the click goes to the viewport because cell
    // rectangles are in its coordinates.
    void ClickCheck(int row) {
        ui::CGridCtrl* grid = functions->Grid();
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->GetCellRect(row, 2).center());
    }
    CPP_Digital_IO* page = nullptr;
    CdlgFunctionSettings* functions = nullptr;
};

TEST_F(FunctionSettings, ShowsTheDrivesValuesAndAWriteIsReported) {
    Open();
    EXPECT_FALSE(page->IoSettingsVisible());
    ASSERT_EQ(functions->Rows().size(), 5u);
    EXPECT_TRUE(functions->Grid()->GetCheck(1, 2)) << "bit 0";
    EXPECT_FALSE(functions->Grid()->GetCheck(2, 2));
    EXPECT_TRUE(functions->IsItemChecked(CdlgFunctionSettings::kReverse));
    EXPECT_EQ(functions->GetCurSel(CdlgFunctionSettings::kDisableOption), 2);

    // The write must merge into the value read: 0x81 with bit 1 added gives 0x83.
    ClickCheck(2);  // bit 1 on
    EXPECT_TRUE(functions->IsEditing());
    EXPECT_FALSE(page->m_tabIo.IsTabEnabled(0));
    Click(CPS_DriveSetup::kWrite);
    EXPECT_EQ(sim.Item("DisableDriveOkFaultMask"), 0x83) << "bit 7 has no row and stays";
    EXPECT_EQ(sim.Item("MasterEncInPolarity"), 1);
    EXPECT_EQ(sim.Item("IngHwDisableOptCode"), 2);
    EXPECT_FALSE(functions->IsEditing());
    EXPECT_TRUE(page->m_tabIo.IsTabEnabled(0));

    // The write counts as parameters written: the close asks the panel to offer saving.
    sheet->OnClose();
    ASSERT_TRUE(testsupport::WaitFor([&] { return closed.size() == 1; }));
    EXPECT_EQ(closed[0].first, 1u);
}

// A drive without the encoder polarity cell: no direction is chosen, and the write sends nothing.
class FunctionSettingsWithoutPolarity : public FunctionSettings {
protected:
    void SetUp() override {
        // Renaming the cell leaves the page without the name it looks for.
        replacements = {{"name=\"MasterEncInPolarity\"", "name=\"MasterEncInPolarityOther\""}};
        FunctionSettings::SetUp();
    }
};

TEST_F(FunctionSettingsWithoutPolarity, AnUnreadDirectionIsNotWritten) {
    Open();
    // Only a mask row is edited, yet the unread direction stops the whole write before the mask is
    // sent.
    ClickCheck(1);
    prompts->answer(platform::IDOK);
    Click(CPS_DriveSetup::kWrite);
    EXPECT_EQ(prompts->texts(), std::vector<std::string>{"Quadrature input - undefined value"});
    EXPECT_EQ(WrittenRegisters(), std::vector<uint16_t>{});
    EXPECT_TRUE(functions->IsEditing());
}

// Without an error list of its own the built-in one gives the rows.
class FunctionSettingsBuiltInList : public FunctionSettings {
protected:
    void SetUp() override {
        // Both tags are renamed so that the description stays well formed.
        replacements = {{"<ERRORLIST>", "<ERRORLIST_OFF>"}, {"</ERRORLIST>", "</ERRORLIST_OFF>"}};
        FunctionSettings::SetUp();
    }
};

TEST_F(FunctionSettingsBuiltInList, RowsOfTheBuiltInRetentiveAlarms) {
    Open();
    EXPECT_EQ(functions->Rows().size(), 12u);
}

}  // namespace
