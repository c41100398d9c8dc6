// Operands against the fields that carry them, and the program name of DBI FILENAME.
#include <cstring>

#include "AsmFixture.h"
#include "platform/Crc16.h"

using namespace asmtest;
namespace fs = std::filesystem;

namespace {

// What one run leaves behind. passes stays -1 if the target could not be loaded; 0 means both
// passes went through, and a syntax error gives 1. Range errors land in errors and leave passes at
// 0, while grammar errors land in parser, so a test has to look at both.
struct Assembled {
    int passes = -1;
    std::string code;    // the program code of the second pass
    std::string errors;  // the recorded messages
    std::string parser;  // the parser's messages
    std::string name;
    int32_t nameCrc = 0;
};

// Both passes over the text with the shipped target, in process.
Assembled Assemble(const std::string& text) {
    // A new compiler for every call, so labels, program name and recorded messages of one case
    // cannot show up in the next.
    ASMCompiler compiler;
    Assembled result;
    // On a failed load the text is never assembled. The load message is handed back in errors, and
    // passes at -1 makes the callers' checks fail with that message visible.
    if (compiler.LoadTarget(ShippedTarget(), "") != 0) {
        result.errors = compiler.m_errorText;
        return result;
    }
    // The definitions come before the template check because instruction templates name them as
    // formats, as in {Operand0.DWORD}.
    compiler.ReadDefinitions();
    compiler.ValidateInstructionTemplates();
    // AssembleText writes its listing to a C stream. The tests have no use for the listing, so it
    // goes to the null device; the parser's messages are caught separately in out.
    std::FILE* listing = std::fopen("/dev/null", "w");
    std::ostringstream out;
    result.passes = AssembleText(compiler, text, listing, out, nullptr);
    std::fclose(listing);
    result.code = compiler.m_programCode;
    result.errors = compiler.m_errorText;
    result.parser = out.str();
    result.name = compiler.ProgramName;
    result.nameCrc = compiler.ProgramNameCrc;
    return result;
}

}  // namespace

// The ends of every type's range, in both spellings where the compiler writes unsigned values signed.
TEST(Operands, ValuesThatFitTheirFieldAreEncoded) {
    // The expected code is hexadecimal text with the value's low byte first: INT 32767 is 0x7FFF
    // and appears as FF7F after the two leading bytes 01 04. Unsigned types accept both spellings,
    // so WORD runs from -32768 to 65535, and -1 and 65535 give the same FFFF. In CASE, CASER and
    // ADDRESS the value sits in a 32-bit field whatever its type, so SINT -128 is sign-extended to
    // 80FFFFFF there but is the single byte 80 in PUSH.
    struct Case {
        const char* line;
        const char* code;
    } cases[] = {
        {"PUSH (SINT) -128", "010180"},
        {"PUSH (SINT) 127", "01017F"},
        {"PUSH (USINT) 255", "0102FF"},
        {"PUSH (BYTE) -128", "010380"},
        {"PUSH (BOOL) 1", "010001"},
        {"PUSH (BOOL) 0", "010000"},
        {"PUSH (INT) -32768", "01040080"},
        {"PUSH (INT) 32767", "0104FF7F"},
        {"PUSH (UINT) 65535", "0105FFFF"},
        {"PUSH (WORD) -1", "0106FFFF"},
        {"PUSH (WORD) -32768", "01060080"},
        {"PUSH (DINT) -2147483648", "010700000080"},
        {"PUSH (DINT) 2147483647", "0107FFFFFF7F"},
        {"PUSH (UDINT) 4294967295", "0108FFFFFFFF"},
        {"PUSH (UDINT) -1294967296", "0108005ED0B2"},  // 3000000000 written as a signed 32-bit number
        {"PUSH (DWORD) -2147483648", "010900000080"},
        {"PUSH (LINT) -9223372036854775808", "010A0000000000000080"},
        {"PUSH (LINT) 9223372036854775807", "010AFFFFFFFFFFFFFF7F"},
        {"PUSH (ULINT) 18446744073709551615", "010BFFFFFFFFFFFFFFFF"},
        {"PUSH (ULINT) -9223372036854775808", "010B0000000000000080"},
        {"PUSH (LWORD) -1", "010CFFFFFFFFFFFFFFFF"},
        {"PUSH (INT) -0", "01040000"},
        {"PUSH (REAL) 18446744073709551615", "010D0000805F"},  // 2^64, not -1
        {"PUSH (REAL) 3.4028234e38", "010DFFFF7F7F"},
        {"PUSH (REAL) -3.4028235e+38", "010DFFFF7FFF"},
        {"PUSH (REAL) 1e-50", "010D00000000"},  // below the smallest REAL: the nearest value, 0
        {"PUSH (LREAL) 1.7976931348623157e308", "010EFFFFFFFFFFFFEF7F"},
        {"CASE (UDINT) 4294967295 L", "4408FFFFFFFF00000000"},
        {"CASE (LINT) -2147483648 L", "440A0000008000000000"},
        {"CASE (ULINT) 18446744073709551615 L", "440BFFFFFFFF00000000"},
        {"CASER (DINT) -2147483648 2147483647 L", "450700000080FFFFFF7F00000000"},
        {"CASER (SINT) -128 127 L", "450180FFFFFF7F00000000000000"},
        {"ADDRESS (DINT) -2147483648 -2147483648 2147483647",
         "460700000080"
         "00000080"
         "FFFFFF7F"},
        {"ADDRESSBIT (LINT) 1 -2147483648 2147483647",
         "470A01000000"
         "00000080"
         "FFFFFF7F"},
        {"MEMCPY 4294967295", "55FFFFFFFF"},
        {"DATA -2147483648", "00000080"},
        {"PUSH (INT) [global+4294967295]", "02040100FFFFFFFF"},
    };
    for (const Case& c : cases) {
        // The leading label makes L known at address 0, which is why the CASE and CASER rows end
        // in 00000000. Rows that don't use the label are unaffected, as a label adds no code.
        Assembled run = Assemble(std::string("L:\n") + c.line + "\n");
        EXPECT_EQ(run.passes, 0) << c.line << run.parser;
        EXPECT_EQ(run.errors, "") << c.line;
        EXPECT_EQ(run.code, c.code) << c.line;
    }
}

