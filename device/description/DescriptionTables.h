#pragma once
// The user-interface vocabulary of the device description: firmware status texts, error texts and
// their indexes, the status-panel variables, the I/O function lists, the sensor codes and motor
// temperature sensor types; the setup lists and the control-mode tree read on demand; and the detail
// text of the last device error.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device/tesk/DeviceCallbacks.h"
#include "platform/Messages.h"

class CParametri;
class CSystemManager;
class CUnitConversion;
class CXmlNode;

// One entry of the description's "SensorCode" list.
struct CSensorItem {
    std::string Title;
    std::string Name;
    uint32_t Mask = 0;
    uint32_t Value = 0;
    std::map<std::string, std::string> parameters;  // `ITEM_C` Name -> Value
    uint8_t PhasingType = 0;
};

// One operation mode of the control-mode tree: six texts in this order.
struct ControlModeEntry {
    std::string inputReferenceTitle;
    std::string modeTitle;
    std::string modeType;
    std::string modeValue;  // decimal, the value as a signed 8-bit number
    std::string inputReferenceName;
    std::string modeName;
};

// Result codes of the table operations.
inline constexpr int kTablesDone = 0;
inline constexpr int kTablesMissing = 1;
inline constexpr int kTablesNoDescription = 2;

// What `LoadDescriptionTables` needs of the device object besides the tables.
struct DescriptionTablesContext {
    CParametri* parameters = nullptr;         // receives the variables and the I/O lists
    CUnitConversion* units = nullptr;         // its drive units are read first
    CSystemManager* systemManager = nullptr;  // its tables are read first
    // The four status-panel variable names (settings "Var1".."Var4"); filled from SHOW when all empty.
    std::array<std::string, 4>* shownVariables = nullptr;
    // The build runner takes the `Program\Build` element (null when absent); called even without it.
    std::function<void(const CXmlNode* build)> loadBuildScript;
    bool messagesMuted = false;
    platform::WindowHandle owner;  // the main frame
};

// What `GetErrorDetails` needs of the device object.
struct ErrorDetailsContext {
    std::string lastErrorText;  // the core's last error text (`CTesk::GetLastErrorText`)
    int lastErrorCode = 0;      // the device object's last error code
    bool serialModbus = false;  // the link runs over the serial Modbus channel
    CellReader readCell;        // `CTesk::ReadValue`
};

class CDescriptionTables {
public:
    CDescriptionTables();
    ~CDescriptionTables();
    CDescriptionTables(const CDescriptionTables&) = delete;
    CDescriptionTables& operator=(const CDescriptionTables&) = delete;

    // `description` is the client's `Data` element (null: none loaded). 0 done; 1 VARIABLES or
    // IO_SETTINGS missing (reading stops there); 2 no description.
    int LoadDescriptionTables(const CXmlNode* description, const DescriptionTablesContext& context);

    // A null root means the description. 0 done (also when no list has the name); 1 DRIVE_SETUP or
    // LIST missing, or the list has no ELEMENT; 2 no root and no description.
    static int GetSetupList(const CXmlNode* root, const CXmlNode* description, const char* listName,
                            std::vector<std::string>* titles, std::vector<std::string>* values,
                            std::vector<std::string>* names = nullptr, const char* elementAttribute = nullptr,
                            std::vector<std::string>* elementAttributeValues = nullptr,
                            const char* listAttribute = nullptr, std::string* listAttributeValue = nullptr);
    // 0 done; 1 DRIVE_SETUP or CONTROL_MODE missing; 2 no description. The entries are replaced.
    static int GetControlModeList(std::vector<std::unique_ptr<ControlModeEntry>>& entries, const CXmlNode* description);
    void GetErrorDetails(const char* defaultText, std::string& out, const ErrorDetailsContext& context) const;

    void ClearEnumTables();      // the sensor code table
    void ClearErrorTextTable();  // the motor temperature sensor types

    std::map<int32_t, std::string> firmwareStatusTexts;
    std::vector<std::string> errorTexts;
    std::map<int32_t, int> itemErrorIndex;     // device error code -> error text index
    std::map<uint16_t, int> modbusErrorIndex;  // "ModbusError" value -> error text index
    int32_t ioDebounceTime = 0;
    std::map<uint32_t, std::unique_ptr<CSensorItem>> sensorCodes;
    std::map<uint16_t, std::string> motorTemperatureSensorTypes;
};
