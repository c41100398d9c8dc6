// Variable sections, declarations, type declarations and initialisers.
#include <cstdlib>

#include "compiler/Node.h"
#include "compiler/Pou.h"
#include "compiler/Quillet.h"
#include "compiler/Tokens.h"
#include "compiler/Type.h"
#include "compiler/Variable.h"

using namespace quillet;

// Used by DeclareString to place its unsupported-type error at the token now being read.
SourceLocation CurrentTokenLocation();

// Turns the section keyword and its options into m_sectionFlags, which DeclareOne, DeclareArray
// and CheckVariableFits's callers rely on until EndDeclarationBlock clears it. A declaration that
// runs outside a section sees 0 and gets none of the section properties.
void CQuillet::BeginDeclarationBlock(int kind, CNode* options) {
    switch (kind) {
    case VAR: m_sectionFlags = kVar; break;
    case VAR_INPUT: m_sectionFlags = kVarInput; break;
    case VAR_OUTPUT: m_sectionFlags = kVarOutput; break;
    case VAR_IN_OUT: m_sectionFlags = kVarInOut; break;
    case VAR_GLOBAL: m_sectionFlags = kVarGlobal; break;
    case VAR_EXTERNAL: m_sectionFlags = kVarExternal; break;
    case TYPE_USER: m_sectionFlags = kTypeSection; break;
    // Opening a struct body drops a leftover unfinished struct and starts a fresh one under a
    // placeholder name, which RegisterStructType replaces. The early return skips the option loop,
    // so RETAIN and CONSTANT never reach struct members.
    case STRUCT_TYPE_USER:
        m_sectionFlags = kStructBody;
        delete m_structUnderConstruction;
        m_structUnderConstruction = new CTypeStruct("tmp");
        return;
    default: m_sectionFlags = 0; break;
    }
    if (options)
        for (CNode* o : options->children) {
            if (o->kind == RETAIN) m_sectionFlags |= kRetain;
            if (o->kind == CONSTANT) m_sectionFlags |= kConstant;
        }
}

// Clears only the flags. m_structUnderConstruction survives the end of the body, so
// RegisterStructType can still pick it up.
void CQuillet::EndDeclarationBlock() { m_sectionFlags = 0; }

void CQuillet::SetDirectAddress(CNode* names, char* address) {
    if (names)
        for (CNode* n : names->children) {
            n->address = address ? address : "";
            n->hasAddress = true;
        }
    // Each name has taken its own text by now. The buffer is released with free, so it must come
    // from malloc or a relative, and it is released even when there are no names.
    std::free(address);
}

// Adds one member per valid name to the open struct. The type and init stay the caller's, since
// members get clones of the init, while m_pendingDims is used up here.
void CQuillet::DeclareStructMembers(CNode* names, CType* type, CInitValue* init) {
    CTypeStruct* s = m_structUnderConstruction;
    if (!s) return;
    for (CNode* n : names->children) {
        if (n->kind == ERROR_) continue;
        if (s->FindMember(n->name)) m_errors.ErrMemberDeclared(n->loc, n->name);
        auto* m = new CMember();
        m->init = init ? init->Clone() : nullptr;
        m->type = type->GetRootType();
        m->name = n->name;
        if (m_pendingDims) m->dims = m_pendingDims->Clone();
        // A named array type brings its own dimensions, which replace any pending ones. Its
        // default applies only when the declaration gave no value.
        if (auto* user = dynamic_cast<CTypeArrayUser*>(type->GetRootType())) {
            delete m->dims;
            m->dims = user->dims ? user->dims->Clone() : nullptr;
            if (!m->init && user->init) m->init = user->init->Clone();
            if (user->anonymous) m->type = user->anonymous;
        }
        n->type = m->type;
        s->AddMember(m);
    }
    delete m_pendingDims;
    m_pendingDims = nullptr;
}

void CQuillet::DeclareVariables(CNode* names, CType* type, CInitValue* init) { DeclareOne(names, type, init, false); }

