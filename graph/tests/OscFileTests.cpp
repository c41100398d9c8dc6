// The oscilloscope's files: the graphic file written and read back, the older oscilloscope file and
// the CSV export.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "graph/OscFile.h"
#include "xml/XmlDocument.h"

namespace {

// Binary mode keeps line ends and odd bytes as they are, since the results are compared byte for
// byte. A file that cannot be opened gives an empty string, so a missing golden file shows up as a
// failed comparison.
std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Fills values and labels in parallel: the label at an index names the value at the same index, so
// both must grow together.
std::unique_ptr<CGraphScale> Steps(std::initializer_list<std::pair<double, const char*>> steps) {
    auto scale = std::make_unique<CGraphScale>();
    for (const auto& [value, label] : steps) {
        scale->m_values.push_back(value);
        scale->m_labels.push_back(label);
    }
    return scale;
}

// Holds one time axis and four traces that SetUp rebuilds for each test. Tests change these
// members freely, and ReadGraph writes its result into the same ones that Save takes its data
// from.
class OscFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the pattern must be a writable array and
        // not a pointer to a literal. A failed ASSERT here ends SetUp, and the test body is then
        // not run.
        char pattern[] = "/tmp/oscfile-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        auto linear = std::make_unique<CGraphValuesLinear>();
        // Two time points, matching the two values of each trace; the second one lies at 0.0015.
        linear->Set(2, 0.0, 0.0015);
        time.m_values = std::move(linear);
        time.m_title = "time";
        time.m_unit = "s";
        time.m_scaleFactor = 0.001;
        time.m_scale = Steps({{0.001, "1 ms"}, {0.01, "10 ms"}});
        // All four traces are reset first, which leaves them without a slot. The two Channel calls
        // below then make indices 0 and 2 acquired, with a gap between them.
        for (int c = 0; c < 4; ++c) oscfile::ResetTrace(channels[static_cast<size_t>(c)], false);
        // Slot and index differ on purpose of the data: index 2 sits in slot 1, so code that mixes
        // up the two numbers gives a different file.
        Channel(0, 0, "Speed", "rpm", {1.0, 2.0});
        Channel(2, 1, "Current", "A", {-0.5, 1.25});
    }
    void TearDown() override {
        // The overload with an error code does not throw for a directory that cannot be removed.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // Turns trace c into an acquired one by giving it a slot of 0 or more, then replaces its scale
    // and values. It does not touch the other traces, so call it after ResetTrace.
    void Channel(int c, int slot, const char* title, const char* unit, std::vector<double> values) {
        CGraphTrace& t = channels[static_cast<size_t>(c)];
        t.m_id = slot;
        t.m_title = title;
        t.m_unit = unit;
        t.m_scaleFactor = 0.5;
        // Index 0 alone gets an offset other than 0, so the round trip has an offset to lose. The
        // traces at 1 and 3 in the CSV test get 0.
        t.m_offset = c == 0 ? 0.25 : 0.0;
        t.m_scale = Steps({{0.5, "0.5"}, {1.0, "1"}});
        auto list = std::make_unique<CGraphValuesList>();
        list->Assign(std::move(values));
        t.m_values = std::move(list);
    }
    // A negative m_id means not acquired and leaves a null entry at that index. The pointers refer
    // to the fixture's own traces, so they must not outlive it, and setting m_id to -1 is enough
    // to drop a trace from the next call.
    std::array<const CGraphTrace*, 4> Acquired() const {
        std::array<const CGraphTrace*, 4> out{};
        for (size_t c = 0; c < 4; ++c)
            if (channels[c].m_id >= 0) out[c] = &channels[c];
        return out;
    }
    // Writes the current members to a file in the temporary directory and returns its bytes.
    // EXPECT is used because the ASSERT macros need a function that returns void.
    std::string Save(const std::string& name) {
        CXmlDocument doc;
        oscfile::WriteGraph(doc, creator, "<Graph Caption=\"x\"/>", "two channels", time, Acquired());
        EXPECT_EQ(doc.Save((dir / name).string()), S_OK);
        return ReadBytes(dir / name);
    }
    std::filesystem::path dir;
    oscfile::Creator creator{"SolvaneHVSuite", "1.2.3.0"};
    CGraphTrace time;
    std::array<CGraphTrace, 4> channels;
};

