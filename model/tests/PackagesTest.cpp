// Application folders and the description-package list, in a temporary root (SOLVANE_ROOT).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "model/XmlPackageList.h"
#include "platform/AppFolders.h"
#include "platform/Folders.h"
#include "platform/Registry.h"
#include "xml/XmlDocument.h"

namespace fs = std::filesystem;

namespace {

// A null title or version leaves that property out, which gives the incomplete files the tests
// need. The "Other" property is there for readers to skip. An existing file is replaced, so a test
// can describe the same path again with different values.
void WriteCdi(const fs::path& file, const char* title, const char* version) {
    fs::create_directories(file.parent_path());
    // Binary mode keeps the written \r\n line ends unchanged on every platform.
    std::ofstream out(file, std::ios::binary);
    out << "<?xml version=\"1.0\"?>\r\n<package>\r\n";
    if (title) out << "\t<property name=\"Title\" value=\"" << title << "\"/>\r\n";
    out << "\t<property name=\"Other\" value=\"x\"/>\r\n";
    if (version) out << "\t<property name=\"Version\" value=\"" << version << "\"/>\r\n";
    out << "</package>";
}

platform::Registry& Machine() { return platform::Registry::hive(platform::RegistryHive::LocalMachine); }

// Each test runs in its own root with a program folder below it.
class PackagesTest : public ::testing::Test {
protected:
    // Folders remembered from an earlier test are released before the new program folder is set;
    // otherwise a test could work with paths of a root that is gone. The folder is passed with a
    // trailing slash, and ProgramFolder() returns it without one.
    void SetUp() override {
        program = root.path() / "opt" / "solvane" / "bin";
        fs::create_directories(program);
        platform::ReleaseProgramFolders();
        platform::SetProgramFolder(program.string() + "/");
    }
    // The global package list outlives the fixture, so it is emptied here, while the temporary
    // root still exists.
    void TearDown() override {
        platform::ReleaseProgramFolders();
        GlobalPackages().RemoveAll();
    }
    // The key's existence is enough to count as installed; no value is needed. The tests call this
    // before InitProgramFolders. A failed ASSERT leaves this helper but does not stop the calling
    // test.
    void MarkInstalled() { ASSERT_TRUE(Machine().createKey("SOFTWARE\\Veltrane\\Solvane DE Rodar")); }

    platform::TemporaryRoot root;
    fs::path program;
};

}  // namespace

// Without the registry key both data folders fall back to one Data folder below the program. The
// registry path is still filled in.
TEST_F(PackagesTest, FoldersWhenNotInstalled) {
    InitProgramFolders();
    EXPECT_EQ(platform::ProgramFolder(), program.string());
    EXPECT_EQ(platform::RegistryPath(), "SOFTWARE\\Veltrane\\Solvane DE Rodar");
    EXPECT_FALSE(platform::IsInstalled());
    EXPECT_EQ(platform::HelpFolder(), program.string());
    EXPECT_EQ(platform::UserDataFolder(), program.string() + "/Data");
    EXPECT_EQ(platform::CommonDataFolder(), program.string() + "/Data");
    EXPECT_FALSE(fs::exists(program / "Data")) << "nothing is created when not installed";
}

TEST_F(PackagesTest, FoldersWhenInstalled) {
    MarkInstalled();
    // With a Help folder below the program, HelpFolder returns it; the test above has none and
    // gets the program folder itself.
    fs::create_directories(program / "Help");
    InitProgramFolders();
    EXPECT_TRUE(platform::IsInstalled());
    EXPECT_EQ(platform::HelpFolder(), program.string() + "/Help");
    const fs::path user = platform::userConfigFolder() / "Veltrane" / "Solvane DE Rodar";
    const fs::path common = platform::commonDataFolder() / "Veltrane" / "Solvane DE Rodar";
    EXPECT_EQ(platform::UserDataFolder(), user.string());
    EXPECT_EQ(platform::CommonDataFolder(), common.string());
    // An installed program has its user and common data folders created, in contrast to the run
    // without the registry key.
    EXPECT_TRUE(fs::is_directory(user));
    EXPECT_TRUE(fs::is_directory(common));
    // rfind with start position 0 can match at the beginning only, so this is a test for a prefix.
    EXPECT_EQ(platform::UserDataFolder().rfind(root.path().string(), 0), 0u) << "stays inside the test root";
}

