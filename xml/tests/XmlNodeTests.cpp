/*
 * Exercises the nodes of the XML tree: finding children by path, walking over matches, converting
 * attribute values, and editing or copying subtrees. Several tests parse one shared tree into a
 * document of their own, while others work on bare nodes outside any document. A walk keeps its
 * state in the tree: FindFirstChild sets the filter and position, and FindNextChild on the same
 * node goes on from there. Starting another walk on that node therefore replaces the one before.
 */
#include "TestUtil.h"
#include "xml/XmlDocument.h"

namespace {
// The root has seven children. The three Item elements are not all adjacent, so a walk by name has
// to skip Other, and A holds two B elements for the path tests.
const char* kTree =
    "<Root><A><B id='1'/><B id='2'/></A><Item n='1'/><Other/><Item n='2'/><Item n='3'/>"
    "<Value>42</Value><Box><![CDATA[raw]]></Box></Root>";
}

TEST(XmlNode, FindChildByPath) {
    CXmlDocument doc;
    ASSERT_EQ(doc.LoadXml(kTree), S_OK);
    CXmlNode& root = doc.GetRoot();
    ASSERT_NE(root.FindChild("A\\B"), nullptr);
    EXPECT_EQ(root.FindChild("A\\B")->GetAttribute("id"), "1");
    // Names are case-sensitive, and a path with a leading, trailing or doubled separator finds
    // nothing; it is not tidied up first.
    for (const char* path : {"a\\b", "A\\", "\\A", "A\\\\B", "", "Nothing", "A\\B\\C"})
        EXPECT_EQ(root.FindChild(path), nullptr) << path;
    EXPECT_EQ(root.FindChild(nullptr), nullptr);
    EXPECT_EQ(root.GetChildValue("Value", "none"), "42");
    EXPECT_EQ(root.GetChildValue("Missing", "none"), "none");
    EXPECT_EQ(root.GetChildValue("Missing"), "");
    EXPECT_EQ(root.GetChildCount("Item"), 3);
    EXPECT_EQ(root.GetChildCount(), 7);
    // An empty name means no filter here, whereas FindChild with an empty path finds nothing.
    EXPECT_EQ(root.GetChildCount(""), 7);
    std::string cdata = "unchanged";
    EXPECT_TRUE(root.GetChildCData("Box", cdata));
    EXPECT_EQ(cdata, "raw");
    // Value holds plain text and not CDATA, so the call fails. After both failing calls the output
    // must still hold "raw" from the successful one.
    EXPECT_FALSE(root.GetChildCData("Value", cdata));
    EXPECT_FALSE(root.GetChildCData("Missing", cdata));
    EXPECT_EQ(cdata, "raw");
}

TEST(XmlNode, IterationVisitsEachMatchOnceAlsoWhenDeleting) {
    CXmlDocument doc;
    ASSERT_EQ(doc.LoadXml(kTree), S_OK);
    CXmlNode& root = doc.GetRoot();
    std::string seen;
    for (CXmlNode* n = root.FindFirstChild("Item"); n; n = root.FindNextChild()) seen += n->GetAttribute("n");
    EXPECT_EQ(seen, "123");

    seen.clear();
    // Leading blanks in the name are ignored, so this matches the same three items as before.
    for (CXmlNode* n = root.FindFirstChild("  Item"); n; n = root.FindNextChild()) {
        seen += n->GetAttribute("n");
        // n must not be used after this; the loop step asks root for the next match instead.
        n->Delete();
    }
    EXPECT_EQ(seen, "123") << "deleting the current child keeps the walk going";
    EXPECT_EQ(root.GetChildCount("Item"), 0);
    // Seven children less the three items.
    EXPECT_EQ(root.GetChildCount(), 4);

    seen.clear();
    for (CXmlNode* n = root.FindFirstChild("A\\B"); n; n = root.FindNextChild()) seen += n->GetAttribute("id");
    EXPECT_EQ(seen, "12") << "a path iterates under the node it reaches";

    int all = 0;
    for (CXmlNode* n = root.FindFirstChild(); n; n = root.FindNextChild()) ++all;
    EXPECT_EQ(all, 4) << "an empty path iterates every child";

    EXPECT_EQ(root.FindFirstChild("Nothing"), nullptr);
    // A search that finds nothing leaves no walk to continue, not even the one that ran before it.
    EXPECT_EQ(root.FindNextChild(), nullptr);
    CXmlNode fresh;
    EXPECT_EQ(fresh.FindNextChild(), nullptr);
    EXPECT_EQ(fresh.FindFirstChild(), nullptr);
}

