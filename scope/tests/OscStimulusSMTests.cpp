// The function generator page for drives with a system manager, offscreen, on the simulated drive
// over a pseudo-terminal: the description's commands and references, the parameter grid, a start
// answered Yes that reaches the reference, and Stop's safe end on the wire.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest/QTest>
#include <algorithm>

#include "testsupport/TeskFixture.h"
#include "scope/OscSheet.h"
#include "scope/OscStimulusSM.h"
#include "tools/devsim/Motion.h"
#include "tools/devsim/SystemManagerMachine.h"
#include "ui/GridCtrl.h"
#include "testsupport/gui/GuiTest.h"

namespace {

using P = CPP_OscStimulusSM;
// The system manager command behind "Reference on the speed loop". The start test expects the same
// number as its first write.
constexpr uint32_t kSpeedStimulus = 1030;

// Connects a simulated drive with a system manager, opens the sheet and brings the function
// generator page to the front. The tests work the page's widgets and then read the simulator's
// motion log to see what reached the drive.
class OscStimulusSMTest : public ::testing::Test, public testsupport::SimulatedDevice {
protected:
    // The drive is fully prepared before StartConnected, since the device finds out while
    // connecting whether there is a system manager, and the sheet offers this page accordingly.
    void SetUp() override {
        testsupport::App();
        Brand({"ServoDrive_1201.xml", "ServoDrive_1301.xml"});
        // A fatal check inside a helper ends that helper and nothing more. The wrapper makes it
        // end SetUp as well, so the test does not go on with a half prepared drive.
        ASSERT_NO_FATAL_FAILURE(testsupport::LoadServoDrive(sim));
        sim.SetItem("SystemManagerCommand", 0);
        sim.SetItem("PositionResolution", 4096);
        ASSERT_NO_FATAL_FAILURE(Apply("drive step=0 mode-delay=0\nmotor\nlogger max=2000 scan=250\nsysman\n"));
        devsim::SystemCommandScript stimulus;
        stimulus.durationMs = -1;
        stimulus.readyStatus = 1500;
        stimulus.readyDelayMs = 100;
        // The script is tied to command 1030, the one the tests start. The position loop command
        // is merely selected for a screenshot and gets no script.
        sim.SystemManager()->SetScript(kSpeedStimulus, stimulus);
        ASSERT_NO_FATAL_FAILURE(StartConnected());
        ASSERT_TRUE(device->m_hasSystemManager);
        scope::ShowOscilloscope(device.get(), nullptr);
        sheet = scope::OscilloscopeSheet();
        ASSERT_NE(sheet, nullptr);
        page = sheet->StimulusPageSM();
        ASSERT_NE(page, nullptr);
        // A tab widget hides the pages that are not current, so without this the wait for
        // isVisible below could not succeed.
        sheet->findChild<QTabWidget*>()->setCurrentWidget(page);
        ASSERT_TRUE(testsupport::WaitFor([&] { return page->IsCreated() && page->isVisible(); }));
        // Drops what was logged while connecting, so that Writes holds the test's own writes.
        sim.Motion()->ClearLog();
    }
    // The oscilloscope goes first because it was opened on the device that StopDevice ends.
    void TearDown() override {
        scope::CloseOscilloscope();
        StopDevice();
    }
    void Choose(int combo, const char* title) {
        auto* box = page->Item<QComboBox>(combo);
        const int index = box->findText(QString::fromUtf8(title));
        ASSERT_GE(index, 0) << title;
        box->setCurrentIndex(index);
        // setCurrentIndex does not emit activated, which Qt keeps for choices by the user. It is
        // emitted by hand so that handlers connected to it run.
        emit box->activated(index);
    }
    // Gives the logged writes to the cells listed below as "cell=value", in the order of the log
    // and with repeats kept, so the tests can check the first and the last write.
    std::vector<std::string> Writes() const {
        static const char* const cells[] = {"SystemManagerCommand", "RefSelector",          "RefAmpiezza",
                                            "RefFrequenza",         "StimulusAcceleration", "controlword"};
        std::vector<std::string> out;
        for (const devsim::MotionLogEntry& e : sim.Motion()->Log())
            if (std::find(std::begin(cells), std::end(cells), e.cell) != std::end(cells))
                out.push_back(e.cell + "=" + std::to_string(e.value));
        return out;
    }
    bool Wrote(const std::string& w) const {
        // Kept in a variable because begin and end must come from the same vector, and each call
        // of Writes builds a new one.
        const auto all = Writes();
        return std::find(all.begin(), all.end(), w) != all.end();
    }

    // Both pointers belong to the open oscilloscope and are valid from SetUp until
    // CloseOscilloscope in TearDown.
    CPS_Osc* sheet = nullptr;
    CPP_OscStimulusSM* page = nullptr;
};

}  // namespace

