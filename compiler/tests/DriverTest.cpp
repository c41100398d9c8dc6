// The command line, the files the driver writes and its exit codes, run as the real program.
#include <gtest/gtest.h>

#include <filesystem>

#include "RunQuillet.h"
#include "compiler/Driver.h"
#include "compiler/ErrorHandler.h"

namespace fs = std::filesystem;

namespace {
// The smallest source these tests need. x is local to MAIN, so the CaseInsensitive case expects 0
// bytes of global variables; a change to this text can change the statistics compared there.
const char* kProgram = "PROGRAM MAIN\nVAR x : INT; END_VAR\n  x := 1;\nEND_PROGRAM\n";

// Built from the compiler's own messages, so a reworded help text needs no change in the cases;
// the order of the two messages and the final line break are still checked.
std::string Help() { return std::string(Msg(107)) + Msg(66) + "\n"; }

struct CommandCase {
    // Goes into the folder name, the test name and the failure text, so it must be unique and
    // consist of characters gtest accepts in a test name.
    const char* name;
    std::vector<std::string> args;  // "@T" stands for the fixture target
    std::string expected;           // "@HELP" stands for the banner and the help text
    // 1 stands for a refused command line or target and for a missing source, 2 for a source that
    // exists but cannot be read.
    int exitCode;
};

// Test names carry the case's name, not the bytes of the case.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class CommandLine : public testing::TestWithParam<CommandCase> {};

// Compares the whole output for equality, so an extra line or a lost trailing space fails the
// case. The source is written for every case, also for those that end before reading one.
TEST_P(CommandLine, PrintsAndExits) {
    const CommandCase& c = GetParam();
    std::string folder = FreshFolder(std::string("cmd-") + c.name);
    WriteText(folder + "/prog.st", kProgram);
    // SourceUnreadable passes this folder as a source: the name exists but is no readable file,
    // which ends the run with code 2 and without the summary line.
    fs::create_directories(folder + "/sub");
    std::vector<std::string> args;
    // The placeholder is replaced only where it is the whole argument, and only when the test
    // runs, so the static table does not depend on FixtureTarget.
    for (const std::string& a : c.args) args.push_back(a == "@T" ? FixtureTarget() : a);
    QuilletRun run = RunQuillet(args, folder);
    std::string expected = c.expected == "@HELP" ? Help() : c.expected;
    EXPECT_EQ(expected, run.out);
    EXPECT_EQ(c.exitCode, run.exitCode);
    // Whatever the way out, a fatal one too, no intermediate file stays behind.
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_NE(entry.path().filename().string().rfind(".quillet", 0), 0u) << entry.path();
}

// A complaint about the options or the target comes out alone, before any "Compiling..." line.
// Options match in either case but messages name them in lower case, as -RS and -L show.
// SourceMissing counts 0 errors and still exits with 1, so the exit code does not follow from the
// error count alone.
const CommandCase kCommandCases[] = {
    {"NoArguments", {}, "@HELP", 0},
    {"ValueOptionLast", {"prog.st", "-i"}, "-i option needs one and only one file name\n", 1},
    {"ValueOptionLastUpperCase", {"-i", "@T", "prog.st", "-RS"}, "-rs option needs one and only one file name\n", 1},
    {"LibraryOptionLast", {"prog.st", "-L"}, "-l option needs one and only one file name\n", 1},
    {"InvalidOption", {"-i", "@T", "-zz", "prog.st"}, "invalid option\n", 1},
    {"NoTarget", {"prog.st"}, "XML file not specified \n", 1},
    {"TargetMissing", {"-i", "nothere.xml", "prog.st"}, "XML file not found\n", 1},
    {"OnlyOptions", {"-I", "@T", "-x", "-o1"}, "@HELP", 0},
    {"CaseInsensitive",
     {"-I", "@T", "-O", "out.asm", "-CSO0", "prog.st"},
     "Compiling...\nprog.st\nout.asm - 0 error(s), 0 warning(s)\n\n======== Statistics ========\n"
     "Global variable (256 bytes): used 0 bytes\nRetain variable (64 bytes): used 0 bytes\n"
     "Stack (1024 bytes): max depth 8 bytes, max nested depth 8 bytes\n============================\n\n",
     0},
    {"SourceMissing",
     {"-i", "@T", "missing.st"},
     "Compiling...\nmissing.st\nfile missing.st not found\noutput.asm - 0 error(s), 0 warning(s)\n\n\n",
     1},
    {"SourceUnreadable", {"-i", "@T", "sub"}, "Compiling...\nsub\n", 2},
};

// The generator names each instance after its case, as in
// Driver/CommandLine.PrintsAndExits/NoTarget; by default gtest would number them.
INSTANTIATE_TEST_SUITE_P(Driver, CommandLine, testing::ValuesIn(kCommandCases),
                         [](const testing::TestParamInfo<CommandCase>& testInfo) {
                             return std::string(testInfo.param.name);
                         });

// Four runs share one folder, and each looks for an output the earlier ones do not write: b.asm,
// dir/x.asm, -x and v1.2/prog.asm.
TEST(Driver, OutputAndProgramNames) {
    std::string folder = FreshFolder("names");
    WriteText(folder + "/a.st", "FUNCTION FA : INT\n  FA := 1;\nEND_FUNCTION\n");
    WriteText(folder + "/b.st", kProgram);
    // Without -o and -n: the last source names the output and the program.
    QuilletRun run = RunQuillet({"a.st", "-i", FixtureTarget(), "b.st"}, folder);
    EXPECT_EQ(0, run.exitCode) << run.out;
    // The program name keeps the source's extension, while the output file replaces it with .asm.
    EXPECT_NE(std::string::npos, ReadText(folder + "/b.asm").find("DBI FILENAME b.st\n"));
    EXPECT_FALSE(fs::exists(folder + "/a.asm"));
    // With -o into a folder the header keeps the file part of the program name.
    fs::create_directories(folder + "/dir");
    run = RunQuillet({"-i", FixtureTarget(), "-o", "dir/x.asm", "a.st", "b.st"}, folder);
    EXPECT_EQ(0, run.exitCode) << run.out;
    EXPECT_NE(std::string::npos, ReadText(folder + "/dir/x.asm").find("DBI FILENAME x.asm\n"));
    // -o followed by -x names the output "-x"; no syntax dump is written.
    run = RunQuillet({"-i", FixtureTarget(), "-o", "-x", "b.st"}, folder);
    EXPECT_EQ(0, run.exitCode) << run.out;
    EXPECT_TRUE(fs::exists(folder + "/-x"));
    EXPECT_FALSE(fs::exists(folder + "/b.st.xml"));
    // A dot in a folder name is no extension.
    fs::create_directories(folder + "/v1.2");
    // The source has no extension, so .asm is appended. Cutting at the last dot of the whole path
    // would give v1.asm instead.
    WriteText(folder + "/v1.2/prog", kProgram);
    run = RunQuillet({"-i", FixtureTarget(), "v1.2/prog"}, folder);
    EXPECT_EQ(0, run.exitCode) << run.out;
    EXPECT_TRUE(fs::exists(folder + "/v1.2/prog.asm"));
}

TEST(Driver, IntermediateFileNeverTouchesTheCurrentFolder) {
    std::string folder = FreshFolder("intermediate");
    WriteText(folder + "/prog.st", kProgram);
    // A marker under a name the compiler must leave alone in the first run; any write to it shows
    // in the comparison below.
    WriteText(folder + "/output.asm", "the user's own file\n");
    QuilletRun run = RunQuillet({"-i", FixtureTarget(), "-o", "other.asm", "prog.st"}, folder);
    EXPECT_EQ(0, run.exitCode) << run.out;
    EXPECT_EQ("the user's own file\n", ReadText(folder + "/output.asm"));
    // The output may be named like the old intermediate file.
    fs::remove(folder + "/output.asm");
    run = RunQuillet({"-i", FixtureTarget(), "-o", "./output.asm", "prog.st"}, folder);
    EXPECT_EQ(0, run.exitCode) << run.out;
    // The marker file was removed before this run, so the header found here can only come from the
    // new output.
    EXPECT_NE(std::string::npos, ReadText(folder + "/output.asm").find("DBI FILENAME"));
    // A failed compilation leaves no file behind.
    WriteText(folder + "/bad.st", "PROGRAM MAIN\n  x := 1;\nEND_PROGRAM\n");
    // Counted after bad.st is written, so only what the compiler leaves behind can change the
    // number. A default-constructed directory_iterator is the end of the listing.
    size_t before = std::distance(fs::directory_iterator(folder), fs::directory_iterator());
    run = RunQuillet({"-i", FixtureTarget(), "bad.st"}, folder);
    // bad.st assigns to x without declaring it.
    EXPECT_EQ(1, run.exitCode);
    // Comparing counts catches a leftover under whatever name it has.
    EXPECT_EQ(before, size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator())));
}

