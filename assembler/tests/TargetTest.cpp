/*
 * Loads small target descriptions and checks how a TARGET is picked by name, what memory areas it
 * yields, how links to other files are followed and which message a broken description leaves.
 * Most tests call LoadTarget in process and read its result, m_errorText and the area fields;
 * those about the current folder and the finished image run the assembler program. Table cases get
 * a new compiler each, because messages and area values stay in the object.
 */
#include "AsmFixture.h"

using namespace asmtest;
namespace fs = std::filesystem;

namespace {

// Only the second TARGET has a GLOBAL area, so GLOBALAreaSize tells which one was loaded: 0 for
// the first, 64 for the second. Both need a VM node, as a TARGET without one is refused as
// invalid.
std::string TwoTargets(const char* firstNames, const char* secondNames) {
    return std::string("<COMPILER><TARGET name=\"") + firstNames + "\"><VM/></TARGET><TARGET name=\"" + secondNames +
           "\"><VM><AREA name=\"GLOBAL\" segment=\"0x100\" size=\"64\"/></VM></TARGET></COMPILER>";
}

}  // namespace

TEST(Target, NameListsMatchWithoutRegardToCase) {
    // A name list is split at commas and its pieces are not trimmed: "A, B" holds "A" and " B", so
    // "B" finds nothing and " B" matches. An empty wanted name takes the first TARGET.
    struct Case {
        const char* first;
        const char* second;
        const char* wanted;
        int found;  // 1 first TARGET, 2 second, 0 none
    } cases[] = {
        {"A,B", "C", "A", 1},   {"A,B", "C", "a", 1},           {"A,B", "C", "b", 1},           {"A, B", "C", "B", 0},
        {"A, B", "C", " B", 1}, {"X,Y,Z", "A10,B20", "b20", 2}, {"X,Y,Z", "A10,B20", "a10", 2}, {"X", "Y", "", 1},
        {"X", "Y", "Q", 0},     {",,X,,", "Y", "x", 1},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        WriteFile(dir / "t.xml", TwoTargets(c.first, c.second));
        ASMCompiler compiler;
        int result = compiler.LoadTarget((dir / "t.xml").string(), c.wanted);
        SCOPED_TRACE(std::string(c.first) + " / " + c.second + " / " + c.wanted);
        if (c.found == 0) {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(compiler.m_errorText, "\nTarget not found");
        } else {
            // A failed load ends the test here, since the area size would then not show which
            // TARGET was chosen.
            ASSERT_EQ(result, 0);
            EXPECT_EQ(compiler.GLOBALAreaSize, c.found == 2 ? 64 : 0);
        }
    }
}

TEST(Target, AreasAndTheirDefaults) {
    ScratchDir dir;
    // GLOBAL stands twice and the later entry wins, with 512 and 8. The segments are written once
    // in hexadecimal and once in decimal, and the unknown area OTHER is passed over without
    // failing the load.
    WriteFile(dir / "t.xml",
              "<ROOT><COMPILER><TARGET><VM><AREA name=\"INPUT\" size=\"16\"/><AREA name=\"GLOBAL\" segment=\"0x100\" "
              "size=\"64\"/><AREA name=\"GLOBAL\" segment=\"512\" size=\"8\"/><AREA name=\"OTHER\" segment=\"9\"/>"
              "</VM></TARGET></COMPILER></ROOT>");
    ASMCompiler compiler;
    ASSERT_EQ(compiler.LoadTarget((dir / "t.xml").string(), ""), 0);
    // An area listed without a segment gets -1, whereas an area that is not listed keeps segment 0
    // and size 0, as RETAIN shows.
    EXPECT_EQ(compiler.INPUTAreaSegment, -1);
    EXPECT_EQ(compiler.INPUTAreaSize, 16);
    EXPECT_EQ(compiler.GLOBALAreaSegment, 512);
    EXPECT_EQ(compiler.GLOBALAreaSize, 8);
    EXPECT_EQ(compiler.RETAINAreaSegment, 0);
    EXPECT_EQ(compiler.RETAINAreaSize, 0);
}

