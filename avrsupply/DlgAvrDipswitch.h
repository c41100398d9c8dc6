#pragma once
// `CDlgAvrDipswitch`: the AVR's eight DIP switches as a picture and, beside it, what up to three switch
// groups of the description mean for the current value. It only displays: its owner feeds the value.
#include <QFont>
#include <QLabel>
#include <string>
#include <vector>

#include "device/avrsupply/DipSwitchLayout.h"
#include "ui/Dialog.h"
#include "widgets/ColorControls.h"
#include "widgets/DipSwitch.h"

class CXmlNode;

namespace avrsupply {

class CDlgAvrDipswitch : public ui::Dialog {
    Q_OBJECT
public:
    static constexpr int IDD = 205;
    static constexpr int IDC_GROUP = 1345, IDC_BAND = 805, IDC_COLUMN = 806, IDC_PICTURE = 1;
    static constexpr ui::COLORREF kValueBack = 0xF2F2F2, kValueText = 0xFF0000;

    explicit CDlgAvrDipswitch(QWidget* parent = nullptr);
    ~CDlgAvrDipswitch() override;

    // Before the dialog is created: the title and the functions of the "DipSwitch" element (none
    // without it).
    void LoadFunctions(const std::string& title, const CXmlNode* dipSwitch);
    // Makes the dialog a child of `parent` and lays it out.
    void CreateChild(QWidget* parent);
    void SetValue(uint32_t value);

    uint32_t Value() const { return m_value; }
    const std::vector<dipswitch::SwitchFunction>& Functions() const { return m_functions; }
    widgets::CDipSwitch& Picture() { return m_picture; }
    // The labels of the shown functions (title, value), in order.
    QLabel* TitleLabel(size_t index) const { return index < m_labels.size() ? m_labels[index].title : nullptr; }
    QLabel* ValueLabel(size_t index) const { return index < m_labels.size() ? m_labels[index].value : nullptr; }
    size_t ShownFunctions() const { return m_labels.size(); }

protected:
    bool OnInitDialog() override;
    void OnDestroy() override;
    void OnOK() override {}
    void OnCancel() override {}

private:
    struct Labels {
        QLabel* title = nullptr;
        widgets::CStaticColor* value = nullptr;
    };
    std::string m_title;
    std::vector<dipswitch::SwitchFunction> m_functions;
    std::vector<Labels> m_labels;
    widgets::CDipSwitch m_picture;
    QFont m_font;
    uint32_t m_value = 0;
    bool m_drawn = false;
};

}  // namespace avrsupply
