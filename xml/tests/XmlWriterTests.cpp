/*
 * Builds or loads documents, writes them as indented, compact or UTF-16 text or as files, and
 * compares the result with exact bytes. Strings cover layout and escaping; the file tests work in
 * a temporary folder and add encodings, round trips and failures. Several of them load, save and
 * load again, since reading drops some characters and decodes some references that writing puts
 * back. The external programs xmllint and iconv have to be installed, as they judge the files
 * independently of this library.
 */
#include <signal.h>
#include <sys/resource.h>

#include "TestUtil.h"
#include "xml/TextFile.h"
#include "xml/XmlDocument.h"

using namespace xmltest;

namespace {

std::string indented(CXmlDocument& doc) {
    std::string out;
    EXPECT_EQ(doc.GetXml(out), S_OK);
    return out;
}

std::string compact(CXmlDocument& doc) {
    std::string out;
    EXPECT_EQ(doc.GetXmlCompact(out), S_OK);
    return out;
}

// One value in front of children, one empty child and one child with a value: enough to show each
// layout rule in a single short text.
void buildExample(CXmlDocument& doc) {
    CXmlNode& r = doc.GetRoot();
    r.SetName("R");
    r.SetAttribute("a", "1");
    r.SetValue("v");
    r.AddChild("S");
    r.AddChild("T", "w");
}

}  // namespace

TEST(XmlWriter, LayoutsOfTheExample) {
    CXmlDocument doc;
    buildExample(doc);
    // An element's value follows its start tag directly. Each child then begins a new line with
    // one tab per level, and the end tag gets its own line only if there are children, so T stays
    // on one line. Nothing follows the last tag, not even a line break.
    EXPECT_EQ(indented(doc), "<R a=\"1\">v\r\n\t<S/>\r\n\t<T>w</T>\r\n</R>");
    EXPECT_EQ(compact(doc), "<R a=\"1\">v<S/><T>w</T></R>");
    std::u16string wide;
    EXPECT_EQ(doc.GetXmlBstr(wide), S_OK);
    // The UTF-16 form has the compact layout, not the indented one.
    EXPECT_EQ(wide, u"<R a=\"1\">v<S/><T>w</T></R>");

    CXmlDocument deeper;
    ASSERT_EQ(deeper.LoadXml("<a><b><c x='1'/><!--n--></b><d>t<e/></d></a>"), S_OK);
    EXPECT_EQ(indented(deeper),
              "<a>\r\n\t<b>\r\n\t\t<c x=\"1\"/>\r\n\t\t<!--n-->\r\n\t</b>\r\n\t<d>t\r\n\t\t<e/>\r\n\t</d>\r\n</a>");
}

TEST(XmlWriter, SmallDocuments) {
    CXmlDocument empty;
    EXPECT_EQ(indented(empty), "<xml/>");
    EXPECT_EQ(empty.GetRoot().GetName(), "xml") << "the document keeps the name";

    CXmlDocument cdata;
    cdata.GetRoot().SetName("R");
    cdata.GetRoot().AddCData("a < b");
    EXPECT_EQ(indented(cdata), "<R>\r\n\t<![CDATA[a < b]]>\r\n</R>");
    EXPECT_EQ(compact(cdata), "<R><![CDATA[a < b]]></R>");
}