// Common end point of every declaration. The section flags choose between struct members, derived
// types and variables. The init is cloned for each name, so the caller still owns it and must
// delete it. m_pendingDims is null on return from every path that had names; arrayPending tells
// whether those dimensions belong to this declaration.
void CQuillet::DeclareOne(CNode* names, CType* type, CInitValue* init, bool arrayPending) {
    if (!names) return;
    if (!type) type = ErrorType();
    names->name = type->name;
    names->hasName = true;
    int flags = m_sectionFlags;
    if (flags & kStructBody) {
        if (type->IsAny()) m_errors.ErrAnyOutsideParameters(names->loc);
        DeclareStructMembers(names, type, init);
        return;
    }
    if (flags & kTypeSection) {
        if (type->IsAny()) m_errors.ErrAnyOutsideParameters(names->loc);
        for (CNode* n : names->children) {
            if (n->kind == ERROR_) continue;
            // An explicit value wins over the base type's default, and each new type gets its own
            // copy.
            CInitValue* value = init ? init->Clone() : (type->init ? type->init->Clone() : nullptr);
            m_types.AddDerived(n->name, type, value);  // takes the value, also when it refuses the name
        }
        delete m_pendingDims;
        m_pendingDims = nullptr;
        return;
    }
    bool constant = flags & kConstant, retain = flags & kRetain;
    bool input = flags & kVarInput, output = flags & kVarOutput, inOut = flags & kVarInOut;
    bool global = flags & kVarGlobal, external = flags & kVarExternal;
    bool parameter = false;
    // Decides which variables enter the POU's parameter list. A function lists only its input,
    // output and in-out variables, whereas a function block lists everything except external and
    // global ones, so its plain VAR variables count too. A program with such parameters gets an
    // error and declares nothing from this list.
    if (m_pouKind == FUNCTION)
        parameter = input || output || inOut;
    else if (m_pouKind == FUNCTION_BLOCK)
        parameter = !external && !global;
    else if (m_pouKind == PROGRAM && (input || output || inOut)) {
        m_errors.ErrProgramParameters(names->loc);
        delete m_pendingDims;
        m_pendingDims = nullptr;
        return;
    }
    if (type->IsAny() && !(input || output || inOut)) m_errors.ErrAnyOutsideParameters(names->loc);
    auto* user = dynamic_cast<CTypeArrayUser*>(type->GetRootType());
    size_t last = 0;
    // Finds the last usable name, since trailing error nodes would otherwise hide the point where
    // the pending dimensions can be handed over.
    for (size_t i = 0; i < names->children.size(); ++i)
        if (names->children[i]->kind != ERROR_) last = i;
    bool firstArray = true;
    for (size_t i = 0; i < names->children.size(); ++i) {
        CNode* n = names->children[i];
        if (n->kind == ERROR_) continue;
        CVariable* v;
        CType* varType = type->GetRootType();
        CInitValue* value = init ? init->Clone() : nullptr;
        if ((arrayPending && m_pendingDims) || user) {
            auto* av = new CVariableArray();
            if (user && !arrayPending) {
                av->dims = user->dims ? user->dims->Clone() : nullptr;
                if (!value && user->init) value = user->init->Clone();
                if (user->anonymous) varType = user->anonymous;
            } else if (m_pendingDims) {
                // A sole valid name takes the pending dimensions themselves; otherwise every name
                // gets a clone. For "a, b", last is 1: a fails the index test and clears
                // firstArray, so b clones as well and the original is deleted after the loop.
                if (firstArray && i == last) {
                    av->dims = m_pendingDims;
                    m_pendingDims = nullptr;
                } else {
                    av->dims = m_pendingDims->Clone();
                }
            }
            firstArray = false;
            v = av;
        } else {
            v = new CVariable();
        }
        // Falls back to a derived type's default only when neither the declaration nor a named
        // array type supplied a value.
        if (!value && type->derived && type->init) value = type->init->Clone();
        v->name = n->name;
        v->type = varType;
        v->constant = constant;
        v->retain = retain;
        v->local = !global;
        v->output = output;
        v->input = input;
        v->inOut = inOut;
        v->init = value;
        n->type = varType;
        n->variable = v;
        // The variable owns value, so the node gets a separate copy.
        if (value) n->SetInit(value->Clone());
        if (n->hasAddress) {
            if (output || inOut) m_errors.ErrDirectParameter(n->loc);
            v->address = n->address;
            v->hasAddress = true;
            m_memory.PlaceDirectVariable(v, n->loc, true);
        }
        if (parameter && init) {
            if (m_pouKind == FUNCTION)
                m_errors.WarnActualInitialized(n->loc);
            else if (m_pouKind == FUNCTION_BLOCK && inOut)
                m_errors.WarnUselessAssignment(n->loc);
        }
        // Directly addressed variables were already handled by PlaceDirectVariable. Output and
        // in-out parameters are passed as byAddress, which exempts them from the size check.
        if (!external && !n->hasAddress) CheckVariableFits(v, n->loc, parameter && (output || inOut));
        if (!external) (global ? m_globalSymbols : m_localSymbols).Add(v);
        // The parameter list holds its own clone, separate from the one in the symbol table, so
        // later changes to v do not show up there.
        if (parameter && m_parameters) m_parameters->push_back(v->Clone());
        if (external) {
            // Entered nowhere: uses of the name find the global; the node keeps no dangling link.
            n->variable = nullptr;
            delete v;
        }
    }
    delete m_pendingDims;
    m_pendingDims = nullptr;
}

