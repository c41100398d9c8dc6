/*
 * Checks the setup sheet as a whole: which tabs it offers, where its own buttons lead, what a
 * close reports and how the one shared instance is kept. Each test connects the device before it
 * opens the sheet. What the sheet hands out is gathered in topics, errorsShown and closed, while
 * prompts holds the answers for message boxes. A posted command and the reports in closed are
 * waited for, as they need not be there when the call returns. The last test goes through
 * OpenDriveSetup itself instead of OpenSheet.
 */
#include <QLabel>

#include "testsupport/gui/SheetFixture.h"
#include "widgets/TabCtrlWithDisable.h"

namespace {

using device::SetupPage;
using drivesetup::CPS_DriveSetup;

class DriveSetup : public SheetTest {};

TEST_F(DriveSetup, TabsFollowTheDeviceAndPagesToComeSaySo) {
    ASSERT_EQ(Connect(), 0);
    CPS_DriveSetup& s = OpenSheet();
    // The expected tabs come from the connected device's facts, so only the Polarity check below
    // ties this test to the shipped drive.
    const std::vector<SetupPage> expected = device::DriveSetupPages(device::SetupPageFactsOf(*device));
    EXPECT_EQ(s.PageSet(), expected);
    ASSERT_EQ(s.m_tabCtrl.GetItemCount(), static_cast<int>(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(s.m_tabCtrl.GetItemText(static_cast<int>(i)), device::SetupPageCaption(expected[i]));
    // The shipped drive: kind 1 with digital and analog I/O of the second analog variant.
    EXPECT_EQ(expected[1], SetupPage::Polarity);
    EXPECT_NE(s.Page(SetupPage::DigitalIo), nullptr);

    // This page has one label only while no factory is registered for it; a registration left
    // behind by another test would break the count.
    drivesetup::CSetupPage& later = ShowPage(SetupPage::LoopsSettings);
    const QList<QLabel*> labels = later.findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0]->text().toStdString(), "Loops settings is not available yet.");

    EXPECT_GE(s.width(), CPS_DriveSetup::kMinWidth);
    EXPECT_EQ(s.windowTitle().toStdString(), "Drive Setup - " + device->m_deviceTitle);
    EXPECT_FALSE(s.IsItemVisible(CPS_DriveSetup::kWrite));
    EXPECT_FALSE(s.IsItemVisible(CPS_DriveSetup::kCancel));
    EXPECT_TRUE(s.IsItemVisible(CPS_DriveSetup::kSaveAll));
    EXPECT_NE(s.GetItem(CPS_DriveSetup::kShowErrors), nullptr);
}

TEST_F(DriveSetup, HelpOpensTheVisiblePagesTopic) {
    ASSERT_EQ(Connect(), 0);
    CPS_DriveSetup& s = OpenSheet();
    ShowPage(SetupPage::Errors);
    Click(CPS_DriveSetup::kHelp);
    ShowPage(SetupPage::ControlMode);
    // A posted command is handled later by the event loop, so the page must stay the same until
    // the second topic has arrived.
    s.PostMessage(CPS_DriveSetup::WM_COMMAND, CPS_DriveSetup::kHelp);
    ASSERT_TRUE(testsupport::WaitFor([&] { return topics.size() == 2; }));
    QTest::keyClick(&s, Qt::Key_F1);
    EXPECT_EQ(topics, (std::vector<std::string>{"SolvaneHV.chm::/ID_SEZ_FaultReaction.html",
                                                "SolvaneHV.chm::/ID_SEZ_ModeChangeMotorStopped.html",
                                                "SolvaneHV.chm::/ID_SEZ_ModeChangeMotorStopped.html"}));
    Click(CPS_DriveSetup::kShowErrors);
    EXPECT_EQ(errorsShown, 1);
}

TEST_F(DriveSetup, ClosingTellsThePanelOnce) {
    ASSERT_EQ(Connect(), 0);
    CPS_DriveSetup& s = OpenSheet();
    s.m_bParamsWritten = true;
    Click(CPS_DriveSetup::kClose);
    ASSERT_TRUE(testsupport::WaitFor([&] { return s.IsDestroyed(); }));
    ASSERT_TRUE(testsupport::WaitFor([&] { return closed.size() == 1; }));
    EXPECT_EQ(closed[0].first, 1u);
    // The flag is read after the close, so the sheet object has to outlive its destroyed window.
    EXPECT_FALSE(s.m_bParamsWritten);

    CPS_DriveSetup& again = OpenSheet();
    again.SendMessage(platform::WM_CLOSE);
    ASSERT_TRUE(testsupport::WaitFor([&] { return closed.size() == 2; }));
    EXPECT_EQ(closed[1].first, 0u);
}

TEST_F(DriveSetup, WriteWithoutAVisiblePageSaysSoAndTheRequestIsReset) {
    ASSERT_EQ(Connect(), 0);
    CPS_DriveSetup& s = OpenSheet();
    // With the sheet hidden none of its pages counts as visible, which leads OnWrite to the
    // prompt.
    s.hide();
    device->m_nDisableRequest = 2;
    prompts->answer(platform::IDOK);
    s.OnWrite();
    EXPECT_EQ(prompts->texts(), std::vector<std::string>{"write failed; please retry again"});
    EXPECT_EQ(device->m_nDisableRequest, 1);
}

TEST_F(DriveSetup, OneSheetOpenedAgainIsShownAndDeletedWithTheWindows) {
    ASSERT_EQ(Connect(), 0);
    drivesetup::DriveSetupHooks hooks;
    CPS_DriveSetup* first = drivesetup::OpenDriveSetup(device.get(), nullptr, hooks);
    ASSERT_NE(first, nullptr);
    first->hide();
    EXPECT_EQ(drivesetup::OpenDriveSetup(device.get(), nullptr, hooks), first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(drivesetup::DriveSetupSheet(), first);
    // OnClose gives up the shared pointer within the call, so the next open has no old sheet to
    // show again.
    first->OnClose();
    EXPECT_EQ(drivesetup::DriveSetupSheet(), nullptr);
    CPS_DriveSetup* second = drivesetup::OpenDriveSetup(device.get(), nullptr, hooks);
    EXPECT_EQ(drivesetup::DriveSetupSheet(), second);
    drivesetup::DeleteDriveSetup();
    EXPECT_EQ(drivesetup::DriveSetupSheet(), nullptr);
}

}  // namespace
