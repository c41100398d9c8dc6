// The property dialog on a real control: every change goes into it at once.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>
#include <QTest>

#include "testsupport/ScopeFixtures.h"
#include "TestPane.h"
#include "testsupport/gui/GuiTest.h"
#include "scope/ScopeCtrl.h"
#include "scope/ScopeCtrlPpg.h"
#include "scope/dlgOscPpg.h"
#include "ui/ColourPicker.h"

namespace {

class ScopePages : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::App();
        ctrl = std::make_unique<CScopeCtrl>();
        ctrl->resize(700, 350);
    }
    void TearDown() override {
        dialog.reset();
        ctrl.reset();
        ui::CColourPicker::SetPickHook(nullptr);
    }
    void Open() {
        dialog = std::make_unique<CdlgOscPpg>(*ctrl);
        dialog->Create();
    }
    ui::Dialog& Page(int i) { return *dialog->Tabs().Page(i); }
    // Types into an edit as the user does (the field's text replaced).
    void Type(ui::Dialog& page, int id, const char* text) {
        auto* edit = page.Item<QLineEdit>(id);
        ASSERT_TRUE(edit) << id;
        edit->selectAll();
        if (*text)
            QTest::keyClicks(edit, text);
        else
            QTest::keyClick(edit, Qt::Key_Delete);
    }
    void Click(ui::Dialog& page, int id) {
        auto* button = page.Item<QAbstractButton>(id);
        ASSERT_TRUE(button) << id;
        button->click();
    }
    void Pick(ui::Dialog& page, int id, int index) {
        auto* combo = page.Item<QComboBox>(id);
        ASSERT_TRUE(combo) << id;
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }
    void Pump() {
        testsupport::WaitFor([] { return false; }, 30);
    }
    CScopeCtrlModel& M() { return ctrl->Model(); }

    std::unique_ptr<CScopeCtrl> ctrl;
    std::unique_ptr<CdlgOscPpg> dialog;
};

}  // namespace

TEST_F(ScopePages, OpeningAndClosingChangesNothing) {
    testsupport::ConfigureLikeScopeWindow(M());
    testsupport::FillSineAndSquare(M());
    M().Elements[0]->Scale = 1.0 / 3;  // not representable in six decimals
    M().Elements[1]->Offset = 0.1234567;
    M().AddCursor();
    M().Cursors[0].x = 0.1234567;
    M().Cursors[0].Color = 0xB4B4B4;
    M().Annotations.push_back(CGraphAnnotation{"a", 0xFF, 0x787878, 1, 1, 0.3333333, 0.5});
    M().XTime = 1;
    M().FormatAxisBottom = "%H:%M";
    const std::string before = ctrl->SaveSettings();
    Open();
    for (int i = 0; i < CScopeCtrlPg::kPageCount; ++i) {
        dialog->Tabs().SetCurSel(i);
        dialog->Tabs().ShowSelectedPage();
    }
    dialog->SendCommand(ui::IDOK, ui::BN_CLICKED);
    EXPECT_EQ(ctrl->SaveSettings(), before);
}

