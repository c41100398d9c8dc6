// Calls of functions, function blocks and type conversions.
#include <cstdlib>

#include "compiler/Node.h"
#include "compiler/Pou.h"
#include "compiler/Quillet.h"
#include "compiler/Tokens.h"
#include "compiler/Type.h"
#include "compiler/Variable.h"

using namespace quillet;

namespace {
// Builds the tree nodes for calls of functions, function blocks and type conversions, and checks
// the arguments while the node is made. A plain call first asks whether the name is a function
// block instance and, if so, goes on as an instance call; otherwise the function is looked up and
// its arguments are compared by position. Problems are reported through the error handler, and a
// node is still returned, with its kind or type showing a failure that later checks must pass
// over. Untyped literals take the type of the parameter they are passed to.
bool IsReference(const CNode* n) { return n && (n->kind == IDENTIFIER || n->kind == DOT || n->kind == ARRAY_ELEMENT); }

// Whether a literal's kind is one that a parameter of this type accepts.
bool LiteralKindFits(const CType* t, const CNode* x) {
    if (!t) return false;
    if (t->IsInteger() || t->IsBitString()) return x->kind == IMM_INTEGER;
    if (t->IsReal()) return x->kind == IMM_INTEGER || x->kind == IMM_REAL;
    // Besides TRUE and FALSE, the integers 0, 1, -1 and -2 pass as BOOL; -1 and -2 are the bitwise
    // complements of 0 and 1.
    if (t->IsBool())
        return x->kind == TRUE_ || x->kind == FALSE_ ||
               (x->kind == IMM_INTEGER && (x->ival == 0 || x->ival == 1 || x->ival == -1 || x->ival == -2));
    return false;
}
}  // namespace

// Takes over the text: it is freed on every path, either here or inside NewFbCall, so the caller
// must not use it afterwards.
CNode* CQuillet::NewFunctionCall(char* text, const SourceLocation& where, int inExpression, CNode* arguments) {
    std::string name = text ? text : "";
    CVariable* v = LookupVariable(name);
    // An instance called with no arguments arrives here looking like a function call. If a
    // function has the same name as well, the choice cannot be made, and a node of kind 0 that
    // only carries the name is returned.
    if (v && v->type && v->type->IsStructFB() && !arguments) {
        CPou* pou = m_pous.Lookup(name);
        if (pou && pou->IsFunction()) {
            std::free(text);
            m_errors.ErrOverloadUndecidable(where);
            auto* n = new CNode(0, where);
            n->name = name;
            return n;
        }
        return NewFbCall(text, where, nullptr);
    }
    std::free(text);
    auto* n = new CNode(FUNCTION_CALL, where);
    n->name = name;
    if (arguments) {
        n->AddChild(arguments);
        if (IsError(arguments)) n->type = ErrorType();
    }
    CPou* callee = m_pous.FindPou(name, where, n);
    auto* f = dynamic_cast<CFunction*>(callee);
    if (!f) {
        n->kind = ERROR_;
        return n;
    }
    n->pou = f;
    n->type = f->returnType;
    // A call used as a statement is marked by ival 1 and may name a function without a return
    // type. Inside an expression, the missing type is an error, and so is any call while a
    // declaration section is open.
    if (inExpression == 0) {
        n->ival = 1;
    } else {
        if (!f->returnType) {
            m_errors.ErrNoReturnValue(where);
            n->type = ErrorType();
        }
        if (m_sectionFlags & kDeclarationSections) m_errors.ErrCallInDeclaration(where);
    }
    CheckCallArguments(n);
    return n;
}

