// The description's tables, setup lists and control modes, and the error details against the
// simulated drive.
#include <memory>

#include "testsupport/DriveFixture.h"
#include "device/tesk/SystemManager.h"
#include "device/values/UnitConversion.h"
#include "model/Parametri.h"

namespace {

// EXPECT is used because a fatal ASSERT cannot be used in a function that returns a value. A
// failed load is therefore reported with its path, and the caller still gets a non-null document.
// Callers keep that document in a local while they use the raw node pointers taken from it.
std::unique_ptr<CXmlDocument> LoadFile(const std::string& path) {
    auto document = std::make_unique<CXmlDocument>();
    EXPECT_EQ(document->Load(path), S_OK) << path;
    return document;
}

// Same contract as LoadFile for inline XML. On failure the whole text goes into the message, since
// there is no path to show.
std::unique_ptr<CXmlDocument> Parse(const std::string& text) {
    auto document = std::make_unique<CXmlDocument>();
    EXPECT_EQ(document->LoadXml(text), S_OK) << text;
    return document;
}

// Everything one load writes to, kept together so that a test can load several descriptions in a
// row and see what is carried over. The context holds raw pointers to these members and a callback
// that captures this, so an instance must stay in place while a context made from it is in use.
struct Loaded {
    CDescriptionTables tables;
    CParametri parameters;
    CUnitConversion units;
    CSystemManager systemManager;
    std::array<std::string, 4> shown;
    int buildCalls = 0;
    const CXmlNode* build = nullptr;
    // Declared before scope, because members are initialised in declaration order and scope takes
    // this pointer in its initialiser. Swapping the two would hand the handler an unset pointer.
    std::shared_ptr<platform::ScriptedPrompt> prompts = std::make_shared<platform::ScriptedPrompt>();
    platform::ScopedPromptHandler scope{prompts};

    DescriptionTablesContext Context(bool muted = false) {
        DescriptionTablesContext context;
        context.parameters = &parameters;
        context.units = &units;
        context.systemManager = &systemManager;
        context.shownVariables = &shown;
        context.messagesMuted = muted;
        // Records the call and the element instead of running a script. A test can then check both
        // that the step was reached and which node was passed on.
        context.loadBuildScript = [this](const CXmlNode* element) {
            ++buildCalls;
            build = element;
        };
        return context;
    }
    // Builds a fresh context for each call, so muting applies to that one load and does not stick.
    int Load(const CXmlNode* data, bool muted = false) { return tables.LoadDescriptionTables(data, Context(muted)); }
};

}  // namespace

