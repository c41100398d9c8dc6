#pragma once
// `CDlgConnectRetry` "Target disconnected": what to do after the device object lost its link.
// Results: Retry 1 (only when allowed), Offline 2 (also Esc), Reconnect 3, Close 4 once "Exit
// program!" was answered Yes (No leaves the dialog open). F1 opens the disconnection topic of the
// device kind's help.
#include <string>

#include "ui/Dialog.h"

namespace app {

class CDlgConnectRetry : public ui::Dialog {
    Q_OBJECT
public:
    static constexpr int IDD = 933;
    enum : int {
        IDC_RETRY = ui::IDOK,
        IDC_OFFLINE = ui::IDCANCEL,
        IDC_RECONNECT = 1003,
        IDC_CLOSE = 1004,
        IDC_TEXT = 1005
    };
    static constexpr const char* kText =
        "The target was disconnected. What do you want to do?\r\n\r\nRetry:\t\tretry to connect to the target\r\n"
        "Offline:\t\tgo in offline mode\r\nReconnect:\tstart a new connection\r\nClose:\t\tleave application";

    explicit CDlgConnectRetry(bool retryAllowed, QWidget* parent = nullptr, int deviceKind = 0);
    // The help topic of F1 for a device kind.
    static std::string HelpTopic(int deviceKind);

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int notification) override;
    void OnOK() override;
    bool OnHelpInfo() override;

private:
    bool retryAllowed_;
    int deviceKind_;
};

}  // namespace app
