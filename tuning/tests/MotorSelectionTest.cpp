// The motor selection table with real widgets: columns from the catalogue's View, header sorts, the
// preselected motor, several motors in row order, formats the table refuses.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QPushButton>
#include <QTest>

#include "tuning/DlgMotorSelection.h"
#include "testsupport/gui/GuiTest.h"
#include "xml/XmlDocument.h"

namespace {

// Opens the motor selection table on a small catalogue held in memory and checks its cell texts,
// its sorting and the motors it returns. The fixture loads the XML, collects pointers to the Motor
// nodes and hands them, with the View node, to the dialog before Create. m_result works both ways:
// it carries the preselection in and, after the OK command, the chosen motors out. Its numbers are
// positions in catalogue order (Alpha 0, Beta 1, Gamma 2), whatever row a sort has moved a motor
// to.
const char* const kCatalogue = R"(<Motors>
  <Group id="g">
    <Motor id="a" Title="Alpha" Current="3.14159" Poles="10" Code="10" Sensor="1" Odd="abc"/>
    <Motor id="b" Title="Beta" Current="12.5" Poles="9" Code="9" Sensor="7" Odd="x"/>
    <Motor id="c" Title="Gamma" Current="0.5" Poles="12" Code="12" Sensor="0" Odd="y"/>
  </Group>
  <View>
    <Formats><Format name="sensor"><E title="No sensor" value="0"/><E title="Encoder" value="1"/></Format></Formats>
    <Attributes>
      <C name="Title" title="Motor" align="0"/>
      <C name="Current" title="Current [A]" format=".2f" align="2"/>
      <C name="Poles" title="Poles" format="d"/>
      <C name="Code" title="Code"/>
      <C name="Sensor" title="Sensor" format="sensor"/>
      <C name="Missing" title="Never there"/>
      <C name="Odd" title="Bad" format="fs"/>
      <C name="Odd" title="Bad too" format="1000d"/>
      <C name="Odd" title="Star" format="*d"/>
      <C name="Odd" title="Hex" format="x"/>
    </Attributes>
  </View>
</Motors>)";

// Each test gets a new fixture and so its own catalogue, whose nodes the dialogs only point to.
class MotorSelectionTest : public ::testing::Test {
protected:
    // Runs once before the first test, since Qt needs its application object before a widget is
    // created.
    static void SetUpTestSuite() { testsupport::App(); }
    void SetUp() override {
        // A fatal check, because the next line walks the tree that this load builds.
        ASSERT_EQ(catalogue.LoadXml(kCatalogue), S_OK);
        for (const auto& motor : catalogue.GetRoot().FindChild("Group")->Children()) motors.push_back(motor.get());
    }
    std::unique_ptr<tuning::CDlgMotorSelection> Open(bool single, std::vector<uint16_t> preselected = {}) {
        auto dialog = std::make_unique<tuning::CDlgMotorSelection>();
        dialog->m_title = single ? "Motor selection" : "Export user motors";
        dialog->m_selectCaption = single ? "Select" : "Export";
        dialog->m_single = single;
        dialog->m_motors = motors;
        dialog->m_view = catalogue.GetRoot().FindChild("View");
        // The preselection has to be in place before Create; the dialog empties m_result again
        // while it is open.
        dialog->m_result = preselected;
        dialog->Create();
        dialog->show();
        EXPECT_TRUE(testsupport::WaitFor([&] { return dialog->isVisible(); }));
        return dialog;
    }
    // Joins a column from row 1 on, below the header, with a space after every cell. That is why
    // the expected strings end in a space.
    static std::string Column(tuning::CDlgMotorSelection& dialog, int col) {
        std::string out;
        for (int row = 1; row < dialog.Grid().GetRowCount(); ++row) out += dialog.Grid().GetItemText(row, col) + " ";
        return out;
    }
    static void ClickHeader(tuning::CDlgMotorSelection& dialog, int col) {
        // Emits the header's signal directly, so a column can be sorted without working out where
        // its header lies on the screen.
        emit dialog.Grid().horizontalHeader()->sectionClicked(col);
    }

    CXmlDocument catalogue;
    std::vector<const CXmlNode*> motors;
};

}  // namespace