TEST(DescriptionTables, ShippedDescription) {
    auto shipped = LoadFile(kShippedDescription);
    const CXmlNode* data = shipped->GetRoot().FindChild("ClientList\\Client\\Data");
    // Fatal, because data is dereferenced at the end of the test to find the Build node.
    ASSERT_NE(data, nullptr);
    Loaded loaded;
    ASSERT_EQ(loaded.Load(data), kTablesDone);
    // The load is not muted, so a count of zero shows that the shipped description raises no
    // message, such as the one for a duplicate list value.
    EXPECT_EQ(loaded.prompts->count(), 0u);
    CDescriptionTables& t = loaded.tables;
    EXPECT_EQ(t.firmwareStatusTexts.size(), 3u);
    EXPECT_EQ(t.firmwareStatusTexts.at(2), "Firmware checksum error");
    ASSERT_EQ(t.errorTexts.size(), 6u);
    // The two index maps lead from an error code to a position in errorTexts, counted from 0. With
    // six texts, 5 is the last one, and item code 0x6010002 and modbus code 0x20 both lead to it.
    EXPECT_EQ(t.itemErrorIndex.at(0x8001), 3);
    EXPECT_EQ(t.itemErrorIndex.at(0x6010002), 5);
    EXPECT_EQ(t.modbusErrorIndex.at(0x20), 5);
    EXPECT_EQ(t.modbusErrorIndex.at(2), 1);
    EXPECT_EQ(t.modbusErrorIndex.at(0x12), 4);
    ASSERT_EQ(loaded.parameters.variables.size(), 5u);
    EXPECT_EQ(loaded.parameters.variables[0]->unit, "inc");
    EXPECT_DOUBLE_EQ(loaded.parameters.variables[3]->factor, 0.1);
    // Loading describes the variables but reads nothing from a drive, so the cell still has its
    // not-read status.
    EXPECT_EQ(loaded.parameters.variables[3]->cell.GetStatus(), kStatusNotRead);
    EXPECT_EQ(loaded.shown,
              (std::array<std::string, 4>{"ActualPosition", "ActualVelocity", "I2TPercent", "ActualTorqueLimit"}));
    EXPECT_EQ(t.ioDebounceTime, 4);
    ASSERT_EQ(loaded.parameters.ioLists.size(), 4u);
    EXPECT_EQ(loaded.parameters.ioLists[0]->title, "IN 1:");
    EXPECT_EQ(loaded.parameters.ioLists[2]->title, "OUT 1:");
    EXPECT_EQ(loaded.parameters.ioLists[2]->genericCode, 2);
    EXPECT_EQ(loaded.parameters.ioLists[3]->title, "Analog IN 1:");
    EXPECT_EQ(loaded.parameters.ioLists[3]->hardwareMin, 2);
    EXPECT_EQ(loaded.parameters.ioLists[0]->elements[1]->exclusive, true);
    EXPECT_EQ(loaded.parameters.ioLists[2]->elements[2]->reservedOutput, true);
    // The four sensor kinds the Phasing page lays out.
    EXPECT_EQ(t.sensorCodes.size(), 4u);
    EXPECT_EQ(t.sensorCodes.at(3)->Name, "Incremental_encoder_+_Hall");
    EXPECT_EQ(t.sensorCodes.at(2)->PhasingType, 2);
    EXPECT_EQ(t.sensorCodes.at(2)->parameters.at("NPoli"), "2");
    EXPECT_EQ(t.motorTemperatureSensorTypes.size(), 4u);
    EXPECT_TRUE(loaded.units.DriveUnits().count("vel.2"));
    EXPECT_DOUBLE_EQ(loaded.units.DriveUnits().at("vel.2").factor, 0.001);
    EXPECT_EQ(loaded.systemManager.GetCommandValue("SYS_CV_EE_RESTORE"), 3u);
    EXPECT_EQ(loaded.buildCalls, 1);
    // Compares addresses: the callback must receive the node of this very document, not a copy
    // with the same content.
    EXPECT_EQ(loaded.build, data->FindChild("Program\\Build"));
}

