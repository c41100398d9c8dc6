#pragma once
// The start of an acquisition: the channel choice and the trigger window's settings become the data
// logger's parameters, written and checked on the drive, before the acquisition is asked to arm.
#include <cstdint>
#include <string>

#include "platform/Clock.h"

class CTesk;
class osc_vars;
class COscAcquisition;
struct ComboChannelsTypes;

struct OscStartSettings {
    uint32_t prescaler = 1;          // item data of the sampling time
    bool pretriggerVisible = false;  // the pre-trigger edit is shown
    std::string pretriggerText;      // percentage
    int triggerChannel = -1;         // 0-3, -1 none
    std::string levelText;           // in the channel's user units
    bool rising = true;
    std::string triggerMode = "Auto";  // "Auto", "Normal", "Stop"
    bool singleShot = false;
    // Set by the tuning pages for one start; cleared when used.
    bool negateLevelOnce = false, invertEdgeOnce = false;
};

struct OscStartResult {
    enum : int { kStarted = 0, kMaxBufferRead = 2, kWriteFailed = 3, kNoChannel = 4, kRejected = 5, kNotTaken = 6 };
    int code = kStarted;
    std::string status;      // for the trigger window's status line
    std::string messageBox;  // for a message box "Start Trigger"
    uint32_t rawTriggerValue = 0;
    bool wrote = false;  // a cell was written
};

class COscStart {
public:
    static constexpr uint32_t kWaitMs = 4000, kPollMs = 10;
    static constexpr uint32_t kFullBuffer = 1024;  // only this logger size takes "Dimensione_Buffer"
    static constexpr uint32_t kInvertedPolarity = 0xC0;
    static constexpr double kTorqueScale = 7071.07;

    COscStart(CTesk& device, osc_vars& vars, COscAcquisition& acquisition,
              platform::Clock& clock = platform::SystemClock());
    OscStartResult Start(OscStartSettings& settings);

    // The trigger level text as the raw word of the variable's samples; `inverted` tells whether the
    // channel's polarity turned it.
    uint32_t RawTriggerValue(const std::string& levelText, const ComboChannelsTypes& variable, bool negate,
                             bool* inverted) const;
    // The leading number of a text (0 when there is none).
    static double LeadingNumber(const std::string& text);
    static long LeadingInteger(const std::string& text);

private:
    CTesk& device_;
    osc_vars& vars_;
    COscAcquisition& acquisition_;
    platform::Clock& clock_;
};
