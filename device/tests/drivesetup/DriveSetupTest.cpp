/*
 * Exercises the rules behind the drive setup pages: which pages appear, which help topic and title
 * belong to them, how fault rows and masks are built, what a control mode writes, and how digital
 * inputs restrict each other. The tests fill small structures or parse XML strings held in the
 * test, call free functions of the device namespace and compare the results exactly. No state is
 * shared between tests. Several tests do reuse one facts variable for successive checks, so the
 * order of the assignments inside them matters.
 */
#include "device/drivesetup/DriveSetup.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "device/drivesetup/DriveSetupControlMode.h"
#include "device/drivesetup/DriveSetupFaults.h"
#include "device/drivesetup/DriveSetupIo.h"
#include "device/tesk/Tesk.h"
#include "xml/XmlDocument.h"

namespace {

using device::SetupPage;

// Turns the page list into captions in the same order, so a failed comparison prints readable
// text. It cannot tell apart two pages with one caption, which is why the analog variants are also
// compared by enumerator.
std::vector<std::string> Captions(const device::SetupPageFacts& facts) {
    std::vector<std::string> captions;
    for (SetupPage page : device::DriveSetupPages(facts)) captions.push_back(device::SetupPageCaption(page));
    return captions;
}

// Digital comes before analog and captures before homing; the compiler would not notice two
// swapped flags.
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
    // Kind 2 gets one "Phase / Direction" page where kinds 1, 7 and 8 get "Polarity" and
    // "Phasing". The I/O and capture pages come next when their facts are set, then the three
    // fixed settings pages, then "Homing" if available, with "Errors" last.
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
    // Index 2 is the analog page here because kind 2 has two pages before it and digital I/O is
    // off.
    EXPECT_EQ(device::DriveSetupPages(Facts(2, false, true, 0, false, false))[2], SetupPage::AnalogInput);
}

TEST(DriveSetup, DescriptionGivesCapturesAndHoming) {
    struct Case {
        const char* xml;
        bool captures, homing;
    };
    // CAPTURES counts inside DRIVE_SETUP but not directly under the root, and homing needs
    // Available to be "1": the value "2" and a missing attribute both read as unavailable.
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
    // Both flags start as true to prove that a null root clears them instead of leaving old values
    // behind.
    device::SetupPageFacts facts;
    facts.captures = facts.homingAvailable = true;
    device::ReadDescriptionFacts(nullptr, facts);
    EXPECT_FALSE(facts.captures);
    EXPECT_FALSE(facts.homingAvailable);
}

TEST(DriveSetup, HelpTopics) {
    // Any code other than the product brand's will do; it makes the device kind choose the help
    // file.
    constexpr int32_t kOther = device::ProductHelpBrandCode + 1;
    struct Case {
        std::optional<SetupPage> page;
        bool ioSettings;
        int32_t brand;
        int kind;
        const char* topic;
    };
    // For the other brand, kind 2 opens TeskDrive.chm and kinds 1, 7 and 8 open SolvaneHV.chm. The
    // product brand uses its own help file for both kinds tried, and a page with no topic there
    // yields the bare file prefix. The ioSettings flag separates two topics of the digital I/O
    // page, and an empty page stands for the setup as a whole.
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
    // Once hosted, the title is built from the user's drive name and the node title, and the
    // device title no longer appears.
    facts.hosted = true;
    facts.userDriveName = "Lift";
    EXPECT_EQ(device::DriveSetupTitle(facts), "Drive Setup -  O F F L I N E  - Lift - Axis 1");
    facts.hostOnline = true;
    // The spacing is part of the expected text: the connected form has no blank before the last
    // dash, while the offline form has one. Clearing the drive name removes its leading dash as
    // well.
    EXPECT_EQ(device::DriveSetupTitle(facts), "Drive Setup - CONNECTED TO - Lift- Axis 1");
    facts.userDriveName.clear();
    EXPECT_EQ(device::DriveSetupTitle(facts), "Drive Setup - CONNECTED TO- Axis 1");
}

TEST(DriveSetup, ReadStatusOfAOneShotRead) {
    EXPECT_EQ(device::ReadStatusOfResult(0), 0);
    EXPECT_EQ(device::ReadStatusOfResult(CTesk::kCellMissing), 1);
    // Everything except 0 and kCellMissing maps to 2, including the positive code 3, so the sign
    // of a result does not matter.
    for (int failure : {-1, -50, -306, 3}) EXPECT_EQ(device::ReadStatusOfResult(failure), 2) << failure;
}

}  // namespace

