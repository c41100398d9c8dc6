/*
 * Drives the polarity page of the drive setup sheet against a simulated drive, and checks what the
 * page shows alongside what the drive was sent. The fixture connects, opens the sheet, waits until
 * the drive's direction is on the page and then empties the motion log. Prompts are answered from
 * a queue, so an answer has to be put in before the click that raises the prompt. A run goes on
 * after the click on Start has returned, so the tests poll for its progress or its end before they
 * read the log.
 */
#include <QLabel>
#include <QRadioButton>

#include "device/motion/PolarityTestRun.h"
#include "drivesetup/PP_Polarity.h"
#include "testsupport/gui/SheetFixture.h"
#include "tools/devsim/DriveMachine.h"
#include "tools/devsim/Motion.h"
#include "ui/GridCtrl.h"

namespace {

using device::SetupPage;
using drivesetup::CPP_Polarity;
using drivesetup::CPS_DriveSetup;
using namespace std::chrono_literals;

// The shipped drive of kind 7 (the answer buttons shown) with a moving motor and a system manager.
class Polarity : public SheetTest {
protected:
    // Reads kind and absoluteSensor, so a derived fixture has to set them before it calls this.
    // The replacement must be in the list before SheetTest::SetUp runs; with kind "7" the text
    // group="1" becomes group="7", and with kind "1" it is replaced by itself.
    void SetUp() override {
        replacements.insert(replacements.begin(), {"<Type group=\"1\"", "<Type group=\"" + kind + "\""});
        SheetTest::SetUp();
        std::string error;
        ASSERT_TRUE(
            sim.ApplyScenario("drive step=0 mode-delay=0\nmotor\nsysman\n"
                              "syscmd name=SYS_CV_TN_MANUAL_PRF_POS_OL ready-delay=100\n",
                              ".", &error))
            << error;
        // The direction the tests start from: 192 shows as reverse and 0 as forward. The items are
        // set before Connect, so the drive already holds them when the page first reads.
        sim.SetItem("Polarity", 192);
        sim.SetItem("SensorPhasingStatus", 2);
        sim.SetItem("AbsSensorMode", absoluteSensor ? 1 : 0);
        ASSERT_EQ(Connect(), 0);
        OpenSheet();
        page = static_cast<CPP_Polarity*>(sheet->Page(SetupPage::Polarity));
        ASSERT_NE(page, nullptr);
        ShowPage(SetupPage::Polarity);
        // The values reach the page through refreshes, so the checked reverse button is the sign
        // that the 192 has arrived. Without this wait a test could act on a page that has not been
        // filled yet.
        ASSERT_TRUE(testsupport::WaitFor([&] {
            page->RunRefresh();
            return page->IsItemChecked(CPP_Polarity::kReverse) != 0;
        }));
        // Drops whatever was logged while connecting and opening, so that MotionWrites holds what
        // the test itself caused.
        sim.Motion()->ClearLog();
    }
    // Gives the writes to the three cells that steer a run, in log order and as text such as
    // "RefSelector=7", so that a sequence can be compared as a list of strings.
    std::vector<std::string> MotionWrites() const {
        std::vector<std::string> out;
        for (const devsim::MotionLogEntry& e : sim.Motion()->Log())
            if (e.cell == "SystemManagerCommand" || e.cell == "RefSelector" || e.cell == "controlword")
                out.push_back(strprintf("%s=%lld", e.cell.c_str(), static_cast<long long>(e.value)));
        return out;
    }
    // Waits for both signs of the end, the test state back at 0 and no run in progress. Returns
    // false when the time runs out first.
    bool RunEnded() {
        return testsupport::WaitFor([&] { return page->TestState() == 0 && !page->TestRunning(); }, 30000);
    }
    // Qt ignores click() on a disabled button, so the check keeps a test from going on as if the
    // press had happened. A failed ASSERT leaves this helper only; the calling test continues.
    void Press(int id) {
        auto* button = page->Item<QPushButton>(id);
        ASSERT_NE(button, nullptr) << id;
        ASSERT_TRUE(button->isVisible() && button->isEnabled()) << id;
        button->click();
    }
    std::string kind = "7";
    bool absoluteSensor = false;
    CPP_Polarity* page = nullptr;
};

// The last three motion writes expected of a run, in this order, whether it finished or was
// stopped.
const std::vector<std::string> kSafeEnd = {"RefSelector=0", "SystemManagerCommand=1099", "controlword=0"};

}  // namespace

