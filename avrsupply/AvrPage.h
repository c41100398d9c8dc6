#pragma once
// What the pages of a setup window share: the window's edit-mode calls, and a page that runs the
// refresh protocol of `CAvrPageCycle` on its own timer.
#include <QTimer>
#include <memory>

#include "device/avrsupply/AvrPageCycle.h"
#include "ui/Dialog.h"

class CTesk;

namespace avrsupply {

// The setup window as its pages see it.
class IAvrSetupWindow {
public:
    virtual ~IAvrSetupWindow() = default;
    // Locks the other tabs and the window's buttons; Write is shown when asked.
    virtual void EnterEditMode(bool showWrite) = 0;
    virtual void LeaveEditMode() = 0;
    // Parameters were written: closing the window asks to keep them in permanent memory.
    virtual void SetModified() = 0;
    virtual bool Modified() const = 0;
};

// "ShowMessage": the caption of the pages' messages.
inline constexpr const char* kPageMessageCaption = "ShowMessage";

class CAvrPage : public ui::Dialog {
    Q_OBJECT
public:
    CAvrPage(IAvrSetupWindow* window, CTesk* device, platform::Clock& clock, bool pausable, QWidget* parent = nullptr,
             CAvrPageCycle::Periods periods = {});
    ~CAvrPage() override;

    // The window's Write on this page's tab; the default writes nothing.
    virtual void WriteValues() {}
    // The window's Cancel: the device values come back at the next step.
    void CancelEdit() { m_cycle->Cancel(); }
    void ClearEditMode() { m_cycle->SetEditMode(false); }
    bool InEditMode() const { return m_cycle->EditMode(); }
    CAvrPageCycle& Cycle() { return *m_cycle; }
    // Starts the cyclic group and the steps (the first show reads once first).
    void StartPolling();
    // Stops the cyclic group and the steps.
    void StopPolling();

protected:
    // The protocol's steps of this page.
    virtual void ReadOnce() = 0;
    virtual int StartGroup(uint32_t periodMs) = 0;
    virtual void StopGroup(int group) = 0;
    virtual void RefreshStep() = 0;
    // The first commit of an edit: edit mode and the window's lock.
    void BeginEdit(bool showWrite = true);
    // After a write: skipped steps and the window's buttons back.
    void EndWrite(int skipped = CAvrPageCycle::kStepsSkippedAfterWrite);
    // One message per refused or failed item, as the pages word them.
    void ShowPageMessage(const std::string& text);
    void ReportWriteError(int code, uint32_t raw, const std::string& cell);

    void OnShowWindow(bool show) override;
    void OnDestroy() override;
    // Enter and Escape belong to the window's own controls: in a page they end nothing.
    void OnOK() override {}
    void OnCancel() override {}
    void keyPressEvent(QKeyEvent* event) override;

    IAvrSetupWindow* m_window;
    CTesk* m_tesk;

private:
    void ArmTimer();
    std::unique_ptr<CAvrPageCycle> m_cycle;
    QTimer m_timer;
};

}  // namespace avrsupply
