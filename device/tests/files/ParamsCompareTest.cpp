// Comparison of two parameters files against the dictionaries matched to them, and the export of the
// differences through templates.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "device/files/ParamsCompare.h"

namespace {

struct Param {
    std::string name, value;
};

// One ITEM element of a dictionary file. The texts go into the XML unescaped, so they must not
// contain markup characters or quotes.
struct Item {
    std::string name, descr, title;
    int modbus;
    // Kept as text with its 0x prefix, which the comparison removes: "0X2001.03" is reported as
    // "2001.03".
    std::string can;
    // Comes back as the priority of a difference, as the 2 given to KP below shows.
    int restore = 0;
};

// Gives each test its own temporary folder, plus helpers that write parameters files and
// dictionaries into it. The comparison reads real files, so the tests cover parsing as well as
// matching.
class ParamsCompareTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so this must be a writable array and not
        // a pointer to a literal. The result is copied into folder before the array goes out of
        // scope.
        char pattern[] = "/tmp/paramscompare-XXXXXX";
        folder = mkdtemp(pattern);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = folder + "/" + name;
        // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
        // closed before its path is returned. Binary mode keeps the line ends as given, and an
        // existing file of that name is replaced.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string ParamsFile(const std::string& name, int type, const std::string& hw, int swRev,
                           const std::vector<Param>& params) {
        std::ostringstream text;
        text << "<DEVICE_PARAMETER Version=\"1\"><DEVICE Type=\"" << type << "\" Hw=\"" << hw << "\" SwRev=\"" << swRev
             << "\" build=\"0\"><INFO/><PARAMETERS>";
        for (const Param& p : params) text << "<DATA Name=\"" << p.name << "\" Value=\"" << p.value << "\"/>";
        text << "</PARAMETERS></DEVICE></DEVICE_PARAMETER>";
        return Write(name, text.str());
    }
    // Writes a dictionary and returns the entry that describes it. The software type, version and
    // hardware list are stored in the entry, not in the file, while the date is stored in the
    // file.
    CParamsCompare::DictionaryEntry Dictionary(const std::string& name, long sw, long swVer, const std::string& hw,
                                               const std::string& date, const std::vector<Item>& items) {
        std::ostringstream text;
        text << "<DEVICE date=\"" << date << "\"><DICTIONARY><ZONE>";
        for (const Item& i : items)
            text << "<ITEM name=\"" << i.name << "\" descr=\"" << i.descr << "\" title=\"" << i.title
                 << "\" modbusaddress=\"" << i.modbus << "\" canaddress=\"" << i.can << "\" Restore=\"" << i.restore
                 << "\"/>";
        // The second DICTIONARY gives the reader a file with more than one; its item has only a
        // name, and no test has a parameter of that name.
        text << "</ZONE></DICTIONARY><DICTIONARY><ZONE><ITEM name=\"ignored\"/></ZONE></DICTIONARY></DEVICE>";
        return {sw, swVer, 0, hw, Write(name, text.str())};
    }
    std::string folder;
};