TEST(XmlWriter, Escaping) {
    struct Case {
        const char* name;
        const char* value;
        bool attribute;
        const char* written;
    };
    // The attribute flag decides about double quotes, which are escaped only there, and about tab,
    // CR and LF, which attributes keep. A complete numeric reference passes unchanged, while any
    // other & becomes &amp;. The number must be from 1 to 0x10FFFF, so 1114112, one too many, is
    // escaped. In the stray-byte row E9 80 E4 is no valid UTF-8 sequence, so each byte is
    // converted by itself. Literals are split after \x01 and \x1F because a following b or c would
    // be read as another hex digit.
    const Case cases[] = {
        {"attribute specials", "\"<&#233;&x>", true, "&quot;&lt;&#233;&amp;x&gt;"},
        {"quote and apostrophe in text", "say \"it's\"", false, "say \"it's\""},
        {"apostrophe in attribute", "it's", true, "it's"},
        {"e-acute as reference", "caf\xC3\xA9", false, "caf&#233;"},
        {"a-umlaut unchanged", "\xC3\xA4", false, "\xC3\xA4"},
        {"table characters",
         "\xE2\x82\xAC\xC2\xA3\xC2\xA7\xC2\xB0\xC2\xB2\xC2\xB5\xC3\xA0\xC3\xA7\xC3\xA8\xC3\xAC\xC3\xB2\xC3\xB9", false,
         "&#8364;&#163;&#167;&#176;&#178;&#181;&#224;&#231;&#232;&#236;&#242;&#249;"},
        {"references pass through", "&#32;&#x1F600;&#xe9;", true, "&#32;&#x1F600;&#xe9;"},
        {"&# that starts no reference", "&#; &#x; &#12 &#abc; &#0; &#1114112;", false,
         "&amp;#; &amp;#x; &amp;#12 &amp;#abc; &amp;#0; &amp;#1114112;"},
        {"control bytes dropped from attributes",
         "a\x01"
         "b\x1F"
         "c\td\re\nf",
         true, "abc\td\re\nf"},
        {"control bytes dropped from text", "a\x02z", false, "az"},
        {"stray 8-bit byte is a Windows-1252 character", "\xE9\x80\xE4", false, "&#233;&#8364;\xC3\xA4"},
        {"nothing to escape", "plain text", false, "plain text"},
    };
    for (const Case& c : cases) EXPECT_EQ(XmlEncodeEntities(c.value, c.attribute), c.written) << c.name;
}

class XmlFiles : public TempDirTest {
protected:
    // A non-zero result of xmllint fails the test, and the message then shows its output together
    // with the file's content.
    void expectWellFormed(const std::filesystem::path& path) {
        std::string out;
        EXPECT_EQ(run("xmllint --noout " + quote(path), &out), 0) << out << readFile(path);
    }
};

TEST_F(XmlFiles, ParseQueryEditSave) {
    const auto path = file("settings.xml");
    // The input starts with a UTF-8 byte order mark and has both items on one line. The saved text
    // has neither: the mark isn't written back and the layout is made anew from the tree.
    writeFile(path,
              "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- saved by hand -->\r\n"
              "<Settings>\r\n\t<MAIN FileVersion=\"8\" Name=\"Caf&#233; &amp; Bar\"/>\r\n"
              "\t<List><Item n=\"1\"/><Item n=\"2\"/></List>\r\n</Settings>\r\n");
    CXmlDocument doc;
    ASSERT_EQ(doc.Load(path.string()), S_OK) << doc.GetLastErrorText();
    EXPECT_EQ(doc.GetEncoding(), kTextEncodingUtf8);
    CXmlNode& root = doc.GetRoot();
    EXPECT_EQ(root.GetName(), "Settings");
    EXPECT_EQ(root.FindChild("MAIN")->GetAttribute("Name"), "Caf\xC3\xA9 & Bar");
    // Changing an existing attribute keeps its place in front of Name.
    root.FindChild("MAIN")->SetAttributeLong("FileVersion", 9);
    // The path takes the first match on each level, so the item with n=1 goes and n=2 remains.
    root.FindChild("List\\Item")->Delete();
    root.AddChild("Note", "5 \xE2\x82\xAC < 6 \xE2\x82\xAC\nzweite Zeile \xC3\xA4");
    ASSERT_EQ(doc.Save(path.string()), S_OK) << doc.GetLastErrorText();

    const std::string saved = readFile(path);
    EXPECT_EQ(
        saved,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- saved by hand -->\r\n<Settings>\r\n"
        "\t<MAIN FileVersion=\"9\" Name=\"Caf&#233; &amp; Bar\"/>\r\n\t<List>\r\n\t\t<Item n=\"2\"/>\r\n\t</List>\r\n"
        "\t<Note>5 &#8364; &lt; 6 &#8364;\nzweite Zeile \xC3\xA4</Note>\r\n</Settings>");
    expectWellFormed(path);

    // After the first save, load and save again give the same file.
    CXmlDocument again;
    ASSERT_EQ(again.Load(path.string()), S_OK);
    ASSERT_EQ(again.Save(file("second.xml").string()), S_OK);
    CXmlDocument third;
    ASSERT_EQ(third.Load(file("second.xml").string()), S_OK);
    ASSERT_EQ(third.Save(file("third.xml").string()), S_OK);
    // The comparison starts with the second file because the first still holds the line break
    // inside Note, which is lost on the next load.
    EXPECT_EQ(readFile(file("second.xml")), readFile(file("third.xml")));
    EXPECT_EQ(again.GetRoot().GetChildValue("Note"),
              "5 \xE2\x82\xAC < 6 \xE2\x82\xAC"
              "zweite Zeile \xC3\xA4")
        << "line breaks in element text are dropped on reading";
}

