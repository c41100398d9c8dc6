/*
 * Checks how the control's settings are written to XML text and read back. Some tests compare
 * whole texts, with a stored file or with a second save, and others load short fragments and look
 * at single fields. Loading changes elements, cursors and annotations that are already there, so
 * the tests create them before they call LoadSettings. Values that are out of range or unreadable
 * must leave the present ones in place.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "TestPane.h"
#include "graph/ScopeCtrlModel.h"

namespace {

// Binary mode keeps the line ends as stored, since the text is compared byte for byte. A file that
// cannot be opened gives an empty string, which then fails the comparison.
std::string readFixture(const std::string& name) {
    std::ifstream in(std::string(TEST_DATA_DIR) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Four elements, two cursors and an annotation, every field away from its default.
void buildConfiguration(CScopeCtrlModel& m) {
    // A new model already has one element, so three more make four.
    for (int i = 0; i < 3; ++i) m.AddElement();
    m.Caption = "Drive \xC2\xB5 test";
    m.GridShow = 1;
    m.FrameStyle = 0;
    m.nx = 10;
    m.ny = 10;
    m.xPos = m.yPos = 5;
    m.XLabel = "t";
    m.YLabel = "V";
    m.FormatAxisBottom = "%.2f";
    m.XTime = 0;
    m.ShowScrollBar = 1;
    m.XName = "time";
    m.AxisColor = 0x123456;
    m.PopupX = 7;
    m.SetRange(-0.5, 1.5, -2, 2);
    for (int i = 0; i < 4; ++i) {
        CGraphElement& e = *m.Elements[static_cast<size_t>(i)];
        e.Mode = i == 3 ? 4 : 2;
        e.Linetype = i + 6;
        e.Width = i;
        e.PointSymbol = i;
        e.SolidPoint = i % 2;
        e.ShowScale = 1;
        e.Anchor = i % 2;
        e.Identify = 1;
        // The factors are 0.5, 1, 2 and 4.
        e.Scale = 0.5 * (1 << i);  // values per division with six exact decimals
        e.Offset = -0.25 * i;
    }
    m.AddCursor();
    m.AddCursor();
    m.Cursors[0].Name = "Trigger";
    m.Cursors[0].Style = 1;
    m.Cursors[1].x = 0.75;
    m.Cursors[1].Mode = 2;
    m.Annotations.push_back(CGraphAnnotation{"Peak \xC2\xB5", 0xFF, 0x787878, 0, 1, 0.25, -1.5});
    // Pushing straight into the vector does not touch this count, so it is set by hand.
    m.AnnoCount = 1;
}

}  // namespace

TEST(ScopeSettings, NewControlMatchesGolden) {
    CScopeCtrlModel m;
    EXPECT_EQ(m.SaveSettings(), readFixture("new_control_settings.xml"));
}

// Loads a saved text into a second model and saves again. Any field that is lost, rounded or
// changed on the way makes the two texts differ.
TEST(ScopeSettings, SaveLoadSaveIsAFixedPoint) {
    CScopeCtrlModel a;
    buildConfiguration(a);
    const std::string first = a.SaveSettings();
    CScopeCtrlModel b;
    // The second model needs the same number of elements, cursors and annotations first, or the
    // surplus entries of the text would be ignored.
    for (int i = 0; i < 3; ++i) b.AddElement();
    b.AddCursor();
    b.AddCursor();
    b.Annotations.emplace_back();
    b.LoadSettings(first.c_str());
    // Names are not restored: give them back before comparing.
    for (size_t i = 0; i < 4; ++i) b.Elements[i]->Name = a.Elements[i]->Name;
    EXPECT_EQ(b.SaveSettings(), first);
    EXPECT_EQ(b.Modified, 1);
    EXPECT_NE(first.find("<Annotations>"), std::string::npos);
    // The micro sign is written as a numeric character reference and not as its UTF-8 bytes.
    EXPECT_NE(first.find("&#181;"), std::string::npos);
}

TEST(ScopeSettings, LoadEdgeCases) {
    CScopeCtrlModel m;
    for (int i = 0; i < 3; ++i) m.AddElement();
    m.AddCursor();
    m.AddCursor();
    // Elem 7 does not exist: ignored; three cursors on two: the third ignored.
    m.LoadSettings(
        "<?xml version=\"1.0\"?><Elements><Elem ID=\"7\" Mode=\"4\"/><Elem ID=\"2\" Width=\"3\"/></Elements>"
        "<Cursors><Cursor Name=\"A\"/><Cursor Name=\"B\"/><Cursor Name=\"C\"/></Cursors>");
    // Elem 7 carries Mode 4; no element may pick that up in its place.
    for (const auto& e : m.Elements) EXPECT_EQ(e->Mode, 2);
    EXPECT_EQ(m.Elements[2]->Width, 3);
    ASSERT_EQ(m.Cursors.size(), 2u);
    EXPECT_EQ(m.Cursors[0].Name, "A");
    EXPECT_EQ(m.Cursors[1].Name, "B");
    EXPECT_EQ(m.Elements.size(), 4u);

    // No Graph: the appearance stays.
    CScopeCtrlModel n;
    n.Caption = "Mine";
    n.GridColor = 0x010203;
    // Cleared so that the check below shows the load itself setting the flag, even for a text that
    // changes no appearance.
    n.Modified = 0;
    n.LoadSettings("<Elements/>");
    EXPECT_EQ(n.Caption, "Mine");
    EXPECT_EQ(n.GridColor, 0x010203u);
    EXPECT_EQ(n.Modified, 1);
    // Empty, unparsable, cut-off and null texts must all leave the default caption.
    const char* const badTexts[] = {"", "not xml", "<Graph Caption=\"x\"", nullptr};
    for (const char* bad : badTexts) {
        CScopeCtrlModel k;
        k.LoadSettings(bad);
        EXPECT_EQ(k.Caption, "ScopeCtrl");
    }
}

// Each text goes into a new model, so the expected numbers are the defaults except where the text
// is accepted. A UnitxGrid of 0.25 is converted and not copied: the factor becomes 0.5.
TEST(ScopeSettings, MendsOfTheText) {
    struct Case {
        const char* text;
        short nx, ny;
        double scale;
        double xMin, xMax;
    };
    const Case cases[] = {
        // Division counts below 1 keep the present ones.
        {"<Graph><Grid nx=\"0\" ny=\"-1\"/></Graph>", 10, 8, 1.0, 0, 1},
        // A value per division of 0 (a tiny one saved with six decimals) keeps the factor.
        {"<Elements><Elem ID=\"0\" UnitxGrid=\"0.000000\"/></Elements>", 10, 8, 1.0, 0, 1},
        {"<Elements><Elem ID=\"0\" UnitxGrid=\"0.25\"/></Elements>", 10, 8, 0.5, 0, 1},
        // An inverted range keeps the present one.
        {"<Graph XMin=\"2\" XMax=\"1\"/>", 10, 8, 1.0, 0, 1},
        {"<Graph XMin=\"2\" XMax=\"4\"/>", 10, 8, 1.0, 2, 4},
    };
    for (const Case& c : cases) {
        CScopeCtrlModel m;
        m.LoadSettings(c.text);
        EXPECT_EQ(m.nx, c.nx) << c.text;
        EXPECT_EQ(m.ny, c.ny) << c.text;
        EXPECT_DOUBLE_EQ(m.Elements[0]->Scale, c.scale) << c.text;
        EXPECT_DOUBLE_EQ(m.XMin, c.xMin) << c.text;
        EXPECT_DOUBLE_EQ(m.XMax, c.xMax) << c.text;
    }
}

// Grid counts are accepted from 1 to 100 and the axis divisions from 0 to 100. Each attribute is
// judged alone: in the last case nx = 101 is refused while ny = 7 from the same element is taken.
TEST(ScopeSettings, GridCountsAreBounded) {
    struct Case {
        const char* text;
        short nx, ny, xDiv, yDiv;
    };
    const Case cases[] = {
        // A grid that would take seconds per paint keeps the present one.
        {"<Graph><Grid nx=\"10\" ny=\"32767\"><Axes xDiv=\"1000\" yDiv=\"101\"/></Grid></Graph>", 10, 8, 5, 5},
        {"<Graph><Grid nx=\"100\" ny=\"100\"><Axes xDiv=\"100\" yDiv=\"100\"/></Grid></Graph>", 100, 100, 100, 100},
        {"<Graph><Grid nx=\"101\" ny=\"7\"><Axes xDiv=\"0\" yDiv=\"2\"/></Grid></Graph>", 10, 7, 0, 2},
    };
    for (const Case& c : cases) {
        CScopeCtrlModel m;
        m.LoadSettings(c.text);
        EXPECT_EQ(m.nx, c.nx) << c.text;
        EXPECT_EQ(m.ny, c.ny) << c.text;
        EXPECT_EQ(m.xDiv, c.xDiv) << c.text;
        EXPECT_EQ(m.yDiv, c.yDiv) << c.text;
    }
    CScopeCtrlModel m;
    // The setters keep the same limits as the loader and ignore a value outside them; they do not
    // cut it to the nearest limit.
    for (const int value : {0, 101, 32767}) {
        m.SetNx(value);
        m.SetNy(value);
    }
    EXPECT_EQ(m.nx, 10);
    EXPECT_EQ(m.ny, 8);
    m.SetNy(100);
    EXPECT_EQ(m.ny, 100);
}

TEST(ScopeSettings, FourSectionsWithMicroSigns) {
    CScopeCtrlModel m;
    for (int i = 0; i < 3; ++i) m.AddElement();
    m.AddCursor();
    m.Annotations.emplace_back();
    m.LoadSettings(readFixture("four_sections_settings.xml").c_str());
    EXPECT_EQ(m.Caption, "Speed \xC2\xB5");
    EXPECT_EQ(m.XLabel, "t \xC2\xB5s") << "a raw 0xB5 byte reads as the micro sign";
    EXPECT_EQ(m.FormatAxisBottom, "%s");
    // Passing a double to a %s conversion would be undefined in printf, so such a format must
    // never reach it.
    EXPECT_EQ(m.FormatXLabel(0.5), "0.5") << "a format with another conversion draws as %g";
    EXPECT_EQ(m.GridShow, 1);
    EXPECT_EQ(m.xPos, 5);
    EXPECT_EQ(m.nx, 10);
    EXPECT_EQ(m.PopupShow, 1);
    EXPECT_EQ(m.Elements[1]->LineColor, 65280u);
    EXPECT_EQ(m.Elements[1]->Linetype, 6);
    EXPECT_EQ(m.Annotations[0].Caption, "max \xC2\xB5V");
    EXPECT_EQ(m.Annotations[0].BkColor, 0x787878u);
    EXPECT_EQ(m.Cursors[0].Name, "X1 \xC2\xB5");
    EXPECT_EQ(m.Cursors[0].Style, 2);
    EXPECT_DOUBLE_EQ(m.Cursors[0].x, 0.25);
    // Short fields take the value cut to 16 bits.
    EXPECT_EQ(m.PopupX, static_cast<short>(70000));
}
