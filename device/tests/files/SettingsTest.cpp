// The settings file and the per-kind settings file: written, checked by an outside XML parser, read
// back; versions, missing parts, window layout and failed saves.
#include "device/files/Settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "comm/TesksWnd.h"
#include "device/files/KindSettings.h"
#include "device/values/UnitConversion.h"
#include "platform/Folders.h"
#include "platform/Messages.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "xml/XmlDocument.h"

namespace fs = std::filesystem;

namespace {

// Every key of the record away from its default.
TeskSettings Changed() {
    // SaveCheckAndReloadEveryKey compares whole records, so a key left at its default here would
    // pass even if it were neither written nor read. A new key of the record needs a line here
    // with a value other than its default.
    TeskSettings s;
    s.DontDisplayConnect = 1;
    s.DontDisplayPermanent = 2;
    s.DontDisplayStimulus = 3;
    s.DontDisplayAutotune = 4;
    s.DontDisplayExtAutotune = 5;
    s.DontDisplayFwParameters = 6;
    s.ProgramAskSavePermanentMemory = false;
    s.ProgramSavePermanentMemory = false;
    s.ParamAskSavePermanentMemory = false;
    s.ParamSavePermanentMemory = false;
    s.ParamButtonDontAskConfirmSaveAllParam = true;
    s.DontAskLargeFonts = 7;
    s.DontAskScreenLess = 8;
    s.DontAskSafety = true;
    s.SafetySafePlc = false;
    s.ExportCvsDecimalSymbol = ",";
    s.EthUseFoExFw = true;
    // The angle brackets and the ampersand would break the XML if they were written raw as
    // ordinary text, so the xmllint check and the reload together prove that this value is
    // protected in the file.
    s.oscilloscopeGraphSettings = "grid=1;colors=<red>&blue";
    s.AutoscaleMode = 2;
    // The empty third name is left out of the file (there is no Ch3 attribute), yet the load has
    // to give an empty name back and still report that channel.
    s.channelVariables = {"ActualPosition", "ActualVelocity", "", "I2TPercent"};
    // The values go in by position. The save test finds 3 under LinkedTo, "12.5" under Value and
    // the flags under Show and Single, so a change in the order of the struct's members would
    // shift them.
    s.trigger = {3, "Normal", 4, "12.5", "30", 5, true, false, false, 640, 480};
    s.panes = {11, 12};
    s.osc = {13, 14, 800, 600};
    s.LoadPreset = false;
    s.ApplyToValue = 9;
    s.RefSelector = 2;
    s.Amplitude = "1.5";
    s.Frequency = 50;
    s.Duration = 2000;
    s.AbsoluteMov = true;
    s.RepetetiveMov = true;
    s.ForwardReverseMov = 2;
    s.MovementDelay = 25;
    s.ProfileVel = 1000;
    s.ProfilePos = -4096;
    s.ShowAddressColumn = 3;
    s.OrderColumnNumber = 4;
    s.orderAscending = false;
    s.parametersPath = "/home/engineer/parameters";
    s.CmpPath = "/home/engineer/compare";
    s.CmpFormat = 2;
    s.CmpSort = 1;
    s.programsPath = "/home/engineer/plc";
    s.programFileName = "/home/engineer/plc/main.st";
    // Unlike an empty channel name, the empty second variable is written, as Var2 with an empty
    // value.
    s.variables = {"ActualPosition", "", "MaxTorque", "statusword"};
    // At 100, 200 with 700 by 300 the floating window fits the 1920 by 1080 screen of Context(),
    // so the layout check during loading leaves it alone and the round trip can compare it
    // exactly.
    s.output = {kDockFloating, 100, 200, 700, 300};
    s.watch = {300, 110, 120, 130};
    s.UpdateMs = 500;
    s.TimeFormat = 2;
    s.ShowUs = 1;
    return s;
}

// gtest builds a new fixture for each test, so the temporary folder, the scripted answers, the
// recorded calls and the two wizard flags do not carry over between tests. Within one test they
// do, which is why some tests clear prompts or channelCalls between loads.
class SettingsTest : public ::testing::Test {
protected:
    // The returned context refers to window, conversion and the fixture rather than copying them,
    // so they must outlive it. A load through it changes them directly, and two contexts made from
    // the same objects share their state.
    SettingsContext Context(CTesksWnd& window, CUnitConversion& conversion) {
        SettingsContext context;
        context.loadConnection = [&window](const CXmlNode& node) { window.LoadSettings(node); };
        context.saveConnection = [&window](CXmlNode& node) { window.SaveSettings(node); };
        // Records each call as text, for instance "0=ActualPosition", so a test can check the
        // channel numbers, the names and the order of the calls with one comparison.
        context.setChannelVariable = [this](int channel, const std::string& name) {
            channelCalls.push_back(strprintf("%d=%s", channel, name.c_str()));
        };
        context.buildChannelOrder = [this] { ++orderCalls; };
        context.units = &conversion;
        context.motorType = "brushless";
        context.screenSize = [] { return std::pair<int, int>(1920, 1080); };
        // The load sets the two flags through these pointers and the save takes its values from
        // them, so a test sees the result in the fixture's own members.
        context.wizShowBus = &wizShowBus;
        context.wizAutoScan = &wizAutoScan;
        return context;
    }

