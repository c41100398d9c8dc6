#pragma once
// The allowed value-per-division steps of one oscilloscope axis, each with the text a pane shows.
#include <string>
#include <vector>

class CScale {
public:
    virtual ~CScale() = default;

    void Clear();
    // 1, or 0 (nothing changed) when the value is already a step.
    int Insert(const char* label, double value);
    // Rounds value up to the next step (one part in a million above a step counts as that step; above
    // the largest step, the largest) and returns its index. An empty list returns -1, value unchanged.
    int Nearest(double& value) const;
    void Build(int minCount, const char* unit, double from, double to);
    static std::string FormatStep(const char* unit, double value);

    int GetCount() const { return static_cast<int>(m_steps.size()); }
    double GetStep(int i) const { return m_steps.at(static_cast<size_t>(i)); }
    const std::string& GetLabel(int i) const { return m_labels.at(static_cast<size_t>(i)); }

private:
    std::vector<double> m_steps;
    std::vector<std::string> m_labels;
};