// The shipped target demands a program MAIN, and f.st holds only a function, which is valid in
// itself.
TEST(Driver, RequiredProgramMissingFailsWithoutOutput) {
    std::string folder = FreshFolder("required");
    WriteText(folder + "/f.st", "FUNCTION FA : INT\n  FA := 1;\nEND_FUNCTION\n");
    std::string target = std::string(SOLVANE_SOURCE_DIR) + "/data/targets/Compiler.xml";
    QuilletRun run = RunQuillet({"-i", target, "f.st"}, folder);
    // The error belongs to no source line, so it follows the file name without a position. It
    // still counts in the summary.
    EXPECT_EQ("Compiling...\nf.st\nf.st error: Program 'MAIN' required\noutput.asm - 1 error(s), 0 warning(s)\n",
              run.out);
    EXPECT_EQ(1, run.exitCode);
    EXPECT_FALSE(fs::exists(folder + "/f.asm"));
    // With MAIN defined, the automatic INIT entry needs nothing from the sources.
    WriteText(folder + "/m.st", kProgram);
    run = RunQuillet({"-i", target, "m.st"}, folder);
    EXPECT_EQ(0, run.exitCode) << run.out;
}

// Covers a well-formed description with an impossible value and one whose XML ends before its
// elements are closed.
TEST(Driver, MalformedTargetIsRefused) {
    std::string folder = FreshFolder("badtarget");
    WriteText(folder + "/prog.st", kProgram);
    std::string xml = ReadText(FixtureTarget());
    std::string zeroAlign = xml;
    // 30 is the length of the text searched for. If the fixture spells the INT type differently,
    // find returns npos and replace throws std::out_of_range, so the test cannot go on with an
    // unchanged copy.
    zeroAlign.replace(zeroAlign.find("name=\"INT\" size=\"16\" align=\"2\""), 30,
                      "name=\"INT\" size=\"16\" align=\"0\"");
    WriteText(folder + "/zero.xml", zeroAlign);
    QuilletRun run = RunQuillet({"-i", "zero.xml", "prog.st"}, folder);
    // Equality also shows that the target is checked before "Compiling..." is printed.
    EXPECT_EQ("zero.xml error: invalid target description: type INT has an alignment below 1\n", run.out);
    EXPECT_EQ(1, run.exitCode);
    WriteText(folder + "/broken.xml", "<COMPILER><TARGET>");
    run = RunQuillet({"-i", "broken.xml", "prog.st"}, folder);
    EXPECT_EQ(1, run.exitCode);
    EXPECT_NE(std::string::npos, run.out.find("invalid target description"));
}

