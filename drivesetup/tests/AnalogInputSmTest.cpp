/*
 * Runs the page for the second analog model against a simulated drive. One test calls the picture
 * choice directly with numbers. The others go through a fixture that seeds the input's cells,
 * connects, opens the sheet and waits for a refresh, since the page ignores edits until one has
 * completed. They then type and click as a user would and check the page's texts, the message box
 * texts and the simulated cells.
 */
#include <QRadioButton>

#include "drivesetup/PP_AnalogInputSm.h"
#include "testsupport/gui/SheetFixture.h"

namespace {

using device::SetupPage;
using drivesetup::CPP_AnalogInputSm;
using drivesetup::CPS_DriveSetup;

TEST(AnalogInputSmPictures, ChoicesPickTheCharacteristic) {
    struct Case {
        int vs, rs, vp, rp, picture;
    };
    // With vs and rs both 1, the picture depends on whether vp and rp agree: 0,0 and 1,1 give
    // 1927, while 0,1 and 1,0 give 1926.
    for (const Case& c :
         {Case{1, 1, 0, 0, 1927}, Case{1, 1, 1, 1, 1927}, Case{1, 1, 0, 1, 1926}, Case{1, 1, 1, 0, 1926},
          Case{0, 0, 1, 0, 1928}, Case{0, 0, 0, 0, 1915}, Case{1, 0, 1, 1, 1925}})
        EXPECT_EQ(CPP_AnalogInputSm::PictureId(c.vs, c.rs, c.vp, c.rp), c.picture) << c.vs << c.rs << c.vp << c.rp;
}

// The shipped drive: the second analog model on input 0's cells.
class AnalogInputSm : public SheetTest {
protected:
    void SetUp() override {
        SheetTest::SetUp();
        sim.SetItem("AI0VSettings", 1);
        sim.SetItem("AI0RSettings", 1);
        sim.SetItem("AI0VMaxLevel", 10000);
        sim.SetItem("AI0FreqFilter", 300);
        sim.SetItem("AI0Value", -1500);
        ASSERT_EQ(Connect(), 0);
        OpenSheet();
        page = static_cast<CPP_AnalogInputSm*>(sheet->Page(SetupPage::AnalogInputSm));
        ASSERT_NE(page, nullptr);
        ShowPage(SetupPage::AnalogInputSm);
        ASSERT_TRUE(Refreshed(*page, "AI0FreqFilter", 300));
        sim.ClearRequests();
    }
    // A failed ASSERT returns from this helper alone, so the calling test carries on.
    void ClickRadio(int id) {
        auto* radio = page->Item<QRadioButton>(id);
        ASSERT_NE(radio, nullptr);
        radio->click();
    }
    CPP_AnalogInputSm* page = nullptr;
};

TEST_F(AnalogInputSm, ShowsTheInputAndItsCharacteristic) {
    EXPECT_TRUE(page->HasInput());
    EXPECT_EQ(page->GetItemText(CPP_AnalogInputSm::kValue), "-1.500");
    EXPECT_EQ(page->GetItemText(CPP_AnalogInputSm::kRefLevel), "10.000");
    EXPECT_EQ(page->GetItemText(CPP_AnalogInputSm::kFilterFrequency), "300");
    EXPECT_EQ(page->PictureShown(), 1927);
    ClickRadio(CPP_AnalogInputSm::kRPolarity1);
    EXPECT_TRUE(page->IsEditing());
    EXPECT_EQ(page->PictureShown(), 1926);
}

// The field is in volts and the cell in thousandths: 2.5 is written as 2500, while the untouched
// settings and filter keep their seeded values.
TEST_F(AnalogInputSm, WriteScalesVoltsAndSendsOneGroup) {
    Type(*page, CPP_AnalogInputSm::kRefLevel, "2.5");
    ASSERT_TRUE(page->IsEditing());
    Click(CPS_DriveSetup::kWrite);
    EXPECT_EQ(prompts->texts(), std::vector<std::string>{});
    EXPECT_EQ(sim.Item("AI0VMaxLevel"), 2500);
    EXPECT_EQ(sim.Item("AI0VSettings"), 1);
    EXPECT_EQ(sim.Item("AI0FreqFilter"), 300);
    EXPECT_FALSE(page->IsEditing());
    EXPECT_TRUE(sheet->m_bParamsWritten);
}

// The page's cells lie side by side and go in one frame: refused, every item failed, and the first of
// the page's order is named.
TEST_F(AnalogInputSm, ARefusedItemIsNamed) {
    Refuse("AI0FreqFilter");
    prompts->answer(platform::IDOK);
    // This edit brings up Write; the refused cell is a different one.
    Type(*page, CPP_AnalogInputSm::kZeroZone, "0.1");
    Click(CPS_DriveSetup::kWrite);
    ASSERT_EQ(prompts->texts().size(), 1u);
    EXPECT_EQ(prompts->texts()[0], "Error writing AI0VSettings");
    EXPECT_TRUE(page->IsEditing());
}

}  // namespace