    // A settings file of the given version from parts.
    std::string Write(const std::string& name, long version, const std::string& body,
                      const std::string& rootName = CSettingsFile::RootName()) {
        // The body goes in unescaped between MAIN and the root's end tag, so callers pass ready
        // markup. A second call with the same name replaces the earlier file.
        const std::string path = (root.path() / name).string();
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file, so it is complete before the path is handed to a load.
        std::ofstream(path) << "<?xml version=\"1.0\"?>\n<" << rootName << "><MAIN FileVersion=\"" << version << "\"/>"
                            << body << "</" << rootName << ">";
        return path;
    }

    platform::TemporaryRoot root;
    platform::MessageLoop loop;
    std::shared_ptr<platform::ScriptedPrompt> prompts = std::make_shared<platform::ScriptedPrompt>();
    // Declared after prompts because members are built in this order: scope is initialised from
    // prompts and is destroyed before it.
    platform::ScopedPromptHandler scope{prompts};
    std::vector<std::string> channelCalls;
    int orderCalls = 0;
    bool wizShowBus = true, wizAutoScan = false;
};

}  // namespace

// Saves from one window and unit table and loads into fresh ones, so a value can reach the second
// pair only through the file. Afterwards the file is opened again as plain XML, since a save and a
// load that agree on a wrong spelling would still pass the comparison.
TEST_F(SettingsTest, SaveCheckAndReloadEveryKey) {
    CTesksWnd window(nullptr);
    window.Connection().channelName = "/dev/ttyUSB3";
    window.Connection().baudRate = 115200;
    window.Connection().bridgeIpAddress = 0xC0A80105;
    CUnitConversion units;
    CXmlDocument ua;
    // Position and Torque get custom units with a name, a factor and decimals. The factor 0.001 is
    // later expected in the saved file as "0.001000".
    ASSERT_EQ(ua.LoadXml("<UA Position='10' Velocity='9' Acceleration='5' Torque='10' CPosName='mm' CPosK='0.001' "
                         "CPosDec='3' CTorName='Nm' CTorK='2.5' CTorDec='2'/>"),
              S_OK);
    units.LoadCustomUnits(ua.GetRoot(), "brushless");
    // Both flags are turned away from the fixture's starting values, so the file has to hold
    // something other than what a new fixture starts with.
    wizShowBus = false;
    wizAutoScan = true;
    const TeskSettings saved = Changed();
    const std::string path = CSettingsFile::DefaultPath(root.path().string());
    EXPECT_EQ(fs::path(path).filename().string(), "Solvane DE Rodar.ini");
    std::string error;
    ASSERT_TRUE(CSettingsFile::SaveConfigurationFile(path, saved, Context(window, units), &error)) << error;
    // The file name contains spaces, so the path is quoted for the shell. xmllint has to be
    // installed: if the shell cannot find it, the status is not 0 and the test stops here as if
    // the file were malformed.
    ASSERT_EQ(std::system(("xmllint --noout '" + path + "'").c_str()), 0) << "not well-formed XML";

    CTesksWnd reloadedWindow(nullptr);
    CUnitConversion reloadedUnits;
    // The flags belong to the fixture and are shared by both contexts, so they are set to the
    // opposite of what was saved. Otherwise the checks below would pass even if the load ignored
    // them.
    wizShowBus = true;
    wizAutoScan = false;
    TeskSettings reloaded;
    ASSERT_TRUE(CSettingsFile::LoadConfigurationFile(path, reloaded, Context(reloadedWindow, reloadedUnits)));
    EXPECT_EQ(prompts->count(), 0u);
    EXPECT_TRUE(reloaded == saved);
    // Field by field for a readable failure.
    EXPECT_EQ(reloaded.oscilloscopeGraphSettings, saved.oscilloscopeGraphSettings);
    EXPECT_EQ(reloaded.trigger, saved.trigger);
    EXPECT_EQ(reloaded.output, saved.output);
    EXPECT_EQ(reloaded.watch, saved.watch);
    EXPECT_EQ(reloaded.variables, saved.variables);
    EXPECT_EQ(reloaded.channelVariables, saved.channelVariables);
    // Channels are reported from 0 while the attributes count from Ch1, and the channel without an
    // attribute is reported too, with an empty name.
    EXPECT_EQ(channelCalls, (std::vector<std::string>{"0=ActualPosition", "1=ActualVelocity", "2=", "3=I2TPercent"}));
    // One call in total for a save and a load of four channels: the order is built once per load,
    // not once per channel.
    EXPECT_EQ(orderCalls, 1);
    EXPECT_FALSE(wizShowBus);
    EXPECT_TRUE(wizAutoScan);
    EXPECT_EQ(reloadedWindow.Connection().channelName, "/dev/ttyUSB3");
    EXPECT_EQ(reloadedWindow.Connection().baudRate, 115200u);
    EXPECT_EQ(reloadedWindow.Connection().bridgeIpAddress, 0xC0A80105u);
    for (int q = 0; q < 4; ++q) {
        EXPECT_EQ(reloadedUnits.GetQuantity(q).unitKey, units.GetQuantity(q).unitKey) << q;
        EXPECT_EQ(reloadedUnits.GetQuantity(q).custom.name, units.GetQuantity(q).custom.name) << q;
        EXPECT_DOUBLE_EQ(reloadedUnits.GetQuantity(q).custom.k, units.GetQuantity(q).custom.k) << q;
        EXPECT_EQ(reloadedUnits.GetQuantity(q).custom.decimals, units.GetQuantity(q).custom.decimals) << q;
    }

    // The forms as written.
    CXmlDocument document;
    ASSERT_EQ(document.Load(path), S_OK);
    const CXmlNode& r = document.GetRoot();
    EXPECT_EQ(r.GetName(), "SolvaneDERodarIniFile");
    std::string order;
    for (const auto& child : r.Children()) order += child->GetName() + " ";
    EXPECT_EQ(order,
              "MAIN CONNECTION OSCILLOSCOPE STIMULUS READ_WRITE_VOCABULARY PARAMETERS PROGRAMS VARIABLES "
              "Output UA DiagHistory ");
    // The element is a path in which a backslash leads into a child. The table pins spellings that
    // a round trip cannot show: flags are "True" and "False" in DISPLAY_MESSAGES and STIMULUS but
    // "1" and "0" in Bridge and TRIGGER, and OrderFl is "1" when orderAscending is false.
    struct Form {
        const char* element;
        const char* attribute;
        const char* text;  // null: not written
    } forms[] = {
        {"MAIN", "FileVersion", "9"},
        {"MAIN\\DISPLAY_MESSAGES", "DontDisplayConnect", "1"},
        {"MAIN\\DISPLAY_MESSAGES", "ProgramAskSavePermanentMemory", "False"},
        {"MAIN\\DISPLAY_MESSAGES", "ParamButtonDontAskConfirmSaveAllParam", "True"},
        {"MAIN\\DISPLAY_MESSAGES", "SafetySafePlc", "False"},
        {"MAIN\\DATA_EXPORT", "ExportCvsDecimalSymbol", ","},
        {"CONNECTION", "ChannelName", "/dev/ttyUSB3"},
        {"CONNECTION\\Bridge", "EthUseFoExFw", "1"},
        {"CONNECTION\\Bridge", "WizShowBus", "0"},
        {"CONNECTION\\Bridge", "WizAutoScan", "1"},
        {"OSCILLOSCOPE", "AutoscaleMode", "2"},
        {"OSCILLOSCOPE", "Ch1", "ActualPosition"},
        {"OSCILLOSCOPE", "Ch3", nullptr},
        {"OSCILLOSCOPE", "Ch4", "I2TPercent"},
        {"OSCILLOSCOPE\\TRIGGER", "LinkedTo", "3"},
        {"OSCILLOSCOPE\\TRIGGER", "Show", "1"},
        {"OSCILLOSCOPE\\TRIGGER", "Single", "0"},
        {"OSCILLOSCOPE\\TRIGGER", "Value", "12.5"},
        {"OSCILLOSCOPE\\Osc", "Width", "800"},
        {"STIMULUS", "LoadPreset", "False"},
        {"STIMULUS", "AbsoluteMov", "True"},
        {"STIMULUS", "ProfilePos", "-4096"},
        {"READ_WRITE_VOCABULARY", "OrderFl", "1"},
        {"PARAMETERS", "CmpFormat", "2"},
        {"VARIABLES", "Var2", ""},
        {"Output", "Dock", "59423"},
        {"Output\\Watch", "ColWidth_Name", "300"},
        {"UA", "Position", "10"},
        {"UA", "CPosK", "0.001000"},
        {"UA", "CTorDec", "2"},
        {"DiagHistory", "TimeFormat", "2"},
        {"DiagHistory", "ShowUs", "1"},
    };
    for (const Form& f : forms) {
        const CXmlNode* element = r.FindChild(f.element);
        ASSERT_NE(element, nullptr) << f.element;
        const CXmlAttribute* attribute = element->FindAttribute(f.attribute);
        // The element has been found by now, so a null text proves that the attribute alone is
        // absent, not its whole element.
        if (!f.text) {
            EXPECT_EQ(attribute, nullptr) << f.attribute;
            continue;
        }
        ASSERT_NE(attribute, nullptr) << f.element << " " << f.attribute;
        EXPECT_EQ(attribute->GetValue(), f.text) << f.element << " " << f.attribute;
    }
    const CXmlNode* oscilloscope = r.FindChild("OSCILLOSCOPE");
    ASSERT_GT(oscilloscope->GetChildCount(), 0);
    EXPECT_EQ(oscilloscope->GetChild(0)->GetName(), kXmlCDataName) << "the CDATA section comes first";
}

