/*
 * Holds the cursor movement, indexed access and XML reading of the two stored value sequences, one
 * computed from a start and a step, the other kept as a block of doubles. First rewinds and hands
 * over to Next, so both share one cursor with Seek and IsEnd, while At leaves that cursor alone.
 * ReadXml clears before it checks anything, so a refused element leaves an empty sequence, not the
 * previous data.
 */
#include "graph/GraphValues.h"

#include <locale.h>

#include <cstdlib>
#include <stdexcept>

#include "graph/TextScan.h"
#include "xml/XmlDocument.h"

namespace {

[[noreturn]] void outOfRange() { throw std::out_of_range("index out of range"); }

const char* const kMissingCount = "corrupted file: node <Values>: missing 'count' attribute";

}  // namespace

// ---- linear ----

void CGraphValuesLinear::Set(uint32_t count, double from, double step) {
    m_count = count;
    m_from = from;
    m_step = step;
    Seek(0);
}

double CGraphValuesLinear::First() {
    m_current = m_from;
    m_index = 0;
    // On an empty sequence this throws, because Next finds index 0 already at the count.
    return Next();
}

double CGraphValuesLinear::Next() {
    if (m_index >= m_count) outOfRange();
    const double value = m_current;
    // Stepping adds up while At and Seek multiply, so over many fractional steps the two may
    // differ by rounding.
    m_current += m_step;
    ++m_index;
    return value;
}

void CGraphValuesLinear::Seek(uint32_t index) {
    // An index past the end rewinds instead of throwing as At does. With count 3, from 10 and step
    // 0.5, Seek(2) stands on 11 and Seek(3) on 10.
    if (index >= m_count) {
        m_index = 0;
        m_current = m_from;
    } else {
        m_index = index;
        m_current = m_from + index * m_step;
    }
}

void CGraphValuesLinear::Clear() {
    m_index = 0;
    m_count = 0;
    m_from = 0.0;
    m_step = 0.0;
    m_current = 0.0;
}

double CGraphValuesLinear::At(uint32_t index) const {
    if (index >= m_count) outOfRange();
    return m_from + index * m_step;
}

std::string CGraphValuesLinear::ReadXml(const CXmlNode* node) {
    Clear();
    if (!node) return {};
    const long count = node->GetAttributeLong("count", -1);
    if (count < 0) return kMissingCount;
    if (!node->FindAttribute("from")) return "corrupted file: node <Values>: missing 'from' attribute";
    if (!node->FindAttribute("step")) return "corrupted file: node <Values>: missing 'step' attribute";
    Set(static_cast<uint32_t>(count), graphscan::ParseDouble(node->GetAttribute("from")),
        graphscan::ParseDouble(node->GetAttribute("step")));
    return {};
}

// ---- list ----

void CGraphValuesList::Assign(std::vector<double> values) {
    m_values = std::move(values);
    // The count must follow the vector's size: GetCount and Seek use the count, Next and IsEnd the
    // vector.
    m_count = static_cast<uint32_t>(m_values.size());
    m_cursor = 0;
}

double CGraphValuesList::First() {
    m_cursor = 0;
    return Next();
}

double CGraphValuesList::Next() {
    if (m_cursor >= m_values.size()) outOfRange();
    return m_values[m_cursor++];
}

void CGraphValuesList::Seek(uint32_t index) { m_cursor = index >= m_count ? 0 : index; }

void CGraphValuesList::Clear() {
    m_values.clear();
    m_values.shrink_to_fit();
    m_count = 0;
    m_cursor = 0;
}

double CGraphValuesList::At(uint32_t index) const {
    if (index >= m_values.size()) outOfRange();
    return m_values[index];
}

std::string CGraphValuesList::ReadXml(const CXmlNode* node) {
    Clear();
    if (!node) return {};
    const long count = node->GetAttributeLong("count", -1);
    if (count < 0) return kMissingCount;
    // The block grows with what the text holds, never with the declared count alone: a file that
    // claims two thousand million values must not take the memory for them.
    std::vector<double> values;
    const std::string& text = node->GetValue();
    graphscan::Scanner scan(text);
    while (values.size() < static_cast<size_t>(count) && !scan.AtEnd()) {
        double value = 0.0;
        // Tokens that are not numbers add nothing, so the final count can be lower than the
        // declared one.
        if (scan.NumberToken(value)) values.push_back(value);
    }
    values.shrink_to_fit();
    Assign(std::move(values));
    return {};
}
