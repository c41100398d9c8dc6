#pragma once
// `CdlgMessageBox`: a question with Yes and No, or a notice with Ok, and the box "Don't show this
// message again"; the result carries the button and the box (4/5 Ok, 6/7 Yes, 8/9 No, odd = ticked).
#include <string>

#include "ui/Dialog.h"

namespace widgets {

class CdlgMessageBox : public ui::Dialog {
    Q_OBJECT
public:
    static constexpr int IDD = 309;
    enum : int {
        IDC_PICTURE = 1905,
        IDC_MESSAGE = 528,
        IDC_DONT_SHOW = 892,
        IDC_YES = 889,
        IDC_NO = 890,
        IDC_OK = 891
    };

    // type 2 asks Yes/No; any other value shows Ok alone.
    explicit CdlgMessageBox(unsigned type, QWidget* parent = nullptr);
    void SetMessage(const std::string& text, const std::string& caption, bool dontShowAgain);
    // A motion question: No is the default button, and Enter, Escape and the close box answer No.
    void SetMotion(bool motion) { motion_ = motion; }

protected:
    bool OnInitDialog() override;
    void OnShowWindow(bool show) override;
    bool OnCommand(int id, int notification) override;
    void OnOK() override;
    void OnCancel() override;

private:
    void EndWith(int clearCode);

    unsigned type_;
    std::string message_;
    std::string caption_;
    bool dontShowAgain_ = false;
    bool motion_ = false;
};

}  // namespace widgets
