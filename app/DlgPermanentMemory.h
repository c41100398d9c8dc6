#pragma once
// `CdlgPermanentMemory` "Permanent memory": saves parameters and program in permanent memory,
// restores defaults and reloads parameters. Each button runs one procedure and closes the dialog
// with that procedure's result. F1 opens its topic in the device kind's help.
#include <string>
#include <vector>

#include "ui/Dialog.h"

class CTesk;

namespace app {

class CdlgPermanentMemory : public ui::Dialog {
    Q_OBJECT
public:
    static constexpr int IDD = 175;
    enum : int {
        IDC_SAVE_PARAMETERS = 1026,
        IDC_RESTORE_DEFAULTS = 1028,
        IDC_CLOSE = 1340,
        IDC_RELOAD_ALL = 1030,
        IDC_RELOAD_LOOPS = 1031,
        IDC_DELETE_MOTOR = 1032,
        IDC_SAVE_PROGRAM = 1029,
    };

    explicit CdlgPermanentMemory(CTesk& tesk, QWidget* parent = nullptr);
    // The buttons shown, top to bottom (Close last).
    const std::vector<int>& ShownButtons() const { return shown_; }
    // The help topic of F1 for a device kind.
    static std::string HelpTopic(int deviceKind);

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int notification) override;
    bool OnHelpInfo() override;

private:
    int RunSystemCommand(const char* command, const char* done, const char* caption);

    CTesk& tesk_;
    std::vector<int> shown_;
};

}  // namespace app
