// The sampling-time table and the presets of the oscilloscope.
#include <gtest/gtest.h>

#include <memory>

#include "device/scope/OscPresets.h"
#include "xml/XmlDocument.h"

namespace {

// Checks how prescalers become sampling-time texts and how presets are read out of XML. The table
// is filled from a scan time in microseconds or from a description's entries, and keeps texts and
// prescalers as parallel lists in which Title looks up a prescaler. The preset tests parse a small
// document, look up a PRESET node and pass it to the readers. They hold the parsed document in a
// local for as long as they use its nodes.
std::unique_ptr<CXmlDocument> Parse(const char* text) {
    auto doc = std::make_unique<CXmlDocument>();
    EXPECT_EQ(doc->Parse(text), 0) << text;
    return doc;
}

const CXmlNode& Root(const std::unique_ptr<CXmlDocument>& doc) { return *doc->DocumentElement(); }

TEST(OscPresets, SamplingTimesFromTheScanTime) {
    COscSamplingTable table;
    // A text is the scan time times the prescaler at the same place: 50 times 30 microseconds is
    // 1500, shown as 1.5 ms.
    table.Fill(30);
    const std::vector<std::string> texts = {
        "30 \xC2\xB5s", "60 \xC2\xB5s", "150 \xC2\xB5s", "300 \xC2\xB5s", "600 \xC2\xB5s", "1.5 ms", "3 ms",
        "6 ms",         "15 ms",        "30 ms",         "60 ms",         "150 ms",        "300 ms"};
    EXPECT_EQ(table.Texts(), texts);
    EXPECT_EQ(table.Prescalers(), (std::vector<uint32_t>{1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000}));
    EXPECT_EQ(table.Title(20000), "");

    table.Fill(0);  // the drive gave 0: the default scan time
    EXPECT_EQ(table.LoggerScanTime(), 30);
    EXPECT_EQ(table.Texts().size(), 13u);
    // Prescaler 1 alone would already mean 600 ms here, and no entry is made, so a table can be
    // empty after Fill.
    table.Fill(600000);
    EXPECT_TRUE(table.Texts().empty());

    // A prescaler the table lacks joins at the end, and its title replaces an older one.
    table.Fill(50);
    table.AddSamplingTime(3);
    EXPECT_EQ(table.Texts().back(), "150 \xC2\xB5s");
    EXPECT_EQ(table.Title(3), "150 \xC2\xB5s");
}

TEST(OscPresets, SamplingTimeTexts) {
    // The pairs sit on both sides of the changes of unit; trailing zeros are dropped, so 1000
    // gives "1 ms" and not "1.000 ms".
    const std::pair<uint32_t, const char*> cases[] = {
        {999, "999 \xC2\xB5s"}, {1000, "1 ms"}, {1500, "1.5 ms"}, {999999, "999.999 ms"}, {1000000, "1 s"}};
    for (const auto& [us, text] : cases) EXPECT_EQ(SamplingTimeText(us), text) << us;
}

TEST(OscPresets, DescriptionEntriesKeepTheReadScanTime) {
    const auto doc = Parse(
        "<OSCILLOSCOPE><SAMPLING_TIME Title=\"a\" Value=\"4\"/><SAMPLING_TIME Value=\"8\"/>"
        "<CHANNEL Title=\"x\"/></OSCILLOSCOPE>");
    COscSamplingTable table;
    ASSERT_TRUE(table.ReadDescription(&Root(doc)));
    // The entry without a Title gets the 30 microsecond text; its Value of 8 does not turn that
    // into 240.
    EXPECT_EQ(table.Texts(), (std::vector<std::string>{"a", "30\xC2\xB5s"}));
    EXPECT_EQ(table.Prescalers(), (std::vector<uint32_t>{4, 8}));
    // Later entries are made from the drive's scan time, not from a constant.
    table.SetLoggerScanTime(122);
    table.AddSamplingTime(10);
    EXPECT_EQ(table.Title(10), "1.22 ms");
    const auto none = Parse("<OSCILLOSCOPE><CHANNEL Title=\"x\"/></OSCILLOSCOPE>");
    // Without a SAMPLING_TIME the read fails and also drops the entries held before it.
    EXPECT_FALSE(table.ReadDescription(&Root(none)));
    EXPECT_TRUE(table.Texts().empty());
}

TEST(OscPresets, ChannelsAndTrigger) {
    const auto doc = Parse(
        "<STIMULUS><PRESET Name=\"Speed\"><CHANNEL1 Name=\"v\"/><CHANNEL3 Name=\"i\"/>"
        "<TRIGGER Mode=\"Auto\" SamplingValue=\"7\" PreTrigger=\"25\" Value=\"1.5\" Single=\"0\" Edge=\"Falling\"/>"
        "</PRESET><PRESET Name=\"AutoTune\"><TRIGGER Edge=\"Sideways\"/></PRESET><PRESET Name=\"Speed\"/>"
        "</STIMULUS>");
    const CXmlNode* speed = FindPreset(&Root(doc), "Speed");
    ASSERT_TRUE(speed);
    EXPECT_EQ(speed->FindChild("TRIGGER") != nullptr, true);  // the first of two with that name
    EXPECT_EQ(FindPreset(&Root(doc), "speed"), nullptr);
    // The index is the channel number minus one: CHANNEL3 lands at 2, and a channel missing from
    // the preset has no value.
    const auto names = PresetChannelNames(*speed);
    EXPECT_EQ(names[0], std::optional<std::string>("v"));
    EXPECT_FALSE(names[1].has_value());
    EXPECT_EQ(names[2], std::optional<std::string>("i"));
    EXPECT_FALSE(names[3].has_value());

    const auto plain = ReadTriggerPreset(*speed, false);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->mode, "Auto");
    EXPECT_EQ(plain->samplingValue, 7u);
    EXPECT_EQ(plain->preTrigger, "25");
    EXPECT_DOUBLE_EQ(plain->value, 1.5);
    EXPECT_FALSE(plain->single);
    EXPECT_FALSE(plain->rising);
    // Negation turns level and slope together: 1.5 becomes -1.5 and Falling becomes rising.
    const auto negated = ReadTriggerPreset(*speed, true);
    EXPECT_DOUBLE_EQ(negated->value, -1.5);
    EXPECT_TRUE(negated->rising);

    const CXmlNode* autoTune = FindPreset(&Root(doc), "AutoTune");
    const auto defaults = ReadTriggerPreset(*autoTune, true);
    EXPECT_EQ(defaults->mode, "Normal");
    EXPECT_EQ(defaults->samplingValue, 1u);
    EXPECT_EQ(defaults->preTrigger, "10");
    EXPECT_TRUE(defaults->single);
    EXPECT_TRUE(defaults->rising);  // neither edge: rising, negated or not
    EXPECT_TRUE(PresetLeavesStimulus("AutoTune"));
    EXPECT_TRUE(PresetLeavesStimulus("AutoTuneExtended"));
    EXPECT_FALSE(PresetLeavesStimulus("Speed"));
    // Child 2 of the parent is the second "Speed", which a search by name does not reach; it has
    // no TRIGGER, so there is no result.
    EXPECT_FALSE(ReadTriggerPreset(*FindPreset(&Root(doc), "AutoTune")->GetParent()->GetChild(2), false));
}

}  // namespace
