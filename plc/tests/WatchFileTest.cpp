// The watch window's Qt-free parts: value texts both ways, the watch files in both forms, the
// program information file, the drive's program identity, matching debug-information files and the
// debug-information file dialog.
#include <gtest/gtest.h>

#include "PlcTestSupport.h"
#include "plc/DBI.h"
#include "plc/ProgramIdentity.h"
#include "plc/WatchFile.h"
#include "plc/WatchValue.h"
#include "platform/StrPrintf.h"
#include "xml/XmlDocument.h"

using namespace plctest;

namespace {

// Least significant byte first, so Bytes(0xFFF4, 2) is F4 FF. The size must not exceed 4: a shift
// by 32 or more is undefined for a uint32_t. The LREAL cases therefore spell out their eight
// bytes.
std::vector<uint8_t> Bytes(uint32_t value, size_t size) {
    std::vector<uint8_t> b(size);
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(value >> (8 * i));
    return b;
}

// A minimal debug-information file with one variable. The name goes into the XML unescaped, so it
// must hold no quote, ampersand or angle bracket. Three longs follow each other in the arguments,
// in the order version, file time, signature, and the compiler will not notice two of them
// swapped.
std::string Dbi(const std::string& name, long version, long fileTime, long sign) {
    return strprintf(R"(<DBI><INFO><PROGRAM name="%s" version="%ld" filetime="%ld"/><SIGN dbisign="%ld"/></INFO>)"
                     R"(<GLOBAL><VARIABLE name="a" datatype="INT" segment="1" offset="0"/></GLOBAL><DATATYPE/></DBI>)",
                     name.c_str(), version, fileTime, sign);
}

}  // namespace

