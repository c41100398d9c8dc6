// The host-link state's documents: the start-up reply and the page-configuration accessors.
#include <gtest/gtest.h>

#include <string>

#include "device/hostlink/CommCOITesk.h"

namespace {

using device::HostStartupInfo;

// Feeds literal XML to the host link's functions, with no device or connection involved. A
// start-up reply is parsed into a HostStartupInfo, or refused with a fixed message. The
// page-configuration tests pass a loaded document's root to the read and write functions, then
// read back what a write stored in the same tree. Those functions return 0 when the entry is
// found, 1 when the configuration holds no entries of that kind, and 2 when entries exist but none
// matches.
TEST(HostStartupInfo, RepliesAndTheirMessages) {
    const std::string good =
        "<STARTUPINFO Error=\"\"><NODE_INFO HardwareCode=\"5\" ProductCode=\"42\" ProducVersion=\"3\" Beta=\"2\" "
        "Title=\"Axis 1\"/><PARAM_FILE Location=\"/srv/plant\" Filename=\"axis1.xml\" Create=\"0\"/>"
        "<DEFINITIONS><D N=\"1\"/></DEFINITIONS></STARTUPINFO>";
    HostStartupInfo info;
    std::string message;
    CXmlDocument definitions;
    // The reply spells the attribute ProducVersion, and the 3 expected below shows that the parser
    // reads that spelling. An empty Error attribute counts as success.
    ASSERT_TRUE(device::ParseStartupInfo(good, info, message, &definitions)) << message;
    EXPECT_EQ(info.hardwareCode, 5);
    EXPECT_EQ(info.productCode, 42);
    EXPECT_EQ(info.productVersion, 3);
    EXPECT_EQ(info.beta, 2);
    EXPECT_EQ(info.title, "Axis 1");
    EXPECT_EQ(info.paramFile, "/srv/plant/axis1.xml");
    EXPECT_FALSE(info.create);
    EXPECT_EQ(definitions.GetRoot().GetName(), "DEFINITIONS");
    EXPECT_EQ(definitions.GetRoot().GetChildCount(), 1);

    // The first failed check decides the message. The row with Error set also lacks NODE_INFO, yet
    // the error text wins; the row without a Filename also lacks DEFINITIONS, yet the file name is
    // reported.
    const struct {
        std::string reply;
        std::string message;
    } failures[] = {
        {"", "Load configuration string failed"},
        {"<A><B></A>", "Load configuration string failed"},
        {"<S Error=\"no node\"/>", "GetAttribute('Error') returns: no node"},
        {"<S/>", "Node missing : NODE_INFO"},
        {"<S><NODE_INFO/></S>", "Node missing : PARAM_FILE"},
        {"<S><NODE_INFO/><PARAM_FILE Location=\"x\"/></S>",
         "The parameters file name is missing! Connection is not possible!"},
        {"<S><NODE_INFO/><PARAM_FILE Filename=\"f.xml\"/></S>", "Node missing : DEFINITIONS"},
    };
    for (const auto& failure : failures) {
        HostStartupInfo ignored;
        EXPECT_FALSE(device::ParseStartupInfo(failure.reply, ignored, message)) << failure.reply;
        EXPECT_EQ(message, failure.message) << failure.reply;
    }

    // Defaults: no Location gives the file name alone, Create 1, numbers 0.
    HostStartupInfo defaults;
    ASSERT_TRUE(device::ParseStartupInfo("<S><NODE_INFO/><PARAM_FILE Filename=\"f.xml\"/><DEFINITIONS/></S>", defaults,
                                         message));
    EXPECT_EQ(defaults.paramFile, "f.xml");
    EXPECT_TRUE(defaults.create);
    EXPECT_EQ(defaults.hardwareCode, 0);
    EXPECT_EQ(defaults.productVersion, 0);
}

TEST(HostPageConfig, AnalogInputs) {
    CXmlDocument document;
    ASSERT_EQ(document.LoadXml("<C><ANALOG_INPUT Address=\"1\" UpdatedOn=\"2\"/><ANALOG_INPUT Address=\"7\" "
                               "UpdatedOn=\"3\" RefreshTime=\"10\" SyncCounter=\"4\"/></C>"),
              S_OK);
    CXmlNode* config = &document.GetRoot();
    long updated = 0, refresh = 0, sync = 0;
    EXPECT_EQ(device::ReadAnalogInputConfig(config, 7, &updated, &refresh, &sync), 0);
    EXPECT_EQ(updated, 3);
    EXPECT_EQ(refresh, 10);
    EXPECT_EQ(sync, 4);
    // Address 1 has no RefreshTime, so the 10 left in refresh by the previous call must be
    // overwritten with -1.
    EXPECT_EQ(device::ReadAnalogInputConfig(config, 1, &updated, &refresh, &sync), 0);
    EXPECT_EQ(refresh, -1);  // missing attributes
    EXPECT_EQ(device::ReadAnalogInputConfig(config, 9, &updated, &refresh, &sync), 2);
    EXPECT_EQ(device::WriteAnalogInputConfig(config, 1, 8, 20, 30), 0);
    EXPECT_EQ(device::ReadAnalogInputConfig(config, 1, &updated, &refresh, &sync), 0);
    // One number checks all three values: 8 * 10000 + 20 * 100 + 30 = 82030. The write also had to
    // create RefreshTime and SyncCounter, which this entry lacked.
    EXPECT_EQ(updated * 10000 + refresh * 100 + sync, 82030);
    EXPECT_EQ(device::WriteAnalogInputConfig(config, 9, 1, 1, 1), 2);
    CXmlDocument empty;
    EXPECT_EQ(device::ReadAnalogInputConfig(&empty.GetRoot(), 1, &updated, &refresh, &sync), 1);
    EXPECT_EQ(device::WriteAnalogInputConfig(&empty.GetRoot(), 1, 1, 1, 1), 1);
}

TEST(HostPageConfig, Captures) {
    CXmlDocument document;
    ASSERT_EQ(
        document.LoadXml("<C><CAPTURES><CAPTURE Unit=\"a\"/><CAPTURE Unit=\"B\" Enable=\"1\" Trigger_Mode=\"2\" "
                         "Manage_Mode=\"3\" Manage_PdoInhibit=\"4\" Trigger_Input=\"5\" Trigger_Edge=\"6\">"
                         "<OBJECT Code=\"11\"/><OTHER Code=\"99\"/><OBJECT Code=\"12\"/></CAPTURE></CAPTURES></C>"),
        S_OK);
    CXmlNode* config = &document.GetRoot();
    // The first six slots take the attributes from Enable to Trigger_Edge, the last three the
    // codes of the OBJECT children.
    long v[9] = {};
    auto read = [&](const char* unit) {
        return device::ReadCaptureConfig(config, unit, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8]);
    };
    ASSERT_EQ(read("B"), 0);
    // The OTHER child is skipped, so 12 follows 11 and 99 never appears. There is no third OBJECT,
    // so the last slot becomes -1.
    EXPECT_EQ(std::vector<long>(v, v + 9), (std::vector<long>{1, 2, 3, 4, 5, 6, 11, 12, -1}));
    EXPECT_EQ(read("b"), 2);  // exact comparison
    EXPECT_EQ(device::WriteCaptureConfig(config, "B", 10, 20, 30, 40, 50, 60, 70, 80, 90), 0);
    ASSERT_EQ(read("B"), 0);
    // Only the OBJECT children that exist get a code.
    EXPECT_EQ(std::vector<long>(v, v + 9), (std::vector<long>{10, 20, 30, 40, 50, 60, 70, 80, -1}));
    CXmlDocument none;
    ASSERT_EQ(none.LoadXml("<C><CAPTURES/></C>"), S_OK);
    // An empty CAPTURES element counts as having no captures at all: 1, not the 2 of an unknown
    // unit.
    EXPECT_EQ(
        device::ReadCaptureConfig(&none.GetRoot(), "B", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8]),
        1);
    EXPECT_EQ(device::WriteCaptureConfig(&none.GetRoot(), "B", 1, 1, 1, 1, 1, 1, 1, 1, 1), 1);
}

}  // namespace
