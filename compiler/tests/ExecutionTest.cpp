// Compiled programs run on the interpreter: the values they compute, not the text they compile to.
#include <cmath>

#include "ExecSupport.h"

namespace {

// Each result goes to its own global, which the test reads back by name after one scan. big and
// cast exceed the INT range, so they come out right only in 32-bit arithmetic, while wrap must
// overflow within 16 bits: 32767 + 1 gives -32768.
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
    // BuildProgram records a failure but cannot end the calling test, so ok has to be asserted
    // before the runner is used; otherwise an image that was not loaded would be run.
    ASSERT_TRUE(b.ok);
    ASSERT_TRUE(b.Run()) << b.runner.FaultText();
    // The expected values are worked out by hand: MULDIV gives 17 * 1000 / 5 = 3400, SHL turns
    // 16#00F0 into 16#0F00, and 16#FF00 XOR 16#0FF0 is 16#F0F0. A BOOL reads as 0 or 1. xo is a
    // WORD and reads as a positive number, although its top bit is set.
    struct Case {
        const char* name;
        int64_t value;
    } cases[] = {
        {"sum", 22},     {"dif", -12},     {"prod", 85},     {"quo", 3}, {"rem", 2},  {"neg", -17},
        {"md", 3400},    {"sh", 0x0F00},   {"mn", 5},        {"mx", 17}, {"lim", 10}, {"ab", 17},
        {"big", 300000}, {"wrap", -32768}, {"cast", 170000}, {"lt", 1},  {"ge", 0},   {"eq", 1},
        {"ne", 0},       {"xo", 0xF0F0},   {"nt", 0},        {"sq", 17},
    };
    for (const Case& c : cases) EXPECT_EQ(b.runner.GetInteger(c.name), c.value) << c.name;
}

// Small constants must survive the way through the assembly text: printed with six decimals, tiny
// and z would both become 0. The program also mixes in whole-number literals, which have to be
// converted, in fromInt := 5 and x > 2.
TEST(CodegenExec, RealArithmeticKeepsSmallValues) {
    Built b;
    BuildProgram(b, "real", R"(
VAR_GLOBAL
  tiny : REAL := 0.0000001; x : REAL := 2.5; y : REAL; z : LREAL := 0.000000000123; p : REAL; q : REAL;
  lt : BOOL; i : INT; back : DINT; fromInt : REAL; wide : LREAL; cmp : BOOL;
END_VAR
PROGRAM MAIN
  y := x * 4.0 - 1.5 / 3.0;
  p := x ** 2;
  q := 4.0 ** 0.5;
  lt := tiny < 0.0000002;
  i := REAL_TO_INT(x * 3.0);
  back := REAL_TO_DINT(tiny * 10000000.0);
  fromInt := 5;
  wide := 0.1;
  cmp := x > 2;
END_PROGRAM
)");
    ASSERT_TRUE(b.ok);
    ASSERT_TRUE(b.Run()) << b.runner.FaultText();
    // REAL results are narrowed to float and compared with float tolerance; LREAL results are
    // compared as doubles.
    EXPECT_FLOAT_EQ(float(b.runner.GetReal("tiny")), 1e-7f);
    EXPECT_DOUBLE_EQ(b.runner.GetReal("z"), 0.000000000123);
    // 2.5 * 4.0 - 1.5 / 3.0 = 10 - 0.5, so the value also depends on operator precedence.
    EXPECT_FLOAT_EQ(float(b.runner.GetReal("y")), 9.5f);
    EXPECT_FLOAT_EQ(float(b.runner.GetReal("p")), 6.25f);
    EXPECT_FLOAT_EQ(float(b.runner.GetReal("q")), 2.0f);
    EXPECT_TRUE(b.runner.GetBool("lt"));
    EXPECT_EQ(b.runner.GetInteger("i"), 8);  // 7.5 rounds away from zero
    EXPECT_EQ(b.runner.GetInteger("back"), 1);
    EXPECT_FLOAT_EQ(float(b.runner.GetReal("fromInt")), 5.0f);
    // A literal that passed through a 32-bit REAL would read back as about 0.1000000015 and fail
    // the double comparison.
    EXPECT_DOUBLE_EQ(b.runner.GetReal("wide"), 0.1);
    EXPECT_TRUE(b.runner.GetBool("cmp"));
}

// The right operand of AND and OR is skipped when the left one decides, unless -bs0 is given.
TEST(CodegenExec, ShortCircuitAndPlainBooleans) {
    // Touch counts its calls in a global and returns its argument, so the count shows which
    // operands were evaluated and r1 to r4 show that the results are the same in both modes.
    const std::string source = R"(
VAR_GLOBAL calls : INT; f : BOOL; t : BOOL := TRUE; r1 : BOOL; r2 : BOOL; r3 : BOOL; r4 : BOOL; END_VAR
FUNCTION Touch : BOOL
VAR_INPUT v : BOOL; END_VAR
  calls := calls + 1;
  Touch := v;
END_FUNCTION
PROGRAM MAIN
  r1 := f AND Touch(TRUE);
  r2 := t OR Touch(FALSE);
  r3 := t AND Touch(TRUE) AND Touch(FALSE);
  r4 := f OR Touch(FALSE) OR Touch(TRUE);
END_PROGRAM
)";
    // With the shortcut, r1 and r2 are decided by their left operand and call nothing, while r3
    // and r4 need both calls: 0 + 0 + 2 + 2 = 4. Without it every Touch runs: 1 + 1 + 2 + 2 = 6.
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int calls;
    } cases[] = {
        {"shortcut", {}, 4},
        {"plain", {"-bs0"}, 6},
    };
    for (const Case& c : cases) {
        Built b;
        // The case name in the build name gives each mode a folder of its own.
        BuildProgram(b, std::string("bool-") + c.name, source, c.options);
        ASSERT_TRUE(b.ok) << c.name;
        ASSERT_TRUE(b.Run()) << b.runner.FaultText();
        EXPECT_EQ(b.runner.GetInteger("calls"), c.calls) << c.name;
        EXPECT_FALSE(b.runner.GetBool("r1")) << c.name;
        EXPECT_TRUE(b.runner.GetBool("r2")) << c.name;
        EXPECT_FALSE(b.runner.GetBool("r3")) << c.name;
        EXPECT_TRUE(b.runner.GetBool("r4")) << c.name;
    }
}

