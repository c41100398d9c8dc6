#include "app/PageWindows.h"

#include <QPointer>

#include "app/DlgErrors.h"
#include "app/FrameDialogs.h"
#include "app/Help.h"
#include "app/MainFrame.h"
#include "app/MenuTable.h"
#include "app/TesksetupDlg.h"
#include "avrsupply/AvrSetup.h"
#include "avrsupply/KolmSetup.h"
#include "device/Tesk.h"
#include "drivesetup/DriveSetup.h"
#include "platform/AppFolders.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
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
    {0x8027, [](int, const FrameDialogContext& c) { scope::ShowTuning(c.device, c.parent); }},  // Tuning
    // avrsupply/
    {0x8051, OpenSupplySetup},  // Supply setup
    {0x8066, OpenAvrSetup},     // AVR setup
    // firmware and archives
    {0x8010, nullptr},  // Download firmware
    {0x8057,
     [](int, const FrameDialogContext& c) {
         if (c.device) c.device->StartFirmwareUpdateCheck(kMenuUpdateCheckMode, {});
     }},                // Check firmware updates
    {0x8055, nullptr},  // Create archive
    // plcui/: the program, its build and its watches
    {0x8014, nullptr},  // New
    {0x8029, nullptr},  // Open
    {0x802A, nullptr},  // Save
    {0x8015, nullptr},  // Save as
    {0x8022, nullptr},  // Compile
    {0x8023, nullptr},  // Download
    {0x8038, nullptr},  // Download binary file
    {0x802B, nullptr},  // Drive program info
    {0x800B, nullptr},  // Program properties
    {0x8009, nullptr},  // New watch
    {0x800A, nullptr},  // Delete watch
    {0x8058, nullptr},  // Delete all watch
    {0x8007, nullptr},  // Save variables as
    {0x803A, nullptr},  // Load variables
    // plcui/: the program editor
    {0x802F, nullptr},  // Undo
    {0x8030, nullptr},  // Redo
    {0x802C, nullptr},  // Cut
    {0x802D, nullptr},  // Copy
    {0x802E, nullptr},  // Paste
    {0x8017, nullptr},  // Select all
    {0x8031, nullptr},  // Find
    {0x8032, nullptr},  // Replace
    {0x801E, nullptr},  // Goto
    {0x8018, nullptr},  // Toggle bookmark
    {0x8019, nullptr},  // Next bookmark
    {0x801A, nullptr},  // Previous bookmark
    {0x801B, nullptr},  // First bookmark
    {0x801C, nullptr},  // Last bookmark
    {0x801D, nullptr},  // Clear all bookmarks
};

}  // namespace

std::span<const PageWindowRow> PageWindowRows() { return kPageWindows; }

bool OpenPageWindow(int command, const FrameDialogContext& context) {
    // The oscilloscope sheet, however it opens, shows its help topics from the program's help books.
    scope::SetHelpOpener([](const std::string& topic) { OpenHelpTopic(topic); });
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
