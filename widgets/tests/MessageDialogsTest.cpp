/*
 * Drives each message dialog with clicks and keys as a user would and checks the result code it
 * ends with, along with its texts, button states and height. The dialogs are shown without
 * blocking, so a test can act on one and read Result() afterwards. Codes differ between the
 * dialogs for the same action. The last test also covers a progress window that is fed by posted
 * messages and asks before it aborts.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QTest>
#include <thread>

#include "platform/UserPrompt.h"
#include "testsupport/gui/GuiTest.h"
#include "widgets/ColorControls.h"
#include "widgets/DlgMessageBox.h"
#include "widgets/DlgMessageDetails.h"
#include "widgets/DlgMessageNB.h"
#include "widgets/DlgMessageStrong.h"
#include "widgets/DlgMsgSafePlc.h"
#include "widgets/DlgOp.h"

namespace {

using namespace widgets;
using ui::IDCANCEL;
using ui::IDOK;

class MessageDialogsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testsupport::App(); }
    static void Click(ui::Dialog& d, int id) {
        // A missing or wrongly typed control ends this helper alone; the calling test carries on
        // and fails at its next check.
        auto* button = d.Item<QAbstractButton>(id);
        ASSERT_NE(button, nullptr) << id;
        QTest::mouseClick(button, Qt::LeftButton);
    }
};

enum class Act { Enter, Escape, CloseBox, ClickYes, ClickNo, ClickOk };

TEST_F(MessageDialogsTest, MessageBoxCodes) {
    struct Case {
        unsigned type;
        bool startTicked;
        bool userToggles;
        Act act;
        int expected;
    };
    // The tick box adds 1 to the code: yes gives 6 or 7, no 8 or 9, OK 4 or 5. Its state at the
    // end counts, so started ticked and toggled once gives 6 for yes. On type 1, Enter yields the
    // yes codes and Escape or the close box the no codes; the OK codes come from clicking OK.
    const Case cases[] = {
        {2, false, false, Act::Enter, 6},    {2, false, true, Act::Enter, 7},    {1, false, false, Act::Enter, 6},
        {1, true, false, Act::Enter, 7},     {2, false, false, Act::Escape, 8},  {2, true, false, Act::Escape, 9},
        {2, false, false, Act::CloseBox, 8}, {1, true, false, Act::CloseBox, 9}, {1, false, false, Act::ClickOk, 4},
        {1, false, true, Act::ClickOk, 5},   {2, true, true, Act::ClickYes, 6},  {2, false, false, Act::ClickNo, 8},
        {2, true, false, Act::ClickNo, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " ticked " << c.startTicked << " toggled "
                                        << c.userToggles << " act " << static_cast<int>(c.act));
        CdlgMessageBox box(c.type);
        box.SetMessage("Save the parameters?", "Parameters", c.startTicked);
        box.show();
        EXPECT_EQ(box.windowTitle(), QString("Parameters"));
        EXPECT_EQ(box.GetItemText(CdlgMessageBox::IDC_MESSAGE), "Save the parameters?");
        const bool yesNo = c.type == 2;
        EXPECT_EQ(box.IsItemVisible(CdlgMessageBox::IDC_YES), yesNo);
        EXPECT_EQ(box.IsItemVisible(CdlgMessageBox::IDC_NO), yesNo);
        EXPECT_EQ(box.IsItemVisible(CdlgMessageBox::IDC_OK), !yesNo);
        if (c.userToggles) Click(box, CdlgMessageBox::IDC_DONT_SHOW);
        switch (c.act) {
        case Act::Enter: QTest::keyClick(&box, Qt::Key_Return); break;
        case Act::Escape: QTest::keyClick(&box, Qt::Key_Escape); break;
        case Act::CloseBox: box.close(); break;
        case Act::ClickYes: Click(box, CdlgMessageBox::IDC_YES); break;
        case Act::ClickNo: Click(box, CdlgMessageBox::IDC_NO); break;
        case Act::ClickOk: Click(box, CdlgMessageBox::IDC_OK); break;
        }
        EXPECT_TRUE(box.HasEnded());
        EXPECT_EQ(box.Result(), c.expected);
        EXPECT_FALSE(box.isVisible());
    }
}

TEST_F(MessageDialogsTest, StrongEnablesYesOnlyWhileTicked) {
    CdlgMessageStrong strong("Firmware", "The drive will be erased.", "Keep the power on.", 2);
    strong.show();
    // The template height is converted from dialog units to pixels. The dialog opens at half of
    // that, with the details part cut off.
    const int fullHeight = strong.MapDialogRect(QRect(0, 0, 336, 151)).height();
    EXPECT_EQ(strong.height(), fullHeight / 2);
    ASSERT_NE(strong.MessageLabel(), nullptr);
    EXPECT_EQ(strong.GetItemText(CdlgMessageStrong::IDC_MESSAGE), "The drive will be erased.");
    EXPECT_TRUE(strong.MessageLabel()->font().bold());
    EXPECT_EQ(strong.GetItemText(CdlgMessageStrong::IDC_DETAILS), "Keep the power on.");
    EXPECT_FALSE(strong.IsItemEnabled(CdlgMessageStrong::IDC_YES));
    EXPECT_FALSE(strong.IsItemVisible(CdlgMessageStrong::IDC_OK));

    QTest::keyClick(&strong, Qt::Key_Return);  // the default Yes is disabled: nothing happens
    EXPECT_FALSE(strong.HasEnded());
    Click(strong, CdlgMessageStrong::IDC_CONFIRM);
    EXPECT_TRUE(strong.IsItemEnabled(CdlgMessageStrong::IDC_YES));
    Click(strong, CdlgMessageStrong::IDC_CONFIRM);
    EXPECT_FALSE(strong.IsItemEnabled(CdlgMessageStrong::IDC_YES));

    // The open height is expected to be twice the collapsed one, so an odd full height loses a
    // pixel: 151 would give 75 and then 150. The open button is disabled while the details show,
    // which keeps the height from doubling twice.
    const int half = strong.height();
    Click(strong, CdlgMessageStrong::IDC_DETAILS_OPEN);
    EXPECT_EQ(strong.height(), half * 2);
    EXPECT_FALSE(strong.IsItemEnabled(CdlgMessageStrong::IDC_DETAILS_OPEN));
    Click(strong, CdlgMessageStrong::IDC_DETAILS_CLOSE);
    EXPECT_EQ(strong.height(), half);
    EXPECT_TRUE(strong.IsItemEnabled(CdlgMessageStrong::IDC_DETAILS_OPEN));

    // The box was ticked and unticked above, so it has to be ticked again before Return can reach
    // the default button.
    Click(strong, CdlgMessageStrong::IDC_CONFIRM);
    QTest::keyClick(&strong, Qt::Key_Return);
    EXPECT_EQ(strong.Result(), 6);

    struct Case {
        int type;
        Act act;
        int expected;
    };
    // Escape and the close box end this dialog with IDCANCEL, unlike CdlgMessageBox, where they
    // count as no. Clicking No gives 8 in both.
    for (const Case& c : {Case{2, Act::ClickNo, 8}, Case{2, Act::Escape, IDCANCEL}, Case{2, Act::CloseBox, IDCANCEL},
                          Case{1, Act::ClickOk, 4}}) {
        CdlgMessageStrong other("Firmware", "Message", "", c.type);
        other.show();
        EXPECT_EQ(other.IsItemVisible(CdlgMessageStrong::IDC_CONFIRM), c.type == 2);
        if (c.act == Act::ClickNo) Click(other, CdlgMessageStrong::IDC_NO);
        if (c.act == Act::ClickOk) Click(other, CdlgMessageStrong::IDC_OK);
        if (c.act == Act::Escape) QTest::keyClick(&other, Qt::Key_Escape);
        if (c.act == Act::CloseBox) other.close();
        EXPECT_EQ(other.Result(), c.expected);
    }
}

TEST_F(MessageDialogsTest, DetailsOpensCollapsedAndToggles) {
    CdlgMessageDetails details("Write error", "Write error on 'MaxTorque'", "(-306): node busy", 2);
    details.show();
    // The collapsed dialog ends 8 pixels below the details button, so its height follows from the
    // button's place and not from a fixed number.
    const QRect button = details.GetItem(CdlgMessageDetails::IDC_DETAILS_BUTTON)->geometry();
    EXPECT_FALSE(details.IsExpanded());
    EXPECT_EQ(details.height(), button.y() + button.height() + 8);
    EXPECT_EQ(details.GetItemText(CdlgMessageDetails::IDC_DETAILS_BUTTON), "Details");
    EXPECT_EQ(details.windowTitle(), QString("Write error"));
    EXPECT_EQ(details.GetItemText(CdlgMessageDetails::IDC_DETAILS), "(-306): node busy");
    // Kept to show that opening and closing the details changes the height alone.
    const int width = details.width();

    Click(details, CdlgMessageDetails::IDC_DETAILS_BUTTON);
    EXPECT_TRUE(details.IsExpanded());
    EXPECT_EQ(details.height(), details.FullHeight());
    EXPECT_EQ(details.GetItemText(CdlgMessageDetails::IDC_DETAILS_BUTTON), "Close details");
    Click(details, CdlgMessageDetails::IDC_DETAILS_BUTTON);
    EXPECT_EQ(details.height(), details.CollapsedHeight());
    EXPECT_EQ(details.width(), width);

    QTest::keyClick(&details, Qt::Key_Return);
    EXPECT_EQ(details.Result(), IDOK);
    CdlgMessageDetails escaped("t", "m", "d", 0);
    escaped.show();
    QTest::keyClick(&escaped, Qt::Key_Escape);
    EXPECT_EQ(escaped.Result(), IDCANCEL);
}

TEST_F(MessageDialogsTest, MessageNBAnswersAndPictures) {
    struct Case {
        int id;
        int expected;
    };
    // The write-only button ends the dialog with 6 and not with its own control id. Each case
    // needs a new dialog, because a click ends it.
    for (const Case& c : {Case{IDOK, IDOK}, Case{CDlgMessageNB::IDC_WRITE_ONLY, 6}, Case{IDCANCEL, IDCANCEL}}) {
        CDlgMessageNB nb;
        nb.m_strMessage = "The motor changed.";
        nb.m_nIconKind = 48;
        nb.show();
        EXPECT_EQ(nb.windowTitle(), QString("Write"));
        EXPECT_EQ(nb.GetItemText(CDlgMessageNB::IDC_TEXT), "The motor changed.");
        Click(nb, c.id);
        EXPECT_EQ(nb.Result(), c.expected);
    }
    for (int kind : {16, 48, 64, 0}) {
        CDlgMessageNB nb;
        nb.m_nIconKind = kind;
        // Creating the dialog is enough to fill the picture, so it needn't be shown. Kind 0 leaves
        // the picture empty.
        nb.Create();
        const QLabel* picture = nb.Item<QLabel>(CDlgMessageNB::IDC_PICTURE);
        EXPECT_EQ(picture->pixmap().isNull(), kind == 0) << kind;
        if (kind) {
            EXPECT_EQ(picture->pixmap().size(), QSize(32, 32));
        }
    }
}

TEST_F(MessageDialogsTest, SafePlcHelpStaysOpen) {
    std::string topic;
    // The hooks are shared by all dialogs of the class. The second one holds a reference to the
    // local topic, so both must be reset before this test returns, or a later help click would
    // write to a dead string.
    CDlgMsgSafePlc::SetHelpHooks([] { return std::string("Servo.chm"); }, [&](const std::string& t) { topic = t; });
    CDlgMsgSafePlc safe(1, "Force command", "The drive is enabled.");
    safe.show();
    EXPECT_EQ(safe.GetItemText(CDlgMsgSafePlc::IDC_TITLE), "Force command");
    EXPECT_EQ(safe.GetItemText(CDlgMsgSafePlc::IDC_TEXT), "The drive is enabled.");
    Click(safe, CDlgMsgSafePlc::IDC_HELP_BUTTON);
    // The topic is the file name from the first hook, then "::/", the page and its anchor.
    EXPECT_EQ(topic, "Servo.chm::/ID_SEZ_SystemManager.html#ID_PAR_SafetyCondition");
    EXPECT_FALSE(safe.HasEnded());
    QTest::keyClick(&safe, Qt::Key_Escape);
    EXPECT_EQ(safe.Result(), IDCANCEL);
    CDlgMsgSafePlc::SetHelpHooks(nullptr, nullptr);
}

TEST_F(MessageDialogsTest, ProcessingWindowAbortAsksAndWorkerDrivesIt) {
    auto script = std::make_shared<platform::ScriptedPrompt>();
    platform::ScopedPromptHandler scoped(script);
    CDlgOp op("Export");
    op.CreateAndShow();
    EXPECT_EQ(op.windowTitle(), QString("Export... please wait"));
    EXPECT_EQ(op.GetItemText(CDlgOp::IDC_STATUS), "Processing...");
    EXPECT_EQ(op.GetProgressPos(CDlgOp::IDC_PROGRESS), 0);

    // The range has to take in 120, the position that the worker posts below.
    op.SetProgressRange(CDlgOp::IDC_PROGRESS, 0, 200);
    op.SetStatusText("Reading MaxTorque");
    // The handle is read on the GUI thread and copied into the worker, which therefore doesn't
    // touch the widget. The posted message is handled once this thread runs its event loop, hence
    // the wait after the join.
    const platform::WindowHandle handle = op.GetSafeHwnd();
    std::thread worker([handle] { platform::postMessage(handle, CDlgOp::WM_OP_PROGRESS, 120, 0); });
    worker.join();
    ASSERT_TRUE(testsupport::WaitFor([&] { return op.GetProgressPos(CDlgOp::IDC_PROGRESS) == 120; }));
    EXPECT_EQ(op.GetItemText(CDlgOp::IDC_STATUS), "Reading MaxTorque");

    // The answer has to be queued first, because the question is asked while the click is being
    // handled. No keeps the window open.
    script->answer(platform::IDNO);
    Click(op, IDCANCEL);
    EXPECT_TRUE(op.isVisible());
    // Fatal on purpose, since the first record is read next.
    ASSERT_EQ(script->count(), 1u);
    const platform::PromptRequest asked = script->records()[0].request;
    EXPECT_EQ(asked.text, "Abort all pending operations; confirm?");
    EXPECT_EQ(asked.caption, "Close");
    EXPECT_EQ(asked.flags, platform::MB_YESNO | platform::MB_ICONWARNING);

    // Escape takes the same path as the Cancel button: it asks, and yes closes the window with
    // IDCANCEL.
    script->answer(platform::IDYES);
    QTest::keyClick(&op, Qt::Key_Escape);
    EXPECT_FALSE(op.isVisible());
    EXPECT_EQ(op.Result(), IDCANCEL);

    CDlgOp closing("Download");
    closing.CreateAndShow();
    // A last argument of 1 closes the window with IDOK. No question is asked on this path, so the
    // prompt count stays at the two from the first window.
    platform::postMessage(closing.GetSafeHwnd(), CDlgOp::WM_OP_PROGRESS, 0, 1);
    ASSERT_TRUE(testsupport::WaitFor([&] { return !closing.isVisible(); }));
    EXPECT_EQ(closing.Result(), IDOK);
    EXPECT_EQ(script->count(), 2u);
}

}  // namespace
