#pragma once
// What the interpreter reads of a debug-information file (.dbi): the program's identity, the global
// variables with their places and types, the structure and function-block layouts and the POUs with
// their code ranges. Variables are found by paths such as "fb1.Q", "s.flags[3]" or "m[1,2]".
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/vmsim/VmDecoder.h"

class CXmlDocument;

namespace vmsim {

struct VmDbiMember {
    std::string name;
    std::string datatype;      // with the ranges of an array member
    std::string displacement;  // strides of an array member
    int64_t offset = 0;
    int bit = -1;
    std::string memberClass;  // "Input", "Output", "InOut" or empty
};

struct VmDbiType {
    std::string name;
    std::string kind;      // "STRUCT", "FUNCTION_BLOCK", or empty for the other types
    std::string datatype;  // the other types: the type it stands for
    int align = 0;
    int sizeBits = 0;
    std::vector<VmDbiMember> members;
};

struct VmDbiVariable {
    std::string name;
    std::string datatype;
    std::string displacement;
    std::string kind;  // "VAR_GLOBAL" or "VAR_GLOBAL_RETAIN"
    int segment = 0;
    int64_t offset = 0;
    int bit = -1;
    bool constant = false;
};

struct VmDbiPou {
    std::string name;
    std::string type;
    int id = -1;
    int64_t localSize = -1;
    int64_t pcBegin = -1, pcEnd = -1;
};

// A place in the VM's memory: a byte address and, for a BOOL, the bit.
struct VmLocation {
    uint32_t address = 0;
    int bit = 0;
    const VmType* type = nullptr;  // null for a structure, an array or a string
    std::string typeName;          // what the path ends on
};

class VmDebugInfo {
public:
    bool Load(const std::string& path, std::string& error);
    bool LoadText(std::string_view text, std::string& error);

    const std::string& ProgramName() const { return m_programName; }
    int64_t Version() const { return m_version; }
    int64_t FileTime() const { return m_fileTime; }
    int64_t DbiSign() const { return m_dbiSign; }
    int64_t GlobalSign() const { return m_globalSign; }
    int64_t RetainSign() const { return m_retainSign; }
    const std::vector<std::string>& SourceFiles() const { return m_sourceFiles; }
    const std::vector<VmDbiVariable>& Variables() const { return m_variables; }
    const std::vector<VmDbiType>& Types() const { return m_types; }
    const std::vector<VmDbiPou>& Pous() const { return m_pous; }

    // Names are compared without regard to case, as Structured Text does.
    const VmDbiVariable* FindVariable(std::string_view name) const;
    const VmDbiType* FindType(std::string_view name) const;
    // The POU whose code range holds the address (after the assembler marked the ranges).
    const VmDbiPou* PouAt(uint32_t codeAddress) const;

    // Resolves a path of a variable, its members and its array elements to a place.
    bool Resolve(std::string_view path, VmLocation& location, std::string& error) const;

private:
    bool Read(CXmlDocument& document, std::string& error);

    std::string m_programName;
    int64_t m_version = -1, m_fileTime = -1;
    int64_t m_dbiSign = -1, m_globalSign = -1, m_retainSign = -1;
    std::vector<std::string> m_sourceFiles;
    std::vector<VmDbiVariable> m_variables;
    std::vector<VmDbiType> m_types;
    std::vector<VmDbiPou> m_pous;
};

}  // namespace vmsim