TEST(XmlNode, IterationEndsSafelyWhenItsHolderIsDeleted) {
    CXmlDocument doc;
    ASSERT_EQ(doc.LoadXml(kTree), S_OK);
    CXmlNode& root = doc.GetRoot();
    ASSERT_NE(root.FindFirstChild("A\\B"), nullptr);
    // Root's walk runs among the children of A, which go away with it. The next step has to notice
    // this instead of following a pointer into the deleted node.
    root.FindChild("A")->Delete();
    EXPECT_EQ(root.FindNextChild(), nullptr);
}

TEST(XmlNode, BeginChildIterationReturnsTheHolder) {
    CXmlDocument doc;
    ASSERT_EQ(doc.LoadXml(kTree), S_OK);
    CXmlNode& root = doc.GetRoot();
    CXmlNode* holder = root.BeginChildIteration("A\\B");
    ASSERT_EQ(holder, root.FindChild("A"));
    // The walk already stands on the first B when the holder is returned, so the next match is the
    // one with id 2.
    EXPECT_EQ(holder->GetNextMatchingChild()->GetAttribute("id"), "2");
    EXPECT_EQ(holder->GetNextMatchingChild(), nullptr);
    EXPECT_EQ(root.BeginChildIteration(nullptr), &root);
    CXmlNode empty;
    EXPECT_EQ(empty.BeginChildIteration(nullptr), nullptr);
}

TEST(XmlNode, AttributeConversions) {
    CXmlNode n;
    struct LongCase {
        const char* value;
        long result;
    };
    // The text is read as far as it is a number, and without digits gives 0. Only a lower-case 0x
    // starts a hex value: "0X1A" ends after its 0. 0xFFFFFFFF is taken as 32 signed bits, hence
    // -1, while a decimal value that is too large stops at 2147483647.
    const LongCase longs[] = {{"0x1a", 26},
                              {"0X1A", 0},
                              {"12abc", 12},
                              {"  -7", -7},
                              {"+5", 5},
                              {"0xFFFFFFFF", -1},
                              {"99999999999", 2147483647},
                              {"abc", 0},
                              {"0x", 0},
                              {"", 0}};
    for (const LongCase& c : longs) {
        n.SetAttribute("v", c.value);
        // The default 77 is for a missing attribute only; text that is no number gives 0, not the
        // default.
        EXPECT_EQ(n.GetAttributeLong("v", 77), c.result) << c.value;
    }
    EXPECT_EQ(n.GetAttributeLong("missing", 77), 77);

    n.SetAttribute("v", "0xFFFFFFFFFF");
    EXPECT_EQ(n.GetAttributeInt64("v", 0), 0xFFFFFFFFFFLL);
    n.SetAttribute("v", "-123456789012");
    EXPECT_EQ(n.GetAttributeInt64("v", 0), -123456789012LL);
    EXPECT_EQ(n.GetAttributeInt64("missing", 5), 5);

    struct BoolCase {
        const char* value;
        bool result;
    };
    const BoolCase bools[] = {{"yes", true}, {"True", true}, {"1", true},      {"TRUE", true},
                              {"on", false}, {"2", false},   {"True ", false}, {"", false}};
    for (const BoolCase& c : bools) {
        n.SetAttribute("b", c.value);
        // The default is the opposite of the expected result, so falling back to it would fail the
        // case.
        EXPECT_EQ(n.GetAttributeBool("b", !c.result), c.result) << c.value;
    }
    EXPECT_TRUE(n.GetAttributeBool("missing", true));

    struct DoubleCase {
        const char* value;
        double result;
    };
    const DoubleCase doubles[] = {{"1.5", 1.5}, {" -2.25e1", -22.5}, {"+3", 3.0}, {"x", 0.0}, {"4.5kg", 4.5}};
    for (const DoubleCase& c : doubles) {
        n.SetAttribute("d", c.value);
        EXPECT_DOUBLE_EQ(n.GetAttributeDouble("d", 9.0), c.result) << c.value;
    }
    EXPECT_DOUBLE_EQ(n.GetAttributeDouble("missing", 9.0), 9.0);
}