TEST(Target, LoadFailures) {
    // A missing file, malformed XML and a link to a missing file share one message. A COMPILER
    // node without a TARGET counts as not found, a TARGET without VM as invalid.
    struct Case {
        const char* xml;  // null: no file
        const char* message;
    } cases[] = {
        {nullptr, "\nFailed to load target description file"},
        {"<COMPILER><TARGET", "\nFailed to load target description file"},
        {"<OTHER><TARGET/></OTHER>", "\nInvalid target description file"},
        {"<COMPILER></COMPILER>", "\nTarget not found"},
        {"<COMPILER><TARGET name=\"T\"/></COMPILER>", "\nInvalid target description file"},
        {"<COMPILER link=\"missing.xml\"/>", "\nFailed to load target description file"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        if (c.xml) WriteFile(dir / "t.xml", c.xml);
        ASMCompiler compiler;
        EXPECT_EQ(compiler.LoadTarget((dir / "t.xml").string(), ""), -1);
        EXPECT_EQ(compiler.m_errorText, c.message) << (c.xml ? c.xml : "(no file)");
    }
}

TEST(Target, LinkCyclesAreReported) {
    ScratchDir dir;
    WriteFile(dir / "self.xml", "<COMPILER link=\"self.xml\"/>");
    WriteFile(dir / "a.xml", "<COMPILER link=\"sub\\b.xml\"/>");
    WriteFile(dir / "sub" / "b.xml", "<COMPILER link=\"../a.xml\"/>");
    // One file links to itself; the other pair links through a subfolder, where "../a.xml" leads
    // back only if it is taken from the folder of b.xml. The file name after "circular link to "
    // is not compared.
    for (const char* file : {"self.xml", "a.xml"}) {
        ASMCompiler compiler;
        EXPECT_EQ(compiler.LoadTarget((dir / file).string(), ""), -1);
        EXPECT_NE(compiler.m_errorText.find("Invalid target description file (circular link to "), std::string::npos)
            << compiler.m_errorText;
    }
}

// The link is taken beside the file that holds it, whatever the current folder; "\" separates folders.
TEST(Target, RelativeLinkFromAnotherCurrentFolder) {
    ScratchDir dir;
    WriteFile(dir / "cfg" / "main.xml", "<COMPILER link=\"sub\\real.xml\"/>");
    std::string real = ReadFile(ShippedTarget());
    WriteFile(dir / "cfg" / "sub" / "real.xml", real);
    WriteFile(dir / "work" / "p.asm", "NOP\n");
    // The program starts in work, so "sub\real.xml" is found only if it is resolved against cfg,
    // where main.xml lies.
    RunResult run = RunAssemblerProgram(dir / "work", {"p.asm", "-i", "../cfg/main.xml", "-t", "SolvaneVM"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("Assembling completed successfully"), std::string::npos);

    // An absolute link is used as it stands.
    WriteFile(dir / "cfg" / "abs.xml", "<COMPILER link=\"" + (dir / "cfg" / "sub" / "real.xml").string() + "\"/>");
    run = RunAssemblerProgram(dir / "work", {"p.asm", "-i", "../cfg/abs.xml"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
}

TEST(Target, FindProgramByExactName) {
    ScratchDir dir;
    ASMCompiler compiler;
    // Before a target is loaded the search gives null and records a message.
    EXPECT_EQ(compiler.FindProgram("MAIN"), nullptr);
    EXPECT_EQ(compiler.m_errorText, "\nERROR: target description file not loaded");
    LoadTargetText(compiler, dir, MiniTarget());
    ASSERT_NE(compiler.FindProgram("AUX"), nullptr);
    EXPECT_EQ(compiler.FindProgram("AUX")->GetAttributeLong("id", -1), 2);
    // Program names are compared with regard to case, unlike the names of targets.
    EXPECT_EQ(compiler.FindProgram("aux"), nullptr);
}

TEST(Target, MissingDataFormatIsRecordedAndTheRunGoesOn) {
    ScratchDir dir;
    WriteFile(dir / "t.xml",
              "<COMPILER><TARGET><COMPILER><TOKEN><ASM asm=\"NOP\" code=\"00\"/></TOKEN></COMPILER>"
              "<VM/></TARGET></COMPILER>");
    WriteFile(dir / "p.asm", "NOP\n");
    RunResult run = RunAssemblerProgram(dir.path(), {"p.asm", "-i", "t.xml"});
    // The missing format makes the exit code 1, yet the image is still written: the single zero
    // byte that NOP's code "00" stands for.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("\nError in definition node of target description file"), std::string::npos);
    EXPECT_EQ(ReadFile(dir / "p.bin"), std::string(1, '\0'));
}
