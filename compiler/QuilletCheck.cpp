// Expression typing, variable access paths and statement checks.
#include "compiler/Node.h"
#include "compiler/Quillet.h"
#include "compiler/Tokens.h"
#include "compiler/Type.h"
#include "compiler/Variable.h"

using namespace quillet;

namespace {
// Gives expression nodes their types, resolves variable access paths and checks assignments,
// conditions, loops and CASE labels. Types flow upwards: an operator reads the types of its
// operands, lends a type to untyped literals beside a typed operand, and sets its own. The error
// type marks a node that has failed, and the checks above it mostly stay silent on seeing it, so
// one mistake does not multiply. Constant evaluation serves loop bounds and array indexes, and may
// rewrite the node it evaluates. The statement checks therefore need their child expressions typed
// beforehand.
bool IsReference(const CNode* n) { return n && (n->kind == IDENTIFIER || n->kind == DOT || n->kind == ARRAY_ELEMENT); }
// A folded value counts too: like a variable it brings a type of its own, which CheckFor compares,
// whereas plain literals are left out of that comparison.
bool VariableLike(const CNode* n) { return IsReference(n) || (n && n->kind == SIMPLIFIED); }
bool Untyped(const CNode* n, int kind) { return n && n->kind == kind && !n->type; }
}  // namespace

