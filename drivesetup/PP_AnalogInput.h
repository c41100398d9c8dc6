#pragma once
// "Analog input": the drive's analog input (input type, maximum level, filter) and, hosted, how the
// host updates each input.
#include <array>
#include <map>
#include <string>

#include "drivesetup/SetupPage.h"

namespace drivesetup {

class CPP_AnalogInput : public CSetupPage {
    Q_OBJECT
public:
    static constexpr int kChannels = 4;
    // Control ids per channel.
    static constexpr std::array<int, kChannels> kGroup = {1041, 1035, 1037, 1039};
    static constexpr std::array<int, kChannels> kInputType = {1040, 1034, 1036, 1038};
    static constexpr std::array<int, kChannels> kMaxLevel = {529, 517, 521, 525};
    static constexpr std::array<int, kChannels> kMinLevel = {530, 518, 522, 526};
    static constexpr std::array<int, kChannels> kFilterType = {599, 596, 597, 598};
    static constexpr std::array<int, kChannels> kFilterFrequency = {532, 520, 524, 528};
    static constexpr std::array<int, kChannels> kUpdateOn = {595, 600, 601, 602};
    static constexpr std::array<int, kChannels> kRefreshTime = {523, 527, 531, 533};
    static constexpr std::array<int, kChannels> kRefreshUnit = {1608, 1611, 1614, 1617};
    static constexpr std::array<int, kChannels> kSyncCounter = {534, 535, 536, 537};
    static constexpr std::array<int, kChannels> kSyncLabel = {1607, 1610, 1613, 1616};
    static constexpr std::array<int, kChannels> kUpdateOnLabel = {1606, 1609, 1612, 1615};

    CPP_AnalogInput();
    void Write() override;
    // 0 written, 1 the host refused (message shown), 2 an entry could not be written (no message).
    int WriteHostConfig();
    bool ChannelPresent(int channel) const { return m_bChannelPresent[static_cast<size_t>(channel)]; }
    // The channel whose controls are written: the first present one.
    int WriteChannel() const;

protected:
    void InitPage() override;
    std::vector<std::string> MonitoredCells() override;
    void Refresh() override;
    bool OnControl(int id, int notification) override;

private:
    // The cell names: the numbered ones on devices with a system manager.
    std::string FilterFrequencyCell() const;
    std::string FilterTypeCell() const;
    std::string InputTypeCell() const;
    std::string MaxLevelCell() const;
    void UpdateMinLevel();
    void UpdateUpdateOnControls(int channel);
    void RefreshHostConfig(int channel);
    int ChannelOf(const std::array<int, kChannels>& ids, int id) const;

    std::array<bool, kChannels> m_bChannelPresent{};
    int m_nInputType = 0;
    std::map<std::string, std::string> m_updateOnTitles, m_updateOnNames, m_filterTitles, m_inputTypeTitles;
};

}  // namespace drivesetup