// One image is run once for each value of x, so the same compiled branches are tried from every
// side. The CASE mixes a negative label, lists, a range and two separate labels with the same
// result.
TEST(CodegenExec, IfElsifElseAndCase) {
    Built b;
    BuildProgram(b, "branches", R"(
VAR_GLOBAL x : INT; branch : INT; kind : INT; END_VAR
PROGRAM MAIN
  IF x < 0 THEN branch := 1;
  ELSIF x = 0 THEN branch := 2;
  ELSIF x < 10 THEN branch := 3;
  ELSE branch := 4;
  END_IF;
  CASE x OF
    -5: kind := 10;
    1, 3: kind := 20;
    4..6, 8: kind := 30;
    7: kind := 20;
  ELSE
    kind := 99;
  END_CASE;
END_PROGRAM
)");
    ASSERT_TRUE(b.ok);
    // Run(0) performs only the start with its initialisation; x is set afterwards, before each
    // scan.
    ASSERT_TRUE(b.Run(0));
    // -5 is below 0 and also below 10, but the first true condition wins, so branch is 1. 5 lies
    // inside 4..6 without being named. 0 and 9 match no label and take the ELSE value 99.
    struct Case {
        int x, branch, kind;
    } cases[] = {
        {-5, 1, 10}, {0, 2, 99}, {1, 3, 20}, {3, 3, 20}, {5, 3, 30}, {7, 3, 20}, {8, 3, 30}, {9, 3, 99}, {12, 4, 99},
    };
    for (const Case& c : cases) {
        // x keeps this value during the scan because the program only reads it.
        b.runner.SetInteger("x", c.x);
        ASSERT_TRUE(b.runner.RunCycles(1)) << b.runner.FaultText();
        EXPECT_EQ(b.runner.GetInteger("branch"), c.branch) << "x=" << c.x;
        EXPECT_EQ(b.runner.GetInteger("kind"), c.kind) << "x=" << c.x;
    }
}

// The sums are globals that are not reset in the program, so the expected values hold for exactly
// one scan.
TEST(CodegenExec, LoopsWithStepsAndExit) {
    Built b;
    BuildProgram(b, "loops", R"(
VAR_GLOBAL
  up : INT; down : INT; stepped : INT; count : INT; runtimeStep : INT := -3; rt : INT; w : INT; rp : INT;
  ex : INT; lo : INT := 1; hi : INT := 4; rt2 : INT; zeroStep : INT; zs : INT;
END_VAR
PROGRAM MAIN
VAR i : INT; END_VAR
  FOR i := 1 TO 10 DO up := up + i; END_FOR;
  FOR i := 10 TO 1 BY -1 DO down := down * 2 + 1; END_FOR;
  FOR i := 0 TO 10 BY 3 DO stepped := stepped + i; count := count + 1; END_FOR;
  FOR i := 10 TO 0 BY runtimeStep DO rt := rt + i; END_FOR;
  FOR i := lo TO hi DO rt2 := rt2 + i; END_FOR;
  FOR i := 1 TO 5 BY zeroStep DO zs := zs + 1; END_FOR;
  WHILE w < 100 DO w := w * 2 + 1; END_WHILE;
  REPEAT rp := rp + 7; UNTIL rp > 20 END_REPEAT;
  WHILE TRUE DO
    ex := ex + 1;
    IF ex >= 5 THEN EXIT; END_IF;
  END_WHILE;
END_PROGRAM
)");
    ASSERT_TRUE(b.ok);
    ASSERT_TRUE(b.Run()) << b.runner.FaultText();
    // down doubles and adds one ten times, 2^10 - 1 = 1023. stepped adds 0, 3, 6 and 9 in 4
    // rounds. rt adds 10, 7, 4 and 1, so the sign of a step known only at run time must decide
    // which way the limit is compared. A step of 0 runs the body not at all, so zs stays 0 instead
    // of looping forever. REPEAT tests after its body: 7, 14, 21.
    struct Case {
        const char* name;
        int64_t value;
    } cases[] = {
        {"up", 55},  {"down", 1023}, {"stepped", 18}, {"count", 4}, {"rt", 22},
        {"rt2", 10}, {"zs", 0},      {"w", 127},      {"rp", 21},   {"ex", 5},
    };
    for (const Case& c : cases) EXPECT_EQ(b.runner.GetInteger(c.name), c.value) << c.name;
}