TEST(DescriptionTables, FixtureEdgeCases) {
    auto fixture = LoadFile(TEST_DATA_DIR "/modbus_errors.xml");
    const CXmlNode* data = &fixture->GetRoot();
    Loaded loaded;
    // Two answers are queued before the load because the fixture raises two messages while it
    // runs. The count check further down has to match this number.
    loaded.prompts->answer({platform::IDOK, platform::IDOK});
    ASSERT_EQ(loaded.Load(data), kTablesDone);
    CDescriptionTables& t = loaded.tables;

    // MODBUS\ERRORS without ItemErrors: every ERROR maps its value's low 16 bits, also 0.
    EXPECT_EQ(t.errorTexts.size(), 4u);
    EXPECT_EQ(t.modbusErrorIndex.at(2), 1);
    EXPECT_EQ(t.modbusErrorIndex.at(3), 2);
    EXPECT_EQ(t.modbusErrorIndex.at(0), 3);
    EXPECT_TRUE(t.itemErrorIndex.empty());

    // Variables: only "M" multiplies; a zero divisor is refused; a zero factor stays.
    const auto& variables = loaded.parameters.variables;
    ASSERT_EQ(variables.size(), 4u);
    EXPECT_DOUBLE_EQ(variables[0]->factor, 0.25);
    EXPECT_EQ(variables[0]->unit, "rpm");
    EXPECT_EQ(variables[0]->decimals, 2);
    EXPECT_DOUBLE_EQ(variables[1]->factor, 0.25);
    EXPECT_EQ(variables[2]->name, "C");
    EXPECT_DOUBLE_EQ(variables[2]->factor, 0.0);
    EXPECT_DOUBLE_EQ(variables[3]->factor, 1.0);
    // All four slots started empty, which is the condition for filling them. The second load below
    // shows what happens when one is already set.
    EXPECT_EQ(loaded.shown, (std::array<std::string, 4>{"ActualVelocity", "A", "C", "D"}));

    // I/O lists.
    const auto& io = loaded.parameters.ioLists;
    ASSERT_EQ(io.size(), 3u);
    EXPECT_EQ(io[0]->title, "Analog IN 2:");
    EXPECT_EQ(io[0]->type, 1);
    EXPECT_EQ(io[0]->position, 2);
    EXPECT_EQ(io[0]->genericCode, 1);
    ASSERT_EQ(io[0]->elements.size(), 3u);
    EXPECT_EQ(io[0]->elements[0]->deviceMin, -10);
    EXPECT_EQ(io[0]->elements[0]->deviceMax, 10);
    EXPECT_DOUBLE_EQ(io[0]->elements[0]->displayFactor, 0.5);
    EXPECT_EQ(io[0]->elements[0]->displayText, "D");
    EXPECT_EQ(io[0]->elements[0]->hardwareName, "Analog IN 2:");
    EXPECT_EQ(io[0]->elements[1]->deviceMin, -20);    // the later name wins
    EXPECT_EQ(io[0]->elements[1]->displayText, "D");  // DivMultType after DisplayMin
    const Cio_ListElement& defaults = *io[0]->elements[2];
    EXPECT_EQ(defaults.direction, 2);
    EXPECT_EQ(defaults.deviceMin, 1);
    EXPECT_EQ(defaults.deviceMax, 1000);
    EXPECT_DOUBLE_EQ(defaults.displayFactor, 1.0);
    EXPECT_EQ(defaults.displayText, "M");
    EXPECT_EQ(defaults.statusText, "none");
    EXPECT_EQ(defaults.correlatedAddress, -1);
    EXPECT_EQ(defaults.hardwareMin, 0);
    EXPECT_EQ(io[1]->title, "Relay:");
    EXPECT_EQ(io[1]->position, 9);
    EXPECT_EQ(io[1]->genericCode, 2);
    EXPECT_TRUE(io[1]->readOnly);
    EXPECT_EQ(io[2]->direction, 2);
    EXPECT_EQ(io[2]->title, "BOTH -1:");
    EXPECT_EQ(io[2]->hardwareMin, -1);

    // Sensor codes: the first list of the name; a later entry of a value replaces the earlier one.
    ASSERT_EQ(t.sensorCodes.size(), 1u);
    // Refers to an object held by the map. The second load below rebuilds the map, so this
    // reference must not be read after that point.
    const CSensorItem& sensor = *t.sensorCodes.at(4);
    EXPECT_EQ(sensor.Title, "Replaces");
    EXPECT_EQ(sensor.Name, "Name missing");
    // A byte keeps the low 8 bits of a number, so for example 258 (0x102) would be stored as 2.
    EXPECT_EQ(sensor.PhasingType, 2);  // stored as a byte
    EXPECT_TRUE(sensor.parameters.empty());

    // Temperature sensors: the first title stays, one box names the value.
    EXPECT_EQ(t.motorTemperatureSensorTypes.at(1), "KTY84");
    EXPECT_EQ(t.motorTemperatureSensorTypes.at(7), "code 7");
    ASSERT_EQ(loaded.prompts->count(), 2u);  // value 1 twice, and the default value 1 again
    EXPECT_EQ(loaded.prompts->texts()[0], "List 'MotorTemperatureSensorType': too many definitions for Value '1'");
    EXPECT_EQ(loaded.prompts->records()[0].request.caption, "Internal error");

    // Loading again: the tables are rebuilt, shown names that are set stay.
    loaded.prompts->clear();
    // The parameters live outside the tables, so the test empties them itself before loading the
    // same description again.
    loaded.parameters.Clear();
    // One name is set and three are blank. After the load the blanks are still blank, so a single
    // set name stops the filling for the whole array, not just for its own slot.
    loaded.shown = {"", "", "Mine", ""};
    ASSERT_EQ(loaded.Load(data, true), kTablesDone);
    // The same data raised two messages in the first load, so zero here comes from the muted flag.
    EXPECT_EQ(loaded.prompts->count(), 0u) << "muted";
    EXPECT_EQ(loaded.shown, (std::array<std::string, 4>{"", "", "Mine", ""}));
    EXPECT_EQ(t.sensorCodes.size(), 1u);
}

