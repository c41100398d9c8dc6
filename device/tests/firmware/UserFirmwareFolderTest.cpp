// The user firmware folder on real files: listing, details, import, removal and export, and a file
// imported there becoming a candidate of the index.
#include <unistd.h>

#include <fstream>

#include "testsupport/TeskFixture.h"
#include "comm/Main.h"
#include "device/firmware/FirmwareCandidates.h"
#include "device/firmware/UserFirmwareFolder.h"
#include "testsupport/FirmwareFixtures.h"

namespace fs = std::filesystem;

namespace {

// The temporary stream is closed when the statement ends, so the text is on disk when the function
// returns.
void Write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string Cwd() {
    char buffer[4096];
    return getcwd(buffer, sizeof buffer) ? buffer : "";
}

// The empty stop token never asks for a stop, so the scan runs through the whole folder. Details
// that a file does not give stay empty, as in "Broken_1.xml||||".
std::vector<std::string> RowTexts(const CUserFirmwareFolder& folder, bool details) {
    std::vector<std::string> rows;
    folder.Scan({}, details, [&](const UserFirmwareRow& r) {
        rows.push_back(r.file + "|" + r.hardware + "|" + r.software + "|" + r.version + "|" + r.description);
    });
    return rows;
}

class UserFirmwareFolderTest : public ::testing::Test {
protected:
    // One file in the current format, two in the older DEVICE form with and without a build, one
    // cut off, one with a foreign root element, and one whose name breaks the rule. Import looks
    // at the name only, so the broken and foreign files are accepted too.
    void SetUp() override {
        source = root.path() / "source";
        fs::create_directories(source);
        testsupport::FixtureFile f;
        f.name = "Fw_360.xml", f.major = 3, f.minor = 6;
        Write(source / "Fw_360.xml", testsupport::FixtureText(f));
        Write(source / "Old_2100.xml",
              "<DEVICE hw=\"120\" sw=\"2100\" sw_ver=\"5\" build=\"3\"><Description>old fw"
              "</Description></DEVICE>");
        Write(source / "Old_1500.xml",
              "<DEVICE hw=\"120\" sw=\"1500\" sw_ver=\"2\"><Description>old boot"
              "</Description></DEVICE>");
        Write(source / "Broken_1.xml", "<DEVICE hw=\"120\"");
        Write(source / "Other_1.xml", "<FILE/>");
        Write(source / "nounderscore.xml", "<DEVICE hw=\"120\"/>");
    }
    platform::TemporaryRoot root;
    fs::path source;
};

}  // namespace

TEST_F(UserFirmwareFolderTest, ImportsListsRemovesAndExports) {
    // Kept to show at the end that no operation has changed the working directory of the process.
    const std::string cwd = Cwd();
    CUserFirmwareFolder folder((root.path() / "brand" / "Xml").string());
    // Nothing there yet: an empty list, and the folder is made by the first import.
    EXPECT_TRUE(folder.Names().empty());
    for (const char* name : {"Fw_360.xml", "Old_2100.xml", "Old_1500.xml", "Broken_1.xml", "Other_1.xml"})
        EXPECT_EQ(folder.Import((source / name).string()), "") << name;
    EXPECT_EQ(folder.Import((source / "nounderscore.xml").string()),
              "'nounderscore.xml' is not a firmware file name (*_*.xml): not imported.");
    EXPECT_FALSE(fs::exists(fs::path(folder.Folder()) / "nounderscore.xml"));
    // rfind from position 0 matches only at the start, so just the first line of the message is
    // fixed and the reason after it stays open.
    EXPECT_EQ(folder.Import((source / "Missing_1.xml").string()).rfind("Error copying file.\n", 0), 0u);
    // A file put there by hand that the index would never list.
    Write(fs::path(folder.Folder()) / "notes.xml", "<DEVICE/>");

    // The rows come sorted by name, and notes.xml is missing because its name has no underscore.
    // Version 5 with build 3 reads "5-beta3", while the file without a build reads plain "2".
    EXPECT_EQ(RowTexts(folder, true),
              (std::vector<std::string>{"Broken_1.xml||||", "Fw_360.xml|120|1201|3.6.0|VS-120 firmware 3.6.0",
                                        "Old_1500.xml|120|1500|2|old boot", "Old_2100.xml|120|2100|5-beta3|old fw",
                                        "Other_1.xml||||"}));
    // Without details the same five files are still listed, the unreadable ones included.
    EXPECT_EQ(RowTexts(folder, false).size(), 5u);

    // A stop between two files ends the scan.
    std::stop_source stop;
    int rows = 0;
    // The stop is asked for during the second row. That row still counts, a third never comes, and
    // Scan returns false to tell a stopped scan from a full one.
    EXPECT_FALSE(folder.Scan(stop.get_token(), true, [&](const UserFirmwareRow&) {
        if (++rows == 2) stop.request_stop();
    }));
    EXPECT_EQ(rows, 2);

    const fs::path out = root.path() / "out";
    fs::create_directories(out);
    // A shorter file of the same name is already there. The equal sizes below prove that the
    // export replaced it.
    Write(out / "Old_1500.xml", "older");
    EXPECT_EQ(folder.Export({"Old_1500.xml", "Fw_360.xml"}, out.string()), "");
    EXPECT_EQ(fs::file_size(out / "Old_1500.xml"), fs::file_size(source / "Old_1500.xml"));
    EXPECT_TRUE(fs::exists(out / "Fw_360.xml"));
    EXPECT_EQ(folder.Export({"Old_1500.xml"}, (root.path() / "nowhere").string()).rfind("Error copying file.\n", 0),
              0u);

    EXPECT_EQ(folder.Remove({"Broken_1.xml"}), "");
    // Removing a file that is already gone is an error and not a silent success.
    EXPECT_EQ(folder.Remove({"Broken_1.xml"}).rfind("Error deleting file.\n", 0), 0u);
    EXPECT_EQ(folder.RemoveAll(), "");
    EXPECT_TRUE(folder.Names().empty());
    // What is not a firmware file stays.
    EXPECT_TRUE(fs::exists(fs::path(folder.Folder()) / "notes.xml"));
    EXPECT_EQ(Cwd(), cwd);
}

