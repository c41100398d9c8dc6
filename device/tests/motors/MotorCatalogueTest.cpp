// The motor catalogue and the user motor files, on files in a private folder.
#include "device/motors/MotorCatalogue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/Folders.h"

namespace fs = std::filesystem;

namespace {

// Checks how CMotorCatalogue joins the motors of the brand's catalogue with the user's own, and
// how it reads, converts and replaces the user motor file. Each test gets empty brand and user
// folders under a temporary root, and fixtures are copied in under the names the class looks for.
// The index is filled by the first successful LoadMotorDatabase and kept until ClearIndex, so
// tests that change the folders or the kind clear it first. Later tests cover backups of replaced
// files, the components of a motor and the shipped catalogue.
const fs::path kFixtures = fs::path(TEST_DATA_DIR) / "motors";

// Binary, so that a backup is compared byte for byte with what it was made from.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives the element children in order as name, a colon and the id where there is one, and a blank
// after each, as in "Group:brushless Group:stepper ". Text and comments are skipped.
std::string ChildNames(const CXmlNode& node) {
    std::string names;
    for (const auto& child : node.Children())
        if (child->IsElement())
            names += child->GetName() + (child->FindAttribute("id") ? ":" + child->GetAttribute("id") : "") + " ";
    return names;
}

class MotorCatalogueTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(brandFolder);
        fs::create_directories(userFolder);
        motors.SetFolders(brandFolder.string(), userFolder.string());
    }
    void Catalogue(const std::string& fixture) {
        // Without an overwrite option copy_file throws if the catalogue is already there, so this
        // is for one call per test; later changes write the file directly.
        fs::copy_file(kFixtures / fixture, brandFolder / kMotorCatalogueFile);
    }
    // The second argument places a fixture under the older file name. An existing file is
    // overwritten, which the backup tests rely on.
    void User(const std::string& fixture, const char* name = kUserMotorsFile) {
        fs::copy_file(kFixtures / fixture, userFolder / name, fs::copy_options::overwrite_existing);
    }
    std::string Name(const std::string& id) {
        const CXmlNode* motor = motors.FindMotor(id);
        return motor ? motor->GetAttribute("Name") : "(none)";
    }

    // Declared first: both folders are built from its path, and it is destroyed after everything
    // that uses them.
    platform::TemporaryRoot root;
    fs::path brandFolder = root.path() / "brand";
    fs::path userFolder = root.path() / "user";
    CMotorCatalogue motors;
};

}  // namespace

TEST_F(MotorCatalogueTest, CatalogueAndUserMotors) {
    Catalogue("catalogue.xml");
    User("MotorsUser.xml");
    EXPECT_EQ(motors.LoadMotorDatabase(1, "brushless"), "");
    EXPECT_EQ(motors.catalogueVersion, 1);
    // The catalogue's motor and the user's meet under one key, and the user's, loaded later,
    // replaces it.
    EXPECT_EQ(Name("AB12"), "User servo replaces the catalogue's");  // ids share an entry in any case
    EXPECT_EQ(Name("X-1"), "Later X wins");
    EXPECT_EQ(Name("other"), "(none)") << "only the first Map entry of the kind counts";
    EXPECT_EQ(Name("6F9619FF-8B86-D011-B42D-00C04FC964FF"), "My servo");
    EXPECT_EQ(Name("second-group"), "(none)");
    EXPECT_EQ(Name("7A1B2C3D-0000-1111-2222-333344445555"), "(none)") << "another class";
    // AB12, X-1 and the user's servo; AB12 is in both files and counts once.
    EXPECT_EQ(motors.index.size(), 3u);
    EXPECT_EQ(motors.index.count("ab12"), 1u);

    // Indexed once per connection: later calls read nothing.
    fs::remove(brandFolder / kMotorCatalogueFile);
    // A missing catalogue gives no error, so the empty text proves nothing here; the unchanged
    // size of 3 does.
    EXPECT_EQ(motors.LoadMotorDatabase(1, "brushless"), "");
    EXPECT_EQ(motors.index.size(), 3u);
    motors.ClearIndex();
    EXPECT_EQ(motors.LoadMotorDatabase(1, "stepper"), "") << "no catalogue is no error";
    // With the catalogue gone, only the user's stepper is left.
    EXPECT_EQ(motors.index.size(), 1u);
    EXPECT_EQ(Name("7A1B2C3D-0000-1111-2222-333344445555"), "My stepper");
}

