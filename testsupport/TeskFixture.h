#pragma once
// The device object against the simulated drive over a real pseudo-terminal: the shipped servo
// drive description in a brand folder of the test's own, and a recording owner for its GUI calls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/tesk/Tesk.h"
#include "model/XmlPackageList.h"
#include "platform/Folders.h"
#include "platform/Messages.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "tools/devsim/DeviceSimulator.h"
#include "tools/devsim/VmMachine.h"

namespace tesktest {

// Records every call of the device object into the windows, answers from its fields.
class RecordingOwner : public ITeskOwner {
public:
    std::string GetFrameTitle() override {
        std::lock_guard lock(mutex);
        return frameTitle;
    }
    void SetFrameTitle(const std::string& title) override {
        Record("title " + title);
        std::lock_guard lock(mutex);
        frameTitle = title;
    }
    void OutputLine(const std::string& tab, const std::string& line) override { Record("output " + tab + ": " + line); }
    void StoreOutputBarPlacement() override { Record("store output bar"); }
    void CloseAllWindows() override { Record("close all windows"); }
    void PostStartupMessage() override { Record("startup message"); }
    void PostClose() override { Record("close"); }
    void PostPageMessage(TeskPage page, uint32_t message) override {
        Record(strprintf("post %d 0x%x", static_cast<int>(page), message));
    }
    TeskPage ActivePage() override { return activePage; }
    bool ScopeWindowOpen() override { return false; }
    bool TuningWindowVisible() override { return tuningVisible; }
    void SetCommandStates(const std::map<int, bool>& states) override {
        Record("command states");
        std::lock_guard lock(mutex);
        commandStates = states;
    }
    // The last command map pushed; -1 for a command not in it.
    int CommandState(int command) {
        std::lock_guard lock(mutex);
        auto it = commandStates.find(command);
        return it == commandStates.end() ? -1 : it->second;
    }
    bool PageExists(TeskPage page) override {
        return page == TeskPage::Panel || (page == TeskPage::Program && programPage);
    }
    void StartPageRefresh(TeskPage page, int busType) override {
        Record(strprintf("start refresh %d bus %d", static_cast<int>(page), busType));
    }
    void StopPageRefresh(TeskPage page) override { Record(strprintf("stop refresh %d", static_cast<int>(page))); }
    void PanelUpdateDeviceTitle() override { Record("panel device title"); }
    void PageDisconnected(TeskPage page) override { Record(strprintf("disconnected %d", static_cast<int>(page))); }
    void ProgramPageReadInfo() override { Record("program info"); }
    void ProgramPageVmFacts(bool bigEndian, uint32_t maxSize, uint32_t id) override {
        Record(strprintf("vm facts %d %u %u", bigEndian ? 1 : 0, maxSize, id));
    }
    bool ErrorsWindowVisible() override { return errorsVisible; }
    bool ErrorsWindowPaused() override { return false; }
    bool ErrorsTimerRunning() override { return errorsTimer; }
    void StartErrorsTimer(uint32_t periodMs) override {
        Record(strprintf("errors timer %u", periodMs));
        errorsTimer = true;
    }
    void StopErrorsTimer() override {
        Record("errors timer stop");
        errorsTimer = false;
    }
    bool HostLinkOpen() override { return hostLink; }
    bool HostOnline() override { return hostOnline; }
    TeskHostStartup HostStartup() override {
        std::lock_guard lock(mutex);
        return host;
    }
    bool HostRequest(long code, const std::string& text, std::string* reply) override {
        Record(strprintf("host request %ld %s", code, text.c_str()));
        *reply = hostReply;
        return true;
    }
    void ScreenSize(int* width, int* height) override { *width = 1920, *height = 1080; }
    bool ResetGuiRequested() override { return false; }
    bool EditorAvailable() override { return true; }
    int RunConnectDialog(CTesksWnd&) override {
        Record("connect dialog");
        std::lock_guard lock(mutex);
        if (connectAnswers.empty()) return platform::IDCANCEL;
        const int answer = connectAnswers.front();
        connectAnswers.erase(connectAnswers.begin());
        return answer;
    }
    int RunBridgeNodeDialog(CTesksWnd&) override {
        Record("bridge node dialog");
        return bridgeNodeAnswer;
    }
    std::vector<int> RunMotorSelection(const std::string&, bool, const std::string&, const CXmlNode*,
                                       const std::vector<const CXmlNode*>&, const std::vector<int>&) override {
        return {};
    }
    void RunSystemInfo(const std::string& title, const CDeviceIdentity&) override { Record("system info " + title); }
    // Each status text once, in the order they were first shown.
    void Progress(const std::string& title, const std::string& status, uint32_t, uint32_t) override {
        std::lock_guard lock(mutex);
        const std::string line = title + ": " + status;
        if (progressTexts.empty() || progressTexts.back() != line) progressTexts.push_back(line);
    }
    std::vector<std::string> ProgressTexts() {
        std::lock_guard lock(mutex);
        return progressTexts;
    }
    void ClearProgress() {
        std::lock_guard lock(mutex);
        progressTexts.clear();
    }
    bool DebugMode() override { return debugMode; }
    bool debugMode = false;
    void Report(const std::string& title, const std::vector<std::string>&) override { Record("report " + title); }
    std::string ChooseFile(bool save, const std::string& title, const std::string&, const std::string&) override {
        Record(strprintf("choose file %d %s", save ? 1 : 0, title.c_str()));
        std::lock_guard lock(mutex);
        return chosenFile;
    }
    void UpdateCheckResult(const std::string& text, int available) override {
        Record(strprintf("update check %d: %s", available, text.c_str()));
    }

