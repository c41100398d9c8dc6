// The device description as the device object loads it, with conditions read from the simulated drive.
#include <filesystem>

#include "testsupport/DriveFixture.h"
#include "device/tesk/Tesk.h"
#include "platform/StrPrintf.h"

namespace {

// A description root around a client element.
std::string Description(const std::string& client,
                        const std::string& rootAttributes = "hw='120' sw='1201' sw_ver='3'") {
    // The root attributes are pasted in as a whole, so a caller that passes its own replaces all
    // three defaults: with "boot='1'" the root has no hw, sw or sw_ver at all.
    return "<xml " + rootAttributes + "><Description>Test drive</Description><ClientList>" + client +
           "</ClientList></xml>";
}

// Conditions go before Data, and attributes is appended straight after the name, so it must start
// with a blank. Each client built here has a Type with group 1, which keeps the load from ending
// in kDescriptionNoGroup and puts "Type " at the front of what Kept() returns.
std::string Client(const std::string& conditions, const std::string& data, const std::string& attributes = "") {
    return "<Client name='Hollet'" + attributes + ">" + conditions + "<Data><Type group='1'>fw</Type>" + data +
           "</Data></Client>";
}

// Joins the prompt texts for failure messages, so an unexpected box shows its wording in the test
// log.
std::string Texts(const platform::ScriptedPrompt& prompts) {
    std::string all;
    for (const std::string& text : prompts.texts()) all += text + "|";
    return all;
}

}  // namespace

// One document and one description serve all loads of a test. That lets a test load twice and
// check what a second load resets, such as stateNames, and what it leaves alone, such as
// deviceKind.
class DescriptionTest : public DriveTest {
protected:
    void SetUp() override { ConnectShippedDrive(); }

    // Builds a new context on each call and returns it by value, so a test can change a single
    // field (online, messagesMuted, program) without touching other loads. Creating the folder
    // again is harmless, since create_directories accepts one that exists.
    DescriptionLoadContext Context() {
        DescriptionLoadContext context;
        context.readConditionCells = GroupReader();
        context.clientListFolder = (root.path() / "private").string();
        std::filesystem::create_directories(context.clientListFolder);
        return context;
    }

    // A parse failure is reported with EXPECT rather than ASSERT because ASSERT returns without a
    // value, which does not compile in a function returning int. The load code is handed back for
    // the caller to compare.
    int Load(const std::string& text, const DescriptionLoadContext& context) {
        document.Clear();
        EXPECT_EQ(document.LoadXml(text), S_OK) << text;
        return description.LoadDeviceDescription(document, context);
    }
    int Load(const std::string& text) { return Load(text, Context()); }

    // The names of the `Data` children that survived the conditions.
    std::string Kept() {
        std::string names;
        // Without a data element the result is an empty string, which differs from a loaded
        // client, where at least "Type " is expected.
        if (!description.dataElement) return names;
        // Only direct children count, in document order, each followed by a blank. Text nodes are
        // passed over, and nested elements have to be checked separately.
        for (const auto& child : description.dataElement->Children())
            if (child->IsElement()) names += child->GetName() + " ";
        return names;
    }

    CXmlDocument document;
    CDeviceDescription description;
};

