/*
 * Decides from two registry lists whether a hardware and software code pair may be updated.
 * LoadFwUpdateFilter finds the key and asks FwUpdateFilterAdmits about each list, which splits it
 * into signed tokens and weighs them together, so their order does not matter. A missing key, list
 * or matching token refuses.
 */
#include "device/firmware/FwUpdateFilter.h"

#include <cctype>
#include <string>
#include <vector>

namespace {

// The tokens of a filter list with its blanks removed: each starts with '+' or '-'.
std::vector<std::string> FilterTokens(std::string_view filter) {
    // Blanks go before the split, so "+1 2" becomes the single token "+12".
    std::vector<std::string> tokens;
    for (char c : filter) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        if (c == '+' || c == '-' || tokens.empty()) tokens.emplace_back();
        tokens.back() += c;
    }
    return tokens;
}

bool TokenNamesCode(const std::string& token, char sign, uint32_t code) {
    if (token.size() < 2 || token[0] != sign) return false;
    uint64_t value = 0;
    for (size_t i = 1; i < token.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(token[i]))) return false;
        value = value * 10 + static_cast<uint64_t>(token[i] - '0');
        // Stops a long digit string before the 64-bit value can overflow and wrap onto a code.
        if (value > 0xFFFFFFFFull) return false;
    }
    return value == code;
}

}  // namespace

bool ReadFwUpdateFilter(platform::RegistryHive hive, const std::string& key, std::optional<std::string>* hwFilter,
                        std::optional<std::string>* swFilter) {
    platform::Registry& registry = platform::Registry::hive(hive);
    if (!registry.keyExists(key)) return false;
    if (hwFilter) *hwFilter = registry.getString(key, "FilterHw");
    if (swFilter) *swFilter = registry.getString(key, "FilterSw");
    return true;
}

bool FwUpdateFilterAdmits(std::string_view filter, uint32_t code) {
    bool named = false, all = false, excluded = false;
    for (const std::string& token : FilterTokens(filter)) {
        if (token == "+*") all = true;
        if (TokenNamesCode(token, '+', code)) named = true;
        if (TokenNamesCode(token, '-', code)) excluded = true;
    }
    // An explicit "+" wins: "+*-5+5" admits 5, "+*-5" refuses it, and an empty filter refuses
    // every code.
    return named || (all && !excluded);
}

bool LoadFwUpdateFilter(uint32_t hardwareCode, uint32_t softwareCode, bool debugMode, const std::string& registryPath) {
    if (debugMode) return true;
    const std::string key = registryPath + "\\FwUpdate";
    std::optional<std::string> hw, sw;
    // The machine's key is opened only when the user's key does not exist. The two are not merged,
    // so a user key without "FilterHw" refuses.
    if (!ReadFwUpdateFilter(platform::RegistryHive::CurrentUser, key, &hw, &sw) &&
        !ReadFwUpdateFilter(platform::RegistryHive::LocalMachine, key, &hw, &sw))
        return false;
    if (!hw || !FwUpdateFilterAdmits(*hw, hardwareCode)) return false;
    return sw && FwUpdateFilterAdmits(*sw, softwareCode);
}
