/*
 * Brings the drive's logger from the trigger window's settings to a running acquisition. Start
 * works in a fixed order: channel count, buffer size, one group write of the trigger parameters,
 * the drive's own parameter check, and then the request to the acquisition, whose state it polls.
 * The first failure ends the sequence with a code and a text, and cells written by then keep their
 * new values. RawTriggerValue supplies the trigger level in the encoding of the channel's samples
 * and also tells Start whether the edge has to be turned.
 */
#include "device/scope/OscStart.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "device/scope/OscAcquisition.h"
#include "device/scope/OscVars.h"
#include "device/tesk/Tesk.h"
#include "platform/StrPrintf.h"

COscStart::COscStart(CTesk& device, osc_vars& vars, COscAcquisition& acquisition, platform::Clock& clock)
    : device_(device), vars_(vars), acquisition_(acquisition), clock_(clock) {}

double COscStart::LeadingNumber(const std::string& text) {
    // The C locale's number syntax, whatever the user's locale says.
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Text without a number, as well as an infinity or a NaN, counts as 0, so the level arithmetic
    // starts from a finite value.
    return end == text.c_str() || !std::isfinite(value) ? 0.0 : value;
}

long COscStart::LeadingInteger(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }

// Goes from user units to the raw word: signs first, then the unit factor, the torque scale, the
// variable's own factor and last the encoding as integer or float. The two sign changes are
// independent, so a requested negation and an inverted polarity cancel each other.
uint32_t COscStart::RawTriggerValue(const std::string& levelText, const ComboChannelsTypes& v, bool negate,
                                    bool* inverted) const {
    double level = LeadingNumber(levelText);
    if (negate) level = -level;
    CParamData& d = device_.ReadSet();
    const bool turned = v.Polarity == 1 && d.DeviceProfile.Polarity.GetValue() == kInvertedPolarity;
    if (turned) level = -level;
    if (inverted) *inverted = turned;
    const uint32_t resolution = d.StepperMotor.PositionResolution.GetValue();
    auto unitOfOne = [&](uint32_t unit) { return device_.Units().FormatFromUnit(unit, resolution, nullptr, 1.0); };
    double f = 1.0;
    if (v.ua == "VelocityUnits")
        f = unitOfOne(3);
    else if (v.ua == "AccelerationUnits")
        f = unitOfOne(6);
    else if (v.ua == "PositionUnits")
        f = unitOfOne(0);
    if (f != 0.0) level /= f;
    if (v.ua == "TorqueUnits") {
        const uint32_t hold = d.ManufacturerData.HoldCurrent.GetValue();
        // A hold current left open scales the samples by 1, so the level is not scaled either.
        if (hold != 0) level = level * hold / kTorqueScale;
    }
    // The level travels from user units towards the raw value, so a type starting with 'D'
    // multiplies here and one starting with 'M' divides. A factor of 0 or another type leaves the
    // level alone.
    if (v.DivMult != 0.0) {
        if (!v.DivMultType.empty() && v.DivMultType[0] == 'D')
            level *= v.DivMult;
        else if (!v.DivMultType.empty() && v.DivMultType[0] == 'M')
            level /= v.DivMult;
    }
    if (v.integer) {
        // The cast below truncates, so adding half away from zero rounds to the nearest integer:
        // 2.5 becomes 3 and -2.5 becomes -3.
        const double rounded = level > 0 ? level + 0.5 : level - 0.5;
        // Beyond 64 bits the conversion is undefined: such a level is clamped first.
        const double limited = std::fmax(std::fmin(rounded, 9.2e18), -9.2e18);
        // Going through a signed 64-bit integer gives negative levels their two's complement word,
        // so -3 becomes 0xFFFFFFFD. Casting a negative double directly to an unsigned type would
        // be undefined.
        return static_cast<uint32_t>(static_cast<int64_t>(limited));
    }
    // Variables that are not integers are compared as single-precision floats, so the word carries
    // the float's bit pattern: 1.0 becomes 0x3F800000.
    const float single = static_cast<float>(level);
    uint32_t word = 0;
    std::memcpy(&word, &single, sizeof word);
    return word;
}

