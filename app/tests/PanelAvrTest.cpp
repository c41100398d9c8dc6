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
#include "testsupport/gui/GuiTest.h"

namespace {

using namespace app;
using ui::test::WaitFor;

class PanelAvr : public ::testing::Test {
protected:
    void SetUp() override {
        ui::test::App();
        auto brand = std::make_unique<CBrand>();
        brand->m_strName = "Veltrane";
        brand->m_strSelected = (root.path() / "modules" / "Xml").string();
        brand->m_strDataFolder = (root.path() / "common").string();
        std::filesystem::create_directories(brand->m_strSelected);
        std::filesystem::create_directories(brand->m_strDataFolder);
        std::filesystem::create_directories(root.path() / "data");
        std::filesystem::copy_file(std::filesystem::path(SOLVANE_SOURCE_DIR) / "data" / "devices" / "PanelAvr_1001.xml",
                                   std::filesystem::path(brand->m_strSelected) / "PanelAvr_1001.xml");
        GlobalPackages().RemoveAll();
        GlobalPackages().m_arrBrands.push_back(std::move(brand));
        std::string error;
        ASSERT_TRUE(
            sim.LoadScenario(std::string(SOLVANE_SOURCE_DIR) + "/tools/devsim/profiles/run_panel_avr.txt", &error))
            << error;
        path = sim.Start();
        ASSERT_FALSE(path.empty());
        AppGlobals() = CAppGlobals();
        AppGlobals().GoOnline = path + ":rate115200 node1 timeout300";
        ui::Dialog::SetModalHook([](ui::Dialog& dialog) {
            ADD_FAILURE() << "unexpected dialog " << dialog.windowTitle().toStdString();
            return ui::IDCANCEL;
        });
        frame = std::make_unique<CMainFrame>(AppGlobals());
        bool shown = false;
        frame->onMainShown = [&shown] { shown = true; };
        frame->show();
        ASSERT_TRUE(WaitFor([&] { return shown; }, 20000));
        ASSERT_NE(frame->Panel(), nullptr);
        ASSERT_TRUE(WaitFor([&] { return panel().isVisible() && panel().LayoutCount() > 0; }, 5000));
    }
    void TearDown() override {
        avrsupply::CloseAvrSetup();
        ui::Dialog::SetModalHook(nullptr);
        frame.reset();
        sim.Stop();
        GlobalPackages().RemoveAll();
    }
    CTesksetupDlg& panel() { return *frame->Panel(); }
    CTesk& tesk() { return frame->Device(); }

    platform::TemporaryRoot root;
    std::shared_ptr<platform::ScriptedPrompt> prompts = std::make_shared<platform::ScriptedPrompt>();
    platform::ScopedPromptHandler promptScope{prompts};
    devsim::DeviceSimulator sim;
    std::string path;
    std::unique_ptr<CMainFrame> frame;
};

TEST_F(PanelAvr, TwoDipSwitchesFollowTheirCells) {
    avrsupply::CDlgAvrDipswitch* actual = panel().ActualDipSwitch();
    avrsupply::CDlgAvrDipswitch* startup = panel().StartupDipSwitch();
    ASSERT_NE(actual, nullptr);
    ASSERT_NE(startup, nullptr);
    EXPECT_TRUE(actual->isVisible());
    EXPECT_EQ(actual->parentWidget(), panel().GetItem(CTesksetupDlg::IDC_DIP_GROUP));
    EXPECT_EQ(startup->x(), actual->x() + actual->width() + 4) << "4 pixels apart";
    EXPECT_EQ(actual->y(), startup->y());
    EXPECT_EQ(actual->Functions().size(), 4u);
    ASSERT_TRUE(WaitFor([&] { return actual->Value() == 5 && startup->Value() == 1; }, 5000));
    EXPECT_EQ(actual->ValueLabel(0)->text().toStdString(), "400 V");
    EXPECT_EQ(actual->ValueLabel(1)->text().toStdString(), "60 Hz");
    EXPECT_EQ(startup->ValueLabel(1)->text().toStdString(), "50 Hz");
    frame->resize(1180, 900);
    QCoreApplication::processEvents();
    EXPECT_FALSE(ui::test::SaveShot(*frame, "CTesksetupDlg_avr_dipswitches").isEmpty());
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
    EXPECT_EQ(avrsupply::CurrentAvrSetup(), window);
    auto& alternator = window->Tabs().Alternator();
    ASSERT_TRUE(alternator.IsCreated());
    EXPECT_FALSE(alternator.IsItemEnabled(avrsupply::CPP_AvrAlternator::IDC_DELETE_DATA));
    panel().ChooseAccessLevel(1);
    EXPECT_EQ(tesk().m_accessLevel, 1);
    EXPECT_EQ(sim.Item("enabling_key"), static_cast<int64_t>(CTesk::kIntegratorUnlockKey));
    ASSERT_TRUE(WaitFor([&] { return alternator.IsItemEnabled(avrsupply::CPP_AvrAlternator::IDC_DELETE_DATA); }));

    // The device refusing the key: the old level and its message.
    sim.InjectFault({devsim::FaultKind::Exception, -1, 0, 16, *sim.ItemAddress("enabling_key"), 4});
    prompts->answer(platform::IDOK);
    panel().ChooseAccessLevel(2);
    EXPECT_EQ(tesk().m_accessLevel, 1);
    ASSERT_EQ(prompts->count(), 1u);
    EXPECT_EQ(prompts->texts()[0].rfind("Error ", 0), 0u) << prompts->texts()[0];
    EXPECT_EQ(sim.Item("enabling_key"), static_cast<int64_t>(CTesk::kIntegratorUnlockKey));
}

}  // namespace
