/*
 * Moves a TeskSettings record to and from an XML settings document, with reader and writer helpers
 * for the larger elements. The helpers keep no state: the values live in the caller's record, and
 * what other objects own (connection, oscilloscope channels, units, screen size) passes through
 * the optional hooks of SettingsContext. Loading checks the root name, MAIN and the version before
 * it changes the record, then reads the elements in a fixed order, DISPLAY_MESSAGES before
 * PERMANENT_MEMORY because the second only fills gaps left by the first. Saving builds a new
 * document in the current version's layout and replaces the file in one step. A reader and its
 * writer must agree on attribute names and value forms.
 */
#include "device/files/Settings.h"

#include <filesystem>

#include "device/values/UnitConversion.h"
#include "platform/AppFolders.h"
#include "platform/Helpers.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "xml/XmlDocument.h"

namespace {

// Value forms of the file.
void SetInt(CXmlNode& node, const char* name, long value) { node.SetAttribute(name, strprintf("%ld", value)); }
void SetShort(CXmlNode& node, const char* name, int16_t value) { node.SetAttribute(name, strprintf("%hd", value)); }
// Two written forms of a bool exist: the words here, and 1 or 0 in SetZeroOne. The trigger flags
// need the numeric form because GetZeroOne reads them back as numbers.
void SetBoolText(CXmlNode& node, const char* name, bool value) { node.SetAttribute(name, value ? "True" : "False"); }
void SetZeroOne(CXmlNode& node, const char* name, bool value) { SetInt(node, name, value ? 1 : 0); }

int32_t GetInt(const CXmlNode& node, const char* name, long defaultValue) {
    return static_cast<int32_t>(node.GetAttributeLong(name, defaultValue));
}
// The cast keeps the low 16 bits and does not clamp: 70000 in the file becomes 4464.
int16_t GetShort(const CXmlNode& node, const char* name, long defaultValue) {
    return static_cast<int16_t>(node.GetAttributeLong(name, defaultValue));
}
// 0/1 members: only the value 1 is true.
bool GetZeroOne(const CXmlNode& node, const char* name, bool defaultValue) {
    // The default is turned into 1 or 0 so that a missing attribute passes the same test as a
    // stored one. A stored 2 reads as false even when the default is true.
    return node.GetAttributeLong(name, defaultValue ? 1 : 0) == 1;
}

// The integer keys of DISPLAY_MESSAGES (PERMANENT_MEMORY holds the same ones).
struct IntKey {
    const char* name;
    // A pointer to member lets one loop reach a different field for each row, as s.*key.member.
    int32_t TeskSettings::*member;
};
// ReadDisplayMessages, ReadPermanentMemory and WriteDisplayMessages all loop over this table, so a
// new row is read and written without further code. The fresh value of each member must be 0,
// which ReadPermanentMemory takes as "not set yet".
constexpr IntKey kMessageInts[] = {
    {"DontDisplayConnect", &TeskSettings::DontDisplayConnect},
    {"DontDisplayPermanent", &TeskSettings::DontDisplayPermanent},
    {"DontDisplayStimulus", &TeskSettings::DontDisplayStimulus},
    {"DontDisplayAutotune", &TeskSettings::DontDisplayAutotune},
    {"DontDisplayExtAutotune", &TeskSettings::DontDisplayExtAutotune},
    {"DontDisplayFwParameters", &TeskSettings::DontDisplayFwParameters},
};
// Kept apart from kMessageInts so that these two attributes are written after the bool ones.
constexpr IntKey kMessageIntsLate[] = {
    {"DontAskLargeFonts", &TeskSettings::DontAskLargeFonts},
    {"DontAskScreenLess", &TeskSettings::DontAskScreenLess},
};
struct BoolKey {
    const char* name;
    bool TeskSettings::*member;
    // Serves both as the value for a missing attribute and as the sign that a member is still
    // untouched. It must therefore match the member's initializer in TeskSettings.
    bool defaultValue;
};
constexpr BoolKey kMessageBools[] = {
    {"ProgramAskSavePermanentMemory", &TeskSettings::ProgramAskSavePermanentMemory, true},
    {"ProgramSavePermanentMemory", &TeskSettings::ProgramSavePermanentMemory, true},
    {"ParamAskSavePermanentMemory", &TeskSettings::ParamAskSavePermanentMemory, true},
    {"ParamSavePermanentMemory", &TeskSettings::ParamSavePermanentMemory, true},
    {"ParamButtonDontAskConfirmSaveAllParam", &TeskSettings::ParamButtonDontAskConfirmSaveAllParam, false},
};
// ReadPermanentMemory does not consult this table, so these two come from DISPLAY_MESSAGES alone.
constexpr BoolKey kSafetyBools[] = {
    {"DontAskSafety", &TeskSettings::DontAskSafety, false},
    {"SafetySafePlc", &TeskSettings::SafetySafePlc, true},
};

// An attribute that is absent resets its member to the default, whatever the record held before.
void ReadDisplayMessages(const CXmlNode& element, TeskSettings& s) {
    for (const IntKey& key : kMessageInts) s.*key.member = GetInt(element, key.name, 0);
    for (const BoolKey& key : kMessageBools) s.*key.member = element.GetAttributeBool(key.name, key.defaultValue);
    for (const IntKey& key : kMessageIntsLate) s.*key.member = GetInt(element, key.name, 0);
    for (const BoolKey& key : kSafetyBools) s.*key.member = element.GetAttributeBool(key.name, key.defaultValue);
}

// The older element: a value counts only while the member still has its default.
void ReadPermanentMemory(const CXmlNode& element, TeskSettings& s) {
    // The file's DISPLAY_MESSAGES must have been read by now. If it set DontDisplayConnect to 1, a
    // 0 here is ignored; if the member is still 0, a 1 here is taken. FindAttribute limits the
    // assignment to keys that this element really has.
    for (const IntKey& key : kMessageInts)
        if (s.*key.member == 0 && element.FindAttribute(key.name)) s.*key.member = GetInt(element, key.name, 0);
    for (const IntKey& key : kMessageIntsLate)
        if (s.*key.member == 0 && element.FindAttribute(key.name)) s.*key.member = GetInt(element, key.name, 0);
    // For a bool whose default is true, only a false found here can change anything: a member that
    // is already false no longer equals its default and is skipped.
    for (const BoolKey& key : kMessageBools)
        if (s.*key.member == key.defaultValue && element.FindAttribute(key.name))
            s.*key.member = element.GetAttributeBool(key.name, key.defaultValue);
}

void WriteDisplayMessages(CXmlNode& element, const TeskSettings& s) {
    for (const IntKey& key : kMessageInts) SetInt(element, key.name, s.*key.member);
    for (const BoolKey& key : kMessageBools) SetBoolText(element, key.name, s.*key.member);
    for (const IntKey& key : kMessageIntsLate) SetInt(element, key.name, s.*key.member);
    for (const BoolKey& key : kSafetyBools) SetBoolText(element, key.name, s.*key.member);
}

std::string ChannelVariable(const TeskSettings& s, const SettingsContext& context, int channel) {
    return context.channelVariable ? context.channelVariable(channel) : s.channelVariables[channel];
}

// The path goes into the caption and the text into the body. This helper does not look at
// reconnectingSilently; a caller that has to stay quiet tests it first.
void Show(const SettingsContext& context, const std::string& text, const std::string& path, unsigned icon) {
    platform::messageBox(text, strprintf("Error reading the '%s' file", path.c_str()), platform::MB_OK | icon,
                         context.owner);
}

}  // namespace