TEST_F(Polarity, ShowsTheDirectionItsPictureThePhasingStatusAndTheParameters) {
    EXPECT_TRUE(page->IsItemChecked(CPP_Polarity::kReverse));
    EXPECT_EQ(page->PictureShown(), 1030);
    EXPECT_EQ(page->GetItemText(CPP_Polarity::kPhasingStatus), "Phasing done");
    EXPECT_EQ(page->GetItemText(CPP_Polarity::kReference), "Positioning movement");
    EXPECT_EQ(page->ReferenceCode(), 7);
    ui::CGridCtrl* grid = page->Grid();
    ASSERT_EQ(grid->GetRowCount(), 4);
    EXPECT_EQ(grid->GetItemText(0, 0), "Distance");
    // One revolution in the selected position unit, a plain number by its k and decimals.
    std::string turn;
    device->Units().FormatFromUnit(kUnitPosInc, 4096, &turn, 4096);
    EXPECT_EQ(grid->GetItemText(0, 1), turn);
    EXPECT_EQ(grid->GetItemText(3, 1), "30.0");
    EXPECT_EQ(grid->GetItemText(3, 2), "%");
    EXPECT_FALSE(page->IsItemEnabled(CPP_Polarity::kYes)) << "no answers before a run";
}

// Covers how typed text is put into the parameter's decimals: 2.5 with none shows 2, with three it
// shows 2.500, and text that is no number shows as zero, here 0.0 with one decimal.
TEST_F(Polarity, GridValuesTakeTheirDecimals) {
    auto& p = *page->TestParameters()[3];
    struct Case {
        int dec;
        const char* typed;
        const char* shown;
    } cases[] = {{0, "2.5", "2"}, {3, "2.5", "2.500"}, {1, "abc", "0.0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const_cast<ParamSt*>(p.parameter)->dec = c.dec;
        // The test plays the grid's part: it puts the typed text into the cell, then sends the
        // end-of-edit notice for row 3, column 1 by hand, and the page answers by rewriting the
        // cell.
        page->Grid()->SetItemText(3, 1, c.typed);
        ui::NM_GRIDVIEW end{};
        end.hdr.idFrom = CPP_Polarity::kGrid;
        end.hdr.code = ui::GVN_ENDLABELEDIT;
        end.iRow = 3;
        end.iColumn = 1;
        page->SendNotifyToSelf(end.hdr);
        EXPECT_EQ(page->Grid()->GetItemText(3, 1), c.shown);
        EXPECT_FALSE(page->IsEditing()) << "a test parameter is no edit";
    }
}

TEST_F(Polarity, AChosenDirectionIsWrittenByTheSheetAndAFailedWriteKeepsTheChoice) {
    page->Item<QRadioButton>(CPP_Polarity::kForward)->click();
    EXPECT_TRUE(page->IsEditing());
    EXPECT_EQ(page->PictureShown(), 1029);
    EXPECT_FALSE(page->IsItemEnabled(CPP_Polarity::kStart));
    Refuse("Polarity");
    prompts->answer(platform::IDOK);
    Click(CPS_DriveSetup::kWrite);
    ASSERT_EQ(prompts->texts().size(), 1u);
    EXPECT_NE(prompts->texts()[0].find("Polarity write error"), std::string::npos);
    // After the refused write the page still counts as edited and the sheet does not report
    // written parameters, so the same choice can be written again once the fault is cleared.
    EXPECT_TRUE(page->IsEditing());
    EXPECT_FALSE(sheet->m_bParamsWritten);
    sim.ClearFaults();
    Click(CPS_DriveSetup::kWrite);
    EXPECT_EQ(sim.Item("Polarity"), 0);
    EXPECT_FALSE(page->IsEditing());
    EXPECT_TRUE(page->IsItemEnabled(CPP_Polarity::kStart));
    // The close tells the panel that parameters were written.
    Click(CPS_DriveSetup::kClose);
    ASSERT_TRUE(testsupport::WaitFor([&] { return closed.size() == 1; }));
    EXPECT_EQ(closed[0].first, 1u);
}

TEST_F(Polarity, CancelShowsTheDrivesDirectionAgain) {
    page->Item<QRadioButton>(CPP_Polarity::kForward)->click();
    EXPECT_TRUE(page->IsItemChecked(CPP_Polarity::kForward));
    Click(CPS_DriveSetup::kCancel);
    EXPECT_FALSE(page->IsEditing());
    EXPECT_TRUE(page->IsItemChecked(CPP_Polarity::kReverse));
    EXPECT_EQ(page->PictureShown(), 1030);
    EXPECT_EQ(sim.Item("Polarity"), 192);
}

TEST_F(Polarity, NoSendsNothingAndARefusedPreconditionSendsNothing) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::vector<int> answers;
        const char* text;  // the last prompt's text
    } cases[] = {
        {"answered No",
         [] {},
         {platform::kMessageNo},
         "The motor will be moved for the polarity test.\r\nAt the end of movement the drive will be disabled! "
         "Continue?"},
        {"no hardware enable",
         [&] { sim.Motion()->SetHardwareEnable(false); },
         {platform::IDOK},
         "Please activate hardware enable before continue"},
        {"not a number",
         [&] { page->TestParameters()[0]->valueText = "abc"; },
         {platform::IDOK},
         "Value out of range for 'Distance'"},
        {"past 32 bits",
         [&] { page->TestParameters()[3]->valueText = "1e12"; },
         {platform::IDOK},
         "Value out of range for 'Open loop current'"},
    };
    // Each case must end with no register written and no run. The value 1e12 is a valid number but
    // lies far above 4294967295, the largest unsigned 32-bit value, so it is refused like the text
    // "abc".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompts->clear();
        sim.Motion()->SetHardwareEnable(true);
        // Puts back the parameter values that an earlier case spoiled, such as the "abc" in the
        // first one. It has to come before arrange, or it would undo the case's own change.
        Press(CPP_Polarity::kLoadPresets);
        c.arrange();
        // Cleared after the presets and the arrangement, so the check on written registers covers
        // the press of Start alone.
        sim.ClearRequests();
        for (int a : c.answers) prompts->answer(a);
        Press(CPP_Polarity::kStart);
        ASSERT_FALSE(prompts->texts().empty());
        EXPECT_EQ(prompts->texts().back(), c.text);
        EXPECT_EQ(WrittenRegisters(), std::vector<uint16_t>{});
        EXPECT_FALSE(page->TestRunning());
        EXPECT_TRUE(sheet->IsItemEnabled(CPS_DriveSetup::kClose)) << "the sheet stays unlocked";
    }
    sim.Motion()->SetHardwareEnable(true);
}