// A value that its field would cut makes another program: each is refused once, naming value and line.
TEST(Operands, ValuesThatTheirFieldWouldCutAreRefused) {
    // Two limits apply: the range of the type, and the 32-bit field of operands outside PUSH. CASE
    // (INT) 70000 breaks the first, CASE (LINT) 4294967297 the second, and the message says which.
    // An integer that does not fit 64 bits either is reported without its value, as with
    // 18446744073709551616 for ULINT.
    struct Case {
        const char* line;
        const char* message;
    } cases[] = {
        {"PUSH (SINT) 200", "Value 200 out of range for type SINT"},
        {"PUSH (SINT) -129", "Value -129 out of range for type SINT"},
        {"PUSH (USINT) 256", "Value 256 out of range for type USINT"},
        {"PUSH (BYTE) -129", "Value -129 out of range for type BYTE"},
        {"PUSH (BOOL) 256", "Value 256 out of range for type BOOL"},
        {"PUSH (INT) 70000", "Value 70000 out of range for type INT"},
        {"PUSH (INT) 32768", "Value 32768 out of range for type INT"},
        {"PUSH (INT) 18446744073709551615", "Value 18446744073709551615 out of range for type INT"},  // wraps to -1
        {"PUSH (UINT) 65536", "Value 65536 out of range for type UINT"},
        {"PUSH (WORD) -32769", "Value -32769 out of range for type WORD"},
        {"PUSH (DINT) 2147483648", "Value 2147483648 out of range for type DINT"},
        {"PUSH (UDINT) 4294967296", "Value 4294967296 out of range for type UDINT"},
        {"PUSH (DWORD) -2147483649", "Value -2147483649 out of range for type DWORD"},
        {"PUSH (LINT) 9223372036854775808", "Value 9223372036854775808 out of range for type LINT"},
        {"PUSH (LINT) -9223372036854775809", "Value -9223372036854775809 out of range for type LINT"},
        {"PUSH (ULINT) 18446744073709551616", "Value out of range for type ULINT"},
        {"PUSH (LWORD) -99999999999999999999", "Value out of range for type LWORD"},
        {"PUSH (REAL) 1e39", "Value 1e+39 out of range for type REAL"},
        {"PUSH (REAL) -3.5e38", "Value -3.5e+38 out of range for type REAL"},
        {"PUSH (LREAL) 1e999", "Value out of range for type LREAL"},
        {"PUSH (LREAL) 99999999999999999999", "Value out of range for type LREAL"},
        {"CASE (LINT) 4294967297 L", "Value 4294967297 out of range for a 32-bit operand"},
        {"CASE (LINT) 2147483648 L", "Value 2147483648 out of range for a 32-bit operand"},
        {"CASE (DINT) 4294967295 L", "Value 4294967295 out of range for type DINT"},
        {"CASE (INT) 70000 L", "Value 70000 out of range for type INT"},
        {"CASER (LINT) 0 4294967296 L", "Value 4294967296 out of range for a 32-bit operand"},
        {"CASER (SINT) -200 -1 L", "Value -200 out of range for type SINT"},
        {"ADDRESS (INT) 1 0 100000", "Value 100000 out of range for type INT"},
        {"ADDRESS (DINT) 2147483648 0 1", "Value 2147483648 out of range for a 32-bit operand"},
        {"ADDRESSBIT (LINT) 1 -2147483649 0", "Value -2147483649 out of range for a 32-bit operand"},
        {"MEMCPY 4294967296", "Value 4294967296 out of range for a 32-bit operand"},
        {"LOCALDATA -2147483649", "Value -2147483649 out of range for a 32-bit operand"},
        {"PUSH (INT) [global+4294967296]", "Value 4294967296 out of range for a 32-bit operand"},
        {"POP (BOOL) [4].4294967297", "Value 4294967297 out of range for a 32-bit operand"},
        {"DBI FILE 0 LINE 4294967296", "Value 4294967296 out of range for a 32-bit operand"},
    };
    for (const Case& c : cases) {
        Assembled run = Assemble(std::string("L:\n") + c.line + "\n");
        // A refused value does not stop the assembler: both passes still finish, and the refusal
        // shows up in errors alone.
        EXPECT_EQ(run.passes, 0) << c.line << run.parser;
        // The whole text is compared, not searched. Both passes read the line, so a message
        // recorded in each of them would appear twice and fail here.
        EXPECT_EQ(run.errors, std::string("\n") + c.message + " in line 2") << c.line;
    }
}

