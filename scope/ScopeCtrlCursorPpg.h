#pragma once
// The Cursors page: the cursors, their style, position, linked element, snap mode, colour and line.
#include "scope/ScopeCtrlPage.h"

class CScopeCtrlCursorPpg : public CScopeCtrlPage {
    Q_OBJECT
public:
    CScopeCtrlCursorPpg(CScopeCtrl& ctrl, QWidget* parent = nullptr);
    void LoadCursor();

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int notification) override;
    ui::LRESULT OnMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override;

private:
    void FillElements();
};
