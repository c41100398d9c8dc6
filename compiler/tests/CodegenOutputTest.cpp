// What the code generator writes beside the code: the debug information, the stack checks, the
// statistics block, and the exact assembly text where that text is the contract.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ExecSupport.h"
#include "compiler/CodeGeneration.h"
#include "xml/XmlDocument.h"

namespace {

// The tests compile small Structured Text programs into a fresh folder each, then check what lands
// beside the source: prog.asm, prog.dbi and the console output. Compile writes the source and runs
// the compiler there, TargetWith prepares a changed target description first where a test needs
// other stack figures, and ReferenceCrc recomputes signatures without using the generator. The
// golden tests go further and compare a whole assembly text, after ExpandShared has filled in the
// shared pieces. Each run must have succeeded before its outputs are read, so the exit code is
// asserted first.
std::string FixtureText() { return ReadText(VmTarget()); }

// The fixture target with some text replaced (stack figures, program switches).
std::string TargetWith(const std::string& folder, const std::vector<std::pair<std::string, std::string>>& edits) {
    // The edits apply in order, each to the first match in the text as the earlier edits left it.
    // A search text that is not found records a failure and the loop goes on, because a gtest
    // ASSERT cannot be used in a function that returns a value.
    std::string text = FixtureText();
    for (const auto& [from, to] : edits) {
        size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
    }
    std::string path = folder + "/target.xml";
    WriteText(path, text);
    return path;
}

// The argument list is taken by value because the source name is appended to it, after all
// options. That name is bare, so diagnostics begin with prog.st and not with a folder that differs
// between machines.
QuilletRun Compile(const std::string& folder, const std::string& source, std::vector<std::string> args) {
    WriteText(folder + "/prog.st", source);
    args.push_back("prog.st");
    return RunQuillet(args, folder);
}

// Gives the expected signature for a text, one data bit at a time. An empty text never enters the
// loop and returns the start value 0xFFFF, which is the 65535 that the tests expect when there is
// nothing to sign.
uint16_t ReferenceCrc(const std::string& text) {
    // Bit by bit, MSB-first view of the reflected polynomial: independent of the generator's loop.
    uint16_t crc = 0xFFFF;
    for (unsigned char c : text)
        for (int bit = 0; bit < 8; ++bit) {
            // The decision uses the lowest bit of the register against the current data bit,
            // lowest bit of the byte first. It must be taken before the shift, which drops that
            // register bit.
            bool mix = ((crc ^ (c >> bit)) & 1) != 0;
            crc >>= 1;
            if (mix) crc ^= 0xA001;
        }
    return crc;
}

// 0x4B37 is the published check value of CRC-16/MODBUS for the digits 1 to 9, so it ties the
// generator to the standard and not just to ReferenceCrc. The last text has the form that is
// hashed for one global variable: name, type, offset and bit.
TEST(CodegenDbi, CrcIsModbusAndEmptyTextGivesFFFF) {
    EXPECT_EQ(CCodeGeneration::Crc16("123456789"), 0x4B37);
    EXPECT_EQ(CCodeGeneration::Crc16(""), 65535);
    EXPECT_EQ(CCodeGeneration::Crc16("(a,INT,0,-1)"), ReferenceCrc("(a,INT,0,-1)"));
}

// The first table shows that .asm is exchanged for .dbi only in lower case, after a non-empty stem
// and when it occurs once; otherwise .dbi is appended. The second table gives the byte step of
// each index, built from the right: with 2-byte elements, [0..9] is 10 * 2 = 20 bytes, so the
// index 0..4 steps by 20 and the index 1..3 by 5 * 20 = 100. Bracket groups stay separate in the
// result.
TEST(CodegenDbi, FileNamesAndDisplacements) {
    struct Name {
        const char* in;
        const char* out;
    } names[] = {
        {"prog.asm", "prog.dbi"}, {"prog", "prog.dbi"},   {"a.asm.asm", "a.asm.asm.dbi"},
        {".asm", ".asm.dbi"},     {"x.ASM", "x.ASM.dbi"},
    };
    for (const Name& n : names) EXPECT_EQ(CCodeGeneration::DbiFileName(n.in), n.out) << n.in;
    struct Disp {
        const char* ranges;
        int stride;
        const char* out;
    } disps[] = {
        {"[1..3,0..4][0..9]", 2, "[100,20][2]"},
        {"[0..9]", 2, "[2]"},
        {"[1..3,1..4]", 2, "[8,2]"},
        {"[0..1][0..2][0..3]", 1, "[12][4][1]"},
    };
    for (const Disp& d : disps)
        EXPECT_EQ(CCodeGeneration::FormatArrayDisplacement(d.ranges, d.stride), d.out) << d.ranges;
}

TEST(CodegenDbi, ElementsAttributesAndSignatures) {
    std::string folder = FreshFolder("dbi-elements");
    QuilletRun run = Compile(folder, R"(
TYPE Pair : STRUCT on : BOOL; v : INT; END_STRUCT; END_TYPE
VAR_GLOBAL
  a : INT; flag : BOOL; arr : ARRAY[0..9] OF INT; m : ARRAY[1..3, 0..4] OF INT; p : Pair;
END_VAR
VAR_GLOBAL CONSTANT k : INT := 3; END_VAR
VAR_GLOBAL RETAIN r : DINT; END_VAR
FUNCTION F : INT
VAR_INPUT x : INT; END_VAR
  F := x;
END_FUNCTION
FUNCTION Unused : INT
VAR_INPUT x : INT; END_VAR
  Unused := x;
END_FUNCTION
PROGRAM MAIN
  a := F(a);
END_PROGRAM
)",
                             {"-i", VmTarget(), "-n", "dir/Name", "-v", "7"});
    // Fatal, because the rest of the test reads the file that only a successful run leaves.
    ASSERT_EQ(run.exitCode, 0) << run.out;
    CXmlDocument doc;
    ASSERT_GE(doc.Load(folder + "/prog.dbi"), 0);
    const CXmlNode& root = doc.GetRoot();
    EXPECT_EQ(root.GetName(), "DBI");
    std::vector<std::string> order;
    for (int i = 0; i < root.GetChildCount(); ++i) order.push_back(root.GetChild(i)->GetName());
    // The order of the sections is part of the contract, so they are compared as a list and not
    // looked up one by one.
    EXPECT_EQ(order, (std::vector<std::string>{"INFO", "POU_LIST", "CALLTREE", "RETURNSTACK", "PARAMETERSTACK",
                                               "GLOBAL", "AREAS", "DATATYPE"}));
    CXmlNode* program = root.FindChild("INFO\\PROGRAM");
    ASSERT_TRUE(program);
    // The name was given as dir/Name; only the part after the last separator is recorded.
    EXPECT_EQ(program->GetAttribute("name"), "Name");
    EXPECT_EQ(program->GetAttribute("version"), "7");

