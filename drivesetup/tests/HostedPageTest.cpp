// Pages that another folder makes for the drive setup sheet: the tab holds what the factory made,
// the sheet's Write, Cancel, help and close go to it, and it edits through the sheet's host.
#include <QLabel>

#include "device/tuning/TuningScope.h"
#include "drivesetup/HostedPage.h"
#include "testsupport/gui/SheetFixture.h"
#include "widgets/SheetHost.h"

namespace {

using device::SetupPage;
using drivesetup::CPS_DriveSetup;

// A stand-alone dialog that notes the sheet's calls in order. It reaches the sheet only through
// ISheetHost, as a page from another folder would.
class RecordingPage final : public ui::Dialog, public ISheetPage {
public:
    RecordingPage(ISheetHost& sheet, QWidget* parent) : ui::Dialog(parent), host(sheet) {}
    // Reporting modified parameters sets the sheet's m_bParamsWritten; Edit(false) then hides
    // Write and Cancel and unlocks the sheet, which the sheet leaves to the page.
    bool OnSheetWrite() override {
        calls.push_back("write");
        host.SetParametersModified(true);
        Edit(false);
        return true;
    }
    void OnSheetCancel() override {
        calls.push_back("cancel");
        Edit(false);
    }
    std::string HelpTopic() const override { return topic; }
    void OnSheetClose() override { calls.push_back("close"); }
    // The three host calls belong together: if the lock stayed on after an edit, the sheet would
    // go on refusing to close.
    void Edit(bool editing) {
        host.ShowWrite(editing);
        host.ShowCancel(editing);
        host.LockSheet(editing);
    }
    ISheetHost& host;
    std::vector<std::string> calls;
    std::string topic;
};

class HostedSetupPage : public SheetTest {
protected:
    // Registered factories outlive the fixture, and the one below captures this. They are cleared
    // so that no later sheet calls into a finished test.
    void TearDown() override {
        drivesetup::ClearSetupPages();
        SheetTest::TearDown();
    }
    // Set by the factory when the sheet opens; the widget parent owns the page, so the test must
    // not delete it.
    RecordingPage* made = nullptr;
};

TEST_F(HostedSetupPage, TheFactorysPageTakesTheTabAndTheSheetsButtons) {
    // Registration has to come before OpenSheet, since the pages are made while the sheet opens.
    drivesetup::RegisterSetupPage(SetupPage::LoopsSettings, [this](CTesk&, ISheetHost& host, QWidget* parent) {
        made = new RecordingPage(host, parent);
        return made;
    });
    ASSERT_EQ(Connect(), 0);
    CPS_DriveSetup& s = OpenSheet();
    ASSERT_NE(made, nullptr);
    drivesetup::CSetupPage& tab = ShowPage(SetupPage::LoopsSettings);
    EXPECT_TRUE(made->isVisible());
    EXPECT_TRUE(tab.findChildren<QLabel*>().isEmpty()) << "no \"not available yet\" text";
    ISheetHost& host = s;
    EXPECT_TRUE(host.IsDriveSetup());
    EXPECT_EQ(host.ActivePageIndex(), s.GetPageIndex(&tab));
    EXPECT_FALSE(host.TuningScope().StartAcquisition({})) << "no oscilloscope behind this sheet";

    made->Edit(true);
    EXPECT_TRUE(s.IsItemVisible(CPS_DriveSetup::kWrite));
    EXPECT_TRUE(host.SheetLocked());
    EXPECT_FALSE(s.IsItemEnabled(CPS_DriveSetup::kClose));
    // While a page edits, its own tab is the only one left enabled.
    for (int i = 0; i < s.GetPageCount(); ++i) EXPECT_EQ(s.m_tabCtrl.IsTabEnabled(i), i == s.GetPageIndex(&tab)) << i;
    s.OnCancelEdit();
    EXPECT_FALSE(host.SheetLocked());
    EXPECT_TRUE(s.IsItemEnabled(CPS_DriveSetup::kClose));
    made->Edit(true);
    s.OnWrite();
    EXPECT_EQ(made->calls, (std::vector<std::string>{"cancel", "write"}));
    EXPECT_TRUE(s.m_bParamsWritten);
    EXPECT_FALSE(s.IsItemVisible(CPS_DriveSetup::kWrite));

    // Help: the page's own topic first, else the sheet's topic of the kind.
    s.OnHelp();
    // The first request found an empty topic and fell back to the sheet's; from here on the page
    // answers for itself.
    made->topic = "own.chm::/page.html";
    s.OnHelp();
    ASSERT_EQ(topics.size(), 2u);
    EXPECT_EQ(topics[0],
              device::DriveSetupHelpTopic(SetupPage::LoopsSettings, false, device->m_brandCode, device->m_deviceKind));
    EXPECT_EQ(topics[1], "own.chm::/page.html");

    // A close while the page edits is refused and leaves the page alone; a free one ends it first.
    made->Edit(true);
    s.OnClose();
    EXPECT_FALSE(s.IsDestroyed());
    // The last entry is still "write", so the refused close never reached the page.
    EXPECT_EQ(made->calls.back(), "write");
    // Cancelling lifts the lock, and only then does OnClose go through and end the page with
    // "close".
    s.OnCancelEdit();
    s.OnClose();
    EXPECT_TRUE(s.IsDestroyed());
    EXPECT_EQ(made->calls.back(), "close");
}

TEST_F(HostedSetupPage, AFactoryThatMakesNothingLeavesTheSheetsOwnPage) {
    int asked = 0;
    drivesetup::RegisterSetupPage(SetupPage::LoopsSettings, [&](CTesk&, ISheetHost& host, QWidget*) -> QWidget* {
        ++asked;
        EXPECT_FALSE(host.ShowOscilloscope(true, 4, true)) << "no frame hook given";
        return nullptr;
    });
    ASSERT_EQ(Connect(), 0);
    OpenSheet();
    // One call in all: a null result is not asked for again when the tab is shown.
    EXPECT_EQ(asked, 1);
    drivesetup::CSetupPage& tab = ShowPage(SetupPage::LoopsSettings);
    EXPECT_EQ(dynamic_cast<drivesetup::CHostedSetupPage*>(&tab), nullptr);
    ASSERT_EQ(tab.findChildren<QLabel*>().size(), 1);
}

}  // namespace