TEST_F(ParamsCompareTest, DifferencesTipsColoursAndInfo) {
    const auto d1 = Dictionary("dict1.xml", 1201, 3, "120,121", "31/01/20",
                               {{"KP", "Gain", "Proportional gain", 100, "0x2000.01", 2},
                                {"KI", "Integral", "Integral gain", 101, "0x2000.02"},
                                {"Mode", "Mode one", "A mode", 102, "0x2000.03"},
                                {"Same", "Same", "Same", 103, "0x2000.04"}});
    // Differs from the first dictionary in one way or more per item: KP in its title, KI in its
    // Modbus address, Mode in its description and CAN address. "Same" matches, and its values are
    // equal too.
    const auto d2 = Dictionary("dict2.xml", 1201, 3, "122", "02/02/20",
                               {{"KP", "Gain", "Gain (file 2)", 100, "0x2000.01"},
                                {"KI", "Integral", "Integral gain", 105, "0x2000.02"},
                                {"Mode", "Mode two", "A mode", 102, "0X2001.03"},
                                {"Same", "Same", "Same", 103, "0x2000.04"}});
    const std::string f1 =
        ParamsFile("p1.xml", 1201, "120", 3, {{"KP", "10"}, {"KI", "5"}, {"Mode", "1"}, {"Same", "7"}, {"Only1", "3"}});
    const std::string f2 =
        ParamsFile("p2.xml", 1201, "122", 3, {{"KP", "11"}, {"KI", "6"}, {"Mode", "2"}, {"Same", "7"}, {"Only2", "4"}});
    CParamsCompare compare;
    std::string message;
    // "Same" has the value 7 in both files and is left out, while a parameter present in only one
    // file counts as a difference.
    ASSERT_EQ(compare.Compare(f1, f2, {d1, d2}, &message), CParamsCompare::Outcome::Differences);
    EXPECT_EQ(message, "");
    EXPECT_EQ(compare.RefFileName1(), "dict1.xml");
    EXPECT_EQ(compare.RefFileName2(), "dict2.xml");
    EXPECT_EQ(compare.ReferenceDictionary(), 2) << "the later date";

    const auto& diffs = compare.Differences();
    std::vector<std::string> titles;
    for (const auto& d : diffs) titles.push_back(d.title);
    // Sorted by title, not by file order. The titles come from the reference dictionary, here the
    // second, and a parameter found in no dictionary uses its name.
    EXPECT_EQ(titles, (std::vector<std::string>{"A mode", "Gain (file 2)", "Integral gain", "Only1", "Only2"}));
    // The second dictionary has Restore 0 for KP, so the priority is not taken from the reference
    // dictionary alone.
    EXPECT_EQ(diffs[1].priority, 2);
    EXPECT_EQ(diffs[0].can2, "2001.03");

    // The tip starts with the description, or with both when they differ, and address differences
    // follow. Mode differs in description and CAN address and turns cyan; KI differs only in its
    // Modbus address and turns red; a changed title alone, as for KP, leaves the normal colour.
    struct Row {
        size_t row;
        std::string tip;
        uint32_t background;
    } rows[] = {
        {0,
         "The descriptions are different:\nfile1= Mode one\nfile2= Mode two\nCan addresses differ: file1=2000.03 <--> "
         "file2=2001.03",
         CParamsCompare::kLightCyan},
        {1, "Gain", CParamsCompare::kNormalBackground},
        {2, "Integral\nModbus addresses differ: file1=101 <--> file2=105", CParamsCompare::kLightRed},
        {3, "", CParamsCompare::kNormalBackground},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(compare.NameLook(r.row).tip, r.tip) << r.row;
        EXPECT_EQ(compare.NameLook(r.row).background, r.background) << r.row;
    }
    // Row 3 is Only1, which no dictionary describes, so the warning appears on the side that has a
    // value.
    EXPECT_EQ(compare.ValueLook(3, 1).tip, "unknown parameter(file1)");
    EXPECT_EQ(compare.ValueLook(3, 1).background, CParamsCompare::kLightRed);
    EXPECT_EQ(compare.ValueLook(3, 2).tip, "") << "file 2 has no value there";
    EXPECT_EQ(compare.InfoText(2),
              "file1: Modbus(101); Can(2000.02); Integral\r\nfile2: Modbus(105); Can(2000.02); Integral");
    EXPECT_EQ(compare.InfoText(4), "file1: unknown\r\nfile2: unknown");
}

TEST_F(ParamsCompareTest, OutcomesWithoutDifferences) {
    const std::string a = ParamsFile("a.xml", 1, "1", 1, {{"X", "1"}});
    const std::string b = ParamsFile("b.xml", 1, "1", 1, {{"X", "1"}});
    const std::string empty = ParamsFile("e.xml", 1, "1", 1, {});
    // Well-formed XML with the right root but no DEVICE element, so it is refused for its content
    // and not for its syntax.
    const std::string broken = Write("broken.xml", "<DEVICE_PARAMETER><OTHER/></DEVICE_PARAMETER>");
    // An empty second name is Incomplete and a file without parameters is NoParameters, both
    // without a message. A file that cannot be used is named in the message, whether it is
    // malformed in content or absent.
    struct Case {
        std::string file1, file2;
        CParamsCompare::Outcome outcome;
        std::string message;
    } cases[] = {
        {a, "", CParamsCompare::Outcome::Incomplete, ""},
        {a, b, CParamsCompare::Outcome::Identical, "The parameters are identical"},
        {a, empty, CParamsCompare::Outcome::NoParameters, ""},
        {broken, a, CParamsCompare::Outcome::NotValid, "Not a valid parameters file: " + broken},
        {a, folder + "/none.xml", CParamsCompare::Outcome::NotValid,
         "Not a valid parameters file: " + folder + "/none.xml"},
    };
    for (const Case& c : cases) {
        CParamsCompare compare;
        std::string message;
        EXPECT_EQ(compare.Compare(c.file1, c.file2, {}, &message), c.outcome) << c.file2;
        EXPECT_EQ(message, c.message);
        EXPECT_TRUE(compare.Differences().empty());
    }
    CParamsCompare compare;
    compare.Compare(a, b, {}, nullptr);
    // Reports success although no file is created, so a caller cannot take true as proof that the
    // file exists.
    EXPECT_TRUE(compare.Export(CParamsCompare::DefaultTemplate(), 0, folder + "/diff.txt", nullptr));
    EXPECT_FALSE(std::filesystem::exists(folder + "/diff.txt")) << "nothing to export, nothing written";
}