// Four parts of 16 bits are packed with the first one highest, so comparing two integers compares
// the versions part by part. Missing parts at the end are 0: "1.2" equals 1.2.0.0.
TEST(DottedVersion, Packing) {
    struct Case {
        const char* text;
        uint64_t value;
    };
    // 65537 is 0x10001 and keeps its low 16 bits, 1. In "3b.7" the first part is read up to the
    // letter, giving 3.
    const Case cases[] = {
        {"", 0},
        {"1.2", (1ull << 48) | (2ull << 32)},
        {"1.2.3.4", (1ull << 48) | (2ull << 32) | (3ull << 16) | 4},
        {"9.1.2.3.4", (1ull << 48) | (2ull << 32) | (3ull << 16) | 4},  // only the last four remain
        {"1..2.", (1ull << 48) | (2ull << 32)},                         // empty pieces are skipped
        {"3b.7", (3ull << 48) | (7ull << 32)},
        {"65537", 1ull << 48},  // 16 bits a part
    };
    for (const Case& c : cases) EXPECT_EQ(ParseDottedVersion(c.text), c.value) << c.text;
    // As texts "10.0" would sort before "2.0"; the packed numbers put them in the right order.
    EXPECT_GT(ParseDottedVersion("10.0"), ParseDottedVersion("2.0"));
}

TEST_F(PackagesTest, CdiPropertiesAndRegistration) {
    const fs::path base = root.path() / "mods";
    WriteCdi(base / "a" / "a.cdi", "Module A", "1.0");
    WriteCdi(base / "b" / "b.cdi", "Module B", nullptr);
    {
        fs::create_directories(base / "c");
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before it is read. It shows that a repeated property takes its last value and
        // that property names are case-sensitive, since "title" does not replace "last".
        std::ofstream(base / "c" / "c.cdi") << "<p><property name=\"Title\" value=\"first\"/>"
                                               "<property name=\"Title\" value=\"last\"/>"
                                               "<property name=\"title\" value=\"case\"/>"
                                               "<property name=\"Version\" value=\"2\"/></p>";
    }
    std::string title, version;
    EXPECT_TRUE(ReadCdiProperties((base / "a" / "a.cdi").string(), &title, &version));
    EXPECT_EQ(title, "Module A");
    EXPECT_EQ(version, "1.0");
    // Both properties are required: a file with a title but no version fails just like a missing
    // file, and registration below refuses it too.
    EXPECT_FALSE(ReadCdiProperties((base / "b" / "b.cdi").string(), &title, &version));
    EXPECT_FALSE(ReadCdiProperties((base / "missing.cdi").string(), &title, &version));
    EXPECT_TRUE(ReadCdiProperties((base / "c" / "c.cdi").string(), &title, &version));
    EXPECT_EQ(title, "last");

    CBrand brand;
    const std::string a = (base / "a" / "a.cdi").string();
    EXPECT_TRUE(RegisterConfigFolder(&brand, a, "user", 1));
    EXPECT_FALSE(RegisterConfigFolder(&brand, a, "user", 1)) << "the same file twice adds one module";
    EXPECT_FALSE(RegisterConfigFolder(&brand, (base / "b" / "b.cdi").string(), "user", 1));
    EXPECT_TRUE(RegisterConfigFolder(&brand, (base / "c" / "c.cdi").string(), "user", 1));
    ASSERT_EQ(brand.m_mapModules.size(), 2u);
    // The key is the description's folder plus "/Xml". That subfolder was not created here, so
    // registration does not depend on it. A missing key makes at() throw and fails the test.
    const CPathModule& module = *brand.m_mapModules.at((base / "a").string() + "/Xml");
    EXPECT_EQ(module.m_strFile, "a.cdi");
    EXPECT_EQ(module.m_strVersion, "1.0");
    EXPECT_EQ(module.m_strInstalledBy, "user");
    EXPECT_EQ(module.m_nFlags, 1u);
    EXPECT_EQ(brand.m_strTitle, "Module A") << "the first registered title stays";

    // A path without a folder separator, or with it only at the start, is refused.
    const fs::path previous = fs::current_path();
    // Changing the working folder makes the bare name readable, so the refusal below comes from
    // the missing folder part and not from a missing file.
    fs::current_path(base / "a");
    EXPECT_TRUE(ReadCdiProperties("a.cdi", &title, &version));
    EXPECT_FALSE(RegisterConfigFolder(&brand, "a.cdi", "user", 1));
    // The working folder belongs to the whole process, so it is put back before the temporary root
    // is removed and later tests run.
    fs::current_path(previous);
    EXPECT_EQ(brand.m_mapModules.size(), 2u);
}

