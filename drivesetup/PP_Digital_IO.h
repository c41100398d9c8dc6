#pragma once
// "Digital I/O": a frame around two inner tabs, "I/O settings" and "Functions settings", each with its
// dialog; the sheet's Write and Cancel go to the visible one.
#include <memory>

#include "drivesetup/DlgFunctionSettings.h"
#include "drivesetup/DlgIoSettings.h"
#include "drivesetup/SetupPage.h"
#include "widgets/TabCtrlWithDisable.h"

class QStackedWidget;

namespace drivesetup {

class CPP_Digital_IO : public CSetupPage {
    Q_OBJECT
public:
    static constexpr int kInnerTabs = 1180;

    CPP_Digital_IO();
    ~CPP_Digital_IO() override;
    void Write() override;
    void Cancel() override;
    bool IoSettingsVisible() const override;
    void ShowInnerTab(int tab);

    widgets::CDisableTab m_tabIo;
    CdlgIoSettings m_dlgIoSettings{&m_tabIo};
    CdlgFunctionSettings m_dlgFunctionSettings{&m_tabIo};

protected:
    void InitPage() override;
    void StartMonitor() override {}
    void StopMonitor() override {}
    void OnDestroy() override;
    LRESULT OnNotify(ui::NotifyHeader& header, bool& handled) override;

private:
    QStackedWidget* m_stack = nullptr;
};

}  // namespace drivesetup
