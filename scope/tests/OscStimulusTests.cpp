// The function generator page of the oscilloscope sheet, offscreen, on the simulated drive without a
// system manager over a pseudo-terminal: its layout per "Apply to" code, the presets, the start's
// question and what reaches the wire.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QtTest/QTest>
#include <algorithm>

#include "testsupport/TeskFixture.h"
#include "scope/OscSheet.h"
#include "scope/OscStimulus.h"
#include "tools/devsim/DriveMachine.h"
#include "tools/devsim/Motion.h"
#include "testsupport/gui/GuiTest.h"

namespace {

using P = CPP_OscStimulus;

// Fixture for the tests of the generator page: SetUp plays the drive, connects the device and
// opens the sheet on it. The tests then work the page's widgets as a user would and read what
// reached the drive through Writes(). The sheet and page are plain pointers taken from the open
// sheet, so they must not be used after TearDown has closed it.
class OscStimulusTest : public ::testing::Test, public testsupport::SimulatedDevice {
protected:
    void SetUp() override {
        testsupport::App();
        Brand({"ServoDrive_1201.xml", "ServoDrive_1301.xml"});
        // A fatal assertion inside a helper only returns from that helper, so the wrapper is
        // needed to stop SetUp here. Without it the next lines would go on with a device that
        // never started.
        ASSERT_NO_FATAL_FAILURE(Play("ServoDrive_1301.scenario", "drive step=0 mode-delay=0\nmotor\n"));
        ASSERT_NO_FATAL_FAILURE(StartConnected());
        ASSERT_FALSE(device->m_hasSystemManager);
        scope::ShowOscilloscope(device.get(), nullptr);
        sheet = scope::OscilloscopeSheet();
        ASSERT_NE(sheet, nullptr);
        page = sheet->StimulusPage();
        ASSERT_NE(page, nullptr);
        auto* tabs = sheet->findChild<QTabWidget*>();
        ASSERT_NE(tabs, nullptr);
        tabs->setCurrentWidget(page);
        ASSERT_TRUE(testsupport::WaitFor([&] { return page->IsCreated() && page->isVisible(); }));
        // Writes made while connecting and opening the sheet are dropped, so Writes() lists only
        // what the test itself causes.
        sim.Motion()->ClearLog();
    }
    // The sheet was opened on the raw device pointer, so it is closed before the device is
    // stopped.
    void TearDown() override {
        scope::CloseOscilloscope();
        StopDevice();
    }
    // Picks an entry by its stored code, not by its text or position. QComboBox emits activated
    // only for a user's choice, and setCurrentIndex does not, so the signal is sent by hand for
    // the page to react. An unknown code makes findData return -1. The assertion then leaves this
    // helper only, and the test runs on but is marked failed.
    void ApplyTo(int code) {
        auto* combo = page->Item<QComboBox>(P::kApplyTo);
        const int index = combo->findData(code);
        ASSERT_GE(index, 0) << code;
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }
    // A click toggles, so it is sent only when the present state differs from the wanted one.
    // Going through click() also emits clicked, which setChecked would not do.
    void SetLoadPresets(bool on) {
        if ((page->IsItemChecked(P::kLoadPresets) != 0) != on) page->Item<QAbstractButton>(P::kLoadPresets)->click();
    }
    // Gives the log since the last ClearLog as "cell=value" strings in the order of writing, such
    // as "RefSelector=2". It is a copy, so a result kept by a test does not grow with later
    // writes.
    std::vector<std::string> Writes() const {
        std::vector<std::string> out;
        for (const devsim::MotionLogEntry& e : sim.Motion()->Log())
            out.push_back(e.cell + "=" + std::to_string(e.value));
        return out;
    }

    CPS_Osc* sheet = nullptr;
    CPP_OscStimulus* page = nullptr;
};

}  // namespace