TEST(WatchFileValue, FormatsByTypeAndSize) {
    // The type decides how the same bytes read: 200 in one byte is 200 as BYTE or USINT, but 200 -
    // 256 = -56 as SINT. Hex and binary show the raw bits, even of a REAL. In binary a single byte
    // has no blank after it, while longer values put the high byte first and a blank after each
    // byte, the last one included. A REAL of two bytes has no valid reading and gives an empty
    // text.
    const struct {
        const char* type;
        int format;
        uint32_t value;
        size_t size;
        const char* text;
    } cases[] = {
        {"INT", kWatchDec, 0xFFFF, 2, "-1"},
        {"DINT", kWatchDec, 0x80000000u, 4, "-2147483648"},
        {"UINT", kWatchDec, 0xFFFF, 2, "65535"},
        {"WORD", kWatchDec, 40000, 2, "40000"},
        {"UDINT", kWatchDec, 0xFFFFFFFFu, 4, "4294967295"},
        {"DWORD", kWatchDec, 7, 4, "7"},
        {"BYTE", kWatchDec, 200, 1, "200"},
        {"USINT", kWatchDec, 200, 1, "200"},
        {"SINT", kWatchDec, 200, 1, "-56"},
        {"BOOL", kWatchDec, 1, 1, "1"},
        {"REAL", kWatchDec, 0x3F800000, 4, "1"},
        {"REAL", kWatchDec, 0x3DCCCCCD, 4, "0.1"},
        {"REAL", kWatchDec, 0xC2F6E979, 4, "-123.456"},
        {"REAL", kWatchDec, 0x3F800000, 2, ""},
        {"INT", kWatchHex, 0xBEEF, 2, "16#beef"},
        {"REAL", kWatchHex, 0x3F800000, 4, "16#3f800000"},
        {"BYTE", kWatchBin, 5, 1, "2#00000101"},
        {"INT", kWatchBin, 255, 2, "2#00000000 11111111 "},
        {"DINT", kWatchBin, 0x80000001u, 4, "2#10000000 00000000 00000000 00000001 "},
        {"STRING", kWatchBin, 0, 3, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatWatchValue(c.type, c.format, Bytes(c.value, c.size)), c.text) << c.type << " " << c.format;
    // The text ends at the first zero byte; the 'c' behind it is not shown.
    EXPECT_EQ(FormatWatchValue("STRING", kWatchString, {'a', 'b', 0, 'c'}), "ab");
    // An LREAL's eight bytes, least significant first: 2.5 and 0.1.
    EXPECT_EQ(FormatWatchValue("LREAL", kWatchDec, {0, 0, 0, 0, 0, 0, 4, 0x40}), "2.5");
    EXPECT_EQ(FormatWatchValue("LREAL", kWatchDec, {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F}), "0.1");
    // These four bytes would be 1 as a REAL. The type is LREAL, so the wrong length gives an empty
    // text and not a number.
    EXPECT_EQ(FormatWatchValue("LREAL", kWatchDec, {0, 0, 0x80, 0x3F}), "");
}

TEST(WatchFileValue, ParsesOnlyWholeTextsThatFit) {
    // Blanks inside a decimal text are dropped, so " 1 234 " is 1234, but any other leftover
    // character refuses the whole text. The range follows from type and size: -12 in two bytes is
    // 65536 - 12 = 0xFFF4, 70000 is too large for INT, and 1ff (511) is too large for a BYTE. A
    // REAL is refused in decimal and accepted as raw bits in hex. The prefixes 16# and 2# may
    // precede the digits.
    const struct {
        const char* text;
        const char* type;
        int format;
        uint32_t size;
        bool ok;
        uint32_t value;
    } cases[] = {
        {"-12", "INT", kWatchDec, 2, true, 0xFFF4},
        {" 1 234 ", "DINT", kWatchDec, 4, true, 1234},
        {"abc", "INT", kWatchDec, 2, false, 0},
        {"12abc", "INT", kWatchDec, 2, false, 0},
        {"70000", "INT", kWatchDec, 2, false, 0},
        {"-32768", "INT", kWatchDec, 2, true, 0x8000},
        {"65535", "UINT", kWatchDec, 2, true, 0xFFFF},
        {"-1", "UINT", kWatchDec, 2, false, 0},
        {"2", "BOOL", kWatchDec, 1, false, 0},
        {"1", "BOOL", kWatchDec, 1, true, 1},
        {"1", "REAL", kWatchDec, 4, false, 0},
        {"", "INT", kWatchDec, 2, false, 0},
        {"16#ff", "BYTE", kWatchHex, 1, true, 0xFF},
        {"1ff", "BYTE", kWatchHex, 1, false, 0},
        {"3f800000", "REAL", kWatchHex, 4, true, 0x3F800000},
        {"16#xyz", "INT", kWatchHex, 2, false, 0},
        {"2#1010 0101", "BYTE", kWatchBin, 1, true, 0xA5},
        {"2#102", "BYTE", kWatchBin, 1, false, 0},
    };
    // The byte vector and the error text are new for each case, so nothing from an earlier case
    // can satisfy a check.
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes;
        std::string error;
        EXPECT_EQ(ParseWatchValue(c.text, c.type, c.format, c.size, &bytes, &error), c.ok) << c.text << " " << c.type;
        if (c.ok) {
            EXPECT_EQ(bytes, Bytes(c.value, c.size)) << c.text;
        } else {
            // A refused text puts no bytes in the output, and the message quotes the text as it
            // was typed.
            EXPECT_TRUE(bytes.empty());
            EXPECT_EQ(error, strprintf("Invalid value '%s' for %s", c.text, c.type));
        }
    }
    std::vector<uint8_t> bytes;
    // A string too long for its variable is cut to the size, here 3, and not refused as a number
    // would be. No terminating zero is added, and a null error pointer is accepted.
    ASSERT_TRUE(ParseWatchValue("hello", "STRING", kWatchString, 3, &bytes, nullptr));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{'h', 'e', 'l'}));
}

// GoogleTest wants one fixture class per suite name, so the tests that need files share this one
// and the plain TESTs use other suite names.
class WatchFileTest : public PlcFolderTest {};