    std::map<std::string, CXmlNode*> pous;
    CXmlNode* list = root.FindChild("POU_LIST");
    for (int i = 0; i < list->GetChildCount(); ++i) pous[list->GetChild(i)->GetAttribute("name")] = list->GetChild(i);
    EXPECT_EQ(pous["F"]->GetAttribute("used"), "True");
    // A function that nothing calls still gets its entry in the list and is only marked as not
    // used.
    EXPECT_EQ(pous["Unused"]->GetAttribute("used"), "False");
    EXPECT_EQ(pous["MAIN"]->GetAttribute("id"), "1");
    EXPECT_EQ(pous["MAIN"]->GetAttribute("type"), "PROGRAM");
    EXPECT_TRUE(pous["F"]->FindAttribute("pcbegin") == nullptr)
        << "the compiler leaves code addresses to the assembler";

    // Globals in allocation order; the constant has no storage with the default options.
    std::map<std::string, CXmlNode*> vars;
    // These two texts rebuild what the signatures cover. The pieces are joined in document order
    // without a separator, so a change in order, type, offset or bit changes the signature.
    std::string globalText, retainText;
    CXmlNode* global = root.FindChild("GLOBAL");
    for (int i = 0; i < global->GetChildCount(); ++i) {
        CXmlNode* v = global->GetChild(i);
        vars[v->GetAttribute("name")] = v;
        // A variable without a bit attribute contributes -1. For an INT named a at offset 0 the
        // piece is (a,INT,0,-1).
        std::string piece = "(" + v->GetAttribute("name") + "," + v->GetAttribute("datatype") + "," +
                            v->GetAttribute("offset") + "," + v->GetAttribute("bit", "-1") + ")";
        globalText += piece;
        // A retained variable goes into both texts: the global signature covers all entries of the
        // section, the retain signature just this subset.
        if (v->GetAttribute("type") == "VAR_GLOBAL_RETAIN") retainText += piece;
    }
    EXPECT_EQ(vars["arr"]->GetAttribute("datatype"), "INT[0..9]");
    EXPECT_EQ(vars["arr"]->GetAttribute("displacement"), "[2]");
    EXPECT_EQ(vars["m"]->GetAttribute("datatype"), "INT[1..3,0..4]");
    // The last index steps by one INT, 2 bytes, and the first by a row of five, 5 * 2 = 10. The
    // lower bound 1 of the first index has no effect on the step.
    EXPECT_EQ(vars["m"]->GetAttribute("displacement"), "[10,2]");
    EXPECT_EQ(vars["flag"]->GetAttribute("bit"), "0");
    // The attribute is left out for a variable that is not a BOOL; the -1 exists only in the
    // signed text.
    EXPECT_TRUE(vars["a"]->FindAttribute("bit") == nullptr);
    EXPECT_EQ(vars["r"]->GetAttribute("type"), "VAR_GLOBAL_RETAIN");
    EXPECT_EQ(vars["r"]->GetAttribute("segment"), "2");
    EXPECT_EQ(vars["a"]->GetAttribute("segment"), "1");
    EXPECT_EQ(vars["p"]->GetAttribute("constant"), "False");
    std::vector<std::string> attributes;
    // Attribute order is fixed as well. An array has a displacement right after its datatype and,
    // being no BOOL, no bit.
    for (int i = 0; i < vars["arr"]->GetAttributeCount(); ++i)
        attributes.push_back(vars["arr"]->GetAttributeAt(i)->GetName());
    EXPECT_EQ(attributes,
              (std::vector<std::string>{"name", "datatype", "displacement", "type", "segment", "offset", "constant"}));

