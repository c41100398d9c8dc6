#pragma once
// The device description as the device object reads it when a device is connected: the identity
// attributes of the description root, the client element of this program with its conditions applied
// (conditions are evaluated on live cell values), the version limits of the client element, the flags
// of the `Data` element, the voltage regulator's enumerations and the error-list cell names.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Messages.h"
#include "xml/XmlDocument.h"

// Result codes of `CDeviceDescription::LoadDeviceDescription`.
inline constexpr int kDescriptionLoaded = 0;
inline constexpr int kDescriptionNoClient = 2;
inline constexpr int kDescriptionIncompatible = 3;
inline constexpr int kDescriptionNoData = 4;
inline constexpr int kDescriptionNoGroup = 6;

// Bus types of the `BUS` element (the text of its `Type`).
inline constexpr uint8_t kBusNone = 0;  // no `BUS` element
inline constexpr uint8_t kBusCan = 1;
inline constexpr uint8_t kBusModbus485 = 2;
inline constexpr uint8_t kBusProfibus = 3;
inline constexpr uint8_t kBusEthercat = 4;
inline constexpr uint8_t kBusOther = 5;
inline constexpr uint8_t kBusUnknown = 6;  // before any description was read
inline constexpr uint8_t kBusNoBus = 7;    // "NONE"
uint8_t ParseBusType(const CXmlNode* busElement);

// The name of the client element that this program reads.
inline constexpr const char* kClientName = "Hollet";

// This program's dotted version and build number, compared with the limits of a description.
struct ProgramVersion {
    std::string version;
    uint32_t build = 0;
};
// The running program's own version.
ProgramVersion CurrentProgramVersion();

// One cell that a condition reads: name, value read, and the read's own result (preset to failed).
struct ConditionCellRead {
    std::string name;
    uint32_t value = 0;
    int result = -1;
};
// Reads all cells of the list in one transfer (the device object's one-shot default group), storing
// each cell's value and result.
using ConditionCellGroupReader = std::function<void(std::vector<ConditionCellRead>& cells)>;

// The four error-list cell names (one set for the whole program).
struct ErrorListCellNames {
    std::string dynamicWarning;
    std::string warning;
    std::string dynamicAlarm;
    std::string alarm;
};
ErrorListCellNames& GlobalErrorListCellNames();

// What `LoadDeviceDescription` needs of the device object.
struct DescriptionLoadContext {
    bool online = true;
    bool messagesMuted = false;
    // The program editor component is installed (else a programmable device is not programmable).
    bool programEditorInstalled = true;
    ProgramVersion program = CurrentProgramVersion();
    // Private folder that receives the client list file after the conditions were applied; empty: the
    // file is not written.
    std::string clientListFolder;
    platform::WindowHandle owner;  // the main window, owner of the message boxes
    // Reads the condition cells from the device; empty: every condition cell counts as 0.
    ConditionCellGroupReader readConditionCells;
    // Replaces the archive descriptor: null deletes it, an element creates a new one that reads it.
    std::function<void(const CXmlNode* archiveElement)> loadArchive;
};

// The values that the device object takes from its description.
class CDeviceDescription {
public:
    CDeviceDescription();
    CDeviceDescription(const CDeviceDescription&) = delete;
    CDeviceDescription& operator=(const CDeviceDescription&) = delete;

    // 0 loaded; 2 no client element; 3 program outside the client element's limits (online only);
    // 4 no `Data` element; 6 no or zero `group`. Messages unless muted; the code in any case.
    int LoadDeviceDescription(const CXmlDocument& description, const DescriptionLoadContext& context);
    int LoadDeviceDescription(const CXmlNode& descriptionRoot, const DescriptionLoadContext& context);

    // The condition machinery (valid while a description is loaded).
    void CollectConditionCells(const CXmlNode& term);
    bool EvaluateCondition(const CXmlNode& term) const;
    bool CopyConditionalNode(const CXmlNode& source, CXmlNode& destination) const;

    // Path of the client list file written by the last load (empty when none was written).
    const std::string& ClientListFile() const { return m_clientListFile; }

    // Root attributes.
    int32_t softwareCode = 0;
    int32_t hardwareCode = 0;
    int32_t softwareVersion = 0;
    bool bootOnly = false;
    std::string descriptionText;

    // The client element after the conditions, and its `Data` element (null until loaded).
    CXmlDocument clientDocument;
    CXmlNode* dataElement = nullptr;

    // From `Data`.
    std::string motorClass = "stepper";
    // The `Class` text as it stands: empty when the description names none.
    std::string classText;
    int32_t deviceKind = 0;
    bool supply = false;            // kind 4
    bool programmableUnit = false;  // kind 5
    bool family236 = false;         // kinds 2, 3, 6
    bool family178 = false;         // kinds 1, 7, 8
    bool standAlone = false;        // kinds 3, 6, 7, or `StandAlone` `Type` 1
    bool programmable = false;
    bool programInFlash = false;
    bool ioFunctions = false;
    bool relativeInertia = false;
    uint8_t analogInputType = 0;
    uint8_t busType = kBusUnknown;

    // Voltage regulator enumerations (kind 10).
    std::string statusWordCellName = "statusword";
    std::string controlModeCellName = "ControlMode";
    std::map<int, std::string> stateNames;
    std::map<int, std::string> controlModeNames;

private:
    std::unique_ptr<std::map<std::string, uint32_t>> m_conditionCells;
    std::unique_ptr<std::map<std::string, bool>> m_conditions;
    std::string m_clientListFile;
};

// Decimal (atol); a text that gives 0 and starts with "0x" is hexadecimal.
int32_t ParseConditionNumber(std::string_view text);

// Visits the client element's version limits: false at the first failing limit; `message` is the
// last text produced (failure or recommendation), empty when none.
bool CheckClientVersionLimits(const CXmlNode& client, std::string& message,
                              const ProgramVersion& program = CurrentProgramVersion());
// True when a dictionary index entry suits this program.
bool CheckIndexVersionLimits(const CXmlNode& entry, const ProgramVersion& program = CurrentProgramVersion());
