#pragma once
// The GUI's prompt handler: the system message box as a QMessageBox and the suite's own message
// dialogs, each run modally with its own result codes.
#include <QDialog>
#include <QMessageBox>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/UserPrompt.h"

namespace app {

class QtPromptHandler final : public platform::PromptHandler {
public:
    int prompt(const platform::PromptRequest& request) override;
    // Ends the dialog that shows the request (nested dialogs stay open).
    void withdraw(const platform::PromptRequest& request) override;

    // The system message box of a request (MB_* buttons, icon, default button), ready to run, with
    // the answer of each of its buttons.
    struct SystemBox {
        std::unique_ptr<QMessageBox> box;
        std::vector<std::pair<QAbstractButton*, int>> answers;
        // A motion question's safe answer, for a box closed without a button.
        std::optional<int> fallback;
        // The answer of the button that ended the box; a box closed otherwise answers Cancel when it
        // has Cancel, Ok when Ok stands alone, and a motion question its safe answer.
        int Answer() const;
    };
    static SystemBox BuildSystemMessageBox(const platform::PromptRequest& request);
    // Runs the system message box and returns IDOK..IDNO.
    static int SystemMessageBox(const platform::PromptRequest& request);

private:
    // Runs the dialog modally, findable by withdraw meanwhile.
    template <class Run>
    int Track(const platform::PromptRequest& request, QDialog& dialog, Run run);

    struct Showing {
        const platform::PromptRequest* request;
        QDialog* dialog;
    };
    std::vector<Showing> showing_;  // GUI thread only
};

// Installs a QtPromptHandler for the process, answering on the calling (GUI) thread; needs the
// QApplication.
void InstallQtPromptHandler();

}  // namespace app