TEST_F(MotorCatalogueTest, MapEntries) {
    Catalogue("catalogue.xml");
    User("MotorsUser.xml");
    struct Case {
        int32_t kind;
        // The user file alone gives 2 brushless motors, so 2 means that no group was taken. Groups
        // 2 and 5 raise it to 3 and not 4 or more, since AB12 is replaced and not added; group 9
        // brings one more.
        size_t indexed;
    } cases[] = {
        {3, 2},  // no entry
        {4, 2},  // an empty groups text
        {1, 3},  // groups 2 and 5
        {6, 4},  // "2, 5,,9": a comma and a blank, then two commas
    };
    for (const Case& c : cases) {
        // Without this the index of the previous case would be kept and the new kind not looked
        // at.
        motors.ClearIndex();
        EXPECT_EQ(motors.LoadMotorDatabase(c.kind, "brushless"), "");
        EXPECT_EQ(motors.index.size(), c.indexed) << c.kind;
    }

    // A groups text longer than 99 characters counts whole.
    std::string groups;
    // Ten pieces of 4 characters and twenty of 5 make 140, so the only group that exists, 5,
    // stands at position 141, beyond the first 99.
    for (int i = 0; i < 30; ++i) groups += "g" + std::to_string(i) + ", ";
    groups += "5";
    ASSERT_GT(groups.size(), 99u);
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before it is loaded. Opening it also empties the catalogue copied above.
    std::ofstream(brandFolder / kMotorCatalogueFile) << "<Motors><Map><M family='7' groups='" << groups
                                                     << "'/></Map><Group id='5'><Motor id='far'/></Group></Motors>";
    motors.ClearIndex();
    EXPECT_EQ(motors.LoadMotorDatabase(7, "none"), "");
    // The id in the file is in small letters, so this covers the lookup in any case as well.
    EXPECT_NE(motors.FindMotor("FAR"), nullptr);
}

TEST_F(MotorCatalogueTest, CatalogueErrors) {
    User("MotorsUser.xml");
    struct Case {
        const char* content;
        const char* error;
    } cases[] = {
        {"<Other version='1'/>", "Motors: read file error or not a database motor file"},
        {"<Motors version='2'/>",
         "motor file version greater than Solvane DE Rodar interpreter version. Please install a newer version of "
         "Solvane DE Rodar"},
    };
    for (const Case& c : cases) {
        std::ofstream(brandFolder / kMotorCatalogueFile) << c.content;
        motors.ClearIndex();
        EXPECT_EQ(motors.LoadMotorDatabase(1, "brushless"), c.error);
        EXPECT_TRUE(motors.index.empty()) << "the user motors are not loaded either";
    }
    // Once the catalogue is fixed, the next call reads again.
    std::ofstream(brandFolder / kMotorCatalogueFile) << "<Motors version='1'/>";
    // No ClearIndex before it: a failed load must not count as the one load per connection.
    EXPECT_EQ(motors.LoadMotorDatabase(1, "brushless"), "");
    // The mended catalogue holds no motor, so these are the user's two.
    EXPECT_EQ(motors.index.size(), 2u);
}