TEST_F(OscStimulusTest, OscStimulusLayoutPerApplyToCode) {
    struct Case {
        int code;
        bool amplitude, acceleration, targetPosition, targetVelocityLabel;
    } cases[] = {
        {10, true, false, false, true}, {20, true, false, false, true}, {30, true, false, false, true},
        {40, false, true, false, true}, {50, false, true, true, false}, {60, false, false, false, false},
    };
    // One page goes through all twelve combinations without being rebuilt, so each ApplyTo also
    // has to undo the layout left by the code before it. Presets lock Reference and Single even
    // for the codes that otherwise enable them.
    for (const bool presets : {false, true}) {
        SetLoadPresets(presets);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.code << (presets ? " presets" : ""));
            ApplyTo(c.code);
            EXPECT_EQ(page->IsItemEnabled(P::kAmplitude), c.amplitude);
            EXPECT_EQ(page->IsItemEnabled(P::kAcceleration), c.acceleration);
            EXPECT_EQ(page->IsItemEnabled(P::kTargetPosition), c.targetPosition);
            EXPECT_EQ(page->IsItemVisible(P::kProfileVelocityLabel), c.code == 50);
            EXPECT_EQ(page->IsItemEnabled(P::kReference), c.amplitude && !presets);
            EXPECT_EQ(page->IsItemEnabled(P::kSingle), c.code == 50 && !presets);
            EXPECT_EQ(page->GeneratorKind(), c.code == 40 || c.code == 50 ? 2 : 1);
        }
    }
    // The amplitude's unit follows the code: position units for 30, velocity units for 10.
    // Checking both in turn shows that the label is replaced and not just set once.
    ApplyTo(30);
    EXPECT_EQ(page->GetItemText(P::kAmplitudeUnit), device->Units().GetUnitName("PositionUnits"));
    ApplyTo(10);
    EXPECT_EQ(page->GetItemText(P::kAmplitudeUnit), device->Units().GetUnitName("VelocityUnits"));
}

TEST_F(OscStimulusTest, OscStimulusPresetsOfTheCommand) {
    SetLoadPresets(true);
    ApplyTo(50);  // the preset named after the command
    EXPECT_EQ(page->GetItemText(P::kDelay), "1.5");
    EXPECT_TRUE(page->IsItemChecked(P::kRepetitive));
    EXPECT_TRUE(page->IsItemChecked(P::kForwardBackward));
    EXPECT_EQ(page->GetItemText(P::kTargetPosition), "4096");  // one revolution
    // The preset owns its fields: Repetitive is checked but cannot be changed by the user.
    EXPECT_FALSE(page->IsItemEnabled(P::kRepetitive));
}

TEST_F(OscStimulusTest, OscStimulusAStartAnsweredNoWritesNothing) {
    SetLoadPresets(false);
    ApplyTo(30);
    page->SetItemText(P::kAmplitude, "100");
    // The log is not cleared between the rounds, so a write caused by one answer fails the rounds
    // after it too.
    for (const int answer : {platform::kMessageNo, platform::kMessageNoChecked, platform::IDCANCEL}) {
        prompts->answer(answer);
        page->Item<QAbstractButton>(P::kStart)->click();
        EXPECT_TRUE(Writes().empty()) << ::testing::PrintToString(Writes());
        EXPECT_FALSE(page->RunActive());
    }
    // A field that is not a number refuses the start before the question.
    page->SetItemText(P::kAmplitude, "abc");
    prompts->answer(platform::IDOK);
    page->Item<QAbstractButton>(P::kStart)->click();
    // back() is the last prompt shown, so a start question following the message would be caught
    // here.
    EXPECT_EQ(prompts->texts().back(), "Invalid number 'abc'");
    EXPECT_TRUE(Writes().empty());
}