    std::vector<std::string> Calls() const {
        std::lock_guard lock(mutex);
        return calls;
    }
    bool Called(const std::string& call) const {
        for (const auto& c : Calls())
            if (c == call) return true;
        return false;
    }
    void ClearCalls() {
        std::lock_guard lock(mutex);
        calls.clear();
    }

    std::atomic<TeskPage> activePage{TeskPage::Panel};
    std::atomic<bool> programPage{false}, errorsVisible{false}, errorsTimer{false};
    std::atomic<bool> hostLink{false}, hostOnline{false}, tuningVisible{false};
    std::atomic<int> bridgeNodeAnswer{1};
    TeskHostStartup host;
    std::string hostReply;
    std::vector<int> connectAnswers;
    std::string chosenFile;

private:
    void Record(const std::string& call) {
        std::lock_guard lock(mutex);
        calls.push_back(call);
    }
    mutable std::mutex mutex;
    std::vector<std::string> calls;
    std::string frameTitle;
    std::map<int, bool> commandStates;
    std::vector<std::string> progressTexts;
};

// A prompt answerer that runs a step of the test when a prompt with a given text comes up.
class ActingPrompt : public platform::PromptHandler {
public:
    struct Step {
        std::string text;  // empty: any prompt
        int answer = 0;
        std::function<void()> action;
    };
    int prompt(const platform::PromptRequest& request) override {
        std::lock_guard lock(mutex);
        texts.push_back(request.caption + ": " + request.text);
        for (size_t i = 0; i < steps.size(); ++i) {
            if (!steps[i].text.empty() && steps[i].text != request.text && steps[i].text != request.caption) continue;
            Step step = steps[i];
            steps.erase(steps.begin() + static_cast<long>(i));
            if (step.action) step.action();
            return step.answer;
        }
        return fallback;
    }
    std::vector<Step> steps;
    std::vector<std::string> texts;
    int fallback = platform::IDOK;
    std::mutex mutex;
};

inline std::filesystem::path DevicesFolder() { return std::filesystem::path(SOLVANE_SOURCE_DIR) / "data" / "devices"; }
inline std::filesystem::path ShippedDescription() { return DevicesFolder() / "ServoDrive_1201.xml"; }
inline std::filesystem::path Profile(const char* name) {
    return std::filesystem::path(SOLVANE_SOURCE_DIR) / "tools" / "devsim" / "profiles" / name;
}

inline void DriveComponents(devsim::DeviceSimulator& sim) {
    using devsim::SimComponent;
    sim.SetComponentTree(
        {SimComponent{120, 2, 1, 0, 0, 0, {{1, 1}}, {}}, SimComponent{1201, 3, 0, 0, 0, 0, {{1, 3}}, {}}});
}

// The brand "Veltrane" below root with its module and common folders, and the user data folder the
// program makes at start-up (the settings files go there); gives the module's description folder.
inline std::filesystem::path AddBrand(CXmlPackageList& packages, const std::filesystem::path& root) {
    auto b = std::make_unique<CBrand>();
    b->m_strName = "Veltrane";
    b->m_strSelected = (root / "modules" / "Module 1" / "Xml").string();
    b->m_strDataFolder = (root / "common").string();
    std::filesystem::create_directories(b->m_strSelected);
    std::filesystem::create_directories(b->m_strDataFolder);
    std::filesystem::create_directories(platform::userDataFolder());
    const std::filesystem::path folder = b->m_strSelected;
    packages.m_arrBrands.push_back(std::move(b));
    return folder;
}

}  // namespace tesktest