TEST_F(ParamsCompareTest, DictionaryChoiceAndReference) {
    const std::vector<Item> items = {{"X", "d", "t", 1, "1"}};
    struct Case {
        const char* what;
        int type1, type2, rev1, rev2;
        std::string hw1, date1, date2;
        int reference;
        // The dictionary file name expected for each side, empty when none matches that file's
        // type, revision and hardware.
        std::string ref1, ref2;
    } cases[] = {
        {"different types: the later date", 1, 2, 5, 5, "11", "31/01/20", "02/02/20", 2, "d1.xml", "d2.xml"},
        {"equal types: the higher revision whatever the dates", 1, 1, 5, 7, "11", "02/02/21", "31/01/20", 2, "d1.xml",
         "d2.xml"},
        {"equal dates: file 1's", 1, 2, 5, 5, "11", "02/02/20", "02/02/20", 1, "d1.xml", "d2.xml"},
        {"hardware 1 is not in the list 11: only file 2's", 1, 2, 5, 5, "1", "02/02/20", "02/02/20", 2, "", "d2.xml"},
    };
    for (const Case& c : cases) {
        // Both dictionaries and both files are rewritten under the same names in each round, so no
        // case sees the content of the one before.
        const auto d1 = Dictionary("d1.xml", c.type1, c.rev1, "11,12", c.date1, items);
        const auto d2 = Dictionary("d2.xml", c.type2, c.rev2, "20", c.date2, items);
        const std::string f1 = ParamsFile("f1.xml", c.type1, c.hw1, c.rev1, {{"X", "1"}});
        const std::string f2 = ParamsFile("f2.xml", c.type2, "20", c.rev2, {{"X", "2"}});
        CParamsCompare compare;
        ASSERT_EQ(compare.Compare(f1, f2, {d1, d2}, nullptr), CParamsCompare::Outcome::Differences) << c.what;
        EXPECT_EQ(compare.ReferenceDictionary(), c.reference) << c.what;
        EXPECT_EQ(compare.RefFileName1(), c.ref1) << c.what;
        EXPECT_EQ(compare.RefFileName2(), c.ref2) << c.what;
    }
}

// Runs one comparison with three differences, A, B and C, and leaves the result in compare for the
// export tests to render in different ways.
class ExportTest : public ParamsCompareTest {
protected:
    void SetUp() override {
        // The base creates the folder that the files below are written to, so it has to run first.
        ParamsCompareTest::SetUp();
        // The addresses are chosen so that the four address orders each give a different sequence.
        // The date is a year later than that of the second dictionary, which makes this one the
        // reference.
        const auto d1 =
            Dictionary("d1.xml", 1, 1, "1", "01/01/20",
                       {{"B", "Bee", "b", 30, "0x30", 1}, {"A", "Ay", "a", 20, "0x20"}, {"C", "", "c", 10, "0x40"}});
        const auto d2 =
            Dictionary("d2.xml", 1, 1, "2", "01/01/19",
                       {{"B", "Bee 2", "b", 5, "0x50"}, {"A", "Ay", "a", 20, "0x10"}, {"C", "Cee", "c", 10, "0x40"}});
        file1 = ParamsFile("f1.xml", 1, "1", 1, {{"A", "1"}, {"B", "2"}, {"C", "3"}});
        file2 = ParamsFile("f2.xml", 1, "2", 1, {{"A", "9"}, {"B", "8"}, {"C", "7"}});
        ASSERT_EQ(compare.Compare(file1, file2, {d1, d2}, nullptr), CParamsCompare::Outcome::Differences);
    }
    // A template with just the item part filled. Inside this class the name Item means this method
    // and hides the struct; the braced lists in SetUp still build the struct because Dictionary's
    // parameter gives the type.
    CParamsCompare::ExportTemplate Item(const std::string& item) {
        CParamsCompare::ExportTemplate t;
        t.item = item;
        return t;
    }
    std::string file1, file2;
    CParamsCompare compare;
};