TEST_F(MotorSelectionTest, ColumnsTextsAndSorting) {
    auto dialog = Open(true);
    ui::CGridCtrl& grid = dialog->Grid();
    std::string headers;
    for (int c = 0; c < grid.GetColumnCount(); ++c) headers += grid.GetItemText(0, c) + "|";
    // The View declares ten columns and nine appear: no motor has the attribute "Missing", so its
    // column is left out.
    EXPECT_EQ(headers, "Motor|Current [A]|Poles|Code|Sensor|Bad|Bad too|Star|Hex|");
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Motor selection");
    EXPECT_EQ(dialog->GetItemText(ui::IDOK), "Select");
    EXPECT_FALSE(dialog->GetItem(tuning::CDlgMotorSelection::IDC_SELECT_ALL)->isVisible());
    // Sorted by the first column at the start.
    EXPECT_EQ(Column(*dialog, 0), "Alpha Beta Gamma ");
    EXPECT_EQ(Column(*dialog, 1), "3.14 12.50 0.50 ");
    EXPECT_EQ(Column(*dialog, 4), "Encoder 7 No sensor ") << "a value the format does not name shows itself";
    EXPECT_EQ(Column(*dialog, 5), "abc x y ") << "formats the table refuses show the text";
    EXPECT_EQ(Column(*dialog, 6), "abc x y ");
    EXPECT_EQ(Column(*dialog, 7), "abc x y ");
    // Format x is accepted, unlike the three before it, so the text is first turned into a number.
    // "abc", "x" and "y" are not decimal numbers and each gives 0.
    EXPECT_EQ(Column(*dialog, 8), "0 0 0 ");
    EXPECT_EQ(grid.GetItemFormat(1, 1) & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    // Poles has no align attribute in the View and falls back to centred.
    EXPECT_EQ(grid.GetItemFormat(1, 2) & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);

    struct Case {
        int col;
        const char* order;
    } cases[] = {
        {2, "Beta Alpha Gamma "},  // d: 9 10 12
        {3, "Alpha Gamma Beta "},  // s: "10" "12" "9"
        {1, "Gamma Alpha Beta "},  // .2f: 0.5 3.14 12.5
        {1, "Beta Alpha Gamma "},  // the same header again: descending
    };
    // The cases share one dialog and depend on their order: the last one sorts descending only
    // because the one before has just sorted the same column.
    for (const Case& c : cases) {
        ClickHeader(*dialog, c.col);
        EXPECT_EQ(Column(*dialog, 0), c.order) << c.col;
    }
}

TEST_F(MotorSelectionTest, PreselectedMotorStaysSelectedAfterASort) {
    auto dialog = Open(true, {1});
    ui::CGridCtrl& grid = dialog->Grid();
    // Motor 1 is Beta, which stands in grid row 2 because row 0 is the header.
    ASSERT_EQ(grid.GetSelectedRows(), std::vector<int>{2});
    EXPECT_TRUE(dialog->m_result.empty()) << "emptied until Select";
    ClickHeader(*dialog, 2);
    ASSERT_EQ(grid.GetSelectedRows(), std::vector<int>{1}) << "Beta sorts first by its poles";
    EXPECT_EQ(grid.GetItemText(1, 0), "Beta");
    dialog->SendCommand(ui::IDOK, ui::BN_CLICKED);
    // The result is the catalogue position 1 again, although Beta was also moved to another row; a
    // row number taken before the sort would have been 2.
    EXPECT_EQ(dialog->m_result, std::vector<uint16_t>{1});
}

TEST_F(MotorSelectionTest, SeveralMotorsInRowOrder) {
    auto dialog = Open(false);
    ui::CGridCtrl& grid = dialog->Grid();
    EXPECT_TRUE(dialog->GetItem(tuning::CDlgMotorSelection::IDC_SELECT_ALL)->isVisible());
    ClickHeader(*dialog, 2);  // Beta Alpha Gamma
    auto* selection = grid.selectionModel();
    // Model rows do not count the header, so model row 2 is grid row 3, Gamma. It is selected
    // before Beta to make click order and row order differ.
    selection->select(grid.model()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    selection->select(grid.model()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    dialog->SendCommand(ui::IDOK, ui::BN_CLICKED);
    EXPECT_EQ(dialog->m_result, (std::vector<uint16_t>{1, 2})) << "top to bottom, not in click order";
    EXPECT_EQ(dialog->Result(), ui::IDOK);

    auto again = Open(false);
    again->SendCommand(tuning::CDlgMotorSelection::IDC_SELECT_ALL, ui::BN_CLICKED);
    again->SendCommand(ui::IDOK, ui::BN_CLICKED);
    EXPECT_EQ(again->m_result.size(), 3u);
    // OK with nothing selected still ends in an empty list and not in a default motor.
    auto none = Open(false);
    none->SendCommand(tuning::CDlgMotorSelection::IDC_SELECT_ALL, ui::BN_CLICKED);
    none->SendCommand(tuning::CDlgMotorSelection::IDC_UNSELECT_ALL, ui::BN_CLICKED);
    none->SendCommand(ui::IDOK, ui::BN_CLICKED);
    EXPECT_TRUE(none->m_result.empty());
}

TEST_F(MotorSelectionTest, DoubleClickSelectsAndNoViewShowsNothing) {
    auto dialog = Open(true);
    ui::CGridCtrl& grid = dialog->Grid();
    // Model row 2 is Gamma under the initial sort by title, hence the result 2 below.
    const QRect cell = grid.visualRect(grid.model()->index(2, 0));
    // A real double click starts with a click, which selects the row.
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_FALSE(dialog->HasEnded());
    QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, cell.center());
    // The end may come through the event loop, so it is awaited and not checked at once.
    ASSERT_TRUE(testsupport::WaitFor([&] { return dialog->HasEnded(); }));
    EXPECT_EQ(dialog->m_result, std::vector<uint16_t>{2});

    // Without m_view there are no columns, and the motors get no rows either: only the header row
    // is counted, and OK returns nothing.
    tuning::CDlgMotorSelection bare;
    bare.m_motors = motors;
    bare.Create();
    bare.show();
    EXPECT_EQ(bare.Grid().GetColumnCount(), 0);
    EXPECT_EQ(bare.Grid().GetRowCount(), 1);
    bare.SendCommand(ui::IDOK, ui::BN_CLICKED);
    EXPECT_TRUE(bare.m_result.empty());
}