TEST_F(MotorCatalogueTest, MigrationOfTheOlderFile) {
    // Only the older file is there, which is what makes LoadUserMotors convert it.
    User("UserMotors.xml", kOldUserMotorsFile);
    CXmlDocument document;
    motors.LoadUserMotors(document);
    EXPECT_EQ(ChildNames(document.GetRoot()), "Group:brushless Group:stepper ");
    const CXmlNode* brushless = document.GetRoot().GetChild(0);
    EXPECT_EQ(ChildNames(*brushless), "Motor:6F9619FF-8B86-D011-B42D-00C04FC964FF Motor:AB12 ");
    const CXmlNode* servo = brushless->GetChild(0);
    ASSERT_EQ(servo->GetAttributeCount(), 3);
    EXPECT_EQ(servo->GetAttributeAt(0)->GetName(), "Name");
    EXPECT_EQ(servo->GetAttributeAt(1)->GetName(), "id");
    // The class is now the id of the group around the motor, so the motor itself no longer carries
    // it.
    EXPECT_EQ(servo->FindAttribute("Class"), nullptr);
    EXPECT_EQ(document.GetRoot().GetAttribute("version"), "1");
    // Saved as the user motor file.
    const fs::path saved = userFolder / kUserMotorsFile;
    ASSERT_TRUE(fs::exists(saved));
    // xmllint has to be installed where the tests run; it returns 0 only for well-formed XML.
    EXPECT_EQ(std::system(("xmllint --noout '" + saved.string() + "'").c_str()), 0);
    CXmlDocument reread;
    ASSERT_EQ(reread.Load(saved.string()), S_OK);
    EXPECT_EQ(ChildNames(reread.GetRoot()), "Group:brushless Group:stepper ");

    // Without either file: an empty user motor file is created.
    fs::remove(saved);
    fs::remove(userFolder / kOldUserMotorsFile);
    // The document still holds the converted motors, so an empty root also shows that its old
    // content is replaced.
    motors.LoadUserMotors(document);
    EXPECT_EQ(document.GetRoot().GetName(), "Motors");
    EXPECT_EQ(document.GetRoot().GetChildCount(), 0);
    EXPECT_TRUE(fs::exists(saved));
}

TEST_F(MotorCatalogueTest, ReplacedFilesAreKeptAside) {
    const fs::path file = userFolder / kUserMotorsFile;
    // A foreign root: the file becomes empty, its content stays in a backup.
    User("foreign.xml");
    const std::string foreign = ReadAll(file);
    CXmlDocument document;
    motors.LoadUserMotors(document);
    EXPECT_EQ(document.GetRoot().GetName(), "Motors");
    EXPECT_EQ(ReadAll(userFolder / "MotorsUser.xml.bak"), foreign);
    CXmlDocument reread;
    ASSERT_EQ(reread.Load(file.string()), S_OK);
    EXPECT_EQ(reread.GetRoot().GetName(), "Motors");
    // A second replacement does not overwrite the first backup.
    User("foreign.xml");
    motors.LoadUserMotors(document);
    // The backup takes the next free number: .bak, then .1.bak, .2.bak and .3.bak in the course of
    // this test.
    EXPECT_EQ(ReadAll(userFolder / "MotorsUser.xml.1.bak"), foreign);
    EXPECT_EQ(ReadAll(userFolder / "MotorsUser.xml.bak"), foreign);

    // An older file's layout under the new name is foreign too: no conversion.
    User("UserMotors.xml");
    // LoadUserMotors expects the new layout under the new name and converts only what it finds
    // under the older name.
    motors.LoadUserMotors(document);
    EXPECT_EQ(document.GetRoot().GetName(), "Motors");
    EXPECT_EQ(document.GetRoot().GetChildCount(), 0);
    EXPECT_EQ(ReadAll(userFolder / "MotorsUser.xml.2.bak"), ReadAll(kFixtures / "UserMotors.xml"));
    ASSERT_EQ(reread.Load(file.string()), S_OK);
    EXPECT_EQ(reread.GetRoot().GetChildCount(), 0);

    // A corrupt file is kept aside before the older file's motors are carried over.
    User("corrupt.xml");
    const std::string corrupt = ReadAll(file);
    // Now both files exist. The corrupt one must be saved aside first, because the converted
    // motors are written to its name.
    User("UserMotors.xml", kOldUserMotorsFile);
    motors.LoadUserMotors(document);
    EXPECT_EQ(ReadAll(userFolder / "MotorsUser.xml.3.bak"), corrupt);
    EXPECT_EQ(ChildNames(document.GetRoot()), "Group:brushless Group:stepper ");
    ASSERT_EQ(reread.Load(file.string()), S_OK);
    EXPECT_EQ(ChildNames(reread.GetRoot()), "Group:brushless Group:stepper ");
}

