/*
 * Reads switch functions from the description, finds the text for a switch value and computes
 * where the labels go. LoadFunctions also measures each function's longest text, which
 * LayoutLabels needs to divide the first row.
 */
#include "device/avrsupply/DipSwitchLayout.h"

#include <algorithm>

#include "device/files/ParamRow.h"
#include "xml/XmlDocument.h"

namespace dipswitch {

std::vector<SwitchFunction> LoadFunctions(const CXmlNode* dipSwitch) {
    std::vector<SwitchFunction> functions;
    if (!dipSwitch) return functions;
    for (int i = 0; i < dipSwitch->GetChildCount(); ++i) {
        const CXmlNode* func = dipSwitch->GetChild(i);
        if (!func || !func->IsElement() || func->GetName() != "Func") continue;
        SwitchFunction f;
        f.title = func->GetAttribute("title");
        f.mask = ParseDescriptionInteger(func->GetAttribute("mask"));
        for (int e = 0; e < func->GetChildCount(); ++e) {
            const CXmlNode* el = func->GetChild(e);
            if (!el || !el->IsElement() || el->GetName() != "El") continue;
            const std::string text = el->GetAttribute("Text");
            // The key must sit at the mask's bit position, since TextFor does not shift: mask 0x30
            // finds 0x20 for the value 0x25. A repeated Value replaces the earlier text.
            f.texts[ParseDescriptionInteger(el->GetAttribute("Value"))] = text;
            f.longestText = std::max(f.longestText, static_cast<int>(text.size()));
        }
        functions.push_back(std::move(f));
    }
    return functions;
}

const std::string* TextFor(const SwitchFunction& function, uint32_t value) {
    const auto it = function.texts.find(function.mask & value);
    return it == function.texts.end() ? nullptr : &it->second;
}

std::vector<LabelPlace> LayoutLabels(const std::vector<SwitchFunction>& functions, const Rect& band,
                                     const Rect& column) {
    std::vector<LabelPlace> places;
    const int shown = std::min<int>(static_cast<int>(functions.size()), kShownFunctions);
    if (shown == 0) return places;
    const SwitchFunction& first = functions.front();
    const int titleLength = static_cast<int>(first.title.size());
    const int total = titleLength + first.longestText;
    // An empty title with empty texts has no share to split.
    int w = total > 0 ? static_cast<int>(static_cast<double>(titleLength) / total * band.Width()) : 0;
    // Leaves the value at least the column's width: with a band of 200, a column of 80 and lengths
    // 30 and 10, the share of 150 is cut to 120.
    w = std::min(w, band.Width() - column.Width());
    LabelPlace row;
    row.title = {band.left, band.top, band.left - 1 + w, band.bottom};
    row.value = {row.title.right, band.top, band.right - 1, band.bottom};
    places.push_back(row);
    // Three labels get gaps of 5, two get one of 10; a single label has no gap and must not divide
    // by zero.
    const int gap = shown > 1 ? 10 / (shown - 1) : 0;
    int bottom = band.bottom;
    for (int i = 1; i < shown; ++i) {
        LabelPlace next;
        const int top = bottom + gap;
        next.title = {column.left, top, column.right, top + column.Height()};
        next.value = {column.left, next.title.bottom, column.right, next.title.bottom + column.Height()};
        bottom = next.value.bottom;
        places.push_back(next);
    }
    return places;
}

}  // namespace dipswitch
