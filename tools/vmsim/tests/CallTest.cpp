// Calls with per-call LOCALDATA frames, persistent LOCALSET program frames and addresses into them.
#include "VmTestSupport.h"

using namespace vmtest;

namespace {

// FUNCTION ADD3(a, b, c : DINT) : DINT as the code generator frames it: the parameters come on the
// evaluation stack in declaration order and are read from the last to the first.
const char* const kAdd3 = R"(FUNCTION_ADD3:
DBI POU_BEGIN
LOCALDATA 16
POP(DINT) [local+12]
POP(DINT) [local+8]
POP(DINT) [local+4]
PUSH(DINT) [local+4]
PUSH(DINT) [local+8]
ADD(DINT)
PUSH(DINT) [local+12]
ADD(DINT)
POP(DINT) [local+0]
PUSH(DINT) [local+0]
RTS
DBI POU_END
)";

// FUNCTION FACT(n : DINT) : DINT, recursive: each call has its own frame.
const char* const kFact = R"(FUNCTION_FACT:
LOCALDATA 8
POP(DINT) [local+4]
PUSH(DINT) [local+4]
PUSH(DINT) 1
CMP LE(DINT)
JNC RECURSE
PUSH(DINT) 1
RTS
RECURSE:
PUSH(DINT) [local+4]
PUSH(DINT) [local+4]
PUSH(DINT) 1
SUB(DINT)
JSR FUNCTION_FACT
MUL(DINT)
RTS
)";

}  // namespace

TEST(VmCalls, ParametersResultsAndRecursion) {
    const std::string source = MainProgram(Lines({
                                   "PUSH(DINT) 100",
                                   "PUSH(DINT) 20",
                                   "PUSH(DINT) 3",
                                   "JSR FUNCTION_ADD3",
                                   "POP(DINT) [global+0]",
                                   "PUSH(DINT) 10",
                                   "JSR FUNCTION_FACT",
                                   "POP(DINT) [global+4]",
                               })) +
                               kAdd3 + kFact;
    Loaded image(source, Dbi().Program("MAIN", 1, 0).Function("ADD3", 16).Var("sum", "DINT", 0).Var("fact", "DINT", 4));
    ASSERT_TRUE(image.ok());
    ASSERT_TRUE(image.runner.Start());
    ASSERT_TRUE(image.runner.RunCycles(1)) << image.runner.FaultText();
    EXPECT_EQ(image.runner.GetInteger("sum"), 123);
    EXPECT_EQ(image.runner.GetInteger("fact"), 3628800);
    EXPECT_EQ(image.runner.Machine().LastEvaluationDepth(), 0u);
    // ten nested calls of 8 bytes each with an 8-byte frame
    EXPECT_EQ(image.runner.Machine().MaxReturnStackUsed(), 10u * 16u);
}

// A per-call frame is zero-filled at every entry, and the caller's frame comes back after the return.
TEST(VmCalls, FramesAreFreshPerCallAndRestoredOnReturn) {
    const std::string source = Lines({
        "PROGRAM_MAIN:",
        "LOCALSET 1",
        "PUSH(INT) 42",
        "POP(INT) [local+0]",  // a value in the program's frame
        "JSR FUNCTION_PEEK",
        "POP(INT) [global+0]",
        "JSR FUNCTION_PEEK",
        "POP(INT) [global+2]",
        "PUSH(INT) [local+0]",
        "POP(INT) [global+4]",  // the program's frame again
        "RTS",
        // returns what its frame held on entry, then leaves 99 in it
        "FUNCTION_PEEK:",
        "LOCALDATA 1",
        "PUSH(INT) [local+0]",
        "PUSH(INT) 99",
        "POP(INT) [local+0]",
        "RTS",
    });
    Loaded image(source,
                 Dbi().Program("MAIN", 1, 4).Var("first", "INT", 0).Var("second", "INT", 2).Var("own", "INT", 4));
    ASSERT_TRUE(image.ok());
    ASSERT_TRUE(image.runner.Start());
    ASSERT_TRUE(image.runner.RunCycles(1)) << image.runner.FaultText();
    EXPECT_EQ(image.runner.GetInteger("first"), 0);
    EXPECT_EQ(image.runner.GetInteger("second"), 0);
    EXPECT_EQ(image.runner.GetInteger("own"), 42);
}

