// Compiled programs run on the interpreter: the values they compute, not the text they compile to.
#include <cmath>

#include "ExecSupport.h"

namespace {

TEST(CodegenExec, IntegerArithmeticAndComparisons) {
    Built b;
    BuildProgram(b, "intarith", R"(
VAR_GLOBAL
  a : INT := 17; n : INT := 5; d : DINT := 100000;
  sum : INT; dif : INT; prod : INT; quo : INT; rem : INT; neg : INT; pw : DINT; md : INT;
  sh : WORD; mn : INT; mx : INT; lim : INT; ab : INT; big : DINT; wrap : INT; cast : DINT;
  lt : BOOL; ge : BOOL; eq : BOOL; ne : BOOL; xo : WORD; nt : BOOL; sq : INT;
  w1 : WORD := 240; w2 : WORD := 65280; w3 : WORD := 4080;
END_VAR
PROGRAM MAIN
  sum := a + n; dif := n - a; prod := a * n; quo := a / n; rem := a MOD n; neg := -a;
  pw := d / 1000 ** 2;
  md := MULDIV(a, 1000, n);
  sh := SHL(w1, 4);
  mn := MIN(a, n, 9); mx := MAX(a, n, 9); lim := LIMIT(0, a, 10); ab := ABS(neg);
  big := d * 3;
  wrap := 32767; wrap := wrap + 1;
  cast := INT_TO_DINT(a) * 10000;
  lt := n < a; ge := n >= a; eq := a = 17; ne := a <> 17;
  xo := w2 XOR w3;
  nt := NOT (a > n);
  sq := SQRT(a * a);
END_PROGRAM
)");
    ASSERT_TRUE(b.ok);
    ASSERT_TRUE(b.Run()) << b.runner.FaultText();
    struct Case { const char* name; int64_t value; } cases[] = {
        {"sum", 22}, {"dif", -12}, {"prod", 85}, {"quo", 3}, {"rem", 2}, {"neg", -17},
        {"md", 3400}, {"sh", 0x0F00}, {"mn", 5}, {"mx", 17}, {"lim", 10}, {"ab", 17}, {"big", 300000},
        {"wrap", -32768}, {"cast", 170000}, {"lt", 1}, {"ge", 0}, {"eq", 1}, {"ne", 0}, {"xo", 0xF0F0},
        {"nt", 0}, {"sq", 17},
    };
    for (const Case& c : cases) EXPECT_EQ(b.runner.GetInteger(c.name), c.value) << c.name;
}

}  // namespace