// Sets the node's type from its operands. Type equality means the same pointer throughout, so
// operands of different types are not promoted to a common one.
void CQuillet::CheckOperator(CNode* n) {
    size_t count = n->ChildCount();
    if (count >= 1 && count <= 3) {
        bool error = false;
        for (CNode* c : n->children) error = error || IsError(c);
        // MIN and MAX keep their operands one level down, in a list node. The list is searched as
        // well and marked together with the operator.
        if ((n->kind == MIN || n->kind == MAX) && n->Child(0)) {
            for (CNode* c : n->Child(0)->children) error = error || IsError(c);
            if (error) n->Child(0)->type = ErrorType();
        }
        if (error) {
            n->type = ErrorType();
            return;
        }
    }
    CNode* l = n->Child(0);
    CNode* r = n->Child(1);
    CType* tl = l ? l->type : nullptr;
    CType* tr = r ? r->type : nullptr;
    auto fail = [&]() { n->type = ErrorType(); };
    auto mismatch = [&](const SourceLocation& where) {
        m_errors.ErrOperatorMismatch(where, n->kind);
        fail();
    };
    auto notAllowed = [&](CType* t) {
        m_errors.ErrOperatorNotAllowed(n->loc, n->kind, t ? t->name : std::string());
        fail();
    };
    CType* INT = m_types.Find("INT");
    CType* REAL = m_types.Find("REAL");
    CType* BOOL = m_types.Find("BOOL");
    switch (n->kind) {
    case MIN:
    case MAX: {
        CNode* list = l;
        if (!list) return;
        // The first typed operand sets the type that the other typed ones must share, and a second
        // pass hands it to the untyped ones. In MIN(1, x, 2) with x an INT, both literals become
        // INT. If no operand has a type, the node stays untyped.
        CType* ref = nullptr;
        for (CNode* e : list->children) {
            if (!e->type) continue;
            if (!ref)
                ref = e->type;
            else if (e->type != ref) {
                mismatch(n->loc);
                list->type = ErrorType();
                return;
            }
        }
        if (!ref) return;
        for (CNode* e : list->children)
            if (!e->type) e->type = ref;
        list->type = ref;
        n->type = ref;
        return;
    }
    case NEG:
    case ABS:
    case SQRT:
    case NOT:
        if (count != 1 || !tl) return;
        // NOT works on BOOL, bit strings and integers, while NEG, ABS and SQRT need a numeric
        // operand. The result keeps the operand's type.
        if (n->kind == NOT ? (tl->IsBool() || tl->IsBitString() || tl->IsInteger()) : tl->IsNumeric())
            n->type = tl;
        else
            notAllowed(tl);
        return;
    case POWER:
        // The base alone decides the result type, and the exponent is not compared with it. With
        // untyped literals, 2.0 to the power of 3 has type REAL and an exponent of type INT.
        if (Untyped(l, IMM_INTEGER)) l->type = INT;
        if (Untyped(l, IMM_REAL)) l->type = REAL;
        if (l->type) {
            if (l->type->IsNumeric())
                n->type = l->type;
            else
                notAllowed(l->type);
        }
        if (Untyped(r, IMM_INTEGER)) r->type = INT;
        if (Untyped(r, IMM_REAL)) r->type = REAL;
        return;
    case '+':
    case '-':
    case '*':
    case '/': {
        if (count != 2) return;
        if (tl && tr && tl != tr) return mismatch(n->loc);
        if (tl && tr && tl->IsNumeric()) {
            n->type = tl;
            return;
        }
        // Lets an untyped literal take the type of its typed partner. The two empty branches are
        // accepted cases that go on to the assignment below. For x + 1 with x a REAL, the 1
        // becomes REAL; a negative literal beside an unsigned operand is refused.
        auto adopt = [&](CNode* typed, CNode* other) {
            CType* t = typed->type;
            if (!t || other->type) return false;
            if (t->IsSigned() && other->kind == IMM_INTEGER) {
            } else if (t->IsReal() && (other->kind == IMM_REAL || other->kind == IMM_INTEGER)) {
            } else if (t->IsUnsigned() && other->kind == IMM_INTEGER && other->ival >= 0) {
            } else
                return false;
            other->type = t;
            n->type = t;
            return true;
        };
        if (adopt(l, r) || adopt(r, l)) return;
        // Reached with two operands of one type that is not numeric, as unequal types were turned
        // away above.
        if (tl && tr) {
            m_errors.ErrOperatorTypes(n->loc, n->kind, tl->name, tr->name);
            return fail();
        }
        return mismatch(n->loc);
    }
    case MOD:
        if (count != 2) return;
        if (tl && tr && tl != tr) return mismatch(n->loc);
        // Two typed operands settle the result here only when their type is signed. Otherwise a
        // constant operand is tested against the other's type, the right one first, and the node
        // gets a type only if that test passes.
        if (tl && tr && tl->IsSigned()) {
            n->type = tl;
            return;
        }
        if (tl && r->IsConstant()) {
            if (CheckImmediate(tl, r, true)) n->type = tl;
            return;
        }
        if (tr && l->IsConstant()) {
            if (CheckImmediate(tr, l, true)) n->type = tr;
            return;
        }
        if (tl && tr) return notAllowed(tl);
        return mismatch(n->loc);
    case EQ:
    case NE:
    case LT:
    case LE:
    case GT:
    case GE:
        if (count != 2) return;
        if (tl && tr) {
            if (tl == tr)
                n->type = BOOL;
            else
                mismatch(n->loc);
            return;
        }
        if (tl) {
            // The result is BOOL only when the constant fits the typed side; after a failed test
            // the node keeps no type.
            if (r->IsConstant()) {
                if (CheckImmediate(tl, r, true)) n->type = BOOL;
            } else {
                notAllowed(tl);
            }
            return;
        }
        if (tr && l->IsConstant() && CheckImmediate(tr, l, true)) n->type = BOOL;
        return;
    case SHL:
    case SHR:
    case ROL:
    case ROR:
        if (count != 2) return;
        if (r->kind == IMM_INTEGER) {
            // The count must fit an INT. Shifts are clamped, so 40000 becomes 32767. Rotations
            // take the remainder, so 40000 becomes 7232; as 32768 is a multiple of 8, 16 and 32,
            // the rotation of such an operand is unchanged.
            if (n->kind == SHL || n->kind == SHR)
                r->ival = r->ival < -32768 ? -32768 : (r->ival > 32767 ? 32767 : r->ival);
            else
                r->ival = r->ival % 32768;
            r->type = INT;
        }
        if (l->kind == IMM_INTEGER) l->type = INT;
        if (!l->type) return mismatch(n->loc);
        if (l->type->IsBitString())
            n->type = l->type;
        else
            notAllowed(l->type);
        return;
    case AND:
    case OR:
    case XOR:
        if (count != 2) return;
        if (tl && tr && tl != tr) return mismatch(n->loc);
        if (tl && tr && tl == tr) {
            if (tl->IsBool() || tl->IsBitString()) {
                n->type = tl;
                return;
            }
            if (tl->IsInteger()) {
                m_errors.ErrBitTypeExpected(n->loc);
                return fail();
            }
        }
        if (tl && r->IsConstant()) {
            // The constant is still checked after this report, so both problems can show. The test
            // for the error type below keeps that second check from overwriting the failure.
            if (!tl->IsBool() && !tl->IsBitString()) {
                m_errors.ErrBitTypeExpected(n->loc);
                fail();
            }
            if (CheckImmediate(tl, r, true) && !IsErrorType(n->type)) n->type = tl;
            return;
        }
        if (tr && l->IsConstant()) {
            if (!tr->IsBool() && !tr->IsBitString()) {
                m_errors.ErrBitTypeExpected(n->loc);
                fail();
            }
            if (CheckImmediate(tr, l, true) && !IsErrorType(n->type)) n->type = tr;
            return;
        }
        if (!tl) return mismatch(n->loc);
        return notAllowed(tl);
    case MULDIV:
    case LIMIT: {
        if (count != 3) return;
        CNode* ops[3] = {n->Child(0), n->Child(1), n->Child(2)};
        bool muldiv = n->kind == MULDIV;
        CType* t0 = ops[0]->type;
        if (t0 && ops[1]->type == t0 && ops[2]->type == t0 && (muldiv ? t0->IsSigned() : t0->IsNumeric())) {
            n->type = t0;
            return;
        }
        // The first typed operand becomes the reference; for MULDIV it must be an integer. Untyped
        // literals adopt its type. In LIMIT(0, x, 100) with x an INT, the index is 1 and both
        // bounds become INT.
        int refIndex = -1;
        for (int i = 0; i < 3 && refIndex < 0; ++i)
            if (ops[i]->type && (!muldiv || ops[i]->type->IsInteger())) refIndex = i;
        if (refIndex < 0) return mismatch(n->loc);
        CType* ref = ops[refIndex]->type;
        n->type = ref;
        for (int i = 0; i < 3; ++i) {
            if (i == refIndex || ops[i]->type == ref) continue;
            if (!ops[i]->type && (ops[i]->kind == IMM_INTEGER || (!muldiv && ops[i]->kind == IMM_REAL))) {
                ops[i]->type = ref;
                continue;
            }
            // Each operand that does not fit is reported at its own position, and the loop goes on
            // to the next.
            m_errors.ErrOperatorMismatch(ops[i]->loc, n->kind);
            n->type = ErrorType();
        }
        return;
    }
    default: return;
    }
}

