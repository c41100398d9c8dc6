// Pictures of every dialog and shared control for a person to look at (build folder, screenshots/).
// Run under xvfb-run for the real X platform; under the offscreen platform it writes the same files.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "widgets/DlgMessageBox.h"
#include "widgets/DlgMessageDetails.h"
#include "widgets/DlgMessageNB.h"
#include "widgets/DlgMessageStrong.h"
#include "widgets/DlgMsgSafePlc.h"
#include "widgets/DlgOp.h"
#include "widgets/ColorControls.h"
#include "widgets/DipSwitch.h"
#include "widgets/FileChooser.h"
#include "widgets/MyGridCtrl.h"
#include "widgets/TabCtrlWithDisable.h"
#include "widgets/VFGraph.h"
#include "ui/PropertySheet.h"
#include "testsupport/gui/GuiTest.h"

namespace {

using namespace widgets;
using namespace ui;

// The only automatic check here is that each picture file is not empty; whether a dialog looks
// right is left to the person who opens the pictures.
class ScreenshotTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite: Qt needs its application object before any
    // widget is constructed, and the tests build their widgets as locals.
    static void SetUpTestSuite() { testsupport::App(); }
    // Leaves the widget shown, so a test can change its state and shoot the same object again
    // under another name.
    static void Shoot(QWidget& widget, const std::string& name) {
        widget.show();
        // Showing a widget only queues some of its layout and paint work; the queue is run here so
        // that the picture is taken of a laid-out widget.
        QCoreApplication::processEvents();
        const QString path = testsupport::SaveShot(widget, name);
        // QFileInfo gives size 0 for a missing file too, so this catches both a failed save and an
        // empty file. EXPECT, unlike ASSERT, lets the later pictures still be made.
        EXPECT_TRUE(QFileInfo(path).size() > 0) << path.toStdString();
    }
};

TEST_F(ScreenshotTest, MessageDialogs) {
    CdlgMessageBox question(2);
    question.SetMessage("Do you want to save all parameters in permanent memory?", "Save parameters", false);
    Shoot(question, "CdlgMessageBox_yesno");
    CdlgMessageBox notice(1);
    notice.SetMessage("The parameters file has been written.", "Parameters file", true);
    Shoot(notice, "CdlgMessageBox_ok");

    CdlgMessageDetails details("Write error", "Write error on 'MaxTorque',(-306):node busy",
                               "The node stayed busy for 2000 ms.\r\nCheck the cable and try again.", 2);
    Shoot(details, "CdlgMessageDetails_collapsed");
    // The dialog is still on screen from the previous shot, so the second picture shows it toggled
    // while open.
    details.ToggleDetails();
    Shoot(details, "CdlgMessageDetails_expanded");

    CdlgMessageStrong strong("Firmware download",
                             "The firmware of the drive will be replaced. Do not switch the drive off.",
                             "Hardware 120, firmware 1201 v. 3.0.0", 2);
    Shoot(strong, "CdlgMessageStrong");
    // The click notification goes straight to the dialog, without a mouse event.
    strong.SendCommand(CdlgMessageStrong::IDC_DETAILS_OPEN, BN_CLICKED);
    Shoot(strong, "CdlgMessageStrong_details");

    CDlgMessageNB nb;
    nb.m_strMessage = "The selected motor has changed. Write the motor data and recalculate the control loops?";
    nb.m_nIconKind = 48;
    Shoot(nb, "CDlgMessageNB");

    CDlgMsgSafePlc safe(1, "SYS_CV_EE_SAVE_FACTORY",
                        "The command will be forced although the safety condition is not met.");
    Shoot(safe, "CDlgMsgSafePlc");

    CDlgOp op("Export parameters");
    op.CreateAndShow();
    op.SetProgressRange(CDlgOp::IDC_PROGRESS, 0, 100);
    // With the range set to 0 to 100 just before, 40 stands for a bar two fifths full.
    op.SetProgressPos(CDlgOp::IDC_PROGRESS, 40);
    Shoot(op, "CDlgOp");
}

