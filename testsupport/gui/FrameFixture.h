#pragma once
// The configurator's frame connected to the simulated drive over a pseudo-terminal, and a prompt
// handler that answers as the prompts come.
#include <gtest/gtest.h>

#include <QMenuBar>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/MainFrame.h"
#include "app/TeskSetupApp.h"
#include "device/tesk/Tesk.h"
#include "model/XmlPackageList.h"
#include "platform/Folders.h"
#include "platform/UserPrompt.h"
#include "tools/devsim/DeviceSimulator.h"
#include "testsupport/gui/GuiTest.h"

namespace app {

// The frame on the simulated drive: the shipped description in a module folder of the test's own.
class MainFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::test::App();
        auto brand = std::make_unique<CBrand>();
        brand->m_strName = "Veltrane";
        brand->m_strSelected = (root.path() / "modules" / "Xml").string();
        brand->m_strDataFolder = (root.path() / "common").string();
        std::filesystem::create_directories(brand->m_strSelected);
        std::filesystem::create_directories(brand->m_strDataFolder);
        const std::filesystem::path description =
            std::filesystem::path(SOLVANE_SOURCE_DIR) / "data" / "devices" / "ServoDrive_1201.xml";
        std::filesystem::copy_file(description, std::filesystem::path(brand->m_strSelected) / "ServoDrive_1201.xml");
        GlobalPackages().RemoveAll();
        GlobalPackages().m_arrBrands.push_back(std::move(brand));
        // The user data folder, as the program makes it: settings are saved there on a new connection.
        std::filesystem::create_directories(root.path() / "data");
        std::string error;
        ASSERT_TRUE(
            sim.LoadScenario(std::string(SOLVANE_SOURCE_DIR) + "/tools/devsim/profiles/run_servo_drive.txt", &error))
            << error;
        path = sim.Start();
        ASSERT_FALSE(path.empty());
        AppGlobals() = CAppGlobals();
        AppGlobals().GoOnline = path + ":rate115200 node1 timeout300";
    }
    void TearDown() override {
        frame.reset();
        sim.Stop();
        GlobalPackages().RemoveAll();
    }
    bool StartFrame(const std::function<void(CMainFrame&)>& beforeShow = nullptr) {
        frame = std::make_unique<CMainFrame>(AppGlobals());
        if (beforeShow) beforeShow(*frame);
        bool shown = false;
        frame->onMainShown = [&shown] { shown = true; };
        frame->show();
        return ui::test::WaitFor([&] { return shown; }, 20000);
    }
    std::vector<std::string> Popups() const {
        std::vector<std::string> out;
        for (QAction* a : frame->menuBar()->actions()) out.push_back(a->text().toStdString());
        return out;
    }

    platform::TemporaryRoot root;
    std::shared_ptr<platform::ScriptedPrompt> prompts = std::make_shared<platform::ScriptedPrompt>();
    platform::ScopedPromptHandler promptScope{prompts};
    devsim::DeviceSimulator sim;
    std::string path;
    std::unique_ptr<CMainFrame> frame;
};

// Answers prompts as they come, running a step of the test at a given text.
class ActingPrompt : public platform::PromptHandler {
public:
    struct Step {
        std::string text;
        int answer;
        std::function<void()> action;
    };
    int prompt(const platform::PromptRequest& request) override {
        std::lock_guard lock(mutex);
        texts.push_back(request.text);
        for (size_t i = 0; i < steps.size(); ++i) {
            if (request.text.rfind(steps[i].text, 0) != 0 && request.caption != steps[i].text) continue;
            Step step = steps[i];
            steps.erase(steps.begin() + static_cast<long>(i));
            if (step.action) step.action();
            return step.answer;
        }
        unexpected.push_back(request.text);
        return platform::IDOK;
    }
    bool Seen(const std::string& text) {
        std::lock_guard lock(mutex);
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    std::vector<Step> steps;
    std::vector<std::string> texts, unexpected;
    std::mutex mutex;
};

}  // namespace app
