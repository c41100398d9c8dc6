#include "compiler/SymbolTable.h"

#include "compiler/InitValue.h"
#include "compiler/MemoryHandler.h"
#include "compiler/Variable.h"

void CSymbolTable::Add(CVariable* variable) {
    std::string key = ToLower(variable->name);
    auto it = m_map.find(key);
    if (it != m_map.end()) {
        // Nodes and the memory handler may still point at the replaced variable: keep it alive
        // until the table is emptied.
        m_replaced.push_back(it->second);
        it->second = variable;
    } else {
        m_map.emplace(key, variable);
    }
    if (m_memory) m_memory->AddVariable(variable);
}

CVariable* CSymbolTable::Lookup(const std::string& name) const {
    auto it = m_map.find(ToLower(name));
    return it == m_map.end() ? nullptr : it->second;
}

void CSymbolTable::RemoveAll() {
    for (auto& [key, v] : m_map) delete v;
    for (CVariable* v : m_replaced) delete v;
    m_map.clear();
    m_replaced.clear();
}
