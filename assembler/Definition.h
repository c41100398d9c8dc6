/*
 * Keeps name/value pairs in the order they were added, the order in which substitution later walks
 * them. The collection owns the pairs and hands out plain pointers.
 */
#pragma once
// The DEFINITION name/value pairs of a target description.
#include <memory>
#include <string>
#include <vector>

class CDefinition {
public:
    CDefinition(std::string name, std::string value) : m_value(std::move(value)), m_name(std::move(name)) {}
    virtual ~CDefinition() = default;

    std::string m_value;
    std::string m_name;
};

class CDefinitionCollection {
public:
    CDefinitionCollection() = default;
    virtual ~CDefinitionCollection() = default;
    CDefinitionCollection(const CDefinitionCollection&) = delete;
    CDefinitionCollection& operator=(const CDefinitionCollection&) = delete;

    void Add(std::string name, std::string value) {
        m_definitions.push_back(std::make_unique<CDefinition>(std::move(name), std::move(value)));
    }
    void RemoveAll() { m_definitions.clear(); }
    int GetCount() const { return static_cast<int>(m_definitions.size()); }
    // The index is not checked and must lie in 0 .. GetCount() - 1. The pointer is valid until
    // RemoveAll or the end of the collection.
    CDefinition* GetAt(int index) const { return m_definitions[static_cast<size_t>(index)].get(); }

private:
    // Held by pointer, so that a pair keeps its address when the vector grows.
    std::vector<std::unique_ptr<CDefinition>> m_definitions;
};