TEST_F(OscFile, GraphMatchesGoldenAndReadsBack) {
    const std::string saved = Save("a.grd");
    // The whole file is compared first; the three searches below show which part of the format
    // changed when it fails.
    EXPECT_EQ(saved, ReadBytes(std::string(TEST_DATA_DIR) + "/two_channels.grd"));
    // The id in the file is the channel index plus one: index 2 is written as 3, although its slot
    // is 1.
    EXPECT_NE(saved.find("<Trace id=\"3\""), std::string::npos);
    // Each value has six decimals and is followed by a comma, the last one too. The scale is a
    // flat list in the same style, value then label: 0.500000,0.5 and then 1.000000,1.
    EXPECT_NE(saved.find("1.000000,2.000000,</Values>"), std::string::npos);
    EXPECT_NE(saved.find("0.500000,0.5,1.000000,1,</Scale>"), std::string::npos);

    CXmlDocument doc;
    ASSERT_EQ(doc.Load((dir / "a.grd").string()), S_OK);
    // The result lands in the members that were just saved, so from here on they hold what came
    // from the file.
    const oscfile::GraphRead r = oscfile::ReadGraph(doc, time, channels);
    ASSERT_EQ(r.result, 0) << r.message;
    EXPECT_EQ(r.description, "two channels");
    EXPECT_EQ(r.plotSettings, "<Graph Caption=\"x\"/>");
    EXPECT_EQ(time.m_values->GetCount(), 2u);
    EXPECT_DOUBLE_EQ(time.m_values->At(1), 0.0015);
    EXPECT_EQ(channels[0].m_title, "Speed");
    EXPECT_DOUBLE_EQ(channels[0].m_offset, 0.25);
    EXPECT_DOUBLE_EQ(channels[2].m_values->At(0), -0.5);
    // Channels 2 and 4 were not acquired: empty and without a slot.
    for (const size_t empty : {size_t{1}, size_t{3}}) {
        EXPECT_EQ(channels[empty].m_values->GetCount(), 0u);
        EXPECT_EQ(channels[empty].m_id, -1);
    }
    // What was read saves to the same bytes.
    EXPECT_EQ(Save("b.grd"), saved);
}

// Each failing row breaks one thing and is otherwise good enough to get past the checks before it.
// The first row has a valid Data node, so the version is what stops it; the later rows carry no
// version attribute, and that is accepted.
TEST_F(OscFile, GraphReadFailures) {
    struct Case {
        const char* text;
        int result;
        const char* message;
    };
    const Case cases[] = {
        {"<Graph version=\"2\"><Data type=\"Y\"/></Graph>", 12, "graphic file version not supported: too recent"},
        {"<Graph><Creator/></Graph>", 13, "graphic file corrupted: <Data> node missing"},
        {"<Graph><Data type=\"X\"/></Graph>", 14, "graphic type not supported: only 'Y' type"},
        {"<Graph><Data type=\"Y\"><Trace id=\"1\"><Values count=\"1\">1,</Values></Trace></Data></Graph>", 15,
         "graphic file corrupted: Trace id 1: missing <Scale> node"},
        // Ids beyond the oscilloscope's traces are skipped.
        {"<Graph><Data type=\"Y\"><Trace id=\"7\"/><Trace id=\"-3\"/></Data></Graph>", 0, ""},
    };
    for (const Case& k : cases) {
        CXmlDocument doc;
        // Parsing must succeed, so that the result compared below comes from ReadGraph and not
        // from broken XML.
        ASSERT_EQ(doc.Parse(k.text), 0) << k.text;
        const oscfile::GraphRead r = oscfile::ReadGraph(doc, time, channels);
        EXPECT_EQ(r.result, k.result) << k.text;
        EXPECT_EQ(r.message, k.message) << k.text;
        // Whatever the result, each trace must still own a values object and a scale object,
        // because users of the traces dereference both. The traces are not reset between rows, so
        // a row starts from what the previous one left.
        for (const CGraphTrace& c : channels) EXPECT_TRUE(c.m_values && c.m_scale) << k.text;
    }
}

