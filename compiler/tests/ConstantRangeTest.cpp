// Integer constants against the type they take: a program either compiles and assembles, or is
// refused at the constant's own line and column; never compiled and then refused by the assembler.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>

#include "ExecSupport.h"

namespace {

// "@" marks where the diagnostic must point; it is removed before compiling.
struct RangeCase {
    const char* name;
    const char* decl;    // more declarations of MAIN
    const char* body;    // statements of MAIN
    const char* unused;  // statements of a function that nothing calls
    const char* value;   // expected out-of-range value, nullptr when the program builds
    const char* type;
    const char* outside = "";  // declarations before MAIN: globals, blocks
};

// Test names carry the case's name, not the bytes of the case.
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

const char* const kTemplate = R"(FUNCTION FS : SINT
VAR_INPUT a : SINT; END_VAR
  FS := a;
END_FUNCTION
FUNCTION FI : INT
VAR_INPUT a : INT; END_VAR
  FI := a;
END_FUNCTION
FUNCTION FD : DWORD
VAR_INPUT a : DWORD; END_VAR
  FD := a;
END_FUNCTION
FUNCTION FR : REAL
VAR_INPUT a : REAL; END_VAR
  FR := a;
END_FUNCTION
FUNCTION NEVERCALLED : INT
VAR_INPUT a : INT; END_VAR
VAR s : SINT; r : REAL; END_VAR
$UNUSED
  NEVERCALLED := a;
END_FUNCTION
$OUTSIDE
PROGRAM MAIN
VAR s : SINT; i : INT; d : DINT; us : USINT; ui : UINT; by : BYTE; w : WORD; dw : DWORD; r : REAL; lr : LREAL; END_VAR
$DECL
$BODY
END_PROGRAM
)";

