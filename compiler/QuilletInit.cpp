// Initialiser checks and construction, array shapes and constant indices of declarations.
#include <cmath>
#include <cstdlib>
#include <vector>

#include "compiler/Node.h"
#include "compiler/Quillet.h"
#include "compiler/Tokens.h"
#include "compiler/Type.h"
#include "compiler/Variable.h"
#include "platform/StrPrintf.h"

using namespace quillet;

namespace {
// Checks initialisers against the declared types, builds the constant values they describe, and
// evaluates array bounds, string lengths and element offsets. The Check methods walk the
// initialiser tree and report; the Build methods walk the same tree without repeating messages
// about its shape, so the checks have to run first. Values returned by the Build methods,
// MakeInitValue, DefaultArrayInit and InitValueOfAccess are new objects that the caller must
// delete. InitValueOfAccess reaches EvalConstIndex through ConstantElementOffset and is called by
// it in turn, so an index may itself be an element of a constant array. The field rangeCheckedAs
// on a node remembers the type its value was checked against, which limits it to one range error.
bool IsIntegerValue(const CInitValue* v) { return v && (v->IsInteger() || v->IsInt32()); }
}  // namespace

// Tells whether the kind of literal suits the type, and gives an untyped literal the root type as
// a side effect. True does not promise that the value is in range.
bool CQuillet::CheckImmediate(CType* type, CNode* literal, bool report) {
    if (!type || IsErrorType(type) || !literal) return false;
    CType* root = type->GetRootType();
    bool fits = false;
    if (root->IsInteger() || root->IsBitString()) {
        fits = literal->kind == IMM_INTEGER;
    } else if (root->IsReal()) {
        fits = literal->kind == IMM_REAL || literal->kind == IMM_INTEGER;
    } else if (root->IsBool()) {
        if (literal->kind == TRUE_ || literal->kind == FALSE_) {
            literal->type = m_types.Find("BOOL");
            return true;
        }
        // BOOL also takes the integers that NOT makes of 0 and 1: NOT 0 folds to -1 and NOT 1 to
        // -2. MakeInitValue reads the lowest bit, so -1 becomes TRUE and -2 FALSE.
        fits = literal->kind == IMM_INTEGER &&
               (literal->ival == 0 || literal->ival == 1 || literal->ival == -1 || literal->ival == -2);
    }
    if (!fits) {
        if (literal->kind != ERROR_ && report) m_errors.ErrCannotAssignValue(literal->loc, type->name);
        return false;
    }
    if (!literal->type) {
        literal->type = root;
    } else if (literal->type->GetRootType() != root) {
        // A literal typed earlier is not retyped; its root type has to match even if its kind
        // would fit.
        m_errors.ErrCannotAssignValue(literal->loc, type->name);
        return false;
    }
    // Out of range is its own error; the literal still has its type, so nothing cascades.
    if (literal->kind == IMM_INTEGER) CheckConstantRange(root, literal, literal->ival);
    if (literal->kind == IMM_REAL && root->IsReal()) CheckRealRange(root, literal, literal->rval);
    return true;
}

namespace {
// The shortest text that reads back as the same double: 1e+39, not 1.00000000000000004e+39.
std::string ShortestRealText(double value) {
    // Digits are added until the text reads back as the same double: 0.1 passes with one digit,
    // 0.25 with two. Seventeen digits are enough for any double, so the fallback needs no test.
    // NaN, which is unequal to itself, also ends there.
    for (int precision = 1; precision < 17; ++precision) {
        std::string text = strprintf("%.*g", precision, value);
        if (std::strtod(text.c_str(), nullptr) == value) return text;
    }
    return strprintf("%.17g", value);
}
}  // namespace

bool CQuillet::CheckRealRange(const CType* type, CNode* constant, double value) {
    const CType* root = type ? type->GetRootType() : nullptr;
    // True also covers the cases with nothing to check: no type, no constant, a type that is not
    // real, or one this constant was already checked against.
    if (!root || !constant || constant->rangeCheckedAs == root || !root->IsReal()) return true;
    if (constant->rangeCheckedAs == m_types.ErrorType()) return false;
    // Marked with the type first and with the error type on failure, so that a later check against
    // another type returns false without a second message.
    constant->rangeCheckedAs = root;
    const bool single = root->name == "REAL";
    // Infinity and NaN are refused for every real type; REAL must also stay below
    // kRealRoundingLimit in magnitude.
    const bool fits = std::isfinite(value) && (!single || std::fabs(value) < kRealRoundingLimit);
    if (!fits) {
        // A literal is named as written; a folded value has no text of its own and is named by its digits.
        const std::string text = constant->text.empty() ? ShortestRealText(value) : constant->text;
        m_errors.ErrConstantOutOfRange(constant->loc, text, root->name);
        constant->rangeCheckedAs = m_types.ErrorType();
    }
    return fits;
}

