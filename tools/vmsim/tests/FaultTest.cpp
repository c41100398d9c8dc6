// Faults of the VM contract: the program stops, the fault code and the address of the faulting
// instruction are kept.
#include "VmTestSupport.h"

using namespace vmtest;
using vmsim::VmFault;

namespace {

// One small program and the way its first cycle must end. With VmFault::None the cycle has to
// succeed and the key is not looked at.
struct FaultCase {
    const char* what;
    std::vector<std::string> code;  // the body of MAIN (frame of 4 bytes) and any functions after it
    VmFault fault;
    // A question mark stands for bytes that must not decode to an instruction at all.
    const char* key;  // of the faulting instruction
};

// Wraps each case in a complete MAIN, runs one cycle and compares the fault code. It then decodes
// the image at the kept fault address, which shows that the address points at the faulting
// instruction itself and not at the one after it.
void RunFaultCases(const std::vector<FaultCase>& cases) {
    for (const FaultCase& c : cases) {
        std::string source = "PROGRAM_MAIN:\nDBI POU_BEGIN\nLOCALSET 1\n";
        bool inFunction = false;
        for (const auto& line : c.code) {
            // The first line that begins with FUNCTION_ ends MAIN, so the return and the POU end
            // mark go in before it. A JSR line does not begin that way and stays in the body.
            // Functions are copied as written and must bring their own RTS.
            if (!inFunction && line.rfind("FUNCTION_", 0) == 0) {
                source += "RTS\nDBI POU_END\n";
                inFunction = true;
            }
            source += line + "\n";
        }
        // Without a function nothing has closed MAIN yet.
        if (!inFunction) source += "RTS\nDBI POU_END\n";
        Loaded image(source, Dbi().Program("MAIN", 1, 4));
        // Skips only this case; the ones after it still run.
        if (!image.ok()) continue;
        vmsim::VirtualMachine& vm = image.runner.Machine();
        // A fatal assertion leaves this helper only: the remaining cases are dropped, but the
        // calling test goes on.
        ASSERT_TRUE(image.runner.Start()) << c.what;
        const bool ran = image.runner.RunCycles(1);
        EXPECT_EQ(vm.Fault(), c.fault) << c.what << ": " << image.runner.FaultText();
        if (c.fault == VmFault::None) {
            EXPECT_TRUE(ran) << c.what;
            continue;
        }
        EXPECT_FALSE(ran) << c.what;
        EXPECT_EQ(vm.State(), vmsim::VmRunState::Stopped) << c.what;
        vmsim::VmInstruction ins;
        const auto& code = vm.Image().code;
        const auto decoded = vmsim::DecodeInstruction(code.data(), code.size(), vm.FaultAddress(), ins);
        if (std::string(c.key) == "?") {
            EXPECT_NE(decoded, vmsim::DecodeResult::Ok) << c.what;
        } else {
            EXPECT_EQ(ins.Key(), c.key) << c.what;
        }
        // The fault must also hold for the next call, which may not resume the program or begin it
        // again without a new Start.
        EXPECT_FALSE(image.runner.RunCycles(1)) << c.what << ": a stopped VM runs nothing";
    }
}

}  // namespace

