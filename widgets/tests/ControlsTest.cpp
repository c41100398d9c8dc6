/*
 * Checks a tab control that can disable tabs, a resizer that moves child controls by anchor bits,
 * and coloured text controls laid over the placeholders of a dialog template. The tab tests send
 * real clicks and keys, then compare the selection with the notification codes the host dialog has
 * collected. The resizer tests compare rectangles worked out from the change in client size, and
 * the colour tests render a control and read one pixel back.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolTip>
#include <QHelpEvent>

#include "widgets/ColorControls.h"
#include "widgets/DlgItemResizer.h"
#include "widgets/TabCtrlWithDisable.h"
#include "ui/PropertySheet.h"
#include "testsupport/gui/GuiTest.h"

namespace {

using namespace widgets;
using namespace ui;

constexpr int kTabId = 1000;

const DialogItem kTabItems[] = {{kTabId, ItemKind::Tab, "", 5, 5, 200, 14}};

// Owner of the tab control: it logs each of that control's notifications in codes, before
// answering, so a refused change still leaves TCN_SELCHANGING there. What a non-zero
// changingAnswer does depends on who asked, a click or SetActiveTab.
class TabHost : public Dialog {
public:
    TabHost() { CreateFromTemplate({0, "Tabs", 220, 40, "MS Sans Serif", 8, true, kTabItems}); }
    LRESULT changingAnswer = 0;
    std::vector<int> codes;

protected:
    LRESULT OnNotify(NotifyHeader& header, bool& handled) override {
        if (header.idFrom != kTabId) return Dialog::OnNotify(header, handled);
        codes.push_back(header.code);
        return header.code == TCN_SELCHANGING ? changingAnswer : 0;
    }
};

class ControlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testsupport::App(); }

    // A host whose tab control 1000 (four tabs) has been taken over by `tabs`.
    static void Attach(TabHost& host, CDisableTab& tabs) {
        // The pointer has to be fetched and the tabs inserted before the takeover, because
        // afterwards the id resolves to tabs. The four items are expected to survive the change.
        auto* original = host.Item<TabControl>(kTabId);
        for (const char* text : {"Motor", "Limits", "Homing", "Errors"})
            original->InsertItem(original->GetItemCount(), text);
        ASSERT_TRUE(tabs.SubclassDlgItem(kTabId, &host));
        host.show();
    }
    static void ClickTab(TabControl& tabs, int index) {
        QTest::mouseClick(&tabs, Qt::LeftButton, {}, tabs.GetItemRect(index).center());
    }
};

TEST_F(ControlsTest, OnlyTheEnabledTabCanBeReached) {
    TabHost host;
    CDisableTab tabs;
    Attach(host, tabs);
    EXPECT_EQ(host.GetItem(kTabId), &tabs);
    EXPECT_EQ(tabs.GetItemCount(), 4);
    EXPECT_TRUE(tabs.IsOwnerDraw());

    tabs.SetCurSel(2);
    tabs.EnableOnlyTab(2);
    host.codes.clear();
    QTest::keyClick(&tabs, Qt::Key_Right);  // nothing enabled to the right: swallowed
    EXPECT_EQ(tabs.GetCurSel(), 2);
    ClickTab(tabs, 1);
    EXPECT_EQ(tabs.GetCurSel(), 2);
    EXPECT_TRUE(host.codes.empty());

    // This leaves the selection on tab 3, which is disabled, so the Left key has an enabled tab to
    // find: 2. That move comes from the user and sends both codes, the question before the report.
    tabs.SetCurSel(3);  // programmatic: no notification
    EXPECT_TRUE(host.codes.empty());
    QTest::keyClick(&tabs, Qt::Key_Left);
    EXPECT_EQ(tabs.GetCurSel(), 2);
    EXPECT_EQ(host.codes, (std::vector<int>{TCN_SELCHANGING, TCN_SELCHANGE}));

    tabs.EnableOnlyTab(-1);
    ClickTab(tabs, 0);
    EXPECT_EQ(tabs.GetCurSel(), 0);
    // The dialog refuses a click with any non-zero answer.
    host.changingAnswer = 1;
    ClickTab(tabs, 1);
    EXPECT_EQ(tabs.GetCurSel(), 0);
}

// The answer of 1 that blocks a mouse click lets SetActiveTab through; it takes a negative answer
// to stop it. A refused call returns false and leaves the selection at 1.
TEST_F(ControlsTest, SetActiveTabHonoursOnlyANegativeAnswer) {
    TabHost host;
    CDisableTab tabs;
    Attach(host, tabs);
    host.changingAnswer = 1;
    EXPECT_TRUE(tabs.SetActiveTab(1));
    EXPECT_EQ(tabs.GetCurSel(), 1);
    host.changingAnswer = -1;
    EXPECT_FALSE(tabs.SetActiveTab(3));
    EXPECT_EQ(tabs.GetCurSel(), 1);
}

TEST_F(ControlsTest, EnableFlagsAndSearch) {
    TabHost host;
    CDisableTab tabs;
    Attach(host, tabs);
    // Index 25 matches none of the tabs 0 to 19, so all of those end up disabled. Outside that
    // range, here 20 and -1, IsTabEnabled answers true and so can't serve as a range check.
    tabs.EnableOnlyTab(25);
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(tabs.IsTabEnabled(i)) << i;
    EXPECT_TRUE(tabs.IsTabEnabled(20));
    EXPECT_TRUE(tabs.IsTabEnabled(-1));

    tabs.EnableOnlyTab(3);
    // The search starts after the given index, and true lets it wrap past the last tab. The
    // starting tab isn't a candidate: with 3 the sole enabled tab, a wrapping search from 3 gives
    // -1. Starting at -1 makes tab 0 the first one examined.
    EXPECT_EQ(tabs.NextEnabledTab(3, true), -1);
    EXPECT_EQ(tabs.NextEnabledTab(-1, false), 3);
    EXPECT_EQ(tabs.NextEnabledTab(0, false), 3);
    EXPECT_EQ(tabs.PrevEnabledTab(3), -1);
    tabs.EnableOnlyTab(1);
    EXPECT_EQ(tabs.NextEnabledTab(2, false), -1);
    EXPECT_EQ(tabs.NextEnabledTab(2, true), 1);
    EXPECT_EQ(tabs.PrevEnabledTab(3), 1);
}

TEST_F(ControlsTest, TakingOverWithTabZeroDisabledMovesToTheNextEnabledTab) {
    TabHost host;
    CDisableTab tabs;
    // The flag is set while tabs has no window yet and must last until the takeover, which then
    // moves the selection off tab 0.
    tabs.EnableTab(0, false);
    Attach(host, tabs);
    EXPECT_EQ(tabs.GetCurSel(), 1);
}

class Page : public PropertyPage {
public:
    using PropertyPage::PropertyPage;
};

// A page in edit mode keeps its sheet on its own tab; leaving edit mode frees the others.
TEST_F(ControlsTest, SheetTabControlTakenOverLocksOtherPages) {
    Page a("Analog input"), b("Control mode"), c("Captures");
    PropertySheet sheet("Drive setup");
    CDisableTab tabs;
    // Taken over before pages are added, so the sheet fills the replacement control and its page
    // switching obeys the enable flags.
    ASSERT_TRUE(tabs.SubclassDlgItem(PropertySheet::kTabControlId, &sheet));
    sheet.AddPage(&a);
    sheet.AddPage(&b);
    sheet.AddPage(&c);
    sheet.show();
    EXPECT_EQ(sheet.GetTabControl(), &tabs);
    tabs.EnableOnlyTab(sheet.GetActiveIndex());
    ClickTab(tabs, 2);
    EXPECT_EQ(sheet.GetActiveIndex(), 0);
    EXPECT_TRUE(a.isVisible());
    tabs.EnableOnlyTab(-1);
    ClickTab(tabs, 2);
    EXPECT_EQ(sheet.GetActiveIndex(), 2);
    EXPECT_TRUE(c.isVisible());
}

TEST_F(ControlsTest, ResizerPlacesByAnchors) {
    // The control's rectangle and the parent's client size at registration. Placement uses the
    // difference between regClient and the new client size. Bits 1 and 2 act on the horizontal
    // axis, 4 and 8 on the vertical; both bits of an axis stretch the control.
    const QRect reg(10, 10, 50, 20);
    const QSize regClient(200, 100);
    struct Case {
        unsigned anchors;
        QSize client;
        QRect expected;
    };
    // Traced for anchors 11 at 300 x 140, which is 100 wider and 40 taller: bits 1 and 2 widen 50
    // to 150, and bit 8 alone shifts y from 10 to 50. For anchors 15 at 20 x 10 the change is -180
    // and -90, so the size becomes -130 by -70.
    const Case cases[] = {
        {3, {300, 100}, {10, 10, 150, 20}},  // stretched horizontally
        {2, {300, 100}, {110, 10, 50, 20}},  // follows the right edge
        {1, {300, 100}, {10, 10, 50, 20}},
        {12, {200, 160}, {10, 10, 50, 80}},  // stretched vertically
        {8, {200, 160}, {10, 70, 50, 20}},
        {10, {100, 50}, {-90, -40, 50, 20}},  // shrunk: moves past its registered place
        {11, {300, 140}, {10, 50, 150, 20}},  // along the bottom
        {15, {20, 10}, {10, 10, -130, -70}},  // stretched below zero: nothing is clamped
        {6, {300, 100}, {110, 10, 50, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.anchors);
        EXPECT_EQ(CDlgItemResizer::Place(c.anchors, reg, reg, regClient, c.client), c.expected);
    }
    // Neither bit of an axis keeps the current position and size on it.
    EXPECT_EQ(CDlgItemResizer::Place(1, reg, QRect(10, 33, 50, 7), regClient, {300, 100}), QRect(10, 33, 50, 7));
}

TEST_F(ControlsTest, ResizerMovesHidesAndShowsControls) {
    QWidget parent;
    parent.resize(200, 100);
    QLabel fixed(&parent), corner(&parent), grid(&parent), outside(&parent);
    fixed.setGeometry(5, 5, 20, 10);
    corner.setGeometry(140, 70, 50, 20);
    grid.setGeometry(10, 20, 180, 40);
    outside.setGeometry(150, 5, 40, 10);
    parent.show();
    CDlgItemResizer resizer;
    // Anchors of 0 register nothing: the registered size stays 0 x 0 and the label keeps its
    // place. The parent's size is recorded once a control with anchors is added.
    resizer.AddItem(&fixed, 0);
    resizer.Resize(&parent);  // nothing registered yet
    EXPECT_EQ(resizer.RegisteredSize(), QSize(0, 0));
    resizer.AddItem(&corner, CDlgItemResizer::kRight | CDlgItemResizer::kBottom);
    resizer.AddItem(&grid, 15);
    resizer.AddItem(&outside, CDlgItemResizer::kLeft | CDlgItemResizer::kTop | CDlgItemResizer::kHideOutside);
    EXPECT_EQ(resizer.RegisteredSize(), QSize(200, 100));

    parent.resize(300, 150);
    resizer.Resize(&parent);
    EXPECT_EQ(fixed.geometry(), QRect(5, 5, 20, 10));
    EXPECT_EQ(corner.geometry(), QRect(240, 120, 50, 20));
    EXPECT_EQ(grid.geometry(), QRect(10, 20, 280, 90));
    EXPECT_TRUE(outside.isVisible());

    // The control starts at x 150 and is 40 wide, so it reaches to 190: a width of 170 hides it
    // and 260 brings it back.
    parent.resize(170, 100);
    resizer.Resize(&parent);
    EXPECT_FALSE(outside.isVisible());  // would reach past the right edge
    parent.resize(260, 100);
    resizer.Resize(&parent);
    EXPECT_TRUE(outside.isVisible());
    outside.hide();  // hidden by its owner: the next resize in which it fits shows it again
    resizer.Resize(&parent);
    EXPECT_TRUE(outside.isVisible());

    // A minimized parent is skipped, so corner keeps its place from the 260-wide layout, 140 + 60
    // = 200, instead of following the 40 x 30 size.
    parent.setWindowState(Qt::WindowMinimized);
    parent.resize(40, 30);
    resizer.Resize(&parent);
    EXPECT_EQ(corner.geometry(), QRect(200, 70, 50, 20));
    parent.setWindowState(Qt::WindowNoState);
    parent.resize(200, 100);
    resizer.Resize(&parent);
    EXPECT_EQ(corner.geometry(), QRect(140, 70, 50, 20));
    EXPECT_EQ(grid.geometry(), QRect(10, 20, 180, 40));
}

const DialogItem kHeaderItems[] = {
    {506, ItemKind::Static, "", 10, 10, 80, 12},
    {663, ItemKind::Static, "", 10, 30, 80, 12},
    {507, ItemKind::Static, "", 10, 50, 80, 4},
};

class Header : public Dialog {
public:
    Header() { CreateFromTemplate({0, "Header", 120, 60, "MS Sans Serif", 8, true, kHeaderItems}); }
};

TEST_F(ControlsTest, EditColorShowsTheWholeTextOnlyWhenItOverflows) {
    Header header;
    // Fetched before the control is created, because item 506 resolves to the new frame
    // afterwards.
    QWidget* placeholder = header.GetItem(506);
    const QRect placeholderRect = placeholder->geometry();
    CEditColor field;
    ASSERT_TRUE(field.CreateAtDlgItem(&header, 506));
    header.show();
    EXPECT_TRUE(placeholder->isHidden());
    EXPECT_EQ(header.GetItem(506), &field.Frame());
    EXPECT_EQ(header.GetItem(1740), &field);
    EXPECT_EQ(field.Frame().geometry(), placeholderRect);
    EXPECT_EQ(field.FrameSize(), placeholderRect.size());

    const std::string text = "Motor 120 V / 3000 rpm";
    // The limit is the exact text width: at advance pixels the text fits, at advance - 1 it
    // overflows. The text is set after each resize, so neither check relies on a resize alone to
    // measure again.
    const int advance = QFontMetrics(field.font()).horizontalAdvance(QString::fromStdString(text));
    field.resize(advance, field.height());
    header.SetItemText(1740, text);
    EXPECT_FALSE(field.IsOverflowing());
    EXPECT_TRUE(field.ToolTipAt(QPoint(5, 5)).isEmpty());

    field.resize(advance - 1, field.height());
    header.SetItemText(1740, text);
    EXPECT_TRUE(field.IsOverflowing());
    EXPECT_EQ(field.ToolTipAt(QPoint(5, 5)).toStdString(), text);
    EXPECT_TRUE(field.ToolTipAt(QPoint(0, 5)).isEmpty());  // the outermost column
    EXPECT_TRUE(field.ToolTipAt(QPoint(5, 0)).isEmpty());  // the outermost row

    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), field.mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(&field, &help);
    EXPECT_EQ(QToolTip::text().toStdString(), text);
    QToolTip::hideText();

    // A font taller than the frame: the edit fills the frame from its top border down.
    CEditColor tall;
    // The font goes on the frame before creation, so that the layout made there already reckons
    // with it.
    QFont big = tall.Frame().font();
    big.setPixelSize(40);
    tall.Frame().setFont(big);
    ASSERT_TRUE(tall.CreateAtDlgItem(&header, 507));
    const QRect frame = tall.Frame().geometry();
    const int border = (frame.height() - tall.Frame().contentsRect().height()) / 2;
    EXPECT_EQ(tall.geometry().top(), frame.top() + border);
    EXPECT_EQ(tall.geometry().bottom(), frame.bottom());

    field.SetWindowPos(40, 60);
    EXPECT_EQ(field.pos(), QPoint(40, 60));
    EXPECT_EQ(field.Frame().geometry().topLeft(),
              QPoint(40, 60) - (field.geometry().topLeft() - field.Frame().geometry().topLeft()));
}

// Renders the widget and samples two thirds across and one pixel below the middle, such as (40, 9)
// in a 60 x 16 image.
QColor centrePixel(QWidget& w) {
    const QImage image = w.grab().toImage();
    return image.pixelColor(2 * image.width() / 3, image.height() / 2 + 1);
}

TEST_F(ControlsTest, ColoursApplyWhileEnabledExceptTheLabelKeepsThem) {
    Header header;
    CStaticColor value;
    ASSERT_TRUE(value.CreateAtDlgItem(&header, 663, RGB(0, 255, 0), RGB(0, 0, 0)));
    CStaticColor top;
    ASSERT_TRUE(top.CreateAtTop(&header, 506, 40));
    EXPECT_EQ(top.geometry().top(), 40);
    EXPECT_EQ(top.m_crTextColor, RGB(0, 0, 255));
    EXPECT_EQ(top.m_crBkColor, RGB(255, 255, 255));
    CStaticColor moved;
    ASSERT_TRUE(moved.CreateAtPosition(&header, 507, 3, 4));
    EXPECT_EQ(moved.geometry().topLeft(), QPoint(3, 4));
    EXPECT_EQ(moved.m_crTextColor, RGB(0, 0, 255));

    CLabelColor label;
    label.m_crBkColor = RGB(0, 0, 0);
    label.m_crTextColor = RGB(255, 255, 255);
    label.m_crBrushColor = RGB(0, 0, 0);
    ASSERT_TRUE(label.Create("Drive", Qt::AlignCenter, QRect(5, 60, 60, 16), &header, 1001));
    header.show();

    EXPECT_EQ(centrePixel(value), QColor(0, 0, 0));
    EXPECT_EQ(centrePixel(label), QColor(0, 0, 0));
    value.setEnabled(false);
    label.setEnabled(false);
    EXPECT_NE(centrePixel(value), QColor(0, 0, 0));
    EXPECT_EQ(centrePixel(label), QColor(0, 0, 0));
    // A later change of the brush colour does not remake the brush.
    label.m_crBrushColor = RGB(255, 0, 0);
    EXPECT_EQ(centrePixel(label), QColor(0, 0, 0));
}

}  // namespace
