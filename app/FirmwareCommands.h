#pragma once
// The shell's firmware commands: the download dialog run over the device object, and what follows
// its end (a reconnection to the new firmware, the lost connection, or the polling again).
#include <string>

class CTesk;
class QWidget;

namespace app {

// Runs the firmware download dialog modally; `preselect` is the file to select at first (empty:
// none). Returns the dialog's result.
int RunDownloadFirmware(CTesk& tesk, QWidget* parent, const std::string& preselect = {});

}  // namespace app
