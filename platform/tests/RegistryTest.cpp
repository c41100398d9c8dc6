/*
 * Exercises the XML-file registry: typed values, key paths, deletion, the shared hives, and saves
 * or loads that go wrong. Persistence is checked by writing through one Registry object and
 * reading the same file through another, so a value merely kept in memory does not pass.
 * TemporaryRoot comes first in each test, because the files lie below its folder and the shared
 * hives are found through the current root. The crash test forks children that die at a chosen
 * stage of a save, and the parent then reads what is left on disk.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/Folders.h"
#include "platform/Helpers.h"
#include "platform/Registry.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

constexpr const char* kProductKey = "SOFTWARE\\Veltrane\\Solvane DE Rodar";

// Reads in binary mode so that the bytes compare exactly. A file that cannot be opened gives an
// empty string, not an error.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(Registry, EveryValueTypeSurvivesAReload) {
    TemporaryRoot root;
    const fs::path file = root.path() / "hive.xml";
    // Holds both ends of the byte range and both sides of the sign bit, so a text or signed
    // conversion on the way would show.
    const std::vector<uint8_t> blob = {0x00, 0x01, 0x7F, 0x80, 0xFF};
    {
        // The inner block destroys this object before the file is opened again, so the values
        // below can only come from disk.
        Registry reg(file);
        EXPECT_TRUE(reg.setString(kProductKey, "InstallPath", "/opt/solvane/"));
        // The largest 32-bit value; a detour through a signed 32-bit number would bring back -1 or
        // fail.
        EXPECT_TRUE(reg.setInteger(kProductKey, "LogCom", 0xFFFFFFFFu));
        EXPECT_TRUE(reg.setBinary(kProductKey, "WindowPlacement", blob));
        // The empty middle entry must keep its place: three strings come back, not two.
        EXPECT_TRUE(reg.setMultiString(kProductKey, "Filters", {"*.fw", "", "a b"}));
        // An empty blob and an empty list are still values. Reading them gives an empty vector,
        // which differs from the nullopt of a missing value.
        EXPECT_TRUE(reg.setBinary(kProductKey, "Empty", {}));
        EXPECT_TRUE(reg.setMultiString(kProductKey, "None", {}));
        EXPECT_TRUE(reg.setString(kProductKey, "", "default value"));
    }
    Registry reg(file);
    EXPECT_EQ(reg.lastError(), "");
    EXPECT_EQ(reg.getString(kProductKey, "InstallPath"), "/opt/solvane/");
    EXPECT_EQ(reg.getInteger(kProductKey, "LogCom"), 0xFFFFFFFFu);
    EXPECT_EQ(reg.getBinary(kProductKey, "WindowPlacement"), blob);
    EXPECT_EQ(reg.getMultiString(kProductKey, "Filters"), (std::vector<std::string>{"*.fw", "", "a b"}));
    EXPECT_EQ(reg.getBinary(kProductKey, "Empty"), std::vector<uint8_t>{});
    EXPECT_EQ(reg.getMultiString(kProductKey, "None"), std::vector<std::string>{});
    EXPECT_EQ(reg.getString(kProductKey, ""), "default value");
    // A typed read of another type, or of something missing, gives nothing.
    EXPECT_EQ(reg.getInteger(kProductKey, "InstallPath"), std::nullopt);
    EXPECT_EQ(reg.getString(kProductKey, "Missing"), std::nullopt);
    EXPECT_EQ(reg.getString("SOFTWARE\\Nobody", "InstallPath"), std::nullopt);
    // The file is well-formed XML.
    const std::string command = "xmllint --noout '" + file.string() + "' 2>&1";
    // Needs xmllint on the machine: if the shell cannot find it, the status is not 0 and the test
    // fails.
    EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST(Registry, AwkwardNamesAndTextsComeBackExactly) {
    TemporaryRoot root;
    const fs::path file = root.path() / "hive.xml";
    // Pairs of value name and text. XML alone would not keep them: a parser turns CR LF into a
    // single LF, and XML 1.0 does not allow the character 0x01 in any form, so such texts need an
    // escape of their own.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"name with blanks", "text with  two blanks and trailing "},
        {"back\\slash\\name", "C:\\Patch\\\\SolvaneHVPatch.cdi"},
        {"quotes \" and ' and <tags>", "<a href=\"x\">&amp; &#233; &#x41; & &</a>"},
        {"accents", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"controls", std::string("line one\r\nline two\ttab\x01\x7F", 23)},
        {"C1 code points", "\xC2\x80\xC2\x9F"},  // would come back as Windows-1252 characters
        {"not UTF-8", "\xE9\xFF"},
        {"  padded name  ", ""},
    };
    {
        Registry reg(file);
        // Stops at the first refused write and prints its name, so it is not mistaken for a read
        // mismatch further down.
        for (const auto& [name, text] : cases) ASSERT_TRUE(reg.setString(kProductKey, name, text)) << name;
        ASSERT_TRUE(reg.setMultiString(kProductKey, "multi", {"a&b", "\x01", "\xC3\xA9"}));
        // The parent "Custom" does not exist yet; creating the deeper key creates it too, as the
        // subKeys call at the end shows.
        ASSERT_TRUE(reg.createKey("SOFTWARE\\Veltrane\\Solvane DE Rodar\\Custom\\Key with & and \xC3\xA9"));
    }
    const std::string text = readFile(file);
    // Key names here contain blanks and "&", which an element name cannot.
    EXPECT_EQ(text.find("<SOFTWARE"), std::string::npos) << "names are attribute values, never element names";
    Registry reg(file);
    for (const auto& [name, value] : cases) EXPECT_EQ(reg.getString(kProductKey, name), value) << name;
    EXPECT_EQ(reg.getMultiString(kProductKey, "multi"), (std::vector<std::string>{"a&b", "\x01", "\xC3\xA9"}));
    EXPECT_EQ(reg.subKeys("SOFTWARE\\Veltrane\\Solvane DE Rodar\\Custom"),
              std::vector<std::string>{"Key with & and \xC3\xA9"});
}

TEST(Registry, KeysAndNamesIgnoreCaseAndEnumerateInNameOrder) {
    TemporaryRoot root;
    Registry reg(root.path() / "hive.xml");
    ASSERT_TRUE(reg.createKey("SOFTWARE\\Veltrane\\Solvane DE Rodar\\Custom\\beta"));
    ASSERT_TRUE(reg.createKey("software/veltrane/SOLVANE DE RODAR/custom/Alpha"));  // "/" separates too
    // Leading, doubled and trailing separators add no empty names: this path has the same four
    // parents as the two above, followed by "gamma".
    ASSERT_TRUE(reg.createKey("\\SOFTWARE\\\\Veltrane\\Solvane DE Rodar\\Custom\\gamma\\"));
    EXPECT_EQ(reg.subKeys("Software\\Veltrane\\Solvane DE Rodar\\Custom"),
              (std::vector<std::string>{"Alpha", "beta", "gamma"}));
    EXPECT_EQ(reg.subKeys(""), std::vector<std::string>{"SOFTWARE"});  // first spelling kept
    EXPECT_TRUE(reg.keyExists("SOFTWARE\\VELTRANE"));
    EXPECT_TRUE(reg.keyExists(""));

    ASSERT_TRUE(reg.setInteger(kProductKey, "Zeta", 1));
    ASSERT_TRUE(reg.setInteger(kProductKey, "alpha", 2));
    ASSERT_TRUE(reg.setInteger(kProductKey, "ALPHA", 3));  // the same value, renamed never
    // Plain byte order would put "Zeta" first, since 'Z' is 0x5A and 'a' is 0x61. The first
    // spelling stays although "ALPHA" was written later.
    EXPECT_EQ(reg.valueNames(kProductKey), (std::vector<std::string>{"alpha", "Zeta"}));
    EXPECT_EQ(reg.getInteger(kProductKey, "Alpha"), 3u);
    // A missing key lists as empty, just like a key with nothing in it; keyExists tells the two
    // apart.
    EXPECT_EQ(reg.subKeys("No\\Such\\Key"), std::vector<std::string>{});
    EXPECT_EQ(reg.valueNames("No\\Such\\Key"), std::vector<std::string>{});
}

TEST(Registry, DeleteValuesAndKeyTrees) {
    TemporaryRoot root;
    const fs::path file = root.path() / "hive.xml";
    {
        Registry reg(file);
        reg.setString("A\\B\\C", "v", "1");
        reg.setString("A\\B", "w", "2");
        reg.setString("A", "x", "3");
        EXPECT_TRUE(reg.deleteValue("A", "X"));
        // The value went with the line above, which found "x" as "X", so a second delete reports
        // that there was nothing to remove.
        EXPECT_FALSE(reg.deleteValue("A", "x"));
        EXPECT_FALSE(reg.deleteValue("Nowhere", "x"));
        EXPECT_TRUE(reg.deleteKey("a\\b"));  // with everything below it
        EXPECT_FALSE(reg.deleteKey("A\\B"));
        EXPECT_FALSE(reg.deleteKey(""));  // the root stays
    }
    Registry reg(file);
    // "A" has lost its only value and its only subkey, yet remains as an empty key after the
    // reload.
    EXPECT_TRUE(reg.keyExists("A"));
    EXPECT_FALSE(reg.keyExists("A\\B"));
    EXPECT_FALSE(reg.keyExists("A\\B\\C"));
    EXPECT_EQ(reg.valueNames("A"), std::vector<std::string>{});
}

TEST(Registry, HivesLiveBelowTheRoot) {
    TemporaryRoot root;
    Registry& user = Registry::hive(RegistryHive::CurrentUser);
    Registry& machine = Registry::hive(RegistryHive::LocalMachine);
    EXPECT_NE(&user, &machine);
    // Repeated calls under one root give the same object, so all users of a hive share one state.
    EXPECT_EQ(&user, &Registry::hive(RegistryHive::CurrentUser));
    ASSERT_TRUE(machine.createKey(kProductKey));
    ASSERT_TRUE(user.setString(kProductKey, "Settings", "x"));
    EXPECT_TRUE(fs::exists(registryHiveFile(RegistryHive::LocalMachine)));
    EXPECT_TRUE(fs::exists(registryHiveFile(RegistryHive::CurrentUser)));
    // A search with rfind that may only match at position 0 is a starts-with test.
    EXPECT_EQ(registryHiveFile(RegistryHive::CurrentUser).string().rfind(root.path().string(), 0), 0u);
    EXPECT_FALSE(user.keyExists("SOFTWARE\\Veltrane\\Solvane DE Rodar\\Custom"));

    // Another root is another, empty pair of hives.
    TemporaryRoot other;
    // Asks for the hive again, because the references taken above were obtained under the first
    // root.
    EXPECT_FALSE(Registry::hive(RegistryHive::LocalMachine).keyExists(kProductKey));
}

TEST(Registry, FailedSaveIsReportedAndKeptInMemory) {
    TemporaryRoot root;
    // A plain file stands where a folder is needed, which fails even for root, unlike a folder
    // without write permission. The temporary stream closes the file at the end of the statement.
    std::ofstream(root.path() / "plain") << "x";
    Registry reg(root.path() / "plain" / "hive.xml");  // its folder cannot exist
    EXPECT_FALSE(reg.setString("K", "v", "kept"));
    EXPECT_FALSE(reg.lastError().empty());
    // False from setString means that the save failed, not that the change was dropped.
    EXPECT_EQ(reg.getString("K", "v"), "kept");
}

TEST(Registry, UnreadableFileIsMovedAsideNotOverwritten) {
    TemporaryRoot root;
    const fs::path file = root.path() / "hive.xml";
    std::ofstream(file) << "<Registry><Key name=\"A\"><Value name=";  // cut off
    Registry reg(file);
    EXPECT_FALSE(reg.lastError().empty());
    // Nothing is salvaged from a damaged file, not even key "A", whose opening tag is complete.
    EXPECT_FALSE(reg.keyExists("A"));
    EXPECT_TRUE(fs::exists(fs::path(file.string() + ".bad")));
    ASSERT_TRUE(reg.setString("B", "v", "new"));
    EXPECT_EQ(readFile(file.string() + ".bad"), "<Registry><Key name=\"A\"><Value name=");
    EXPECT_EQ(Registry(file).getString("B", "v"), "new");
}

TEST(Registry, CrashMidSaveLeavesTheOldOrTheNewFile) {
    TemporaryRoot root;
    const fs::path file = root.path() / "hive.xml";
    {
        Registry reg(file);
        for (int i = 0; i < 100; ++i) reg.setString(kProductKey, "old " + std::to_string(i), std::string(300, 'o'));
    }
    for (AtomicWriteStage stage : {AtomicWriteStage::PartlyWritten, AtomicWriteStage::BeforeRename}) {
        // The child gets its own copy of the memory, so the hook it installs does not touch the
        // parent's later saves.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Static, so that the lambda below can use it without a capture.
            static AtomicWriteStage dieAt;
            dieAt = stage;
            Registry reg(file);
            setAtomicWriteHook([](AtomicWriteStage now) {
                if (now == dieAt) ::_exit(3);  // dies between writing and renaming
            });
            reg.setString(kProductKey, "new", "value");
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        // Code 3 proves that the hook was reached at the wanted stage; 0 would mean that the save
        // ran through.
        ASSERT_EQ(WEXITSTATUS(status), 3);
        Registry after(file);
        EXPECT_EQ(after.lastError(), "");
        // Both stages lie before the rename, so the file must still hold exactly the 100 old
        // values and no "new".
        EXPECT_EQ(after.valueNames(kProductKey).size(), 100u);
        EXPECT_EQ(after.getString(kProductKey, "new"), std::nullopt);
    }
    // Without the crash the new state arrives whole.
    Registry reg(file);
    ASSERT_TRUE(reg.setString(kProductKey, "new", "value"));
    Registry after(file);
    EXPECT_EQ(after.valueNames(kProductKey).size(), 101u);
    EXPECT_EQ(after.getString(kProductKey, "new"), "value");
}
