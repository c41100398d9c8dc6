#pragma once
// What the object dictionary browser computes: one list row per dictionary item, the row order of
// each column, and the normalised decimal and hexadecimal texts of a numeric value being typed.
#include <cstdint>
#include <optional>
#include <string>

struct DictListRow {
    std::string name;
    std::string descr;
    std::string title;
    std::string access;  // "rw", "ro", "wo" or empty
    std::string size;    // "-2" for a signed 2-byte object
    uint32_t canIndex = 0;
    uint16_t canSubIndex = 0;
    uint16_t modbusAddress = 0;

    // "6040.00"
    std::string CanAddressText() const;
    // Up to 4 bytes, or signed: a value, not a domain.
    bool IsNumeric() const;
    int ByteCount() const;  // the size without its sign
    bool IsSigned() const { return !size.empty() && size[0] == '-'; }
};

// The row of an item element of the dictionary list; none for a debug item outside the debug mode
// and for an item without a name.
std::optional<DictListRow> DictionaryRowFromXml(const std::string& itemXml, bool debugMode);

// Columns of the list.
enum DictColumn : int { kColModbus, kColCanIndex, kColCanSub, kColAccess, kColName, kColDescr, kColSize };
// Negative, zero or positive as `a` goes before, with or after `b` in ascending order of the column.
int CompareDictRows(const DictListRow& a, const DictListRow& b, int column);

struct NormalisedValue {
    std::string decimal;
    std::string hex;
};
// The texts of the value and hex edits after a change of the value edit; `size` 0 means 4 bytes unsigned.
NormalisedValue NormaliseDictValue(const std::string& text, int size, bool isSigned);
// The hex edit's text as the decimal text the normaliser takes.
std::string DictHexToDecimal(const std::string& hex);
// The value to write: a decimal number (signed objects may be negative, wrapping to their bytes);
// none for an empty or non-numeric text.
std::optional<uint32_t> ParseDictWriteValue(const std::string& text);
