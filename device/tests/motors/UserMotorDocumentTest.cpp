// The user motor editors' document on real files in a private folder.
#include "device/motors/UserMotorDocument.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "comm/ValueText.h"
#include "device/motors/MotorCatalogue.h"
#include "platform/Folders.h"

namespace fs = std::filesystem;

namespace {

// Reads the raw bytes, white space included, so that two results can be compared for an identical
// file.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Keeps the attributes in document order and ends each with a space, so a comparison checks names,
// values and order at once.
std::string Attributes(const CXmlNode* motor) {
    std::string out;
    for (const auto& a : motor->Attributes()) out += a->GetName() + "=" + a->GetValue() + " ";
    return out;
}

class UserMotorDocumentTest : public ::testing::Test {
protected:
    // Only the user folder is created. The catalogue folder is named but does not exist, so the
    // motors in these tests come from the user file alone.
    void SetUp() override {
        fs::create_directories(folder);
        motors.SetFolders((root.path() / "brand").string(), folder.string());
    }
    // Replaces the whole file. The stream is a temporary that closes at the end of the statement,
    // so a document can load the file straight afterwards.
    void UserFile(const std::string& text) { std::ofstream(folder / kUserMotorsFile, std::ios::binary) << text; }

    platform::TemporaryRoot root;
    // Built from the temporary root, which therefore has to be declared first.
    fs::path folder = root.path() / "user";
    CMotorCatalogue motors;
};

// Besides one real motor for each class, it holds an element with another name inside a group,
// which counts as a motor, and one outside the groups, which has to survive a save.
const char* const kFile = R"(<?xml version="1.0" encoding="UTF-8"?>
<Motors version="1">
	<Group id="stepper">
		<Motor id="7a1b2c3d-0000-1111-2222-333344445555" Title="My stepper" RatedCurrent="1.5"/>
		<Other Title="Any element is a motor"/>
	</Group>
	<Group id="brushless">
		<Motor id="6f9619ff-8b86-d011-b42d-00c04fc964ff" Title="My Servo" MotorType="0" PolePitch="12"/>
	</Group>
	<Unknown keep="me"/>
</Motors>
)";

}  // namespace

TEST_F(UserMotorDocumentTest, NewMotorsOfEitherClass) {
    UserFile(kFile);
    CUserMotorDocument stepper(motors, CUserMotorDocument::kStepper);
    // Starts non-empty to show that a successful load clears the message.
    std::string message = "x";
    stepper.Load(&message);
    EXPECT_EQ(message, "");
    ASSERT_EQ(stepper.Motors().size(), 2u);
    EXPECT_TRUE(stepper.HasTitle("MY STEPPER")) << "letter case ignored";
    EXPECT_FALSE(stepper.HasTitle("My servo")) << "another class";

    CXmlNode* motor = stepper.NewMotor("Second", "0", "2000");
    ASSERT_NE(motor, nullptr);
    // The comparison starts at Manufacturer because the id before it differs on every run. If that
    // attribute were absent, substr would throw and the test would fail.
    EXPECT_EQ(Attributes(motor).substr(Attributes(motor).find("Manufacturer")),
              "Manufacturer= Model= Inertia=0 Inductance=0 Resistance=0 RatedCurrent=0 HoldTorque=0 DetentTorque=0 "
              "MotorSensor=0 Sensorresolution=2000 ");
    const std::string id = motor->GetAttribute("id");
    // 32 hexadecimal digits and 4 dashes make 36 characters.
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos) << id;
    // Two groups of 8 and 4 digits with their dashes take up positions 0 to 13, so 14 is the first
    // digit of the third group.
    EXPECT_EQ(id[14], '4') << "version 4";
    uint8_t guid[16];
    ASSERT_TRUE(ParseUuidText(id, guid));
    // Going through the 16 bytes and back gives the same text, so the id is already in the form
    // the formatter writes.
    EXPECT_EQ(FormatUuidText(guid), id);
    EXPECT_NE(stepper.NewMotor("Third")->GetAttribute("id"), id);
    EXPECT_EQ(stepper.Motors().back()->FindAttribute("MotorSensor"), nullptr) << "no sensor list, no attribute";

    // A second document reads the file from disk and does not see the motors added above, which
    // were never saved.
    CUserMotorDocument brushless(motors, CUserMotorDocument::kBrushless);
    // The message pointer may be null.
    brushless.Load(nullptr);
    CXmlNode* servo = brushless.NewMotor("New servo");
    EXPECT_EQ(Attributes(servo).substr(Attributes(servo).find("MotorType")),
              "MotorType=0 Poles=0 StallCurrent=0 MotorPeakCurrent=0 Inertia=0 Inductance=0 Resistance=0 "
              "TorqueConstant=0 CoggingTorque=0 RatedSpeed=0 FaultTemperatureThrs=0 MotorTemperatureSensorType=0 "
              "MotorFaultTemperatureThrsOhm=0 SensorCode=0 BrakeDelayTime=0 BrakeResponseTime=0 BrakeType=0 ");

    // A file without the class's group gets one.
    UserFile("<Motors version='1'/>");
    // A new document is needed, since the one above still holds the earlier content of the file.
    CUserMotorDocument fresh(motors, CUserMotorDocument::kBrushless);
    fresh.Load(nullptr);
    fresh.NewMotor("One");
    // Stops the test here if there is no group, as the next line dereferences it.
    ASSERT_NE(fresh.Document().GetRoot().FindChild("Group"), nullptr);
    EXPECT_EQ(fresh.Document().GetRoot().FindChild("Group")->GetAttribute("id"), "brushless");
}