TEST_F(SettingsTest, DefaultsRoundTrip) {
    CTesksWnd window(nullptr);
    CUnitConversion units;
    const std::string path = (root.path() / "defaults.ini").string();
    ASSERT_TRUE(CSettingsFile::SaveConfigurationFile(path, TeskSettings(), Context(window, units)));
    // The record starts with its keys changed, so the load has to assign the defaults. A reader
    // that skipped a key would leave the changed value and fail the comparison.
    TeskSettings reloaded = Changed();
    ASSERT_TRUE(CSettingsFile::LoadConfigurationFile(path, reloaded, Context(window, units)));
    EXPECT_TRUE(reloaded == TeskSettings());
    EXPECT_EQ(reloaded.oscilloscopeGraphSettings, "");
    EXPECT_EQ(reloaded.channelVariables, (std::array<std::string, 4>{}));
}

// A settings file cut short is not used (its rest would be lost on the next save without a word): the
// user is told which file, unless the connection is being restored silently.
TEST_F(SettingsTest, ACutFileIsNotUsed) {
    CTesksWnd window(nullptr);
    CUnitConversion units;
    // OSCILLOSCOPE is left open on purpose. Once the last end tag is cut off below, the text ends
    // inside OSCILLOSCOPE with the root open as well, although VARIABLES before it is complete.
    const std::string path = Write("cut.ini", 9, "<VARIABLES Var1='A'/><OSCILLOSCOPE Ch1='New'>");
    {
        std::ifstream in(path);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The whole text is already in memory, so truncating the file that is still open for
        // reading loses nothing. The last "</" belongs to the root's end tag, which is what gets
        // cut.
        std::ofstream(path, std::ios::trunc) << text.substr(0, text.rfind("</"));
    }
    for (const bool silently : {false, true}) {
        SCOPED_TRACE(silently);
        prompts->clear();
        // An answer is queued for the one message expected. The silent pass gets none, because it
        // must not ask.
        if (!silently) prompts->answer(platform::IDOK);
        TeskSettings s;
        SettingsContext context = Context(window, units);
        context.reconnectingSilently = silently;
        EXPECT_FALSE(CSettingsFile::LoadConfigurationFile(path, s, context));
        EXPECT_TRUE(s == TeskSettings()) << "nothing of the cut file is taken";
        ASSERT_EQ(prompts->count(), silently ? 0u : 1u);
        if (!silently) {
            EXPECT_EQ(prompts->texts()[0], "The settings file is cut short and is not used!");
            EXPECT_EQ(prompts->records()[0].request.caption, "Error reading the '" + path + "' file");
        }
    }
}

