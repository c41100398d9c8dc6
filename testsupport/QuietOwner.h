/*
 * Discards what the device object reports to its windows and answers its questions with fixed
 * values, so a benchmark runs without dialogs, output or recording. The class has no fields:
 * nothing passed to one call changes the answer of a later one, and calls from different threads
 * need no lock.
 */
#pragma once
// A device-object owner for the benchmarks: it shows nothing and answers every question the quiet way.
#include <map>
#include <string>
#include <vector>

#include "device/tesk/Tesk.h"
#include "platform/UserPrompt.h"

class QuietOwner : public ITeskOwner {
public:
    // Stays empty even after SetFrameTitle, which drops its text.
    std::string GetFrameTitle() override { return {}; }
    void SetFrameTitle(const std::string&) override {}
    void OutputLine(const std::string&, const std::string&) override {}
    void StoreOutputBarPlacement() override {}
    void CloseAllWindows() override {}
    void PostStartupMessage() override {}
    void PostClose() override {}
    TeskPage ActivePage() override { return TeskPage::None; }
    bool ScopeWindowOpen() override { return false; }
    bool TuningWindowVisible() override { return false; }
    void SetCommandStates(const std::map<int, bool>&) override {}
    bool PageExists(TeskPage) override { return false; }
    void StartPageRefresh(TeskPage, int) override {}
    void StopPageRefresh(TeskPage) override {}
    void PanelUpdateDeviceTitle() override {}
    void PageDisconnected(TeskPage) override {}
    void ProgramPageReadInfo() override {}
    void ProgramPageVmFacts(bool, uint32_t, uint32_t) override {}
    bool ErrorsWindowVisible() override { return false; }
    bool ErrorsWindowPaused() override { return false; }
    // Still false after StartErrorsTimer, because the start is not remembered.
    bool ErrorsTimerRunning() override { return false; }
    void StartErrorsTimer(uint32_t) override {}
    void StopErrorsTimer() override {}
    bool HostLinkOpen() override { return false; }
    bool HostOnline() override { return false; }
    TeskHostStartup HostStartup() override { return {}; }
    // Returns false without writing the reply, so the caller's string keeps its earlier content.
    bool HostRequest(long, const std::string&, std::string*) override { return false; }
    // Writes through both pointers unchecked, so neither may be null.
    void ScreenSize(int* width, int* height) override { *width = 1920, *height = 1080; }
    bool ResetGuiRequested() override { return false; }
    // The one yes-or-no question here answered with true.
    bool EditorAvailable() override { return true; }
    // Acts as a cancelled dialog, so a benchmark that connects has to set a pending connection
    // string first, as SimulatedDevice::Connect does.
    int RunConnectDialog(CTesksWnd&) override { return platform::IDCANCEL; }
    int RunBridgeNodeDialog(CTesksWnd&) override { return 0; }
    std::vector<int> RunMotorSelection(const std::string&, bool, const std::string&, const CXmlNode*,
                                       const std::vector<const CXmlNode*>&, const std::vector<int>&) override {
        return {};
    }
    void RunSystemInfo(const std::string&, const CDeviceIdentity&) override {}
    void Progress(const std::string&, const std::string&, uint32_t, uint32_t) override {}
    void Report(const std::string&, const std::vector<std::string>&) override {}
    // The empty path comes back for either value of the flag.
    std::string ChooseFile(bool, const std::string&, const std::string&, const std::string&) override { return {}; }
};