TEST_F(UserMotorDocumentTest, StoreAndRemove) {
    UserFile(kFile);
    CUserMotorDocument brushless(motors, CUserMotorDocument::kBrushless);
    brushless.Load(nullptr);
    CXmlNode* servo = brushless.Motors()[0];
    CUserMotorDocument::BrushlessFields fields;
    fields.poles = "8";
    // The motor type is still the default, so this value must be ignored: the file's 12 stays.
    // Once the type is set to 1 below, the same 99 is stored.
    fields.polePitch = "99";
    fields.brake = true;
    fields.rotation = 1;
    CUserMotorDocument::StoreBrushless(servo, fields);
    EXPECT_EQ(servo->GetAttribute("PolePitch"), "12") << "a rotary motor keeps its pole pitch";
    EXPECT_EQ(servo->GetAttribute("BrakeType"), "1");
    EXPECT_EQ(servo->GetAttribute("CCWRotation"), "1");
    EXPECT_EQ(servo->FindAttribute("SensorCode"), nullptr) << "no selection, nothing stored";
    fields.motorType = 1;
    fields.sensorCode = "2";
    CUserMotorDocument::StoreBrushless(servo, fields);
    EXPECT_EQ(servo->GetAttribute("PolePitch"), "99");
    EXPECT_EQ(servo->GetAttribute("SensorCode"), "2");

    CUserMotorDocument stepper(motors, CUserMotorDocument::kStepper);
    stepper.Load(nullptr);
    CXmlNode* motor = stepper.Motors()[0];
    // Planted so that the store has something to take away: a stepper motor does not keep this
    // attribute.
    motor->SetAttribute("MotorType", "1");
    // The values are matched to the members by position alone, so a member added or moved in the
    // struct shifts them without a compile error.
    CUserMotorDocument::StepperFields typed{"Maker", "M1", "2.8", "1.26", "0.06", "280", "4.2", "1.1", "", "4000"};
    CUserMotorDocument::StoreStepper(motor, typed);
    EXPECT_EQ(motor->FindAttribute("MotorType"), nullptr);
    EXPECT_EQ(motor->GetAttribute("RatedCurrent"), "2.8");
    EXPECT_EQ(motor->GetAttribute("Sensorresolution"), "4000");
    // The pointer is not used again after this. What remains is the element with the other name,
    // and it can be removed in the same way.
    stepper.Remove(motor);
    ASSERT_EQ(stepper.Motors().size(), 1u);
    stepper.Remove(stepper.Motors()[0]);
    EXPECT_TRUE(stepper.Motors().empty());
    EXPECT_NE(stepper.Document().GetRoot().FindChild("Group"), nullptr) << "the group stays";
}