// Items 506 and 663 share a row: the first spans 8 to 118 and the second 124 to 234, inside the
// panel's width of 240. The texts are empty because the test fills them in by ID.
const DialogItem kPanelItems[] = {
    {1000, ItemKind::Tab, "", 4, 4, 230, 14},
    {506, ItemKind::Static, "", 8, 26, 110, 12},
    {663, ItemKind::Static, "", 124, 26, 110, 12},
    {507, ItemKind::Static, "", 8, 44, 60, 12},
};

// The template is built in the constructor, so a test can look items up by ID as soon as the panel
// exists.
class Panel : public Dialog {
public:
    Panel() { CreateFromTemplate({0, "Controls", 240, 150, "MS Sans Serif", 8, true, kPanelItems}); }
};

TEST_F(ScreenshotTest, Controls) {
    Panel panel;
    auto* original = panel.Item<TabControl>(1000);
    // Using the current count as the index appends, so "Motor" is tab 0 and "Limits" is tab 1.
    for (const char* text : {"Motor", "Limits", "Homing", "Errors"})
        original->InsertItem(original->GetItemCount(), text);
    CDisableTab tabs;
    // The control already holds four tabs at this point, so the picture depends on their texts
    // surviving the subclassing.
    tabs.SubclassDlgItem(1000, &panel);
    tabs.SetCurSel(1);
    // The same index is selected and left enabled, so the picture shows "Limits" as the current
    // tab among locked ones.
    tabs.EnableOnlyTab(1);

    CEditColor header;
    header.CreateAtDlgItem(&panel, 506);
    panel.SetItemText(1740, "CPP_Motor: brushless motor with a very long name that does not fit");
    CStaticColor state;
    state.CreateAtDlgItem(&panel, 663, RGB(0, 255, 0), RGB(0, 0, 0));
    panel.SetItemText(663, "Operation enabled");
    CLabelColor label;
    label.m_crBkColor = RGB(255, 255, 255);
    label.m_crTextColor = RGB(0, 0, 255);
    label.m_crBrushColor = RGB(255, 255, 255);
    // The label is laid over placeholder 507 by copying its geometry, which Qt gives in pixels, so
    // no template units need converting.
    label.Create("Drive", Qt::AlignCenter, panel.GetItem(507)->geometry(), &panel, 1001);

    CDipSwitch dip;
    dip.LoadImages();
    dip.Create(&panel, QPoint(10, 110));
    // Bits 1, 4, 5 and 7 are set. The pattern reads differently from each end, so switches drawn
    // in the wrong order would show.
    dip.DrawSwitches(0b10110010);
    CVFGraph graph;
    graph.Create(&panel, QRect(190, 100, 160, 120));
    // A child widget becomes visible only with its parent, so the panel is shot before the graph
    // and the switches are shot on their own.
    Shoot(panel, "Controls_panel");
    Shoot(graph, "CVFGraph");
    Shoot(dip, "CDipSwitch");
}

TEST_F(ScreenshotTest, Grids) {
    // The host is declared before the grid so that the grid is destroyed first and leaves its
    // parent; the other way round, the host would try to delete a child that lives on the stack.
    Dialog host;
    host.resize(560, 220);
    CMyGridCtrl grid;
    grid.setParent(&host);
    grid.setGeometry(0, 0, 560, 220);
    host.RegisterItem(4352, &grid);
    grid.SetColumnCount(4);
    grid.SetRowCount(8);
    grid.SetFixedRowCount(1);
    grid.SetTreeColumn(true);
    const char* captions[] = {" Variable", " Type", " Value", " Quality"};
    for (int c = 0; c < 4; ++c) grid.SetItemText(0, c, captions[c]);
    struct Row {
        const char* name;
        const char* type;
        const char* value;
        int level;
    };
    // The tree is given by order and level: a row belongs to the nearest row above it with a lower
    // level, so "[0]" and "[1]" at level 3 lie under "limits" at level 2.
    const Row rows[] = {{"Axis", "AXIS_T", "", 1}, {"pos", "DINT", "123456", 2}, {"limits", "ARRAY", "", 2},
                        {"[0]", "INT", "-100", 3}, {"[1]", "INT", "100", 3},     {"Speed", "UINT", "3000", 1},
                        {"Unknown", "", "", 1}};
    // Grid row 0 is the fixed header, so rows[i] goes to grid row i + 1; seven entries and the
    // header fill the eight rows. Index 6 is "Unknown", the one with the error text.
    for (int i = 0; i < 7; ++i) {
        grid.SetItemText(i + 1, 0, rows[i].name);
        grid.SetItemText(i + 1, 1, rows[i].type);
        grid.SetItemText(i + 1, 2, rows[i].value);
        grid.SetItemText(i + 1, 3, i == 6 ? "Symbol not found" : "Good");
        grid.SetRowLevel(i + 1, rows[i].level);
    }
    grid.SetColumnWidth(0, 200);
    // Row 6 is "Speed", whose quality cell becomes a check box.
    grid.SetCellType(6, 3, GridCellType::Check);
    grid.SetCheck(6, 3, true);
    grid.m_strCaption = "Offline";
    grid.m_crCaption = RGB(255, 0, 0);
    Shoot(host, "CMyGridCtrl_tree");
    // Row 3 is "limits"; collapsing it should hide rows 4 and 5, its two elements, and leave
    // "Speed" in view.
    grid.Expand(3, false);
    Shoot(host, "CMyGridCtrl_collapsed");
}

