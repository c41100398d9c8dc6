#pragma once
// "Functions settings" of the Digital I/O page: which retentive alarms disable the drive's OK output,
// the auxiliary encoder's direction on the quadrature input and the enable input's disable option.
#include <map>
#include <vector>

#include "drivesetup/SetupPage.h"

namespace widgets {
class CDisableTab;
}
namespace ui {
class CGridCtrl;
}

namespace drivesetup {

class CdlgFunctionSettings : public CSetupPage {
    Q_OBJECT
public:
    enum : int { kGrid = 1492, kForward = 1150, kReverse = 1151, kDisableOption = 595 };
    struct AlarmMaskRow {
        uint32_t mask = 0, value = 0;
    };

    explicit CdlgFunctionSettings(widgets::CDisableTab* innerTabs);
    void Write() override;
    ui::CGridCtrl* Grid() const;
    const std::vector<AlarmMaskRow>& Rows() const { return m_rows; }

protected:
    void InitPage() override;
    std::vector<std::string> MonitoredCells() override;
    uint32_t GroupRateMs() const override { return 997; }
    void OnShown(bool first) override;
    void Refresh() override;
    bool OnControl(int id, int notification) override;
    LRESULT OnNotify(ui::NotifyHeader& header, bool& handled) override;
    void LockInner(bool lock) override;

private:
    void LoadAlarmRows();
    void ShowMaskInGrid(uint32_t value, bool status);

    widgets::CDisableTab* m_innerTabs;
    std::vector<AlarmMaskRow> m_rows;
    std::map<int32_t, int> m_optionIndex;
};

}  // namespace drivesetup
