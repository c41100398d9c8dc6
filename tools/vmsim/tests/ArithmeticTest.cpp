// Arithmetic, logic, shifts and conversions of the VM contract, each computed by an assembled image
// and stored into a global of the result type.
#include <cmath>
#include <limits>

#include "VmTestSupport.h"

using namespace vmtest;

namespace {

// One int64_t serves every integer type. ULINT and LWORD values above its range are given by their
// bit pattern, so -1 stands for 2^64 - 1.
struct IntCase {
    const char* type;               // of the result variable
    std::vector<std::string> code;  // leaves one value of `type` on the stack
    int64_t expected;
};

// REAL results are compared after widening to double, so an expected value that a float cannot
// hold must be rounded first, as in static_cast<double>(0.1f).
struct RealCase {
    const char* type;
    std::vector<std::string> code;
    double expected;  // NaN: expect NaN
};

std::string Body(const std::vector<std::string>& code, const char* type) {
    std::string body;
    for (const auto& line : code) body += line + "\n";
    // Offset 8 must match the one given to Var("r", ...) in both helpers, or a case would read
    // another place than it wrote.
    return body + platform::strprintf("POP(%s) [global+8]\n", type);
}

// Builds and runs one image per case, so that no case depends on globals or stack entries left by
// another.
void RunIntCases(const std::vector<IntCase>& cases) {
    for (const IntCase& c : cases) {
        Loaded image(MainProgram(Body(c.code, c.type)), Dbi().Program("MAIN", 1, 0).Var("r", c.type, 8));
        if (!image.ok()) continue;
        // A failed ASSERT leaves only this helper: the remaining cases are dropped, and the
        // calling test goes on after the call.
        ASSERT_TRUE(image.runner.Start());
        EXPECT_TRUE(image.runner.RunCycles(1)) << image.runner.FaultText();
        // The cases share one loop, so the message has to name the failing one, as in "INT |
        // PUSH(INT) 5 | NEG(INT)".
        std::string what = c.type;
        for (const auto& line : c.code) what += " | " + line;
        if (std::string(c.type) == "ULINT" || std::string(c.type) == "LWORD") {
            EXPECT_EQ(image.runner.GetUnsigned("r"), static_cast<uint64_t>(c.expected)) << what;
        } else {
            EXPECT_EQ(image.runner.GetInteger("r"), c.expected) << what;
        }
        // The final POP must take the last entry. A depth above 0 means that an instruction
        // consumed too few operands or left too many results.
        EXPECT_EQ(image.runner.Machine().LastEvaluationDepth(), 0u) << what;
    }
}

void RunRealCases(const std::vector<RealCase>& cases) {
    for (const RealCase& c : cases) {
        Loaded image(MainProgram(Body(c.code, c.type)), Dbi().Program("MAIN", 1, 0).Var("r", c.type, 8));
        if (!image.ok()) continue;
        ASSERT_TRUE(image.runner.Start());
        EXPECT_TRUE(image.runner.RunCycles(1)) << image.runner.FaultText();
        std::string what = c.type;
        for (const auto& line : c.code) what += " | " + line;
        const double got = image.runner.GetReal("r");
        // NaN is unequal even to itself, so EXPECT_EQ could never pass.
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(got)) << what << " gave " << got;
        } else {
            // Compared without tolerance, so a last-bit difference in rounding fails the case.
            EXPECT_EQ(got, c.expected) << what;
        }
    }
}

}  // namespace

