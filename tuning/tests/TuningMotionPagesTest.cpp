// Tuning configuration and Tuning motion, the tuning pages of the drive without a system manager, on
// the simulated drive's motor model over a pseudo-terminal, with real widgets and scripted prompts:
// the choices and their Write, the auto-tune questions (only Yes moves, only "Yes, don't show again"
// of this run skips them), auto tune's inertia and the mode back, interactive tuning's progress and
// its hand-over to the function generator, the Recalc fields; pictures of both pages and the progress.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "device/tuning/TuningMotionRun.h"
#include "device/tuning/TuningScope.h"
#include "testsupport/TeskFixture.h"
#include "testsupport/gui/SheetHostDouble.h"
#include "tools/devsim/DriveMachine.h"
#include "tools/devsim/Motion.h"
#include "tuning/TuningConfiguration.h"
#include "tuning/TuningMotion.h"
#include "testsupport/gui/GuiTest.h"
#include "widgets/DlgOp.h"

namespace {

// Drives both tuning pages as a user would and judges them by what the page shows, which prompts
// it raised and which cells the simulated drive logged. A test scripts its answers before the
// click that needs them, then pumps until the page's Tick has seen the run go idle. Prompt records
// and the motion log accumulate, so they are cleared wherever a count or an exact list is
// compared. The sheet double records locking, captions and the hand-over to the generator. This
// constant is the displayed mode that has to be back after a run.
constexpr int kModeFound = 1;

class TuningMotionPages : public ::testing::Test, public testsupport::SimulatedDevice {
protected:
    // Assertions inside a helper only leave that helper, so the setup steps are wrapped to stop
    // here too. The scenario has to be played before the connection is started.
    void SetUp() override {
        testsupport::App();
        Brand({"ServoDrive_1301.xml"});
        // Later expectations rest on these values: 100 shows as "Medium", 50 as "Low", 10 as
        // "Speed loop", and an inertia of 35 shows as 350 when the description makes it absolute.
        ASSERT_NO_FATAL_FAILURE(Play("ServoDrive_1301_tuning.scenario",
                                     "drive step=0 mode-delay=0\nitem TO_SpeedResponse 100\nitem TO_Stiffness 50\n"
                                     "item LoopConfiguration 10\nitem Used_Inertia 35\nitem LowSpeedGain 2\n"));
        ASSERT_NO_FATAL_FAILURE(StartConnected());
        ASSERT_FALSE(device->m_hasSystemManager);
        ASSERT_TRUE(Pump([&] { return device->ReadSet().Movement.ModeOfOperation.IsValid(); }));
        // Drops what was logged while connecting, so a test that compares the whole log sees just
        // the entries made after this point.
        sim.Motion()->ClearLog();
    }
    void TearDown() override { StopDevice(); }
    // A timeout gives false and records no failure, so the caller has to assert the result or
    // check the state afterwards.
    bool Pump(const std::function<bool()>& done, int timeoutMs = 5000) { return testsupport::WaitFor(done, timeoutMs); }
    template <typename Page>
    std::unique_ptr<Page> Show() {
        // The page keeps working on the fixture's device and host. The caller owns it as a local,
        // so it is gone before TearDown stops the device.
        auto page = std::make_unique<Page>(*device, host);
        page->resize(660, 600);
        page->show();
        // The first cyclic pass of the page's group.
        testsupport::WaitFor([] { return false; }, 900);
        // The tests call Tick themselves to bring the values read so far into the fields before
        // they look at them.
        page->Tick();
        return page;
    }
    // A missing control fails the test but only leaves this helper; the caller goes on. Qt ignores
    // click() on a disabled button, so such a click shows up later as a missing prompt or run.
    static void Click(ui::Dialog& page, int id) {
        auto* button = qobject_cast<QAbstractButton*>(page.GetItem(id));
        ASSERT_NE(button, nullptr) << id;
        button->click();
    }
    static void Choose(ui::Dialog& page, int id, int index) {
        auto* combo = qobject_cast<QComboBox*>(page.GetItem(id));
        ASSERT_NE(combo, nullptr) << id;
        combo->setCurrentIndex(index);
        // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so it is
        // emitted by hand to make the page see a user's choice.
        emit combo->activated(index);
    }
    // The run has ended and the page has seen it.
    bool Ended(CTuningPage& page, int timeoutMs = 30000) {
        // Tick is called inside the condition because the page must follow the run for it to be
        // seen as ended. A page without a procedure never counts as ended: if the run did not
        // start, this gives false after the timeout.
        return Pump(
            [&] {
                page.Tick();
                return page.Procedure() && page.Procedure()->GetState() == CTuningProcedure::State::Idle;
            },
            timeoutMs);
    }
    // Turns the log into "cell=value" texts in the order logged, so a test can compare both
    // content and order.
    std::vector<std::string> Log() const {
        std::vector<std::string> out;
        for (const devsim::MotionLogEntry& e : sim.Motion()->Log())
            out.push_back(strprintf("%s=%lld", e.cell.c_str(), static_cast<long long>(e.value)));
        return out;
    }
    bool Logged(const std::string& entry) const {
        const auto all = Log();
        return std::find(all.begin(), all.end(), entry) != all.end();
    }
    // Only a procedure start, a regulator command or a mode entry counts as movement. Plain
    // parameter writes such as Estimated_Inertia do not, which lets the Recalc test expect writes
    // and no movement together.
    bool Moved() const {
        for (const devsim::MotionLogEntry& e : sim.Motion()->Log())
            if (e.cell == "procedure start" || e.cell == "TuningRegulatorCommand" || e.cell == "ModeOfOperation")
                return true;
        return false;
    }
    // Asks the device rather than the page, so it proves that a value arrived there. A failed read
    // is recorded as a failure and the test continues.
    uint32_t Read(const char* cell) {
        uint32_t value = 0;
        EXPECT_EQ(device->ReadValue(cell, &value), 0) << cell;
        return value;
    }
    // The device object's description changed by `edit`, then connected again.
    void Redescribe(const std::function<void(std::string&)>& edit) {
        const std::filesystem::path file = root.path() / "modules" / "Module 1" / "Xml" / "ServoDrive_1301.xml";
        std::string xml;
        {
            // The reader is closed at the end of this block, before the same file is opened again
            // for writing.
            std::ifstream in(file, std::ios::binary);
            xml.assign(std::istreambuf_iterator<char>(in), {});
        }
        edit(xml);
        std::ofstream(file, std::ios::binary) << xml;
        // The changed description takes effect with the new connection, so pages are opened after
        // this helper and not before. The mode must be valid again, just as SetUp requires.
        device->Disconnect(false);
        device->CommWindow()->SetPendingConnectionString(path + ":node1 timeout300");
        ASSERT_EQ(device->ConnectAndInitialize(), 0);
        ASSERT_TRUE(Pump([&] { return device->ReadSet().Movement.ModeOfOperation.IsValid(); }));
    }
    void Shoot(QWidget& widget, const std::string& name) {
        EXPECT_GT(QFileInfo(testsupport::SaveShot(widget, name)).size(), 0) << name;
    }

