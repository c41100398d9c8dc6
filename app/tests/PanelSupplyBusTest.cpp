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
#include "testsupport/gui/FrameFixture.h"
#include "testsupport/gui/GuiTest.h"

namespace {

using namespace app;
using testsupport::WaitFor;

// Drives the whole frame against a simulated supply. SetUp installs the module, then starts the
// simulator and after it the frame; TearDown closes the setup sheet first, because its parent is
// the frame's panel.
class PanelSupplyBus : public ::testing::Test, public testsupport::SimulatedFrame {
protected:
    void SetUp() override {
        testsupport::App();
        testsupport::InstallBrand(root.path(), {"PanelSupply_4001.xml"});
        // An ASSERT inside the helper would leave just the helper. This wrapper ends SetUp too, so
        // no frame is started without a simulator.
        ASSERT_NO_FATAL_FAILURE(StartSimulator("run_panel_supply.txt"));
        prompts->allowUnanswered();
        ASSERT_TRUE(StartFrame());
    }
    void TearDown() override {
        avrsupply::CloseKolmSetup();
        StopFrame();
    }
    // Finds the page by its tab text. The result is null without such a tab or when its page is of
    // another class, so callers check it.
    avrsupply::CdlgBus* BusPage() {
        QTabWidget* tabs = frame->PageTabs();
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->tabText(i) == "Bus") return qobject_cast<avrsupply::CdlgBus*>(tabs->widget(i));
        return nullptr;
    }
};

TEST_F(PanelSupplyBus, TheBusTabPollsUntilTheDeviceObjectStopsItFromAWorker) {
    avrsupply::CdlgBus* bus = BusPage();
    ASSERT_NE(bus, nullptr);
    ASSERT_NE(bus->CANopen(), nullptr);
    frame->PageTabs()->setCurrentWidget(bus);
    // Group -1 stands for no running poll group; the group starts some time after the tab becomes
    // current.
    ASSERT_TRUE(WaitFor([&] { return bus->CANopen()->Cycle().Group() != -1; }));
    EXPECT_EQ(frame->ActivePage(), TeskPage::Bus);
    std::atomic<bool> returned{false};
    std::atomic<int> groupAtReturn{0};
    std::thread worker([&] {
        frame->Device().StopPolling();
        // Read in the worker right after the call, so it shows that the group was gone on return
        // and not merely soon afterwards.
        groupAtReturn = bus->CANopen()->Cycle().Group();
        returned = true;
    });
    // The worker waits for the page; the GUI thread runs the call meanwhile.
    ASSERT_TRUE(WaitFor([&] { return returned.load(); }, 10000));
    worker.join();
    EXPECT_EQ(groupAtReturn.load(), -1);
    // Started again on the GUI thread while the tab is shown.
    frame->Device().StartPolling();
    // No wait here: on the GUI thread the group must exist when StartPolling returns.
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