const RangeCase kRangeCases[] = {
    // Assignments, per type and spelling.
    {"sint-max", "", "s := 127; s := -128;", "", nullptr, nullptr},
    {"sint-over", "", "s := @128;", "", "128", "SINT"},
    {"sint-under", "", "s := @-129;", "", "-129", "SINT"},
    {"sint-hex", "", "s := 16#7F;", "", nullptr, nullptr},
    {"sint-hex-over", "", "s := @16#80;", "", "128", "SINT"},
    {"int-limits", "", "i := 32767; i := -32768;", "", nullptr, nullptr},
    {"int-over", "", "i := @32768;", "", "32768", "INT"},
    {"int-under", "", "i := @-32769;", "", "-32769", "INT"},
    {"dint-limits", "", "d := 2147483647; d := -2147483648;", "", nullptr, nullptr},
    {"dint-over", "", "d := @2147483648;", "", "2147483648", "DINT"},
    {"usint-max", "", "us := 255;", "", nullptr, nullptr},
    {"usint-over", "", "us := @256;", "", "256", "USINT"},
    {"usint-negative", "", "us := @-1;", "", "-1", "USINT"},
    {"uint-max", "", "ui := 65535;", "", nullptr, nullptr},
    {"uint-over", "", "ui := @65536;", "", "65536", "UINT"},
    {"byte-hex-binary", "", "by := 16#FF; by := 2#1111_1111;", "", nullptr, nullptr},
    {"byte-hex-over", "", "by := @16#100;", "", "256", "BYTE"},
    {"byte-binary-over", "", "by := @2#1_0000_0000;", "", "256", "BYTE"},
    {"word-hex", "", "w := 16#FFFF;", "", nullptr, nullptr},
    {"word-over", "", "w := @16#1_0000;", "", "65536", "WORD"},
    {"dword-hex", "", "dw := 16#FFFF_FFFF; dw := 2#1000_0000_0000_0000_0000_0000_0000_0000;", "", nullptr, nullptr},
    {"dword-over", "", "dw := @16#1_0000_0000;", "", "4294967296", "DWORD"},
    {"real-integers", "", "r := 70000; r := 3000000000; r := -5;", "", nullptr, nullptr},
    // Operations.
    {"int-times", "", "i := i * @70000;", "", "70000", "INT"},
    {"dint-times", "", "d := d * 70000;", "", nullptr, nullptr},
    {"sint-plus", "", "s := s + @200;", "", "200", "SINT"},
    {"usint-compare", "", "IF us > @300 THEN i := 1; END_IF;", "", "300", "USINT"},
    {"word-and", "", "w := w AND 16#FF00;", "", nullptr, nullptr},
    {"word-and-over", "", "w := w AND @16#1FF00;", "", "130816", "WORD"},
    {"for-step", "", "FOR i := 0 TO 10 BY @40000 DO s := 1; END_FOR;", "", "40000", "INT"},
    {"for-step-sint", "", "FOR s := 0 TO 100 BY @200 DO i := 1; END_FOR;", "", "200", "SINT"},
    {"for-step-fits", "", "FOR d := 0 TO 100 BY 40000 DO i := 1; END_FOR;", "", nullptr, nullptr},
    // A complement's bits in a bit string: NOT 16#FF00 is the WORD 16#00FF.
    {"not-word", "VAR x : WORD := NOT 16#FF00; END_VAR", "w := NOT 16#FF00; by := NOT 16#0F; w := x;", "", nullptr,
     nullptr},
    {"not-or-word", "", "w := (NOT 16#FF00) OR 16#1;", "", nullptr, nullptr},
    {"not-byte-over", "", "by := @NOT 16#1FF;", "", "-512", "BYTE"},
    // Initial values.
    {"init-sint", "VAR x : SINT := @300; END_VAR", "s := x;", "", "300", "SINT"},
    {"init-word", "VAR x : WORD := 16#FFFF; y : DWORD := 16#FFFFFFFF; END_VAR", "w := x; dw := y;", "", nullptr,
     nullptr},
    {"init-array", "VAR x : ARRAY[0..1] OF SINT := [1, @200]; END_VAR", "s := x[0];", "", "200", "SINT"},
    // CASE labels in the selector's type.
    {"case-label", "", "CASE s OF\n  1: i := 1;\n  @200: i := 2;\nEND_CASE;", "", "200", "SINT"},
    {"case-range", "", "CASE s OF\n  1..@128: i := 1;\nEND_CASE;", "", "128", "SINT"},
    {"case-int", "", "CASE i OF\n  32767, -32768: i := 1;\nEND_CASE;", "", nullptr, nullptr},
    // Array bounds that the index's type cannot hold are compared in a wider type.
    {"bounds-int-index", "VAR a : ARRAY[-40000..-39999] OF INT; END_VAR", "a[i] := 1;", "", nullptr, nullptr},
    {"bounds-sint-index", "VAR b : ARRAY[0..300] OF BYTE; END_VAR", "b[s] := 1;", "", nullptr, nullptr},
    // Function arguments.
    {"argument-int", "", "i := FI(@70000);", "", "70000", "INT"},
    {"argument-sint", "", "s := FS(@-129);", "", "-129", "SINT"},
    {"argument-dword", "", "dw := FD(16#FFFFFFFF);", "", nullptr, nullptr},
    // A function that nothing calls is checked all the same.
    {"never-called", "", "s := 1;", "  s := @300;", "300", "SINT"},
    {"never-called-times", "", "s := 1;", "  a := a * @70000;", "70000", "INT"},
    // Real constants: a REAL holds up to about 3.4E+38, an LREAL up to about 1.8E+308; a literal beyond
    // what a double holds is out of range for both. A literal is named as written, a folded value by
    // its digits. One too small for its type rounds to zero, as the assembler rounds every REAL.
    {"real-limits", "", "r := 3.4E+38; r := -3.4E+38; r := 1.0E-45; lr := 1.0E+308; lr := -1.7E+308;", "", nullptr,
     nullptr},
    {"real-underflow", "", "r := 1.0E-46; r := -1.0E-46; lr := 1.0E-400;", "", nullptr, nullptr},
    {"real-over", "", "r := @3.5E+38;", "", "3.5E+38", "REAL"},
    {"real-1e39", "", "r := @1.0E+39;", "", "1.0E+39", "REAL"},
    {"real-minus-1e39", "", "r := @-1.0E+39;", "", "-1.0E+39", "REAL"},
    {"real-1e308", "", "r := @1.0E+308;", "", "1.0E+308", "REAL"},
    {"real-1e309", "", "r := @1.0E+309;", "", "1.0E+309", "REAL"},
    {"lreal-1e309", "", "lr := @1.0E+309;", "", "1.0E+309", "LREAL"},
    {"lreal-1e400", "", "lr := @1.0E+400;", "", "1.0E+400", "LREAL"},
    {"lreal-minus-1e400", "", "lr := @-1.0E+400;", "", "-1.0E+400", "LREAL"},
    {"real-times", "", "r := r * @1.0E+39;", "", "1.0E+39", "REAL"},
    {"real-folded", "", "r := @1.0E+38 * 10.0;", "", "1e+39", "REAL"},
    {"real-compare", "", "IF r > @1.0E+39 THEN i := 1; END_IF;", "", "1.0E+39", "REAL"},
    {"lreal-times-fits", "", "lr := lr * 1.0E+39;", "", nullptr, nullptr},
    {"argument-real", "", "r := FR(@1.0E+39);", "", "1.0E+39", "REAL"},
    {"init-real", "VAR x : REAL := @1.0E+39; END_VAR", "r := x;", "", "1.0E+39", "REAL"},
    {"init-real-array", "VAR x : ARRAY[0..1] OF REAL := [1.0, @-3.5E+38]; END_VAR", "r := x[0];", "", "-3.5E+38",
     "REAL"},
    {"init-lreal-huge", "VAR x : LREAL := @1.0E+309; END_VAR", "lr := x;", "", "1.0E+309", "LREAL"},
    {"constant-real", "VAR CONSTANT big : REAL := @1.0E+39; END_VAR", "r := big;", "", "1.0E+39", "REAL"},
    {"never-called-real", "", "s := 1;", "  r := @1.0E+39;", "1.0E+39", "REAL"},
    // Initial values outside the program: globals and the members of block instances.
    {"global-real", "", "r := g;", "", "1.0E+39", "REAL", "VAR_GLOBAL g : REAL := @1.0E+39; END_VAR"},
    {"global-lreal", "", "lr := g;", "", "1.0E+309", "LREAL", "VAR_GLOBAL g : LREAL := @1.0E+309; END_VAR"},
    {"global-real-fits", "", "r := g;", "", nullptr, nullptr, "VAR_GLOBAL g : REAL := -3.4E+38; END_VAR"},
    {"block-member-real", "VAR f : FB1; END_VAR", "f(x := 1.0); r := f.y;", "", "1.0E+39", "REAL",
     "FUNCTION_BLOCK FB1\nVAR_INPUT x : REAL; END_VAR\nVAR_OUTPUT y : REAL := @1.0E+39; END_VAR\n  y := x;\n"
     "END_FUNCTION_BLOCK"},
    {"global-block-real", "", "g(x := 1.0); r := g.y;", "", "-1.0E+39", "REAL",
     "FUNCTION_BLOCK FB1\nVAR_INPUT x : REAL := @-1.0E+39; END_VAR\nVAR_OUTPUT y : REAL; END_VAR\n  y := x;\n"
     "END_FUNCTION_BLOCK\nVAR_GLOBAL g : FB1; END_VAR"},
};

