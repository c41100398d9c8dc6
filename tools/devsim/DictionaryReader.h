#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace devsim {

// One dictionary item as the simulated device lays it out.
struct DictionaryItem {
    std::string name;
    bool hasModbusAddress = false;
    uint16_t modbusAddress = 0;
    uint32_t size = 0;  // bytes; 0 for a domain
    bool isSigned = false;
    bool readable = true, writable = true;
    std::string canAddress;  // "index.subindex" in hexadecimal, empty when the item has none
};

// Reads the ITEM elements of an object-dictionary file with libxml2, not with the suite's own XML
// library: a fault of the suite's parser or dictionary loader must not be mirrored by the device.
// Conditions are ignored (the device has every item). Numbers "0x..." are hexadecimal, others decimal.
// False with a message when the file cannot be read or is no well-formed XML.
bool ReadDictionaryItems(const std::string& path, std::vector<DictionaryItem>* items, std::string* error);
bool ParseDictionaryItems(const std::string& text, std::vector<DictionaryItem>* items, std::string* error);

// What the device's behaviour takes from the description besides the items: the logger's signals
// (OSCILLOSCOPE\CHANNEL), the system manager's commands (Cmd) and the named lists (LIST\ELEMENT).
struct DescriptionFacts {
    struct Signal {
        std::string name;
        int32_t code = 0;
        bool isFloat = false;
    };
    struct Command {
        uint32_t value = 0;
        uint32_t waitStatus = 0;
    };
    struct ListEntry {
        std::string name, title;
        int64_t value = 0;
    };
    std::vector<Signal> loggerSignals;
    std::map<std::string, Command> commands;  // by name
    std::map<std::string, std::vector<ListEntry>> lists;
    std::map<int64_t, std::string> captureVariables;  // DRIVE_SETUP\CAPTURES\VARIABLE: Code -> Name
    bool relativeInertia = false;                     // Data\Inertia Relative: inertias in motor inertias
    // The polarity test of DRIVE_SETUP\PolarityPage\TestMotorPolarity: its reference code and the
    // cells of its parameters with their unit families, in order.
    int64_t polarityReference = 0;
    std::vector<std::pair<std::string, std::string>> polarityParameters;
    // The value of the list entry with that name (or title), if any.
    bool ListValue(const std::string& list, const std::string& name, int64_t* value) const;
};
bool ParseDescriptionFacts(const std::string& text, DescriptionFacts* facts, std::string* error);

}  // namespace devsim
