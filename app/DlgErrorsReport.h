#pragma once
// `CdlgErrorsReport` "Write errors report": the error lines of a parameters-file export or download.
#include <string>
#include <vector>

#include "ui/Dialog.h"

namespace app {

class CdlgErrorsReport : public ui::Dialog {
    Q_OBJECT
public:
    static constexpr int IDD = 914;
    enum : int { IDC_REPORT = 1935 };

    explicit CdlgErrorsReport(QWidget* parent = nullptr);

    std::string m_strCaption;
    const std::vector<std::string>* m_pLines = nullptr;

protected:
    void OnShowWindow(bool show) override;
};

}  // namespace app
