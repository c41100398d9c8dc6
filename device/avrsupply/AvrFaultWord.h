#pragma once
// The AVR's retentive faults and warnings as the fault settings page shows them: the three option
// lists of "Extra\AlarmSettings", the rows of the description's ERRORLIST that carry a setup cell, and
// the three 3-bit fields of a fault's setup word (bits 9-31 belong to the device).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

class CXmlNode;

namespace avrfault {

enum Field : int { kRetRestore = 0, kReactionType = 1, kDynEnable = 2, kFieldCount = 3 };
// The list elements under "Extra\AlarmSettings", by field.
inline constexpr const char* kListElement[kFieldCount] = {"FaultRetRestore", "FaultReactionType", "FaultDynEnable"};
inline constexpr uint32_t kFieldMask = 7;
inline constexpr int FieldShift(int field) { return 3 * field; }

struct OptionList {
    std::string title;
    std::map<uint32_t, std::string> texts;  // value -> text
    // In document order; a value that does not fit the field's 3 bits is not kept.
    std::vector<std::pair<uint32_t, std::string>> ordered;
    // The value of a text: the first option in document order with that text.
    std::optional<uint32_t> ValueOf(const std::string& text) const;
    // Options the page lets the user choose from (a list of fewer is shown as fixed text).
    bool Choosable() const { return ordered.size() >= 2; }
    std::string FirstText() const { return ordered.empty() ? std::string() : ordered.front().second; }
};

struct OptionLists {
    OptionList lists[kFieldCount];
    int dropped = 0;  // options dropped because their value exceeds 7
};
// The lists of the "AlarmSettings" element (null: all three empty).
OptionLists LoadOptionLists(const CXmlNode* alarmSettings);

struct FaultRow {
    std::string setupCell;
    std::string title;
    std::string type;  // "Fault" or "Warning"
};
// The rows of an ERRORLIST: the "Retentive" group of "Faults" and "Warnings", each `ERROR` with a
// setup cell and its nested `ERROR`s (always "Fault"), one row per setup cell.
std::vector<FaultRow> LoadFaultRows(const CXmlNode* errorList);

inline uint32_t FieldValue(uint32_t word, int field) { return (word >> FieldShift(field)) & kFieldMask; }
inline uint32_t WithField(uint32_t word, int field, uint32_t value) {
    return (word & ~(kFieldMask << FieldShift(field))) | ((value & kFieldMask) << FieldShift(field));
}
// The word with each choosable field set from its text; a text that names no option leaves the field.
uint32_t ApplyTexts(uint32_t word, const OptionLists& lists, const std::string (&texts)[kFieldCount]);

}  // namespace avrfault