// The shipped descriptions hold their items in the form the device object reads: the comparison finds them.
TEST_F(ParamsCompareTest, ShippedDescriptionGivesNamesAddressesAndTitles) {
    // SOLVANE_SOURCE_DIR has to be defined by the build. The test reads the real description file,
    // so changing the title, addresses or restore value of PositionResolution there changes the
    // results expected here.
    const std::string description = std::string(SOLVANE_SOURCE_DIR) + "/data/devices/ServoDrive_1201.xml";
    const std::vector<CParamsCompare::DictionaryEntry> dictionaries = {{1201, 3, 0, "120", description}};
    const std::string a = ParamsFile("a.xml", 1201, "120", 3, {{"PositionResolution", "4096"}, {"VelocityUnit", "3"}});
    const std::string b = ParamsFile("b.xml", 1201, "120", 3, {{"PositionResolution", "8192"}, {"VelocityUnit", "3"}});
    CParamsCompare compare;
    std::string message;
    ASSERT_EQ(compare.Compare(a, b, dictionaries, &message), CParamsCompare::Outcome::Differences) << message;
    // VelocityUnit is 3 in both files, so one difference remains.
    ASSERT_EQ(compare.Differences().size(), 1u);
    const auto& diff = compare.Differences()[0];
    EXPECT_EQ(diff.title, "Position resolution");
    EXPECT_EQ(diff.modbus1, 62);
    EXPECT_EQ(diff.modbus2, 62);
    EXPECT_EQ(diff.can1, "2008.00");
    EXPECT_EQ(diff.priority, 1);
    EXPECT_EQ(compare.ValueLook(0, 1).tip, "") << "a known parameter";
    EXPECT_EQ(compare.RefFileName1(), "ServoDrive_1201.xml");
}

TEST_F(ExportTest, DefaultTemplateByteForByte) {
    const std::string rule(75, '-');
    // Items appear in title order, each after a blank line, and lines end in CR LF. A note joins
    // its parts with a blank: for B the description, Modbus and CAN differences follow one
    // another. C is in both dictionaries, but its empty description in the first makes the note
    // say just that it is unknown in file 1.
    const std::string expected =
        "Comparing parameters file\r\n" + rule + "\r\nParameters file 1 (file1): " + file1 +
        "\r\nParameters file 2 (file2): " + file2 +
        "\r\n\r\nConfiguration file for file1: d1.xml\r\nConfiguration file for file2: d2.xml\r\n" + rule +
        "\r\n"
        "\r\nName:a\r\nModbus1:20\r\nModbus2:20\r\nCan1:20\r\nCan2:10\r\nValue1:1\r\nValue2:9\r\n"
        "Descr1:Ay\r\nDescr2:Ay\r\nNote:Can addresses differ(file1:'20' file2:'10')\r\n"
        "\r\nName:b\r\nModbus1:30\r\nModbus2:5\r\nCan1:30\r\nCan2:50\r\nValue1:2\r\nValue2:8\r\n"
        "Descr1:Bee\r\nDescr2:Bee 2\r\nNote:Descriptions differ(file1:'Bee' file2:'Bee 2') Modbus "
        "addresses differ(file1:'30' file2:'5') Can addresses differ(file1:'30' file2:'50')\r\n"
        "\r\nName:c\r\nModbus1:10\r\nModbus2:10\r\nCan1:40\r\nCan2:40\r\nValue1:3\r\nValue2:7\r\n"
        "Descr1:\r\nDescr2:Cee\r\nNote:unknown parameter(file1)\r\n";
    const std::string path = folder + "/Diff.txt";
    ASSERT_TRUE(compare.Export(CParamsCompare::DefaultTemplate(), 0, path, nullptr));
    // Read in binary so that no line end is translated before the comparison.
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), expected);
}

