#pragma once
// "Tuning configuration" of drives without a system manager: the drive's four tuning choices from
// the description's lists, written by the sheet's Write ("Recalc"), the loop configuration and the
// autotuning state, and the end of a procedure the drive runs.
#include <map>
#include <string>

#include "tuning/TuningPage.h"

class CPP_TuningConfiguration : public CTuningPage {
    Q_OBJECT
public:
    enum : int {
        kLoopLabel = 1033,
        kLoop = 1052,
        kSpeedResponseLabel = 1585,
        kSpeedResponse = 595,
        kStiffnessLabel = 1586,
        kStiffness = 596,
        kFilter1Label = 1587,
        kFilter1 = 597,
        kFilter2Label = 1588,
        kFilter2 = 598,
        kEndCommand = 895,
    };
    static constexpr uint32_t kRefreshMs = 377;
    // The refresh ticks a successful Write skips, so that the drive's new values settle first.
    static constexpr int kSkipTicks = 2;
    static constexpr const char* kWriteCaption = "Recalc";

    CPP_TuningConfiguration(CTesk& device, ISheetHost& host, QWidget* parent = nullptr);
    bool OnSheetWrite() override;
    void OnSheetCancel() override;

protected:
    bool OnCommand(int id, int notification) override;
    void Refresh() override;

private:
    struct Choice {
        int combo, label;
        const char* cell;
        const char* list;
    };
    static const Choice kChoices[4];
    void Write();
    void EndEdit();
    std::map<int32_t, std::string> m_loopNames;
    std::map<uint32_t, std::string> m_stateTexts;
    int m_skip = 0;
};

// The autotuning state texts of the description's list "AutotuningState".
std::map<uint32_t, std::string> AutotuningStateTexts(CTesk& device);