TEST_F(OscStimulusSMTest, OscStimulusSMListsAndGrid) {
    auto* commands = page->Item<QComboBox>(P::kCommand);
    ASSERT_EQ(commands->count(), 4);          // the three references on the loops and the manual velocity movement
    EXPECT_EQ(commands->currentIndex(), -1);  // nothing chosen
    Choose(P::kCommand, "Reference on the speed loop");
    auto* references = page->Item<QComboBox>(P::kReference);
    ASSERT_EQ(references->count(), 2);
    // Choosing the command fills this list and selects its default by itself; nothing here picks
    // the sine wave.
    EXPECT_EQ(references->currentText().toStdString(), "Sine wave");  // the default
    ui::CGridCtrl* grid = page->Grid();
    ASSERT_EQ(grid->rowCount(), 3);
    EXPECT_EQ(grid->GetItemText(0, 0), "Speed amplitude");
    EXPECT_EQ(grid->GetItemText(1, 1), "5");
    // The new reference also has three parameters, so the row count alone would not show that the
    // grid was refilled. The values do.
    Choose(P::kReference, "Step");
    ASSERT_EQ(grid->rowCount(), 3);
    EXPECT_EQ(grid->GetItemText(1, 1), "1.50");  // k 1000 at 2 decimals
    EXPECT_EQ(grid->GetItemText(2, 1), "2");     // k 1000 at 0 decimals
}

// The order of the writes is what counts, at the start as well as at the stop, so the log is read
// as a sequence and cleared in between.
TEST_F(OscStimulusSMTest, OscStimulusSMStartReachesTheReferenceAndStopEndsSafe) {
    // The acquisition records the actual velocity.
    QComboBox* trace = sheet->ChannelCombo(0);
    const int index = trace->findText(QStringLiteral("Actual velocity"));
    ASSERT_GE(index, 0);
    trace->setCurrentIndex(index);
    emit trace->activated(index);
    // The trigger list is refilled from the channel just chosen.
    sheet->TriggerWindow().RefillTriggerChannels();
    Choose(P::kCommand, "Reference on the speed loop");
    // The start asks for confirmation, so the answer is queued before the click.
    prompts->answer(platform::kMessageYes);
    page->Item<QAbstractButton>(P::kStart)->click();
    // Writing the selector is the last step of a start, so its arrival means that the start is
    // complete. The default sine wave gives 5; the step in the next test gives 2.
    ASSERT_TRUE(testsupport::WaitFor([&] { return Wrote("RefSelector=5"); }, 15000))
        << ::testing::PrintToString(Writes());
    const auto start = Writes();
    ASSERT_GE(start.size(), 3u);
    EXPECT_EQ(start.front(), "SystemManagerCommand=1030");
    EXPECT_EQ(start.back(), "RefSelector=5");
    sim.Motion()->ClearLog();
    page->Item<QAbstractButton>(P::kStop)->click();
    ASSERT_TRUE(testsupport::WaitFor([&] { return !page->Generator().OwnRun(); }, 15000));
    const auto stop = Writes();
    ASSERT_FALSE(stop.empty());
    // The stop runs the other way round: the reference is taken away first, command 1099 follows,
    // and the controlword is cleared at the very end.
    EXPECT_EQ(stop.front(), "RefSelector=0");
    EXPECT_TRUE(Wrote("SystemManagerCommand=1099"));
    EXPECT_EQ(stop.back(), "controlword=0");
}