// In UTF-8 the micro sign takes two bytes, so a single byte for it is not valid there. The file
// must load all the same, with a unit that is not empty and its three values.
TEST_F(OscFile, GraphWithOneByteMicroSign) {
    CXmlDocument doc;
    ASSERT_EQ(doc.Load(std::string(TEST_DATA_DIR) + "/micro_sign.grd"), S_OK);
    const oscfile::GraphRead r = oscfile::ReadGraph(doc, time, channels);
    ASSERT_EQ(r.result, 0) << r.message;
    EXPECT_FALSE(channels[0].m_unit.empty());
    EXPECT_EQ(channels[0].m_values->GetCount(), 3u);
}

TEST_F(OscFile, LegacyResults) {
    // The channels the drive offers. A title in the file that is not in this list ends the reading
    // with an error.
    const std::vector<std::string> titles = {"Speed", "Current"};
    struct Case {
        const char* text;
        int result;
        const char* message;
    };
    // Two root elements are accepted, each with its own place for the version. Numbers such as 3,
    // 6 and 13 stand for several errors, so the message is compared as well. The order of the
    // checks matters: the row with Torque at Pos 2 also lacks its Channels node, yet the title is
    // reported. For Points, "x" reads as zero and has its own message, while -1 and 65536 are out
    // of range. The prescaler is demanded in version 3 but not in version 2.
    const Case cases[] = {
        {"<Other/>", 1, "not a TeskSetup Oscilloscope file!"},
        {"<TeskOscFile Version=\"\"/>", 3, "'Version' attribute not found!"},
        {"<PalkOscFile/>", 3, "'<MAIN>' node not found!"},
        {"<PalkOscFile><MAIN/></PalkOscFile>", 3, "'FileVersion' attribute not found!"},
        {"<PalkOscFile><MAIN FileVersion=\"3\" LoggerScanTimeValue=\"30\"/></PalkOscFile>", 6,
         "'PrescalerValue' attribute not found!"},
        {"<PalkOscFile><MAIN FileVersion=\"2\"/></PalkOscFile>", 5, "'LoggerScanTimeValue' attribute not found!"},
        {"<TeskOscFile Version=\"7\"/>", 4,
         "Oscilloscope file version greater than Oscilloscope file interpreter program version!"},
        {"<TeskOscFile Version=\"5\"><Channel Pos=\"2\" Title=\"Torque\"/></TeskOscFile>", 13,
         "'Torque' channel not found in this drive."},
        {"<TeskOscFile Version=\"5\"><Channel Pos=\"9\" Title=\"Torque\"/></TeskOscFile>", 15,
         "'Torque' channel not found in this drive."},
        {"<TeskOscFile Version=\"5\"><Channel Title=\"Speed\"/></TeskOscFile>", 13, "'<Channels>' node not found!"},
        {"<TeskOscFile Version=\"5\"><Channels Points=\"-1\"/></TeskOscFile>", 6,
         "'<Channels>' node: 'Points' attribute not found or not valid!"},
        {"<TeskOscFile Version=\"5\"><Channels Points=\"x\"/></TeskOscFile>", 6,
         "'<Channels>' node: 'Points' value is zero (No points saved!)"},
        {"<TeskOscFile Version=\"5\"><Channels Points=\"65536\" LoggerScanTime=\"30\" "
         "SamplingTime=\"1\"/></TeskOscFile>",
         6, "'<Channels>' node: 'Points' attribute not found or not valid!"},
        {"<TeskOscFile Version=\"5\"><Channels Points=\"2\" SamplingTime=\"1\"/></TeskOscFile>", 5,
         "'LoggerScanTime' attribute not found!"},
        {"<TeskOscFile Version=\"5\"><Channels Points=\"2\" LoggerScanTime=\"30\"/></TeskOscFile>", 6,
         "'SamplingTime' attribute not found!"},
        {"<TeskOscFile Version=\"4\"/>", 13, "'<CHANNEL>' node not found!"},
        {"<TeskOscFile Version=\"5\"><Channels Points=\"2\" LoggerScanTime=\"30\" SamplingTime=\"1\"/></TeskOscFile>",
         10, "Internal error: not found 'Channel' node. (Expected)"},
        {"<TeskOscFile Version=\"4\"><CHANNEL ChannelDescr=\"Speed\"><POINT/></CHANNEL></TeskOscFile>", 9,
         "'Value': POINT node attribute not found!"},
        {"<TeskOscFile Version=\"6\"><Channels Points=\"1\" LoggerScanTime=\"30\" SamplingTime=\"1\"/>"
         "<Channel Title=\"Speed\"><P/></Channel></TeskOscFile>",
         9, "'y': P node attribute not found!"},
    };
    for (const Case& k : cases) {
        CXmlDocument doc;
        ASSERT_EQ(doc.Parse(k.text), 0) << k.text;
        const oscfile::LegacyRead r = oscfile::ReadLegacy(doc, titles);
        EXPECT_EQ(r.result, k.result) << k.text;
        EXPECT_EQ(r.message, k.message) << k.text;
    }
}

