#pragma once
// `CDlgAvrSetup`: the modeless "AVR setup" window of a voltage regulator, with the eight pages on its
// tab control `TeskTabCtrl` and the buttons they share: Write and Cancel of the visible page's edits,
// saving in permanent memory, and on closing the status panel's question whether to save.
#include <QPointer>
#include <memory>

#include "avrsupply/AvrPage.h"
#include "platform/Clock.h"
#include "ui/Dialog.h"
#include "widgets/DlgItemResizer.h"
#include "widgets/TabCtrlWithDisable.h"

class CTesk;

namespace avrsupply {

class CAvrParamPage;
class CPP_AvrFactory;
class CPP_AvrAlternator;
class CPP_AvrControl;
class CPP_AvrVF;
class CPP_AvrRegulator;
class CPP_AvrTuning;
class CPP_AvrErrors;
class CPP_AvrDiagnostic;

class TeskTabCtrl : public widgets::CDisableTab {
    Q_OBJECT
public:
    enum Tab : int { kAvr, kAlternator, kControl, kVF, kRegulator, kTuning, kErrors, kDiagnostic, kTabCount };

    TeskTabCtrl(IAvrSetupWindow* window, CTesk* device, platform::Clock& clock, ui::Dialog* parent);
    ~TeskTabCtrl() override;

    // Creates the pages as children of the window and inserts the tabs.
    void CreatePages();
    // Hides every page, places them over the display area and shows the selected tab's page.
    void ShowCurrentPage();
    // The page of a tab (null outside 0..7).
    CAvrPage* Page(int tab) const;
    CAvrPage* CurrentPage() const { return Page(GetCurSel()); }
    // The window's rectangle that the pages cover.
    QRect PageRect() const;

    CPP_AvrFactory& Factory() const { return *m_factory; }
    CPP_AvrAlternator& Alternator() const { return *m_alternator; }
    CPP_AvrControl& Control() const { return *m_control; }
    CPP_AvrVF& VF() const { return *m_vf; }
    CPP_AvrRegulator& Regulator() const { return *m_regulator; }
    CPP_AvrTuning& Tuning() const { return *m_tuning; }
    CPP_AvrErrors& Errors() const { return *m_errors; }
    CPP_AvrDiagnostic& Diagnostic() const { return *m_diagnostic; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    ui::Dialog* m_parent;
    // Built in this order and destroyed in the reverse one.
    std::unique_ptr<CPP_AvrAlternator> m_alternator;
    std::unique_ptr<CPP_AvrControl> m_control;
    std::unique_ptr<CPP_AvrVF> m_vf;
    std::unique_ptr<CPP_AvrDiagnostic> m_diagnostic;
    std::unique_ptr<CPP_AvrErrors> m_errors;
    std::unique_ptr<CPP_AvrFactory> m_factory;
    std::unique_ptr<CPP_AvrRegulator> m_regulator;
    std::unique_ptr<CPP_AvrTuning> m_tuning;
};

class CDlgAvrSetup : public ui::Dialog, public IAvrSetupWindow {
    Q_OBJECT
public:
    static constexpr int IDD = 198;
    static constexpr int IDC_TAB = 1180, IDC_SAVE_ALL = 1026, IDC_HELP = 1673, IDC_WRITE = 1009, IDC_CANCEL_EDIT = 1023,
                         IDC_CLOSE = 1025;
    // Posted by the status panel when the access level changed.
    static constexpr platform::UINT WM_ACCESS_LEVEL_CHANGED = platform::WM_USER + 0x0B;
    // Posted to the status panel when the window goes: wParam 1 when parameters were written.
    static constexpr platform::UINT WM_SETUP_CLOSED = platform::WM_USER + 0x28;

    // `panel`: the status panel, parent of the window and told of its end.
    CDlgAvrSetup(CTesk* device, ui::Dialog* panel, platform::Clock& clock = platform::SystemClock());
    ~CDlgAvrSetup() override;

    void EnterEditMode(bool showWrite) override;
    void LeaveEditMode() override;
    void SetModified() override { m_modified = true; }
    bool Modified() const override { return m_modified; }

    TeskTabCtrl& Tabs() const { return *m_tab; }
    bool Destroyed() const { return m_destroyed; }

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int notification) override;
    ui::LRESULT OnNotify(ui::NotifyHeader& header, bool& handled) override;
    ui::LRESULT OnMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override;
    void OnSize(int width, int height) override;
    void OnDestroy() override;
    void OnOK() override { Close(); }
    void OnCancel() override { Close(); }
    void paintEvent(QPaintEvent* event) override;

private:
    void OnWrite();
    void OnCancelEdit();
    void Close();

    CTesk* m_tesk;
    QPointer<ui::Dialog> m_panel;
    platform::Clock& m_clock;
    TeskTabCtrl* m_tab = nullptr;
    widgets::CDlgItemResizer m_resizer;
    bool m_modified = false;
    bool m_destroyed = false;
};

// The frame's "AVR setup..." command: shows the window when it is alive, else makes a new one.
CDlgAvrSetup* OpenAvrSetup(CTesk& device, ui::Dialog* panel, platform::Clock& clock = platform::SystemClock());
// The window while it is alive, else null.
CDlgAvrSetup* CurrentAvrSetup();
// Destroys the window (the frame's end of its modeless windows).
void CloseAvrSetup();

}  // namespace avrsupply
