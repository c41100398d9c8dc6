#pragma once
// The cursors dialog inside the Channels page: reads out and sets the measuring cursors X1, X2, Y1
// and Y2 of the plot (cursor 0 is the trigger level) and chooses the plot's mouse tool.
#include "scope/ScopeCtrlPage.h"

class CTesk;

class CdlgOscCursors : public CScopeCtrlPage {
    Q_OBJECT
public:
    enum : int {
        kX1 = 521,
        kX2 = 522,
        kTrackMode = 523,
        kX1Value = 539,
        kX2Value = 540,
        kXDiff = 541,
        kY1Value = 557,
        kY2Value = 558,
        kYDiff = 559,
        kYReference = 560,
        kUnit1 = 561,
        kUnit2 = 562,
        kUnitDiff = 563,
        kWriteCursors = 564,
        kY1 = 1401,
        kY2 = 1402
    };
    // The readout message the Channels page posts after a left-button release on the plot.
    static constexpr ui::UINT kCursorMovedMessage = platform::WM_USER + 0x18;  // 0x418

    CdlgOscCursors(CTesk& device, CScopeCtrl& ctrl, QWidget* parent = nullptr);
    void UpdateReadout();
    void FillYReference();
    void UpdateUnitLabels();
    void OnSelectTrackMode();
    void OnWriteCursors();
    // The dialog's end: boxes cleared, cursors 1-4 hidden.
    void CloseCursors();

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int notification) override;
    ui::LRESULT OnMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override;

private:
    void OnShowCursor(int box);
    void OnSelectYReference();
    void EnableYReference(bool enable);
    void MakeCurrent(int index);
    CGraphCursor* Cursor(int index);
    CTesk& m_device;
    int m_yDecimals = 0;
};
