#pragma once
// The frame's commands that open the dialogs and windows of this folder: one entry point the
// frame's command switch asks before it reports a command as not available.
#include <memory>

class CTesk;
class CTesksWnd;
class QWidget;

namespace app {

struct FrameDialogContext {
    CTesk* device = nullptr;
    QWidget* parent = nullptr;
    bool debugMode = false;       // the "debug" switch or the factory access level
    bool setupSheetOpen = false;  // the drive setup sheet refuses the user-motor commands
};

// True when the command was one of these (carried out, or refused with its message).
bool RunFrameDialog(int command, const FrameDialogContext& context);
// The connect procedure's bridge node dialog over the bridge it opened: 1 when a node was chosen.
int RunBridgeNodeDialog(CTesksWnd& window, QWidget* parent, bool extendedMode);
// Destroys the modeless windows (at the frame's end).
void CloseFrameDialogs();

}  // namespace app