TEST_F(ExportTest, PlaceholdersFormatsAndOrders) {
    // Names ignore case, and a width pads on the left, or on the right when negative. Descr
    // ignores its width and takes the other file's text when the reference has none, hence "Cee"
    // for C. An unknown placeholder vanishes, while an unclosed one is copied as it stands. Modbus
    // addresses sort as numbers: for file 2, 5 comes before 10 and 20, which gives "bca".
    struct Case {
        const char* item;
        int order;
        std::string expected;
    } cases[] = {
        {"[${addrmb1:6}]", 0, "[    20][    30][    10]"},
        {"[${Descr:10}]", 0, "[Ay][Bee][Cee]"},
        {"[${NAME:-3}|${Priority}]", 0, "[a  |0][b  |1][c  |0]"},
        {"${AddrMb},", 0, "20,30,10,"},
        {"${AddrCan},", 0, "20,30,40,"},
        {"${Name}${Unknown:5}.", 0, "a.b.c."},
        {"${Name} ${open", 0, "a ${openb ${openc ${open"},
        {"${Name}", CParamsCompare::kByModbus1, "cab"},
        {"${Name}", CParamsCompare::kByCan1, "abc"},
        {"${Name}", CParamsCompare::kByModbus2, "bca"},
        {"${Name}", CParamsCompare::kByCan2, "acb"},
    };
    for (const Case& c : cases) EXPECT_EQ(compare.RenderExport(Item(c.item), c.order), c.expected) << c.item;
    CParamsCompare::ExportTemplate header = Item("");
    // The parameters file is given with its full path, the dictionary by its bare file name.
    header.header = "${filename1}|${REFFILENAME2}|${other}|";
    header.footer = "end ${unclosed";
    EXPECT_EQ(compare.RenderExport(header, 0), file1 + "|d2.xml||end ${unclosed");
}

TEST_F(ExportTest, TemplatesOffered) {
    const std::string templates = folder + "/templates";
    std::filesystem::create_directory(templates);
    // The CDATA sections pass the header and item text on without XML interpretation. The root
    // name is a parameter because its spelling decides whether the file counts as a template.
    auto write = [&](const std::string& name, const std::string& root, const std::string& item) {
        std::ofstream(templates + "/" + name) << "<" << root << "><Title>" << name << "</Title><Descr>d</Descr><Export>"
                                              << "<Header><![CDATA[H]]></Header><Item><![CDATA[" << item
                                              << "]]></Item><Footer/></Export></" << root << ">";
    };
    EXPECT_EQ(CParamsCompare::CollectTemplates(templates).front().title, "Default") << "none there: the built-in one";
    write("lower.xml", "paramdiffexport", "${Name}");
    write("percent.xml", "ParamDiffExport", "${Name:%n}");
    write("wide.xml", "ParamDiffExport", "${Name:9999}");
    write("star.xml", "ParamDiffExport", "${Name:*}");
    // All four files are passed over: the first for its lower-case root, the others for a format
    // with a conversion letter, a width of 9999 or a star. With none accepted, the built-in
    // template is still offered.
    EXPECT_EQ(CParamsCompare::CollectTemplates(templates).front().title, "Default");
    write("good.xml", "ParamDiffExport", "${Name:-12.3}");
    const auto offered = CParamsCompare::CollectTemplates(templates);
    // One usable file is enough for the built-in template to disappear from the list.
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].title, "good.xml");
    EXPECT_EQ(offered[0].header, "H");
    EXPECT_EQ(offered[0].footer, "");
    // The format -12.3 left-aligns each name in twelve columns, so every letter is followed by
    // eleven blanks. Items are joined with no line break of their own.
    EXPECT_EQ(compare.RenderExport(offered[0], 0), "Ha           b           c           ");
}

TEST_F(ExportTest, FailedSaveIsReported) {
    // A parent that is a file cannot hold the export, whoever runs the test.
    std::ofstream(folder + "/plain") << "old";
    const std::string path = folder + "/plain/Diff.txt";
    std::string error;
    EXPECT_FALSE(compare.Export(CParamsCompare::DefaultTemplate(), 0, path, &error));
    // Searching backwards from position 0 can match only at the start, so this checks the
    // beginning of the message and leaves the rest open.
    EXPECT_EQ(error.rfind("Error opening file " + path, 0), 0u) << error;
    std::ifstream in(folder + "/plain");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
}

}  // namespace
