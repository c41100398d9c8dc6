#pragma once
// What the device object asks of the windows: the frame, the status panel, the program and bus
// pages, the errors window, the host link, and the dialogs it runs. The shell implements it with Qt
// (posting to its own thread where a call comes from a worker); tests with a recording owner. Every
// operation may be called from any thread.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "model/Identity.h"

class CTesksWnd;
class CDeviceIdentity;
class CXmlNode;

// What the host program handed over at start-up for a hosted offline connection.
struct TeskHostStartup {
    std::string nodeTitle;       // NODE_INFO Title
    uint32_t hardwareCode = 0;   // HardwareCode
    int productCode = -1;        // ProductCode
    int productVersion = -1;     // ProducVersion
    int beta = 0;                // Beta
    std::string parametersFile;  // PARAM_FILE Location and Filename, joined
    bool createDefault = false;  // Create, or the user's consent to create the file
    // The product to connect offline with (the newest release when the host gave version 0); when
    // empty, productCode, productVersion and beta name it.
    CIdentity product;
};

// One drop-down list of the motor page as the recalculation takes it over: the entries' texts and
// item data, the selected position (-1 for none), and for the sensor lists the titles and values of
// the description's list the entries were made from, in the same order.
struct MotorPageList {
    std::vector<std::string> texts;
    std::vector<uint32_t> data;
    int selected = -1;
    std::vector<std::string> titles;
    std::vector<std::string> values;
};

// What the motor page hands to the recalculation: its motor list (the catalogue's Motor nodes, in
// the list's order), its sensor type and resolution lists, and the sensor text shown in place of
// the type list on drives that fix the sensor.
struct MotorRecalculationLists {
    std::vector<std::string> motorTexts;
    std::vector<const CXmlNode*> motors;
    int selectedMotor = -1;
    MotorPageList sensorType;
    MotorPageList resolution;
    std::string sensorText;
};

// How the recalculation ended: it did not run, its values were written, or the user discarded them.
enum class MotorRecalculationResult { NotRun = 0, Written = 1, Discarded = 2 };

// Pages of the frame that the device object restarts or tells about a lost connection.
enum class TeskPage { None, Panel, Program, Bus, Other };

// Why a procedure ended, as the window that runs it is told.
enum class MotionEnd { Done, Failed, Stopped, WindowClosed, Destroyed, LinkLost, Disconnected };

constexpr const char* motionEndName(MotionEnd reason) {
    switch (reason) {
    case MotionEnd::Done: return "done";
    case MotionEnd::Failed: return "failed";
    case MotionEnd::Stopped: return "stopped";
    case MotionEnd::WindowClosed: return "window closed";
    case MotionEnd::Destroyed: return "destroyed";
    case MotionEnd::LinkLost: return "link lost";
    case MotionEnd::Disconnected: return "disconnected";
    }
    return "";
}

class ITeskOwner {
public:
    virtual ~ITeskOwner() = default;

    // ---- frame
    virtual std::string GetFrameTitle() = 0;
    virtual void SetFrameTitle(const std::string& title) = 0;
    virtual void OutputLine(const std::string& tab, const std::string& line) = 0;
    virtual void StoreOutputBarPlacement() = 0;
    // Stores the output bar placement, saves the settings file and destroys every modeless window.
    virtual void CloseAllWindows() = 0;
    // WM_USER+0x0A to the frame: its start-up step connects again.
    virtual void PostStartupMessage() = 0;
    virtual void PostClose() = 0;
    // Posts a message to a page's window (a page that does not exist ignores it).
    virtual void PostPageMessage(TeskPage /*page*/, uint32_t /*message*/) {}
    virtual TeskPage ActivePage() = 0;
    virtual bool ScopeWindowOpen() = 0;
    virtual bool TuningWindowVisible() = 0;
    // Enabled state of each frame command by its id.
    virtual void SetCommandStates(const std::map<int, bool>& enabled) = 0;

    // ---- pages (a page that does not exist ignores the call)
    virtual bool PageExists(TeskPage page) = 0;
    virtual void StartPageRefresh(TeskPage page, int busType) = 0;
    virtual void StopPageRefresh(TeskPage page) = 0;
    virtual void PanelUpdateDeviceTitle() = 0;
    // WM_USER+0x96: the device was disconnected.
    virtual void PageDisconnected(TeskPage page) = 0;
    // WM_USER+0xA4 to the program page: re-read the program information.
    virtual void ProgramPageReadInfo() = 0;
    // The virtual machine channel's facts for every watch tab of the program page.
    virtual void ProgramPageVmFacts(bool bigEndian, uint32_t maxMessageSize, uint32_t identification) = 0;

    // ---- errors window (timer 1234)
    virtual bool ErrorsWindowVisible() = 0;
    virtual bool ErrorsWindowPaused() = 0;
    virtual bool ErrorsTimerRunning() = 0;
    virtual void StartErrorsTimer(uint32_t periodMs) = 0;
    virtual void StopErrorsTimer() = 0;

    // ---- host link
    virtual bool HostLinkOpen() = 0;
    virtual bool HostOnline() = 0;
    virtual TeskHostStartup HostStartup() = 0;
    // A request to the host; false when the link gave no reply.
    virtual bool HostRequest(long code, const std::string& text, std::string* reply) = 0;

    // ---- environment
    virtual void ScreenSize(int* width, int* height) = 0;
    virtual bool ResetGuiRequested() = 0;
    virtual bool EditorAvailable() = 0;
    // The program runs in debug mode (its command-line switch).
    virtual bool DebugMode() { return false; }

    // ---- dialogs
    // 203: the connect dialog over the window's channel list and record: 1, 2, 8 or -1.
    virtual int RunConnectDialog(CTesksWnd& window) = 0;
    // 166: the bridge-node dialog: 1 when a node was confirmed.
    virtual int RunBridgeNodeDialog(CTesksWnd& window) = 0;
    // 163: motor selection over the candidates, `preselected` (indexes into them) selected at the
    // start; the chosen indexes.
    virtual std::vector<int> RunMotorSelection(const std::string& title, bool motorPage, const std::string& buttonText,
                                               const CXmlNode* view, const std::vector<const CXmlNode*>& candidates,
                                               const std::vector<int>& preselected) = 0;
    // 998: the motor parameters recalculation over the motor page's lists, run modally.
    virtual MotorRecalculationResult RunMotorRecalculation(const MotorRecalculationLists& /*lists*/) {
        return MotorRecalculationResult::NotRun;
    }
    // 172: system information on the device identity.
    virtual void RunSystemInfo(const std::string& title, const CDeviceIdentity& identity) = 0;

    // ---- long work and files (parameters files)
    // `status`: the step the work is at, shown under the bar.
    virtual void Progress(const std::string& title, const std::string& status, uint32_t position, uint32_t range) = 0;
    virtual void Report(const std::string& title, const std::vector<std::string>& lines) = 0;
    // An empty path when the user cancelled.
    virtual std::string ChooseFile(bool save, const std::string& title, const std::string& folder,
                                   const std::string& filter) = 0;

    // ---- firmware-update check (WM_USER+0x70): the message, and 1 when an update is available.
    virtual void UpdateCheckResult(const std::string& /*text*/, int /*available*/) {}

    // ---- procedures that move the motor: the page's procedure ended, why, and the end's first
    // failure ("" when the drive was put back safely).
    virtual void ProcedureEnded(TeskPage /*page*/, MotionEnd /*reason*/, const std::string& /*error*/) {}
};
