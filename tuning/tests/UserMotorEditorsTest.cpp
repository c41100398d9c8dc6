// The user motor editors with real widgets over real files: new motors through the title dialog,
// titles in another case, a newer file left alone, the brushless editor's Cancel and Save.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "comm/ValueText.h"
#include "tuning/DlgNewUserMotor.h"
#include "tuning/DlgUserMotors.h"
#include "tuning/DlgUserMotorsBl.h"
#include "testsupport/gui/MotorWindowsFixture.h"
#include "xml/XmlDocument.h"

namespace fs = std::filesystem;

namespace {

using tuning::CdlgUserMotors;
using tuning::CDlgUserMotorsBl;

// Opens in binary mode so that no newline translation can hide a difference: the byte-identical
// checks below compare exactly what is on disk. A file that cannot be opened reads as an empty
// string, not as an error.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Titles scripts the modal title question, Open shows an editor without a modal loop, and the file
// helpers set and inspect the user motor file. A test writes the file first, because the editor
// takes its motors from it while opening.
class UserMotorEditorsTest : public MotorWindowsTest {
protected:
    // The title dialog answers with these texts in turn (empty: Cancel).
    void Titles(std::vector<std::string> titles) {
        // Replaces the whole queue, so titles left over from an earlier call are dropped. The hook
        // reads this member and not a copy, so it works on whatever the latest call stored.
        answers = std::move(titles);
        ui::Dialog::SetModalHook([this](ui::Dialog& dialog) {
            // A reference cast throws on a mismatch, so any other dialog run modally while the
            // hook is set fails the test instead of receiving a title.
            auto& ask = dynamic_cast<tuning::CdlgNewUserMotor&>(dialog);
            // Recorded before the answer is typed, so it shows the text the dialog opened with.
            // That is how a test sees whether a refused title was kept for the next question.
            asked.push_back(ask.GetItemText(tuning::CdlgNewUserMotor::IDC_TITLE));
            // An exhausted queue cancels as well, so an editor that keeps asking after a refusal
            // cannot loop forever.
            if (answers.empty() || answers.front().empty()) {
                // The empty entry is used up by its cancel, otherwise each later question would be
                // cancelled by it too.
                if (!answers.empty()) answers.erase(answers.begin());
                return static_cast<int>(ui::IDCANCEL);
            }
            ask.SetItemText(tuning::CdlgNewUserMotor::IDC_TITLE, answers.front());
            answers.erase(answers.begin());
            // OK goes through the dialog's own command handling, so its checks run. If they keep
            // the dialog open there is no modal loop to wait in, and the hook reports Cancel.
            ask.SendCommand(ui::IDOK, ui::BN_CLICKED);
            return ask.HasEnded() ? ask.Result() : static_cast<int>(ui::IDCANCEL);
        });
    }
    // Prompts raised during opening come before this returns, so their answers must be queued
    // before the call.
    template <class Editor>
    std::unique_ptr<Editor> Open() {
        auto editor = std::make_unique<Editor>(*device);
        editor->Create();
        editor->show();
        EXPECT_TRUE(testsupport::WaitFor([&] { return editor->isVisible(); }));
        return editor;
    }
    void UserFileText(const std::string& text) {
        fs::create_directories(fs::path(UserFile()).parent_path());
        // The stream is a temporary, flushed and closed at the end of the statement, so the file
        // is complete before an editor reads it. Existing content is replaced.
        std::ofstream(UserFile(), std::ios::binary) << text;
    }
    // Counts regular files directly in the folder, without subfolders. A result of 1 beside the
    // user file means that saving or cancelling left no extra file there.
    size_t FilesIn(const fs::path& folder) {
        size_t n = 0;
        for (const auto& entry : fs::directory_iterator(folder)) n += entry.is_regular_file() ? 1 : 0;
        return n;
    }