// The two ADDX functions differ in their parameter types and, on purpose, in their operation, so
// the result tells which one was called.
TEST(CodegenExec, FunctionsOverloadsAndInOutParameters) {
    Built b;
    BuildProgram(b, "functions", R"(
VAR_GLOBAL a : INT := 3; a2 : INT := 4; r1 : INT; r2 : DINT; io : INT := 10; out1 : INT; early : INT; END_VAR
FUNCTION ADDX : INT
VAR_INPUT x : INT; y : INT; END_VAR
  ADDX := x + y;
END_FUNCTION
FUNCTION ADDX : DINT
VAR_INPUT x : DINT; y : DINT; END_VAR
  ADDX := x * y;
END_FUNCTION
FUNCTION Bump : INT
VAR_IN_OUT v : INT; END_VAR
VAR_OUTPUT o : INT; END_VAR
  v := v + 5;
  o := v * 2;
  Bump := 1;
END_FUNCTION
FUNCTION Early : INT
VAR_INPUT x : INT; END_VAR
  Early := 1;
  IF x > 0 THEN RETURN; END_IF;
  Early := 2;
END_FUNCTION
PROGRAM MAIN
VAR d : DINT := 7; END_VAR
  r1 := ADDX(a, a2);
  r2 := ADDX(d, d);
  Bump(io, out1);
  early := Early(1) * 10 + Early(0);
END_PROGRAM
)");
    ASSERT_TRUE(b.ok);
    ASSERT_TRUE(b.Run()) << b.runner.FaultText();
    // 3 + 4 = 7 comes from the INT version; 7 * 7 = 49 below comes from the DINT version, where an
    // addition would give 14.
    EXPECT_EQ(b.runner.GetInteger("r1"), 7);
    EXPECT_EQ(b.runner.GetInteger("r2"), 49);
    EXPECT_EQ(b.runner.GetInteger("io"), 15);
    // o is computed after v was raised to 15, so 30 shows that the function reads back its own
    // write to the VAR_IN_OUT parameter.
    EXPECT_EQ(b.runner.GetInteger("out1"), 30);
    // RETURN leaves with the value assigned so far: Early(1) gives 1 and Early(0) goes on to 2,
    // hence 1 * 10 + 2.
    EXPECT_EQ(b.runner.GetInteger("early"), 12);
    // Overloads need distinct labels in the assembly; the numbered one must be called as well as
    // defined.
    EXPECT_NE(b.Asm().find("JSR FUNCTION_ADDX__1"), std::string::npos);
}

// Counter is used in three ways: as a global, as a retain variable and as a member inside Outer.
// Each instance must keep its own n, so the three step sizes 3, 2 and 4 lead to different totals.
TEST(CodegenExec, FunctionBlocksKeepTheirStateAcrossScans) {
    Built b;
    BuildProgram(b, "blocks", R"(
FUNCTION_BLOCK Counter
VAR_INPUT inc : INT; enable : BOOL; END_VAR
VAR_OUTPUT q : INT; done : BOOL; END_VAR
VAR_IN_OUT total : INT; END_VAR
VAR n : INT; END_VAR
  IF enable THEN n := n + inc; total := total + inc; END_IF;
  q := n;
  done := n >= 10;
END_FUNCTION_BLOCK
FUNCTION_BLOCK Outer
VAR_INPUT step : INT; END_VAR
VAR_OUTPUT seen : INT; END_VAR
VAR inner : Counter; sum : INT; END_VAR
  inner(inc := step, enable := TRUE, total := sum, q => seen);
END_FUNCTION_BLOCK
VAR_GLOBAL
  c1 : Counter; value : INT; flag : BOOL; grand : INT; o1 : Outer; seen : INT;
END_VAR
VAR_GLOBAL RETAIN rc : Counter; rvalue : INT; rtotal : INT; END_VAR
PROGRAM MAIN
  c1(inc := 3, enable := TRUE, total := grand, q => value, done => flag);
  rc(inc := 2, enable := TRUE, total := rtotal, q => rvalue);
  o1(step := 4, seen => seen);
END_PROGRAM
)");
    ASSERT_TRUE(b.ok);
    // Four scans are needed: done compares n with 10, and c1 stands at 9 after the third scan and
    // at 12 after the fourth.
    ASSERT_TRUE(b.Run(4)) << b.runner.FaultText();
    EXPECT_EQ(b.runner.GetInteger("value"), 12);
    EXPECT_TRUE(b.runner.GetBool("flag"));
    EXPECT_EQ(b.runner.GetInteger("grand"), 12);
    // An instance's output can be read by its path too and must agree with the copy passed out
    // through =>.
    EXPECT_EQ(b.runner.GetInteger("c1.q"), 12);
    EXPECT_EQ(b.runner.GetInteger("rvalue"), 8);
    EXPECT_EQ(b.runner.GetInteger("rtotal"), 8);
    EXPECT_EQ(b.runner.GetInteger("rc.q"), 8);
    // 4 scans of step 4, passed from the inner instance through Outer's output to the global.
    EXPECT_EQ(b.runner.GetInteger("seen"), 16);
}