// A result is cut to the type's width and then read by its sign: BYTE 200 + 100 = 300 leaves 44,
// DINT 2147483647 * 2 = 4294967294 reads as -2, and INT -32768 / -1 = 32768 wraps back to -32768.
// A negative PUSH to an unsigned type gives the wrapped pattern, so UDINT -1 is 4294967295 and
// half of it 2147483647.
TEST(VmArithmetic, IntegerResultsWrapToTheirType) {
    // MULDIV needs an intermediate wider than the type: 2000000000 * 3 / 4 passes through
    // 6000000000, and the ULINT case through more than 64 bits. A negative POW exponent gives the
    // truncated reciprocal, so only the bases 1 and -1 keep a nonzero result. POWR rounds 10^1.5 =
    // 31.62 to 32. The ULINT root of 2^64 - 1 must be 4294967295; taken through a double, the
    // operand would round to 2^64 and the root to 4294967296.
    RunIntCases({
        {"INT", {"PUSH(INT) 32767", "PUSH(INT) 1", "ADD(INT)"}, -32768},
        {"SINT", {"PUSH(SINT) 127", "PUSH(SINT) 1", "ADD(SINT)"}, -128},
        {"USINT", {"PUSH(USINT) 255", "PUSH(USINT) 1", "ADD(USINT)"}, 0},
        {"BYTE", {"PUSH(BYTE) 200", "PUSH(BYTE) 100", "ADD(BYTE)"}, 44},
        {"UINT", {"PUSH(UINT) 0", "PUSH(UINT) 1", "SUB(UINT)"}, 65535},
        {"DINT", {"PUSH(DINT) 65536", "PUSH(DINT) 65536", "MUL(DINT)"}, 0},
        {"DINT", {"PUSH(DINT) 2147483647", "PUSH(DINT) 2", "MUL(DINT)"}, -2},
        {"LINT", {"PUSH(LINT) 9223372036854775807", "PUSH(LINT) 1", "ADD(LINT)"}, std::numeric_limits<int64_t>::min()},
        {"ULINT", {"PUSH(ULINT) 0", "PUSH(ULINT) 1", "SUB(ULINT)"}, -1},
        {"LINT", {"PUSH(LINT) -5", "PUSH(LINT) 3", "MUL(LINT)"}, -15},
        // Division truncates toward zero, the remainder has the sign of the dividend.
        {"INT", {"PUSH(INT) -7", "PUSH(INT) 2", "DIV(INT)"}, -3},
        {"INT", {"PUSH(INT) -7", "PUSH(INT) 2", "MOD(INT)"}, -1},
        {"DINT", {"PUSH(DINT) 7", "PUSH(DINT) -2", "MOD(DINT)"}, 1},
        {"INT", {"PUSH(INT) -32768", "PUSH(INT) -1", "DIV(INT)"}, -32768},
        {"LINT",
         {"PUSH(LINT) -9223372036854775807", "PUSH(LINT) 1", "SUB(LINT)", "PUSH(LINT) -1", "DIV(LINT)"},
         std::numeric_limits<int64_t>::min()},
        {"UDINT", {"PUSH(UDINT) -1", "PUSH(UDINT) 2", "DIV(UDINT)"}, 2147483647},
        {"USINT", {"PUSH(USINT) 250", "PUSH(USINT) 7", "MOD(USINT)"}, 5},
        // MULDIV: the product does not wrap before the division.
        {"DINT", {"PUSH(DINT) 2000000000", "PUSH(DINT) 3", "PUSH(DINT) 4", "MULDIV(DINT)"}, 1500000000},
        {"INT", {"PUSH(INT) 30000", "PUSH(INT) -30000", "PUSH(INT) 30000", "MULDIV(INT)"}, -30000},
        {"ULINT", {"PUSH(ULINT) -1", "PUSH(ULINT) 4", "PUSH(ULINT) 8", "MULDIV(ULINT)"}, INT64_MAX},
        {"INT", {"PUSH(INT) 300", "PUSH(INT) 300", "PUSH(INT) 1", "MULDIV(INT)"}, 24464},  // 90000 wraps after
        // POW with an INT exponent.
        {"INT", {"PUSH(INT) 2", "PUSH(INT) 10", "POW(INT)"}, 1024},
        {"INT", {"PUSH(INT) 2", "PUSH(INT) 16", "POW(INT)"}, 0},
        {"DINT", {"PUSH(DINT) -3", "PUSH(INT) 3", "POW(DINT)"}, -27},
        {"DINT", {"PUSH(DINT) 2", "PUSH(INT) -1", "POW(DINT)"}, 0},
        {"DINT", {"PUSH(DINT) -1", "PUSH(INT) -3", "POW(DINT)"}, -1},
        {"DINT", {"PUSH(DINT) -1", "PUSH(INT) -2", "POW(DINT)"}, 1},
        {"DINT", {"PUSH(DINT) 1", "PUSH(INT) -5", "POW(DINT)"}, 1},
        {"DINT", {"PUSH(DINT) 7", "PUSH(INT) 0", "POW(DINT)"}, 1},
        {"DINT", {"PUSH(DINT) 0", "PUSH(INT) -1", "POW(DINT)"}, 0},  // no division by zero
        {"INT", {"PUSH(INT) 0", "PUSH(INT) -2", "POW(INT)"}, 0},
        // POWR: a REAL exponent, the result rounded as TO_ does.
        {"DINT", {"PUSH(DINT) 10", "PUSH(REAL) 1.5", "POWR(DINT)"}, 32},
        {"DINT", {"PUSH(DINT) 2", "PUSH(REAL) 0.5", "POWR(DINT)"}, 1},
        {"SINT", {"PUSH(SINT) 2", "PUSH(REAL) 8.0", "POWR(SINT)"}, 0},
        // NEG and ABS wrap; SQRT truncates, 0 below zero.
        {"SINT", {"PUSH(SINT) -128", "NEG(SINT)"}, -128},
        {"INT", {"PUSH(INT) 5", "NEG(INT)"}, -5},
        {"INT", {"PUSH(INT) -32768", "ABS(INT)"}, -32768},
        {"DINT", {"PUSH(DINT) -5", "ABS(DINT)"}, 5},
        {"UINT", {"PUSH(UINT) 65535", "ABS(UINT)"}, 65535},
        {"DINT", {"PUSH(DINT) 17", "SQRT(DINT)"}, 4},
        {"DINT", {"PUSH(DINT) -4", "SQRT(DINT)"}, 0},
        {"ULINT", {"PUSH(ULINT) -1", "SQRT(ULINT)"}, 4294967295},
        {"LINT", {"PUSH(LINT) 9223372036854775807", "SQRT(LINT)"}, 3037000499},
    });
}

