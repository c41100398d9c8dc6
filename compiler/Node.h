#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "compiler/SourceLocation.h"

class CType;
class CInitValue;
class CVariable;
class CPou;
class CMember;
class CCastFunction;
class CArrayIndex;

// Syntax-tree node; its kind is a token code (or the character of a one-character operator).
// A node owns its texts and initial value, not its children: trees go through DeleteTree.
class CNode {
public:
    CNode(int nodeKind, const SourceLocation& where) : kind(nodeKind), loc(where) {}
    CNode(const CNode&) = delete;
    CNode& operator=(const CNode&) = delete;
    virtual ~CNode();

    void AddChild(CNode* child) { children.push_back(child); }
    size_t ChildCount() const { return children.size(); }
    CNode* Child(size_t i) const { return i < children.size() ? children[i] : nullptr; }
    bool IsConstant() const;  // IMM_INTEGER, IMM_REAL, TRUE, FALSE
    bool IsIdentifier() const;
    void SetInit(CInitValue* value);
    // Writes the subtree as XML, one element per line, without recursion.
    void DumpXml(FILE* out) const;
    std::string DumpXml() const;

    int kind;
    SourceLocation loc;
    std::vector<CNode*> children;
    std::string name;
    bool hasName = false;
    std::string address;
    bool hasAddress = false;
    std::string text;            // STR_DIR
    CInitValue* init = nullptr;  // owned
    int64_t ival = 0;
    double rval = 0.0;
    CType* type = nullptr;
    CVariable* variable = nullptr;
    CPou* pou = nullptr;
    CMember* member = nullptr;
    CCastFunction* cast = nullptr;
    CArrayIndex* currentDims = nullptr;
    bool inOutAccess = false;
    const CType* rangeCheckedAs = nullptr;  // the type an integer constant was checked against
    bool complemented = false;              // folded through a bitwise NOT: its bits count, not its 64-bit sign
    int firstExit = -1;                     // lists: position of the first RETURN or EXIT, -1 while none
};

// Deletes a whole tree without recursion, so long operator chains cannot exhaust the stack.
void DeleteNodeTree(CNode* root);