// Assigning fresh structs keeps the default numbers in one place, the member initializers. The
// positions of the oscilloscope, its panes and the trigger are not touched.
void TeskSettings::ResetWindowLayout() {
    output = Output{};
    watch = Watch{};
}

std::string CSettingsFile::RootName() {
    // An element name holds no blanks: the product name without them.
    std::string name;
    // For a title "My Tool" the result is "MyToolIniFile". LoadConfigurationFile compares the root
    // element with this name, so a changed title makes files saved under the old one unreadable.
    for (const char* c = platform::kProductTitle; *c; ++c)
        if (*c != ' ') name += *c;
    return name + "IniFile";
}

// Unlike the root name, the file name keeps the blanks of the product title.
std::string CSettingsFile::DefaultPath(const std::string& userDataFolder) {
    return (std::filesystem::path(userDataFolder) / (std::string(platform::kProductTitle) + ".ini")).string();
}

void CSettingsFile::ValidateWindowLayout(TeskSettings& s, int screenWidth, int screenHeight) {
    TeskSettings::Output& output = s.output;
    // One bad dimension resets both, so the size stays a usable pair: on a 1920 x 1080 screen a
    // stored 2000 x 400 becomes 560 x 150, not 560 x 400.
    if (output.Width < 10 || output.Height < 10 || output.Width > screenWidth || output.Height > screenHeight) {
        output.Width = 560;
        output.Height = 150;
    }
    // The position is corrected only for a floating bar, and each axis on its own. At least 20
    // units must remain before the right and lower edges: with a width of 1920, X = 1900 stays and
    // X = 1901 becomes 10.
    if (output.Dock == kDockFloating) {
        if (output.X + 20 > screenWidth) output.X = 10;
        if (output.Y + 20 > screenHeight) output.Y = 10;
    }
    // Widths from 1 up to the full screen width are kept. A column outside that range gets its own
    // default and the other columns are left alone.
    const auto fix = [screenWidth](int32_t& width, int32_t defaultWidth) {
        if (width < 1 || width > screenWidth) width = defaultWidth;
    };
    fix(s.watch.ColWidth_Name, 250);
    fix(s.watch.ColWidth_DataType, 100);
    fix(s.watch.ColWidth_Value, 100);
    fix(s.watch.ColWidth_Quality, 100);
}

