/*
 * Checks the capture page with two units, A and B, on a simulated drive. The fixture seeds both
 * units with the same trigger input and unit A as armed, connects, and waits until the page has
 * refreshed. The tests then start and stop units, change the mode and write, comparing the
 * registers sent and the messages shown. Both refusals tested here must happen before a register
 * is sent.
 */
#include "drivesetup/PP_Captures.h"
#include "testsupport/gui/SheetFixture.h"

namespace {

using device::SetupPage;
using drivesetup::CPP_Captures;
using drivesetup::CPS_DriveSetup;

constexpr int kA = 0, kB = 1;

// The shipped drive's capture units; today's simulated drive keeps the cells, it does not latch.
class Captures : public SheetTest {
protected:
    void SetUp() override {
        SheetTest::SetUp();
        sim.SetItem("CptATriggerIn", 1);
        sim.SetItem("CptBTriggerIn", 1);
        sim.SetItem("CptAVar0", 1);
        sim.SetItem("CptAValue0", 1234);
        sim.SetItem("CptAState", 1);
        sim.SetItem("CptAInhibitTime", 7);
        ASSERT_EQ(Connect(), 0);
        OpenSheet();
        page = static_cast<CPP_Captures*>(sheet->Page(SetupPage::Captures));
        ASSERT_NE(page, nullptr);
        ShowPage(SetupPage::Captures);
        ASSERT_TRUE(Refreshed(*page, "CptAInhibitTime", 7));
        sim.ClearRequests();
    }
    CPP_Captures* page = nullptr;
};

// Unit A is armed on trigger input 1 and unit B is set to the same input, so starting B is refused
// with a message naming A and the shared input. Stopping A writes 0 to its settings register and
// nothing else.
TEST_F(Captures, ShowsTheUnitsAndRefusesASecondArmOnTheSameInput) {
    ASSERT_EQ(page->Lists().triggers.size(), 3u);
    EXPECT_EQ(page->Lists().edges.size(), 2u) << "falling and rising by default";
    EXPECT_TRUE(page->IsItemChecked(CPP_Captures::kCustom));
    EXPECT_EQ(page->GetItemText(CPP_Captures::kUnits[kA].state), "Armed");
    EXPECT_EQ(page->GetItemText(CPP_Captures::kUnits[kA].values[0]), "1234");
    EXPECT_EQ(page->GetItemText(CPP_Captures::kUnits[kA].inhibit), "7");
    EXPECT_TRUE(page->Armed(kA));
    EXPECT_FALSE(page->IsItemEnabled(CPP_Captures::kUnits[kA].singleRun));
    EXPECT_TRUE(page->IsItemEnabled(CPP_Captures::kUnits[kB].singleRun));

    prompts->answer(platform::IDOK);
    page->SendCommand(CPP_Captures::kUnits[kB].singleRun, ui::BN_CLICKED);
    EXPECT_EQ(prompts->texts(),
              std::vector<std::string>{"Capture Unit A has already armed with Trigger Input 'Digital input 1'"});
    EXPECT_EQ(prompts->records()[0].request.caption, "Error starting Capture Unit B");
    EXPECT_EQ(WrittenRegisters(), std::vector<uint16_t>{});

    page->SendCommand(CPP_Captures::kUnits[kA].stop, ui::BN_CLICKED);
    EXPECT_EQ(WrittenRegisters(), std::vector<uint16_t>{Register("CptASettings")});
    EXPECT_EQ(sim.Item("CptASettings"), 0);
}

// Choosing the mode is an edit like another: it is sent on Write, as the value 1, and unit B's
// trigger list is disabled afterwards.
TEST_F(Captures, AModeChangeWritesOnlyTheMode) {
    auto* cia = page->Item<QAbstractButton>(CPP_Captures::kCia402);
    ASSERT_NE(cia, nullptr);
    cia->click();
    EXPECT_TRUE(page->IsEditing());
    Click(CPS_DriveSetup::kWrite);
    EXPECT_EQ(WrittenRegisters(), std::vector<uint16_t>{Register("CptInterfaceMode")});
    EXPECT_EQ(sim.Item("CptInterfaceMode"), 1);
    EXPECT_FALSE(page->IsItemEnabled(CPP_Captures::kUnits[kB].trigger));
}

TEST_F(Captures, AVariableNobodyChoseIsNotWritten) {
    // Unit B's first variable has a code the description does not list: nothing is chosen.
    Type(*page, CPP_Captures::kUnits[kB].inhibit, "3");
    // Typing the inhibit time has put the page in edit mode; an index of -1 now leaves unit A's
    // first variable without a selection, which the Write must report before sending.
    page->SetCurSel(CPP_Captures::kUnits[kA].variables[0], -1);
    prompts->answer(platform::IDOK);
    Click(CPS_DriveSetup::kWrite);
    EXPECT_EQ(prompts->texts(), std::vector<std::string>{"Null value for capture variable 0 unit A"});
    EXPECT_EQ(WrittenRegisters(), std::vector<uint16_t>{});
}

}  // namespace
