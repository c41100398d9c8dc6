#pragma once
// "New user motor" (dialog 920): asks for the title of a new user motor.
#include <functional>
#include <string>

#include "ui/Dialog.h"

namespace tuning {

class CdlgNewUserMotor : public ui::Dialog {
    Q_OBJECT
public:
    enum : int { IDD = 920, IDC_TITLE = 517 };

    explicit CdlgNewUserMotor(QWidget* parent = nullptr);

    // The text shown at the start, and the title accepted by OK.
    std::string m_title;
    std::string m_accepted;

protected:
    bool OnInitDialog() override;
    void OnOK() override;
};

// Asks for a title until it is one the list does not hold (`exists`, letter case ignored by the
// caller); empty when the user cancelled.
std::string AskNewUserMotorTitle(QWidget* parent, const std::function<bool(const std::string&)>& exists);

}  // namespace tuning
