#pragma once
// `CdlgMessageStrong`: a warning in bold type whose Yes stays disabled until the confirmation box is
// ticked, with a details pane. Results: Yes 6, No 8, Ok 4, Esc or the close box IDCANCEL.
#include <QFont>
#include <string>

#include "ui/Dialog.h"

namespace widgets {

class CLabelColor;

class CdlgMessageStrong : public ui::Dialog {
    Q_OBJECT
public:
    static constexpr int IDD = 978;
    enum : int {
        IDC_PICTURE = 778,
        IDC_DETAILS = 1400,
        IDC_YES = 889,
        IDC_OK = 891,
        IDC_NO = 890,
        IDC_DETAILS_OPEN = 1341,
        IDC_CONFIRM = 1594,
        IDC_DETAILS_CLOSE = 1029,
        IDC_MESSAGE = 528,
    };

    CdlgMessageStrong(const std::string& caption, const std::string& message, const std::string& details, int type,
                      QWidget* parent = nullptr);
    ~CdlgMessageStrong() override;
    CLabelColor* MessageLabel() const { return label_; }

protected:
    bool OnInitDialog() override;
    void OnShowWindow(bool show) override;
    bool OnCommand(int id, int notification) override;

private:
    std::string caption_, message_, details_;
    int type_;
    QFont bold_;
    CLabelColor* label_ = nullptr;
};

}  // namespace widgets
