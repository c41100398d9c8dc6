// "Tuning..." on a drive with a system manager: the oscilloscope sheet in tuning mode with the five
// tuning pages, on Fast tuning; the plain oscilloscope leaves them out.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QPushButton>
#include <QTabWidget>
#include <algorithm>
#include <filesystem>

#include "app/TuningPages.h"
#include "device/tests/TeskFixture.h"
#include "scope/OscPanes.h"
#include "scope/OscSheet.h"
#include "scope/ScopeCtrl.h"
#include "tools/devsim/DriveMachine.h"
#include "tools/devsim/Motion.h"
#include "tools/devsim/SystemManagerMachine.h"
#include "scope/OscStimulus.h"
#include "tuning/FastTuning.h"
#include "tuning/TuningConfiguration.h"
#include "tuning/TuningMotion.h"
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

namespace {

// "Tuning..." on the drive without a system manager: its own two tuning pages, on Tuning configuration;
// after interactive tuning the sheet's function generator takes over on the speed loop's reference.
class TuningWiringWithoutSystemManager : public ::testing::Test {
protected:
    void SetUp() override {
        ui::test::App();
        const std::filesystem::path folder = tesktest::AddBrand(packages, root.path());
        std::filesystem::copy_file(tesktest::DevicesFolder() / "ServoDrive_1301.xml", folder / "ServoDrive_1301.xml");
        std::string error;
        ASSERT_TRUE(sim.LoadScenario(tesktest::Profile("ServoDrive_1301_tuning.scenario").string(), &error)) << error;
        path = sim.Start();
        ASSERT_FALSE(path.empty());
        device = std::make_unique<CTesk>(&owner, &packages);
        CTesksWnd& wnd = device->EnsureCommWindow();
        wnd.Core()->AddChannel("OFFLINE", kChannelOffline);
        wnd.Core()->AddChannel(path, kChannelSerial, path);
        wnd.SetPendingConnectionString(path + ":node1 timeout300");
        ASSERT_EQ(device->ConnectAndInitialize(), 0);
        ASSERT_FALSE(device->m_hasSystemManager);
    }
    void TearDown() override {
        scope::CloseOscilloscope();
        scope::ClearOscPages();
        device.reset();
        sim.Stop();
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

TEST_F(TuningWiringWithoutSystemManager, TuningOpensTuningConfigurationBesideTuningMotion) {
    app::RegisterTuningPages();
    scope::ShowTuning(device.get(), nullptr);
    CPS_Osc* sheet = scope::OscilloscopeSheet();
    ASSERT_NE(sheet, nullptr);
    auto* tabs = sheet->findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    const QStringList titles = Titles(*tabs);
    EXPECT_TRUE(titles.contains(QStringLiteral("Tuning motion"))) << titles.join(", ").toStdString();
    EXPECT_FALSE(titles.contains(QStringLiteral("Fast tuning")));
    EXPECT_NE(qobject_cast<CPP_TuningConfiguration*>(tabs->currentWidget()), nullptr)
        << tabs->tabText(tabs->currentIndex()).toStdString();
    ui::test::WaitFor([] { return false; }, 1200);
    ui::test::SaveShot(*sheet, "tuning_sheet_tuning_configuration");
    EXPECT_EQ(sheet->HelpTopic(), "TeskDrive.chm::/ID_PAR_VelocityAutoTuning.html");
    for (int i = 0; i < tabs->count(); ++i)
        if (qobject_cast<CPP_TuningMotion*>(tabs->widget(i))) tabs->setCurrentIndex(i);
    EXPECT_EQ(sheet->HelpTopic(), "TeskDrive.chm::/ID_SEZ_TuningMotion.html");

    // The hand-over after interactive tuning: the function generator with "Load presets" on code 10.
    sheet->ShowFunctionGenerator(CPP_TuningMotion::kGeneratorCode);
    CPP_OscStimulus* generator = sheet->StimulusPage();
    ASSERT_NE(generator, nullptr);
    EXPECT_EQ(tabs->currentWidget(), generator);
    EXPECT_TRUE(generator->IsItemChecked(CPP_OscStimulus::kLoadPresets));
    const int selected = generator->GetCurSel(CPP_OscStimulus::kApplyTo);
    ASSERT_GE(selected, 0);
    EXPECT_EQ(generator->GetItemData(CPP_OscStimulus::kApplyTo, selected), CPP_TuningMotion::kGeneratorCode);
}

// Auto tune from Tuning motion with the sheet's own acquisition on the shipped drive's data logger:
// the preset's channels record the run, the drive's procedure finds the inertia, and the run ends
// safely (the command 0, the drive disabled, the mode back) with the traces in the scope window.
TEST_F(TuningWiringWithoutSystemManager, AutoTuneRecordsItsRunAndEndsSafely) {
    using M = CPP_TuningMotion;
    app::RegisterTuningPages();
    scope::ShowTuning(device.get(), nullptr);
    CPS_Osc* sheet = scope::OscilloscopeSheet();
    ASSERT_NE(sheet, nullptr);
    auto* tabs = sheet->findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    M* page = nullptr;
    for (int i = 0; i < tabs->count() && !page; ++i)
        if ((page = qobject_cast<M*>(tabs->widget(i)))) tabs->setCurrentIndex(i);
    ASSERT_NE(page, nullptr);
    auto* run = qobject_cast<QAbstractButton*>(page->GetItem(M::kRun));
    ASSERT_NE(run, nullptr);
    struct Case {
        bool extended;
        std::string command;
        int channels, points;  // the preset's channels and the logger's 2000 words shared by them
    } cases[] = {{false, "TuningRegulatorCommand=2", 2, 1000}, {true, "TuningRegulatorCommand=1", 3, 500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extended ? "extended" : "short");
        sim.SetItem("Estimated_Inertia", 10);
        sim.Motion()->ClearLog();
        const uint64_t before = device->Acquisition().TakeSnapshot().sequence;
        page->CheckItem(M::kExtended, c.extended ? 1 : 0);
        page->CheckItem(M::kLoadPresets, 1);
        prompts->clear();
        prompts->answer(platform::kMessageYes);
        run->click();
        ASSERT_NE(page->Procedure(), nullptr);
        ASSERT_TRUE(ui::test::WaitFor(
            [&] {
                return page->Procedure()->GetState() == CTuningProcedure::State::Idle &&
                       device->Acquisition().scopeState == COscAcquisition::kStopped &&
                       device->Acquisition().TakeSnapshot().sequence > before;
            },
            30000));
        EXPECT_EQ(page->Procedure()->ErrorText(), "");
        // The writes that move or enable, and the drive's own procedure events, in order.
        std::vector<std::string> log, writes;
        for (const devsim::MotionLogEntry& e : sim.Motion()->Log()) {
            const std::string entry = e.cell + "=" + std::to_string(e.value);
            if (e.cell.rfind("procedure", 0) == 0) log.push_back(entry);
            if (e.cell == "controlword" || e.cell == "ModeOfOperation" || e.cell == "TuningRegulatorCommand") {
                log.push_back(entry);
                writes.push_back(entry);
            }
        }
        EXPECT_EQ(std::count(log.begin(), log.end(), c.command), 1) << ::testing::PrintToString(log);
        EXPECT_EQ(std::count(log.begin(), log.end(), "procedure done=" + c.command.substr(c.command.size() - 1)), 1)
            << "the drive ran its procedure to its end: " << ::testing::PrintToString(log);
        const std::vector<std::string> safeEnd = {"TuningRegulatorCommand=0", "controlword=0", "ModeOfOperation=1"};
        ASSERT_GE(writes.size(), safeEnd.size()) << ::testing::PrintToString(log);
        EXPECT_EQ(std::vector<std::string>(writes.end() - 3, writes.end()), safeEnd) << ::testing::PrintToString(log);
        EXPECT_NE(sim.Drive()->State(), 4) << "disabled";
        EXPECT_EQ(sim.Motion()->ProcedureRunning(), 0);
        EXPECT_EQ(sim.Drive()->DisplayedMode(), 1);
        uint32_t inertia = 0;
        ASSERT_EQ(device->ReadValue("Estimated_Inertia", &inertia), 0);
        EXPECT_NEAR(inertia, 35.0, 35.0 * 0.02);
        // The recorded velocity shows the movement.
        const COscAcquisition::Snapshot s = device->Acquisition().TakeSnapshot();
        EXPECT_EQ(s.channelCount, c.channels);
        EXPECT_EQ(s.pointsPerChannel, c.points);
        ASSERT_EQ(s.values[0].size(), static_cast<size_t>(c.points));
        EXPECT_GT(*std::max_element(s.values[0].begin(), s.values[0].end()), 0.0);
        ASSERT_TRUE(ui::test::WaitFor(
            [&] { return sheet->ScopeWindow().Ctrl().Model().GetElementById(0)->Points.size() == s.values[0].size(); },
            5000));
        if (!c.extended) {
            sheet->ChannelsPage().Button(CPP_OscPanes::kAutoscale)->click();
            QCoreApplication::processEvents();
            ui::test::SaveShot(sheet->ScopeWindow(), "osc_scope_1301_autotune");
            ui::test::SaveShot(*sheet, "osc_sheet_1301_autotune");
            ui::test::SaveShot(sheet->TriggerWindow(), "osc_trigger_1301_autotune");
            tabs->setCurrentWidget(&sheet->ChannelsPage());
            QCoreApplication::processEvents();
            ui::test::SaveShot(*sheet, "osc_channels_1301_autotune");
            tabs->setCurrentWidget(page);
        }
    }
}

}  // namespace
