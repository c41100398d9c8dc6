#pragma once
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "compiler/CodeGeneration.h"
#include "compiler/DataType.h"
#include "compiler/ErrorHandler.h"
#include "compiler/MemoryHandler.h"
#include "compiler/PouTable.h"
#include "compiler/SourceLocation.h"
#include "compiler/SymbolTable.h"
#include "xml/XmlDocument.h"

class CNode;
class CType;
class CTypeArray;
class CTypeStruct;
class CVariable;
class CInitValue;
class CArrayIndex;
class CArrayOfArrayIndex;
class CFunction;
class CPou;
class CCastFunction;
class StringLiteralBuffer;

// Options of one run, as the command line gives them.
struct QuilletOptions {
    int programVersion = 0;
    std::string programName = "default";
    std::string outputName = "output.asm";
    std::string targetFile;
    std::string libraryFile;
    int parameterStackSize = -1;
    int returnStackSize = -1;
    bool packedBool = false;           // -o1
    bool compatibleBool = false;       // -b
    bool booleanShortcut = true;       // -bs0 clears
    bool fbOptimisation = true;        // -fbo0 clears
    bool constantOptimisation = true;  // -cso0 clears
    bool dumpSyntax = false;           // -x
    bool keepLibrary = false;          // -k
};

// The compiler object: owns the tables and components of one run; the parser's actions are its
// member functions. Exactly one is current while sources are parsed.
class CQuillet {
public:
    CQuillet();
    CQuillet(const CQuillet&) = delete;
    CQuillet& operator=(const CQuillet&) = delete;
    virtual ~CQuillet();
    static CQuillet* Current();

    // ----- set-up and driving (used by the driver, tests and the fuzz target) -----
    QuilletOptions& Options() { return m_options; }
    // Reads the target description; an empty text when usable, else what is wrong with it.
    std::string LoadTarget(const std::string& path);
    std::string LoadTargetText(const std::string& xml);
    const CXmlNode* Target() const { return m_target; }
    CXmlDocument& TargetDocument() { return m_targetDoc; }
    // Parses one source text (bytes as in the file) under a display name; 0 parsed, 1 abandoned,
    // 2 stack exhausted.
    int ParseSource(const std::string& bytes, const std::string& name);
    CErrorHandler& Errors() { return m_errors; }
    CMemoryHandler& Memory() { return m_memory; }
    CDataType& Types() { return m_types; }
    CPouTable& Pous() { return m_pous; }
    CCastFunctionSet& Casts() { return m_casts; }
    CCodeGeneration& CodeGen() { return m_codeGen; }
    CSymbolTable& GlobalSymbols() { return m_globalSymbols; }
    CSymbolTable& LocalSymbols() { return m_localSymbols; }
    std::vector<std::string>& SourceList() { return m_sourceList; }
    // Position of a source in the list counted from 1 (exact comparison); 0 when absent.
    int SourceFileIndex(const std::string& name) const;
    // Tree of the last source, kept when asked for (tests); otherwise released after the parse.
    void KeepTrees(bool keep) { m_keepTrees = keep; }
    std::string LastTreeXml() const { return m_lastTreeXml; }
    // Set when a diagnostic was printed that the error count does not show.
    bool UncountedError() const { return m_uncountedError; }

    // ----- scanner services -----
    int ClassifyTypeName(const char* text, CType** out);
    int ClassifyIdentifier(const char* text, const SourceLocation& where, void** out);
    void ReportError(const std::string& text, int line, int column);
    char* CopyText(const char* text);

    // ----- parser services -----
    void ReportSyntaxError(const char* text, int line, int column) { ReportError(text, line, column); }
    bool TooManyErrors();
    bool FatalTooManyErrors() { return TooManyErrors(); }
    void DumpSyntaxTree(CNode* root);
    void DeleteTree(CNode* node);
    void DeleteText(char* text);
    void DeleteStringLiteral(StringLiteralBuffer* buffer);
    CType* ErrorType() const { return m_types.ErrorType(); }