    CXmlNode* areas = root.FindChild("AREAS");
    CXmlNode* sign = root.FindChild("INFO\\SIGN");
    EXPECT_EQ(areas->GetAttribute("globalsign"), std::to_string(ReferenceCrc(globalText)));
    EXPECT_EQ(areas->GetAttribute("retainsign"), std::to_string(ReferenceCrc(retainText)));
    // The signature of the whole file is the one of the globals, so a change that touches only a
    // POU's locals leaves it as it was.
    EXPECT_EQ(areas->GetAttribute("dbisign"), areas->GetAttribute("globalsign"));
    // The same three values stand twice in the file, under INFO and under AREAS, and must agree.
    for (const char* a : {"globalsign", "retainsign", "dbisign"})
        EXPECT_EQ(sign->GetAttribute(a), areas->GetAttribute(a));

    CXmlNode* types = root.FindChild("DATATYPE");
    CXmlNode* pair = nullptr;
    for (int i = 0; i < types->GetChildCount(); ++i)
        if (types->GetChild(i)->GetAttribute("name") == "Pair") pair = types->GetChild(i);
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->GetAttribute("type"), "STRUCT");
    ASSERT_EQ(pair->GetChildCount(), 2);
    EXPECT_EQ(pair->GetChild(0)->GetAttribute("bit"), "0");
    // The BOOL takes bit 0 at the start of the structure, and the INT follows at offset 2, its own
    // alignment, not at offset 1.
    EXPECT_EQ(pair->GetChild(1)->GetAttribute("offset"), "2");
}