TEST_F(XmlFiles, WrittenFilesAreWellFormed) {
    CXmlDocument doc;
    CXmlNode& root = doc.GetRoot();
    // Put in front of the declaration on purpose. XML allows a declaration only at the very start,
    // so the writer has to move it there.
    doc.GetProlog().AddChild("!--", "comment before the declaration");
    doc.GetProlog().AddProcessingInstruction("xml version=\"1.0\" encoding=\"UTF-8\"");
    root.SetName("Doc");
    // Mixes characters that need escaping, a complete reference, two broken ones, control bytes
    // and U+FFFF. The same string goes into an attribute and into text, whose rules differ.
    const char* awkward =
        "\"quotes\" 'apos' <tag> & &# &#65; &#x; \x01\x02 \xE2\x82\xAC \xC3\xA9 \xE6\x97\xA5 \xEF\xBF\xBF";
    root.SetAttribute("a", awkward);
    root.AddChild("Text", awkward);
    root.AddChildCData("Raw", "<not parsed> & ");
    root.AddChild("!--", " inner comment ");
    root.AddProcessingInstruction("target data");
    root.AddChild("Empty");
    for (int i = 0; i < 3; ++i) root.AddChild("Item")->SetAttributeLong("n", i);

    ASSERT_EQ(doc.Save(file("indented.xml").string()), S_OK);
    ASSERT_EQ(doc.SaveCompact(file("compact.xml").string()), S_OK);
    expectWellFormed(file("indented.xml"));
    expectWellFormed(file("compact.xml"));
    EXPECT_EQ(readFile(file("indented.xml")).rfind("<?xml version", 0), 0u) << "the declaration is written first";

    CXmlDocument reread;
    ASSERT_EQ(reread.Load(file("indented.xml").string()), S_OK);
    // &#65; is still a reference because it is written unchanged and isn't among those decoded on
    // reading. Two blanks remain where the control bytes stood between them, and the last blank
    // survives since attribute values aren't trimmed.
    EXPECT_EQ(reread.GetRoot().GetAttribute("a"),
              "\"quotes\" 'apos' <tag> & &# &#65; &#x;  \xE2\x82\xAC \xC3\xA9 \xE6\x97\xA5 ")
        << "only the control bytes are lost, and U+FFFF, which no XML file can hold";
}

TEST_F(XmlFiles, DeclarationComesBeforeALeadingComment) {
    const auto path = file("c.xml");
    writeFile(path, "<!--first-->\r\n<?xml version=\"1.0\"?>\r\n<!--second-->\r\n<a/>");
    CXmlDocument doc;
    ASSERT_EQ(doc.Load(path.string()), S_OK);
    ASSERT_EQ(doc.Save(path.string()), S_OK);
    // Only the declaration moves; the two comments keep their order.
    EXPECT_EQ(readFile(path), "<?xml version=\"1.0\"?>\r\n<!--first-->\r\n<!--second-->\r\n<a/>");
    expectWellFormed(path);
}