// A value typed in the grid reaches the drive as the whole number of drive units its decimals name,
// also where dividing the decimal text by the unit's factor lands a hair below it (0.35 s is 350 ms).
TEST_F(OscStimulusSMTest, OscStimulusSMTypedValuesReachTheDriveWhole) {
    QComboBox* trace = sheet->ChannelCombo(0);
    const int index = trace->findText(QStringLiteral("Actual velocity"));
    ASSERT_GE(index, 0);
    trace->setCurrentIndex(index);
    emit trace->activated(index);
    sheet->TriggerWindow().RefillTriggerChannels();
    Choose(P::kCommand, "Reference on the speed loop");
    Choose(P::kReference, "Step");
    ui::CGridCtrl* grid = page->Grid();
    ASSERT_EQ(grid->GetItemText(1, 0), "Step time");
    // Edits a cell as a user would: it opens the editor, replaces the text and presses Return to
    // commit. The deferred deletes are then sent explicitly, as processEvents may leave them
    // pending and a later findChild could pick up the old editor.
    auto type = [&](int row, const char* text) {
        grid->EditCell(row, 1);
        auto* editor = grid->viewport()->findChild<QLineEdit*>();
        ASSERT_NE(editor, nullptr);
        editor->setText(QString::fromLatin1(text));
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    type(1, "0.35");
    EXPECT_EQ(grid->GetItemText(1, 1), "0.35");
    auto logged = [&](const std::string& cell) {
        std::vector<int64_t> out;
        for (const devsim::MotionLogEntry& e : sim.Motion()->Log())
            if (e.cell == cell) out.push_back(e.value);
        return out;
    };
    prompts->answer(platform::kMessageYes);
    page->Item<QAbstractButton>(P::kStart)->click();
    ASSERT_TRUE(testsupport::WaitFor([&] { return Wrote("RefSelector=2"); }, 15000))
        << ::testing::PrintToString(Writes());
    // 0.35 s x 1000 = 350 ms. Cutting off the decimals of a result a hair below 350 would give
    // 349. Comparing the whole list also shows that the value was written once.
    EXPECT_EQ(logged("StimulusStepTime"), std::vector<int64_t>{350});
    page->Item<QAbstractButton>(P::kStop)->click();
    ASSERT_TRUE(testsupport::WaitFor([&] { return !page->Generator().OwnRun(); }, 15000));
    EXPECT_EQ(Writes().back(), "controlword=0");
}

// The end options are edited in the sheet's edit mode: Write writes what changed and lets the
// system manager take them; Cancel shows the drive's values again.
TEST_F(OscStimulusSMTest, OscStimulusSMEndOptionsEditWriteAndCancel) {
    auto* option = page->Item<QComboBox>(P::kEndOption);
    auto* deceleration = page->Item<QLineEdit>(P::kEndDeceleration);
    ASSERT_GE(option->count(), 2);
    auto* write = static_cast<QPushButton*>(sheet->Button(CPS_Osc::kWrite));
    auto* cancel = static_cast<QPushButton*>(sheet->Button(CPS_Osc::kCancel));
    auto logged = [&](const std::string& cell) {
        std::vector<int64_t> out;
        for (const devsim::MotionLogEntry& e : sim.Motion()->Log())
            if (e.cell == cell) out.push_back(e.value);
        return out;
    };
    // Takes an entry that differs from the current one, so there is a change to write. Its item
    // data is the value expected on the drive.
    const int other = option->currentIndex() == 1 ? 0 : 1;
    const int64_t value = option->itemData(other).toLongLong();
    option->setCurrentIndex(other);
    emit option->activated(other);
    // An edit changes the sheet as well as the page: Write appears, and Close and Start are locked
    // until the edit is written or cancelled.
    EXPECT_TRUE(page->Editing());
    EXPECT_TRUE(write->isVisible());
    EXPECT_FALSE(sheet->Button(CPS_Osc::kClose)->isEnabled());
    EXPECT_FALSE(page->IsItemEnabled(P::kStart));

    // A deceleration that is no number: nothing is written.
    deceleration->setFocus();
    deceleration->selectAll();
    // Typed key by key because setText does not count as a user's edit in Qt: it emits no
    // textEdited.
    QTest::keyClicks(deceleration, QStringLiteral("x1"));
    prompts->answer(platform::IDOK);
    write->click();
    EXPECT_EQ(prompts->texts().back(), "Invalid number 'x1'");
    // The changed option was valid, yet it is not written either. The fields are checked before
    // the first write, so a bad number cannot leave half of the options on the drive.
    EXPECT_TRUE(logged("TuningEndOption").empty());
    EXPECT_TRUE(page->Editing());

    deceleration->selectAll();
    QTest::keyClicks(deceleration, QStringLiteral("1"));
    write->click();
    EXPECT_EQ(logged("TuningEndOption"), std::vector<int64_t>{value});
    EXPECT_EQ(logged("TuningEndDeceleration").size(), 1u);
    const uint32_t factory = device->SystemManager().GetCommandValue(P::kFactoryMotionLoop);
    ASSERT_NE(factory, 0u);
    // One write of the factory command follows the options, and its number is looked up through
    // the device instead of being fixed here.
    EXPECT_EQ(logged("SystemManagerCommand"), std::vector<int64_t>{factory});
    EXPECT_FALSE(page->Editing());
    EXPECT_FALSE(write->isVisible());
    EXPECT_TRUE(sheet->Button(CPS_Osc::kClose)->isEnabled());
    // The sheet passes this flag on to the main panel when it closes.
    EXPECT_TRUE(sheet->paramsWritten);

    // Cancel: the drive's values come back, nothing is written.
    const QString shown = deceleration->text();
    sim.Motion()->ClearLog();
    deceleration->selectAll();
    QTest::keyClicks(deceleration, QStringLiteral("99"));
    EXPECT_TRUE(page->Editing());
    cancel->click();
    EXPECT_FALSE(page->Editing());
    EXPECT_EQ(deceleration->text(), shown);
    // The option stays at the entry written above, because Cancel goes back to the drive's present
    // values and not to those from before the first edit.
    EXPECT_EQ(option->currentIndex(), other);
    EXPECT_TRUE(logged("TuningEndDeceleration").empty());
}

TEST_F(OscStimulusSMTest, OscStimulusSMScreenshot) {
    Choose(P::kCommand, "Reference on the position loop");
    QCoreApplication::processEvents();
    testsupport::SaveShot(*sheet, "stimulus_sm");
    auto* deceleration = page->Item<QLineEdit>(P::kEndDeceleration);
    deceleration->setFocus();
    // A single typed character is enough to enter edit mode, which the second picture is meant to
    // show.
    QTest::keyClicks(deceleration, QStringLiteral("5"));
    QCoreApplication::processEvents();
    testsupport::SaveShot(*sheet, "stimulus_sm_edit");
    // Ends the edit before TearDown closes the oscilloscope.
    static_cast<QPushButton*>(sheet->Button(CPS_Osc::kCancel))->click();
}