TEST_F(SettingsTest, Versions) {
    CTesksWnd window(nullptr);
    CUnitConversion units;
    // The body carries both the old and the new name of the first channel, along with values that
    // version 8 has to ignore, so the same text must give "Old" or "New" depending on FileVersion
    // alone.
    const std::string body =
        "<CONNECTION/><READ_WRITE_VOCABULARY/>"
        "<OSCILLOSCOPE Ch1='New' Channell1='Old' AutoscaleMode='1'><Osc PosX='5' Width='9'/>"
        "<TRIGGER LinkedTo='4' Mode='Single' PosX='7'/></OSCILLOSCOPE>"
        "<UA Position='10' CPosName='mm'/><VARIABLES Var1='A'/>";

    // Of the versions tried, 8 and 9 are accepted, 7 is refused without a word and 10 with a
    // message. The unit table is shared by the cases, and 8 runs before 9, so the pos.Inc check
    // does not meet a table already switched to pos.Cus.
    struct Case {
        long version;
        bool accepted;
        const char* message;
    } cases[] = {
        {7, false, nullptr},
        {8, true, nullptr},
        {9, true, nullptr},
        {10, false, ".ini file version greater than .ini interpreter program version!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        prompts->clear();
        if (c.message) prompts->answer(platform::IDOK);
        TeskSettings s;
        const std::string path = Write(strprintf("v%ld.ini", c.version), c.version, body);
        EXPECT_EQ(CSettingsFile::LoadConfigurationFile(path, s, Context(window, units)), c.accepted);
        if (c.message) {
            ASSERT_EQ(prompts->count(), 1u);
            EXPECT_EQ(prompts->texts()[0], c.message);
            EXPECT_EQ(prompts->records()[0].request.caption, "Error reading the '" + path + "' file");
        } else {
            EXPECT_EQ(prompts->count(), 0u);
        }
        if (!c.accepted) {
            EXPECT_TRUE(s == TeskSettings()) << "nothing changes";
            continue;
        }
        // The variables and the trigger's Mode are read alike from both accepted versions; the
        // branches below hold what differs.
        EXPECT_EQ(s.variables[0], "A");
        EXPECT_EQ(s.trigger.Mode, "Single");
        if (c.version == 8) {
            // The old channel names; no UA, no window positions, no trigger link.
            EXPECT_EQ(s.channelVariables[0], "Old");
            EXPECT_EQ(s.osc.PosX, kNotPlaced);
            // The record was fresh before the load, so 599 shows that the Width of 9 in the file
            // was not taken.
            EXPECT_EQ(s.osc.Width, 599);
            EXPECT_EQ(s.trigger.PosX, kNotPlaced);
            EXPECT_EQ(s.trigger.LinkedTo, 1);
            EXPECT_EQ(units.GetQuantity(kQuantityPosition).unitKey, "pos.Inc");
        } else {
            EXPECT_EQ(s.channelVariables[0], "New");
            EXPECT_EQ(s.osc.PosX, 5);
            EXPECT_EQ(s.osc.Width, 9);
            EXPECT_EQ(s.osc.Height, 1);  // the reader's default
            EXPECT_EQ(s.trigger.PosX, 7);
            EXPECT_EQ(s.trigger.LinkedTo, 4);
            EXPECT_EQ(units.GetQuantity(kQuantityPosition).unitKey, "pos.Cus");
        }
    }

    // Re-connecting on its own, the version message stays silent.
    prompts->clear();
    SettingsContext silent = Context(window, units);
    silent.reconnectingSilently = true;
    TeskSettings s;
    EXPECT_FALSE(CSettingsFile::LoadConfigurationFile(Write("v10.ini", 10, body), s, silent));
    EXPECT_EQ(prompts->count(), 0u);
}

TEST_F(SettingsTest, MissingParts) {
    CTesksWnd window(nullptr);
    CUnitConversion units;
    // The messages are the expected texts in order, and their number also sets how many answers
    // are queued. Write() runs while this table is built, so its files exist before the loop
    // starts.
    struct Case {
        const char* what;
        std::string path;
        bool accepted;
        std::vector<std::string> messages;
    } cases[] = {
        {"no file", (root.path() / "absent.ini").string(), false, {}},
        {"foreign root", Write("foreign.ini", 9, "", "OtherIniFile"), false, {}},
        {"blank root name", Write("blank.ini", 9, "", "Solvane"), false, {}},
        {"no MAIN", (root.path() / "nomain.ini").string(), false, {"'<MAIN>' node not found!"}},
        {"no CONNECTION nor READ_WRITE_VOCABULARY",
         Write("bare.ini", 9, ""),
         true,
         {"'<CONNECTION>' node not found!", "READ_WRITE_VOCABULARY' node not found!"}},
    };
    // Written by hand because Write() always puts a MAIN element into the file.
    std::ofstream(root.path() / "nomain.ini") << "<SolvaneDERodarIniFile><CONNECTION/></SolvaneDERodarIniFile>";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prompts->clear();
        for (size_t i = 0; i < c.messages.size(); ++i) prompts->answer(platform::IDOK);
        // Starting from the changed record shows that a refused file resets nothing: a load that
        // cleared the record before checking the file would fail the comparison below.
        TeskSettings s = Changed();
        EXPECT_EQ(CSettingsFile::LoadConfigurationFile(c.path, s, Context(window, units)), c.accepted);
        EXPECT_EQ(prompts->texts(), c.messages);
        if (!c.accepted) {
            EXPECT_TRUE(s == Changed());
        }
    }
    // The warnings for CONNECTION are shown also while re-connecting; MAIN's error is not.
    prompts->clear();
    // Both answers are meant for bare.ini. The load of nomain.ini comes first and asks nothing, so
    // the first record is the CONNECTION warning, and a total of 2 proves that nomain.ini added
    // none.
    prompts->answer({platform::IDOK, platform::IDOK});
    SettingsContext silent = Context(window, units);
    silent.reconnectingSilently = true;
    TeskSettings s;
    EXPECT_FALSE(CSettingsFile::LoadConfigurationFile((root.path() / "nomain.ini").string(), s, silent));
    EXPECT_TRUE(CSettingsFile::LoadConfigurationFile(Write("bare.ini", 9, ""), s, silent));
    // The mask keeps the icon bits of the flags, so the choice of buttons does not matter here.
    EXPECT_EQ(prompts->records()[0].request.flags & platform::MB_ICONMASK, platform::MB_ICONWARNING);
    EXPECT_EQ(prompts->count(), 2u);

    // Without OSCILLOSCOPE: AutoscaleMode 0, the channels and the trigger as they were; DiagHistory
    // attributes that are missing keep their values.
    s = Changed();
    // Drops the calls recorded by earlier loads, so that the check for no calls below speaks for
    // this load alone.
    channelCalls.clear();
    ASSERT_TRUE(CSettingsFile::LoadConfigurationFile(
        Write("partial.ini", 9, "<CONNECTION/><READ_WRITE_VOCABULARY OrderFl='1'/><DiagHistory UpdateMs='250'/>"), s,
        Context(window, units)));
    EXPECT_EQ(s.AutoscaleMode, 0);
    EXPECT_EQ(s.channelVariables, Changed().channelVariables);
    EXPECT_EQ(s.trigger, Changed().trigger);
    EXPECT_TRUE(channelCalls.empty());
    EXPECT_EQ(s.UpdateMs, 250);
    EXPECT_EQ(s.TimeFormat, 2);
    EXPECT_FALSE(s.orderAscending);
    // READ_WRITE_VOCABULARY is present without this attribute, so the 3 of the changed record
    // gives way to 1. In DiagHistory a missing attribute behaves differently and leaves TimeFormat
    // at 2.
    EXPECT_EQ(s.ShowAddressColumn, 1);  // the attribute's default
    EXPECT_EQ(s.variables, Changed().variables) << "no VARIABLES: as they were";
}