bool CQuillet::CheckConstantRange(const CType* type, CNode* constant, int64_t value) {
    const CType* root = type ? type->GetRootType() : nullptr;
    if (!root || !constant || constant->rangeCheckedAs == root || !(root->IsInteger() || root->IsBitString()))
        return true;
    // Reported once: a constant that failed is not checked again in another type.
    if (constant->rangeCheckedAs == m_types.ErrorType()) return false;
    constant->rangeCheckedAs = root;
    int width = root->sizeBits;
    // Sizes outside 1 to 64 bits are not checked, which also keeps the shifts below defined.
    if (width <= 0 || width > 64) return true;
    // NOT 16#FF00 folds to a negative 64-bit number; in a WORD it is the 16 bits 16#00FF.
    if (constant->complemented && !root->IsSigned() && width < 64) {
        const uint64_t mask = (uint64_t(1) << width) - 1;
        // Masking applies when all bits above the width are ones, as a complement leaves them. For
        // a WORD ~mask is 16#FFFFFFFFFFFF0000: NOT 16#FF00 lies above it and is cut to 16 bits,
        // while NOT 16#1FF00 lies below it, stays negative and is reported.
        if (value < 0 && uint64_t(value) >= ~mask) {
            value = int64_t(uint64_t(value) & mask);
            if (constant->kind == IMM_INTEGER) constant->ival = value;
        }
    }
    bool fits;
    // A signed 16-bit type takes -32768 to 32767, an unsigned one 0 to 65535. Signed 64 bits and
    // unsigned widths from 63 up skip the limit, because an int64_t cannot exceed it and shifting
    // 1 that far would overflow.
    if (root->IsSigned())
        fits = width == 64 || (value >= -(int64_t(1) << (width - 1)) && value < (int64_t(1) << (width - 1)));
    else
        fits = value >= 0 && (width >= 63 || value < (int64_t(1) << width));
    if (!fits) {
        m_errors.ErrConstantOutOfRange(constant->loc, (long long)value, root->name);
        constant->rangeCheckedAs = m_types.ErrorType();
    }
    return fits;
}

// Visits the whole tree with its own stack, so a deep expression does not use up the call stack.
// Literals and folded values are each checked against the type of their node. A 32-bit value under
// a signed type is read as a signed number first.
void CQuillet::CheckConstantRanges(CNode* root) {
    std::vector<CNode*> pending;
    if (root) pending.push_back(root);
    while (!pending.empty()) {
        CNode* n = pending.back();
        pending.pop_back();
        if (n->kind == IMM_INTEGER && n->type && !IsErrorType(n->type))
            CheckConstantRange(n->type, n, n->ival);
        else if (n->kind == SIMPLIFIED && n->type && !IsErrorType(n->type) && n->init &&
                 (n->init->IsInteger() || n->init->IsInt32()))
            CheckConstantRange(n->type, n,
                               n->init->IsInt32() && n->type->GetRootType()->IsSigned() ? int64_t(n->init->GetInt32())
                                                                                        : n->init->GetInt64());
        else if (n->kind == IMM_REAL && n->type && !IsErrorType(n->type))
            CheckRealRange(n->type, n, n->rval);
        else if (n->kind == SIMPLIFIED && n->type && !IsErrorType(n->type) && n->init && n->init->IsReal())
            CheckRealRange(n->type, n, n->init->GetDouble());
        for (CNode* c : n->children)
            if (c) pending.push_back(c);
    }
}