    // answers is consumed from the front by the hook. asked grows over all questions until a test
    // clears it.
    std::vector<std::string> answers, asked;
};

// One stepper, one rotary and one linear motor. The tests depend on the stored codes: MotorType 0
// is the rotary form and 1 the linear one, and MotorTemperatureSensorType 2 is shown as PT1000.
const char* const kUserFile = R"(<?xml version="1.0" encoding="UTF-8"?>
<Motors version="1">
	<Group id="stepper">
		<Motor Title="Bench stepper" id="7a1b2c3d-0000-1111-2222-333344445555" Manufacturer="Acme" Model="S1" Inertia="120" Inductance="3.3" Resistance="0.9" RatedCurrent="2.0" HoldTorque="0.8" DetentTorque="0.02" MotorSensor="1" Sensorresolution="4000"/>
	</Group>
	<Group id="brushless">
		<Motor Title="Bench servo" id="6f9619ff-8b86-d011-b42d-00c04fc964ff" Manufacturer="Acme" Model="B1" MotorType="0" PolePitch="12" Poles="8" StallCurrent="2.1" MotorPeakCurrent="6.3" Inertia="40" Inductance="4.4" Resistance="1.3" TorqueConstant="0.5" CoggingTorque="0.01" RatedSpeed="3000" FaultTemperatureThrs="120" MotorTemperatureSensorType="2" MotorFaultTemperatureThrsOhm="1500" SensorCode="1" BrakeDelayTime="80" BrakeResponseTime="40" BrakeType="1" CCWRotation="1"/>
		<Motor Title="Bench linear" id="11111111-2222-4333-8444-555555555555" Manufacturer="Acme" Model="L1" MotorType="1" PolePitch="32" Poles="2" StallCurrent="3" MotorPeakCurrent="9" Inertia="2.5" Inductance="8" Resistance="4" TorqueConstant="30" CoggingTorque="3" RatedSpeed="0" FaultTemperatureThrs="100" MotorTemperatureSensorType="1" MotorFaultTemperatureThrsOhm="0" SensorCode="2" BrakeDelayTime="0" BrakeResponseTime="0" BrakeType="0" CCWRotation="0"/>
	</Group>
</Motors>
)";

}  // namespace