TEST(DescriptionTables, ItemErrorsWinAndPartialDescriptions) {
    Loaded loaded;
    // Covers three rules at once. Value 1 occurs twice and the later text "b" wins, a STATUS
    // without a Value is stored under 0, and the presence of ItemErrors switches off
    // MODBUS\ERRORS.
    auto first = Parse(
        "<Data><FW_STATUS><STATUS Value='1' Message='a'/><STATUS Value='1' Message='b'/><STATUS Message='zero'/>"
        "</FW_STATUS><ItemErrors><Error descr='item' value='0x20'/><Error descr='both' value='7' "
        "modbusvalue='0x10002'/>"
        "</ItemErrors><MODBUS><ERRORS><ERROR value='1' descr='ignored'/></ERRORS></MODBUS>"
        "<VARIABLES/><IO_SETTINGS/><DRIVE_SETUP/></Data>");
    ASSERT_EQ(loaded.Load(&first->GetRoot()), kTablesDone);
    CDescriptionTables& t = loaded.tables;
    EXPECT_EQ(t.firmwareStatusTexts.at(1), "b");
    EXPECT_EQ(t.firmwareStatusTexts.at(0), "zero");
    EXPECT_EQ(t.errorTexts, (std::vector<std::string>{"item", "both"}));
    EXPECT_EQ(t.itemErrorIndex.size(), 2u);
    EXPECT_EQ(t.modbusErrorIndex.size(), 1u);  // MODBUS\ERRORS is ignored entirely
    // The key is the low 16 bits of modbusvalue: 0x10002 becomes 2, which leads to position 1,
    // "both". The entry "item" has no modbusvalue and so adds nothing to this map.
    EXPECT_EQ(t.modbusErrorIndex.at(2), 1);
    // No temperature list: the two defaults.
    EXPECT_EQ(t.motorTemperatureSensorTypes, (std::map<uint16_t, std::string>{{0, "None"}, {1, "KTY84"}}));

    // Without IO_SETTINGS: 1, and the sensor tables and the build script stay as they were.
    t.sensorCodes[3] = std::make_unique<CSensorItem>();
    loaded.buildCalls = 0;
    auto noIo = Parse("<Data><VARIABLES/><Program><Build version='2'/></Program></Data>");
    EXPECT_EQ(loaded.Load(&noIo->GetRoot()), kTablesMissing);
    EXPECT_EQ(t.sensorCodes.size(), 1u);
    EXPECT_EQ(t.motorTemperatureSensorTypes.size(), 2u);
    EXPECT_EQ(loaded.buildCalls, 0);
    EXPECT_EQ(t.firmwareStatusTexts.size(), 2u) << "no FW_STATUS: the previous texts stay";
    // Shows the order of the steps: the error tables are cleared before the missing IO_SETTINGS
    // ends the load. A load that returns kTablesMissing has therefore already changed part of the
    // state.
    EXPECT_TRUE(t.errorTexts.empty()) << "the error tables are always rebuilt";

    auto noVariables = Parse("<Data><IO_SETTINGS/></Data>");
    EXPECT_EQ(loaded.Load(&noVariables->GetRoot()), kTablesMissing);
    // Without DRIVE_SETUP both sensor tables are emptied.
    auto noDriveSetup = Parse("<Data><VARIABLES/><IO_SETTINGS/><Program><Build version='2'/></Program></Data>");
    // A missing DRIVE_SETUP is no failure. It differs from an empty one, which earlier in this
    // test gave the two default temperature sensors.
    EXPECT_EQ(loaded.Load(&noDriveSetup->GetRoot()), kTablesDone);
    EXPECT_TRUE(t.sensorCodes.empty());
    EXPECT_TRUE(t.motorTemperatureSensorTypes.empty());
    EXPECT_EQ(loaded.buildCalls, 1);
    EXPECT_EQ(loaded.build, noDriveSetup->GetRoot().FindChild("Program\\Build"));

    EXPECT_EQ(loaded.Load(nullptr), kTablesNoDescription);
}