TEST_F(DescriptionTest, ShippedDescription) {
    int archiveCalls = 0;
    DescriptionLoadContext context = Context();
    // The ASSERT inside the lambda leaves only the lambda, not the test. The counter, captured by
    // reference, is what later proves that the archive was handed over exactly once.
    context.loadArchive = [&](const CXmlNode* archive) {
        ++archiveCalls;
        ASSERT_NE(archive, nullptr);
        EXPECT_EQ(archive->GetAttribute("defaultname"), "VS120Archive.arc");
    };
    // Conditions are evaluated while the description loads, so drive values have to be set before
    // the load; changing them afterwards would leave the copied data as it is.
    ASSERT_TRUE(sim.SetItem("rd_hw_rev", 4));
    ASSERT_EQ(description.LoadDeviceDescription(IdentityDocument(), context), kDescriptionLoaded) << Texts(*prompts);
    EXPECT_EQ(prompts->count(), 0u) << Texts(*prompts);
    EXPECT_EQ(description.hardwareCode, 120);
    EXPECT_EQ(description.softwareCode, 1201);
    EXPECT_EQ(description.softwareVersion, 3);
    EXPECT_FALSE(description.bootOnly);
    EXPECT_EQ(description.descriptionText, "VS-120 servo drive, firmware 3.0.0");
    EXPECT_EQ(description.deviceKind, 1);
    EXPECT_EQ(description.motorClass, "brushless");
    EXPECT_TRUE(description.family178);
    EXPECT_FALSE(description.standAlone);
    EXPECT_TRUE(description.programmable);
    EXPECT_TRUE(description.programInFlash);
    EXPECT_TRUE(description.ioFunctions);
    EXPECT_TRUE(description.relativeInertia);
    EXPECT_EQ(description.analogInputType, 1);
    EXPECT_EQ(description.busType, kBusModbus485);
    EXPECT_EQ(archiveCalls, 1);
    const ErrorListCellNames& names = GlobalErrorListCellNames();
    EXPECT_EQ(names.dynamicWarning, "DriveDynamicWarning");
    EXPECT_EQ(names.alarm, "DriveAlarm");

    // The conditions read the drive in one transfer; a brake type of 0 drops the brake list.
    ASSERT_NE(description.dataElement, nullptr);
    const CXmlNode* driveSetup = description.dataElement->FindChild("DRIVE_SETUP");
    ASSERT_NE(driveSetup, nullptr);
    std::vector<std::string> titles, values;
    // A list removed by its condition is no error for GetSetupList: it returns 0 either way, and
    // only the empty titles show that the list is gone.
    EXPECT_EQ(CDescriptionTables::GetSetupList(nullptr, description.dataElement, "BrakeMode", &titles, &values), 0);
    EXPECT_TRUE(titles.empty());
    EXPECT_EQ(CDescriptionTables::GetSetupList(nullptr, description.dataElement, "HardwareRevisions", &titles, &values),
              0);
    EXPECT_EQ(titles.size(), 1u);
    // The client copy holds results, not rules: neither the Conditions element nor the _cond
    // attributes of the elements that passed are carried over.
    EXPECT_EQ(description.clientDocument.GetRoot().FindChild("Conditions"), nullptr);
    EXPECT_EQ(description.clientDocument.GetRoot().FindChild("Data\\DRIVE_SETUP\\LIST")->FindAttribute("_cond"),
              nullptr);
    // The load also writes the client list to a file in the folder given by the context, and
    // ClientListFile() returns its path.
    EXPECT_FALSE(description.ClientListFile().empty());
    EXPECT_TRUE(std::filesystem::exists(description.ClientListFile()));
    EXPECT_EQ(std::filesystem::path(description.ClientListFile()).filename().string(), "~Solvane DE RodarCl.xml");

    // With a brake the list is there.
    ASSERT_TRUE(sim.SetItem("BrakeType", 2));
    // The drive value changed, so the same identity document must be loaded again to evaluate the
    // conditions afresh. This context has no loadArchive callback, and the load still has to
    // succeed.
    ASSERT_EQ(description.LoadDeviceDescription(IdentityDocument(), Context()), kDescriptionLoaded);
    EXPECT_EQ(CDescriptionTables::GetSetupList(nullptr, description.dataElement, "BrakeMode", &titles, &values), 0);
    EXPECT_EQ(titles.size(), 2u);
}

