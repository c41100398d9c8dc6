/*
 * Turns dictionary items from XML into list rows, orders the rows by column, and converts the
 * values a user types. A row keeps size and sign in one text, "-2" for a signed two-byte cell,
 * which ByteCount and IsNumeric take apart again. NormaliseDictValue fits input to the cell's size
 * for display, while ParseDictWriteValue refuses what it cannot read exactly and checks only the
 * 32-bit range.
 */
#include "device/description/DictionaryBrowser.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "platform/StrPrintf.h"
#include "xml/XmlDocument.h"

using platform::strprintf;

std::string DictListRow::CanAddressText() const { return strprintf("%04X.%02X", canIndex, canSubIndex); }

int DictListRow::ByteCount() const { return std::abs(std::atoi(size.c_str())); }

// Signed sizes are negative and pass the upper limit: "-2" and "4" are numeric, "0" and "8" are
// not.
bool DictListRow::IsNumeric() const {
    const long value = std::strtol(size.c_str(), nullptr, 10);
    return value != 0 && value <= 4;
}

namespace {

bool BoolAttribute(const CXmlNode& node, const char* name, bool fallback) {
    return node.GetAttributeBool(name, fallback);
}

long LongAttribute(const CXmlNode& node, const char* name) { return node.GetAttributeLong(name, 0); }

std::string WithoutHexPrefix(std::string text) {
    for (size_t at; (at = text.find("0x")) != std::string::npos || (at = text.find("0X")) != std::string::npos;)
        text.erase(at, 2);
    return text;
}

// Compares instead of subtracting, because a difference of unsigned values would wrap.
template <class T>
int Order(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

std::optional<DictListRow> DictionaryRowFromXml(const std::string& itemXml, bool debugMode) {
    CXmlDocument document;
    if (FAILED(document.LoadXml(itemXml))) return std::nullopt;
    const CXmlNode& item = document.GetRoot();
    // Debug entries yield no row outside debug mode, just like unparsable XML or an item without a
    // name.
    if (BoolAttribute(item, "debug", false) && !debugMode) return std::nullopt;
    DictListRow row;
    row.name = item.GetAttribute("name");
    if (row.name.empty()) return std::nullopt;
    // A missing attribute counts as permission, so an item with neither is "rw"; both false give
    // an empty text.
    const bool read = BoolAttribute(item, "read", true), write = BoolAttribute(item, "write", true);
    row.access = read && write ? "rw" : read ? "ro" : write ? "wo" : "";
    row.modbusAddress = static_cast<uint16_t>(LongAttribute(item, "modbusaddress"));
    const std::string can = WithoutHexPrefix(item.GetAttribute("canaddress"));
    const size_t dot = can.find('.');
    // "0x6040.01" becomes index 0x6040 and sub-index 1, both read as hexadecimal. Without a dot
    // the whole text is the index.
    if (dot != std::string::npos && dot != 0) {
        row.canIndex = static_cast<uint32_t>(std::strtoul(can.substr(0, dot).c_str(), nullptr, 16));
        row.canSubIndex = static_cast<uint16_t>(std::strtoul(can.substr(dot + 1).c_str(), nullptr, 16));
    } else {
        row.canIndex = static_cast<uint32_t>(std::strtoul(can.c_str(), nullptr, 16));
    }
    const long size = LongAttribute(item, "size");
    row.size = strprintf("%s%lu", LongAttribute(item, "signed") != 0 ? "-" : "", static_cast<unsigned long>(size));
    row.descr = item.GetAttribute("descr");
    row.title = item.GetAttribute("title");
    if (row.title.empty()) row.title = row.name;
    return row;
}

// The name column sorts by title, which falls back to the name. Sizes compare as text, so "-2"
// comes before "1".
int CompareDictRows(const DictListRow& a, const DictListRow& b, int column) {
    switch (column) {
    case kColModbus: return Order(a.modbusAddress, b.modbusAddress);
    case kColCanIndex: return Order(a.canIndex, b.canIndex);
    case kColCanSub: return Order(a.canSubIndex, b.canSubIndex);
    case kColAccess: return a.access.compare(b.access);
    case kColName: return a.title.compare(b.title);
    case kColDescr: return a.descr.compare(b.descr);
    default: return a.size.compare(b.size);
    }
}

// Signed input wraps to the cell's width and unsigned input is clamped: "300" in one byte becomes
// 44 (2C) when signed and 255 (FF) when not. On the early returns the typed text stays and the hex
// text is empty.
NormalisedValue NormaliseDictValue(const std::string& text, int size, bool isSigned) {
    NormalisedValue out{text, ""};
    if (text.empty()) return out;
    const bool minus = text.find('-') != std::string::npos;
    if (minus && text.size() < 2) return out;
    // Text that holds no number stays as typed (and is refused by a write), never shown as 0.
    const size_t digit = text[0] == '-' ? 1 : 0;
    if (digit >= text.size() || !std::isdigit(static_cast<unsigned char>(text[digit]))) return out;
    // An unsigned decimal that wraps to 32 bits, as the user's digits give it.
    const uint32_t parsed = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
    const int n = size == 1 || size == 2 || size == 4 ? size : 4;
    // Size 0 is handled as an unsigned 32-bit value.
    if (size == 0) isSigned = false;
    uint32_t shown = 0;
    if (isSigned) {
        long value = 0;
        if (n == 1)
            value = static_cast<int8_t>(parsed & 0xFF);
        else if (n == 2)
            value = static_cast<int16_t>(parsed & 0xFFFF);
        else
            value = static_cast<int32_t>(parsed);
        out.decimal = strprintf("%ld", value);
        shown = static_cast<uint32_t>(value);
    } else if (minus) {
        out.decimal = "0";
        out.hex = "0";
        return out;
    } else {
        const int bytes = size == 0 ? 4 : size;
        // Four bytes need their own case, as shifting a 32-bit value by 32 is undefined.
        const uint32_t limit = bytes < 4 ? (1u << (8 * bytes)) - 1 : 0xFFFFFFFFu;
        shown = parsed > limit ? limit : parsed;
        // The typed digits are replaced only when clamped, so "007" stays as it is.
        if (shown != parsed) out.decimal = strprintf("%lu", static_cast<unsigned long>(shown));
    }
    out.hex = strprintf("%X", shown);
    const size_t digits = 2 * static_cast<size_t>(n);
    // Cuts off the sign extension: -1 in two bytes prints as FFFFFFFF and is shortened to FFFF.
    if (out.hex.size() > digits) out.hex = out.hex.substr(out.hex.size() - digits);
    return out;
}

// The result is always unsigned, so "FFFF" gives "65535"; text without hex digits gives "0".
std::string DictHexToDecimal(const std::string& hex) {
    return strprintf("%lu", static_cast<unsigned long>(static_cast<uint32_t>(std::strtoul(hex.c_str(), nullptr, 16))));
}

std::optional<uint32_t> ParseDictWriteValue(const std::string& text) {
    size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    size_t end = text.size();
    while (end > at && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    const std::string body = text.substr(at, end - at);
    if (body.empty()) return std::nullopt;
    char* stop = nullptr;
    // The conversions set errno on overflow but never clear it, so an old value would refuse good
    // input.
    errno = 0;
    // Negative input is returned as its 32-bit two's complement, -1 as 0xFFFFFFFF. Accepted values
    // run from -2147483648 to 4294967295.
    if (body[0] == '-') {
        const long long value = std::strtoll(body.c_str(), &stop, 10);
        if (*stop != '\0' || errno != 0 || body.size() < 2 || value < INT32_MIN) return std::nullopt;
        return static_cast<uint32_t>(static_cast<int32_t>(value));
    }
    // Refuses a leading plus sign, which strtoull would accept.
    if (!std::isdigit(static_cast<unsigned char>(body[0]))) return std::nullopt;
    const unsigned long long value = std::strtoull(body.c_str(), &stop, 10);
    // Leftover characters refuse the text: "0x10" stops at the x.
    if (*stop != '\0' || errno != 0 || value > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(value);
}
