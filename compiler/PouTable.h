#pragma once
#include <map>
#include <string>
#include <vector>

#include "compiler/SourceLocation.h"

class CPou;
class CProgram;
class CFunctionOverLoad;
class CNode;
class CXmlNode;
class CErrorHandler;

// Every POU of the run by lower-case name; owns them. Ties programs to the target's entries and
// resolves overloaded functions.
class CPouTable {
public:
    CPouTable() = default;
    CPouTable(const CPouTable&) = delete;
    CPouTable& operator=(const CPouTable&) = delete;
    virtual ~CPouTable();
    void SetContext(CErrorHandler* errors, const CXmlNode* target, const class CType* errorType) {
        m_errors = errors;
        m_target = target;
        m_errorType = errorType;
    }
    void Read();
    // 1 when registered; -1 after a diagnostic, the POU deleted.
    int AddPou(CPou* pou);
    CPou* FindPou(const std::string& name, const SourceLocation& where, CNode* call);
    CPou* Lookup(const std::string& name) const;
    CFunctionOverLoad* FindOverloadSet(const std::string& name) const;
    void ApplyProgramEntry(CProgram* program) const;
    void CheckRequiredPrograms();
    const std::map<std::string, CPou*>& Pous() const { return m_pous; }
    const std::vector<std::string>& ProgramNames() const { return m_programNames; }
    // Every entry in registration order (an overload set stands where its first member did), so
    // that generated outputs do not depend on the names.
    std::vector<CPou*> Ordered() const;

private:
    void ReportDeclared(CPou* existing, const SourceLocation& where);

    CErrorHandler* m_errors = nullptr;
    const CXmlNode* m_target = nullptr;
    const class CType* m_errorType = nullptr;
    std::vector<std::string> m_programNames;
    std::map<std::string, CPou*> m_pous;
    std::vector<std::string> m_keys;
};
