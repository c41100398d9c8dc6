// Files as they come from elsewhere: stray bytes of another code page, UTF-16 and UTF-32 files, DOCTYPE
// declarations with an internal subset, deep trees.
#include <cstring>

#include "TestUtil.h"
#include "xml/TextFile.h"
#include "xml/XmlDocument.h"

using namespace xmltest;

namespace {

// U+FFFD in UTF-8, the character that stands in for bytes which cannot be decoded.
const std::string kReplacement = "\xEF\xBF\xBD";

// The bytes of a text in UTF-16 or UTF-32, with its byte order mark first.
std::string unicodeBytes(std::u32string_view text, int unitSize, bool bigEndian) {
    std::u32string units;
    // The mark goes through the same byte split as the text, so it comes out in the right order by
    // itself: FF FE for little-endian UTF-16, FE FF for big-endian.
    units += U'\uFEFF';
    for (const char32_t c : text) {
        // Beyond U+FFFF UTF-16 needs a surrogate pair. For U+1F600, 0xF600 >> 10 is 0x3D, which
        // gives D83D, and the low ten bits 0x200 give DE00. The second unit can skip the
        // subtraction because 0x10000 has no bits among the low ten.
        if (unitSize == 2 && c >= 0x10000) {
            units += static_cast<char32_t>(0xD800 + ((c - 0x10000) >> 10));
            units += static_cast<char32_t>(0xDC00 + (c & 0x3FF));
        } else {
            units += c;
        }
    }
    std::string out;
    for (const char32_t u : units)
        for (int i = 0; i < unitSize; ++i) {
            // The big-endian order takes the highest byte first: with two bytes the shifts are 8,
            // 0, otherwise 0, 8.
            const int shift = 8 * (bigEndian ? unitSize - 1 - i : i);
            out += static_cast<char>((u >> shift) & 0xFF);
        }
    return out;
}

}  // namespace

class XmlLoad : public TempDirTest {};

// Damage must stay local: the bad bytes become replacement characters, while the markup around
// them is still parsed. E9, for example, is the lead of a three-byte sequence, and a decoder that
// skipped the two bytes after it would swallow the start of the end tag.
TEST_F(XmlLoad, StrayBytesCostOneCharacterAndAreReported) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string value;      // of the root
        std::string attribute;  // the root's attribute a
        int children;
    };
    // C0 BC would decode to "<" and E0 80 A2 to a double quote if overlong forms were accepted, so
    // text could turn into markup. The C0 BC literal is split because the "c" after it would
    // otherwise be read as another hex digit of the escape. A broken sequence costs one
    // replacement, but two continuation bytes without a lead cost one each.
    const Case cases[] = {
        {"Windows-1252 byte before the end tag", "<r>Caf\xE9</r>", "Caf" + kReplacement, "", 0},
        {"before the closing quote", "<r a=\"Caf\xE9\" b='x'><c/></r>", "", "Caf" + kReplacement, 1},
        {"at the end of the text", "<r><c/>x</r>\xE9", "x", "", 1},
        {"overlong < opens no element",
         "<r>\xC0\xBC"
         "c/></r>",
         kReplacement + "c/>", "", 0},
        {"overlong three-byte form", "<r a='\xE0\x80\xA2'/>", "", kReplacement, 0},
        {"sequence cut by markup", "<r>\xE2\x82<c/></r>", kReplacement, "", 1},
        {"continuation byte without lead", "<r a='\x80\xA9'/>", "", kReplacement + kReplacement, 0},
        // Beyond U+10FFFF, and the two code points that are no characters: one replacement each.
        {"F4 90: above U+10FFFF", "<r a='x\xF4\x90\x80\x80y'/>", "", "x" + kReplacement + "y", 0},
        {"lead F5", "<r>\xF5\x80\x80\x80</r>", kReplacement, "", 0},
        {"lead F7", "<r>\xF7\xBF\xBF\xBF</r>", kReplacement, "", 0},
        {"U+FFFE", "<r>a\xEF\xBF\xBE</r>", "a" + kReplacement, "", 0},
        {"U+FFFF", "<r a='\xEF\xBF\xBF'/>", "", kReplacement, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(file("d.xml"), c.bytes);
        CXmlDocument doc;
        ASSERT_EQ(doc.Load(file("d.xml").string()), S_OK) << doc.GetLastErrorText();
        // Load succeeds in spite of the damage, so this flag is how a caller learns that
        // characters were replaced.
        EXPECT_TRUE(doc.GetUsedDefault());
        EXPECT_EQ(doc.GetRoot().GetName(), "r");
        // Compared as hex, so that a failure shows the bytes and not unprintable text.
        EXPECT_EQ(hex(doc.GetRoot().GetValue()), hex(c.value));
        EXPECT_EQ(hex(doc.GetRoot().GetAttribute("a")), hex(c.attribute));
        EXPECT_EQ(doc.GetRoot().GetChildCount(), c.children);
    }

    // The counterpart: valid two-byte and three-byte sequences must not raise the flag.
    writeFile(file("good.xml"), "<r a='\xC3\xA9'>\xE2\x82\xAC</r>");
    CXmlDocument doc;
    ASSERT_EQ(doc.Load(file("good.xml").string()), S_OK);
    EXPECT_FALSE(doc.GetUsedDefault()) << "sound UTF-8 is no damage";
}

