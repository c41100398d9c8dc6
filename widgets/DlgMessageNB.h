#pragma once
// `CDlgMessageNB`: the motor page's "Write" question. Results: "Write and recalculate" IDOK,
// "Write only" 6, "Cancel", Esc or the close box IDCANCEL.
#include <string>

#include "ui/Dialog.h"

namespace widgets {

class CDlgMessageNB : public ui::Dialog {
    Q_OBJECT
public:
    static constexpr int IDD = 162;
    enum : int { IDC_WRITE_ONLY = 1463, IDC_PICTURE = 1362, IDC_TEXT = 1275 };

    explicit CDlgMessageNB(QWidget* parent = nullptr);

    std::string m_strMessage;
    int m_nIconKind = 0;  // 16 error, 48 warning, 64 information; other: no picture

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int notification) override;
};

}  // namespace widgets