// VAR_IN_OUT and function-block style access: the caller passes addresses of its frame and of
// globals; the callee reads and writes through them (PUSH*, POP*, PUSHI, POPI).
TEST(VmCalls, AccessThroughAddresses) {
    const std::string source = Lines({
        "PROGRAM_MAIN:",
        "LOCALSET 1",
        "PUSH(DINT) 7",
        "POP(DINT) [local+4]",
        "PUSH&(DINT) [local+4]",
        "PUSH&(DINT) [global+8]",
        "JSR FUNCTION_SWAPADD",
        "PUSH(DINT) [local+4]",
        "POP(DINT) [global+0]",
        "RTS",
        // SWAPADD(VAR_IN_OUT x, y : DINT): x := x + y; y := 1000
        "FUNCTION_SWAPADD:",
        "LOCALDATA 8",
        "POP(UDINT) [local+4]",
        "POP(UDINT) [local+0]",
        "PUSH*(DINT) [local+0]",
        "PUSH*(DINT) [local+4]",
        "ADD(DINT)",
        "POP*(DINT) [local+0]",
        "PUSH(DINT) 1000",
        "PUSH(UDINT) [local+4]",
        "POPI(DINT)",
        "PUSH(UDINT) [local+4]",
        "PUSHI(DINT)",
        "PUSH(DINT) 1",
        "ADD(DINT)",
        "POP(DINT) [global+4]",
        "RTS",
    });
    Loaded image(source, Dbi().Program("MAIN", 1, 8).Var("x", "DINT", 0).Var("check", "DINT", 4).Var("y", "DINT", 8));
    ASSERT_TRUE(image.ok());
    ASSERT_TRUE(image.runner.Start());
    image.runner.SetInteger("y", 5);
    ASSERT_TRUE(image.runner.RunCycles(1)) << image.runner.FaultText();
    EXPECT_EQ(image.runner.GetInteger("x"), 12);
    EXPECT_EQ(image.runner.GetInteger("y"), 1000);
    EXPECT_EQ(image.runner.GetInteger("check"), 1001);
}

// The persistent frame keeps its values between cycles; MAIN and AUX have their own frames; the
// __ProgramInit test initialises the locals in the first cycle only.
TEST(VmCalls, PersistentProgramFrames) {
    const std::string source = Lines({
        "PROGRAM_MAIN:",
        "LOCALSET 1 ; 8 bytes size",
        "PUSH (INT) [local+4] ; __ProgramInit",
        "PUSH (INT) 1234 ",
        "CMP EQ(INT)",
        "JC INITDONE",
        "PUSH(INT) 100",
        "POP(INT) [local+0]",
        "PUSH (INT) 1234 ",
        "POP (INT) [local+4] ; __ProgramInit",
        "INITDONE:",
        "PUSH(INT) [local+0]",
        "PUSH(INT) 1",
        "ADD(INT)",
        "POP(INT) [local+0]",
        "PUSH(INT) [local+0]",
        "POP(INT) [global+0]",
        "RTS",
        "PROGRAM_AUX:",
        "LOCALSET 2",
        "PUSH(INT) [local+0]",
        "PUSH(INT) 10",
        "ADD(INT)",
        "POP(INT) [local+0]",
        "PUSH(INT) [local+0]",
        "POP(INT) [global+2]",
        "RTS",
    });
    Loaded image(source, Dbi().Program("MAIN", 1, 6).Program("AUX", 2, 2).Var("main", "INT", 0).Var("aux", "INT", 2));
    ASSERT_TRUE(image.ok());
    ASSERT_EQ(image.runner.Machine().Image().programs.size(), 2u);
    EXPECT_EQ(image.runner.Machine().Image().FindProgram(1)->frameSize, 6u);
    ASSERT_TRUE(image.runner.Start());
    ASSERT_TRUE(image.runner.RunCycles(5)) << image.runner.FaultText();
    EXPECT_EQ(image.runner.GetInteger("main"), 105);
    EXPECT_EQ(image.runner.GetInteger("aux"), 50);
    // A new start zero-fills the frames again, so the locals are initialised once more.
    ASSERT_TRUE(image.runner.Start());
    ASSERT_TRUE(image.runner.RunCycles(2)) << image.runner.FaultText();
    EXPECT_EQ(image.runner.GetInteger("main"), 102);
    EXPECT_EQ(image.runner.GetInteger("aux"), 20);
}
