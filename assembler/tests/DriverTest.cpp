/*
 * Runs the built Assembler program on small inputs in a scratch folder and checks its exit code,
 * its two streams and the files it leaves. Apart from the refusals, the runs use the shipped
 * target, so the expected bytes depend on that description as well as on the program. Runs that
 * get as far as assembling write kProgress to the error stream first, and the expected error text
 * is built by appending to it. Tests with a table start the program once per entry and name the
 * entry in the failure text.
 */
#include "AsmFixture.h"

using namespace asmtest;
namespace fs = std::filesystem;

namespace {

const char kUsage[] =
    "\nASSEMBLER inputfile [options]\n  -o outputfile   Specifies the output file\n  -i compilerfile Specifies the "
    "compiler file\n  -t targetname   Specifies the target name\n  -h              This help\n\n\n";

const char kProgress[] = "Assembling...\nPass 1: calculating label addresses\nPass 2: assembling";

}  // namespace

// A value that starts with '-' counts as missing, so "-o -x" is refused because of -o and not as
// an unknown option -x. Option letters are case-sensitive, which is why -O is invalid.
TEST(Driver, CommandLineRefusals) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, kUsage},
        {{"-o", "x.bin"}, kUsage},
        {{"p.asm", "-h"}, kUsage},
        {{"p.asm", "-o", "-x"}, "\nOutput file not specified"},
        {{"p.asm", "-i", "-x"}, "\nCompiler file not specified"},
        {{"p.asm", "-t", "-x"}, "\nTarget not specified"},
        {{"p.asm", "-x", "y"}, "\nInvalid option -x"},
        {{"p.asm", "-O", "out.bin"}, "\nInvalid option -O"},
        {{"p.asm", "-i", "missing.xml"}, "\nFailed to load target description file"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        // The input exists in each case, so a refusal comes from the arguments or the target file
        // and not from a missing source.
        WriteFile(dir / "p.asm", "NOP\n");
        RunResult run = RunAssemblerProgram(dir.path(), c.args);
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        EXPECT_EQ(run.exitCode, 1) << shown;
        // The whole stream is compared: a target file that fails to load is reported before any
        // progress text appears.
        EXPECT_EQ(run.err, c.err) << shown;
        EXPECT_FALSE(fs::exists(dir / "p.out")) << shown;
    }
}