void CSettingsFile::ValidateWindowLayout(TeskSettings& s, const SettingsContext& context) {
    if (!context.screenSize) return;
    const auto [width, height] = context.screenSize();
    ValidateWindowLayout(s, width, height);
}

// Without withLinkAndPositions the members LinkedTo, PosX and PosY keep what the record already
// holds; they are not reset to defaults.
void CSettingsFile::ReadTrigger(const CXmlNode& element, TeskSettings& s, bool withLinkAndPositions) {
    TeskSettings::Trigger& t = s.trigger;
    if (withLinkAndPositions) t.LinkedTo = GetShort(element, "LinkedTo", 1);
    t.Mode = element.GetAttribute("Mode", "Auto");
    t.SamplingTime = GetInt(element, "SamplingTime", 1);
    t.Value = element.GetAttribute("Value", "0");
    t.PretriggerValue = element.GetAttribute("PretriggerValue", "0");
    t.SamplingTimeCode = GetInt(element, "SamplingTimeCode", 0);
    t.Show = GetZeroOne(element, "Show", false);
    t.Single = GetZeroOne(element, "Single", false);
    t.Rising = GetZeroOne(element, "Rising", true);
    if (withLinkAndPositions) {
        t.PosX = GetInt(element, "PosX", kNotPlaced);
        t.PosY = GetInt(element, "PosY", kNotPlaced);
    }
}

void CSettingsFile::ReadOscilloscope(const CXmlNode& element, TeskSettings& s, const SettingsContext& context,
                                     bool version8Names, bool withPositions) {
    // Cleared first so that no graph settings from an earlier load remain in the record.
    s.oscilloscopeGraphSettings.clear();
    element.GetCData(s.oscilloscopeGraphSettings);
    s.AutoscaleMode = GetInt(element, "AutoscaleMode", 0);
    for (int channel = 0; channel < 4; ++channel) {
        // The two layouts differ in the attribute name: channel 0 is "Channell1" with
        // version8Names and "Ch1" without. The doubled l is part of the stored key and must stay.
        const std::string key = strprintf(version8Names ? "Channell%d" : "Ch%d", channel + 1);
        s.channelVariables[channel] = element.GetAttribute(key);
        // The name goes both to the record and to the live oscilloscope, because WriteOscilloscope
        // prefers the live name when a channel reader is set.
        if (context.setChannelVariable) context.setChannelVariable(channel, s.channelVariables[channel]);
    }
    // Called once, after all four names are handed over, so the order is built from the complete
    // set.
    if (context.buildChannelOrder) context.buildChannelOrder();
    if (const CXmlNode* trigger = element.FindChild("TRIGGER")) ReadTrigger(*trigger, s, withPositions);
    // From here on only window geometry is read; without positions the record's present values
    // stay.
    if (!withPositions) return;
    if (const CXmlNode* panes = element.FindChild("Panes")) {
        s.panes.PosX = GetInt(*panes, "PosX", kNotPlaced);
        s.panes.PosY = GetInt(*panes, "PosY", kNotPlaced);
    }
    if (const CXmlNode* osc = element.FindChild("Osc")) {
        s.osc.PosX = GetInt(*osc, "PosX", kNotPlaced);
        s.osc.PosY = GetInt(*osc, "PosY", kNotPlaced);
        s.osc.Width = GetInt(*osc, "Width", 1);
        s.osc.Height = GetInt(*osc, "Height", 1);
    }
}

