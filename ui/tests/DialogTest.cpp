/*
 * Exercises Dialog, its controls and PropertySheet with real Qt widgets: notifications by id,
 * focus, help, timers, messages from worker threads, radio groups and the read state of combo
 * boxes. Most tests use TestPage, which is built from kTestItems and records the commands, spin
 * deltas, messages and OK or Cancel calls it receives. A test acts on a control and compares the
 * records, often clearing them first so that events from the setup do not count.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QTest>
#include <QTextEdit>
#include <QThread>
#include <QToolButton>
#include <atomic>
#include <thread>
#include <vector>

#include "ui/ComboReadState.h"
#include "ui/Dialog.h"
#include "ui/PropertySheet.h"
#include "ui/TabControl.h"
#include "ui/UpDown.h"
#include "testsupport/gui/GuiTest.h"

namespace {

using namespace ui;

constexpr int kEdit = 1076, kCombo = 1041, kCheck = 1050, kMulti = 528, kSpin = 1042;
// The worker test posts this number and the next two, 0x470 to 0x472.
constexpr UINT kWorkerMessage = WM_USER + 0x70;

// ItemMultiLine makes kMulti a QTextEdit while kEdit is a QLineEdit; the tests fetch them as those
// types.
const DialogItem kTestItems[] = {
    {kEdit, ItemKind::Edit, "", 10, 10, 60, 12},
    {kCombo, ItemKind::ComboBox, "", 10, 30, 60, 60},
    {kCheck, ItemKind::CheckBox, "Enable", 10, 50, 60, 10},
    {kMulti, ItemKind::Edit, "", 80, 10, 80, 40, ItemMultiLine},
    {kSpin, ItemKind::UpDown, "", 165, 10, 10, 14},
    {IDOK, ItemKind::DefPushButton, "OK", 80, 60, 40, 14},
    {IDCANCEL, ItemKind::PushButton, "Cancel", 125, 60, 40, 14},
};

// The defaulted comparison lets whole vectors of events be compared, order and number included.
struct Event {
    int id;
    int code;
    bool operator==(const Event&) const = default;
};

// Dialog that keeps a record of what reaches its handlers. OnMessage and OnTimer end here, while
// commands, OK and Cancel also go on to Dialog, so that its normal behaviour stays under test.
class TestPage : public Dialog {
public:
    TestPage() { CreateFromTemplate({100, "Test page", 180, 80, "MS Sans Serif", 8, true, kTestItems}); }

    std::vector<Event> commands;
    std::vector<int> deltas;
    int initCount = 0;
    int timerTicks = 0;
    std::vector<std::pair<UINT, bool>> messages;  // message, on the GUI thread
    int okCount = 0, cancelCount = 0;

protected:
    bool OnInitDialog() override {
        ++initCount;
        for (const char* text : {"Off", "On", "Auto"}) AddString(kCombo, text);
        // The data is 10 + index, so Off has 10, On 11 and Auto 12. Later tests use it to see that
        // data stays with its entry when others come and go.
        for (int i = 0; i < 3; ++i) SetItemData(kCombo, i, 10 + i);
        return true;
    }
    bool OnCommand(int id, int code) override {
        commands.push_back({id, code});
        return Dialog::OnCommand(id, code);
    }
    LRESULT OnNotify(NotifyHeader& header, bool& handled) override {
        if (header.code == UDN_DELTAPOS) {
            // The cast holds because hdr is the first member of NotifyUpDown and this code is sent
            // with that structure; another code may come with a bare header. The answer 0 accepts
            // the step.
            deltas.push_back(reinterpret_cast<NotifyUpDown&>(header).iDelta);
            return 0;
        }
        return Dialog::OnNotify(header, handled);
    }
    void OnTimer(uintptr_t id) override {
        if (id == 1235) ++timerTicks;
    }
    LRESULT OnMessage(UINT message, WPARAM, LPARAM) override {
        messages.push_back({message, QThread::currentThread() == qApp->thread()});
        // The non-zero answer is what the blocked sender in the worker test gets back.
        return 1;
    }
    void OnOK() override {
        ++okCount;
        Dialog::OnOK();
    }
    void OnCancel() override {
        ++cancelCount;
        Dialog::OnCancel();
    }
};

class DialogTest : public ::testing::Test {
protected:
    // Runs before the first test of the suite, since no widget may be built without an application
    // object.
    static void SetUpTestSuite() { testsupport::App(); }
    // Finds an event anywhere in the record, for tests in which other events may come before or
    // after it.
    bool Has(const TestPage& page, int id, int code) {
        for (const Event& e : page.commands)
            if (e.id == id && e.code == code) return true;
        return false;
    }
};

TEST_F(DialogTest, ProgramTextNotifiesEvenWhenUnchangedButProgramSelectionDoesNot) {
    TestPage page;
    page.Create();
    page.commands.clear();
    page.SetItemText(kEdit, "12");
    page.SetItemText(kEdit, "12");
    // QLineEdit emits textChanged only when the text differs, so the second event has to come from
    // the dialog layer.
    EXPECT_EQ(page.commands, (std::vector<Event>{{kEdit, EN_CHANGE}, {kEdit, EN_CHANGE}}));
    EXPECT_EQ(page.GetItemText(kEdit), "12");

    page.commands.clear();
    page.SetCurSel(kCombo, 2);
    page.CheckItem(kCheck, BST_CHECKED);
    // Unlike kEdit, the multi-line edit notifies nothing for text set by the program. Its CR LF
    // must also come back, although QTextEdit itself separates lines with a single newline.
    page.SetItemText(kMulti, "line 1\r\nline 2");
    EXPECT_TRUE(page.commands.empty());
    EXPECT_EQ(page.GetCurSel(kCombo), 2);
    EXPECT_EQ(page.GetItemData(kCombo, 2), 12);
    EXPECT_EQ(page.IsItemChecked(kCheck), BST_CHECKED);
    EXPECT_EQ(page.GetItemText(kMulti), "line 1\r\nline 2");
}

TEST_F(DialogTest, UserChangesNotify) {
    TestPage page;
    page.show();
    page.activateWindow();
    // Focus notifications depend on the window being active, so the test stops here if it does not
    // become so.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    page.commands.clear();

    page.SetFocusItem(kCombo);
    page.SetCurSel(kCombo, 0);
    // Down moves from Off at 0 to On at 1. This is the user's change and notifies, unlike the
    // SetCurSel just before.
    QTest::keyClick(page.Item<QComboBox>(kCombo), Qt::Key_Down);
    EXPECT_TRUE(Has(page, kCombo, CBN_SELCHANGE));
    EXPECT_EQ(page.GetCurSel(kCombo), 1);

    QTest::mouseClick(page.Item<QCheckBox>(kCheck), Qt::LeftButton);
    EXPECT_TRUE(Has(page, kCheck, BN_CLICKED));
    EXPECT_EQ(page.IsItemChecked(kCheck), BST_CHECKED);

    page.commands.clear();
    page.SetFocusItem(kEdit);
    QTest::keyClicks(page.Item<QLineEdit>(kEdit), "7");
    EXPECT_TRUE(Has(page, kEdit, EN_SETFOCUS));
    EXPECT_TRUE(Has(page, kEdit, EN_CHANGE));
    EXPECT_EQ(page.GetFocusItem(), kEdit);

    // Leaving the field notifies the kill-focus the range checks run on.
    page.SetFocusItem(kMulti);
    EXPECT_TRUE(Has(page, kEdit, EN_KILLFOCUS));
    page.commands.clear();
    // Typed text does notify in the multi-line edit, in contrast to text set by the program.
    QTest::keyClicks(page.Item<QTextEdit>(kMulti), "x");
    EXPECT_TRUE(Has(page, kMulti, EN_CHANGE));

    Dialog::DropFocus();
    // 0 means that no control of the dialog has the focus; the control that lost it is still
    // notified.
    EXPECT_EQ(page.GetFocusItem(), 0);
    EXPECT_TRUE(Has(page, kMulti, EN_KILLFOCUS));
}

// The steps build on each other: an insertion or deletion shifts the indexes that the lines after
// it expect.
TEST_F(DialogTest, ComboSearchAndDeletion) {
    TestPage page;
    page.Create();
    EXPECT_EQ(page.GetCurSel(kCombo), -1);                 // adding items selects nothing
    EXPECT_EQ(page.FindStringExact(kCombo, -1, "on"), 1);  // case-insensitive, whole text
    // Both Off and On begin with this letter, but neither is equal to it.
    EXPECT_EQ(page.FindStringExact(kCombo, -1, "O"), CB_ERR);
    // The search starts after index 1, passes Auto at 2 and comes round to Off at 0.
    EXPECT_EQ(page.FindStringExact(kCombo, 1, "Off"), 0);  // wraps past the end
    // Here a prefix is enough, again in either case, and the entry found becomes the selection.
    EXPECT_EQ(page.SelectString(kCombo, -1, "au"), 2);
    EXPECT_EQ(page.GetCurSel(kCombo), 2);
    // The new first entry pushes the selected Auto from 2 to 3, and the selection moves with it.
    EXPECT_EQ(page.InsertString(kCombo, 0, "read error"), 0);
    EXPECT_EQ(page.GetCurSel(kCombo), 3);
    // Removes the selected Auto, which leaves read error, Off and On with nothing selected.
    EXPECT_EQ(page.DeleteString(kCombo, 3), 3);
    EXPECT_EQ(page.GetCurSel(kCombo), -1);
    EXPECT_EQ(page.DeleteString(kCombo, 7), CB_ERR);
    // Off now stands at 1 behind the inserted entry and still carries its 10.
    EXPECT_EQ(page.GetItemData(kCombo, 1), 10);
}

TEST_F(DialogTest, EnterEscapeAndCloseBoxRouteThroughCommands) {
    // A result of 0 stands for a dialog that has not ended and must therefore still be visible.
    struct Case {
        const char* name;
        std::function<void(TestPage&)> act;
        int ok, cancel, result;
    };
    const Case cases[] = {
        {"enter gives the default button", [](TestPage& p) { QTest::keyClick(&p, Qt::Key_Return); }, 1, 0, IDOK},
        {"escape gives cancel", [](TestPage& p) { QTest::keyClick(&p, Qt::Key_Escape); }, 0, 1, IDCANCEL},
        {"close box gives cancel", [](TestPage& p) { p.close(); }, 0, 1, IDCANCEL},
        {"close box with cancel disabled does nothing",
         [](TestPage& p) {
             // Closing the window goes by way of the Cancel command, so a disabled Cancel button
             // keeps the window open.
             p.EnableItem(IDCANCEL, false);
             p.close();
         },
         0, 0, 0},
        {"enter with the default button disabled does nothing",
         [](TestPage& p) {
             p.EnableItem(IDOK, false);
             QTest::keyClick(&p, Qt::Key_Return);
         },
         0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new page for each case, because the counts and the result stay with a dialog that has
        // ended.
        TestPage page;
        page.show();
        c.act(page);
        EXPECT_EQ(page.okCount, c.ok);
        EXPECT_EQ(page.cancelCount, c.cancel);
        EXPECT_EQ(page.Result(), c.result);
        EXPECT_EQ(page.isVisible(), c.result == 0);
    }
}

// F1 asks the dialog for its help wherever the focus is; a dialog without help of its own hands it
// to the program's help command, one with its own answers alone; a page inside a sheet leaves it to
// the sheet. Shift+F1 is not a help request.
class HelpDialog : public TestPage {
public:
    int helps = 0;

protected:
    bool OnHelpInfo() override {
        ++helps;
        return true;
    }
};

TEST_F(DialogTest, F1AsksForTheDialogsHelp) {
    int commands = 0;
    // The command is static and holds a reference to a local of this test, so it has to be
    // replaced before the test returns.
    Dialog::SetHelpCommand([&commands] { ++commands; });
    struct Case {
        const char* name;
        int focus;  // control id, 0 for the dialog itself
        Qt::KeyboardModifiers modifiers;
        int expected;
    };
    const Case cases[] = {
        {"on the dialog", 0, Qt::NoModifier, 1},
        {"in an edit", kEdit, Qt::NoModifier, 1},
        {"in a combo", kCombo, Qt::NoModifier, 1},
        {"on a button", IDOK, Qt::NoModifier, 1},
        {"shift is what's this", kEdit, Qt::ShiftModifier, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        commands = 0;
        TestPage plain;
        HelpDialog own;
        // The casts give the braced list a single element type, as the two dialogs are of
        // different classes.
        for (TestPage* d : {static_cast<TestPage*>(&plain), static_cast<TestPage*>(&own)}) {
            d->show();
            QWidget* target = c.focus ? d->GetItem(c.focus) : d;
            // The key is sent straight to the target widget, so the focus need not be moved there
            // first.
            QTest::keyClick(target, Qt::Key_F1, c.modifiers);
            EXPECT_FALSE(d->HasEnded());
        }
        // Both dialogs received the key, yet the count is 1: HelpDialog returns true from
        // OnHelpInfo, which keeps the request from the program's command.
        EXPECT_EQ(commands, c.expected) << "the program's help, from the plain dialog only";
        EXPECT_EQ(own.helps, c.expected);
    }

    // A page inside a sheet: the sheet answers.
    class HelpPage : public PropertyPage {
    public:
        HelpPage() : PropertyPage("Motor") { CreateControl(ItemKind::Edit, kEdit); }
        int helps = 0;

    protected:
        bool OnHelpInfo() override {
            ++helps;
            return true;
        }
    };
    commands = 0;
    HelpPage page;
    // Declared after the page, so the sheet is destroyed first and its destructor releases the
    // page, which lives on the stack and must not be deleted by Qt.
    PropertySheet sheet("Drive setup");
    sheet.AddPage(&page);
    sheet.show();
    QTest::keyClick(page.GetItem(kEdit), Qt::Key_F1);
    // The page would answer if it were asked, but the request goes to the sheet, which has no help
    // of its own and so hands it to the command.
    EXPECT_EQ(page.helps, 0);
    EXPECT_EQ(commands, 1);

    // Without a help command F1 does nothing.
    Dialog::SetHelpCommand(nullptr);
    TestPage plain;
    plain.show();
    QTest::keyClick(&plain, Qt::Key_F1);
    EXPECT_FALSE(plain.HasEnded());
    EXPECT_EQ(commands, 1);
}

TEST_F(DialogTest, WorkerMessagesAndTimersArriveOnTheGuiThread) {
    TestPage page;
    page.Create();
    // The worker is given the handle and not a pointer to the page, so it never touches the widget
    // from its own thread.
    const platform::WindowHandle handle = page.GetSafeHwnd();
    std::thread worker([handle]() {
        for (int i = 0; i < 3; ++i) platform::postMessage(handle, kWorkerMessage + i, 0, 0);
    });
    // The join returns although this thread is not running its event loop, which shows that a post
    // does not wait for delivery.
    worker.join();
    ASSERT_TRUE(testsupport::WaitFor([&]() { return page.messages.size() == 3; }));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(page.messages[i].first, kWorkerMessage + i);
        EXPECT_TRUE(page.messages[i].second);
    }

    // A send from a worker blocks it until the GUI thread has answered.
    std::atomic<LRESULT> answer{0};
    // Must not be joined at once: the sender waits for this thread to answer, which happens while
    // WaitFor runs the event loop, so an early join would deadlock.
    std::thread sender([&]() { answer = platform::sendMessage(handle, WM_APP + 2, 0, 0); });
    EXPECT_TRUE(testsupport::WaitFor([&]() { return answer.load() == 1; }));
    sender.join();
    EXPECT_TRUE(page.messages.back().second);

    ASSERT_TRUE(page.SetTimer(1235, 20));
    ASSERT_TRUE(testsupport::WaitFor([&]() { return page.timerTicks >= 3; }));
    EXPECT_TRUE(page.KillTimer(1235));
    const int ticks = page.timerTicks;
    // 80 ms would hold four periods of the 20 ms timer, so one that was still running would show
    // in the count.
    QTest::qWait(80);
    EXPECT_EQ(page.timerTicks, ticks);
    EXPECT_EQ(Dialog::FromHandle(handle), &page);
}

TEST_F(DialogTest, MessagesToADialogThatIsGoneAreDropped) {
    // Made on the heap so that the test can destroy it while a message is still queued.
    auto* page = new TestPage;
    page->Create();
    const platform::WindowHandle handle = page->GetSafeHwnd();
    ASSERT_TRUE(page->SetTimer(1235, 5));
    std::thread worker([handle] { platform::postMessage(handle, kWorkerMessage, 0, 0); });
    // After the join the message is certainly posted, and as no event loop has run since, it is
    // still undelivered when the page is deleted.
    worker.join();
    delete page;
    QTest::qWait(30);  // the queued message and the timer find nothing
    EXPECT_EQ(Dialog::FromHandle(handle), nullptr);
    EXPECT_FALSE(platform::postMessage(handle, kWorkerMessage, 0, 0));
}

TEST_F(DialogTest, SpinReportsDeltas) {
    TestPage page;
    page.Create();
    auto* spin = page.Item<UpDown>(kSpin);
    ASSERT_NE(spin, nullptr);
    QTest::mouseClick(spin->UpButton(), Qt::LeftButton);
    QTest::mouseClick(spin->DownButton(), Qt::LeftButton);
    // The arrow buttons repeat while held down, but these clicks are too short for that and give
    // one delta each.
    EXPECT_EQ(page.deltas, (std::vector<int>{-1, 1}));
}

TEST_F(DialogTest, DialogUnitsFollowTheFont) {
    TestPage page;
    const QSize base = page.DialogBaseUnits();
    EXPECT_GT(base.width(), 3);
    EXPECT_GT(base.height(), 8);
    // A base unit is 4 dialog units wide and 8 high, so (4, 8) maps to one base unit each way, and
    // 40 by 16 gives ten widths and two heights.
    const QRect r = page.MapDialogRect(QRect(4, 8, 40, 16));
    EXPECT_EQ(r.topLeft(), QPoint(base.width(), base.height()));
    EXPECT_EQ(r.size(), QSize(base.width() * 10, base.height() * 2));
    // 180 by 80 is the size TestPage gives in its template.
    EXPECT_EQ(page.size(), page.MapDialogRect(QRect(0, 0, 180, 80)).size());
}

// The modal hook answers DoModal without a modal loop, after the dialog's initialisation.
TEST_F(DialogTest, ModalHookAnswersDoModal) {
    // 42 comes back only if the dialog is already created when the hook runs; otherwise DoModal
    // would return -1.
    Dialog::SetModalHook([](Dialog& d) { return d.IsCreated() ? 42 : -1; });
    TestPage page;
    EXPECT_EQ(page.DoModal(), 42);
    EXPECT_EQ(page.initCount, 1);
    // The hook is static and would otherwise answer DoModal in later tests.
    Dialog::SetModalHook(nullptr);
}

// Page whose permission to be left is set by the test, and which counts how often it is made
// active.
class Page : public PropertyPage {
public:
    explicit Page(const std::string& title) : PropertyPage(title) {}
    bool allowLeave = true;
    int activations = 0;
    bool OnSetActive() override {
        ++activations;
        return true;
    }
    bool OnKillActive() override { return allowLeave; }
};

TEST_F(DialogTest, SheetAsksThePageBeforeLeavingIt) {
    Page a("Motor"), b("Limits");
    PropertySheet sheet("Drive setup");
    sheet.AddPage(&a);
    sheet.AddPage(&b);
    sheet.show();
    // Adding the page did not activate it; the first show did, and once.
    EXPECT_EQ(a.activations, 1);
    TabControl* tabs = sheet.GetTabControl();
    ASSERT_EQ(tabs->GetItemCount(), 2);

    a.allowLeave = false;
    // Page a refuses in OnKillActive, so the sheet answers TCN_SELCHANGING with 1 and the tab bar
    // keeps its selection.
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->GetItemRect(1).center());
    EXPECT_EQ(sheet.GetActiveIndex(), 0);
    EXPECT_EQ(tabs->GetCurSel(), 0);

    a.allowLeave = true;
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->GetItemRect(1).center());
    EXPECT_EQ(sheet.GetActiveIndex(), 1);
    EXPECT_EQ(b.activations, 1);
    EXPECT_TRUE(b.isVisible());
    EXPECT_FALSE(a.isVisible());

    // A programmatic tab selection does not notify: the page stays.
    tabs->SetCurSel(0);
    // The bar now stands on tab 0 while page 1 is still the active one.
    EXPECT_EQ(sheet.GetActiveIndex(), 1);
    // The sheet compares with its own active index, 1, and not with the tab bar, so this is a real
    // change and activates page a a second time.
    EXPECT_TRUE(sheet.SetActivePage(0));
    EXPECT_EQ(a.activations, 2);
}

// Two rows of LOW/HIGH radio buttons: each row is its own group, as the system's template runs are.
const DialogItem kRadioItems[] = {
    {1630, ItemKind::RadioButton, "LOW", 10, 10, 30, 10, ItemGroup},
    {1650, ItemKind::RadioButton, "HIGH", 50, 10, 30, 10},
    {1631, ItemKind::RadioButton, "LOW", 10, 25, 30, 10, ItemGroup},
    {1651, ItemKind::RadioButton, "HIGH", 50, 25, 30, 10},
    {532, ItemKind::CheckBox, "", 90, 10, 10, 10},
    {1632, ItemKind::RadioButton, "LOW", 10, 40, 30, 10},
    {1652, ItemKind::RadioButton, "HIGH", 50, 40, 30, 10},
};

// The third row carries no ItemGroup flag. The check box before it ends the run of radio buttons,
// which is enough to give that row a group of its own.
TEST_F(DialogTest, RadioButtonsFormGroupsByRuns) {
    struct Radios : Dialog {
        Radios() { CreateFromTemplate({930, "I/O settings", 120, 60, "MS Sans Serif", 8, true, kRadioItems}); }
    } d;
    d.show();
    // Each call names a single button as its whole range, so if two rows shared a group, checking
    // the later one would clear the earlier.
    for (int row = 0; row < 3; ++row) d.CheckRadioButton(1630 + row, 1630 + row, 1630 + row);
    for (int row = 0; row < 3; ++row) EXPECT_EQ(d.IsItemChecked(1630 + row), BST_CHECKED) << row;
    // HIGH of the second row may clear only LOW of the same row; the first and third rows keep
    // theirs.
    QTest::mouseClick(d.Item<QAbstractButton>(1651), Qt::LeftButton);
    EXPECT_EQ(d.IsItemChecked(1651), BST_CHECKED);
    EXPECT_EQ(d.IsItemChecked(1631), BST_UNCHECKED);
    EXPECT_EQ(d.IsItemChecked(1630), BST_CHECKED);
    EXPECT_EQ(d.IsItemChecked(1632), BST_CHECKED);
    // The program may clear a checked radio button of an exclusive group.
    d.CheckItem(1630, BST_UNCHECKED);
    // A QAbstractButton ignores setChecked(false) on the checked member of an exclusive group, so
    // this tests that the dialog gets past that and leaves the row with none checked.
    EXPECT_EQ(d.IsItemChecked(1630), BST_UNCHECKED);
    EXPECT_EQ(d.IsItemChecked(1650), BST_UNCHECKED);
}

// A page built with a layout gets the same controls and notifications by id.
TEST_F(DialogTest, LayoutPageControlsNotifyByIdToo) {
    struct LayoutPage : Dialog {
        std::vector<Event> commands;
        LayoutPage() {
            auto* form = new QFormLayout(this);
            form->addRow("Debounce time:", CreateControl(ItemKind::Edit, 517));
            form->addRow("Updated on:", CreateControl(ItemKind::ComboBox, 1670));
            form->addRow(CreateControl(ItemKind::RadioButton, 1630, "LOW"),
                         CreateControl(ItemKind::RadioButton, 1650, "HIGH"));
            form->addRow(CreateControl(ItemKind::RadioButton, 1631, "LOW"),
                         CreateControl(ItemKind::RadioButton, 1651, "HIGH"));
            // By default Qt treats the radio buttons of one parent as a single exclusive set, so a
            // page without a template states its rows by id.
            SetRadioGroup({1630, 1650});
            SetRadioGroup({1631, 1651});
        }
        bool OnCommand(int id, int code) override {
            commands.push_back({id, code});
            return Dialog::OnCommand(id, code);
        }
    } page;
    page.show();
    // The clicks below go to positions inside the controls, so the layout has to have placed them
    // first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    page.commands.clear();
    page.SetItemText(517, "0.200");
    EXPECT_EQ(page.commands, (std::vector<Event>{{517, EN_CHANGE}}));
    page.AddString(1670, "Time");
    page.SetCurSel(1670, 0);
    // Still the one event from the edit: neither the added entry nor its selection by the program
    // notified.
    EXPECT_EQ(page.commands.size(), 1u);
    EXPECT_EQ(page.GetItemText(1670), "Time");
    // Radio buttons answer clicks on their indicator and caption only, near their left edge.
    auto click = [&](int id) { QTest::mouseClick(page.Item<QAbstractButton>(id), Qt::LeftButton, {}, QPoint(6, 10)); };
    click(1630);
    click(1651);
    EXPECT_EQ(page.IsItemChecked(1630), BST_CHECKED);
    EXPECT_EQ(page.IsItemChecked(1651), BST_CHECKED);
    // 1650 shares its group with 1630 alone, so that button is cleared and the other row is
    // untouched.
    click(1650);
    EXPECT_EQ(page.IsItemChecked(1630), BST_UNCHECKED);
    EXPECT_EQ(page.commands.back(), (Event{1650, BN_CLICKED}));
}

// The order of post, focus and delivery matters here: the page posts its drop on becoming active,
// the field takes the focus afterwards, and the drop removes it once the event loop runs.
TEST_F(DialogTest, FocusDropPageLosesTheFocusWhenItBecomesActive) {
    Page a("Control mode"), b("Captures");
    auto* field = new QLineEdit(&a);
    a.RegisterItem(1076, field);
    a.SetFocusDrop(true);
    PropertySheet sheet("Drive setup");
    sheet.AddPage(&a);
    sheet.AddPage(&b);
    sheet.show();
    sheet.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    // Lets the drop posted when the sheet was shown arrive now, before the steps that set the
    // focus.
    QCoreApplication::processEvents();
    ASSERT_TRUE(sheet.SetActivePage(1));
    ASSERT_TRUE(sheet.SetActivePage(0));
    a.SetFocusItem(1076);
    // The drop from the last activation is still waiting for the event loop, so the field can hold
    // the focus at this point.
    ASSERT_EQ(a.GetFocusItem(), 1076);
    // Becoming active again posts the drop; the focused field loses the focus when it arrives.
    ASSERT_TRUE(sheet.SetActivePage(1));
    ASSERT_TRUE(sheet.SetActivePage(0));
    a.SetFocusItem(1076);
    // WaitFor runs the event loop, which delivers the drop to the page; 0 then means that the
    // field has lost the focus.
    EXPECT_TRUE(testsupport::WaitFor([&] { return a.GetFocusItem() == 0; }));
    b.SetFocusDrop(false);
}

}  // namespace

namespace {

// Reads the whole list in order, so that a comparison also catches an entry that is extra, missing
// or misplaced.
std::vector<std::string> ComboEntries(const ui::Dialog& page, int id) {
    std::vector<std::string> entries;
    for (int i = 0; i < page.GetCount(id); ++i) entries.push_back(page.GetLBText(id, i));
    return entries;
}

// The pseudo-entry goes after the three real ones, hence index 3, and is selected. The next state
// replaces it, while kComboValueShown, or a number such as 7, removes it and leaves nothing
// selected.
TEST_F(DialogTest, ComboReadStateShowsAtMostOnePseudoEntryAndNeverCountsAsAnEdit) {
    struct Case {
        std::vector<int> states;  // applied in turn
        std::vector<std::string> entries;
        int selected;
    };
    const Case cases[] = {
        {{ui::kComboReadError}, {"Off", "On", "Auto", "read error"}, 3},
        {{ui::kComboNonexistent}, {"Off", "On", "Auto", "nonexistent"}, 3},
        {{ui::kComboNotRead}, {"Off", "On", "Auto", ""}, 3},
        {{ui::kComboReadError, ui::kComboNonexistent, ui::kComboNotRead}, {"Off", "On", "Auto", ""}, 3},
        {{ui::kComboNonexistent, ui::kComboValueShown}, {"Off", "On", "Auto"}, -1},
        {{ui::kComboReadError, 7}, {"Off", "On", "Auto"}, -1},
    };
    for (const Case& c : cases) {
        TestPage page;
        page.Create();
        // Filling the combo and creating the page are not under test, so the record starts empty
        // before the states are applied.
        page.commands.clear();
        for (int state : c.states) ui::SetComboReadState(page, kCombo, state);
        EXPECT_EQ(ComboEntries(page, kCombo), c.entries);
        EXPECT_EQ(page.GetCurSel(kCombo), c.selected);
        if (c.selected >= 0) {
            // Data of -1 tells the pseudo-entry from the real ones, which carry 10 to 12.
            EXPECT_EQ(page.GetItemData(kCombo, c.selected), -1);
        }
        EXPECT_EQ(page.GetItemData(kCombo, 2), 12) << "a real entry lost its data";
        EXPECT_TRUE(page.commands.empty());
    }
}

TEST_F(DialogTest, ComboReadStateRemovesPseudoEntriesWhateverTheirCase) {
    TestPage page;
    page.Create();
    // The capitals differ from those of the entry SetComboReadState adds, so it is removed only if
    // the comparison ignores case.
    page.AddString(kCombo, "Read Error");
    ui::SetComboReadState(page, kCombo, ui::kComboValueShown);
    EXPECT_EQ(ComboEntries(page, kCombo), (std::vector<std::string>{"Off", "On", "Auto"}));
}

}  // namespace