// The caller owns the result. An out-of-range literal still yields a value, because CheckImmediate
// reports it and returns true.
CInitValue* CQuillet::MakeInitValue(CType* type, CNode* literal) {
    if (!CheckImmediate(type, literal, true)) return nullptr;
    CType* root = type->GetRootType();
    if (root->IsSigned()) return new CInitValue(int64_t(literal->ival));
    if (root->IsReal()) return new CInitValue(literal->kind == IMM_REAL ? literal->rval : double(literal->ival));
    if (root->IsBool()) {
        if (literal->kind == TRUE_) return new CInitValue(true);
        if (literal->kind == FALSE_) return new CInitValue(false);
        return new CInitValue(bool(literal->ival & 1));
    }
    if (root->IsUnsigned() || root->IsBitString()) return CInitValue::MakeInt32(uint32_t(uint64_t(literal->ival)));
    return nullptr;
}

// Evaluates the repeat count of a DUP item. On failure value is 0 and the result false. Callers
// pass report as false when they go over a list that has been counted before, so a bad count is
// not reported again.
bool CQuillet::DupCount(CNode* count, int64_t* value, bool report) {
    *value = 0;
    if (!count) return false;
    switch (count->kind) {
    case IMM_INTEGER: *value = count->ival; return true;
    case IDENTIFIER:
        if (count->variable && count->type && count->type->IsSigned()) {
            // A variable without an initial value of its own takes its type's; with neither, the
            // count is 0 and the call still succeeds.
            const CInitValue* v = count->variable->init ? count->variable->init : count->type->init;
            *value = v ? v->GetInt64() : 0;
            return true;
        }
        break;
    case SIMPLIFIED:
        if (IsIntegerValue(count->init)) {
            *value = count->init->GetInt64();
            return true;
        }
        break;
    case DOT:
    case ARRAY_ELEMENT: {
        // The access returns a clone, so it is freed before either return.
        CInitValue* v = InitValueOfAccess(count);
        bool ok = IsIntegerValue(v);
        if (ok) *value = v->GetInt64();
        delete v;
        if (ok) return true;
        if (report) m_errors.Print("error required an integer value\n");
        return false;
    }
    default: break;
    }
    if (report) m_errors.ErrIndexNotInteger(count->loc);
    return false;
}

// DUP stands before the item it repeats, so it adds c - 1 and the item itself adds 1: the children
// DUP 3, 5, 7 give 2 + 1 + 1 = 4. Returns -1 when a count cannot be evaluated.
int64_t CQuillet::CountArrayInitElements(CNode* list) {
    int64_t n = 0;
    for (CNode* item : list->children) {
        if (item->kind == DUP) {
            int64_t c;
            if (!DupCount(item->Child(0), &c, true)) return -1;
            n += c - 1;
        } else {
            ++n;
        }
    }
    return n;
}

bool CQuillet::CheckInitItem(CType* type, CNode* item, const CArrayOfArrayIndex* dims, int level) {
    CType* root = type ? type->GetRootType() : nullptr;
    switch (item->kind) {
    case ARRAY_INIT_LIST:
        if (root && root->IsArray())
            return CheckArrayInit(static_cast<CTypeArray*>(root)->element, item, dims, level + 1);
        // The error routine receives just the item, so the name for the message is stored in it
        // first.
        item->name = root ? root->name : std::string();
        m_errors.ErrNotAnArray(*item);
        return false;
    case STRUCT_INIT_LIST:
        if (root && root->IsStruct()) return CheckStructInit(root, item);
        item->name = root ? root->name : std::string();
        m_errors.ErrNotStruct(*item);
        return false;
    case IDENTIFIER:
    case DOT:
    case SIMPLIFIED:
        // Error types pass, so that one error does not cause another here. Otherwise the root
        // types must be the same object; nothing is converted.
        if (IsErrorType(item->type) || IsErrorType(root)) return true;
        if (item->type && item->type->GetRootType() == root) return true;
        m_errors.ErrTypeMismatch(item->loc, root ? root->name : std::string(),
                                 item->type ? item->type->name : std::string());
        return false;
    case IMM_INTEGER:
    case IMM_REAL:
    case TRUE_:
    case FALSE_: return CheckImmediate(root, item, true);
    default: return false;
    }
}

