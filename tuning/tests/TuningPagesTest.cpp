// The system-manager tuning pages on the simulated servo drive's tuning routines, in a sheet double:
// fields refused before the motion question, No sends nothing, Start runs the procedure and End
// brings the safe end; pictures of the five pages and of a plotted frequency response.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFileInfo>
#include <QLineEdit>
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "device/tuning/TuningScope.h"
#include "testsupport/gui/SheetHostDouble.h"
#include "testsupport/gui/TuningFixture.h"
#include "tools/devsim/Motion.h"
#include "tools/devsim/SystemManagerMachine.h"
#include "tuning/FastTuning.h"
#include "tuning/GainsCalc.h"
#include "tuning/InertiaEst.h"
#include "tuning/Resonance.h"
#include "tuning/ResonanceChart.h"
#include "tuning/TuningCurrent.h"
#include "testsupport/gui/GuiTest.h"

namespace {

constexpr uint32_t kMoveEnd = 1099;

class TuningPagesTest : public TuningDriveTest {
protected:
    template <typename Page>
    std::unique_ptr<Page> Show() {
        auto page = std::make_unique<Page>(*device, host);
        page->resize(640, 560);
        page->show();
        page->activateWindow();
        Settle(*page);
        return page;
    }
    template <typename Page>
    void Settle(Page& page) {
        // The page read its own cells at the show; its state and position fields show what the device's
        // polling reads. Active, as in the sheet, the focus is where the user finds it.
        EXPECT_TRUE(Pump([&] {
            const auto& read = device->ReadSet();
            return read.DeviceProfile.statusword.IsValid() && read.Movement.ActualPosition.IsValid() &&
                   QApplication::activeWindow() == &page;
        }));
        page.Tick();
        // The texts the ticks set resize their labels: the layouts take that in, each level posting
        // the request for the one around it.
        for (QObject* level = page.GetItem(CTuningPage::kPositionUnit); level; level = level->parent())
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    static void Click(ui::Dialog& page, int id) {
        auto* button = qobject_cast<QAbstractButton*>(page.GetItem(id));
        ASSERT_NE(button, nullptr) << id;
        button->click();
    }
    static std::string Text(ui::Dialog& page, int id) { return page.GetItemText(id); }
    std::vector<uint32_t> Commands() const {
        std::vector<uint32_t> out;
        for (uint32_t c : sim.SystemManager()->Commands())
            if (c != 0) out.push_back(c);
        return out;
    }
    void Shoot(QWidget& page, const std::string& name) {
        const QString file = testsupport::SaveShot(page, name);
        EXPECT_GT(QFileInfo(file).size(), 0) << file.toStdString();
    }
    testsupport::SheetHostDouble host{50};
};

TEST_F(TuningPagesTest, InertiaPageShowsTheEstimateAndNoSendsNothing) {
    auto page = Show<CPP_InertiaEst>();
    EXPECT_NE(Text(*page, CPP_InertiaEst::kInertia), "");
    prompts->answer(platform::kMessageNo);
    Click(*page, CPP_InertiaEst::kStart);
    ASSERT_EQ(prompts->count(), 1u);
    EXPECT_TRUE(prompts->records()[0].request.motion);
    EXPECT_EQ(prompts->texts()[0], CPP_InertiaEst::kQuestionShort);
    EXPECT_TRUE(Commands().empty());
    EXPECT_EQ(page->Procedure(), nullptr);
    EXPECT_FALSE(host.locked);
}

TEST_F(TuningPagesTest, AnInvalidFieldIsRefusedBeforeTheQuestion) {
    auto page = Show<CPP_InertiaEst>();
    page->SetItemText(CPP_InertiaEst::kSpeed, "fast");
    prompts->answer(platform::kMessageOk);
    Click(*page, CPP_InertiaEst::kStart);
    ASSERT_EQ(prompts->count(), 1u);
    EXPECT_FALSE(prompts->records()[0].request.motion);
    EXPECT_EQ(prompts->texts()[0], "Invalid number 'fast'");
    EXPECT_TRUE(Commands().empty());
}

TEST_F(TuningPagesTest, CurrentPageStartsOnlyOnYesAndDisableStops) {
    auto page = Show<CPP_TuningCurrent>();
    prompts->answer(platform::kMessageNo);
    Click(*page, CPP_TuningCurrent::kStart);
    ASSERT_EQ(prompts->count(), 1u);
    EXPECT_EQ(prompts->records()[0].request.caption, CPP_TuningCurrent::kCaption);
    EXPECT_TRUE(prompts->records()[0].request.motion);
    EXPECT_TRUE(Commands().empty());
    prompts->clear();
    prompts->answer(platform::kMessageYes).allowUnanswered();
    Click(*page, CPP_TuningCurrent::kStart);
    ASSERT_NE(page->Procedure(), nullptr);
    EXPECT_TRUE(host.locked);
    ASSERT_TRUE(Pump([&] { return !Commands().empty(); }));
    EXPECT_EQ(Commands().front(), 1004u);
    Click(*page, CPP_TuningCurrent::kDisable);
    ASSERT_TRUE(Pump([&] { return page->Procedure()->GetState() == CTuningProcedure::State::Ended; },
                     std::chrono::seconds(20)));
    page->Tick();
    EXPECT_FALSE(host.locked);
    EXPECT_EQ(sim.Drive()->State(), 1);
}

// The bar follows the drive's command as the command watch sees it: shown and counting while the
// estimation runs, wrapping after 100, full for one tick after the end, then hidden.
TEST_F(TuningPagesTest, TuningCurrentProgressFollowsTheCommandWatch) {
    // Commands that run until they are ended here, started and ended on the drive itself.
    std::string error;
    ASSERT_TRUE(
        sim.ApplyScenario("syscmd name=SYS_CV_TN_STIMATORE_RL duration=-1\n"
                          "syscmd name=SYS_CV_TN_STIMATORE_F duration=-1\n",
                          ".", &error))
        << error;
    auto page = Show<CPP_TuningCurrent>();
    // The bar is counted in this test's ticks alone: the page's own refresh would add one whenever a
    // wait below takes longer than its period.
    page->KillTimer(CTuningPage::kRefreshTimer);
    device->SystemManager().SetStatusWatch(true);
    auto watch = [&](uint32_t command) {
        if (command == 0)
            sim.SystemManager()->EndRunning();
        else
            ASSERT_EQ(device->WriteValue("SystemManagerCommand", command), 0);
        ASSERT_TRUE(Pump([&] { return device->SystemManager().CommandValue() == command; }));
    };
    auto start = [&] { return page->GetItem(CPP_TuningCurrent::kStart)->isEnabled(); };
    EXPECT_EQ(page->ProgressShown(), -1);
    EXPECT_TRUE(start());
    // Another command: no bar, no Start.
    watch(1003);
    page->Tick();
    EXPECT_EQ(page->ProgressShown(), -1);
    EXPECT_FALSE(start());
    watch(0);
    // The estimation, ended at 37.
    watch(1004);
    for (int i = 0; i < 37; ++i) page->Tick();
    EXPECT_EQ(page->ProgressShown(), 37);
    EXPECT_FALSE(start());
    Shoot(*page, "tuning_current_progress");
    watch(0);
    page->Tick();
    EXPECT_EQ(page->ProgressShown(), 100);
    page->Tick();
    EXPECT_EQ(page->ProgressShown(), -1);
    EXPECT_TRUE(start());
    // Longer than 100 ticks: from 100 back to 1.
    watch(1004);
    for (int i = 0; i < 101; ++i) page->Tick();
    EXPECT_EQ(page->ProgressShown(), 1);
    watch(0);
    page->Tick();
    page->Tick();
    EXPECT_EQ(page->ProgressShown(), -1);
    device->SystemManager().SetStatusWatch(false);
}

// The link lost while the estimation runs: the safe end reaches the drive, the page sees the end on
// its tick and lets the sheet go, and nothing of the run outlives the page.
TEST_F(TuningPagesTest, ALostLinkEndsTheRunAndThePageLetsGo) {
    auto page = Show<CPP_TuningCurrent>();
    prompts->answer(platform::kMessageYes);
    Click(*page, CPP_TuningCurrent::kStart);
    ASSERT_NE(page->Procedure(), nullptr);
    ASSERT_TRUE(Pump([&] { return sim.Motion()->RunningRoutine() == 1004u; }));
    prompts->answer(platform::kConnectClose);
    device->OnConnectionLost(true);
    device->ResumeBackgroundPolling();
    ASSERT_TRUE(Pump([&] { return page->Procedure()->GetState() == CTuningProcedure::State::Ended; },
                     std::chrono::seconds(20)));
    EXPECT_EQ(page->Procedure()->ErrorText(), "");
    page->Tick();
    EXPECT_FALSE(host.locked);
    EXPECT_FALSE(device->ProcedureRunning());
    EXPECT_EQ(sim.Motion()->RunningRoutine(), 0u);
    EXPECT_EQ(sim.Drive()->State(), 1);
    const auto commands = Commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), kMoveEnd);
    page.reset();
    EXPECT_FALSE(device->ProcedureRunning());
}

