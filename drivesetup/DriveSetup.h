#pragma once
// The drive setup sheet: a modeless sheet of the pages the connected drive has, with its own row of
// buttons. A page that the user edits shows Write and Cancel and locks the rest of the sheet until
// the edit is written or cancelled; the sheet hands Write, Cancel and Help to the visible page.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/drivesetup/DriveSetup.h"
#include "device/drivesetup/DriveSetupCells.h"
#include "model/ParamDw.h"
#include "ui/PropertySheet.h"
#include "widgets/SheetHost.h"
#include "widgets/TabCtrlWithDisable.h"

class CTesk;
class QPushButton;

namespace drivesetup {

using ui::LPARAM;
using ui::LRESULT;
using ui::UINT;
using ui::WPARAM;

class CSetupPage;
class CPP_Digital_IO;

// What the sheet asks of the windows around it.
struct DriveSetupHooks {
    platform::WindowHandle panel;                      // the status panel, told when the sheet closes
    std::function<void(const std::string&)> openHelp;  // opens a help topic
    std::function<void()> showErrors;                  // shows the frame's error window when it exists
    // The frame's oscilloscope sheet: shown or hidden, on a page mode, with its tuning pages.
    std::function<void(bool show, int pageMode, bool tuning)> showOscilloscope;
};

// The sheet is also the host of pages that other folders make (see drivesetup/HostedPage.h).
class CPS_DriveSetup : public ui::PropertySheet, public ISheetHost {
    Q_OBJECT
public:
    static constexpr int kWrite = 1009, kCancel = 1023, kClose = 1025, kSaveAll = 1026, kShowErrors = 1564;
    static constexpr int kHelp = 1673;
    // To the status panel when the sheet closes: wParam 1 when a page wrote parameters.
    static constexpr UINT WM_SETUP_CLOSED = platform::WM_USER + 0x28;
    static constexpr UINT WM_COMMAND = 0x0111;
    static constexpr int kMinWidth = 817, kMinTabWidth = 800;

    CPS_DriveSetup(CTesk* device, DriveSetupHooks hooks, QWidget* parent = nullptr);
    ~CPS_DriveSetup() override;

    void UpdateTitle();
    // -1 frees Close, Save all parameters and every tab; else disables both and keeps only that tab.
    void LockTabs(int activeTab);
    void OnWrite();
    void OnCancelEdit();
    void OnHelp();
    // WM_CLOSE: a saved mode of operation is put back; the sheet closes only while Close is enabled.
    void OnClose();

    const std::vector<device::SetupPage>& PageSet() const { return m_pageSet; }
    // The page object of a kind (null when the device has none).
    CSetupPage* Page(device::SetupPage page) const;
    // The visible page of the sheet, the first in the sheet's order.
    CSetupPage* VisiblePage() const;
    CTesk* Device() const { return m_pDevice; }
    device::CSetupCells& Cells() { return m_cells; }
    bool IsDestroyed() const { return m_destroyed; }

    bool m_bParamsWritten = false;
    // The motor turns counter-clockwise (the motor page's catalogue motor says so).
    bool m_bCcwRotation = false;
    widgets::CDisableTab m_tabCtrl;
    // The analog-input cells that the second analog input and the control mode pages share.
    CParamDw AI0VSettings, AI0VPolarity, AI0RSettings, AI0RPolarity, AI0TMaxValue, AI0WMaxValue;
    CParamDw* SheetCell(const std::string& name);

    // The host of the hosted pages.
    void ShowWrite(bool show) override;
    void ShowCancel(bool show) override;
    void SetWriteCaption(const std::string& caption) override;
    void LockSheet(bool lock) override;
    bool SheetLocked() const override { return m_sheetLocked; }
    void SetParametersModified(bool modified) override { m_bParamsWritten = modified; }
    bool ParametersModified() const override { return m_bParamsWritten; }
    int ActivePageIndex() const override { return GetActiveIndex(); }
    // The sheet has no oscilloscope: acquisitions are refused.
    ITuningScope& TuningScope() override;
    bool IsDriveSetup() const override { return true; }
    bool ShowOscilloscope(bool show, int pageMode, bool tuning) override;

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int notification) override;
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnShowWindow(bool show) override;
    void OnDestroy() override;
    void OnOK() override {}
    void OnCancel() override {}
    void HandleEnter() override {}
    void HandleEscape() override { OnClose(); }
    void HandleClose() override { OnClose(); }
    bool OnHelpInfo() override {
        OnHelp();
        return true;
    }

private:
    void AddPages();

    CTesk* m_pDevice;
    DriveSetupHooks m_hooks;
    device::CSetupCells m_cells;
    std::vector<device::SetupPage> m_pageSet;
    std::vector<std::unique_ptr<CSetupPage>> m_pages;  // in the sheet's order
    bool m_destroyed = false;
    bool m_sized = false;
    bool m_sheetLocked = false;
    std::unique_ptr<ITuningScope> m_noScope;
};

// The one sheet of the program: shown when its window exists, else made anew (a stale one deleted)
// with the panel as parent.
CPS_DriveSetup* OpenDriveSetup(CTesk* device, QWidget* panel, DriveSetupHooks hooks);
// The sheet as it stands (null when none, also after its window closed).
CPS_DriveSetup* DriveSetupSheet();
// Deletes the sheet (the frame closes all windows, or a new connection starts).
void DeleteDriveSetup();

}  // namespace drivesetup
