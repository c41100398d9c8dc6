#pragma once
// "Options": the general choices (or the reduced choices of supplies, programmable units and voltage
// regulators), the user units and, on the TCP bridge, the bridge page. A page in edit mode locks the
// tabs and "Close" until its Write or Cancel.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/Dialog.h"

class CTesk;
namespace ui {
class TabControl;
}

namespace app {

class CdlgOptions;

// A page of the options dialog, a child window under the tab control.
class COptionsPage : public ui::Dialog {
    Q_OBJECT
public:
    static constexpr int IDC_WRITE = 1463, IDC_CANCEL_EDIT = 1165;
    COptionsPage(CdlgOptions& owner, CTesk& device);
    void EnterEditMode();
    void LeaveEditMode();
    bool InEditMode() const { return m_editMode; }
    // Moves the fields into the controls.
    virtual void Fill() = 0;

protected:
    bool OnCommand(int id, int notification) override;
    void OnOK() override {}
    void OnCancel() override {}
    // Moves the controls into the fields; false keeps the page in edit mode.
    virtual bool Store() = 0;

    CdlgOptions& m_owner;
    CTesk& m_device;
    bool m_editMode = false;
};

class CdlgGeneralChoices : public COptionsPage {
    Q_OBJECT
public:
    static constexpr int IDD = 576, IDD_REDUCED = 1073;
    enum : int { IDC_COMPILER_GROUP = 1467, IDC_WATCH_GROUP = 1188, IDC_SAFETY_GROUP = 1470, IDC_SAFETY_LABEL = 1469 };
    // `reduced`: template 1073 (no program or safety controls).
    CdlgGeneralChoices(CdlgOptions& owner, CTesk& device, bool reduced);
    void Fill() override;
    bool Reduced() const { return m_reduced; }

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int notification) override;
    bool Store() override;

private:
    bool m_reduced;
};

class CdlgCustomUnits : public COptionsPage {
    Q_OBJECT
public:
    static constexpr int IDD = 965;
    static constexpr int IDC_POSITION = 595, IDC_VELOCITY = 601, IDC_ACCELERATION = 600, IDC_TORQUE = 599;
    static constexpr int IDC_NAME0 = 1895, IDC_MULTIPLIER0 = 519, IDC_DECIMALS0 = 523, IDC_DRIVE_UNIT0 = 1891;
    CdlgCustomUnits(CdlgOptions& owner, CTesk& device);
    void Fill() override;
    // The combo of a quantity (kQuantityPosition...).
    static int ComboOf(int quantity);

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int notification) override;
    bool Store() override;

private:
    void EnableRows();
    bool m_bFilling = false;
    bool m_bClean = true;
};

class CDlgBridgeOptions : public COptionsPage {
    Q_OBJECT
public:
    static constexpr int IDD = 1452, IDC_FOE = 1276, IDC_SDO = 1277;
    CDlgBridgeOptions(CdlgOptions& owner, CTesk& device);
    void Fill() override;
    bool m_bUseFoE = false;

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int notification) override;
    void OnShowWindow(bool show) override;
    bool Store() override { return true; }
};

class CdlgOptions : public ui::Dialog {
    Q_OBJECT
public:
    static constexpr int IDD = 966, IDC_TAB = 1180, IDC_HELP_BUTTON = 1672;
    explicit CdlgOptions(CTesk& device, QWidget* parent = nullptr);
    ~CdlgOptions() override;

    // Edit mode of a page: the tabs and "Close" are locked.
    void SetLocked(bool locked);
    ui::TabControl* Tabs() const { return m_tabs; }
    std::vector<std::string> TabTexts() const;
    // Selects a tab as the user would; false when the tab control refused it.
    bool SelectTab(int index);
    CdlgGeneralChoices* GeneralPage() const { return m_general.get(); }
    CdlgGeneralChoices* ReducedPage() const { return m_reduced.get(); }
    CdlgCustomUnits* UnitsPage() const { return m_units.get(); }
    CDlgBridgeOptions* BridgePage() const { return m_bridge.get(); }
    // True while the scope window is open and visible (the units page then refuses to write).
    std::function<bool()> scopeVisible;

protected:
    bool OnInitDialog() override;
    ui::LRESULT OnNotify(ui::NotifyHeader& header, bool& handled) override;
    bool OnCommand(int id, int notification) override;
    // F1 opens what "Help" opens.
    bool OnHelpInfo() override;
    void OnDestroy() override;

private:
    void ShowSelectedPage();
    CTesk& m_device;
    ui::TabControl* m_tabs = nullptr;
    std::unique_ptr<CdlgGeneralChoices> m_general, m_reduced;
    std::unique_ptr<CdlgCustomUnits> m_units;
    std::unique_ptr<CDlgBridgeOptions> m_bridge;
    bool m_locked = false;
};

}  // namespace app