TEST(Operands, EveryOperandOutOfRangeIsNamed) {
    Assembled run = Assemble("NOP\n\nCASER (INT) -40000 40000 X\nX:\n");
    EXPECT_EQ(run.errors,
              "\nValue -40000 out of range for type INT in line 3\nValue 40000 out of range for type INT in line 3");
}

// The program reports the refusal after both passes and ends with exit code 1.
TEST(Operands, RefusedOperandFailsTheRun) {
    ScratchDir dir;
    // 4294967297 is 2^32 + 1. Cut to 32 bits it would become 1, and the program would branch on
    // the wrong value without a word.
    WriteFile(dir / "p.asm", "PROGRAM_MAIN:\n\tPUSH (LINT)\t[local+0]\n\tCASE (LINT) 4294967297 L\n\tRTS\nL:\n\tRTS\n");
    RunResult run = RunAssemblerProgram(dir.path(), {"p.asm", "-i", ShippedTarget()});
    // This runs the real program rather than the in-process helper, because the exit code and the
    // order of progress lines and messages on the error stream are settled there.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err,
              "Assembling...\nPass 1: calculating label addresses\nPass 2: assembling"
              "\nValue 4294967297 out of range for a 32-bit operand in line 3");
}

// The name is the rest of the line without the blanks around it, whatever words it holds.
TEST(ProgramName, RestOfTheLineIsTheName) {
    // The rows hold text that would mean something else on another line: an instruction, the
    // keywords LINE and local, a leading digit, brackets and a semicolon. Blanks inside the name
    // stay, while blanks, tabs and a carriage return at its ends are dropped.
    struct Case {
        const char* line;
        const char* name;
    } cases[] = {
        {"DBI FILENAME PUMP_CTRL", "PUMP_CTRL"},
        {"DBI FILENAME pump-ctrl", "pump-ctrl"},
        {"DBI FILENAME 2nd_line", "2nd_line"},
        {"DBI FILENAME my program", "my program"},
        {"DBI FILENAME NOP", "NOP"},
        {"DBI FILENAME LINE 3", "LINE 3"},
        {"DBI FILENAME local", "local"},
        {"DBI\tFILENAME \t  spaced out \t ", "spaced out"},
        {"DBI FILENAME CR LF\r", "CR LF"},
        {"DBI FILENAME a;b [c]+(d)", "a;b [c]+(d)"},
    };
    for (const Case& c : cases) {
        // The lines around it are read as usual: the jump's label and the code after it.
        Assembled run = Assemble(std::string("JMP L\n") + c.line + "\nL:\nRTS\n");
        EXPECT_EQ(run.passes, 0) << c.line << run.parser;
        EXPECT_EQ(run.errors, "") << c.line;
        EXPECT_EQ(run.name, c.name) << c.line;
        // The checksum covers the bytes of the trimmed name without a terminating zero, starting
        // from 0xFFFF. A stray blank or carriage return left in the name would change it.
        EXPECT_EQ(run.nameCrc, Crc16Modbus(reinterpret_cast<const uint8_t*>(c.name), std::strlen(c.name), 0xFFFF))
            << c.line;
        // The jump takes five bytes, 40 and the address 05000000, so L lies at 5, where RTS puts
        // 50. DBI FILENAME must add no code, or the address would move.
        EXPECT_EQ(run.code, "400500000050") << c.line;
    }
}