    // Declared in the fixture so that it outlives the pages, which are locals of the test bodies
    // and refer to it.
    testsupport::SheetHostDouble host;
};

// The rows of the procedure-mode safety table that end before the drive is reached.
class ProcedureModeSafetyPages : public TuningMotionPages {};

using C = CPP_TuningConfiguration;
using M = CPP_TuningMotion;

TEST_F(TuningMotionPages, TuningConfigurationShowsTheDriveAndWritesTheChangedChoices) {
    auto page = Show<C>();
    EXPECT_EQ(page->GetItemText(C::kSpeedResponse), "Medium");
    EXPECT_EQ(page->GetItemText(C::kStiffness), "Low");
    EXPECT_EQ(page->GetItemText(C::kLoop), "Speed loop");
    EXPECT_EQ(page->GetItemText(CTuningPage::kInformation), "Idle");
    EXPECT_EQ(host.scope.watches, 0) << "no system manager to watch";
    // A change: edit mode, the sheet locked on the page, Write captioned "Recalc".
    Choose(*page, C::kSpeedResponse, 2);
    EXPECT_TRUE(page->EditMode());
    EXPECT_TRUE(host.locked);
    EXPECT_TRUE(host.write);
    EXPECT_EQ(host.caption, "Recalc");
    // The refresh leaves the user's choice alone while editing.
    page->Tick();
    EXPECT_EQ(page->GetItemText(C::kSpeedResponse), "Fast");
    EXPECT_TRUE(page->OnSheetWrite());
    EXPECT_FALSE(page->EditMode());
    EXPECT_FALSE(host.locked);
    EXPECT_TRUE(host.modified);
    EXPECT_EQ(Read("TO_SpeedResponse"), 150u);
    // The whole log is compared: of the choices only the changed one is written, followed by the
    // inertia with its unchanged value of 35. The untouched stiffness and loop must not appear.
    EXPECT_EQ(Log(), (std::vector<std::string>{"TO_SpeedResponse=150", "Used_Inertia=35"}));

    // Cancel: the drive's values come back.
    Choose(*page, C::kStiffness, 2);
    page->OnSheetCancel();
    EXPECT_FALSE(page->EditMode());
    EXPECT_FALSE(host.write);
    // The page's group reads the drive's value again at its next pass.
    Pump([&] {
        page->Tick();
        return page->GetItemText(C::kStiffness) == "Low";
    });
    // The result of the pump is not used; after a timeout this check fails and prints the text
    // that was found instead.
    EXPECT_EQ(page->GetItemText(C::kStiffness), "Low");
    Shoot(*page, "tuning_configuration");
}

TEST_F(ProcedureModeSafetyPages, AutoTuneQuestionsOnlyYesMoves) {
    auto page = Show<M>();
    for (const bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "extended" : "short");
        page->CheckItem(M::kExtended, extended ? 1 : 0);
        // The short and the extended tune each have their own consent and their own stored
        // setting, so both passes need the full table.
        std::atomic<bool>& consent = extended ? device->m_extAutotuneConsent : device->m_autotuneConsent;
        int32_t& setting =
            extended ? device->Settings().DontDisplayExtAutotune : device->Settings().DontDisplayAutotune;
        // The tick counts only together with Yes: "No with the tick" neither moves nor silences
        // the next question, while "Yes with the tick" does both.
        struct Case {
            const char* name;
            int answer;
            bool moves;
            bool asksNext;  // the next Run asks again
        } cases[] = {
            {"No", platform::kMessageNo, false, true},
            {"Escape", platform::IDCANCEL, false, true},
            {"No with the tick (9)", platform::kMessageNoChecked, false, true},
            {"unanswered", -1, false, true},
            {"Yes", platform::kMessageYes, true, true},
            {"Yes with the tick (7)", platform::kMessageYesChecked, true, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Consent lives in the device and would carry over from one row to the next, so each
            // row starts without it.
            consent = false;
            setting = 0;
            prompts->clear();
            sim.Motion()->ClearLog();
            if (c.answer >= 0)
                prompts->answer(c.answer);
            else
                prompts->expectUnanswered();
            Click(*page, M::kRun);
            // Fatal, because the first record is read right after it.
            ASSERT_EQ(prompts->count(), 1u);
            const auto request = prompts->records()[0].request;
            EXPECT_TRUE(request.motion);
            EXPECT_EQ(request.caption, extended ? M::kExtendedCaption : M::kAutoTuneCaption);
            EXPECT_EQ(request.text, extended ? M::kExtendedQuestion : M::kAutoTuneQuestion);
            if (c.moves) {
                ASSERT_TRUE(host.locked) << "locked on the page while it runs";
                // The run has to end before the lock is checked again and before Run is clicked a
                // second time.
                ASSERT_TRUE(Ended(*page));
            }
            EXPECT_FALSE(host.locked);
            EXPECT_EQ(Moved(), c.moves) << ::testing::PrintToString(Log());
            prompts->clear();
            if (c.asksNext) {
                // The follow-up question is answered No, so it proves that the page asks without
                // starting another run.
                prompts->answer(platform::kMessageNo);
                Click(*page, M::kRun);
                EXPECT_EQ(prompts->count(), 1u) << "the next Run asks";
            } else {
                // No answer is queued here because no question may come. The click starts a real
                // run, which is waited for so that it cannot reach into the next step.
                prompts->allowUnanswered();
                Click(*page, M::kRun);
                EXPECT_EQ(prompts->count(), 0u) << "consent of this run";
                ASSERT_TRUE(Ended(*page));
            }
        }
        // A settings file that says "don't ask" is no consent: the question comes.
        consent = false;
        setting = 1;
        prompts->clear();
        prompts->answer(platform::kMessageNo);
        Click(*page, M::kRun);
        EXPECT_EQ(prompts->count(), 1u);
        // The stored 1 does not survive: after the question was asked and answered No, it is back
        // at 0.
        EXPECT_EQ(setting, 0);
    }
}

TEST_F(ProcedureModeSafetyPages, InteractiveTuningStartsOnlyOnYes) {
    auto page = Show<M>();
    // The value -1 stands for a prompt left without any answer, which must count as a refusal just
    // like No and Cancel.
    for (const int answer : {platform::IDNO, platform::IDCANCEL, -1}) {
        SCOPED_TRACE(answer);
        prompts->clear();
        if (answer >= 0)
            prompts->answer(answer);
        else
            prompts->expectUnanswered();
        Click(*page, M::kInteractive);
        ASSERT_EQ(prompts->count(), 1u);
        EXPECT_TRUE(prompts->records()[0].request.motion);
        EXPECT_EQ(prompts->records()[0].request.text, M::kInteractiveQuestion);
        // Null rather than idle: on this fresh page no procedure object may exist until the
        // question is answered Yes.
        EXPECT_EQ(page->Procedure(), nullptr);
        EXPECT_EQ(page->Progress(), nullptr);
        EXPECT_FALSE(Moved());
    }
}

TEST_F(ProcedureModeSafetyPages, TheSheetClosedMidRunEndsItSafely) {
    auto page = Show<M>();
    prompts->answer(platform::IDYES);
    Click(*page, M::kInteractive);
    // Waits until the drive itself reports a running procedure, so that the close really falls
    // into the middle of a run.
    ASSERT_TRUE(Pump([&] { return sim.Motion()->ProcedureRunning() != 0; }));
    page->OnSheetClose();
    // Nothing is pumped between the close and these checks, so OnSheetClose has to stop the run
    // and restore the mode before it returns.
    EXPECT_FALSE(page->Procedure()->Running());
    EXPECT_EQ(sim.Motion()->ProcedureRunning(), 0);
    EXPECT_NE(sim.Drive()->State(), 4);
    EXPECT_EQ(sim.Drive()->DisplayedMode(), kModeFound);
    EXPECT_TRUE(Logged("TuningRegulatorCommand=0"));
    // The page is destroyed first, so the check below covers both the close and the destructor:
    // neither may open the generator after a run that was cut short.
    page.reset();
    EXPECT_TRUE(host.generator.empty());
}

TEST_F(TuningMotionPages, ADescriptionWithoutACellHidesItsControls) {
    // The same drive described without TO_Filtro2 and BEstimator_Speed.
    ASSERT_NO_FATAL_FAILURE(Redescribe([](std::string& xml) {
        for (const char* cell : {"TO_Filtro2", "BEstimator_Speed"}) {
            const auto at = xml.find(std::string("name=\"") + cell + "\"");
            ASSERT_NE(at, std::string::npos) << cell;
            // Cuts out the whole element around the name: back to its "<ITEM" and forward past
            // "/>", where the 2 takes in both closing characters. This relies on the element
            // closing itself.
            const auto from = xml.rfind("<ITEM", at), to = xml.find("/>", at) + 2;
            xml.erase(from, to - from);
        }
    }));
    auto configuration = Show<C>();
    EXPECT_FALSE(configuration->IsItemVisible(C::kFilter2));
    EXPECT_FALSE(configuration->IsItemVisible(C::kFilter2Label));
    EXPECT_TRUE(configuration->IsItemVisible(C::kFilter1));
    auto motion = Show<M>();
    EXPECT_FALSE(motion->IsItemVisible(M::kSpeed));
    EXPECT_TRUE(motion->IsItemVisible(M::kTorque));
    // The Write leaves the missing cells alone.
    sim.Motion()->ClearLog();
    Choose(*configuration, C::kFilter1, 1);
    EXPECT_TRUE(configuration->OnSheetWrite());
    // Again the exact log: the changed filter and the inertia, with no attempt to write the cell
    // that was taken out of the description.
    EXPECT_EQ(Log(), (std::vector<std::string>{"TO_Filtro1=1", "Used_Inertia=35"}));
}

TEST_F(TuningMotionPages, AutoTuneFindsTheInertiaAndGivesTheModeBack) {
    for (const bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "extended" : "short");
        auto page = Show<M>();
        // Starts from a wrong estimate, so that 35 can only come from this run. Without it the
        // second pass would find the result of the first.
        sim.SetItem("Estimated_Inertia", 10);
        sim.Motion()->ClearLog();
        page->CheckItem(M::kExtended, extended ? 1 : 0);
        page->CheckItem(M::kLoadPresets, 1);
        // Picks the negative direction; the scope double has to report it as negated below.
        page->CheckRadioButton(M::kPositive, M::kNegative, M::kNegative);
        host.scope.presets.clear();
        prompts->clear();
        prompts->answer(platform::kMessageYes);
        Click(*page, M::kRun);
        EXPECT_EQ(prompts->records()[0].request.caption, extended ? M::kExtendedCaption : M::kAutoTuneCaption);
        EXPECT_EQ(host.scope.presets, std::vector<std::string>{extended ? "AutoTuneExtended" : "AutoTune"});
        EXPECT_TRUE(host.scope.negated);
        ASSERT_TRUE(Ended(*page));
        EXPECT_EQ(prompts->count(), 1u) << ::testing::PrintToString(prompts->texts());
        // Allows 2 percent, so a raw value from 34.3 to 35.7 passes. The page shows a tenth of it,
        // 3.5 with a tolerance of 0.07.
        EXPECT_NEAR(Read("Estimated_Inertia"), 35.0, 35.0 * 0.02);
        // The two variants differ in the command: 1 for the extended tune, 2 for the short one.
        EXPECT_TRUE(Logged(strprintf("TuningRegulatorCommand=%d", extended ? 1 : 2)));
        EXPECT_TRUE(Logged("ModeOfOperation=-127"));
        EXPECT_EQ(sim.Drive()->DisplayedMode(), kModeFound);
        EXPECT_NE(sim.Drive()->State(), 4);
        // Any text but the estimate may still be one the page read before the run ended.
        const auto estimate = [&] {
            const std::string text = page->GetItemText(M::kEstimatedInertia);
            return text.empty() ? 0.0 : std::strtod(text.c_str(), nullptr);
        };
        Pump([&] {
            page->Tick();
            return std::fabs(estimate() - 3.5) <= 3.5 * 0.02;
        });
        EXPECT_NEAR(estimate(), 3.5, 3.5 * 0.02) << page->GetItemText(M::kEstimatedInertia);
        if (!extended) Shoot(*page, "tuning_motion");
    }
}

