// BOOL bit addressing, run-time array addresses, byte copies, and globals and function-block members
// reached by the names of the debug information.
#include "VmTestSupport.h"

using namespace vmtest;

// Storing a BOOL changes only its bit; its address carries the bit in bits 24-26.
TEST(VmMemory, BoolBitsAndEncodedAddresses) {
    const std::string body = Lines({
        "PUSH(BYTE) 165",
        "POP(BYTE) [global+3]",  // 1010 0101
        "PUSH(BOOL) 1",
        "POP(BOOL) [global+3].1",
        "PUSH(BOOL) 0",
        "POP(BOOL) [global+3].7",
        "PUSH(BOOL) 3",
        "POP(BOOL) [global+3].6",  // only bit 0 of the value counts
        "PUSH(BOOL) [global+3].2",
        "POP(BOOL) [global+4].0",
        "PUSH(BOOL) [global+3].3",
        "POP(BOOL) [global+4].1",
        "PUSH&(BOOL) [global+3].5",
        "POP(UDINT) [global+8]",
        // through the encoded address: set bit 5 of byte 12 and read it back
        "PUSH(BOOL) 1",
        "PUSH&(BOOL) [global+12].5",
        "POPI(BOOL)",
        "PUSH&(BOOL) [global+12].5",
        "PUSHI(BOOL)",
        "POP(BOOL) [global+4].2",
        // a pointer in a variable: POP* and PUSH* of a BOOL
        "PUSH&(BOOL) [global+13].3",
        "POP(UDINT) [global+16]",
        "PUSH(BOOL) 1",
        "POP*(BOOL) [global+16]",
        "PUSH*(BOOL) [global+16]",
        "POP(BOOL) [global+4].3",
    });
    Loaded image(MainProgram(body), Dbi()
                                        .Program("MAIN", 1, 0)
                                        .Var("flags", "BYTE", 3)
                                        .Var("f2", "BOOL", 4, 0)
                                        .Var("f3", "BOOL", 4, 1)
                                        .Var("viaPointer", "BOOL", 4, 2)
                                        .Var("viaStar", "BOOL", 4, 3)
                                        .Var("address", "UDINT", 8)
                                        .Var("b12", "BYTE", 12)
                                        .Var("b13", "BYTE", 13));
    ASSERT_TRUE(image.ok());
    ASSERT_TRUE(image.runner.Start());
    ASSERT_TRUE(image.runner.RunCycles(1)) << image.runner.FaultText();
    EXPECT_EQ(image.runner.GetInteger("flags"), 0x67);  // 0110 0111
    EXPECT_TRUE(image.runner.GetBool("f2"));
    EXPECT_FALSE(image.runner.GetBool("f3"));
    EXPECT_EQ(image.runner.GetUnsigned("address"), (5u << 24) | 0x100003u);
    EXPECT_EQ(image.runner.GetInteger("b12"), 0x20);
    EXPECT_TRUE(image.runner.GetBool("viaPointer"));
    EXPECT_EQ(image.runner.GetInteger("b13"), 0x08);
    EXPECT_TRUE(image.runner.GetBool("viaStar"));
}

// arr[i] := i * 10 for ARRAY[1..5] OF INT at global+20, and flags[k] := TRUE for a packed BOOL array
// ARRAY[0..15] OF BOOL at global+40: the run-time address of each element.
TEST(VmMemory, RuntimeArrayAddresses) {
    const std::string body = Lines({
        "PUSH(INT) 1",
        "POP(INT) [global+0]",
        "LOOP:",
        "PUSH(INT) [global+0]",
        "PUSH(INT) 10",
        "MUL(INT)",
        "PUSH&(INT)[global+20]",
        "PUSH(INT) [global+0]",
        "ADDRESS(INT) 2 1 5",
        "POPI(INT)",
        "PUSH(BOOL) 1",
        "PUSH&(BOOL)[global+40].0",
        "PUSH(INT) [global+0]",
        "PUSH(INT) 2",
        "MUL(INT)",
        "ADDRESSBIT(INT) 1 0 15",
        "POPI(BOOL)",
        "PUSH(INT) [global+0]",
        "PUSH(INT) 1",
        "ADD(INT)",
        "POP(INT) [global+0]",
        "PUSH(INT) [global+0]",
        "PUSH(INT) 5",
        "CMP LE(INT)",
        "JC LOOP",
        // a two-index element m[2,3] of ARRAY[1..3,1..4] OF INT at global+60: strides 8 and 2
        "PUSH(INT) 77",
        "PUSH&(INT)[global+60]",
        "PUSH(DINT) 2",
        "ADDRESS(DINT) 8 1 3",
        "PUSH(SINT) 3",
        "ADDRESS(SINT) 2 1 4",
        "POPI(INT)",
    });
    Loaded image(MainProgram(body), Dbi()
                                        .Program("MAIN", 1, 0)
                                        .Var("i", "INT", 0)
                                        .Var("arr", "INT[1..5]", 20, -1, 1, "[2]")
                                        .Var("flags", "BOOL[0..15]", 40, 0, 1, "[1]")
                                        .Var("m", "INT[1..3,1..4]", 60, -1, 1, "[8,2]"));
    ASSERT_TRUE(image.ok());
    ASSERT_TRUE(image.runner.Start());
    ASSERT_TRUE(image.runner.RunCycles(1)) << image.runner.FaultText();
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(image.runner.GetInteger("arr[" + std::to_string(i) + "]"), i * 10) << i;
    std::string bits;
    for (int k = 0; k <= 15; ++k) bits += image.runner.GetBool("flags[" + std::to_string(k) + "]") ? '1' : '0';
    EXPECT_EQ(bits, "0010101010100000");
    EXPECT_EQ(image.runner.GetInteger("m[2,3]"), 77);
    uint16_t raw = 0;
    ASSERT_TRUE(image.runner.Machine().ReadMemory(0x100000 + 60 + 8 + 4, &raw, 2));
    EXPECT_EQ(raw, 77);
}

