#pragma once
// `CDlgOp`: the modeless processing window with a progress bar and Abort, kept on screen while a
// long operation runs. Driven directly (progress range, position, status text) or by WM_USER + 9
// from a worker: lParam 0 shows the stored status text and the position wParam, lParam 1 closes.
#include <string>

#include "ui/Dialog.h"

namespace widgets {

class CDlgOp : public ui::Dialog {
    Q_OBJECT
public:
    static constexpr int IDD = 996;
    static constexpr ui::UINT WM_OP_PROGRESS = ui::WM_USER + 9;
    enum : int { IDC_PROGRESS = 1716, IDC_STATUS = 1717 };

    explicit CDlgOp(const std::string& title, QWidget* parent = nullptr);

    // Creates the window (modeless) and shows it.
    void CreateAndShow();
    void SetStatusText(const std::string& text) { m_strStatus = text; }
    const std::string& StatusText() const { return m_strStatus; }

    std::string m_strStatus = "Processing...";
    std::string m_strTitle;

protected:
    bool OnInitDialog() override;
    ui::LRESULT OnMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override;
    void OnCancel() override;
};

}  // namespace widgets
