#pragma once
// "Tuning": the two response times the regulator computes its loops from, and the device's
// recalculation commands. Its own buttons write; the window's Write is never shown for it.
#include "avrsupply/AvrPage.h"
#include "model/ParamDw.h"

namespace avrsupply {

class CPP_AvrTuning : public CAvrPage {
    Q_OBJECT
public:
    static constexpr int IDC_RATED_LABEL = 1339, IDC_RATED = 1336, IDC_MIN_LABEL = 1340, IDC_MIN = 1331;
    static constexpr int IDC_RECALC_REGULATOR = 1888, IDC_RECALC_LOOP = 1174, IDC_DEFAULTS = 1887;
    static constexpr const char* kRatedCell = "TuningResponseTimeRated";
    static constexpr const char* kMinCell = "TuningResponseTimeMin";
    // WriteResponseTimes refused a text: nothing was written.
    static constexpr int kTextRefused = -1;

    CPP_AvrTuning(IAvrSetupWindow* window, CTesk* device, platform::Clock& clock, QWidget* parent = nullptr);
    ~CPP_AvrTuning() override;

    // Writes both edits in one execution: 0, the failed write's code, or kTextRefused.
    int WriteResponseTimes();
    const CParamDw& RatedCell() const { return m_rated; }

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int notification) override;
    void ReadOnce() override;
    int StartGroup(uint32_t periodMs) override;
    void StopGroup(int group) override;
    void RefreshStep() override;

private:
    void RunCommand(const char* command);
    CParamDw m_rated, m_min;
};

}  // namespace avrsupply
