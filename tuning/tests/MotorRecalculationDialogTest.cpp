// The recalculation dialog with real widgets on the simulated stepper drive.
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QKeyEvent>

#include "tuning/DlgMotorRecalculation.h"
#include "testsupport/gui/MotorWindowsFixture.h"
#include "xml/XmlDocument.h"

namespace {

using tuning::CdlgMotorRecalculation;
using D = CdlgMotorRecalculation;

// Drives the recalculation dialog through its real widgets and compares three things: what its
// items and grid show, which prompts it raises, and what the simulated drive receives. A test
// connects first, opens the dialog on the page's lists and then waits until no recalculation is
// pending, because Write stays disabled until then. Prompt answers are queued before the click
// that raises the prompt. Afterwards the dialog's result code tells whether the values were
// written or discarded.
class MotorRecalculationDialogTest : public MotorWindowsTest {
protected:
    MotorRecalculationLists Lists(int motor = 1) { return PageLists(motor); }
    std::unique_ptr<CdlgMotorRecalculation> Open(MotorRecalculationLists lists) {
        auto dialog = std::make_unique<CdlgMotorRecalculation>(*device, std::move(lists));
        dialog->Create();
        dialog->show();
        // This is EXPECT because a fatal gtest assertion needs a function that returns void, and
        // this one returns the dialog.
        EXPECT_TRUE(testsupport::WaitFor([&] { return dialog->isVisible(); }));
        return dialog;
    }
    // Waits for the first tick's recalculation.
    static bool Idle(CdlgMotorRecalculation& dialog) {
        // Gives up after 5000 ms and returns false, so callers wrap it in ASSERT_TRUE and do not
        // go on with a dialog that still refuses Write.
        return testsupport::WaitFor([&] { return !dialog.Recalculation().Pending(); }, 5000);
    }
    // Starts at row 1 because row 0 is the header. Column 0 holds the cell name used as the key,
    // such as "RatedCurrent", while column 1 holds the label the user reads, such as "Run
    // current:". An unknown name gives -1.
    static int RowOf(CdlgMotorRecalculation& dialog, const std::string& name) {
        for (int row = 1; row < dialog.Grid().GetRowCount(); ++row)
            if (dialog.Grid().GetItemText(row, 0) == name) return row;
        return -1;
    }
};

}  // namespace

TEST_F(MotorRecalculationDialogTest, EndsOnlyThroughWriteOrDiscard) {
    ConnectStepper();
    auto dialog = Open(Lists());
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Motor parameters recalculation");
    EXPECT_FALSE(dialog->IsItemEnabled(D::IDC_WRITE)) << "a recalculation is pending";
    EXPECT_TRUE(dialog->IsItemVisible(D::IDC_RECALCULATE));
    ASSERT_TRUE(Idle(*dialog));
    EXPECT_TRUE(dialog->IsItemEnabled(D::IDC_WRITE));
    EXPECT_FALSE(dialog->IsItemVisible(D::IDC_RECALCULATE));
    for (int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
        QTest::keyClick(dialog.get(), static_cast<Qt::Key>(key));
        EXPECT_FALSE(dialog->HasEnded()) << key;
    }
    // The event loop runs once after the close, so an end that was only posted would also be seen
    // by the check.
    dialog->close();
    QCoreApplication::processEvents();
    EXPECT_FALSE(dialog->HasEnded()) << "the close box";
    EXPECT_TRUE(dialog->isVisible());

    prompts->answer(platform::IDNO);
    Click(*dialog, D::IDC_DISCARD);
    EXPECT_FALSE(dialog->HasEnded());
    EXPECT_EQ(Texts().back(), "Discard: This will reset the motor page to the current drive values. Confirm?");
    // The mask picks the default-button bits out of the flags. With the second button as default,
    // an Enter pressed by habit does not confirm the discard.
    EXPECT_EQ(prompts->records().back().request.flags & platform::MB_DEFMASK, platform::MB_DEFBUTTON2);
    prompts->answer(platform::IDYES);
    Click(*dialog, D::IDC_DISCARD);
    EXPECT_EQ(dialog->Result(), D::kResultDiscarded);
    EXPECT_TRUE(sim.Requests().empty() ||
                std::none_of(sim.Requests().begin(), sim.Requests().end(),
                             [](const auto& r) { return r.function() == 6 || r.function() == 16; }))
        << "nothing written";
}

