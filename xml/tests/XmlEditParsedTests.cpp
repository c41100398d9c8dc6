// Edits of a parsed document, whose texts and lists lie in its arena until they are changed: each edit
// must take the parsed bytes along, leave the other nodes as they were, and survive the next parse.
#include <functional>

#include "TestUtil.h"
#include "xml/XmlDocument.h"

namespace {

// Written as GetXmlCompact writes it, with double quotes, an escaped ampersand and empty elements
// closed in their start tag, because the test compares the writer's output with this same string.
// It offers a text, a bare leaf and a node with one attribute to edit.
constexpr const char* kParsed = "<r a=\"one\" b=\"&amp;\"><c>text</c><d/><e x=\"1\"/></r>";

struct EditCase {
    const char* name;
    std::function<void(CXmlNode& root)> edit;
    const char* expected;  // compact text after the edit
};

// Each entry gets a freshly parsed root, so no edit sees the result of another. The expected text
// spells out the whole document, so damage to a node the edit did not touch fails too.
const EditCase kEdits[] = {
    {"attribute value appended", [](CXmlNode& r) { r.FindAttribute("a")->m_value += "-two"; },
     R"(<r a="one-two" b="&amp;"><c>text</c><d/><e x="1"/></r>)"},
    {"attribute value set", [](CXmlNode& r) { r.SetAttribute("b", "a value longer than the parsed one"); },
     R"(<r a="one" b="a value longer than the parsed one"><c>text</c><d/><e x="1"/></r>)"},
    {"attribute added to a parsed list", [](CXmlNode& r) { r.FindChild("e")->SetAttribute("y", "2"); },
     R"(<r a="one" b="&amp;"><c>text</c><d/><e x="1" y="2"/></r>)"},
    {"attribute added to a node without any", [](CXmlNode& r) { r.FindChild("d")->SetAttributeLong("n", 7); },
     R"(<r a="one" b="&amp;"><c>text</c><d n="7"/><e x="1"/></r>)"},
    {"attribute removed", [](CXmlNode& r) { r.RemoveAttribute("a"); }, R"(<r b="&amp;"><c>text</c><d/><e x="1"/></r>)"},
    {"text appended and cut",
     [](CXmlNode& r) {
         XmlText& v = r.FindChild("c")->m_value;
         v.append(" and more");
         // "text" has grown to "text and more"; cutting five characters, the blank included,
         // leaves "and more".
         v.erase(0, 5);
     },
     R"(<r a="one" b="&amp;"><c>and more</c><d/><e x="1"/></r>)"},
    {"name cleared, then set",
     [](CXmlNode& r) {
         CXmlNode* d = r.FindChild("d");
         d->m_name.clear();
         // The append has to start from an empty name: if the parsed length were still in place,
         // the result would be "drenamed".
         d->m_name += "renamed";
     },
     R"(<r a="one" b="&amp;"><c>text</c><renamed/><e x="1"/></r>)"},
    {"child added to a parsed list", [](CXmlNode& r) { r.AddChild("f", "new"); },
     R"(<r a="one" b="&amp;"><c>text</c><d/><e x="1"/><f>new</f></r>)"},
    {"child added to a parsed leaf", [](CXmlNode& r) { r.FindChild("d")->AddChild("g"); },
     R"(<r a="one" b="&amp;"><c>text</c><d><g/></d><e x="1"/></r>)"},
    {"parsed child deleted", [](CXmlNode& r) { r.FindChild("c")->Delete(); },
     R"(<r a="one" b="&amp;"><d/><e x="1"/></r>)"},
    {"parsed subtree copied over another", [](CXmlNode& r) { r.FindChild("d")->CopyFrom(r.FindChild("e")); },
     R"(<r a="one" b="&amp;"><c>text</c><e x="1"/><e x="1"/></r>)"},
    {"children removed", [](CXmlNode& r) { r.RemoveAllChildren(); }, R"(<r a="one" b="&amp;"/>)"},
};

TEST(XmlEditParsed, EditsTakeTheParsedTextAlong) {
    for (const EditCase& c : kEdits) {
        CXmlDocument doc;
        ASSERT_EQ(doc.LoadXml(kParsed), S_OK);
        c.edit(doc.GetRoot());
        std::string text;
        ASSERT_EQ(doc.GetXmlCompact(text), S_OK);
        EXPECT_EQ(text, c.expected) << c.name;
        // The next parse into the same document starts from nothing of the edited one.
        ASSERT_EQ(doc.LoadXml(kParsed), S_OK) << c.name;
        // The string still holds the edited output, so the comparison also needs GetXmlCompact to
        // replace its content, not to append to it.
        ASSERT_EQ(doc.GetXmlCompact(text), S_OK);
        EXPECT_EQ(text, kParsed) << c.name;
    }
}

TEST(XmlEditParsed, CopiesOfParsedTextsOutliveTheDocument) {
    // Declared outside the block so that they are read after the document, and its arena with it,
    // is gone.
    XmlText copied;
    XmlText moved;
    std::string converted;
    {
        CXmlDocument doc;
        ASSERT_EQ(doc.LoadXml(kParsed), S_OK);
        copied = doc.GetRoot().FindAttribute("a")->GetValue();
        moved = std::move(doc.GetRoot().FindChild("c")->m_value);
        converted = doc.GetRoot().GetName();
        EXPECT_EQ(doc.GetRoot().FindChild("c")->GetValue(), "text") << "a parsed text is copied, not taken";
    }
    EXPECT_EQ(copied, "one");
    EXPECT_EQ(moved, "text");
    EXPECT_EQ(converted, "r");
}

TEST(XmlEditParsed, IterationByNameSurvivesDeletingTheMatchedChild) {
    CXmlDocument doc;
    ASSERT_EQ(doc.LoadXml("<r><i n='1'/><j/><i n='2'/><i n='3'/></r>"), S_OK);
    CXmlNode& root = doc.GetRoot();
    std::string seen;
    // FindNextChild takes no name, so root has to keep "i" itself, beyond the deletion of the
    // child. The j element between the matches is stepped over and remains as the one child.
    for (CXmlNode* n = root.FindFirstChild("i"); n; n = root.FindNextChild()) {
        seen += n->GetAttribute("n");
        n->Delete();  // the filter's name was that of this child
    }
    EXPECT_EQ(seen, "123");
    EXPECT_EQ(root.GetChildCount(), 1);
}

}  // namespace