// The operands of ADDRESS are the element size, the low bound and the high bound, so 2 1 5 accepts
// indexes 1 to 5, and 6 and 0 lie just outside. With an unsigned index the bound is unsigned too:
// -5 as UINT is 65531, so index 3 counts as too low although it lies between -5 and 5.
TEST(VmFaults, ArithmeticAndIndexes) {
    RunFaultCases({
        {"DIV by zero", {"PUSH(INT) 5", "PUSH(INT) 0", "DIV(INT)", "POP(INT)"}, VmFault::DivisionByZero, "DIV_INT"},
        {"MOD by zero",
         {"PUSH(ULINT) 5", "PUSH(ULINT) 0", "MOD(ULINT)", "POP(ULINT)"},
         VmFault::DivisionByZero,
         "MOD_ULINT"},
        {"MULDIV by zero",
         {"PUSH(DINT) 5", "PUSH(DINT) 3", "PUSH(DINT) 0", "MULDIV(DINT)", "POP(DINT)"},
         VmFault::DivisionByZero,
         "MULDIV_DINT"},
        {"REAL division by zero is no fault",
         {"PUSH(REAL) 5", "PUSH(REAL) 0", "DIV(REAL)", "POP(REAL)"},
         VmFault::None,
         ""},
        {"index above high",
         {"PUSH&(INT) [global+0]", "PUSH(INT) 6", "ADDRESS(INT) 2 1 5", "POP(UDINT)"},
         VmFault::IndexOutOfRange,
         "ADDRESS_INT"},
        {"index below low",
         {"PUSH&(INT) [global+0]", "PUSH(DINT) 0", "ADDRESS(DINT) 2 1 5", "POP(UDINT)"},
         VmFault::IndexOutOfRange,
         "ADDRESS_DINT"},
        {"unsigned index against a negative low bound",
         {"PUSH&(INT) [global+0]", "PUSH(UINT) 3", "ADDRESS(UINT) 2 -5 5", "POP(UDINT)"},
         VmFault::IndexOutOfRange,
         "ADDRESS_UINT"},
        {"bit index above high",
         {"PUSH&(BOOL) [global+0].0", "PUSH(INT) 16", "ADDRESSBIT(INT) 1 0 15", "POP(UDINT)"},
         VmFault::IndexOutOfRange,
         "ADDRESSBIT_INT"},
    });
}

namespace {

// Gives the line count times, followed by the tail. The count must not be negative, because the
// cast would turn it into a huge size.
std::vector<std::string> Repeated(int count, const std::string& line, std::vector<std::string> tail = {}) {
    std::vector<std::string> lines(static_cast<size_t>(count), line);
    lines.insert(lines.end(), tail.begin(), tail.end());
    return lines;
}

}  // namespace

// The tests' images have a parameter stack of 256 bytes (32 entries) and a return stack of 256 bytes.
TEST(VmFaults, StackBoundaries) {
    // An evaluation stack entry takes 8 bytes, so 32 entries fill the 256 bytes exactly. The pops
    // empty the stack again before MAIN returns.
    std::vector<std::string> fits = Repeated(32, "PUSH(LINT) -1");
    for (int i = 0; i < 32; ++i) fits.push_back("POP(LINT)");
    // Needs no pops, since the last push has to stop the program.
    std::vector<std::string> tooMany = Repeated(33, "PUSH(LINT) -1");
    // A call takes 8 bytes of the return stack and a frame is rounded up to a multiple of 8. A
    // frame of 248 gives 8 + 248 = 256 and just fits, while 249 becomes 256 and would need 264.
    RunFaultCases({
        {"32 entries fit", fits, VmFault::None, ""},
        {"the 33rd entry overflows", tooMany, VmFault::EvaluationStack, "PUSH_LINT_IMM"},
        {"a call and its frame filling the return stack",
         {"JSR FUNCTION_F", "FUNCTION_F:", "LOCALDATA 248", "RTS"},
         VmFault::None,
         ""},
        {"a frame rounded up past the return stack",
         {"JSR FUNCTION_F", "FUNCTION_F:", "LOCALDATA 249", "RTS"},
         VmFault::ReturnStack,
         "LOCALDATA"},
    });
}