// Measures only local, non-retained arrays, structs and strings against the local area; scalars
// and error types pass unmeasured. A size equal to localSize is accepted.
void CQuillet::CheckVariableFits(CVariable* v, const SourceLocation& where, bool byAddress) {
    // GLOBAL and RETAIN variables are measured against their areas when they are placed.
    CType* t = v->type ? v->type->GetRootType() : nullptr;
    if (!v->local || v->retain || !t || IsErrorType(t) || byAddress ||
        !(t->IsArray() || t->IsStruct() || t->IsString()))
        return;
    const int64_t size = m_memory.GetByteSize(v);
    if (size > m_memory.localSize) m_errors.ErrVariableTooLarge(where, v->name, size, "LOCAL", m_memory.localSize);
}

// Declares names with the value of expression e, and deletes e on every path. The value built here
// is only a template: DeclareVariables clones it per name, so it is deleted afterwards.
void CQuillet::DeclareInitialized(CNode* names, CType* type, CNode* e) {
    if (!type) type = ErrorType();
    CType* base = type->GetRootType();
    if (type->IsAny()) {
        m_errors.ErrInitAnyVariable(names->loc);
        DeclareVariables(names, type, nullptr);
        DeleteTree(e);
        return;
    }
    if (type->IsStruct()) {
        if (type->IsStructFB()) m_errors.ErrAssignFbInstance(e->loc);
        CInitValue* value = nullptr;
        // When the list is missing or fails its check, value stays null and the variables are
        // still declared, just without this initial value.
        if (e->kind == STRUCT_INIT_LIST && CheckStructInit(base, e)) value = BuildStructInit(base, e);
        DeclareVariables(names, type, value);
        delete value;
        DeleteTree(e);
        return;
    }
    CInitValue* value = nullptr;
    // Cleared only when an array list does not fit the type; then no name is declared. Other
    // failed initialisers still declare the names, so later uses can find them.
    bool declare = true;
    switch (e->kind) {
    case IDENTIFIER:
    case DOT:
    case ARRAY_ELEMENT:
        // Types are compared by pointer, so the initialiser must have exactly the root type of the
        // declared one.
        if (e->type == base && !IsErrorType(e->type)) {
            if (e->kind == IDENTIFIER)
                value = e->variable && e->variable->init ? e->variable->init->Clone() : nullptr;
            else
                value = InitValueOfAccess(e);
        } else if (e->kind != ARRAY_ELEMENT && e->type && !IsErrorType(e->type)) {
            m_errors.ErrTypeMismatch(e->loc, type->name, e->type->name);
        }
        break;
    case SIMPLIFIED:
        if (e->type == base)
            value = e->init ? e->init->Clone() : nullptr;
        else if (!IsErrorType(e->type))
            m_errors.ErrTypeMismatch(e->loc, type->name, e->type ? e->type->name : std::string());
        break;
    case IMM_INTEGER:
    case IMM_REAL:
    case TRUE_:
    case FALSE_:
        value = MakeInitValue(type, e);
        e->type = base;
        break;
    case ARRAY_INIT_LIST:
        if (auto* user = dynamic_cast<CTypeArrayUser*>(base);
            user && user->anonymous && CheckArrayInit(user->anonymous->element, e, user->dims, 0))
            value = BuildArrayInit(user->anonymous->element, e);
        else
            declare = false;
        break;
    default: break;
    }
    if (declare) DeclareVariables(names, type, value);
    delete value;
    DeleteTree(e);
}

