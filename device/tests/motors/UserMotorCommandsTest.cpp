// The user-motor commands over real motor files: import with known ids (in any case), a new group,
// a foreign file, export into one file twice, a file of another kind, failed saves, delete.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "device/motors/UserMotorCommands.h"
#include "testsupport/TeskFixture.h"

namespace {

namespace fs = std::filesystem;
// Fixtures are only read from here. A file that a test overwrites is first copied into the
// temporary root.
const fs::path kData = fs::path(TEST_DATA_DIR) / "usermotors";

// The selection port answers as the test scripts it and records what it was asked.
class SelectingOwner : public testsupport::RecordingOwner {
public:
    // The result holds indexes into candidates, not ids, and is handed back unchecked, so a test
    // can pick an entry that does not exist. The list of questions grows over the whole test,
    // while the offered ids are those of the last call alone.
    std::vector<int> RunMotorSelection(const std::string& title, bool, const std::string& button, const CXmlNode*,
                                       const std::vector<const CXmlNode*>& candidates,
                                       const std::vector<int>&) override {
        asked.push_back(title + "/" + button);
        offered.clear();
        for (const CXmlNode* c : candidates) offered.push_back(c->GetAttribute("id"));
        return choice;
    }
    std::vector<int> choice;
    std::vector<std::string> asked, offered;
};

// Binary mode keeps line ends as they are on disk. A file that cannot be opened reads as an empty
// string, so it shows up as a failed search in the caller.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The search restarts one character after each hit, so overlapping matches count too: "aa" is
// found twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class UserMotorCommandsTest : public ::testing::Test {
protected:
    // The catalogue folder gets a copy of the shipped motors and the user folder starts empty, so
    // the first successful import has to create the user-motor file itself.
    void SetUp() override {
        catalogue = fs::path(root.path()) / "catalogue";
        user = fs::path(root.path()) / "user";
        fs::create_directories(catalogue);
        fs::create_directories(user);
        fs::copy_file(fs::path(SOLVANE_SOURCE_DIR) / "data" / "motors" / "Motors.xml", catalogue / "Motors.xml");
        device = std::make_unique<CTesk>(&owner);
        device->Motors().SetFolders(catalogue.string(), user.string());
        device->m_deviceKind = 1;
        // This class decides which motors of a file are offered, and it becomes the id of the
        // group that import and export write.
        device->m_motorClass = "brushless";
    }
    void TearDown() override { EXPECT_EQ(prompts->unexpectedUnanswered(), ""); }
    // Asked from the catalogue on each call, because a test may set other folders after SetUp.
    std::string UserFile() const { return device->Motors().UserMotorsPath(); }

    // Declaration order matters: members are destroyed from the last to the first, so the device
    // goes before the owner it points to, then the prompt handler, and the temporary folder last.
    platform::TemporaryRoot root;
    std::shared_ptr<platform::ScriptedPrompt> prompts = std::make_shared<platform::ScriptedPrompt>();
    platform::ScopedPromptHandler scope{prompts};
    SelectingOwner owner;
    std::unique_ptr<CTesk> device;
    fs::path catalogue, user;
};