// The indexes are loop variables or globals, so element addresses are computed at run time, for
// one and two dimensions and for lower bounds other than 0.
TEST(CodegenExec, ArraysWithRunTimeIndexesAndBounds) {
    Built b;
    BuildProgram(b, "arrays", R"(
VAR_GLOBAL
  a : ARRAY[1..5] OF INT; m : ARRAY[1..3, 1..4] OF INT; flags : ARRAY[0..9] OF BOOL;
  k : INT := 1; sum : INT; msum : INT; setCount : INT; idx : INT := 3; bad : INT; c : ARRAY[0..4] OF INT;
END_VAR
PROGRAM MAIN
VAR i : INT; j : INT; END_VAR
  FOR i := 1 TO 5 DO a[i] := i * i; END_FOR;
  FOR i := 1 TO 3 DO FOR j := 1 TO 4 DO m[i, j] := i * 10 + j; END_FOR; END_FOR;
  FOR i := 0 TO 9 DO flags[i] := i MOD 3 = 0; END_FOR;
  a[2] := a[2] + 100;
  c := a;
  sum := a[k] + a[idx] + a[5];
  msum := m[2, 3] + m[3, 4] + m[1, 1];
  FOR i := 0 TO 9 DO IF flags[i] THEN setCount := setCount + 1; END_IF; END_FOR;
  IF bad <> 0 THEN a[bad] := 1; END_IF;
END_PROGRAM
)");
    ASSERT_TRUE(b.ok);
    ASSERT_TRUE(b.Run()) << b.runner.FaultText();
    // a[k] and a[idx] are a[1] and a[3]; the 100 added to a[2] must not reach them.
    EXPECT_EQ(b.runner.GetInteger("sum"), 1 + 9 + 25);
    EXPECT_EQ(b.runner.GetInteger("msum"), 23 + 34 + 11);
    // The multiples of 3 from 0 to 9 are 0, 3, 6 and 9.
    EXPECT_EQ(b.runner.GetInteger("setCount"), 4);
    EXPECT_EQ(b.runner.GetInteger("a[2]"), 104);
    // a starts at 1 and c at 0, so the whole-array assignment copies by position and a[2] arrives
    // in c[1].
    EXPECT_EQ(b.runner.GetInteger("c[1]"), 104);
    EXPECT_TRUE(b.runner.GetBool("flags[9]"));
    // Neighbouring flags hold opposite values, so a write that spilled into the next element would
    // show.
    EXPECT_FALSE(b.runner.GetBool("flags[8]"));
    // An index beyond the bounds stops the program.
    b.runner.SetInteger("bad", 6);
    // bad is 0 in the first scan, which keeps the assignment out of reach. 6 is the first index
    // past the upper bound 5, and RunCycles reports the stop by returning false.
    EXPECT_FALSE(b.runner.RunCycles(1));
    EXPECT_NE(b.runner.FaultText().find("2"), std::string::npos) << b.runner.FaultText();
}

// BOOL members stand before and after the wider ones, so the test depends on each member's offset
// as well as on the copy of the whole structure.
TEST(CodegenExec, StructuresWithBoolMembers) {
    Built b;
    BuildProgram(b, "structs", R"(
TYPE Point : STRUCT
  on : BOOL; ready : BOOL; x : INT; vals : ARRAY[0..1] OF INT; late : BOOL;
END_STRUCT; END_TYPE
VAR_GLOBAL p : Point; q : Point; n : INT; cnt : INT; END_VAR
PROGRAM MAIN
  p.on := TRUE;
  p.ready := FALSE;
  p.late := TRUE;
  p.x := 42;
  p.vals[1] := 7;
  n := n + 1;
  p.vals[n MOD 2] := p.vals[n MOD 2] + 1;
  q := p;
  IF q.on AND q.late AND NOT q.ready THEN cnt := cnt + 1; END_IF;
END_PROGRAM
)");
    ASSERT_TRUE(b.ok);
    // Scan 1 adds to vals[1] because n MOD 2 is 1; scan 2 first sets vals[1] back to 7 and then
    // adds to vals[0]. q therefore ends with 1 and 7.
    ASSERT_TRUE(b.Run(2)) << b.runner.FaultText();
    EXPECT_TRUE(b.runner.GetBool("q.on"));
    EXPECT_FALSE(b.runner.GetBool("q.ready"));
    EXPECT_TRUE(b.runner.GetBool("q.late"));
    EXPECT_EQ(b.runner.GetInteger("q.x"), 42);
    // The condition reads three BOOL members of the copy and holds in both scans.
    EXPECT_EQ(b.runner.GetInteger("cnt"), 2);
    EXPECT_EQ(b.runner.GetInteger("q.vals[0]"), 1);
    EXPECT_EQ(b.runner.GetInteger("q.vals[1]"), 7);
}

// Global, retain and program-local initial values are given once, not at every scan.
TEST(CodegenExec, InitialisationRunsOnce) {
    Built b;
    // Covers a repeat count in an array list, defaults from a structure type, a structure
    // initialiser, and a DINT start value that does not fit an INT.
    BuildProgram(b, "init", R"(
TYPE Cfg : STRUCT a : INT := 4; b : BOOL := TRUE; c : INT; END_STRUCT; END_TYPE
VAR_GLOBAL
  g : INT := 100; arr : ARRAY[0..3] OF INT := [2(5), 9]; bits : ARRAY[0..9] OF BOOL := [10(TRUE)];
  cfgA : Cfg; cfgB : Cfg := (c := 8); copyLocal : INT;
END_VAR
VAR_GLOBAL RETAIN r : DINT := -70000; END_VAR
PROGRAM MAIN
VAR local : INT := 50; END_VAR
  g := g + 1;
  r := r + 1;
  local := local + 1;
  copyLocal := local;
END_PROGRAM
)");
    ASSERT_TRUE(b.ok);
    ASSERT_TRUE(b.Run(3)) << b.runner.FaultText();
    // 100 plus one for each of three scans. If the start value were assigned again at each scan,
    // the result would be 101.
    EXPECT_EQ(b.runner.GetInteger("g"), 103);
    EXPECT_EQ(b.runner.GetInteger("r"), -69997);
    // A program's local variable lives on between scans like a global: 50 + 3.
    EXPECT_EQ(b.runner.GetInteger("copyLocal"), 53);
    EXPECT_EQ(b.runner.GetInteger("arr[1]"), 5);
    EXPECT_EQ(b.runner.GetInteger("arr[2]"), 9);
    // [2(5), 9] fills elements 0 to 2; the one not listed stays 0.
    EXPECT_EQ(b.runner.GetInteger("arr[3]"), 0);
    EXPECT_TRUE(b.runner.GetBool("bits[9]"));
    EXPECT_EQ(b.runner.GetInteger("cfgA.a"), 4);
    EXPECT_TRUE(b.runner.GetBool("cfgA.b"));
    // A structure initialiser names only some members: the others stay 0.
    EXPECT_EQ(b.runner.GetInteger("cfgB.a"), 0);
    EXPECT_EQ(b.runner.GetInteger("cfgB.c"), 8);
}

