/*
 * Runs the device object against a simulated stepper drive and supplies the helpers a motor dialog
 * test needs. SetUp builds the description, simulator, drive and motor folders but does not
 * connect. A test that needs a live connection calls ConnectStepper, which also clears the records
 * so that counts start at zero. Dialog input goes through Choose, Type and Click, and Texts reads
 * back the prompts.
 */
#pragma once
// The motor windows on the device object over the simulated stepper drive (or a variant of its
// description) on a real pseudo-terminal, with scripted prompts and a modal hook for nested dialogs.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "testsupport/StepperFixture.h"
#include "testsupport/gui/DialogInput.h"
#include "testsupport/gui/GuiTest.h"
#include "tools/devsim/DriveMachine.h"
#include "ui/Dialog.h"

class MotorWindowsTest : public ::testing::Test, public testsupport::SimulatedDevice {
protected:
    static void SetUpTestSuite() { testsupport::App(); }
    void SetUp() override {
        std::string text = testsupport::ShippedText(kStepperDescription);
        // The kind is patched into the description before it is loaded: with kind 2, group="3" of
        // a Type element becomes group="2".
        if (kind != 3)
            text = std::regex_replace(text, std::regex("<Type group=\"3\""),
                                      "<Type group=\"" + std::to_string(kind) + "\"");
        ASSERT_NO_FATAL_FAILURE(testsupport::LoadStepper(*this, text));
        drive = sim.EnableDrive({});
        drive->SetState(driveState);
        ASSERT_NO_FATAL_FAILURE(StartDevice());
        device->Motors().SetFolders((root.path() / "catalogue").string(), (root.path() / "user").string());
        std::filesystem::create_directories(root.path() / "catalogue");
        std::filesystem::create_directories(root.path() / "user");
        // copy_file needs the folder made above and throws if the target already exists.
        std::filesystem::copy_file(std::filesystem::path(SOLVANE_SOURCE_DIR) / "data" / "motors" / "Motors.xml",
                                   root.path() / "catalogue" / "Motors.xml");
    }
    void TearDown() override {
        // The modal hook is static and may capture the test, so it must go before the fixture
        // does.
        ui::Dialog::SetModalHook(nullptr);
        StopDevice();
        EXPECT_EQ(prompts->unexpectedUnanswered(), "");
    }
    void ConnectStepper() {
        ASSERT_EQ(Connect(), 0);
        ASSERT_TRUE(testsupport::WaitFor([&] { return device->ReadSet().DeviceProfile.statusword.IsValid(); }));
        device->m_hasSystemManager = false;
        // The connection took the brand's folders; the test's own catalogue and user folder replace them.
        device->Motors().SetFolders((root.path() / "catalogue").string(), (root.path() / "user").string());
        // Cleared after the folder change, so that PageLists loads from the test's catalogue.
        device->Motors().ClearIndex();
        // Connecting itself causes writes, requests and perhaps prompts; clearing them last leaves
        // the test's own.
        drive->ClearWrites();
        prompts->clear();
        sim.ClearRequests();
    }
    std::string UserFile() const { return device->Motors().UserMotorsPath(); }

    // The motor page's lists as the page hands them over: the catalogue's motors of the device kind,
    // the description's sensor type and resolution lists with their positions as item data.
    MotorRecalculationLists PageLists(int motor) {
        EXPECT_EQ(device->Motors().LoadMotorDatabase(device->m_deviceKind, device->m_motorClass), "");
        EXPECT_FALSE(device->Motors().index.empty());
        MotorRecalculationLists lists;
        // Both vectors grow together: entry i of motorTexts names the node at entry i of motors.
        for (const auto& [id, node] : device->Motors().index) {
            lists.motorTexts.push_back(node->GetAttribute("Title"));
            lists.motors.push_back(node);
        }
        lists.selectedMotor = motor;
        auto fill = [&](const char* name, MotorPageList& list) {
            CDescriptionTables::GetSetupList(nullptr, device->m_dataElement, name, &list.titles, &list.values);
            list.texts = list.titles;
            // Item data is the position in the list: three texts get 0, 1 and 2.
            for (size_t i = 0; i < list.texts.size(); ++i) list.data.push_back(static_cast<uint32_t>(i));
            list.selected = 1;
        };
        fill("MotorSensor", lists.sensorType);
        fill("Sensorresolution", lists.resolution);
        lists.sensorText = "Incremental encoder";
        return lists;
    }

    // The qualified call matters: an unqualified Choose would find this member and recurse.
    static void Choose(ui::Dialog& dialog, int id, int index) { testsupport::Choose(dialog, id, index); }
    static void Type(ui::Dialog& dialog, int id, const std::string& text) {
        auto* edit = dialog.Item<QLineEdit>(id);
        ASSERT_NE(edit, nullptr) << id;
        edit->setText(QString::fromStdString(text));
    }
    // click() on a disabled button does nothing in Qt, so the enabled check turns a silent miss
    // into a failure.
    static void Click(ui::Dialog& dialog, int id) {
        auto* button = dialog.Item<QPushButton>(id);
        ASSERT_NE(button, nullptr) << id;
        ASSERT_TRUE(button->isEnabled()) << id;
        button->click();
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (const auto& record : prompts->records())
            out.push_back(record.request.caption + ": " + record.request.text);
        return out;
    }

    // SetUp reads kind and driveState, so a derived fixture must change them before it runs.
    int kind = 3;
    int driveState = 2;
    // Null until SetUp enables the drive; the fixture does not delete it.
    devsim::DriveMachine* drive = nullptr;
};
