/*
 * Declares the kinds of program unit, built on a base with the name, position, parameters and
 * callees. An overload set is itself a function, so it can stand in the table where a single
 * function stood.
 */
#pragma once
#include <string>
#include <vector>

#include "compiler/SourceLocation.h"

class CVariable;
class CType;
class CTypeStructFB;

// A program organisation unit: PROGRAM, FUNCTION or FUNCTION_BLOCK.
class CPou {
public:
    CPou() = default;
    CPou(const CPou&) = delete;
    CPou& operator=(const CPou&) = delete;
    // Virtual because units are deleted through CPou pointers.
    virtual ~CPou();
    bool IsFunction() const;
    bool IsFunctionBlock() const;
    bool IsOverloadSet() const;
    bool IsProgram() const;
    void AddCallee(CPou* pou);
    void SetLocation(const SourceLocation& l);

    int localSize = 0;
    int parameterCount = 0;
    std::string name;
    // All -1 until SetLocation is called.
    int firstLine = -1, firstColumn = -1, lastLine = -1, lastColumn = -1;
    std::string sourceFile;
    std::vector<CVariable*>* parameters = nullptr;  // owned with its variables
    std::vector<CPou*> callees;
    bool used = false;
};

class CFunction : public CPou {
public:
    CType* returnType = nullptr;
    CVariable* returnVariable = nullptr;  // lives in the local symbol table
};

class CFunctionBlock : public CPou {
public:
    // The type built from the parameters; its block member points back here.
    CTypeStructFB* structType = nullptr;
};

class CFunctionOverLoad : public CFunction {
public:
    ~CFunctionOverLoad() override;
    int IndexOf(const CFunction* f) const;
    std::vector<CFunction*> members;  // owned
    void* reserved = nullptr;
};

class CProgram : public CPou {
public:
    int id = -1;
    std::string endText;
    std::string beginText;
    // Set on programs the table creates itself, whereas autoDeclare mirrors the target entry.
    bool automatic = false;
    bool required = false;
    bool autoDeclare = false;
    bool initGlobal = false;
    bool initRetain = false;
};
