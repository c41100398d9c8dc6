#pragma once
// What the AVR's DIP-switch display shows beside the picture: the switch functions of
// "Extra\DipSwitch" (`Func` with `title`, `mask` and `El` texts by value) and where their labels go.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CXmlNode;

namespace dipswitch {

inline constexpr int kShownFunctions = 3;

struct SwitchFunction {
    std::string title;
    uint32_t mask = 0;
    std::map<uint32_t, std::string> texts;
    int longestText = 0;  // characters of the longest text
};

// The `Func` children in document order (none without the element).
std::vector<SwitchFunction> LoadFunctions(const CXmlNode* dipSwitch);
// The text the function gives the value (its masked bits); null when it has none.
const std::string* TextFor(const SwitchFunction& function, uint32_t value);

// A rectangle as the dialog's templates give them: right and bottom are exclusive.
struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const Rect&) const = default;
};
struct LabelPlace {
    Rect title, value;
};
// The labels of the first three functions: the first shares the band of the "Output voltage:"
// template in the proportion of its title to its longest text; the others stack in the column of the
// "External reference:" template, 10 pixels shared out between their gaps.
std::vector<LabelPlace> LayoutLabels(const std::vector<SwitchFunction>& functions, const Rect& band,
                                     const Rect& column);

}  // namespace dipswitch