// The only variable is local to MAIN, so the GLOBAL section exists but has no children. All three
// signatures are then the CRC of an empty text, its start value 65535.
TEST(CodegenDbi, NoGlobalsGiveTheEmptySignature) {
    std::string folder = FreshFolder("dbi-empty");
    QuilletRun run =
        Compile(folder, "PROGRAM MAIN\nVAR a : INT; END_VAR\n  a := 1;\nEND_PROGRAM\n", {"-i", VmTarget()});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    CXmlDocument doc;
    ASSERT_GE(doc.Load(folder + "/prog.dbi"), 0);
    CXmlNode* areas = doc.GetRoot().FindChild("AREAS");
    for (const char* a : {"globalsign", "retainsign", "dbisign"}) EXPECT_EQ(areas->GetAttribute(a), "65535") << a;
    EXPECT_EQ(doc.GetRoot().FindChild("GLOBAL")->GetChildCount(), 0);
}

// Call-tree depths: frame rounded to the alignment plus the call overhead, added along each chain.
TEST(CodegenStack, CallTreeDepthsAndChecks) {
    const std::string source = R"(
FUNCTION F1 : INT
VAR_INPUT x : INT; END_VAR
VAR big : ARRAY[0..99] OF INT; END_VAR
  F1 := x;
END_FUNCTION
FUNCTION F2 : INT
VAR_INPUT x : INT; END_VAR
  F2 := F1(x);
END_FUNCTION
PROGRAM MAIN
VAR a : INT; END_VAR
  a := F2(a) + F1(a);
END_PROGRAM
)";
    // Two limits are tested: a requested size must not exceed the target's maximum, and the
    // deepest call chain must fit in the size. With 100 bytes the chain MAIN, F2, F1 needs 236, so
    // 100 - 236 gives the -136 of the message, which names the POU at the end of that chain.
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int exitCode;
        const char* message;
    } cases[] = {
        {"fits", {}, 0, nullptr},
        {"rs-too-big", {"-rs", "5000"}, 1, "error: Return stack invalid size (max size is 4096)"},
        {"rs-too-small", {"-rs", "100"}, 1, "error: Return stack overflow (-136 byte in POU F1)"},
        {"ps-too-big", {"-ps", "4000"}, 1, "error: Parameter stack invalid size (max size is 2048)"},
    };
    for (const Case& c : cases) {
        std::string folder = FreshFolder(std::string("stack-") + c.name);
        std::vector<std::string> args = {"-i", VmTarget()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        QuilletRun run = Compile(folder, source, args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name << "\n" << run.out;
        if (c.message) {
            EXPECT_NE(run.out.find(c.message), std::string::npos) << c.name << "\n" << run.out;
        }
        // A refused program must leave neither output, and without the .dbi there is no call tree
        // to check.
        if (c.exitCode != 0) {
            EXPECT_FALSE(std::filesystem::exists(folder + "/prog.asm")) << c.name;
            EXPECT_FALSE(std::filesystem::exists(folder + "/prog.dbi")) << c.name;
            continue;
        }
        CXmlDocument doc;
        ASSERT_GE(doc.Load(folder + "/prog.dbi"), 0) << c.name;
        // MAIN: 4 bytes -> 4 + 8 = 12; F2: 2 -> 4 + 8, at 24; F1 under F2: 202 -> 204 + 8, at 236.
        CXmlNode* main = doc.GetRoot().FindChild("CALLTREE\\POU");
        ASSERT_TRUE(main);
        EXPECT_EQ(main->GetAttribute("name"), "MAIN");
        EXPECT_EQ(main->GetAttribute("returnstackdepth"), "12");
        ASSERT_EQ(main->GetChildCount(), 2);
        EXPECT_EQ(main->GetChild(0)->GetAttribute("name"), "F2");
        EXPECT_EQ(main->GetChild(0)->GetAttribute("returnstackdepth"), "24");
        EXPECT_EQ(main->GetChild(0)->GetChild(0)->GetAttribute("returnstackdepth"), "236");
        // F1 appears a second time, called straight from MAIN: 12 + 212 = 224. Depth belongs to
        // the chain and not to the function, and the maximum below is taken over all chains, so
        // 236 wins.
        EXPECT_EQ(main->GetChild(1)->GetAttribute("returnstackdepth"), "224");
        CXmlNode* rs = doc.GetRoot().FindChild("RETURNSTACK");
        EXPECT_EQ(rs->GetAttribute("maxdepth"), "236");
        EXPECT_EQ(rs->GetAttribute("maxnesteddepth"), "244");  // INIT adds its own 8
    }
}

// A run that fails at the stack check keeps the pair of an earlier run as it was, leaves no file of
// its own behind, and the outputs of a good run are as readable as any new file.
TEST(CodegenStack, FailedRunKeepsTheEarlierPair) {
    const std::string source = R"(
FUNCTION F1 : INT
VAR_INPUT x : INT; END_VAR
VAR big : ARRAY[0..99] OF INT; END_VAR
  F1 := x;
END_FUNCTION
PROGRAM MAIN
VAR a : INT; END_VAR
  a := F1(a);
END_PROGRAM
)";
    std::string folder = FreshFolder("stack-keeps-pair");
    // The expected mode depends on the umask, which a developer's shell may set differently: 0666
    // without 022 is 0644. The umask belongs to the whole process, so the old value is put back
    // right after the run, before an assertion can leave the test.
    mode_t mask = umask(022);
    QuilletRun good = Compile(folder, source, {"-i", VmTarget()});
    umask(mask);
    ASSERT_EQ(good.exitCode, 0) << good.out;
    for (const char* name : {"/prog.asm", "/prog.dbi"}) {
        // The mask perms::all keeps the nine read, write and execute bits and ignores set-id and
        // sticky bits, which a folder could pass on.
        auto perms = std::filesystem::status(folder + name).permissions();
        EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms(0644)) << name;
    }
    // Both texts are read before the second run, which compiles the same source in the same folder
    // and so aims at the same two files.
    const std::string asmText = ReadText(folder + "/prog.asm"), dbiText = ReadText(folder + "/prog.dbi");
    QuilletRun bad = Compile(folder, source, {"-i", VmTarget(), "-rs", "100"});
    EXPECT_EQ(bad.exitCode, 1) << bad.out;
    EXPECT_NE(bad.out.find("error: Return stack overflow"), std::string::npos) << bad.out;
    EXPECT_EQ(ReadText(folder + "/prog.asm"), asmText);
    EXPECT_EQ(ReadText(folder + "/prog.dbi"), dbiText);
    // Listing the whole folder finds any leftover, whatever its name. The order of a directory
    // iterator is unspecified, hence the sort before comparing.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"prog.asm", "prog.dbi", "prog.st"}));
}

