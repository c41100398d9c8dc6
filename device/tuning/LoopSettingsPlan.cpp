/*
 * Turns the state of the Loops page into two ordered lists of cell writes, and converts between
 * the page's edit fields and sliders. One planner object is shared by both lists: each call
 * parses, scales and range-checks one control and appends a write, or records a refusal that makes
 * the remaining calls do nothing. The plan therefore comes out either complete or empty with a
 * refusal text. Nothing here talks to the drive; the dictionary and the position unit are reached
 * through callbacks in the context.
 */
#include "device/tuning/LoopSettingsPlan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "device/values/NumberText.h"
#include "platform/StrPrintf.h"

namespace device {
namespace {

// Selects how a control becomes a raw value: a plain number, a number scaled by 1000 or by ten, a
// list selection, a text converted by the position callback, or flags merged into a cached word.
enum class Kind { Integer, Thousandths, Inertia, Choice, Position, CrossDecoupling };

// A cell the page writes: how its control's value is taken, and whether the dictionary must have it.
struct Row {
    const char* cell;
    Kind kind;
    bool needsCell;
};

constexpr uint32_t kEmfCompensation = 0x01, kPredictiveMeasure = 0x08, kKcqReductionBit = 0x10;
constexpr double kThousandths = 1000, kInertiaScale = 10;

class Planner {
public:
    Planner(const LoopSettingsControls& controls, const LoopPlanContext& context)
        : controls_(controls), context_(context) {}

    // A context without the callback counts as a dictionary that has no cells, so rows that need
    // their cell are left out.
    bool Has(const char* cell) const { return context_.cell && context_.cell(cell).has_value(); }

    // One cell's value into `out`; false when nothing is to be written (no selection), with a
    // refusal set when the text is not a value for the cell.
    void Add(std::vector<LoopWrite>& out, const Row& row) {
        // The first refusal sticks. Callers can therefore chain calls without testing each one and
        // look at the refusal once at the end.
        if (!refusal.empty()) return;
        if (row.needsCell && !Has(row.cell)) return;
        const auto shape = context_.cell ? context_.cell(row.cell) : std::nullopt;
        // A cell the dictionary does not describe is checked as an unsigned one of four bytes, the
        // defaults of the shape.
        const LoopCellShape cell = shape.value_or(LoopCellShape{});
        if (row.kind == Kind::Choice) {
            auto it = controls_.choices.find(row.cell);
            // A list without a selection is no error: the cell is left out of the plan and the
            // drive keeps its value.
            if (it == controls_.choices.end() || !it->second) return;
            out.push_back({row.cell, *it->second});
            return;
        }
        if (row.kind == Kind::CrossDecoupling) {
            // Only the three bits the page controls are replaced. A cached 0x2B loses 0x01 and
            // 0x08 and becomes 0x22; with just the KC_Q reduction ticked the write is 0x32.
            uint32_t v = controls_.cachedCrossDecoupling & ~(kEmfCompensation | kPredictiveMeasure | kKcqReductionBit);
            if (controls_.emfCompensation) v |= kEmfCompensation;
            if (controls_.predictiveMeasure) v |= kPredictiveMeasure;
            if (controls_.kcqReduction) v |= kKcqReductionBit;
            out.push_back({row.cell, v});
            return;
        }
        auto it = controls_.texts.find(row.cell);
        const std::string text = it == controls_.texts.end() ? std::string() : it->second;
        if (row.kind == Kind::Position) {
            int32_t raw = 0;
            double number = 0;
            // Parsed here only to tell a text that is no number from one the unit conversion
            // refuses; the parsed number itself is not used.
            if (!ParseNumberText(text, &number)) return Refuse("Invalid number '%s'", row.cell);
            if (!context_.positionToRaw || !context_.positionToRaw(text, &raw))
                return Refuse("Value out of range for '%s'", row.cell);
            out.push_back({row.cell, static_cast<uint32_t>(raw)});
            return;
        }
        double number = 0;
        if (!ParseNumberText(text, &number)) return Refuse("Invalid number '%s'", row.cell);
        if (row.kind == Kind::Thousandths) number *= kThousandths;
        // The same raw 15 comes from 1.5 in relative mode and from 150 otherwise.
        if (row.kind == Kind::Inertia)
            number = context_.relativeInertia ? number * kInertiaScale : number / kInertiaScale;
        // Only a scaled number can land a hair below the whole one it names; a plain one drops its fraction.
        number = row.kind == Kind::Integer ? std::trunc(number) : TruncateToWhole(number);
        // The cell's own range; the scaled fields are unsigned whatever the cell says.
        const bool isSigned = cell.isSigned && row.kind == Kind::Integer;
        // The size is held to 1 to 4 bytes so that the limits fit the 32-bit write. Two bytes give
        // -32768 to 32767 when signed and 0 to 65535 when not.
        const unsigned bits = 8 * std::clamp<uint32_t>(cell.size, 1, 4);
        const double top =
            isSigned ? std::ldexp(1.0, static_cast<int>(bits) - 1) - 1 : std::ldexp(1.0, static_cast<int>(bits)) - 1;
        const double bottom = isSigned ? -std::ldexp(1.0, static_cast<int>(bits) - 1) : 0;
        // The check follows the truncation, so -0.5 for an unsigned cell has already become zero
        // and passes, while -1 is refused.
        if (number < bottom || number > top) return Refuse("Value out of range for '%s'", row.cell);
        // The step through int64_t keeps negative numbers defined, since a negative double must
        // not be cast straight to an unsigned type. -5 becomes 4294967291, its 32-bit two's
        // complement.
        out.push_back({row.cell, static_cast<uint32_t>(static_cast<int64_t>(number))});
    }