// In the endless recursion each level takes 8 bytes for the call and 8 for its rounded frame, so
// 16 levels fill the 256 bytes exactly and the fault falls on the next JSR, not on LOCALDATA. The
// DATA words are executed as code, low byte first: 591618 is 0x00090702 and is met as 02 07 09 00.
TEST(VmFaults, StacksServicesAndOpcodes) {
    RunFaultCases({
        {"evaluation stack overflow", {"FILL:", "PUSH(INT) 1", "JMP FILL"}, VmFault::EvaluationStack, "PUSH_INT_IMM"},
        {"evaluation stack underflow", {"POP(INT)"}, VmFault::EvaluationStack, "POP_INT"},
        {"operand missing", {"PUSH(INT) 1", "ADD(INT)"}, VmFault::EvaluationStack, "ADD_INT"},
        {"CASE on an empty stack", {"CASE (INT) 1 X", "X:"}, VmFault::EvaluationStack, "CASE_INT"},
        {"endless recursion",
         {"JSR FUNCTION_R", "FUNCTION_R:", "LOCALDATA 4", "JSR FUNCTION_R", "RTS"},
         VmFault::ReturnStack,
         "JSR"},
        {"frame larger than the return stack",
         {"JSR FUNCTION_BIG", "FUNCTION_BIG:", "LOCALDATA 300", "RTS"},
         VmFault::ReturnStack,
         "LOCALDATA"},
        {"unknown service", {"SYS 5"}, VmFault::UnknownService, "SYS"},
        {"unknown service from the stack", {"PUSH(DINT) 3", "SYS"}, VmFault::UnknownService, ""},
        {"service number missing", {"SYS"}, VmFault::EvaluationStack, ""},
        {"unknown opcode", {"JMP BAD", "BAD:", "DATA 255"}, VmFault::InvalidOpcode, "?"},
        {"type an instruction does not take (ADD of BOOL)",
         {"JMP BAD", "BAD:", "DATA 16"},
         VmFault::InvalidOpcode,
         "?"},
        {"memory form no instruction has",
         {"JMP BAD", "BAD:", "DATA 591618"},
         VmFault::InvalidOpcode,
         "?"},  // 02 07 09
    });
}

// The whole access must lie inside an area, not just its first byte: an INT at global+32767 has
// its second byte past the 32768 bytes, and a copy of 16 bytes from global+32760 has only 8 left.
// The address of a released frame still sits on the evaluation stack after the return, but no
// longer leads to memory. The last case reads the DINT at 200700, which is 196608 + 4092, and must
// pass.
TEST(VmFaults, AddressesOutsideTheAreas) {
    RunFaultCases({
        {"global beyond its end",
         {"PUSH(INT) [global+32767]", "POP(INT)"},
         VmFault::AddressOutOfRange,
         "PUSH_INT_GLOBAL"},
        {"retain beyond its end",
         {"PUSH(DINT) 1", "POP(DINT) [retain+2046]"},
         VmFault::AddressOutOfRange,
         "POP_DINT_RETAIN"},
        {"absolute address in no area", {"PUSH(INT) [100]", "POP(INT)"}, VmFault::AddressOutOfRange, "PUSH_INT_ADDR"},
        {"indirect address in no area",
         {"PUSH(UDINT) 5242880", "PUSHI(INT)", "POP(INT)"},
         VmFault::AddressOutOfRange,
         "PUSHI_INT"},
        {"local beyond the program's frame",
         {"PUSH(INT) [local+4]", "POP(INT)"},
         VmFault::AddressOutOfRange,
         "PUSH_INT_LOCAL"},
        {"local beyond a per-call frame",
         {"JSR FUNCTION_F", "FUNCTION_F:", "LOCALDATA 6", "PUSH(DINT) [local+6]", "POP(DINT)", "RTS"},
         VmFault::AddressOutOfRange,
         "PUSH_DINT_LOCAL"},
        {"address of a released frame",
         {"JSR FUNCTION_F", "PUSHI(INT)", "POP(INT)", "FUNCTION_F:", "LOCALDATA 4", "PUSH&(INT) [local+0]", "RTS"},
         VmFault::AddressOutOfRange,
         "PUSHI_INT"},
        {"copy running past an area",
         {"PUSH&(UDINT) [global+32760]", "PUSH&(UDINT) [global+0]", "MEMCPY 16"},
         VmFault::AddressOutOfRange,
         "MEMCPY"},
        {"BOOL bit above 7", {"PUSH(BOOL) 1", "POP(BOOL) [global+0].8"}, VmFault::AddressOutOfRange, "POP_BOOL_GLOBAL"},
        {"local of a program the image does not list",
         {"LOCALSET 2", "PUSH(INT) [local+0]", "POP(INT)"},
         VmFault::AddressOutOfRange,
         "PUSH_INT_LOCAL"},
        {"input, output and memory areas are reachable",
         {"PUSH(INT) [65536]", "POP(INT) [131072]", "PUSH(DINT) [200700]", "POP(DINT) [196608]"},
         VmFault::None,
         ""},
    });
}