// A file with PERMANENT_MEMORY and no DISPLAY_MESSAGES still supplies message keys.
// DontDisplayConnect is at its default of 0 and takes the 1 from the file, while
// DontDisplayPermanent was set to 5 beforehand and is not replaced by the 2.
TEST_F(SettingsTest, OlderPermanentMemoryElement) {
    CTesksWnd window(nullptr);
    CUnitConversion units;
    TeskSettings s;
    s.DontDisplayPermanent = 5;  // not a default: kept
    ASSERT_TRUE(CSettingsFile::LoadConfigurationFile(
        Write(
            "old.ini", 9,
            "<CONNECTION/><READ_WRITE_VOCABULARY/><PERMANENT_MEMORY DontDisplayConnect='1' DontDisplayPermanent='2' "
            "ParamAskSavePermanentMemory='False' ParamButtonDontAskConfirmSaveAllParam='True' DontAskSafety='True'/>"),
        s, Context(window, units)));
    EXPECT_EQ(s.DontDisplayConnect, 1);
    EXPECT_EQ(s.DontDisplayPermanent, 5);
    EXPECT_FALSE(s.ParamAskSavePermanentMemory);
    EXPECT_TRUE(s.ParamButtonDontAskConfirmSaveAllParam);
    EXPECT_FALSE(s.DontAskSafety) << "the safety keys are not in the older element";
}