// Assigns texts longer than, shorter than and as long as the target, from literals and from other
// strings. The declared length counts characters, and a longer text is cut there.
TEST(CodegenExec, StringsAreBoundedAndTerminated) {
    Built b;
    BuildProgram(b, "strings", R"(
TYPE Named : STRUCT id : INT; label : STRING[6]; END_STRUCT; END_TYPE
VAR_GLOBAL
  s : STRING[4] := 'abcdef'; t : STRING[8] := 'hello'; u : STRING[8]; v : STRING[3];
  n : Named; w : STRING[8];
END_VAR
PROGRAM MAIN
  t := 'hi';
  u := 'abcdefghijk';
  v := t;
  n.label := 'xy';
  w := 'longer';
  w := s;
END_PROGRAM
)");
    ASSERT_TRUE(b.ok);
    ASSERT_TRUE(b.Run()) << b.runner.FaultText();
    size_t stride = 4;  // the fixture target aligns STRING characters to 4 bytes
    EXPECT_EQ(b.runner.GetString("s", 4, stride), "abcd");
    // t first holds 'hello'. Without an end mark after the new text it would read as "hillo".
    EXPECT_EQ(b.runner.GetString("t", 8, stride), "hi");
    EXPECT_EQ(b.runner.GetString("u", 8, stride), "abcdefgh");
    EXPECT_EQ(b.runner.GetString("v", 3, stride), "hi");
    EXPECT_EQ(b.runner.GetString("n.label", 6, stride), "xy");
    // The four characters of s replace 'longer', and the rest of the old text must not show.
    EXPECT_EQ(b.runner.GetString("w", 8, stride), "abcd");
    // id lies beside label in the structure and must be untouched by the string assignment.
    EXPECT_EQ(b.runner.GetInteger("n.id"), 0);
}

// An instance handed to a function by reference is invoked and read through the address it holds.
TEST(CodegenExec, InstancesPassedByReference) {
    Built b;
    // Drive sets the inputs, runs the block and reads q, all through inst, while hit is passed out
    // to a local variable of the function.
    BuildProgram(b, "fbref", R"(
FUNCTION_BLOCK Acc
VAR_INPUT add : INT; on : BOOL; END_VAR
VAR_OUTPUT q : INT; hit : BOOL; END_VAR
  IF on THEN q := q + add; END_IF;
  hit := on;
END_FUNCTION_BLOCK
FUNCTION Drive : INT
VAR_IN_OUT inst : Acc; END_VAR
VAR_INPUT by : INT; END_VAR
VAR seen : BOOL; END_VAR
  inst(add := by, on := TRUE, hit => seen);
  IF seen THEN Drive := inst.q; END_IF;
END_FUNCTION
VAR_GLOBAL a1 : Acc; r : INT; END_VAR
PROGRAM MAIN
  r := Drive(a1, 5);
END_PROGRAM
)");
    ASSERT_TRUE(b.ok);
    ASSERT_TRUE(b.Run(3)) << b.runner.FaultText();
    // Three scans add 5 each to the caller's instance. Had Drive worked on a copy, a1.q would
    // still be 0.
    EXPECT_EQ(b.runner.GetInteger("a1.q"), 15);
    EXPECT_TRUE(b.runner.GetBool("a1.hit"));
    EXPECT_EQ(b.runner.GetInteger("r"), 15);
}

// Array and structure members of a block are reached through the address in their frame slot.
TEST(CodegenExec, BlockAggregateMembersAndAliasTypes) {
    Built b;
    // i, data and r carry over from scan to scan, so each scan writes another element and adds to
    // r.a. The alias MyInt must behave as INT, both as a block input and as a global.
    BuildProgram(b, "fbaggregate", R"(
TYPE MyInt : INT; END_TYPE
TYPE Rec : STRUCT a : INT; b : BOOL; END_STRUCT; END_TYPE
FUNCTION_BLOCK Buf
VAR_INPUT v : MyInt; END_VAR
VAR_OUTPUT last : INT; flag : BOOL; END_VAR
VAR data : ARRAY[0..3] OF INT; r : Rec; i : INT; END_VAR
  data[i] := v * (i + 1);
  r.a := r.a + v;
  r.b := i = 2;
  last := data[i] + r.a;
  flag := r.b;
  i := (i + 1) MOD 4;
END_FUNCTION_BLOCK
VAR_GLOBAL bf : Buf; out : INT; m : MyInt := 3; f : BOOL; END_VAR
PROGRAM MAIN
  bf(v := m, last => out, flag => f);
END_PROGRAM
)");
    ASSERT_TRUE(b.ok);
    ASSERT_TRUE(b.Run(3)) << b.runner.FaultText();
    // third scan: data[2] = 9, r.a = 9
    EXPECT_EQ(b.runner.GetInteger("out"), 18);
    // r.b is true only while i is 2, which is the third scan; i moves on to 3 afterwards.
    EXPECT_TRUE(b.runner.GetBool("f"));
    EXPECT_EQ(b.runner.GetInteger("bf.i"), 3);
}