class ConstantRange : public testing::TestWithParam<RangeCase> {};

std::string Replace(std::string text, const std::string& mark, const std::string& value) {
    return text.replace(text.find(mark), mark.size(), value);
}

TEST_P(ConstantRange, BuildsOrIsRefusedAtTheConstant) {
    const RangeCase& c = GetParam();
    std::string source =
        Replace(Replace(Replace(Replace(kTemplate, "$OUTSIDE", c.outside), "$UNUSED", c.unused), "$DECL", c.decl),
                "$BODY", c.body);
    int line = 0, column = 0;
    size_t at = source.find('@');
    if (at != std::string::npos) {
        size_t lineStart = source.rfind('\n', at);
        line = 1 + int(std::count(source.begin(), source.begin() + long(at), '\n'));
        column = int(at - (lineStart == std::string::npos ? 0 : lineStart + 1)) + 1;
        source.erase(at, 1);
    }
    std::string folder = FreshFolder(std::string("range-") + c.name);
    WriteText(folder + "/prog.st", source);
    QuilletRun run = RunQuillet({"-i", VmTarget(), "prog.st"}, folder);
    if (!c.value) {
        ASSERT_EQ(run.exitCode, 0) << run.out << source;
        std::ostringstream out, err;
        EXPECT_EQ(RunAssembler({folder + "/prog.asm", "-i", VmTarget()}, out, err), 0)
            << out.str() << err.str() << ReadText(folder + "/prog.asm");
        return;
    }
    EXPECT_EQ(run.exitCode, 1) << run.out;
    std::string expected = "prog.st(" + std::to_string(line) + "," + std::to_string(column) + ") : error: constant " +
                           c.value + " out of range for type " + c.type + "\n";
    EXPECT_NE(run.out.find(expected), std::string::npos) << "expected " << expected << run.out;
    EXPECT_NE(run.out.find(" - 1 error(s)"), std::string::npos) << run.out;
    EXPECT_FALSE(std::filesystem::exists(folder + "/prog.asm"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/prog.dbi"));
}

INSTANTIATE_TEST_SUITE_P(Literals, ConstantRange, testing::ValuesIn(kRangeCases),
                         [](const testing::TestParamInfo<RangeCase>& param) {
                             std::string name = param.param.name;
                             for (char& ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

}  // namespace