// Too many items are a warning and not a failure. Without dims there is no limit, and required
// equals n. Checking goes on after a bad item, so one pass reports them all.
bool CQuillet::CheckArrayInit(CType* elementType, CNode* list, const CArrayOfArrayIndex* dims, int level) {
    int64_t n = CountArrayInitElements(list);
    if (n < 0) return false;
    const CArrayIndex* l = dims ? dims->Level(level) : nullptr;
    int64_t required = l ? l->GetElementCount() : n;
    if (n > required) m_errors.WarnTooManyInitializers(list->loc, int(required), int(n));
    bool ok = true;
    for (CNode* item : list->children) {
        if (item->kind == DUP) {
            int64_t c;
            if (!DupCount(item->Child(0), &c, false)) ok = false;
            continue;
        }
        // Nested array lists are checked one level deeper, so each list is measured against its
        // own dimension.
        if (!CheckInitItem(elementType, item, dims, level)) ok = false;
    }
    return ok;
}

bool CQuillet::CheckStructInit(CType* structType, CNode* list) {
    auto* s = dynamic_cast<CTypeStruct*>(structType ? structType->GetRootType() : nullptr);
    if (!s || list->kind != STRUCT_INIT_LIST) return false;
    bool ok = true;
    // The children are pairs of member name and value; the loop condition leaves out a last name
    // without a value.
    for (size_t i = 0; i + 1 < list->children.size(); i += 2) {
        CNode* name = list->children[i];
        CNode* value = list->children[i + 1];
        CMember* m = s->FindMember(name->name);
        if (!m) {
            m_errors.ErrNotMember(*name, s->name);
            ok = false;
            continue;
        }
        // Array lists are handled here and not through CheckInitItem, because the member's own
        // dims apply from level 0.
        if (value->kind == ARRAY_INIT_LIST) {
            CType* mt = m->type ? m->type->GetRootType() : nullptr;
            if (!mt || !mt->IsArray()) {
                value->name = name->name;
                m_errors.ErrNotAnArray(*value);
                ok = false;
            } else if (!CheckArrayInit(static_cast<CTypeArray*>(mt)->element, value, m->dims, 0)) {
                ok = false;
            }
            continue;
        }
        if (value->kind == STRUCT_INIT_LIST && !(m->type && m->type->IsStruct())) {
            value->name = name->name;
            m_errors.ErrNotStruct(*value);
            ok = false;
            continue;
        }
        // The level does not matter here: array lists were taken above, and the other kinds do not
        // look at dims.
        if (!CheckInitItem(m->type, value, m->dims, -1)) ok = false;
    }
    return ok;
}

// Gives the caller a value of its own. Initial values of variables, types and folded nodes are
// cloned because they stay with their owners. Null means that the item has no constant value.
CInitValue* CQuillet::BuildInitItem(CType* type, CNode* item) {
    CType* root = type ? type->GetRootType() : nullptr;
    switch (item->kind) {
    case ARRAY_INIT_LIST:
        return root && root->IsArray() ? BuildArrayInit(static_cast<CTypeArray*>(root)->element, item) : nullptr;
    case STRUCT_INIT_LIST: return BuildStructInit(root, item);
    case IDENTIFIER:
        if (item->variable) {
            if (item->variable->init) return item->variable->init->Clone();
            if (item->type && item->type->init) return item->type->init->Clone();
        }
        return nullptr;
    case IMM_INTEGER:
    case IMM_REAL:
    case TRUE_:
    case FALSE_: return MakeInitValue(root, item);
    case SIMPLIFIED: return item->init ? item->init->Clone() : nullptr;
    case DOT:
    case ARRAY_ELEMENT: return InitValueOfAccess(item);
    default: return nullptr;
    }
}

// Joins each DUP with the item after it into one entry: DUP 3, 5, 7 gives 5 three times and 7
// once. A count that cannot be evaluated comes back from DupCount as 0.
CInitValue* CQuillet::BuildArrayInit(CType* elementType, CNode* list) {
    auto* a = new CInitArray();
    int64_t count = 1;
    for (CNode* item : list->children) {
        if (item->kind == DUP) {
            DupCount(item->Child(0), &count, false);
            continue;
        }
        CInitValue* v = BuildInitItem(elementType, item);
        // An entry is added even when v is null, so that the items after it keep their positions.
        // The count is clamped to 0 through INT32_MAX before it becomes an int.
        if (item->kind == ARRAY_INIT_LIST || item->kind == STRUCT_INIT_LIST || item->kind == IDENTIFIER ||
            item->IsConstant() || item->kind == SIMPLIFIED || item->kind == DOT || item->kind == ARRAY_ELEMENT)
            a->AddEntry(v, int(count < 0 ? 0 : (count > INT32_MAX ? INT32_MAX : count)));
        else
            delete v;
        // Without this reset the repeat count would carry over to the next item.
        count = 1;
    }
    return a;
}

