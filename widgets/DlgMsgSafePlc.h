#pragma once
// `CDlgMsgSafePlc`: the "System manager" confirmation before a system command is forced; OK IDOK,
// Cancel or Esc IDCANCEL, Help opens the safety-condition topic and leaves the dialog open.
#include <functional>
#include <string>

#include "ui/Dialog.h"

namespace widgets {

class CDlgMsgSafePlc : public ui::Dialog {
    Q_OBJECT
public:
    static constexpr int IDD = 148;
    enum : int { IDC_HELP_BUTTON = 1672, IDC_PICTURE = 1905, IDC_TITLE = 2033, IDC_TEXT = 1088 };
    // Topic format; %s is the application's current help file name.
    static constexpr const char* kHelpTopic = "%s::/ID_SEZ_SystemManager.html#ID_PAR_SafetyCondition";

    CDlgMsgSafePlc(int kind, const std::string& title, const std::string& text, QWidget* parent = nullptr);
    int Kind() const { return kind_; }
    // A motion question: Cancel is the default button, Enter answers Cancel.
    void SetMotion(bool motion) { motion_ = motion; }

    // The shell's help: the current help file name, and the opening of a topic. Until the shell sets
    // them, Help does nothing.
    static void SetHelpHooks(std::function<std::string()> currentHelpFile,
                             std::function<void(const std::string&)> showTopic);

protected:
    bool OnInitDialog() override;
    void OnShowWindow(bool show) override;
    bool OnCommand(int id, int notification) override;

private:
    int kind_;
    std::string title_, text_;
    bool motion_ = false;
};

}  // namespace widgets
