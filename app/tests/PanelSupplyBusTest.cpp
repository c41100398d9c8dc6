// The frame on the simulated supply: its "Bus" tab, which the device object stops from a worker,
// and its "&Supply setup..." command.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTabWidget>
#include <filesystem>
#include <atomic>
#include <thread>

#include "app/MainFrame.h"
#include "app/TeskSetupApp.h"
#include "app/TesksetupDlg.h"
#include "avrsupply/BusPages.h"
#include "avrsupply/KolmSetup.h"
#include "device/tesk/Tesk.h"
#include "model/XmlPackageList.h"
#include "platform/Folders.h"
#include "platform/UserPrompt.h"
#include "tools/devsim/DeviceSimulator.h"
#include "testsupport/gui/GuiTest.h"

namespace {

using namespace app;
using ui::test::WaitFor;

class PanelSupplyBus : public ::testing::Test {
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
        std::filesystem::copy_file(
            std::filesystem::path(SOLVANE_SOURCE_DIR) / "data" / "devices" / "PanelSupply_4001.xml",
            std::filesystem::path(brand->m_strSelected) / "PanelSupply_4001.xml");
        GlobalPackages().RemoveAll();
        GlobalPackages().m_arrBrands.push_back(std::move(brand));
        std::string error;
        ASSERT_TRUE(
            sim.LoadScenario(std::string(SOLVANE_SOURCE_DIR) + "/tools/devsim/profiles/run_panel_supply.txt", &error))
            << error;
        path = sim.Start();
        ASSERT_FALSE(path.empty());
        AppGlobals() = CAppGlobals();
        AppGlobals().GoOnline = path + ":rate115200 node1 timeout300";
        prompts->allowUnanswered();
        frame = std::make_unique<CMainFrame>(AppGlobals());
        bool shown = false;
        frame->onMainShown = [&shown] { shown = true; };
        frame->show();
        ASSERT_TRUE(WaitFor([&] { return shown; }, 20000));
    }
    void TearDown() override {
        avrsupply::CloseKolmSetup();
        frame.reset();
        sim.Stop();
        GlobalPackages().RemoveAll();
    }
    avrsupply::CdlgBus* BusPage() {
        QTabWidget* tabs = frame->PageTabs();
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->tabText(i) == "Bus") return qobject_cast<avrsupply::CdlgBus*>(tabs->widget(i));
        return nullptr;
    }

    platform::TemporaryRoot root;
    std::shared_ptr<platform::ScriptedPrompt> prompts = std::make_shared<platform::ScriptedPrompt>();
    platform::ScopedPromptHandler promptScope{prompts};
    devsim::DeviceSimulator sim;
    std::string path;
    std::unique_ptr<CMainFrame> frame;
};

TEST_F(PanelSupplyBus, TheBusTabPollsUntilTheDeviceObjectStopsItFromAWorker) {
    avrsupply::CdlgBus* bus = BusPage();
    ASSERT_NE(bus, nullptr);
    ASSERT_NE(bus->CANopen(), nullptr);
    frame->PageTabs()->setCurrentWidget(bus);
    ASSERT_TRUE(WaitFor([&] { return bus->CANopen()->Cycle().Group() != -1; }));
    EXPECT_EQ(frame->ActivePage(), TeskPage::Bus);
    std::atomic<bool> returned{false};
    std::atomic<int> groupAtReturn{0};
    std::thread worker([&] {
        frame->Device().StopPolling();
        groupAtReturn = bus->CANopen()->Cycle().Group();
        returned = true;
    });
    // The worker waits for the page; the GUI thread runs the call meanwhile.
    ASSERT_TRUE(WaitFor([&] { return returned.load(); }, 10000));
    worker.join();
    EXPECT_EQ(groupAtReturn.load(), -1);
    // Started again on the GUI thread while the tab is shown.
    frame->Device().StartPolling();
    EXPECT_NE(bus->CANopen()->Cycle().Group(), -1);
}

TEST_F(PanelSupplyBus, SupplySetupOpensOneSheet) {
    frame->OnMenuCommand(32849);
    avrsupply::CPS_KolmSetup* sheet = avrsupply::CurrentKolmSetup();
    ASSERT_NE(sheet, nullptr);
    frame->OnMenuCommand(32849);
    EXPECT_EQ(avrsupply::CurrentKolmSetup(), sheet);
    EXPECT_EQ(sheet->parentWidget(), frame->Panel());
}

}  // namespace
