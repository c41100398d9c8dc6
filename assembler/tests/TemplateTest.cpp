/*
 * Checks how the brace groups of instruction templates turn into hexadecimal text. Definitions are
 * first expanded into one another by ReadDefinitions, ExpandTemplate then fills in operands and
 * the program name, and ValidateInstructionTemplates reports templates that could not give whole
 * bytes. Problems are collected in m_errorText, so the tests compare that text as well as the
 * results.
 */
#include "AsmFixture.h"

using namespace asmtest;

TEST(Template, BraceGroupsOfInstructionTemplates) {
    ScratchDir dir;
    ASMCompiler compiler;
    LoadTargetText(compiler, dir, MiniTarget());
    // WORD puts the low byte first, so 0x1234 gives 3412. Nibbles above the operand's 32 bits
    // repeat its sign: nibble8 is F for -5 and 0 for 5. string4 cuts a longer name and fills a
    // shorter one with zeros. An unknown value name such as LOOP stays in the text as it is, and a
    // group without its closing brace is dropped.
    struct Case {
        int32_t operand0;
        const char* name;
        const char* templateText;
        const char* expected;
    } cases[] = {
        {0x1234, "", "21{Operand0.WORD}", "213412"},
        {-2, "", "21{Operand0.WORD}", "21FEFF"},
        {-5, "", "{Operand0.nibble8}", "F"},
        {5, "", "{Operand0.nibble8}", "0"},
        {0x12345678, "", "{Operand0.nibble7}{Operand0.nibble15}", "10"},
        {0, "AB", "{ProgramName.string4}", "41420000"},
        {0, "MAINPROG", "{ProgramName.string4}", "4D41494E"},
        {0, "\xE9", "{ProgramName.string1}", "E9"},
        {0, "AB", "{ProgramName.BYTE}", ""},
        {0x34, "", "{LOOP.WORD}x{Operand0.BYTE}", "{LOOP.WORD}x34"},
        {0x34, "", "AB{Operand0.BYTE", "AB"},
        {1, "", "{Operand0.nibble16}{Operand0.nibble01}", "{nibble16}{nibble01}"},
    };
    // One compiler serves all rows, so the empty error text checked after the loop covers every
    // one of them.
    for (const Case& c : cases) {
        compiler.Operand0 = c.operand0;
        compiler.ProgramName = c.name;
        EXPECT_EQ(compiler.ExpandTemplate(c.templateText), c.expected) << c.templateText;
    }
    EXPECT_EQ(compiler.m_errorText, "");

    // A group without a dot is an error, not text to keep: the whole result is empty, including
    // the digits around the group.
    EXPECT_EQ(compiler.ExpandTemplate("01{Operand0}02"), "");
    EXPECT_EQ(compiler.m_errorText, "\nError in FILEFORMAT of target description file");
}

TEST(Template, DefinitionsExpandInAnyOrder) {
    ScratchDir dir;
    ASMCompiler compiler;
    MiniTargetOptions options;
    // W uses H and L before they are defined, and DWORD uses W, so one pass in file order would
    // leave names unexpanded.
    options.definitions =
        "<DEFINITION name=\"W\" value=\"{H}{L}\"/><DEFINITION name=\"L\" value=\"{nibble1}{nibble0}\"/>"
        "<DEFINITION name=\"H\" value=\"{nibble3}{nibble2}\"/>"
        "<DEFINITION name=\"DWORD\" value=\"{W}{nibble7}{nibble6}{nibble5}{nibble4}\"/>";
    LoadTargetText(compiler, dir, MiniTarget(options));
    ASSERT_EQ(compiler.m_definitions.GetCount(), 4);
    EXPECT_EQ(compiler.m_definitions.GetAt(0)->m_value, "{nibble3}{nibble2}{nibble1}{nibble0}");
    compiler.Operand1 = 0xBEEF;
    // W lists the nibbles from 3 down to 0, so 0xBEEF reads BEEF with the high byte first.
    EXPECT_EQ(compiler.ExpandTemplate("{Operand1.W}"), "BEEF");
    EXPECT_EQ(compiler.m_errorText, "");
}

TEST(Template, CircularDefinitionsAreReported) {
    const char* cycles[] = {
        "<DEFINITION name=\"A\" value=\"x{A}\"/>",
        "<DEFINITION name=\"A\" value=\"{B}\"/><DEFINITION name=\"B\" value=\"{C}1\"/><DEFINITION name=\"C\" "
        "value=\"{A}\"/>",
        // Not a cycle of names, but a value that doubles every round.
        "<DEFINITION name=\"A\" value=\"{A}{A}\"/>",
    };
    for (const char* definitions : cycles) {
        ScratchDir dir;
        ASMCompiler compiler;
        MiniTargetOptions options;
        options.definitions = definitions;
        WriteFile(dir / "target.xml", MiniTarget(options));
        // Loading succeeds even with a cycle; it is ReadDefinitions that expands the values and
        // must give up with -1 instead of looping or growing without end.
        ASSERT_EQ(compiler.LoadTarget((dir / "target.xml").string(), ""), 0);
        EXPECT_EQ(compiler.ReadDefinitions(), -1) << definitions;
        EXPECT_NE(compiler.m_errorText.find("circular definition"), std::string::npos) << compiler.m_errorText;
    }
}

TEST(Template, BrokenInstructionTemplatesFailTheLoad) {
    // A brace group counts with the digits it will produce and blanks do not count: 01, two digits
    // for BYTE and 2 make 5. A tab is not taken as a blank.
    struct Case {
        const char* code;
        const char* problem;
    } cases[] = {
        {"01234", "odd number of hexadecimal digits (5)"},
        {"01 {Operand0.BYTE} 2", "odd number of hexadecimal digits (5)"},
        {"01{CRC16.WORD}", "CRC16 cannot stand in an instruction"},
        {"01{Nothing.WORD}", "'Nothing' is no value of the assembler"},
        {"01{Operand0}", "the brace group {Operand0} has no \".\""},
        {"01{Operand0.WORD", "a brace group without \"}\""},
        {"01\tFF", "'\t' is not a hexadecimal digit"},
        {"0G", "'G' is not a hexadecimal digit"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        ASMCompiler compiler;
        MiniTargetOptions options;
        options.extraTokens = std::string("<ASM asm=\"BAD\" code=\"") + c.code + "\"/>";
        LoadTargetText(compiler, dir, MiniTarget(options));
        EXPECT_EQ(compiler.m_errorText,
                  std::string("\nError in TOKEN of target description file (instruction 'BAD': ") + c.problem + ")")
            << c.code;
    }
}

TEST(Template, ShippedTargetsValidateClean) {
    for (const char* file : {"Compiler.xml", "CompilerFixture.xml"}) {
        ASMCompiler compiler;
        ASSERT_EQ(compiler.LoadTarget(std::string(SOLVANE_SOURCE_DIR) + "/data/targets/" + file, ""), 0);
        EXPECT_EQ(compiler.ReadDefinitions(), 0);
        compiler.ValidateInstructionTemplates();
        EXPECT_EQ(compiler.m_errorText, "") << file;
    }
}

TEST(Template, ProgramNameCrcIsCrc16Modbus) {
    ASMCompiler compiler;
    compiler.SetProgramName("123456789");
    // 0x4B37 is the published check value of CRC-16/MODBUS for the text "123456789".
    EXPECT_EQ(compiler.ProgramNameCrc, 0x4B37);
    EXPECT_EQ(compiler.ProgramName, "123456789");
}
