/*
 * Declares a sheet that owns its four pages by `unique_ptr`, while the pages hold plain pointers
 * back to it and to the device. Two pages are parameter grids on one base class; the other two own
 * a `CPageTimer`, whose cycle drives their refresh until `StopPolling`. Writing and cancelling go
 * through the sheet, which also holds the modified flag reported to the panel at the end. The free
 * functions at the bottom open, find and close the current sheet.
 */
#pragma once
// `CPS_KolmSetup`: the modeless "Supply Setup" sheet of a power supply, with its pages
// "Parameters" (`CPP_KolmParamsUser`, with the brake test), "Brake circuit" (`CPP_KolmBrake`),
// "Diagnostic" (`CPP_KolmDiagnostic`) and "Advanced" (`CPP_KolmParamsBrask`). Parameter and
// brake writes run inside the supply's `TestEnablingKey` guard.
#include <QPointer>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/avrsupply/AvrPageCycle.h"
#include "device/files/ParamRowSet.h"
#include "platform/Clock.h"
#include "ui/GridCtrl.h"
#include "ui/PropertySheet.h"
#include "widgets/TabCtrlWithDisable.h"

class CTesk;
class QSizeGrip;
class QVBoxLayout;

namespace avrsupply {

class CPS_KolmSetup;

// What the frame hands to the sheet.
struct KolmSetupHooks {
    // An empty `std::function` throws `std::bad_function_call` when called, so a hook the frame
    // left unset has to be tested before use.
    std::function<void(const std::string& topic)> openHelp;
    std::string helpFile = "Grenn.chm";
    // "Show errors": the panel's errors window.
    std::function<void()> showErrors;
};

// A page's refresh protocol on a timer of its own.
class CPageTimer {
public:
    CPageTimer(platform::Clock& clock, CAvrPageCycle::Steps steps, CAvrPageCycle::Periods periods);
    ~CPageTimer();
    void Start();
    void Stop();
    // Hands out the cycle itself, so a caller can take a step at once without waiting for
    // `m_timer`.
    CAvrPageCycle& Cycle() { return m_cycle; }
    // Asks the cycle and not the QTimer, so the answer follows the polling state even between two
    // timer shots.
    bool Running() const { return m_cycle.Polling(); }

private:
    void Arm();
    // Declared before `m_timer` and so destroyed after it: the timer can no longer fire once the
    // cycle goes.
    CAvrPageCycle m_cycle;
    QTimer m_timer;
};

class CKolmPage : public ui::PropertyPage {
    Q_OBJECT
public:
    CKolmPage(CPS_KolmSetup* sheet, CTesk* device, const std::string& title);

protected:
    void ShowPageMessage(const std::string& text);
    void ShowDeviceMessage(const std::string& text);
    // The guard: the supply takes parameter writes while `TestEnablingKey` holds its value.
    bool UnlockSupply();
    // Returns nothing, unlike `UnlockSupply`, so a caller cannot learn here whether the guard was
    // put back.
    void LockSupply();
    // Left empty together with `OnCancel`, so that neither one runs the base class's handling on a
    // page; writing and cancelling belong to the sheet's buttons.
    void OnOK() override {}
    void OnCancel() override {}

    CPS_KolmSetup* m_sheet;
    CTesk* m_tesk;
};

// The two parameter grids.
class CPP_KolmParams : public CKolmPage {
    Q_OBJECT
public:
    static constexpr int IDC_GRID = 1998, IDC_REFRESH = 2001;
    CPP_KolmParams(CPS_KolmSetup* sheet, CTesk* device, const std::string& title, const char* section, bool advanced);
    ~CPP_KolmParams() override;

    void LoadValues();
    virtual void WriteValues();
    void CancelEdit();
    bool Idle() const { return m_idle; }
    ui::CGridCtrl* Grid() const { return m_grid; }
    const std::vector<std::unique_ptr<_ParamDiag>>& Rows() const { return m_rows; }
    const _ParamDiag* FindRow(const std::string& name) const;
    bool RowEditable(const _ParamDiag& row) const;

protected:
    bool OnInitDialog() override;
    void OnShowWindow(bool show) override;
    bool OnCommand(int id, int notification) override;
    ui::LRESULT OnNotify(ui::NotifyHeader& header, bool& handled) override;
    virtual void AddControls(QVBoxLayout& layout);

    // Kept as a pointer without a copy of the text, so the string given to the constructor must
    // outlive the page, as a literal does.
    const char* m_section;
    bool m_advanced;
    bool m_accessGranted = true;
    bool m_idle = true;
    // Null until a grid is assigned. `Grid()` returns it unchecked, so a caller that comes earlier
    // gets null.
    ui::CGridCtrl* m_grid = nullptr;
    // Each row is a separate heap object, so its address holds when the vector grows. Clearing the
    // vector ends the rows and leaves pointers to them dangling.
    std::vector<std::unique_ptr<_ParamDiag>> m_rows;
};

class CPP_KolmParamsUser : public CPP_KolmParams {
    Q_OBJECT
public:
    static constexpr int IDD = 1070;
    static constexpr int IDC_TEST = 1857, IDC_TEST_LABEL = 2006, IDC_TEST_RESULT = 2002;
    static constexpr int kTestWaitMs = 100;
    CPP_KolmParamsUser(CPS_KolmSetup* sheet, CTesk* device);