    std::string refusal;

private:
    void Refuse(const char* format, const std::string& what) { refusal = strprintf(format, what.c_str()); }
    const LoopSettingsControls& controls_;
    const LoopPlanContext& context_;
};

}  // namespace

bool TakesOpenLoopGains(int deviceKind) { return deviceKind == 2 || deviceKind == 3 || deviceKind == 6; }

LoopWritePlan PlanLoopWrites(const LoopSettingsControls& controls, const LoopPlanContext& context) {
    Planner p(controls, context);
    LoopWritePlan plan;
    auto add = [&](std::vector<LoopWrite>& out, const char* cell, Kind kind, bool needsCell = false) {
        p.Add(out, {cell, kind, needsCell});
    };
    auto& a = plan.first;
    add(a, "KP_IQ", Kind::Integer);
    add(a, "KP_ID", Kind::Integer);
    if (TakesOpenLoopGains(context.deviceKind)) {
        p.Add(a, {"KP_ID", Kind::Integer, false});
        // The open-loop gain has no field of its own: the d-axis text is planned a second time and
        // that entry renamed, so 120 in KP_ID is written to both cells. An Integer row that needs
        // no cell either appends or refuses, so without a refusal the last entry is the one just
        // added.
        if (!a.empty() && p.refusal.empty()) a.back().cell = "KP_I_open";
    }
    add(a, "KI_IQ", Kind::Integer);
    add(a, "KI_ID", Kind::Integer);
    if (TakesOpenLoopGains(context.deviceKind)) {
        p.Add(a, {"KI_ID", Kind::Integer, false});
        if (!a.empty() && p.refusal.empty()) a.back().cell = "KI_I_open";
    }
    add(a, "KP_High_Speed", Kind::Integer);
    add(a, "KP_High_Position", Kind::Integer);
    add(a, "KFF_Velocity", Kind::Thousandths);
    add(a, "KP_Low_Position", Kind::Integer);
    add(a, "KI_High_Speed", Kind::Integer);
    add(a, "LowSpeedGain", Kind::Integer);
    add(a, "Estimated_Inertia", Kind::Inertia);
    add(a, "Enable_Switch_KPP", Kind::Choice);
    add(a, "Enable_KPP", Kind::Choice, true);
    add(a, "Enable_Switch_KV", Kind::Choice, true);
    add(a, "SpeedTypeFilter", Kind::Choice);
    add(a, "SpeedFreqFilter", Kind::Integer);
    for (const auto& [type, frequency] :
         {std::pair{"SpeedTypeFilter2", "SpeedFreqFilter2"}, std::pair{"SpeedTypeFilter3", "SpeedFreqFilter3"}}) {
        // The type cell stands for the pair: without it the frequency is neither checked nor
        // written, so its text cannot cause a refusal.
        if (!p.Has(type)) continue;
        add(a, type, Kind::Choice);
        add(a, frequency, Kind::Integer);
    }
    add(a, "PositionErrorDeadBand", Kind::Position, true);
    add(a, "KFF_Acceleration", Kind::Thousandths, true);
    add(a, "EnableAccelerationLimit", Kind::Choice, true);

    auto& b = plan.second;
    add(b, "Estimated_Inertia_Reduction", Kind::Thousandths, true);
    if (p.Has("KC_FreqFilter")) {
        add(b, "KC_FreqFilter", Kind::Integer);
        add(b, "KC_TypeFilter", Kind::Choice);
    }
    add(b, "KCq_Reduction", Kind::Thousandths, true);
    add(b, "EnableCrossDecoupling", Kind::CrossDecoupling, true);
    add(b, "ATONaturalFrequency", Kind::Integer, true);
    if (p.Has("SensorFreqFilter")) {
        add(b, "SensorFreqFilter", Kind::Integer);
        add(b, "SensorTypeFilter", Kind::Choice);
    }
    add(b, "FilterFactorSpeedD", Kind::Integer, true);
    add(b, "SpeedGainKD", Kind::Integer, true);
    add(b, "DegaussTypeFilter", Kind::Choice);

    // Entries planned before the refusal are dropped from both lists, so a bad text in the second
    // group also holds back the first.
    if (!p.refusal.empty()) {
        plan.first.clear();
        plan.second.clear();
        plan.refusal = p.refusal;
    }
    return plan;
}

std::optional<int> PositionStandStillSlider(const std::string& field, int maximum) {
    double v = 0;
    if (!ParseNumberText(field, &v)) return std::nullopt;
    // std::clamp needs its lower bound not above its upper one, hence the floor of zero on the
    // maximum. "512.7" with a maximum of 500 gives 500.
    return static_cast<int>(std::clamp(std::trunc(v), 0.0, static_cast<double>(std::max(maximum, 0))));
}

std::optional<int> VelocityStandStillSlider(const std::string& field, const std::string& kvp) {
    double v = 0, top = 0;
    if (!ParseNumberText(field, &v) || !ParseNumberText(kvp, &top)) return std::nullopt;
    // The velocity gain is the upper end: a field of 80.9 with a gain of 50 gives 50. The last
    // bound keeps the cast within int.
    return static_cast<int>(std::clamp(std::min(std::trunc(v), std::trunc(top)), 0.0, 2147483647.0));
}

std::optional<int> ReductionSlider(const std::string& field) {
    double v = 0;
    if (!ParseNumberText(field, &v)) return std::nullopt;
    // "0.25" gives 250, and "1.2" is held at 1000.
    return static_cast<int>(
        std::clamp(TruncateToWhole(v * kThousandths), 0.0, static_cast<double>(kReductionSliderMax)));
}

std::string StandStillText(int position) { return strprintf("%d", position); }

std::string ReductionText(int position) { return strprintf("%.3f", position / 1000.0); }

}  // namespace device