// For structs, e is kept as a child of the returned names node; every other type goes to
// DeclareInitialized, which deletes e.
CNode* CQuillet::DeclareInitializedStruct(CNode* names, CType* type, CNode* e) {
    if (!type || !type->IsStruct() || type->IsAny()) {
        DeclareInitialized(names, type, e);
        return names;
    }
    CType* base = type->GetRootType();
    if (type->IsStructFB()) m_errors.ErrAssignFbInstance(e->loc);
    CInitValue* value = CheckStructInit(base, e) ? BuildStructInit(base, e) : nullptr;
    DeclareVariables(names, type, value);
    delete value;
    // Must follow DeclareVariables, which walks the children of names and would otherwise take e
    // for another name to declare.
    names->AddChild(e);
    return names;
}

// Builds the dimensions into m_pendingDims, makes the array type and its initial value, then
// either registers named types or lets DeclareOne create variables or struct members. It deletes
// dimensions and e on every path.
void CQuillet::DeclareArray(CNode* names, CNode* dimensions, CType* elementType, CNode* e) {
    if (!elementType) elementType = ErrorType();
    if (elementType->IsAny()) {
        m_errors.ErrAnyOutsideParameters(names->loc);
        m_errors.ErrInitAnyVariable(names->loc);
        DeleteTree(dimensions);
        DeleteTree(e);
        return;
    }
    if (IsErrorType(elementType)) {
        // An array of arrays written out: its variables take the error type.
        DeleteTree(dimensions);
        DeleteTree(e);
        DeclareVariables(names, elementType, nullptr);
        return;
    }
    CArrayIndex* dims = BuildArrayIndex(dimensions);
    if (!dims) {
        DeleteTree(dimensions);
        DeleteTree(e);
        return;
    }
    int dimensionCount = dims->GetDimensionCount();
    delete m_pendingDims;
    m_pendingDims = new CArrayOfArrayIndex();
    m_pendingDims->Add(dims);
    auto* user = dynamic_cast<CTypeArrayUser*>(elementType->GetRootType());
    // An array of a named array type is flattened: ARRAY[0..4] of a type declared as ARRAY[1..3]
    // gives the index groups 0..4 then 1..3, outermost first.
    if (user && user->dims) m_pendingDims->AppendCopies(*user->dims);
    CType* element = user && user->anonymous ? user->anonymous : elementType->GetRootType();
    CTypeArray* arrayType = MakeArrayType(element, dimensionCount);
    CInitValue* value = nullptr;
    if (e) {
        if (e->kind == ARRAY_INIT_LIST && CheckArrayInit(arrayType->element, e, m_pendingDims, 0))
            value = BuildArrayInit(arrayType->element, e);
    } else if (user) {
        // Without an explicit list, the default is spread from the named element type over all the
        // dimensions.
        value = DefaultArrayInit(m_pendingDims, elementType->GetRootType(), 0);
    }
    if (m_sectionFlags & kTypeSection) {
        // A type without an explicit list always gets a default value, even when its element is
        // not a named array type, so any value from above is replaced.
        if (!e) {
            delete value;
            value = DefaultArrayInit(m_pendingDims, elementType->GetRootType(), 0);
        }
        for (CNode* n : names->children) {
            if (n->kind == ERROR_) continue;
            auto* t = new CTypeArrayUser(n->name, value ? value->Clone() : nullptr);
            t->dims = m_pendingDims->Clone();
            // element keeps the named inner type when there is one, while anonymous holds the
            // array type that declarations use as the variable's type.
            t->element = user ? static_cast<CType*>(user) : static_cast<CType*>(arrayType);
            t->anonymous = arrayType;
            if (!m_types.Register(t)) delete t;
        }
        names->name = arrayType->name;
        names->hasName = true;
        delete m_pendingDims;
        m_pendingDims = nullptr;
    } else {
        // Passing true makes DeclareOne apply m_pendingDims, and it also disposes of them.
        DeclareOne(names, arrayType, value, true);
    }
    delete value;
    DeleteTree(dimensions);
    DeleteTree(e);
}

