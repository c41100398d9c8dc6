// The selection table's columns, cell texts, types and order from a catalogue's `View`.
#include "device/motors/MotorView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "xml/XmlDocument.h"

namespace {

// Every character one pixel, so widths are text lengths.
int Length(const std::string& text) { return static_cast<int>(text.size()); }

// The pointers are borrowed from the document and end with its next load. Their order gives the
// motor index that the table's cells carry. The document must have a Group, since the result of
// FindChild is used unchecked.
std::vector<const CXmlNode*> MotorsOf(const CXmlDocument& document) {
    std::vector<const CXmlNode*> motors;
    for (const auto& child : document.GetRoot().FindChild("Group")->Children())
        if (child->IsElement()) motors.push_back(child.get());
    return motors;
}

// Each column sets up one case: N and T hold the same values but only N is numeric, Blank is empty
// in one motor and absent in the other, one column has no name, and Hex writes the same number in
// two bases.
const char* const kCatalogue = R"(<Motors>
  <Group id="g">
    <Motor id="a" Title="Alpha" Pi="3.14159" N="9" T="9" Sensor="1" Blank="" Odd="abc" Hex="0x1F"/>
    <Motor id="b" Title="Beta" Pi="12.5" N="10" T="10" Sensor="7" Odd="5" Hex="31"/>
  </Group>
  <View>
    <Formats>
      <Format name="sensor"><E title="No sensor" value="0"/><E title="Encoder" value="1"/></Format>
      <Format name=""><E title="never" value="1"/></Format>
    </Formats>
    <Attributes>
      <C name="Title" title="Motor" width="40" align="0"/>
      <C name="Pi" title="Pi" format=".2f" align="2"/>
      <C name="N" title="N" format="d"/>
      <C name="T" title="T"/>
      <C name="Sensor" title="Sensor" format="sensor"/>
      <C name="Blank" title="Always empty" format="d"/>
      <C title="No name"/>
      <C name="Odd" title="n" format="n"/>
      <C name="Hex" title="x" format="x"/>
    </Attributes>
  </View>
</Motors>)";

}  // namespace

// A format is a printf conversion without its percent sign: flags, width, precision and one
// letter. Integer text may be hexadecimal, unreadable numbers count as 0, and -1 under u wraps to
// the largest 64-bit value. A format outside this set leaves the text as it is, typed as text.
TEST(MotorView, FormatsOfTheCatalogue) {
    struct Case {
        const char* format;
        const char* text;
        const char* shown;
        int type;
    } cases[] = {
        {"s", "abc", "abc", kMotorCellText},
        {"-6s", "abc", "abc   ", kMotorCellText},
        {"5.2s", "abcdef", "   ab", kMotorCellText},
        {"#0s", "ab", "ab", kMotorCellText},
        {"d", "9", "9", kMotorCellInteger},
        {"+05d", "42", "+0042", kMotorCellInteger},
        {"d", "0x1F", "31", kMotorCellInteger},
        {"d", "abc", "0", kMotorCellInteger},
        {"#d", "7", "7", kMotorCellInteger},
        {"u", "-1", "18446744073709551615", kMotorCellInteger},
        {"x", "255", "ff", kMotorCellInteger},
        {"#X", "255", "0XFF", kMotorCellInteger},
        {"x", "abc", "0", kMotorCellInteger},
        {".2f", "3.14159", "3.14", kMotorCellNumber},
        {"f", "abc", "0.000000", kMotorCellNumber},
        {"e", "1500", "1.500000e+03", kMotorCellNumber},
        {"g", "0.5", "0.5", kMotorCellNumber},
        // Not a conversion this table takes: the text, as text.
        {"n", "abc", "abc", kMotorCellText},
        {"fs", "abc", "abc", kMotorCellText},
        {"*d", "12", "12", kMotorCellText},
        {"1000d", "12", "12", kMotorCellText},
        {".100f", "1", "1", kMotorCellText},
        {"ld", "1", "1", kMotorCellText},
        {"%d", "1", "1", kMotorCellText},
        {"", "x", "x", kMotorCellText},
        {"d ", "1", "1", kMotorCellText},
    };
    for (const Case& c : cases) {
        int type = 0;
        EXPECT_EQ(FormatMotorCell(c.format, c.text, &type), c.shown) << c.format;
        EXPECT_EQ(type, c.type) << c.format;
    }
    // The widest width and precision taken.
    EXPECT_EQ(FormatMotorCell("999.99f", "1", nullptr), std::string(898, ' ') + "1." + std::string(99, '0'));
}