// The profile fields are edited in the sheet's edit mode: a typed change locks the sheet to the page,
// Write parses every field before it writes, Cancel lets the next refresh show the drive's values.
TEST_F(OscStimulusTest, OscStimulusEditModeWriteAndCancel) {
    SetLoadPresets(false);
    ApplyTo(50);
    auto* acceleration = page->Item<QLineEdit>(P::kAcceleration);
    // Typing has to wait for the first refresh. Before it the field may be empty or show "read
    // error", and there would be no drive value to edit.
    ASSERT_TRUE(testsupport::WaitFor([&] {
        const QString t = acceleration->text();
        return !t.isEmpty() && t != QStringLiteral("read error") && !page->GetItemText(P::kState).empty();
    }));
    auto* write = static_cast<QPushButton*>(sheet->Button(CPS_Osc::kWrite));
    auto* cancel = static_cast<QPushButton*>(sheet->Button(CPS_Osc::kCancel));
    auto* tabs = sheet->findChild<QTabWidget*>();
    // Selecting everything first makes the typed text replace the old content: "30" typed after
    // "abc" gives "30" and not "abc30". Key events are used because QLineEdit emits textEdited for
    // typing but not for setText.
    auto type = [&](QLineEdit* edit, const char* text) {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, QString::fromLatin1(text));
    };
    EXPECT_FALSE(write->isVisible());
    type(acceleration, "abc");
    EXPECT_TRUE(page->Editing());
    EXPECT_TRUE(write->isVisible());
    EXPECT_TRUE(cancel->isVisible());
    // While a page is being edited the sheet can neither be closed nor saved, and the user cannot
    // change to another tab. The flag on the device carries the same state outside the sheet.
    EXPECT_FALSE(sheet->Button(CPS_Osc::kClose)->isEnabled());
    EXPECT_FALSE(sheet->Button(CPS_Osc::kSaveAll)->isEnabled());
    EXPECT_FALSE(tabs->isTabEnabled(tabs->indexOf(sheet->Page(CPS_Osc::kChannelsPage))));
    EXPECT_TRUE(device->m_pageEditing.load());

    // A field that is no number: nothing is written, edit mode stays.
    prompts->answer(platform::IDOK);
    write->click();
    EXPECT_EQ(prompts->texts().back(), "Invalid number 'abc'");
    EXPECT_TRUE(Writes().empty()) << ::testing::PrintToString(Writes());
    EXPECT_TRUE(page->Editing());

    // A number: the profile cells in their order, then edit mode ends.
    type(acceleration, "30");
    int32_t raw = 0;
    // The expected raw value comes from the device's own unit conversion, so the test holds
    // whatever acceleration unit is configured.
    ASSERT_TRUE(device->Units().ToRaw(kQuantityAcceleration, 30, &raw));
    write->click();
    const auto writes = Writes();
    // Fatal, because the lines below index the four entries. The refused attempt left the log
    // empty, so these four come from this click alone.
    ASSERT_EQ(writes.size(), 4u) << ::testing::PrintToString(writes);
    EXPECT_EQ(writes[0], "ProfileAcceleration=" + std::to_string(raw));
    // rfind with start 0 is a test for a prefix. The values of these three cells were not typed
    // here, so only their names and order are checked.
    EXPECT_EQ(writes[1].rfind("ProfileDeceleration=", 0), 0u);
    EXPECT_EQ(writes[2].rfind("ProfileMotionType=", 0), 0u);
    EXPECT_EQ(writes[3].rfind("ProfileVelocity=", 0), 0u);
    EXPECT_FALSE(page->Editing());
    EXPECT_FALSE(write->isVisible());
    EXPECT_TRUE(sheet->Button(CPS_Osc::kClose)->isEnabled());
    EXPECT_TRUE(tabs->isTabEnabled(tabs->indexOf(sheet->Page(CPS_Osc::kChannelsPage))));
    EXPECT_TRUE(sheet->paramsWritten);
    EXPECT_FALSE(device->m_pageEditing.load());

    // Cancel: the typed text goes at the next refresh, nothing is written.
    std::string shown;
    // The text for the raw value just written, which the field must show again once "77" is
    // dropped.
    device->Units().FormatRaw(kQuantityAcceleration, raw, &shown, true);
    sim.Motion()->ClearLog();
    type(acceleration, "77");
    EXPECT_TRUE(page->Editing());
    cancel->click();
    EXPECT_FALSE(page->Editing());
    // The old value returns with a later refresh and not with the click itself, hence the wait.
    ASSERT_TRUE(testsupport::WaitFor([&] { return acceleration->text().toStdString() == shown; }));
    EXPECT_TRUE(Writes().empty()) << ::testing::PrintToString(Writes());
}

// Yes with its tick silences the start question for the rest of this program: it lives on the
// device object, not in the settings.
TEST_F(OscStimulusTest, OscStimulusYesWithItsTickAsksNoMore) {
    SetLoadPresets(false);
    ApplyTo(30);
    page->SetItemText(P::kAmplitude, "100");
    EXPECT_FALSE(device->m_stimulusConsent.load());
    prompts->answer(platform::kMessageYesChecked).allowUnanswered();
    // Counts only the start question, so other messages do not disturb the result. The texts are
    // held in a local so that both iterators belong to one container.
    auto questions = [&] {
        const auto texts = prompts->texts();
        return std::count(texts.begin(), texts.end(), std::string(CStimulusMovement::kStartQuestion));
    };
    // The count must be 1 after both rounds: the first start asks, the second goes ahead without
    // asking.
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        page->Item<QAbstractButton>(P::kStart)->click();
        // The run is ended if it is active, and the wait below makes sure that the next start does
        // not meet a run still going.
        if (page->RunActive()) page->Item<QAbstractButton>(P::kDisable)->click();
        ASSERT_TRUE(testsupport::WaitFor([&] { return !page->RunActive(); }, 15000));
        EXPECT_EQ(questions(), 1);
    }
    EXPECT_TRUE(device->m_stimulusConsent.load());
    EXPECT_EQ(device->Settings().DontDisplayStimulus, 0);
}