// Returns a struct value in every case, an empty one if the type or the list does not match.
// Unknown members are skipped silently, because CheckStructInit reports them.
CInitValue* CQuillet::BuildStructInit(CType* structType, CNode* list) {
    auto* s = dynamic_cast<CTypeStruct*>(structType ? structType->GetRootType() : nullptr);
    auto* value = new CInitStruct(s ? int(s->members.size()) : 0);
    if (!s || list->kind != STRUCT_INIT_LIST) return value;
    for (size_t i = 0; i + 1 < list->children.size(); i += 2) {
        CNode* name = list->children[i];
        CMember* m = s->FindMember(name->name);
        if (!m) continue;
        value->SetMember(name->name, BuildInitItem(m->type, list->children[i + 1]), name->loc, m_errors);
    }
    return value;
}

// Builds the default of an array as one entry per level, repeated by the element count of that
// level and holding the default of the level below. Three arrays of two INT become an entry
// repeated 3 times around one repeated twice.
CInitValue* CQuillet::DefaultArrayInit(const CArrayOfArrayIndex* dims, CType* elementType, int level) {
    CType* root = elementType ? elementType->GetRootType() : nullptr;
    const CArrayIndex* l = dims ? dims->Level(level) : nullptr;
    int64_t count = l ? l->GetElementCount() : 1;
    int c = int(count > INT32_MAX ? INT32_MAX : count);
    // A CTypeArrayUser has an initial value of its own, so that is cloned and the descent ends
    // here.
    if (auto* user = dynamic_cast<CTypeArrayUser*>(root)) {
        auto* a = new CInitArray();
        a->AddEntry(user->init ? user->init->Clone() : nullptr, c);
        return a;
    }
    if (auto* arr = dynamic_cast<CTypeArray*>(root)) {
        // Ends the recursion for element types nested more than 64 levels deep, even if the chain
        // led back to itself.
        if (level > 64) return nullptr;
        auto* a = new CInitArray();
        a->AddEntry(DefaultArrayInit(dims, arr->element, level + 1), c);
        return a;
    }
    return root && root->init ? root->init->Clone() : nullptr;
}

// Follows an access such as a[2].x through the initial values. value walks along the explicit
// initialiser and fallback along the defaults of types and members; the explicit one wins at the
// end. Both are borrowed pointers during the walk, and just the final one is cloned.
CInitValue* CQuillet::InitValueOfAccess(CNode* access) {
    if (!access || !access->variable) return nullptr;
    CVariable* base = access->variable;
    const CInitValue* value = base->init;
    const CInitValue* fallback = nullptr;
    CType* type = base->type;
    const CArrayOfArrayIndex* dims = base->IsArrayVariable() ? static_cast<CVariableArray*>(base)->dims : nullptr;
    int level = 0;
    // Starts at child 1, because access->variable already supplies the base.
    for (size_t i = 1; i < access->children.size(); ++i) {
        CNode* sel = access->children[i];
        CType* root = type ? type->GetRootType() : nullptr;
        if (sel->kind == EXP_LIST) {
            const CArrayIndex* l = dims ? dims->Level(level) : nullptr;
            int64_t offset = l ? ConstantElementOffset(sel, l) : -1;
            auto* arr = dynamic_cast<CTypeArray*>(root);
            // Once the explicit initialiser lacks a step, value stays null for the rest of the
            // path and fallback takes over.
            if (value && value->IsArray())
                value = static_cast<const CInitArray*>(value)->GetElementAt(offset);
            else
                value = nullptr;
            if (!value && fallback && fallback->IsArray())
                fallback = static_cast<const CInitArray*>(fallback)->GetElementAt(offset);
            type = arr ? arr->element : nullptr;
            if (!value && type) fallback = fallback ? fallback : type->init;
            ++level;
        } else if (sel->kind == NEW_ID) {
            auto* s = dynamic_cast<CTypeStruct*>(root);
            CMember* m = s ? s->FindMember(sel->name) : nullptr;
            if (!m) return nullptr;
            if (value && value->IsStruct())
                value = static_cast<const CInitStruct*>(value)->GetMember(sel->name);
            else
                value = nullptr;
            // A member brings its own default and its own dims, so the level count restarts for an
            // array inside a struct.
            fallback = m->init;
            type = m->type;
            dims = m->dims;
            level = 0;
        }
    }
    if (value) return value->Clone();
    if (fallback) return fallback->Clone();
    CType* t = access->type ? access->type : type;
    return t && t->init ? t->init->Clone() : nullptr;
}