TEST_F(XmlLoad, UnicodeFilesAreReadByTheirMark) {
    // Holds a character of two, of three and of four UTF-8 bytes; the last one needs a surrogate
    // pair in UTF-16.
    const std::u32string text = U"<?xml version=\"1.0\"?>\r\n<r a=\"\u00E9\">\u20AC \U0001F600</r>";
    struct Case {
        const char* name;
        std::string bytes;
        int code;      // the document's code before loading
        int encoding;  // after
    };
    // The mark decides even when the document's code says UTF-8. UTF-16 is kept as the document's
    // encoding, while a UTF-32 file leaves the document at UTF-8. The little-endian UTF-32 mark FF
    // FE 00 00 begins with that of UTF-16LE, so two bytes alone cannot tell them apart.
    const Case cases[] = {
        {"UTF-16BE, default code", unicodeBytes(text, 2, true), kTextEncodingUtf8, kTextEncodingUtf16BE},
        {"UTF-16LE, default code", unicodeBytes(text, 2, false), kTextEncodingUtf8, kTextEncodingUtf16LE},
        {"UTF-16BE, detection", unicodeBytes(text, 2, true), kTextEncodingDetect, kTextEncodingUtf16BE},
        {"UTF-16LE, detection", unicodeBytes(text, 2, false), kTextEncodingDetect, kTextEncodingUtf16LE},
        {"UTF-32LE, default code", unicodeBytes(text, 4, false), kTextEncodingUtf8, kTextEncodingUtf8},
        {"UTF-32BE, detection", unicodeBytes(text, 4, true), kTextEncodingDetect, kTextEncodingUtf8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(file("u.xml"), c.bytes);
        CXmlDocument doc;
        // Has to come before Load, which takes the code as its starting point and may change it.
        doc.SetEncoding(c.code);
        ASSERT_EQ(doc.Load(file("u.xml").string()), S_OK) << doc.GetLastErrorText();
        EXPECT_EQ(doc.GetEncoding(), c.encoding);
        EXPECT_EQ(doc.GetRoot().GetName(), "r");
        EXPECT_EQ(doc.GetRoot().GetAttribute("a"), "\xC3\xA9");
        EXPECT_EQ(doc.GetRoot().GetValue(), "\xE2\x82\xAC \xF0\x9F\x98\x80");
        EXPECT_FALSE(doc.GetUsedDefault());
    }
}

// A file is saved in UTF-8, UTF-16 or the code page; its declaration names what the bytes are, so that
// another reader (xmllint here) and this library's own detection read the copy as it was meant.
TEST_F(XmlLoad, SavedDeclarationNamesTheBytesWritten) {
    const std::u32string body = U"<r a=\"\u00E9\">\u20AC</r>";
    struct Case {
        const char* name;
        std::string bytes;
        int saveAs;  // -1: as loaded
        const char* declared;
    };
    // Widens the name one char at a time, which is right only for ASCII names such as those used
    // here.
    const auto withDeclaration = [&](const char* encoding) {
        return U"<?xml version=\"1.0\" encoding=\"" + std::u32string(encoding, encoding + std::strlen(encoding)) +
               U"\"?>\r\n" + body;
    };
    // The UTF-32 inputs end up declared as UTF-8, since loading them sets the document to that
    // encoding. UTF-16 keeps its name unless another encoding is set before saving, and then the
    // declaration follows the new one.
    const Case cases[] = {
        {"UTF-32LE", unicodeBytes(withDeclaration("UTF-32"), 4, false), -1, "UTF-8"},
        {"UTF-32BE in lower case", unicodeBytes(withDeclaration("utf-32be"), 4, true), -1, "UTF-8"},
        {"UCS-4", unicodeBytes(withDeclaration("UCS-4"), 4, false), -1, "UTF-8"},
        {"UTF-16 stays", unicodeBytes(withDeclaration("UTF-16"), 2, false), -1, "UTF-16"},
        {"UTF-16 saved as UTF-8", unicodeBytes(withDeclaration("UTF-16"), 2, true), kTextEncodingUtf8, "UTF-8"},
        {"UTF-8 saved as UTF-16", "<?xml version=\"1.0\" encoding='UTF-8'?>\r\n<r a=\"\xC3\xA9\">\xE2\x82\xAC</r>",
         kTextEncodingUtf16LE, "UTF-16"},
        {"a code page stays", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r a=\"\xC3\xA9\">\xE2\x82\xAC</r>", -1,
         "ISO-8859-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(file("in.xml"), c.bytes);
        CXmlDocument doc;
        ASSERT_EQ(doc.Load(file("in.xml").string()), S_OK) << doc.GetLastErrorText();
        // Set after Load, because Load sets the encoding from the file's mark and would override
        // an earlier choice.
        if (c.saveAs >= 0) doc.SetEncoding(c.saveAs);
        ASSERT_EQ(doc.Save(file("out.xml").string()), S_OK);
        CXmlDocument again;
        again.SetEncoding(kTextEncodingDetect);
        ASSERT_EQ(again.Load(file("out.xml").string()), S_OK) << again.GetLastErrorText();
        // Stops the test before front() is called on an empty list, which would be undefined.
        ASSERT_FALSE(again.m_prolog.Children().empty());
        const std::string declaration = again.m_prolog.Children().front()->GetValue();
        // The UTF-8 input quotes its encoding with apostrophes and the others with double quotes,
        // so the quote to look for is taken from the declaration that was written.
        EXPECT_NE(declaration.find(std::string("encoding=") +
                                   (declaration.find('\'') != std::string::npos ? "'" : "\"") + c.declared),
                  std::string::npos)
            << declaration;
        if (std::string(c.declared) != "ISO-8859-1") {
            std::string output;
            EXPECT_EQ(run("xmllint --noout " + quote(file("out.xml")), &output), 0) << output;
        }
        // Loads the copy once more without asking for detection: a document at its default code
        // must get the same characters from it.
        CXmlDocument plain;
        ASSERT_EQ(plain.Load(file("out.xml").string()), S_OK) << plain.GetLastErrorText();
        EXPECT_EQ(plain.GetRoot().GetAttribute("a"), "\xC3\xA9");
        EXPECT_EQ(plain.GetRoot().GetValue(), "\xE2\x82\xAC");
        EXPECT_FALSE(plain.GetUsedDefault());
    }
}

// A file cut before its root element closes loads as far as it goes, and says so; whole files do not.
TEST_F(XmlLoad, CutFilesAreMarkedTruncated) {
    const std::string whole =
        "<?xml version=\"1.0\"?>\r\n<PARAMETERS version=\"2\">\r\n\t<P name=\"KP_IQ\" value=\"120\"/>\r\n"
        "\t<P name=\"MaxTorque\" value=\"3000\"><!-- rated --></P>\r\n\t<G name=\"io\">\r\n\t\t<P name=\"DO1\" "
        "value=\"1\"/>\r\n\t</G>\r\n</PARAMETERS>";
    // Cuts after whole elements or text, where the parser itself has nothing to complain about.
    const std::string marks[] = {"<P name=\"MaxTorque\"", "\t<G", "</G>", "</PARAMETERS>", "<!-- rated -->"};
    for (const std::string& mark : marks) {
        // Keeps what stands before the first occurrence of the mark. Cutting at the comment leaves
        // both P and the root open; cutting at the root's end tag leaves just the root open. A
        // mark that did not occur would keep the whole text, and the truncation check would then
        // fail.
        const std::string cut = whole.substr(0, whole.find(mark));
        SCOPED_TRACE(cut);
        writeFile(file("cut.xml"), cut);
        CXmlDocument doc;
        // A cut file still loads with S_OK and its elements can be read; only IsTruncated tells it
        // from a whole one.
        ASSERT_EQ(doc.Load(file("cut.xml").string()), S_OK) << doc.GetLastErrorText();
        EXPECT_TRUE(doc.IsTruncated());
        EXPECT_EQ(doc.GetRoot().GetName(), "PARAMETERS");
        // The callers that read a user's or a device's file refuse it, naming it.
        CXmlDocument refused;
        // LoadWhole turns the same condition into a failure, with its own parse code and the path
        // in the error text.
        EXPECT_EQ(refused.LoadWhole(file("cut.xml").string()), E_FAIL);
        EXPECT_EQ(refused.GetLastParseCode(), kXmlTruncated);
        EXPECT_NE(refused.GetLastErrorText().find(file("cut.xml").string()), std::string::npos)
            << refused.GetLastErrorText();
        CXmlDocument text;
        ASSERT_EQ(text.LoadXml(cut), S_OK);
        EXPECT_TRUE(text.IsTruncated());
    }
    // A line end after the root, a root closed in its own start tag and an empty pair of tags all
    // count as complete.
    for (const std::string& complete : {whole, whole + "\r\n", std::string("<r/>"), std::string("<r></r>")}) {
        SCOPED_TRACE(complete);
        writeFile(file("whole.xml"), complete);
        CXmlDocument doc;
        ASSERT_EQ(doc.Load(file("whole.xml").string()), S_OK);
        EXPECT_FALSE(doc.IsTruncated());
        CXmlDocument accepted;
        EXPECT_EQ(accepted.LoadWhole(file("whole.xml").string()), S_OK) << accepted.GetLastErrorText();
    }
    // A later complete load clears the mark.
    CXmlDocument doc;
    ASSERT_EQ(doc.LoadXml("<r><a>"), S_OK);
    EXPECT_TRUE(doc.IsTruncated());
    ASSERT_EQ(doc.LoadXml("<r><a/></r>"), S_OK);
    EXPECT_FALSE(doc.IsTruncated());
}

TEST_F(XmlLoad, TextWithoutMarkupIsNoDocument) {
    struct Case {
        const char* name;
        std::string bytes;
        int code;
    };
    // The UTF-16 bytes need the explicit length 8: as a plain C string the literal would end at
    // its first zero byte, after "<". Blanks alone count as text without markup, while an empty
    // file has a code of its own.
    const Case cases[] = {
        {"plain text", "just text\r\n", kXmlNoMarkup},
        {"only blanks", " \r\n\t", kXmlNoMarkup},
        {"UTF-16LE without a mark", std::string("<\0r\0/\0>\0", 8), kXmlLessThanAtEnd},
        {"empty", "", kXmlEmptyText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(file("t.xml"), c.bytes);
        CXmlDocument doc;
        EXPECT_EQ(doc.Load(file("t.xml").string()), E_FAIL);
        // Load returns E_FAIL for all four, so the parse code is what tells the causes apart.
        EXPECT_EQ(doc.GetLastParseCode(), c.code);
        EXPECT_NE(doc.GetLastErrorText().find("t.xml"), std::string::npos) << doc.GetLastErrorText();
    }
}

TEST_F(XmlLoad, Utf16SavesCarryTheirMarkAndReadBack) {
    for (const int encoding : {kTextEncodingUtf16LE, kTextEncodingUtf16BE}) {
        SCOPED_TRACE(encoding);
        CXmlDocument doc;
        // Built in memory, so no file has set an encoding: the bytes saved depend on SetEncoding
        // alone.
        doc.GetRoot().SetName("R");
        doc.GetRoot().AddChild("T", "\xC3\xA4 \xE2\x82\xAC")->SetAttribute("k", "\xE6\x97\xA5");
        doc.SetEncoding(encoding);
        for (const bool indented : {true, false}) {
            const auto path = file("s.xml").string();
            ASSERT_EQ(indented ? doc.Save(path) : doc.SaveCompact(path), S_OK);
            const std::string bytes = readFile(path);
            // The two bytes are U+FEFF in the order of the chosen encoding; without them a reader
            // could not tell the byte order.
            EXPECT_EQ(hex(bytes.substr(0, 2)), encoding == kTextEncodingUtf16LE ? "FF FE" : "FE FF");
            // Both starting codes must give the same result, since the mark overrules the code.
            for (const int code : {kTextEncodingDetect, kTextEncodingUtf8}) {
                CXmlDocument again;
                again.SetEncoding(code);
                ASSERT_EQ(again.Load(path), S_OK) << again.GetLastErrorText();
                EXPECT_EQ(again.GetEncoding(), encoding);
                EXPECT_EQ(again.GetRoot().GetChildValue("T"), "\xC3\xA4 \xE2\x82\xAC");
                EXPECT_EQ(again.GetRoot().FindChild("T")->GetAttribute("k"), "\xE6\x97\xA5");
            }
        }
    }
}

TEST_F(XmlLoad, DoctypeWithInternalSubsetSurvivesLoadAndSave) {
    // Each declaration inside the brackets holds a ">" or "]>" that does not end the DOCTYPE: in
    // quoted values, in a comment and in an instruction. A scan for the first "]>" would stop in
    // the quote entity. The outer angle brackets are left out here because the node's value is
    // kept without them.
    const std::string doctype =
        "!DOCTYPE r [\r\n"
        "\t<!ENTITY arrow \"a -> b\">\r\n"
        "\t<!ENTITY quote '\"]>\"'>\r\n"
        "\t<!-- a comment with > and ]> inside -->\r\n"
        "\t<?note ]> in an instruction?>\r\n"
        "\t<!ATTLIST r x CDATA '>'>\r\n"
        "]";
    const std::string text = "<?xml version=\"1.0\"?>\r\n<" + doctype + ">\r\n<r x=\"1\">t\r\n\t<c/>\r\n</r>";
    writeFile(file("d.xml"), text);
    // Checks the input with an independent parser first, so that a failure further down cannot
    // come from a malformed sample.
    std::string out;
    ASSERT_EQ(run("xmllint --noout " + quote(file("d.xml")), &out), 0) << out;

    CXmlDocument doc;
    ASSERT_EQ(doc.Load(file("d.xml").string()), S_OK) << doc.GetLastErrorText();
    // The XML declaration is child 0 and the DOCTYPE child 1; the assertion keeps GetChild(1)
    // within the list.
    ASSERT_EQ(doc.GetProlog().GetChildCount(), 2);
    EXPECT_EQ(doc.GetProlog().GetChild(1)->GetName(), kXmlDeclarationName);
    EXPECT_EQ(doc.GetProlog().GetChild(1)->GetValue(), doctype);
    EXPECT_EQ(doc.GetRoot().GetName(), "r");
    EXPECT_EQ(doc.GetRoot().GetChildCount(), 1);

    ASSERT_EQ(doc.Save(file("saved.xml").string()), S_OK);
    // Byte equality is possible because the sample already has the layout that Save writes, with
    // CRLF line ends and one tab for the child.
    EXPECT_EQ(readFile(file("saved.xml")), text) << "written back as it was read";
    ASSERT_EQ(run("xmllint --noout " + quote(file("saved.xml")), &out), 0) << out;

    // A DOCTYPE without a subset, and quoted literals holding ">".
    CXmlDocument plain;
    ASSERT_EQ(plain.LoadXml("<!DOCTYPE r SYSTEM \"r>.dtd\"><r/>"), S_OK);
    EXPECT_EQ(plain.GetProlog().GetChild(0)->GetValue(), "!DOCTYPE r SYSTEM \"r>.dtd\"");
    EXPECT_EQ(plain.GetRoot().GetName(), "r");
}

TEST(XmlIndentedSave, StaysLinearInTheDepth) {
    constexpr int kDepth = 2000;
    std::string text;
    // The tags are never closed; LoadXml accepts this as a truncated document with 2000 nested
    // nodes.
    for (int i = 0; i < kDepth; ++i) text += "<n>";
    CXmlDocument doc;
    ASSERT_EQ(doc.LoadXml(text), S_OK);
    std::string out;
    ASSERT_EQ(doc.GetXml(out), S_OK);
    // Per level a start tag, an end tag, two line ends and at most two indentations of the limit.
    EXPECT_LT(out.size(), static_cast<size_t>(kDepth) * (2 * kXmlIndentDepthLimit + 16));
    // The line end in front makes the match exact: the tag stands behind precisely the limit's
    // number of tabs.
    const size_t deep = out.find("\r\n" + std::string(kXmlIndentDepthLimit, '\t') + "<n>");
    EXPECT_NE(deep, std::string::npos) << "indentation grows down to the limit";
    EXPECT_EQ(out.find(std::string(kXmlIndentDepthLimit + 1, '\t')), std::string::npos) << "and no further";

    CXmlDocument again;
    ASSERT_EQ(again.LoadXml(out), S_OK);
    const CXmlNode* node = &again.GetRoot();
    // Starts at 1 for the root. The walk follows single children and stops at the innermost node,
    // so line ends and tabs read back as extra children would cut the count short.
    int depth = 1;
    while (node->GetChildCount() == 1) node = node->GetChild(0), ++depth;
    EXPECT_EQ(depth, kDepth) << "the indented text holds the whole tree";
}