TEST_F(MotorRecalculationDialogTest, EditedValuesAreWritten) {
    ConnectStepper();
    auto dialog = Open(Lists());
    ASSERT_TRUE(Idle(*dialog));
    EXPECT_EQ(dialog->GetItemText(D::IDC_MAX_RATED), "5.00");
    EXPECT_EQ(dialog->GetItemText(D::IDC_MAX_PEAK), "10.00");
    EXPECT_EQ(dialog->GetItemText(D::IDC_MAX_SUPPLY), "48");
    ui::CGridCtrl& grid = dialog->Grid();
    const int rated = RowOf(*dialog, "RatedCurrent"), loopType = RowOf(*dialog, "CurrentLoopType");
    ASSERT_GT(rated, 0);
    EXPECT_EQ(grid.GetItemText(rated, 1), "Run current:");
    EXPECT_EQ(grid.GetItemText(rated, 3), "A");
    EXPECT_EQ(grid.GetItemText(loopType, 3), "") << "a dimensionless value";
    EXPECT_EQ(grid.GetItemText(1, 1), "Currents");
    EXPECT_EQ(grid.GetItemBkColour(1, 1), D::kGroupColour);
    // Column 2 is the editable value, in the unit of column 3.
    grid.SetItemText(rated, 2, "2.35");
    grid.SetItemText(loopType, 2, "-1");

    // Not a number: refused before anything is sent.
    grid.SetItemText(RowOf(*dialog, "KP_IQ"), 2, "abc");
    // Answers the message box of the refusal; without a queued answer the click would raise an
    // unanswered prompt.
    prompts->answer(platform::IDOK);
    Click(*dialog, D::IDC_WRITE);
    EXPECT_EQ(Texts().back(), "Write: Invalid number 'abc'");
    EXPECT_FALSE(dialog->HasEnded());
    // The other two edits are valid, yet the one bad cell holds back the whole write.
    for (const auto& request : sim.Requests()) EXPECT_NE(request.function(), 6);
    grid.SetItemText(RowOf(*dialog, "KP_IQ"), 2, "1234");
    Click(*dialog, D::IDC_WRITE);
    EXPECT_EQ(dialog->Result(), D::kResultWritten);
    // The cell counts hundredths of an ampere, so 2.35 A arrives as 235.
    EXPECT_EQ(sim.Item("RatedCurrent"), 235);
    EXPECT_EQ(sim.Item("CurrentLoopType"), 0xFFFF) << "-1 written as all bits of the cell";
    EXPECT_EQ(sim.Item("KP_IQ"), 1234);
    // Only KP_IQ was edited in the grid; KP_ID receives the same value with it.
    EXPECT_EQ(sim.Item("KP_ID"), 1234);
}

