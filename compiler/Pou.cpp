/*
 * Implements ownership and bookkeeping of program units. A unit owns its parameter list with the
 * variables in it, but merely refers to its callees.
 */
#include "compiler/Pou.h"

#include "compiler/Variable.h"

CPou::~CPou() {
    if (parameters)
        for (CVariable* v : *parameters) delete v;
    delete parameters;
}

// The kind is the dynamic type of the object, so an overload set answers true here and in
// IsOverloadSet.
bool CPou::IsFunction() const { return dynamic_cast<const CFunction*>(this) != nullptr; }
bool CPou::IsFunctionBlock() const { return dynamic_cast<const CFunctionBlock*>(this) != nullptr; }
bool CPou::IsOverloadSet() const { return dynamic_cast<const CFunctionOverLoad*>(this) != nullptr; }
bool CPou::IsProgram() const { return dynamic_cast<const CProgram*>(this) != nullptr; }

void CPou::AddCallee(CPou* pou) {
    for (CPou* p : callees)
        if (p == pou) return;
    callees.push_back(pou);
}

void CPou::SetLocation(const SourceLocation& l) {
    firstLine = l.first_line;
    firstColumn = l.first_column;
    lastLine = l.last_line;
    lastColumn = l.last_column;
    // The text is copied, and a null file becomes an empty name.
    sourceFile = l.file ? l.file : "";
}

CFunctionOverLoad::~CFunctionOverLoad() {
    for (CFunction* f : members) delete f;
}

int CFunctionOverLoad::IndexOf(const CFunction* f) const {
    for (size_t i = 0; i < members.size(); ++i)
        if (members[i] == f) return int(i);
    return -1;
}