// Returns the length, or -1 if it is unusable. diagnosed keeps the starting -1 of a reported case
// from being reported again as negative.
int64_t CQuillet::EvalStringLength(CNode* names, CNode* length) {
    int64_t n = -1;
    bool diagnosed = false;
    if (!length) return -1;
    switch (length->kind) {
    case IMM_INTEGER: n = length->ival; break;
    case IDENTIFIER:
    case SIMPLIFIED: {
        const CInitValue* v = length->kind == SIMPLIFIED ? length->init
                                                         : (length->variable && length->variable->init
                                                                ? length->variable->init
                                                                : (length->type ? length->type->init : nullptr));
        if (IsIntegerValue(v)) {
            n = v->GetInt64();
        } else {
            m_errors.ErrNegativeDimension(length->loc);
            diagnosed = true;
        }
        break;
    }
    case ERROR_: return -1;
    case IMM_REAL:
        m_errors.ErrNegativeDimension(length->loc);
        diagnosed = true;
        break;
    default:
        m_errors.ErrStringSizeUnknown(length->loc);
        diagnosed = true;
        break;
    }
    if (!diagnosed && (n < 0 || n > INT32_MAX)) {
        m_errors.ErrNegativeDimension(length->loc);
        diagnosed = true;
    }
    if (diagnosed) {
        // The names are declared as plain strings in spite of the error, so later uses of them
        // find a declaration.
        DeclareVariables(names, m_types.StringType(), nullptr);
        return -1;
    }
    return n;
}

// Returns 1 with value set, or -1. Nodes that are already in error give -1 without a message; the
// others are reported.
int CQuillet::EvalConstIndex(CNode* x, int64_t* value) {
    switch (x->kind) {
    // The literal is cut to its low 32 bits and read as signed, so 4294967297 becomes 1.
    // BuildArrayIndex therefore tests the literal's own value.
    case IMM_INTEGER: *value = int32_t(uint32_t(uint64_t(x->ival))); return 1;
    case IMM_REAL: m_errors.ErrIndexNotInteger(x->loc); return -1;
    case SIMPLIFIED:
        if (x->init && !x->init->IsReal()) {
            *value = x->init->GetInt64();
            return 1;
        }
        if (x->init && x->init->IsReal()) {
            m_errors.ErrIndexNotInteger(x->loc);
            return -1;
        }
        break;
    case IDENTIFIER: {
        const CInitValue* v =
            x->variable && x->variable->init ? x->variable->init : (x->type ? x->type->init : nullptr);
        if (IsIntegerValue(v)) {
            *value = v->GetInt64();
            return 1;
        }
        m_errors.ErrIndexNotInteger(x->loc);
        return -1;
    }
    case DOT:
    case ARRAY_ELEMENT: {
        CInitValue* v = InitValueOfAccess(x);
        bool ok = IsIntegerValue(v);
        if (ok) *value = v->GetInt64();
        delete v;
        if (ok) return 1;
        m_errors.ErrIndexNotInteger(x->loc);
        return -1;
    }
    case ERROR_: return -1;
    default: break;
    }
    if (IsErrorType(x->type)) return -1;
    m_errors.ErrArraySizeUnknown(x->loc);
    return -1;
}