TEST_F(DescriptionTest, ConditionTerms) {
    ASSERT_TRUE(sim.SetItem("HoldCurrent", 16));
    ASSERT_TRUE(sim.SetItem("EncoderOffset", 0));
    // In decimal this is 305419896, the number one of the cases compares with; under the mask 0xFF
    // it leaves 0x78.
    ASSERT_TRUE(sim.SetItem("PositionResolution", 0x12345678));
    // Each entry is the body of one condition, evaluated with HoldCurrent at 16. A value list
    // matches if one number fits, so '3,0x10' holds and '3,17' does not. An empty list matches
    // nothing, which makes value='' false and not='' true. The mask is applied before the
    // comparison: 16 & 0x0F is 0. The gt and lt limits are strict, so lt='16' fails for 16. Terms
    // side by side must all hold, and a body without terms holds.
    struct Case {
        const char* terms;
        bool holds;
    } cases[] = {
        {"<Cell name='HoldCurrent' value='3,0x10'/>", true},
        {"<Cell name='HoldCurrent' value='3,17'/>", false},
        {"<Cell name='HoldCurrent' value=''/>", false},
        {"<Cell name='HoldCurrent' not=''/>", true},
        {"<Cell name='HoldCurrent' not='16'/>", false},
        {"<Cell name='HoldCurrent' mask='0x0F' value='0'/>", true},
        {"<Cell name='HoldCurrent' gt='15'/>", true},
        {"<Cell name='HoldCurrent' lt='16'/>", false},
        {"<Cell name='EncoderOffset' gt='-1'/>", true},  // signed comparison
        {"<Cell name='PositionResolution' value='305419896'/>", true},
        {"<Cell name='PositionResolution' mask='0xFF' value='0x78'/>", true},
        {"<Cell name='NoSuchCell' value='0'/>", true},  // not read: counts as 0
        {"<Cell name='HoldCurrent'/>", false},          // no comparison
        {"<Cell value='0'/>", false},                   // no name
        {"<And/>", true},
        {"<Or/>", false},
        {"<Or><Cell name='HoldCurrent' value='1'/><Cell name='HoldCurrent' value='16'/></Or>", true},
        {"<And><Cell name='HoldCurrent' value='16'/><Cell name='HoldCurrent' value='1'/></And>", false},
        {"<Cell name='HoldCurrent' value='16'/><Cell name='HoldCurrent' value='1'/>", false},
        {"<Cond name='First'/>", true},
        {"<Cond name='Later'/>", false},  // evaluated after this one
        {"<Cond name='Undefined'/>", false},
        {"<Anything/>", false},
        {"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.terms);
        // The order of the three conditions matters. 'First' is already evaluated and true when
        // 'Test' refers to it. 'Later' has an empty body, which would hold by itself, so a false
        // result for it comes from its position alone.
        const std::string conditions = std::string("<Conditions><C name='First'><And/></C><C name='Test'>") + c.terms +
                                       "</C><C name='Later'/></Conditions>";
        // The Always element has no _cond and has to survive in both outcomes, which shows that a
        // failed condition drops only the element that names it.
        ASSERT_EQ(Load(Description(Client(conditions, "<Kept _cond='Test'><Child/></Kept><Always/>"))),
                  kDescriptionLoaded);
        EXPECT_EQ(Kept(), c.holds ? "Type Kept Always " : "Type Always ");
    }
}

TEST_F(DescriptionTest, ConditionalCopy) {
    // HoldCurrent is 0 here, so 'Yes' holds and 'No' fails. The third condition has no name;
    // nothing can refer to it, and its BrakeType cell must not cause a read. The terms sit in Cond
    // elements here and in C elements in ConditionTerms, and both work.
    const std::string conditions =
        "<Conditions><Cond name='Yes'><Cell name='HoldCurrent' value='0'/></Cond>"
        "<Cond name='No'><Cell name='HoldCurrent' value='1'/></Cond><Cond><Cell name='BrakeType' value='0'/></Cond>"
        "</Conditions>";
    // Covers nesting as well as the top level: B goes together with its child Deep, and D goes
    // because no condition is called 'Missing'. The _cond of G is not a name but a comparison,
    // hw='120', which agrees with the default root attributes. Its quotes are written as &apos;
    // because the attribute itself is in single quotes.
    const std::string data =
        "<A _cond='Yes' x='1' y='2'>text<B _cond='No'><Deep/></B><C/><D _cond='Missing'/><E _cond='No'/></A>"
        "<F _cond='No'/><G _cond='hw=&apos;120&apos;'/><H _cond='Yes'/>";
    ASSERT_EQ(Load(Description(Client(conditions, data))), kDescriptionLoaded);
    EXPECT_EQ(Kept(), "Type A G H ");
    const CXmlNode* a = description.dataElement->FindChild("A");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetValue(), "text");
    // An ASSERT, because the next line takes the attribute at index 0.
    ASSERT_EQ(a->GetAttributeCount(), 2);  // every attribute but _cond, in order
    EXPECT_EQ(a->GetAttributeAt(0)->GetName(), "x");
    std::string children;
    for (const auto& child : a->Children()) children += child->GetName() + " ";
    EXPECT_EQ(children, "C ");
    // Only the unnamed condition's cell was not read: one request for the one named cell.
    EXPECT_EQ(Reads().size(), 1u);

    // Without Conditions: an unchanged copy, no read, no client list file.
    sim.ClearRequests();
    // The first load left its file behind, which would defeat the existence check at the end. It
    // must be removed before the next load, after which ClientListFile() is empty and no longer
    // gives the path.
    std::filesystem::remove(description.ClientListFile());
    ASSERT_EQ(Load(Description(Client("", "<X _cond='Anything'/>"))), kDescriptionLoaded);
    // X stays although no condition is called 'Anything': without a Conditions element, _cond is
    // not evaluated at all. With one, an unknown name drops the element, as with D above.
    EXPECT_EQ(Kept(), "Type X ");
    EXPECT_EQ(sim.RequestCount(), 0u);
    EXPECT_TRUE(description.ClientListFile().empty());
    EXPECT_FALSE(std::filesystem::exists(root.path() / "private" / "~Solvane DE RodarCl.xml"));
}