TEST_F(ProcedureModeSafetyPages, NoHardwareEnableSendsNothing) {
    auto page = Show<M>();
    sim.Motion()->SetHardwareEnable(false);
    for (int id : {M::kRun, M::kInteractive}) {
        prompts->clear();
        sim.Motion()->ClearLog();
        // One OK answers the notice. As exactly one prompt is allowed and it is not a motion
        // question, the page must check the enable before it asks for consent.
        prompts->answer(platform::IDOK);
        Click(*page, id);
        ASSERT_EQ(prompts->count(), 1u);
        EXPECT_EQ(prompts->texts()[0], M::kHardwareEnableOff);
        EXPECT_FALSE(prompts->records()[0].request.motion);
        EXPECT_EQ(page->Procedure(), nullptr);
        EXPECT_FALSE(Moved());
    }
}

TEST_F(TuningMotionPages, InteractiveTuningRunsWithItsProgressThenTheGenerator) {
    auto page = Show<M>();
    // Refuses first and accepts afterwards on the same page, which shows that a No leaves nothing
    // behind that blocks the next start.
    prompts->answer(platform::IDNO);
    Click(*page, M::kInteractive);
    ASSERT_EQ(prompts->count(), 1u);
    EXPECT_TRUE(prompts->records()[0].request.motion);
    EXPECT_EQ(prompts->records()[0].request.caption, M::kInteractiveCaption);
    EXPECT_EQ(page->Procedure(), nullptr);
    EXPECT_EQ(page->Progress(), nullptr);
    EXPECT_FALSE(Moved());

    prompts->clear();
    prompts->answer(platform::IDYES);
    Click(*page, M::kInteractive);
    ASSERT_NE(page->Progress(), nullptr);
    EXPECT_TRUE(host.locked);
    // The progress window exists right after the click; the picture waits until the drive is
    // running the procedure.
    ASSERT_TRUE(Pump([&] { return sim.Motion()->ProcedureRunning() != 0; }));
    Shoot(*page->Progress(), "tuning_interactive_progress");
    ASSERT_TRUE(Ended(*page));
    EXPECT_EQ(page->Progress(), nullptr);
    // Exactly one hand-over, and only after the accepted run: the refused start above must not
    // have added a code.
    EXPECT_EQ(host.generator, std::vector<int>{M::kGeneratorCode});
    EXPECT_EQ(prompts->count(), 1u) << ::testing::PrintToString(prompts->texts());
    // The scenario starts this cell at 100, so 150 shows that the run changed it.
    EXPECT_EQ(Read("TO_SpeedResponse"), 150u);
    EXPECT_EQ(Read("SensorTypeFilter"), 0xFFFFu);
    EXPECT_EQ(sim.Drive()->DisplayedMode(), kModeFound) << "the mode back before the generator page";
    EXPECT_FALSE(host.locked);
}