TEST_F(MotorCatalogueTest, OpeningUserMotorFiles) {
    // The file given is judged by its content here: the older layout is converted whatever the
    // file is called, and anything unusable gives an empty Motors document and not a null pointer.
    struct Case {
        const char* fixture;
        const char* children;
    } cases[] = {
        {"MotorsUser.xml", "Group:stepper Group:brushless Group:brushless "},
        {"UserMotors.xml", "Group:brushless Group:stepper "},
        {"foreign.xml", ""},
        {"corrupt.xml", ""},  // nothing of the part that parsed
        {"absent.xml", ""},
    };
    for (const Case& c : cases) {
        std::unique_ptr<CXmlDocument> document =
            CMotorCatalogue::OpenUserMotorsDocument((kFixtures / c.fixture).string());
        ASSERT_NE(document, nullptr);
        EXPECT_EQ(document->GetRoot().GetName(), "Motors") << c.fixture;
        EXPECT_EQ(ChildNames(document->GetRoot()), c.children) << c.fixture;
    }
    // The older root without a motor group in it still gives a valid document with no children.
    std::ofstream(userFolder / "bare.xml") << "<MOTORS_DATA><OTHER/></MOTORS_DATA>";
    EXPECT_EQ(CMotorCatalogue::OpenUserMotorsDocument((userFolder / "bare.xml").string())->GetRoot().GetChildCount(),
              0);
}

TEST_F(MotorCatalogueTest, ComponentData) {
    CXmlDocument catalogue;
    ASSERT_EQ(catalogue.Load((kFixtures / "catalogue.xml").string()), S_OK);
    CXmlNode* group = catalogue.GetRoot().FindChild("Group");
    CXmlNode* ab12 = group->GetChild(0);
    // Works on the motor in place: attributes of its components are added unless already there,
    // the Components attribute is removed, and the components' elements become children of the
    // motor.
    CMotorCatalogue::ExpandMotorComponents(ab12, &catalogue);
    EXPECT_EQ(ab12->GetAttribute("Inertia"), "1") << "the first component wins";
    EXPECT_EQ(ab12->GetAttribute("EncoderIncrements"), "4096");
    EXPECT_EQ(ab12->GetAttribute("BrakeType"), "1");
    EXPECT_EQ(ab12->FindAttribute("Components"), nullptr);
    EXPECT_EQ(ChildNames(*ab12), "C1 C2 ");
    CXmlNode* x1 = group->GetChild(1);
    CMotorCatalogue::ExpandMotorComponents(x1, &catalogue);
    EXPECT_EQ(x1->GetAttribute("Inertia"), "7") << "the motor's own value wins";
    // The other way round than for the first motor: the order of the motor's own list decides, not
    // that of the catalogue.
    EXPECT_EQ(ChildNames(*x1), "C2 C1 ");
    // Nothing to expand.
    CXmlNode* plain = group->GetChild(2);
    // Counted beforehand, as a motor without components must come out unchanged.
    const int attributes = plain->GetAttributeCount();
    CMotorCatalogue::ExpandMotorComponents(plain, &catalogue);
    EXPECT_EQ(plain->GetAttributeCount(), attributes);
    CXmlDocument bare;
    // This document has no component C1 at all, so the first motor names one that cannot be found;
    // the second has an empty list.
    ASSERT_EQ(bare.LoadXml("<Motors><Motor id='m' Components='C1'/><Motor id='n' Components=''/></Motors>"), S_OK);
    CMotorCatalogue::ExpandMotorComponents(bare.GetRoot().GetChild(0), &bare);
    // The attribute goes even though nothing was found for it.
    EXPECT_EQ(bare.GetRoot().GetChild(0)->FindAttribute("Components"), nullptr);
    EXPECT_EQ(bare.GetRoot().GetChild(0)->GetChildCount(), 0);
    // Expanded against the full catalogue, so that it is the empty list and not a lack of
    // components that adds nothing.
    CMotorCatalogue::ExpandMotorComponents(bare.GetRoot().GetChild(1), &catalogue);
    EXPECT_EQ(bare.GetRoot().GetChild(1)->FindAttribute("Components"), nullptr);
    EXPECT_EQ(bare.GetRoot().GetChild(1)->GetChildCount(), 0);
}