void CQuillet::CheckAssignment(CNode* n) {
    if (n->kind != ASSIGN || n->ChildCount() != 2) return;
    CNode* x = n->Child(0);
    CNode* y = n->Child(1);
    if (IsError(x) || IsError(y)) return;
    // A target that is already a constant but still has its variable counts as a reference, so
    // assigning to a constant's name is caught even after the name was replaced by its value.
    bool targetFromReference = IsReference(x) || (x->IsConstant() && x->variable);
    if (targetFromReference) {
        if (x->variable && x->variable->constant) m_errors.ErrAssignConstant(y->loc);
        // CheckAccessPath sets this flag when a path goes through an in-out member of a function
        // block. Such a target can only be given another reference, not a computed value.
        if (x->inOutAccess && !IsReference(y)) m_errors.ErrInOutNeedsLValue(x->loc);
        if (x->type && x->type->IsArray() && y->kind == IDENTIFIER && y->type && y->type->IsArray() && y->variable) {
            // Bounds are not part of the type comparison, so whole arrays are compared by byte
            // size. A difference is an error for an in-out target and a warning otherwise.
            int64_t found = m_memory.GetSelectionSize(y);
            int64_t required = m_memory.GetSelectionSize(x);
            if (found != required) {
                if (x->variable && x->variable->inOut)
                    m_errors.ErrArraySizeMismatch(n->loc, int(found), int(required));
                else
                    m_errors.WarnArraySizeMismatch(n->loc, int(found), int(required));
            }
        }
    }
    if (y->IsConstant()) {
        if (x->type) CheckImmediate(x->type, y, true);
        return;
    }
    // Root types are compared, so a derived type and its base can be assigned to each other.
    if (x->type && y->type && x->type->GetRootType() != y->type->GetRootType() && !IsErrorType(x->type) &&
        !IsErrorType(y->type))
        m_errors.ErrOperatorTypes(n->loc, ASSIGN, x->type->name, y->type->name);
}