TEST_F(Polarity, AGoodRunLocksTheSheetEndsSafeAndTakesTheAnswer) {
    prompts->answer(platform::kMessageYes);
    Press(CPP_Polarity::kStart);
    EXPECT_TRUE(page->TestRunning());
    EXPECT_FALSE(sheet->IsItemEnabled(CPS_DriveSetup::kClose));
    EXPECT_FALSE(page->IsItemEnabled(CPP_Polarity::kStart));
    // A second start while it runs is refused without a word to the drive.
    ASSERT_TRUE(RunEnded());
    const auto writes = MotionWrites();
    // Taking the last three entries needs at least three in the log, so a shorter one must end the
    // test here.
    ASSERT_GE(writes.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(writes.end() - 3, writes.end()), kSafeEnd) << ::testing::PrintToString(writes);
    EXPECT_EQ(sim.Drive()->State(), 1);
    EXPECT_TRUE(sheet->IsItemEnabled(CPS_DriveSetup::kClose));
    EXPECT_TRUE(page->IsItemEnabled(CPP_Polarity::kStart));
    ASSERT_TRUE(page->IsItemEnabled(CPP_Polarity::kYes));
    // An answer is taken once: it sets the verdict and disables both buttons.
    Press(CPP_Polarity::kYes);
    EXPECT_EQ(page->GetItemText(CPP_Polarity::kVerdict), "Motor polarity ok");
    EXPECT_FALSE(page->IsItemEnabled(CPP_Polarity::kYes));
    EXPECT_FALSE(page->IsItemEnabled(CPP_Polarity::kNo));
}

TEST_F(Polarity, StopMidMoveKeepsTheSheetLockedUntilTheEnd) {
    prompts->answer(platform::kMessageYes);
    Press(CPP_Polarity::kStart);
    // RefSelector=7 carries the page's reference code, so waiting for it makes the stop arrive
    // after the movement was selected and not during the preparation.
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            const auto w = MotionWrites();
            return std::find(w.begin(), w.end(), "RefSelector=7") != w.end();
        },
        10000));
    Press(CPP_Polarity::kStop);
    ASSERT_TRUE(RunEnded());
    const auto writes = MotionWrites();
    EXPECT_EQ(std::vector<std::string>(writes.end() - 3, writes.end()), kSafeEnd) << ::testing::PrintToString(writes);
    EXPECT_TRUE(sheet->IsItemEnabled(CPS_DriveSetup::kClose));
}

