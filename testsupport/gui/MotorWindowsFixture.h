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

#include "testsupport/TeskFixture.h"
#include "tools/devsim/DriveMachine.h"
#include "ui/Dialog.h"
#include "testsupport/gui/GuiTest.h"

class MotorWindowsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ui::test::App(); }
    void SetUp() override {
        const std::filesystem::path folder = tesktest::AddBrand(packages, root.path());
        std::ifstream in(tesktest::DevicesFolder() / "StepperDrive_1501.xml", std::ios::binary);
        std::string text(std::istreambuf_iterator<char>(in), {});
        if (kind != 3)
            text = std::regex_replace(text, std::regex("<Type group=\"3\""),
                                      "<Type group=\"" + std::to_string(kind) + "\"");
        std::ofstream(folder / "StepperDrive_1501.xml", std::ios::binary) << text;
        std::string error;
        ASSERT_TRUE(sim.LoadDictionary((folder / "StepperDrive_1501.xml").string(), &error)) << error;
        std::ifstream profile(tesktest::Profile("StepperDrive_1501.scenario"));
        std::string line, scenario;
        while (std::getline(profile, line))
            if (line.rfind("dictionary ", 0) != 0) scenario += line + "\n";
        ASSERT_TRUE(sim.ApplyScenario(scenario, tesktest::Profile("").string(), &error)) << error;
        drive = sim.EnableDrive({});
        drive->SetState(driveState);
        path = sim.Start();
        ASSERT_FALSE(path.empty());
        device = std::make_unique<CTesk>(&owner, &packages);
        CTesksWnd& wnd = device->EnsureCommWindow();
        wnd.Core()->AddChannel("OFFLINE", kChannelOffline);
        wnd.Core()->AddChannel(path, kChannelSerial, path);
        device->SetSettingsPath((root.path() / "settings.xml").string());
        device->Motors().SetFolders((root.path() / "catalogue").string(), (root.path() / "user").string());
        std::filesystem::create_directories(root.path() / "catalogue");
        std::filesystem::create_directories(root.path() / "user");
        std::filesystem::copy_file(std::filesystem::path(SOLVANE_SOURCE_DIR) / "data" / "motors" / "Motors.xml",
                                   root.path() / "catalogue" / "Motors.xml");
    }
    void TearDown() override {
        ui::Dialog::SetModalHook(nullptr);
        device.reset();
        sim.Stop();
        EXPECT_EQ(prompts->unexpectedUnanswered(), "");
    }
    void Connect() {
        device->CommWindow()->SetPendingConnectionString(path + ":node1 timeout300");
        ASSERT_EQ(device->ConnectAndInitialize(), 0);
        ASSERT_TRUE(ui::test::WaitFor([&] { return device->ReadSet().DeviceProfile.statusword.IsValid(); }));
        device->m_hasSystemManager = false;
        // The connection took the brand's folders; the test's own catalogue and user folder replace them.
        device->Motors().SetFolders((root.path() / "catalogue").string(), (root.path() / "user").string());
        device->Motors().ClearIndex();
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
        for (const auto& [id, node] : device->Motors().index) {
            lists.motorTexts.push_back(node->GetAttribute("Title"));
            lists.motors.push_back(node);
        }
        lists.selectedMotor = motor;
        auto fill = [&](const char* name, MotorPageList& list) {
            CDescriptionTables::GetSetupList(nullptr, device->m_dataElement, name, &list.titles, &list.values);
            list.texts = list.titles;
            for (size_t i = 0; i < list.texts.size(); ++i) list.data.push_back(static_cast<uint32_t>(i));
            list.selected = 1;
        };
        fill("MotorSensor", lists.sensorType);
        fill("Sensorresolution", lists.resolution);
        lists.sensorText = "Incremental encoder";
        return lists;
    }

    static void Choose(ui::Dialog& dialog, int id, int index) {
        auto* combo = dialog.Item<QComboBox>(id);
        ASSERT_NE(combo, nullptr) << id;
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }
    static void Type(ui::Dialog& dialog, int id, const std::string& text) {
        auto* edit = dialog.Item<QLineEdit>(id);
        ASSERT_NE(edit, nullptr) << id;
        edit->setText(QString::fromStdString(text));
    }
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

    int kind = 3;
    int driveState = 2;
    platform::TemporaryRoot root;
    std::shared_ptr<platform::ScriptedPrompt> prompts = std::make_shared<platform::ScriptedPrompt>();
    platform::ScopedPromptHandler promptScope{prompts};
    CXmlPackageList packages;
    devsim::DeviceSimulator sim;
    devsim::DriveMachine* drive = nullptr;
    tesktest::RecordingOwner owner;
    std::unique_ptr<CTesk> device;
    std::string path;
};
