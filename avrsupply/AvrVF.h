#pragma once
// "V/F": the under-frequency rows, the curve their eight point parameters draw and the state of the
// curve's parameter set; after the rows are written, 0 into the state tells the device to take the set.
#include <array>
#include <map>

#include "avrsupply/AvrParamPages.h"
#include "widgets/DlgItemResizer.h"
#include "widgets/VFGraph.h"

namespace avrsupply {

class CPP_AvrVF : public CAvrParamPage {
    Q_OBJECT
public:
    static constexpr int IDD = 202;
    static constexpr int IDC_CURVE_AREA = 1345, IDC_STATE = 1336, IDC_STATE_LABEL = 1001, IDC_VF_GRID = 1328;
    static constexpr int IDC_CURVE = 0xFFFF;
    // The rows that give the curve's points: F0..F3, then V0..V3.
    static constexpr const char* kPointCells[8] = {"UnderFreqF0", "UnderFreqF1", "UnderFreqF2", "UnderFreqF3",
                                                   "UnderFreqV0", "UnderFreqV1", "UnderFreqV2", "UnderFreqV3"};

    CPP_AvrVF(IAvrSetupWindow* window, CTesk* device, platform::Clock& clock, QWidget* parent = nullptr);
    void WriteValues() override;

    widgets::CVFGraph* Curve() const { return m_curve; }
    const std::string& StateCellName() const { return m_stateName; }
    const CParamDw& StateCell() const { return m_state; }

protected:
    bool OnInitDialog() override;
    void BuildPage() override;
    void OnSize(int width, int height) override;
    std::vector<avrcells::CellTarget> ExtraCells() override { return {{m_stateName, &m_state}}; }
    void RefreshStep() override;

private:
    void UpdateCurve();
    std::string m_stateName = "UnderFreqParUpDate";
    std::map<int, std::string> m_stateTexts;
    CParamDw m_state;
    std::array<int, 8> m_points{950, 800, 700, 600, 1000, 900, 800, 500};
    widgets::CVFGraph* m_curve = nullptr;
    widgets::CDlgItemResizer m_resizer;
};

}  // namespace avrsupply
