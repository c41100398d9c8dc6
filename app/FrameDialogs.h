#pragma once
// The frame's commands that open the dialogs and windows of this folder: one entry point the
// frame's command switch asks before it reports a command as not available.
#include <memory>

class CTesk;
class CTesksWnd;
class QWidget;

namespace app {

class CCommStatusDlg;
class CdlgDiagHistory;

struct FrameDialogContext {
    CTesk* device = nullptr;
    QWidget* parent = nullptr;
    bool debugMode = false;       // the "debug" switch or the factory access level
    bool setupSheetOpen = false;  // the drive setup sheet refuses the user-motor commands
    QWidget* panel = nullptr;     // the status panel, parent of the brushless motor editor
};

// True when the command was one of these (carried out, or refused with its message).
bool RunFrameDialog(int command, const FrameDialogContext& context);
// The connect procedure's bridge node dialog over the bridge it opened: 1 when a node was chosen.
int RunBridgeNodeDialog(CTesksWnd& window, CTesk* device, QWidget* parent, bool extendedMode);
// The diagnosis history window, made once with the drive's ring size and shown again later.
void ShowDiagnosisHistory(CTesk& device, int ringSize, QWidget* parent);
// The modeless windows as they stand (null when absent).
CdlgDiagHistory* DiagnosisHistoryWindow();
CCommStatusDlg* CommStatusWindow(int channelIndex);
// Destroys the modeless windows (when the connection's windows close, and at the frame's end).
void CloseFrameDialogs();

}  // namespace app