TEST(CodegenStack, NestedProgramsWarnAndInvalidFiguresAreRefused) {
    const std::string source = R"(
PROGRAM MAIN
VAR a : ARRAY[0..9] OF INT; END_VAR
  a[1] := 1;
END_PROGRAM
PROGRAM AUX
VAR a : ARRAY[0..9] OF INT; END_VAR
  a[1] := 1;
END_PROGRAM
)";
    // This has to match the line in the target file character for character, since TargetWith
    // searches for it as plain text. A change to that line must be repeated here.
    const std::string stack =
        R"(<RETURNSTACK maxsize="4096" size="256" calloverload="8" align="4" nestedprogram="NO"/>)";
    // With 64 bytes each program fits by itself. With nested programs their depths add up,
    // together with the INIT program, to 72, which gives the -8 of the message; this is a warning
    // and the build still succeeds. The last two rows are figures that depths cannot be computed
    // from, and they stop the compilation.
    struct Case {
        const char* name;
        const char* replacement;
        int exitCode;
        const char* message;
    } cases[] = {
        {"nested", R"(<RETURNSTACK maxsize="4096" size="64" calloverload="8" align="4" nestedprogram="YES"/>)", 0,
         "warning: Return stack overflow in nested PROGRAM (-8 byte)"},
        {"not-nested", R"(<RETURNSTACK maxsize="4096" size="64" calloverload="8" align="4" nestedprogram="NO"/>)", 0,
         nullptr},
        {"align-zero", R"(<RETURNSTACK maxsize="4096" size="256" calloverload="8" align="0" nestedprogram="NO"/>)", 1,
         "error: invalid return stack alignment 0"},
        {"negative-overhead",
         R"(<RETURNSTACK maxsize="4096" size="256" calloverload="-8" align="4" nestedprogram="NO"/>)", 1,
         "error: invalid return stack call overhead -8"},
    };
    for (const Case& c : cases) {
        std::string folder = FreshFolder(std::string("nested-") + c.name);
        std::string target = TargetWith(folder, {{stack, c.replacement}});
        QuilletRun run = Compile(folder, source, {"-i", target});
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name << "\n" << run.out;
        // A case without a message demands more than a zero exit code: the output must hold no
        // warning of any kind.
        if (c.message)
            EXPECT_NE(run.out.find(c.message), std::string::npos) << c.name << "\n" << run.out;
        else
            EXPECT_EQ(run.out.find("warning:"), std::string::npos) << c.name << "\n" << run.out;
    }
}