TEST_F(OscFile, LegacyChannelsAndPoints) {
    const std::vector<std::string> titles = {"Speed", "Current"};
    {
        // Version 6: description, settings, positions; surplus points ignored, missing ones 0.
        CXmlDocument doc;
        // The plot settings are XML kept as text: CDATA stops the parser from turning the inner
        // Graph into a child element.
        ASSERT_EQ(doc.Parse("<TeskOscFile Version=\"6\"><Info Descr=\"run 1\"/><Oscilloscope><![CDATA[<Graph/>]]>"
                            "</Oscilloscope><Channels Points=\"2\" LoggerScanTime=\"122\" SamplingTime=\"5\"/>"
                            "<Channel Pos=\"3\" Title=\"Current\"><P y=\"0x10\"/><P y=\"-2\"/><P y=\"9\"/></Channel>"
                            "<Channel Title=\"Speed\"><P y=\"7\"/></Channel></TeskOscFile>"),
                  0);
        const oscfile::LegacyRead r = oscfile::ReadLegacy(doc, titles);
        ASSERT_EQ(r.result, 0) << r.message;
        EXPECT_EQ(r.description, "run 1");
        EXPECT_TRUE(r.hasPlotSettings);
        EXPECT_EQ(r.plotSettings, "<Graph/>");
        EXPECT_EQ(r.pointsPerChannel, 2);
        EXPECT_EQ(r.loggerScanTime, 122);
        EXPECT_EQ(r.prescaler, 5);
        ASSERT_EQ(r.channels.size(), 2u);
        // Pos counts from 1 and the channel from 0, so Pos 3 becomes channel 2.
        EXPECT_EQ(r.channels[0].channel, 2);
        // Points may be hexadecimal or negative: 0x10 is 16, and -2 is kept as its 32-bit pattern
        // 0xFFFFFFFE. The third point, 9, is dropped because Points is 2.
        EXPECT_EQ(r.channels[0].samples, (std::vector<uint32_t>{16, 0xFFFFFFFEu}));
        // Without Pos: its place among the channel elements, in both passes.
        EXPECT_EQ(r.channels[1].channel, 1);
        // One point was saved where two are expected, so the second sample is filled with 0.
        EXPECT_EQ(r.channels[1].samples, (std::vector<uint32_t>{7, 0}));
    }
    {
        // PalkOscFile version 2: sampling time not saved, said, and reading goes on.
        CXmlDocument doc;
        ASSERT_EQ(doc.Parse("<PalkOscFile><MAIN FileVersion=\"2\" LoggerScanTimeValue=\"50\"/>"
                            "<CHANNEL ChannelDescr=\"Speed\"><POINT Value=\"3\"/><POINT Value=\"4\"/></CHANNEL>"
                            "</PalkOscFile>"),
                  0);
        const oscfile::LegacyRead r = oscfile::ReadLegacy(doc, titles);
        ASSERT_EQ(r.result, 0) << r.message;
        // The missing sampling time is reported in information, with result 0. Callers must look
        // at hasPrescaler before they use the prescaler.
        EXPECT_EQ(r.information, "Sampling time not found because not saved for this file version (2);");
        EXPECT_FALSE(r.hasPrescaler);
        EXPECT_EQ(r.loggerScanTime, 50);
        // This format has no Points attribute here; the count of 2 comes from the POINT elements.
        EXPECT_EQ(r.pointsPerChannel, 2);
        EXPECT_EQ(r.channels[0].samples, (std::vector<uint32_t>{3, 4}));
    }
    {
        CXmlDocument doc;
        ASSERT_EQ(doc.Parse("<PalkOscFile><MAIN FileVersion=\"3\" PrescalerValue=\"10\" LoggerScanTimeValue=\"30\"/>"
                            "<CHANNEL ChannelDescr=\"Speed\"><POINT Value=\"1\"/></CHANNEL></PalkOscFile>"),
                  0);
        const oscfile::LegacyRead r = oscfile::ReadLegacy(doc, titles);
        ASSERT_EQ(r.result, 0) << r.message;
        EXPECT_TRUE(r.information.empty());
        // From version 3 the prescaler is in the file: 10 times a scan time of 30 gives 300, and
        // there is nothing to report.
        EXPECT_EQ(r.prescaler * r.loggerScanTime, 300);
    }
}