// Arguments match parameters by position and their number must be exact. A wrong count ends the
// check at once, since pairing the rest would only give misleading messages.
void CQuillet::CheckCallArguments(CNode* call) {
    if (!call || call->kind != FUNCTION_CALL) return;
    auto* f = dynamic_cast<CFunction*>(call->pou);
    if (!f) return;
    size_t n = f->parameters ? f->parameters->size() : 0;
    CNode* args = call->Child(0);
    if (!args) {
        if (n > 0) m_errors.ErrParameterCount(call->loc, 0);
        return;
    }
    size_t k = args->ChildCount();
    if (k != n) {
        m_errors.ErrParameterCount(call->loc, int(k));
        return;
    }
    for (size_t i = 0; i < k; ++i) {
        CNode* x = args->Child(i);
        CVariable* p = (*f->parameters)[i];
        CType* pt = p->type;
        auto mismatch = [&]() {
            m_errors.ErrParameterMismatch(x->loc, int(i + 1), x->type ? x->type->name.c_str() : nullptr,
                                          pt ? pt->name : std::string(), f->name, f->firstLine, f->firstColumn,
                                          f->sourceFile);
        };
        if (x->kind == ERROR_) continue;
        if (!x->IsConstant()) {
            if (x->kind == IDENTIFIER && x->variable && x->variable->constant && (p->inOut || p->output)) {
                m_errors.ErrOutputConstant(x->loc);
                continue;
            }
            // Types are compared by pointer, without going to the root type, so there is no
            // implicit widening: an INT variable does not fit a DINT parameter.
            if (!IsErrorType(x->type) && x->type != pt) {
                mismatch();
                continue;
            }
            if (x->type && x->type->IsAny()) m_errors.ErrInitAnyVariable(x->loc);
            // Equal array types do not imply equal bounds, because the bounds are kept apart from
            // the type. The byte size of what is selected must therefore equal that of the
            // parameter.
            if (x->type && x->type->IsArray()) {
                int64_t found = m_memory.GetSelectionSize(x);
                int64_t required = m_memory.GetByteSize(p);
                if (found != required) m_errors.ErrArraySizeMismatch(x->loc, int(found), int(required));
            }
            continue;
        }
        if (!pt || IsErrorType(pt) || !LiteralKindFits(pt, x)) {
            mismatch();
        } else if (pt->IsBool() && (x->kind == TRUE_ || x->kind == FALSE_)) {
            x->type = pt;
        } else if (!x->type) {
            // A literal without a type adopts the parameter's. One that was typed earlier must
            // already have exactly this type.
            x->type = pt;
        } else if (x->type != pt) {
            m_errors.ErrCannotAssignValue(x->loc, pt->name);
            mismatch();
        }
        // Runs after the typing above, because the permitted range depends on the type the literal
        // has just received.
        if (x->kind == IMM_INTEGER && x->type == pt) CheckConstantRange(pt, x, x->ival);
        if (p->output || p->inOut) m_errors.ErrOutputImmediate(x->loc);
    }
}

CNode* CQuillet::NewFbCall(char* text, const SourceLocation& where, CNode* parameters) {
    std::string name = text ? text : "";
    std::free(text);
    auto* n = new CNode(FUNCTION_BLOCK, where);
    if (parameters) n->AddChild(parameters);
    CVariable* v = LookupVariable(name);
    if (!v) {
        m_errors.ErrVariableNotDeclared(where, name);
        n->kind = 0;
        return n;
    }
    // Set before the type is checked, so a variable that turns out not to be a function block
    // still counts as referenced.
    v->referenced = true;
    auto* fbType = dynamic_cast<CTypeStructFB*>(v->type ? v->type->GetRootType() : nullptr);
    if (!fbType) {
        m_errors.ErrNotFunctionBlock(where, name);
        n->kind = 0;
        return n;
    }
    n->name = name;
    n->hasName = true;
    // The first list holds members already given a value, to catch duplicates. The second holds
    // each name as written, even an unknown one, for the in-out check after the loop.
    std::vector<CMember*> assigned;
    std::vector<std::string> named;
    if (parameters) {
        for (CNode* p : parameters->children) {
            CNode* formal = p->Child(0);
            CNode* x = p->Child(1);
            if (!formal) continue;
            named.push_back(formal->name);
            auto* m = dynamic_cast<CMemberFB*>(fbType->FindMember(formal->name));
            if (!m) {
                m_errors.ErrNotMember(*formal, fbType->name);
                continue;
            }
            formal->member = m;
            bool already = false;
            for (CMember* a : assigned) already = already || a == m;
            if (already) {
                m_errors.ErrMemberAssigned(formal->loc, m->name);
                continue;
            }
            assigned.push_back(m);
            if (!x) continue;
            if (x->IsConstant()) {
                // Constants are judged by value against the member's type. Other arguments pass if
                // either the types or their root types agree, so a derived type matches its base.
                CheckImmediate(m->type, x, true);
            } else if (x->type != m->type && x->kind != ERROR_ && !IsErrorType(x->type) && x->type && m->type &&
                       x->type->GetRootType() != m->type->GetRootType()) {
                m_errors.ErrTypeMismatch(x->loc, m->type->name, x->type->name);
            }
            // Outputs must be written with the arrow form; members that are not outputs, in-outs
            // included, need the assignment form.
            if (p->kind == ASSIGN_FB && m->output) m_errors.ErrFbOutputNeedsArrow(p->loc);
            if (p->kind == ARROW && !m->output) m_errors.ErrFbOutputNeedsAssign(p->loc);
            if (x->IsConstant() && (m->output || m->inOut)) m_errors.ErrOutputImmediate(x->loc);
            if (m->output || m->inOut) {
                if (IsReference(x) && x->variable && x->variable->constant) m_errors.ErrAssignConstant(x->loc);
                if (m->inOut && !IsReference(x)) m_errors.ErrInOutNeedsLValue(x->loc);
            } else if (!m->input) {
                m_errors.ErrLocalInFbCall(formal->loc, formal->name);
            }
            CType* mt = m->type ? m->type->GetRootType() : nullptr;
            // Both sizes are in bytes: ten elements of two bytes give 20. A difference is an error
            // for an in-out member and only a warning for the others.
            if (mt && mt->IsArray() && x->kind != ERROR_ && x->type && x->type->IsArray()) {
                int64_t found = m_memory.GetSelectionSize(x);
                int64_t required = m_memory.LayoutType(mt, m->dims, 0);
                if (found != required) {
                    if (m->inOut)
                        m_errors.ErrArraySizeMismatch(p->loc, int(found), int(required));
                    else
                        m_errors.WarnArraySizeMismatch(p->loc, int(found), int(required));
                }
            }
        }
    }
    // Runs even when the call has no parameters, as an in-out member must be named each time. The
    // loop stops at the first one missing, so two omitted members give one message.
    for (CMember* member : fbType->members) {
        auto* m = dynamic_cast<CMemberFB*>(member);
        if (!m || !m->inOut) continue;
        bool found = false;
        for (const std::string& s : named) found = found || s == m->name;
        if (!found) {
            m_errors.ErrFbCallWithoutInOut(where);
            break;
        }
    }
    n->variable = v;
    return n;
}