// Blocks the calling thread while it waits for the acquisition, up to about 8 seconds over the two
// waits. When an acquisition is already arming or running it returns kStarted with wrote still
// false and touches nothing.
OscStartResult COscStart::Start(OscStartSettings& s) {
    OscStartResult r;
    const uint32_t state = acquisition_.scopeState.load();
    if (state == COscAcquisition::kArm || state == COscAcquisition::kRunning) return r;
    if (vars_.channelCount < 1) {
        r.code = OscStartResult::kNoChannel;
        r.messageBox = "Please choose at least one channel";
        return r;
    }
    // Sets the mode to "Stop" until the parameters have been accepted, so a start that fails on
    // the way does not leave the previous mode behind.
    vars_.ResetTriggerState();
    int results[5] = {};
    r.wrote = true;
    if (device_.WriteValue("Numero_Canali", static_cast<uint32_t>(vars_.channelCount)) != 0) {
        r.code = OscStartResult::kWriteFailed;
        r.status = "Numero_Canali write error";
        return r;
    }
    uint32_t maxBuffer = 0;
    if (const int code = device_.ReadValue("MaxBufferDimension", &maxBuffer); code != 0) {
        r.code = OscStartResult::kMaxBufferRead;
        r.status = strprintf("Start Trigger: MaxBufferDimension read error = %d", code);
        return r;
    }
    const int count = vars_.channelCount;
    // Uses the same divisor as SetBufferSize, where three channels take the share of four. A
    // logger of 3 points with three channels is therefore refused.
    if (maxBuffer < static_cast<uint32_t>(count == 3 ? 4 : count)) {
        // No point per channel: the upload would have nothing to fill.
        r.code = OscStartResult::kMaxBufferRead;
        r.status = "MaxBufferDimension too small";
        return r;
    }
    device_.ClearDefaultGroup();
    const int points = vars_.SetBufferSize(static_cast<int>(maxBuffer));
    // With 1024 points and three channels this writes 256. Other logger sizes get 0.
    uint32_t dimension = maxBuffer == kFullBuffer ? static_cast<uint32_t>(points) : 0;
    uint32_t prescaler = s.prescaler;
    uint32_t pretrigger = 0;
    // Takes the cell's size from the device and falls back to 4 bytes when the query fails or the
    // size does not fit the 32-bit values written here.
    auto size = [&](const char* cell) {
        uint32_t n = 0;
        return device_.GetCellInfo(cell, nullptr, &n, nullptr) == 0 && n >= 1 && n <= 4 ? n : 4u;
    };
    device_.AddWriteItem("Dimensione_Buffer", &dimension, size("Dimensione_Buffer"), &results[0]);
    device_.AddWriteItem("Prescaler_buffer", &prescaler, size("Prescaler_buffer"), &results[1]);
    vars_.prescaler = static_cast<int32_t>(prescaler);
    if (s.pretriggerVisible) {
        const long value = LeadingInteger(s.pretriggerText);
        // Negative input becomes 0, and so does text without a leading number.
        pretrigger = static_cast<uint32_t>(value < 0 ? 0 : value);
        device_.AddWriteItem("Pretrigger_Value", &pretrigger, size("Pretrigger_Value"), &results[2]);
    }
    const ComboChannelsTypes* variable = nullptr;
    if (s.triggerChannel >= 0 && s.triggerChannel < osc_vars::kChannels) {
        const int index = vars_.FindVariable(vars_.channelTitle[s.triggerChannel]);
        if (index >= 0) variable = &vars_.channelVars[index];
    }
    if (!variable) {
        r.code = OscStartResult::kNoChannel;
        r.messageBox = "Trigger not linked to a valid channel";
        return r;
    }
    bool inverted = false;
    uint32_t raw = RawTriggerValue(s.levelText, *variable, s.negateLevelOnce, &inverted);
    // The flag holds for one start and is cleared as soon as it is used; a start that returned
    // earlier leaves it set for the next try.
    s.negateLevelOnce = false;
    r.rawTriggerValue = raw;
    device_.AddWriteItem("Trigger_value", &raw, size("Trigger_value"), &results[3]);
    // When the polarity turned the level, the samples cross it in the opposite direction, so a
    // rising edge in user units is written as 0.
    uint32_t edge = (s.rising != inverted) ? 1 : 0;
    if (s.invertEdgeOnce) {
        edge = 1 - edge;
        s.invertEdgeOnce = false;
    }
    device_.AddWriteItem("Pendenza_trigger", &edge, size("Pendenza_trigger"), &results[4]);
    const int executed = device_.ExecuteDefaultGroup();
    const char* const texts[5] = {"Dimensione_Buffer write error", "Prescaler_buffer write error",
                                  "Pretrigger value write error", "Trigger value write error",
                                  "Pendenza_trigger write error"};
    for (int i = 0; i < 5; ++i) {
        if (i == 2 && !s.pretriggerVisible) continue;
        // A group that did not run leaves its items unanswered: the first one reports it.
        if (results[i] != 0 || (executed != 0 && i == 0)) {
            r.code = OscStartResult::kWriteFailed;
            r.status = texts[i];
            return r;
        }
    }
    vars_.triggerMode = s.triggerMode;
    vars_.singleShot = s.singleShot;
    uint32_t initError = 0;
    // Read after the group write, so that the answer concerns the parameters just written.
    if (const int code = device_.ReadValue("Cod_err_iniz_osc", &initError); code != 0) {
        r.code = OscStartResult::kRejected;
        r.status = strprintf("Start Trigger: Cod_err_iniz_osc read error = %d", code);
        return r;
    }
    if (initError != 0) {
        r.code = OscStartResult::kRejected;
        r.status = strprintf("Start Trigger: Oscilloscope not ready; parameter error = %d", initError);
        return r;
    }
    // The arm request is served by this thread; without it the waits below could only run out.
    if (!device_.WatchThreadRunning()) {
        r.code = OscStartResult::kNotTaken;
        r.status = "Trigger failed to start";
        return r;
    }
    acquisition_.scopeRequest = COscAcquisition::kArm;
    // Sleeps in steps of 10 ms for at most 4000 ms. The final call of done counts a state reached
    // during the last sleep.
    auto waitFor = [&](auto done) {
        for (uint32_t waited = 0; !done() && waited < kWaitMs; waited += kPollMs)
            clock_.SleepFor(std::chrono::milliseconds(kPollMs));
        return done();
    };
    // The arm state may come and go between two polls, so running is accepted as proof that the
    // request was taken.
    auto armedOrRunning = [&] {
        const uint32_t now = acquisition_.scopeState.load();
        return now == COscAcquisition::kArm || now == COscAcquisition::kRunning;
    };
    if (acquisition_.scopeState.load() != COscAcquisition::kArm && !waitFor(armedOrRunning)) {
        r.code = OscStartResult::kNotTaken;
        r.status = "Trigger failed to start";
        return r;
    }
    if (!waitFor([&] { return acquisition_.scopeState.load() == COscAcquisition::kRunning; })) {
        r.code = OscStartResult::kNotTaken;
        r.status = "Trigger failed to start";
        return r;
    }
    return r;
}
