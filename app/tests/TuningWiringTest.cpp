// "Tuning..." on a drive with a system manager: the oscilloscope sheet in tuning mode with the five
// tuning pages, on Fast tuning; the plain oscilloscope leaves them out.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QPushButton>
#include <QTabWidget>
#include <algorithm>
#include <filesystem>
#include <functional>

#include "app/TuningPages.h"
#include "testsupport/gui/TuningFixture.h"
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
#include "testsupport/gui/GuiTest.h"

namespace {

class TuningWiringTest : public TuningDriveTest {
protected:
    void TearDown() override {
        scope::CloseOscilloscope();
        scope::ClearOscPages();
        TuningDriveTest::TearDown();
    }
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
    testsupport::WaitFor([] { return false; }, 1200);
    testsupport::SaveShot(*sheet, "tuning_sheet_fast_tuning");
    // The plain oscilloscope drops them again.
    scope::ShowOscilloscope(device.get(), nullptr);
    EXPECT_FALSE(Titles(*tabs).contains(QStringLiteral("Fast tuning")));
}

}  // namespace

namespace {

// "Tuning..." on the drive without a system manager: its own two tuning pages, on Tuning configuration;
// after interactive tuning the sheet's function generator takes over on the speed loop's reference.
class TuningWiringWithoutSystemManager : public ::testing::Test, public testsupport::SimulatedDevice {
protected:
    void SetUp() override {
        testsupport::App();
        Brand({"ServoDrive_1301.xml"});
        ASSERT_NO_FATAL_FAILURE(Play("ServoDrive_1301_tuning.scenario"));
        ASSERT_NO_FATAL_FAILURE(StartConnected());
        ASSERT_FALSE(device->m_hasSystemManager);
    }
    void TearDown() override {
        scope::CloseOscilloscope();
        scope::ClearOscPages();
        StopDevice();
    }
    // The sheet in tuning mode on Tuning motion, and that page's Run.
    CPP_TuningMotion* ShowTuningMotion() {
        app::RegisterTuningPages();
        scope::ShowTuning(device.get(), nullptr);
        shown = scope::OscilloscopeSheet();
        if (!shown) return nullptr;
        auto* tabs = shown->findChild<QTabWidget*>();
        for (int i = 0; tabs && i < tabs->count(); ++i)
            if (auto* page = qobject_cast<CPP_TuningMotion*>(tabs->widget(i))) {
                tabs->setCurrentIndex(i);
                return page;
            }
        return nullptr;
    }
    void Run(CPP_TuningMotion& page, bool extended) {
        page.CheckItem(CPP_TuningMotion::kExtended, extended ? 1 : 0);
        page.CheckItem(CPP_TuningMotion::kLoadPresets, 1);
        prompts->clear();
        prompts->answer(platform::kMessageYes);
        qobject_cast<QAbstractButton*>(page.GetItem(CPP_TuningMotion::kRun))->click();
    }
    // The writes that move or enable, and (with `events`) the drive's own procedure events, in order.
    std::vector<std::string> Log(bool events) const {
        std::vector<std::string> out;
        for (const devsim::MotionLogEntry& e : sim.Motion()->Log())
            if ((events && e.cell.rfind("procedure", 0) == 0) || e.cell == "controlword" ||
                e.cell == "ModeOfOperation" || e.cell == "TuningRegulatorCommand")
                out.push_back(e.cell + "=" + std::to_string(e.value));
        return out;
    }
    // The safe end closes the writes: the command 0, controlword 0, the mode back; nothing runs.
    void ExpectSafeEnd() const {
        const std::vector<std::string> tail = {"TuningRegulatorCommand=0", "controlword=0", "ModeOfOperation=1"};
        const auto writes = Log(false);
        ASSERT_GE(writes.size(), tail.size()) << ::testing::PrintToString(Log(true));
        EXPECT_EQ(std::vector<std::string>(writes.end() - 3, writes.end()), tail)
            << ::testing::PrintToString(Log(true));
        EXPECT_NE(sim.Drive()->State(), 4) << "disabled";
        EXPECT_EQ(sim.Motion()->ProcedureRunning(), 0);
        EXPECT_EQ(sim.Drive()->DisplayedMode(), 1);
    }
    CPS_Osc* shown = nullptr;  // the sheet ShowTuningMotion opened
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
    testsupport::WaitFor([] { return false; }, 1200);
    testsupport::SaveShot(*sheet, "tuning_sheet_tuning_configuration");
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
// safely with the traces in the scope window.
TEST_F(TuningWiringWithoutSystemManager, AutoTuneRecordsItsRunAndEndsSafely) {
    CPP_TuningMotion* page = ShowTuningMotion();
    ASSERT_NE(page, nullptr);
    struct Case {
        bool extended;
        const char* code;
        int channels, points;  // the preset's channels and the logger's 2000 words shared by them
    } cases[] = {{false, "2", 2, 1000}, {true, "1", 3, 500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extended ? "extended" : "short");
        sim.SetItem("Estimated_Inertia", 10);
        sim.Motion()->ClearLog();
        const uint64_t before = device->Acquisition().TakeSnapshot().sequence;
        Run(*page, c.extended);
        ASSERT_NE(page->Procedure(), nullptr);
        ASSERT_TRUE(testsupport::WaitFor(
            [&] {
                return page->Procedure()->GetState() == CTuningProcedure::State::Idle &&
                       device->Acquisition().scopeState == COscAcquisition::kStopped &&
                       device->Acquisition().TakeSnapshot().sequence > before;
            },
            30000));
        EXPECT_EQ(page->Procedure()->ErrorText(), "");
        const auto log = Log(true);
        EXPECT_EQ(std::count(log.begin(), log.end(), std::string("TuningRegulatorCommand=") + c.code), 1)
            << ::testing::PrintToString(log);
        EXPECT_EQ(std::count(log.begin(), log.end(), std::string("procedure done=") + c.code), 1)
            << "the drive ran its procedure to its end: " << ::testing::PrintToString(log);
        ExpectSafeEnd();
        uint32_t inertia = 0;
        ASSERT_EQ(device->ReadValue("Estimated_Inertia", &inertia), 0);
        EXPECT_NEAR(inertia, 35.0, 35.0 * 0.02);
        // The recorded velocity shows the movement.
        const COscAcquisition::Snapshot s = device->Acquisition().TakeSnapshot();
        EXPECT_EQ(s.channelCount, c.channels);
        EXPECT_EQ(s.pointsPerChannel, c.points);
        ASSERT_EQ(s.values[0].size(), static_cast<size_t>(c.points));
        EXPECT_GT(*std::max_element(s.values[0].begin(), s.values[0].end()), 0.0);
        ASSERT_TRUE(testsupport::WaitFor(
            [&] { return shown->ScopeWindow().Ctrl().Model().GetElementById(0)->Points.size() == s.values[0].size(); },
            5000));
        if (!c.extended) {
            shown->ChannelsPage().Button(CPP_OscPanes::kAutoscale)->click();
            QCoreApplication::processEvents();
            testsupport::SaveShot(shown->ScopeWindow(), "osc_scope_1301_autotune");
            testsupport::SaveShot(*shown, "osc_sheet_1301_autotune");
            testsupport::SaveShot(shown->TriggerWindow(), "osc_trigger_1301_autotune");
            auto* tabs = shown->findChild<QTabWidget*>();
            tabs->setCurrentWidget(&shown->ChannelsPage());
            QCoreApplication::processEvents();
            testsupport::SaveShot(*shown, "osc_channels_1301_autotune");
            tabs->setCurrentWidget(page);
        }
    }
}

// A run stopped from the page, or by the program closing the sheet, while the drive moves ends
// safely, and the acquisition that recorded it stops too.
TEST_F(TuningWiringWithoutSystemManager, AutoTuneStoppedMidRunEndsSafelyWithItsAcquisition) {
    struct Case {
        const char* name;
        std::function<void(CPP_TuningMotion&)> interrupt;
    } cases[] = {
        {"Stop",
         [](CPP_TuningMotion& page) {
             qobject_cast<QAbstractButton*>(page.GetItem(CPP_TuningMotion::kStop))->click();
         }},
        // The sheet refuses its Close while a page runs: what goes mid-run is the program closing it.
        {"sheet closed by the program", [](CPP_TuningMotion&) { scope::CloseOscilloscope(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPP_TuningMotion* page = ShowTuningMotion();
        ASSERT_NE(page, nullptr);
        sim.Motion()->ClearLog();
        Run(*page, false);
        ASSERT_TRUE(testsupport::WaitFor(
            [&] {
                return sim.Motion()->ProcedureRunning() != 0 &&
                       device->Acquisition().scopeState == COscAcquisition::kRunning;
            },
            15000));
        c.interrupt(*page);
        ASSERT_TRUE(testsupport::WaitFor(
            [&] {
                return sim.Motion()->ProcedureRunning() == 0 && sim.Drive()->DisplayedMode() == 1 &&
                       device->Acquisition().scopeState == COscAcquisition::kStopped;
            },
            15000))
            << ::testing::PrintToString(Log(true));
        ExpectSafeEnd();
        const auto log = Log(true);
        EXPECT_EQ(std::count(log.begin(), log.end(), "procedure done=2"), 0) << "ended before its end";
        scope::CloseOscilloscope();
    }
}

}  // namespace