// Arrays go to functions by reference through dst and by value through src, and Holder passes on
// an array that is its own member.
TEST(CodegenExec, AggregatesPassedToFunctions) {
    Built b;
    BuildProgram(b, "aggregates", R"(
FUNCTION Fill : INT
VAR_IN_OUT dst : ARRAY[0..3] OF INT; END_VAR
VAR_INPUT src : ARRAY[0..3] OF INT; END_VAR
  dst := src;
  dst[1] := 9;
  Fill := dst[0] + src[3];
END_FUNCTION
FUNCTION Total : INT
VAR_INPUT v : ARRAY[0..3] OF INT; END_VAR
VAR i : INT; END_VAR
  FOR i := 0 TO 3 DO Total := Total + v[i]; END_FOR;
END_FUNCTION
FUNCTION_BLOCK Holder
VAR_OUTPUT sum : INT; END_VAR
VAR data : ARRAY[0..3] OF INT := [1, 2, 3, 4]; END_VAR
  sum := Total(data);
END_FUNCTION_BLOCK
VAR_GLOBAL
  a : ARRAY[0..3] OF INT; b : ARRAY[0..3] OF INT := [5, 6, 7, 8]; r : INT; h : Holder; hs : INT;
END_VAR
PROGRAM MAIN
  r := Fill(a, b);
  h(sum => hs);
END_PROGRAM
)");
    ASSERT_TRUE(b.ok);
    ASSERT_TRUE(b.Run()) << b.runner.FaultText();
    // dst := src writes all of b into a through the reference, and then only element 1 is
    // overwritten with 9.
    EXPECT_EQ(b.runner.GetInteger("a[0]"), 5);
    EXPECT_EQ(b.runner.GetInteger("a[1]"), 9);
    EXPECT_EQ(b.runner.GetInteger("a[3]"), 8);
    EXPECT_EQ(b.runner.GetInteger("b[1]"), 6) << "an input array is a copy";
    // dst[0] + src[3] = 5 + 8.
    EXPECT_EQ(b.runner.GetInteger("r"), 13);
    // 1 + 2 + 3 + 4: the block's initial array values are in place at its first call. Total adds
    // to its own result, which must start at 0.
    EXPECT_EQ(b.runner.GetInteger("hs"), 10);
}

// Variables located with AT are addressed absolutely: INPUT and OUTPUT lie at their segments, the
// address counted in bytes.
TEST(CodegenExec, LocatedVariables) {
    Built b;
    BuildProgram(b, "located", R"(
VAR_GLOBAL inWord AT %IW2 : INT; outWord AT %QW4 : INT; inBit AT %IX1.3 : BOOL; copy : INT; bit : BOOL; END_VAR
PROGRAM MAIN
  outWord := inWord * 2;
  copy := inWord;
  bit := inBit;
END_PROGRAM
)");
    ASSERT_TRUE(b.ok);
    // Only starts the image, so that the inputs can be placed in memory before the first scan
    // reads them.
    ASSERT_TRUE(b.Run(0));
    // The low byte comes first: 15 hex is 21, which the program doubles to 42.
    const uint8_t word[2] = {0x15, 0x00};
    // 08 hex has only bit 3 set, the bit that %IX1.3 names in byte 1.
    const uint8_t bits = 0x08;
    // %IW2 covers bytes 2 and 3 of INPUT, so it does not overlap the bit written to byte 1.
    ASSERT_TRUE(b.runner.Machine().WriteMemory(0x010000 + 2, word, 2));
    ASSERT_TRUE(b.runner.Machine().WriteMemory(0x010000 + 1, &bits, 1));
    ASSERT_TRUE(b.runner.RunCycles(1)) << b.runner.FaultText();
    EXPECT_EQ(b.runner.GetInteger("copy"), 21);
    EXPECT_TRUE(b.runner.GetBool("bit"));
    uint8_t out[2] = {0, 0};
    ASSERT_TRUE(b.runner.Machine().ReadMemory(0x020000 + 4, out, 2));
    // Puts the two bytes together in the same order, low byte first.
    EXPECT_EQ(out[0] | (out[1] << 8), 42);
}