// The runs depend on each other: the first stores TWICE in the target file, the second calls it
// from a source that does not define it.
TEST(Driver, LibraryModeStoresTheSourcesAndTheyCompileFirst) {
    std::string folder = FreshFolder("library");
    WriteText(folder + "/lib.st",
              "FUNCTION TWICE : INT\nVAR_INPUT v : INT; END_VAR\n  TWICE := v * 2;\nEND_FUNCTION\n");
    // Library mode writes into the file given with -l, so the test works on a copy and leaves the
    // shared fixture as it is.
    fs::copy_file(FixtureTarget(), folder + "/target.xml");
    QuilletRun run = RunQuillet({"-i", "target.xml", "-l", "target.xml", "lib.st"}, folder);
    EXPECT_EQ(0, run.exitCode) << run.out;
    EXPECT_NE(std::string::npos, ReadText(folder + "/target.xml").find("<LIBRARY>"));
    WriteText(folder + "/use.st", "PROGRAM MAIN\nVAR x : INT; END_VAR\n  x := TWICE(3);\nEND_PROGRAM\n");
    WriteText(folder + "/skip.~st", "this is never compiled");
    std::string tmp = folder + "/tmp";
    fs::create_directories(tmp);
    // The compiler process inherits TMPDIR, which directs the extracted library into a folder the
    // test can inspect afterwards.
    setenv("TMPDIR", tmp.c_str(), 1);
    run = RunQuillet({"-i", "target.xml", "use.st", "skip.~st"}, folder);
    unsetenv("TMPDIR");
    // rfind with position 0 returns 0 only if the output begins with this text. The library is
    // listed ahead of use.st, skip.~st does not appear, and the figures after the heading are not
    // compared.
    EXPECT_EQ(0u, run.out.rfind("Compiling...\nFirmwareLibrary\nuse.st\nuse.asm - 0 error(s), 0 warning(s)\n\n"
                                "======== Statistics ========\n",
                                0))
        << run.out;
    EXPECT_EQ(0, run.exitCode);
    EXPECT_TRUE(fs::is_empty(tmp)) << "the extracted library is deleted";
    // A library file without COMPILER\TARGET is an error.
    WriteText(folder + "/empty.xml", "<OTHER/>");
    run = RunQuillet({"-i", "target.xml", "-l", "empty.xml", "lib.st"}, folder);
    EXPECT_EQ(1, run.exitCode);
    EXPECT_NE(std::string::npos, run.out.find("error: COMPILER\\TARGET node not found in library file"));
}