TEST_F(TuningPagesTest, FastTuningEndBringsTheSafeEnd) {
    auto page = Show<CPP_FastTuning>();
    prompts->answer(platform::kMessageYes).allowUnanswered();
    Click(*page, CPP_FastTuning::kStart);
    ASSERT_NE(page->Procedure(), nullptr);
    ASSERT_TRUE(Pump([&] { return !Commands().empty(); }));
    Click(*page, CPP_FastTuning::kEnd);
    ASSERT_TRUE(Pump([&] { return page->Procedure()->GetState() == CTuningProcedure::State::Ended; },
                     std::chrono::seconds(20)));
    page->Tick();
    const auto commands = Commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), kMoveEnd), commands.end());
    EXPECT_EQ(sim.Drive()->State(), 1);
    EXPECT_FALSE(host.locked);
}

TEST_F(TuningPagesTest, Screenshots) {
    Shoot(*Show<CPP_FastTuning>(), "tuning_fast_tuning");
    Shoot(*Show<CPP_GainsCalc>(), "tuning_gains_calculation");
    Shoot(*Show<CPP_TuningCurrent>(), "tuning_current_loop");
    Shoot(*Show<CPP_InertiaEst>(), "tuning_inertia_estimator");
    auto resonance = Show<CPP_Resonance>();
    // A two-mass response: a resonance at 180 Hz over a falling line.
    std::vector<float> amplitudes(2000);
    for (size_t i = 0; i < amplitudes.size(); ++i) {
        const double f = 1.0 + i * 0.5, r = f / 180.0;
        amplitudes[i] = static_cast<float>(1.0 / std::sqrt(std::pow(1 - r * r, 2) + std::pow(0.05 * r, 2)));
    }
    resonance->Chart().Plot(tuning_values::MakeSpectrum(amplitudes, 500), 180);
    EXPECT_EQ(resonance->Chart().PointCount(), 2000);
    EXPECT_EQ(resonance->CursorText(), "Cursor value: 180 Hz");
    Shoot(*resonance, "tuning_resonance_estimator");
}

}  // namespace