// Passes a string variable to a function, and a literal and a variable to two instances of one
// block, each of which stores its own text.
TEST(CodegenExec, StringsPassedToFunctionsAndBlocks) {
    Built b;
    BuildProgram(b, "stringargs", R"(
FUNCTION FirstCode : INT
VAR_INPUT s : STRING[4]; END_VAR
VAR c : STRING[4]; END_VAR
  c := s;
  FirstCode := 1;
END_FUNCTION
FUNCTION_BLOCK Show
VAR_INPUT text : STRING[4]; END_VAR
VAR_OUTPUT shown : INT; END_VAR
  shown := shown + 1;
END_FUNCTION_BLOCK
VAR_GLOBAL word : STRING[4] := 'ok'; r : INT; d1 : Show; d2 : Show; END_VAR
PROGRAM MAIN
  r := FirstCode(word);
  d1(text := 'abcdef');
  d2(text := word);
END_PROGRAM
)");
    ASSERT_TRUE(b.ok);
    ASSERT_TRUE(b.Run()) << b.runner.FaultText();
    // The value itself is constant; it shows that the call returned after copying its string
    // argument to a local.
    EXPECT_EQ(b.runner.GetInteger("r"), 1);
    // The literal has six characters and is cut to the four of the input.
    EXPECT_EQ(b.runner.GetString("d1.text", 4, 4), "abcd");
    EXPECT_EQ(b.runner.GetString("d2.text", 4, 4), "ok");
    // d1 was called as well, so a count of 1 shows that the instances do not share their output.
    EXPECT_EQ(b.runner.GetInteger("d2.shown"), 1);
}

// The actual string lies at the very end of the machine's GLOBAL area: a copy of the formal's full
// length would read past it and fault; the callee copies up to the actual's end and sees its
// characters. The shipped target, whose GLOBAL is the machine's.
TEST(CodegenExec, ShortStringIntoLongInputAtTheEndOfAnArea) {
    Built b;
    // pad is sized to push s to the end: seen takes 8 * 4 = 32 bytes, r takes 4 and pad 32712,
    // which makes 32748. A change to any of these declarations moves s and takes the point out of
    // the test.
    BuildProgram(b, "stringatend", R"(
VAR_GLOBAL seen : STRING[8]; r : DINT; pad : ARRAY[0..32711] OF BYTE; s : STRING[5] := 'abcde'; END_VAR
FUNCTION Take : DINT
VAR_INPUT t : STRING[80]; END_VAR
  seen := t;
  Take := 7;
END_FUNCTION
PROGRAM MAIN
  r := Take(s);
END_PROGRAM
)",
                 {}, ShippedVmTarget());
    // The debug information confirms the position the test relies on before the program runs.
    ASSERT_TRUE(b.ok);
    // Five characters of four bytes at 32748 end the 32768 bytes of GLOBAL.
    EXPECT_NE(b.Dbi().find("name=\"s\" datatype=\"STRING\" type=\"VAR_GLOBAL\" segment=\"1\" offset=\"32748\""),
              std::string::npos);
    // Filling STRING[80] in full would mean reading 320 bytes from a source that has 20 left in
    // its area.
    ASSERT_TRUE(b.Run(2)) << b.runner.FaultText();
    EXPECT_EQ(b.runner.GetInteger("r"), 7);
    // seen has room for eight characters, so this also shows that the text ends after the fifth.
    EXPECT_EQ(b.runner.GetString("seen", 8, 4), "abcde");
}

// A block's STRING input keeps its text between calls: a shorter string passed later ends where it
// ends, not in what the longer one left behind.
TEST(CodegenExec, ShorterStringIntoABlockInputIsTerminated) {
    Built b;
    // full uses all four of its characters, so its own length, not a spare character behind it,
    // has to end the text. The second call runs on the same instance, which still holds all eight
    // characters of long.
    BuildProgram(b, "stringblock", R"(
FUNCTION_BLOCK Show
VAR_INPUT text : STRING[8]; END_VAR
VAR_OUTPUT shown : INT; END_VAR
  shown := shown + 1;
END_FUNCTION_BLOCK
VAR_GLOBAL d : Show; full : STRING[4] := 'wxyz'; long : STRING[8] := 'abcdefgh'; END_VAR
PROGRAM MAIN
  d(text := long);
  d(text := full);
END_PROGRAM
)");
    ASSERT_TRUE(b.ok);
    ASSERT_TRUE(b.Run()) << b.runner.FaultText();
    // Without the end mark the old tail would remain and the text would read "wxyzefgh".
    EXPECT_EQ(b.runner.GetString("d.text", 8, 4), "wxyz");
    // Both calls ran the body, so the second text really replaced the first.
    EXPECT_EQ(b.runner.GetInteger("d.shown"), 2);
}

// A folded complement takes the bits of its bit-string type, as NOT does at run time.
TEST(CodegenExec, FoldedComplementOfBitStrings) {
    Built b;
    // The same complement is taken in an assignment, in an initialiser and from a variable at run
    // time, and all three must agree.
    BuildProgram(b, "complement", R"(
VAR_GLOBAL folded : WORD; declared : WORD := NOT 16#FF00; run : WORD := 16#FF00; small : BYTE; END_VAR
PROGRAM MAIN
  folded := NOT 16#FF00;
  run := NOT run;
  small := NOT 16#0F;
END_PROGRAM
)");
    ASSERT_TRUE(b.ok);
    ASSERT_TRUE(b.Run()) << b.runner.FaultText();
    // In 32 bits NOT 16#FF00 would be 16#FFFF00FF; a WORD keeps the low 16 bits.
    EXPECT_EQ(b.runner.GetUnsigned("folded"), 0x00FFu);
    EXPECT_EQ(b.runner.GetUnsigned("declared"), 0x00FFu);
    EXPECT_EQ(b.runner.GetUnsigned("run"), 0x00FFu);
    // For a BYTE only eight bits count, so NOT 16#0F is 16#F0.
    EXPECT_EQ(b.runner.GetUnsigned("small"), 0xF0u);
}