// Structure copy with MEMCPY: the source address is pushed first.
TEST(VmMemory, ByteCopies) {
    const std::string body = Lines({
        "PUSH&(UDINT) [global+0]",
        "PUSH&(UDINT) [global+16]",
        "MEMCPY 8",
    });
    Loaded image(MainProgram(body), Dbi()
                                        .Program("MAIN", 1, 0)
                                        .Var("a", "DINT", 0)
                                        .Var("b", "DINT", 4)
                                        .Var("ca", "DINT", 16)
                                        .Var("cb", "DINT", 20));
    ASSERT_TRUE(image.ok());
    ASSERT_TRUE(image.runner.Start());
    image.runner.SetInteger("a", -5);
    image.runner.SetInteger("b", 123456);
    ASSERT_TRUE(image.runner.RunCycles(1)) << image.runner.FaultText();
    EXPECT_EQ(image.runner.GetInteger("ca"), -5);
    EXPECT_EQ(image.runner.GetInteger("cb"), 123456);
}

// A function block as the code generator frames it: the instance address on the stack, the member
// addresses into frame slots, the body through them; the instance keeps its state between cycles.
// FUNCTION_BLOCK CTU_LIKE: VAR_INPUT CU : BOOL; PV : INT; END_VAR VAR_OUTPUT Q : BOOL; CV : INT; END_VAR
TEST(VmMemory, FunctionBlockMembersByName) {
    const std::string source = Lines({
        "PROGRAM_MAIN:",
        "LOCALSET 1",
        "PUSH(BOOL) [global+0].0",
        "POP(BOOL) [global+8].0 ;counter.CU",
        "PUSH(INT) 3",
        "POP(INT) [global+10] ;counter.PV",
        "PUSH&(UDINT) [global+8]",
        "JSR FUNCTION_CTU_LIKE",
        "PUSH(BOOL) [global+12].0",
        "POP(BOOL) [global+0].1 ;done := counter.Q",
        "RTS",
        "FUNCTION_CTU_LIKE:",
        "LOCALDATA 20",
        "DUP(UDINT)",
        "POP(UDINT) [local+0] ;FB_INSTANCE",
        "DUP(UDINT)",
        "POP(UDINT) [local+4] ;CU",
        "DUP(UDINT)",
        "PUSH(UDINT) 2",
        "ADD(UDINT)",
        "POP(UDINT) [local+8] ;PV",
        "DUP(UDINT)",
        "PUSH(UDINT) 4",
        "ADD(UDINT)",
        "POP(UDINT) [local+12] ;Q",
        "DUP(UDINT)",
        "PUSH(UDINT) 6",
        "ADD(UDINT)",
        "POP(UDINT) [local+16] ;CV",
        "POP(UDINT)",
        "PUSH*(BOOL) [local+4]",
        "JNC NOCOUNT",
        "PUSH*(INT) [local+16]",
        "PUSH(INT) 1",
        "ADD(INT)",
        "POP*(INT) [local+16]",
        "NOCOUNT:",
        "PUSH*(INT) [local+16]",
        "PUSH*(INT) [local+8]",
        "CMP GE(INT)",
        "POP*(BOOL) [local+12]",
        "RTS",
    });
    const std::string fbType =
        "<TYPE name=\"CTU_LIKE\" type=\"FUNCTION_BLOCK\">"
        "<MEMBER name=\"CU\" datatype=\"BOOL\" offset=\"0\" bit=\"0\" class=\"Input\"/>"
        "<MEMBER name=\"PV\" datatype=\"INT\" offset=\"2\" class=\"Input\"/>"
        "<MEMBER name=\"Q\" datatype=\"BOOL\" offset=\"4\" bit=\"0\" class=\"Output\"/>"
        "<MEMBER name=\"CV\" datatype=\"INT\" offset=\"6\" class=\"Output\"/></TYPE>";
    Loaded image(source, Dbi()
                             .Program("MAIN", 1, 0)
                             .Function("CTU_LIKE", 20)
                             .Var("pulse", "BOOL", 0, 0)
                             .Var("done", "BOOL", 0, 1)
                             .Var("counter", "CTU_LIKE", 8)
                             .Type(fbType));
    ASSERT_TRUE(image.ok());
    ASSERT_TRUE(image.runner.Start());
    for (int cycle = 1; cycle <= 4; ++cycle) {
        image.runner.SetBool("pulse", cycle != 2);
        ASSERT_TRUE(image.runner.RunCycles(1)) << image.runner.FaultText();
    }
    EXPECT_EQ(image.runner.GetInteger("counter.CV"), 3);
    EXPECT_TRUE(image.runner.GetBool("counter.Q"));
    EXPECT_TRUE(image.runner.GetBool("done"));
    EXPECT_EQ(image.runner.GetInteger("counter.pv"), 3);  // names as Structured Text compares them
}
