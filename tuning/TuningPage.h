#pragma once
// The frame of the system-manager tuning pages of the oscilloscope sheet: the page's cells read once
// and then cyclically, the refresh timer, the drive information, state and position fields, edit
// mode, the sheet's lock, the motion question, End and Disable, and the end of a procedure seen on
// the timer. A page maps controls; the procedures are device/tuning/TuningProcedures.h.
#include <QPointer>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device/tuning/TuningProcedures.h"
#include "model/ParamDw.h"
#include "ui/Dialog.h"
#include "widgets/SheetHost.h"

class CTesk;
class QGridLayout;

class CTuningPage : public ui::Dialog, public ISheetPage {
    Q_OBJECT
public:
    enum : int { kPosition = 663, kPositionUnit = 1026, kState = 1424, kInformation = 506 };
    static constexpr uintptr_t kRefreshTimer = 1235;
    static constexpr uint32_t kRefreshMs = 377, kGroupMs = 751;
    // How long the close waits for a running procedure's safe end, the event loop running.
    static constexpr int kCloseWaitMs = 30000;

    CTuningPage(CTesk& device, ISheetHost& host, const char* title, QWidget* parent = nullptr);
    ~CTuningPage() override;

    bool OnSheetWrite() override { return false; }
    void OnSheetCancel() override;
    std::string HelpTopic() const override { return {}; }
    void OnSheetClose() override;

    bool EditMode() const { return m_editMode; }
    CTuningProcedure* Procedure() const { return m_procedure.get(); }
    // One refresh as the timer does it (tests, first show).
    void Tick() { OnTimer(kRefreshTimer); }

protected:
    void OnShowWindow(bool show) override;
    void OnTimer(uintptr_t timerId) override;

    // The page's cells: read once at the first show, then cyclically while it is shown.
    void AddCell(const std::string& name);
    CParamDw* Cell(const std::string& name);
    bool Valid(const std::string& name);
    bool HasCell(const std::string& name) const;
    // A description list into a combo, the values as item data; the value's index, -1 when absent.
    void FillCombo(int id, const char* list, std::vector<bool>* flags = nullptr, const char* flagAttribute = nullptr);
    void SelectValue(int id, uint32_t value);
    uint32_t SelectedValue(int id) const;
    // A field written only when its text differs (and, when `guarded`, not while it has the focus).
    void SetField(int id, const std::string& text, bool guarded = true);
    // Rows of label, control and unit in a grid.
    QWidget* AddRow(QGridLayout* grid, int row, const char* label, ui::ItemKind kind, int id, int unitId = 0,
                    const char* unit = "");
    QGridLayout* AddStatusFields(QGridLayout* grid, int row);

    // The motion question: true only for Yes.
    bool AskMotion(const std::string& question);
    void EnterEdit(bool lockSheet);
    void LeaveEdit();
    // Start a procedure: the sheet locked on this page; false with a message when it cannot start.
    bool StartProcedure(std::unique_ptr<CTuningProcedure> procedure);
    void OnEnd();
    void OnDisable();

    // What the pages add.
    virtual void Refresh() = 0;
    virtual void EnableOptions(bool enable) { (void)enable; }
    virtual void ProcedureEnded(const std::string& text);
    std::string Title() const { return m_title; }

    CTesk& m_device;
    ISheetHost& m_host;
    // The system manager's command watch while the page is shown (its pages only).
    bool m_commandWatch = true;
    bool m_refreshing = false;
    // The unit labels follow every fifth tick, the first tick included: a page never opens without them.
    int m_tick = 4;

private:
    void ReadOnce();
    void StartMonitor();
    void StopMonitor();
    void RefreshStatusFields();

    std::string m_title;
    std::map<std::string, std::unique_ptr<CParamDw>> m_cells;
    std::vector<std::string> m_order;
    int m_group = -1;
    bool m_firstShow = true, m_editMode = false, m_watching = false;
    std::unique_ptr<CTuningProcedure> m_procedure;
    std::atomic<bool> m_consent{false};
};
