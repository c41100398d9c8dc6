/*
 * Runs the firmware download dialog with the device to itself: the oscilloscope and the drive
 * setup are closed and the polling is stopped first. The dialog's result then decides whether the
 * connection is given up, renewed or simply polled again.
 */
#include "app/FirmwareCommands.h"

#include "app/Help.h"
#include "app/TeskSetupApp.h"
#include "device/tesk/Tesk.h"
#include "drivesetup/DriveSetup.h"
#include "platform/UserPrompt.h"
#include "plcui/DlgDownloadFirmware.h"
#include "scope/OscSheet.h"

namespace app {

int RunDownloadFirmware(CTesk& tesk, QWidget* parent, const std::string& preselect) {
    scope::CloseOscilloscope();
    drivesetup::DeleteDriveSetup();
    tesk.StopPolling();
    plcui::DownloadFirmwareHooks hooks;
    hooks.extendedMode = AppGlobals().ExtendedMode;
    hooks.openHelp = [](const std::string& topic) { OpenHelpTopic(topic); };
    hooks.preselectFile = preselect;
    plcui::CdlgDownloadFirmware dialog(tesk, std::move(hooks), parent);
    const int result = dialog.DoModal();
    if (result == plcui::CdlgDownloadFirmware::kTransferFailed) {
        tesk.OnConnectionLost(false);
    } else if (result == 0) {
        tesk.m_firmwareJustUpdated = true;
        if (tesk.m_deviceKind == CTesk::kKindAvr &&
            platform::messageBox("Do you want to restart AVR with the new firmware?", "Download firmware",
                                 platform::MB_YESNO) == platform::IDYES)
            tesk.SystemManager().Execute("SYS_CV_RESTART_FW_PARZIALE", true, CTesk::kSystemCommandTimeoutMs, true,
                                         nullptr);
        // The drive runs the new firmware: connect again, as at start-up.
        tesk.Disconnect(false);
        // Without an owner the device just stays disconnected; with one, its windows close before
        // the start-up message is posted.
        if (ITeskOwner* owner = tesk.Owner()) {
            owner->CloseAllWindows();
            owner->PostStartupMessage();
        }
    } else {
        // Any other result leaves the connection as it was, so the polling stopped above has to
        // resume.
        tesk.StartPolling();
    }
    return result;
}

}  // namespace app