// Three sources are set up before the scan: a patch description beside the program, a separately
// installed patch found through its InstallPath, and custom modules listed in the registry.
TEST_F(PackagesTest, ScanFindsOwnPatchInstalledPatchAndCustomModules) {
    MarkInstalled();
    WriteCdi(program / "SolvaneHVPatch.cdi", "SolvaneHVPatch", "2.0");
    // This file is not a module of its own. Its title and version become the "installed by" text
    // of the patch beside the program.
    WriteCdi(program / "Solvane DE Rodar.cdi", "Solvane DE Rodar", "1.4.2.7");
    fs::create_directories(program / "Xml");

    const fs::path patch = root.path() / "patch";
    WriteCdi(patch / "SolvaneHVPatch.cdi", "SolvaneHVPatch", "10.0");
    ASSERT_TRUE(Machine().setString("SOFTWARE\\Veltrane\\SolvaneHVPatch", "InstallPath", patch.string() + "/"));

    const fs::path custom = root.path() / "custom" / "one";
    WriteCdi(custom / "one.cdi", "Custom one", "3.1");
    // Each custom module is a subkey whose default value holds the path of its description. Second
    // points to a missing file and Third has no value, so neither gets an entry.
    ASSERT_TRUE(
        Machine().setString("SOFTWARE\\Veltrane\\Solvane DE Rodar\\Custom\\First", "", (custom / "one.cdi").string()));
    ASSERT_TRUE(Machine().setString("SOFTWARE\\Veltrane\\Solvane DE Rodar\\Custom\\Second", "",
                                    (root.path() / "nowhere.cdi").string()));
    ASSERT_TRUE(Machine().createKey("SOFTWARE\\Veltrane\\Solvane DE Rodar\\Custom\\Third"));

    // The folders have to be set up after the registry key is written and before the scan, which
    // takes the brand's data folder from them.
    InitProgramFolders();
    CXmlPackageList& packages = GlobalPackages();
    packages.Scan();
    // Fatal, because the next line takes a reference to the first element.
    ASSERT_EQ(packages.m_arrBrands.size(), 1u);
    const CBrand& maker = *packages.m_arrBrands[0];
    EXPECT_EQ(maker.m_strName, "Veltrane");
    EXPECT_EQ(maker.m_strDataFolder, platform::CommonDataFolder());
    EXPECT_EQ(maker.m_strTitle, "SolvaneHVPatch");
    ASSERT_EQ(maker.m_mapModules.size(), 2u);

    const CPathModule& own = *maker.m_mapModules.at(program.string() + "/Xml");
    EXPECT_EQ(own.m_strFile, "SolvaneHVPatch.cdi");
    EXPECT_EQ(own.m_strVersion, "2.0");
    EXPECT_EQ(own.m_strInstalledBy, "Solvane DE Rodar 1.4.2.7");
    EXPECT_EQ(own.m_nFlags, 0u);

    // The install path is joined as stored, so its trailing separator doubles before the file.
    const CPathModule& installed = *maker.m_mapModules.at(patch.string() + "/Xml");
    EXPECT_EQ(installed.m_strInstalledBy, "SolvaneHVPatch");
    EXPECT_EQ(installed.m_strVersion, "10.0");
    EXPECT_EQ(maker.m_strSelected, patch.string() + "/Xml") << "10.0 is newer than 2.0";
    EXPECT_EQ(maker.FindOwnModule(), &installed);

    ASSERT_EQ(maker.m_arrCustom.size(), 1u);
    EXPECT_EQ(maker.m_arrCustom[0]->m_strFolder, custom.string());
    // The name comes from the registry subkey, not from the title "Custom one" in the file.
    EXPECT_EQ(maker.m_arrCustom[0]->m_strName, "First");
    EXPECT_EQ(maker.m_arrCustom[0]->m_strVersion, "3.1");

    // Index 0 is the selected module, 1 the Xml folder in the common data, and from 2 on the
    // custom modules, so 3 is past the end with one of them. A null brand means the current one;
    // names match without regard to case, and an unknown brand gives an empty text.
    EXPECT_EQ(packages.GetFolder(0, nullptr), patch.string() + "/Xml");
    EXPECT_EQ(packages.GetFolder(1, "VELTRANE"), platform::CommonDataFolder() + "/Xml");
    EXPECT_EQ(packages.GetFolder(2, "veltrane"), custom.string());
    EXPECT_EQ(packages.GetFolder(3, "Veltrane"), "");
    EXPECT_EQ(packages.GetFolder(0, "Harnel"), "");

    CXmlDocument list;
    ASSERT_EQ(list.LoadXml("<l><Voc brand=\"Veltrane\" nFw=\"2\" file=\"fw.xml\"/><Voc nFw=\"1\" file=\"x.xml\"/>"
                           "<Voc brand=\"veltrane\" file=\"d.xml\"/></l>"),
              S_OK);
    // The nFw attribute is the folder index: 2 leads to the first custom module, and a missing nFw
    // counts as 0, the selected module.
    EXPECT_EQ(GetFirmwareFilePath(list.GetRoot().GetChild(0)), custom.string() + "/fw.xml");
    EXPECT_EQ(GetFirmwareFilePath(list.GetRoot().GetChild(1)), "") << "no brand: no folder, no file";
    EXPECT_EQ(GetFirmwareFilePath(list.GetRoot().GetChild(2)), patch.string() + "/Xml/d.xml");

    // A second scan must not add to the first one's results. The checks below go through the list
    // again instead of using the references taken before it.
    packages.Scan();  // again from scratch
    EXPECT_EQ(packages.m_arrBrands.size(), 1u);
    EXPECT_EQ(packages.m_arrBrands[0]->m_mapModules.size(), 2u);
}