// The caller owns the result; on failure the partly built index is freed and null returned. The
// conditions are evaluated in order, so the bounds are read after the range is known to have two
// children.
CArrayIndex* CQuillet::BuildArrayIndex(CNode* arrayArg) {
    if (!arrayArg) return nullptr;
    auto* dims = new CArrayIndex();
    for (CNode* range : arrayArg->children) {
        int64_t low, high;
        if (range->kind != DOTDOT || range->ChildCount() < 2 || EvalConstIndex(range->Child(0), &low) < 0 ||
            EvalConstIndex(range->Child(1), &high) < 0) {
            delete dims;
            return nullptr;
        }
        // Bounds are DINT values; a literal's own value counts, not the low 32 bits it would be cut to.
        bool inRange = true;
        // Both bounds are tested before giving up, so each bad one gets its own message.
        for (int k = 0; k < 2; ++k) {
            CNode* bound = range->Child(size_t(k));
            const int64_t value = bound->kind == IMM_INTEGER ? bound->ival : (k == 0 ? low : high);
            if (value < INT32_MIN || value > INT32_MAX) {
                m_errors.ErrConstantOutOfRange(bound->loc, (long long)value, "DINT");
                inRange = false;
            }
        }
        if (!inRange) {
            delete dims;
            return nullptr;
        }
        CIndex index;
        index.SetRange(int(low), int(high));
        dims->dims.push_back(index);
    }
    return dims;
}

// The name holds the element type and the number of dimensions but not the bounds: INT[] for one
// dimension, INT[2dim] for two. MakeArrayType looks types up by this name, so arrays that differ
// just in their bounds share one type.
std::string CQuillet::ArrayTypeName(CType* element, int dimensions) {
    std::string name = element ? element->name : std::string("ERROR");
    return dimensions > 1 ? name + strprintf("[%ddim]", dimensions) : name + "[]";
}

CTypeArray* CQuillet::MakeArrayType(CType* element, int dimensions) {
    std::string name = ArrayTypeName(element, dimensions);
    if (auto* existing = dynamic_cast<CTypeArray*>(m_types.FindNoCase(name))) return existing;
    auto* t = new CTypeArray(name);
    t->element = element;
    // A type that the table does not accept is kept in m_orphanTypes, so a pointer to it remains;
    // the caller can use it either way.
    if (!m_types.Register(t)) {
        m_orphanTypes.push_back(t);
    }
    return t;
}

bool CQuillet::SameArrayIndex(const CArrayIndex* a, const CArrayIndex* b) {
    if (a == b) return true;
    if (!a || !b || a->GetDimensionCount() != b->GetDimensionCount()) return false;
    for (int i = 0; i < a->GetDimensionCount(); ++i)
        if (a->dims[i].lower != b->dims[i].lower || a->dims[i].upper != b->dims[i].upper) return false;
    return true;
}

// Each index, less its lower bound, is multiplied by the sizes of the dimensions after it. With
// bounds 1..2 and 1..3 the index [2, 3] gives (2 - 1) * 3 + (3 - 1) = 5. The result is -1 without
// dims or when an index cannot be evaluated.
int64_t CQuillet::ConstantElementOffset(CNode* indexList, const CArrayIndex* dims) {
    if (!dims || !indexList) return -1;
    int64_t offset = 0;
    size_t n = indexList->children.size();
    for (size_t k = 0; k < n && k < dims->dims.size(); ++k) {
        int64_t value;
        if (EvalConstIndex(indexList->children[k], &value) < 0) return -1;
        int64_t product = 1;
        // With fewer indices than dimensions the product stops at the last index given; surplus
        // indices are ignored.
        for (size_t j = k + 1; j < n && j < dims->dims.size(); ++j)
            product = SaturatingMul(product, dims->dims[j].GetCount());
        offset += SaturatingMul(value - dims->dims[k].lower, product);
    }
    return offset;
}

// The same formula as ConstantElementOffset, but the indices go through EvalIntExpression and come
// back as 32-bit values. The two must stay in step, or one element would get two different
// offsets.
int64_t CQuillet::ElementOffset(CNode* indexList, const CArrayIndex* dims) {
    if (!dims || !indexList) return -1;
    int64_t offset = 0;
    size_t n = indexList->children.size();
    for (size_t k = 0; k < n && k < dims->dims.size(); ++k) {
        int32_t value;
        if (EvalIntExpression(indexList->children[k], &value) < 0) return -1;
        int64_t product = 1;
        for (size_t j = k + 1; j < n && j < dims->dims.size(); ++j)
            product = SaturatingMul(product, dims->dims[j].GetCount());
        offset += SaturatingMul(value - dims->dims[k].lower, product);
    }
    return offset;
}