// The ranges come from the sizes the target description gives its types, the sizes the compiler
// lays its variables out with; a type the description leaves out is bounded by its field only.
TEST(Operands, RangesFollowTheDescribedSizes) {
    // With 16 bits INT ends at 32767, so 70000 is refused; with 32 bits it ends at 2147483647, so
    // 70000 fits and 2147483648 does not. The fourth row gives INT no size after an 8-bit SINT,
    // and 200 is already too large for it. The last row describes no type at all, which leaves the
    // 32-bit field as the limit.
    struct Case {
        const char* datatypes;
        const char* line;
        bool fits;
    } cases[] = {
        {"<DATATYPE name=\"INT\" size=\"16\" align=\"2\"/>", "PUSH (INT) 70000", false},
        {"<DATATYPE name=\"INT\" size=\"32\" align=\"4\"/>", "PUSH (INT) 70000", true},
        {"<DATATYPE name=\"INT\" size=\"32\" align=\"4\"/>", "PUSH (INT) 2147483648", false},
        {"<DATATYPE name=\"SINT\" size=\"8\"/><DATATYPE name=\"INT\"/>", "PUSH (INT) 200", false},
        {"", "PUSH (INT) 70000", true},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        ASMCompiler compiler;
        MiniTargetOptions options;
        // Appended rather than assigned, so the definitions that the options already hold stay in
        // the target.
        options.definitions += c.datatypes;
        // The instruction gets a 32-bit field on purpose. 70000 fits the field, so a refusal can
        // come from the described size of INT and from nothing else.
        options.extraTokens = "<ASM asm=\"PUSH_INT_IMM\" code=\"01 04 {Operand0.DWORD}\"/>";
        LoadTargetText(compiler, dir, MiniTarget(options));
        AssembleInProcess(compiler, dir, std::string("L:\n") + c.line + "\n");
        // A refusal is searched for by its ending, because the value in front of it differs
        // between the rows.
        if (c.fits)
            EXPECT_EQ(compiler.m_errorText, "") << c.datatypes << " " << c.line;
        else
            EXPECT_NE(compiler.m_errorText.find("out of range for type INT"), std::string::npos)
                << c.datatypes << " " << c.line << ": " << compiler.m_errorText;
    }
}

TEST(ProgramName, MissingNameIsASyntaxError) {
    // Blanks, tabs and a carriage return alone do not make a name. The line end is the unexpected
    // token, so the NOP on the next line is not taken as the name.
    for (const char* text : {"DBI FILENAME\nNOP\n", "DBI FILENAME   \t\r\nNOP\n"}) {
        Assembled run = Assemble(text);
        EXPECT_EQ(run.passes, 1) << text;
        EXPECT_EQ(run.parser, "syntax error, unexpected '\\n', expecting _NEWID\n") << text;
    }
    // Without a closing newline the parser meets the end of the text instead, and the message
    // names $end.
    Assembled atEnd = Assemble("DBI FILENAME");
    EXPECT_EQ(atEnd.passes, 1);
    EXPECT_EQ(atEnd.parser, "syntax error, unexpected $end, expecting _NEWID\n");
}

// FILENAME is a name only after DBI: elsewhere it stays the keyword.
TEST(ProgramName, KeywordElsewhere) {
    // The keyword is not accepted as a label name after JMP, so the run ends with a syntax error.
    Assembled run = Assemble("JMP FILENAME\n");
    EXPECT_EQ(run.passes, 1);
    EXPECT_EQ(run.parser, "syntax error, unexpected _FILENAME, expecting _NEWID\n");
}

TEST(ProgramName, ImageCarriesTheName) {
    ScratchDir dir;
    WriteFile(dir / "p.asm", "\tDBI FILENAME 01-pump station\n\tNOP\n");
    RunResult run = RunAssemblerProgram(dir.path(), {"p.asm", "-i", ShippedTarget()});
    // Stops the test on a failed run, since the image read next would then say nothing about the
    // name.
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::string image = ReadFile(dir / "p.bin");
    // Checked before the cut below, because substr throws if its start lies past the end of a
    // short image.
    ASSERT_GE(image.size(), 52u);
    // The name has a fixed field of 32 bytes at offset 18, filled up with zeros: 15 characters and
    // 17 zero bytes. The name itself starts with a digit and holds a hyphen and a blank, so it has
    // to survive unchanged from the source line to the image.
    EXPECT_EQ(image.substr(18, 32), std::string("01-pump station") + std::string(17, '\0'));
}