TEST_F(WatchFileTest, BothFormsSaveLoadAndSaveIdentically) {
    // The values are chosen to be awkward: a width of -1, and a name with a comma, a blank and
    // brackets. All must survive the way through XML.
    WatchFileTab one{"Watch", {240, 90, 110, -1}, {{"counter", 0, 1, 0, 2}, {"flags, [0..4]", 2, 1, 2, 0}}};
    WatchFileTab two{"Second", {250, 100, 100, 100}, {{"mirror", 1, 1, 12, 4}}};
    // The number of tabs picks the form: one tab is written as Single, two as Several. The active
    // index 1 in the second case differs from a default of 0, so a lost index would show.
    const struct {
        std::vector<WatchFileTab> tabs;
        int active;
        WatchFileForm form;
        const char* root;
    } cases[] = {{{one}, 0, WatchFileForm::Single, "<WATCH_VARS"},
                 {{one, two}, 1, WatchFileForm::Several, "<WatchVars"}};
    for (const auto& c : cases) {
        const std::string path = (Root() / "a file.watch").string();
        std::string error;
        ASSERT_TRUE(SaveWatchFile(path, c.tabs, c.active, &error)) << error;
        // The first file's bytes are kept because the second save below goes to the same path.
        const std::string first = ReadFile(path);
        EXPECT_NE(first.find(c.root), std::string::npos);
        const WatchFileContent loaded = LoadWatchFile(path);
        ASSERT_EQ(loaded.form, c.form);
        EXPECT_EQ(loaded.tabs, c.tabs);
        EXPECT_EQ(loaded.active, c.active);
        // Saving what was loaded must give the same bytes, which also covers anything the
        // comparison of tabs does not look at.
        ASSERT_TRUE(SaveWatchFile(path, loaded.tabs, loaded.active, &error));
        EXPECT_EQ(ReadFile(path), first) << "saved again, the same file";
    }
    // The two forms differ in the case of their tags as well as in their version: VAR with version
    // 3 for one tab, Var with version 1 for several. XML names are case-sensitive, so neither
    // spelling can stand for the other.
    const std::string single = WatchFileText({one}, 0);
    EXPECT_NE(single.find(R"(version="3")"), std::string::npos);
    EXPECT_NE(single.find("<VAR "), std::string::npos);
    const std::string several = WatchFileText({one, two}, 1);
    EXPECT_NE(several.find(R"(<WatchVars version="1")"), std::string::npos);
    EXPECT_NE(several.find("<Var "), std::string::npos);
    EXPECT_NE(several.find(R"(active="1")"), std::string::npos);

    // The loop has left a file at this path, so its absence afterwards is the work of this call.
    ASSERT_TRUE(SaveWatchFile((Root() / "a file.watch").string(), {}, -1, nullptr));
    EXPECT_FALSE(fs::exists(Root() / "a file.watch")) << "no tab deletes the file";
}

TEST_F(WatchFileTest, LoadsWhatOtherFilesHold) {
    // Text that is not XML and a file that is not there both give Invalid. Well-formed XML with a
    // foreign root gives Other, so a caller can tell the two situations apart.
    EXPECT_EQ(ParseWatchFile("<not xml").form, WatchFileForm::Invalid);
    EXPECT_EQ(ParseWatchFile("<Other/>").form, WatchFileForm::Other);
    EXPECT_EQ(LoadWatchFile((Root() / "missing.watch").string()).form, WatchFileForm::Invalid);
    // Each element tests one gap. The first watch has an empty name and is dropped together with
    // its variable x. In the second, the variables with an empty or absent name are dropped, which
    // leaves a. A width that is not given becomes 100, and an absent active attribute becomes -1.
    const WatchFileContent c =
        ParseWatchFile(R"(<WatchVars version="1"><Watch name=""><Var name="x"/></Watch><Watch name="B" NameWidth="-1">)"
                       R"(<Var name="a" format="3"/><Var name=""/><Var/></Watch></WatchVars>)");
    ASSERT_EQ(c.tabs.size(), 1u) << "a watch without a name is skipped";
    EXPECT_EQ(c.tabs[0].widths[0], -1);
    EXPECT_EQ(c.tabs[0].widths[1], 100);
    ASSERT_EQ(c.tabs[0].vars.size(), 1u);
    EXPECT_EQ(c.tabs[0].vars[0].format, 3);
    EXPECT_EQ(c.active, -1);
}

