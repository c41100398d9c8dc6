#pragma once
// The GUI's prompt handler: the system message box as a QMessageBox and the suite's own message
// dialogs, each run modally with its own result codes.
#include "platform/UserPrompt.h"

namespace app {

class QtPromptHandler final : public platform::PromptHandler {
public:
    int prompt(const platform::PromptRequest& request) override;

    // Runs the system message box (MB_* flags) and returns IDOK..IDNO.
    static int SystemMessageBox(const platform::PromptRequest& request);
};

// Installs a QtPromptHandler for the process, answering on the calling (GUI) thread; needs the
// QApplication.
void InstallQtPromptHandler();

}  // namespace app