// Declares strings of a given length, taking ownership of length and literal. A negative result
// from EvalStringLength abandons the declaration.
void CQuillet::DeclareString(CNode* names, CNode* length, StringLiteralBuffer* literal) {
    int64_t n = EvalStringLength(names, length);
    DeleteTree(length);
    if (n < 0) {
        delete literal;
        return;
    }
    CTypeString* s = m_types.StringType();
    // The error does not stop the declaration, so later uses of the names still resolve.
    if (!s->allowed) {
        SourceLocation at = CurrentTokenLocation();
        m_errors.ErrTypeNotSupported(at.first_line, at.first_column, "STRING");
    }
    CInitString* value;
    if (literal) {
        const std::string& text = literal->GetText();
        // With length 3, a five-character text warns with 5 and 3, while a three-character one
        // passes.
        if (int64_t(text.size()) > n) m_errors.WarnStringTooLong(names->loc, int(text.size()), int(n));
        value = new CInitString(int(n), text, true);
    } else {
        // StringType() is not told the length, so the initial value carries it; one is needed even
        // without a literal.
        value = new CInitString(int(n));
    }
    delete literal;
    DeclareVariables(names, s, value);
    delete value;
}

void CQuillet::DeclareStringFromVariable(CNode* names, CNode* length, CNode* variable) {
    int64_t n = EvalStringLength(names, length);
    DeleteTree(length);
    if (n < 0) {
        DeleteTree(variable);
        return;
    }
    // Only a plain string variable can be the source; anything else is an error and declares
    // nothing.
    if (!variable || variable->kind != IDENTIFIER || !variable->type || !variable->type->IsString()) {
        m_errors.ErrInvalidStringAssign(names->loc);
        DeleteTree(variable);
        return;
    }
    CInitString* value;
    // Copies the source's declared initial text, not a run-time value. A source without text
    // leaves just the length.
    auto* source = variable->variable ? dynamic_cast<CInitString*>(variable->variable->init) : nullptr;
    if (source && source->HasText()) {
        if (int64_t(source->GetText().size()) > n)
            m_errors.WarnStringTooLong(names->loc, int(source->GetText().size()), int(n));
        value = new CInitString(int(n), source->GetText(), true);
    } else {
        value = new CInitString(int(n));
    }
    DeclareVariables(names, m_types.StringType(), value);
    delete value;
    DeleteTree(variable);
}

// Takes the finished struct out of m_structUnderConstruction first, so a later struct section
// cannot delete it.
void CQuillet::RegisterStructType(CNode* node) {
    CTypeStruct* s = m_structUnderConstruction;
    m_structUnderConstruction = nullptr;
    if (!s) return;
    CNode* names = node->Child(0);
    std::vector<CNode*> valid;
    if (names)
        for (CNode* n : names->children)
            if (n->kind != ERROR_) valid.push_back(n);
    // One valid name can use the struct itself. With several, each registers a clone and the
    // original is deleted; with none, it is simply deleted. A refused registration leaves the
    // object to be freed here.
    if (valid.size() == 1) {
        s->name = valid[0]->name;
        if (!m_types.Register(s)) delete s;
        return;
    }
    for (CNode* n : valid) {
        CTypeStruct* copy = s->Clone();
        copy->name = n->name;
        if (!m_types.Register(copy)) delete copy;
    }
    delete s;
}