TEST_F(DescriptionTest, FailuresAndMessages) {
    // Each text fails at a different point and must give its own code and message. A Type without
    // a group and one with group 0 are treated alike.
    struct Case {
        const char* what;
        std::string text;
        int code;
        const char* message;
    } cases[] = {
        {"no client", "<xml hw='1'><ClientList/></xml>", kDescriptionNoClient,
         "Configuration file corrupted: missing 'Client' node"},
        {"no data", Description("<Client name='Hollet'><Other/></Client>"), kDescriptionNoData,
         "Configuration file corrupted: missing 'Data' node"},
        {"no group", Description("<Client name='Hollet'><Data><Type>fw</Type></Data></Client>"), kDescriptionNoGroup,
         "Configuration file corrupted: missing group type attribute"},
        {"group 0", Description("<Client name='Hollet'><Data><Type group='0'/></Data></Client>"), kDescriptionNoGroup,
         "Configuration file corrupted: missing group type attribute"},
        {"too old", Description(Client("", "", " minVer='99.0'")), kDescriptionIncompatible,
         "The drive requires Solvane DE Rodar with minimum version 99.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prompts->clear();
        // The answer is scripted before the load because the message box comes up during it.
        prompts->answer(platform::IDOK);
        EXPECT_EQ(Load(c.text), c.code);
        // Must be fatal, since the following lines index the first recorded prompt.
        ASSERT_EQ(prompts->count(), 1u);
        EXPECT_EQ(prompts->texts()[0], c.message);
        const auto request = prompts->records()[0].request;
        // The mask leaves only the icon bits, so the check does not depend on which buttons the
        // box has.
        EXPECT_EQ(request.flags & platform::MB_ICONMASK, platform::MB_ICONERROR);
        EXPECT_EQ(request.caption,
                  c.code == kDescriptionIncompatible ? "Solvane DE Rodar incompatibility" : "Solvane DE Rodar");
        // Muted: the same code, no box.
        prompts->clear();
        // Muting suppresses the box but not the failure: the caller still gets the same code to
        // act on.
        DescriptionLoadContext muted = Context();
        muted.messagesMuted = true;
        EXPECT_EQ(Load(c.text, muted), c.code);
        EXPECT_EQ(prompts->count(), 0u);
    }

    // Offline the client limits are not tested.
    prompts->clear();
    DescriptionLoadContext offline = Context();
    offline.online = false;
    // Online, minVer='99.0' ends in kDescriptionIncompatible, as the 'too old' case shows.
    // Offline, neither this limit nor the recommendation may stop the load or open a box.
    EXPECT_EQ(Load(Description(Client("", "", " minVer='99.0' recVer='99.0'")), offline), kDescriptionLoaded);
    EXPECT_EQ(prompts->count(), 0u);

    // A recommendation loads with a warning.
    prompts->clear();
    prompts->answer(platform::IDOK);
    DescriptionLoadContext context = Context();
    // The program version is fixed here so that the outcome does not depend on the build under
    // test: build 900 lies below the recommended 1000.
    context.program = ProgramVersion{"1.0.0", 900};
    EXPECT_EQ(Load(Description(Client("", "", " minVersionRecommended='1000'")), context), kDescriptionLoaded);
    ASSERT_EQ(prompts->count(), 1u);
    EXPECT_EQ(prompts->records()[0].request.caption, "Solvane DE Rodar not updated");
    EXPECT_EQ(prompts->records()[0].request.flags & platform::MB_ICONMASK, platform::MB_ICONWARNING);
    // Only the part with the number is searched for; ClientVersionLimits compares the full
    // wording.
    EXPECT_NE(prompts->texts()[0].find("build version 1000 or greater"), std::string::npos);
}

TEST_F(DescriptionTest, FlagsEnumerationsAndNames) {
    // Boot text offline, stand-alone override, editor missing.
    prompts->clear();
    prompts->answer(platform::IDOK);
    DescriptionLoadContext context = Context();
    context.online = false;
    context.programEditorInstalled = false;
    // Several rules meet in this one load: group 3 gives family236, the text 'boot' sets bootOnly,
    // and StandAlone with Type 0 turns standAlone off. Program is marked available, but with no
    // editor installed programmable ends up false and the user is told why.
    ASSERT_EQ(Load(Description("<Client name='Hollet'><Data><Type group='3' Class='stepper'>boot</Type>"
                               "<StandAlone Type='0'/><Program Available='1'/><BUS Type='2'/></Data></Client>",
                               "hw='7' boot='1'"),
                   context),
              kDescriptionLoaded);
    EXPECT_TRUE(description.bootOnly);
    EXPECT_TRUE(description.family236);
    EXPECT_FALSE(description.standAlone);
    EXPECT_FALSE(description.programmable);
    EXPECT_EQ(description.busType, kBusOther);  // a number is no bus name
    ASSERT_EQ(prompts->count(), 1u);
    EXPECT_EQ(prompts->texts()[0], "The device is programmable but the program editor component is not installed");
    EXPECT_EQ(prompts->texts()[0].find(".dll"), std::string::npos);

    // Online, the root's boot attribute counts; kind 7 is stand-alone.
    ASSERT_EQ(Load(Description("<Client name='Hollet'><Data><Type group='7'>boot</Type></Data></Client>", "boot='1'")),
              kDescriptionLoaded);
    EXPECT_TRUE(description.bootOnly);
    EXPECT_TRUE(description.standAlone);
    // No BUS element gives kBusNone, whereas a BUS element with an unknown Type, as in the load
    // before, gives kBusOther.
    EXPECT_EQ(description.busType, kBusNone);
    ASSERT_EQ(Load(Description("<Client name='Hollet'><Data><Type group='7'>boot</Type></Data></Client>")),
              kDescriptionLoaded);
    // The Type text is 'boot' here too, but the root has no boot attribute, so online the text
    // alone does not make the device boot-only.
    EXPECT_FALSE(description.bootOnly);
    // No class named: the class text stays empty, the motor class is a stepper's.
    EXPECT_EQ(description.classText, "");
    EXPECT_EQ(description.motorClass, "stepper");

    // A voltage regulator's enumerations.
    CXmlDocument avr;
    ASSERT_EQ(avr.Load(TEST_DATA_DIR "/avr_enums.xml"), S_OK);
    // Loaded directly rather than through Load(), which takes text and not an already parsed
    // document.
    ASSERT_EQ(description.LoadDeviceDescription(avr, Context()), kDescriptionLoaded);
    EXPECT_EQ(description.deviceKind, 10);
    EXPECT_EQ(description.statusWordCellName, "AvrStatus");
    EXPECT_EQ(description.controlModeCellName, "ControlMode");  // ControlModes without a name
    ASSERT_EQ(description.stateNames.size(), 3u);
    EXPECT_EQ(description.stateNames.at(30), "Regulating");
    EXPECT_EQ(description.stateNames.at(0xFFFF), "Fault");  // the value as 16 bits
    ASSERT_EQ(description.controlModeNames.size(), 2u);
    EXPECT_EQ(description.controlModeNames.at(1), "Power factor");
    EXPECT_TRUE(description.supply == false && description.programmableUnit == false);
    // A reference to the global object, not a copy, so the checks after the next load see whatever
    // that load did to it.
    const ErrorListCellNames& names = GlobalErrorListCellNames();
    EXPECT_EQ(names.alarm, "AvrAlarm");
    EXPECT_EQ(names.dynamicAlarm, "AvrDynamicAlarm");
    EXPECT_EQ(names.warning, "DriveWarning");

    // A later description without an error list keeps the names; a kind below 10 resets the state map.
    ASSERT_EQ(Load(Description(Client("", ""))), kDescriptionLoaded);
    EXPECT_EQ(names.alarm, "AvrAlarm");
    // Unlike the error list names, the states of the voltage regulator must not linger: this
    // client has group 1, so the map is emptied and the status word cell returns to its default
    // name.
    EXPECT_TRUE(description.stateNames.empty());
    EXPECT_EQ(description.statusWordCellName, "statusword");
    // A description without Type keeps the device kind.
    ASSERT_EQ(Load(Description("<Client name='Hollet'><Data/></Client>")), kDescriptionLoaded);
    EXPECT_EQ(description.deviceKind, 1);
}

// Over the bridge library, firmwares that miss program features: a description without class text,
// or kinds 2, 3 and 6 below firmware 23.
TEST(DescriptionParts, BridgeProgramSupport) {
    // The limit of 23 is tested from both sides: kind 3 is limited at 22 and free at 23. Kinds 1
    // and 7 with a class text are free even at low firmware numbers. An empty class text limits
    // firmware 40 too, but only over the bridge library; without it even kind 3 at firmware 1 is
    // not limited.
    struct Case {
        bool bridge;
        const char* classText;
        int kind;
        int32_t firmware;
        bool limited;
    } cases[] = {
        {true, "", 1, 40, true},          {true, "brushless", 1, 3, false}, {true, "stepper", 3, 22, true},
        {true, "stepper", 3, 23, false},  {true, "brushless", 2, 1, true},  {true, "brushless", 6, 22, true},
        {true, "brushless", 7, 1, false}, {false, "", 3, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bridge << " '" << c.classText << "' " << c.kind << " " << c.firmware);
        EXPECT_EQ(CTesk::BridgeProgramSupportLimited(c.bridge, c.classText, c.kind, c.firmware), c.limited);
    }
}

TEST(DescriptionParts, BusTypes) {
    // Names are compared with case, so 'can' is not CAN and ends as kBusOther, like a missing Type
    // attribute. The name NONE is a value of its own, kBusNoBus, and must not be confused with
    // kBusNone, which stands for having no element.
    struct Case {
        const char* element;
        uint8_t type;
    } cases[] = {{"<BUS Type='CAN'/>", kBusCan},
                 {"<BUS Type='MB485'/>", kBusModbus485},
                 {"<BUS Type='PROFIBUS'/>", kBusProfibus},
                 {"<BUS Type='ETHERCAT'/>", kBusEthercat},
                 {"<BUS Type='NONE'/>", kBusNoBus},
                 {"<BUS Type='can'/>", kBusOther},
                 {"<BUS/>", kBusOther}};
    for (const Case& c : cases) {
        CXmlDocument document;
        ASSERT_EQ(document.LoadXml(c.element), S_OK);
        EXPECT_EQ(ParseBusType(&document.GetRoot()), c.type) << c.element;
    }
    EXPECT_EQ(ParseBusType(nullptr), kBusNone);
}

TEST(DescriptionParts, ConditionNumbers) {
    // Text that is no number gives 0 instead of an error, and trailing characters are ignored, so
    // "7x" is 7. Only a lower-case 0x starts a hexadecimal number: "0X10" is read as decimal and
    // stops after the 0. Eight hex digits fill all 32 bits, which makes 0xFFFFFFFF equal to -1.
    struct Case {
        const char* text;
        int32_t value;
    } cases[] = {{"12", 12},  {" -5", -5}, {"0x10", 16}, {"0xFFFFFFFF", -1},
                 {"0X10", 0}, {"abc", 0},  {"7x", 7},    {"", 0}};
    for (const Case& c : cases) EXPECT_EQ(ParseConditionNumber(c.text), c.value) << c.text;
}

TEST(DescriptionParts, ClientVersionLimits) {
    const ProgramVersion program{"1.2.0", 500};
    // minVersion and maxVersion are compared with the build, 500; minVer and maxVer with the
    // version, 1.2.0. Limits are inclusive, and missing parts count as 0, so minVer='1.2' accepts
    // 1.2.0. A recommendation accepts the client but fills the message, and when a hard limit
    // fails as well, only the text of that limit is returned.
    struct Case {
        const char* attributes;
        bool accepted;
        const char* message;
    } cases[] = {
        {"", true, ""},
        {"minVersion='600'", false,
         "Solvane DE Rodar version less of the drive required version (drive requires minimum build 600). Install a "
         "Solvane DE Rodar version greater or equal to build 600"},
        {"minVersion='500' maxVersion='500'", true, ""},
        {"maxVersion='400'", false,
         "The drive requires Solvane DE Rodar with maximum build 400). Install a Solvane DE Rodar version lower or "
         "equal to build 400"},
        {"minVer='1.3'", false, "The drive requires Solvane DE Rodar with minimum version 1.3"},
        {"minVer='1.2'", true, ""},
        {"maxVer='1.1.9'", false, "The drive requires Solvane DE Rodar with maximum version 1.1.9"},
        {"minVersionRecommended='600'", true,
         "This Solvane DE Rodar version doesn't support all the drives futures.\r\nIt's higly recommended to install "
         "Solvane DE Rodar with build version 600 or greater."},
        {"recVer='2.0'", true,
         "This Solvane DE Rodar version doesn't support all the drives futures.\r\nIt's recommended to install "
         "Solvane DE Rodar version 2.0 or greater."},
        {"recVer='2.0' minVer='3.0'", false, "The drive requires Solvane DE Rodar with minimum version 3.0"},
        {"maxVer='0.1' recVer='2.0'", false, "The drive requires Solvane DE Rodar with maximum version 0.1"},
    };
    for (const Case& c : cases) {
        CXmlDocument document;
        ASSERT_EQ(document.LoadXml(std::string("<Client ") + c.attributes + "/>"), S_OK);
        // Starting from a leftover text proves that the check clears the message when there is
        // nothing to report.
        std::string message = "stale";
        EXPECT_EQ(CheckClientVersionLimits(document.GetRoot(), message, program), c.accepted) << c.attributes;
        EXPECT_EQ(message, c.message) << c.attributes;
    }
}

TEST(DescriptionParts, IndexVersionLimits) {
    const ProgramVersion program{"1.2.0", 500};
    // Here one attribute can hold version and build, separated by a comma, and both must pass:
    // '1.0,600' meets the version but fails because build 500 is below 600. With nothing before
    // the comma only the build is compared, so ',400' passes. An item of type 'boot' is refused
    // whatever its versions say.
    struct Case {
        const char* attributes;
        bool accepted;
    } cases[] = {
        {"hw='1' type='fw'", true},
        {"type='boot'", false},
        {"minver='1.2.0' type='fw'", true},
        {"minver='1.3' type='fw'", false},
        {"minver='1.0,600' type='fw'", false},
        {"minver=',400' type='fw'", true},
        {"maxver='1.1' type='fw'", false},
        {"maxver='1.2,400' type='fw'", false},
        {"maxver=',500' type='fw'", true},
        // A recommendation does not end the examination: the type still counts.
        {"recver='9.0' type='boot'", false},
        {"recver='9.0' type='fw'", true},
    };
    for (const Case& c : cases) {
        CXmlDocument document;
        ASSERT_EQ(document.LoadXml(std::string("<Item ") + c.attributes + "/>"), S_OK);
        EXPECT_EQ(CheckIndexVersionLimits(document.GetRoot(), program), c.accepted) << c.attributes;
    }
}