TEST_F(UserMotorEditorsTest, StepperNewMotorsAndWriteValues) {
    ConnectStepper();
    UserFileText(kUserFile);
    auto editor = Open<CdlgUserMotors>();
    EXPECT_EQ(editor->GetCount(CdlgUserMotors::IDC_MOTORS), 1);
    EXPECT_EQ(editor->GetItemText(CdlgUserMotors::IDC_MANUFACTURER), "Acme");
    EXPECT_EQ(editor->GetLBText(CdlgUserMotors::IDC_SENSOR, editor->GetCurSel(CdlgUserMotors::IDC_SENSOR)),
              "Incremental encoder");
    EXPECT_EQ(editor->GetLBText(CdlgUserMotors::IDC_RESOLUTION, editor->GetCurSel(CdlgUserMotors::IDC_RESOLUTION)),
              "4000");

    // A title in another case is refused and asked again with the text kept; an empty one too.
    prompts->answer(platform::IDOK);
    // The first question opens empty and gets BENCH STEPPER, which matches Bench stepper except
    // for case and is refused. The second opens with the refused text and is cancelled by the
    // empty entry, so asked holds "" and then BENCH STEPPER.
    Titles({"BENCH STEPPER", ""});
    Click(*editor, CdlgUserMotors::IDC_NEW);
    EXPECT_EQ(asked, (std::vector<std::string>{"", "BENCH STEPPER"}));
    EXPECT_EQ(editor->GetCount(CdlgUserMotors::IDC_MOTORS), 1) << "cancelled at the second question";
    asked.clear();
    // The empty entry cancels the first question, so Second stays unused in the queue and no motor
    // is added.
    Titles({"", "Second"});
    Click(*editor, CdlgUserMotors::IDC_NEW);
    EXPECT_EQ(editor->GetCount(CdlgUserMotors::IDC_MOTORS), 1);
    Titles({"Second"});
    Click(*editor, CdlgUserMotors::IDC_NEW);
    ASSERT_EQ(editor->GetCount(CdlgUserMotors::IDC_MOTORS), 2);
    EXPECT_EQ(editor->GetCurSel(CdlgUserMotors::IDC_MOTORS), 1);
    EXPECT_EQ(Texts().front(), "Add new motor: Existing motor; a different title (name) is required");

    // A new motor is appended, so it is the last one. The pointer belongs to the editor's document
    // and is read again after Write values, which changes this same node in place.
    CXmlNode* motor = editor->Document().Motors().back();
    const std::string id = motor->GetAttribute("id");
    uint8_t guid[16];
    ASSERT_TRUE(ParseUuidText(id, guid));
    // Parsing and formatting back to the same text proves the id is in canonical form. Index 14 is
    // the first digit of the third group (8 digits, hyphen, 4 digits, hyphen), where a UUID
    // carries its version, here 4 for a random one.
    EXPECT_EQ(FormatUuidText(guid), id);
    EXPECT_EQ(id[14], '4');
    EXPECT_EQ(motor->GetAttribute("MotorSensor"), "0") << "the list's first value";

    // Write values: all fields required, then stored as typed.
    Type(*editor, CdlgUserMotors::IDC_MODEL, "");
    prompts->answer(platform::IDOK);
    Click(*editor, CdlgUserMotors::IDC_WRITE_VALUES);
    EXPECT_EQ(Texts().back(), "Update values: Empty required field(s)");
    Type(*editor, CdlgUserMotors::IDC_MANUFACTURER, "Bench");
    Type(*editor, CdlgUserMotors::IDC_MODEL, "S2");
    Type(*editor, CdlgUserMotors::IDC_RATED_CURRENT, "2.8");
    Click(*editor, CdlgUserMotors::IDC_WRITE_VALUES);
    EXPECT_EQ(motor->GetAttribute("RatedCurrent"), "2.8");
    // Another motor without Write values drops the edits.
    Type(*editor, CdlgUserMotors::IDC_MODEL, "dropped");
    // Going to motor 0 and back reloads the fields from the document, where the last Write values
    // left S2.
    Choose(*editor, CdlgUserMotors::IDC_MOTORS, 0);
    Choose(*editor, CdlgUserMotors::IDC_MOTORS, 1);
    EXPECT_EQ(editor->GetItemText(CdlgUserMotors::IDC_MODEL), "S2");

    // Remove asks; the group stays. Close saves and empties the motor index.
    prompts->answer(platform::IDNO);
    Click(*editor, CdlgUserMotors::IDC_REMOVE);
    EXPECT_EQ(editor->GetCount(CdlgUserMotors::IDC_MOTORS), 2);
    EXPECT_EQ(Texts().back(), "Remove motor: Remove motor Second.\r\nConfirm?");
    // The index is filled first, since the check that closing empties it would prove nothing on an
    // index that was empty already.
    device->Motors().LoadMotorDatabase(device->m_deviceKind, device->m_motorClass);
    ASSERT_FALSE(device->Motors().index.empty());
    editor->SendCommand(ui::IDCANCEL, ui::BN_CLICKED);
    EXPECT_TRUE(editor->HasEnded());
    EXPECT_TRUE(device->Motors().index.empty());
    // xmllint has to be on the path: it exits with 0 only for well-formed XML, and a missing tool
    // fails the check too. The quotes keep a path with spaces in one piece.
    EXPECT_EQ(std::system(("xmllint --noout '" + UserFile() + "'").c_str()), 0);
    EXPECT_NE(ReadAll(UserFile()).find("Title=\"Second\""), std::string::npos);
    // The page's next load lists the saved motor.
    device->Motors().LoadMotorDatabase(device->m_deviceKind, device->m_motorClass);
    EXPECT_NE(device->Motors().FindMotor(id), nullptr);
}