namespace {

TEST(DriveSetup, FaultRowsByFlagsAndMaskAndMasksFromTicks) {
    // Each of the first four rows breaks one condition and must be skipped: it sits under
    // Warnings, has neither flag, has a zero mask, or names another cell. Rows "a" and "b" each
    // carry one of the two flags, and one flag is enough.
    std::string xml =
        "<Data><ERRORLIST><GROUP title=\"Warnings\"><GROUP title=\"Retentive\">"
        "<ERROR address=\"DriveAlarm\" mask=\"1\" disabled=\"True\" title=\"warning row\"/></GROUP></GROUP>"
        "<GROUP title=\"Faults\"><GROUP title=\"Retentive\">"
        "<ERROR address=\"DriveAlarm\" mask=\"1\" title=\"no flag\"/>"
        "<ERROR address=\"DriveAlarm\" mask=\"0\" disabled=\"True\" title=\"no mask\"/>"
        "<ERROR address=\"DriveWarning\" mask=\"4\" disabled=\"True\" title=\"other cell\"/>"
        "<ERROR address=\"DriveAlarm\" mask=\"2\" disabled=\"True\" title=\"a\"/>"
        "<ERROR address=\"DriveAlarm\" mask=\"2\" autorestore=\"True\" title=\"b\"/>";
    // With "a" and "b" these make 42 acceptable rows, enough to reach the kMaxFaultRows limit
    // checked below. Equal rows are not merged.
    for (int i = 0; i < 40; ++i) xml += "<ERROR address=\"DriveAlarm\" mask=\"8\" disabled=\"True\" title=\"many\"/>";
    xml += "</GROUP></GROUP></ERRORLIST></Data>";
    CXmlDocument doc;
    ASSERT_EQ(doc.LoadXml(xml), S_OK);
    const std::vector<device::FaultRow> rows = device::ReadFaultRows(&doc.GetRoot(), "DriveAlarm");
    ASSERT_EQ(rows.size(), device::kMaxFaultRows);
    EXPECT_EQ(rows[0].title, "a");
    EXPECT_TRUE(rows[0].canDisable);
    EXPECT_FALSE(rows[0].canAutoErase);
    EXPECT_EQ(rows[1].title, "b");
    EXPECT_TRUE(rows[1].canAutoErase);
    EXPECT_TRUE(device::ReadFaultRows(nullptr, "DriveAlarm").empty());

    // Bits no row shows stay; a shared bit follows the later row; a row without a box changes nothing.
    EXPECT_EQ(device::MaskFromTicks(0xF0, {2, 2}, {1, 0}), 0xF0u);
    EXPECT_EQ(device::MaskFromTicks(0xF0, {2, 2}, {0, 1}), 0xF2u);
    // The tick -1 stands for a row without a box, so bit 2 keeps its state, and the ticked 8 is
    // added: 0xF2 with 0x08 gives 0xFA.
    EXPECT_EQ(device::MaskFromTicks(0xF2, {2, 8}, {-1, 1}), 0xFAu);
}

TEST(DriveSetup, ControlModeWritePlans) {
    // Reduces a plan to its cell names in writing order, so the comparisons below check the
    // sequence as well as the content.
    const auto cells = [](const device::ControlModePlanFacts& facts) {
        std::vector<std::string> out;
        for (const device::ControlModeWrite& item : device::ControlModeWritePlan(facts)) out.push_back(item.cell);
        return out;
    };
    device::ControlModePlanFacts facts;
    facts.mode = -111;
    EXPECT_EQ(cells(facts),
              (std::vector<std::string>{"QuickStopDeceleration", "QuickStopConfiguration", "AIV0Zona", "AIRSettings",
                                        "AIVMaxLevel", "AIWMaxValue", "ProfileMotionType", "ProfileAcceleration",
                                        "ProfileDeceleration", "StartProfileVelocity", "EndProfileVelocity"}));
    // The drive family without the second analog model has no analog reference controls to write.
    facts.driveFamily = true;
    // The four analog cells, AIV0Zona to AIWMaxValue, drop out of the eleven listed above, which
    // leaves seven.
    EXPECT_EQ(cells(facts).size(), 7u);
    facts.smVariant = true;
    facts.diagramShown = true;
    // Index 2 follows the two quick stop cells, so this is the first analog cell of the variant.
    EXPECT_EQ(cells(facts)[2], "AI0WMaxValue");
    // Starts again from the defaults; otherwise the drive family and variant flags set above would
    // carry over into this mode.
    facts = {};
    facts.mode = -101;
    // Without a torque maximum the fourth analog cell is gone. Mode -101 also writes no profile
    // cells, in line with its layout below, which has no profiler.
    facts.hasTorqueMaximum = false;
    EXPECT_EQ(cells(facts), (std::vector<std::string>{"QuickStopDeceleration", "QuickStopConfiguration", "AIV0Zona",
                                                      "AIRSettings", "AIVMaxLevel"}));
    facts = {};
    facts.mode = 1;
    // Drops StartProfileVelocity alone. Mode 1 writes no analog cells but adds ProfileVelocity and
    // DQ_EndProfile at the end.
    facts.hasStartVelocity = false;
    EXPECT_EQ(cells(facts), (std::vector<std::string>{"QuickStopDeceleration", "QuickStopConfiguration",
                                                      "ProfileMotionType", "ProfileAcceleration", "ProfileDeceleration",
                                                      "EndProfileVelocity", "ProfileVelocity", "DQ_EndProfile"}));
    facts.mode = 6;
    EXPECT_EQ(cells(facts).size(), 2u);

    // The speed reference is written in the velocity unit, the torque maximum in tenths.
    facts = {};
    facts.mode = -111;
    // A cell missing from the plan would pass this loop unnoticed; the full list compared at the
    // top of the test is what proves both cells are there.
    for (const device::ControlModeWrite& item : device::ControlModeWritePlan(facts)) {
        if (std::string(item.cell) == "AIWMaxValue") {  // the velocity unit, as shown
            EXPECT_EQ(item.kind, device::WriteKind::UserUnit);
            EXPECT_EQ(item.quantity, 1);
        }
        if (std::string(item.cell) == "ProfileAcceleration") {
            EXPECT_STREQ(item.error, "Error writing ProfileAcceceleration");
        }
    }

    EXPECT_TRUE(device::LayoutOfMode(-127).unchanged);
    EXPECT_EQ(device::LayoutOfMode(-111).reference, device::ReferenceLayout::Speed);
    // Agrees with the plan for -111 above, which writes start and end velocities but no
    // ProfileVelocity.
    EXPECT_FALSE(device::LayoutOfMode(-111).profileVelocity);
    EXPECT_FALSE(device::LayoutOfMode(3).minimumReference);
    EXPECT_FALSE(device::LayoutOfMode(-101).profiler);
    EXPECT_EQ(device::ReferenceDiagramPicture(false, false, true, false, -111), 1800);
    EXPECT_EQ(device::ReferenceDiagramPicture(true, true, true, true, -101), 1826);
}

TEST(DriveSetup, DigitalIoRules) {
    CParametri parameters;
    // Builds one I/O list and hands it to parameters. Each tuple holds code, name, exclusive flag,
    // and the address and name of the function it requires elsewhere; address -1 means it requires
    // none. A hardwareMin of -1 sets no minimum revision.
    const auto addIo = [&](int address, const char* title,
                           std::vector<std::tuple<int, const char*, bool, int, const char*>> elements,
                           int hardwareMin = -1) {
        auto list = std::make_unique<Cio_List>();
        list->type = 0;
        list->address = address;
        list->title = title;
        list->hardwareMin = hardwareMin;
        for (const auto& [code, name, exclusive, correlatedAddress, correlatedName] : elements) {
            auto element = std::make_unique<Cio_ListElement>();
            element->code = code;
            element->name = name;
            element->direction = 0;
            element->exclusive = exclusive;
            element->correlatedAddress = correlatedAddress;
            element->correlatedName = correlatedName;
            list->elements.push_back(std::move(element));
        }
        parameters.ioLists.push_back(std::move(list));
    };
    // "Home switch" on address 1 requires "Home index" on address 2, and "Enable" is exclusive;
    // the refusal checks below rest on these two relations.
    addIo(1, "IN 1",
          {{0, "None", false, -1, ""}, {1, "Enable", true, -1, ""}, {3, "Home switch", false, 2, "Home index"}});
    addIo(2, "IN 2", {{0, "None", false, -1, ""}, {1, "Enable", true, -1, ""}, {5, "Home index", false, -1, ""}});
    addIo(9, "IN 9", {{0, "None", false, -1, ""}}, 5);
    // "IN 9" needs revision 5, so revision 3 leaves two lists. A revision of all ones counts as
    // not read and filters nothing.
    EXPECT_EQ(device::DigitalIoLists(parameters, 3).size(), 2u) << "above the hardware revision";
    EXPECT_EQ(device::DigitalIoLists(parameters, 0xFFFFFFFFu).size(), 3u) << "revision not read";
    // Eight rows fit on a page and a started page counts in full, so 9 rows need 2 pages. An empty
    // list still has one page.
    for (auto [count, pages] : {std::pair{0u, 1}, {8u, 1}, {9u, 2}, {10u, 2}, {16u, 2}, {32u, 4}})
        EXPECT_EQ(device::IoPageCount(count), pages) << count;
    for (int i = 0; i < 40; ++i) addIo(20 + i, "more", {{0, "None", false, -1, ""}});
    size_t dropped = 0;
    // Three lists plus forty make 43; those beyond the limit are left out and their number is
    // returned through the last argument.
    EXPECT_EQ(device::DigitalIoLists(parameters, 0xFFFFFFFFu, &dropped).size(), device::kMaxDigitalIos);
    EXPECT_EQ(dropped, 43u - device::kMaxDigitalIos);

    // The rows hold plain pointers to lists owned by parameters, which must therefore outlive
    // them.
    std::vector<device::IoRow> rows = {{parameters.ioLists[0].get(), true, 3, "IN - Home switch"},
                                       {parameters.ioLists[1].get(), true, 0, "IN - None"}};
    std::string expected;
    // Returns the index of the row that must change, found by its address, and the text it should
    // show, with the direction in front. It does so even though that row is still set to "None".
    EXPECT_EQ(device::ImpliedRow(rows, 0, &expected), 1);
    EXPECT_EQ(expected, "IN - Home index");
    EXPECT_EQ(device::ImplicationRefusal(rows, 0),
              "'Home switch' on 'IN 1' implies that there must be 'Home index' on 'IN 2'.");
    rows[1] = {parameters.ioLists[1].get(), true, 5, "IN - Home index"};
    EXPECT_EQ(device::ImplicationRefusal(rows, 0), "");
    rows = {{parameters.ioLists[0].get(), true, 1, "IN - Enable"},
            {parameters.ioLists[1].get(), true, 1, "IN - Enable"}};
    EXPECT_EQ(device::ExclusiveRefusal(rows, 1), "IN - Enable: only one I/O with this functionality is permitted.");
    // The row's text still says "IN - Enable", yet the refusal disappears: the check goes by the
    // code, not by the text.
    rows[1].code = 0;
    EXPECT_EQ(device::ExclusiveRefusal(rows, 0), "");

    // Step 4 counts thousandths of a millisecond and step 0 counts tenths, so 1.2345 becomes 1234
    // or 12. Extra digits are cut, not rounded, as 1.0019 giving 1001 shows. A bare cut would not
    // be enough for 1.001, because its product with 1000 can land just below 1001 in binary
    // floating point and lose one. The pinned value keeps its low 32 bits, all ones.
    const struct {
        double milliseconds;
        int32_t step;
        uint32_t value;
    } debounces[] = {
        {1.2345, 4, 1234},
        {1.2345, 0, 12},
        {1.001, 4, 1001},
        {2.01, 4, 2010},
        {1.0019, 4, 1001},
        {0.3, 0, 3},
        {0.39, 0, 3},
        {0.0, 4, 0},
        {0.0009, 4, 0},
        // Far out of range: pinned, never undefined, for the field's range check to refuse.
        {1e300, 4, static_cast<uint32_t>(INT64_MAX)},
    };
    for (const auto& d : debounces)
        EXPECT_EQ(device::DebounceValue(d.milliseconds, d.step), d.value) << d.milliseconds << " step " << d.step;
    EXPECT_EQ(device::DebounceText(1234, 4), "1.234");
    // The text has three decimals for either step, so 12 tenths appear as 1.200.
    EXPECT_EQ(device::DebounceText(12, 0), "1.200");
    EXPECT_DOUBLE_EQ(device::DebounceSpinStepMs(0), 0.2);
    EXPECT_DOUBLE_EQ(device::DebounceSpinStepMs(4), 0.004);
}

}  // namespace
