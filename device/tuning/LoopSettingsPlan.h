#pragma once
// What the Loops settings page writes and how its sliders follow their fields, without the page:
// the two write groups in their order with their conditions (the dictionary's cells, the device
// kind, a list's selection), every text checked before anything is sent, and the slider rules.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace device {

// A cell as the dictionary gives it; nothing for a cell it lacks.
struct LoopCellShape {
    uint32_t size = 4;
    bool isSigned = false;
};

// The page's controls at Write.
struct LoopSettingsControls {
    std::map<std::string, std::string> texts;                // edit fields, by cell
    std::map<std::string, std::optional<uint32_t>> choices;  // lists (nothing selected: empty) and check boxes
    // "Enable EMF compensation", "Enable predictive measure", the KC_Q reduction's "Enable".
    bool emfCompensation = false, predictiveMeasure = false, kcqReduction = false;
    uint32_t cachedCrossDecoupling = 0;  // the drive's value: its other bits stay
};

struct LoopWrite {
    std::string cell;
    uint32_t value = 0;
    bool operator==(const LoopWrite&) const = default;
};

struct LoopWritePlan {
    std::vector<LoopWrite> first, second;
    // Set when a text was refused ("Invalid number '%s'", "Value out of range for '%s'"): nothing
    // is to be sent.
    std::string refusal;
};

struct LoopPlanContext {
    std::function<std::optional<LoopCellShape>(const std::string&)> cell;
    int deviceKind = 0;
    bool relativeInertia = false;
    // The position field's text to the drive's integer (the position user unit); false: refused.
    std::function<bool(const std::string&, int32_t*)> positionToRaw;
};

// The open-loop current gains go with the d-axis ones on kinds 2, 3 and 6.
bool TakesOpenLoopGains(int deviceKind);
LoopWritePlan PlanLoopWrites(const LoopSettingsControls& controls, const LoopPlanContext& context);

// The position-stand-still maximum when the description gives none.
inline constexpr int kDefaultStandStillMax = 500;
inline constexpr int kReductionSliderMax = 1000;
// Field to slider: the position within its range; a text that is no number leaves it (nothing).
std::optional<int> PositionStandStillSlider(const std::string& field, int maximum);
std::optional<int> VelocityStandStillSlider(const std::string& field, const std::string& kvp);
std::optional<int> ReductionSlider(const std::string& field);
// Slider to field.
std::string StandStillText(int position);
std::string ReductionText(int position);

}  // namespace device
