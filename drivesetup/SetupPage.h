#pragma once
// The frame that every drive setup page shares: a cyclic read group and a refresh timer while the
// page is visible, edit mode from the first change once a refresh has completed (the sheet locked,
// Write and Cancel shown), the write that stops at the first failure and stays in edit mode, and
// Cancel, which shows the drive's values again.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "device/drivesetup/DriveSetup.h"
#include "model/ParamDw.h"
#include "ui/PropertySheet.h"

class CTesk;
class CXmlNode;
class QGridLayout;
class QGroupBox;

namespace drivesetup {

using ui::LPARAM;
using ui::LRESULT;
using ui::UINT;
using ui::WPARAM;

class CPS_DriveSetup;

class CSetupPage : public ui::PropertyPage {
    Q_OBJECT
public:
    static constexpr uintptr_t kRefreshTimer = 1235;
    // The id the group keeps when none exists.
    static constexpr int kNoGroup = -1;

    explicit CSetupPage(device::SetupPage kind);
    device::SetupPage Kind() const { return m_kind; }

    CPS_DriveSetup* m_pSheet = nullptr;
    CTesk* m_pDevice = nullptr;

    // The sheet's Write and Cancel for this page.
    virtual void Write() {}
    virtual void Cancel() { SetEditMode(false); }
    virtual bool SetEditMode(bool editing);
    // A page inside this page (the Digital I/O page's dialogs) that takes Write, Cancel and Help.
    virtual bool IoSettingsVisible() const { return false; }

    bool IsEditing() const { return !m_bNotEditing; }
    bool IsReady() const { return m_bReady; }
    int GroupId() const { return m_nGroup; }
    bool TimerRunning() const { return m_nTimer != 0; }
    // One refresh tick now (tests and the pages' first shows).
    void RunRefresh() { OnTimer(kRefreshTimer); }

    // The sheet's lock of tabs and buttons, for the page's tab.
    void LockSheet(bool lock);
    // A dialog inside a page locks its page's inner tabs too.
    virtual void LockInner(bool lock) { (void)lock; }

protected:
    bool OnInitDialog() override;
    void OnShowWindow(bool show) override;
    void OnTimer(uintptr_t timerId) override;
    void OnDestroy() override;
    bool OnCommand(int id, int notification) override;
    void OnOK() override {}
    void OnCancel() override {}

    // What a page adds to the frame.
    virtual void InitPage() {}
    virtual std::vector<std::string> MonitoredCells() { return {}; }
    // The read-set cell a monitored name fills.
    virtual CParamDw* MonitorTarget(const std::string& name);
    virtual uint32_t GroupRateMs() const { return 639; }
    virtual uint32_t TimerPeriodMs() const { return 400; }
    // After the monitor started on a show (first: the page's first show).
    virtual void OnShown(bool first) { (void)first; }
    // The body of a refresh tick; the focused control is m_focus.
    virtual void Refresh() {}
    // A control's notification while the page is up; true when the page handled it.
    virtual bool OnControl(int id, int notification) {
        (void)id;
        (void)notification;
        return false;
    }
    // Notifications that put the page in edit mode.
    virtual bool IsEditNotification(int id, int notification) const;

    virtual void StartMonitor();
    virtual void StopMonitor();
    void StartTimer();
    // The edit notification: ignored until a refresh completed; else edit mode once.
    void OnEditChange();
    bool Hosted() const;

    // ---- the cells
    CParamDw& ReadCell(const std::string& name);
    CParamDw& EditCell(const std::string& name);
    // Reads the cells once through the one-shot group into the read set: status 0 read, 1 not in
    // the dictionary, 2 failed.
    void ReadOnce(const std::vector<std::string>& names,
                  const std::function<CParamDw*(const std::string&)>& target = {});

    // ---- showing
    // An edit field from a read-set cell: 0 the text (copied into the edit set), 1 "nonexistent"
    // and disabled, 2 "read error", 3 unchanged. Skipped when focused.
    void ShowField(int id, const std::string& cell, const std::function<std::string(uint32_t)>& format);
    // A list of coded values: the title of the value selected (pseudo-items removed), else the
    // page's read states; `missingState` for a value the list lacks.
    void ShowList(int id, const std::string& cell, const std::map<std::string, std::string>& titles,
                  int missingState = 3, int stateForMissing = 2, int stateForError = 1, int stateForNotRead = 3,
                  const char* fallback = "");
    // Selects the exact title; false (state 3 shown) when the list lacks it.
    bool SelectTitle(int id, const std::string& title);
    void SetComboState(int id, int state);
    // Fills a list from titles and value texts (item data the value) and the map value -> title.
    void FillList(int id, const std::vector<std::string>& titles, const std::vector<std::string>& values,
                  std::map<std::string, std::string>* map);
    int SelectedData(int id, int fallback = 0) const;

    // ---- writing
    // The fields' texts must be numbers: else "Invalid number '%s'" (caption "Write"), the focus on
    // the field, false.
    bool CheckNumbers(std::initializer_list<int> ids);
    bool ParseField(int id, double* value) const;
    // The range check on leaving a field: message and the field set to the bound.
    void RangeCheck(int id, double value, double minimum, double maximum, const char* title, const std::string& minText,
                    const std::string& maxText, const char* lessFormat = "%s less than %d;",
                    const char* greaterFormat = "%s greater than %d;");
    void ShowPageError(const std::string& text);
    void MessageBox(const std::string& text, const char* caption, unsigned flags);
    // After a value reached the drive.
    void MarkWritten();
    // The host configuration: the working copy made from the page configuration, filled (false: an
    // entry could not be written, 2 without a message), sent (1: refused, message shown), 0 sent.
    int SendHostConfig(const std::function<bool(CXmlNode& working)>& fill);
    // The configuration sent becomes the one of record.
    void AdoptHostConfig();

    // ---- building
    QWidget* Control(ui::ItemKind kind, int id, const char* text = "", unsigned style = 0);
    // A group box with a grid; rows of (label, control, unit).
    QGroupBox* Group(int id, const char* title, QGridLayout** grid);
    void Row(QGridLayout* grid, int row, int labelId, const char* label, QWidget* control, int unitId = 0,
             const char* unit = "");

    int m_nTimer = 0;
    int m_nGroup = kNoGroup;
    bool m_bNotEditing = true;
    bool m_bReady = false;
    bool m_bDropFocus = true;
    bool m_bFirstShow = true;
    int m_nSkipTicks = 0;
    int m_focus = 0;

private:
    device::SetupPage m_kind;
};

// A tab whose page comes with a later step: it says so.
class CLaterPage : public CSetupPage {
    Q_OBJECT
public:
    explicit CLaterPage(device::SetupPage kind);

protected:
    void InitPage() override;
};

}  // namespace drivesetup