TEST_F(XmlFiles, OldFilesComeBackByteForByte) {
    // As the earlier versions wrote them: references for the table characters, other accented letters as
    // UTF-8, unknown references as they were.
    const std::string old =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!--Motor data-->\r\n<MOTORS>\r\n"
        "\t<MOTOR Name=\"Mot&#246;r &quot;A&quot;\" Unit=\"&#176;C\" Max=\"0x7FFF\">Temp. &#233; \xC3\xA4 "
        "&#8364;</MOTOR>\r\n"
        "\t<MOTOR Name=\"B\"/>\r\n</MOTORS>";
    writeFile(file("old.xml"), old);
    CXmlDocument doc;
    ASSERT_EQ(doc.Load(file("old.xml").string()), S_OK);
    ASSERT_EQ(doc.Save(file("new.xml").string()), S_OK);
    EXPECT_EQ(readFile(file("new.xml")), old);
}

TEST_F(XmlFiles, OldEuroSignsAreRead) {
    // The earlier writer turned the code-page byte 0x80 into C2 80 in UTF-8 files.
    writeFile(file("euro.xml"), "<P Price=\"5 \xC2\x80\">\xC2\x93quoted\xC2\x94</P>");
    CXmlDocument doc;
    ASSERT_EQ(doc.Load(file("euro.xml").string()), S_OK);
    EXPECT_EQ(doc.GetRoot().GetAttribute("Price"), "5 \xE2\x82\xAC");
    // C2 93 and C2 94 are read like C2 80, as the Windows-1252 characters of those codes, here the
    // curly quotes U+201C and U+201D.
    EXPECT_EQ(doc.GetRoot().GetValue(), "\xE2\x80\x9Cquoted\xE2\x80\x9D");
    ASSERT_EQ(doc.Save(file("euro.xml").string()), S_OK);
    // The euro sign is written as a reference, but the curly quotes are not and stay UTF-8.
    EXPECT_EQ(readFile(file("euro.xml")), "<P Price=\"5 &#8364;\">\xE2\x80\x9Cquoted\xE2\x80\x9D</P>");
}

TEST_F(XmlFiles, EncodingsOfLoadAndSave) {
    CXmlDocument doc;
    buildExample(doc);
    doc.GetRoot().SetValue("\xC3\xA4v");
    doc.SetEncoding(kTextEncodingUtf16LE);
    ASSERT_EQ(doc.Save(file("le.xml").string()), S_OK);
    std::string out;
    ASSERT_EQ(run("iconv -f UTF-16LE -t UTF-8 " + quote(file("le.xml")), &out), 0);
    // iconv keeps the mark when the byte order is named explicitly, so it appears as EF BB BF in
    // front of the converted text.
    EXPECT_EQ(out, "\xEF\xBB\xBF<R a=\"1\">\xC3\xA4v\r\n\t<S/>\r\n\t<T>w</T>\r\n</R>") << "the byte order mark first";

    // Code 0 reads by the mark; the document takes on the encoding it found.
    CXmlDocument detect;
    detect.SetEncoding(kTextEncodingDetect);
    // The length is given because the text contains zero bytes, at which a plain C string would
    // end: 2 bytes for the mark and 2 for each of the 4 characters. The literal is split before
    // the a, which would otherwise count as a hex digit of \x00.
    writeFile(file("be.xml"), std::string("\xFE\xFF\x00<\x00"
                                          "a\x00/\x00>",
                                          10));
    ASSERT_EQ(detect.Load(file("be.xml").string()), S_OK);
    EXPECT_EQ(detect.GetEncoding(), kTextEncodingUtf16BE);
    EXPECT_EQ(detect.GetRoot().GetName(), "a");

    doc.SetEncoding(kTextEncodingAnsi);
    ASSERT_EQ(doc.Save(file("ansi.xml").string()), S_OK);
    // The two UTF-8 bytes C3 A4 become the single byte E4, and no mark is written.
    EXPECT_EQ(readFile(file("ansi.xml")), "<R a=\"1\">\xE4v\r\n\t<S/>\r\n\t<T>w</T>\r\n</R>");
}

