#pragma once
// The per-user settings file: message-box suppressions, export and connection choices, the
// oscilloscope's layout and trigger, the function generator, the dictionary browser's columns, recent
// folders, the status-panel variables, the output bar and watch window geometry, the user units and
// the diagnosis-history options. An XML document, although its name ends in ".ini".
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "platform/Messages.h"

class CUnitConversion;
class CXmlNode;

// Dock side of the output bar (the frame's dock-bar identifiers).
inline constexpr int32_t kDockTop = 59419;
inline constexpr int32_t kDockLeft = 59420;
inline constexpr int32_t kDockRight = 59421;
inline constexpr int32_t kDockBottom = 59422;
inline constexpr int32_t kDockFloating = 59423;
// A window position that was never placed.
inline constexpr int32_t kNotPlaced = -1000;
// The version the writer writes, and the oldest the settings file reader accepts.
inline constexpr long kSettingsFileVersion = 9;
inline constexpr long kSettingsFileOldestVersion = 8;

// The settings record the device object owns; the defaults are those of a fresh device object.
struct TeskSettings {
    // MAIN\DISPLAY_MESSAGES
    int32_t DontDisplayConnect = 0;
    int32_t DontDisplayPermanent = 0;
    int32_t DontDisplayStimulus = 0;
    int32_t DontDisplayAutotune = 0;
    int32_t DontDisplayExtAutotune = 0;
    int32_t DontDisplayFwParameters = 0;
    bool ProgramAskSavePermanentMemory = true;
    bool ProgramSavePermanentMemory = true;
    // The program page tells when the watched debug information is not the drive's program's.
    bool ShowDbiMismatch = true;
    bool ParamAskSavePermanentMemory = true;
    bool ParamSavePermanentMemory = true;
    bool ParamButtonDontAskConfirmSaveAllParam = false;
    int32_t DontAskLargeFonts = 0;
    int32_t DontAskScreenLess = 0;
    bool DontAskSafety = false;
    bool SafetySafePlc = true;
    // MAIN\DATA_EXPORT
    std::string ExportCvsDecimalSymbol = "?";
    // CONNECTION\Bridge
    bool EthUseFoExFw = false;

    // OSCILLOSCOPE
    std::string oscilloscopeGraphSettings;  // the CDATA section
    int32_t AutoscaleMode = 0;
    std::array<std::string, 4> channelVariables;
    struct Trigger {
        int16_t LinkedTo = 1;
        std::string Mode = "Auto";
        int32_t SamplingTime = 1;
        std::string Value = "0";
        std::string PretriggerValue = "0";
        int32_t SamplingTimeCode = 0;
        bool Show = false;
        bool Single = true;
        bool Rising = true;
        int32_t PosX = kNotPlaced;
        int32_t PosY = kNotPlaced;
        bool operator==(const Trigger&) const = default;
    } trigger;
    struct Panes {
        int32_t PosX = kNotPlaced;
        int32_t PosY = kNotPlaced;
        bool operator==(const Panes&) const = default;
    } panes;
    struct Osc {
        int32_t PosX = kNotPlaced;
        int32_t PosY = kNotPlaced;
        int32_t Width = 599;
        int32_t Height = 317;
        bool operator==(const Osc&) const = default;
    } osc;

    // STIMULUS
    bool LoadPreset = true;
    int32_t ApplyToValue = 0;
    int32_t RefSelector = 0;
    std::string Amplitude = "0";
    int32_t Frequency = 0;
    int32_t Duration = 0;
    bool AbsoluteMov = false;
    bool RepetetiveMov = false;
    int32_t ForwardReverseMov = 0;
    int32_t MovementDelay = 10;
    int32_t ProfileVel = 0;
    int32_t ProfilePos = 0;

    // READ_WRITE_VOCABULARY
    int32_t ShowAddressColumn = 1;
    int32_t OrderColumnNumber = 0;
    bool orderAscending = true;  // the file's OrderFl is its inverse

    // PARAMETERS
    std::string parametersPath;
    std::string CmpPath;
    uint8_t CmpFormat = 0;
    uint8_t CmpSort = 0;
    // PROGRAMS
    std::string programsPath;
    std::string programFileName;
    std::string plcFilesPath;  // the PLC files folder
    // VARIABLES
    std::array<std::string, 4> variables;

