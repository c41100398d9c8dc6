#pragma once
// "Oscilloscope memory": a memory copy of each channel's trace ("Clone track", "Destroy clone") and
// what the channel's pane controls: the channel, its copy or both. Modeless; closing hides it and the
// device object keeps the radios for the next show.
#include "ui/Dialog.h"

class CTesk;
class CPP_OscPanes;

class CdlgOscMemory : public ui::Dialog {
    Q_OBJECT
public:
    // Per channel c (0-3): radios kChannel1 + 3c (Channel, Memory, Both), buttons kClone1 + 2c and
    // kDestroy1 + 2c.
    enum : int { kChannel1 = 699, kClone1 = 711, kDestroy1 = 712 };
    CdlgOscMemory(CTesk& device, CPP_OscPanes& page, QWidget* parent = nullptr);

    void OnClone(int channel);
    void OnDestroyClone(int channel);
    // 0 Channel, 1 Memory, 2 Both.
    void OnLink(int channel, int mode);

protected:
    bool OnCommand(int id, int notification) override;
    void OnShowWindow(bool show) override;
    void OnCancel() override;
    void OnOK() override { OnCancel(); }

private:
    CTesk& m_device;
    CPP_OscPanes& m_page;
};
