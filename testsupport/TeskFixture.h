#pragma once
// The device object against the simulated drive over a real pseudo-terminal: a brand folder of the
// test's own with the drive's description, the scripted prompts, and a recording owner for the device
// object's calls into the windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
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
#include "testsupport/Brand.h"
#include "tools/devsim/DeviceSimulator.h"
#include "tools/devsim/VmMachine.h"

namespace testsupport {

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

// A prompt answerer that runs a step of the test when a prompt comes up whose text begins with the
// step's text or whose caption is that text (an empty text takes any prompt).
class ActingPrompt : public platform::PromptHandler {
public:
    struct Step {
        std::string text;
        int answer = 0;
        std::function<void()> action;
    };
    int prompt(const platform::PromptRequest& request) override {
        std::lock_guard lock(mutex);
        texts.push_back(request.text);
        shown.push_back(request.caption + ": " + request.text);
        for (size_t i = 0; i < steps.size(); ++i) {
            const std::string& text = steps[i].text;
            if (!text.empty() && request.text.rfind(text, 0) != 0 && request.caption != text) continue;
            Step step = steps[i];
            steps.erase(steps.begin() + static_cast<long>(i));
            if (step.action) step.action();
            return step.answer;
        }
        unexpected.push_back(request.text);
        return fallback;
    }
    bool Seen(const std::string& text) {
        std::lock_guard lock(mutex);
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    std::vector<Step> steps;
    std::vector<std::string> texts;       // the prompts' texts
    std::vector<std::string> shown;       // "caption: text"
    std::vector<std::string> unexpected;  // the texts no step took
    int fallback = platform::IDOK;
    std::mutex mutex;
};

inline std::filesystem::path DevicesFolder() { return std::filesystem::path(SOLVANE_SOURCE_DIR) / "data" / "devices"; }
inline std::filesystem::path ShippedDescription() { return DevicesFolder() / "ServoDrive_1201.xml"; }
inline std::filesystem::path Profile(const char* name) {
    return std::filesystem::path(SOLVANE_SOURCE_DIR) / "tools" / "devsim" / "profiles" / name;
}
// The text of a file, of a shipped description when the name has no folder.
inline std::string ShippedText(const std::filesystem::path& file) {
    std::ifstream in(file.has_parent_path() ? file : DevicesFolder() / file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void DriveComponents(devsim::DeviceSimulator& sim) {
    using devsim::SimComponent;
    sim.SetComponentTree(
        {SimComponent{120, 2, 1, 0, 0, 0, {{1, 1}}, {}}, SimComponent{1201, 3, 0, 0, 0, 0, {{1, 3}}, {}}});
}

// The servo drive of a description (the shipped one, or the test's variant of it) in the simulator: its
// dictionary and components, the status word of a drive switched on and mode of operation 1.
inline void LoadServoDrive(devsim::DeviceSimulator& sim,
                           const std::filesystem::path& description = ShippedDescription()) {
    std::string error;
    ASSERT_TRUE(sim.LoadDictionary(description.string(), &error)) << error;
    DriveComponents(sim);
    sim.SetItem("statusword", 0x237);
    sim.SetItem("ModeOfOperationDisplay", 1);
}
inline void SetOrderCode(devsim::DeviceSimulator& sim) {
    sim.SetItemBytes("ProductOrderCode", {'V', 'S', '1', '2', '0', '.', 'A', 'B', 0});
}

// Whether the request writes the cell at that register: function 6 on it, or a block of function 16
// over it.
inline bool IsWriteOf(const devsim::WireRequest& request, uint16_t address) {
    return (request.function() == 6 && request.address() == address) ||
           (request.function() == 16 && request.address() <= address && address < request.address() + request.count());
}

// The device object on the simulated drive over a real pseudo-terminal, for a fixture beside
// ::testing::Test: the test's own folders, the scripted prompts, the description package and the
// recording owner. The fixture plays the drive in `sim`, then calls StartDevice and Connect.
class SimulatedDevice {
public:
    // The brand folder (made on the first call) with copies of these shipped descriptions.
    std::filesystem::path Brand(std::initializer_list<const char*> shipped = {}) {
        if (brandFolder_.empty()) brandFolder_ = AddBrand(packages, root.path());
        for (const char* file : shipped) std::filesystem::copy_file(DevicesFolder() / file, brandFolder_ / file);
        return brandFolder_;
    }
    // A description of the test's own in the brand folder; gives its path.
    std::filesystem::path AddDescription(const std::string& file, const std::string& text) {
        const std::filesystem::path at = Brand() / file;
        std::ofstream(at, std::ios::binary) << text;
        return at;
    }
    // A profile of tools/devsim/profiles, then scenario lines of the test's.
    void Play(const char* profile, const std::string& lines = {}) {
        std::string error;
        ASSERT_TRUE(sim.LoadScenario(Profile(profile).string(), &error)) << error;
        if (!lines.empty()) {
            ASSERT_NO_FATAL_FAILURE(Apply(lines));
        }
    }
    void Apply(const std::string& lines) {
        std::string error;
        ASSERT_TRUE(sim.ApplyScenario(lines, ".", &error)) << error;
    }
    // Starts the simulator on its pseudo-terminal and makes the device object, its settings file in the
    // test's folder unless `settings` is false.
    void StartDevice(bool settings = true) {
        path = sim.Start();
        ASSERT_FALSE(path.empty());
        MakeDevice(owner);
        if (settings) device->SetSettingsPath((root.path() / "settings.xml").string());
    }
    // StartDevice, then a connection that must succeed.
    void StartConnected(bool settings = false) {
        ASSERT_NO_FATAL_FAILURE(StartDevice(settings));
        ASSERT_EQ(Connect(), 0);
    }
    // The device object of that owner with the offline channel and the serial one on the simulator.
    void MakeDevice(ITeskOwner& by) {
        device = std::make_unique<CTesk>(&by, &packages);
        CTesksWnd& wnd = device->EnsureCommWindow();
        wnd.Core()->AddChannel("OFFLINE", kChannelOffline);
        channel = wnd.Core()->AddChannel(path, kChannelSerial, path);
    }
    // Connects through a connection string: the connect dialog is not shown.
    int Connect(const std::string& options = "node1 timeout300") {
        device->CommWindow()->SetPendingConnectionString(path + ":" + options);
        return device->ConnectAndInitialize();
    }
    void StopDevice() {
        device.reset();
        sim.Stop();
    }

    platform::TemporaryRoot root;
    std::shared_ptr<platform::ScriptedPrompt> prompts = std::make_shared<platform::ScriptedPrompt>();
    platform::ScopedPromptHandler promptScope{prompts};
    CXmlPackageList packages;
    devsim::DeviceSimulator sim;
    RecordingOwner owner;
    std::unique_ptr<CTesk> device;
    std::string path;
    int channel = -1;

private:
    std::filesystem::path brandFolder_;
};

// The test thread's message loop, for a fixture to name before SimulatedDevice: made before the prompt
// handler is installed, so that the prompts of other threads come to it.
struct ThreadLoop {
    platform::MessageLoop loop;
};

}  // namespace testsupport

// The device tests' fixture: the device object on the shipped servo drive (its sibling without a
// system manager beside it in the brand folder).
class TeskTest : public ::testing::Test, public testsupport::ThreadLoop, public testsupport::SimulatedDevice {
protected:
    void SetUp() override {
        Brand({"ServoDrive_1201.xml", "ServoDrive_1301.xml"});
        ASSERT_NO_FATAL_FAILURE(LoadSimulator());
        ASSERT_NO_FATAL_FAILURE(StartDevice(false));
    }
    void TearDown() override { StopDevice(); }

    // The shipped drive with a few values of its own.
    virtual void LoadSimulator() {
        ASSERT_NO_FATAL_FAILURE(testsupport::LoadServoDrive(sim));
        testsupport::SetOrderCode(sim);
        sim.SetItem("VelocityUnit", 3);
        sim.SetItem("PositionResolution", 4096);
        sim.SetItem("SystemManagerCommand", 0);
        sim.SetItemBytes("UserDriveName", {'A', 'x', 'i', 's', 0});
        vm = sim.EnableVm({});
        ASSERT_NE(vm, nullptr);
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

    devsim::VmMachine* vm = nullptr;
};