// SHL drops bits past the width: WORD 32769 is 0x8001 and gives 2. SHR fills with zeros even for
// signed types: INT -2 is 0xFFFE and becomes 0x7FFF = 32767. A count equal to the width, or a
// negative one, must give 0; a plain C++ shift by a negative count or by the full width of its
// operand is undefined.
TEST(VmArithmetic, BitwiseAndShifts) {
    // Rotations lose no bit: BYTE 129 is 1000 0001, so ROL by 1 gives 0000 0011 = 3 and ROR by 1
    // gives 1100 0000 = 192. Count 9 acts as 1, 8 as 0, and -1 as 7, which equals one step the
    // other way. UINT -1 is 65535, so its MIN with 1 is 1, where INT gives -1.
    RunIntCases({
        {"WORD", {"PUSH(WORD) 61680", "PUSH(WORD) 65280", "AND(WORD)"}, 61440},
        {"WORD", {"PUSH(WORD) 61680", "PUSH(WORD) 3855", "OR(WORD)"}, 65535},
        {"BYTE", {"PUSH(BYTE) 255", "PUSH(BYTE) 15", "XOR(BYTE)"}, 240},
        {"WORD", {"PUSH(WORD) 0", "NOT(WORD)"}, 65535},
        {"INT", {"PUSH(INT) 0", "NOT(INT)"}, -1},
        {"BOOL", {"PUSH(BOOL) 1", "NOT(BOOL)"}, 0},
        {"BOOL", {"PUSH(BOOL) 0", "NOT(BOOL)"}, 1},
        {"BOOL", {"PUSH(BOOL) 1", "PUSH(BOOL) 0", "OR(BOOL)"}, 1},
        {"BOOL", {"PUSH(BOOL) 1", "PUSH(BOOL) 1", "XOR(BOOL)"}, 0},
        // Shifts work on the type's width; SHR is logical for every type.
        {"WORD", {"PUSH(WORD) 32769", "PUSH(INT) 1", "SHL(WORD)"}, 2},
        {"INT", {"PUSH(INT) -2", "PUSH(INT) 1", "SHR(INT)"}, 32767},
        {"SINT", {"PUSH(SINT) 64", "PUSH(INT) 1", "SHL(SINT)"}, -128},
        {"DWORD", {"PUSH(DWORD) 1", "PUSH(INT) 31", "SHL(DWORD)"}, 2147483648},
        {"DWORD", {"PUSH(DWORD) 1", "PUSH(INT) 32", "SHL(DWORD)"}, 0},
        {"WORD", {"PUSH(WORD) 65535", "PUSH(INT) 16", "SHR(WORD)"}, 0},
        {"WORD", {"PUSH(WORD) 65535", "PUSH(INT) -1", "SHL(WORD)"}, 0},
        {"LWORD", {"PUSH(LWORD) 1", "PUSH(INT) 63", "SHL(LWORD)"}, std::numeric_limits<int64_t>::min()},
        // Rotations go modulo the width.
        {"BYTE", {"PUSH(BYTE) 129", "PUSH(INT) 1", "ROL(BYTE)"}, 3},
        {"BYTE", {"PUSH(BYTE) 129", "PUSH(INT) 1", "ROR(BYTE)"}, 192},
        {"BYTE", {"PUSH(BYTE) 129", "PUSH(INT) 9", "ROL(BYTE)"}, 3},
        {"BYTE", {"PUSH(BYTE) 129", "PUSH(INT) -1", "ROL(BYTE)"}, 192},
        {"BYTE", {"PUSH(BYTE) 129", "PUSH(INT) 8", "ROR(BYTE)"}, 129},
        {"SINT", {"PUSH(SINT) -127", "PUSH(INT) 1", "ROL(SINT)"}, 3},
        {"LWORD", {"PUSH(LWORD) 1", "PUSH(INT) 1", "ROR(LWORD)"}, std::numeric_limits<int64_t>::min()},
        // MIN and MAX compare as the type's kind says.
        {"INT", {"PUSH(INT) -1", "PUSH(INT) 1", "MIN(INT)"}, -1},
        {"UINT", {"PUSH(UINT) -1", "PUSH(UINT) 1", "MIN(UINT)"}, 1},
        {"DINT", {"PUSH(DINT) -100", "PUSH(DINT) 3", "MAX(DINT)"}, 3},
        {"BYTE", {"PUSH(BYTE) 200", "PUSH(BYTE) 100", "MAX(BYTE)"}, 200},
    });
}

