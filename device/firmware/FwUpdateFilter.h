#pragma once
// Which firmware updates the user may download: the registry's filter lists of hardware and software
// codes ("+%lu" admits a code, "+*" every code, "-%lu" excludes a code from "+*").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Registry.h"

// Opens "<key>" under the hive: false when it does not exist; otherwise each value that exists is
// returned (empty when absent or not a text).
bool ReadFwUpdateFilter(platform::RegistryHive hive, const std::string& key, std::optional<std::string>* hwFilter,
                        std::optional<std::string>* swFilter);
// True when the filter admits the code; tokens are compared whole.
bool FwUpdateFilterAdmits(std::string_view filter, uint32_t code);
// The filter flag of the device object: both codes admitted (always in debug mode). The key
// "<registry path>\FwUpdate" is read under the current user, else under the machine.
bool LoadFwUpdateFilter(uint32_t hardwareCode, uint32_t softwareCode, bool debugMode, const std::string& registryPath);