void CQuillet::CheckCondition(CNode* n) {
    // REPEAT has its body as the first child and the condition as the second; the other loops and
    // branches start with the condition.
    CNode* c = n->Child(n->kind == REPEAT ? 1 : 0);
    if (!c || IsError(c)) return;
    bool ok = (c->type && c->type->IsBool()) || c->kind == TRUE_ || c->kind == FALSE_ ||
              (c->kind == IMM_INTEGER && (c->ival == 0 || c->ival == 1 || c->ival == -1 || c->ival == -2));
    if (!ok) m_errors.ErrConditionNotBool(c->loc);
    if (!c->type) c->type = m_types.Find("BOOL");
}

void CQuillet::CheckFor(CNode* n) {
    CNode* assign = n->Child(0);
    if (!assign || assign->kind != ASSIGN || assign->ChildCount() < 2) return;
    CNode* c = assign->Child(0);
    CNode* s = assign->Child(1);
    CNode* e = n->Child(1);
    // Four children mean that a step was written, between the end value and the body.
    CNode* b = n->ChildCount() == 4 ? n->Child(2) : nullptr;
    int32_t value;
    // These calls are made for their effects, and the value is not used: they report expressions
    // that are not signed integers, type literals as DINT and turn constant expressions into
    // literals.
    if (b && !IsError(b)) EvalIntExpression(b, &value);
    if (s && !IsError(s)) EvalIntExpression(s, &value);
    if (e && !IsError(e)) EvalIntExpression(e, &value);
    if (IsError(c) || IsError(s) || IsError(e) || (b && IsError(b))) return;
    if (!e->type) e->type = c->type;
    // Only references and folded values are compared. A literal has just been typed DINT, so
    // comparing it would refuse a loop from 1 to an INT variable.
    if (VariableLike(s) && VariableLike(e) && s->type != e->type) {
        m_errors.ErrTypeMismatch(e->loc, s->type ? s->type->name : "", e->type ? e->type->name : "");
        return;
    }
    if (b && VariableLike(b)) {
        if ((VariableLike(s) && b->type != s->type) || (VariableLike(e) && b->type != e->type)) {
            // The message names the start value's type if that is variable-like, else the end
            // value's.
            CType* other = VariableLike(s) ? s->type : e->type;
            m_errors.ErrTypeMismatch(b->loc, other ? other->name : "", b->type ? b->type->name : "");
            return;
        }
    }
    if (c->variable && c->variable->constant && (c->kind == IDENTIFIER || c->IsConstant()))
        m_errors.ErrAssignConstant(c->loc);
}

void CQuillet::CheckCaseRange(int64_t low, int64_t high, std::vector<int64_t>& values,
                              std::vector<std::pair<int64_t, int64_t>>& ranges, const SourceLocation& where,
                              bool range) {
    // Labels are compared by their low 32 bits read as signed, so 4294967295 becomes -1 and
    // clashes with a label -1.
    auto low32 = [](int64_t v) { return int64_t(int32_t(uint32_t(uint64_t(v)))); };
    int64_t a = low32(low), b = low32(high);
    if (!range) {
        for (int64_t v : values)
            if (v == a) m_errors.ErrCaseValueUsed(where, int(a));
        for (auto& [lo, hi] : ranges)
            if (a >= lo && a <= hi) m_errors.ErrCaseValueUsed(where, int(a));
        values.push_back(a);
        return;
    }
    for (int64_t v : values)
        if (v >= a && v <= b) m_errors.ErrCaseRangeUsed(where, int(a), int(b));
    for (auto& [lo, hi] : ranges) {
        // The first two tests find an end of the new range inside the earlier one. The last two
        // are needed when the new range encloses it: for 1..20 after 5..10, only they hold.
        bool overlap = (a >= lo && a <= hi) || (b >= lo && b <= hi) || (lo >= a && lo <= b) || (hi >= a && hi <= b);
        if (overlap) m_errors.ErrCaseRangeUsed(where, int(a), int(b));
    }
    ranges.push_back({a, b});
}

