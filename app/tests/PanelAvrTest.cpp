// The status panel of the simulated voltage regulator: its two DIP-switch displays, the access level
// chosen on the device picture, and the frame's "AVR setup..." command.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <filesystem>

#include "app/MainFrame.h"
#include "app/TeskSetupApp.h"
#include "app/TesksetupDlg.h"
#include "avrsupply/AvrParamPages.h"
#include "avrsupply/AvrSetup.h"
#include "avrsupply/DlgAvrDipswitch.h"
#include "device/tesk/Tesk.h"
#include "model/XmlPackageList.h"
#include "platform/Folders.h"
#include "platform/UserPrompt.h"
#include "tools/devsim/DeviceSimulator.h"
#include "testsupport/gui/FrameFixture.h"
#include "testsupport/gui/GuiTest.h"

namespace {

using namespace app;
using testsupport::WaitFor;

// Starts a simulated regulator from a script, connects the main frame to it and waits until the
// status panel is visible with a layout. The tests then change a value on one side, the
// simulator's items or the panel's choices, and check the other. Readings arrive some time after a
// change, so they are awaited, not compared at once. The modal hook turns any dialog into a
// failure, while message boxes are answered from the script. TearDown closes the setup window
// before the frame stops.
class PanelAvr : public ::testing::Test, public testsupport::SimulatedFrame {
protected:
    void SetUp() override {
        testsupport::App();
        testsupport::InstallBrand(root.path(), {"PanelAvr_1001.xml"});
        ASSERT_NO_FATAL_FAILURE(StartSimulator("run_panel_avr.txt"));
        ui::Dialog::SetModalHook([](ui::Dialog& dialog) {
            ADD_FAILURE() << "unexpected dialog " << dialog.windowTitle().toStdString();
            return ui::IDCANCEL;
        });
        ASSERT_TRUE(StartFrame());
        ASSERT_NE(frame->Panel(), nullptr);
        ASSERT_TRUE(WaitFor([&] { return panel().isVisible() && panel().LayoutCount() > 0; }, 5000));
    }
    void TearDown() override {
        avrsupply::CloseAvrSetup();
        ui::Dialog::SetModalHook(nullptr);
        StopFrame();
    }
    CTesksetupDlg& panel() { return *frame->Panel(); }
    CTesk& tesk() { return frame->Device(); }
};

TEST_F(PanelAvr, TwoDipSwitchesFollowTheirCells) {
    avrsupply::CDlgAvrDipswitch* actual = panel().ActualDipSwitch();
    avrsupply::CDlgAvrDipswitch* startup = panel().StartupDipSwitch();
    ASSERT_NE(actual, nullptr);
    ASSERT_NE(startup, nullptr);
    EXPECT_TRUE(actual->isVisible());
    // Both displays are placed by the panel at run time, so their parent and positions are
    // checked, not just their existence.
    EXPECT_EQ(actual->parentWidget(), panel().GetItem(CTesksetupDlg::IDC_DIP_GROUP));
    EXPECT_EQ(startup->x(), actual->x() + actual->width() + 4) << "4 pixels apart";
    EXPECT_EQ(actual->y(), startup->y());
    EXPECT_EQ(actual->Functions().size(), 4u);
    // The values 5 and 1 differ only in bit 2, and the second label follows it: 60 Hz on the one,
    // 50 Hz on the other.
    ASSERT_TRUE(WaitFor([&] { return actual->Value() == 5 && startup->Value() == 1; }, 5000));
    EXPECT_EQ(actual->ValueLabel(0)->text().toStdString(), "400 V");
    EXPECT_EQ(actual->ValueLabel(1)->text().toStdString(), "60 Hz");
    EXPECT_EQ(startup->ValueLabel(1)->text().toStdString(), "50 Hz");
    frame->resize(1180, 900);
    QCoreApplication::processEvents();
    EXPECT_FALSE(testsupport::SaveShot(*frame, "CTesksetupDlg_avr_dipswitches").isEmpty());
    // Only the cell of the actual switches is changed, so their display must follow by itself with
    // the new texts.
    sim.SetItem("DipSwitch", 0x0B);
    ASSERT_TRUE(WaitFor([&] { return actual->Value() == 0x0B; }, 5000));
    EXPECT_EQ(actual->ValueLabel(0)->text().toStdString(), "690 V");
    EXPECT_EQ(actual->ValueLabel(2)->text().toStdString(), "On");
}

TEST_F(PanelAvr, AccessLevelChosenOnThePicture) {
    EXPECT_TRUE(panel().OfferedAccessLevels().empty()) << "only when started extended";
    AppGlobals().ExtendedMode = true;
    EXPECT_EQ(panel().OfferedAccessLevels(), (std::vector<std::string>{"User", "Integrator", "Factory"}));

    // The frame's command opens one window; the level tells it.
    frame->OnMenuCommand(0x8066);
    avrsupply::CDlgAvrSetup* window = avrsupply::CurrentAvrSetup();
    ASSERT_NE(window, nullptr);
    frame->OnMenuCommand(0x8066);
    // The second command must find the open window and not make another.
    EXPECT_EQ(avrsupply::CurrentAvrSetup(), window);
    auto& alternator = window->Tabs().Alternator();
    ASSERT_TRUE(alternator.IsCreated());
    EXPECT_FALSE(alternator.IsItemEnabled(avrsupply::CPP_AvrAlternator::IDC_DELETE_DATA));
    // The number is an index into the offered levels, so 1 is "Integrator". Choosing it writes
    // that level's key to the device, and the open setup window then enables its delete button.
    panel().ChooseAccessLevel(1);
    EXPECT_EQ(tesk().m_accessLevel, 1);
    EXPECT_EQ(sim.Item("enabling_key"), static_cast<int64_t>(CTesk::kIntegratorUnlockKey));
    ASSERT_TRUE(WaitFor([&] { return alternator.IsItemEnabled(avrsupply::CPP_AvrAlternator::IDC_DELETE_DATA); }));

    // The device refusing the key: the old level and its message.
    sim.InjectFault({devsim::FaultKind::Exception, -1, 0, 16, *sim.ItemAddress("enabling_key"), 4});
    // Queued before the choice, because the message comes up inside the call.
    prompts->answer(platform::IDOK);
    panel().ChooseAccessLevel(2);
    EXPECT_EQ(tesk().m_accessLevel, 1);
    ASSERT_EQ(prompts->count(), 1u);
    // rfind from position 0 is a test for the prefix, so the text must begin with "Error ".
    EXPECT_EQ(prompts->texts()[0].rfind("Error ", 0), 0u) << prompts->texts()[0];
    // The refused key never reached the device's cell, so the level shown and the key held there
    // still agree.
    EXPECT_EQ(sim.Item("enabling_key"), static_cast<int64_t>(CTesk::kIntegratorUnlockKey));
}

}  // namespace
