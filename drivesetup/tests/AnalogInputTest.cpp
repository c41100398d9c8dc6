/*
 * Follows the first analog input page through a whole edit: showing the cells, entering edit mode,
 * range checks, Write, refusal and Cancel. The fixture seeds the simulated drive, connects, opens
 * the sheet and returns once the page shows the seeded values. Tests then drive the page through
 * its controls and the sheet's buttons. What was sent is judged by the written registers and the
 * simulated cells, what the user was told by the recorded prompts.
 */
#include "drivesetup/PP_AnalogInput.h"
#include "testsupport/gui/SheetFixture.h"

namespace {

using device::SetupPage;
using drivesetup::CPP_AnalogInput;
using drivesetup::CPS_DriveSetup;

// The shipped drive with the first analog input variant; its analog input is channel 1 and, with a
// system manager, the page works on the numbered cells.
class AnalogInput : public SheetTest {
protected:
    void SetUp() override {
        // The description is switched to the other input type before the base SetUp and Connect
        // run, so the sheet is opened with this variant in place.
        replacements = {{"<AnalogInput Type=\"1\"/>", "<AnalogInput Type=\"0\"/>"}};
        SheetTest::SetUp();
        sim.SetItem("AI0VSettings", 1);
        sim.SetItem("AI0VMaxLevel", 10000);
        sim.SetItem("AI0TypeFilter", 1);
        sim.SetItem("AI0FreqFilter", 500);
        ASSERT_EQ(Connect(), 0);
        OpenSheet();
        page = static_cast<CPP_AnalogInput*>(sheet->Page(SetupPage::AnalogInput));
        ASSERT_NE(page, nullptr);
        ShowPage(SetupPage::AnalogInput);
        ASSERT_TRUE(Refreshed(*page, "AI0FreqFilter", 500));
        // Both cells are waited for because the tests read both fields; one having arrived does
        // not show that the other has.
        ASSERT_TRUE(Refreshed(*page, "AI0VMaxLevel", 10000));
        sim.ClearRequests();
    }
    // The page's control ids are arrays indexed by channel, and the tests work on channel 1.
    static constexpr int kMax = CPP_AnalogInput::kMaxLevel[1], kMin = CPP_AnalogInput::kMinLevel[1];
    static constexpr int kFilter = CPP_AnalogInput::kFilterFrequency[1];
    CPP_AnalogInput* page = nullptr;
};

// The minimum is derived from the maximum and the input type. With type 1 it is the negated
// maximum, so 7.5 gives -7.5; with type 0 it is 0.0 whatever the maximum. Edit mode stops the
// refresh timer, which would otherwise compete with the typing, and Cancel starts it again without
// a register being written.
TEST_F(AnalogInput, ShowsThePresentChannelAndTheMinimumFollowsTheMaximum) {
    EXPECT_FALSE(page->IsItemVisible(CPP_AnalogInput::kGroup[0]));
    EXPECT_TRUE(page->IsItemVisible(CPP_AnalogInput::kGroup[1]));
    EXPECT_EQ(page->WriteChannel(), 1);
    EXPECT_EQ(page->GetItemText(kMax), "10.0");
    EXPECT_EQ(page->GetItemText(kMin), "-10.0");
    EXPECT_EQ(page->GetItemText(kFilter), "500");
    EXPECT_EQ(page->GetCurSel(CPP_AnalogInput::kInputType[1]), 1);
    EXPECT_FALSE(page->IsEditing());

    Type(*page, kMax, "7.5");
    EXPECT_EQ(page->GetItemText(kMin), "-7.5");
    EXPECT_TRUE(page->IsEditing());
    EXPECT_TRUE(sheet->IsItemVisible(CPS_DriveSetup::kWrite));
    EXPECT_TRUE(sheet->IsItemVisible(CPS_DriveSetup::kCancel));
    EXPECT_FALSE(sheet->IsItemEnabled(CPS_DriveSetup::kClose));
    EXPECT_FALSE(sheet->IsItemEnabled(CPS_DriveSetup::kSaveAll));
    EXPECT_FALSE(page->TimerRunning());
    EXPECT_TRUE(device->m_pageEditing.load());
    // While editing, the page's own tab is the one that stays enabled, so the user cannot leave
    // with unsaved values.
    const int own = sheet->GetPageIndex(page);
    for (int tab = 0; tab < sheet->GetPageCount(); ++tab)
        EXPECT_EQ(sheet->m_tabCtrl.IsTabEnabled(tab), tab == own) << tab;

    // The close box is refused while editing.
    sheet->close();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_FALSE(sheet->IsDestroyed());

    Choose(*page, CPP_AnalogInput::kInputType[1], 0);
    EXPECT_EQ(page->GetItemText(kMin), "0.0");

    Click(CPS_DriveSetup::kCancel);
    EXPECT_FALSE(page->IsEditing());
    EXPECT_TRUE(page->TimerRunning());
    EXPECT_TRUE(sheet->IsItemEnabled(CPS_DriveSetup::kClose));
    EXPECT_FALSE(device->m_pageEditing.load());
    // A refresh tick is run directly instead of waiting for the timer; it puts the drive's values
    // back over the cancelled 7.5 and type 0.
    page->RunRefresh();
    EXPECT_EQ(page->GetItemText(kMax), "10.0");
    EXPECT_EQ(page->GetItemText(kMin), "-10.0");
    EXPECT_EQ(WrittenRegisters(), std::vector<uint16_t>{});
}

TEST_F(AnalogInput, TypingBeforeTheFirstRefreshEntersNothing) {
    // The sheet from SetUp has already refreshed, so a new one is opened and typed into at once.
    // The fixture's page pointer belongs to the old sheet and must not be used after this; the
    // test works on fresh.
    sheet.reset();
    OpenSheet();
    auto* fresh = static_cast<CPP_AnalogInput*>(sheet->Page(SetupPage::AnalogInput));
    ShowPage(SetupPage::AnalogInput);
    Type(*fresh, kMax, "3");
    EXPECT_FALSE(fresh->IsEditing());
    EXPECT_FALSE(sheet->IsItemVisible(CPS_DriveSetup::kWrite));
}

TEST_F(AnalogInput, LeavingAFieldOutOfRangeSetsTheBound) {
    struct Case {
        int id;
        const char* typed;
        const char* message;
        const char* caption;
        const char* bound;
    };
    const Case cases[] = {
        {kMax, "12", "12 greater than 10;", "Max analog in value error", "10.0"},
        {kMax, "-1", "-1 less than 0;", "Max analog in value error", "0.0"},
        {kFilter, "2500", "2500 greater than 2000;", "Filter frequency value error", "2000"},
        {kFilter, "-3", "-3 less than 0;", "Filter frequency value error", "0"},
    };
    for (const Case& c : cases) {
        // Clearing the record makes the count of one below apply to this case alone.
        prompts->clear();
        prompts->answer(platform::IDOK);
        Type(*page, c.id, c.typed);
        // The range check runs on leaving the field, so the notification is sent by hand. For 12
        // in the maximum field, the message names the bound 10 and the field is then set to 10.0.
        page->SendCommand(c.id, ui::EN_KILLFOCUS);
        ASSERT_EQ(prompts->records().size(), 1u) << c.typed;
        EXPECT_EQ(prompts->records()[0].request.text, c.message);
        EXPECT_EQ(prompts->records()[0].request.caption, c.caption);
        EXPECT_EQ(page->GetItemText(c.id), c.bound);
    }
    EXPECT_EQ(WrittenRegisters(), std::vector<uint16_t>{});
}

TEST_F(AnalogInput, WriteSendsTheCellsInOrderAndLeavesEditMode) {
    sim.ClearRequests();
    Type(*page, kMax, "7.5");
    Type(*page, kFilter, "250");
    Click(CPS_DriveSetup::kWrite);
    EXPECT_FALSE(page->IsEditing());
    EXPECT_EQ(sim.Item("AI0VSettings"), 1);
    EXPECT_EQ(sim.Item("AI0VMaxLevel"), 7500);
    EXPECT_EQ(sim.Item("AI0FreqFilter"), 250);
    // The order matters here, and the two cells nobody edited are sent along with the edited ones.
    EXPECT_EQ(WrittenRegisters(), (std::vector<uint16_t>{Register("AI0VSettings"), Register("AI0VMaxLevel"),
                                                         Register("AI0TypeFilter"), Register("AI0FreqFilter")}));
    EXPECT_TRUE(sheet->m_bParamsWritten);
    EXPECT_EQ(device->m_nDisableRequest, 1);
}

// What the typing stores is the whole millivolts the text names, a fraction of one dropped; the Write
// sends the nearest millivolt.
TEST_F(AnalogInput, TheMaximumIsKeptInWholeMillivolts) {
    // Each case gives the typed volts, the value kept while editing and the value sent. 1.0019 is
    // 1001.9 millivolts, kept as 1001 and sent as 1002. 2.01 guards against binary rounding:
    // multiplied by 1000 in double precision it falls just below 2010, and plain truncation would
    // keep 2009.
    const struct {
        const char* typed;
        uint32_t stored, written;
    } cases[] = {
        {"1.001", 1001, 1001}, {"2.01", 2010, 2010},   {"1.013", 1013, 1013},
        {"9.999", 9999, 9999}, {"1.0019", 1001, 1002}, {"7.5", 7500, 7500},
        {"10", 10000, 10000},  {"0.0004", 0, 0},       {"9.9999", 9999, 10000},
    };
    for (const auto& c : cases) {
        sim.ClearRequests();
        Type(*page, kMax, c.typed);
        ASSERT_TRUE(page->IsEditing()) << c.typed;
        EXPECT_EQ(sheet->Cells().Edit("AI0VMaxLevel").GetValue(), c.stored) << c.typed;
        Click(CPS_DriveSetup::kWrite);
        EXPECT_FALSE(page->IsEditing()) << c.typed;
        EXPECT_EQ(sim.Item("AI0VMaxLevel"), static_cast<int>(c.written)) << c.typed;
    }
}

TEST_F(AnalogInput, ANonNumberRefusesTheWriteBeforeAnythingIsSent) {
    // The whole text must be a number: 12abc is refused despite its leading digits, and 1,5
    // because of the comma.
    for (const char* text : {"abc", "", "1,5", "12abc"}) {
        sim.ClearRequests();
        prompts->clear();
        prompts->answer(platform::IDOK);
        Type(*page, kMax, text);
        // Edit mode is set directly, so Write is pressed in edit mode whatever the typed text did
        // to the page.
        page->SetEditMode(true);
        Click(CPS_DriveSetup::kWrite);
        EXPECT_EQ(prompts->texts(), std::vector<std::string>{std::string("Invalid number '") + text + "'"});
        EXPECT_EQ(prompts->records()[0].request.caption, "Write");
        EXPECT_EQ(WrittenRegisters(), std::vector<uint16_t>{}) << text;
        EXPECT_TRUE(page->IsEditing());
        EXPECT_EQ(page->GetFocusItem(), kMax);
    }
}

TEST_F(AnalogInput, ARefusedSecondCellLeavesTheFirstWrittenAndTheEdit) {
    Refuse("AI0VMaxLevel");
    sim.ClearRequests();
    prompts->answer(platform::IDOK);
    Type(*page, kMax, "5");
    Click(CPS_DriveSetup::kWrite);
    ASSERT_EQ(prompts->texts().size(), 1u);
    EXPECT_EQ(prompts->texts()[0], "AI0VMaxLevel write error - WriteEditValue");
    EXPECT_TRUE(page->IsEditing());
    EXPECT_TRUE(sheet->IsItemVisible(CPS_DriveSetup::kWrite));
    EXPECT_FALSE(page->TimerRunning());
    // The first cell did reach the drive, so the parameters count as written although the Write as
    // a whole failed.
    EXPECT_TRUE(sheet->m_bParamsWritten);
    const std::vector<uint16_t> written = WrittenRegisters();
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.front(), Register("AI0VSettings"));
    // The write stops at the refused cell, so the filter, which comes later in the order, must not
    // appear. Whether the refused register itself is in the list is left open.
    for (uint16_t reg : written) EXPECT_NE(reg, Register("AI0FreqFilter"));
}

}  // namespace