// Integers are extended by the source's sign and then cut: SINT -1 becomes UINT 65535, USINT 255
// stays 255 as a DINT, and DINT 70000 leaves 4464 in an INT. TO_BOOL tests for nonzero instead of
// cutting: 256 has a zero low byte and still gives 1, as does 0.5.
TEST(VmArithmetic, Conversions) {
    // Reals reach narrow types through 64 bits, so a value beyond the type wraps instead of
    // stopping at its limit: 40000.0 to INT gives 40000 - 65536 = -25536, and 300.0 to USINT gives
    // 44. The NaN case is made by dividing 0 by 0.
    RunIntCases({
        {"INT", {"PUSH(DINT) 70000", "TO_INT(DINT)"}, 4464},
        {"UINT", {"PUSH(SINT) -1", "TO_UINT(SINT)"}, 65535},
        {"DINT", {"PUSH(USINT) 255", "TO_DINT(USINT)"}, 255},
        {"LINT", {"PUSH(DINT) -2", "TO_LINT(DINT)"}, -2},
        {"SINT", {"PUSH(WORD) 65535", "TO_SINT(WORD)"}, -1},
        {"BOOL", {"PUSH(INT) 256", "TO_BOOL(INT)"}, 1},
        {"BOOL", {"PUSH(INT) 0", "TO_BOOL(INT)"}, 0},
        {"BOOL", {"PUSH(REAL) 0.5", "TO_BOOL(REAL)"}, 1},
        {"INT", {"PUSH(BOOL) 1", "TO_INT(BOOL)"}, 1},
        // REAL to integer: nearest, halves away from zero; NaN 0; saturated to 64 bits, then cut.
        {"DINT", {"PUSH(REAL) 2.5", "TO_DINT(REAL)"}, 3},
        {"DINT", {"PUSH(REAL) -2.5", "TO_DINT(REAL)"}, -3},
        {"DINT", {"PUSH(REAL) 2.4999", "TO_DINT(REAL)"}, 2},
        {"DINT", {"PUSH(LREAL) -0.5", "TO_DINT(LREAL)"}, -1},
        {"DINT", {"PUSH(REAL) 0", "PUSH(REAL) 0", "DIV(REAL)", "TO_DINT(REAL)"}, 0},
        {"LINT", {"PUSH(LREAL) 1.0e30", "TO_LINT(LREAL)"}, std::numeric_limits<int64_t>::max()},
        {"LINT", {"PUSH(LREAL) -1.0e30", "TO_LINT(LREAL)"}, std::numeric_limits<int64_t>::min()},
        {"INT", {"PUSH(LREAL) 1.0e30", "TO_INT(LREAL)"}, -1},  // 2^63 - 1 cut to 16 bits
        {"INT", {"PUSH(REAL) 40000.0", "TO_INT(REAL)"}, -25536},
        // To unsigned types the saturation is that of 64 unsigned bits, then the cut; negative values
        // are taken as signed 64-bit numbers and cut.
        {"UDINT", {"PUSH(LREAL) 1.0e30", "TO_UDINT(LREAL)"}, 4294967295},
        {"ULINT", {"PUSH(LREAL) 1.0e30", "TO_ULINT(LREAL)"}, -1},
        {"UDINT", {"PUSH(REAL) 3000000000.0", "TO_UDINT(REAL)"}, 3000000000},
        {"UINT", {"PUSH(REAL) -1.0", "TO_UINT(REAL)"}, 65535},
        {"USINT", {"PUSH(REAL) 300.0", "TO_USINT(REAL)"}, 44},
    });
    // A REAL has 24 significant bits, so 16777217 = 2^24 + 1 is a tie that goes to the even
    // 16777216, and 4294967295 rounds up to 2^32. An LREAL holds every DINT exactly.
    RunRealCases({
        {"REAL", {"PUSH(DINT) 16777217", "TO_REAL(DINT)"}, 16777216.0},
        {"LREAL", {"PUSH(DINT) -16777217", "TO_LREAL(DINT)"}, -16777217.0},
        {"REAL", {"PUSH(UDINT) -1", "TO_REAL(UDINT)"}, 4294967296.0},
        {"REAL", {"PUSH(LREAL) 0.1", "TO_REAL(LREAL)"}, static_cast<double>(0.1f)},
        {"LREAL", {"PUSH(REAL) 0.1", "TO_LREAL(REAL)"}, static_cast<double>(0.1f)},
        {"REAL", {"PUSH(BOOL) 1", "TO_REAL(BOOL)"}, 1.0},
    });
}