TEST_F(ProcedureModeSafetyPages, TheProgressAbortConfirmedStopsTheRun) {
    // The simulated procedure will not finish by itself, so the end seen below can only come from
    // the abort.
    sim.Motion()->SetFaults({.procedureNeverEnds = true});
    auto page = Show<M>();
    prompts->answer(platform::IDYES);
    Click(*page, M::kInteractive);
    ASSERT_TRUE(Pump([&] { return sim.Motion()->ProcedureRunning() != 0; }));
    // No: the run goes on.
    prompts->answer(platform::IDNO);
    // Closing the progress window asks before it stops anything, so the run has to survive this
    // first attempt.
    Click(*page->Progress(), ui::IDCANCEL);
    EXPECT_TRUE(page->Procedure()->Running());
    prompts->answer(platform::IDYES);
    Click(*page->Progress(), ui::IDCANCEL);
    ASSERT_TRUE(Ended(*page, 10000));
    // The prompts are not cleared in this test: index 0 is the start question, 1 the refused abort
    // and 2 the confirmed one, which makes the three counted below.
    EXPECT_EQ(prompts->texts()[1], "Abort all pending operations; confirm?");
    EXPECT_TRUE(host.generator.empty());
    EXPECT_EQ(sim.Motion()->ProcedureRunning(), 0);
    EXPECT_NE(sim.Drive()->State(), 4);
    EXPECT_EQ(sim.Drive()->DisplayedMode(), kModeFound);
    EXPECT_EQ(prompts->count(), 3u) << "no failure box after a stop";
}

