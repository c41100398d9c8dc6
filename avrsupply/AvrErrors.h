#pragma once
// "Errors": per retentive fault or warning of the description, the three options its setup word packs
// (restore, reaction, dynamic enable), chosen from drop-down cells and written back word by word.
#include <memory>
#include <vector>

#include "avrsupply/AvrPage.h"
#include "device/avrsupply/AvrFaultWord.h"
#include "device/files/ParamRow.h"
#include "device/files/ParamRowSet.h"
#include "ui/GridCtrl.h"

namespace avrsupply {

class CPP_AvrErrors : public CAvrPage {
    Q_OBJECT
public:
    static constexpr int IDC_GRID = 1492;
    // Grid columns: the hidden setup name, title, type, then the options of bits 6-8, 0-2 and 3-5.
    static constexpr int kColumnSetup = 0, kColumnAlarm = 1, kColumnType = 2;
    static constexpr int kFieldColumn[avrfault::kFieldCount] = {4, 5, 3};

    CPP_AvrErrors(IAvrSetupWindow* window, CTesk* device, platform::Clock& clock, QWidget* parent = nullptr);
    ~CPP_AvrErrors() override;

    void WriteValues() override;
    ui::CGridCtrl* Grid() const { return m_grid; }
    const std::vector<std::unique_ptr<_ParamDiag>>& Rows() const { return m_rows; }
    const avrfault::OptionLists& Options() const { return m_options; }

protected:
    bool OnInitDialog() override;
    ui::LRESULT OnNotify(ui::NotifyHeader& header, bool& handled) override;
    void OnSize(int width, int height) override;
    void ReadOnce() override;
    int StartGroup(uint32_t periodMs) override;
    void StopGroup(int group) override;
    void RefreshStep() override;

private:
    void AddFaultRow(const avrfault::FaultRow& fault);
    ui::CGridCtrl* m_grid = nullptr;
    avrfault::OptionLists m_options;
    std::vector<std::unique_ptr<_ParamDiag>> m_rows;
    avrcells::CPageGroups m_groups;
};

}  // namespace avrsupply