// The fallbacks repeat the initializers in TeskSettings, so an element without attributes gives
// the same generator settings as a fresh record. Amplitude stays text and is not parsed here.
void CSettingsFile::ReadStimulus(const CXmlNode& e, TeskSettings& s) {
    s.LoadPreset = e.GetAttributeBool("LoadPreset", true);
    s.ApplyToValue = GetInt(e, "ApplyToValue", 0);
    s.RefSelector = GetInt(e, "RefSelector", 0);
    s.Amplitude = e.GetAttribute("Amplitude", "0");
    s.Frequency = GetInt(e, "Frequency", 0);
    s.Duration = GetInt(e, "Duration", 0);
    s.AbsoluteMov = e.GetAttributeBool("AbsoluteMov", false);
    s.RepetetiveMov = e.GetAttributeBool("RepetetiveMov", false);
    s.ForwardReverseMov = GetInt(e, "ForwardReverseMov", 0);
    s.MovementDelay = GetInt(e, "MovementDelay", 10);
    s.ProfileVel = GetInt(e, "ProfileVel", 0);
    s.ProfilePos = GetInt(e, "ProfilePos", 0);
}

void CSettingsFile::ReadVocabularyColumns(const CXmlNode& e, TeskSettings& s, int32_t showAddressDefault) {
    s.ShowAddressColumn = GetInt(e, "ShowAddressColumn", showAddressDefault);
    s.OrderColumnNumber = GetInt(e, "OrderColumnNumber", 0);
    // OrderFl counts downward order: 0 or a missing attribute means ascending, and any other
    // number means descending.
    s.orderAscending = GetInt(e, "OrderFl", 0) == 0;
}

void CSettingsFile::ReadVariables(const CXmlNode& e, TeskSettings& s) {
    for (int i = 0; i < 4; ++i) {
        const std::string key = strprintf("Var%d", i + 1);
        // The present name is the fallback, so a missing VarN leaves that variable as it was.
        s.variables[i] = e.GetAttribute(key, s.variables[i]);
    }
}

void CSettingsFile::ReadOutput(const CXmlNode& e, TeskSettings& s, const SettingsContext& context) {
    s.output.Dock = GetInt(e, "Dock", kDockBottom);
    s.output.X = GetInt(e, "X", 0);
    s.output.Y = GetInt(e, "Y", 0);
    s.output.Width = GetInt(e, "Width", 560);
    s.output.Height = GetInt(e, "Height", 150);
    ValidateWindowLayout(s, context);
    if (const CXmlNode* watch = e.FindChild("Watch")) {
        s.watch.ColWidth_Name = GetInt(*watch, "ColWidth_Name", 250);
        s.watch.ColWidth_DataType = GetInt(*watch, "ColWidth_DataType", 100);
        s.watch.ColWidth_Value = GetInt(*watch, "ColWidth_Value", 100);
        s.watch.ColWidth_Quality = GetInt(*watch, "ColWidth_Quality", 100);
    }
}