TEST_F(SettingsTest, WindowLayoutOnAScreen) {
    // On the 1024 by 768 screen a width of 5 or 1025, or a height of 769, brings the size back to
    // 560 by 150 as a pair. A floating window keeps X 1004 and Y 748, but 1024 and 749 become 10,
    // each axis on its own. The window docked left keeps even a position of 5000. Column widths of
    // 1 and 1024 stay, while 0 and 2000 return to 250 and 100, column by column.
    struct Case {
        TeskSettings::Output output;
        TeskSettings::Watch watch;
        TeskSettings::Output expectedOutput;
        TeskSettings::Watch expectedWatch;
    } cases[] = {
        {{kDockBottom, 0, 0, 5, 150}, {250, 100, 100, 100}, {kDockBottom, 0, 0, 560, 150}, {250, 100, 100, 100}},
        {{kDockBottom, 0, 0, 1025, 150}, {0, 2000, 100, 1024}, {kDockBottom, 0, 0, 560, 150}, {250, 100, 100, 1024}},
        {{kDockBottom, 0, 0, 600, 769}, {1, 1, 1, 1}, {kDockBottom, 0, 0, 560, 150}, {1, 1, 1, 1}},
        {{kDockFloating, 1024, 748, 600, 200},
         {250, 100, 100, 100},
         {kDockFloating, 10, 748, 600, 200},
         {250, 100, 100, 100}},
        {{kDockFloating, 1004, 749, 600, 200},
         {250, 100, 100, 100},
         {kDockFloating, 1004, 10, 600, 200},
         {250, 100, 100, 100}},
        {{kDockLeft, 5000, 5000, 10, 10}, {250, 100, 100, 100}, {kDockLeft, 5000, 5000, 10, 10}, {250, 100, 100, 100}},
    };
    for (const Case& c : cases) {
        TeskSettings s;
        s.output = c.output;
        s.watch = c.watch;
        CSettingsFile::ValidateWindowLayout(s, 1024, 768);
        EXPECT_EQ(s.output, c.expectedOutput) << c.output.Width << "x" << c.output.Height << " at " << c.output.X;
        EXPECT_EQ(s.watch, c.expectedWatch);
    }

    // Reading a file corrects against the injected screen.
    CTesksWnd window(nullptr);
    CUnitConversion units;
    SettingsContext context = Context(window, units);
    // On the 1920 by 1080 screen of Context() the X and Width in this file would both pass, so a
    // smaller screen shows that the load asks this function for its limits.
    context.screenSize = [] { return std::pair<int, int>(800, 600); };
    TeskSettings s;
    ASSERT_TRUE(CSettingsFile::LoadConfigurationFile(
        Write("layout.ini", 9,
              "<CONNECTION/><READ_WRITE_VOCABULARY/><Output Dock='59423' X='800' Y='20' Width='900'>"
              "<Watch ColWidth_Name='801' ColWidth_Value='40'/></Output>"),
        s, context));
    // X 800 lies at the edge of the screen and becomes 10, Y 20 is kept, and Width 900 exceeds
    // 800, so the size returns to 560 by 150.
    EXPECT_EQ(s.output, (TeskSettings::Output{kDockFloating, 10, 20, 560, 150}));
    EXPECT_EQ(s.watch.ColWidth_Name, 801) << "the watch values are read after the check";
    EXPECT_EQ(s.watch.ColWidth_Value, 40);
}