    CNode* NewNode(int kind, const SourceLocation& where, std::initializer_list<CNode*> children);
    CNode* AppendChild(CNode* list, CNode* child);
    CNode* NewIdNode(char* name, const SourceLocation& where);
    CNode* NewIdentifierNode(char* name, const SourceLocation& where);
    CNode* NewDeclaredNameNode(char* name, const SourceLocation& where);
    CNode* NewIntegerLiteral(int64_t value, const SourceLocation& where);
    CNode* NewRealLiteral(double value, const SourceLocation& where);
    CNode* NewStringLiteral(StringLiteralBuffer* buffer, const SourceLocation& where);
    CNode* NewFunctionCall(char* name, const SourceLocation& where, int inExpression, CNode* arguments);
    CNode* NewFbCall(char* instance, const SourceLocation& where, CNode* parameters);
    CNode* NewCastCall(CCastFunction* conversion, const SourceLocation& where, CNode* argument);
    void ResolveAccess(CNode* node);

    void BeginPou(int kind);
    void EndPou();
    CNode* SetReturnType(CNode* node, CType* type);
    void DeclareReturnVariable(char* functionName, CNode* returnType);
    void AddProgramInitVariable();
    void EndPouScope();
    void EndProgramUnit() { EndPouScope(); }

    void BeginDeclarationBlock(int kind, CNode* options);
    void EndDeclarationBlock();
    void SetDirectAddress(CNode* names, char* address);
    void DeclareVariables(CNode* names, CType* type, CInitValue* init);
    void DeclareInitialized(CNode* names, CType* type, CNode* initializer);
    CNode* DeclareInitializedStruct(CNode* names, CType* type, CNode* initializer);
    void DeclareArray(CNode* names, CNode* dimensions, CType* elementType, CNode* initializer);
    void DeclareString(CNode* names, CNode* length, StringLiteralBuffer* literal);
    void DeclareStringFromVariable(CNode* names, CNode* length, CNode* variable);

    // ----- semantic checks and folding (the hooks of NewNode) -----
    void FoldLiterals(CNode* node);
    void FoldMinMaxLiterals(CNode* node);
    void CollapseFoldedNode(CNode* node);
    void FoldConstantExpression(CNode* node);
    void CheckOperator(CNode* node);
    void CheckAssignment(CNode* node);
    void CheckCondition(CNode* node);
    void CheckFor(CNode* node);
    void CheckCase(CNode* node);
    void CheckCallArguments(CNode* call);
    int EvalIntExpression(CNode* node, int32_t* value);
    int EvalConstIndex(CNode* node, int64_t* value);
    bool CheckImmediate(CType* type, CNode* literal, bool report);
    // An integer constant (a literal or a folded value) against the values of the integer or bit-string
    // type it takes, whose width the target gives; reported once per node at its position.
    bool CheckConstantRange(const CType* type, CNode* constant, int64_t value);
    // A real constant against REAL or LREAL: beyond what the type holds, or beyond a double at all.
    bool CheckRealRange(const CType* type, CNode* constant, double value);
    // The scanner keeps the text of a real literal that a REAL cannot hold, so the message can name it
    // as written.
    void NoteRealText(const SourceLocation& where, const std::string& text);
    // Every typed integer constant of a finished POU's tree.
    void CheckConstantRanges(CNode* root);
    // The largest magnitude below which a double still rounds to a finite REAL.
    static constexpr double kRealRoundingLimit = 0x1.ffffffp127;
    CInitValue* MakeInitValue(CType* type, CNode* literal);
    CInitValue* InitValueOfAccess(CNode* access);
    CArrayIndex* BuildArrayIndex(CNode* arrayArg);
    CTypeArray* MakeArrayType(CType* element, int dimensions);
    static std::string ArrayTypeName(CType* element, int dimensions);
    static bool SameArrayIndex(const CArrayIndex* a, const CArrayIndex* b);
    int64_t ConstantElementOffset(CNode* indexList, const CArrayIndex* dims);
    int64_t ElementOffset(CNode* indexList, const CArrayIndex* dims);
    static int CheckAnyParameters(CFunction* function, CType** anyType);

    int SectionFlags() const { return m_sectionFlags; }
    int CurrentPouKind() const { return m_pouKind; }

