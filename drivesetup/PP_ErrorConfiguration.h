/*
 * Keeps the values read from the drive apart from the two masks last drawn in the grid, so that a
 * refresh touches the boxes only after a change. The fault rows are the link between the two:
 * their order is the grid's order, and their masks name the bits.
 */
#pragma once
// "Errors": for each configurable retentive fault, whether its alarm is enabled and whether it is
// erased automatically, and the drive's fault reaction option code.
#include <map>
#include <vector>

#include "device/drivesetup/DriveSetupFaults.h"
#include "drivesetup/SetupPage.h"

namespace ui {
class CGridCtrl;
}

namespace drivesetup {

class CPP_ErrorConfiguration : public CSetupPage {
    Q_OBJECT
public:
    enum : int { kGrid = 1889, kReactionLabel = 1084, kReaction = 595 };
    // Column 0 holds the fault's title.
    enum : int { kColumnEnabled = 1, kColumnAutoErase = 2 };

    CPP_ErrorConfiguration();
    void Write() override;
    void Cancel() override;
    bool SetEditMode(bool editing) override;
    ui::CGridCtrl* Grid() const;
    const std::vector<device::FaultRow>& Rows() const { return m_rows; }

    // The member names equal the cell names that MonitorTarget compares.
    CParamDw DriveAlarmAutoEraseMask, DriveAlarmEnableFaultMask, DriveAlarmFaultReactionOptCode;

protected:
    void InitPage() override;
    std::vector<std::string> MonitoredCells() override;
    CParamDw* MonitorTarget(const std::string& name) override;
    uint32_t GroupRateMs() const override { return 751; }
    // Two ticks take 754 ms, just over one group period of 751.
    uint32_t TimerPeriodMs() const override { return 377; }
    void OnShown(bool first) override;
    void Refresh() override;
    LRESULT OnNotify(ui::NotifyHeader& header, bool& handled) override;
    bool OnControl(int id, int notification) override;

private:
    std::vector<int> Ticks(int column) const;

    std::vector<device::FaultRow> m_rows;
    uint32_t m_shownAutoErase = 0, m_shownEnable = 0;
};

}  // namespace drivesetup
