#pragma once
// Traces of the oscilloscope and of stored graph documents: a trace ties a value sequence and a table
// of scale steps to an id, a title and a unit; a graphic holds traces by id.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "graph/GraphValues.h"

class CXmlNode;

class CGraphScale {
public:
    virtual ~CGraphScale() = default;

    // Reads a <Scale> element; labels get `unit` appended when it is not empty.
    std::string ReadXml(const CXmlNode* node, const std::string& unit);
    // The first step s > 0 with s + s / 10000 > value; else the first step; 0.0 without steps.
    double Nearest(double value) const;

    std::vector<std::string> m_labels;
    std::vector<double> m_values;
};

class CGraphTrace {
public:
    virtual ~CGraphTrace();

    std::string ReadXml(const CXmlNode* node);

    int m_id = -1;
    std::string m_title;
    std::string m_unit;
    std::unique_ptr<CGraphValues> m_values;
    std::unique_ptr<CGraphScale> m_scale;
    double m_scaleFactor = 0.0;
    double m_offset = 0.0;
};

class CGraphic {
public:
    virtual ~CGraphic() { RemoveAll(); }
    void RemoveAll() {
        m_traces.clear();
        m_description.clear();
    }

    std::string m_description;
    std::map<int, std::unique_ptr<CGraphTrace>> m_traces;
};