// The value and range lists live for the whole CASE, so each label is compared with those of all
// earlier branches. A selector of the wrong type is reported, but the labels are still checked.
void CQuillet::CheckCase(CNode* n) {
    CNode* selector = n->Child(0);
    if (!selector || selector->kind == ERROR_) return;
    CType* t = selector->type;
    if (!t || !t->IsSigned()) m_errors.ErrCaseSelectorType(selector->loc);
    CNode* body = n->Child(1);
    if (!body) return;
    std::vector<int64_t> values;
    std::vector<std::pair<int64_t, int64_t>> ranges;
    // Label lists stand at the even positions of the body, hence the step of two.
    for (size_t i = 0; i < body->children.size(); i += 2) {
        CNode* labels = body->children[i];
        if (labels->kind != ISV_LIST) continue;
        for (CNode* label : labels->children) {
            if (label->kind == DOTDOT && label->ChildCount() == 2) {
                CNode* lo = label->Child(0);
                CNode* hi = label->Child(1);
                lo->type = hi->type = t;
                // Reversed bounds are put in order in the tree itself, so 9..3 is stored as 3..9
                // and the overlap test can rely on low not exceeding high.
                if (hi->ival < lo->ival) std::swap(lo->ival, hi->ival);
                CheckCaseRange(lo->ival, hi->ival, values, ranges, label->loc, true);
            } else if (label->kind == IMM_INTEGER) {
                label->type = t;
                CheckCaseRange(label->ival, label->ival, values, ranges, label->loc, false);
            }
        }
    }
}

// Returns 1 with the value set for a constant, and -1 otherwise. The -1 covers both a reported
// error and a valid expression known only at run time, so callers must test the result before they
// read the value.
int CQuillet::EvalIntExpression(CNode* x, int32_t* value) {
    if (!x || x->kind == ERROR_) return -1;
    switch (x->kind) {
    case IMM_INTEGER:
        x->type = m_types.Find("DINT");
        *value = int32_t(uint32_t(uint64_t(x->ival)));
        return 1;
    case IMM_REAL: m_errors.ErrNeedsInteger(x->loc); return -1;
    case IDENTIFIER:
        if (x->variable && x->variable->init) {
            if (!x->type || !x->type->IsSigned()) {
                m_errors.ErrNeedsInteger(x->loc);
                return -1;
            }
            // An initial value is usable only if the variable is constant; otherwise the program
            // may have changed it by the time the expression is evaluated.
            if (x->variable->constant) {
                *value = int32_t(uint32_t(uint64_t(x->variable->init->GetInt64())));
                return 1;
            }
            return -1;
        }
        if (x->type && x->type->IsSigned()) return -1;
        m_errors.ErrNeedsInteger(x->loc);
        return -1;
    case DOT:
    case ARRAY_ELEMENT:
    case SIMPLIFIED:
    case CAST_FUNCTION_CALL:
        if (x->type && x->type->IsSigned()) return -1;
        if (!IsErrorType(x->type)) m_errors.ErrNeedsInteger(x->loc);
        return -1;
    case '+':
    case '-':
    case '*':
    case '/':
    case NEG:
    case MOD:
    case POWER:
    case MULDIV:
    case ABS:
    case SQRT:
    case MIN:
    case MAX:
    case LIMIT:
    case FUNCTION_CALL: {
        if (IsErrorType(x->type)) return -1;
        if (!x->type || !x->type->IsSigned()) {
            m_errors.ErrNeedsInteger(x->loc);
            return -1;
        }
        // Only direct children count, and each must be an integer literal or the name of a
        // constant. An operator nested below makes the expression non-constant here.
        bool constant = !x->children.empty();
        for (CNode* c : x->children)
            if (!(c->kind == IMM_INTEGER || (c->kind == IDENTIFIER && c->variable && c->variable->constant)))
                constant = false;
        if (!constant) return -1;
        FoldConstantExpression(x);
        if (x->kind != SIMPLIFIED || !x->init) return -1;
        if (x->init->IsReal() || x->init->IsBool()) {
            m_errors.ErrNeedsInteger(x->loc);
            return -1;
        }
        // The folded node is rewritten as an integer literal holding the low 32 bits. The value
        // has to be read before SetInit clears it.
        int32_t low = int32_t(uint32_t(uint64_t(x->init->GetInt64())));
        x->kind = IMM_INTEGER;
        x->ival = low;
        x->SetInit(nullptr);
        *value = low;
        return 1;
    }
    default:
        if (IsErrorType(x->type)) return -1;
        m_errors.ErrNeedsInteger(x->loc);
        return -1;
    }
}