TEST_F(ScopePages, GraphPage) {
    M().GridShow = 1;
    M().xPos = M().yPos = 5;
    Open();
    ui::Dialog& g = Page(0);
    // An emptied or zero nX waits for a valid number.
    Type(g, 223, "");
    EXPECT_EQ(M().nx, 10);
    Type(g, 223, "0");
    EXPECT_EQ(M().nx, 10);
    Type(g, 223, "4");
    EXPECT_EQ(M().nx, 4);
    Type(g, 224, "6");
    EXPECT_EQ(M().ny, 6);
    // Unchecking the grid hides both axes and disables their fields; checking it again leaves them hidden.
    Click(g, 201);
    EXPECT_EQ(M().GridShow, 0);
    EXPECT_EQ(M().xPos, -1);
    EXPECT_EQ(M().yPos, -1);
    EXPECT_FALSE(g.IsItemEnabled(225));
    EXPECT_FALSE(g.IsItemEnabled(211));
    Click(g, 201);
    EXPECT_EQ(M().GridShow, 1);
    EXPECT_TRUE(g.IsItemEnabled(211));
    EXPECT_EQ(g.IsItemChecked(211), 0);
    EXPECT_EQ(M().xPos, -1);
    // Showing the axes puts them in the middle division with tag counts of 5 where negative.
    Type(g, 227, "-3");
    Click(g, 211);
    EXPECT_EQ(M().xPos, 2);
    EXPECT_EQ(M().yPos, 3);
    EXPECT_EQ(M().xDiv, 5);
    EXPECT_EQ(g.GetItemText(225), "2");
    Pick(g, 215, 0);
    EXPECT_EQ(M().FrameStyle, 0);
    Pick(g, 214, 3);
    EXPECT_EQ(M().TrackMode, 3);
    Type(g, 1255, "5");
    EXPECT_EQ(M().FontSize, 12);
    Type(g, 1255, "20");
    EXPECT_EQ(M().FontSize, 20);
    Click(g, 203);
    EXPECT_EQ(M().ShowScrollBar, 1);
    EXPECT_TRUE(ctrl->ScrollBar()->isVisibleTo(ctrl.get()));
    // A colour pick takes all seven colours from their pickers.
    ui::CColourPicker::SetPickHook([](COLORREF, COLORREF& picked) {
        picked = 0x00FF00;
        return true;
    });
    Click(g, 208);
    Pump();
    EXPECT_EQ(M().PlotAreaColor, 0x00FF00u);
    EXPECT_EQ(M().ControlFrameColor, 0xFFFFFFu);
    // F1 reaches the shell's help.
    int helps = 0;
    CScopeCtrlPpg::HelpHook() = [&] { ++helps; };
    QTest::keyClick(&g, Qt::Key_F1);
    CScopeCtrlPpg::HelpHook() = nullptr;
    EXPECT_EQ(helps, 1);
}

TEST_F(ScopePages, FormatPage) {
    M().XTime = 1;
    M().FormatAxisBottom = "%H:%M";
    Open();
    ui::Dialog& f = Page(4);
    EXPECT_EQ(f.GetItemText(218), "%H:%M");
    EXPECT_EQ(f.GetCurSel(210), 3) << "a time axis shows as Date";
    Click(f, 222);
    EXPECT_EQ(M().FormatAxisBottom, "%g");
    EXPECT_EQ(M().XTime, 1);
    EXPECT_EQ(f.GetCurSel(210), 3);
    // Templates by type; the left axis has its own format.
    Pick(f, 210, 2);
    EXPECT_EQ(M().XTime, 0);
    f.Item<QListWidget>(221)->setCurrentRow(5);
    EXPECT_EQ(M().FormatAxisBottom, "%g %%");
    Pick(f, 216, 1);
    Type(f, 218, "%.3f");
    EXPECT_EQ(M().FormatAxisLeft, "%.3f");
    EXPECT_EQ(M().FormatAxisBottom, "%g %%");
}

