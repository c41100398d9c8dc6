#pragma once
// Integer operands as the assembly text writes them, and the ranges they must fit.
#include <cstdint>
#include <string>
#include <string_view>

// Sign and magnitude of an integer as written, so that a value that only wraps into 64 bits is told
// apart from the value it wraps to.
struct AsmInteger {
    uint64_t magnitude;
    bool negative;  // never set for 0
    bool overflow;  // more than 64 bits of magnitude

    static AsmInteger Of(int64_t value);
    // The value cut to 64 bits.
    uint64_t Bits() const { return negative ? 0 - magnitude : magnitude; }
    // Decimal, as written; empty when it overflows.
    std::string Text() const;
};

// What a data type of the assembly text holds: its width and whether the integers are signed. Unsigned
// and bit-string types also take the negative two's-complement spelling of their values, since the
// compiler writes the initial values of these types as signed 32-bit numbers. A BOOL operand is a byte
// of which the machine takes bit 0, so it takes the values of a byte.
struct AsmTypeRange {
    int width = 0;  // 0: not an integer type (REAL, LREAL, or unknown)
    bool isSigned = false;
};

// The range of an elementary type whose size in bits the target description gives (DATAFORMAT\DATATYPE,
// the sizes the compiler lays its variables out with); signedness is the type's own by its name. A
// size of 0 or less (not described) means no range.
AsmTypeRange AsmTypeRangeOf(std::string_view typeName, int describedBits);
// Whether the value is one of the type's values (in either spelling for unsigned types).
bool AsmFitsType(const AsmInteger& value, const AsmTypeRange& type);
// Whether a 32-bit operand field holds the value: -2^31 .. 2^32 - 1.
bool AsmFits32(const AsmInteger& value);
// Whether a signed 32-bit field holds it: -2^31 .. 2^31 - 1.
bool AsmFitsInt32(const AsmInteger& value);
// Whether a value of the type survives a 32-bit field that the machine sign-extends and then cuts to
// the type again (CASE values and array bounds).
bool AsmSurvives32(const AsmInteger& value, const AsmTypeRange& type);
