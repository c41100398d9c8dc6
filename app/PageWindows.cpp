#include "app/PageWindows.h"

#include <QPointer>

#include "app/DlgErrors.h"
#include "app/FirmwareCommands.h"
#include "app/FrameDialogs.h"
#include "app/Help.h"
#include "app/MainFrame.h"
#include "app/MenuTable.h"
#include "app/TesksetupDlg.h"
#include "app/SetupPages.h"
#include "app/TuningPages.h"
#include "avrsupply/AvrSetup.h"
#include "avrsupply/KolmSetup.h"
#include "device/tesk/Tesk.h"
#include "drivesetup/DriveSetup.h"
#include "platform/AppFolders.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "plcui/ArchivioDlg.h"
#include "scope/OscSheet.h"

namespace app {

namespace {

void OpenDriveSetup(int, const FrameDialogContext& context) {
    // The sheet's parent is the status panel, which hears when it closes.
    auto* frame = qobject_cast<CMainFrame*>(context.parent);
    QPointer<CTesksetupDlg> panel = frame ? frame->Panel() : nullptr;
    drivesetup::DriveSetupHooks hooks;
    if (panel) hooks.panel = panel->GetSafeHwnd();
    hooks.openHelp = [](const std::string& topic) { OpenHelpTopic(topic); };
    hooks.showErrors = [panel] {
        if (panel && panel->ErrorsWindow()) panel->ErrorsWindow()->show();
    };
    // "Tuning" on a page of the sheet opens the oscilloscope sheet below the frame.
    hooks.showOscilloscope = [device = context.device, parent = QPointer<QWidget>(context.parent)](
                                 bool show, int pageMode, bool tuning) {
        ShowOscilloscopeSheet(device, parent, show, pageMode, tuning);
    };
    RegisterSetupPages();
    drivesetup::OpenDriveSetup(context.device, panel, std::move(hooks));
}

// The AVR setup window hangs below the status panel, which it tells when it closes.
void OpenAvrSetup(int, const FrameDialogContext& context) {
    if (!context.device) return;
    auto* frame = dynamic_cast<CMainFrame*>(context.parent);
    avrsupply::OpenAvrSetup(*context.device, frame ? frame->Panel() : nullptr);
}

// The supply setup sheet hangs below the status panel too; its "Show errors" opens the panel's
// errors window.
void OpenSupplySetup(int, const FrameDialogContext& context) {
    if (!context.device) return;
    auto* frame = dynamic_cast<CMainFrame*>(context.parent);
    QPointer<CTesksetupDlg> panel = frame ? frame->Panel() : nullptr;
    avrsupply::KolmSetupHooks hooks;
    hooks.openHelp = [](const std::string& topic) { OpenHelpTopic(topic); };
    hooks.helpFile = DeviceHelpFile(CTesk::kKindSupply, true);
    hooks.showErrors = [panel] {
        if (panel && panel->ErrorsWindow()) panel->ErrorsWindow()->show();
    };
    avrsupply::OpenKolmSetup(*context.device, panel, std::move(hooks));
}
// "Check firmware updates..." checks the firmware and the boot loader.
constexpr uint32_t kMenuUpdateCheckMode = 0x303;

const PageWindowRow kPageWindows[] = {
    // drivesetup/
    {0x8016, OpenDriveSetup},  // Drive setup
    // scope/
    {0x8026, [](int, const FrameDialogContext& c) { scope::ShowOscilloscope(c.device, c.parent); }},  // Oscilloscope
    {0x805B,
     [](int, const FrameDialogContext& c) { scope::ResetOscilloscopePositions(c.device); }},  // Reset osc. position
    // tuning/
    // Until the tuning pages exist, tuning opens the oscilloscope on its function generator.
    {0x8027,
     [](int, const FrameDialogContext& c) {
         RegisterTuningPages();
         scope::ShowTuning(c.device, c.parent);
     }},  // Tuning
    // avrsupply/
    {0x8051, OpenSupplySetup},  // Supply setup
    {0x8066, OpenAvrSetup},     // AVR setup
    // firmware and archives
    {0x8010,
     [](int, const FrameDialogContext& c) {
         if (c.device) RunDownloadFirmware(*c.device, c.parent);
     }},  // Download firmware
    {0x8057,
     [](int, const FrameDialogContext& c) {
         if (c.device) c.device->StartFirmwareUpdateCheck(kMenuUpdateCheckMode, {});
     }},  // Check firmware updates
    {0x8055,
     [](int, const FrameDialogContext& c) {
         if (!c.device || !c.device->Archive()) return;
         plcui::ArchiveHooks hooks;
         hooks.programName = c.device->CompileIec().PrgName();
         // Without the program page, the build runner's program file is the editor's.
         if (!plcui::ProgramPageArchiveHooks().program.programFile)
             hooks.program.programFile = [device = c.device] { return device->CompileIec().ProgramFile(); };
         plcui::CArchivioDlg dialog(*c.device, *c.device->Archive(), std::move(hooks), c.parent);
         dialog.DoModal();
     }},  // Create archive
    // plcui/: the program, edit and watch commands go to the "Program" page (CMainFrame::OnMenuCommand).
};

}  // namespace

std::span<const PageWindowRow> PageWindowRows() { return kPageWindows; }

bool OpenPageWindow(int command, const FrameDialogContext& context) {
    // The oscilloscope sheet, however it opens, shows its help topics from the program's help books.
    scope::SetHelpOpener([](const std::string& topic) { OpenHelpTopic(topic); });
    // The pages other folders give both sheets, before either is made.
    RegisterLoopSettingsPages();
    for (const PageWindowRow& row : kPageWindows) {
        if (row.command != command) continue;
        if (row.open) {
            row.open(command, context);
        } else {
            platform::messageBox(strprintf("%s is not available yet.", PlainCommandText(command).c_str()),
                                 platform::kProductTitle, platform::MB_OK | platform::MB_ICONINFORMATION);
        }
        return true;
    }
    return false;
}

}  // namespace app