bool CQuillet::CheckCastTypes(CCastFunction* k, const SourceLocation& where) {
    // Code generation has no instructions for the types the target does not allow.
    if (!k->source->allowed) {
        m_errors.ErrTypeNotSupported(where, k->source->name);
        return false;
    }
    if (!k->target->allowed) {
        m_errors.ErrTypeNotSupported(where, k->target->name);
        return false;
    }
    return true;
}

// The result type is set to the conversion's target first, and replaced by the error type when the
// conversion itself cannot be used. A mismatched argument is reported but leaves the target type,
// so the surrounding expression can still be checked.
CNode* CQuillet::NewCastCall(CCastFunction* k, const SourceLocation& where, CNode* x) {
    auto* n = new CNode(CAST_FUNCTION_CALL, where);
    if (x) n->AddChild(x);
    n->cast = k;
    n->type = k ? k->target : ErrorType();
    if (!k || !x) return n;
    n->name = k->name;
    if (IsError(x)) {
        n->type = ErrorType();
        return n;
    }
    // This mask leaves out the type section, unlike the wider one NewFunctionCall tests for
    // ordinary calls.
    if (m_sectionFlags & kVarSections) {
        m_errors.ErrCastInVarBlock(where);
        n->type = ErrorType();
        return n;
    }
    if (!CheckCastTypes(k, where)) {
        n->type = ErrorType();
        return n;
    }
    CType* s = k->source;
    auto mismatch = [&](const char* found) { m_errors.ErrCastArgument(where, found, s->name); };
    if (x->IsConstant()) {
        if (IsErrorType(s) || !LiteralKindFits(s, x)) {
            mismatch(x->type ? x->type->name.c_str() : nullptr);
        } else if (s->IsBool() && (x->kind == TRUE_ || x->kind == FALSE_)) {
            x->type = s;
        } else if (!x->type) {
            x->type = s;
        } else if (x->type != s) {
            m_errors.ErrCannotAssignValue(x->loc, s->name);
            mismatch(x->type->name.c_str());
        }
        if (x->kind == IMM_INTEGER && x->type == s) CheckConstantRange(s, x, x->ival);
        return n;
    }
    if (x->type != s && !IsErrorType(x->type) && !IsErrorType(s)) mismatch(x->type ? x->type->name.c_str() : nullptr);
    return n;
}