TEST(CodegenStatistics, BlockAfterTheSummary) {
    std::string folder = FreshFolder("statistics");
    QuilletRun run = Compile(folder, R"(
VAR_GLOBAL a : INT; b : DINT; END_VAR
VAR_GLOBAL RETAIN r : INT; END_VAR
PROGRAM MAIN
  a := a + 1;
END_PROGRAM
)",
                             {"-i", VmTarget()});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    // The whole console output is compared, blank lines included. The globals a and b hold 2 + 4 =
    // 6 bytes of data but 8 are reported, so alignment padding counts as used; the retained INT is
    // counted in its own area. The nested depth is 12 plus the 8 of INIT.
    EXPECT_EQ(run.out,
              "Compiling...\nprog.st\nprog.asm - 0 error(s), 0 warning(s)\n\n"
              "======== Statistics ========\n"
              "Global variable (256 bytes): used 8 bytes\n"
              "Retain variable (64 bytes): used 2 bytes\n"
              "Stack (256 bytes): max depth 12 bytes, max nested depth 20 bytes\n"
              "============================\n\n");
}

TEST(CodegenRulings, DirectAddressesInStatementsAreRefused) {
    std::string folder = FreshFolder("direct-statement");
    QuilletRun run = Compile(folder, R"(
VAR_GLOBAL x AT %IW2 : INT; END_VAR
PROGRAM MAIN
VAR y : INT; END_VAR
  y := x;
  %QW0 := y;
END_PROGRAM
)",
                             {"-i", VmTarget()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("prog.st(6,8) : error: a direct address cannot be used in a statement"), std::string::npos)
        << run.out;
}

// The program name goes to the assembler as the rest of the line, so any file name assembles.
TEST(CodegenRulings, ProgramNamesWithBlanksAndDashesAssemble) {
    std::string folder = FreshFolder("odd-name");
    QuilletRun run = Compile(folder, "PROGRAM MAIN\nVAR a : INT; END_VAR\n  a := 1;\nEND_PROGRAM\n",
                             {"-i", VmTarget(), "-n", "C:\\work\\my-prog 1"});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    // The folder part is cut at backslashes too, on any host. The line breaks around the search
    // text make sure that nothing else stands on the line.
    EXPECT_NE(ReadText(folder + "/prog.asm").find("\nDBI FILENAME my-prog 1\n"), std::string::npos);
    std::ostringstream out, err;
    // Finding the text is not enough; running the assembler on the file shows that it reads the
    // blank and the dash as part of the name.
    EXPECT_EQ(RunAssembler({folder + "/prog.asm", "-i", VmTarget()}, out, err), 0) << out.str() << err.str();
}