TEST_F(UserMotorEditorsTest, NewerFileIsLeftAlone) {
    ConnectStepper();
    std::string newer = kUserFile;
    // The XML declaration is not hit, because its version="1.0" has a dot where the searched text
    // has the closing quote. The first match is the Motors element, and 11 is the length of
    // version="1".
    newer.replace(newer.find("version=\"1\""), 11, "version=\"2\"");
    UserFileText(newer);
    // Queued before Open because the version message appears while the editor is opening.
    prompts->answer(platform::IDOK);
    auto editor = Open<CdlgUserMotors>();
    EXPECT_EQ(Texts().back(),
              "User motor database: User motor file version greater than Solvane DE Rodar interpreter version. Please "
              "install a newer version of Solvane DE Rodar");
    // The mask leaves only the icon bits, so the button flags do not matter to the comparison.
    EXPECT_EQ(prompts->records().back().request.flags & platform::MB_ICONMASK, platform::MB_ICONERROR);
    EXPECT_EQ(editor->GetCount(CdlgUserMotors::IDC_MOTORS), 0);
    for (int id : {CdlgUserMotors::IDC_NEW, CdlgUserMotors::IDC_REMOVE, CdlgUserMotors::IDC_WRITE_VALUES})
        EXPECT_FALSE(editor->IsItemEnabled(id)) << id;
    editor->SendCommand(ui::IDCANCEL, ui::BN_CLICKED);
    EXPECT_TRUE(editor->HasEnded());
    EXPECT_EQ(ReadAll(UserFile()), newer) << "byte-identical";

    prompts->answer(platform::IDOK);
    auto brushless = Open<CDlgUserMotorsBl>();
    EXPECT_FALSE(brushless->IsItemEnabled(ui::IDOK));
    brushless->SendCommand(ui::IDCANCEL, ui::BN_CLICKED);
    EXPECT_TRUE(brushless->HasEnded());
    EXPECT_EQ(ReadAll(UserFile()), newer);
}

TEST_F(UserMotorEditorsTest, BrushlessShowsStoresAndCancels) {
    ConnectStepper();
    UserFileText(kUserFile);
    // The brushless editor lists its own group of the file even though a stepper drive is
    // connected.
    auto editor = Open<CDlgUserMotorsBl>();
    using B = CDlgUserMotorsBl;
    ASSERT_EQ(editor->GetCount(B::IDC_MOTORS), 2);
    EXPECT_EQ(editor->GetItemText(B::IDC_INERTIA_LABEL), "Inertia:");
    EXPECT_FALSE(editor->IsItemVisible(B::IDC_POLE_PITCH));
    EXPECT_EQ(editor->GetLBText(B::IDC_TEMPERATURE_SENSOR, editor->GetCurSel(B::IDC_TEMPERATURE_SENSOR)), "PT1000");
    EXPECT_EQ(editor->GetItemText(B::IDC_THRESHOLD), "1500");
    EXPECT_TRUE(editor->IsItemVisible(B::IDC_THRESHOLD));
    EXPECT_EQ(editor->GetLBText(B::IDC_SENSOR_CODE, editor->GetCurSel(B::IDC_SENSOR_CODE)), "Incremental encoder");
    EXPECT_EQ(editor->IsItemChecked(B::IDC_BRAKE), 1);
    EXPECT_TRUE(editor->IsItemEnabled(B::IDC_BRAKE_DELAY));
    EXPECT_EQ(editor->GetCurSel(B::IDC_ROTATION), 1);

    // Cancel without changes: no question, the file untouched, no file left beside it.
    const std::string before = ReadAll(UserFile());
    editor->SendCommand(ui::IDCANCEL, ui::BN_CLICKED);
    EXPECT_TRUE(editor->HasEnded());
    EXPECT_EQ(prompts->count(), 0u);
    EXPECT_EQ(ReadAll(UserFile()), before);

    // Motor 1 to motor 2 stores the edits of motor 1; the linear motor relabels; a rotary one keeps its pitch.
    editor = Open<CDlgUserMotorsBl>();
    Type(*editor, B::IDC_POLES, "10");
    // The pitch field is hidden for a rotary motor, yet it can still be given a text here. Storing
    // must skip it: Poles becomes 10 while PolePitch stays 12.
    Type(*editor, B::IDC_POLE_PITCH, "99");
    Choose(*editor, B::IDC_MOTORS, 1);
    EXPECT_EQ(editor->Document().Motors()[0]->GetAttribute("Poles"), "10");
    EXPECT_EQ(editor->Document().Motors()[0]->GetAttribute("PolePitch"), "12");
    EXPECT_EQ(editor->GetItemText(B::IDC_INERTIA_LABEL), "Mass:");
    EXPECT_EQ(editor->GetItemText(B::IDC_CONSTANT_UNIT), "N/A");
    EXPECT_TRUE(editor->IsItemVisible(B::IDC_POLE_PITCH));
    EXPECT_FALSE(editor->IsItemEnabled(B::IDC_BRAKE_DELAY)) << "no brake";
    EXPECT_FALSE(editor->IsItemVisible(B::IDC_THRESHOLD)) << "KTY84 has no ohm threshold";

    // Cancel with changes: No leaves the file byte-identical.
    prompts->answer(platform::IDNO);
    editor->SendCommand(ui::IDCANCEL, ui::BN_CLICKED);
    EXPECT_EQ(Texts().back(), "User motors: The motors database has been modified.\n\nDo you want to save changes?");
    // Storing on a motor change only touches the document in memory, so answering No loses the
    // edit to 10 poles and the file still says 8.
    EXPECT_EQ(ReadAll(UserFile()), before);
    EXPECT_EQ(FilesIn(fs::path(UserFile()).parent_path()), 1u);

    // Yes saves it, well formed.
    editor = Open<CDlgUserMotorsBl>();
    Type(*editor, B::IDC_POLES, "12");
    prompts->answer(platform::IDYES);
    // A dummy entry makes the index non-empty, so that finding it empty afterwards shows that
    // saving cleared it.
    device->Motors().index["x"] = nullptr;
    editor->SendCommand(ui::IDCANCEL, ui::BN_CLICKED);
    EXPECT_TRUE(editor->HasEnded());
    EXPECT_TRUE(device->Motors().index.empty());
    EXPECT_EQ(std::system(("xmllint --noout '" + UserFile() + "'").c_str()), 0);
    // Only the new value can match: the file had 8 poles, and PolePitch="12" does not contain the
    // searched text.
    EXPECT_NE(ReadAll(UserFile()).find("Poles=\"12\""), std::string::npos);
    EXPECT_EQ(FilesIn(fs::path(UserFile()).parent_path()), 1u);
}