// Division by zero and the root of a negative number yield infinity or NaN without a fault, as
// RunCycles must still return true. REAL results are rounded to 32 bits: 3.0e38 * 10 would fit an
// LREAL but is infinite as a REAL. MOD keeps the dividend's sign, so -5.5 and 2 give -1.5.
TEST(VmArithmetic, RealFollowsIeee) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    RunRealCases({
        {"REAL", {"PUSH(REAL) 0.1", "PUSH(REAL) 0.2", "ADD(REAL)"}, static_cast<double>(0.1f + 0.2f)},
        {"LREAL", {"PUSH(LREAL) 0.1", "PUSH(LREAL) 0.2", "ADD(LREAL)"}, 0.1 + 0.2},
        {"REAL", {"PUSH(REAL) 1.5e-07", "PUSH(REAL) 2", "MUL(REAL)"}, static_cast<double>(1.5e-07f * 2.0f)},
        {"REAL", {"PUSH(REAL) 7", "PUSH(REAL) -2", "DIV(REAL)"}, -3.5},
        {"REAL", {"PUSH(REAL) 1", "PUSH(REAL) 0", "DIV(REAL)"}, inf},
        {"LREAL", {"PUSH(LREAL) -1", "PUSH(LREAL) 0", "DIV(LREAL)"}, -inf},
        {"REAL", {"PUSH(REAL) 0", "PUSH(REAL) 0", "DIV(REAL)"}, nan},
        {"LREAL", {"PUSH(LREAL) 1.0e300", "PUSH(LREAL) 1.0e10", "MUL(LREAL)"}, inf},
        {"REAL", {"PUSH(REAL) 3.0e38", "PUSH(REAL) 10", "MUL(REAL)"}, inf},
        {"REAL", {"PUSH(REAL) 5.5", "PUSH(REAL) 2", "MOD(REAL)"}, 1.5},
        {"LREAL", {"PUSH(LREAL) -5.5", "PUSH(LREAL) 2", "MOD(LREAL)"}, -1.5},
        {"REAL", {"PUSH(REAL) 2", "NEG(REAL)"}, -2.0},
        {"LREAL", {"PUSH(LREAL) -2.25", "ABS(LREAL)"}, 2.25},
        {"REAL", {"PUSH(REAL) 2.25", "SQRT(REAL)"}, 1.5},
        {"REAL", {"PUSH(REAL) -1", "SQRT(REAL)"}, nan},
        {"REAL", {"PUSH(REAL) 2", "PUSH(INT) 10", "POW(REAL)"}, 1024.0},
        {"LREAL", {"PUSH(LREAL) 2", "PUSH(INT) -2", "POW(LREAL)"}, 0.25},
        {"LREAL", {"PUSH(LREAL) 2", "PUSH(REAL) 0.5", "POWR(LREAL)"}, std::pow(2.0, 0.5)},
        {"REAL", {"PUSH(REAL) -1.5", "PUSH(REAL) 2", "MIN(REAL)"}, -1.5},
        {"LREAL", {"PUSH(LREAL) -1.5", "PUSH(LREAL) 2", "MAX(LREAL)"}, 2.0},
    });
}
