/*
 * Checks the decisions behind the drive setup window without opening it: which pages are listed
 * and in what order, what the XML description contributes, which help topic opens, how the title
 * reads and how a read result becomes a status. The cases are mostly tables of plain facts set
 * against expected texts. The description tests fill the same facts structure that the page list
 * is built from, so the two together cover the path from XML to page list.
 */
#include "device/DriveSetup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/Tesk.h"
#include "xml/XmlDocument.h"

namespace {

using device::SetupPage;

// Reduces the pages to their captions, so one comparison covers presence and order. The two analog
// input variants look the same here, which is why the page test also compares enum values
// directly.
std::vector<std::string> Captions(const device::SetupPageFacts& facts) {
    std::vector<std::string> captions;
    for (SetupPage page : device::DriveSetupPages(facts)) captions.push_back(device::SetupPageCaption(page));
    return captions;
}

// The arguments are positional and the four flags convert silently to and from int, so a swapped
// pair still compiles. The order is kind, digital, analog, analog type, captures, homing.
device::SetupPageFacts Facts(int kind, bool digital, bool analog, int type, bool captures, bool homing) {
    device::SetupPageFacts facts;
    facts.deviceKind = kind;
    facts.digitalIo = digital;
    facts.analogIo = analog;
    facts.analogInputType = type;
    facts.captures = captures;
    facts.homingAvailable = homing;
    return facts;
}

TEST(DriveSetup, PagesFollowKindListsAndDescription) {
    const std::vector<std::string> tail = {"Limits and windows settings", "Control mode", "Loops settings"};
    struct Case {
        device::SetupPageFacts facts;
        std::vector<std::string> captions;
    };
    // Kinds 1, 7 and 8 expect Polarity and Phasing, while kind 2 expects Phase / Direction in
    // their place. The kind 8 row has analog type 1 but no analog I/O and expects no Analog input
    // page: the type alone adds nothing.
    const Case cases[] = {
        {Facts(1, true, true, 0, true, true),
         {"Motor and drive", "Polarity", "Phasing", "Digital I/O", "Analog input", "Captures",
          "Limits and windows settings", "Control mode", "Loops settings", "Homing", "Errors"}},
        {Facts(7, false, false, 0, false, false),
         {"Motor and drive", "Polarity", "Phasing", "Limits and windows settings", "Control mode", "Loops settings",
          "Errors"}},
        {Facts(8, true, false, 1, false, false),
         {"Motor and drive", "Polarity", "Phasing", "Digital I/O", "Limits and windows settings", "Control mode",
          "Loops settings", "Errors"}},
        {Facts(2, false, true, 1, true, false),
         {"Motor and drive", "Phase / Direction", "Analog input", "Captures", "Limits and windows settings",
          "Control mode", "Loops settings", "Errors"}},
        {Facts(2, true, true, 0, false, true),
         {"Motor and drive", "Phase / Direction", "Digital I/O", "Analog input", "Limits and windows settings",
          "Control mode", "Loops settings", "Homing", "Errors"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Captions(c.facts), c.captions) << c.facts.deviceKind;

    // The two analog variants share the caption; the type picks the class.
    EXPECT_EQ(device::DriveSetupPages(Facts(2, false, true, 1, false, false))[2], SetupPage::AnalogInputSm);
    // Index 2 is the analog page only because these facts have no digital I/O. With it, Digital
    // I/O would come third, after Motor and drive and Phase / Direction.
    EXPECT_EQ(device::DriveSetupPages(Facts(2, false, true, 0, false, false))[2], SetupPage::AnalogInput);
}

TEST(DriveSetup, DescriptionGivesCapturesAndHoming) {
    struct Case {
        const char* xml;
        bool captures, homing;
    };
    // CAPTURES counts only inside DRIVE_SETUP, as the last row shows, and homing needs Available
    // to be 1: the value 2 and a missing attribute both give false.
    const Case cases[] = {
        {"<Data><DRIVE_SETUP><CAPTURES/></DRIVE_SETUP><Homing Available=\"1\"/></Data>", true, true},
        {"<Data><DRIVE_SETUP/><Homing Available=\"2\"/></Data>", false, false},
        {"<Data><Homing/></Data>", false, false},
        {"<Data><CAPTURES/></Data>", false, false},
    };
    for (const Case& c : cases) {
        CXmlDocument doc;
        ASSERT_EQ(doc.LoadXml(c.xml), S_OK);
        device::SetupPageFacts facts;
        device::ReadDescriptionFacts(&doc.GetRoot(), facts);
        EXPECT_EQ(facts.captures, c.captures) << c.xml;
        EXPECT_EQ(facts.homingAvailable, c.homing) << c.xml;
    }
    device::SetupPageFacts facts;
    // Both flags start as true, so the null root must actively clear them. With the default values
    // the checks could pass without the call doing anything.
    facts.captures = facts.homingAvailable = true;
    device::ReadDescriptionFacts(nullptr, facts);
    EXPECT_FALSE(facts.captures);
    EXPECT_FALSE(facts.homingAvailable);
}

TEST(DriveSetup, HelpTopics) {
    // Stands for a brand without its own help file. For such a brand the kind picks between two
    // files, whereas the special brand code wins over the kind, as its row with kind 2 shows.
    constexpr int32_t kOther = device::ProductHelpBrandCode + 1;
    struct Case {
        std::optional<SetupPage> page;
        bool ioSettings;
        int32_t brand;
        int kind;
        const char* topic;
    };
    // With the special brand, ioSettings separates the two digital I/O topics, and a page without
    // a topic of its own still yields the file name followed by a bare "::/".
    const Case cases[] = {
        {SetupPage::AnalogInput, false, kOther, 2, "TeskDrive.chm::/ID_PAR_PAG_AnalogInput.html"},
        {SetupPage::AnalogInputSm, false, kOther, 1, "SolvaneHV.chm::/ID_CAP_AnalogInput.html"},
        {SetupPage::ControlMode, false, kOther, 7, "SolvaneHV.chm::/ID_SEZ_ModeChangeMotorStopped.html"},
        {SetupPage::ControlMode, false, kOther, 2, "TeskDrive.chm::/ID_PAR_PAG_Mode.html"},
        {SetupPage::DigitalIo, true, kOther, 8, "SolvaneHV.chm::/ch16s01.html"},
        {SetupPage::Errors, false, kOther, 2, "TeskDrive.chm::/ID_PARDriveSetup.html"},
        {SetupPage::Errors, false, kOther, 1, "SolvaneHV.chm::/ID_SEZ_FaultReaction.html"},
        {SetupPage::Captures, false, kOther, 1, "SolvaneHV.chm::/ID_CAP_Capture.html"},
        {std::nullopt, false, kOther, 1, "SolvaneHV.chm::/ID_CAP_MotorSensorBrakeConfig.html"},
        {std::nullopt, false, kOther, 2, "TeskDrive.chm::/ID_PARDriveSetup.html"},
        {SetupPage::DigitalIo, true, device::ProductHelpBrandCode, 1,
         "Solvane DE Rodar.chm::/ID_PAR_PAG_IOSettings.html"},
        {SetupPage::DigitalIo, false, device::ProductHelpBrandCode, 1,
         "Solvane DE Rodar.chm::/ID_SECT_PAG_IOFunction.html"},
        {SetupPage::AnalogInput, false, device::ProductHelpBrandCode, 1, "Solvane DE Rodar.chm::/"},
        {SetupPage::AnalogInputSm, false, device::ProductHelpBrandCode, 1,
         "Solvane DE Rodar.chm::/ID_PAR_PAG_AnalogInput.html"},
        {std::nullopt, false, device::ProductHelpBrandCode, 2, "Solvane DE Rodar.chm::/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(device::DriveSetupHelpTopic(c.page, c.ioSettings, c.brand, c.kind), c.topic) << c.topic;
}

TEST(DriveSetup, Titles) {
    device::DriveSetupTitleFacts facts;
    facts.deviceTitle = "COM1 - VS120";
    facts.nodeTitle = "Axis 1";
    EXPECT_EQ(device::DriveSetupTitle(facts), "Drive Setup - COM1 - VS120");
    // A hosted window drops the device title and builds the text from the user's drive name and
    // the node title.
    facts.hosted = true;
    facts.userDriveName = "Lift";
    EXPECT_EQ(device::DriveSetupTitle(facts), "Drive Setup -  O F F L I N E  - Lift - Axis 1");
    facts.hostOnline = true;
    // The separators are part of the expected text: there is no blank before the last dash when
    // online, but there is one when offline.
    EXPECT_EQ(device::DriveSetupTitle(facts), "Drive Setup - CONNECTED TO - Lift- Axis 1");
    facts.userDriveName.clear();
    EXPECT_EQ(device::DriveSetupTitle(facts), "Drive Setup - CONNECTED TO- Axis 1");
}

TEST(DriveSetup, ReadStatusOfAOneShotRead) {
    EXPECT_EQ(device::ReadStatusOfResult(0), 0);
    EXPECT_EQ(device::ReadStatusOfResult(CTesk::kCellMissing), 1);
    // Positive 3 is in the list because a failure is any other nonzero result here, not just a
    // negative one.
    for (int failure : {-1, -50, -306, 3}) EXPECT_EQ(device::ReadStatusOfResult(failure), 2) << failure;
}

}  // namespace