// DisplayName drops the folder, with either kind of slash, and everything from ".~" on, unless
// nothing would remain, as for ".~x". An ordinary extension stays.
TEST(Driver, DisplayNamesAndPackedTime) {
    EXPECT_EQ("FirmwareLibrary", DisplayName("/tmp/FirmwareLibrary.~st12345"));
    EXPECT_EQ("lib", DisplayName("c:\\dir\\lib.~st"));
    EXPECT_EQ(".~x", DisplayName(".~x"));
    EXPECT_EQ("prog.st", DisplayName("prog.st"));
    // The packed value has four fields: the top bit set, 9 bits for the month count, 5 for the day
    // and 17 for the seconds of the day.
    unsigned packed = unsigned(PackTime(2019, 9, 24, 10, 20, 30));
    EXPECT_EQ(0x80000000u, packed & 0x80000000u);
    // 224 = 18 * 12 + 8, which is September 2019 counted in months from January 2001.
    EXPECT_EQ(224u, (packed >> 22) & 511u);
    EXPECT_EQ(24u, (packed >> 17) & 31u);
    // 10 * 3600 + 20 * 60 + 30 = 37230; 17 bits reach 131071, enough for the 86400 seconds of a
    // day.
    EXPECT_EQ(37230u, packed & 0x1FFFFu);
    // A file that cannot be found gives the top bit alone, with all the other fields 0.
    EXPECT_EQ(int(0x80000000u), PackedFileTime("/nonexistent/file"));
}
}  // namespace

namespace {
TEST(Driver, RealProgramsCompileForTheShippedTargetUnderEveryLayout) {
    std::string folder = FreshFolder("shipped");
    fs::copy_file(std::string(CASES_DIR) + "/programs_library.st", folder + "/programs.st");
    std::string target = std::string(SOLVANE_SOURCE_DIR) + "/data/targets/Compiler.xml";
    // The first element spells out its type because the loop's list type is deduced from it; the
    // other braced elements are then converted to it. The empty one is the default layout.
    for (std::vector<std::string> layout : {std::vector<std::string>{}, {"-o1"}, {"-b"}, {"-cso0"}}) {
        std::vector<std::string> args = {"-i", target, "programs.st"};
        args.insert(args.end(), layout.begin(), layout.end());
        QuilletRun run = RunQuillet(args, folder);
        EXPECT_EQ(0u, run.out.rfind("Compiling...\nprograms.st\nprograms.asm - 0 error(s), 0 warning(s)\n\n"
                                    "======== Statistics ========\n",
                                    0))
            << run.out;
        EXPECT_EQ(0, run.exitCode);
    }
}
}  // namespace

#include <sys/stat.h>

#include <thread>

namespace {
TEST(Driver, OutputToAPipeIsWrittenInPlace) {
    std::string folder = FreshFolder("fifo");
    WriteText(folder + "/prog.st", kProgram);
    std::string fifo = folder + "/out.fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    std::string received;
    // Opening a pipe for reading blocks until a writer opens it, and the other way round, so the
    // reader needs its own thread, started before the compiler.
    std::thread reader([&] { received = ReadText(fifo); });
    QuilletRun run = RunQuillet({"-i", FixtureTarget(), "-o", "out.fifo", "prog.st"}, folder);
    // ReadText ends when the writer closes the pipe. received belongs to the reader thread until
    // this join and must not be read earlier.
    reader.join();
    EXPECT_EQ(0, run.exitCode) << run.out;
    EXPECT_NE(std::string::npos, received.find("DBI FILENAME"));
    struct stat st;
    ASSERT_EQ(0, stat(fifo.c_str(), &st));
    // Writing a temporary file and renaming it over the output would leave a regular file here.
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe is not replaced by a file";
}
}  // namespace
