#include "assembler/AsmInteger.h"

namespace {

// The value as the machine keeps a value of the type: cut to its width, sign- or zero-extended.
uint64_t Normalize(uint64_t bits, const AsmTypeRange& type) {
    if (type.width >= 64) return bits;
    const uint64_t mask = (uint64_t{1} << type.width) - 1;
    bits &= mask;
    if (type.isSigned && ((bits >> (type.width - 1)) & 1)) bits |= ~mask;
    return bits;
}

}  // namespace

AsmInteger AsmInteger::Of(int64_t value) {
    const bool negative = value < 0;
    const uint64_t bits = static_cast<uint64_t>(value);
    return AsmInteger{negative ? 0 - bits : bits, negative, false};
}

std::string AsmInteger::Text() const {
    if (overflow) return std::string();
    return (negative ? "-" : "") + std::to_string(magnitude);
}

AsmTypeRange AsmTypeRangeOf(std::string_view typeName) {
    struct Entry {
        std::string_view name;
        AsmTypeRange range;
    };
    static const Entry entries[] = {
        {"BOOL", {8, false}},   {"SINT", {8, true}},    {"USINT", {8, false}}, {"BYTE", {8, false}},
        {"INT", {16, true}},    {"UINT", {16, false}},  {"WORD", {16, false}}, {"DINT", {32, true}},
        {"UDINT", {32, false}}, {"DWORD", {32, false}}, {"LINT", {64, true}},  {"ULINT", {64, false}},
        {"LWORD", {64, false}},
    };
    for (const Entry& entry : entries) {
        if (entry.name == typeName) return entry.range;
    }
    return AsmTypeRange{};
}

bool AsmFitsType(const AsmInteger& value, const AsmTypeRange& type) {
    if (value.overflow || type.width <= 0) return false;
    const uint64_t half = uint64_t{1} << (type.width - 1);  // 2^(width-1)
    if (value.negative) return value.magnitude <= half;
    if (type.isSigned) return value.magnitude <= half - 1;
    return type.width >= 64 || value.magnitude <= (uint64_t{1} << type.width) - 1;
}

bool AsmFits32(const AsmInteger& value) {
    if (value.overflow) return false;
    return value.negative ? value.magnitude <= (uint64_t{1} << 31) : value.magnitude <= UINT32_MAX;
}

bool AsmFitsInt32(const AsmInteger& value) {
    if (value.overflow) return false;
    return value.magnitude <= (uint64_t{1} << 31) - (value.negative ? 0 : 1);
}

bool AsmSurvives32(const AsmInteger& value, const AsmTypeRange& type) {
    if (type.width <= 0) return AsmFitsInt32(value);
    if (!AsmFitsType(value, type)) return false;
    const uint64_t bits = value.Bits();
    const auto field = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(bits))));
    return Normalize(field, type) == Normalize(bits, type);
}
