#pragma once
// The Graph page: caption, grid, axes, colours, frame style, track mode, scroll bar and logarithms.
#include <functional>

#include "scope/ScopeCtrlPage.h"

class CScopeCtrlPpg : public CScopeCtrlPage {
    Q_OBJECT
public:
    CScopeCtrlPpg(CScopeCtrl& ctrl, QWidget* parent = nullptr);

    void LoadFromControl();
    void OnShowAxes();
    void OnShowScrollBar();
    void OnColorCloseUp();
    // F1 on the page: the shell sets what shows the help contents.
    static std::function<void()>& HelpHook();

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int notification) override;
    ui::LRESULT OnMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override;
    void keyPressEvent(QKeyEvent* event) override;
};
