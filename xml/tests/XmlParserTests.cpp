/*
 * Feeds short XML texts, sound and broken, to CXmlDocument and checks the tree, the result code
 * and the error text it leaves. Parse hands back the detailed code, while LoadXml reduces it to
 * S_OK or E_FAIL and leaves the code to GetLastParseCode. Many checks are table rows run through
 * one loop, so a new case is a new row. Later tests look at the tree after a parse that broke off
 * part-way and at one nested very deeply.
 */
#include "TestUtil.h"
#include "xml/XmlDocument.h"

using namespace xmltest;

TEST(XmlParser, ErrorCodes) {
    struct Case {
        const char* text;
        int code;
    };
    // Neighbouring rows fix the limits between codes. With x=1 alone no quote follows, but when a
    // second tag comes after it the search for an opening quote runs on to the ' of y, and then no
    // other ' closes the value. The comment and processing rows with nothing inside fail because
    // the opening characters don't count again as part of the end mark. Once a DOCTYPE has opened
    // its [, a plain > no longer ends it, nor does a ]> inside a comment.
    const Case cases[] = {
        {"<   ", kXmlLessThanAtEnd},
        {"<a><  \r\n", kXmlLessThanAtEnd},
        {"<abc", kXmlNameAtEnd},
        {"<a ", kXmlEndInAttributes},
        {"<a x='1'  ", kXmlEndInAttributes},
        {"<a /", kXmlNoCloseAngle},
        {"<a></a x", kXmlNoCloseAngle},
        {"<a><b/></a junk", kXmlNoCloseAngle},
        {"<a xyz", kXmlAttributeNameAtEnd},
        {"<a x   ", kXmlEndAfterAttributeName},
        {"<a x y='1'/>", kXmlNoEquals},
        {"<a x>", kXmlNoEquals},
        {"<a x=1/>", kXmlNoOpeningQuote},
        {"<a x=1/><b y='2\"/>", kXmlNoClosingQuote},
        {"<a x=\"1/>", kXmlNoClosingQuote},
        {"<a></  ", kXmlEndAfterEndTagStart},
        {"<a></abc", kXmlEndTagNameAtEnd},
        {"<a><b></a>", kXmlEndTagMismatch},
        {"<a></A>", kXmlEndTagMismatch},
        {"<a><![CDATA[x]]</a>", kXmlUnterminatedCData},
        {"<![CDATA[x", kXmlUnterminatedCData},
        {"<a><!-- x -- ></a>", kXmlUnterminatedComment},
        {"<!--->", kXmlUnterminatedComment},
        {"<?xml version='1.0'", kXmlUnterminatedProcessing},
        {"<?>", kXmlUnterminatedProcessing},
        {"<!DOCTYPE a", kXmlUnterminatedDeclaration},
        {"<!DOCTYPE a [ <!ENTITY x '>'> <a/>", kXmlUnterminatedDeclaration},
        {"<!DOCTYPE a [ <!-- ]> --> <a/>", kXmlUnterminatedDeclaration},
        {"<a><!x</a", kXmlUnterminatedDeclaration},
        {"", kXmlEmptyText},
    };
    for (const Case& c : cases) {
        CXmlDocument doc;
        EXPECT_EQ(doc.Parse(c.text), c.code) << c.text;
        // LoadXml tells its caller only that it failed; the reason has to be fetched afterwards
        // with GetLastParseCode or GetLastErrorText.
        EXPECT_EQ(doc.LoadXml(c.text), E_FAIL) << c.text;
        EXPECT_EQ(doc.GetLastParseCode(), c.code) << c.text;
        EXPECT_NE(doc.GetLastErrorText().find("code " + std::to_string(c.code)), std::string::npos)
            << doc.GetLastErrorText();
    }
}

TEST(XmlParser, ErrorTextNamesTheLine) {
    CXmlDocument doc;
    EXPECT_EQ(doc.Parse("<a>\r\n\t<b>\r\n\t</c>\r\n</a>"), kXmlEndTagMismatch);
    // The position is that of the name in the mismatched end tag: on the third line the tab is
    // column 1, the angle bracket 2, the slash 3 and c 4. So a tab counts as one column and CR LF
    // as one line break. Comparing rfind from position 0 with 0 tests for a prefix.
    EXPECT_EQ(doc.GetLastErrorText().rfind("line 3, column 4: ", 0), 0u) << doc.GetLastErrorText();
}

