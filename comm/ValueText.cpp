/*
 * Converts between the text and byte forms of parameter values and UUIDs, and looks up bus type
 * names in a small table. Value texts are sorted by their first characters into quoted, hex or
 * decimal form, and a call without a buffer only measures, which the vector overload uses to size
 * its result. The UUID functions are inverses that share one byte permutation. Nothing here keeps
 * state between calls.
 */
#include "comm/ValueText.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

struct BusType {
    int type;
    const char* name;
    const char* shortName;
};

constexpr BusType kBusTypes[] = {
    {1, "Modbus", "COM"},
    {2, "CANopen", "CAN"},
    {3, "Profibus", "PRO"},
    {4, "Ethercat", "ETH"},
};

// Null for a type outside the table; the two name functions turn that into an empty string.
const BusType* FindBusType(int type) {
    for (const BusType& bus : kBusTypes)
        if (bus.type == type) return &bus;
    return nullptr;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Shifts make the result little-endian whatever the host order: 300 becomes 2C 01 00 00.
void Put32(uint32_t value, uint8_t out[4]) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// "%lu" then "%ld" as the C library reads them: a number that does not parse reads as 0.
uint32_t DecimalValue(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const unsigned long unsignedValue = std::strtoul(begin, &end, 10);
    // strtoul accepts a minus sign, so "-1" already returns here as 0xFFFFFFFF.
    if (end != begin) return static_cast<uint32_t>(unsignedValue);
    const long signedValue = std::strtol(begin, &end, 10);
    return end != begin ? static_cast<uint32_t>(signedValue) : 0;
}

}  // namespace

uint32_t ParseValueText(std::string_view text, void* buffer, uint32_t size) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    auto* out = static_cast<uint8_t*>(buffer);
    if (text.empty() ||
        (text.front() != '\'' && !(text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')))) {
        uint8_t bytes[4];
        Put32(text.empty() ? 0 : DecimalValue(std::string(text)), bytes);
        // A smaller buffer gets the low bytes, yet 4 is still returned: "300" into two bytes gives
        // 2C 01.
        if (out) std::memcpy(out, bytes, std::min<uint32_t>(size, 4));
        return 4;
    }
    if (text.front() == '\'') {
        std::string characters;
        for (char c : text)
            if (c != '\'') characters.push_back(c);
        // Keeps the result at least one byte long, so '' gives a single zero byte.
        if (characters.empty()) characters.push_back('\0');
        const auto needed = static_cast<uint32_t>(characters.size());
        if (out) std::memcpy(out, characters.data(), std::min(size, needed));
        return needed;
    }
    // "0x1A2B" has 6 characters, so 6 / 2 - 1 = 2 bytes, 1A 2B. A bare "0x" gives 0 bytes, and an
    // unpaired last digit is not counted, which keeps the index 3 + 2 * i inside the text.
    const auto needed = static_cast<uint32_t>(text.size() / 2 - 1);
    const uint32_t n = std::min(size, needed);
    for (uint32_t i = 0; out && i < n; ++i) {
        const int high = HexDigit(text[2 + 2 * i]);
        const int low = HexDigit(text[3 + 2 * i]);
        // A character that is not a hex digit counts as 0, as the C library's "%2x" leaves it.
        out[i] = static_cast<uint8_t>((high < 0 ? 0 : high) << 4 | (low < 0 ? 0 : low));
    }
    return needed;
}

std::vector<uint8_t> ParseValueText(std::string_view text) {
    // The first pass has no buffer and only returns the length; the second fills exactly that many
    // bytes.
    std::vector<uint8_t> bytes(ParseValueText(text, nullptr, 0));
    ParseValueText(text, bytes.data(), static_cast<uint32_t>(bytes.size()));
    return bytes;
}

bool ParseUuidText(std::string_view text, uint8_t out[16]) {
    std::memset(out, 0, 16);
    static constexpr size_t kDashes[] = {8, 13, 18, 23};
    if (text.size() != 36) return false;
    // Digits are collected here and reach the output only after the whole text has passed, so a
    // failure midway leaves the 16 zero bytes set above.
    uint8_t bytes[16];
    size_t k = 0;
    for (size_t i = 0; i < text.size();) {
        if (std::find(std::begin(kDashes), std::end(kDashes), i) != std::end(kDashes)) {
            if (text[i] != '-') return false;
            ++i;
            continue;
        }
        // Each group between dashes has an even number of digits, so a pair never straddles a dash
        // or runs past the end; the 32 digits fill exactly 16 bytes.
        const int high = HexDigit(text[i]);
        const int low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes[k++] = static_cast<uint8_t>(high << 4 | low);
        i += 2;
    }
    // Data1 (4 bytes), Data2 and Data3 (2 bytes each) are stored little-endian.
    const uint8_t order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    // A text starting "00112233-4455" is stored as 33 22 11 00 55 44.
    for (int i = 0; i < 16; ++i) out[i] = bytes[order[i]];
    return true;
}

std::string FormatUuidText(const uint8_t in[16]) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // The same table as in ParseUuidText works for both directions, because reversing the bytes
    // within a field undoes itself.
    const uint8_t order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    std::string text;
    text.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // Counted in bytes already written: after 4, 6, 8 and 10 bytes the dashes land at text
        // positions 8, 13, 18 and 23, where the parser expects them.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        const uint8_t byte = in[order[i]];
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

std::string BusTypeName(int busType) {
    const BusType* bus = FindBusType(busType);
    return bus ? bus->name : "";
}

std::string BusTypeShortName(int busType) {
    const BusType* bus = FindBusType(busType);
    return bus ? bus->shortName : "";
}