TEST(DescriptionTables, SetupLists) {
    auto fixture = LoadFile(TEST_DATA_DIR "/modbus_errors.xml");
    const CXmlNode* data = &fixture->GetRoot();
    // Each output starts with old content, so the checks also prove that a call replaces it rather
    // than appending to it.
    std::vector<std::string> titles = {"stale"}, values = {"stale"}, names = {"stale"}, masks = {"stale"};
    std::string validMask = "stale";
    // Two attribute names are passed, each followed by its output. "Mask" is read from every
    // element into a vector, "ValidMask" once from the list into a single string.
    EXPECT_EQ(CDescriptionTables::GetSetupList(nullptr, data, "HomingMethod", &titles, &values, &names, "Mask", &masks,
                                               "ValidMask", &validMask),
              kTablesDone);
    EXPECT_EQ(titles, (std::vector<std::string>{"Switch", "Here"}));
    EXPECT_EQ(values, (std::vector<std::string>{"19", "35"}));
    // An element with an empty name still takes its place. The vectors keep equal lengths, and one
    // index describes the same element in all of them.
    EXPECT_EQ(names, (std::vector<std::string>{"Sw", ""}));
    EXPECT_EQ(masks, (std::vector<std::string>{"0x4", "0x0"}));
    EXPECT_EQ(validMask, "nonexistent");

    // An unknown name counts as done and gives empty outputs, so callers cannot take kTablesDone
    // as proof that the list exists.
    EXPECT_EQ(CDescriptionTables::GetSetupList(nullptr, data, "NoSuchList", &titles, &values), kTablesDone);
    EXPECT_TRUE(titles.empty() && values.empty());
    EXPECT_EQ(CDescriptionTables::GetSetupList(nullptr, data, "Empty", &titles, &values), kTablesMissing);
    EXPECT_EQ(CDescriptionTables::GetSetupList(nullptr, nullptr, "Empty", &titles, &values), kTablesNoDescription);

    // A given root (the host's document) is searched instead of the description.
    auto host = Parse(
        "<Host><DRIVE_SETUP><LIST Name='CaptureTriggerMode' Mode='1'><ELEMENT Title='Rise' Value='1'/>"
        "</LIST></DRIVE_SETUP></Host>");
    EXPECT_EQ(CDescriptionTables::GetSetupList(&host->GetRoot(), data, "CaptureTriggerMode", &titles, &values, nullptr,
                                               nullptr, nullptr, "Mode", &validMask),
              kTablesDone);
    EXPECT_EQ(titles, (std::vector<std::string>{"Rise"}));
    EXPECT_EQ(validMask, "1");
    auto bare = Parse("<Host><DRIVE_SETUP/></Host>");
    // With no LIST under DRIVE_SETUP the result is kTablesMissing, unlike an unknown name among
    // other lists. The description is passed too, but it does not serve as a fallback once a root
    // is given.
    EXPECT_EQ(CDescriptionTables::GetSetupList(&bare->GetRoot(), data, "X", &titles, &values), kTablesMissing);
    auto none = Parse("<Host/>");
    EXPECT_EQ(CDescriptionTables::GetSetupList(&none->GetRoot(), data, "X", &titles, &values), kTablesMissing);
}

TEST(DescriptionTables, ControlModes) {
    auto fixture = LoadFile(TEST_DATA_DIR "/modbus_errors.xml");
    std::vector<std::unique_ptr<ControlModeEntry>> entries;
    // An entry left from earlier use. The size of four below shows that it was dropped and not
    // counted in.
    entries.push_back(std::make_unique<ControlModeEntry>());
    ASSERT_EQ(CDescriptionTables::GetControlModeList(entries, &fixture->GetRoot()), kTablesDone);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0]->modeValue, "-3");
    EXPECT_EQ(entries[1]->modeValue, "-127");
    EXPECT_EQ(entries[2]->modeValue, "-1");
    EXPECT_EQ(entries[3]->modeValue, "0");
    EXPECT_EQ(entries[0]->inputReferenceTitle, "Bus");
    EXPECT_EQ(entries[0]->inputReferenceName, "Fieldbus");
    EXPECT_EQ(entries[0]->modeTitle, "A");
    EXPECT_EQ(entries[0]->modeType, "Position");
    EXPECT_EQ(entries[0]->modeName, "a");
    EXPECT_EQ(entries[3]->inputReferenceName, "Analog");

    auto noControlMode = Parse("<Data><DRIVE_SETUP/></Data>");
    EXPECT_EQ(CDescriptionTables::GetControlModeList(entries, &noControlMode->GetRoot()), kTablesMissing);
    EXPECT_TRUE(entries.empty());
    // Filled again because the previous call emptied the vector. Without this the last check would
    // pass even if the null case left the entries alone.
    entries.push_back(std::make_unique<ControlModeEntry>());
    EXPECT_EQ(CDescriptionTables::GetControlModeList(entries, nullptr), kTablesNoDescription);
    EXPECT_TRUE(entries.empty());
}