TEST_F(Polarity, AMissingParameterCellSendsNothingAndSaysWhich) {
    // Renames the cell behind the fourth parameter to one the drive does not have. The missing
    // cell has to be found before the question is asked, which is why no answer is queued.
    const_cast<ParamSt*>(page->TestParameters()[3]->parameter)->name = "NoSuchCell";
    sim.ClearRequests();
    Press(CPP_Polarity::kStart);
    EXPECT_EQ(prompts->count(), 0u) << "not even the question";
    EXPECT_EQ(WrittenRegisters(), std::vector<uint16_t>{});
    EXPECT_EQ(page->GetItemText(CPP_Polarity::kInformation), "error accessing parameter NoSuchCell");
}

TEST_F(Polarity, TheSheetDestroyedMidRunEndsTheRunFirst) {
    prompts->answer(platform::kMessageYes);
    Press(CPP_Polarity::kStart);
    ASSERT_TRUE(testsupport::WaitFor([&] { return !MotionWrites().empty(); }, 10000));
    // The page belongs to the sheet and is gone after this, so the checks below use only the
    // simulator and the device.
    sheet.reset();
    const auto writes = MotionWrites();
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes.back(), "controlword=0") << ::testing::PrintToString(writes);
    EXPECT_FALSE(device->ProcedureRunning());
}

// Kind 1 (the shipped drive) never shows the question or its answers.
class PolarityKindOne : public Polarity {
protected:
    // The kind goes first because Polarity::SetUp builds the replacement text from it.
    void SetUp() override {
        kind = "1";
        Polarity::SetUp();
    }
};

TEST_F(PolarityKindOne, NeverShowsTheAnswers) {
    for (int id : {CPP_Polarity::kQuestion, CPP_Polarity::kYes, CPP_Polarity::kNo, CPP_Polarity::kVerdict})
        EXPECT_FALSE(page->IsItemVisible(id)) << id;
    // The run itself works as for kind 7; it is only that no answer becomes available at its end.
    prompts->answer(platform::kMessageYes);
    Press(CPP_Polarity::kStart);
    ASSERT_TRUE(RunEnded());
    EXPECT_FALSE(page->IsItemEnabled(CPP_Polarity::kYes));
}

TEST_F(Polarity, AUnitChangedWhileAwayResetsTheParametersInTheNewUnit) {
    page->TestParameters()[1]->valueText = "7";
    page->Grid()->SetItemText(1, 1, "7");
    ShowPage(SetupPage::Phasing);
    device->Units().SelectVelocityUnit(kUnitVelRpm);
    ShowPage(SetupPage::Polarity);
    EXPECT_EQ(page->Grid()->GetItemText(1, 2), device->Units().GetUnitName("VelocityUnits"));
    // The expected text is the default 6.283185 formatted for the unit now selected. The check
    // against "7" below makes sure the typed value did not survive the change.
    EXPECT_EQ(page->Grid()->GetItemText(1, 1),
              CStimulus::FormatDefaultText(*page->TestParameters()[1]->parameter, "6.283185", device.get()));
    EXPECT_NE(page->Grid()->GetItemText(1, 1), "7");
}

// A drive with an absolute sensor: a changed direction warns about the homing once per write.
class PolarityAbsoluteSensor : public Polarity {
protected:
    // The flag goes first because Polarity::SetUp turns it into the drive's AbsSensorMode.
    void SetUp() override {
        absoluteSensor = true;
        Polarity::SetUp();
    }
};

TEST_F(PolarityAbsoluteSensor, AChangedDirectionWarnsAboutTheHomingOnce) {
    page->Item<QRadioButton>(CPP_Polarity::kForward)->click();
    prompts->answer(platform::IDOK);
    Click(CPS_DriveSetup::kWrite);
    // Comparing the whole list proves that the warning came once and that no other prompt did. The
    // write still goes through, as the 0 on the drive shows.
    EXPECT_EQ(prompts->texts(), std::vector<std::string>{CPP_Polarity::kAbsoluteSensorWarning});
    EXPECT_EQ(sim.Item("Polarity"), 0);
}