TEST_F(SettingsTest, FailedSavesAreReported) {
    CTesksWnd window(nullptr);
    CUnitConversion units;
    // A plain file stands where the path below needs a folder, so the save fails whatever rights
    // the test runs with.
    std::ofstream(root.path() / "plain-file") << "x";
    const std::string blocked = (root.path() / "plain-file" / "Solvane DE Rodar.ini").string();
    std::string error;
    EXPECT_FALSE(CSettingsFile::SaveConfigurationFile(blocked, TeskSettings(), Context(window, units), &error));
    EXPECT_FALSE(error.empty());
    // In order: a device is identified, its kind number, whether its motor is linear, and its
    // brand code. An empty DeviceKindIdentity{} means that no device is identified.
    DeviceKindIdentity device{true, 1, false, 0};
    // Emptied so that the next check proves the second save filled it itself.
    error.clear();
    EXPECT_FALSE(
        CKindSettings::SaveDeviceKindSettings(blocked, device, TeskSettings(), Context(window, units), &error));
    EXPECT_FALSE(error.empty());
    // Nothing identified: nothing to write, nothing failed.
    EXPECT_TRUE(CKindSettings::SaveDeviceKindSettings(blocked, DeviceKindIdentity{}, TeskSettings(),
                                                      Context(window, units), &error));
}

// The kind number, followed by L for a linear motor, goes in before the last extension, so
// "settings.old.ini" with kind 3 gives "settings.old3L.ini". A dot in a folder name does not count
// as an extension: "/data.d/settings" gets its 2 at the very end.
TEST_F(SettingsTest, KindFileNames) {
    struct Case {
        const char* path;
        uint32_t kind;
        bool linear;
        const char* expected;
    } cases[] = {
        {"/data/Solvane DE Rodar.ini", 10, false, "/data/Solvane DE Rodar10.ini"},
        {"/data/Solvane DE Rodar.ini", 4, false, "/data/Solvane DE Rodar4.ini"},
        {"/data/Solvane DE Rodar.ini", 1, true, "/data/Solvane DE Rodar1L.ini"},
        {"/data.d/settings", 2, false, "/data.d/settings2"},
        {"settings.old.ini", 3, true, "settings.old3L.ini"},
    };
    for (const Case& c : cases) EXPECT_EQ(CKindSettings::KindSettingsPath(c.path, c.kind, c.linear), c.expected);
}

TEST_F(SettingsTest, KindFileOverridesTheSettingsFile) {
    CTesksWnd window(nullptr);
    CUnitConversion units;
    // This test saves no settings file. The path serves to derive the per-kind name beside it,
    // here "Solvane DE Rodar1L.ini" for kind 1 with a linear motor.
    const std::string settingsPath = CSettingsFile::DefaultPath(root.path().string());
    const DeviceKindIdentity linearDrive{true, 1, true, 0};

    // Disconnecting from a drive with a linear motor writes its own file.
    TeskSettings atDisconnect = Changed();
    ASSERT_TRUE(CKindSettings::SaveDeviceKindSettings(settingsPath, linearDrive, atDisconnect, Context(window, units)));
    const fs::path kindFile = root.path() / "Solvane DE Rodar1L.ini";
    ASSERT_TRUE(fs::exists(kindFile));
    ASSERT_EQ(std::system(("xmllint --noout '" + kindFile.string() + "'").c_str()), 0);
    CXmlDocument written;
    ASSERT_EQ(written.Load(kindFile.string()), S_OK);
    std::string order;
    for (const auto& child : written.GetRoot().Children()) order += child->GetName() + " ";
    // CONNECTION and DiagHistory, which the settings file has, are left out, so loading a per-kind
    // file cannot replace the connection.
    EXPECT_EQ(order, "MAIN OSCILLOSCOPE STIMULUS READ_WRITE_VOCABULARY PARAMETERS PROGRAMS VARIABLES Output UA ");
    // Of the PARAMETERS keys one attribute is written, the path. This is why CmpPath is still
    // empty after the load below.
    EXPECT_EQ(written.GetRoot().FindChild("PARAMETERS")->GetAttributeCount(), 1);
    EXPECT_EQ(written.GetRoot().FindChild("MAIN")->GetChildCount(), 0);

    // The next connection reads the settings file first, then the per-kind file wins.
    TeskSettings s;
    ASSERT_TRUE(CKindSettings::LoadDeviceKindSettings(settingsPath, linearDrive, false, s, Context(window, units)));
    EXPECT_EQ(s.channelVariables, atDisconnect.channelVariables);
    EXPECT_EQ(s.trigger, atDisconnect.trigger);
    EXPECT_EQ(s.osc, atDisconnect.osc);
    EXPECT_EQ(s.Amplitude, "1.5");
    EXPECT_EQ(s.parametersPath, atDisconnect.parametersPath);
    EXPECT_EQ(s.CmpPath, "") << "the comparison keys stay with the settings file";
    EXPECT_EQ(s.variables, atDisconnect.variables);
    EXPECT_EQ(s.output, atDisconnect.output);
    EXPECT_FALSE(s.orderAscending);
    EXPECT_EQ(s.DontDisplayConnect, 0) << "no message keys in the per-kind file";
    // Not linear: another file, which does not exist yet.
    TeskSettings rotary;
    EXPECT_FALSE(CKindSettings::LoadDeviceKindSettings(settingsPath, DeviceKindIdentity{true, 1, false, 0}, false,
                                                       rotary, Context(window, units)));
    EXPECT_TRUE(rotary == TeskSettings());
}

