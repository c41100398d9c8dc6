// "Tuning..." on a drive with a system manager: the oscilloscope sheet in tuning mode with the five
// tuning pages, on Fast tuning; the plain oscilloscope leaves them out.
#include <gtest/gtest.h>

#include <QTabWidget>
#include <filesystem>

#include "app/TuningPages.h"
#include "device/tests/TeskFixture.h"
#include "scope/OscSheet.h"
#include "tools/devsim/Motion.h"
#include "tools/devsim/SystemManagerMachine.h"
#include "tuning/FastTuning.h"
#include "ui/tests/TestSupport.h"

namespace {

class TuningWiringTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::test::App();
        const std::filesystem::path folder = tesktest::AddBrand(packages, root.path());
        std::filesystem::copy_file(tesktest::DevicesFolder() / "ServoDrive_1201.xml", folder / "ServoDrive_1201.xml");
        std::string error;
        ASSERT_TRUE(sim.LoadDictionary(tesktest::ShippedDescription().string(), &error)) << error;
        tesktest::DriveComponents(sim);
        sim.SetItem("statusword", 0x237);
        sim.SetItem("ModeOfOperationDisplay", 1);
        sim.SetItem("SystemManagerCommand", 0);
        sim.SetItem("PositionResolution", 4096);
        ASSERT_TRUE(sim.ApplyScenario(
            "drive step=0 mode-delay=0\n"
            "motor inertia=1e-4 load=2.5e-4 stiffness=91.37 damping=0.008 kt=0.5 limit=10 r=1.25 ld=4.0 lq=5.0 "
            "step=100\n"
            "item Estimator_Torque 50\nitem Estimated_Inertia 35\nitem MaxMotorSpeed 3000\n"
            "sysman\n"
            "tuning\n",
            ".", &error))
            << error;
        path = sim.Start();
        ASSERT_FALSE(path.empty());
        device = std::make_unique<CTesk>(&owner, &packages);
        CTesksWnd& wnd = device->EnsureCommWindow();
        wnd.Core()->AddChannel("OFFLINE", kChannelOffline);
        wnd.Core()->AddChannel(path, kChannelSerial, path);
        wnd.SetPendingConnectionString(path + ":node1 timeout300");
        ASSERT_EQ(device->ConnectAndInitialize(), 0);
        ASSERT_TRUE(device->m_hasSystemManager);
        device->SystemManager().SetStatusWaitLimit(1500);
        sim.Motion()->ClearLog();
        sim.SystemManager()->ClearWrites();
    }
    void TearDown() override {
        scope::CloseOscilloscope();
        scope::ClearOscPages();
        device.reset();
        sim.Stop();
    }
    bool Pump(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        return ui::test::WaitFor(done, static_cast<int>(timeout.count()));
    }
    platform::TemporaryRoot root;
    std::shared_ptr<platform::ScriptedPrompt> prompts = std::make_shared<platform::ScriptedPrompt>();
    platform::ScopedPromptHandler promptScope{prompts};
    CXmlPackageList packages;
    devsim::DeviceSimulator sim;
    tesktest::RecordingOwner owner;
    std::unique_ptr<CTesk> device;
    std::string path;
};

QStringList Titles(QTabWidget& tabs) {
    QStringList titles;
    for (int i = 0; i < tabs.count(); ++i) titles << tabs.tabText(i);
    return titles;
}

TEST_F(TuningWiringTest, TuningOpensFastTuningWithTheTuningPages) {
    app::RegisterTuningPages();
    scope::ShowTuning(device.get(), nullptr);
    CPS_Osc* sheet = scope::OscilloscopeSheet();
    ASSERT_NE(sheet, nullptr);
    auto* tabs = sheet->findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    const QStringList titles = Titles(*tabs);
    for (const char* title :
         {"Fast tuning", "Gains calculation", "Tuning current", "Resonance estimator", "Inertia estimator"})
        EXPECT_TRUE(titles.contains(QString::fromLatin1(title))) << title << " in " << titles.join(", ").toStdString();
    EXPECT_NE(qobject_cast<CPP_FastTuning*>(tabs->currentWidget()), nullptr)
        << tabs->tabText(tabs->currentIndex()).toStdString();
    ui::test::WaitFor([] { return false; }, 1200);
    ui::test::SaveShot(*sheet, "tuning_sheet_fast_tuning");
    // The plain oscilloscope drops them again.
    scope::ShowOscilloscope(device.get(), nullptr);
    EXPECT_FALSE(Titles(*tabs).contains(QStringLiteral("Fast tuning")));
}

}  // namespace