class Page : public PropertyPage {
public:
    explicit Page(const std::string& title) : PropertyPage(title) {}
};

TEST_F(ScreenshotTest, PropertySheetWithLockedTabs) {
    Page a("Analog input"), b("Control mode"), c("Captures");
    PropertySheet sheet("Drive setup");
    CDisableTab tabs;
    // Here the tab control is subclassed while it has no pages, the reverse of the Controls test,
    // so the tabs arrive through AddPage afterwards.
    tabs.SubclassDlgItem(PropertySheet::kTabControlId, &sheet);
    sheet.AddPage(&a);
    sheet.AddPage(&b);
    sheet.AddPage(&c);
    sheet.AddButton(1009, "Write");
    sheet.AddButton(1023, "Cancel");
    sheet.AddButton(1025, "Close");
    sheet.resize(420, 220);
    sheet.SetActivePage(1);
    // Index 1 is "Control mode", the page made active just before, so the one open tab is also the
    // current one.
    tabs.EnableOnlyTab(1);
    Shoot(sheet, "PropertySheet_locked");
}

}  // namespace

namespace {

// The file dialogs of the parameters files, as the choosers show them.
TEST(FileDialogScreenshot, SaveAndOpen) {
    // This test has no fixture, so it sets up the application itself.
    testsupport::App();
    // Declared first, so the folder is removed only after both dialogs that look into it are gone.
    const QTemporaryDir folder;
    // The temporary QFile creates an empty file and closes it at the end of the statement, which
    // gives the dialogs an entry matching *.xml.
    QFile(folder.filePath("Drive 1.xml")).open(QIODevice::WriteOnly);
    widgets::FileOpenRequest request;
    request.title = "Save parameters";
    // For saving, the path ends in a file name that does not exist on disk; the import request
    // below passes the bare folder.
    request.folder = folder.filePath("Solvane DE RodarParameters.xml").toStdString();
    request.filterName = widgets::DialogFilter("Parameters file (*.xml) |*.xml");
    request.defaultExtension = "xml";
    std::unique_ptr<QFileDialog> save = widgets::MakeFileDialog(request, true, nullptr);
    save->resize(720, 420);
    save->show();
    // QFileDialog's own file model reads the folder on another thread, so one round of events
    // could catch an empty list; qWait keeps the event loop running meanwhile.
    QTest::qWait(200);
    EXPECT_GT(QFileInfo(testsupport::SaveShot(*save, "FileDialog_save_parameters")).size(), 0);
    request.title = "Import parameters file";
    request.folder = folder.path().toStdString();
    // The filter and the default extension carry over from the save request; only the title and
    // the folder were changed.
    std::unique_ptr<QFileDialog> open = widgets::MakeFileDialog(request, false, nullptr);
    open->resize(720, 420);
    open->show();
    QTest::qWait(200);
    EXPECT_GT(QFileInfo(testsupport::SaveShot(*open, "FileDialog_import_parameters")).size(), 0);
}

}  // namespace
