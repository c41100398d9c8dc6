// The drive setup sheet of a drive without a system manager shows the Phase / Direction page made by
// the tuning folder in place of its placeholder; the sheet's Write writes "Polarity", marks the
// parameters written and reads the cell again; its Cancel ends the edit; its close mid-move ends the
// movement safely first.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/SetupPages.h"
#include "testsupport/TeskFixture.h"
#include "drivesetup/DriveSetup.h"
#include "drivesetup/HostedPage.h"
#include "platform/Clock.h"
#include "tools/devsim/DriveMachine.h"
#include "tools/devsim/Motion.h"
#include "tuning/Autophase.h"
#include "testsupport/gui/GuiTest.h"

namespace {

using device::SetupPage;
using drivesetup::CPS_DriveSetup;

// Fixture that builds a simulated drive, connects to it and opens the real setup sheet on the
// Phase / Direction page. The tests then press buttons and compare what reached the simulated
// drive with the state of the sheet.
class PhaseDirectionWiring : public ::testing::Test, public testsupport::SimulatedDevice {
protected:
    void SetUp() override {
        testsupport::App();
        // The drive as one of a kind that has no Polarity and Phasing pages of its own.
        std::string xml = testsupport::ShippedText("ServoDrive_1301.xml");
        const size_t at = xml.find("<Type group=\"1\"");
        ASSERT_NE(at, std::string::npos);
        xml.replace(at, 16, "<Type group=\"2\"");
        AddDescription("ServoDrive_1301.xml", xml);
        ASSERT_NO_FATAL_FAILURE(
            Play("ServoDrive_1301_tuning.scenario", "drive step=0 mode-delay=0\nitem VelocityUnit 0\n"));
        ASSERT_NO_FATAL_FAILURE(StartConnected());
        // These two checks prove that the edited description took effect. With another kind, or
        // with a system manager, the tests would run against a different set of pages.
        ASSERT_FALSE(device->m_hasSystemManager);
        ASSERT_EQ(device->m_deviceKind, 2);
        // The values arrive some time after the connection, so the sheet is opened only once these
        // three cells are valid.
        ASSERT_TRUE(testsupport::WaitFor([&] {
            return device->ReadSet().DeviceProfile.Polarity.IsValid() &&
                   device->ReadSet().DeviceProfile.statusword.IsValid() &&
                   device->ReadSet().Movement.ModeOfOperation.IsValid();
        }));
        // Must come before the sheet is built: the registration supplies the hosted page that the
        // casts below look for.
        app::RegisterSetupPages();
        drivesetup::DriveSetupHooks hooks;
        hooks.openHelp = [this](const std::string& topic) { topics.push_back(topic); };
        sheet = std::make_unique<CPS_DriveSetup>(device.get(), hooks);
        sheet->show();
        tab = sheet->Page(SetupPage::PhaseDirection);
        ASSERT_NE(tab, nullptr);
        auto* hosted = dynamic_cast<drivesetup::CHostedSetupPage*>(tab);
        ASSERT_NE(hosted, nullptr) << "the placeholder is gone";
        page = qobject_cast<CPP_Autophase*>(hosted->Hosted());
        ASSERT_NE(page, nullptr);
        sheet->SetActivePage(sheet->GetPageIndex(tab));
        ASSERT_TRUE(testsupport::WaitFor([&] { return page->isVisible(); }));
        // One refresh by hand, then the log is emptied, so that Writes() reports just what a test
        // itself causes.
        page->Tick();
        sim.Motion()->ClearLog();
    }
    // The sheet goes first because it was built on a plain pointer to the device, which StopDevice
    // ends.
    void TearDown() override {
        sheet.reset();
        drivesetup::ClearSetupPages();
        StopDevice();
        EXPECT_EQ(prompts->unexpectedUnanswered(), "");
    }
    // A failed ASSERT here returns from this helper, not from the test that called it.
    void Click(QWidget* widget) {
        auto* button = qobject_cast<QAbstractButton*>(widget);
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible() && button->isEnabled());
        button->click();
    }
    // Reduces the motion log to four cells, in log order, as "cell=value" text such as
    // "Polarity=192". Writes to other cells are dropped and cannot upset a comparison.
    std::vector<std::string> Writes() const {
        std::vector<std::string> out;
        for (const devsim::MotionLogEntry& e : sim.Motion()->Log())
            if (e.cell == "Polarity" || e.cell == "controlword" || e.cell == "TuningRegulatorCommand" ||
                e.cell == "ModeOfOperation")
                out.push_back(strprintf("%s=%lld", e.cell.c_str(), static_cast<long long>(e.value)));
        return out;
    }
    std::vector<std::string> topics;
    std::unique_ptr<CPS_DriveSetup> sheet;
    // Both pointers are obtained through the sheet and must not be used after TearDown resets it.
    drivesetup::CSetupPage* tab = nullptr;
    CPP_Autophase* page = nullptr;
};

}  // namespace

