#pragma once
// Two small dialogs of the oscilloscope: "Oscilloscope options" (autoscale setting and the channels'
// scale anchor) and the description of a saved or loaded file.
#include <functional>
#include <string>

#include "ui/Dialog.h"

class CTesk;
class CScopeCtrl;

class CdlgOscDisplayOptions : public ui::Dialog {
    Q_OBJECT
public:
    enum : int { kOnMedium = 721, kOnZero = 722, kOffsetFixed = 723, kCommonZero = 726, kAbsoluteZero = 727 };
    CdlgOscDisplayOptions(CTesk& device, CScopeCtrl& ctrl, QWidget* parent = nullptr);
    // Commands the dialog does not handle go to its owner (the anchor radios act at once there).
    std::function<bool(int id, int notification)> unhandledCommand;

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int notification) override;
    void OnOK() override;

private:
    CTesk& m_device;
    CScopeCtrl& m_ctrl;
};

class CdlgOscSaveInfo : public ui::Dialog {
    Q_OBJECT
public:
    enum : int { kDescription = 1712, kOk = 1714, kHint = 1715 };
    CdlgOscSaveInfo(const std::string& caption, std::string& description, QWidget* parent = nullptr);

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int notification) override;

private:
    std::string m_caption;
    std::string& m_description;
};