TEST_F(TuningMotionPages, RecalcTakesTheFieldsWholeOrNothing) {
    auto page = Show<M>();
    struct Case {
        const char* name;
        const char* inertia;
        bool negative;
        const char* error;  // "" written
        // The drive holds the relative inertia in tenths, so 12.5 is written as 125 and 3.5 as 35.
        // The direction is 0 for positive and 192 for negative.
        uint32_t inertiaRaw, direction;
    } cases[] = {
        {"12.5 relative", "12.5", false, "", 125, 0},
        {"negative direction", "3.5", true, "", 35, 192},
        {"not a number", "abc", false, "Invalid number 'abc'", 0, 0},
        {"empty", "", false, "Invalid number ''", 0, 0},
        {"below 0", "-0.5", false, "Value out of range for 'Total inertia'", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompts->clear();
        sim.Motion()->ClearLog();
        page->SetItemText(M::kInertia, c.inertia);
        EXPECT_TRUE(page->EditMode());
        EXPECT_EQ(host.caption, "Recalc");
        page->CheckRadioButton(M::kPositive, M::kNegative, c.negative ? M::kNegative : M::kPositive);
        if (*c.error) prompts->answer(platform::IDOK);
        // The write returns true for rejected input as well, so the outcome has to be read from
        // the prompt, the log and the edit mode.
        EXPECT_TRUE(page->OnSheetWrite());
        if (*c.error) {
            ASSERT_EQ(prompts->count(), 1u);
            EXPECT_EQ(prompts->texts()[0], c.error);
            // An empty log means that the direction, valid in itself, was held back together with
            // the bad inertia.
            EXPECT_TRUE(Log().empty()) << ::testing::PrintToString(Log());
            EXPECT_TRUE(page->EditMode());
            // A rejected write stays in edit mode with the user's text. Cancelling leaves it, so
            // the edit-mode check of the next row depends on its own input.
            page->OnSheetCancel();
        } else {
            EXPECT_EQ(prompts->count(), 0u) << ::testing::PrintToString(prompts->texts());
            EXPECT_TRUE(Logged(strprintf("Estimated_Inertia=%u", c.inertiaRaw))) << ::testing::PrintToString(Log());
            EXPECT_TRUE(Logged(strprintf("TuningDirection=%u", c.direction)));
            EXPECT_FALSE(page->EditMode());
        }
        EXPECT_FALSE(Moved());
    }
}

TEST_F(TuningMotionPages, AbsoluteInertiaIsUsedInertiaInGramSquareCentimetres) {
    // Changes the description before the page is opened, because the page takes its unit and scale
    // from what the device read on connecting.
    ASSERT_NO_FATAL_FAILURE(Redescribe([](std::string& xml) {
        const std::string relative = "<Inertia Relative=\"True\"/>";
        const auto at = xml.find(relative);
        ASSERT_NE(at, std::string::npos);
        xml.replace(at, relative.size(), "<Inertia Relative=\"False\"/>");
    }));
    ASSERT_FALSE(device->m_relativeInertia);
    auto page = Show<M>();
    EXPECT_EQ(page->GetItemText(M::kInertiaUnit), "g cm\u00B2");
    // The raw value 35 from the scenario counts tens here, so the field shows 350.
    EXPECT_EQ(page->GetItemText(M::kInertia), "350");
    sim.Motion()->ClearLog();
    page->SetItemText(M::kInertia, "1234");
    EXPECT_TRUE(page->OnSheetWrite());
    // The last digit is lost: 1234 is written as 123 tens and comes back as 1230. The pump below
    // waits for that value to replace the typed text.
    EXPECT_TRUE(Logged("Used_Inertia=123")) << ::testing::PrintToString(Log());
    Pump([&] {
        page->Tick();
        return page->GetItemText(M::kInertia) == "1230";
    });
    EXPECT_EQ(page->GetItemText(M::kInertia), "1230");
}

}  // namespace
