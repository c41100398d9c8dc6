/*
 * Checks reading and writing of texts with several top-level elements, which become the children
 * of one CXmlNode passed in by the caller.
 */
#include <gtest/gtest.h>

#include "xml/XmlDocument.h"

TEST(XmlSequence, ReadsEveryTopLevelElement) {
    CXmlNode content;
    ASSERT_EQ(CXmlDocument::LoadXmlSequence("<?xml version=\"1.0\"?><Graph a=\"1\"/><Elements><Elem/></Elements>"
                                            "<!--c--><Cursors/>",
                                            content),
              S_OK);
    // The declaration and the comment aren't counted; the node receives just the three elements.
    ASSERT_EQ(content.GetChildCount(), 3);
    EXPECT_EQ(content.GetChild(0)->GetAttribute("a"), "1");
    EXPECT_EQ(content.GetChild(1)->GetChildCount("Elem"), 1);
    EXPECT_EQ(content.GetChild(2)->GetName(), "Cursors");
    // The one-root reader keeps the first only.
    CXmlDocument doc;
    ASSERT_EQ(doc.LoadXml("<Graph/><Elements/>"), S_OK);
    EXPECT_EQ(doc.GetRoot().GetName(), "Graph");
}

TEST(XmlSequence, FailuresLeaveNothing) {
    // Text without an element is an error here, though LoadXml accepts it.
    for (const char* text : {"", "plain", "<Graph><A></B></Graph>", "<Graph a=\"1/>"}) {
        CXmlNode content;
        // The old child proves that a failed read empties the node, including the case where Graph
        // and A were already read before the wrong end tag.
        content.AddChild("old");
        EXPECT_EQ(CXmlDocument::LoadXmlSequence(text, content), E_FAIL) << text;
        EXPECT_EQ(content.GetChildCount(), 0) << text;
    }
}

TEST(XmlSequence, WritesDeclarationThenElements) {
    CXmlNode content;
    content.AddChild("Graph")->SetAttribute("Caption", "a<b \xC2\xB5");
    content.AddChild("Elements")->AddChild("Elem");
    std::string out;
    ASSERT_EQ(CXmlDocument::GetXmlCompactSequence(content, out), S_OK);
    // The micro sign is written as a numeric reference and decoded again below.
    EXPECT_EQ(
        out,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Graph Caption=\"a&lt;b &#181;\"/><Elements><Elem/></Elements>");
    CXmlNode back;
    ASSERT_EQ(CXmlDocument::LoadXmlSequence(out, back), S_OK);
    EXPECT_EQ(back.GetChild(0)->GetAttribute("Caption"), "a<b \xC2\xB5");
}