TEST_F(WatchFileTest, ProgramInfoCopiesTheBuildScript) {
    const struct {
        // The extension is looked for in the last path component alone: the dot in the folder a.b
        // does not count, and neither does the leading dot of .st. In both cases .info is appended
        // instead of replacing something.
        const char* source;
        const char* info;
    } paths[] = {{"/a/prog.st", "/a/prog.info"}, {"/a.b/prog", "/a.b/prog.info"}, {"/a/.st", "/a/.st.info"}};
    for (const auto& p : paths) EXPECT_EQ(ProgramInfoPath(p.source), p.info);
    CXmlDocument script;
    ASSERT_EQ(script.LoadXml(R"(<Build version="2"><target name="SVM1"><echo>x</echo></target></Build>)"), S_OK);
    const std::string path = (Root() / "prog.info").string();
    // The script's root is copied below a new ProgramInfo element, with the program name, version
    // and target added as attributes. Its own children, such as target, must come along.
    ASSERT_TRUE(SaveProgramInfo(path, script.GetRoot(), {2, "SVM1", "Mixer", 12}, nullptr));
    CXmlDocument info;
    ASSERT_EQ(info.Load(path), S_OK);
    const CXmlNode& top = info.GetRoot();
    EXPECT_EQ(top.GetName(), "ProgramInfo");
    EXPECT_EQ(top.GetAttribute("FileVersion"), "1");
    const CXmlNode* build = top.FindChild("Build");
    ASSERT_NE(build, nullptr);
    EXPECT_EQ(build->GetAttribute("PrgName"), "Mixer");
    EXPECT_EQ(build->GetAttribute("PrgVersion"), "12");
    EXPECT_EQ(build->GetAttribute("target"), "SVM1");
    EXPECT_NE(build->FindChild("target"), nullptr);
    // An empty name and a version of -1 mean unknown, and their attributes are left out. The same
    // script node is passed again, so attributes written into it by the first call could turn up
    // here.
    ASSERT_TRUE(SaveProgramInfo(path, script.GetRoot(), {2, "", "", -1}, nullptr));
    ASSERT_EQ(info.Load(path), S_OK);
    EXPECT_EQ(info.GetRoot().FindChild("Build")->FindAttribute("PrgVersion"), nullptr);
    EXPECT_EQ(info.GetRoot().FindChild("Build")->FindAttribute("PrgName"), nullptr);
}

TEST(WatchFileIdentity, RequestTwoAnswers) {
    // Ten bytes, least significant first: four for the signature 0x12345678, four for the file
    // time 1 and two for the version 12. The name follows directly.
    const uint8_t header[10] = {0x78, 0x56, 0x34, 0x12, 1, 0, 0, 0, 0x0C, 0};
    auto answer = [&](const std::string& name) {
        std::vector<uint8_t> a(header, header + 10);
        a.insert(a.end(), name.begin(), name.end());
        return a;
    };
    // The name ends at a zero byte or at the end of the data; the explicit length 8 keeps the zero
    // and the zz behind it in the first case. With a maximum of 15, the 10 header bytes and one
    // reserved byte leave four characters, so Mixer becomes Mixe. Nine bytes are one short of a
    // header and are refused.
    const struct {
        std::vector<uint8_t> data;
        uint32_t max;
        bool ok;
        const char* name;
    } cases[] = {
        {answer(std::string("Mixer\0zz", 8)), 64, true, "Mixer"},
        {answer("Mixer"), 64, true, "Mixer"},
        {answer("Mixer"), 15 + 4 - 4, true, "Mixe"},
        {answer(""), 64, true, ""},
        {std::vector<uint8_t>(header, header + 9), 64, false, ""},
    };
    for (const auto& c : cases) {
        DriveProgramIdentity id;
        EXPECT_EQ(DecodeProgramIdentity(c.data.data(), c.data.size(), c.max, &id), c.ok);
        EXPECT_EQ(id.name, c.name);
        if (c.ok) {
            EXPECT_EQ(id.signature, 0x12345678u);
            EXPECT_EQ(id.fileTime, 1u);
            EXPECT_EQ(id.versionText, "12");
        } else {
            // A caller can recognise a refused answer by the signature alone.
            EXPECT_EQ(id.signature, DriveProgramIdentity::kNotRead);
        }
    }
}