// The name needs an underscore before a final .xml, and the case of the letters does not matter.
// "a.xml_" fails because nothing may follow the extension, and "_.xml" shows that the parts around
// the underscore may be empty.
TEST_F(UserFirmwareFolderTest, NameRulesAndAFolderThatCannotBeMade) {
    const struct {
        const char* name;
        bool firmware;
    } cases[] = {{"a_b.xml", true}, {"A_B.XML", true}, {"_.xml", true}, {"ab.xml", false},
                 {"a_b.xm", false}, {"a.xml_", false}, {".xml", false}, {"a_b.xml.bak", false}};
    for (const auto& c : cases) EXPECT_EQ(CUserFirmwareFolder::IsFirmwareName(c.name), c.firmware) << c.name;

    // A plain file stands where the parent folder should be, so creating the folder fails whatever
    // rights the test runs with.
    Write(root.path() / "file", "x");
    CUserFirmwareFolder blocked((root.path() / "file" / "Xml").string());
    std::string error;
    EXPECT_FALSE(blocked.Ensure(error));
    EXPECT_EQ(error.rfind("Error creating user folder.\n", 0), 0u);
    // Import makes the folder itself and passes on the same error, so callers need not call Ensure
    // first.
    EXPECT_EQ(blocked.Import((source / "Fw_360.xml").string()).rfind("Error creating user folder.\n", 0), 0u);
}

// The brand's user folder is one the index reads: an imported file is a candidate once the index is
// rebuilt.
class UserFirmwareFolderIndexTest : public TeskTest {};

TEST_F(UserFirmwareFolderIndexTest, AnImportedFileBecomesACandidate) {
    testsupport::FixtureFile f;
    f.name = "Fw_370.xml", f.major = 3, f.minor = 7;
    const fs::path file = root.path() / f.name;
    Write(file, testsupport::FixtureText(f));
    // Fetches the list anew at each call, so it shows what the index holds at that moment.
    auto candidates = [&] {
        CXmlDocument list;
        device->CommWindow()->GetVocabularyList(list);
        CFirmwareCandidates found;
        found.Build(list, 120, packages, nullptr, {"1.0.0", 1000});
        std::vector<std::string> rows;
        for (const CDownFwDetail& c : found.Candidates()) rows.push_back(c.identity.GetVersionText());
        return rows;
    };
    EXPECT_EQ(candidates(), (std::vector<std::string>{"3.0.0", "3.0.0"}));

    const CUserFirmwareFolder folder(CUserFirmwareFolder::FolderOf(packages, "Veltrane"));
    EXPECT_EQ(folder.Folder(), (root.path() / "common" / "Xml").string());
    EXPECT_EQ(folder.Import(file.string()), "");
    // Drops the earlier scan so that the next list reads the folders again and finds the new file.
    device->CommWindow()->Core()->ForgetScan();
    EXPECT_EQ(candidates(), (std::vector<std::string>{"3.7.0", "3.0.0", "3.0.0"}));
    const CDownFwDetail* imported = nullptr;
    CXmlDocument list;
    device->CommWindow()->GetVocabularyList(list);
    CFirmwareCandidates found;
    found.Build(list, 120, packages, nullptr, {"1.0.0", 1000});
    // The newest version comes first, so the imported 3.7.0 is at index 0. The pointer leads into
    // found, which has to outlive it.
    imported = &found.Candidates()[0];
    EXPECT_EQ(imported->folder, 1);
    EXPECT_EQ(imported->path, (fs::path(folder.Folder()) / f.name).string());
    // The list was built without a drive identity, so this shows that the file decodes, not that a
    // given drive would take it.
    EXPECT_TRUE(imported->IsCompatible());
}