TEST_F(MotorRecalculationDialogTest, ChangesWhilePendingAndAfter) {
    ConnectStepper();
    // Opens on motor 0 so that choosing motor 1 is a real change.
    auto dialog = Open(Lists(0));
    // A change while the first recalculation is pending shows no buttons; the tick takes the new motor.
    Choose(*dialog, D::IDC_MOTOR, 1);
    EXPECT_FALSE(dialog->IsItemVisible(D::IDC_RECALCULATE) && dialog->Recalculation().FirstChange());
    ASSERT_TRUE(Idle(*dialog));
    // The combo's item data is the pointer to the motor's catalogue node, so the expected current
    // comes from the chosen motor itself and not from a fixed number.
    const CXmlNode* motor = reinterpret_cast<const CXmlNode*>(dialog->GetItemData(D::IDC_MOTOR, 1));
    EXPECT_EQ(dialog->GetItemText(D::IDC_RATED_CURRENT), motor->GetAttribute("RatedCurrent"));
    // Idle: a change asks whether to recalculate.
    Choose(*dialog, D::IDC_RESOLUTION, 0);
    EXPECT_TRUE(dialog->IsItemVisible(D::IDC_RECALCULATE));
    EXPECT_FALSE(dialog->IsItemEnabled(D::IDC_WRITE));
    // Declining closes the question and frees Write without starting a recalculation.
    Click(*dialog, D::IDC_DO_NOT_RECALCULATE);
    EXPECT_FALSE(dialog->IsItemVisible(D::IDC_RECALCULATE));
    EXPECT_TRUE(dialog->IsItemEnabled(D::IDC_WRITE));
    EXPECT_FALSE(dialog->Recalculation().Pending());
    EXPECT_EQ(dialog->Recalculation().Find("EncoderIncrements")->value, 2000u);
}

TEST_F(MotorRecalculationDialogTest, HiddenMotorsAreNotListed) {
    ConnectStepper();
    MotorRecalculationLists lists = Lists();
    size_t hidden = 0;
    for (const CXmlNode* motor : lists.motors) hidden += motor->GetAttributeBool("hidden", false) ? 1 : 0;
    // Guards the comparison below: with no hidden motor in the lists it would pass even if the
    // dialog listed everything.
    ASSERT_EQ(hidden, 1u);
    auto dialog = Open(lists);
    EXPECT_EQ(static_cast<size_t>(dialog->GetCount(D::IDC_MOTOR)), lists.motors.size() - hidden);
}

// Runs the same fixture against a device of kind 2, where the sensor is shown as text and cannot
// be chosen.
class MotorRecalculationKind2DialogTest : public MotorRecalculationDialogTest {
protected:
    void SetUp() override {
        // Set before the base SetUp so that the base already finds the kind when it prepares the
        // drive.
        kind = 2;
        MotorRecalculationDialogTest::SetUp();
    }
};

TEST_F(MotorRecalculationKind2DialogTest, SensorListsDisabledAndMaximaReadErrors) {
    devsim::Fault refuse;
    refuse.kind = devsim::FaultKind::Exception;
    refuse.function = 3;
    refuse.count = -1;
    refuse.address = *sim.ItemAddress("DrivePeakCurrent");
    // Both refusals are in place before the connect, so even the first read of these cells is
    // refused. The struct is reused with a new address for the second one.
    sim.InjectFault(refuse);
    refuse.address = *sim.ItemAddress("DriveMaxSupplyVoltage");
    sim.InjectFault(refuse);
    ConnectStepper();
    ASSERT_EQ(device->m_deviceKind, 2);
    auto dialog = Open(Lists());
    EXPECT_FALSE(dialog->IsItemVisible(D::IDC_SENSOR_TYPE));
    EXPECT_TRUE(dialog->IsItemVisible(D::IDC_SENSOR_TEXT));
    EXPECT_EQ(dialog->GetItemText(D::IDC_SENSOR_TEXT), "Incremental encoder");
    EXPECT_FALSE(dialog->IsItemEnabled(D::IDC_SENSOR_TYPE));
    EXPECT_FALSE(dialog->IsItemEnabled(D::IDC_RESOLUTION));
    // The rated maximum is not refused: a failed read marks its own field and leaves the others
    // alone.
    EXPECT_EQ(dialog->GetItemText(D::IDC_MAX_RATED), "5.00");
    EXPECT_EQ(dialog->GetItemText(D::IDC_MAX_PEAK), "read error");
    EXPECT_EQ(dialog->GetItemText(D::IDC_MAX_SUPPLY), "read error");
    ASSERT_TRUE(Idle(*dialog));
    EXPECT_EQ(dialog->Recalculation().Find("Motorsensor")->value, 1u) << "the drive's sensor stays";
}