// Error details read the drive's "ModbusError" and "ModbusStartAddressError".
TEST_F(DriveTest, ErrorDetailsOverModbus) {
    ConnectShippedDrive();
    auto fixture = LoadFile(TEST_DATA_DIR "/modbus_errors.xml");
    Loaded loaded;
    // Muted because this fixture repeats a temperature sensor value, which would raise message
    // boxes that have nothing to do with this test.
    ASSERT_EQ(loaded.Load(&fixture->GetRoot(), true), kTablesDone);
    const CDescriptionTables& t = loaded.tables;
    ErrorDetailsContext context;
    context.serialModbus = true;
    context.readCell = Reader();
    // Shown later as an unsigned 32-bit hex number: 0x100000000 - 126 = 0xffffff82.
    context.lastErrorCode = -126;
    context.lastErrorText = "Write error on 'X'";

    ASSERT_TRUE(sim.SetItem("ModbusError", 2));
    ASSERT_TRUE(sim.SetItem("ModbusStartAddressError", 810));
    std::string out;
    t.GetErrorDetails("default", out, context);
    // Code 2 leads to position 1 in errorTexts. The code is printed in hex and the cell in
    // decimal, and the last error text takes the second line in place of "default".
    EXPECT_EQ(out, "Illegal data address  [modbus error 0x2, cell 810]\r\nWrite error on 'X'");

    ASSERT_TRUE(sim.SetItem("ModbusError", 0));
    t.GetErrorDetails("default", out, context);
    // Zero means the drive reports no modbus error. The fixture does map code 0 to a text, yet
    // that text is not used, and the last error text appears with its own code instead.
    EXPECT_EQ(out, "Write error on 'X' [error 0xffffff82]");
    ASSERT_TRUE(sim.SetItem("ModbusError", 7));
    context.lastErrorText.clear();
    t.GetErrorDetails("default", out, context);
    // Code 7 has no text in the tables and the last error text is empty, so the caller's default
    // is shown with the raw modbus code. The start address, still 810, is left out.
    EXPECT_EQ(out, "default [Modbus error 0x7]");
    context.lastErrorText = "cell item not found";
    t.GetErrorDetails("default", out, context);
    // This text is returned on its own, without a code, although ModbusError still holds 7.
    EXPECT_EQ(out, "cell item not found");
}

TEST_F(CoreTest, ErrorDetailsWithoutStartAddressOrLink) {
    Connect();  // a dictionary with "ModbusError" and no "ModbusStartAddressError"
    auto fixture = LoadFile(TEST_DATA_DIR "/modbus_errors.xml");
    Loaded loaded;
    ASSERT_EQ(loaded.Load(&fixture->GetRoot(), true), kTablesDone);
    ErrorDetailsContext context;
    context.serialModbus = true;
    // Adapts the core's 32-bit read to the 64-bit callback. Going through an unsigned word keeps
    // values from 0x80000000 up positive. The value is assigned even if the read fails, so the
    // returned code is what tells success from failure.
    context.readCell = [this](const std::string& name, int64_t& value) {
        uint32_t word = 0;
        const int code = core->ReadCellByName(name.c_str(), &word);
        value = word;
        return code;
    };
    ASSERT_TRUE(sim.SetItem("ModbusError", 1));
    std::string out;
    loaded.tables.GetErrorDetails("Read error", out, context);
    // With no start address to read, the cell part is dropped and the modbus text still appears.
    // The last error text is empty here, so the caller's default fills the second line.
    EXPECT_EQ(out, "Illegal function  [modbus error 0x1]\r\nRead error");

    // Not over the serial line: the device error code and the item errors.
    auto items = Parse(
        "<Data><ItemErrors><Error descr='Out of range' value='0x8001'/></ItemErrors><VARIABLES/>"
        "<IO_SETTINGS/></Data>");
    ASSERT_EQ(loaded.Load(&items->GetRoot()), kTablesDone);
    // The simulated drive still holds ModbusError 1, but from here on the text comes from
    // lastErrorCode and the item errors.
    context.serialModbus = false;
    context.lastErrorCode = 0x8001;
    loaded.tables.GetErrorDetails("Write error", out, context);
    EXPECT_EQ(out, "Out of range [0x8001]\r\nWrite error");
    context.lastErrorCode = 0x22;
    loaded.tables.GetErrorDetails("Write error", out, context);
    // 0x22 is not among the item errors, so the default text carries the bare code. Code 0,
    // checked next, adds no suffix at all.
    EXPECT_EQ(out, "Write error [error 0x22]");
    context.lastErrorCode = 0;
    loaded.tables.GetErrorDetails("Write error", out, context);
    EXPECT_EQ(out, "Write error");
    // The core's text is cut to 1000 characters.
    context.lastErrorText = std::string(1500, 'x');
    loaded.tables.GetErrorDetails("Write error", out, context);
    EXPECT_EQ(out.size(), 1000u);
}