// A program has no frame until its LOCALSET: a local access before it faults.
TEST(VmFaults, NoFrameBeforeLocalset) {
    // Written out in full because RunFaultCases puts LOCALSET ahead of every body.
    Loaded image("PROGRAM_MAIN:\nDBI POU_BEGIN\nPUSH(INT) [local+0]\nPOP(INT)\nLOCALSET 1\nRTS\nDBI POU_END\n",
                 Dbi().Program("MAIN", 1, 4));
    ASSERT_TRUE(image.ok());
    ASSERT_TRUE(image.runner.Start());
    EXPECT_FALSE(image.runner.RunCycles(1));
    EXPECT_EQ(image.runner.Machine().Fault(), VmFault::AddressOutOfRange) << image.runner.FaultText();
    // The debug information gives MAIN 4 bytes, so the 0 in the text shows that the frame was not
    // there yet, rather than too small.
    EXPECT_NE(image.runner.FaultText().find("beyond the frame of 0 bytes"), std::string::npos)
        << image.runner.FaultText();
}

// A fault keeps the code address and the POU; a new start clears it.
TEST(VmFaults, FaultTextAndRestart) {
    // MAIN and INV carry different source lines, 12 and 30, so the fault text shows whether the
    // line comes from the function that failed or from its caller.
    const std::string source = Lines({
        "PROGRAM_MAIN:",
        "DBI POU_BEGIN",
        "LOCALSET 1",
        "DBI FILE 0 LINE 12",
        "PUSH(DINT) [global+0]",
        "JSR FUNCTION_INV",
        "POP(DINT) [global+4]",
        "RTS",
        "DBI POU_END",
        "FUNCTION_INV:",
        "DBI POU_BEGIN",
        "LOCALDATA 4",
        "POP(DINT) [local+0]",
        "DBI FILE 0 LINE 30",
        "PUSH(DINT) 1000",
        "PUSH(DINT) [local+0]",
        "DIV(DINT)",
        "RTS",
        "DBI POU_END",
    });
    Loaded image(source, Dbi().Program("MAIN", 1, 0).Function("INV", 4).Var("x", "DINT", 0).Var("y", "DINT", 4));
    ASSERT_TRUE(image.ok());
    ASSERT_TRUE(image.runner.Start());
    image.runner.SetInteger("x", 8);
    // A good cycle first, 1000 / 8 = 125, so that the later fault can only come from the changed
    // x.
    ASSERT_TRUE(image.runner.RunCycles(1));
    EXPECT_EQ(image.runner.GetInteger("y"), 125);
    image.runner.SetInteger("x", 0);
    EXPECT_FALSE(image.runner.RunCycles(1));
    const std::string text = image.runner.FaultText();
    EXPECT_NE(text.find("fault 1 (division by zero"), std::string::npos) << text;
    EXPECT_NE(text.find(" in INV"), std::string::npos) << text;
    EXPECT_NE(text.find("test.st line 30"), std::string::npos) << text;
    EXPECT_EQ(image.runner.Machine().LastDebugLine(), 30u);

    // Start has to clear the fault code and the text together; a leftover text would be taken for
    // a new fault.
    ASSERT_TRUE(image.runner.Start());
    EXPECT_EQ(image.runner.Machine().Fault(), VmFault::None);
    EXPECT_EQ(image.runner.FaultText(), "");
}

// The interpreter cuts a program that never returns; that is no VM fault.
TEST(VmFaults, StepLimitCutsEndlessPrograms) {
    Loaded image(MainProgram("SPIN:\nJMP SPIN\n"), Dbi().Program("MAIN", 1, 0));
    ASSERT_TRUE(image.ok());
    // Must be set before the cycle runs; the number appears again in the expected fault text.
    image.runner.Machine().SetStepLimit(1000);
    ASSERT_TRUE(image.runner.Start());
    // The cycle fails although Fault() stays None, so a caller needs StepLimitReached() to tell a
    // cut run from a VM fault.
    EXPECT_FALSE(image.runner.RunCycles(1));
    EXPECT_TRUE(image.runner.Machine().StepLimitReached());
    EXPECT_EQ(image.runner.Machine().Fault(), VmFault::None);
    EXPECT_NE(image.runner.FaultText().find("did not return within 1000 instructions"), std::string::npos)
        << image.runner.FaultText();
}
