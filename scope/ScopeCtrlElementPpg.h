#pragma once
// The Elements page: the trace elements, their line, symbols, colours, mode, width, offset and scale.
#include "scope/ScopeCtrlPage.h"

class CScopeCtrlElementPpg : public CScopeCtrlPage {
    Q_OBJECT
public:
    CScopeCtrlElementPpg(CScopeCtrl& ctrl, QWidget* parent = nullptr);
    void LoadElement();

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int notification) override;
    ui::LRESULT OnNotify(ui::NotifyHeader& header, bool& handled) override;
    ui::LRESULT OnMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override;

private:
    void SelectFromCombo();
    void SetWidth(int width);
    void Rebuilt();

    bool m_initialised = false;
};
