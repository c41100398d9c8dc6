#pragma once
// The Format page: the tick-label format of each axis, typed or taken from a template.
#include "scope/ScopeCtrlPage.h"

class CScopeCtrlFormatPpg : public CScopeCtrlPage {
    Q_OBJECT
public:
    CScopeCtrlFormatPpg(CScopeCtrl& ctrl, QWidget* parent = nullptr);

    void ShowAxisFormat();
    void FillTemplates();
    void SetAxisTime(int time);

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int notification) override;

private:
    bool BottomAxis() { return GetCurSel(216) != 1; }
    std::string& AxisFormat();
};