TEST_F(UserMotorEditorsTest, BrushlessNewRemoveAndSave) {
    ConnectStepper();
    UserFileText(kUserFile);
    auto editor = Open<CDlgUserMotorsBl>();
    using B = CDlgUserMotorsBl;
    Type(*editor, B::IDC_MODEL, "B1-edited");
    // The first title equals Bench servo except for case and is refused, which uses the queued OK.
    // The second is accepted, making three motors.
    Titles({"bench SERVO", "New servo"});
    prompts->answer(platform::IDOK);
    Click(*editor, B::IDC_NEW);
    ASSERT_EQ(editor->GetCount(B::IDC_MOTORS), 3);
    EXPECT_EQ(editor->Document().Motors()[0]->GetAttribute("Model"), "B1-edited") << "stored before the new one";
    EXPECT_EQ(editor->GetItemText(B::IDC_POLES), "0");
    // Removing forgets the motor shown, so nothing is stored into it.
    prompts->answer(platform::IDYES);
    // The new motor is the one selected, so it is removed and the selection returns to the first
    // motor.
    Click(*editor, B::IDC_REMOVE);
    EXPECT_EQ(editor->GetCount(B::IDC_MOTORS), 2);
    EXPECT_EQ(editor->GetCurSel(B::IDC_MOTORS), 0);
    Click(*editor, ui::IDOK);
    EXPECT_TRUE(editor->HasEnded());
    const std::string saved = ReadAll(UserFile());
    // The removed motor must be missing from the saved file, while the edit stored when New was
    // clicked must have survived both the removal and the save.
    EXPECT_EQ(saved.find("New servo"), std::string::npos);
    EXPECT_NE(saved.find("B1-edited"), std::string::npos);
}
