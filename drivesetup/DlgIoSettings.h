#pragma once
// "I/O settings" of the Digital I/O page: the drive's digital inputs and outputs eight to a page,
// each with its function and, with the description's Functions flag, its active level, debounce and
// termination; the debounce time; hosted, how the host updates the digital outputs.
#include <array>
#include <map>
#include <string>
#include <vector>

#include "device/drivesetup/DriveSetupIo.h"
#include "drivesetup/SetupPage.h"

namespace widgets {
class CDisableTab;
}

namespace drivesetup {

class CdlgIoSettings : public CSetupPage {
    Q_OBJECT
public:
    static constexpr size_t kRows = device::kIoRowsPerPage;
    static constexpr std::array<int, kRows> kLabel = {805, 806, 807, 808, 809, 810, 811, 812};
    static constexpr std::array<int, kRows> kFunction = {663, 502, 664, 503, 504, 505, 506, 507};
    static constexpr std::array<int, kRows> kLow = {1630, 1631, 1632, 1633, 1634, 1635, 1636, 1637};
    static constexpr std::array<int, kRows> kHigh = {1650, 1651, 1652, 1653, 1654, 1655, 1656, 1657};
    static constexpr std::array<int, kRows> kDebounce = {532, 516, 518, 519, 520, 521, 522, 523};
    static constexpr std::array<int, kRows> kTermination = {533, 536, 537, 538, 539, 540, 541, 542};
    enum : int {
        kDebounceTime = 517,
        kDebounceSpin = 1043,
        kPageSpin = 1042,
        kPageNumber = 534,
        kPageCount = 535,
        kHostCaption = 737,
        kUpdateOn = 1670,
        kRefreshTime = 524,
        kSyncCounter = 1617,
    };
    // The hardware enable input's only function.
    static constexpr int kEnableCode = 13;
    static constexpr int kEnableAddress = 6;

    explicit CdlgIoSettings(widgets::CDisableTab* innerTabs);
    // 0 when everything was written.
    int WriteSettings();
    int WriteHostConfig();
    // The drive's mode was changed for the write (it is to be put back).
    bool ModeChanged() const { return m_modeChanged; }
    int PageNumber() const { return m_nPage; }
    int PageCountShown() const { return m_nPageCount; }
    const std::vector<Cio_List*>& IoLists() const { return m_ioLists; }
    // Steps the page as the spin does (+1 or -1).
    void StepPage(int delta);
    bool SetEditMode(bool editing) override;

protected:
    void InitPage() override;
    std::vector<std::string> MonitoredCells() override;
    CParamDw* MonitorTarget(const std::string& name) override;
    void StartMonitor() override;
    void StopMonitor() override;
    void OnShown(bool first) override;
    void Refresh() override;
    bool OnControl(int id, int notification) override;
    LRESULT OnNotify(ui::NotifyHeader& header, bool& handled) override;
    void LockInner(bool lock) override;

private:
    void BuildPage();
    void UpdateRowControls(size_t row);
    void CheckImplications(size_t row);
    std::vector<device::IoRow> PageRows() const;
    bool IsEnableRow(size_t index) const;
    int RowOf(const std::array<int, kRows>& ids, int id) const;
    void UpdateHostControls();
    // The cell write of the dialog: 0, else the failure (the last error kept).
    int WriteCell(const char* cell, uint32_t value);
    bool DriveCheck();

    widgets::CDisableTab* m_innerTabs;
    std::vector<Cio_List*> m_ioLists;
    int m_nPage = 1, m_nPageCount = 1;
    size_t m_first = 0, m_last = 0;
    bool m_rowsShown = false;
    CParamDw m_cellTermination;
    std::array<std::map<int32_t, int>, kRows> m_rowItems;
    std::map<std::string, std::string> m_updateOnTitles, m_updateOnNames;
    bool m_modeChanged = false;
    bool m_ioGroupUser = false;
};

}  // namespace drivesetup
