/*
 * Checks how value sequences, scales and traces are read from XML and how they behave afterwards.
 * Parsed turns a literal text into a document, whose root node goes to a ReadXml; the string
 * returned is empty on success and otherwise the exact error message. Tables of cases cover
 * accepted and refused forms, and the other tests follow the read cursor, the choice of a scale
 * step and the clearing of a graphic.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "graph/GraphTrace.h"
#include "xml/XmlDocument.h"

namespace {

struct Parsed {
    CXmlDocument doc;
    // EXPECT rather than ASSERT, since ASSERT returns from the function with a value a constructor
    // cannot give. After a bad text the test therefore runs on with whatever the document holds.
    explicit Parsed(const std::string& text) { EXPECT_EQ(doc.LoadXml(text), S_OK) << text; }
    const CXmlNode* root() { return &doc.GetRoot(); }
};

std::vector<double> readAll(CGraphValues& v) {
    std::vector<double> out;
    for (uint32_t i = 0; i < v.GetCount(); ++i) out.push_back(v.At(i));
    return out;
}

}  // namespace

TEST(GraphValues, LinearReadsInOrderThenFails) {
    Parsed p("<Values type=\"linear\" count=\"3\" from=\"0\" step=\"0.5\"/>");
    CGraphValuesLinear v;
    ASSERT_EQ(v.ReadXml(p.root()), "");
    // First returns index 0 and also moves on, so the following Next gives index 1; the values are
    // from + index * step.
    EXPECT_EQ(v.First(), 0.0);
    EXPECT_EQ(v.Next(), 0.5);
    EXPECT_EQ(v.Next(), 1.0);
    EXPECT_TRUE(v.IsEnd());
    // Written out instead of EXPECT_THROW because the message is checked too.
    try {
        v.Next();
        FAIL() << "a fourth read must fail";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "index out of range");
    }
    EXPECT_EQ(v.At(2), 1.0);
    EXPECT_THROW(v.At(3), std::out_of_range);
    v.Seek(1);
    EXPECT_EQ(v.Next(), 0.5);
    v.Seek(7);  // beyond the end: back to the start
    EXPECT_EQ(v.Next(), 0.0);
}

TEST(GraphValues, ListAndLinearTable) {
    struct Case {
        const char* xml;
        std::string error;
        std::vector<double> values;
    };
    // The count is an upper limit: `1, 2, 3` with count 2 gives two values, and count 5 gives only
    // the three there are. An empty token takes no place, so `1,,2` gives {1, 2}. The linear kind
    // requires count, from and step, and 0x3 is read as 3, giving 1, 3, 5.
    const Case cases[] = {
        {"<Values count=\"5\">1,2,3</Values>", "", {1, 2, 3}},
        {"<Values count=\"2\">1, 2, 3</Values>", "", {1, 2}},
        {"<Values count=\"3\">1 ,2,3</Values>", "", {1, 2, 3}},
        {"<Values type=\"list\" count=\"4\">1,,2</Values>", "", {1, 2}},
        {"<Values count=\"0\">1,2</Values>", "", {}},
        {"<Values>1,2</Values>", "corrupted file: node <Values>: missing 'count' attribute", {}},
        // A count below -1 reads as missing too.
        {"<Values count=\"-5\">1,2</Values>", "corrupted file: node <Values>: missing 'count' attribute", {}},
        // A count far beyond the text costs only what the text holds.
        {"<Values count=\"2000000000\">4,5</Values>", "", {4, 5}},
        {"<Values type=\"linear\" from=\"0\" step=\"1\"/>",
         "corrupted file: node <Values>: missing 'count' attribute",
         {}},
        {"<Values type=\"linear\" count=\"2\" step=\"1\"/>",
         "corrupted file: node <Values>: missing 'from' attribute",
         {}},
        {"<Values type=\"linear\" count=\"2\" from=\"1\"/>",
         "corrupted file: node <Values>: missing 'step' attribute",
         {}},
        {"<Values type=\"linear\" count=\"0x3\" from=\"1\" step=\"2\"/>", "", {1, 3, 5}},
    };
    for (const Case& c : cases) {
        Parsed p(c.xml);
        // The class is picked by the word `linear` anywhere in the text, so a new list case must
        // not contain it.
        const bool linear = std::string(c.xml).find("linear") != std::string::npos;
        std::unique_ptr<CGraphValues> v;
        if (linear)
            v = std::make_unique<CGraphValuesLinear>();
        else
            v = std::make_unique<CGraphValuesList>();
        EXPECT_EQ(v->ReadXml(p.root()), c.error) << c.xml;
        // Cases with an error do not compare values; their {} is only a filler.
        if (c.error.empty()) {
            EXPECT_EQ(readAll(*v), c.values) << c.xml;
        }
    }
}

TEST(GraphValues, ListCursorAndClear) {
    Parsed p("<Values count=\"2\">7,8</Values>");
    CGraphValuesList v;
    ASSERT_EQ(v.ReadXml(p.root()), "");
    EXPECT_EQ(v.First(), 7);
    EXPECT_EQ(v.Next(), 8);
    EXPECT_TRUE(v.IsEnd());
    EXPECT_THROW(v.Next(), std::out_of_range);
    EXPECT_EQ(v.CopyHeader()->GetCount(), 2u);
    v.Clear();
    EXPECT_EQ(v.GetCount(), 0u);
    EXPECT_TRUE(v.IsEnd());
    // A plain base object counts as being at its end from the start.
    CGraphValues base;
    EXPECT_TRUE(base.IsEnd());
    EXPECT_EQ(base.Self(), &base);
}

TEST(GraphScale, ReadTable) {
    struct Case {
        const char* xml;
        const char* unit;
        std::string error;
        std::vector<double> values;
        std::vector<std::string> labels;
    };
    // The text holds pairs of value and label, and the unit is appended to the label: `a` with `s`
    // gives `as`. In the second case the blank before the comma upsets the pairing: both labels
    // come out empty, without the unit, and the second value is 0. Pairs missing from the text are
    // filled with 0 and an empty label.
    const Case cases[] = {
        {"<Scale count=\"2\">1,a,2,b</Scale>", "s", "", {1, 2}, {"as", "bs"}},
        {"<Scale count=\"2\">1 ,a,2,b</Scale>", "s", "", {1, 0}, {"", ""}},
        {"<Scale count=\"3\">1,a</Scale>", "", "", {1, 0, 0}, {"a", "", ""}},
        {"<Scale count=\"2\">0.001,1 &#181;s,0.002,2 \xC2\xB5s</Scale>",
         "",
         "",
         {0.001, 0.002},
         {"1 \xC2\xB5s", "2 \xC2\xB5s"}},
        {"<Scale>1,a</Scale>", "", "corrupted file: node <Scale>: missing 'count' attribute", {}, {}},
        {"<Scale count=\"-3\">1,a</Scale>", "", "corrupted file: node <Scale>: missing 'count' attribute", {}, {}},
    };
    for (const Case& c : cases) {
        Parsed p(c.xml);
        CGraphScale s;
        EXPECT_EQ(s.ReadXml(p.root(), c.unit), c.error) << c.xml;
        // Compared for the error cases as well: a refused scale must leave both arrays empty.
        EXPECT_EQ(s.m_values, c.values) << c.xml;
        EXPECT_EQ(s.m_labels, c.labels) << c.xml;
    }
    // The declared count does not size the arrays beyond what the text can hold.
    Parsed huge("<Scale count=\"2000000000\">1,a,2,b</Scale>");
    CGraphScale s;
    EXPECT_EQ(s.ReadXml(huge.root(), ""), "");
    EXPECT_LT(s.m_values.size(), 2000u);
    EXPECT_EQ(s.m_values[1], 2.0);
    EXPECT_EQ(s.m_labels[1], "b");
}

TEST(GraphScale, Nearest) {
    CGraphScale s;
    s.m_values = {1, 2, 5};
    s.m_labels.resize(3);
    // 1.5 lies midway between 1 and 2 and gives the upper step. 6 lies beyond the last step and
    // gives 1, not 5.
    const std::pair<double, double> cases[] = {{1.5, 2}, {2.0001, 2}, {6, 1}, {0.0, 1}};
    for (const auto& [value, step] : cases) EXPECT_EQ(s.Nearest(value), step) << value;
    s.m_values = {0, 1};
    // The result is 1 although 0 is closer; with no steps at all, as below, it is 0.
    EXPECT_EQ(s.Nearest(-1), 1);
    s.m_values.clear();
    EXPECT_EQ(s.Nearest(3), 0.0);
}

TEST(GraphTrace, ReadTable) {
    struct Case {
        const char* xml;
        std::string error;
    };
    // An id of -2 counts as missing. An error inside a child node is passed up unchanged, without
    // the trace's id in front. An unknown type of Values gives no error, even without a count.
    const Case cases[] = {
        {"<Trace title=\"t\"/>", "graphic file corrupted: <Trace> node: missing id attribute"},
        {"<Trace id=\"-2\"/>", "graphic file corrupted: <Trace> node: missing id attribute"},
        {"<Trace id=\"3\"><Values count=\"1\">1</Values></Trace>",
         "graphic file corrupted: Trace id 3: missing <Scale> node"},
        {"<Trace id=\"3\"><Scale count=\"1\">1,a</Scale></Trace>",
         "graphic file corrupted: Trace id 3: missing <Values> node"},
        {"<Trace id=\"3\"><Scale>1,a</Scale><Values count=\"1\">1</Values></Trace>",
         "corrupted file: node <Scale>: missing 'count' attribute"},
        {"<Trace id=\"3\"><Scale count=\"1\">1,a</Scale><Values/></Trace>",
         "corrupted file: node <Values>: missing 'count' attribute"},
        {"<Trace id=\"3\"><Scale count=\"1\">1,a</Scale><Values type=\"other\"/></Trace>", ""},
    };
    for (const Case& c : cases) {
        Parsed p(c.xml);
        CGraphTrace t;
        EXPECT_EQ(t.ReadXml(p.root()), c.error) << c.xml;
    }
    // A null node is accepted and reports no error.
    CGraphTrace none;
    EXPECT_EQ(none.ReadXml(nullptr), "");
}

TEST(GraphTrace, ReadsAWholeTrace) {
    Parsed p(
        "<Trace id=\"2\" title=\"Speed\" unit=\"rpm\" scale=\"1.5\" offset=\"-3\">"
        "<Scale count=\"3\">1,1 rpm,2,2 rpm,5,5 rpm</Scale><Values type=\"linear\" count=\"4\" from=\"1\" step=\"1\"/>"
        "</Trace>");
    CGraphTrace t;
    ASSERT_EQ(t.ReadXml(p.root()), "");
    EXPECT_EQ(t.m_id, 2);
    EXPECT_EQ(t.m_title, "Speed");
    EXPECT_EQ(t.m_unit, "rpm");
    EXPECT_EQ(t.m_scaleFactor, 2.0);  // snapped to the scale's steps
    EXPECT_EQ(t.m_offset, -3.0);
    ASSERT_TRUE(t.m_values);
    EXPECT_EQ(t.m_values->GetCount(), 4u);
    EXPECT_EQ(t.m_values->At(3), 4.0);
    // A failed trace keeps its id, title and unit.
    Parsed bad("<Trace id=\"5\" title=\"T\"><Scale count=\"1\">1,a</Scale></Trace>");
    CGraphTrace f;
    EXPECT_NE(f.ReadXml(bad.root()), "");
    EXPECT_EQ(f.m_id, 5);
    EXPECT_EQ(f.m_title, "T");
    // The scale is kept although the read failed on the missing Values, so a failed trace can be
    // partly filled.
    EXPECT_TRUE(f.m_scale);
    EXPECT_FALSE(f.m_values);

    // RemoveAll has to clear the description along with the traces.
    CGraphic g;
    g.m_description = "d";
    g.m_traces[2] = std::make_unique<CGraphTrace>();
    g.RemoveAll();
    EXPECT_TRUE(g.m_traces.empty());
    EXPECT_TRUE(g.m_description.empty());
}