// All the rejections come before the first change to the record or call of a loading hook, so a
// false result leaves the caller's settings as they were. Once the version is accepted the result
// is true, even if further elements are missing.
bool CSettingsFile::LoadConfigurationFile(const std::string& path, TeskSettings& s, const SettingsContext& context) {
    CXmlDocument document;
    // Only a truncated file is reported. Other load failures, and a foreign root name below,
    // return false without a message.
    if (FAILED(document.LoadWhole(path))) {
        // Settings read from a cut file and saved again would make the cut permanent.
        if (document.GetLastParseCode() == kXmlTruncated && !context.reconnectingSilently)
            Show(context, "The settings file is cut short and is not used!", path, platform::MB_ICONERROR);
        return false;
    }
    const CXmlNode& root = document.GetRoot();
    if (root.GetName() != RootName()) return false;
    const CXmlNode* main = root.FindChild("MAIN");
    if (!main) {
        if (!context.reconnectingSilently) Show(context, "'<MAIN>' node not found!", path, platform::MB_ICONERROR);
        return false;
    }
    // A missing FileVersion reads as 0 and is then refused by the check against the oldest
    // version.
    const long version = main->GetAttributeLong("FileVersion", 0);
    if (version > kSettingsFileVersion) {
        if (!context.reconnectingSilently)
            Show(context, ".ini file version greater than .ini interpreter program version!", path,
                 platform::MB_ICONERROR);
        return false;
    }
    // With the test above, this leaves 8 and 9 as the accepted versions. An older file is refused
    // without a message, a newer one with a message unless the device is reconnecting silently.
    if (version < kSettingsFileOldestVersion) return false;
    const bool version9 = version == kSettingsFileVersion;

    if (const CXmlNode* messages = main->FindChild("DISPLAY_MESSAGES")) ReadDisplayMessages(*messages, s);
    if (const CXmlNode* dataExport = main->FindChild("DATA_EXPORT"))
        s.ExportCvsDecimalSymbol = dataExport->GetAttribute("ExportCvsDecimalSymbol", "?");

    if (const CXmlNode* connection = root.FindChild("CONNECTION")) {
        if (context.loadConnection) context.loadConnection(*connection);
        if (const CXmlNode* bridge = connection->FindChild("Bridge")) {
            s.EthUseFoExFw = bridge->GetAttributeBool("EthUseFoExFw", false);
            // The two wizard options live outside the record, so they are written through the
            // pointers, and a null pointer skips the option.
            if (context.wizShowBus) *context.wizShowBus = bridge->GetAttributeBool("WizShowBus", true);
            if (context.wizAutoScan) *context.wizAutoScan = bridge->GetAttributeBool("WizAutoScan", false);
        }
    } else {
        Show(context, "'<CONNECTION>' node not found!", path, platform::MB_ICONWARNING);
    }

    if (const CXmlNode* oscilloscope = root.FindChild("OSCILLOSCOPE")) {
        // Since only versions 8 and 9 get this far, exactly one of the two flags is true: version
        // 8 has the older channel names and no positions, version 9 the reverse.
        ReadOscilloscope(*oscilloscope, s, context, version == 8, version9);
    } else {
        s.AutoscaleMode = 0;
    }

    // Has to stay after the DISPLAY_MESSAGES block: run earlier, its values would be overwritten
    // by ReadDisplayMessages.
    if (const CXmlNode* permanent = root.FindChild("PERMANENT_MEMORY")) ReadPermanentMemory(*permanent, s);
    if (const CXmlNode* stimulus = root.FindChild("STIMULUS")) ReadStimulus(*stimulus, s);
    if (const CXmlNode* vocabulary = root.FindChild("READ_WRITE_VOCABULARY")) {
        ReadVocabularyColumns(*vocabulary, s, 1);
    } else {
        Show(context, "READ_WRITE_VOCABULARY' node not found!", path, platform::MB_ICONWARNING);
    }
    if (const CXmlNode* parameters = root.FindChild("PARAMETERS")) {
        s.parametersPath = parameters->GetAttribute("Path");
        s.CmpPath = parameters->GetAttribute("CmpPath");
        // The cast keeps the low 8 bits, so a stored 256 reads as 0.
        s.CmpFormat = static_cast<uint8_t>(parameters->GetAttributeLong("CmpFormat", 0));
        s.CmpSort = static_cast<uint8_t>(parameters->GetAttributeLong("CmpSort", 0));
    }
    if (const CXmlNode* programs = root.FindChild("PROGRAMS")) {
        s.programsPath = programs->GetAttribute("Path");
        s.programFileName = programs->GetAttribute("FileName");
        s.plcFilesPath = programs->GetAttribute("PlcFilesPath");
        s.ShowDbiMismatch = programs->GetAttributeBool("ShowDbiMismatch", true);
    }
    if (const CXmlNode* variables = root.FindChild("VARIABLES")) ReadVariables(*variables, s);

    // Custom units are taken from version 9 files only; a version 8 file leaves the unit object
    // untouched.
    if (version9) {
        if (const CXmlNode* ua = root.FindChild("UA"); ua && context.units)
            context.units->LoadCustomUnits(*ua, context.motorType);
    }
    if (const CXmlNode* output = root.FindChild("Output")) ReadOutput(*output, s, context);
    if (const CXmlNode* history = root.FindChild("DiagHistory")) {
        // Here the record's present values are the fallbacks, so a missing attribute changes
        // nothing.
        s.UpdateMs = GetInt(*history, "UpdateMs", s.UpdateMs);
        s.TimeFormat = GetShort(*history, "TimeFormat", s.TimeFormat);
        s.ShowUs = GetShort(*history, "ShowUs", s.ShowUs);
    }
    return true;
}

