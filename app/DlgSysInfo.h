#pragma once
// `CDlgSysInfo` "System information": the connected device's components as a tree under the system
// text, copied to the clipboard as text (or as XML in debug mode).
#include <string>

#include "widgets/DlgItemResizer.h"
#include "ui/Dialog.h"

class CDeviceIdentity;
class QTreeWidget;

namespace app {

class CDlgSysInfo : public ui::Dialog {
    Q_OBJECT
public:
    static constexpr int IDD = 172;
    enum : int { IDC_TREE = 502, IDC_COPY = 1174 };
    static constexpr ui::UINT WM_LOAD_COMPONENTS = ui::WM_USER + 2;

    CDlgSysInfo(CDeviceIdentity& identity, std::string systemText, bool debugMode, QWidget* parent = nullptr);

    QTreeWidget* Tree() const;
    // The text "Copy" puts on the clipboard.
    std::string ClipboardText() const;

protected:
    bool OnInitDialog() override;
    void OnShowWindow(bool show) override;
    void OnSize(int width, int height) override;
    bool OnCommand(int id, int notification) override;
    ui::LRESULT OnMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override;

private:
    void Fill();

    CDeviceIdentity& identity_;
    std::string systemText_;
    bool debug_;
    widgets::CDlgItemResizer resizer_;
};

}  // namespace app
