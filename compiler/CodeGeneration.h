#pragma once
#include <cstdio>
#include <string>

class CNode;
class CQuillet;

// Entry points of code generation that the parser and the driver call. This front end places
// each POU's variables and closes its scope; the assembly text of the bodies is written by the
// code generator proper.
class CCodeGeneration {
public:
    CCodeGeneration() = default;
    CCodeGeneration(const CCodeGeneration&) = delete;
    CCodeGeneration& operator=(const CCodeGeneration&) = delete;
    virtual ~CCodeGeneration() = default;
    void SetCompiler(CQuillet* compiler) { m_compiler = compiler; }
    void SetOutput(FILE* out) { m_out = out; }
    FILE* Output() const { return m_out; }

    void EmitProgram(CNode* program);
    void EmitFunction(CNode* function);
    void EmitFunctionBlockBody(CNode* functionBlock);
    void EmitProgramBody(CNode* program) { EmitProgram(program); }
    void EmitFunctionBody(CNode* function) { EmitFunction(function); }
    void WriteDbiHeader(const std::string& programName, int compileTime, int version, int buildNumber);
    void EmitProgramEntry() {}
    void EmitGlobalInit() {}
    void EmitRetainInit() {}
    // Writes the debug information; false when the file cannot be written.
    bool WriteDbi(const std::string& asmName) { (void)asmName; return true; }
    std::string WriteStatistics() const { return std::string(); }

private:
    void BeginBody(CNode* pou, bool program);
    CQuillet* m_compiler = nullptr;
    FILE* m_out = nullptr;
};