    enum SectionFlag {
        kVar = 1,
        kVarInput = 2,
        kVarOutput = 4,
        kVarInOut = 8,
        kVarGlobal = 16,
        kVarExternal = 32,
        kConstant = 64,
        kRetain = 128,
        kTypeSection = 256,
        kStructBody = 512,
        kDeclarationSections = 1 | 2 | 4 | 8 | 16 | 32 | 256,
        kVarSections = 1 | 2 | 4 | 8 | 16 | 32
    };

private:
    bool IsError(const CNode* n) const;
    bool IsErrorType(const CType* t) const { return t && t == m_types.ErrorType(); }
    CVariable* LookupVariable(const std::string& name) const;
    void DefineFunction(CNode* node);
    void DefineFunctionBlock(CNode* node);
    void DefineProgram(CNode* node);
    void RegisterStructType(CNode* node);
    void DeclareStructMembers(CNode* names, CType* type, CInitValue* init);
    void CheckAccessPath(CNode* node, const CArrayOfArrayIndex* dims, CType* type);
    bool CheckArrayInit(CType* elementType, CNode* list, const CArrayOfArrayIndex* dims, int level);
    bool CheckStructInit(CType* structType, CNode* list);
    bool CheckInitItem(CType* type, CNode* item, const CArrayOfArrayIndex* dims, int level);
    int64_t CountArrayInitElements(CNode* list);
    bool DupCount(CNode* count, int64_t* value, bool report);
    CInitValue* BuildArrayInit(CType* elementType, CNode* list);
    CInitValue* BuildStructInit(CType* structType, CNode* list);
    CInitValue* BuildInitItem(CType* type, CNode* item);
    CInitValue* DefaultArrayInit(const CArrayOfArrayIndex* dims, CType* elementType, int level);
    int64_t EvalStringLength(CNode* names, CNode* length);
    void DeclareOne(CNode* names, CType* type, CInitValue* init, bool arrayPending);
    // A variable larger than the area it is placed in is refused at its declaration.
    void CheckVariableFits(CVariable* v, const SourceLocation& where, bool byAddress);
    void CheckCaseRange(int64_t low, int64_t high, std::vector<int64_t>& values,
                        std::vector<std::pair<int64_t, int64_t>>& ranges, const SourceLocation& where, bool range);
    CInitValue* ConstantValue(CNode* operand, CType** type, bool* owned);
    CInitValue* FoldValues(const CInitValue* a, const CInitValue* b, int op, const SourceLocation* where);
    CInitValue* FoldValueLiteral(const CInitValue* a, const CNode* b, int op, const SourceLocation* where);
    CInitValue* FoldLiteralValue(const CNode* a, const CInitValue* b, int op, const SourceLocation* where);
    static CInitValue* FoldUnaryValue(const CInitValue* a, int op);
    bool m_foldFailed = false;
    bool CheckCastTypes(CCastFunction* conversion, const SourceLocation& where);
    const char* KeepName(const std::string& name);
    std::string ReadTarget();
    bool IsBuiltin(const CType* t) const;
    void Beep();

    QuilletOptions m_options;
    CXmlDocument m_targetDoc;
    const CXmlNode* m_target = nullptr;
    CCodeGeneration m_codeGen;
    CSymbolTable m_globalSymbols;
    CSymbolTable m_localSymbols;
    CDataType m_types;
    CPouTable m_pous;
    CCastFunctionSet m_casts;
    CErrorHandler m_errors;
    CMemoryHandler m_memory;
    std::vector<std::string> m_sourceList;
    std::deque<std::string> m_names;  // stable storage of every source name a location points to

    int m_sectionFlags = 0;
    CTypeStruct* m_structUnderConstruction = nullptr;
    CArrayOfArrayIndex* m_pendingDims = nullptr;
    int m_pouKind = 0;
    std::vector<CVariable*>* m_parameters = nullptr;
    bool m_keepTrees = false;
    std::string m_lastTreeXml;
    // Texts of real literals beyond a REAL, by line and column, until their node is built.
    std::map<std::pair<int, int>, std::string> m_realTexts;
    bool m_uncountedError = false;
    CQuillet* m_previous = nullptr;
    CFunction* m_currentFunction = nullptr;
    std::vector<CType*> m_orphanTypes;  // types that could not enter the table but are in use
    std::vector<CPou*> m_orphanPous;    // generic functions kept only on their nodes
};
