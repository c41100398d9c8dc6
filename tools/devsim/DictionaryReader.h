#pragma once
#include <cstdint>
#include <string>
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

}  // namespace devsim