TEST_F(UserMotorDocumentTest, NewerFileIsReadOnly) {
    // The match cannot fall on the XML declaration, whose version reads "1.0". The 11 characters
    // replaced are the attribute name, the equals sign and the quoted digit.
    const std::string newer = std::string(kFile).replace(std::string(kFile).find("version=\"1\""), 11, "version=\"2\"");
    UserFile(newer);
    CUserMotorDocument stepper(motors, CUserMotorDocument::kStepper);
    std::string message;
    stepper.Load(&message);
    EXPECT_EQ(message,
              "User motor file version greater than Solvane DE Rodar interpreter version. Please install a newer "
              "version of Solvane DE Rodar");
    EXPECT_TRUE(stepper.ReadOnly());
    EXPECT_TRUE(stepper.Motors().empty());
    EXPECT_EQ(stepper.NewMotor("Added"), nullptr);
    // Three results are told apart in these tests: 0 for saved, 1 for a read-only document and 2
    // for a failed write.
    EXPECT_EQ(stepper.Save(), 1);
    EXPECT_EQ(ReadAll(folder / kUserMotorsFile), newer) << "byte-identical";
}

TEST_F(UserMotorDocumentTest, ModifiedAndSaved) {
    UserFile(kFile);
    // A dummy entry, so that the empty index after the save shows that saving cleared it.
    motors.index["x"] = nullptr;
    CUserMotorDocument brushless(motors, CUserMotorDocument::kBrushless);
    brushless.Load(nullptr);
    EXPECT_FALSE(brushless.Modified()) << "loaded, not changed";
    brushless.NewMotor("Added");
    EXPECT_TRUE(brushless.Modified());
    ASSERT_EQ(brushless.Save(), 0);
    EXPECT_TRUE(motors.index.empty());
    EXPECT_FALSE(brushless.Modified());
    // Needs the xmllint tool on the machine: without it the shell returns an error and the check
    // fails. The quotes keep a path with spaces in one piece.
    EXPECT_EQ(std::system(("xmllint --noout '" + (folder / kUserMotorsFile).string() + "'").c_str()), 0);
    const std::string saved = ReadAll(folder / kUserMotorsFile);
    EXPECT_NE(saved.find("<Unknown keep=\"me\"/>"), std::string::npos) << "unknown elements survive";
    EXPECT_NE(saved.find("Title=\"Added\""), std::string::npos);
    // Nothing but the user file is left in its folder.
    size_t files = 0;
    // A temporary file left behind by the save would raise the count above one.
    for (const auto& entry : fs::directory_iterator(folder)) files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u);

    // An unreadable file counts as modified; a folder that cannot be written fails the save, file intact.
    fs::remove(folder / kUserMotorsFile);
    // The document itself has not changed since the save; only the file is gone.
    EXPECT_TRUE(brushless.Modified());
    // Puts the same bytes back, so that the failed save below has a known content to leave intact.
    UserFile(saved);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    // A process with root rights can write despite the permissions. The save would then succeed,
    // so the check is skipped.
    if (::access(folder.c_str(), W_OK) != 0) {
        brushless.NewMotor("Not saved");
        std::string error;
        EXPECT_EQ(brushless.Save(&error), 2);
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(ReadAll(folder / kUserMotorsFile), saved);
    }
    // Gives the write permission back, without which the temporary folder could not be emptied at
    // the end.
    fs::permissions(folder, fs::perms::owner_all);
}
