#pragma once
// `CDlgSysSafePlc` "Command": a system command needs the PLC program in a safe state. The user lets the
// program reach one (the procedure's step runs about once a second), forces the command, or aborts it.
// Results: 1 the safe state was reached, 1057 force, 2 abort (also on closing).
#include <functional>
#include <string>

#include "platform/UserPrompt.h"
#include "ui/Dialog.h"

namespace app {

class CDlgSysSafePlc : public ui::Dialog {
    Q_OBJECT
public:
    static constexpr int IDD = 144;
    enum : int {
        IDC_MESSAGE = 1085,
        IDC_FIRST = 1082,
        IDC_FORCE = 1057,
        IDC_ERROR = 502,
        IDC_PROGRESS = 511,
        IDC_HELP_BUTTON = 1672,
    };
    static constexpr uintptr_t kStepTimer = 4131;
    static constexpr uint32_t kStepPeriodMs = 1000;
    static constexpr int kProgressSteps = 40;
    // Topic format (%s: the help file) and its help file.
    static constexpr const char* kHelpTopic = "%s::/PROG_Safe_procedure.html";
    static constexpr const char* kHelpFile = "Morvel.chm";

    CDlgSysSafePlc(const std::string& title, platform::SafeStateProcedure procedure, QWidget* parent = nullptr);

    // The button that starts the procedure (1082 or 1057, as the options place it).
    int SafeButton() const { return safeButton_; }
    bool ProcedureRunning() const { return running_; }
    // Ends with 2; a running procedure is stopped and aborted on the device first.
    void Abort();
    // A motion question: Abort is the default button and takes the focus, so Enter aborts.
    void SetMotion(bool motion) { motion_ = motion; }

    // The shell's help: opens a topic of a help file. Until the shell sets it, Help does nothing.
    static void SetHelpHook(std::function<void(const std::string& topicFormat, const std::string& file)> show);

protected:
    bool OnInitDialog() override;
    void OnShowWindow(bool show) override;
    bool OnCommand(int id, int notification) override;
    void OnTimer(uintptr_t timerId) override;
    void OnCancel() override;
    ui::LRESULT OnMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override;

private:
    void StartProcedure();
    void Step();

    std::string title_;
    platform::SafeStateProcedure procedure_;
    int safeButton_ = IDC_FIRST;
    bool running_ = false;
    bool errorShown_ = false;
    bool motion_ = false;
};

}  // namespace app