    // Output and Output\Watch
    struct Output {
        int32_t Dock = kDockBottom;
        int32_t X = 0;
        int32_t Y = 0;
        int32_t Width = 560;
        int32_t Height = 150;
        bool operator==(const Output&) const = default;
    } output;
    struct Watch {
        int32_t ColWidth_Name = 250;
        int32_t ColWidth_DataType = 100;
        int32_t ColWidth_Value = 100;
        int32_t ColWidth_Quality = 100;
        bool operator==(const Watch&) const = default;
    } watch;

    // DiagHistory
    int32_t UpdateMs = 2000;
    int16_t TimeFormat = 0;
    int16_t ShowUs = 0;

    // Output bar docked at the bottom, 560 x 150 at 0,0; watch columns 250, 100, 100, 100.
    void ResetWindowLayout();

    bool operator==(const TeskSettings&) const = default;
};
using CTeskSettings = TeskSettings;

// What the settings readers and writers need of the device object; every callback may be empty.
struct SettingsContext {
    // The device object re-connects on its own: the error messages stay silent.
    bool reconnectingSilently = false;
    platform::WindowHandle owner;
    // The connection record of the communication window (`CTesksWnd::LoadSettings`/`SaveSettings`).
    std::function<void(const CXmlNode& connection)> loadConnection;
    std::function<void(CXmlNode& connection)> saveConnection;
    // The oscilloscope's channels (`osc_vars::SetChannelVariable` without validation, then
    // `osc_vars::BuildChannelOrder`); when the channel reader is empty the settings' own names count.
    std::function<void(int channel, const std::string& name)> setChannelVariable;
    std::function<void()> buildChannelOrder;
    std::function<std::string(int channel)> channelVariable;
    // User units (UA) and the motor type their torque unit depends on.
    CUnitConversion* units = nullptr;
    std::string motorType;
    // Width and height of the virtual screen (for `ValidateWindowLayout`); empty: not corrected.
    std::function<std::pair<int, int>()> screenSize;
    // Application-wide options of the bridge connection dialog (not device values); null: not touched.
    bool* wizShowBus = nullptr;
    bool* wizAutoScan = nullptr;
};

class CSettingsFile {
public:
    // The root element's name, formed from the product name without its blanks.
    static std::string RootName();
    // "<user data folder>/Solvane DE Rodar.ini".
    static std::string DefaultPath(const std::string& userDataFolder);

    // True when MAIN was found with an accepted version.
    static bool LoadConfigurationFile(const std::string& path, TeskSettings& settings, const SettingsContext& context);
    // True when the file was written; otherwise `error` says why (the caller tells the user).
    static bool SaveConfigurationFile(const std::string& path, const TeskSettings& settings,
                                      const SettingsContext& context, std::string* error = nullptr);
    // Corrects the output bar and watch window values against a screen of that size.
    static void ValidateWindowLayout(TeskSettings& settings, int screenWidth, int screenHeight);
    static void ValidateWindowLayout(TeskSettings& settings, const SettingsContext& context);

    // The parts that the per-kind file shares.
    static void ReadOscilloscope(const CXmlNode& element, TeskSettings& settings, const SettingsContext& context,
                                 bool version8Names, bool withPositions);
    static void ReadTrigger(const CXmlNode& element, TeskSettings& settings, bool withLinkAndPositions);
    static void ReadStimulus(const CXmlNode& element, TeskSettings& settings);
    static void ReadVocabularyColumns(const CXmlNode& element, TeskSettings& settings, int32_t showAddressDefault);
    static void ReadVariables(const CXmlNode& element, TeskSettings& settings);
    static void ReadOutput(const CXmlNode& element, TeskSettings& settings, const SettingsContext& context);
    static void WriteOscilloscope(CXmlNode& root, const TeskSettings& settings, const SettingsContext& context);
    static void WriteStimulus(CXmlNode& root, const TeskSettings& settings);
    static void WriteVocabularyColumns(CXmlNode& root, const TeskSettings& settings);
    static void WriteVariables(CXmlNode& root, const TeskSettings& settings);
    static void WriteOutput(CXmlNode& root, const TeskSettings& settings);
};