// The leniencies that old files depend on: each of these loads successfully.
TEST(XmlParser, Leniencies) {
    struct Case {
        const char* name;
        const char* text;
        const char* rootName;
        int rootChildren;
    };
    // Text goes into the element's value and makes no child node, so rows holding just text expect
    // 0 children. Reading ends with the first root element, which is why broken markup behind it
    // raises no error.
    const Case cases[] = {
        {"element left open at the end", "<a><b>", "a", 1},
        {"content after the root is ignored", "<a/><b/><<<>>> &bad", "a", 0},
        {"a second root element is ignored", "<a><x/></a><a><y/><z/></a>", "a", 1},
        {"unknown references are copied", "<a>&unknown; &#32; &#x3c;</a>", "a", 0},
        {"text without any element", "just text", "", 0},
        {"blanks around the equals sign", "<a x = '1' />", "a", 0},
        {"anything between / and > ignored", "<a/ junk >", "a", 0},
        {"duplicate attributes kept", "<a x='1' x='2'/>", "a", 0},
        {"end tag with trailing blanks", "<a><b></b  ></a >", "a", 1},
        {"end tag ended by a line break", "<a></a\r\n>", "a", 0},
        {"prolog items before the root", "<?xml version='1.0'?><!DOCTYPE a><!--c--><![CDATA[p]]><a/>", "a", 0},
    };
    for (const Case& c : cases) {
        CXmlDocument doc;
        EXPECT_EQ(doc.LoadXml(c.text), S_OK) << c.name;
        EXPECT_EQ(doc.GetRoot().GetName(), c.rootName) << c.name;
        EXPECT_EQ(doc.GetRoot().GetChildCount(), c.rootChildren) << c.name;
    }
}

TEST(XmlParser, ElementsAttributesAndText) {
    CXmlDocument doc;
    ASSERT_EQ(doc.LoadXml("<a x='1' y = \"two\"/>"), S_OK);
    CXmlNode& a = doc.GetRoot();
    ASSERT_EQ(a.GetAttributeCount(), 2);
    EXPECT_EQ(a.GetAttribute("x"), "1");
    EXPECT_EQ(a.GetAttribute("y"), "two");
    EXPECT_TRUE(a.Children().empty());

    struct TextCase {
        const char* text;
        const char* value;
    };
    // Blanks at both ends are trimmed and control characters, tabs included, are dropped. Text on
    // both sides of a child is joined. Decoding runs once, so the & made from &amp; doesn't start
    // a new reference with the lt; after it. A bare & reaches to the next semicolon: in "a & b
    // &lt;" the whole run from the first & is one unknown reference and stays as written. The |
    // after the two decoded blanks keeps them away from the trimmed end.
    const TextCase texts[] = {
        {"<a>  Hello&#32;&lt;World&gt;\r\n\t</a>", "Hello&#32;<World>"},
        {"<a>x<b/>y</a>", "xy"},
        {"<a>caf\xC3\xA9 &#233; &eacute; &#xE9; &#xe9;</a>", "caf\xC3\xA9 \xC3\xA9 \xC3\xA9 \xC3\xA9 &#xe9;"},
        {"<a>&#8364;&euro;&#x20AC;&nbsp;&#160;|</a>", "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC  |"},
        {"<a>tab\there\x01\x7F</a>", "tabhere"},
        {"<a>&quot;&apos;&#39;&amp;lt;</a>", "\"''&lt;"},
        {"<a>&amp</a>", "&amp"},
        {"<a>a & b &lt;</a>", "a & b &lt;"},
        {"<a>&#1234567890123456789;</a>", "&#1234567890123456789;"},
        {"<a>  lead and trail   </a>", "lead and trail"},
    };
    for (const TextCase& c : texts) {
        ASSERT_EQ(doc.LoadXml(c.text), S_OK) << c.text;
        EXPECT_EQ(hex(doc.GetRoot().GetValue()), hex(c.value)) << c.text;
    }

    ASSERT_EQ(doc.LoadXml("<a v='&lt;&#233;\t&quot;'/>"), S_OK);
    EXPECT_EQ(doc.GetRoot().GetAttribute("v"), "<\xC3\xA9\t\"") << "attribute values are decoded, never filtered";
}