TEST(MotorView, ColumnsRowsAndWidths) {
    CXmlDocument document;
    ASSERT_EQ(document.LoadXml(kCatalogue), S_OK);
    CXmlNode* view = document.GetRoot().FindChild("View");
    CMotorView table;
    table.Build(view, MotorsOf(document), Length);
    std::string titles;
    for (const auto& column : table.Columns()) titles += column.title + "|";
    // Nine columns are declared and seven remain, so from the dropped ones on, a table index no
    // longer equals the position in the view.
    EXPECT_EQ(titles, "Motor|Pi|N|T|Sensor|n|x|") << "no name, no column; an always empty column goes";
    ASSERT_EQ(table.Rows().size(), 2u);
    auto texts = [&](size_t row) {
        std::string out;
        for (const auto& cell : table.Rows()[row]) out += cell.text + "|";
        return out;
    };
    EXPECT_EQ(texts(0), "Alpha|3.14|9|9|Encoder|abc|1f|");
    // The sensor format lists only 0 and 1, so 7 has no title to show. Hex 31 prints as 1f, the
    // same as 0x1F in the first row.
    EXPECT_EQ(texts(1), "Beta|12.50|10|10|7|5|1f|") << "a value the named format lacks shows as it is";
    EXPECT_EQ(table.Columns()[1].type, kMotorCellNumber);
    EXPECT_EQ(table.Columns()[2].type, kMotorCellInteger);
    EXPECT_EQ(table.Columns()[4].type, kMotorCellText);
    EXPECT_EQ(table.Columns()[5].type, kMotorCellText);
    // The index into the motor list given to Build, which lets a cell lead back to its motor.
    EXPECT_EQ(table.Rows()[1][0].motor, 1);
    // Widths: the given minimum, the header, the widest text; kept in the view for the next run.
    EXPECT_EQ(table.Columns()[0].width, 40);
    // The header "Sensor" needs 6 and the widest text 7, so the text decides; DisplayWidth then
    // adds 12.
    EXPECT_EQ(table.Columns()[4].width, 7) << "\"Encoder\"";
    EXPECT_EQ(CMotorView::DisplayWidth(table.Columns()[4]), 19);
    // Build writes into the view node it is given, so the catalogue document itself changes.
    EXPECT_EQ(view->FindChild("Attributes")->GetChild(4)->GetAttribute("width"), "7");
    EXPECT_EQ(view->FindChild("Attributes")->GetChild(4)->GetAttribute("_c"), "4");
    EXPECT_EQ(view->FindChild("Attributes")->GetChild(4)->GetAttribute("_n"), "1");
    // Child 5 is the dropped Blank column, which gets no such mark.
    EXPECT_EQ(view->FindChild("Attributes")->GetChild(5)->FindAttribute("_n"), nullptr);
    CMotorView again;
    // Only the second motor is passed, whose "7" under the header "Sensor" would need just 6; the
    // 7 comes from the width stored by the first Build.
    again.Build(view, {MotorsOf(document)[1]}, Length);
    EXPECT_EQ(again.Columns()[4].width, 7) << "a width found once stays the minimum";
}

TEST(MotorView, SortOrderByType) {
    CXmlDocument document;
    ASSERT_EQ(document.LoadXml(kCatalogue), S_OK);
    CMotorView table;
    table.Build(document.GetRoot().FindChild("View"), MotorsOf(document), Length);
    auto less = [](const CMotorView::Cell& a, const CMotorView::Cell& b) { return CMotorView::Compare(a, b) < 0; };
    const auto& rows = table.Rows();
    EXPECT_TRUE(less(rows[0][2], rows[1][2])) << "d: 9 before 10";
    // Text compares character by character, and "1" sorts before "9" although the number is
    // larger.
    EXPECT_TRUE(less(rows[1][3], rows[0][3])) << "s: \"10\" before \"9\"";
    // Shows that the numbers are compared: as text, "12.50" would come first.
    EXPECT_TRUE(less(rows[0][1], rows[1][1])) << ".2f: 3.14 before 12.50";
    CMotorView::Cell other{"b", 9, 0}, second{"a", 9, 0};
    // The texts differ but the cells count as equal, so the text does not break a tie between
    // equal numbers.
    EXPECT_EQ(CMotorView::Compare(other, second), 0);
    EXPECT_GT(CMotorView::Compare(CMotorView::Cell{"b"}, CMotorView::Cell{"a"}), 0);
    // Capital letters precede small ones in character order, so "B" comes before "a".
    EXPECT_LT(CMotorView::Compare(CMotorView::Cell{"B"}, CMotorView::Cell{"a"}), 0) << "letter case counts";
}

TEST(MotorView, NoViewNoColumns) {
    CXmlDocument document;
    ASSERT_EQ(document.LoadXml(kCatalogue), S_OK);
    CMotorView table;
    // A null view is accepted and gives an empty table, even though there are motors.
    table.Build(nullptr, MotorsOf(document), Length);
    EXPECT_TRUE(table.Columns().empty());
    EXPECT_TRUE(table.Rows().empty());
    // The only column has a title but no name, so it is dropped, and without columns the motor
    // gets no row either.
    ASSERT_EQ(document.LoadXml("<Motors><Group><Motor Title='x'/></Group><View><Attributes><C title='t'/></Attributes>"
                               "</View></Motors>"),
              S_OK);
    // The motors are collected again because the second load replaced the nodes the earlier
    // pointers referred to.
    table.Build(document.GetRoot().FindChild("View"), MotorsOf(document), Length);
    EXPECT_TRUE(table.Columns().empty());
    EXPECT_TRUE(table.Rows().empty());
}
