#include "compiler/CodeGeneration.h"

#include "compiler/Node.h"
#include "compiler/Quillet.h"

void CCodeGeneration::BeginBody(CNode* pou, bool program) {
    (void)pou;
    // Placement runs for every body, also after errors, so that area overflows keep being reported.
    if (program) m_compiler->AddProgramInitVariable();
    m_compiler->Memory().PlaceVariables();
    m_compiler->EndPouScope();
}

void CCodeGeneration::EmitProgram(CNode* program) { BeginBody(program, true); }
void CCodeGeneration::EmitFunction(CNode* function) { BeginBody(function, false); }
void CCodeGeneration::EmitFunctionBlockBody(CNode* functionBlock) { BeginBody(functionBlock, false); }

void CCodeGeneration::WriteDbiHeader(const std::string& programName, int compileTime, int version, int buildNumber) {
    if (!m_out) return;
    // The header keeps only the file part of the program name.
    std::string name = programName;
    size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    std::fprintf(m_out, "\tDBI FILENAME %s\n\tDBI FILETIME %d\n\tDBI FILEVERSION %d\n\tDBI COMPILERBUILDNUMBER %d\n",
                 name.c_str(), compileTime, version, buildNumber);
}