// The cases share one device and one user folder and run in order: the last one depends on the
// motors that the one before it wrote.
TEST_F(UserMotorCommandsTest, Import) {
    struct Case {
        const char* file;
        std::vector<int> choice;
        int imported;
        const char* message;
        std::vector<std::string> offered;
    };
    // In the fourth case, {2, 1, 7, 0} picks from three candidates: 2 and 0 are new, 1 is already
    // in the catalogue and 7 is out of range. That leaves 2 imported motors, and the bad picks do
    // not spoil the good ones.
    const Case cases[] = {
        {"import_known.xml",
         {0, 1},
         0,
         "The motor(s) already exist in the database",
         {"2e7085bd-09c8-4153-94eb-d6cebb7f2d9d", "409AB53A-05ED-4237-8FBE-414076B2ABE6"}},
        {"foreign.xml", {0}, 0, "No motors of type 'brushless' contained in the file.", {}},
        {"import_new.xml",
         {},
         0,
         "Empty selection. No motors has been imported.",
         {"USR-BL-1", "2E7085BD-09C8-4153-94EB-D6CEBB7F2D9D", "USR-BL-2"}},
        {"import_new.xml",
         {2, 1, 7, 0},
         2,
         "2 motor(s) has been succesfully imported.",
         {"USR-BL-1", "2E7085BD-09C8-4153-94EB-D6CEBB7F2D9D", "USR-BL-2"}},
        // Imported once, the same ids are known now.
        {"import_new.xml",
         {0, 2},
         0,
         "The motor(s) already exist in the database",
         {"USR-BL-1", "2E7085BD-09C8-4153-94EB-D6CEBB7F2D9D", "USR-BL-2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.choice.size()));
        prompts->clear();
        prompts->answer(platform::IDOK);
        owner.choice = c.choice;
        // Emptied here as well as in the port, so that an import which never reaches the selection
        // cannot pass with the list of the case before.
        owner.offered.clear();
        EXPECT_EQ(usermotors::Import(*device, (kData / c.file).string()), c.imported);
        // Comparing the whole list also proves that each import shows exactly one message.
        EXPECT_EQ(prompts->texts(), std::vector<std::string>{c.message});
        EXPECT_EQ(prompts->records()[0].request.caption, "Import user motors");
        EXPECT_EQ(owner.offered, c.offered);
    }
    EXPECT_TRUE(device->Motors().index.empty());  // rebuilt by the next catalogue load
    // The new group holds the two motors in selection order; nothing else was written.
    const std::string written = ReadAll(UserFile());
    EXPECT_EQ(Count(written, "<Group id=\"brushless\""), 1u) << written;
    // The picks were 2 and then 0, so USR-BL-2 has to come first although the source file lists it
    // last.
    EXPECT_LT(written.find("USR-BL-2"), written.find("USR-BL-1"));
    // The space after the name keeps the root element, Motors, out of the count.
    EXPECT_EQ(Count(written, "<Motor "), 2u);
    EXPECT_NE(written.find("RatedCurrent=\"900\""), std::string::npos);
    EXPECT_EQ(owner.asked.front(), "Import user motors/Import");
}

TEST_F(UserMotorCommandsTest, ImportThatCannotBeSaved) {
    // The user-motor file's folder is a plain file: the save fails and says so.
    const fs::path blocked = fs::path(root.path()) / "blocked";
    // The temporary stream closes at the end of this statement, so the file is on disk before the
    // catalogue is pointed at it.
    std::ofstream(blocked) << "x";
    device->Motors().SetFolders(catalogue.string(), blocked.string());
    // Entry 0 is USR-BL-1, which the catalogue does not know, so the import gets as far as saving.
    owner.choice = {0};
    prompts->answer(platform::IDOK);
    usermotors::Import(*device, (kData / "import_new.xml").string());
    ASSERT_EQ(prompts->count(), 1u);
    // Searching backwards from position 0 can match at the start only, which makes this a prefix
    // test. The error number that follows is left open.
    EXPECT_EQ(prompts->texts()[0].rfind("Error ", 0), 0u) << prompts->texts()[0];
    EXPECT_NE(prompts->texts()[0].find(" saving user motors database."), std::string::npos);
    EXPECT_EQ(prompts->records()[0].request.flags & platform::MB_ICONMASK, platform::MB_ICONWARNING);
}

// The import fills the user database with USR-BL-1 and USR-BL-2, the two motors that the exports
// then choose from.
TEST_F(UserMotorCommandsTest, ExportTwiceForeignTargetAndFailedSave) {
    prompts->answer(platform::IDOK);
    owner.choice = {0, 2};
    ASSERT_EQ(usermotors::Import(*device, (kData / "import_new.xml").string()), 2);
    prompts->clear();
    const fs::path target = fs::path(root.path()) / "out.xml";
    struct Case {
        const char* what;
        fs::path path;
        std::vector<int> answers;
        int exported;
        std::vector<std::string> messages;
    };
    const std::string replace =
        "The file " + (fs::path(root.path()) / "foreign.xml").string() + " is not a user motors database. Replace it?";
    fs::copy_file(kData / "foreign.xml", fs::path(root.path()) / "foreign.xml");
    // Order matters here too: the second case needs the file written by the first, and the fourth
    // needs the foreign file that the third left in place.
    const Case cases[] = {
        {"new file", target, {platform::IDOK}, 2, {"2 motor(s) has been succesfully exported."}},
        {"same file again", target, {platform::IDOK}, 2, {"2 motor(s) has been succesfully exported."}},
        {"foreign file kept", fs::path(root.path()) / "foreign.xml", {platform::IDNO}, 0, {replace}},
        {"foreign file replaced",
         fs::path(root.path()) / "foreign.xml",
         {platform::IDYES, platform::IDOK},
         2,
         {replace, "2 motor(s) has been succesfully exported."}},
        {"folder missing", fs::path(root.path()) / "missing" / "out.xml", {platform::IDOK}, 0, {"Error "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prompts->clear();
        // Answers are used in the order the prompts appear: for the replaced file, Yes goes to the
        // question and OK to the closing message.
        for (int a : c.answers) prompts->answer(a);
        owner.choice = {0, 1};
        EXPECT_EQ(usermotors::Export(*device, [&] { return c.path.string(); }), c.exported);
        const auto texts = prompts->texts();
        // This has to stop the test on a mismatch, as the loop below indexes the expected messages
        // by the number of actual ones.
        ASSERT_EQ(texts.size(), c.messages.size());
        for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(texts[i].rfind(c.messages[i], 0), 0u) << texts[i];
    }
    const std::string twice = ReadAll(target);
    // The second export adds its motors to the existing group without looking for duplicates,
    // hence two entries for the id but one group.
    EXPECT_EQ(Count(twice, "id=\"USR-BL-1\""), 2u) << twice;
    EXPECT_EQ(Count(twice, "<Group id=\"brushless\""), 1u);
    EXPECT_NE(twice.find("<Motors version=\"1\""), std::string::npos);
    // Two motors in all: the old content was replaced and not extended.
    EXPECT_EQ(Count(ReadAll(fs::path(root.path()) / "foreign.xml"), "<Motor "), 2u);
    // Nothing chosen, or the file dialog cancelled: nothing written, nothing said.
    prompts->clear();
    owner.choice = {};
    // The path is usable text, so only the empty selection can be what stops this export.
    EXPECT_EQ(usermotors::Export(*device, [] { return std::string("/never"); }), 0);
    owner.choice = {0};
    // An empty path stands for the cancelled file dialog.
    EXPECT_EQ(usermotors::Export(*device, [] { return std::string(); }), 0);
    EXPECT_EQ(prompts->count(), 0u);
    EXPECT_EQ(owner.asked.back(), "Export user motors/Export");
}

TEST_F(UserMotorCommandsTest, DeleteAsksFirst) {
    prompts->answer(platform::IDOK);
    owner.choice = {0};
    usermotors::Import(*device, (kData / "import_new.xml").string());
    ASSERT_TRUE(fs::exists(UserFile()));
    prompts->clear();
    // The first deletion is refused and the second confirmed, so the file must survive one call
    // and be gone after the other.
    prompts->answer(platform::IDNO).answer(platform::IDYES);
    EXPECT_FALSE(usermotors::DeleteDatabase(*device));
    EXPECT_TRUE(fs::exists(UserFile()));
    EXPECT_TRUE(usermotors::DeleteDatabase(*device));
    EXPECT_FALSE(fs::exists(UserFile()));
    EXPECT_EQ(prompts->texts()[0], "Delete the current user motors database files and create new. Confirm?");
    EXPECT_EQ(prompts->records()[0].request.caption, "Delete user motors");
    // The catalogue motors are there again after the next load.
    device->Motors().LoadMotorDatabase(1, "brushless");
    EXPECT_NE(device->Motors().FindMotor("2e7085bd-09c8-4153-94eb-d6cebb7f2d9d"), nullptr);
    // The imported motor existed in the deleted file alone, so a reload must not bring it back.
    EXPECT_EQ(device->Motors().FindMotor("USR-BL-1"), nullptr);
}

}  // namespace
