#pragma once
// The Annotations page: texts placed in the plot, their position, colours, orientation and visibility.
#include "scope/ScopeCtrlPage.h"

class CScopeCtrlAnnoPpg : public CScopeCtrlPage {
    Q_OBJECT
public:
    CScopeCtrlAnnoPpg(CScopeCtrl& ctrl, QWidget* parent = nullptr);
    void LoadAnnotation();

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int notification) override;
    ui::LRESULT OnMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override;
};
