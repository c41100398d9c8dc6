#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class CNode;
class CQuillet;
class CPou;
class CFunction;
class CType;
class CTypeStruct;
class CTypeStructFB;
class CVariable;
class CInitValue;
class CArrayOfArrayIndex;
class CXmlNode;
class CMember;

namespace quillet {
// Code labels of the whole run, the return label of the POU being written and the EXIT targets of
// the enclosing loops. (In the compiler's namespace: the assembler, linked into the same test and
// fuzz programs, has a label class of the same name.)
class CLabel {
public:
    virtual ~CLabel() = default;
    std::string NewLabel();
    std::string GetReturnLabel();
    bool HasReturnLabel() const { return m_return >= 0; }
    void ResetReturnLabel() { m_return = -1; }
    std::string PushExitLabel();
    void PopExitLabel();
    std::string GetExitLabel() const;
    static std::string Name(int number);

private:
    int m_return = -1;
    int m_counter = 0;
    std::vector<int> m_exits;
};
}  // namespace quillet

// Turns the checked syntax trees into assembly text for the target's stack machine and writes the
// debug information beside it.
class CCodeGeneration {
public:
    enum Mode { kLoad, kStore, kAddress, kLoadReference };

    CCodeGeneration() = default;
    CCodeGeneration(const CCodeGeneration&) = delete;
    CCodeGeneration& operator=(const CCodeGeneration&) = delete;
    virtual ~CCodeGeneration();
    void SetCompiler(CQuillet* compiler) { m_compiler = compiler; }
    void SetOutput(FILE* out) { m_out = out; }
    FILE* Output() const { return m_out; }

    // Called by the parser when a declaration is complete.
    void EmitProgram(CNode* program) { EmitProgramBody(program); }
    void EmitFunction(CNode* function) { EmitFunctionBody(function); }
    void EmitProgramBody(CNode* program);
    void EmitFunctionBody(CNode* function);
    void EmitFunctionBlockBody(CNode* functionBlock);
    void WriteDbiHeader(const std::string& programName, int compileTime, int version, int buildNumber);
    void EmitProgramEntry();
    void EmitGlobalInit();
    void EmitRetainInit();
    // Writes the debug information (and walks the call tree); false when the file cannot be written.
    bool WriteDbi(const std::string& asmName);
    // The same into the file named, which is replaced as a whole.
    bool WriteDbiFile(const std::string& path);
    std::string WriteStatistics() const;

    // ----- shared pieces (also used by tests) -----
    std::string EmitExpression(CNode* node);
    std::string EmitStatementList(CNode* list);
    std::string EmitOperand(CNode* node, Mode mode);
    std::string TypeSuffix(const CType* type) const;
    std::string AreaPrefix(const CVariable* v) const;
    std::string VariableOperandText(const CVariable* v) const;
    std::string EmitVariableInit(const CVariable* v);
    static std::string VarKindName(const CVariable* v);
    static std::string DbiFileName(const std::string& asmName);
    static uint16_t Crc16(const std::string& text);
    static std::string FormatArrayDisplacement(const std::string& ranges, int elementStride);
    static std::string ImmediateText(const CType* type, double value);
    int PointerSlot() const;
    int MaxDepth() const { return m_maxDepth; }
    int MaxNestedDepth() const { return m_maxNestedDepth; }
    int ReturnStackSize() const { return m_returnStackSize; }

private:
    void WriteRaw(const std::string& text);
    void WriteLine(const std::string& text);
    void WritePouHeader(const CPou* pou);
    std::string PouLabelName(const CPou* pou) const;
    bool BeginBody(CNode* node, CPou** pou);
    void EndBody();
    std::string EmitLocalData(int* size);
    std::string EmitReadInputParameters();
    std::string EmitStringInputCopy(const CVariable* v);
    static int StringAlign(const CType* type);
    int64_t StringLength(const CVariable* v) const;
    std::string EmitLocalInit();
    std::string EmitReturn(CFunction* f);
    std::string EmitInitFunction(bool retain);

    void AppendTail(CNode* n, std::string& text);
    bool ShortcutApplies(CNode* n) const;
    std::string EmitAssignment(CNode* n);
    std::string EmitStringAssignment(CNode* left, const std::string& text);
    std::string EmitIf(CNode* n);
    std::string EmitWhile(CNode* n);
    std::string EmitRepeat(CNode* n);
    std::string EmitFor(CNode* n);
    std::string EmitCase(CNode* n);
    std::string EmitFunctionCall(CNode* n);
    std::string EmitFbCall(CNode* n);
    std::string EmitLiteral(CNode* n, const CType* context);
    std::string EmitOperandOrValue(CNode* n, const CType* context);
    std::string EmitArrayInit(const CType* arrayType, int64_t offset, const CArrayOfArrayIndex* shape, int level,
                              const CInitValue* init, const std::string& path);
    std::string EmitStructInit(const CType* structType, int64_t offset, const CInitValue* init,
                               const std::string& path);
    std::string EmitStringInit(const std::string& area, int64_t offset, int capacity, int align,
                               const std::string& text, bool terminate);
    int64_t ArrayStride(const CType* arrayType, const CArrayOfArrayIndex* shape, int level, int position) const;
    int MemberIndex(const std::string& name) const;
    int64_t CopySize(CNode* node) const;
    const CType* OperationType(CNode* a, CNode* b, CNode* n) const;
    static bool IsFalseConstant(const CNode* n);
    static bool IsTrueConstant(const CNode* n);
    static bool IsReference(const CNode* n);
    void RecordCall(CPou* callee);
    std::string Datatype(const CType* type, const CArrayOfArrayIndex* dims) const;
    std::string Displacement(const CType* type, const CArrayOfArrayIndex* dims) const;
    void CheckCallTree(CXmlNode* root);
    void CheckCallTreeNode(CXmlNode* parent, CPou* caller, int depth, std::vector<CPou*>& path);
    int FrameCost(const CPou* pou) const;
    std::string Pointer() const;
    const CType* TypeNamed(const char* name) const;

    CQuillet* m_compiler = nullptr;
    FILE* m_out = nullptr;
    quillet::CLabel m_label;
    CPou* m_currentPou = nullptr;
    CTypeStructFB* m_currentFb = nullptr;
    std::string m_area;
    int m_stringScratch = -1;                // frame offset of the string-copy scratch words, -1 when none
    std::vector<CVariable*> m_retainLocals;  // copies of program RETAIN locals, initialised with the retain area

    int m_fileTime = 0;
    int m_maxNestedDepth = 0;
    int m_maxDepth = 0;
    int m_parameterStackMaxSize = 512;
    int m_parameterStackSize = 256;
    bool m_nestedPrograms = true;
    int m_currentTreeDepth = 0;
    int m_returnStackSize = 1024;
    int m_returnStackAlign = 1;
    int m_callOverhead = 4;
    int m_returnStackMaxSize = 2048;
};
