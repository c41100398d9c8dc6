// Loops on the interpreter: a FOR loop that reaches its type's largest or smallest value ends after the
// pass with the end value, and EXIT leaves the innermost loop whatever IF or CASE stands between.
#include <string>
#include <vector>

#include "ExecSupport.h"

namespace {

// The bounds of one integer type as literals: the extreme values and their neighbours. The loop
// checks take unsigned bounds and steps as constants only.
struct TypeBounds {
    const char* type;
    const char* max;
    const char* maxLess2;
    const char* maxLess3;
    const char* maxLess4;
    const char* min;  // nullptr for unsigned types: they never count down
    const char* minPlus2;
    const char* minPlus3;
};

const TypeBounds kTypes[] = {
    {"SINT", "127", "125", "124", "123", "-128", "-126", "-125"},
    {"INT", "32767", "32765", "32764", "32763", "-32768", "-32766", "-32765"},
    {"DINT", "2147483647", "2147483645", "2147483644", "2147483643", "-2147483648", "-2147483646", "-2147483645"},
    {"USINT", "255", "253", "252", "251", nullptr, nullptr, nullptr},
    {"UINT", "65535", "65533", "65532", "65531", nullptr, nullptr, nullptr},
};

// One loop shape; $MAX, $MAX2, $MAX3, $MAX4, $MIN, $MIN2 and $MIN3 stand for the type's bounds.
struct LoopShape {
    const char* name;
    const char* setup;  // statements before the loop
    const char* loop;   // FOR header without its body
    int passes;
    bool down;
    bool runtime;  // a bound or the step is a variable
};

const LoopShape kShapes[] = {
    {"up_constant", "", "FOR i := $MAX2 TO $MAX DO", 3, false, false},
    {"up_step_2_exact", "", "FOR i := $MAX4 TO $MAX BY 2 DO", 3, false, false},
    {"up_step_2_past", "", "FOR i := $MAX3 TO $MAX BY 2 DO", 2, false, false},
    {"up_runtime_end", "hi := $MAX;", "FOR i := $MAX2 TO hi DO", 3, false, true},
    {"up_runtime_start", "lo := $MAX2;", "FOR i := lo TO $MAX DO", 3, false, true},
    {"up_runtime_step", "st := 2;", "FOR i := $MAX3 TO $MAX BY st DO", 2, false, true},
    {"down_constant", "", "FOR i := $MIN2 TO $MIN BY -1 DO", 3, true, false},
    {"down_step_2_past", "", "FOR i := $MIN3 TO $MIN BY -2 DO", 2, true, false},
    {"down_runtime_end", "lo := $MIN;", "FOR i := $MIN2 TO lo BY -1 DO", 3, true, true},
    {"down_runtime_step", "st := -2;", "FOR i := $MIN3 TO $MIN BY st DO", 2, true, true},
    // Away from the bounds nothing changes.
    {"middle_up", "", "FOR i := 1 TO 5 BY 2 DO", 3, false, false},
    {"middle_runtime_end", "hi := 5;", "FOR i := 1 TO hi BY 2 DO", 3, false, true},
};

struct LoopCase {
    TypeBounds bounds;
    LoopShape shape;
};

void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.bounds.type << "_" << c.shape.name; }

std::vector<LoopCase> LoopCases() {
    std::vector<LoopCase> cases;
    for (const TypeBounds& t : kTypes)
        for (const LoopShape& s : kShapes)
            if (t.min || (!s.down && !s.runtime)) cases.push_back({t, s});
    return cases;
}

std::string ReplaceAll(std::string text, const std::string& mark, const char* value) {
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1))
        text.replace(at, mark.size(), value ? value : "");
    return text;
}

std::string Expand(const std::string& text, const TypeBounds& t) {
    // Longer marks first: $MAX2 must not be read as $MAX followed by 2.
    std::string s = ReplaceAll(text, "$MAX2", t.maxLess2);
    s = ReplaceAll(s, "$MAX3", t.maxLess3);
    s = ReplaceAll(s, "$MAX4", t.maxLess4);
    s = ReplaceAll(s, "$MAX", t.max);
    s = ReplaceAll(s, "$MIN2", t.minPlus2);
    s = ReplaceAll(s, "$MIN3", t.minPlus3);
    return ReplaceAll(s, "$MIN", t.min);
}

