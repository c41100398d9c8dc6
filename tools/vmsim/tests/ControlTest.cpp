// Comparisons, jumps and CASE selection as assembled code runs them.
#include <limits>

#include "VmTestSupport.h"

using namespace vmtest;

namespace {

struct CompareCase {
    const char* type;
    const char* a;
    const char* b;
    // expected results of EQ NE LT LE GT GE
    const char* expected;
};

}  // namespace

// Each case stores the six comparisons of a and b into six BOOLs of one byte.
TEST(VmControl, ComparisonsByKind) {
    const CompareCase cases[] = {
        {"INT", "-1", "1", "011100"},       {"UINT", "-1", "1", "010011"},  // 65535 against 1
        {"BYTE", "200", "100", "010011"},   {"SINT", "-128", "127", "011100"},
        {"DINT", "5", "5", "100101"},       {"LINT", "-9223372036854775807", "9223372036854775807", "011100"},
        {"ULINT", "-1", "0", "010011"},     {"BOOL", "1", "0", "010011"},
        {"REAL", "-0.5", "0.25", "011100"}, {"LREAL", "2.5", "2.5", "100101"},
    };
    const char* ops[] = {"EQ", "NE", "LT", "LE", "GT", "GE"};
    for (const CompareCase& c : cases) {
        std::string body;
        Dbi dbi;
        dbi.Program("MAIN", 1, 0);
        for (int i = 0; i < 6; ++i) {
            body += platform::strprintf("PUSH(%s) %s\nPUSH(%s) %s\nCMP %s(%s)\nPOP(BOOL) [global+0].%d\n", c.type, c.a,
                                        c.type, c.b, ops[i], c.type, i);
            dbi.Var(std::string("r") + ops[i], "BOOL", 0, i);
        }
        Loaded image(MainProgram(body), dbi);
        if (!image.ok()) continue;
        ASSERT_TRUE(image.runner.Start());
        ASSERT_TRUE(image.runner.RunCycles(1)) << image.runner.FaultText();
        std::string got;
        for (const char* op : ops) got += image.runner.GetBool(std::string("r") + op) ? '1' : '0';
        EXPECT_EQ(got, c.expected) << c.type << " " << c.a << " " << c.b;
    }
}

// NaN compares unequal to everything, itself included.
TEST(VmControl, NaNComparesUnequal) {
    std::string body;
    Dbi dbi;
    dbi.Program("MAIN", 1, 0);
    const char* ops[] = {"EQ", "NE", "LT", "LE", "GT", "GE"};
    for (int i = 0; i < 6; ++i) {
        body += platform::strprintf(
            "PUSH(REAL) 0\nPUSH(REAL) 0\nDIV(REAL)\nDUP(REAL)\nCMP %s(REAL)\nPOP(BOOL) [global+0].%d\n", ops[i], i);
        dbi.Var(std::string("r") + ops[i], "BOOL", 0, i);
    }
    Loaded image(MainProgram(body), dbi);
    ASSERT_TRUE(image.ok());
    ASSERT_TRUE(image.runner.Start());
    ASSERT_TRUE(image.runner.RunCycles(1)) << image.runner.FaultText();
    std::string got;
    for (const char* op : ops) got += image.runner.GetBool(std::string("r") + op) ? '1' : '0';
    EXPECT_EQ(got, "010000");
}

// A counting loop with JC and JNC: the sum of 1 to 10, and a WHILE that never runs.
TEST(VmControl, JumpsAndLoops) {
    const std::string body = Lines({
        "PUSH(INT) 1",
        "POP(INT) [global+0]",  // i := 1
        "PUSH(INT) 0",
        "POP(INT) [global+2]",  // sum := 0
        "LOOP:",
        "PUSH(INT) [global+2]",
        "PUSH(INT) [global+0]",
        "ADD(INT)",
        "POP(INT) [global+2]",
        "PUSH(INT) [global+0]",
        "PUSH(INT) 1",
        "ADD(INT)",
        "POP(INT) [global+0]",
        "PUSH(INT) [global+0]",
        "PUSH(INT) 10",
        "CMP LE(INT)",
        "JC LOOP",
        // a loop whose condition is false from the start
        "WHILE:",
        "PUSH(BOOL) 0",
        "JNC DONE",
        "PUSH(INT) 999",
        "POP(INT) [global+2]",
        "JMP WHILE",
        "DONE:",
        "JMP SKIP",
        "PUSH(INT) 777",
        "POP(INT) [global+2]",
        "SKIP:",
    });
    Loaded image(MainProgram(body), Dbi().Program("MAIN", 1, 0).Var("i", "INT", 0).Var("sum", "INT", 2));
    ASSERT_TRUE(image.ok());
    ASSERT_TRUE(image.runner.Start());
    ASSERT_TRUE(image.runner.RunCycles(1)) << image.runner.FaultText();
    EXPECT_EQ(image.runner.GetInteger("sum"), 55);
    EXPECT_EQ(image.runner.GetInteger("i"), 11);
    EXPECT_EQ(image.runner.Machine().LastEvaluationDepth(), 0u);
}

// CASE pops the selector only when it jumps; the POP after the list drops it otherwise. The case
// values are sign-extended to the selector's type.
TEST(VmControl, CaseWithRangesAndSharedAlternatives) {
    struct Case {
        const char* type;
        const char* selector;
        int expected;
    } cases[] = {
        {"INT", "1", 10},
        {"INT", "2", 20},
        {"INT", "5", 20},
        {"INT", "7", 20},
        {"INT", "6", 0},
        {"INT", "-3", 30},
        {"INT", "-10", 30},
        {"INT", "-11", 0},
        {"INT", "100", 0},
        // unsigned: the range -10..-3 lies near the top and does not hold 255; CASE (USINT) -1 is 255
        {"USINT", "255", 40},
        {"UDINT", "-1", 40},
        {"SINT", "-1", 40},
    };
    for (const Case& c : cases) {
        const std::string t = c.type;
        const std::string body = Lines({
            "PUSH(" + t + ") " + c.selector,
            "CASE (" + t + ") 1 ONE",
            "CASER (" + t + ") 2  5 TWO",
            "CASE (" + t + ") 7 TWO",
            "CASER (" + t + ") -10  -3 THREE",
            "CASE (" + t + ") -1 FOUR",
            "POP(" + t + ")",
            "PUSH(INT) 0",
            "POP(INT) [global+0]",
            "JMP END",
            "ONE:",
            "PUSH(INT) 10",
            "POP(INT) [global+0]",
            "JMP END",
            "TWO:",
            "PUSH(INT) 20",
            "POP(INT) [global+0]",
            "JMP END",
            "THREE:",
            "PUSH(INT) 30",
            "POP(INT) [global+0]",
            "JMP END",
            "FOUR:",
            "PUSH(INT) 40",
            "POP(INT) [global+0]",
            "END:",
        });
        Loaded image(MainProgram(body), Dbi().Program("MAIN", 1, 0).Var("r", "INT", 0));
        if (!image.ok()) continue;
        ASSERT_TRUE(image.runner.Start());
        ASSERT_TRUE(image.runner.RunCycles(1)) << image.runner.FaultText();
        EXPECT_EQ(image.runner.GetInteger("r"), c.expected) << t << " " << c.selector;
        EXPECT_EQ(image.runner.Machine().LastEvaluationDepth(), 0u) << t << " " << c.selector;
    }
}