TEST_F(XmlFiles, CompactFileWritesLineBreaksInValuesAsCrLf) {
    CXmlDocument doc;
    doc.GetRoot().SetName("a");
    doc.GetRoot().SetValue("one\ntwo");
    ASSERT_EQ(doc.SaveCompact(file("c.xml").string()), S_OK);
    // Save behaves differently: it leaves a single LF inside a value as it is.
    EXPECT_EQ(readFile(file("c.xml")), "<a>one\r\ntwo</a>");
}

TEST_F(XmlFiles, LoadFailures) {
    CXmlDocument doc;
    EXPECT_EQ(doc.Load(file("missing.xml").string()), E_FAIL);
    EXPECT_NE(doc.GetLastErrorText().find("missing.xml"), std::string::npos);

    writeFile(file("empty.xml"), "");
    EXPECT_EQ(doc.Load(file("empty.xml").string()), E_FAIL);
    EXPECT_EQ(doc.GetLastParseCode(), kXmlEmptyText);

    writeFile(file("bad.xml"), "<a>\n<b></c>");
    EXPECT_EQ(doc.Load(file("bad.xml").string()), E_FAIL);
    EXPECT_EQ(doc.GetLastParseCode(), kXmlEndTagMismatch);
    EXPECT_NE(doc.GetLastErrorText().find("bad.xml"), std::string::npos);
    EXPECT_NE(doc.GetLastErrorText().find("line 2"), std::string::npos) << doc.GetLastErrorText();
    EXPECT_EQ(doc.GetRoot().GetName(), "a") << "what was parsed before the error stays";
    EXPECT_NE(doc.GetRoot().FindChild("b"), nullptr);

    EXPECT_EQ(doc.Load(dir.string()), E_FAIL) << "a folder is no file";
}

TEST_F(XmlFiles, SaveFailuresKeepThePreviousFile) {
    CXmlDocument doc;
    buildExample(doc);
    EXPECT_EQ(doc.Save(file("no/such/folder/x.xml").string()), E_FAIL);
    EXPECT_FALSE(doc.GetLastErrorText().empty());

    const auto path = file("keep.xml");
    writeFile(path, "<old/>");
    // Each item takes at least 16 bytes with its line break and tab, so the text exceeds 80000
    // bytes and must hit the limit of 20000 set below.
    for (int i = 0; i < 5000; ++i) doc.GetRoot().AddChild("Item")->SetAttributeLong("n", i);
    struct sigaction ignore {
    }, previous{};
    // By default SIGXFSZ ends the process. When it is ignored, the write that passes the limit
    // returns an error, which Save can then report.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previous);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit limited = old;
    // Only the soft limit is lowered; with the hard limit untouched the old value can be restored
    // without special rights.
    limited.rlim_cur = 20000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The result is kept and checked after limit and signal handling are restored, so that the
    // test's own output isn't written under the limit.
    const HRESULT hr = doc.Save(path.string());
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_EQ(hr, E_FAIL) << "a half-written file is never reported as saved";
    EXPECT_FALSE(doc.GetLastErrorText().empty());
    EXPECT_EQ(readFile(path), "<old/>");
    // The single entry is keep.xml, so the failed save into the missing folder created no folders
    // either.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1) << "no temporary file left";
}

TEST(XmlWriter, NamelessElementsAreWrittenAsXml) {
    CXmlDocument doc;
    ASSERT_EQ(doc.LoadXml("<r><>t</><x/></r>"), S_OK);
    // The parser accepts a tag without a name and stores the empty string; the name xml is put in
    // when the text is written.
    ASSERT_EQ(doc.GetRoot().GetChild(0)->GetName(), "");
    EXPECT_EQ(compact(doc), "<r><xml>t</xml><x/></r>");
    // A node added by code with an empty name gets the same treatment as a parsed one.
    doc.GetRoot().AddChild("");
    EXPECT_EQ(compact(doc), "<r><xml>t</xml><x/><xml/></r>");
    EXPECT_EQ(doc.GetRoot().GetChild(2)->GetName(), "") << "only the text says xml";
}
