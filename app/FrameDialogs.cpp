/*
 * Carries out the frame's commands that open dialogs. Modal ones live on the stack for the length
 * of the call; the dictionary, diagnosis history and channel status windows are modeless and kept
 * in function statics. These are held by QPointer, which turns null when a parent deletes the
 * window, so a stored window must be tested before each use. CloseFrameDialogs ends them all.
 */
#include "app/FrameDialogs.h"
#include "avrsupply/AvrSetup.h"

#include <QPointer>
#include <map>

#include "app/CommStatusDlg.h"
#include "app/DlgConnectBridge.h"
#include "app/DlgDiagHistory.h"
#include "app/DlgLeggiScriviVocabolario.h"
#include "app/DlgOptions.h"
#include "app/DlgParamsCompare.h"
#include "app/FileSave.h"
#include "comm/BridgeCodesys.h"
#include "comm/TesksWnd.h"
#include "device/tesk/Tesk.h"
#include "device/motors/UserMotorCommands.h"
#include "platform/UserPrompt.h"
#include "tuning/DlgUserMotors.h"
#include "tuning/DlgUserMotorsBl.h"

namespace app {

namespace {

constexpr int kOptions = 0x8020, kDictionary = 0x8025, kCompare = 0x8052;
constexpr int kManageMotors = 0x8044, kImportMotors = 0x8045, kExportMotors = 0x8046, kDeleteMotors = 0x8047;
constexpr int kCommStatus = 0x8062;
constexpr const char* kMotorFilter = "User motor database file (*.xml)";

QPointer<CdlgLeggiScriviVocabolario>& Dictionary() {
    static QPointer<CdlgLeggiScriviVocabolario> window;
    return window;
}

// One status window per bridge channel, by the channel's index.
std::map<int, QPointer<CCommStatusDlg>>& CommStatusWindows() {
    static std::map<int, QPointer<CCommStatusDlg>> windows;
    return windows;
}

QPointer<CdlgDiagHistory>& DiagHistory() {
    static QPointer<CdlgDiagHistory> window;
    return window;
}

// Works on a null pointer too. DestroyWindow may already lead to the object's deletion; the
// QPointer would then be null and the delete does nothing.
template <class Window>
void Destroy(QPointer<Window>& window) {
    if (window) window->DestroyWindow();
    delete window.data();
    window = nullptr;
}

void ShowCommStatus(CTesk& device, QWidget* parent) {
    CTesksWnd* comm = device.CommWindow();
    // Without a communication window the bridge is empty as well, and the return below covers both
    // cases.
    const CTesksWnd::NodeBridge current = comm ? comm->CurrentNodeBridge() : CTesksWnd::NodeBridge{};
    if (!current.bridge) return;
    // A reference into the map: what is stored in it below stays for the next call. Indexing also
    // adds an empty entry for a new channel.
    QPointer<CCommStatusDlg>& window = CommStatusWindows()[current.channelIndex];
    // A window of a connection that has ended (or of another bridge) goes.
    if (window && window->Bridge() != current.bridge.get()) Destroy(window);
    if (!window) {
        window = new CCommStatusDlg(*current.channel, current.bridge, parent);
        // Closing must not delete the window, since it is kept for showing again; Destroy or the
        // parent deletes it.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->Create();
    }
    window->show();
    window->raise();
}

FileOpenRequest MotorFileRequest(CTesk& device, const char* title) {
    FileOpenRequest request;
    request.title = title;
    request.folder = device.m_lastParamsFolder;
    // Two semicolons separate the filters in Qt's file dialogs.
    request.filterName = std::string(kMotorFilter) + ";;All files (*.*)";
    request.pattern = "*.xml";
    request.defaultExtension = "xml";
    return request;
}

// The brushless editor for the drives of the kinds 1, 7 and 8 (with the panel as parent), the stepper
// editor otherwise (without one).
void ManageUserMotors(CTesk& device, QWidget* panel) {
    if (device.m_family178) {
        tuning::CDlgUserMotorsBl editor(device, panel);
        editor.DoModal();
        editor.DestroyWindow();
    } else {
        tuning::CdlgUserMotors editor(device);
        editor.DoModal();
        editor.DestroyWindow();
    }
}

}  // namespace

// True means the command was dealt with, also when the user cancels or a message refuses it. False
// comes back for an unknown command and, whatever the command, when there is no device.
bool RunFrameDialog(int command, const FrameDialogContext& context) {
    if (!context.device) return false;
    CTesk& device = *context.device;
    switch (command) {
    case kOptions: {
        CdlgOptions dialog(device, context.parent);
        dialog.DoModal();
        dialog.DestroyWindow();
        return true;
    }
    case kCompare: {
        CDlgParamsCompare dialog(&device, context.parent);
        dialog.DoModal();
        dialog.DestroyWindow();
        return true;
    }
    case kDictionary: {
        QPointer<CdlgLeggiScriviVocabolario>& window = Dictionary();
        // Only a window still in use is brought forward. One that was closed is deleted and built
        // anew, so it takes the present device, debug mode and parent.
        if (window && !window->HasEnded() && window->isVisible()) {
            window->raise();
            return true;
        }
        delete window.data();
        window = new CdlgLeggiScriviVocabolario(&device, context.debugMode, context.parent);
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->Create();
        window->show();
        return true;
    }
    case kCommStatus: ShowCommStatus(device, context.parent); return true;
    case kManageMotors:
    case kImportMotors:
    case kExportMotors:
    case kDeleteMotors:
        // The user motors change under the drive setup sheet's motor list otherwise; exporting reads only.
        if (context.setupSheetOpen && command != kExportMotors) {
            platform::messageBox("Please close other windows before editing user motors", "User motors",
                                 platform::MB_OK | platform::MB_ICONWARNING);
            return true;
        }
        if (command == kManageMotors) {
            // The panel is optional; the frame's parent stands in for it.
            ManageUserMotors(device, context.panel ? context.panel : context.parent);
        } else if (command == kImportMotors) {
            const std::string path = ChooseFileToOpen(MotorFileRequest(device, "Open the file to be imported"));
            // An empty path means the user cancelled, and nothing is imported.
            if (!path.empty()) usermotors::Import(device, path);
        } else if (command == kExportMotors) {
            // The export receives a function instead of a path, so the save dialog opens only if
            // and when the export asks for it.
            usermotors::Export(device,
                               [&] { return ChooseFileToSave(MotorFileRequest(device, "Export user motors")); });
        } else {
            usermotors::DeleteDatabase(device);
        }
        return true;
    default: return false;
    }
}

int RunBridgeNodeDialog(CTesksWnd& window, CTesk* device, QWidget* parent, bool extendedMode) {
    // This 0 is the same as for a cancelled dialog, so the caller can't tell them apart.
    if (!window.BridgeChannel() || !window.OpenedBridge()) return 0;
    // The wizard flags are the device object's, which the configuration file loads and saves.
    BridgeWizardFlags flags;
    if (device) flags = {device->m_wizShowBus, device->m_wizAutoScan, extendedMode};
    // Set outside the test so that the extended mode also applies without a device.
    flags.extendedMode = extendedMode;
    CDlgConnectBridge dialog(*window.BridgeChannel(), *window.OpenedBridge(), flags, parent);
    const int result = dialog.DoModal();
    dialog.DestroyWindow();
    // The flags go back to the device whatever the result, so after a cancel as well.
    if (device) {
        device->m_wizShowBus = flags.showBus;
        device->m_wizAutoScan = flags.autoScan;
    }
    return result == ui::IDOK ? 1 : 0;
}

void ShowDiagnosisHistory(CTesk& device, int ringSize, QWidget* parent) {
    QPointer<CdlgDiagHistory>& window = DiagHistory();
    // The ring size and the device count only when a window is made. While the present one has not
    // ended it is shown again as it is, and a different ring size passed then has no effect.
    if (!window || window->HasEnded()) {
        Destroy(window);
        window = new CdlgDiagHistory(ringSize, device, parent);
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->Create();
    }
    window->show();
    window->raise();
}

CdlgDiagHistory* DiagnosisHistoryWindow() { return DiagHistory().data(); }

CCommStatusDlg* CommStatusWindow(int channelIndex) {
    // Looked up with find, because indexing would add an empty entry for each channel asked about.
    // An existing entry can still hold null.
    auto it = CommStatusWindows().find(channelIndex);
    return it == CommStatusWindows().end() ? nullptr : it->second.data();
}

void CloseFrameDialogs() {
    Destroy(Dictionary());
    Destroy(DiagHistory());
    for (auto& [index, window] : CommStatusWindows()) Destroy(window);
    // Cleared after the loop, because Destroy works on references into the map. Calling the
    // function again with nothing open does no harm.
    CommStatusWindows().clear();
    avrsupply::CloseAvrSetup();
}

}  // namespace app