TEST(XmlParser, NonElementItems) {
    CXmlDocument doc;
    ASSERT_EQ(doc.LoadXml("<?xml version=\"1.0\"?>\r\n<!--one--><!--two-->\r\n<!DOCTYPE r>"
                          "<r><![CDATA[<raw> & ]] stuff]]><!-- inner --><?pi data?><!ELEMENT x></r>"),
              S_OK);
    const auto& prolog = doc.GetProlog().Children();
    // The line breaks between the items make no nodes of their own, hence four.
    ASSERT_EQ(prolog.size(), 4u);
    EXPECT_EQ(prolog[0]->GetName(), "?");
    EXPECT_EQ(prolog[0]->GetValue(), "xml version=\"1.0\"");
    // Document order: the comments come back as they stood.
    EXPECT_EQ(prolog[1]->GetValue(), "one");
    EXPECT_EQ(prolog[2]->GetValue(), "two");
    // A declaration is stored under the name !!! and its value keeps the leading exclamation mark;
    // the question mark of a processing instruction is left out of the value.
    EXPECT_EQ(prolog[3]->GetName(), "!!!");
    EXPECT_EQ(prolog[3]->GetValue(), "!DOCTYPE r");
    for (const auto& item : prolog) EXPECT_EQ(item->GetParent(), &doc.GetProlog());

    const CXmlNode& r = doc.GetRoot();
    ASSERT_EQ(r.GetChildCount(), 4);
    EXPECT_EQ(r.GetChild(0)->GetName(), "![CDATA[");
    // Only ]]> ends the section, so the ]] before "stuff" is content, and neither the markup nor
    // the & in it is interpreted.
    EXPECT_EQ(r.GetChild(0)->GetValue(), "<raw> & ]] stuff");
    EXPECT_EQ(r.GetChild(1)->GetValue(), " inner ");
    EXPECT_EQ(r.GetChild(2)->GetValue(), "pi data");
    EXPECT_EQ(r.GetChild(3)->GetValue(), "!ELEMENT x");
    std::string cdata;
    EXPECT_TRUE(r.GetCData(cdata));
    EXPECT_EQ(cdata, "<raw> & ]] stuff");
}

TEST(XmlParser, DeepNestingDoesNotExhaustTheStack) {
    std::string text;
    // No element is closed, which the parser accepts at the end of the text. Parsing, writing,
    // copying and destroying all meet this depth, and one recursive call per level in any of them
    // could use up the stack.
    for (int i = 0; i < 200000; ++i) text += "<n>";
    CXmlDocument doc;
    EXPECT_EQ(doc.LoadXml(text), S_OK);
    std::string out;
    EXPECT_EQ(doc.GetXmlCompact(out), S_OK);
    // The innermost element is written as an empty tag of 4 characters, the other 199999 as start
    // and end tags of 3 + 4 characters: 1399997 in all.
    EXPECT_EQ(out.size(), (200000u - 1) * 7 + 4) << "every level written and closed";
    CXmlNode copy;
    copy.CopyFrom(&doc.GetRoot());
    EXPECT_EQ(copy.GetChildCount(), 1);
}

TEST(XmlParser, EmptyInput) {
    CXmlDocument doc;
    EXPECT_EQ(doc.LoadXml(""), E_FAIL);
    EXPECT_EQ(doc.Parse(""), kXmlEmptyText);
    EXPECT_EQ(doc.LoadXmlW(u""), E_FAIL);
    // The single UTF-16 unit U+00E9 is held as the two UTF-8 bytes C3 A9, like text that arrives
    // as UTF-8.
    EXPECT_EQ(doc.LoadXmlW(u"<a x='\u00e9'/>"), S_OK);
    EXPECT_EQ(doc.GetRoot().GetAttribute("x"), "\xC3\xA9");
}

TEST(XmlParser, FailedParseKeepsWhatCameBefore) {
    CXmlDocument doc;
    // The unfinished element is already in the tree when the parse stops, so it counts as the
    // third child and carries the name read so far.
    EXPECT_EQ(doc.Parse("<a x='1'><b>text</b><c y='2'/><partialName"), kXmlNameAtEnd);
    const CXmlNode& a = doc.GetRoot();
    EXPECT_EQ(a.GetAttribute("x"), "1");
    ASSERT_EQ(a.GetChildCount(), 3);
    EXPECT_EQ(a.GetChildValue("b"), "text");
    EXPECT_EQ(a.GetChild(1)->GetAttribute("y"), "2");
    EXPECT_EQ(a.GetChild(2)->GetName(), "partialName");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(a.GetChild(i)->GetParent(), &a);

    EXPECT_EQ(doc.Parse("<a><b><c k='v' j=\"unterminated/></c></b></a>"), kXmlNoClosingQuote);
    const CXmlNode* c = doc.GetRoot().FindChild("b\\c");
    ASSERT_NE(c, nullptr) << "open elements keep their children";
    EXPECT_EQ(c->GetAttribute("k"), "v");
    // j is counted too, although its value never ended.
    EXPECT_EQ(c->GetAttributeCount(), 2);
}