TEST_F(ScopePages, ElementsPage) {
    TestPane pane;
    M().Elements[0]->Pane = &pane;
    Open();
    ui::Dialog& e = Page(1);
    Type(e, 213, "9");
    EXPECT_EQ(M().Elements[0]->Width, 5);
    Type(e, 213, "-2");
    EXPECT_EQ(M().Elements[0]->Width, 0);
    Pick(e, 210, 8);
    EXPECT_EQ(M().Elements[0]->Linetype, 8);
    Click(e, 1182);
    EXPECT_EQ(M().Elements[0]->Mode, 4);
    EXPECT_EQ(pane.modes.back(), 4);
    Type(e, 510, "Speed");
    EXPECT_EQ(M().Elements[0]->Name, "Speed");
    EXPECT_EQ(pane.names.back(), "Speed");
    Type(e, 205, "0.5");
    EXPECT_EQ(M().Elements[0]->Offset, 0.5);
    // A line-colour pick reaches the element and its pane.
    ui::CColourPicker::SetPickHook([](COLORREF, COLORREF& picked) {
        picked = 0x123456;
        return true;
    });
    Click(e, 214);
    Pump();
    EXPECT_EQ(M().Elements[0]->LineColor, 0x123456u);
    EXPECT_EQ(pane.Count(kScopeMsgLineColorChanged), 1);
    // Deleting the only element leaves a fresh one and the entry "Element-0".
    Click(e, 207);
    ASSERT_EQ(M().Elements.size(), 1u);
    EXPECT_EQ(M().Elements[0]->ID, 1);
    EXPECT_EQ(e.GetCount(1005), 1);
    EXPECT_EQ(e.GetLBText(1005, 0), "Element-0");
    // Three elements, delete position 1 twice: ids 1 (now first), then the one with id 3 goes.
    Click(e, 206);
    Click(e, 206);
    ASSERT_EQ(M().Elements.size(), 3u);
    const int third = M().Elements[2]->ID;
    e.SetCurSel(1005, 1);
    Click(e, 207);
    e.SetCurSel(1005, 1);
    Click(e, 207);
    ASSERT_EQ(M().Elements.size(), 1u);
    EXPECT_NE(M().Elements[0]->ID, third);
}

TEST_F(ScopePages, CursorsPage) {
    M().AddPoint(0, 0.2, 0.2);
    M().AddPoint(0, 0.8, 0.9);
    M().AddCursor();
    Open();
    ui::Dialog& c = Page(2);
    Click(c, 206);
    ASSERT_EQ(M().Cursors.size(), 2u);
    EXPECT_EQ(c.GetLBText(215, 1), "Cursor-1");
    Type(c, 204, "0.75");
    EXPECT_EQ(M().Cursors[1].x, 0.75);
    Pick(c, 216, 1);
    EXPECT_EQ(M().Cursors[1].Element, M().Elements[0]->ID);
    Pick(c, 213, 2);
    EXPECT_EQ(M().Cursors[1].Style, 2);
    // Snap on element moves the cursor onto the nearest point at once.
    Type(c, 205, "0.85");
    Pick(c, 214, 2);
    EXPECT_EQ(M().Cursors[1].x, 0.8);
    EXPECT_EQ(M().Cursors[1].y, 0.9);
    Click(c, 207);
    EXPECT_EQ(M().Cursors.size(), 1u);
}

TEST_F(ScopePages, AnnotationsPage) {
    Open();
    ui::Dialog& a = Page(3);
    Click(a, 206);
    ASSERT_EQ(M().Annotations.size(), 1u);
    const CGraphAnnotation& first = M().Annotations[0];
    EXPECT_EQ(first.Caption, "Annotation-0");
    EXPECT_EQ(first.Color, 0xFFFFFFu);
    EXPECT_EQ(first.BkColor, 0x787878u);
    EXPECT_EQ(first.Horizontal, 1);
    EXPECT_EQ(first.Visible, 1);
    EXPECT_EQ(first.x, 0.5);
    EXPECT_EQ(first.y, 0.5);
    Click(a, 206);
    Click(a, 206);
    Type(a, 217, "peak");
    EXPECT_EQ(M().Annotations[2].Caption, "peak");
    // Entries keep their numbers after a deletion; positions address the annotations.
    a.Item<QListWidget>(218)->setCurrentRow(0);
    Click(a, 207);
    ASSERT_EQ(M().Annotations.size(), 2u);
    EXPECT_EQ(a.GetLBText(218, 0), "Annotation-1");
    EXPECT_EQ(a.GetLBText(218, 1), "Annotation-2");
    Pick(a, 216, 1);
    EXPECT_EQ(M().Annotations[1].Horizontal, 0);
}