TEST_F(PhaseDirectionWiring, TheSheetsWriteAndCancel) {
    // Searches direct children only, since labels inside the hosted page are legitimate.
    EXPECT_TRUE(tab->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly).isEmpty());
    EXPECT_EQ(sheet->PageSet()[1], SetupPage::PhaseDirection);
    Click(page->GetItem(CPP_Autophase::kReverse));
    EXPECT_TRUE(sheet->IsItemVisible(CPS_DriveSetup::kWrite));
    EXPECT_FALSE(sheet->IsItemEnabled(CPS_DriveSetup::kClose)) << "edit mode locks the sheet";
    Click(sheet->GetItem(CPS_DriveSetup::kCancel));
    EXPECT_TRUE(page->Monitoring());
    EXPECT_TRUE(sheet->IsItemEnabled(CPS_DriveSetup::kClose));
    EXPECT_TRUE(Writes().empty());

    // The same edit again, this time written: exactly one write of the four watched cells is
    // expected.
    Click(page->GetItem(CPP_Autophase::kReverse));
    Click(sheet->GetItem(CPS_DriveSetup::kWrite));
    EXPECT_EQ(Writes(), std::vector<std::string>{"Polarity=192"});
    EXPECT_TRUE(sheet->m_bParamsWritten);
    // There is no wait here, so the new value must already be in the read set when the click
    // returns.
    EXPECT_EQ(device->ReadSet().DeviceProfile.Polarity.GetValue(), 192u);
    EXPECT_TRUE(page->Monitoring());
    EXPECT_FALSE(sheet->IsItemVisible(CPS_DriveSetup::kWrite));
    EXPECT_TRUE(sheet->IsItemEnabled(CPS_DriveSetup::kClose));
    page->Tick();
    EXPECT_EQ(page->PictureShown(), CPP_Autophase::kReversePicture);

    Click(sheet->GetItem(CPS_DriveSetup::kHelp));
    EXPECT_EQ(topics.size(), 1u);
}

// The sheet's close while the drive moves: the movement ends safely before the sheet goes.
TEST_F(PhaseDirectionWiring, TheCloseMidMoveEndsSafe) {
    // The answer is queued before the click that starts the movement, so the question finds it
    // ready.
    prompts->answer(platform::IDYES);
    Click(page->GetItem(CPP_Autophase::kPos));
    // Without this wait the close could come before the procedure has started and would prove
    // nothing.
    ASSERT_TRUE(testsupport::WaitFor([&] { return sim.Motion()->ProcedureRunning() != 0; }));
    EXPECT_FALSE(sheet->IsItemEnabled(CPS_DriveSetup::kClose)) << "the sheet stays on the moving page";
    sheet->OnClose();
    EXPECT_FALSE(sheet->IsDestroyed()) << "locked: the close waits for the end of the movement";
    // The page's own close, as the sheet's Close does once it is enabled again.
    page->OnSheetClose();
    EXPECT_FALSE(page->ProcedureRunning());
    const auto writes = Writes();
    // Guards the end() - 3 below, which would be invalid on a shorter list.
    ASSERT_GE(writes.size(), 3u);
    // Only the tail is compared, as starting the movement may write these cells too. The order
    // counts: regulator command, then controlword, then mode.
    EXPECT_EQ(std::vector<std::string>(writes.end() - 3, writes.end()),
              (std::vector<std::string>{"TuningRegulatorCommand=0", "controlword=0", "ModeOfOperation=1"}));
    EXPECT_EQ(sim.Drive()->State(), 1);
}