TEST_F(PackagesTest, ScanWithoutOrWithForeignPatchDescription) {
    InitProgramFolders();
    CXmlPackageList packages;
    // With no description found the brand entry still exists, but it has no modules, title or
    // selection.
    packages.Scan();
    ASSERT_EQ(packages.m_arrBrands.size(), 1u);
    EXPECT_TRUE(packages.m_arrBrands[0]->m_mapModules.empty());
    EXPECT_EQ(packages.m_arrBrands[0]->m_strTitle, "");
    EXPECT_EQ(packages.m_arrBrands[0]->m_strSelected, "");

    // The title has to match exactly, so this file is found but not accepted as the patch.
    WriteCdi(program / "SolvaneHVPatch.cdi", "solvanehvpatch", "2.0");  // title differs in case only
    packages.Scan();
    EXPECT_TRUE(packages.m_arrBrands[0]->m_mapModules.empty());

    // Without an Xml folder the program folder itself is searched; a version of 0 is never chosen.
    WriteCdi(program / "SolvaneHVPatch.cdi", "SolvaneHVPatch", "0");
    // Version "0" packs to 0, which does not beat the starting value of the selection: the module
    // is listed and nothing is selected. The "installed by" text is empty because there is no
    // product description beside the program.
    packages.Scan();
    ASSERT_EQ(packages.m_arrBrands[0]->m_mapModules.size(), 1u);
    EXPECT_EQ(packages.m_arrBrands[0]->m_mapModules.begin()->first, program.string());
    EXPECT_EQ(packages.m_arrBrands[0]->m_mapModules.begin()->second->m_strInstalledBy, "");
    EXPECT_EQ(packages.m_arrBrands[0]->m_strSelected, "");
}

// SelectBrand returns true when the current brand changes, not when the brand is merely known.
// Names are matched without regard to case.
TEST_F(PackagesTest, SelectBrandByRootAttribute) {
    CXmlPackageList packages;
    for (const char* name : {"Veltrane", "Harnel"}) {
        auto brand = std::make_unique<CBrand>();
        brand->m_strName = name;
        packages.m_arrBrands.push_back(std::move(brand));
    }
    EXPECT_TRUE(packages.SelectBrand(std::string_view("<xml nodeId=\"1\" brand=\"harnel\"/>")));
    EXPECT_EQ(packages.m_nCurrent, 1);
    EXPECT_FALSE(packages.SelectBrand(std::string_view("<xml brand=\"HARNEL\"/>"))) << "already current";
    // An unknown brand, a root without the attribute and an empty text all leave the current index
    // at 1.
    EXPECT_FALSE(packages.SelectBrand(std::string_view("<xml brand=\"Nobody\"/>")));
    EXPECT_FALSE(packages.SelectBrand(std::string_view("<xml hw=\"3\"/>")));
    EXPECT_FALSE(packages.SelectBrand(std::string_view("")));
    EXPECT_EQ(packages.m_nCurrent, 1);
    // The UTF-16 overload follows the same rules and switches back to index 0.
    EXPECT_TRUE(packages.SelectBrand(std::u16string_view(u"<xml brand=\"Veltrane\"/>")));
    EXPECT_EQ(packages.m_nCurrent, 0);
    EXPECT_EQ(packages.GetCurrentBrand()->m_strName, "Veltrane");

    packages.RemoveAll();
    EXPECT_TRUE(packages.m_arrBrands.empty());
    // The index goes back to 0 with the list, so no old position is left for brands added later.
    // GetFolder copes with the empty list and returns an empty text.
    EXPECT_EQ(packages.m_nCurrent, 0);
    EXPECT_EQ(packages.GetFolder(0, nullptr), "");
}