    void RunBrakeTest();
    void ReadTestResult();
    bool TestAvailable() const { return m_testAvailable; }
    // No flag of its own: a test counts as pending exactly while the timer is active, so stopping
    // the timer also ends the pending state.
    bool TestPending() const { return m_testTimer.isActive(); }

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int notification) override;
    void AddControls(QVBoxLayout& layout) override;

private:
    bool m_testAvailable = false;
    // Look codes up with `find`: `operator[]` would add an empty text for a code that has none.
    std::map<uint16_t, std::string> m_results;
    QTimer m_testTimer;
};

class CPP_KolmParamsBrask : public CPP_KolmParams {
    Q_OBJECT
public:
    static constexpr int IDD = 1072;
    CPP_KolmParamsBrask(CPS_KolmSetup* sheet, CTesk* device);
};

class CPP_KolmBrake : public CKolmPage {
    Q_OBJECT
public:
    static constexpr int IDD = 1074;
    static constexpr int IDC_SELECTOR = 595, IDC_PICTURE = 1905, IDC_ENERGY_LABEL = 2007, IDC_POWER_LABEL = 2008,
                         IDC_RESISTANCE_LABEL = 2009, IDC_ENERGY = 2003, IDC_POWER = 2004, IDC_RESISTANCE = 2005;
    static constexpr int kPictureInternal = 979, kPictureJumper = 980, kPictureExternal = 981;
    // The step is half the group period, rounded down: 997 / 2 gives 498, so two steps (996 ms)
    // fit into one period.
    static constexpr uint32_t kGroupPeriodMs = 997, kStepPeriodMs = 498;

    CPP_KolmBrake(CPS_KolmSetup* sheet, CTesk* device, platform::Clock& clock);
    ~CPP_KolmBrake() override;

    void WriteValues();
    void CancelEdit();
    void StopPolling();
    void Step() { m_timer.Cycle().Step(); }
    bool Editing() const { return m_edit; }
    bool DropDownOpen() const { return m_dropDown; }
    int Picture() const { return m_picture; }
    CAvrPageCycle& Cycle() { return m_timer.Cycle(); }
    // The open list: the refresh leaves the selection alone until it closes.
    void SetDropDownOpen(bool open) { m_dropDown = open; }

protected:
    bool OnInitDialog() override;
    void OnShowWindow(bool show) override;
    bool OnCommand(int id, int notification) override;
    // Polling ends with the window and does not wait for the destructor, because the sheet's
    // `unique_ptr` can keep the page object after its window is gone.
    void OnDestroy() override { StopPolling(); }

private:
    void ReadOnce();
    int StartGroup(uint32_t periodMs);
    void RefreshStep();
    void UpdateView();
    void BeginEdit(bool selectionChanged);
    int SelectedData() const;

    std::string m_selectorCell = "rbrake_sel";
    CParamDw m_selector, m_energyExt, m_powerExt, m_resistanceExt;
    // The internal resistor's values, read once at the first show; unset when that read failed.
    std::optional<uint32_t> m_resistance, m_energy, m_power;
    bool m_edit = false, m_dropDown = false, m_refreshing = false;
    // 0 is none of the three picture constants and stands for no picture chosen yet.
    int m_picture = 0;
    avrcells::CPageGroups m_groups;
    // Declared last, so it is built after the cells, flags and groups and destroyed before them; a
    // step can then not run on members that are already gone.
    CPageTimer m_timer;
};

class CPP_KolmDiagnostic : public CKolmPage {
    Q_OBJECT
public:
    static constexpr int IDD = 1075;
    // Control ids are unique only within a page: 2004 is the grid here but `IDC_POWER` on the
    // brake page, and 2005 is a lamp here but `IDC_RESISTANCE` there. Look a control up through
    // its own page.
    static constexpr int IDC_GRID = 2004, IDC_RESET = 519;
    static constexpr int IDC_BRAKE = 1428, IDC_EXTERNAL_FAN = 1430, IDC_CHARGE_RELAY = 1431, IDC_IO_MISSING = 1432,
                         IDC_INTERNAL_FAN = 2005;
    // The same ratio as on the brake page: 639 / 2 rounded down is 319.
    static constexpr uint32_t kGroupPeriodMs = 639, kStepPeriodMs = 319;
    // These are picture numbers, not control ids, though `kLampGrey` and `IDC_CHARGE_RELAY` are
    // both 1431.
    enum Lamp : int { kLampGrey = 1431, kLampGreen = 281, kLampRed = 282 };