// The member offset is added to an element address computed from i, with indexes from 1. All
// elements are written before one is read, so a wrong element size would let later writes damage
// earlier ones.
TEST(CodegenExec, StructureElementsOfArraysAtRunTime) {
    Built b;
    BuildProgram(b, "structarray", R"(
TYPE Pt : STRUCT on : BOOL; x : INT; END_STRUCT; END_TYPE
VAR_GLOBAL pts : ARRAY[1..4] OF Pt; count : INT; total : INT; END_VAR
PROGRAM MAIN
VAR i : INT; END_VAR
  FOR i := 1 TO 4 DO
    pts[i].x := i * 3;
    pts[i].on := i MOD 2 = 0;
  END_FOR;
  FOR i := 1 TO 4 DO
    IF pts[i].on THEN count := count + 1; total := total + pts[i].x; END_IF;
  END_FOR;
END_PROGRAM
)");
    ASSERT_TRUE(b.ok);
    ASSERT_TRUE(b.Run()) << b.runner.FaultText();
    // on is true for the even indexes 2 and 4, whose x values are 6 and 12.
    EXPECT_EQ(b.runner.GetInteger("count"), 2);
    EXPECT_EQ(b.runner.GetInteger("total"), 6 + 12);
    EXPECT_TRUE(b.runner.GetBool("pts[4].on"));
    EXPECT_FALSE(b.runner.GetBool("pts[3].on"));
    EXPECT_EQ(b.runner.GetInteger("pts[3].x"), 9);
}

// Instances and strings local to a program live in its frame, which keeps them between scans.
TEST(CodegenExec, ProgramLocalInstances) {
    Built b;
    // c and s are declared inside MAIN, so both the instance's output and the string's start value
    // come from the program's frame.
    BuildProgram(b, "localfb", R"(
FUNCTION_BLOCK Cnt
VAR_INPUT step : INT; END_VAR
VAR_OUTPUT q : INT; END_VAR
  q := q + step;
END_FUNCTION_BLOCK
VAR_GLOBAL seen : INT; name : STRING[4]; END_VAR
PROGRAM MAIN
VAR c : Cnt; s : STRING[4] := 'ab'; END_VAR
  c(step := 2, q => seen);
  name := s;
END_PROGRAM
)");
    ASSERT_TRUE(b.ok);
    ASSERT_TRUE(b.Run(5)) << b.runner.FaultText();
    // Five scans of step 2; an instance set up anew at each scan would give 2.
    EXPECT_EQ(b.runner.GetInteger("seen"), 10);
    EXPECT_EQ(b.runner.GetString("name", 4, 4), "ab");
}

}  // namespace

// Local data up to what the target's LOCAL area holds loads and runs; one byte more is refused at the
// declaration, not by the interpreter that loads the image.
TEST(CodegenExec, LocalDataUpToTheTargetsLocalArea) {
    // The frame also holds the hidden initialisation flag (2 bytes, aligned to 2).
    const std::string largest = std::to_string(13627392 - 2 - 1);
    // The array's last index is two less than the flag's end allows in bytes: 13627390 one-byte
    // elements, indexed from 0, plus the 2 bytes of the flag fill the 13627392 bytes exactly.
    Built b;
    // Writes and reads the last element, so the far end of the area is really used and not just
    // reserved.
    BuildProgram(b, "local-limit",
                 "VAR_GLOBAL x : USINT; END_VAR\nPROGRAM MAIN\nVAR big : ARRAY[0.." + largest +
                     "] OF USINT; END_VAR\n  big[" + largest + "] := 7; x := big[" + largest + "];\nEND_PROGRAM\n");
    ASSERT_TRUE(b.ok);
    ASSERT_TRUE(b.Run()) << b.runner.FaultText();
    EXPECT_EQ(b.runner.GetInteger("x"), 7);

    std::string folder = FreshFolder("exec-local-over");
    WriteText(folder + "/prog.st",
              "PROGRAM MAIN\nVAR big : ARRAY[0..13627392] OF USINT; END_VAR\n  big[0] := 1;\n"
              "END_PROGRAM\n");
    // Calls the compiler directly because BuildProgram would record the expected compile error as
    // a test failure.
    QuilletRun run = RunQuillet({"-i", VmTarget(), "prog.st"}, folder);
    EXPECT_EQ(run.exitCode, 1);
    // 0..13627392 has 13627393 elements, one byte too many even without the flag. The position
    // (2,5) is the name big in the source's second line.
    EXPECT_NE(run.out.find("prog.st(2,5) : error: variable big needs 13627393 bytes, more than the LOCAL area holds "
                           "(13627392 bytes)"),
              std::string::npos)
        << run.out;

    // The frames of all programs live side by side.
    WriteText(folder + "/prog.st",
              "PROGRAM MAIN\nVAR a : ARRAY[0..6999999] OF USINT; END_VAR\n  a[0] := 1;\nEND_PROGRAM\n"
              "PROGRAM AUX\nVAR b : ARRAY[0..6999999] OF USINT; END_VAR\n  b[0] := 1;\nEND_PROGRAM\n");
    // Each array has 7000000 bytes and fits alone; only the sum of the two frames is too large.
    run = RunQuillet({"-i", VmTarget(), "prog.st"}, folder);
    EXPECT_EQ(run.exitCode, 1);
    // The total concerns no single declaration, so only the text from "error:" on is looked for.
    EXPECT_NE(run.out.find("error: local data of all programs needs 14000008 bytes, more than the LOCAL area holds "
                           "(13627392 bytes)"),
              std::string::npos)
        << run.out;
}