// Both names come from the input with its last extension replaced, so "a.b.asm" gives "a.b.out". A
// dot in a folder name is no extension: "dir.old/prog" gives "dir.old/prog.out". The -o option
// renames the image alone, and backslashes in either name act as '/'.
TEST(Driver, OutputNames) {
    struct Case {
        std::string input;
        std::vector<std::string> options;
        std::string listing, binary;
    } cases[] = {
        {"prog", {}, "prog.out", "prog.bin"},
        {"prog.asm", {}, "prog.out", "prog.bin"},
        {"a.b.asm", {}, "a.b.out", "a.b.bin"},
        {"dir.old/prog", {}, "dir.old/prog.out", "dir.old/prog.bin"},
        {"dir.old\\prog.asm", {}, "dir.old/prog.out", "dir.old/prog.bin"},
        {"prog.asm", {"-o", "sub\\image.bin"}, "prog.out", "sub/image.bin"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        fs::create_directories(dir / "dir.old");
        fs::create_directories(dir / "sub");
        // The test creates the file under its '/' form, while the program is still given the name
        // with the backslash.
        std::string local = c.input;
        for (char& ch : local) {
            if (ch == '\\') ch = '/';
        }
        WriteFile(dir / local, "NOP\n");
        std::vector<std::string> args = {c.input, "-i", ShippedTarget()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        RunResult run = RunAssemblerProgram(dir.path(), args);
        EXPECT_EQ(run.exitCode, 0) << c.input << run.err;
        EXPECT_TRUE(fs::exists(dir / c.listing)) << c.input;
        EXPECT_TRUE(fs::exists(dir / c.binary)) << c.input;
    }
}

// A missing file fails on opening with code 1, a folder in place of the file fails on reading with
// code 2. Neither may leave a listing behind.
TEST(Driver, InputThatCannotBeRead) {
    ScratchDir dir;
    RunResult missing = RunAssemblerProgram(dir.path(), {"none.asm", "-i", ShippedTarget()});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err, "\nError opening input file none.asm");
    EXPECT_FALSE(fs::exists(dir / "none.out"));

    fs::create_directories(dir / "folder.asm");
    RunResult folder = RunAssemblerProgram(dir.path(), {"folder.asm", "-i", ShippedTarget()});
    EXPECT_EQ(folder.exitCode, 2);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that accepts any text after the file name.
    EXPECT_EQ(folder.err.rfind("\nError reading input file folder.asm", 0), 0u) << folder.err;
    EXPECT_FALSE(fs::exists(dir / "folder.out"));
}

// An -o at the very end gives an empty name instead of the refusal that "-o -x" gets. The name is
// first needed after both passes, so the listing already exists when opening the image fails.
TEST(Driver, EmptyBinaryNameFailsAfterBothPasses) {
    ScratchDir dir;
    WriteFile(dir / "p.asm", "NOP\n");
    RunResult run = RunAssemblerProgram(dir.path(), {"p.asm", "-i", ShippedTarget(), "-o"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, std::string(kProgress) + "\nError opening output file");
    EXPECT_TRUE(fs::exists(dir / "p.out"));
}

// A trailing -t is accepted as an empty name, like a trailing -o. The source is empty too, and
// that still counts as a successful run.
TEST(Driver, EmptyTargetNameTakesTheFirstTarget) {
    ScratchDir dir;
    WriteFile(dir / "p.asm", "");
    RunResult run = RunAssemblerProgram(dir.path(), {"p.asm", "-i", ShippedTarget(), "-t"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, std::string(kProgress) + "\nAssembling completed successfully");
}

TEST(Driver, CrLfInputAssemblesLikeLf) {
    const std::string text = "PROGRAM_MAIN:\n\tPUSH (INT) 5 ; five\n\n\tJMP PROGRAM_MAIN\n";
    std::string crlf;
    for (char c : text) {
        // Each line end gets its '\r', including the one of the blank line and the one after the
        // comment, where a scanner could treat it differently.
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    ScratchDir dir;
    WriteFile(dir / "lf.asm", text);
    WriteFile(dir / "crlf.asm", crlf);
    ASSERT_EQ(RunAssemblerProgram(dir.path(), {"lf.asm", "-i", ShippedTarget()}).exitCode, 0);
    RunResult run = RunAssemblerProgram(dir.path(), {"crlf.asm", "-i", ShippedTarget()});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    // An unknown character is reported on standard output without failing the run, so the exit
    // code alone would not reveal a '\r' that the scanner rejected.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(ReadFile(dir / "crlf.bin"), ReadFile(dir / "lf.bin"));
    EXPECT_EQ(ReadFile(dir / "crlf.out"), ReadFile(dir / "lf.out"));
}

// Tokens have no length limit: a 100 000-character comment and a 20 000-character label.
TEST(Driver, LongTokens) {
    const std::string label = "L" + std::string(20000, 'x');
    const std::string text = ";" + std::string(100000, 'c') + "\n" + label + ":\nJMP " + label + "\n";
    ScratchDir dir;
    WriteFile(dir / "p.asm", text);
    RunResult run = RunAssemblerProgram(dir.path(), {"p.asm", "-i", ShippedTarget()});
    // The error text is cut because it could quote the 20 000-character label.
    EXPECT_EQ(run.exitCode, 0) << run.err.substr(0, 200);
    // 40 is the JMP code, and the eight zeros are the label's address 0, as the comment before it
    // produces no code.
    EXPECT_EQ(ReadFile(dir / "p.out"), "4000000000");
}

TEST(Driver, ScannerAndParserMessagesGoToStandardOutput) {
    ScratchDir dir;
    WriteFile(dir / "p.asm", "NOP $\nNOP\n");
    RunResult run = RunAssemblerProgram(dir.path(), {"p.asm", "-i", ShippedTarget()});
    // The unknown character is skipped and the rest of the line still assembles, so the run
    // succeeds.
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "Unknown character\nUnknown character\n");  // once per pass

    // A syntax error shows once, not once per pass, because it ends the run. The cases also fix
    // two rules of the grammar: the last instruction needs its line end too, and a label has to
    // stand alone on its line.
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"PUSH (INT) +5\n", "syntax error, unexpected '+', expecting _INTEGER or _REAL or '-' or '['\n"},
        {"NOP", "syntax error, unexpected $end, expecting '\\n'\n"},
        {"LOOP: NOP\n", "syntax error, unexpected _NOP, expecting '\\n'\n"},
        {"NOP\n<\n", "syntax error, unexpected $undefined\n"},
        {"JMP 5\n", "syntax error, unexpected _INTEGER, expecting _NEWID\n"},
        {"PUSH (INT) 1.5.2\n", "syntax error, unexpected '.', expecting '\\n'\n"},
        {"LOCAL: PUSH\n", "syntax error, unexpected _PUSH, expecting '\\n'\n"},
    };
    for (const Case& c : cases) {
        WriteFile(dir / "e.asm", c.text);
        // The cases share one folder, so an image left by an earlier run must not be taken for
        // this one's; removing a file that is not there is no error.
        fs::remove(dir / "e.bin");
        RunResult bad = RunAssemblerProgram(dir.path(), {"e.asm", "-i", ShippedTarget()});
        EXPECT_EQ(bad.exitCode, 1) << c.text;
        EXPECT_EQ(bad.out, c.message) << c.text;
        EXPECT_FALSE(fs::exists(dir / "e.bin")) << c.text;
    }
}

// The listing holds the code bytes in hexadecimal. A memory operand is written as opcode, type,
// area, bit number and a 32-bit offset with the low byte first: "PUSH (BOOL) [global+12].3" gives
// 02 00 01 03 0C000000. Spacing between the parts makes no difference, as the first two cases
// show.
TEST(Driver, InstructionFormsAndOperands) {
    struct Case {
        const char* line;
        const char* code;
    } cases[] = {
        {"PUSH(INT)[local+4]", "0204060004000000"},
        {"PUSH ( INT ) [ local + 4 ]", "0204060004000000"},
        {"PUSH (INT) - 5", "0104FBFF"},
        {"PUSH (BOOL) [global+12].3", "020001030C000000"},
        {"PUSH* (DINT) [retain+8]", "0307020008000000"},
        {"PUSH& (BOOL) [65536].7", "0400000700000100"},
        {"POP* (WORD) [0]", "0606000000000000"},
        {"PUSH (REAL) -2.5", "010D000020C0"},
        {"PUSH (REAL) 3", "010D00004040"},
        {"PUSH (LREAL) 1e-1", "010E9A9999999999B93F"},
        {"PUSH (LINT) -2", "010AFEFFFFFFFFFFFFFF"},
        {"TO_DINT (INT)", "300407"},
        {"POWR (REAL)", "170D"},
        {"CMP GE(UDINT)", "2D08"},
        {"ADDRESS (INT) 2 1 10",
         "46040200000001000000"
         "0A000000"},
        {"SYS 12", "520C00"},
        {"SYS", "53"},
        {"DBI FILE 3 LINE 120",
         "540300"
         "78000000"},
        {"MEMCPY 12", "550C000000"},
        {"DATA -1", "FFFFFFFF"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        WriteFile(dir / "p.asm", std::string(c.line) + "\n");
        RunResult run = RunAssemblerProgram(dir.path(), {"p.asm", "-i", ShippedTarget()});
        EXPECT_EQ(run.exitCode, 0) << c.line << run.out << run.err;
        // Constants take the width of their type, low byte first: -5 as INT is FFFB and listed as
        // FBFF, and the whole number 3 given for a REAL becomes 3.0, which is 40400000 and listed
        // as 00004040.
        EXPECT_EQ(ReadFile(dir / "p.out"), c.code) << c.line;
    }
}

TEST(Driver, RealValueOnAnIntegerTypeIsAnError) {
    ScratchDir dir;
    WriteFile(dir / "p.asm", "PUSH (INT) 1.5\n");
    RunResult run = RunAssemblerProgram(dir.path(), {"p.asm", "-i", ShippedTarget()});
    EXPECT_EQ(run.exitCode, 1);
    // Unlike a syntax error this one does not stop the pass, so both passes report it and the run
    // fails afterwards.
    EXPECT_EQ(run.err,
              std::string(kProgress) + "\nReal value not allowed for type INT\nReal value not allowed for type INT");
}

// MY_FB covers the NOP, so it begins at 0 and ends at 1, the address after its last instruction;
// MAIN covers the RTS from 1 to 2. The second POU_BEGIN in MAIN opens no further level, so the
// first POU_END closes the unit and the second one has nothing to close.
TEST(Driver, UnitMarksInTheDebugInformation) {
    ScratchDir dir;
    WriteFile(
        dir / "p.asm",
        "FUNCTION_MY_FB:\nDBI POU_BEGIN\nNOP\nDBI POU_END\nMAIN:\nDBI POU_BEGIN\nDBI POU_BEGIN\nRTS\nDBI POU_END\n"
        "DBI POU_END\n");
    WriteFile(dir / "p.dbi",
              "<DBI><POU_LIST><POU name=\"MY_FB\" type=\"FUNCTION_BLOCK\"/><POU name=\"MAIN\" "
              "type=\"PROGRAM\" localsize=\"6\"/></POU_LIST></DBI>");
    RunResult run = RunAssemblerProgram(dir.path(), {"p.asm", "-i", ShippedTarget()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, std::string(kProgress) + "\nERROR: found POU_END without POU_BEGIN");
    // The run has failed by now, yet the marks it found must still have been saved.
    CXmlDocument dbi;
    ASSERT_EQ(dbi.Load((dir / "p.dbi").string()), S_OK);
    CXmlNode* fb = dbi.GetRoot().FindChild("POU_LIST\\POU");
    ASSERT_NE(fb, nullptr);
    EXPECT_EQ(fb->GetAttribute("pcbegin"), "0");
    EXPECT_EQ(fb->GetAttribute("pcend"), "1");
    CXmlNode* main = dbi.GetRoot().FindChild("POU_LIST")->GetChild(1);
    EXPECT_EQ(main->GetAttribute("pcbegin"), "1");
    EXPECT_EQ(main->GetAttribute("pcend"), "2");
}

TEST(Driver, MissingDebugInformationIsNotCreated) {
    ScratchDir dir;
    WriteFile(dir / "p.asm", "NOP\n");
    RunResult run = RunAssemblerProgram(dir.path(), {"p.asm", "-i", ShippedTarget()});
    // The .dbi is optional: its absence is no error.
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_FALSE(fs::exists(dir / "p.dbi"));
}

// A .dbi whose name leaves no room for the temporary name of a safe save (file names end at 255 bytes).
TEST(Driver, DebugInformationThatCannotBeSavedFailsTheRun) {
    ScratchDir dir;
    // The base has 246 characters, so with ".dbi" the name takes 250 bytes and is still valid, but
    // more than five further characters would pass the limit.
    const std::string base = "p" + std::string(245, 'x');
    WriteFile(dir / (base + ".asm"), "NOP\n");
    WriteFile(dir / (base + ".dbi"), "<DBI/>");
    RunResult run = RunAssemblerProgram(dir.path(), {base + ".asm", "-i", ShippedTarget(), "-o", "p.bin"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, std::string(kProgress) + "\nError saving debug information file " + base + ".dbi");
    // The image is already written when the save fails, and the old .dbi keeps its content.
    EXPECT_TRUE(fs::exists(dir / "p.bin"));
    EXPECT_EQ(ReadFile(dir / (base + ".dbi")), "<DBI/>");
}