    CPP_KolmDiagnostic(CPS_KolmSetup* sheet, CTesk* device, platform::Clock& clock);
    ~CPP_KolmDiagnostic() override;

    void StopPolling();
    void Step() { m_timer.Cycle().Step(); }
    bool Polling() const { return m_timer.Running(); }
    const std::vector<int>& GroupIds() const;
    // The picture a lamp shows (0 before the first valid word).
    int LampOf(int id) const;
    ui::CGridCtrl* Grid() const { return m_grid; }
    const std::vector<std::unique_ptr<_ParamDiag>>& Rows() const { return m_rows; }

protected:
    bool OnInitDialog() override;
    void OnShowWindow(bool show) override;
    bool OnCommand(int id, int notification) override;
    void OnDestroy() override { StopPolling(); }

private:
    int StartGroups(uint32_t periodMs);
    void StopGroups();
    void RefreshStep();
    // Both arguments are plain ints, so the compiler accepts them swapped; the control id comes
    // first.
    void SetLamp(int id, int picture);

    CParamDw m_inputs, m_outputs;
    std::vector<std::unique_ptr<_ParamDiag>> m_rows;
    ui::CGridCtrl* m_grid = nullptr;
    avrcells::CPageGroups m_lampGroup, m_rowGroups;
    std::vector<int> m_allGroups;
    std::map<int, int> m_lamps;
    CPageTimer m_timer;
};

class CPS_KolmSetup : public ui::PropertySheet {
    Q_OBJECT
public:
    static constexpr int IDC_CANCEL = 1023, IDC_WRITE = 1009, IDC_CLOSE = 1025, IDC_SAVE_ALL = 1026,
                         IDC_SHOW_ERRORS = 1564, IDC_HELP = 1673;
    // The values follow from the position, 0 to 3, so a name put in between shifts those after it.
    enum Tab : int { kParameters, kBrake, kDiagnostic, kAdvanced };
    // Posted to the status panel when the sheet goes: wParam 1 when parameters were written.
    static constexpr platform::UINT WM_SETUP_CLOSED = platform::WM_USER + 0x28;

    CPS_KolmSetup(CTesk* device, KolmSetupHooks hooks, QWidget* panel, platform::Clock& clock);
    ~CPS_KolmSetup() override;

    void EnterEditMode();
    void LeaveEditMode();
    // Only raises the flag, so a later call cannot undo what an earlier write recorded.
    void SetModified() { m_modified = true; }
    bool Modified() const { return m_modified; }
    bool IsDestroyed() const { return m_destroyed; }
    // The topic "Help" opens for the visible page.
    std::string HelpTopic() const;

    // These accessors dereference the `unique_ptr` without a check and are valid only while the
    // page object exists.
    CPP_KolmParamsUser& Parameters() { return *m_params; }
    CPP_KolmBrake& Brake() { return *m_brake; }
    CPP_KolmDiagnostic& Diagnostic() { return *m_diagnostic; }
    CPP_KolmParamsBrask& Advanced() { return *m_advanced; }
    widgets::CDisableTab& Tabs() { return m_tabCtrl; }

protected:
    bool OnInitDialog() override;
    void OnShowWindow(bool show) override;
    bool OnCommand(int id, int notification) override;
    ui::LRESULT OnMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override;
    void OnDestroy() override;

private:
    void OnWrite();
    void OnCancelEdit();
    static bool Visible(QWidget* page);

    CTesk* m_tesk;
    KolmSetupHooks m_hooks;
    // Turns null by itself when the panel is deleted, so test it before posting; a raw pointer
    // would dangle.
    QPointer<QWidget> m_panel;
    widgets::CDisableTab m_tabCtrl;
    // Members go in reverse order, so the pages are destroyed before `m_tabCtrl`, and after the
    // sheet's destructor body has run. A page destructor must not rely on the sheet being whole.
    std::unique_ptr<CPP_KolmParamsUser> m_params;
    std::unique_ptr<CPP_KolmBrake> m_brake;
    std::unique_ptr<CPP_KolmDiagnostic> m_diagnostic;
    std::unique_ptr<CPP_KolmParamsBrask> m_advanced;
    QSizeGrip* m_grip = nullptr;
    bool m_laidOut = false;
    bool m_modified = false;
    bool m_destroyed = false;
};

// The frame's "&Supply setup..." command: shows the sheet while it is alive, else makes a new one.
CPS_KolmSetup* OpenKolmSetup(CTesk& device, QWidget* panel, KolmSetupHooks hooks,
                             platform::Clock& clock = platform::SystemClock());
// The raw pointer carries no ownership and does not turn null when the sheet goes, so fetch it
// again instead of keeping it.
CPS_KolmSetup* CurrentKolmSetup();
void CloseKolmSetup();

}  // namespace avrsupply