// Writes the version 9 form only: "Ch1" to "Ch4" and the positions, which ReadOscilloscope reads
// with version8Names false and withPositions true.
void CSettingsFile::WriteOscilloscope(CXmlNode& root, const TeskSettings& s, const SettingsContext& context) {
    CXmlNode* oscilloscope = root.AddChild("OSCILLOSCOPE");
    oscilloscope->AddCData(s.oscilloscopeGraphSettings);
    SetInt(*oscilloscope, "AutoscaleMode", s.AutoscaleMode);
    for (int channel = 0; channel < 4; ++channel) {
        const std::string variable = ChannelVariable(s, context, channel);
        // A channel without a name gets no attribute, so a file may hold, for example, Ch1 and Ch3
        // alone. The number comes from the channel index, which keeps such gaps in place.
        if (!variable.empty()) oscilloscope->SetAttribute(strprintf("Ch%d", channel + 1), variable);
    }
    CXmlNode* panes = oscilloscope->AddChild("Panes");
    SetInt(*panes, "PosX", s.panes.PosX);
    SetInt(*panes, "PosY", s.panes.PosY);
    CXmlNode* osc = oscilloscope->AddChild("Osc");
    SetInt(*osc, "PosX", s.osc.PosX);
    SetInt(*osc, "PosY", s.osc.PosY);
    SetInt(*osc, "Width", s.osc.Width);
    SetInt(*osc, "Height", s.osc.Height);
    CXmlNode* trigger = oscilloscope->AddChild("TRIGGER");
    const TeskSettings::Trigger& t = s.trigger;
    SetShort(*trigger, "LinkedTo", t.LinkedTo);
    trigger->SetAttribute("Mode", t.Mode);
    SetInt(*trigger, "SamplingTime", t.SamplingTime);
    trigger->SetAttribute("Value", t.Value);
    trigger->SetAttribute("PretriggerValue", t.PretriggerValue);
    SetInt(*trigger, "SamplingTimeCode", t.SamplingTimeCode);
    SetZeroOne(*trigger, "Show", t.Show);
    SetZeroOne(*trigger, "Single", t.Single);
    SetZeroOne(*trigger, "Rising", t.Rising);
    SetInt(*trigger, "PosX", t.PosX);
    SetInt(*trigger, "PosY", t.PosY);
}

void CSettingsFile::WriteStimulus(CXmlNode& root, const TeskSettings& s) {
    CXmlNode* e = root.AddChild("STIMULUS");
    SetBoolText(*e, "LoadPreset", s.LoadPreset);
    SetInt(*e, "ApplyToValue", s.ApplyToValue);
    SetInt(*e, "RefSelector", s.RefSelector);
    e->SetAttribute("Amplitude", s.Amplitude);
    SetInt(*e, "Frequency", s.Frequency);
    SetInt(*e, "Duration", s.Duration);
    SetBoolText(*e, "AbsoluteMov", s.AbsoluteMov);
    SetBoolText(*e, "RepetetiveMov", s.RepetetiveMov);
    SetInt(*e, "ForwardReverseMov", s.ForwardReverseMov);
    SetInt(*e, "MovementDelay", s.MovementDelay);
    SetInt(*e, "ProfileVel", s.ProfileVel);
    SetInt(*e, "ProfilePos", s.ProfilePos);
}

void CSettingsFile::WriteVocabularyColumns(CXmlNode& root, const TeskSettings& s) {
    CXmlNode* e = root.AddChild("READ_WRITE_VOCABULARY");
    SetInt(*e, "ShowAddressColumn", s.ShowAddressColumn);
    SetInt(*e, "OrderColumnNumber", s.OrderColumnNumber);
    // Inverse of the test in ReadVocabularyColumns: ascending is written as 0, descending as 1.
    SetInt(*e, "OrderFl", s.orderAscending ? 0 : 1);
}

void CSettingsFile::WriteVariables(CXmlNode& root, const TeskSettings& s) {
    CXmlNode* e = root.AddChild("VARIABLES");
    // All four are written, even when empty, because ReadVariables takes a missing attribute as a
    // reason to keep the present name.
    for (int i = 0; i < 4; ++i) e->SetAttribute(strprintf("Var%d", i + 1), s.variables[i]);
}