// The device object, a simulated drive on a pseudo-terminal and the shipped description.
class TeskTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::filesystem::path folder = tesktest::AddBrand(packages, root.path());
        for (const char* file : {"ServoDrive_1201.xml", "ServoDrive_1301.xml"})
            std::filesystem::copy_file(tesktest::DevicesFolder() / file, folder / file);
        ASSERT_NO_FATAL_FAILURE(LoadSimulator());
        path = sim.Start();
        ASSERT_FALSE(path.empty());
        device = std::make_unique<CTesk>(&owner, &packages);
        CTesksWnd& wnd = device->EnsureCommWindow();
        wnd.Core()->AddChannel("OFFLINE", kChannelOffline);
        channel = wnd.Core()->AddChannel(path, kChannelSerial, path);
    }

    void TearDown() override {
        device.reset();
        sim.Stop();
    }

    // The shipped drive with a few values of its own.
    virtual void LoadSimulator() {
        std::string error;
        ASSERT_TRUE(sim.LoadDictionary(tesktest::ShippedDescription().string(), &error)) << error;
        tesktest::DriveComponents(sim);
        sim.SetItem("VelocityUnit", 3);
        sim.SetItem("PositionResolution", 4096);
        sim.SetItem("statusword", 0x237);
        sim.SetItem("ModeOfOperationDisplay", 1);
        sim.SetItem("SystemManagerCommand", 0);
        sim.SetItemBytes("ProductOrderCode", {'V', 'S', '1', '2', '0', '.', 'A', 'B', 0});
        sim.SetItemBytes("UserDriveName", {'A', 'x', 'i', 's', 0});
        vm = sim.EnableVm({});
        ASSERT_NE(vm, nullptr);
    }

    // Connects through a connection string: the connect dialog is not shown.
    int Connect(const std::string& options = "node1 timeout300") {
        device->CommWindow()->SetPendingConnectionString(path + ":" + options);
        return device->ConnectAndInitialize();
    }

    // Pumps the test thread's loop until the predicate holds.
    bool Pump(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        return loop.pumpUntil(done, timeout);
    }
    // Looks until the predicate holds, for what other threads bring about without a message that would
    // wake the test thread's loop; the loop is not pumped meanwhile.
    static bool PollFor(const std::function<bool()>& done,
                        std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        const auto giveUp = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= giveUp) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    platform::TemporaryRoot root;
    platform::MessageLoop loop;
    std::shared_ptr<platform::ScriptedPrompt> prompts = std::make_shared<platform::ScriptedPrompt>();
    platform::ScopedPromptHandler promptScope{prompts};
    CXmlPackageList packages;
    devsim::DeviceSimulator sim;
    devsim::VmMachine* vm = nullptr;
    tesktest::RecordingOwner owner;
    std::unique_ptr<CTesk> device;
    std::string path;
    int channel = -1;
};
