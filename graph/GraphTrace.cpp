#include "graph/GraphTrace.h"

#include <algorithm>

#include "graph/TextScan.h"
#include "platform/StrPrintf.h"
#include "xml/XmlDocument.h"

namespace {
// Entries kept beyond what the text holds, so that ordinary files read as they were always read.
constexpr size_t kScaleSlack = 1024;
}  // namespace

std::string CGraphScale::ReadXml(const CXmlNode* node, const std::string& unit) {
    m_labels.clear();
    m_values.clear();
    if (!node) return {};
    const long count = node->GetAttributeLong("count", -1);
    if (count < 0) return "corrupted file: node <Scale>: missing 'count' attribute";
    const std::string& text = node->GetValue();
    // Entries without a pair in the text stay 0.0 and unlabelled. The text bounds how many entries can
    // matter, so the declared count alone never sizes memory (a file claiming two thousand million).
    const size_t entries = std::min(static_cast<size_t>(count), text.size() + kScaleSlack);
    m_values.assign(entries, 0.0);
    m_labels.assign(entries, std::string());
    graphscan::Scanner scan(text);
    for (size_t i = 0; i < entries && !scan.AtEnd(); ++i) {
        double value = 0.0;
        if (scan.NumberToken(value)) m_values[i] = value;
        const std::string_view label = scan.TextToken();
        if (!label.empty()) m_labels[i] = std::string(label) + unit;
    }
    return {};
}

double CGraphScale::Nearest(double value) const {
    for (const double s : m_values)
        if (s > 0 && s + s / 10000 > value) return s;
    return m_values.empty() ? 0.0 : m_values.front();
}

CGraphTrace::~CGraphTrace() {
    m_scale.reset();
    m_values.reset();
}

std::string CGraphTrace::ReadXml(const CXmlNode* node) {
    static const char* const kPrefix = "graphic file corrupted";
    m_scale.reset();
    m_values.reset();
    if (!node) return {};
    m_id = static_cast<int>(node->GetAttributeLong("id", -1));
    if (m_id < 0) return std::string(kPrefix) + ": <Trace> node: missing id attribute";
    m_title = node->GetAttribute("title");
    m_unit = node->GetAttribute("unit");
    m_scaleFactor = node->FindAttribute("scale") ? graphscan::ParseDouble(node->GetAttribute("scale")) : 0.0;
    m_offset = node->FindAttribute("offset") ? graphscan::ParseDouble(node->GetAttribute("offset")) : 0.0;

    const CXmlNode* scaleNode = node->FindChild("Scale");
    if (!scaleNode) return strprintf("%s: Trace id %d: missing <Scale> node", kPrefix, m_id);
    m_scale = std::make_unique<CGraphScale>();
    std::string error = m_scale->ReadXml(scaleNode, std::string());
    if (!error.empty()) return error;
    m_scaleFactor = m_scale->Nearest(m_scaleFactor);

    const CXmlNode* valuesNode = node->FindChild("Values");
    if (!valuesNode) return strprintf("%s: Trace id %d: missing <Values> node", kPrefix, m_id);
    const std::string type = valuesNode->GetAttribute("type", "list");
    if (type == "list")
        m_values = std::make_unique<CGraphValuesList>();
    else if (type == "linear")
        m_values = std::make_unique<CGraphValuesLinear>();
    else
        return {};  // an unknown kind: the trace stands without values
    return m_values->ReadXml(valuesNode);
}