void CSettingsFile::WriteOutput(CXmlNode& root, const TeskSettings& s) {
    CXmlNode* e = root.AddChild("Output");
    SetInt(*e, "Dock", s.output.Dock);
    SetInt(*e, "X", s.output.X);
    SetInt(*e, "Y", s.output.Y);
    SetInt(*e, "Width", s.output.Width);
    SetInt(*e, "Height", s.output.Height);
    CXmlNode* watch = e->AddChild("Watch");
    SetInt(*watch, "ColWidth_Name", s.watch.ColWidth_Name);
    SetInt(*watch, "ColWidth_DataType", s.watch.ColWidth_DataType);
    SetInt(*watch, "ColWidth_Value", s.watch.ColWidth_Value);
    SetInt(*watch, "ColWidth_Quality", s.watch.ColWidth_Quality);
}

// The document starts empty, so whatever an existing file held beyond the elements written here is
// dropped. Settings loaded from a version 8 file are saved as version 9, and values merged from
// PERMANENT_MEMORY move to DISPLAY_MESSAGES, as the older element is not written.
bool CSettingsFile::SaveConfigurationFile(const std::string& path, const TeskSettings& s,
                                          const SettingsContext& context, std::string* error) {
    CXmlDocument document;
    CXmlNode& root = document.GetRoot();
    root.SetName(RootName());

    CXmlNode* main = root.AddChild("MAIN");
    SetInt(*main, "FileVersion", kSettingsFileVersion);
    WriteDisplayMessages(*main->AddChild("DISPLAY_MESSAGES"), s);
    main->AddChild("DATA_EXPORT")->SetAttribute("ExportCvsDecimalSymbol", s.ExportCvsDecimalSymbol);

    // Added even when there is no saveConnection hook, because the loader warns the user when
    // CONNECTION is missing.
    CXmlNode* connection = root.AddChild("CONNECTION");
    if (context.saveConnection) context.saveConnection(*connection);
    CXmlNode* bridge = connection->AddChild("Bridge");
    SetZeroOne(*bridge, "EthUseFoExFw", s.EthUseFoExFw);
    // With no pointer to the option, the value written is the one the loader assumes for a missing
    // attribute: true here, false for WizAutoScan.
    SetZeroOne(*bridge, "WizShowBus", context.wizShowBus ? *context.wizShowBus : true);
    SetZeroOne(*bridge, "WizAutoScan", context.wizAutoScan ? *context.wizAutoScan : false);

    WriteOscilloscope(root, s, context);
    WriteStimulus(root, s);
    WriteVocabularyColumns(root, s);
    CXmlNode* parameters = root.AddChild("PARAMETERS");
    parameters->SetAttribute("Path", s.parametersPath);
    parameters->SetAttribute("CmpPath", s.CmpPath);
    SetInt(*parameters, "CmpFormat", s.CmpFormat);
    SetInt(*parameters, "CmpSort", s.CmpSort);
    CXmlNode* programs = root.AddChild("PROGRAMS");
    programs->SetAttribute("Path", s.programsPath);
    programs->SetAttribute("FileName", s.programFileName);
    programs->SetAttribute("PlcFilesPath", s.plcFilesPath);
    SetBoolText(*programs, "ShowDbiMismatch", s.ShowDbiMismatch);
    WriteVariables(root, s);
    WriteOutput(root, s);
    // Without a unit object the element is written empty.
    CXmlNode* ua = root.AddChild("UA");
    if (context.units) context.units->SaveCustomUnits(*ua);
    CXmlNode* history = root.AddChild("DiagHistory");
    SetInt(*history, "UpdateMs", s.UpdateMs);
    SetShort(*history, "TimeFormat", s.TimeFormat);
    SetShort(*history, "ShowUs", s.ShowUs);

    // Written whole to a temporary name first: a failed save leaves the last file as it was.
    std::string text, reason;
    // The text is produced completely before the file is touched. A failure here reports the
    // document's own error text, while a failure to write reports the reason from the platform
    // call; the caller may pass a null error pointer and then gets only the false result.
    if (FAILED(document.GetXml(text))) {
        if (error) *error = document.GetLastErrorText();
        return false;
    }
    if (platform::writeFileAtomically(path, text, &reason)) return true;
    if (error) *error = reason;
    return false;
}