// The call never sets unusedIn. By default no access to it is generated, and -fbo0 brings it back.
// In both modes q is at offset 12, behind the slot at 8, so the option changes the code of the
// call but not the layout of the block.
TEST(CodegenRulings, UnusedBlockInputsKeepTheirSlotUnlessFbo0) {
    const std::string source = R"(
FUNCTION_BLOCK Edge
VAR_INPUT in : BOOL; unusedIn : INT; END_VAR
VAR_OUTPUT q : BOOL; END_VAR
  q := in;
END_FUNCTION_BLOCK
VAR_GLOBAL e : Edge; END_VAR
PROGRAM MAIN
  e(in := TRUE);
END_PROGRAM
)";
    for (bool all : {false, true}) {
        std::string folder = FreshFolder(all ? "fbo0" : "fbo");
        std::vector<std::string> args = {"-i", VmTarget()};
        if (all) args.push_back("-fbo0");
        QuilletRun run = Compile(folder, source, args);
        ASSERT_EQ(run.exitCode, 0) << run.out;
        std::string text = ReadText(folder + "/prog.asm");
        // Compared with the flag, this one line checks both directions: the access is present with
        // -fbo0 and absent without it.
        EXPECT_EQ(text.find("[local+8]\t;unusedIn") != std::string::npos, all);
        EXPECT_NE(text.find("POP(UDINT)[local+12]\t;q"), std::string::npos) << "slots do not move";
    }
}

// A golden text names the pieces every program shares (the automatic INIT program) by a line
// ";#include NAME", which stands for the text of golden_asm/NAME: a change of such a piece changes
// one file, not every golden text.
std::string ExpandShared(const std::string& dir, const std::string& golden) {
    // The mark counts only at the start of a line. Text that was filled in is not searched again,
    // so a shared piece cannot name another one.
    const std::string mark = ";#include ";
    std::string text;
    size_t at = 0;
    while (at < golden.size()) {
        size_t end = golden.find('\n', at);
        // The end lies behind the line break, so each line is copied with it, and a last line
        // without one is taken up to the end of the text.
        end = end == std::string::npos ? golden.size() : end + 1;
        std::string line = golden.substr(at, end - at);
        if (line.compare(0, mark.size(), mark) == 0) {
            std::string name = line.substr(mark.size());
            while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
            // The directive's own line break was removed with the name, also in its two-character
            // form, so the piece must bring its own final line break or the next golden line would
            // join its last one.
            std::string piece = ReadText(dir + name);
            // An empty piece is reported by name here; otherwise only a long text difference would
            // show that the name is wrong.
            EXPECT_FALSE(piece.empty()) << "shared piece " << name;
            text += piece;
        } else {
            text += line;
        }
        at = end;
    }
    return text;
}

// Small programs whose whole assembly text is fixed: labels, POU headers, LOCALDATA, the
// initialisation test, the statement directives and the generated functions.
class GoldenAsm : public testing::TestWithParam<std::string> {};

TEST_P(GoldenAsm, TextMatches) {
    // The name serves for the source, the golden text and the test folder alike. Source and target
    // are copied into that folder and passed by relative names, so no absolute path goes to the
    // compiler.
    const std::string name = GetParam();
    const std::string dir = std::string(SOLVANE_SOURCE_DIR) + "/compiler/tests/golden_asm/";
    std::string folder = FreshFolder("golden-asm-" + name);
    WriteText(folder + "/" + name + ".st", ReadText(dir + name + ".st"));
    WriteText(folder + "/target.xml", FixtureText());
    QuilletRun run = RunQuillet({"-i", "target.xml", name + ".st"}, folder);
    ASSERT_EQ(run.exitCode, 0) << run.out;
    std::string text = ReadText(folder + "/" + name + ".asm");
    // The compile time is the source file's: the one line that differs from run to run.
    size_t at = text.find("DBI FILETIME ");
    ASSERT_NE(at, std::string::npos);
    // The replacement stops before the line break, and the golden texts therefore hold the line
    // DBI FILETIME 0. The line must exist: without the assertion above, its position could not be
    // used for the replacement.
    text.replace(at, text.find('\n', at) - at, "DBI FILETIME 0");
    EXPECT_EQ(ExpandShared(dir, ReadText(dir + name + ".asm")), text);
}

// Each name needs a .st and a .asm file in golden_asm. A new golden program takes both files and
// an entry here.
INSTANTIATE_TEST_SUITE_P(Codegen, GoldenAsm, testing::Values("empty_main", "function_block", "control"));

}  // namespace