TEST_F(WatchFileTest, MatchingDebugInformationFiles) {
    // b is written before a, so the order of creation differs from the name order on which the
    // result depends. Its upper-case extension checks that the pattern ignores case.
    WriteFile(Root() / "b_00000007.TESKDBI", Dbi("Other", 1, 5, 7));
    WriteFile(Root() / "a_00000007.teskdbi", Dbi("Mixer", 2, 9, 7));
    WriteFile(Root() / "c.dbi", Dbi("Mixer", 2, 9, 8));
    WriteFile(Root() / "d.teskdbi", "not xml");
    WriteFile(Root() / "e.txt", Dbi("Mixer", 2, 9, 7));
    DriveProgramIdentity drive;
    drive.signature = 7;
    drive.name = "Mixer";
    drive.versionText = "2";
    drive.fileTime = 9;
    const std::string all = (Root() / "*.*dbi").string();
    // The pattern takes a, b, c and d. d counts here although it cannot be parsed, and e.txt is
    // left out although its content would fit.
    EXPECT_EQ(MatchingFiles(all).size(), 4u);
    EXPECT_EQ(FindMatchingDbi(all, drive, true), (Root() / "a_00000007.teskdbi").string()) << "the exact one";
    // With file time 10 no file agrees in everything. a and b both carry signature 7, and b comes
    // last, so it is taken although its program name is Other.
    drive.fileTime = 10;
    EXPECT_EQ(FindMatchingDbi(all, drive, true), (Root() / "b_00000007.TESKDBI").string())
        << "else the last of the signature, in name order";
    // Signature 8 exists in c.dbi alone, which this pattern does not cover.
    drive.signature = 8;
    EXPECT_EQ(FindMatchingDbi((Root() / "*.teskdbi").string(), drive, true), "");
    // Here the pattern does include c.dbi with signature 8, so the empty result comes from the
    // last argument.
    EXPECT_EQ(FindMatchingDbi(all, drive, false), "") << "no VM channel";
}

TEST_F(WatchFileTest, BrowseForDebugInformation) {
    WriteFile(Root() / "good.teskdbi", Dbi("Mixer", 2, 9, 7));
    WriteFile(Root() / "bad.teskdbi", "<DBI");
    CDBI dbi;
    std::vector<DbiChooseRequest> asked;
    // The inner lambda is used after this call has returned, so it keeps its own copy of the
    // answer. The requests go by reference into one list shared by all the calls below.
    auto choose = [&](std::string answer) {
        return [&asked, answer](const DbiChooseRequest& r) {
            asked.push_back(r);
            return answer;
        };
    };
    EXPECT_EQ(dbi.Browse("Missing DBI file, please select one", choose(""), ""), E_FAIL) << "cancel";
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Missing DBI file, please select one");
    EXPECT_EQ(asked[0].filter, CDBI::kBrowseFilter);
    EXPECT_EQ(asked[0].defaultExtension, "teskdbi");
    // An empty path means the user cancelled, which fails without a message box. The broken file
    // below fails with exactly one.
    EXPECT_TRUE(prompt->records().empty());

    EXPECT_EQ(dbi.Browse("t", choose((Root() / "bad.teskdbi").string()), ""), E_FAIL);
    ASSERT_EQ(prompt->records().size(), 1u);
    EXPECT_EQ(prompt->records()[0].request.text, "Debug information file not found or corrupted.");
    EXPECT_EQ(prompt->records()[0].request.caption, "Load DBI file");
    EXPECT_FALSE(dbi.IsLoaded());

    ASSERT_EQ(dbi.Browse("t", choose((Root() / "good.teskdbi").string()), ""), S_OK);
    EXPECT_EQ(dbi.ProgramName(), "Mixer");
    // The cancelled call is made for its request: with no path given, the dialog starts where the
    // loaded file lies.
    dbi.Browse("t", choose(""), "");
    EXPECT_EQ(asked.back().initialFolder, Root().string()) << "the loaded file's folder";
    // A given path wins over the loaded file: it is passed on whole as the initial name, and its
    // folder part becomes the initial folder.
    dbi.Browse("t", choose(""), "/x/y/*.teskdbi");
    EXPECT_EQ(asked.back().initialName, "/x/y/*.teskdbi");
    EXPECT_EQ(asked.back().initialFolder, "/x/y");
}