TEST_F(OscFile, CsvGoldens) {
    // Channels 2 and 4 acquired, in slots 1 and 0.
    for (int c = 0; c < 4; ++c) oscfile::ResetTrace(channels[static_cast<size_t>(c)], false);
    // The slots run against the channel order, so the golden files fix which of the two orders the
    // columns follow.
    Channel(1, 1, "Speed", "rpm", {1.5, -2.0});
    Channel(3, 0, "Current", "A", {0.125, 3.0});
    struct Case {
        char decimal;
        const char* description;
        const char* golden;
    };
    // The second row changes both the decimal character and the description, so each golden file
    // covers one form of the two.
    const Case cases[] = {{'.', "", "two_channels_point.csv"}, {',', "run 1", "two_channels_comma.csv"}};
    for (const Case& k : cases) {
        const std::string text = oscfile::FormatCsv(creator, k.description, "1.5 ms", time, Acquired(), k.decimal);
        EXPECT_EQ(text, ReadBytes(std::string(TEST_DATA_DIR) + "/" + k.golden)) << k.golden;
    }
    // One channel: "id%d"; none: no channel lines, no header, no rows.
    channels[1].m_id = -1;
    const std::string one = oscfile::FormatCsv(creator, "", "1 ms", time, Acquired(), '.');
    // The trace left is index 3 in slot 0. Its heading is id0, so the CSV names columns by slot,
    // unlike the graphic file, which uses index plus one.
    EXPECT_NE(one.find("Values:\nid0\n0.125000\n3.000000\n"), std::string::npos) << one;
    channels[3].m_id = -1;
    const std::string none = oscfile::FormatCsv(creator, "", "1 ms", time, Acquired(), '.');
    // Comparing from the heading to the end of the text proves that nothing follows the Values
    // line.
    EXPECT_EQ(none.substr(none.find("Y asis:")),
              "Y asis:\nNumber of channel(s): 0\nid;points;title;unit;scale;offset\nValues:\n");
}

// The test for CSV ignores case and does not need a dot: "/a/bcsv" counts. A path shorter than
// three characters must give false without reading before its start, and "x.csv.grd" is judged by
// its end.
TEST(OscFileNames, CsvByItsLastThreeCharacters) {
    const std::pair<const char*, bool> cases[] = {{"x.Csv", true}, {"/a/bcsv", true}, {"x.grd", false},
                                                  {"sv", false},   {"x.CSV", true},   {"x.csv.grd", false}};
    for (const auto& [path, csv] : cases) EXPECT_EQ(oscfile::IsCsvPath(path), csv) << path;
}

}  // namespace