// A start records first: the acquisition on the drive's data logger is armed before the reference
// moves, the run is recorded, and Stop ends it at reference 0 with the drive disabled and the mode back.
TEST_F(OscStimulusTest, OscStimulusStartAcquiresThenMovesAndStopEndsSafe) {
    QComboBox* trace = sheet->ChannelCombo(0);
    const int index = trace->findText(QStringLiteral("Actual velocity"));
    ASSERT_GE(index, 0);
    trace->setCurrentIndex(index);
    emit trace->activated(index);
    sheet->TriggerWindow().RefillTriggerChannels();
    qobject_cast<QComboBox*>(sheet->TriggerWindow().Item(CdlgOscTrigger::kMode))->setCurrentIndex(0);  // Auto
    static_cast<QAbstractButton*>(sheet->TriggerWindow().Item(CdlgOscTrigger::kSingle))->setChecked(true);
    SetLoadPresets(false);
    ApplyTo(10);
    auto* reference = page->Item<QComboBox>(P::kReference);
    const int constant = reference->findText(QStringLiteral("Constant"));
    ASSERT_GE(constant, 0);
    reference->setCurrentIndex(constant);
    emit reference->activated(constant);
    page->SetItemText(P::kAmplitude, "100");
    // Taken before the start, so that a higher sequence later proves a new record and not one that
    // was already there.
    const uint64_t before = device->Acquisition().TakeSnapshot().sequence;
    prompts->answer(platform::kMessageYes);
    page->Item<QAbstractButton>(P::kStart)->click();
    ASSERT_TRUE(page->RunActive()) << ::testing::PrintToString(prompts->texts())
                                   << sheet->TriggerWindow().StatusText().toStdString();
    // Checked straight after the click, before waiting for the reference to be switched on.
    EXPECT_EQ(device->Acquisition().scopeState, COscAcquisition::kRunning) << "armed before anything moves";
    auto wrote = [&](const std::string& w) {
        const auto all = Writes();
        return std::find(all.begin(), all.end(), w) != all.end();
    };
    ASSERT_TRUE(testsupport::WaitFor([&] { return wrote("RefSelector=2"); }, 15000))
        << ::testing::PrintToString(Writes());
    ASSERT_TRUE(testsupport::WaitFor([&] { return device->Acquisition().TakeSnapshot().sequence > before; }, 15000));
    const COscAcquisition::Snapshot s = device->Acquisition().TakeSnapshot();
    EXPECT_EQ(s.channelCount, 1);
    EXPECT_EQ(s.values[0].size(), static_cast<size_t>(s.pointsPerChannel));
    EXPECT_TRUE(s.uploadOk[0]);
    // From here the log holds only what happens from Stop onwards.
    sim.Motion()->ClearLog();
    page->Item<QAbstractButton>(P::kStop)->click();
    ASSERT_TRUE(testsupport::WaitFor([&] { return !page->RunActive(); }, 15000));
    std::vector<std::string> end;
    // Keeps only the cells whose order matters at the end of a run. Writes to other cells may fall
    // between them without failing the test.
    for (const std::string& w : Writes())
        if (w.rfind("RefSelector=", 0) == 0 || w.rfind("controlword=", 0) == 0 || w.rfind("ModeOfOperation=", 0) == 0)
            end.push_back(w);
    // The order is the point: the reference selector reaches 0 before the controlword disables the
    // drive, and the mode is restored last.
    EXPECT_EQ(end, (std::vector<std::string>{"RefSelector=1", "RefSelector=0", "controlword=0", "ModeOfOperation=1"}));
    EXPECT_NE(sim.Drive()->State(), 4) << "disabled";
}

TEST_F(OscStimulusTest, OscStimulusScreenshots) {
    for (const int code : {10, 40, 50}) {
        ApplyTo(code);
        // Lets pending layout and paint events run, so the picture shows the page after the change
        // of code.
        QCoreApplication::processEvents();
        testsupport::SaveShot(*sheet, "stimulus_" + std::to_string(code));
    }
    // Edit mode: Write and Cancel beside the sheet's buttons.
    SetLoadPresets(false);
    ApplyTo(50);
    auto* acceleration = page->Item<QLineEdit>(P::kAcceleration);
    // After a refresh: the drive state is shown.
    ASSERT_TRUE(testsupport::WaitFor([&] { return !page->GetItemText(P::kState).empty(); }));
    acceleration->setFocus();
    QTest::keyClicks(acceleration, QStringLiteral("5"));
    EXPECT_TRUE(page->Editing());
    QCoreApplication::processEvents();
    testsupport::SaveShot(*sheet, "stimulus_edit");
    sheet->Button(CPS_Osc::kCancel)->setFocus();
    // Leaves edit mode, so TearDown does not have to close a sheet that is locked to its page.
    static_cast<QPushButton*>(sheet->Button(CPS_Osc::kCancel))->click();
}
