/*
 * Decides whether a written integer fits the type or the 32-bit field meant to hold it. Values are
 * compared as magnitude and sign, so everything from -2^63 to 2^64-1 is handled without signed
 * overflow. A value flagged as overflowed fails every check.
 */
#include "assembler/AsmInteger.h"

namespace {

// The value as the machine keeps a value of the type: cut to its width, sign- or zero-extended.
uint64_t Normalize(uint64_t bits, const AsmTypeRange& type) {
    // Shifting a 64-bit value by 64 is undefined, so full width returns early.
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
    // Negating as unsigned also works for the smallest int64_t, whose magnitude 2^63 has no
    // positive int64_t.
    return AsmInteger{negative ? 0 - bits : bits, negative, false};
}

std::string AsmInteger::Text() const {
    if (overflow) return std::string();
    return (negative ? "-" : "") + std::to_string(magnitude);
}

AsmTypeRange AsmTypeRangeOf(std::string_view typeName, int describedBits) {
    static const std::string_view kSigned[] = {"SINT", "INT", "DINT", "LINT"};
    static const std::string_view kUnsigned[] = {"USINT", "UINT", "UDINT", "ULINT", "BYTE", "WORD", "DWORD", "LWORD"};
    // Width 0 is the mark for "no known range".
    if (describedBits <= 0 || describedBits > 64) return AsmTypeRange{};
    // A BOOL is a byte of which the machine takes bit 0.
    if (typeName == "BOOL") return AsmTypeRange{8, false};
    for (std::string_view name : kSigned)
        if (name == typeName) return AsmTypeRange{describedBits, true};
    for (std::string_view name : kUnsigned)
        if (name == typeName) return AsmTypeRange{describedBits, false};
    return AsmTypeRange{};
}

bool AsmFitsType(const AsmInteger& value, const AsmTypeRange& type) {
    if (value.overflow || type.width <= 0) return false;
    const uint64_t half = uint64_t{1} << (type.width - 1);  // 2^(width-1)
    // Negative values are accepted for unsigned types too, down to the signed minimum: an 8-bit
    // BYTE takes -128 to 255.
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
    // The negative side reaches one further: 2147483648 is allowed only with a minus sign.
    return value.magnitude <= (uint64_t{1} << 31) - (value.negative ? 0 : 1);
}

bool AsmSurvives32(const AsmInteger& value, const AsmTypeRange& type) {
    if (type.width <= 0) return AsmFitsInt32(value);
    if (!AsmFitsType(value, type)) return false;
    const uint64_t bits = value.Bits();
    // Imitates the field: cut to 32 bits, then sign-extended. 4294967295 becomes -1, which is the
    // same value in a 32-bit UDINT but a different one in a 64-bit ULINT, so only the UDINT
    // passes.
    const auto field = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(bits))));
    return Normalize(field, type) == Normalize(bits, type);
}