TEST_F(SettingsTest, KindFileEdgeCases) {
    CTesksWnd window(nullptr);
    CUnitConversion units;
    const std::string settingsPath = CSettingsFile::DefaultPath(root.path().string());
    const DeviceKindIdentity drive{true, 2, false, 0};
    // The reset layout applied to a default record, kept for comparison with what the loads below
    // produce.
    TeskSettings reset;
    CKindSettings::ApplyResetWindowLayout(reset);

    // A version 8 file is ignored completely, also by resetgui.
    Write("Solvane DE Rodar2.ini", 8, "<STIMULUS Amplitude='9'/>");
    TeskSettings s;
    EXPECT_FALSE(CKindSettings::LoadDeviceKindSettings(settingsPath, drive, true, s, Context(window, units)));
    EXPECT_TRUE(s == TeskSettings());

    // resetgui without a device identified places the windows; with a device and no file it does not.
    EXPECT_FALSE(
        CKindSettings::LoadDeviceKindSettings(settingsPath, DeviceKindIdentity{}, true, s, Context(window, units)));
    EXPECT_TRUE(s == reset);
    EXPECT_EQ(s.osc, (TeskSettings::Osc{100, 0, 1005, 512}));
    EXPECT_EQ(s.panes, (TeskSettings::Panes{100, 512}));
    EXPECT_EQ(s.trigger.PosX, 949);
    // The call before has placed the windows, so the record starts afresh to show that this one
    // leaves it alone.
    s = TeskSettings();
    EXPECT_FALSE(CKindSettings::LoadDeviceKindSettings(settingsPath, DeviceKindIdentity{true, 6, false, 0}, true, s,
                                                       Context(window, units)));
    EXPECT_TRUE(s == TeskSettings());

    // READ_WRITE_VOCABULARY: absent keeps the settings file's columns; present without the attribute
    // gives the brand's default.
    Write("Solvane DE Rodar2.ini", 9, "");
    // From here the record is carried from load to load, so the order of the steps matters: 3 is
    // kept, then becomes 1, then 2.
    s.ShowAddressColumn = 3;
    EXPECT_TRUE(CKindSettings::LoadDeviceKindSettings(settingsPath, drive, false, s, Context(window, units)));
    EXPECT_EQ(s.ShowAddressColumn, 3);
    Write("Solvane DE Rodar2.ini", 9, "<READ_WRITE_VOCABULARY/>");
    EXPECT_TRUE(CKindSettings::LoadDeviceKindSettings(settingsPath, drive, false, s, Context(window, units)));
    EXPECT_EQ(s.ShowAddressColumn, 1);
    // The file is the same as in the step before and only the brand code differs, so the 2 comes
    // from the brand.
    EXPECT_TRUE(CKindSettings::LoadDeviceKindSettings(
        settingsPath, DeviceKindIdentity{true, 2, false, kCanIndexBrandCode}, false, s, Context(window, units)));
    EXPECT_EQ(s.ShowAddressColumn, 2);

    // With a device identified, resetgui places the windows after reading.
    Write("Solvane DE Rodar2.ini", 9, "<OSCILLOSCOPE><Osc PosX='1' PosY='2' Width='3' Height='4'/></OSCILLOSCOPE>");
    // The file's 1, 2, 3, 4 would survive if the windows were placed before reading.
    EXPECT_TRUE(CKindSettings::LoadDeviceKindSettings(settingsPath, drive, true, s, Context(window, units)));
    EXPECT_EQ(s.osc, (TeskSettings::Osc{100, 0, 1005, 512}));

    // A foreign root or a missing MAIN is ignored.
    Write("Solvane DE Rodar2.ini", 9, "<STIMULUS Amplitude='9'/>", "Other");
    EXPECT_FALSE(CKindSettings::LoadDeviceKindSettings(settingsPath, drive, false, s, Context(window, units)));
    // Write() would add the MAIN element that has to be missing here.
    std::ofstream(root.path() / "Solvane DE Rodar2.ini")
        << "<SolvaneDERodarIniFile><STIMULUS/></SolvaneDERodarIniFile>";
    EXPECT_FALSE(CKindSettings::LoadDeviceKindSettings(settingsPath, drive, false, s, Context(window, units)));
    // The prompts are not cleared anywhere in this test, so the count covers every load above.
    EXPECT_EQ(prompts->count(), 0u) << "the per-kind file never asks";
}
