#pragma once
// The configurator's frame on the program's own package list: the brand's module folder of the test's
// own with the descriptions it needs, the frame started and shown, and the fixture that connects it
// to the simulated drive over a pseudo-terminal.
#include <gtest/gtest.h>

#include <QMenuBar>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "app/MainFrame.h"
#include "app/TeskSetupApp.h"
#include "model/XmlPackageList.h"
#include "platform/Folders.h"
#include "platform/UserPrompt.h"
#include "testsupport/TeskFixture.h"
#include "testsupport/gui/GuiTest.h"
#include "tools/devsim/DeviceSimulator.h"
#include "tools/devsim/PacedLine.h"

namespace testsupport {

// The brand "Veltrane" as the program's only package below root: its module folder root/modules/Xml
// with copies of these shipped descriptions, its common folder and, unless `userData` is false, the
// user data folder the program makes at start-up (settings are saved there on a new connection).
// Gives the module folder.
inline std::filesystem::path InstallBrand(const std::filesystem::path& root, std::initializer_list<const char*> shipped,
                                          bool userData = true) {
    auto brand = std::make_unique<CBrand>();
    brand->m_strName = "Veltrane";
    brand->m_strSelected = (root / "modules" / "Xml").string();
    brand->m_strDataFolder = (root / "common").string();
    const std::filesystem::path modules = brand->m_strSelected;
    std::filesystem::create_directories(modules);
    std::filesystem::create_directories(brand->m_strDataFolder);
    if (userData) std::filesystem::create_directories(root / "data");
    for (const char* file : shipped) std::filesystem::copy_file(DevicesFolder() / file, modules / file);
    GlobalPackages().RemoveAll();
    GlobalPackages().m_arrBrands.push_back(std::move(brand));
    return modules;
}

// Shows the frame; true once it showed "Main" within the time (a handler the frame had runs after).
inline bool ShowFrame(app::CMainFrame& frame, int timeoutMs = 20000) {
    auto shown = std::make_shared<bool>(false);
    frame.onMainShown = [shown, then = std::move(frame.onMainShown)] {
        *shown = true;
        if (then) then();
    };
    frame.show();
    return WaitFor([shown] { return *shown; }, timeoutMs);
}

// The frame connected to the simulated drive over a pseudo-terminal, for a fixture beside
// ::testing::Test that installs the brand, then calls StartSimulator and StartFrame.
class SimulatedFrame {
public:
    // The simulator on a profile of tools/devsim/profiles, and the frame's connection string to it.
    void StartSimulator(const char* profile) {
        std::string error;
        ASSERT_TRUE(sim.LoadScenario(Profile(profile).string(), &error)) << error;
        path = sim.Start();
        ASSERT_FALSE(path.empty());
        app::AppGlobals() = app::CAppGlobals();
        app::AppGlobals().GoOnline = path + ":rate115200 node1 timeout300";
    }
    bool StartFrame(const std::function<void(app::CMainFrame&)>& beforeShow = nullptr) {
        frame = std::make_unique<app::CMainFrame>(app::AppGlobals());
        if (beforeShow) beforeShow(*frame);
        return ShowFrame(*frame);
    }
    void StopFrame() {
        frame.reset();
        sim.Stop();
        GlobalPackages().RemoveAll();
    }

    platform::TemporaryRoot root;
    std::shared_ptr<platform::ScriptedPrompt> prompts = std::make_shared<platform::ScriptedPrompt>();
    platform::ScopedPromptHandler promptScope{prompts};
    devsim::DeviceSimulator sim;
    std::string path;
    std::unique_ptr<app::CMainFrame> frame;
};

// For benchmarks: the frame connected to the simulator behind a line paced at a baud rate, the
// description in a module folder of the run's own, prompts that take the safe answer.
class PacedFrame {
public:
    PacedFrame() { prompts->allowUnanswered(); }
    ~PacedFrame() {
        frame.reset();
        GlobalPackages().RemoveAll();
    }
    PacedFrame(const PacedFrame&) = delete;
    PacedFrame& operator=(const PacedFrame&) = delete;
    // The frame shown and connected to the simulator on that profile: "" or what failed.
    std::string Start(const char* description, const char* profile, uint32_t baud) {
        InstallBrand(root.path(), {description});
        std::string error;
        if (!sim.LoadScenario(Profile(profile).string(), &error)) return error;
        line = std::make_unique<devsim::PacedLine>(sim, baud);
        app::AppGlobals() = app::CAppGlobals();
        app::AppGlobals().GoOnline = line->path() + ":rate" + std::to_string(baud) + " node1 timeout600";
        frame = std::make_unique<app::CMainFrame>(app::AppGlobals());
        if (!ShowFrame(*frame, 30000) || !frame->Panel()) return "no connected panel";
        return "";
    }

    platform::TemporaryRoot root;
    std::shared_ptr<platform::ScriptedPrompt> prompts = std::make_shared<platform::ScriptedPrompt>();
    platform::ScopedPromptHandler promptScope{prompts};
    devsim::DeviceSimulator sim;
    std::unique_ptr<devsim::PacedLine> line;
    std::unique_ptr<app::CMainFrame> frame;
};

// The frame on the simulated drive: the shipped description in a module folder of the test's own.
class MainFrameTest : public ::testing::Test, public SimulatedFrame {
protected:
    void SetUp() override {
        App();
        InstallBrand(root.path(), {"ServoDrive_1201.xml"});
        ASSERT_NO_FATAL_FAILURE(StartSimulator("run_servo_drive.txt"));
    }
    void TearDown() override { StopFrame(); }
    std::vector<std::string> Popups() const {
        std::vector<std::string> out;
        for (QAction* a : frame->menuBar()->actions()) out.push_back(a->text().toStdString());
        return out;
    }
};

}  // namespace testsupport
