/*
 * Checks the build script runner CCompileIEC, from its static text helpers up to whole builds that
 * start child processes. The BuildTest fixture writes a program and a device description below
 * Root(), and its Run loads the given tasks as the script of target T, builds, and returns the
 * result. Tests then read the lines collected in output and the message boxes collected in prompt.
 * A build needs the program file, the device configuration and the tool files set beforehand.
 * Tests about streaming, time limits and cancelling put TEST_CHILD_EXE in the place of Quillet and
 * steer it by the arguments in the script.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "PlcTestSupport.h"
#include "platform/AppFolders.h"
#include "xml/Base64.h"

using namespace plctest;
using namespace std::chrono_literals;
using Tool = CCompileIEC::Tool;

namespace {

// Sets or unsets an environment variable for the length of a scope and puts the former state back
// at its end.
class ScopedEnv {
public:
    // A null value unsets the variable. The old text is copied into m_old first, because the
    // pointer from getenv may no longer be valid after setenv or unsetenv.
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) {
            m_had = true;
            m_old = old;
        }
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // m_had tells a variable that was set to an empty text from one that was not set at all; m_old
    // is empty in both cases.
    ~ScopedEnv() {
        if (m_had)
            ::setenv(m_name, m_old.c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object, as the string literals used
    // here do.
    const char* m_name;
    bool m_had = false;
    std::string m_old;
};

// A script of one target "T" holding the given tasks.
std::string Script(const std::string& tasks) { return "<Build><target name=\"T\">" + tasks + "</target></Build>"; }

// A device configuration file holding a build element and a COMPILER\TARGET\LIBRARY.
std::string DeviceText(const std::string& build,
                       const std::string& library = "FUNCTION_BLOCK X\nEND_FUNCTION_BLOCK\n") {
    // The library goes into the description as Base64 text, so CreateLibraryFile has to decode it
    // before the file matches the source given here.
    std::string encoded;
    Base64LsbEncodeString(library, encoded);
    return "<DEVICE><Program>" + build + "</Program><COMPILER><TARGET name=\"SVM1\"><LIBRARY>" + encoded +
           "</LIBRARY></TARGET></COMPILER></DEVICE>";
}

class BuildTest : public PlcFolderTest {
protected:
    void SetUp() override {
        // The base class comes first, because the paths below are built on Root().
        PlcFolderTest::SetUp();
        program = Root() / "prog" / "main.st";
        WriteFile(program, "PROGRAM MAIN\nEND_PROGRAM\n");
        compile.SetProgramFile(program.string());
        // Scripts go on naming Quillet.exe or Assembler.exe; these settings decide which
        // executable is really started for each name.
        compile.SetToolFile(Tool::Quillet, QUILLET_EXE);
        compile.SetToolFile(Tool::Assembler, ASSEMBLER_EXE);
    }
    // Loads the tasks as the device's script with target T selected.
    void Load(const std::string& tasks) {
        // Each call overwrites the same device.xml, so a test can run several scripts one after
        // the other.
        device = Root() / "device.xml";
        WriteFile(device, DeviceText(Script(tasks)));
        // This document is destroyed when Load returns, which is before Build runs the script
        // taken from it.
        CXmlDocument doc;
        ASSERT_EQ(doc.Load(device.string()), S_OK);
        compile.SetDeviceConfiguration(device.string(), doc.GetRoot().FindChild("Program\\Build"));
        // The script selects no target itself, so its first and only one is taken.
        ASSERT_EQ(compile.SelectedTarget(), "T");
    }
    int Run(const std::string& tasks) {
        Load(tasks);
        return compile.Build(&output);
    }

    fs::path program, device;
    CCompileIEC compile;
    RecordingOutput output;
};

}  // namespace

TEST(CompileIEC, SplitArgumentsGroupsQuotesAndKeepsBackslashes) {
    struct Case {
        const char* text;
        std::vector<std::string> arguments;
    };
    // Quotes group text without ending an argument, so x"y z"w is one argument, xy zw, and an
    // empty pair gives an empty argument. A backslash does not escape a quote: in a\"b the
    // backslash stays and the quote opens a group that runs to the end, giving a\b.
    const Case cases[] = {
        {"", {}},
        {"   ", {}},
        {"a b  c", {"a", "b", "c"}},
        {"\"$env{X}\\Brask\\Quillet.exe\" -i \"C:\\a b\\c.xml\"",
         {"$env{X}\\Brask\\Quillet.exe", "-i", "C:\\a b\\c.xml"}},
        {"x\"y z\"w \"\"", {"xy zw", ""}},
        {"a\tb\r\nc", {"a", "b", "c"}},
        {"\"unclosed quote", {"unclosed quote"}},
        {"a\\\"b", {"a\\b"}},
    };
    for (const Case& c : cases) EXPECT_EQ(CCompileIEC::SplitArguments(c.text), c.arguments) << c.text;
}

TEST(CompileIEC, ToolsArePickedByTheirFileNameOnly) {
    struct Case {
        const char* argument;
        Tool tool;
    };
    // The name is what follows the last slash or backslash, compared without regard to case and
    // with or without .exe. A longer name such as Quilletx does not match, and a path ending in a
    // separator has no file name and so gives None.
    const Case cases[] = {
        {"$env{CommonProgramFiles}\\Brask\\Quillet.exe", Tool::Quillet},
        {"C:\\Other\\ASSEMBLER.EXE", Tool::Assembler},
        {"/usr/bin/quillet", Tool::Quillet},
        {"Assembler", Tool::Assembler},
        {"/bin/sh", Tool::None},
        {"Quillet.exe.bat", Tool::None},
        {"Quilletx", Tool::None},
        {"\\Quillet.exe\\", Tool::None},
        {"", Tool::None},
    };
    for (const Case& c : cases) EXPECT_EQ(CCompileIEC::ToolOf(c.argument), c.tool) << c.argument;
}

TEST(CompileIEC, PathParts) {
    struct Case {
        const char* path;
        const char* part;
        const char* result;
    };
    // Both separators are understood. Dir keeps its closing separator and writes it as a slash
    // even after a Windows path, and is empty when the path has no folder. Name and extension part
    // at the last dot, so a.tar.gz has the base name a.tar. An unknown part returns the whole
    // path.
    const Case cases[] = {
        {"/w/Pump/main.st", "Name", "main.st"},
        {"/w/Pump/main.st", "BaseName", "main"},
        {"/w/Pump/main.st", "BaseExt", "st"},
        {"/w/Pump/main.st", "Dir", "/w/Pump/"},
        {"/w/Pump/main.st", "", "/w/Pump/main.st"},
        {"/w/Pump/main.st", "Other", "/w/Pump/main.st"},
        {"C:\\Work\\Pump\\main.st", "Dir", "C:\\Work\\Pump/"},
        {"C:\\Work\\Pump\\main.st", "Name", "main.st"},
        {"/w/noext", "BaseExt", ""},
        {"/w/noext", "BaseName", "noext"},
        {"/w/a.tar.gz", "BaseName", "a.tar"},
        {"main.st", "Dir", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(CCompileIEC::PathPart(c.path, c.part), c.result) << c.path << " " << c.part;
}

TEST_F(BuildTest, ExpandVariablesReplacesEveryTokenOnce) {
    // This is the folder that InstallPath must expand to.
    platform::SetProgramFolder("/opt/solvane/bin");
    ScopedEnv value("SOLVANE_TEST_VALUE", "v1");
    // The value is itself a token, to show that inserted text is not expanded again.
    ScopedEnv token("SOLVANE_TEST_TOKEN", "${FileName}");
    ScopedEnv missing("SOLVANE_TEST_MISSING", nullptr);
    // A value of 600 characters has to come through uncut.
    std::string longValue(600, 'L');
    ScopedEnv lengthy("SOLVANE_TEST_LONG", longValue.c_str());
    compile.SetProgramFile("/w/Pump Dir/main.st");
    device = Root() / "conf.xml";
    WriteFile(device, DeviceText("<Build/>"));
    // No build element is given, since the Xml tokens need only the path of the description.
    compile.SetDeviceConfiguration(device.string(), nullptr);
    const std::string xml = device.string();
    const std::string xmlDir = Root().string() + "/";

    struct Case {
        std::string text;
        std::string result;
    };
    // InstallPath is replaced wherever it stands, but PrgName and PrgVersion only once, so a
    // second one stays as text. Without a name set, PrgName falls back to the file name, and
    // PrgVersion gives 0. A token with no closing brace is left alone, an unset environment
    // variable becomes empty text, and an unknown ending such as FileWhatever gives the full path.
    const Case cases[] = {
        {"${InstallPath}", "/opt/solvane/bin"},
        {"${InstallPath}${InstallPath}", "/opt/solvane/bin/opt/solvane/bin"},
        {"$env{SOLVANE_TEST_VALUE}", "v1"},
        {"$env{SOLVANE_TEST_MISSING}", ""},
        {"$env{SOLVANE_TEST_LONG}", longValue},
        {"$env{SOLVANE_TEST_TOKEN}", "${FileName}"},
        {"$env{SOLVANE_TEST_MISSING}${FileName}", "main.st"},
        {"$env{SOLVANE_TEST_VALUE", "$env{SOLVANE_TEST_VALUE"},
        {"${FileName}", "main.st"},
        {"${FileBaseName}", "main"},
        {"${FileBaseExt}", "st"},
        {"${FileDir}", "/w/Pump Dir/"},
        {"${File}", "/w/Pump Dir/main.st"},
        {"${FileWhatever}", "/w/Pump Dir/main.st"},
        {"${FileName", "${FileName"},
        {"${XmlName}", "conf.xml"},
        {"${XmlDir}${XmlName}", xml},
        {"${Xml}", xml},
        {"${XmlBaseName}.${XmlBaseExt}", "conf.xml"},
        {"${PrgName} ${PrgName}", "main.st ${PrgName}"},
        {"${PrgVersion}/${PrgVersion}", "0/${PrgVersion}"},
        {"$(rm) ; ${FileBaseName}", "$(rm) ; main"},
        {"xdir=${XmlDir}", "xdir=" + xmlDir},
    };
    for (const Case& c : cases) EXPECT_EQ(compile.ExpandVariables(c.text), c.result) << c.text;

    compile.SetPrgName("Pump");
    compile.SetPrgVersion(7);
    EXPECT_EQ(compile.ExpandVariables("${PrgName} v${PrgVersion}"), "Pump v7");
    // A negative version is written as an unsigned 32-bit number: 4294967296 - 5 is 4294967291.
    compile.SetPrgVersion(-5);
    EXPECT_EQ(compile.ExpandVariables("${PrgVersion}"), "4294967291");
    EXPECT_EQ(compile.PrgVersionText(), "4294967291");
    // The value -1 stands for no version, so its text is empty rather than 4294967295.
    compile.SetPrgVersion(-1);
    EXPECT_EQ(compile.PrgVersionText(), "");

    // The library: written at the first token, the second stays as written.
    std::string expanded = compile.ExpandVariables("${Library} ${Library}");
    ASSERT_FALSE(compile.LibraryFile().empty());
    EXPECT_EQ(expanded, compile.LibraryFile() + " ${Library}");
    platform::ReleaseProgramFolders();
    platform::SetProgramFolder(platform::programFolder().string());
}

TEST_F(BuildTest, TheLibraryFileLiesInAPrivateFolderAndGoesWithTheConfiguration) {
    struct Case {
        const char* name;
        std::string text;  // empty: no file at all
        int result;
    };
    // The codes follow the order of the steps: -1 without a description, -2 when it does not
    // parse, -3 without COMPILER, -4 without a LIBRARY. A LIBRARY holding only a blank counts as
    // missing.
    const Case cases[] = {
        {"no file", "", -1},
        {"not XML", "<DEVICE><unclosed", -2},
        {"no COMPILER", "<DEVICE/>", -3},
        {"no LIBRARY", "<DEVICE><COMPILER><TARGET/></COMPILER></DEVICE>", -4},
        {"empty LIBRARY", "<DEVICE><COMPILER><TARGET><LIBRARY> </LIBRARY></TARGET></COMPILER></DEVICE>", -4},
    };
    for (const Case& c : cases) {
        CCompileIEC other;
        // The distance of c from the start of the array is its index, which gives each case a file
        // of its own.
        fs::path path = Root() / (std::string("bad-") + std::to_string(&c - cases) + ".xml");
        if (!c.text.empty()) WriteFile(path, c.text);
        other.SetDeviceConfiguration(c.text.empty() && c.result == -1 ? std::string() : path.string(), nullptr);
        if (c.text.empty()) other.SetDeviceConfiguration("", nullptr);
        EXPECT_EQ(other.CreateLibraryFile(), c.result) << c.name;
        // After a failure no path may be left behind, or a build could hand a tool a file that was
        // never written.
        EXPECT_TRUE(other.LibraryFile().empty()) << c.name;
    }

    device = Root() / "device.xml";
    WriteFile(device, DeviceText("<Build/>", "FUNCTION_BLOCK LIB\nEND_FUNCTION_BLOCK\n"));
    compile.SetDeviceConfiguration(device.string(), nullptr);
    ASSERT_EQ(compile.CreateLibraryFile(), 0);
    fs::path first = compile.LibraryFile();
    EXPECT_EQ(first.filename(), "Firmware library.~st");
    // The file sits in a folder of its own directly below the temp folder, hence the two steps up.
    EXPECT_EQ(first.parent_path().parent_path(), platform::tempFolder());
    // The mask drops bits such as setgid, so exactly read, write and search for the owner remain.
    EXPECT_EQ(fs::status(first.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(ReadFile(first), "FUNCTION_BLOCK LIB\nEND_FUNCTION_BLOCK\n");
    // The same configuration keeps it, another one removes it with its folder.
    compile.SetDeviceConfiguration(device.string(), nullptr);
    EXPECT_TRUE(fs::exists(first));
    fs::path other = Root() / "other.xml";
    WriteFile(other, DeviceText("<Build/>"));
    compile.SetDeviceConfiguration(other.string(), nullptr);
    // The parent folder is checked, not just the file, so an empty folder left behind would fail
    // too.
    EXPECT_FALSE(fs::exists(first.parent_path()));
    EXPECT_TRUE(compile.LibraryFile().empty());
    {
        // The inner scope ends the object's life while the test goes on. The path is taken out
        // before that, so that the removal of the folder can be checked afterwards.
        CCompileIEC scoped;
        scoped.SetDeviceConfiguration(device.string(), nullptr);
        ASSERT_EQ(scoped.CreateLibraryFile(), 0);
        first = scoped.LibraryFile();
    }
    EXPECT_FALSE(fs::exists(first.parent_path()));
}

TEST(CompileIEC, LoadBuildInfoMergesTargetsAndSelects) {
    CXmlDocument device;
    // The script names no selected target, so the first one, A, is taken. The target with an empty
    // name is dropped, which is why two are counted and not three.
    ASSERT_EQ(device.LoadXml("<Build version=\"2\" PrgName=\"Pump\" PrgVersion=\"3\">"
                             "<target name=\"A\"><echo>a</echo></target><target name=\"B\"><echo>b</echo></target>"
                             "<target name=\"\"><echo>unnamed</echo></target></Build>"),
              S_OK);
    CCompileIEC c;
    c.SetDeviceConfiguration("/d/conf.xml", &device.GetRoot());
    EXPECT_EQ(c.ScriptVersion(), 2);
    EXPECT_EQ(c.SelectedTarget(), "A");
    EXPECT_EQ(c.PrgName(), "Pump");
    EXPECT_EQ(c.PrgVersion(), 3);
    EXPECT_EQ(c.Script().GetChildCount("target"), 2);
    // Kept to show later that ResetBuildInfo brings back this very text, after targets were
    // replaced and added.
    const std::string defaults = c.DefaultScriptText();
    EXPECT_NE(defaults.find("<echo>b</echo>"), std::string::npos);

    // A program's own script: same version, B replaced, C appended, its selection taken.
    CXmlDocument info;
    // The version equals the device's 2, which is the condition for taking over targets and
    // selection.
    ASSERT_EQ(info.LoadXml("<Build version=\"2\" target=\"C\"><target name=\"B\" x=\"1\"><echo>b2</echo></target>"
                           "<target name=\"C\"><echo>c</echo></target></Build>"),
              S_OK);
    EXPECT_EQ(c.LoadBuildInfo(&info.GetRoot()), 0);
    EXPECT_EQ(c.SelectedTarget(), "C");
    // The program's script carries neither attribute, so the device's Pump and 3 are cleared to an
    // empty name and -1 rather than kept.
    EXPECT_EQ(c.PrgName(), "");
    EXPECT_EQ(c.PrgVersion(), -1);
    ASSERT_EQ(c.Script().GetChildCount("target"), 3);
    // B keeps its place at index 1 with its content replaced, and C follows at index 2, so merging
    // does not change the order of the device's targets.
    EXPECT_EQ(c.Script().GetChild(1)->GetAttribute("x"), "1");
    EXPECT_EQ(c.Script().GetChild(1)->GetChildValue("echo"), "b2");
    EXPECT_EQ(c.Script().GetChild(2)->GetAttribute("name"), "C");

    // Another version: only name and version are taken.
    CXmlDocument old;
    // Without a version attribute this script does not match version 2, so its selection of A and
    // its target D are both ignored.
    ASSERT_EQ(old.LoadXml("<Build PrgName=\"Old\" target=\"A\"><target name=\"D\"/></Build>"), S_OK);
    c.LoadBuildInfo(&old.GetRoot());
    EXPECT_EQ(c.PrgName(), "Old");
    EXPECT_EQ(c.SelectedTarget(), "C");
    EXPECT_EQ(c.Script().GetChildCount("target"), 3);

    // Targets and selection return to the device's script, but the program name becomes empty and
    // not the Pump that the device's element carries.
    c.ResetBuildInfo();
    EXPECT_EQ(c.SelectedTarget(), "A");
    EXPECT_EQ(c.PrgName(), "");
    EXPECT_EQ(c.Script().GetChildCount("target"), 2);
    EXPECT_EQ(c.ScriptText(), defaults);

    c.SetScriptText("<Build><unclosed");
    // Text that does not parse leaves a script without children instead of the previous one.
    EXPECT_EQ(c.Script().GetChildCount(), 0);
    c.SetDeviceConfiguration("/d/other.xml", nullptr);
    EXPECT_EQ(c.ScriptVersion(), 0);
    EXPECT_EQ(c.SelectedTarget(), "");
    // Even with no build element the script still has a root named Build, so callers can go on
    // asking it for children.
    EXPECT_EQ(c.Script().GetName(), "Build");
}

TEST_F(BuildTest, BuildEndsWithoutTargetOrFolderAndNamesWhy) {
    // Nothing selected: the message depends on whether the device has a script at all.
    compile.SetDeviceConfiguration("", nullptr);
    // Without an output the build fails with the same code but shows no message box, so the count
    // stays 0.
    EXPECT_EQ(compile.Build(nullptr), -3);
    EXPECT_EQ(prompt->count(), 0u);
    EXPECT_EQ(compile.Build(&output), -3);
    CXmlDocument empty;
    // A script with a version but no targets leads to the second message, while a device without
    // any script leads to the one about the firmware.
    ASSERT_EQ(empty.LoadXml("<Build version=\"1\"/>"), S_OK);
    compile.SetDeviceConfiguration("", &empty.GetRoot());
    EXPECT_EQ(compile.Build(&output), -3);
    ASSERT_EQ(prompt->count(), 2u);
    EXPECT_EQ(prompt->texts()[0],
              "Drive's virtual machine version no longer supported.\r\nPlease upgrade the drive firmware.");
    EXPECT_EQ(prompt->texts()[1], "No target selected.\r\nPlease select a target in the Program properties menù.");
    EXPECT_EQ(prompt->records()[1].request.caption, "Build process");
    EXPECT_EQ(prompt->records()[1].request.flags, platform::MB_OK | platform::MB_ICONERROR);

    Load("<echo>x</echo>");
    // The selection is accepted as it is; only Build looks the name up and finds it missing.
    compile.SetSelectedTarget("missing");
    EXPECT_EQ(compile.Build(&output), -4);
    EXPECT_EQ(prompt->texts().back(), "internal error:target not found");

    compile.SetSelectedTarget("T");
    // The folder was never created, so the change into it fails before a task can run.
    compile.SetProgramFile((Root() / "gone" / "main.st").string());
    EXPECT_EQ(compile.Build(&output), -2);
    EXPECT_EQ(prompt->texts().back(), "SetCurrentDirectory() failed");
    // These failures are told by message box alone; not even the echo task has written a line.
    EXPECT_TRUE(output.lines.empty());
}

TEST_F(BuildTest, TasksRunInOrderAndFailuresStopUnlessTolerated) {
    const fs::path folder = program.parent_path();
    // The source for the copy tasks, which name it relative to the program folder.
    WriteFile(folder / "src.txt", "source");
    struct Case {
        const char* name;
        std::string tasks;
        int result;
        std::vector<std::string> lines;
    };
    const std::string ok = "<exec>\"$env{CommonProgramFiles}\\Brask\\Quillet.exe\"</exec>";
    // Some cases insert an attribute after the first five characters, which is just behind the
    // tag's name and before its closing bracket.
    const std::string bad = "<exec>Quillet.exe -zz</exec>";
    // The result is that of the last task run, so a tolerated failure in last place still gives 1,
    // though without the closing failure line. A copy lacking its source or destination does
    // nothing and succeeds. The destination with out/../ is refused even though it would resolve
    // to a place inside the folder.
    const Case cases[] = {
        {"unknown elements succeed", "<echo>a ${FileName}</echo><note/><echo>b</echo>", 0, {"a main.st", "b"}},
        {"a failure stops",
         "<echo>a</echo><delete file=\"nothere\"/><echo>b</echo>",
         1,
         {"a", "Build process failed."}},
        {"a tolerated failure goes on", "<delete file=\"nothere\" failonerror=\"0\"/><echo>b</echo>", 0, {"b"}},
        {"a tolerated last failure", "<echo>a</echo><delete file=\"nothere\" failonerror=\"0\"/>", 1, {"a"}},
        {"exit code against successcode", bad.substr(0, 5) + " successcode=\"1\"" + bad.substr(5), 0, {}},
        {"copy without destination", "<copy file=\"src.txt\"/>", 0, {}},
        {"copy without source", "<copy tofile=\"x.txt\"/>", 0, {}},
        {"copy to a file",
         "<copy file=\"src.txt\" tofile=\"${FileDir}out/../copy.txt\"/>",
         1,
         {"'" + folder.string() + "/out/../copy.txt' is outside the program folder: not copied.",
          "Build process failed."}},
        {"not a tool",
         "<exec>/bin/sh -c x</exec>",
         1,
         {"'/bin/sh' is not a tool of this suite: not started.", "Build process failed."}},
        {"delete above the folder",
         "<delete file=\"../x\"/>",
         1,
         {"'../x' is outside the program folder: not deleted.", "Build process failed."}},
        {"delete elsewhere",
         "<delete file=\"/etc/x\"/>",
         1,
         {"'/etc/x' is outside the program folder: not deleted.", "Build process failed."}},
        {"copy from elsewhere",
         "<copy file=\"/etc/hostname\" todir=\"${FileDir}\"/>",
         1,
         {"'/etc/hostname' is outside the program folder: not copied.", "Build process failed."}},
    };
    for (const Case& c : cases) {
        output.lines.clear();
        EXPECT_EQ(Run(c.tasks), c.result) << c.name;
        std::vector<std::string> lines = output.lines;
        // What Quillet prints is not part of this test, so for these cases only the result counts.
        if (c.tasks.find("Quillet") != std::string::npos) lines.clear();  // Quillet's own text
        EXPECT_EQ(lines, c.lines) << c.name;
    }
    EXPECT_TRUE(fs::exists("/etc/hostname"));

    // Two execs, the first failing and tolerated: the build's result is the second's.
    std::string tolerated = bad.substr(0, 5) + " failonerror=\"0\"" + bad.substr(5);
    EXPECT_EQ(Run(tolerated + ok), 0);
    // The order decides: with the tolerated failure last the result is 1, but the build was not
    // broken off and so does not print the failure line.
    EXPECT_EQ(Run(ok + tolerated), 1);
    EXPECT_FALSE(output.Has("Build process failed."));

    // Copies inside the folder, to a file and into a folder, replacing what is there.
    fs::create_directories(folder / "sub");
    WriteFile(folder / "sub" / "src.txt", "old");
    // An absolute path is accepted as long as it lies inside the folder, so FileDir may be used as
    // well as a bare name.
    EXPECT_EQ(Run("<copy file=\"${FileDir}src.txt\" tofile=\"copy.txt\"/><copy file=\"src.txt\" todir=\"sub\"/>"), 0);
    EXPECT_EQ(ReadFile(folder / "copy.txt"), "source");
    EXPECT_EQ(ReadFile(folder / "sub" / "src.txt"), "source");
    // A backslash in a script separates folders here too, so this removes sub/src.txt and not a
    // file with a backslash in its name.
    EXPECT_EQ(Run("<delete file=\"sub\\src.txt\"/>"), 0);
    EXPECT_FALSE(fs::exists(folder / "sub" / "src.txt"));
}

TEST_F(BuildTest, DeleteAndCopyFollowNoLink) {
    const fs::path folder = program.parent_path();
    const fs::path outside = Root() / "outside";
    WriteFile(outside / "victim.txt", "keep");
    // The two links differ in kind: link sits in the middle of a path and leads out of the folder,
    // while file-link is itself the last part of one.
    fs::create_directory_symlink(outside, folder / "link");
    fs::create_symlink(outside / "victim.txt", folder / "file-link");
    // By its text the path lies inside the folder. It is refused because the parent, followed
    // through the link, does not.
    EXPECT_EQ(Run("<delete file=\"link/victim.txt\"/>"), 1);
    EXPECT_EQ(output.lines.front(), "'link/victim.txt' is outside the program folder: not deleted.");
    EXPECT_EQ(Run("<copy file=\"main.st\" tofile=\"link/victim.txt\"/>"), 1);
    // A link is refused as the source as well, or a copy could bring the content of an outside
    // file into the folder.
    EXPECT_EQ(Run("<copy file=\"file-link\" tofile=\"copy.txt\"/>"), 1);
    EXPECT_FALSE(fs::exists(folder / "copy.txt"));
    // A copy over a link replaces the link, it never writes through it.
    EXPECT_EQ(Run("<copy file=\"main.st\" tofile=\"file-link\"/>"), 0);
    EXPECT_FALSE(fs::is_symlink(folder / "file-link"));
    EXPECT_EQ(ReadFile(outside / "victim.txt"), "keep");
    // Deleting a link removes the link only.
    fs::create_symlink(outside / "victim.txt", folder / "file-link2");
    EXPECT_EQ(Run("<delete file=\"file-link2\"/>"), 0);
    EXPECT_EQ(ReadFile(outside / "victim.txt"), "keep");
}

TEST_F(BuildTest, ChildOutputStreamsLineByLineInTheProgramFolder) {
    compile.SetToolFile(Tool::Quillet, TEST_CHILD_EXE);
    const std::string before = fs::current_path().string();
    // The first line is the working directory of the child, which must be the program folder. The
    // line after crlf arrives without its carriage return, the lines of mixed keep their order,
    // and the text of partial still arrives as the last line.
    EXPECT_EQ(Run("<exec>Quillet.exe cwd crlf one mixed 3 partial last</exec>"), 0);
    EXPECT_EQ(output.lines,
              (std::vector<std::string>{program.parent_path().string(), "one", "o0", "e1", "o2", "last"}));
    EXPECT_EQ(fs::current_path().string(), before);

    // The child's input holds one line end and then ends.
    EXPECT_EQ(Run("<exec>Quillet stdin exit 4</exec>"), 1);
    EXPECT_EQ(output.lines, (std::vector<std::string>{"stdin 1", "Build process failed."}));

    // A line reaches the window while the child still runs: cancelling on it stops the child.
    output.onLine = [this](const std::string& line) {
        if (line == "first") compile.Cancel();
    };
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Run("<exec>Quillet text first sleep 30000 text never</exec><echo>after</echo>"), 1);
    // The child would sleep for 30 s, so ending within 20 s shows that it was stopped and not
    // waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_EQ(output.lines, (std::vector<std::string>{"first", "Build process failed."}));
}

TEST_F(BuildTest, ChildrenPastTheirLimitOrCancelledAreStoppedAndReaped) {
    compile.SetToolFile(Tool::Quillet, TEST_CHILD_EXE);
    compile.SetChildTimeLimit(1s);
    // The child ignores the request to terminate, so the build can end only if it goes on to stop
    // it by force. The message names the tool as the script wrote it, not the executable that was
    // really started.
    EXPECT_EQ(Run("<exec>\"C:\\Tools\\Quillet.exe\" ignoreterm sleep 60000</exec>"), 1);
    EXPECT_EQ(output.lines,
              (std::vector<std::string>{"'C:\\Tools\\Quillet.exe' did not end within 1 s and was stopped.",
                                        "Build process failed."}));

    // With the default limit back, the end of the next child can be put down to Cancel.
    compile.SetChildTimeLimit(CCompileIEC::kDefaultChildTimeLimit);
    std::atomic<bool> done{false};
    // The build blocks the test's own thread until it ends, so the cancel has to come from a
    // second one.
    std::thread canceller([&] {
        // The user cancels while the tool runs (a cancel before the build would be taken back by its start).
        const auto giveUp = std::chrono::steady_clock::now() + 30s;
        while (!compile.ChildRunning() && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(1ms);
        compile.Cancel();
        done = true;
    });
    auto start = std::chrono::steady_clock::now();
    // The failure is marked as tolerated, but that does not cover a cancel: the echo must not run
    // and the result is 1.
    EXPECT_EQ(Run("<exec failonerror=\"0\">Quillet ignoreterm sleep 60000</exec><echo>after</echo>"), 1);
    auto took = std::chrono::steady_clock::now() - start;
    // The thread refers to locals of this test and must be joined before they go; destroying a
    // thread that is still joinable would end the process.
    canceller.join();
    // The bound leaves time for a polite stop followed by a forced one, and is still far below the
    // 60 s the child would sleep.
    EXPECT_LT(took, 3s);
    EXPECT_FALSE(output.Has("after"));
}

// A tool that closes its output and goes on running is held to the same limit and Cancel as one
// that writes: the end of its output is not its end.
TEST_F(BuildTest, AToolThatClosesItsOutputIsStillBoundedAndCancelled) {
    compile.SetToolFile(Tool::Quillet, TEST_CHILD_EXE);
    compile.SetChildTimeLimit(1s);
    // The child writes one line, closes its output and sleeps for 600 s. A build that waited for
    // the output to end and then for the process without a limit would hang here.
    EXPECT_EQ(Run("<exec>Quillet.exe text going closeout ignoreterm sleep 600000</exec>"), 1);
    EXPECT_EQ(output.lines, (std::vector<std::string>{"going", "'Quillet.exe' did not end within 1 s and was stopped.",
                                                      "Build process failed."}));

    compile.SetChildTimeLimit(CCompileIEC::kDefaultChildTimeLimit);
    // Set only after the first run, because that run prints going as well and would have been
    // cancelled instead of reaching its limit.
    output.onLine = [this](const std::string& line) {
        if (line == "going") compile.Cancel();
    };
    EXPECT_EQ(Run("<exec failonerror=\"0\">Quillet text going closeout sleep 600000</exec><echo>after</echo>"), 1);
    EXPECT_FALSE(output.Has("after"));
}

// A description names the files of the suite's tools; none may lie outside the program folder and
// the library folder (the description itself is read where it lies), or the tool is not started.
TEST_F(BuildTest, ToolsAreGivenOnlyFilesInsideTheProgramFolder) {
    const fs::path outside = Root() / "outside";
    fs::create_directories(outside);
    WriteFile(outside / "victim.bin", "keep");
    const std::string victim = (outside / "victim.bin").string();
    struct Case {
        std::string task, refused;
    };
    // The cases cover output options, input options and bare file names for the tools. The refused
    // text is expected exactly as the script wrote it, backslashes included.
    const Case cases[] = {
        {"<exec>Assembler.exe main.asm -o \"" + victim + "\" -t SVM1</exec>", victim},
        {"<exec>Assembler.exe main.asm -i \"" + victim + "\"</exec>", victim},
        {"<exec>Assembler.exe ..\\outside\\victim.asm</exec>", "..\\outside\\victim.asm"},
        {"<exec>Quillet.exe -i \"${XmlDir}${XmlName}\" -o \"" + victim + "\" main.st</exec>", victim},
        {"<exec>Quillet.exe -I \"${XmlDir}${XmlName}\" -L \"" + victim + "\" main.st</exec>", victim},
        {"<exec>Quillet.exe -n x -i \"${XmlDir}${XmlName}\" ../outside/main.st</exec>", "../outside/main.st"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.task), 1) << c.task;
        // The empty case is tested first, so a build without any output fails the comparison
        // instead of reading past the vector.
        EXPECT_EQ(output.lines.empty() ? "" : output.lines[0],
                  "'" + c.refused + "' is outside the program folder: not started.")
            << c.task;
        EXPECT_EQ(ReadFile(outside / "victim.bin"), "keep");
    }
    // The shipped form: the description as the target file, the outputs beside the program.
    Run("<exec>Quillet.exe -i \"${XmlDir}${XmlName}\" -n \"${PrgName}\" \"${FileName}\"</exec>"
        "<exec>Assembler.exe \"${FileBaseName}.asm\" -o \"${FileBaseName}.bin\" -i \"${XmlDir}${XmlName}\"</exec>");
    // The result of the build is left aside; what counts is that no file was refused. The
    // description lies in Root(), one level above the program folder, and still passes as the -i
    // file of both tools, whereas another outside file given with -i was refused above.
    for (const std::string& line : output.lines)
        EXPECT_EQ(line.find("outside the program folder"), std::string::npos) << line;
}

TEST_F(BuildTest, AMissingToolIsReportedWithTheOpenError) {
    compile.SetToolFile(Tool::Assembler, (Root() / "no-such-assembler").string());
    // The name is still recognised as the assembler, so the failure comes from starting the file
    // and not from the check of tool names.
    EXPECT_EQ(Run("<exec>Assembler.exe x.asm</exec>"), 1);
    ASSERT_GE(output.lines.size(), 4u);
    EXPECT_EQ(output.lines[0], "");
    // On Linux 2 is ENOENT, whose system text is the line that follows.
    EXPECT_EQ(output.lines[1], "CRedirector Open error n. 2");
    EXPECT_EQ(output.lines[2], "No such file or directory");
    // The command is shown with the path that was really tried, which tells the user where the
    // tool was looked for.
    EXPECT_EQ(output.lines[3], (Root() / "no-such-assembler").string() + " x.asm");
    EXPECT_EQ(output.lines.back(), "Build process failed.");
}