TEST(XmlNode, TypedSettersKeepTheOrderOfFirstSetting) {
    CXmlNode n;
    n.SetAttributeLong("l", -5);
    n.SetAttributeShort("s", -32768);
    n.SetAttributeDouble("d", 1.5);
    n.SetAttributeFloat("f", 0.1f);
    n.SetAttributeInt64("i", -9000000000LL);
    n.SetAttributeBool("t", true);
    n.SetAttributeBool("b", false);
    // Setting an existing attribute replaces its value in place, so "l" stays first, ahead of the
    // six set after it.
    n.SetAttribute("l", "again");
    std::string text;
    for (CXmlAttribute* a = n.GetFirstAttribute(); a; a = n.GetNextAttribute())
        text += a->GetName() + "=" + a->GetValue() + ";";
    EXPECT_EQ(text, "l=again;s=-32768;d=1.500000;f=0.100000;i=-9000000000;t=True;b=False;");
    n.RemoveAttribute("s");
    n.RemoveAttribute("none");
    EXPECT_EQ(n.GetAttributeCount(), 6);
    EXPECT_EQ(n.FindAttribute("s"), nullptr);
    EXPECT_EQ(n.GetAttributeAt(0)->GetName(), "l");
    EXPECT_EQ(n.GetAttributeAt(6), nullptr);
    EXPECT_EQ(n.GetAttribute("none", nullptr), "");
}

TEST(XmlNode, EditingAndCopying) {
    CXmlDocument doc;
    CXmlNode& root = doc.GetRoot();
    root.SetName("R");
    CXmlNode* main = root.AddChild("MAIN", nullptr);
    main->SetAttribute("FileVersion", "9");
    root.AddChildLong("Count", -12);
    root.AddChildCData("Osc", "<x>");
    root.AddProcessingInstruction("pi");
    EXPECT_EQ(root.GetChildValue("Count"), "-12");
    std::string cdata;
    EXPECT_TRUE(root.GetChildCData("Osc", cdata));
    EXPECT_EQ(cdata, "<x>");
    EXPECT_EQ(main->GetParent(), &root);

    // Filled beforehand with a child and attributes that root does not have, to show that CopyFrom
    // replaces the old content and does not merge.
    CXmlNode copy;
    copy.AddChild("stale")->AddChild("deeper");
    copy.SetAttribute("stale", "1");
    copy.SetAttribute("stale2", "1");
    copy.CopyFrom(&root);
    std::string a, b;
    CXmlDocument other;
    other.GetRoot().CopyFrom(&copy);
    ASSERT_EQ(doc.GetXml(a), S_OK);
    ASSERT_EQ(other.GetXml(b), S_OK);
    EXPECT_EQ(a, b);
    EXPECT_EQ(copy.GetChild(0)->GetParent(), &copy);

    // Copying a node onto its own ancestor or descendant works on a snapshot.
    CXmlNode* osc = root.FindChild("Osc");
    // The source is a child of the target and is destroyed when the target's children are
    // replaced, so it must be copied beforehand. The pointer osc is not valid after this call.
    root.CopyFrom(osc);
    EXPECT_EQ(root.GetName(), "Osc");
    ASSERT_EQ(root.GetChildCount(), 1);
    EXPECT_EQ(root.GetChild(0)->GetValue(), "<x>");
    CXmlNode* inner = root.AddChild("inner");
    // At this moment root holds the CDATA child and the still empty inner. The snapshot of these
    // two becomes the content of inner, so the copy ends there instead of going on into itself.
    inner->CopyFrom(&root);
    EXPECT_EQ(inner->GetName(), "Osc");
    ASSERT_EQ(inner->GetChildCount(), 2);
    EXPECT_EQ(root.FindChild("Osc\\inner"), inner->GetChild(1));

    // A null source is accepted and empties the node: name, children and attributes.
    copy.CopyFrom(nullptr);
    EXPECT_EQ(copy.GetName(), "");
    EXPECT_EQ(copy.GetChildCount(), 0);
    EXPECT_EQ(copy.GetAttributeCount(), 0);

    root.Delete();  // a node without parent is only cleared
    EXPECT_EQ(root.GetChildCount(), 0);
    EXPECT_EQ(root.GetName(), "");
}