TEST_F(MotorCatalogueTest, ShippedCatalogue) {
    fs::copy_file(SOLVANE_SOURCE_DIR "/data/motors/Motors.xml", brandFolder / kMotorCatalogueFile);
    // There is no user file here, so the counts come from the shipped catalogue alone and change
    // whenever a motor is added to one of these groups. The last row is a kind and class that give
    // no motor and still no error.
    struct Case {
        int32_t kind;
        const char* motorClass;
        size_t indexed;
    } cases[] = {{1, "brushless", 8}, {2, "stepper", 5}, {3, "stepper", 6}, {8, "brushless", 7}, {4, "supply", 0}};
    for (const Case& c : cases) {
        motors.ClearIndex();
        EXPECT_EQ(motors.LoadMotorDatabase(c.kind, c.motorClass), "");
        EXPECT_EQ(motors.index.size(), c.indexed) << c.kind;
    }
    motors.ClearIndex();
    ASSERT_EQ(motors.LoadMotorDatabase(1, "brushless"), "");
    // Every motor is a GUID with a title; the page leaves the hidden ones out.
    for (const auto& [id, motor] : motors.index) {
        // 32 hexadecimal digits and 4 hyphens, without braces.
        EXPECT_EQ(id.size(), 36u) << id;
        EXPECT_FALSE(motor->GetAttribute("Title").empty()) << id;
    }
    CXmlNode* motor = motors.FindMotor("2E7085BD-09C8-4153-94EB-D6CEBB7F2D9D");
    ASSERT_NE(motor, nullptr);
    EXPECT_EQ(motor->GetAttribute("Title"), "BLM 055 3000 rpm");
    // The motor has to come from the same document that holds the components, hence the loaded
    // catalogue as second argument.
    CMotorCatalogue::ExpandMotorComponents(motor, &motors.catalogue);
    EXPECT_EQ(motor->GetAttribute("SensorCode"), "1");
    EXPECT_EQ(motor->GetAttribute("BrakeType"), "1");
    EXPECT_EQ(motor->GetAttribute("Inertia"), "12") << "the motor's own value wins";
    EXPECT_TRUE(motors.FindMotor("866dee77-e250-4118-8401-25a547e41dde")->GetAttributeBool("hidden", false));
    const CXmlNode* dictionary = motors.FindMotor("409ab53a-05ed-4237-8fbe-414076b2abe6")->FindChild("Dictionary");
    ASSERT_NE(dictionary, nullptr);
    EXPECT_EQ(dictionary->GetChild(0)->GetAttribute("name"), "CurrentLoopPeriod");
    const CXmlNode* view = motors.catalogue.GetRoot().FindChild("View");
    ASSERT_NE(view, nullptr);
    // FindChild also takes a path, with a backslash between the element names.
    EXPECT_NE(view->FindChild("Formats\\Format"), nullptr);
    // A lower bound, so that further attributes can be added to the view without touching the
    // test.
    EXPECT_GE(view->FindChild("Attributes")->GetChildCount(), 6);
}
