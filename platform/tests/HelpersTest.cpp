/*
 * Checks the platform helpers that recognise numbers, join paths, create folders, look up system
 * error texts and replace a file in one step. The string helpers are compared with literal
 * results, while the tests that touch the disk work below a TemporaryRoot of their own, so no
 * state passes from one test to another. Written files are read back as binary through readFile,
 * which makes the comparison see the exact bytes.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/Folders.h"
#include "platform/Helpers.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(Helpers, IsNumberText) {
    struct Case {
        bool hex;
        const char* text;
        short expected;
    } const cases[] = {
        {true, "1A", 1},   {false, "1A", 1},  // decimal reads the 1 and ignores the rest
        {true, "x", 0},    {false, "x", 0},  {false, "", 0},    {false, "   42 volts", 1},
        {false, "-17", 1}, {true, "ff", 1},  {true, "0x1F", 1}, {false, "+", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(IsNumberText(c.hex, c.text), c.expected) << c.text << (c.hex ? " hex" : "");
}

TEST(Helpers, JoinPathShowsOneSlash) {
    EXPECT_EQ(joinPath("/data/Xml", "A_1.xml"), "/data/Xml/A_1.xml");
    // An existing trailing slash is reused, not doubled. With an empty folder the bare name comes
    // back, since "/A_1.xml" would point at the root of the file system.
    EXPECT_EQ(joinPath("/data/Xml/", "A_1.xml"), "/data/Xml/A_1.xml");
    EXPECT_EQ(joinPath("", "A_1.xml"), "A_1.xml");
}

TEST(Helpers, CreateDirectoryPath) {
    TemporaryRoot root;
    const fs::path deep = root.path() / "one" / "two" / "three";
    EXPECT_TRUE(CreateDirectoryPath(deep.string()));
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_TRUE(CreateDirectoryPath(deep.string()));        // already there
    EXPECT_TRUE(CreateDirectoryPath(deep.string() + "/"));  // trailing separator
    std::ofstream(root.path() / "file") << "x";
    EXPECT_FALSE(CreateDirectoryPath((root.path() / "file").string()));  // a file is no folder
    EXPECT_FALSE(CreateDirectoryPath((root.path() / "file" / "below").string()));
}

TEST(Helpers, SystemErrorTexts) {
    EXPECT_EQ(GetSystemErrorString(ENOENT), std::strerror(ENOENT));
    EXPECT_EQ(GetSystemErrorString(987654), "");
    char buffer[11];
    // The fill leaves no zero byte in the buffer, so the terminator that the comparison depends on
    // must come from the call. The limit of 10 counts characters only: "No such fi" takes bytes 0
    // to 9 and the terminator takes the eleventh.
    std::memset(buffer, 'x', sizeof buffer);
    GetSystemErrorText(ENOENT, buffer, 10);  // "No such file or directory"
    EXPECT_EQ(std::string(buffer), std::string(std::strerror(ENOENT)).substr(0, 10));
    GetSystemErrorText(987654, buffer, 10);
    EXPECT_STREQ(buffer, "");
}

TEST(Helpers, WriteFileAtomicallyReplacesAndKeepsPermissions) {
    TemporaryRoot root;
    // The folder "sub" does not exist yet, so the first write also has to create it.
    const fs::path file = root.path() / "sub" / "settings.xml";
    std::string error;
    ASSERT_TRUE(writeFileAtomically(file, "first", &error)) << error;
    EXPECT_EQ(readFile(file), "first");
    ::chmod(file.c_str(), 0600);
    // The file now exists with mode 0600. Putting a new file in its place would normally bring
    // default permissions along, so the old mode has to be carried over.
    ASSERT_TRUE(writeFileAtomically(file, "second", &error)) << error;
    EXPECT_EQ(readFile(file), "second");
    struct stat info;
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Nothing but the file is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);

    std::ofstream(root.path() / "plain") << "x";
    EXPECT_FALSE(writeFileAtomically(root.path() / "plain" / "inside.xml", "data", &error));
    EXPECT_FALSE(error.empty());
}