class LoopAtTypeBounds : public testing::TestWithParam<LoopCase> {};

TEST_P(LoopAtTypeBounds, EndsAfterThePassWithTheEndValue) {
    const LoopCase& c = GetParam();
    const std::string type = c.bounds.type;
    const std::string source = "VAR_GLOBAL passes : INT; END_VAR\nPROGRAM MAIN\nVAR i, hi, lo, st : " + type +
                               "; END_VAR\n  " + Expand(c.shape.setup, c.bounds) + "\n  " +
                               Expand(c.shape.loop, c.bounds) +
                               "\n    passes := passes + 1;\n  END_FOR;\nEND_PROGRAM\n";
    Built b;
    BuildProgram(b, std::string("loop-") + type + "-" + c.shape.name, source);
    ASSERT_TRUE(b.ok) << source;
    ASSERT_TRUE(b.Run()) << b.runner.FaultText() << "\n" << source;
    EXPECT_EQ(b.runner.GetInteger("passes"), c.shape.passes) << source;
}

INSTANTIATE_TEST_SUITE_P(Types, LoopAtTypeBounds, testing::ValuesIn(LoopCases()),
                         [](const testing::TestParamInfo<LoopCase>& param) {
                             return std::string(param.param.bounds.type) + "_" + param.param.shape.name;
                         });

TEST(LoopExit, LeavesTheInnermostLoopThroughIfAndCase) {
    Built b;
    BuildProgram(b, "exit-case", R"(
VAR_GLOBAL
  forCase : INT; whileCase : INT; repeatCase : INT; caseElse : INT; caseIf : INT; ifOnly : INT;
  outer : INT; inner : INT; innerCase : INT; outerCase : INT; after : INT;
END_VAR
PROGRAM MAIN
VAR i, j : INT; END_VAR
  FOR i := 1 TO 10 DO
    forCase := forCase + 1;
    CASE i OF 2: EXIT; END_CASE;
  END_FOR;
  WHILE whileCase < 10 DO
    whileCase := whileCase + 1;
    CASE whileCase OF 1..2: ; 3: EXIT; END_CASE;
  END_WHILE;
  REPEAT
    repeatCase := repeatCase + 1;
    CASE repeatCase OF 4: EXIT; END_CASE;
  UNTIL repeatCase >= 10 END_REPEAT;
  FOR i := 1 TO 10 DO
    caseElse := caseElse + 1;
    CASE i OF 1, 2: ; ELSE EXIT; END_CASE;
  END_FOR;
  FOR i := 1 TO 10 DO
    caseIf := caseIf + 1;
    CASE i MOD 3 OF 0: IF i > 5 THEN EXIT; END_IF; END_CASE;
  END_FOR;
  FOR i := 1 TO 10 DO
    ifOnly := ifOnly + 1;
    IF i = 4 THEN EXIT; END_IF;
  END_FOR;
  FOR i := 1 TO 3 DO
    outer := outer + 1;
    FOR j := 1 TO 10 DO
      inner := inner + 1;
      CASE j OF 2: EXIT; END_CASE;
    END_FOR;
    WHILE TRUE DO
      innerCase := innerCase + 1;
      IF j > 0 THEN CASE i OF 1..3: EXIT; END_CASE; END_IF;
    END_WHILE;
  END_FOR;
  WHILE TRUE DO
    outerCase := outerCase + 1;
    FOR j := 1 TO 5 DO after := after + 1; END_FOR;
    CASE outerCase OF 2: EXIT; END_CASE;
  END_WHILE;
END_PROGRAM
)");
    ASSERT_TRUE(b.ok);
    ASSERT_TRUE(b.Run()) << b.runner.FaultText();
    struct Case {
        const char* name;
        int64_t value;
    } cases[] = {
        {"forCase", 2}, {"whileCase", 3}, {"repeatCase", 4}, {"caseElse", 3},  {"caseIf", 6}, {"ifOnly", 4},
        {"outer", 3},   {"inner", 6},     {"innerCase", 3},  {"outerCase", 2}, {"after", 10},
    };
    for (const Case& c : cases) EXPECT_EQ(b.runner.GetInteger(c.name), c.value) << c.name;
}

}  // namespace