// The stored files use a fixed set of references; each must decode in text and in attribute values, and
// anything that only looks like one stays as written.
TEST(XmlParser, ReferencesOfTheTableAndNearMisses) {
    struct Reference {
        const char* text;
        const char* decoded;
    };
    const Reference references[] = {
        {"&#60;", "<"},
        {"&#x3C;", "<"},
        {"&lt;", "<"},
        {"&#62;", ">"},
        {"&#x3E;", ">"},
        {"&gt;", ">"},
        {"&#34;", "\""},
        {"&#x22;", "\""},
        {"&quot;", "\""},
        {"&#38;", "&"},
        {"&#x26;", "&"},
        {"&amp;", "&"},
        {"&#39;", "'"},
        {"&apos;", "'"},
        {"&#160;", " "},
        {"&#xA0;", " "},
        {"&nbsp;", " "},
        {"&#8364;", "\u20AC"},
        {"&#x20AC;", "\u20AC"},
        {"&euro;", "\u20AC"},
        {"&#163;", "\u00A3"},
        {"&#xA3;", "\u00A3"},
        {"&pound;", "\u00A3"},
        {"&#167;", "\u00A7"},
        {"&#xA7;", "\u00A7"},
        {"&sect;", "\u00A7"},
        {"&#176;", "\u00B0"},
        {"&#xB0;", "\u00B0"},
        {"&deg;", "\u00B0"},
        {"&#178;", "\u00B2"},
        {"&#xB2;", "\u00B2"},
        {"&sup2;", "\u00B2"},
        {"&#181;", "\u00B5"},
        {"&#xB5;", "\u00B5"},
        {"&micro;", "\u00B5"},
        {"&#224;", "\u00E0"},
        {"&#xE0;", "\u00E0"},
        {"&agrave;", "\u00E0"},
        {"&#231;", "\u00E7"},
        {"&#xE7;", "\u00E7"},
        {"&ccedil;", "\u00E7"},
        {"&#232;", "\u00E8"},
        {"&#xE8;", "\u00E8"},
        {"&egrave;", "\u00E8"},
        {"&#233;", "\u00E9"},
        {"&#xE9;", "\u00E9"},
        {"&eacute;", "\u00E9"},
        {"&#236;", "\u00EC"},
        {"&#xEC;", "\u00EC"},
        {"&igrave;", "\u00EC"},
        {"&#242;", "\u00F2"},
        {"&#xF2;", "\u00F2"},
        {"&ograve;", "\u00F2"},
        {"&#249;", "\u00F9"},
        {"&#xF9;", "\u00F9"},
        {"&ugrave;", "\u00F9"},
        // Near misses: letter case, other spellings of a number, blanks, empty and over-long references.
        {"&AMP;", "&AMP;"},
        {"&#X26;", "&#X26;"},
        {"&#038;", "&#038;"},
        {"&amp ;", "&amp ;"},
        {"&;", "&;"},
        {"&#;", "&#;"},
        {"&ampx;", "&ampx;"},
        {"&am;", "&am;"},
        {"&ccedilla;", "&ccedilla;"},
        {"&#x20ACx;", "&#x20ACx;"},
    };
    CXmlDocument doc;
    for (const Reference& r : references) {
        // The x and y keep a decoded blank away from the ends, where element text is trimmed. The
        // row's text is pasted unescaped into the markup, so a new row must not contain a plain
        // double quote or opening angle bracket.
        const std::string text = std::string("x") + r.text + "y";
        const std::string expected = std::string("x") + r.decoded + "y";
        ASSERT_EQ(doc.LoadXml("<a v=\"" + text + "\">" + text + "</a>"), S_OK) << r.text;
        EXPECT_EQ(hex(doc.GetRoot().GetValue()), hex(expected)) << r.text;
        EXPECT_EQ(hex(doc.GetRoot().GetAttribute("v")), hex(expected)) << r.text;
    }
}
