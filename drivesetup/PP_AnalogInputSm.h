#pragma once
// "Analog input" of the drives with the second analog input model: the live and filtered voltage of
// input 0, its filter and the conversion of the voltage into a reference, with a picture of the
// resulting characteristic; hosted, how the host updates the input.
#include <map>
#include <string>

#include "drivesetup/SetupPage.h"

namespace drivesetup {

class CPP_AnalogInputSm : public CSetupPage {
    Q_OBJECT
public:
    enum : int {
        kGroupBox = 1041,
        kValue = 1166,
        kFilteredValue = 1167,
        kFilterFrequency = 532,
        kFilterType = 599,
        kRefLevel = 1903,
        kZeroZone = 1904,
        kVSettings0 = 1182,
        kVSettings1 = 1183,
        kVPolarity0 = 1184,
        kVPolarity1 = 1185,
        kRSettings0 = 1168,
        kRSettings1 = 1169,
        kRPolarity0 = 1170,
        kRPolarity1 = 1171,
        kSignalPath = 1165,
        kCharacteristic = 1905,
        kUpdateOn = 595,
        kRefreshTime = 523,
        kSyncCounter = 534,
        kUpdateOnLabel = 1606,
        kSyncLabel = 1607,
        kRefreshUnit = 1608,
    };
    static constexpr int kSignalPathPicture = 1907;

    CPP_AnalogInputSm();
    void Write() override;
    bool HasInput() const { return m_bInput; }
    // The characteristic's picture for the four choices (0/1 each).
    static int PictureId(int vs, int rs, int vp, int rp);
    int PictureShown() const { return m_nPicture; }

protected:
    void InitPage() override;
    std::vector<std::string> MonitoredCells() override;
    uint32_t TimerPeriodMs() const override { return 319; }
    void OnShown(bool first) override;
    void Refresh() override;
    bool OnControl(int id, int notification) override;

private:
    int WriteHostConfig();
    void UpdateSyncControls();
    void UpdatePicture();
    void SetRadioPair(int first, int second, const CParamDw& cell, bool onlyWhenChanged);
    // 0 or 1 as chosen; -1 when neither button of the pair is checked.
    int RadioChoice(int first, int second) const;

    bool m_bInput = false;
    int m_nPicture = 0;
    std::map<std::string, std::string> m_filterTitles, m_updateOnTitles, m_updateOnNames;
};

}  // namespace drivesetup