// Ties an access node to its base variable and leaves the selectors to CheckAccessPath. An array
// base must already carry its variable, while a structure base is looked up by name.
void CQuillet::ResolveAccess(CNode* n) {
    if (!n || (n->kind != DOT && n->kind != ARRAY_ELEMENT) || IsErrorType(n->type)) return;
    CNode* base = n->Child(0);
    if (!base) return;
    n->name = base->name;
    if (n->kind == ARRAY_ELEMENT) {
        CVariable* v = base->variable;
        if (v && v->IsArrayVariable()) {
            n->variable = v;
            CheckAccessPath(n, static_cast<CVariableArray*>(v)->dims, v->type);
        } else {
            m_errors.ErrNotAnArray(*n);
            n->type = ErrorType();
        }
        return;
    }
    CVariable* v = LookupVariable(base->name);
    if (!v) {
        n->type = ErrorType();
        return;
    }
    n->variable = v;
    if (v->type && v->type->IsStruct()) {
        // A structure has no bounds of its own; they come from the first array member that the
        // path meets.
        CheckAccessPath(n, nullptr, v->type);
    } else {
        m_errors.ErrNotStruct(base->loc, base->name);
        n->type = ErrorType();
    }
}

// Follows the selectors from left to right, with t as the type reached so far. In s.b[2][3],
// member b brings its own bounds and resets the level to 0, so [2] uses level 0 and [3] level 1.
void CQuillet::CheckAccessPath(CNode* n, const CArrayOfArrayIndex* dims, CType* type) {
    int level = 0;
    bool inDeclaration = (m_sectionFlags & kVarSections) != 0;
    CType* t = type;
    for (size_t i = 1; i < n->children.size(); ++i) {
        CNode* sel = n->children[i];
        if (sel->kind == NEW_ID) {
            auto* s = dynamic_cast<CTypeStruct*>(t ? t->GetRootType() : nullptr);
            if (!s) {
                m_errors.ErrNotStruct(*sel);
                n->type = ErrorType();
                return;
            }
            CMember* m = s->FindMember(sel->name);
            if (!m) {
                m_errors.ErrNotMember(*sel, s->name);
                n->type = ErrorType();
                return;
            }
            sel->member = m;
            if (s->IsStructFB()) {
                auto* fm = dynamic_cast<CMemberFB*>(m);
                if (fm && fm->inOut) {
                    m_errors.ErrFbInOutAccess(sel->loc);
                    // The walk goes on after this report, so the node still gets a type, and
                    // CheckAssignment can read the flag.
                    n->inOutAccess = true;
                } else if (fm && fm->IsLocal()) {
                    m_errors.ErrFbPrivateAccess(sel->loc);
                }
            }
            t = m->type;
            dims = m->dims;
            level = 0;
            n->type = t;
        } else if (sel->kind == EXP_LIST) {
            auto* a = dynamic_cast<CTypeArray*>(t ? t->GetRootType() : nullptr);
            if (!a || !dims || !dims->Level(level)) {
                m_errors.ErrNotAnArray(sel->loc, n->name);
                n->type = ErrorType();
                return;
            }
            t = a->element;
            const CArrayIndex* l = dims->Level(level);
            int k = int(sel->ChildCount());
            // One bracket pair must give as many indexes as its level has dimensions. Checking
            // this first keeps the loop below within the dimensions of that level.
            if (l->GetDimensionCount() != k) {
                m_errors.ErrWrongDimension(sel->loc, l->GetDimensionCount(), k);
                n->type = ErrorType();
                return;
            }
            for (int d = 0; d < k; ++d) {
                CNode* index = sel->Child(d);
                if (IsError(index)) continue;
                // Inside variable sections the index is evaluated in 64 bits, elsewhere in 32. In
                // both cases only a constant index is compared with the bounds; one known at run
                // time passes without a range check.
                if (inDeclaration) {
                    int64_t v;
                    if (EvalConstIndex(index, &v) > 0) l->dims[d].CheckIndex(v, index->loc, m_errors);
                } else {
                    int32_t v;
                    if (EvalIntExpression(index, &v) > 0) l->dims[d].CheckIndex(v, index->loc, m_errors);
                }
            }
            n->type = t;
            // After the walk this holds the bounds of the last bracket pair.
            n->currentDims = const_cast<CArrayIndex*>(l);
            ++level;
        }
    }
}
