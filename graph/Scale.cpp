/*
 * Keeps an ascending list of distinct step values and, at the same index, the text for each. Build
 * fills it with decades between two limits, then with multiples of them until there are enough,
 * sending each through FormatStep and Insert. Nearest rounds a wanted value up to one of the
 * steps.
 */
#include "graph/Scale.h"

#include "platform/StrPrintf.h"

void CScale::Clear() {
    m_steps.clear();
    m_labels.clear();
}

int CScale::Insert(const char* label, double value) {
    size_t i = 0;
    // Stopping at the first larger value keeps the list sorted, which Nearest relies on; both
    // vectors get their entry at that index.
    for (; i < m_steps.size(); ++i) {
        if (m_steps[i] == value) return 0;
        if (m_steps[i] > value) break;
    }
    m_steps.insert(m_steps.begin() + static_cast<std::ptrdiff_t>(i), value);
    m_labels.insert(m_labels.begin() + static_cast<std::ptrdiff_t>(i), label ? label : "");
    return 1;
}

int CScale::Nearest(double& value) const {
    if (m_steps.empty()) return -1;
    size_t i = 0;
    while (i < m_steps.size() && !(m_steps[i] * 1.000001 >= value)) ++i;
    if (i == m_steps.size()) i = m_steps.size() - 1;
    value = m_steps[i];
    return static_cast<int>(i);
}

void CScale::Build(int minCount, const char* unit, double from, double to) {
    Clear();
    std::vector<double> decades;
    // A non-positive start would never reach `to`: no decades then.
    for (double d = from; d > 0 && d <= to; d *= 10) {
        decades.push_back(d);
        Insert(FormatStep(unit, d).c_str(), d);
    }
    if (GetCount() >= minCount) return;
    // The order decides which multiples come first. From 1 to 1000 with minCount 10, four decades,
    // three values for 5 and three for 2 make 10: 1, 2, 5, 10 and so on.
    static const double kMultipliers[] = {5, 2, 7.5, 2.5, 6, 3, 8, 4};
    std::vector<double> collected;
    for (const double m : kMultipliers) {
        for (size_t k = 0; k + 1 < decades.size(); ++k) {
            const double c = decades[k] * m;
            if (c > to) break;
            collected.push_back(c);
        }
        if (collected.size() + decades.size() >= static_cast<size_t>(minCount)) break;
    }
    for (const double c : collected) Insert(FormatStep(unit, c).c_str(), c);
}

std::string CScale::FormatStep(const char* unit, double value) {
    const char* prefix = "";
    double scaled = value;
    if (unit && *unit) {
        if (value < 0.001) {
            prefix = "\xC2\xB5";  // micro sign
            scaled = value * 1e6;
        } else if (value < 1) {
            prefix = "m";
            scaled = value * 1000;
        } else if (value < 1000) {
        } else if (value < 1e6) {
            prefix = "k";
            scaled = value / 1000;
        } else if (value < 1e9) {
            prefix = "M";
            scaled = value / 1e6;
        } else {
            prefix = "G";
            scaled = value / 1e9;
        }
    }
    // 0.005 with unit V is printed as 5.000000 and ends as "5 mV". The decimal point stops the
    // loop, so 100 keeps its zeros.
    std::string text = strprintf("%f", scaled);
    size_t end = text.size();
    while (end > 0 && text[end - 1] == '0') --end;
    if (end < text.size() && end > 0 && text[end - 1] == '.') --end;
    text.resize(end);
    text += ' ';
    text += prefix;
    if (unit) text += unit;
    return text;
}
